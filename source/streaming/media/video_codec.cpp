#include "streaming/media/video_codec.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "streaming/media/bitstream.h"
#include "streaming/media/yuv_conv.h"
#include "foundation/log.h"

namespace {

// Decoders holding a hardware device; a device per decoder is costly, so
// only the first two get one and the rest decode in software.
constexpr int HW_DECODER_MAX = 2;
constexpr const char *HW_DEVICE_TYPE = "vaapi";
std::mutex g_hw_lock;
int g_hw_count = 0;

// The x264/x265 settings: quiet, no open GOP (x264 names its log option
// "log", x265 "log-level").
struct AVC_OPTS {
    int codec_id;
    int profile;
    bool single_thread;
    const char *params_key;
    const char *params;
};
const AVC_OPTS avc_opts[] = {
    {AV_CODEC_ID_H264, FF_PROFILE_H264_MAIN, true, "x264-params", "log=-1:open-gop=0"},
    {AV_CODEC_ID_HEVC, FF_PROFILE_HEVC_MAIN, false, "x265-params", "log-level=-1:open-gop=0"},
};

// The H.264 profiles over the ultrafast preset, which alone gives
// Constrained Baseline: Main takes CABAC, High the 8x8 transform as well
// (x264 names a stream's profile by the tools it uses, and the profile
// given to the codec only forbids tools).
struct H264_PROFILE_OPTS {
    int profile;          // VIDEO_PROFILE
    int ff_profile;
    const char *params;   // appended to the x264 settings
};
const H264_PROFILE_OPTS h264_profile_opts[] = {
    {VIDEO_PROFILE_MAIN, FF_PROFILE_H264_MAIN, ":cabac=1"},
    {VIDEO_PROFILE_HIGH, FF_PROFILE_H264_HIGH, ":cabac=1:8x8dct=1"},
};

// Rows of plane i of a picture of height h in format fmt.
int plane_rows(const AVPixFmtDescriptor *desc, int i, int h)
{
    if (i == 0 || i == 3 || !desc || (desc->flags & AV_PIX_FMT_FLAG_PAL))
        return h;
    return AV_CEIL_RSHIFT(h, desc->log2_chroma_h);
}

} // namespace

// Computed bit rate when none is given: bits per pixel per frame, by codec
// family and picture size, with 20 % taken off.
int64_t video_default_bitrate(int codec, int w, int h, double fps)
{
    int p = w * h;
    bool small = p < 640 * 480;
    double k;
    if (codec == VIDEO_CODEC_H264 || codec == VIDEO_CODEC_H265)
        k = small ? 0.06 : 0.0545454545454545;
    else
        k = small ? 0.075 : 0.0666666666666667;
    return (int64_t)((double)(int64_t)(p * fps * k) * 0.8);
}

int video_decoder_hw_count()
{
    std::lock_guard<std::mutex> lock(g_hw_lock);
    return g_hw_count;
}

CVideoEncoder::CVideoEncoder() = default;

CVideoEncoder::~CVideoEncoder()
{
    close();
    av_frame_free(&m_pInputFrame);
}

bool CVideoEncoder::init(const VIDEO_ENC_PARAMS *params)
{
    if (!params || m_bOpened || m_pCodecCtx)
        return false;

    m_nSrcWidth = params->src_width;
    m_nSrcHeight = params->src_height;
    m_nSrcPixFmt = params->src_pixfmt;
    m_nBottomUp = params->bottom_up;
    m_nCodec = params->codec;
    m_nDstWidth = params->dst_width / 2 * 2;
    m_nDstHeight = std::abs(params->dst_height) / 2 * 2;
    // A rate below 1 (a URL may ask for one) would make a zero key-frame
    // interval; NaN fails the comparison and is clamped as well.
    m_fFramerate = params->framerate >= 1.0 ? params->framerate : 1.0;
    m_nBitrate = params->bitrate;
    m_nGop = params->gop >= 1 ? params->gop : (int)m_fFramerate;

    const int params_profile = params->profile;
    m_nCodecId = video_codec_to_avcodec_id(m_nCodec);
    const AVCodec *codec = nullptr;
    AVCodecContext *ctx = media_codec_alloc(m_nCodecId, true, __func__, &codec);
    if (!ctx)
        return false;

    if (codec->pix_fmts && codec->pix_fmts[0] != AV_PIX_FMT_NONE)
        m_nPixFmt = codec->pix_fmts[0];
    else
        m_nPixFmt = m_nCodecId == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;

    // NTSC-style time base: 29.97 -> 30000/1001, 25 -> 25025/1001.
    int n = m_fFramerate == std::floor(m_fFramerate) ? (int)(m_fFramerate * 1001)
                                                      : 1 + (int)(m_fFramerate * 1001);
    ctx->time_base = AVRational{1001, n};
    ctx->framerate = AVRational{n, 1001};
    ctx->codec_type = AVMEDIA_TYPE_VIDEO;
    ctx->codec_id = (AVCodecID)m_nCodecId;
    ctx->width = m_nDstWidth;
    ctx->height = m_nDstHeight;
    ctx->gop_size = m_nGop;
    ctx->pix_fmt = (AVPixelFormat)m_nPixFmt;
    ctx->qcompress = 0.5f;
    ctx->qblur = 0.5f;
    ctx->b_quant_factor = 1.25f;
    ctx->b_quant_offset = 1.25f;
    ctx->i_quant_factor = -0.8f;
    ctx->i_quant_offset = 0.0f;
    ctx->qmin = 3;
    ctx->qmax = 31;
    m_nBitRate = m_nBitrate >= 1 ? (int64_t)m_nBitrate * 1000
                                 : video_default_bitrate(m_nCodec, m_nDstWidth, m_nDstHeight, m_fFramerate);
    ctx->bit_rate = m_nBitRate;
    // As if a second at the full rate had gone before: a stream's first key
    // frame is no still screen's.
    m_sent.assign((size_t)m_nGop, m_nBitRate / 8 / m_nGop);
    m_nFill = m_nBitRate / 8;
    // The bit rate asked for is what goes on the wire: a detailed screen
    // left to average rate control alone comes out at three to five times
    // the rate, which a recorder of several cameras or a wireless link does
    // not have. One second of buffer at that rate caps every second of
    // stream (key frames included), and the quantiser may go as high as the
    // format allows to stay under it.
    if (m_nCodecId == AV_CODEC_ID_H264 || m_nCodecId == AV_CODEC_ID_HEVC) {
        ctx->qmax = 51;
        ctx->rc_max_rate = m_nBitRate;
        ctx->rc_buffer_size = (int)std::min<int64_t>(m_nBitRate, INT32_MAX);
    }

    // The x264/x265 settings keep latency at one frame; forced-idr makes a
    // forced key frame an IDR so that the parameter sets go out again.
    switch (m_nCodecId) {
    case AV_CODEC_ID_MPEG4:
        ctx->profile = FF_PROFILE_MPEG4_SIMPLE;
        ctx->codec_tag = MKTAG('D', 'X', '5', '0');
        break;
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
        for (const AVC_OPTS &o : avc_opts)
            if (o.codec_id == m_nCodecId) {
                if (o.single_thread)
                    ctx->thread_count = 1;
                ctx->profile = o.profile;
                std::string params = o.params;
                if (m_nCodecId == AV_CODEC_ID_H264)
                    for (const H264_PROFILE_OPTS &h : h264_profile_opts)
                        if (h.profile == params_profile) {
                            ctx->profile = h.ff_profile;
                            params += h.params;
                        }
                av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
                av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
                av_opt_set(ctx->priv_data, o.params_key, params.c_str(), 0);
                av_opt_set_int(ctx->priv_data, "forced-idr", 1, 0);
            }
        break;
    case AV_CODEC_ID_MJPEG:
        ctx->color_range = AVCOL_RANGE_JPEG;
        av_opt_set(ctx->priv_data, "huffman", "default", 0);
        break;
    default:
        break;
    }
    // Parameter sets in the extradata, not in the packets: procData sends
    // them to each subscriber when it needs them.
    if (m_nCodecId != AV_CODEC_ID_MPEG4)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    if (media_codec_open(ctx, codec, nullptr) < 0) {
        log_fn(LOG_LVL_ERROR, "avcodec_thread_open failed, video encoder\r\n");
        media_codec_free(&ctx);
        return false;
    }
    m_pCodecCtx = ctx;
    if (m_nCodecId == AV_CODEC_ID_H264)
        h264_skip_setup(&m_skip, ctx->extradata, ctx->extradata_size);
    m_bOpened = true;
    return true;
}

// Converts (and, for bottom-up sources, turns upright) into a reused
// conversion frame. The scaler is kept while its input stays the same, so a
// steady source pays for its creation once.
AVFrame *CVideoEncoder::convert(AVFrame *frame, int slot)
{
    AVFrame *&conv = m_pConvFrame[slot];
    if (!conv) {
        conv = av_frame_alloc();
        if (!conv) {
            log_fn(LOG_LVL_ERROR, "av_frame_alloc failed\r\n");
            return nullptr;
        }
        conv->format = m_nPixFmt;
        conv->width = m_nDstWidth;
        conv->height = m_nDstHeight;
        if (av_frame_get_buffer(conv, 0) < 0) {
            log_fn(LOG_LVL_ERROR, "av_frame_get_buffer failed\r\n");
            av_frame_free(&conv);
            return nullptr;
        }
    }
    // An encoder may still hold the previous picture.
    if (av_frame_make_writable(conv) < 0) {
        log_fn(LOG_LVL_ERROR, "av_frame_make_writable failed\r\n");
        return nullptr;
    }

    const uint8_t *src[4] = {frame->data[0], frame->data[1], frame->data[2], frame->data[3]};
    int stride[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], frame->linesize[3]};
    if (m_nBottomUp) {
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get((AVPixelFormat)frame->format);
        for (int i = 0; i < 4; i++) {
            if (!src[i])
                continue;
            src[i] += (ptrdiff_t)stride[i] * (plane_rows(desc, i, frame->height) - 1);
            stride[i] = -stride[i];
        }
    }

    // Screen pictures at the stream's own size: the direct converter.
    if (yuv_bgra_fits(frame->format, frame->width, frame->height, m_nPixFmt, m_nDstWidth, m_nDstHeight)) {
        yuv_from_bgra(src[0], stride[0], frame->width, frame->height, conv->data, conv->linesize);
    } else {
        m_pSws = sws_getCachedContext(m_pSws, frame->width, frame->height, (AVPixelFormat)frame->format,
                                      m_nDstWidth, m_nDstHeight, (AVPixelFormat)m_nPixFmt, SWS_FAST_BILINEAR,
                                      nullptr, nullptr, nullptr);
        if (!m_pSws) {
            log_fn(LOG_LVL_ERROR, "sws_getContext failed\r\n");
            return nullptr;
        }
        int rows = sws_scale(m_pSws, src, stride, 0, frame->height, conv->data, conv->linesize);
        if (rows != m_nDstHeight) {
            log_fn(LOG_LVL_ERROR, "sws_scale failed\r\n");
            return nullptr;
        }
    }
    conv->pts = frame->pts;
    conv->pkt_dts = frame->pkt_dts;
    return conv;
}

bool CVideoEncoder::needsConversion(const AVFrame *frame) const
{
    return frame->format != m_nPixFmt || frame->width != m_nDstWidth || frame->height != m_nDstHeight ||
           m_nBottomUp;
}

int CVideoEncoder::encode(AVFrame *frame)
{
    if (!m_bOpened)
        return 0;
    if (!frame)
        return submit(nullptr, false);
    // Only a picture converted here can be repeated: the caller's own
    // buffers are not ours to keep.
    m_nLastSlot = -1;
    if (!needsConversion(frame))
        return picture(frame, false);
    if (!convertSlot(frame, 0))
        return 0;
    return encodeSlot(0);
}

bool CVideoEncoder::convertSlot(AVFrame *frame, int slot)
{
    if (!m_bOpened || slot < 0 || slot > 1 || !frame || !needsConversion(frame))
        return false;
    m_bConvValid[slot] = convert(frame, slot) != nullptr;
    return m_bConvValid[slot];
}

int CVideoEncoder::encodeSlot(int slot)
{
    if (!m_bOpened || slot < 0 || slot > 1 || !m_bConvValid[slot])
        return 0;
    m_nLastSlot = slot;
    return picture(m_pConvFrame[slot], false);
}

int CVideoEncoder::encodeRepeat()
{
    if (!m_bOpened || m_nLastSlot < 0 || !m_bConvValid[m_nLastSlot])
        return 0;
    AVFrame *pic = m_pConvFrame[m_nLastSlot];
    pic->pts = AV_NOPTS_VALUE;
    pic->pkt_dts = AV_NOPTS_VALUE;
    return picture(pic, true);
}

// One tick of the source: a new picture, or the last one again.
//
// While nobody subscribes, pictures are not sent but kept: a picture is
// encoded as a key frame and held for the first subscriber, who gets it the
// moment it subscribes, so a stream starts with no wait for a grab and an
// encoding. A still picture keeps the kept one (restamped: it still shows
// the screen); a changing one makes a new key frame once per key-frame
// interval, not on every tick.
//
// With subscribers, an H.264 picture that stops changing is refined before
// its repeats become cheap. Its first repeat is encoded (a single repeat
// among changes, from a source a little slower than the capture, costs next
// to nothing and leaves its share of the bit rate to the pictures after
// it). When it ends a run of changes (a scroll, a video), its repeats go on
// being encoded while the encoder still has much to add: until two in a
// row come out small, or half a key-frame interval of them; a change to a
// picture that had settled (a cursor, a typed letter) leaves little to
// refine. Then the repeats go out as pictures of skipped macroblocks.
//
// A key frame on a still screen, or on one of small changes, is encoded
// with the rate such a screen leaves unspent (see submit()), so it comes
// out far better than the first encoding. On a still picture the encoder's
// rate control gets there in a few key frames, and not steadily (after a
// long busy stretch x264's first two may come out alike, well short of the
// rate, and the third take it): from the third on, once one comes out
// within a tenth of the size of the one before (or after six), later key
// frames send that one again, unencoded. It is the encoder's last picture,
// so what follows predicts from what the players show. A still screen thus
// costs no encoding and sends about its bit rate, nearly all of it in its
// key frames. A repeat whose picture the encoder does not have yet is
// encoded as well.
int CVideoEncoder::picture(AVFrame *pic, bool repeat)
{
    m_nTicks++;
    int64_t second = m_nBitRate / 8;
    m_nFill = std::min(second, m_nFill + (int64_t)((double)second / m_fFramerate));
    m_sent[(size_t)(m_nTicks % (int64_t)m_sent.size())] = 0;
    if (int kept = m_nKeptOut.exchange(0)) {
        m_nUnseen = 0;
        m_sent[(size_t)(m_nTicks % (int64_t)m_sent.size())] = kept;
        m_nFill -= kept;
    }
    m_nUnseen++;
    if (!repeat) {
        bool busy = !m_still.refined;
        m_still = STILL_STATE{};
        m_still.busy = busy;
    }
    if (m_callbacks.empty()) {
        if (!primeDue(repeat))
            return 1;
        m_nFrames = 0;
        m_nSincePrime = 0;
        m_bEncoderCurrent = true;
        m_still = STILL_STATE{};
        return submit(pic, true);
    }
    bool key = m_nFrames % m_nGop == 0;
    bool still = repeat && m_bEncoderCurrent && m_skip.usable;
    if (still && key && m_still.key_settled)
        return replayStillKey();
    if (still && !key && m_still.refined) {
        if (const std::vector<uint8_t> *skip = h264_skip_next(&m_skip)) {
            m_nFrames++;
            output((uint8_t *)skip->data(), (int)skip->size(), false);
            return 1;
        }
    }
    m_bEncoderCurrent = true;
    if (!still)
        return submit(pic, false);
    if (key)
        m_stillKey.clear();
    m_bKeepKey = key;
    int r = submit(pic, false);
    m_bKeepKey = false;
    noteStill(key);
    return r;
}

void CVideoEncoder::noteStill(bool key)
{
    STILL_STATE &st = m_still;
    if (key) {
        // Its repeats wait for the next key frame: this one holds the
        // refinement the spare rate bought.
        st.refined = true;
        st.keys++;
        size_t diff = m_nSubmitted > st.key_size ? m_nSubmitted - st.key_size : st.key_size - m_nSubmitted;
        st.key_settled = m_nGop >= 2 && !m_stillKey.empty() &&
                         (st.keys >= 6 || (st.keys >= 3 && diff <= st.key_size / 10));
        st.key_size = m_nSubmitted;
        return;
    }
    st.small = m_nSubmitted <= stillSmall() ? st.small + 1 : 0;
    st.refines++;
    if (st.small >= 2 || st.refines >= (st.busy ? std::max(1, m_nGop / 2) : 1))
        st.refined = true;
}

// Small for a picture: an eighth of its share of the rate.
size_t CVideoEncoder::stillSmall() const { return (size_t)(m_nBitRate / 8 / std::max(1, m_nGop) / 8); }

// The ticks of the last key-frame interval before this one (the key frame
// that began it left out) sent at most a quarter of a second's rate, and
// the rate buffer is all but full again.
bool CVideoEncoder::quietSecond() const
{
    int64_t sum = 0, second = m_nBitRate / 8;
    for (size_t i = 0; i < m_sent.size(); i++)
        if (i != (size_t)(m_nTicks % (int64_t)m_sent.size()))
            sum += m_sent[i];
    return sum <= second / 4 && m_nFill >= second - second / 10;
}

// The settled key frame of a still picture once more; renumbering starts
// again from it as from any key frame.
int CVideoEncoder::replayStillKey()
{
    m_nFrames++;
    m_nUnseen = 0;
    int len = (int)m_stillKey.size();
    const uint8_t *data = h264_skip_pass(&m_skip, m_stillKey.data(), len, &m_renumbered, &len);
    output((uint8_t *)data, len, false);
    return 1;
}

bool CVideoEncoder::primeDue(bool repeat)
{
    std::lock_guard<std::recursive_mutex> lock(m_callbacks.mutex);
    if (m_primed.empty())
        return true;
    m_nSincePrime++;
    if (repeat && m_bEncoderCurrent) {
        m_nPrimedInstant = media_capture_instant();
        return false;
    }
    if (!repeat)
        m_bEncoderCurrent = false;
    return m_nSincePrime >= m_nGop;
}

void CVideoEncoder::output(uint8_t *data, int len, bool priming)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_callbacks.mutex);
        if (priming && m_callbacks.entries.empty()) {
            m_primed.assign(data, data + len);
            m_nPrimedInstant = media_capture_instant();
        } else {
            // A picture went out after the kept one: a later subscriber
            // needs what the stream has become, not the kept key frame.
            m_primed.clear();
            procData(data, len);
            m_sent[(size_t)(m_nTicks % (int64_t)m_sent.size())] += len;
            m_nFill -= len;
        }
    }
    void (*hook)() = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_firstMutex);
        if (!m_bFirstOut) {
            m_bFirstOut = true;
            hook = m_firstHook;
            m_firstHook = nullptr;
        }
    }
    if (hook)
        hook();
}

bool CVideoEncoder::firstPictureOut(void (*hook)())
{
    std::lock_guard<std::mutex> lock(m_firstMutex);
    if (!m_bFirstOut && hook)
        m_firstHook = hook;
    return m_bFirstOut;
}

int CVideoEncoder::submit(AVFrame *pic, bool priming)
{
    if (pic) {
        // A key frame once per second of pictures, whatever the encoder's
        // own scene-cut decisions.
        if (m_nFrames % m_nGop == 0) {
            pic->pict_type = AV_PICTURE_TYPE_I;
            pic->key_frame = 1;
        } else {
            pic->pict_type = AV_PICTURE_TYPE_P;
            pic->key_frame = 0;
        }
        if (m_nCodecId == AV_CODEC_ID_MPEG4) {
            // One tick of the 1/fps time base per picture: the VOP times in
            // the stream then give the real rate.
            pic->pts = m_nPts;
            pic->pkt_dts = m_nPts;
            m_nPts += 1;
        } else if (pic->pts == AV_NOPTS_VALUE) {
            // Without time stamps x264 would see every picture at one
            // instant; ticks count the pictures left out as well.
            pic->pts = m_nTicks;
        }
        m_nFrames++;
        if (m_nCodecId == AV_CODEC_ID_H264) {
            // x264 budgets its rate, and fills its rate buffer, per picture
            // it is given. A key frame given after ticks it never saw
            // (skipped pictures, a replayed or kept key frame) gets the rate
            // of those ticks as well, up to the buffer's one second; after
            // a second that sent next to nothing besides the key frame
            // before it (a still screen, or one of small changes, whose
            // buffer is all but full) it gets the whole second: only then
            // does x264 size a key frame to the buffer rather than to its
            // recent pictures. Other pictures keep their own share, so the
            // rate a still screen saves goes to its key frames, and x264
            // never thinks its buffer fuller than it is.
            int64_t span = 1;
            if (pic->pict_type == AV_PICTURE_TYPE_I)
                span = quietSecond() ? std::max(1, m_nGop) : std::clamp(m_nUnseen, 1, std::max(1, m_nGop));
            m_pCodecCtx->bit_rate = m_nBitRate * span;
            m_pCodecCtx->rc_max_rate = m_nBitRate * span;
        }
        m_nUnseen = 0;
    }
    m_nSubmitted = 0;

    if (avcodec_send_frame(m_pCodecCtx, pic) < 0) {
        log_fn(LOG_LVL_ERROR, "error sending a frame for encoding\r\n");
        return 0;
    }
    AVPacket *pkt = av_packet_alloc();
    if (!pkt)
        return 0;
    int result = 1;
    for (;;) {
        int ret = avcodec_receive_packet(m_pCodecCtx, pkt);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            break;
        if (ret < 0) {
            log_fn(LOG_LVL_ERROR, "error during encoding\r\n");
            result = 0;
            break;
        }
        if (pkt->data && pkt->size > 0) {
            int len = pkt->size;
            const uint8_t *data = h264_skip_pass(&m_skip, pkt->data, pkt->size, &m_renumbered, &len);
            if (m_bKeepKey)
                m_stillKey.insert(m_stillKey.end(), data, data + len);
            m_nSubmitted += (size_t)len;
            output((uint8_t *)data, len, priming);
        } else
            log_fn(LOG_LVL_WARN, "data is null\r\n");
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return result;
}

// Key frames are told by their first slice, so that an access-unit
// delimiter or SEI in front does not hide them.
void CVideoEncoder::procData(uint8_t *data, int len)
{
    uint8_t *ps = nullptr;
    int ps_len = 0;
    bool key = false;
    bool h265 = m_nCodecId == AV_CODEC_ID_HEVC;
    if (m_pCodecCtx && m_pCodecCtx->extradata_size > 8 && (h265 || m_nCodecId == AV_CODEC_ID_H264)) {
        ps = m_pCodecCtx->extradata;
        ps_len = m_pCodecCtx->extradata_size;
        key = media_is_key_type(media_scan_packet(data, len, h265).vcl_type, h265);
    }
    m_callbacks.deliver(ps, ps_len, key, data, len, 1);
}

// A new subscriber gets the kept key frame at once, stamped with the
// instant of its picture; its next packet is the picture encoded after it.
void CVideoEncoder::addCallback(media_data_cb cb, void *user)
{
    std::lock_guard<std::recursive_mutex> lock(m_callbacks.mutex);
    size_t before = m_callbacks.entries.size();
    m_callbacks.add(cb, user);
    if (m_callbacks.entries.size() == before || m_primed.empty())
        return;
    MEDIA_CAPTURE_INSTANT at(m_nPrimedInstant);
    bool h26x = m_nCodecId == AV_CODEC_ID_H264 || m_nCodecId == AV_CODEC_ID_HEVC;
    if (h26x && m_pCodecCtx && m_pCodecCtx->extradata_size > 8) {
        m_callbacks.entries.back().need_ps = 0;
        cb(m_pCodecCtx->extradata, m_pCodecCtx->extradata_size, 0, user);
    }
    cb(m_primed.data(), (int)m_primed.size(), 1, user);
    m_nKeptOut = (int)m_primed.size();
}

void CVideoEncoder::delCallback(media_data_cb cb, void *user) { m_callbacks.del(cb, user); }

void CVideoEncoder::getAuxSDPLine(char *buf, int size, int payload_type)
{
    if (!m_pCodecCtx)
        return;
    media_video_fmtp(buf, size, payload_type, m_nCodecId, m_pCodecCtx->extradata, m_pCodecCtx->extradata_size,
                     12);
}

void CVideoEncoder::close()
{
    if (m_pCodecCtx && avcodec_is_open(m_pCodecCtx))
        submit(nullptr, false);
    media_codec_free(&m_pCodecCtx);
    for (int i = 0; i < 2; i++) {
        av_frame_free(&m_pConvFrame[i]);
        m_bConvValid[i] = false;
    }
    m_nLastSlot = -1;
    m_still = STILL_STATE{};
    m_stillKey.clear();
    sws_freeContext(m_pSws);
    m_pSws = nullptr;
    m_bOpened = false;
}

CVideoDecoder::CVideoDecoder() = default;

CVideoDecoder::~CVideoDecoder() { uninit(); }

bool CVideoDecoder::init(int codec_id, const uint8_t *extradata, int len)
{
    if (m_bOpened || m_pCodecCtx)
        return false;
    if (len < 0 || (len > 0 && !extradata))
        len = 0;

    int width = 0, height = 0;
    if (len > 0 && avc_parse_video_size(avcodec_id_to_video_codec(codec_id), extradata, (uint32_t)len, &width,
                                        &height) != 0)
        width = height = 0;

    m_pCodecCtx = media_codec_alloc(codec_id, false, __func__, &m_pCodec);
    if (!m_pCodecCtx)
        return false;
    m_pCodecCtx->width = width;
    m_pCodecCtx->height = height;
    m_pCodecCtx->flags |= AV_CODEC_FLAG_LOW_DELAY | AV_CODEC_FLAG_OUTPUT_CORRUPT;
    m_pCodecCtx->flags2 |= AV_CODEC_FLAG2_FAST;

    if (hwDecoderInit() < 0)
        log_fn(LOG_LVL_WARN, "hwDecoderInit failed\r\n");

    if (len > 0) {
        m_pCodecCtx->extradata = (uint8_t *)av_mallocz(len + AV_INPUT_BUFFER_PADDING_SIZE);
        if (m_pCodecCtx->extradata) {
            memcpy(m_pCodecCtx->extradata, extradata, len);
            m_pCodecCtx->extradata_size = len;
        }
    }

    if (media_codec_open(m_pCodecCtx, m_pCodec, nullptr) < 0) {
        log_fn(LOG_LVL_ERROR, "avcodec_thread_open failed\r\n");
        uninit();
        return false;
    }
    m_pFrame = av_frame_alloc();
    m_pSWFrame = av_frame_alloc();
    if (!m_pFrame || !m_pSWFrame) {
        log_fn(LOG_LVL_ERROR, "av_frame_alloc failed\r\n");
        uninit();
        return false;
    }
    m_bOpened = true;
    return true;
}

int CVideoDecoder::hwDecoderInit()
{
    std::lock_guard<std::mutex> lock(g_hw_lock);
    if (g_hw_count >= HW_DECODER_MAX)
        return 0;

    AVHWDeviceType type = av_hwdevice_find_type_by_name(HW_DEVICE_TYPE);
    if (type == AV_HWDEVICE_TYPE_NONE) {
        log_fn(LOG_LVL_WARN, "hwdevice type %s not support\r\n",
               HW_DEVICE_TYPE);
        while ((type = av_hwdevice_iterate_types(type)) != AV_HWDEVICE_TYPE_NONE)
            log_fn(LOG_LVL_INFO, "%s\r\n", av_hwdevice_get_type_name(type));
        return -1;
    }
    for (int i = 0;; i++) {
        const AVCodecHWConfig *config = avcodec_get_hw_config(m_pCodec, i);
        if (!config) {
            log_fn(LOG_LVL_WARN, "decoder %s does not support device type %s\r\n", m_pCodec->name, HW_DEVICE_TYPE);
            return -1;
        }
        if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) && config->device_type == type) {
            m_nHWPixFmt = config->pix_fmt;
            break;
        }
    }
    int ret = av_hwdevice_ctx_create(&m_pHWDeviceCtx, type, nullptr, nullptr, 0);
    if (ret < 0) {
        log_fn(LOG_LVL_ERROR, "Failed to create specified HW device, type=%s\r\n", HW_DEVICE_TYPE);
        m_nHWPixFmt = -1;
        m_pHWDeviceCtx = nullptr;
        return ret;
    }
    m_pCodecCtx->hw_device_ctx = av_buffer_ref(m_pHWDeviceCtx);
    if (!m_pCodecCtx->hw_device_ctx) {
        av_buffer_unref(&m_pHWDeviceCtx);
        m_nHWPixFmt = -1;
        return AVERROR(ENOMEM);
    }
    m_pCodecCtx->opaque = this;
    m_pCodecCtx->get_format = getHWFormat;
    g_hw_count++;
    return 0;
}

enum AVPixelFormat CVideoDecoder::getHWFormat(AVCodecContext *ctx, const enum AVPixelFormat *formats)
{
    if (!formats || formats[0] == AV_PIX_FMT_NONE) {
        log_fn(LOG_LVL_ERROR, "Failed to get HW surface format\r\n");
        return AV_PIX_FMT_NONE;
    }
    const CVideoDecoder *self = (const CVideoDecoder *)ctx->opaque;
    auto listed = [formats](int f) {
        for (const enum AVPixelFormat *p = formats; *p != AV_PIX_FMT_NONE; p++)
            if (*p == f)
                return true;
        return false;
    };
    if (self && self->m_nHWPixFmt >= 0 && listed(self->m_nHWPixFmt))
        return (AVPixelFormat)self->m_nHWPixFmt;
    for (AVPixelFormat f : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P})
        if (listed(f))
            return f;
    return formats[0];
}

int CVideoDecoder::decode(AVPacket *pkt)
{
    if (!m_bOpened)
        return 0;
    int ret;
    for (int sends = 1;; sends++) {
        ret = avcodec_send_packet(m_pCodecCtx, pkt);
        if (ret != AVERROR(EAGAIN))
            break;
        if (sends >= 4 || !readFrame())
            return 0;
    }
    if (ret < 0)
        return 0;
    return readFrame();
}

int CVideoDecoder::decodeData(const uint8_t *data, int len, int64_t timestamp)
{
    if (!m_bOpened || !data || len <= 0)
        return 0;
    AVPacket *pkt = media_padded_packet(data, len);
    if (!pkt)
        return 0;
    pkt->pts = pkt->dts = timestamp;
    int ret = decode(pkt);
    av_packet_free(&pkt);
    return ret;
}

int CVideoDecoder::readFrame()
{
    for (;;) {
        int ret = avcodec_receive_frame(m_pCodecCtx, m_pFrame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return 1;
        if (ret < 0) {
            log_fn(LOG_LVL_ERROR, "avcodec_receive_frame, ret=%d\r\n", ret);
            return 0;
        }
        AVFrame *out = m_pFrame;
        if (m_nHWPixFmt >= 0 && m_pFrame->format == m_nHWPixFmt) {
            ret = av_hwframe_transfer_data(m_pSWFrame, m_pFrame, 0);
            if (ret < 0) {
                log_fn(LOG_LVL_ERROR, "error transferring the data to system memory, ret=%d\r\n", ret);
                av_frame_unref(m_pFrame);
                return 0;
            }
            m_pSWFrame->pts = m_pFrame->pts;
            m_pSWFrame->pkt_dts = m_pFrame->pkt_dts;
            out = m_pSWFrame;
        }
        if (m_pCallback)
            m_pCallback(out, m_pUserdata);
        av_frame_unref(m_pSWFrame);
        av_frame_unref(m_pFrame);
    }
}

void CVideoDecoder::uninit()
{
    if (m_bOpened)
        decode(nullptr);
    media_codec_free(&m_pCodecCtx);
    av_frame_free(&m_pFrame);
    av_frame_free(&m_pSWFrame);
    if (m_pHWDeviceCtx) {
        av_buffer_unref(&m_pHWDeviceCtx);
        std::lock_guard<std::mutex> lock(g_hw_lock);
        g_hw_count--;
    }
    m_nHWPixFmt = -1;
    m_bOpened = false;
}
