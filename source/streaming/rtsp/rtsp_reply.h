#pragma once
// Responses every request handler shares: the common head, the OPTIONS
// answer, and serialising and sending a response on the session.

struct RSUA;
struct RTSP_MSG;

// Status line and common headers (Server, CSeq, Date, Session when set).
RTSP_MSG *rsua_build_response(RSUA *p_rua, const char *status);
// Status line, Server, CSeq and Date only.
RTSP_MSG *rsua_build_head(RSUA *p_rua, const char *status);
RTSP_MSG *rsua_build_options_response(RSUA *p_rua);
// Serialises and sends a response; a failed send ends the session.
// 1 sent (counted in RSUA::answers), 0 failed.
int rsua_send_rtsp_msg(RSUA *p_rua, RTSP_MSG *tx);
// Builds "status" with the common head, sends and frees it. 1 sent.
int rsua_reply(RSUA *p_rua, const char *status);
// The same without CSeq (nor Session): the answer to a request that named
// no CSeq, or to none in particular.
int rsua_reply_bare(RSUA *p_rua, const char *status);
