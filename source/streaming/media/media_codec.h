#pragma once
// Shared pieces of the FFmpeg wrappers: codec numbering, the frame callbacks
// of every source, the process-wide codec lock and the subscriber list that
// the video and audio encoders share.

#include <stdint.h>

#include <mutex>
#include <vector>

#include "streaming/media/bitstream.h"
#include "streaming/media/codec_id.h"

extern "C" {
struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct AVFrame;
struct AVPacket;
}

// Frame callback of capture objects, encoders and relays. From a video
// encoder `info` is 0 for the parameter sets (Annex B) and 1 for a packet;
// from an audio encoder it is the sample count of the encoded frame; from a
// relay the frame type (0 video, 1 audio, 2 metadata). `data` is valid only
// during the call.
typedef void (*media_data_cb)(uint8_t *data, int len, int info, void *user);

// The capture instant (monotonic clock, microseconds) of the picture whose
// packets are being handed to the frame callbacks on this thread; 0 when
// the source stamped none. A capture sets it around its encode with
// MEDIA_CAPTURE_INSTANT, and a callback reads it during its call: the
// callback's shape stays that of every other source.
int64_t media_capture_instant();

class MEDIA_CAPTURE_INSTANT {
public:
    explicit MEDIA_CAPTURE_INSTANT(int64_t us);
    ~MEDIA_CAPTURE_INSTANT();
    MEDIA_CAPTURE_INSTANT(const MEDIA_CAPTURE_INSTANT &) = delete;
    MEDIA_CAPTURE_INSTANT &operator=(const MEDIA_CAPTURE_INSTANT &) = delete;

private:
    int64_t m_prev;
};

// Output of the decoders; the frame is valid only during the call.
typedef int (*decoded_frame_cb)(AVFrame *frame, void *user);

// Codec number <-> FFmpeg codec id (enum AVCodecID); 0 when there is none.
int video_codec_to_avcodec_id(int codec);
int avcodec_id_to_video_codec(int codec_id);
int audio_codec_to_avcodec_id(int codec);
int avcodec_id_to_audio_codec(int codec_id);

// Finds the encoder (or decoder) of an FFmpeg codec id and allocates its
// context; failures are logged under `who`. Null on failure.
AVCodecContext *media_codec_alloc(int codec_id, bool encoder, const char *who, const AVCodec **codec);

// avcodec_open2 / close-and-free under the one process-wide codec lock.
// media_codec_free accepts a null or never-opened context.
int media_codec_open(AVCodecContext *ctx, const AVCodec *codec, AVDictionary **opts);
void media_codec_free(AVCodecContext **ctx);

// Subscribers of an encoder, in the order they were added. A new subscriber
// is marked as needing the parameter sets before its first packet.
struct MEDIA_CB_ENTRY {
    media_data_cb cb;
    void *user;
    int need_ps;
};

class CMediaCallbackList {
public:
    // Adding a (function, user) pair that is already present does nothing.
    void add(media_data_cb cb, void *user);
    // Removes the first entry with that pair; false when there was none.
    bool del(media_data_cb cb, void *user);
    bool empty();
    // Calls every subscriber with (data, len, info). With parameter sets
    // given, a subscriber first gets (ps, ps_len, 0) when the packet is a key
    // frame or it has not had them yet.
    void deliver(uint8_t *ps, int ps_len, bool key, uint8_t *data, int len, int info);

    // Held while the entries are walked and the callbacks run, so a
    // subscriber removed by another thread is never called afterwards;
    // recursive so that a callback may remove itself.
    std::recursive_mutex mutex;
    std::vector<MEDIA_CB_ENTRY> entries;
};

// Writes the a=fmtp line of a video stream from its codec configuration
// (Annex-B parameter sets for H.264/H.265, the decoder configuration for
// MPEG-4) into buf, cut at size; nothing when there is none. H.265 needs at
// least h265_min bytes of configuration.
void media_video_fmtp(char *buf, int size, int payload_type, int codec_id, const uint8_t *extradata,
                      int extradata_len, int h265_min);

// Calls fn(nal, nal_len) for every NAL unit of an Annex-B buffer (without
// its start code) until fn returns true.
template <typename Fn> void media_for_each_nal(const uint8_t *data, int len, Fn fn)
{
    const uint8_t *end = data + len;
    for (const uint8_t *p = avc_find_startcode(data, end); p < end;) {
        while (p < end && *p == 0)
            p++;
        if (++p >= end)                         // past the 01 of the start code
            break;
        const uint8_t *next = avc_find_startcode(p, end);
        if (next > p && fn(p, (int)(next - p)))
            break;
        p = next;
    }
}

// What an Annex-B H.264/H.265 packet holds up to its first picture slice:
// its own parameter sets, the type of that slice (-1: none) and the number
// of NAL units up to it (0: no Annex-B unit at all).
struct MEDIA_NAL_SCAN {
    bool param_sets = false;
    int vcl_type = -1;
    int nals = 0;
};
MEDIA_NAL_SCAN media_scan_packet(const uint8_t *data, int len, bool h265);
// IDR (H.264) or IRAP (H.265) slice type.
inline bool media_is_key_type(int type, bool h265) { return h265 ? type >= 16 && type <= 23 : type == 5; }

// A packet holding a copy of data with FFmpeg's zeroed padding behind it
// (decoders read ahead in chunks); null when out of memory.
AVPacket *media_padded_packet(const uint8_t *data, int len);
