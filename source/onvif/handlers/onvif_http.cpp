#include "onvif/handlers/onvif_http.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "streaming/rtsp/rtsp_tunnel.h"
#include "foundation/fixed_text.h"
#include "foundation/httpd.h"
#include "foundation/log.h"
#include "foundation/net_util.h"
#include "onvif/core/onvif_core.h"
#include "onvif/core/onvif_device.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/onvif_security/onvif_security.h"

namespace {

bool name_char(char c)
{
    return c && !strchr(" \t\r\n/>", c);
}

// 1 when the request is a SOAP read: its operation element (the Body's
// first child), found in the text without parsing it, is named Get...
// Such a request may run on the receiving thread when the task is idle. A
// text this look cannot read is simply queued.
bool soap_read_request(HTTP_MSG *msg)
{
    if (!http_msg_is_soap(msg))
        return false;
    const char *text = http_msg_body(msg);
    const char *b = text ? strstr(text, "Body") : nullptr;
    if (!b || b == text || (b[-1] != '<' && b[-1] != ':') || name_char(b[4]))
        return false;
    const char *p = strchr(b, '>');
    if (!p || p[-1] == '/')
        return false;
    for (p++; *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'; p++) {
    }
    if (*p != '<' || !name_char(p[1]) || p[1] == '!' || p[1] == '?')
        return false;
    const char *name = ++p;
    while (name_char(*p) && *p != ':')
        p++;
    if (*p == ':')
        name = p + 1;
    return strncmp(name, "Get", 3) == 0;
}

} // namespace

int onvif_http_msg_cb(HTTP_CLN *cln, HTTP_MSG *msg)
{
    if (msg) {
        int r;
        if (http_msg_header_value(msg, "x-sessioncookie")) {
            r = rtsp_http_msg_process(cln, msg);
            http_msg_buf_free(msg);
            return r;
        }
        if (http_msg_header_value(msg, "Sec-WebSocket-Key")) {
            r = rtsp_ws_msg_process(cln, msg);
            http_msg_buf_free(msg);
            return r;
        }
        // A read runs at once when its client took every earlier answer: one
        // that stopped reading could hold this receiving thread in the send.
        if (soap_read_request(msg) && tcp_unacked_bytes(cln->cfd) == 0 && onvif_task_try_inline(cln, msg))
            return 1;
        if (onvif_task_post(ONVIF_MSG_REQUEST, cln, msg))
            return 1;
        http_msg_buf_free(msg);
        log_fn_limited(LOG_LVL_ERROR, FIXED_SEND_RX_MSG_FAILED);
        return 0;
    }
    if (cln) {
        if (onvif_task_post(ONVIF_MSG_CLOSED, cln, nullptr))
            return 1;
        log_fn_limited(LOG_LVL_ERROR, FIXED_SEND_RX_MSG_FAILED);
        return 0;
    }
    return 1;
}

int onvif_http_data_cb(HTTP_CLN *cln, char *data, int len)
{
    int r = 0;
    {
        std::unique_lock<std::mutex> g;
        std::mutex *m = http_cln_tunnel_mutex(cln);
        if (m)
            g = std::unique_lock<std::mutex>(*m);
        switch (http_cln_tunnel_kind(cln)) {
        case 0:
            r = rtsp_http_data_process(cln, data, len);
            break;
        case 1:
            r = rtsp_ws_data_process(cln, data, len);
            break;
        default:
            r = 0;
            break;
        }
    }
    // The connection is ended; its close notice, which follows once, drops
    // the reference (dropping it here too would drop it twice).
    if (!r)
        http_cln_shutdown(cln);
    return r;
}

namespace {

int msg_cb_srv(HTTP_CLN *cln, HTTP_MSG *msg, void *)
{
    return onvif_http_msg_cb(cln, msg);
}

void data_cb_srv(HTTP_CLN *cln, char *data, int len, void *)
{
    onvif_http_data_cb(cln, data, len);
}

} // namespace

namespace {

typedef void (*route_fn)(HTTP_CLN *cln, HTTP_MSG *msg);

void route_firmware_upgrade(HTTP_CLN *cln, HTTP_MSG *msg)
{
    if (http_msg_content_length(msg) >= 100)
        soap_http_rly(cln, msg, nullptr, 0);
    else
        soap_http_err_rly(cln, msg, 415, "Unsupported Media Type", nullptr, 0);
}

void route_system_restore(HTTP_CLN *cln, HTTP_MSG *msg)
{
    if (http_msg_body(msg) && http_msg_content_length(msg) >= 10) {
        soap_http_rly(cln, msg, nullptr, 0);
        soap_system_restored();
    } else {
        soap_http_err_rly(cln, msg, 415, "Unsupported Media Type", nullptr, 0);
    }
}

// Plain routes on the ONVIF ports, matched by a substring of the request
// target in this order; the first that occurs decides.
const struct {
    const char *substring;
    route_fn    fn;
} k_routes[] = {
    {"FirmwareUpgrade", route_firmware_upgrade},
    {"SystemRestore", route_system_restore},
    {"snapshot", onvif_GetSnapshot},
    {"SystemLog", soap_GetHttpSystemLog},
    {"AccessLog", soap_GetHttpAccessLog},
    {"SupportInfo", soap_GetSupportInfo},
    {"SystemBackup", soap_GetSystemBackup},
};

} // namespace

void onvif_http_msg_process(HTTP_CLN *cln, HTTP_MSG *msg)
{
    if (!msg)
        return;
    const char *url = http_msg_url(msg);
    for (const auto &r : k_routes) {
        if (!url || !strstr(url, r.substring))
            continue;
        if (onvif_flag(ONVIF_CFG_NEED_AUTH)) {
            if (!soap_http_digest_check(msg, soap_route_level(url))) {
                soap_http_err_rly(cln, msg, 401, "Not Authorized", nullptr, 0);
                return;
            }
            http_cln_set_trusted(cln);
        }
        r.fn(cln, msg);
        return;
    }
    if (http_msg_is_soap(msg)) {
        soap_process_request(cln, msg);
        return;
    }
    if (g_onvif_rt.httpd)
        httpd_process_request(g_onvif_rt.httpd.get(), cln, msg);
    else
        soap_http_err_rly(cln, msg, 404, "Not Found", nullptr, 0);
}

const onvif_front_door *onvif_http_front_door()
{
    static const onvif_front_door door = {msg_cb_srv, data_cb_srv, onvif_http_msg_process, soap_tev_answer_pull,
                                          onvif_tls_https_started};
    return &door;
}
