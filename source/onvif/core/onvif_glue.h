#pragma once
// What the ONVIF core reads of the HTTP server's records, in one place, and
// the RTSP tunnel entries that the RTSP side provides.

#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include "foundation/http.h"
#include "foundation/httpd.h"

// RTSP over HTTP and over WebSocket, served by the RTSP side.
int rtsp_http_msg_process(HTTP_CLN *cln, HTTP_MSG *msg);
int rtsp_http_data_process(HTTP_CLN *cln, char *data, int len);
int rtsp_ws_msg_process(HTTP_CLN *cln, HTTP_MSG *msg);
int rtsp_ws_data_process(HTTP_CLN *cln, char *data, int len);

inline bool http_srv_is_running(const HTTP_SRV *srv)
{
    return srv && (srv->flags & HTTP_SRV_RUNNING);
}

// Switches a server's serving on or off; its receive threads see the change
// on their next round (null: nothing to switch).
inline void http_srv_set_serving(HTTP_SRV *srv, bool on)
{
    if (!srv)
        return;
    if (on)
        __atomic_fetch_or(&srv->flags, (uint32_t)HTTP_SRV_RUNNING, __ATOMIC_RELEASE);
    else
        __atomic_fetch_and(&srv->flags, ~(uint32_t)HTTP_SRV_RUNNING, __ATOMIC_RELEASE);
}

inline bool http_srv_listens(const HTTP_SRV *srv, int family)
{
    if (!srv)
        return false;
    return family == AF_INET ? srv->sfd >= 0 : srv->sfd6 >= 0;
}

inline HTTP_SRV *http_cln_server(HTTP_CLN *cln) { return cln->p_srv; }
inline bool http_cln_keep_alive(HTTP_CLN *cln) { return (cln->flags & HTTP_CLN_KEEPALIVE) != 0; }
inline int http_cln_is_tls(HTTP_CLN *cln) { return (cln->flags & HTTP_CLN_TLS) ? 1 : 0; }
inline std::mutex *http_cln_tunnel_mutex(HTTP_CLN *cln) { return cln->tunnel_mutex; }
inline int http_cln_tunnel_kind(HTTP_CLN *cln) { return cln->tunnel_kind; }

// Value of a header with a non-empty value, or null.
inline const char *http_msg_header_value(HTTP_MSG *msg, const char *name)
{
    HDR_ITEM *h = http_msg_find_header(msg, name);
    return (h && h->value && h->value[0]) ? h->value : nullptr;
}

inline const char *http_msg_url(HTTP_MSG *msg) { return msg->request_target; }
inline int http_msg_content_length(HTTP_MSG *msg) { return msg->ctt_len; }
inline const char *http_msg_body(HTTP_MSG *msg) { return http_get_ctt(msg); }
inline bool http_msg_is_soap(HTTP_MSG *msg) { return msg->ctt_type == CTT_XML; }
inline const char *http_auth_user_name(HTTP_AUTH_INFO *a) { return a ? a->auth_name : nullptr; }
