// The installed relay operations and the log form of relay addresses.

#include "streaming/rtsp/rtsp_relay.h"

#include <atomic>
#include <cstdio>
#include <cstring>

static std::atomic<const RTSP_RELAY_OPS *> g_relay_ops{nullptr};

void rtsp_set_relay_ops(const RTSP_RELAY_OPS *ops) { g_relay_ops = ops; }

const RTSP_RELAY_OPS *rtsp_relay_ops() { return g_relay_ops.load(); }

char *rtsp_log_url(const char *url, char *dst, int size)
{
    if (size <= 0)
        return dst;
    if (!url)
        url = "";
    const char *colon = strstr(url, "://");
    const char *auth = colon ? colon + 3 : url;
    const char *end = auth + strcspn(auth, "/?#");
    const char *at = nullptr;
    for (const char *p = auth; p < end; p++)
        if (*p == '@')
            at = p;
    if (!at)
        snprintf(dst, (size_t)size, "%s", url);
    else
        snprintf(dst, (size_t)size, "%.*s***%s", (int)(auth - url), url, at);
    return dst;
}
