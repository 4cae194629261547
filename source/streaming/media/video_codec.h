#pragma once
// Video encoder and decoder over FFmpeg. The encoder turns raw pictures of
// any size and pixel format (also bottom-up ones) into H.264, H.265, MPEG-4
// Part 2 or Motion-JPEG and hands every packet to its subscribers; the
// decoder tries a hardware device first and falls back to software.

#include "streaming/media/h264_skip.h"
#include "streaming/media/media_codec.h"

#include <atomic>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
struct SwsContext;
struct AVBufferRef;
}

struct VIDEO_ENC_PARAMS {
    int src_width;
    int src_height;
    int src_pixfmt;       // enum AVPixelFormat
    int bottom_up;        // source rows are stored last row first
    int codec;            // VIDEO_CODEC
    int dst_width;
    int dst_height;
    double framerate;
    int bitrate;          // kbit/s; 0 or less: computed from size and rate
    int gop;              // pictures per key frame; 0 or less: one second of them
    int profile;          // VIDEO_PROFILE (H.264 only; the others have one each)
};

// The bit rate (bit/s) an encoder computes when none is given.
int64_t video_default_bitrate(int codec, int width, int height, double framerate);

class CVideoEncoder {
public:
    CVideoEncoder();
    ~CVideoEncoder();
    CVideoEncoder(const CVideoEncoder &) = delete;
    CVideoEncoder &operator=(const CVideoEncoder &) = delete;

    bool init(const VIDEO_ENC_PARAMS *params);
    // 1 when the frame was taken and every ready packet delivered; 0 on an
    // error or when not opened. A null frame flushes the encoder.
    int encode(AVFrame *frame);
    // The same in two steps, for a capture that converts its pictures on
    // its own thread while the previous one is encoded on another: a
    // picture is converted into one of two slots (0, 1), then the slot is
    // encoded. A slot is not converted into while it is being encoded.
    // The one-step encode() uses slot 0.
    bool convertSlot(AVFrame *frame, int slot);
    int encodeSlot(int slot);
    // The last converted picture once more, for a source whose picture did
    // not change: one more picture in the stream's rhythm (and in its
    // key-frame count). An H.264 stream refines a still picture first (see
    // picture()), then gets pictures of skipped macroblocks, which cost no
    // encoding, and its refined key frame again on the key-frame schedule;
    // another codec encodes the picture again. 0 when there is none.
    int encodeRepeat();
    // Hands one encoded packet to the subscribers (parameter sets first
    // where a subscriber needs them or the packet is a key frame).
    void procData(uint8_t *data, int len);
    // Whether the first picture since the encoder opened is out (sent, or
    // kept for the first subscriber). Never waits: when it is not out yet and
    // a hook is given, the hook is called once, on the encoding thread, when
    // it is (the last hook given wins; it must not call back in here).
    bool firstPictureOut(void (*hook)() = nullptr);
    void addCallback(media_data_cb cb, void *user);
    void delCallback(media_data_cb cb, void *user);
    // Writes the a=fmtp line of the stream into buf (at most size - 1
    // characters), or leaves it untouched when there is none.
    void getAuxSDPLine(char *buf, int size, int payload_type);

    bool isOpened() const { return m_bOpened; }
    int getCodec() const { return m_nCodec; }
    int getWidth() const { return m_nDstWidth; }
    int getHeight() const { return m_nDstHeight; }
    double getFramerate() const { return m_fFramerate; }
    // Bit rate asked of the encoder, bit/s (some encoders round it).
    int64_t getBitRate() const { return m_nBitRate; }
    AVCodecContext *getCodecContext() const { return m_pCodecCtx; }

    // Slot for a frame that the owner wraps around its own buffers (video
    // devices); freed with the encoder.
    AVFrame *m_pInputFrame = nullptr;

private:
    void close();
    bool needsConversion(const AVFrame *frame) const;
    AVFrame *convert(AVFrame *frame, int slot);
    int picture(AVFrame *pic, bool repeat);
    // While nobody subscribes: whether this tick's picture is to be encoded
    // and kept (see picture()).
    bool primeDue(bool repeat);
    // Stamps and sends one picture in the encoder's format; delivers what
    // comes out, or keeps it when priming and nobody subscribes yet.
    int submit(AVFrame *pic, bool priming);
    void output(uint8_t *data, int len, bool priming);
    // A still picture's encoded repeat, its bytes in m_nSubmitted: whether
    // it has settled (see picture()).
    void noteStill(bool key);
    size_t stillSmall() const;
    bool quietSecond() const;
    int replayStillKey();

    int m_nCodecId = 0;          // enum AVCodecID
    int m_nPixFmt = 0;           // encoder's pixel format
    int m_nSrcWidth = 0;
    int m_nSrcHeight = 0;
    int m_nSrcPixFmt = 0;
    int m_nBottomUp = 0;
    int m_nCodec = 0;
    int m_nDstWidth = 0;
    int m_nDstHeight = 0;
    double m_fFramerate = 0;
    int m_nBitrate = 0;          // kbit/s as given
    int64_t m_nBitRate = 0;      // bit/s as used
    int m_nGop = 1;
    AVCodecContext *m_pCodecCtx = nullptr;
    AVFrame *m_pConvFrame[2] = {nullptr, nullptr};
    bool m_bConvValid[2] = {false, false};   // the slot holds a whole converted picture
    int m_nLastSlot = -1;        // slot of the last picture encoded, -1 none
    SwsContext *m_pSws = nullptr;
    int64_t m_nPts = 0;          // MPEG-4 presentation counter
    int m_nFrames = 0;           // pictures since the stream's first or last kept key frame
    int64_t m_nTicks = 0;        // every picture handed in, sent or not
    bool m_bOpened = false;
    bool m_bEncoderCurrent = false;   // the encoder's last picture is the source's last one
    int m_nSincePrime = 0;       // ticks since the kept key frame was encoded
    // The key frame kept for the first subscriber, under m_callbacks.mutex.
    std::vector<uint8_t> m_primed;
    int64_t m_nPrimedInstant = 0;
    std::mutex m_firstMutex;
    bool m_bFirstOut = false;    // under m_firstMutex
    void (*m_firstHook)() = nullptr;   // under m_firstMutex, called once
    // How far a still H.264 picture has come (see picture()); cleared by
    // every new picture and every kept key frame.
    struct STILL_STATE {
        bool busy = false;           // it came while the picture was changing: its repeats refine it
        bool refined = false;        // its repeats settled: the rest are skipped
        int refines = 0;             // repeats encoded as pictures
        int small = 0;               // of those, the last ones in a row that came out small
        int keys = 0;                // key frames encoded of it
        size_t key_size = 0;         // the size of the last one
        bool key_settled = false;    // later key frames replay the last one (m_stillKey)
    };
    STILL_STATE m_still;
    std::vector<uint8_t> m_stillKey;   // the last key frame encoded of the still picture, as sent
    bool m_bKeepKey = false;           // submit() copies what it sends into m_stillKey
    size_t m_nSubmitted = 0;           // bytes sent by the last submit()
    int m_nUnseen = 0;                 // ticks since the encoder's last picture, or a replayed key frame, went out
    std::vector<int64_t> m_sent;       // bytes sent at each tick of the last key-frame interval (by tick % size)
    int64_t m_nFill = 0;               // bytes in the stream's rate buffer, on a model of one second at the rate
    std::atomic<int> m_nKeptOut{0};    // bytes of a kept key frame a subscriber got since the last tick
    H264_SKIP m_skip = {};
    std::vector<uint8_t> m_renumbered;   // an encoder packet renumbered after skipped pictures
    CMediaCallbackList m_callbacks;
};

class CVideoDecoder {
public:
    CVideoDecoder();
    ~CVideoDecoder();
    CVideoDecoder(const CVideoDecoder &) = delete;
    CVideoDecoder &operator=(const CVideoDecoder &) = delete;

    // codec_id is an FFmpeg codec id (H.264, HEVC, MPEG-4, MJPEG);
    // extradata may be null.
    bool init(int codec_id, const uint8_t *extradata, int len);
    void setCallback(decoded_frame_cb cb, void *user) { m_pCallback = cb; m_pUserdata = user; }
    // Null flushes. 1 on success, 0 on an error or when not opened.
    int decode(AVPacket *pkt);
    // Copies the data into a padded packet with pts = dts = timestamp.
    int decodeData(const uint8_t *data, int len, int64_t timestamp);
    int readFrame();
    void uninit();

    bool isOpened() const { return m_bOpened; }
    bool isHardware() const { return m_pHWDeviceCtx != nullptr; }
    AVCodecContext *getCodecContext() const { return m_pCodecCtx; }

    // get_format callback of the codec context.
    static enum AVPixelFormat getHWFormat(AVCodecContext *ctx, const enum AVPixelFormat *formats);

private:
    int hwDecoderInit();

    bool m_bOpened = false;
    const AVCodec *m_pCodec = nullptr;
    AVCodecContext *m_pCodecCtx = nullptr;
    AVFrame *m_pFrame = nullptr;
    AVFrame *m_pSWFrame = nullptr;
    decoded_frame_cb m_pCallback = nullptr;
    void *m_pUserdata = nullptr;
    int m_nHWPixFmt = -1;
    AVBufferRef *m_pHWDeviceCtx = nullptr;
};

// Decoders that hold a hardware device right now (at most 2 at a time).
int video_decoder_hw_count();
