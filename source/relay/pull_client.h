#pragma once
// The contract between a media proxy and the pull client it owns (RTSP,
// HTTP MJPEG, RTMP, SRT): construction and wiring, callbacks, start and
// stop, the proxy's settings, the stream information and parameter sets the
// proxy reads, and the event numbers a client posts.
//
// Threads and locks: every callback runs on a client thread with the
// client's callback mutex held. stop() clears the callbacks under that mutex
// before it ends the threads, so once it returns no callback of the client
// runs any more, also when a delivery was in progress. Lock order (relay
// wide): proxy map mutex, proxy's client mutex, client's callback mutex,
// proxy's consumer mutex.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "streaming/media/codec_id.h"

// Event numbers (proxy_evt). Each client posts only its own block; the proxy
// restarts the client on the events proxy_evt_restarts names and only logs
// numbers it does not know. A negative number is the proxy's own exit
// request to its worker and is never posted by a client.
enum proxy_evt : int {
    PROXY_EVT_EXIT = -1,

    RTSP_EVT_STOPPED = 0,         // receive thread ended after a connection
    RTSP_EVT_CONNECTING = 1,      // receive thread started
    RTSP_EVT_CONN_FAILED = 2,     // connect or handshake failed; thread ends
    RTSP_EVT_PLAYING = 3,         // PLAY answered: stream information known
    RTSP_EVT_RESERVED_4 = 4,
    RTSP_EVT_DATA_RESUMED = 5,    // data again after RTSP_EVT_NODATA
    RTSP_EVT_AUTH_FAILED = 6,
    RTSP_EVT_NODATA = 7,          // no data for the no-data threshold

    MJPEG_EVT_STOPPED = 20,
    MJPEG_EVT_CONNECTING = 21,
    MJPEG_EVT_CONN_FAILED = 22,   // connect failed or the request not sent
    MJPEG_EVT_STREAMING = 23,     // multipart JPEG answer: video is JPEG
    MJPEG_EVT_RESERVED_24 = 24,
    MJPEG_EVT_DATA_RESUMED = 25,
    MJPEG_EVT_AUTH_FAILED = 26,   // a second 401; MJPEG_EVT_STOPPED follows
    MJPEG_EVT_NODATA = 27,

    RTMP_EVT_STOPPED = 40,
    RTMP_EVT_CONNECTING = 41,
    RTMP_EVT_CONN_FAILED = 42,
    RTMP_EVT_RESERVED_43 = 43,
    RTMP_EVT_RESERVED_46 = 46,
    RTMP_EVT_VIDEO_READY = 47,    // video codec known (sequence header or metadata)
    RTMP_EVT_AUDIO_READY = 48,    // audio codec known

    SRT_EVT_STOPPED = 60,
    SRT_EVT_CONNECTING = 61,
    SRT_EVT_CONN_FAILED = 62,
    SRT_EVT_RESERVED_63 = 63,
    SRT_EVT_DATA_RESUMED = 64,
    SRT_EVT_NODATA = 66,
    SRT_EVT_VIDEO_READY = 67,
    SRT_EVT_AUDIO_READY = 68,
};

// True for the events after which the proxy stops and restarts its client
// (the reserved numbers count, although no client posts them).
inline bool proxy_evt_restarts(int evt) {
    switch (evt) {
    case RTSP_EVT_STOPPED: case RTSP_EVT_CONN_FAILED: case RTSP_EVT_RESERVED_4: case RTSP_EVT_NODATA:
    case MJPEG_EVT_STOPPED: case MJPEG_EVT_CONN_FAILED: case MJPEG_EVT_RESERVED_24: case MJPEG_EVT_NODATA:
    case RTMP_EVT_STOPPED: case RTMP_EVT_CONN_FAILED: case RTMP_EVT_RESERVED_43: case RTMP_EVT_RESERVED_46:
    case SRT_EVT_STOPPED: case SRT_EVT_CONN_FAILED: case SRT_EVT_RESERVED_63: case SRT_EVT_NODATA:
        return true;
    default:
        return false;
    }
}

// True for the events that carry stream information (the proxy reads
// pull_stream_info and marks itself initialised after them).
inline bool proxy_evt_has_info(int evt) {
    return evt == RTSP_EVT_PLAYING || evt == MJPEG_EVT_STREAMING || evt == RTMP_EVT_VIDEO_READY ||
           evt == RTMP_EVT_AUDIO_READY || evt == SRT_EVT_VIDEO_READY || evt == SRT_EVT_AUDIO_READY;
}

// notify (event, user).
typedef void (*pull_notify_cb)(int evt, void *user);

// When a frame is to be presented, as its source numbered it: pts in units
// of clock per second, counting modulo 2^bits (32 for RTP timestamps and
// FLV milliseconds, 33 for MPEG-TS). clock 0: the source gave no time.
struct PULL_TIME {
    uint64_t pts;
    uint32_t clock;
    int bits;
};

// video / audio (frame, length, source time, user).
// H.264/H.265 frames are Annex-B, each NAL unit after a 00 00 00 01 (or
// 00 00 01 as received) start code; JPEG one whole picture; MPEG-4 Part 2 and
// audio as received. The frame is only valid during the call.
typedef void (*pull_media_cb)(uint8_t *data, int len, const PULL_TIME *t, void *user);

// Transport of an RTSP source (rtsp.cfg proxy "transfer"; same numbers as
// RTSP_TRANSFER_*).
enum : uint32_t { PULL_TRANSPORT_TCP = 0, PULL_TRANSPORT_UDP = 1, PULL_TRANSPORT_MULTICAST = 2 };

// What the proxy sets before start.
struct PULL_CLIENT_SETTINGS {
    int nodata_threshold;       // idle one-second waits before the no-data event (proxy: 10)
    int connect_timeout;        // seconds (proxy: 5; RTSP client)
    uint32_t transport;         // PULL_TRANSPORT_* (RTSP client)
};

enum { PULL_NODATA_THRESHOLD = 10, PULL_CONNECT_TIMEOUT = 5 };

// Stream information, read by the proxy after the information events.
// Audio defaults: RTSP 8000 Hz mono; RTMP and SRT 44100 Hz stereo.
struct PULL_STREAM_INFO {
    uint32_t video_codec;       // VIDEO_CODEC
    uint32_t audio_codec;       // AUDIO_CODEC
    int samplerate;
    int channels;
    int g726_bits;              // bits per coded sample (RTSP only; 0 otherwise)
};

// Parameter-set sizes: each set is kept with its leading 00 00 00 01.
enum { PULL_PARAM_SET_MAX = 256, PULL_AAC_CONFIG_MAX = 64 };

struct PULL_PARAM_SET {
    uint8_t data[PULL_PARAM_SET_MAX];
    int len;                    // 0 while unknown
};

// Base of every pull client. Construction leaves the client idle: no
// callbacks, no thread. The proxy wires it (set_notify_cb, set_video_cb,
// set_audio_cb, set_settings), then start()s it; stop() and delete end it.
class CPullClient {
public:
    CPullClient() = default;
    virtual ~CPullClient() = default;
    CPullClient(const CPullClient &) = delete;
    CPullClient &operator=(const CPullClient &) = delete;

    // Wiring; each under the callback mutex.
    void set_notify_cb(pull_notify_cb cb, void *user) {
        std::lock_guard<std::mutex> g(m_cb_mutex);
        m_user = user;
        m_notify = cb;
    }
    void set_video_cb(pull_media_cb cb) {
        std::lock_guard<std::mutex> g(m_cb_mutex);
        m_video = cb;
    }
    void set_audio_cb(pull_media_cb cb) {
        std::lock_guard<std::mutex> g(m_cb_mutex);
        m_audio = cb;
    }
    void set_settings(const PULL_CLIENT_SETTINGS &s) { m_settings = s; }

    // Parses the url (user info in it replaces user and password), starts
    // the receive thread (which first posts the connecting event) and
    // returns true when it runs. A start that fails posts nothing.
    virtual bool start(const char *url, const char *user, const char *pass) = 0;
    // Clears the callbacks (clear_callbacks), ends and joins the threads,
    // closes sockets, frees buffers. Harmless on a stopped client; the
    // client may be started again afterwards.
    virtual void stop() = 0;
    // RTSP: when a session is in progress, TEARDOWN without awaiting the
    // answer (the proxy calls it right before stop). Others: nothing.
    virtual void teardown() {}

    virtual PULL_STREAM_INFO stream_info() = 0;

    // Parameter sets as received, each with its start code; false when the
    // client does not (yet) have them.
    virtual bool get_h264_params(PULL_PARAM_SET *sps, PULL_PARAM_SET *pps) { (void)sps, (void)pps; return false; }
    virtual bool get_h265_params(PULL_PARAM_SET *vps, PULL_PARAM_SET *sps, PULL_PARAM_SET *pps) {
        (void)vps, (void)sps, (void)pps;
        return false;
    }
    // AAC AudioSpecificConfig into buf (cap bytes): its length, 0 when none.
    virtual int get_aac_config(uint8_t *buf, int cap) { (void)buf, (void)cap; return 0; }
    // The fmtp text stored for an MPEG-4 Part 2 source (RTSP client): its
    // length, 0 when none.
    virtual int get_mp4_fmtp(char *buf, int cap) { (void)buf, (void)cap; return 0; }

    // Sends the kept parameter sets (H.264 SPS+PPS, H.265 VPS+SPS+PPS) as
    // one video frame through the video callback, so that consumers have
    // them before the first key frame. Called by the proxy's worker after a
    // stream-information event.
    virtual void send_param_sets() {
        PULL_STREAM_INFO info = stream_info();
        PULL_PARAM_SET ps[3] = {};
        int n = 0;
        if (info.video_codec == VIDEO_CODEC_H264 && get_h264_params(&ps[0], &ps[1]))
            n = 2;
        else if (info.video_codec == VIDEO_CODEC_H265 && get_h265_params(&ps[0], &ps[1], &ps[2]))
            n = 3;
        uint8_t frame[3 * PULL_PARAM_SET_MAX];
        int len = 0;
        for (int i = 0; i < n; i++) {
            if (ps[i].len <= 0 || ps[i].len > PULL_PARAM_SET_MAX)
                return;
            for (int k = 0; k < ps[i].len; k++)
                frame[len++] = ps[i].data[k];
        }
        if (len > 0)
            deliver_video(frame, len, PULL_TIME{});
    }

protected:
    // For the client's threads: each runs the callback under the callback
    // mutex and does nothing once the callbacks are cleared.
    void post(int evt) {
        std::lock_guard<std::mutex> g(m_cb_mutex);
        if (m_notify)
            m_notify(evt, m_user);
    }
    void deliver_video(uint8_t *data, int len, const PULL_TIME &t) {
        std::lock_guard<std::mutex> g(m_cb_mutex);
        m_frames.fetch_add(1, std::memory_order_relaxed);
        if (m_video)
            m_video(data, len, &t, m_user);
    }
    void deliver_audio(uint8_t *data, int len, const PULL_TIME &t) {
        std::lock_guard<std::mutex> g(m_cb_mutex);
        m_frames.fetch_add(1, std::memory_order_relaxed);
        if (m_audio)
            m_audio(data, len, &t, m_user);
    }
    // Frames delivered so far: the receive loops' no-data watch counts
    // these, not bytes, so a peer that sends what never makes a frame is
    // as silent as one that sends nothing.
    uint64_t frames_delivered() const { return m_frames.load(std::memory_order_relaxed); }
    // First step of stop().
    void clear_callbacks() {
        std::lock_guard<std::mutex> g(m_cb_mutex);
        m_notify = nullptr;
        m_video = nullptr;
        m_audio = nullptr;
        m_user = nullptr;
    }

    PULL_CLIENT_SETTINGS m_settings = {PULL_NODATA_THRESHOLD, PULL_CONNECT_TIMEOUT, PULL_TRANSPORT_TCP};

private:
    std::mutex m_cb_mutex;
    pull_notify_cb m_notify = nullptr;
    pull_media_cb m_video = nullptr;
    pull_media_cb m_audio = nullptr;
    void *m_user = nullptr;
    std::atomic<uint64_t> m_frames{0};
};

// The clients, chosen by the proxy from the url's scheme.
enum pull_kind : int { PULL_KIND_NONE = -1, PULL_KIND_RTSP = 0, PULL_KIND_MJPEG = 1, PULL_KIND_RTMP = 2, PULL_KIND_SRT = 3 };

// A new idle client of that kind (pull_client.cpp: each client's module adds
// its one line there); null for a kind that is not built.
CPullClient *pull_client_new(int kind);
