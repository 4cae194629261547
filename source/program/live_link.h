#pragma once
// What the ONVIF side and the RTSP side tell each other of the live
// screen's encoding: the ONVIF names of an encoding turned into the RTSP
// side's rule and back, the operations the ONVIF side changes the stream
// through, and the report of the encoding at the RTSP start.

#include "onvif/core/onvif_live.h"
#include "streaming/rtsp/rtsp_rules.h"

// The rule for an encoding in ONVIF names; false for a codec or a profile
// of it the encoder does not make (H.264 Extended, H.265 Main10, MPEG-4
// Advanced Simple, an unknown name). An empty profile leaves it to the
// encoder.
bool live_rule_of(const onvif_live_video *v, VIDEO_RULE *rule);
// The ONVIF names of a rule (every field given).
void live_video_of(const VIDEO_RULE *rule, onvif_live_video *v);

// Installs the ONVIF side's operations; before either side starts.
void live_link_install();
// Tells the ONVIF task what the live screen is encoded to now; after the
// RTSP side read its configuration.
void live_link_report();
