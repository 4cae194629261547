#pragma once
// RTSP request state machine: checks and authenticates every request and
// dispatches it by method. Runs on the task thread.

struct RSUA;
struct RTSP_MSG;

// Runs one request: 0 the session lives on, -1 it is to be closed (the
// task thread closes it).
int rtsp_process_request(RSUA *p_rua, RTSP_MSG *rx);
// 1 when the request's credentials pass; otherwise the 401 is sent and 0.
int rsua_build_security_response(RSUA *p_rua, RTSP_MSG *rx);
// Publishing (not served yet): 501.
int rtsp_announce_req(RSUA *p_rua, RTSP_MSG *rx);
