/*
 * Encodes PCM into packets for registered callbacks, and decodes packets into 16-bit samples for a
 * single callback. In the encoder, encode converts the input when source and destination formats
 * differ, bufferFrame collects samples into frames of the size the codec wants, and encodeInternal
 * passes each frame to libavcodec and delivers what comes out; samples short of a full frame stay
 * buffered between calls. In the decoder, decodeData wraps raw bytes in a packet, decode drains
 * the frames it yields and deliver converts them. Both need a successful init first, and both
 * flush their codec on destruction, so callbacks can still run then.
 */
#include "streaming/media/audio_codec.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "foundation/log.h"

namespace {

// Encoder frames the sample buffers hold.
constexpr int BUFFERED_FRAMES = 64;
// Samples per encoder frame when the encoder takes any count (PCM).
constexpr int DEFAULT_FRAME_SIZE = 1024;

// Bits per second, used by init when the caller gives no bitrate. Mono A-law at 8000 Hz gives 1 *
// 8000 * 8 = 64000; stereo AAC at 48000 Hz gives 2 * 48000 * 16 / 7 = 219428. The cast comes first
// so the products are computed in 64 bits.
int64_t default_audio_bitrate(int codec_id, int rate, int channels)
{
    switch (codec_id) {
    case AV_CODEC_ID_ADPCM_G726:
        return 16000;
    case AV_CODEC_ID_ADPCM_G722:
        return 64000;
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW:
        return (int64_t)channels * rate * 8;
    case AV_CODEC_ID_AAC:
        return (int64_t)channels * rate * 16 / 7;
    default:
        return (int64_t)channels * rate;
    }
}

} // namespace

CAudioEncoder::CAudioEncoder() = default;

CAudioEncoder::~CAudioEncoder() { close(); }

// Refuses to run on an encoder that is already set up. Once the codec is open, failures go through
// close, which frees whatever was built so far; m_bOpened is set last, so close does not try to
// flush a half-built encoder.
bool CAudioEncoder::init(const AUDIO_ENC_PARAMS *p)
{
    if (!p || m_bOpened || m_pCodecCtx)
        return false;
    m_nSrcSamplerate = p->src_samplerate;
    m_nSrcChannels = p->src_channels;
    m_nSrcSamplefmt = p->src_samplefmt;
    m_nCodec = p->codec;
    m_nDstSamplerate = p->dst_samplerate;
    m_nDstChannels = p->dst_channels;
    m_nBitrate = p->bitrate;
    m_nCodecId = audio_codec_to_avcodec_id(m_nCodec);
    // libavcodec's own AAC encoder takes planar float only, so the caller's sample format is
    // overridden for AAC.
    m_nDstSamplefmt = m_nCodecId == AV_CODEC_ID_AAC ? AV_SAMPLE_FMT_FLTP : p->dst_samplefmt;

    // Planar samples are buffered in two planes only; more channels would
    // be read from planes that do not exist.
    if (m_nDstChannels < 1 || m_nSrcChannels < 1 ||
        (m_nDstChannels > 2 && av_sample_fmt_is_planar((AVSampleFormat)m_nDstSamplefmt))) {
        log_fn(LOG_LVL_ERROR, "unsupported channels %d -> %d\r\n", m_nSrcChannels,
               m_nDstChannels);
        return false;
    }

    const AVCodec *codec = nullptr;
    AVCodecContext *ctx = media_codec_alloc(m_nCodecId, true, __func__, &codec);
    if (!ctx)
        return false;
    ctx->codec_type = AVMEDIA_TYPE_AUDIO;
    ctx->codec_id = (AVCodecID)m_nCodecId;
    ctx->qblur = 0.5f;
    ctx->time_base = AVRational{1, m_nDstSamplerate > 0 ? m_nDstSamplerate : 1};
    ctx->sample_rate = m_nDstSamplerate;
    av_channel_layout_default(&ctx->ch_layout, m_nDstChannels);
    ctx->sample_fmt = (AVSampleFormat)m_nDstSamplefmt;
    // The caller's bitrate is in kilobits: 64 becomes 64000. Anything below 1 selects the default.
    ctx->bit_rate = m_nBitrate >= 1 ? (int64_t)m_nBitrate * 1000
                                    : default_audio_bitrate(m_nCodecId, m_nDstSamplerate, m_nDstChannels);
    // Makes the AAC encoder put its AudioSpecificConfig into extradata, where
    // CAudioCapture::getAuxSDPLine picks it up.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Only some encoders know these; the others ignore them.
    av_opt_set(ctx->priv_data, "preset", "superfast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    if (m_nCodecId == AV_CODEC_ID_AAC)
        ctx->profile = FF_PROFILE_AAC_LOW;
    if (m_nCodecId == AV_CODEC_ID_ADPCM_G726) {
        // G.726 is set by its bits per sample at 8000 Hz: 32000 / 8000 = 4. The rate is then
        // recomputed so that both agree; 20000 gives 2 bits and becomes 16000.
        ctx->bits_per_coded_sample = (int)(ctx->bit_rate / 8000);
        ctx->bit_rate = (int64_t)ctx->bits_per_coded_sample * 8000;
    }

    if (media_codec_open(ctx, codec, nullptr) < 0) {
        log_fn(LOG_LVL_ERROR, "avcodec_thread_open failed, audio encoder\r\n");
        media_codec_free(&ctx);
        return false;
    }
    // Stored only once the codec is open; until then the context is a local that the failure path
    // frees itself.
    m_pCodecCtx = ctx;

    m_pFrame = av_frame_alloc();
    m_pPacket = av_packet_alloc();
    if (!m_pFrame || !m_pPacket) {
        log_fn(LOG_LVL_ERROR, "could not allocate the packet\r\n");
        close();
        return false;
    }

    // A converter exists only if rate, channels or format differ. encode takes a null m_pSwrCtx to
    // mean that the input can be buffered as it is.
    if (m_nSrcSamplerate != m_nDstSamplerate || m_nSrcChannels != m_nDstChannels ||
        m_nSrcSamplefmt != m_nDstSamplefmt) {
        AVChannelLayout in, out;
        av_channel_layout_default(&in, m_nSrcChannels);
        av_channel_layout_default(&out, m_nDstChannels);
        int ret = swr_alloc_set_opts2(&m_pSwrCtx, &out, (AVSampleFormat)m_nDstSamplefmt, m_nDstSamplerate, &in,
                                      (AVSampleFormat)m_nSrcSamplefmt, m_nSrcSamplerate, 0, nullptr);
        if (ret < 0 || swr_init(m_pSwrCtx) < 0) {
            log_fn(LOG_LVL_ERROR, "swr_init failed\r\n");
            close();
            return false;
        }
        m_pResampledFrame = av_frame_alloc();
        if (!m_pResampledFrame) {
            close();
            return false;
        }
    }

    // frame_size is 0 for codecs that accept any number of samples. For mono 16-bit PCM the
    // capacity is 2 * 1024 * 1 * 64 = 131072 bytes. It is allocated per plane although the channel
    // count is already a factor, so planar stereo has room for twice the frames.
    m_nFrameSize = ctx->frame_size > 0 ? ctx->frame_size : DEFAULT_FRAME_SIZE;
    m_nCapacity = av_get_bytes_per_sample((AVSampleFormat)m_nDstSamplefmt) * m_nFrameSize * m_nDstChannels *
                  BUFFERED_FRAMES;
    m_pSamples[0] = (uint8_t *)av_malloc(m_nCapacity);
    m_pSamples[1] = (uint8_t *)av_malloc(m_nCapacity);
    if (!m_pSamples[0] || !m_pSamples[1]) {
        log_fn(LOG_LVL_ERROR, "av_malloc failed\r\n");
        close();
        return false;
    }
    m_nSampleBytes[0] = m_nSampleBytes[1] = 0;
    m_nSamples = 0;
    m_bOpened = true;
    return true;
}

// Returns 1 when the input was accepted, which does not mean a packet came out, and 0 on an error
// or before init.
int CAudioEncoder::encode(AVFrame *frame)
{
    if (!m_bOpened || !frame)
        return 0;
    if (!m_pSwrCtx)
        return bufferFrame(frame);

    // The output buffer grows to the largest input seen and is then reused.
    int out_max = (int)av_rescale_rnd(swr_get_delay(m_pSwrCtx, m_nSrcSamplerate) + frame->nb_samples,
                                      m_nDstSamplerate, m_nSrcSamplerate, AV_ROUND_UP);
    // out_max covers the samples still held in the converter plus the new ones, rounded up: 16
    // held and 480 new at 48000 Hz, going to 8000 Hz, give 496 / 6 = 82.67, so 83.
    if (!m_pResampledFrame->buf[0] || m_pResampledFrame->nb_samples < out_max) {
        av_frame_unref(m_pResampledFrame);
        // The unref above reset these fields, and av_frame_get_buffer needs them to size the
        // allocation.
        m_pResampledFrame->format = m_nDstSamplefmt;
        m_pResampledFrame->sample_rate = m_nDstSamplerate;
        av_channel_layout_default(&m_pResampledFrame->ch_layout, m_nDstChannels);
        m_pResampledFrame->nb_samples = out_max;
        if (av_frame_get_buffer(m_pResampledFrame, 0) < 0) {
            log_fn(LOG_LVL_ERROR, "av_frame_get_buffer failed\r\n");
            av_frame_unref(m_pResampledFrame);
            return 0;
        }
    }
    int capacity = m_pResampledFrame->nb_samples;
    int n = swr_convert(m_pSwrCtx, m_pResampledFrame->extended_data, capacity,
                        (const uint8_t **)frame->extended_data, frame->nb_samples);
    if (n < 0) {
        log_fn(LOG_LVL_ERROR, "swr_convert failed\r\n");
        return 0;
    }
    // Between calls nb_samples records the buffer's capacity; only while bufferFrame reads the
    // frame does it hold the real count. Without restoring it, the next size test would see a
    // smaller buffer and allocate again.
    m_pResampledFrame->nb_samples = n;
    // No output is not an error: the converter has kept the input for a later call.
    int ret = n > 0 ? bufferFrame(m_pResampledFrame) : 1;
    m_pResampledFrame->nb_samples = capacity;
    return ret;
}

// Gathers samples (destination format) into whole encoder frames. Input of
// any length is taken in pieces that fit the buffers, each piece followed by
// the encoding of every frame it completes.
int CAudioEncoder::bufferFrame(AVFrame *frame)
{
    // The copy sizes below assume m_nDstChannels, so another count would read the wrong number of
    // bytes. A frame that reports no channels is let through.
    if (frame->ch_layout.nb_channels > 0 && frame->ch_layout.nb_channels != m_nDstChannels) {
        log_fn(LOG_LVL_ERROR, "frame has %d channels, expected %d\r\n",
               frame->ch_layout.nb_channels, m_nDstChannels);
        return 0;
    }
    const int bps = av_get_bytes_per_sample((AVSampleFormat)m_nDstSamplefmt);
    // Mono planar data is one plane laid out just like interleaved data, so it takes the
    // single-plane path.
    const bool planes = av_sample_fmt_is_planar((AVSampleFormat)m_nDstSamplefmt) && m_nDstChannels > 1;
    // Bytes per sample in one plane: 4 for planar float, 2 * 2 = 4 for interleaved 16-bit stereo.
    const int unit = planes ? bps : bps * m_nDstChannels;
    // The encoder frame may be the input frame (audio capture): keep its
    // pointers before they are reused below.
    const uint8_t *src[2] = {frame->extended_data[0], planes ? frame->extended_data[1] : nullptr};
    const int total = frame->nb_samples;

    int result = 1;
    for (int done = 0; done < total;) {
        // The inner loop leaves less than one frame behind and the buffers hold at least 64, so n
        // is at least 1 and the loop advances.
        int n = std::min((m_nCapacity - m_nSampleBytes[0]) / unit, total - done);
        for (int i = 0; i < (planes ? 2 : 1); i++) {
            memcpy(m_pSamples[i] + m_nSampleBytes[i], src[i] + (size_t)done * unit, (size_t)n * unit);
            m_nSampleBytes[i] += n * unit;
        }
        m_nSamples += n;
        done += n;

        // With 1024-sample frames and 480-sample input, the third call reaches 1440, encodes one
        // frame and keeps 416.
        while (m_nSamples >= m_nFrameSize) {
            const int bytes = m_nFrameSize * unit;
            m_pFrame->nb_samples = m_nFrameSize;
            m_pFrame->format = m_nDstSamplefmt;
            m_pFrame->sample_rate = m_nDstSamplerate;
            av_channel_layout_uninit(&m_pFrame->ch_layout);
            av_channel_layout_default(&m_pFrame->ch_layout, m_nDstChannels);
            m_pFrame->key_frame = 1;
            // The frame borrows the sample buffers without a reference count. avcodec_send_frame
            // copies such data, which lets the memmove below overwrite it.
            m_pFrame->data[0] = m_pSamples[0];
            m_pFrame->data[1] = planes ? m_pSamples[1] : nullptr;
            m_pFrame->linesize[0] = bytes;
            m_pFrame->extended_data = m_pFrame->data;
            // The return value is that of the last frame encoded. Samples are removed even when
            // encoding fails, so a failing codec cannot fill the buffers.
            result = encodeInternal(m_pFrame);
            for (int i = 0; i < (planes ? 2 : 1); i++) {
                m_nSampleBytes[i] -= bytes;
                // memmove because the remainder may be longer than one frame, so source and target
                // can overlap.
                memmove(m_pSamples[i], m_pSamples[i] + bytes, m_nSampleBytes[i]);
            }
            m_nSamples -= m_nFrameSize;
        }
    }
    return result;
}

// A null frame puts the codec into draining, and the loop then runs until AVERROR_EOF. Otherwise
// it ends at EAGAIN, when the codec wants more input; one frame may yield no packet or several.
// Packets from a drain are delivered with a sample count of 0.
int CAudioEncoder::encodeInternal(AVFrame *frame)
{
    if (avcodec_send_frame(m_pCodecCtx, frame) < 0) {
        log_fn(LOG_LVL_ERROR, "error sending the frame to the encoder\r\n");
        return 0;
    }
    const int samples = frame ? frame->nb_samples : 0;
    for (;;) {
        int ret = avcodec_receive_packet(m_pCodecCtx, m_pPacket);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return 1;
        if (ret < 0) {
            log_fn(LOG_LVL_ERROR, "error encoding audio frame\r\n");
            return 0;
        }
        if (m_pPacket->data && m_pPacket->size > 0)
            m_callbacks.deliver(nullptr, 0, false, m_pPacket->data, m_pPacket->size, samples);
        else
            log_fn(LOG_LVL_WARN, "data is null\r\n");
        // Releases the bytes just passed to deliver, so they must not be used beyond that call.
        av_packet_unref(m_pPacket);
    }
}

void CAudioEncoder::addCallback(media_data_cb cb, void *user) { m_callbacks.add(cb, user); }

void CAudioEncoder::delCallback(media_data_cb cb, void *user) { m_callbacks.del(cb, user); }

// Flushes before anything is freed, so the last packets still reach the callbacks. Buffered
// samples that do not fill a frame are dropped.
void CAudioEncoder::close()
{
    if (m_bOpened && m_pCodecCtx)
        encodeInternal(nullptr);
    media_codec_free(&m_pCodecCtx);
    if (m_pFrame) {
        // Its data points into the sample buffers, which are freed below.
        m_pFrame->data[0] = m_pFrame->data[1] = nullptr;
        m_pFrame->extended_data = m_pFrame->data;
    }
    av_frame_free(&m_pFrame);
    av_frame_free(&m_pResampledFrame);
    swr_free(&m_pSwrCtx);
    av_packet_free(&m_pPacket);
    av_freep(&m_pSamples[0]);
    av_freep(&m_pSamples[1]);
    m_bOpened = false;
}

CAudioDecoder::CAudioDecoder() = default;

// Draining hands delayed frames to the callback, so its user data must outlive the decoder.
CAudioDecoder::~CAudioDecoder()
{
    if (m_bOpened)
        decode(nullptr);
    media_codec_free(&m_pCodecCtx);
    av_frame_free(&m_pFrame);
    av_frame_free(&m_pResampledFrame);
    swr_free(&m_pSwrCtx);
}

bool CAudioDecoder::init(int codec_id, int samplerate, int channels, int bits)
{
    if (m_bOpened || m_pCodecCtx)
        return false;
    m_pCodecCtx = media_codec_alloc(codec_id, false, __func__, &m_pCodec);
    if (!m_pCodecCtx)
        return false;
    m_pCodecCtx->sample_rate = samplerate;
    if (channels > 0)
        av_channel_layout_default(&m_pCodecCtx->ch_layout, channels);
    if (codec_id == AV_CODEC_ID_ADPCM_G726) {
        // Without a given width 2 bits are assumed, which makes 2 * 8000 = 16000 bit/s.
        m_pCodecCtx->bits_per_coded_sample = bits > 0 ? bits : 2;
        m_pCodecCtx->bit_rate = (int64_t)m_pCodecCtx->bits_per_coded_sample * 8000;
    }
    if (media_codec_open(m_pCodecCtx, m_pCodec, nullptr) < 0) {
        log_fn(LOG_LVL_ERROR, "avcodec_thread_open failed\r\n");
        media_codec_free(&m_pCodecCtx);
        return false;
    }
    m_nOutSamplefmt = AV_SAMPLE_FMT_S16;
    m_pFrame = av_frame_alloc();
    m_pResampledFrame = av_frame_alloc();
    if (!m_pFrame || !m_pResampledFrame) {
        log_fn(LOG_LVL_ERROR, "av_frame_alloc failed\r\n");
        media_codec_free(&m_pCodecCtx);
        return false;
    }
    m_nSamplerate = samplerate;
    m_nChannels = channels;
    m_bOpened = true;
    return true;
}

// Hands a decoded frame to the callback as signed 16-bit samples. The
// converter follows the frames themselves (an AAC stream may turn out to
// have another layout than announced) and is set up again when they change.
void CAudioDecoder::deliver(AVFrame *frame)
{
    // Interleaved 16-bit frames go out without a copy; planar 16-bit is a different format and is
    // converted.
    if (frame->format == m_nOutSamplefmt) {
        if (m_pCallback)
            m_pCallback(frame, m_pUserdata);
        return;
    }
    // swr_convert_frame sets the converter up from the frames on first use and reports when later
    // ones differ. If mono turns into stereo, the first pass closes the converter and the second
    // sets it up again and converts the same frame.
    for (int attempt = 0; attempt < 2; attempt++) {
        if (!m_pSwrCtx && !(m_pSwrCtx = swr_alloc()))
            return;
        av_frame_unref(m_pResampledFrame);
        // Rate and layout are taken from the input, so only the sample format changes. The frame
        // has no buffer after the unref; swr_convert_frame allocates it.
        m_pResampledFrame->format = m_nOutSamplefmt;
        m_pResampledFrame->sample_rate = frame->sample_rate;
        av_channel_layout_copy(&m_pResampledFrame->ch_layout, &frame->ch_layout);
        int ret = swr_convert_frame(m_pSwrCtx, m_pResampledFrame, frame);
        if (ret == AVERROR_INPUT_CHANGED || ret == AVERROR_OUTPUT_CHANGED) {
            swr_close(m_pSwrCtx);
            continue;
        }
        if (ret == 0) {
            m_pResampledFrame->pts = frame->pts;
            m_pResampledFrame->pkt_dts = frame->pkt_dts;
            if (m_pCallback)
                m_pCallback(m_pResampledFrame, m_pUserdata);
        } else {
            log_fn(LOG_LVL_ERROR, "swr_convert_frame failed\r\n");
        }
        break;
    }
    av_frame_unref(m_pResampledFrame);
}

// A null packet drains the decoder. One packet may yield several frames, each valid only during
// its callback because it is unreferenced right after.
int CAudioDecoder::decode(AVPacket *pkt)
{
    if (!m_bOpened)
        return 0;
    if (avcodec_send_packet(m_pCodecCtx, pkt) < 0) {
        log_fn(LOG_LVL_ERROR, "error submitting the packet to the decoder\r\n");
        return 0;
    }
    for (;;) {
        int ret = avcodec_receive_frame(m_pCodecCtx, m_pFrame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return 1;
        if (ret < 0) {
            log_fn(LOG_LVL_ERROR, "error during decoding\r\n");
            return 0;
        }
        deliver(m_pFrame);
        av_frame_unref(m_pFrame);
    }
}

int CAudioDecoder::decodeData(const uint8_t *data, int len)
{
    if (!m_bOpened || !data || len <= 0)
        return 0;
    // Decoders may read beyond the end of their input, hence a padded packet instead of the
    // caller's pointer.
    AVPacket *pkt = media_padded_packet(data, len);
    if (!pkt)
        return 0;
    pkt->pts = pkt->dts = AV_NOPTS_VALUE;
    int ret = decode(pkt);
    av_packet_free(&pkt);
    return ret;
}
