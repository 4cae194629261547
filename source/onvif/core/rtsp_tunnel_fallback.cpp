// Until the RTSP side serves tunnels on the ONVIF ports these fallbacks
// refuse them, so the HTTP server closes the connection. The RTSP side's
// definitions replace them at link time.

#include "onvif_glue.h"

__attribute__((weak)) int rtsp_http_msg_process(HTTP_CLN *, HTTP_MSG *) { return 0; }
__attribute__((weak)) int rtsp_http_data_process(HTTP_CLN *, char *, int) { return 0; }
__attribute__((weak)) int rtsp_ws_msg_process(HTTP_CLN *, HTTP_MSG *) { return 0; }
__attribute__((weak)) int rtsp_ws_data_process(HTTP_CLN *, char *, int) { return 0; }
