#pragma once
// SETUP: one track bound to a transport. Runs on the task thread.

struct RSUA;
struct RTSP_MSG;

// 1 when it answered, 0 when the session is to be closed without an answer.
int rtsp_setup_req(RSUA *p_rua, RTSP_MSG *rx);
// A Transport value (changed in place) into the session flags and the
// track's channel or client port. 1 accepted, 0 refused.
int rtsp_parse_transport(RSUA *p_rua, char *transport, int track);
RTSP_MSG *rsua_build_setup_response(RSUA *p_rua, int track);
// 1 when a SETUP URL names the track of control (its last segment, in the
// forms clients resolve a relative control to).
int rtsp_setup_url_names(const char *url, const char *control);
