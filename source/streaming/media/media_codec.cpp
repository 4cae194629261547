#include "streaming/media/media_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/log.h"


extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Guards every avcodec_open2 and close in the process: several sources open
// and close encoders and decoders from their own threads.
std::mutex g_codec_lock;

struct CODEC_PAIR {
    int codec;
    AVCodecID id;
};

const CODEC_PAIR video_codec_map[] = {
    {VIDEO_CODEC_H264, AV_CODEC_ID_H264},
    {VIDEO_CODEC_MP4, AV_CODEC_ID_MPEG4},
    {VIDEO_CODEC_JPEG, AV_CODEC_ID_MJPEG},
    {VIDEO_CODEC_H265, AV_CODEC_ID_HEVC},
};

const CODEC_PAIR audio_codec_map[] = {
    {AUDIO_CODEC_G711A, AV_CODEC_ID_PCM_ALAW},
    {AUDIO_CODEC_G711U, AV_CODEC_ID_PCM_MULAW},
    {AUDIO_CODEC_G726, AV_CODEC_ID_ADPCM_G726},
    {AUDIO_CODEC_AAC, AV_CODEC_ID_AAC},
    {AUDIO_CODEC_G722, AV_CODEC_ID_ADPCM_G722},
    {AUDIO_CODEC_OPUS, AV_CODEC_ID_OPUS},
};

template <size_t N> int to_id(const CODEC_PAIR (&map)[N], int codec)
{
    for (const CODEC_PAIR &p : map)
        if (p.codec == codec)
            return p.id;
    return AV_CODEC_ID_NONE;
}

template <size_t N> int to_codec(const CODEC_PAIR (&map)[N], int id)
{
    for (const CODEC_PAIR &p : map)
        if (p.id == id)
            return p.codec;
    return 0;
}

} // namespace

int video_codec_to_avcodec_id(int codec) { return to_id(video_codec_map, codec); }
int avcodec_id_to_video_codec(int codec_id) { return to_codec(video_codec_map, codec_id); }
int audio_codec_to_avcodec_id(int codec) { return to_id(audio_codec_map, codec); }
int avcodec_id_to_audio_codec(int codec_id) { return to_codec(audio_codec_map, codec_id); }

AVCodecContext *media_codec_alloc(int codec_id, bool encoder, const char *who, const AVCodec **codec)
{
    *codec = encoder ? avcodec_find_encoder((AVCodecID)codec_id) : avcodec_find_decoder((AVCodecID)codec_id);
    if (!*codec) {
        if (encoder)
            log_func(LOG_LVL_ERROR, who, "avcodec_find_encoder failed, %d\r\n", codec_id);
        else
            log_func(LOG_LVL_ERROR, who, "m_pCodec is NULL\r\n");
        return nullptr;
    }
    AVCodecContext *ctx = avcodec_alloc_context3(*codec);
    if (!ctx)
        log_func(LOG_LVL_ERROR, who, "avcodec_alloc_context3 failed\r\n");
    return ctx;
}

int media_codec_open(AVCodecContext *ctx, const AVCodec *codec, AVDictionary **opts)
{
    std::lock_guard<std::mutex> lock(g_codec_lock);
    return avcodec_open2(ctx, codec, opts);
}

void media_codec_free(AVCodecContext **ctx)
{
    if (!ctx || !*ctx)
        return;
    std::lock_guard<std::mutex> lock(g_codec_lock);
    avcodec_free_context(ctx);
}

void CMediaCallbackList::add(media_data_cb cb, void *user)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (const MEDIA_CB_ENTRY &e : entries)
        if (e.cb == cb && e.user == user)
            return;
    entries.push_back({cb, user, 1});
}

bool CMediaCallbackList::del(media_data_cb cb, void *user)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const MEDIA_CB_ENTRY &e) { return e.cb == cb && e.user == user; });
    if (it == entries.end())
        return false;
    entries.erase(it);
    return true;
}

bool CMediaCallbackList::empty()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return entries.empty();
}

MEDIA_NAL_SCAN media_scan_packet(const uint8_t *data, int len, bool h265)
{
    MEDIA_NAL_SCAN s;
    media_for_each_nal(data, len, [&](const uint8_t *nal, int) {
        int type = h265 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        s.nals++;
        if (h265 ? type < 32 : (type >= 1 && type <= 5)) {
            s.vcl_type = type;
            return true;
        }
        if (h265 ? (type >= 32 && type <= 34) : (type == 7 || type == 8))
            s.param_sets = true;
        return false;
    });
    return s;
}

AVPacket *media_padded_packet(const uint8_t *data, int len)
{
    AVPacket *pkt = av_packet_alloc();
    if (!pkt || av_new_packet(pkt, len) < 0) {
        av_packet_free(&pkt);
        return nullptr;
    }
    memcpy(pkt->data, data, len);
    return pkt;
}

namespace {

thread_local int64_t t_capture_instant = 0;

} // namespace

int64_t media_capture_instant()
{
    return t_capture_instant;
}

MEDIA_CAPTURE_INSTANT::MEDIA_CAPTURE_INSTANT(int64_t us) : m_prev(t_capture_instant)
{
    t_capture_instant = us;
}

MEDIA_CAPTURE_INSTANT::~MEDIA_CAPTURE_INSTANT()
{
    t_capture_instant = m_prev;
}

void CMediaCallbackList::deliver(uint8_t *ps, int ps_len, bool key, uint8_t *data, int len, int info)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Indexed walk: a callback may remove its own entry.
    for (size_t i = 0; i < entries.size();) {
        MEDIA_CB_ENTRY e = entries[i];
        auto same = [&] { return i < entries.size() && entries[i].cb == e.cb && entries[i].user == e.user; };
        if (ps && (key || e.need_ps)) {
            entries[i].need_ps = 0;
            e.cb(ps, ps_len, 0, e.user);
        }
        if (same())
            e.cb(data, len, info, e.user);
        if (same())
            i++;
    }
}

namespace {

// The last NAL unit of each wanted type in an Annex-B buffer.
struct PARAM_SETS {
    const uint8_t *nal[3] = {nullptr, nullptr, nullptr};
    int len[3] = {0, 0, 0};
};

void find_param_sets(const uint8_t *data, int len, bool h265, const int types[3], PARAM_SETS *out)
{
    media_for_each_nal(data, len, [&](const uint8_t *nal, int nal_len) {
        int type = h265 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        for (int i = 0; i < 3; i++)
            if (types[i] == type) {
                out->nal[i] = nal;
                out->len[i] = nal_len;
            }
        return false;
    });
}

} // namespace

void media_video_fmtp(char *buf, int size, int payload_type, int codec_id, const uint8_t *extradata,
                      int extradata_len, int h265_min)
{
    if (!buf || size <= 0 || !extradata || extradata_len <= 0)
        return;
    if (codec_id == AV_CODEC_ID_H264 && extradata_len > 8) {
        static const int types[3] = {7, 8, -1};
        PARAM_SETS ps;
        find_param_sets(extradata, extradata_len, false, types, &ps);
        if (ps.nal[0] && ps.nal[1])
            get_h264_sdp_fmtp(buf, size, payload_type, ps.nal[0], ps.len[0], ps.nal[1], ps.len[1]);
    } else if (codec_id == AV_CODEC_ID_HEVC && extradata_len >= h265_min) {
        static const int types[3] = {32, 33, 34};
        PARAM_SETS ps;
        find_param_sets(extradata, extradata_len, true, types, &ps);
        if (ps.nal[0] && ps.nal[1] && ps.nal[2])
            get_h265_sdp_fmtp(buf, size, payload_type, ps.nal[1], ps.len[1], ps.nal[2], ps.len[2], ps.nal[0],
                              ps.len[0]);
    } else if (codec_id == AV_CODEC_ID_MPEG4) {
        get_mpeg4_sdp_fmtp(buf, size, payload_type, extradata, extradata_len);
    }
}
