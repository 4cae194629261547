#pragma once
// Media file source: reads a file of the media folder packet by packet and
// hands one video and one audio stream to its owner. H.264 and H.265 always
// leave in Annex-B form with the parameter sets ahead of the first packet and
// of key frames. When the owner sets decoders and encoders, the streams are
// re-encoded through them instead. The file is played loop_nums times.

#include <memory>

#include "streaming/media/audio_codec.h"
#include "streaming/media/media_codec.h"
#include "streaming/media/video_codec.h"

extern "C" {
struct AVFormatContext;
}

// media: 0 video, 1 audio; samples: sample count of an audio packet (0 for
// video); frame: 0 when data holds parameter sets, 1 for a packet.
typedef void (*demux_data_cb)(uint8_t *data, int len, int media, int samples, int frame,
                              void *user);

class CFileDemux {
public:
    // loop_nums: times the file is played (0 and 1 both mean once).
    explicit CFileDemux(int loop_nums = 1);
    // Frees the decoders and encoders the owner set, closes the input.
    ~CFileDemux();
    CFileDemux(const CFileDemux &) = delete;
    CFileDemux &operator=(const CFileDemux &) = delete;

    // Folder the names given to init are looked up in (default: the working
    // folder). Up to 1023 characters are kept.
    void setMediaDir(const char *dir);
    // name must be a plain file name inside the media folder: no folder
    // parts, no "..", no protocol. Only the file protocol is used to open it.
    bool init(const char *name);
    // 1 when a packet was read (delivered, or dropped as malformed); 0 at the
    // end of the last play or on a read error.
    int readFrame();
    void getAuxSDPLine(char *buf, int size, int payload_type);
    void setCallback(demux_data_cb cb, void *user) { m_pCallback = cb; m_pUserdata = user; }

    // Re-encoding chain hooks, for the owner's decoder callbacks.
    static int videoDecoded(AVFrame *frame, void *demux);
    static int audioDecoded(AVFrame *frame, void *demux);
    static void videoEncoded(uint8_t *data, int len, int info, void *demux);
    static void audioEncoded(uint8_t *data, int len, int info, void *demux);

    // Read and set by the owner.
    char m_szPath[1024] = {0};
    char m_szMediaDir[1024] = {0};
    int m_nAudioIndex = -1;
    int m_nVideoIndex = -1;
    int64_t m_nDuration = 0;       // ms
    int64_t m_nCurPos = 0;         // ms, of the last packet read; atomic access (read by the RTSP task)
    int m_nNalLength = 0;          // 0: packets are already Annex B
    AVFormatContext *m_pFormatContext = nullptr;
    // The re-encoding chains, owned by the demultiplexer once set.
    std::unique_ptr<CVideoDecoder> m_pVideoDecoder;
    std::unique_ptr<CAudioDecoder> m_pAudioDecoder;
    std::unique_ptr<CVideoEncoder> m_pVideoEncoder;
    std::unique_ptr<CAudioEncoder> m_pAudioEncoder;
    uint8_t m_nLastNalType = 255;
    int m_bNeedParamSets = 1;
    demux_data_cb m_pCallback = nullptr;
    void *m_pUserdata = nullptr;
    int m_nPlays = 0;
    int m_nLoopNums = 1;

private:
    bool open();
    void closeInput();
    void deliverVideo(uint8_t *data, int len, int64_t ts);
    void deliver(uint8_t *data, int len, int media, int samples, int frame);

    std::vector<uint8_t> m_rewrite;   // packets whose lengths cannot become start codes in place
};
