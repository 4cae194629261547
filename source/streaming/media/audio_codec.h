#pragma once
// Audio encoder and decoder over FFmpeg. The encoder resamples any input to
// the encoder's rate, channels and sample format, gathers whole encoder
// frames and encodes G.711 A/u-law, G.726, AAC, G.722 or Opus; the decoder
// turns such a stream into signed 16-bit samples.

#include "streaming/media/media_codec.h"

extern "C" {
struct SwrContext;
}

struct AUDIO_ENC_PARAMS {
    int src_samplerate;
    int src_channels;
    int src_samplefmt;    // enum AVSampleFormat
    int codec;            // AUDIO_CODEC
    int dst_samplerate;
    int dst_channels;
    int bitrate;          // kbit/s; 0 or less: the codec's default
    int dst_samplefmt;    // enum AVSampleFormat (callers pass S16)
};

class CAudioEncoder {
public:
    CAudioEncoder();
    ~CAudioEncoder();
    CAudioEncoder(const CAudioEncoder &) = delete;
    CAudioEncoder &operator=(const CAudioEncoder &) = delete;

    bool init(const AUDIO_ENC_PARAMS *params);
    // Frame in the source format; 1 on success, 0 on an error or when not opened.
    int encode(AVFrame *frame);
    void addCallback(media_data_cb cb, void *user);
    void delCallback(media_data_cb cb, void *user);

    bool isOpened() const { return m_bOpened; }
    int getCodec() const { return m_nCodec; }
    int getFrameSize() const { return m_nFrameSize; }
    AVCodecContext *getCodecContext() const { return m_pCodecCtx; }
    // The encoder frame; the audio capture also uses it as its input frame.
    AVFrame *getFrame() const { return m_pFrame; }

private:
    int bufferFrame(AVFrame *frame);
    int encodeInternal(AVFrame *frame);
    void close();

    int m_nCodecId = 0;
    int m_nSrcSamplerate = 0;
    int m_nSrcChannels = 0;
    int m_nSrcSamplefmt = 0;
    int m_nCodec = 0;
    int m_nDstSamplerate = 0;
    int m_nDstChannels = 0;
    int m_nBitrate = 0;
    int m_nDstSamplefmt = 0;
    AVCodecContext *m_pCodecCtx = nullptr;
    AVFrame *m_pFrame = nullptr;
    AVFrame *m_pResampledFrame = nullptr;
    SwrContext *m_pSwrCtx = nullptr;
    int m_nFrameSize = 0;
    int m_nCapacity = 0;         // bytes of each sample buffer
    uint8_t *m_pSamples[2] = {nullptr, nullptr};
    int m_nSampleBytes[2] = {0, 0};
    int m_nSamples = 0;
    AVPacket *m_pPacket = nullptr;
    bool m_bOpened = false;
    CMediaCallbackList m_callbacks;
};

class CAudioDecoder {
public:
    CAudioDecoder();
    ~CAudioDecoder();
    CAudioDecoder(const CAudioDecoder &) = delete;
    CAudioDecoder &operator=(const CAudioDecoder &) = delete;

    // bits: G.726 code-word size (2 when 0); ignored by other codecs.
    bool init(int codec_id, int samplerate, int channels, int bits);
    void setCallback(decoded_frame_cb cb, void *user) { m_pCallback = cb; m_pUserdata = user; }
    // Null flushes. 1 on success, 0 on an error or when not opened.
    int decode(AVPacket *pkt);
    // Copies the data into a padded packet without time stamps.
    int decodeData(const uint8_t *data, int len);

    bool isOpened() const { return m_bOpened; }
    int getSamplerate() const { return m_nSamplerate; }
    int getChannels() const { return m_nChannels; }
    AVCodecContext *getCodecContext() const { return m_pCodecCtx; }

private:
    void deliver(AVFrame *frame);

    bool m_bOpened = false;
    int m_nSamplerate = 0;
    int m_nChannels = 0;
    const AVCodec *m_pCodec = nullptr;
    AVCodecContext *m_pCodecCtx = nullptr;
    AVFrame *m_pFrame = nullptr;
    AVFrame *m_pResampledFrame = nullptr;
    SwrContext *m_pSwrCtx = nullptr;
    int m_nOutSamplefmt = 0;
    decoded_frame_cb m_pCallback = nullptr;
    void *m_pUserdata = nullptr;
};
