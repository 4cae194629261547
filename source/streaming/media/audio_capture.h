#pragma once
// Audio capture: one shared object per endpoint index (0..7) that records
// the endpoint and feeds its audio encoder. Endpoints are the sound
// server's sources in its order: microphones and line inputs, and the
// monitors of the outputs, so the PC's own sound can be streamed.
// When the sound server goes away under a capture the object is lost: it
// says so once, leaves the instance table (the next session opens the
// endpoint again) and its sessions end.
// Audio playback: 16-bit PCM to the default output, paced in real time,
// for the audio backchannel.
//
// Lock order: the class mutex (instance table), then an object's mutex.

#include "streaming/media/audio_codec.h"
#include "streaming/media/capture_table.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

struct AVFrame;
struct PAUD_STREAM;

class CAudioCapture : public CCaptureLost {
public:
    CAudioCapture();
    virtual ~CAudioCapture();
    CAudioCapture(const CAudioCapture &) = delete;
    CAudioCapture &operator=(const CAudioCapture &) = delete;

    // Null above 7; otherwise the shared object of the endpoint with one more reference.
    static CAudioCapture *getInstance(int index);

    virtual void freeInstance(int index);
    virtual bool initCapture(int codec, int samplerate, int channels, int bitrate);
    virtual bool startCapture();
    // AAC only: the a=fmtp line from the encoder's AudioSpecificConfig.
    virtual void getAuxSDPLine(char *buf, int size, int payload_type);
    virtual void addCallback(media_data_cb cb, void *user);
    virtual void delCallback(media_data_cb cb, void *user);
    virtual int isCapturing();
    virtual void stopCapture();

    int getRefCount();

    int m_nRefCnt = 0;           // under the class mutex

protected:
    int m_nIndex = 0;
    int m_nChannels = 2;
    int m_nSampleRate = 8000;
    int m_nBitrate = 0;
    int m_nBitsPerFrame = 16;     // bits per sample x channels of the endpoint
    CAudioEncoder m_encoder;
    std::mutex m_mutex;
    int m_bInited = 0;
    std::atomic<int> m_bRunning{0};
};

class CWAudioCapture : public CAudioCapture {
public:
    explicit CWAudioCapture(int index);
    ~CWAudioCapture() override;

    bool initCapture(int codec, int samplerate, int channels, int bitrate) override;
    bool startCapture() override;
    void stopCapture() override;

    // Prints every endpoint on standard output ("-l audiodevice").
    static void listDevice();
    // Index of the endpoint whose friendly name equals `name` (case-insensitive)
    // among the first 8; 0 when none does.
    static int getDeviceIndex(const char *name);
    // Active endpoints, at most 8; 0 when the sound server cannot be reached.
    static int getDeviceNums();

private:
    void stopLocked();
    void captureLoop();

    std::thread m_thread;
    PAUD_STREAM *m_pStream = nullptr;
    AVFrame *m_pFrame = nullptr;
    int m_nSrcRate = 0;
    int m_nSrcChannels = 0;
    int m_nSrcFormat = 0;         // enum AVSampleFormat
};

class CAudioPlay {
public:
    CAudioPlay() = default;
    virtual ~CAudioPlay() = default;
    CAudioPlay(const CAudioPlay &) = delete;
    CAudioPlay &operator=(const CAudioPlay &) = delete;

    virtual bool startPlay(int samplerate, int channels);
    virtual void stopPlay();
    // level 0..255 (255 = full volume).
    virtual bool setVolume(int level);
    virtual int getVolume();
    virtual void playAudio(const uint8_t *data, unsigned int len);

protected:
    int m_bStarted = 0;
    int m_nSampleRate = 8000;
    int m_nChannels = 1;
};

class CWAudioPlay : public CAudioPlay {
public:
    CWAudioPlay() = default;
    ~CWAudioPlay() override;

    bool startPlay(int samplerate, int channels) override;
    void stopPlay() override;
    bool setVolume(int level) override;
    int getVolume() override;
    void playAudio(const uint8_t *data, unsigned int len) override;

    // Hundredths of a decibel (0 = full, -10000 = silent).
    long getAttenuation() const { return m_nVolume; }
    int getChunkSize() const { return m_nChunkSize; }
    int getHeldBytes() const { return m_nHeld; }

private:
    void stopLocked();
    void writeChunk(uint8_t *chunk);

    PAUD_STREAM *m_pStream = nullptr;
    std::mutex m_mutex;
    std::unique_ptr<uint8_t[]> m_pChunk;
    int m_nHeld = 0;
    int m_nChunks = 8;
    int m_nChunkSamples = 1024;
    int m_nChunkSize = 0;
    long m_nVolume = 0;
};

// Volume level 0..255 to hundredths of a decibel, and back.
long audio_level_to_mb(int level);
int audio_mb_to_level(long mb);
