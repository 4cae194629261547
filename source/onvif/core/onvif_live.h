#pragma once
// The live screen as the ONVIF device tells it: a profile whose stream
// address is this server's own live path ("/screenlive" on its RTSP or
// RTSPS port) is a live profile, and the video encoder configuration it
// references reports what the RTSP server encodes that path to. A Set of
// such a configuration changes the stream first, and only what the RTSP
// side then encodes is stored: every live configuration shows it. Other
// profiles (a relay, a file, another host) keep the configuration as a
// record that changes nothing.
//
// The RTSP side is reached through the operations the program installs at
// start (onvif_set_live_ops); without them nothing is live and every
// configuration is a record. All of it runs on the ONVIF task.

#include "onvif/core/onvif_device.h"

// The stream could not be changed (its configuration file cannot be
// written): s:Receiver ter:Action.
enum { ONVIF_ERR_ActionFailed = -4095 };

// An encoding in the ONVIF names.
struct onvif_live_video {
    char  encoding[16];   // "H264", "H265", "JPEG", "MP4V-ES"
    int   width;
    int   height;
    float framerate;
    int   bitrate;        // kbit/s
    int   gov_length;
    char  profile[16];    // "Baseline", "Main", "High"; H.265 "Main"; MPEG-4 "SP"; JPEG "".
                          // Asked for: "" leaves it to the encoder
    int   source_width;   // the picture it is scaled from (reported; 0 unknown)
    int   source_height;
};

struct onvif_live_ops {
    // Makes the RTSP side encode `want`; on success `now` is what it
    // encodes. 0, or a negative onvif_err_code with nothing changed.
    int (*apply)(const onvif_live_video *want, onvif_live_video *now);
};
// Installs the operations before the RTSP side reports; null takes them
// away with the report.
void onvif_set_live_ops(const onvif_live_ops *ops);

// What the RTSP side encodes the live path to (told at its start); the
// live configurations take it.
void onvif_live_report(const onvif_live_video *now);
// The last report, or null before one.
const onvif_live_video *onvif_live_current();

// The resolutions a live configuration offers (at most 8, the rest
// zeroed): the source's own size, the common ones, and the current one.
void onvif_live_resolutions(onvif_VideoResolution out[8]);

// Whether the profile streams this server's live path.
bool onvif_profile_is_live(const onvif_profile *p);
// Whether a video encoder configuration is referenced by a live profile
// (and a report came, and operations are installed).
bool onvif_encoder_is_live(const onvif_VideoEncoder2ConfigurationNode *c);

// The live encoding asked for by a configuration as a Set would store it.
void onvif_live_from_config(const onvif_VideoEncoder2Configuration *c, onvif_live_video *v);

// Changes the stream to `want`; on success every live configuration shows
// what is encoded now, and those other than `except` raise their change
// event. 0, or the operation's error (nothing changed).
int onvif_live_change(const onvif_live_video *want, const onvif_VideoEncoder2ConfigurationNode *except);

// Makes every live configuration show the live stream (after a profile
// gained a configuration or a stream address). No event.
void onvif_live_refresh();

// There is one live stream and one encoder. The first live profile's
// configuration sets it; the configurations of later live profiles (the
// desktop program's second profile points at the same path) show it and
// follow it: they offer its size only, and a Set of one that asks for
// another encoding is refused. A recorder that sets its sub-stream lower
// would otherwise take the main stream down with it.
bool onvif_live_follows(const onvif_VideoEncoder2ConfigurationNode *c);
// Narrows a size list of c's options to the stream's size when c follows.
void onvif_live_follower_sizes(const onvif_VideoEncoder2ConfigurationNode *c, onvif_VideoResolution sizes[8]);

// Stores a Set's configuration v in c. A live configuration changes the
// stream first and is stored only when the stream took it, showing what is
// encoded then; a following one takes only what leaves the stream as it is.
// 0, or the operation's error (nothing stored).
int onvif_live_store(onvif_VideoEncoder2ConfigurationNode *c, const onvif_VideoEncoder2Configuration &v);
