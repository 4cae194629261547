/*
 * Records sound server sources into an audio encoder and plays 16-bit PCM to an output stream. For
 * capture, initCapture opens the record stream and the encoder, startCapture launches a thread
 * that reads short blocks and pushes them through the encoder to the registered callbacks, and
 * stopping joins that thread before the stream is closed. For playback, startPlay opens the stream
 * and a chunk buffer; playAudio fills the chunk and writes it, scaled by the volume, whenever it
 * is full. An object's mutex serialises its setup, start and stop.
 */
#include "streaming/media/audio_capture.h"

#include "streaming/media/capture_enum.h"

#include "streaming/media/bitstream.h"
#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "platform/paudio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

namespace {

// Length of one read: at 48000 Hz, 48000 * 10 / 1000 = 480 samples per channel.
constexpr int kReadMs = 10;

CAPTURE_TABLE<CAudioCapture> g_audio_table;

// The default case covers PAUD_FLOAT, which initCapture requests when an endpoint names no format
// of its own. The results are interleaved formats, so captureLoop fills a single data plane.
int sample_format(int paud_format)
{
    switch (paud_format) {
    case PAUD_S16: return AV_SAMPLE_FMT_S16;
    case PAUD_S32: return AV_SAMPLE_FMT_S32;
    default: return AV_SAMPLE_FMT_FLT;
    }
}

} // namespace

CAudioCapture::CAudioCapture() = default;
CAudioCapture::~CAudioCapture() = default;

CAudioCapture *CAudioCapture::getInstance(int index)
{
    return capture_table_take(g_audio_table, index,
                              [index]() -> std::unique_ptr<CAudioCapture> { return std::make_unique<CWAudioCapture>(index); });
}

void CAudioCapture::freeInstance(int index)
{
    capture_table_drop(g_audio_table, index, this);
}

int CAudioCapture::getRefCount()
{
    return capture_table_refs(g_audio_table, this);
}

bool CAudioCapture::initCapture(int, int, int, int) { return false; }
bool CAudioCapture::startCapture() { return false; }
void CAudioCapture::addCallback(media_data_cb cb, void *user) { m_encoder.addCallback(cb, user); }
void CAudioCapture::delCallback(media_data_cb cb, void *user) { m_encoder.delCallback(cb, user); }
int CAudioCapture::isCapturing() { return m_bRunning.load(); }
void CAudioCapture::stopCapture() {}

// Leaves buf untouched unless the codec is AAC and the encoder context already holds extradata, so
// the caller must give buf a valid content beforehand.
void CAudioCapture::getAuxSDPLine(char *buf, int size, int payload_type)
{
    AVCodecContext *ctx = m_encoder.getCodecContext();
    if (m_encoder.getCodec() != AUDIO_CODEC_AAC || !ctx || ctx->extradata_size <= 0)
        return;
    get_aac_sdp_fmtp(buf, size, payload_type, ctx->extradata, ctx->extradata_size);
}

CWAudioCapture::CWAudioCapture(int index)
{
    m_nIndex = index;
}

CWAudioCapture::~CWAudioCapture()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    stopLocked();
    av_frame_free(&m_pFrame);
}

void CWAudioCapture::listDevice()
{
    audio_list_devices();
}

// A failed lookup falls back to endpoint 0, the same value a match on the first entry gives.
int CWAudioCapture::getDeviceIndex(const char *name)
{
    std::vector<PAUD_ENDPOINT> list;
    if (audio_endpoints(list) < 0) {
        log_fn(LOG_LVL_ERROR, FIXED_DEVICE_COLLECTION_FAILED, -1L);
        return 0;
    }
    for (size_t i = 0; i < list.size() && i < 8; i++)
        if (strcasecmp(list[i].description, name) == 0)
            return (int)i;
    return 0;
}

int CWAudioCapture::getDeviceNums()
{
    std::vector<PAUD_ENDPOINT> list;
    int n = audio_endpoints(list);
    if (n < 0) {
        log_fn(LOG_LVL_ERROR, FIXED_DEVICE_COLLECTION_FAILED, -1L);
        return 0;
    }
    return n > 8 ? 8 : n;
}

// While initialised, further calls succeed without looking at their arguments, so the first
// caller's codec and rate hold for everyone sharing the object. The members are set only after
// both stream and encoder are open.
bool CWAudioCapture::initCapture(int codec, int samplerate, int channels, int bitrate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bInited)
        return true;
    std::vector<PAUD_ENDPOINT> list;
    int n = audio_endpoints(list);
    // A failed enumeration gives a negative n, so index 0 is rejected here too and list is not
    // read.
    if (m_nIndex >= n) {
        log_fn(LOG_LVL_ERROR, "getDeviceByIndex failed. index=%d, hr=%ld\r\n", m_nIndex, n < 0 ? -1L : -22L);
        return false;
    }
    const PAUD_ENDPOINT &ep = list[m_nIndex];
    // The source's own format when the encoder can take it as it is; other
    // formats (24-bit and the like) are converted by the sound server to float.
    int pfmt = ep.format ? ep.format : PAUD_FLOAT;
    PAUD_STREAM *stream = paud_record_open(ep.name, ep.rate, ep.channels, pfmt);
    if (!stream) {
        log_fn(LOG_LVL_ERROR, "open record stream of %s failed\r\n", ep.name);
        return false;
    }
    AUDIO_ENC_PARAMS p = {};
    p.src_samplerate = ep.rate;
    p.src_channels = ep.channels;
    p.src_samplefmt = sample_format(pfmt);
    p.codec = codec;
    p.dst_samplerate = samplerate;
    p.dst_channels = channels;
    p.bitrate = bitrate;
    p.dst_samplefmt = AV_SAMPLE_FMT_S16;
    if ((!m_pFrame && !(m_pFrame = av_frame_alloc())) || !m_encoder.init(&p)) {
        log_fn(LOG_LVL_ERROR, "init encoder failed\r\n");
        paud_close(stream);
        return false;
    }
    m_pStream = stream;
    m_nSrcRate = ep.rate;
    m_nSrcChannels = ep.channels;
    m_nSrcFormat = p.src_samplefmt;
    m_nChannels = channels;
    m_nSampleRate = samplerate;
    m_nBitrate = bitrate;
    // Stereo float gives 4 * 8 * 2 = 64 bits, which captureLoop turns back into 8 bytes per sample
    // of all channels.
    m_nBitsPerFrame = av_get_bytes_per_sample((AVSampleFormat)m_nSrcFormat) * 8 * ep.channels;
    m_bInited = 1;
    return true;
}

bool CWAudioCapture::startCapture()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bInited)
        return false;
    if (m_bRunning.load())
        return true;
    // What the stream gathered since init is from before the start.
    paud_flush(m_pStream);
    // Set before the thread exists: captureLoop tests the flag on entry and would leave at once if
    // it still read 0.
    m_bRunning = 1;
    try {
        m_thread = std::thread(&CWAudioCapture::captureLoop, this);
    } catch (const std::system_error &e) {
        log_fn(LOG_LVL_ERROR, FIXED_CREATE_THREAD_FAILED, 0u, (unsigned)e.code().value());
        m_bRunning = 0;
        return false;
    }
    return true;
}

void CWAudioCapture::captureLoop()
{
    int frame_bytes = m_nBitsPerFrame / 8;
    int samples = m_nSrcRate * kReadMs / 1000;
    // Stereo float at 48000 Hz needs 480 * 8 = 3840 bytes per read.
    std::vector<uint8_t> buf((size_t)samples * frame_bytes);
    av_channel_layout_uninit(&m_pFrame->ch_layout);
    av_channel_layout_default(&m_pFrame->ch_layout, m_nSrcChannels);
    while (m_bRunning.load()) {
        if (!paud_read(m_pStream, buf.data(), buf.size())) {
            // A record stream fails only for good (the sound server went away).
            if (markLost()) {
                log_fn(LOG_LVL_ERROR, "the sound server of endpoint %d is gone\r\n", m_nIndex);
                capture_table_retire(g_audio_table, m_nIndex, static_cast<CAudioCapture *>(this));
            }
            // Only the thread ends here; stopLocked still has to join it and close the stream.
            return;
        }
        if (!m_encoder.isOpened())
            continue;
        // The frame borrows buf without a reference count. That works because encode copies or
        // converts the samples before it returns, and the next read overwrites them.
        m_pFrame->data[0] = buf.data();
        m_pFrame->extended_data = m_pFrame->data;
        m_pFrame->linesize[0] = (int)buf.size();
        m_pFrame->nb_samples = samples;
        m_pFrame->format = m_nSrcFormat;
        m_pFrame->sample_rate = m_nSrcRate;
        m_pFrame->key_frame = 1;
        m_encoder.encode(m_pFrame);
    }
}

void CWAudioCapture::stopCapture()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    stopLocked();
}

// The caller holds m_mutex. The flag goes down first so the loop ends after its current read, and
// the stream is closed only after the join because the loop reads from it. Since the join waits
// under m_mutex, captureLoop must not lock that mutex.
void CWAudioCapture::stopLocked()
{
    m_bRunning = 0;
    if (m_thread.joinable())
        m_thread.join();
    paud_close(m_pStream);
    m_pStream = nullptr;
    m_bInited = 0;
}

bool CAudioPlay::startPlay(int samplerate, int channels)
{
    m_nSampleRate = samplerate;
    m_nChannels = channels;
    return false;
}
void CAudioPlay::stopPlay() { m_bStarted = 0; }
bool CAudioPlay::setVolume(int) { return false; }
int CAudioPlay::getVolume() { return 0; }
void CAudioPlay::playAudio(const uint8_t *, unsigned int) {}

// Linear in hundredths of a decibel: 255 gives 0, 0 gives -10000, and 128 gives -4980 after
// truncation.
long audio_level_to_mb(int level)
{
    return (long)(std::fabs(level / 255.0) * 10000 - 10000);
}

int audio_mb_to_level(long mb)
{
    return (int)((mb / 10000.0 + 1) * 255);
}

CWAudioPlay::~CWAudioPlay()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    stopLocked();
}

bool CWAudioPlay::startPlay(int samplerate, int channels)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    stopLocked();
    // Two bytes per 16-bit sample: mono gives 1 * 1024 * 2 = 2048 bytes, which is 128 ms at 8000
    // Hz.
    m_nChunkSize = channels * m_nChunkSamples * 2;
    // Two chunks queued in the server: each write then waits about one
    // chunk of play time, which paces the backchannel in real time.
    m_pStream = paud_play_open(samplerate, channels, 2 * m_nChunkSize);
    if (!m_pStream) {
        log_fn(LOG_LVL_ERROR, "open playback stream failed\r\n");
        return false;
    }
    m_pChunk.reset(new (std::nothrow) uint8_t[m_nChunkSize]);
    if (!m_pChunk) {
        stopLocked();
        log_fn(LOG_LVL_ERROR, "memory malloc failed\r\n");
        return false;
    }
    m_nHeld = 0;
    m_nSampleRate = samplerate;
    m_nChannels = channels;
    m_bStarted = 1;
    return true;
}

// Input of any length is cut into whole chunks. With 2048-byte chunks, 1500 bytes held and 1000
// arriving, 548 complete the chunk, it is written, and 452 wait for the next call. The write
// happens under m_mutex, so a volume change or stop waits for it.
void CWAudioPlay::playAudio(const uint8_t *data, unsigned int len)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bStarted)
        return;
    while (len > 0) {
        unsigned int take = (unsigned int)(m_nChunkSize - m_nHeld);
        if (take > len)
            take = len;
        memcpy(m_pChunk.get() + m_nHeld, data, take);
        m_nHeld += (int)take;
        data += take;
        len -= take;
        if (m_nHeld == m_nChunkSize) {
            writeChunk(m_pChunk.get());
            m_nHeld = 0;
        }
    }
}

void CWAudioPlay::writeChunk(uint8_t *chunk)
{
    // Scales in place, which is harmless to the caller because the chunk is a copy. A volume of
    // -2000 is -20 dB, a gain of 0.1; at -10000 even a sample of 32767 rounds to 0. Negative
    // volumes give gains below 1, so results stay within 16 bits.
    if (m_nVolume < 0) {
        float gain = std::pow(10.0f, (float)m_nVolume / 2000.0f);
        int16_t *s = (int16_t *)chunk;
        for (int i = 0; i < m_nChunkSize / 2; i++)
            s[i] = (int16_t)std::lround(s[i] * gain);
    }
    // A failed write drops the chunk and keeps the player.
    paud_write(m_pStream, chunk, (size_t)m_nChunkSize);
}

void CWAudioPlay::stopPlay()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    stopLocked();
}

// The caller holds m_mutex. m_nVolume is kept, so a restart plays at the volume set before.
void CWAudioPlay::stopLocked()
{
    if (m_pStream) {
        // The last chunks are still queued; let them play out.
        paud_drain(m_pStream);
        paud_close(m_pStream);
        m_pStream = nullptr;
    }
    m_pChunk.reset();
    m_nHeld = 0;
    m_bStarted = 0;
}

// Refused while no stream is open. The new value applies from the next chunk that writeChunk
// scales.
bool CWAudioPlay::setVolume(int level)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pStream)
        return false;
    m_nVolume = audio_level_to_mb(level);
    return true;
}

int CWAudioPlay::getVolume()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pStream)
        return 0;
    return audio_mb_to_level(m_nVolume);
}
