#pragma once
// The ONVIF side's HTTP callbacks: tunnel hand-off and queueing on the
// receive threads, routing by URL on the ONVIF task, the connection filter
// (IP address filter) and the static file server's password callback.

#include <sys/socket.h>

#include <mutex>

#include "foundation/http.h"
struct onvif_IPAddressFilter;

// Guards the device's IP address filter between the task's changes and the
// receive threads' checks (a leaf lock: nothing else is taken under it).
extern std::mutex g_onvif_ip_filter_mutex;

// Receive-thread callbacks (user data unused).
int  onvif_http_msg_cb(HTTP_CLN *cln, HTTP_MSG *msg);
int  onvif_http_data_cb(HTTP_CLN *cln, char *data, int len);
int  onvif_http_msg_cb_srv(HTTP_CLN *cln, HTTP_MSG *msg, void *user);
void onvif_http_data_cb_srv(HTTP_CLN *cln, char *data, int len, void *user);
// 1 accept, 0 refuse the peer by the device's IP address filter.
int  onvif_ip_filter_check(HTTP_SRV *srv, const sockaddr *peer, void *user);
// The same decision for an explicit filter (testable without the model).
int  onvif_ip_filter_match(const onvif_IPAddressFilter *filter, const sockaddr *peer);

// Static file server's password callback: user found -> 1 and the password.
void onvif_http_auth_cb(HTTP_AUTH_INFO *auth, int *need_auth, int *user_found, char *password,
                        void *user);

// Routes one request on the ONVIF task; every route answers by itself.
void onvif_http_msg_process(HTTP_CLN *cln, HTTP_MSG *msg);

// Splits an HTTP(S) address: host (128 bytes, without brackets), port
// (80/443 by default), https flag and path (256 bytes). 1 success, 0 failure.
int onvif_parse_xaddr_(const char *xaddr, char *host, int *port, int *https, char *path);
