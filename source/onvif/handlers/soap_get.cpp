// Plain HTTP routes on the ONVIF ports: the profiles' snapshot address and
// the system addresses that GetSystemUris hands out.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "foundation/owned.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/handlers/soap_entry.h"

namespace {

#define SNAPSHOT_MAX 204800
#define SNAPSHOT_HEAD 1024

// A plain answer: status line, text body. A failed snapshot is answered
// this way too, without an authentication challenge: the request passed
// the credential check (or none was asked), so a challenge would only tell
// the client that its credentials were wrong.
void text_route(HTTP_CLN *cln, const char *fn, const char *status, const char *body)
{
    char head[512];
    int len = (int)strlen(body);
    int n = buf_printf(head, sizeof(head),
                       "HTTP/1.1 %s\r\nServer: " FIXED_ONVIF_SERVER_NAME "\r\nContent-Type: text/plain\r\n"
                       "Content-Length: %d\r\nConnection: %s\r\n\r\n",
                       status, len, http_cln_reply_connection(cln));
    if (n < 0)
        return;
    int sent = http_srv_cln_tx(cln, head, n);
    if (sent != n) {
        log_func(LOG_LVL_ERROR, fn, "slen=%d, offset=%d\r\n", n, sent);
        return;
    }
    if (len == 0)
        return;
    sent = http_srv_cln_tx(cln, body, len);
    if (sent != len)
        log_func(LOG_LVL_ERROR, fn, "slen=%d, content_len=%d\r\n", sent, len);
}

// Reads the snapshot file into buf; its size, or -1 when missing, empty or
// larger than SNAPSHOT_MAX.
int read_snapshot(char *buf)
{
    FILE *fp = fopen(g_onvif_cfg.snapshot[0] ? g_onvif_cfg.snapshot : "snapshot.jpg", "rb");
    if (!fp)
        return -1;
    int n = (int)fread(buf, 1, SNAPSHOT_MAX + 1, fp);
    fclose(fp);
    return (n >= 1 && n <= SNAPSHOT_MAX) ? n : -1;
}

} // namespace

void onvif_GetSnapshot(HTTP_CLN *cln, HTTP_MSG *msg)
{
    const char *fn = __func__;
    // No profile of that token with a picture: nothing is there to serve.
    auto not_found = [&] { text_route(cln, fn, "404 Not Found", ""); };
    auto internal_error = [&] { text_route(cln, fn, "500 Internal Server Error", ""); };
    const char *url = msg->request_target;
    const char *s = strstr(url, "snapshot");
    const char *slash = s ? strchr(s + 1, '/') : nullptr;
    char token[100];
    if (!slash || !slash[1])
        return not_found();
    str_copy_n(token, slash + 1, strcspn(slash + 1, " "));
    if (!token[0])
        return not_found();

    std::unique_ptr<char[]> buf = owned_bytes(SNAPSHOT_HEAD + SNAPSHOT_MAX + 1);
    if (!buf)
        return internal_error();
    log_print(LOG_LVL_DEBUG, "onvif_GetSnapshot\r\n");
    onvif_profile *p = onvif_find_profile(token);
    if (!p || !p->v_src_cfg)
        return not_found();
    int n = read_snapshot(buf.get() + SNAPSHOT_HEAD);
    if (n < 0)
        return internal_error();
    char head[SNAPSHOT_HEAD];
    int h = buf_printf(head, sizeof(head),
                       "HTTP/1.1 200 OK\r\nServer: " FIXED_ONVIF_SERVER_NAME "\r\nContent-Type: image/jpeg\r\n"
                       "Content-Length: %d\r\nConnection: %s\r\n\r\n",
                       n, http_cln_reply_connection(cln));
    // Header right in front of the image: one write.
    char *start = buf.get() + SNAPSHOT_HEAD - h;
    memcpy(start, head, (size_t)h);
    http_srv_cln_tx(cln, start, h + n);
}

void soap_GetHttpSystemLog(HTTP_CLN *cln, HTTP_MSG *) { text_route(cln, __func__, "200 OK", "test system log"); }
void soap_GetHttpAccessLog(HTTP_CLN *cln, HTTP_MSG *) { text_route(cln, __func__, "200 OK", "test access log"); }
void soap_GetSupportInfo(HTTP_CLN *cln, HTTP_MSG *) { text_route(cln, __func__, "200 OK", "test support info"); }
void soap_GetSystemBackup(HTTP_CLN *cln, HTTP_MSG *) { text_route(cln, __func__, "200 OK", "test system backup"); }

int soap_route_level(const char *target)
{
    // The snapshot is a media read; everything else on these routes is the
    // system log, support data, backup or an upload.
    if (target && strstr(target, "snapshot") && !strstr(target, "FirmwareUpgrade") && !strstr(target, "SystemRestore"))
        return ONVIF_LEVEL_USER;
    return ONVIF_LEVEL_ADMINISTRATOR;
}

void soap_system_restored()
{
    soap_schedule_hello(3);
}
