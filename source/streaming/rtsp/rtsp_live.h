#pragma once
// The live screen's encoding: what "screenlive" is encoded to (the first
// rtsp.cfg output whose pattern matches it, with the screen source's
// defaults where it is silent), and its change while the server runs.
//
// A change goes to rtsp.cfg first, so that the next start and the desktop
// program, which edits the file too, find what is streamed; then to the
// rule in memory; then the screen captures are made again with it on the
// task thread: the sessions that play them end (their players connect
// again and get the new stream), and the next DESCRIBE starts a capture of
// the new encoding.

#include <string>

#include "streaming/rtsp/rtsp_rules.h"

// The stream path whose encoding the ONVIF device describes and changes.
#define RTSP_LIVE_PATH "screenlive"

// What the live screen is encoded to now, every field filled in as the
// encoder takes it: the rule's values; the screen source's codec (H.264)
// and frame rate (25); the monitor's own size (made even); the encoder's
// own bit rate; a key frame a second; and the profile the encoder makes:
// for H.264 Baseline when none is asked (Constrained Baseline), for H.265
// Main, none for MPEG-4 (Simple) and JPEG.
// 0 when the server has no configuration (rtsp.cfg was not read).
int rtsp_live_video(VIDEO_RULE *out);
// The size of the picture the live screen is scaled from: the monitor's
// (0 x 0 without a display).
void rtsp_live_source_size(int *width, int *height);
// The same completion for a rule over a screen of that size (0: unknown).
void rtsp_live_fill(VIDEO_RULE *rule, int screen_width, int screen_height);

// Whether the live encoder can make this rule, every field given: a known
// codec, an even size the codec carries, a frame rate of 1 to 60, a bit
// rate and a key-frame interval of at least 1, and a profile of the codec
// (H.264 Baseline, Main or High; H.265 Main; none for MPEG-4 and JPEG).
bool rtsp_live_video_valid(const VIDEO_RULE *rule);

enum {
    RTSP_LIVE_DONE = 1,
    RTSP_LIVE_REFUSED = 0,      // the encoder cannot make it (rtsp_live_video_valid)
    RTSP_LIVE_FAILED = -1,      // rtsp.cfg could not be read or written; nothing changed
};
// Changes the live encoding to rule, its open fields (0) completed as
// rtsp_live_video does; RTSP_LIVE_*.
int rtsp_set_live_video(const VIDEO_RULE *rule);

// rtsp.cfg's text with the video rule of the live output set to rule: the
// children codec, width, height, framerate, bitrate, gov_length and
// profile of its video element get their texts (a profile of none empties
// an existing one), are added where missing in the file's own indentation
// and line ends, and every other byte of the file stays; a video element,
// or an output with the live path as its pattern, is added when there is
// none. False when the text is no well-formed XML.
bool rtsp_cfg_set_live_text(const std::string &text, const VIDEO_RULE *rule, std::string *out);

// Whether the live encoding changed and the captures are still to be
// made again (the timer thread then posts RTSP_TASK_RENEW).
bool rtsp_live_renew_pending();
// On the task thread: makes the screen captures again when the live
// encoding changed since the last call.
void rtsp_live_renew_due();
