#pragma once
// RTSP over HTTP and over WebSocket: the entries the HTTP front door calls
// with a connection that carries (or asks for) an RTSP tunnel, and the
// release of those connections when their session is freed.

#include "foundation/http.h"

struct RSUA;

int rtsp_http_msg_process(HTTP_CLN *cln, HTTP_MSG *msg);
int rtsp_http_data_process(HTTP_CLN *cln, char *data, int len);
int rtsp_ws_msg_process(HTTP_CLN *cln, HTTP_MSG *msg);
int rtsp_ws_data_process(HTTP_CLN *cln, char *data, int len);

// Lets go of the connections carrying the session (at its freeing).
void rtsp_tunnel_detach(RSUA *p_rua);
