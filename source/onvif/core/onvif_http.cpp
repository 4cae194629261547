/*
 * Carries HTTP traffic from the receive threads to the ONVIF task and answers it there. The
 * receive callback gives RTSP tunnel requests to the RTSP side at once and queues other requests
 * and close notices for the task, where onvif_http_msg_process picks a plain route, the SOAP
 * handler or the static file server. Tunnel data skips the queue and is handled under the
 * connection's tunnel mutex, if it has one. The address filter is shared between threads, so a
 * check copies it under g_onvif_ip_filter_mutex and matches against the copy.
 */
#include "onvif_http.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "onvif_glue.h"
#include "foundation/log.h"
#include "onvif_core.h"
#include "onvif_device.h"
#include "onvif/handlers/soap_entry.h"
#include "foundation/str_util.h"

// A null msg with a connection is the close notice. The message buffer is freed here on every path
// except a successful post, and the result is 0 when the RTSP side reports 0 or the post fails.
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
        // Once posted, the buffer belongs to the task and must not be touched here, as the task
        // may already be working on it. A failed post leaves it with this function, which frees it
        // below.
        if (onvif_task_post(ONVIF_MSG_REQUEST, cln, msg))
            return 1;
        http_msg_buf_free(msg);
        log_print(LOG_LVL_ERROR, "%s, send rx msg to main task failed!!!\r\n", "onvif_http_msg_cb");
        return 0;
    }
    if (cln) {
        if (onvif_task_post(ONVIF_MSG_CLOSED, cln, nullptr))
            return 1;
        log_print(LOG_LVL_ERROR, "%s, send rx msg to main task failed!!!\r\n", "onvif_http_msg_cb");
        return 0;
    }
    return 1;
}

int onvif_http_data_cb(HTTP_CLN *cln, char *data, int len)
{
    int r = 0;
    {
        // Starts without a mutex, so a connection that has none runs the same code unlocked. The
        // inner block ends before http_cln_shutdown, so the tunnel mutex is not held during the
        // shutdown.
        std::unique_lock<std::mutex> g;
        std::mutex *m = http_cln_tunnel_mutex(cln);
        if (m)
            g = std::unique_lock<std::mutex>(*m);
        // Kind 0 is the HTTP tunnel and 1 the WebSocket one. Any other kind yields 0, which ends
        // the connection below just as a failed handler does.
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

int onvif_http_msg_cb_srv(HTTP_CLN *cln, HTTP_MSG *msg, void *)
{
    return onvif_http_msg_cb(cln, msg);
}

// The result can be dropped, because onvif_http_data_cb has already shut the connection down when
// it is 0.
void onvif_http_data_cb_srv(HTTP_CLN *cln, char *data, int len, void *)
{
    onvif_http_data_cb(cln, data, len);
}

namespace {

// The raw address of a numeric entry of the family; names are never looked
// up (the check runs on the receive threads for every connection).
bool resolve_entry(const char *text, int family, unsigned char *raw)
{
    // inet_pton returns 1 only for a well-formed numeric address, so a host name counts as not
    // resolved. raw needs 16 bytes for IPv6.
    return inet_pton(family, text, raw) == 1;
}

// Looks at both families, and counts an entry by its text alone, even if it cannot be parsed. An
// allow list holding only IPv4 entries therefore refuses IPv6 peers.
bool filter_used(const onvif_IPAddressFilter *f)
{
    for (int i = 0; i < ONVIF_MAX_IP_FILTER; i++)
        if (f->IPv4Address[i].Address[0] || f->IPv6Address[i].Address[0])
            return true;
    return false;
}

} // namespace

// 1 accepts and 0 refuses. The first entry that covers the peer decides; a null peer or another
// address family is accepted without looking at the list.
int onvif_ip_filter_match(const onvif_IPAddressFilter *f, const sockaddr *peer)
{
    if (!peer || (peer->sa_family != AF_INET && peer->sa_family != AF_INET6))
        return 1;
    int family = peer->sa_family;
    int width = family == AF_INET ? 32 : 128;
    const onvif_PrefixedIPAddress *list = family == AF_INET ? f->IPv4Address : f->IPv6Address;
    const void *praw = family == AF_INET ? (const void *)&((const sockaddr_in *)peer)->sin_addr
                                         : (const void *)&((const sockaddr_in6 *)peer)->sin6_addr;

    for (int i = 0; i < ONVIF_MAX_IP_FILTER; i++) {
        const onvif_PrefixedIPAddress &e = list[i];
        if (!e.Address[0] || e.PrefixLength < 0)
            continue;
        unsigned char raw[16];
        if (!resolve_entry(e.Address, family, raw))
            continue;
        // A prefix longer than the address compares the whole address.
        int bits = e.PrefixLength > width ? width : e.PrefixLength;
        // With Type 1 the list names peers to refuse, otherwise peers to accept. A prefix length
        // of 0 compares no bits and so covers the whole family.
        if (addr_prefix_match(raw, praw, bits))
            return f->Type == 1 ? 0 : 1;
    }
    // No entry matched. Only a Type 0 list with at least one entry refuses here; an empty one
    // accepts everybody, so a blank filter does not lock all clients out.
    return (f->Type == 0 && filter_used(f)) ? 0 : 1;
}

std::mutex g_onvif_ip_filter_mutex;

int onvif_ip_filter_check(HTTP_SRV *, const sockaddr *peer, void *)
{
    onvif_IPAddressFilter f;
    {
        std::lock_guard<std::mutex> g(g_onvif_ip_filter_mutex);
        f = g_onvif_cfg.IPAddressFilter;
    }
    return onvif_ip_filter_match(&f, peer);
}

void onvif_http_auth_cb(HTTP_AUTH_INFO *auth, int *need_auth, int *user_found, char *password, void *)
{
    *need_auth = onvif_flag(ONVIF_CFG_NEED_AUTH) ? 1 : 0;
    const char *name = http_auth_user_name(auth);
    // Empty slots are skipped, so an empty user name cannot match one. On a match up to 100 bytes
    // go to password, which the caller must have room for; without one it is left as it was.
    for (auto &u : g_onvif_cfg.users) {
        if (u.username[0] && name && strcmp(u.username, name) == 0) {
            *user_found = 1;
            str_copy(password, 100, u.password);
            return;
        }
    }
    *user_found = 0;
}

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
        // The reply is made first and soap_system_restored runs after it; a missing or too short
        // body is refused and never gets that far.
        soap_http_rly(cln, msg, nullptr, 0);
        soap_system_restored();
    } else {
        soap_http_err_rly(cln, msg, 415, "Unsupported Media Type", nullptr, 0);
    }
}

// Plain routes on the ONVIF ports, matched by a substring of the request
// target in this order; the first that occurs decides.
const struct {
    // Order matters when a target contains two of these: one with both "snapshot" and "SystemLog"
    // goes to the snapshot route.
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
        // The required level is derived from the target. A failed digest check answers 401 and
        // ends the routing, so the handler does not run and no second reply is sent.
        if (onvif_flag(ONVIF_CFG_NEED_AUTH) && !soap_http_digest_check(msg, soap_route_level(url))) {
            soap_http_err_rly(cln, msg, 401, "Not Authorized", nullptr, 0);
            return;
        }
        r.fn(cln, msg);
        return;
    }
    // Tested after the plain routes, so a SOAP body sent to a target containing one of their
    // substrings goes to that route instead.
    if (http_msg_is_soap(msg)) {
        soap_process_request(cln, msg);
        return;
    }
    if (g_onvif_rt.httpd)
        httpd_process_request((HTTPD_CTX *)g_onvif_rt.httpd, cln, msg);
    else
        soap_http_err_rly(cln, msg, 404, "Not Found", nullptr, 0);
}

int onvif_parse_xaddr_(const char *xaddr, char *host, int *port, int *https, char *path)
{
    *port = 80;
    size_t len = strlen(xaddr);
    // Too short to hold a host: this counts as success but sets only the port, to 80. The caller
    // must give host, https and path their values beforehand.
    if (len <= 7)
        return 1;
    const char *p;
    if (strncmp(xaddr, "https://", 8) == 0) {
        *https = 1;
        *port = 443;
        p = xaddr + 8;
    } else {
        *https = 0;
        p = xaddr + 7;
    }

    char h[128];
    size_t n = 0;
    // A bracketed IPv6 host is taken up to the closing bracket, since its colons would otherwise
    // be read as the start of a port.
    if (*p == '[') {
        const char *end = strchr(p, ']');
        if (!end || (size_t)(end - p - 1) >= sizeof(h)) {
            log_print(LOG_LVL_ERROR, "%s, URL is too long\r\n", "onvif_parse_xaddr_");
            return 0;
        }
        n = (size_t)(end - p - 1);
        memcpy(h, p + 1, n);
        p = end + 1;
    } else {
        while (p[n] && p[n] != ':' && p[n] != '/')
            n++;
        if (n >= sizeof(h)) {
            log_print(LOG_LVL_ERROR, "%s, URL is too long\r\n", "onvif_parse_xaddr_");
            return 0;
        }
        memcpy(h, p, n);
        p += n;
    }
    h[n] = '\0';

    if (*p == ':') {
        p++;
        if (*p < '0' || *p > '9') {
            log_print(LOG_LVL_ERROR, "%s, No port number follows ':'\r\n", "onvif_parse_xaddr_");
            return 0;
        }
        long v = 0;
        while (*p >= '0' && *p <= '9') {
            // Stops adding digits once the value is past 65535, so a long run cannot overflow. For
            // 99999999 it stays at 99999, the other digits are skipped, and the range check
            // refuses it.
            if (v <= 65535)
                v = v * 10 + (*p - '0');
            p++;
        }
        if (v < 1 || v > 65535) {
            log_print(LOG_LVL_ERROR, "%s, Bad port number\r\n", "onvif_parse_xaddr_");
            return 0;
        }
        *port = (int)v;
    }
    str_copy(host, 128, h);
    str_copy(path, 256, p);
    return 1;
}
