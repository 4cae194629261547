// The installed relay operations and the log form of relay addresses.

#include "streaming/rtsp/rtsp_relay.h"

#include <atomic>
#include <cstdio>
#include <cstring>

static std::atomic<const RTSP_RELAY_OPS *> g_relay_ops{nullptr};

void rtsp_set_relay_ops(const RTSP_RELAY_OPS *ops) { g_relay_ops = ops; }

const RTSP_RELAY_OPS *rtsp_relay_ops() { return g_relay_ops.load(); }

// Every "scheme://user:pass@" in text loses its user information.
char *rtsp_log_url(const char *url, char *dst, int size)
{
    if (size <= 0)
        return dst;
    int o = 0;
    const char *p = url ? url : "";
    while (*p && o < size - 1) {
        const char *sep = strstr(p, "://");
        if (!sep) {
            o += snprintf(dst + o, (size_t)(size - o), "%s", p);
            break;
        }
        const char *auth = sep + 3;
        const char *end = auth + strcspn(auth, "/?# \t\r\n");
        const char *at = nullptr;
        for (const char *q = auth; q < end; q++)
            if (*q == '@')
                at = q;
        if (at)
            o += snprintf(dst + o, (size_t)(size - o), "%.*s***", (int)(auth - p), p);
        else
            o += snprintf(dst + o, (size_t)(size - o), "%.*s", (int)(end - p), p);
        p = at ? at : end;
    }
    if (o >= size)
        o = size - 1;
    dst[o] = '\0';
    return dst;
}
