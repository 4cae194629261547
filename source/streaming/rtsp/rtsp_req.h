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
struct AUDIO_RULE;

// Publishing (rtsp_announce.cpp): 1 answered, 0 failed (the session is
// closed).
int rtsp_announce_req(RSUA *p_rua, RTSP_MSG *rx);
int rtsp_record_req(RSUA *p_rua);
// Readers of the announced SDP (tracks 0 and 1 of the session): the video
// codec into the session's video rule, the audio rule, the parameters of
// the video fmtp line of an encoding and of the MPEG4-GENERIC fmtp line
// (1024-byte outputs). 1/0.
int rtsp_get_announce_video_codec(RSUA *p_rua);
int rtsp_get_announce_audio_codec(RSUA *p_rua, AUDIO_RULE *a);
int rtsp_get_sdp_fmtp(RSUA *p_rua, const char *name, char *out);
int rtsp_get_mpeg4_generic_fmtp(RSUA *p_rua, char *out);
