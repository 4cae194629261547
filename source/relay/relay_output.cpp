/*
 * Takes a source's frames, decides once per medium whether they fit the output rule, and sends
 * them to the registered consumers. A passed frame is stamped and goes straight to fan_out. A
 * re-encoded one goes through the decoder, the decoded_ callback, the encoder and the encoded_
 * callback before it reaches fan_out. Video keeps its time across that path in m_recode_ts, while
 * audio is stamped only when the encoder gives a frame out. The codecs are created by the need_
 * methods on the first frame that allows a decision.
 */
#include "relay/relay_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include "foundation/log.h"
#include "foundation/net_util.h"
#include "streaming/media/bitstream.h"
#include "streaming/media/media_codec.h"

enum { RELAY_PARAM_CAP = 2048 };

CRelayOutput::CRelayOutput(RTSP_RULES *rules, relay_param_fn params, void *owner)
    : m_rules(rules), m_params(params), m_owner(owner)
{
}

CRelayOutput::~CRelayOutput()
{
    // Decoders first: what they still hold goes to the encoders.
    m_vdec.reset();
    // The explicit resets matter: members are destroyed in reverse order of declaration, which
    // would take the clocks, the consumer list and its mutex first, and the encoders before the
    // decoders that feed them.
    m_adec.reset();
    m_venc.reset();
    m_aenc.reset();
}

VIDEO_RULE CRelayOutput::source_video() const
{
    std::lock_guard<std::mutex> g(m_source_mutex);
    return m_src_video;
}

AUDIO_RULE CRelayOutput::source_audio() const
{
    std::lock_guard<std::mutex> g(m_source_mutex);
    return m_src_audio;
}

// ---- consumers -------------------------------------------------------------------------

void CRelayOutput::add_consumer(RELAY_CONSUMER *c)
{
    // Adding a consumer that is already listed resets its join state, so it waits for a key frame
    // again, but does not list it twice.
    std::lock_guard<std::mutex> g(m_consumer_mutex);
    c->need_params = 1;
    c->active = 1;
    c->last_nal = 0;
    c->joined_ms = sys_monotonic_ms();
    c->ended = 0;
    if (std::find(m_consumers.begin(), m_consumers.end(), c) == m_consumers.end())
        m_consumers.push_back(c);
}

void CRelayOutput::del_consumer(RELAY_CONSUMER *c)
{
    // fan_out calls the consumers while holding this mutex, so once this returns no callback is
    // running on c and the caller may let it go. For the same reason a callback must not add or
    // remove consumers: the mutex is not recursive.
    std::lock_guard<std::mutex> g(m_consumer_mutex);
    m_consumers.erase(std::remove(m_consumers.begin(), m_consumers.end(), c), m_consumers.end());
}

void CRelayOutput::end_consumers()
{
    // Only the flag is set; the consumers stay listed until each is removed with del_consumer.
    std::lock_guard<std::mutex> g(m_consumer_mutex);
    for (RELAY_CONSUMER *c : m_consumers)
        c->ended = 1;
}

// A consumer gets the parameter sets ahead of its first video frame and
// ahead of every key frame that does not follow a key frame, unless the
// frame carries its own. The frame is looked at up to its first slice, so
// delimiters or SEI in front of a key frame do not hide it.
void CRelayOutput::insert_param_sets(RELAY_CONSUMER *c, bool h265, const MEDIA_NAL_SCAN &s, uint32_t ts)
{
    // A key picture may arrive as several calls, one per slice. Comparing with the last type keeps
    // the sets from landing between its slices: for key, key, non-key, key they go out before the
    // first and the last.
    bool key = media_is_key_type(s.vcl_type, h265);
    bool last_key = c->last_nal != 0 && media_is_key_type(c->last_nal, h265);
    // need_params covers the consumer whose wait ran out on a non-key picture: it still gets the
    // sets first.
    if (!s.param_sets && !last_key && (key || c->need_params)) {
        uint8_t ps[RELAY_PARAM_CAP];
        int n = params(ps, h265 ? 2048 : 1024);
        if (n > 0)
            c->cb(ps, n, RELAY_VIDEO, ts, c->user);
    }
}

void CRelayOutput::fan_out(uint8_t *data, int len, int type, uint32_t ts)
{
    // H.264 / H.265: what the frame holds, for the start on a key frame and
    // the parameter sets (the source's, when it passes unchanged; an
    // encoder's own go with its key frames).
    uint32_t vcodec = VIDEO_CODEC_NONE;
    // m_venc is set only once the encoder has opened, so after a failed set-up this still names
    // the source's codec, which is what goes out then.
    if (type == RELAY_VIDEO)
        vcodec = m_venc ? (uint32_t)m_venc->getCodec() : source_video().codec;
    const bool h265 = vcodec == VIDEO_CODEC_H265;
    // Other codecs and the other media skip the key frame logic below and go to the consumers at
    // once.
    const bool units = h265 || vcodec == VIDEO_CODEC_H264;
    MEDIA_NAL_SCAN s;
    if (units)
        s = media_scan_packet(data, len, h265);
    const bool key = units && media_is_key_type(s.vcl_type, h265);
    // Read at most once per frame, and under the lock: a time taken before it could lie ahead of
    // the joined_ms of a consumer just added, and the unsigned difference would wrap and end its
    // wait at once.
    uint64_t now = 0;
    std::lock_guard<std::mutex> g(m_consumer_mutex);
    for (RELAY_CONSUMER *c : m_consumers) {
        if (!c->cb)
            continue;
        // Until its first picture a consumer takes what is no picture
        // (parameter sets, SEI) as it comes, and no picture but a key one.
        if (units && !(c->need_params && s.vcl_type < 0)) {
            if (c->need_params && !key) {
                if (!now)
                    now = sys_monotonic_ms();
                // A consumer that joined at 10000 ms misses a non-key picture at 14999 and gets
                // the one at 15000.
                if (now - c->joined_ms < RELAY_KEY_WAIT_MS)
                    continue;
            }
            if (!m_venc)
                insert_param_sets(c, h265, s, ts);
            // Only a picture ends the wait. A packet of nothing but parameter sets leaves
            // need_params set, so a non-key picture after it is still held back.
            if (s.vcl_type >= 0) {
                c->need_params = 0;
                c->last_nal = (uint8_t)s.vcl_type;
            }
        }
        c->cb(data, len, type, ts, c->user);
    }
}

void CRelayOutput::restart_clocks()
{
    for (CRelayClock &c : m_clock)
        c.restart();
}

// 320 bytes of stereo G.711 are 160 samples; 80 bytes of G.726 at 4 bits are 160 as well. An unset
// g726_bits counts as 2, the same default the decoder is opened with in need_audio_recodec.
int relay_audio_samples(const AUDIO_RULE &a, int len)
{
    switch (a.codec) {
    case AUDIO_CODEC_AAC: return 1024;
    case AUDIO_CODEC_G711A:
    case AUDIO_CODEC_G711U: return len / (a.channels > 0 ? a.channels : 1);
    case AUDIO_CODEC_G726: return len * 8 / (a.g726_bits > 0 ? a.g726_bits : 2);
    case AUDIO_CODEC_G722: return len * 2;
    default: return 0;
    }
}

uint32_t CRelayOutput::audio_rate() const
{
    // The rule's rate is complete by now, as need_audio_recodec fills it in before it stores the
    // decision. The fallback below keeps a zero rate from reaching the clock.
    if (m_adecision.load() == RELAY_DECIDE_RECODE && m_rules && m_rules->audio.samplerate > 0)
        return (uint32_t)m_rules->audio.samplerate;
    const AUDIO_RULE a = source_audio();
    return a.samplerate > 0 ? (uint32_t)a.samplerate : 8000;
}

// ---- input -------------------------------------------------------------------------------

bool CRelayOutput::learn_size_from(const uint8_t *data, int len)
{
    uint32_t codec;
    {
        // The lock is dropped while the data is parsed, so a session describing the source does
        // not wait for it. That is why codec and size are checked again afterwards.
        std::lock_guard<std::mutex> g(m_source_mutex);
        if (m_src_video.width > 0 && m_src_video.height > 0)
            return true;
        codec = m_src_video.codec;
    }
    int w = 0, h = 0;
    if (avc_parse_video_size((int)codec, data, (uint32_t)len, &w, &h) != 0 || w <= 0 || h <= 0)
        return false;
    std::lock_guard<std::mutex> g(m_source_mutex);
    // Learned for the codec it was parsed as; a source that changed codec
    // meanwhile learns again from its next frame.
    if (m_src_video.codec != codec)
        return false;
    // A size that edit_source set in the meantime wins over the parsed one.
    if (m_src_video.width <= 0 || m_src_video.height <= 0) {
        m_src_video.width = w;
        m_src_video.height = h;
    }
    return true;
}

void CRelayOutput::on_video(uint8_t *data, int len, const PULL_TIME &t)
{
    if (len <= 0)
        return;
    learn_size_from(data, len);
    int d = need_video_recodec();
    // While undecided, frames are dropped: the size is needed to compare the source with the rule,
    // and consumers get no video before that.
    if (d == RELAY_DECIDE_NONE)
        return;
    uint32_t ts = m_clock[RELAY_VIDEO].stamp(t, 90000, 0, relay_wall_us());
    if (d == RELAY_DECIDE_RECODE) {
        // The time rides through the decoder as the packet's.
        if (m_vdec)
            m_vdec->decodeData(data, len, (int64_t)ts);
    } else {
        fan_out(data, len, RELAY_VIDEO, ts);
    }
}

void CRelayOutput::on_audio(uint8_t *data, int len, const PULL_TIME &t)
{
    if (len <= 0)
        return;
    int d = need_audio_recodec();
    // The source's time is not used when re-encoding, because encoder frames do not line up with
    // source packets: an AAC frame of 1024 samples spans 6.4 packets of 160.
    if (d == RELAY_DECIDE_RECODE) {
        if (m_adec)
            m_adec->decodeData(data, len);
    } else if (d == RELAY_DECIDE_PASS) {
        uint32_t ts = m_clock[RELAY_AUDIO].stamp(t, audio_rate(), relay_audio_samples(source_audio(), len),
                                                 relay_wall_us());
        fan_out(data, len, RELAY_AUDIO, ts);
    }
}

void CRelayOutput::on_metadata(uint8_t *data, int len, const PULL_TIME &t)
{
    if (len <= 0)
        return;
    fan_out(data, len, RELAY_METADATA, m_clock[RELAY_METADATA].stamp(t, 90000, 0, relay_wall_us()));
}

void CRelayOutput::encoded_video(uint8_t *data, int len, int, void *user)
{
    CRelayOutput *self = static_cast<CRelayOutput *>(user);
    // The stamp is the one decoded_video stored last, so it relies on the encoder giving a picture
    // out before the next one is decoded.
    self->fan_out(data, len, RELAY_VIDEO, self->m_recode_ts);
}

// The encoder hands out whole frames with their sample count.
void CRelayOutput::encoded_audio(uint8_t *data, int len, int samples, void *user)
{
    CRelayOutput *self = static_cast<CRelayOutput *>(user);
    // The empty PULL_TIME leaves the clock to advance by the sample count alone.
    uint32_t ts = self->m_clock[RELAY_AUDIO].stamp(PULL_TIME{}, self->audio_rate(), samples, relay_wall_us());
    self->fan_out(data, len, RELAY_AUDIO, ts);
}

int CRelayOutput::decoded_video(AVFrame *frame, void *user)
{
    CRelayOutput *self = static_cast<CRelayOutput *>(user);
    // A frame with neither time leaves m_recode_ts at the previous picture's. The narrowing cast
    // gives back the 32-bit stamp on_video put in.
    int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (pts != AV_NOPTS_VALUE)
        self->m_recode_ts = (uint32_t)pts;
    return self->m_venc ? self->m_venc->encode(frame) : 0;
}

int CRelayOutput::decoded_audio(AVFrame *frame, void *user)
{
    CRelayOutput *self = static_cast<CRelayOutput *>(user);
    return self->m_aenc ? self->m_aenc->encode(frame) : 0;
}

// ---- decisions ---------------------------------------------------------------------------

// A codec that cannot be made or opened: the medium passes unchanged.
static int give_up(std::atomic<int> &decision, const char *fn, const char *what)
{
    log_func(LOG_LVL_ERROR, fn, "%s\r\n", what);
    // This is final: the need_ methods return a stored decision at once, so a failed set-up is not
    // tried again on each frame.
    decision = RELAY_DECIDE_PASS;
    return RELAY_DECIDE_PASS;
}

// Made once, on the receive thread, and kept for the relay's life. A
// decoder or encoder that cannot be opened means pass-through: the stream
// goes out as it comes and the fmtp lines describe the source.
int CRelayOutput::need_video_recodec()
{
    int d = m_vdecision.load();
    if (d != RELAY_DECIDE_NONE)
        return d;
    if (!m_rules || !(m_rules->flags & RTSP_RULE_VIDEO)) {
        m_vdecision = RELAY_DECIDE_PASS;
        return RELAY_DECIDE_PASS;
    }
    // on_video has already tried the frame itself. The sets the owner keeps are the second chance;
    // without a size there the decision stays open and the next frame tries again.
    VIDEO_RULE src_video = source_video();
    if (src_video.width <= 0 || src_video.height <= 0) {
        uint8_t ps[RELAY_PARAM_CAP];
        int n = params(ps, 1024);
        if (n <= 0 || !learn_size_from(ps, n))
            return RELAY_DECIDE_NONE;
        src_video = source_video();
    }
    // Gaps are filled in the owner's rule, so describe() can later announce it whole. With a
    // 1920x1080 H.264 source, a rule giving only 1280x720 becomes H.264 at that size and
    // re-encodes, while one with no codec or size ends up equal and passes.
    VIDEO_RULE &r = m_rules->video;
    if (r.codec == 0)
        r.codec = src_video.codec;
    if (r.width == 0)
        r.width = src_video.width;
    if (r.height == 0)
        r.height = src_video.height;
    if (r.framerate <= 0)
        r.framerate = 25.0;
    // Frame rate, bitrate and the rest are not compared: a rule that differs only in those passes
    // the source unchanged.
    if (r.codec == src_video.codec && r.width == src_video.width && r.height == src_video.height) {
        m_vdecision = RELAY_DECIDE_PASS;
        return RELAY_DECIDE_PASS;
    }
    // Without parameter sets the decoder is opened with none and depends on those in the stream.
    uint8_t ps[RELAY_PARAM_CAP];
    int n = params(ps, 1024);
    m_vdec.reset(new CVideoDecoder());
    if (!m_vdec->init(video_codec_to_avcodec_id((int)src_video.codec), n > 0 ? ps : nullptr, n)) {
        return give_up(m_vdecision, __func__, "video decoder init failed");
    }
    m_vdec->setCallback(decoded_video, this);
    std::unique_ptr<CVideoEncoder> enc(new (std::nothrow) CVideoEncoder());
    if (!enc) {
        return give_up(m_vdecision, __func__, "new video encoder failed");
    }
    VIDEO_ENC_PARAMS p{};
    p.src_width = src_video.width;
    p.src_height = src_video.height;
    p.src_pixfmt = AV_PIX_FMT_YUV420P;
    p.codec = (int)r.codec;
    p.dst_width = r.width;
    p.dst_height = r.height;
    p.framerate = r.framerate;
    p.bitrate = r.bitrate;
    p.gop = r.gop;
    p.profile = r.profile;
    if (!enc->init(&p)) {
        return give_up(m_vdecision, __func__, "video encoder init failed");
    }
    enc->addCallback(encoded_video, this);
    // Must come before the first decodeData, as decoded_video drops a picture when there is no
    // encoder.
    m_venc = std::move(enc);
    // The decoder meets the parameter sets first, as packets of their own.
    if (n > 0)
        m_vdec->decodeData(ps, n, AV_NOPTS_VALUE);
    m_vdecision = RELAY_DECIDE_RECODE;
    return RELAY_DECIDE_RECODE;
}

// Same steps as for video, but with no wait for missing values: the source's codec, rate and
// channels must be described before the first audio frame.
int CRelayOutput::need_audio_recodec()
{
    int d = m_adecision.load();
    if (d != RELAY_DECIDE_NONE)
        return d;
    if (!m_rules || !(m_rules->flags & RTSP_RULE_AUDIO)) {
        m_adecision = RELAY_DECIDE_PASS;
        return RELAY_DECIDE_PASS;
    }
    const AUDIO_RULE src_audio = source_audio();
    AUDIO_RULE &r = m_rules->audio;
    if (r.codec == 0)
        r.codec = src_audio.codec;
    if (r.samplerate == 0)
        r.samplerate = src_audio.samplerate;
    if (r.channels == 0)
        r.channels = src_audio.channels;
    if (r.codec == src_audio.codec && r.samplerate == src_audio.samplerate && r.channels == src_audio.channels) {
        m_adecision = RELAY_DECIDE_PASS;
        return RELAY_DECIDE_PASS;
    }
    int bits = src_audio.g726_bits > 0 ? src_audio.g726_bits : 2;
    m_adec.reset(new CAudioDecoder());
    if (!m_adec->init(audio_codec_to_avcodec_id((int)src_audio.codec), src_audio.samplerate, src_audio.channels,
                      bits)) {
        return give_up(m_adecision, __func__, "audio decoder init failed");
    }
    m_adec->setCallback(decoded_audio, this);
    std::unique_ptr<CAudioEncoder> enc(new (std::nothrow) CAudioEncoder());
    if (!enc) {
        return give_up(m_adecision, __func__, "new audio encoder failed");
    }
    AUDIO_ENC_PARAMS p{};
    p.src_samplerate = src_audio.samplerate;
    p.src_channels = src_audio.channels;
    p.src_samplefmt = AV_SAMPLE_FMT_S16;
    p.codec = (int)r.codec;
    p.dst_samplerate = r.samplerate;
    p.dst_channels = r.channels;
    p.bitrate = r.bitrate;
    p.dst_samplefmt = AV_SAMPLE_FMT_S16;
    if (!enc->init(&p)) {
        return give_up(m_adecision, __func__, "audio encoder init failed");
    }
    enc->addCallback(encoded_audio, this);
    // Handed over only after init succeeded, and before the decision is stored, since other
    // threads take RECODE as the sign that the encoder is there.
    m_aenc = std::move(enc);
    m_adecision = RELAY_DECIDE_RECODE;
    return RELAY_DECIDE_RECODE;
}

// ---- description ---------------------------------------------------------------------------

bool CRelayOutput::video_encoder_fmtp(char *line, int pt)
{
    // The decision is read first: until it says RECODE the receive thread may still be setting
    // m_venc.
    if (m_vdecision.load() != RELAY_DECIDE_RECODE || !m_venc)
        return false;
    m_venc->getAuxSDPLine(line, 500, pt);
    return true;
}

bool CRelayOutput::audio_encoder_fmtp(char *line, int pt)
{
    if (m_adecision.load() != RELAY_DECIDE_RECODE || !m_aenc)
        return false;
    AVCodecContext *ctx = m_aenc->getCodecContext();
    // For a codec other than AAC, or without extradata, line is left untouched and the result is
    // still true, so true does not mean that a line was written.
    if (m_aenc->getCodec() == AUDIO_CODEC_AAC && ctx && ctx->extradata_size > 0)
        get_aac_sdp_fmtp(line, 500, pt, ctx->extradata, ctx->extradata_size);
    return true;
}

void CRelayOutput::describe(RELAY_DESC *d)
{
    // Until a medium's decision is made, and when it passes, the source's own description is
    // announced.
    bool vre = m_vdecision.load() == RELAY_DECIDE_RECODE && m_rules;
    bool are = m_adecision.load() == RELAY_DECIDE_RECODE && m_rules;
    std::lock_guard<std::mutex> g(m_source_mutex);
    d->video = vre ? m_rules->video : m_src_video;
    d->audio = are ? m_rules->audio : m_src_audio;
}

void relay_aac_config(int samplerate, int channels, uint8_t out[2])
{
    // Positions are the standard's frequency indexes. The 0 holds the place of 44100, whose index
    // 4 is also the default for a rate not listed.
    static const int rates[] = {96000, 88200, 64000, 48000, 0, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    int index = 4;
    for (int i = 0; i < 13; i++)
        if (rates[i] != 0 && rates[i] == samplerate)
            index = i;
    // Five bits of object type (2), four of index, four of channels. 48000 Hz stereo has index 3
    // and gives 0x11 0x90; 44100 Hz stereo gives 0x12 0x10.
    out[0] = (uint8_t)(0x10 | (index >> 1));
    out[1] = (uint8_t)(((index & 1) << 7) | ((channels & 0xF) << 3));
}
