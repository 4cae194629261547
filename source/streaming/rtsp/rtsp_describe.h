#pragma once
// DESCRIBE: the session's media source, its tracks (video, audio, metadata,
// the backchannel) and the SDP that describes them. Runs on the task thread.

#include "streaming/rtsp/rtsp_cfg.h"

struct RSUA;
struct RTSP_MSG;

// 1 when it answered or its answer waits for a relay source or a first
// picture, 0 when the session is to be closed.
int rtsp_describe_req(RSUA *p_rua, RTSP_MSG *rx);
// Answers the DESCRIBEs whose relay source is known now, whose first
// picture is out or whose wait has ended; the task thread calls it on every tick and poll.
void rtsp_describe_poll();
// Ends the session's wait without an answer (its close, a new DESCRIBE).
void rtsp_describe_cancel(RSUA *p_rua);
// The 453 of a refused session: the answer of its waiting DESCRIBE, or one
// without CSeq when it waits for none. The caller closes the session.
void rsua_refuse_now(RSUA *p_rua);

// The tracks a DESCRIBE lays out and the SDP that describes them.
void rsua_add_video_track(RSUA *p_rua);
// Audio track `index` from rule; dyn_pt is the payload type of codecs
// without a static one; direction is "recvonly" or "sendonly".
void rsua_add_audio_track(RSUA *p_rua, int index, const AUDIO_RULE *rule, int dyn_pt, const char *direction);
// Describes track 3 (sendonly audio) from rtsp.cfg's backchannel element and
// the bce/bcsr/bcch query values.
void rsua_add_backchannel_track(RSUA *p_rua);
// Appends the SDP lines to tx; 0 when the peer's address family is unknown.
int rsua_build_sdp(RSUA *p_rua, RTSP_MSG *tx);
RTSP_MSG *rsua_build_descibe_response(RSUA *p_rua);
