#pragma once
// HTTP notification hooks: an outside web application may admit or refuse
// sessions on connect, play and publish, and learns when they end.

struct RSUA;

// Asks the hook of the event (RTSP_NOTIFY_TYPE); 1 allowed, 0 refused.
int rtsp_http_notify(RSUA *p_rua, int type);
