#pragma once
// Codec numbers shared by rtsp.cfg, stream-address parameters, capture and
// encoder objects, the packetisers and relays.

#include <cstdint>

enum VIDEO_CODEC : uint32_t {
    VIDEO_CODEC_NONE = 0,
    VIDEO_CODEC_H264 = 1,
    VIDEO_CODEC_MP4 = 2,
    VIDEO_CODEC_JPEG = 3,
    VIDEO_CODEC_H265 = 4,
};

// The profile a video encoder is asked for (rtsp.cfg's video profile). 0
// leaves it to the encoder: Constrained Baseline for H.264 (the cheapest
// to encode and to decode), Main for H.265, Simple for MPEG-4 Part 2.
// Main and High are H.264's; Main also names H.265's one profile.
enum VIDEO_PROFILE : int {
    VIDEO_PROFILE_DEFAULT = 0,
    VIDEO_PROFILE_BASELINE = 1,
    VIDEO_PROFILE_MAIN = 2,
    VIDEO_PROFILE_HIGH = 3,
};

enum AUDIO_CODEC : uint32_t {
    AUDIO_CODEC_NONE = 0,
    AUDIO_CODEC_G711A = 1,
    AUDIO_CODEC_G711U = 2,
    AUDIO_CODEC_G726 = 3,
    AUDIO_CODEC_AAC = 4,
    AUDIO_CODEC_G722 = 5,
    AUDIO_CODEC_OPUS = 6,
};

// The RTP clock an audio codec's payloads are stamped in by the RFCs:
// G.722 runs at 8000 Hz for its 16 kHz sound (RFC 3551), Opus at 48000
// whatever it carries (RFC 7587); the others at their sample rate.
inline uint32_t rtp_audio_clock(uint32_t codec, int samplerate)
{
    if (codec == AUDIO_CODEC_G722)
        return 8000;
    if (codec == AUDIO_CODEC_OPUS)
        return 48000;
    return samplerate > 0 ? (uint32_t)samplerate : 8000;
}
