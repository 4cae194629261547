#pragma once
// PLAY: play options, RTP-Info and the start of the session's threads.
// Runs on the task thread.

struct RSUA;
struct RTSP_MSG;

// 1 when it answered, 0 when the session is to be closed without an answer.
int rtsp_play_req(RSUA *p_rua, RTSP_MSG *rx);
// A Range value (npt or clock) into range_start/range_end/range_clock. 1/0.
int rtsp_parse_range(RSUA *p_rua, const char *range);
RTSP_MSG *rsua_build_play_response(RSUA *p_rua);
