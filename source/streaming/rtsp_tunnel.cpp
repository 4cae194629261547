// RTSP carried on the ONVIF HTTP ports (RTSP over HTTP and over WebSocket).
// Tunnels are not served yet: each entry refuses, and the HTTP server then
// closes the connection.

#include "onvif/core/onvif_glue.h"

int rtsp_http_msg_process(HTTP_CLN *, HTTP_MSG *) { return 0; }
int rtsp_http_data_process(HTTP_CLN *, char *, int) { return 0; }
int rtsp_ws_msg_process(HTTP_CLN *, HTTP_MSG *) { return 0; }
int rtsp_ws_data_process(HTTP_CLN *, char *, int) { return 0; }
