#pragma once
// Encoding rules: what rtsp.cfg's output blocks, a stream address or a relay
// ask of a source's encoder. A 0 in any field leaves the choice to the
// source.

#include <cstdint>

#include "streaming/media/codec_id.h"

struct VIDEO_RULE {
    uint32_t codec;         // VIDEO_CODEC
    int width;
    int height;
    double framerate;
    int bitrate;            // kbit/s
    int gop;                // pictures from one key frame to the next
    int profile;            // VIDEO_PROFILE
};

struct AUDIO_RULE {
    uint32_t codec;         // AUDIO_CODEC
    int samplerate;         // Hz
    int channels;
    int bitrate;            // kbit/s
    int g726_bits;          // code-word size; only announced streams fill it
};

// Output block of a proxy or pusher: the rules a relay re-encodes to.
enum : uint32_t { RTSP_RULE_VIDEO = 0x1, RTSP_RULE_AUDIO = 0x2 };

struct RTSP_RULES {
    uint32_t flags;         // RTSP_RULE_VIDEO / RTSP_RULE_AUDIO: which rule is given
    VIDEO_RULE video;
    AUDIO_RULE audio;
};
