#pragma once
// Media proxy: a remote stream offered under a stream path of the RTSP
// server. One proxy per key (the rtsp.cfg proxy suffix) in the process,
// reference counted: the start-up list holds one reference of a proxy that
// is not on demand, and every session that plays it holds one.
//
// The proxy owns one pull client at a time (chosen by the url's scheme) and
// receives its events on a bounded queue worked by its own worker thread,
// which restarts the client after failures with a growing, interruptible
// delay (2, 4, 8, 16, 16 ... s). Frames go from the client's thread through
// the relay output (re-encoding, parameter sets) to the consumers.
//
// Lock order: proxy map mutex (only to find, count and unlink; a proxy is
// destroyed outside it), proxy's client mutex, client's callback mutex,
// proxy's event queue mutex, relay output's consumer mutex.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "relay/pull_client.h"
#include "relay/relay_output.h"
#include "streaming/rtsp/rtsp_cfg.h"

enum : int { PROXY_F_INITED = 0x1, PROXY_F_STOPPING = 0x2 };
enum : uint32_t { PROXY_MEDIA_VIDEO = 0x1, PROXY_MEDIA_AUDIO = 0x2 };
enum { PROXY_EVENT_QUEUE = 10, PROXY_RESTART_MAX = 16 };

class CMediaProxy {
public:
    explicit CMediaProxy(const RTSP_PROXY_CFG *cfg);
    // Stops the client and the worker (never longer than the client's own
    // stop: the restart delay is cut short).
    ~CMediaProxy();
    CMediaProxy(const CMediaProxy &) = delete;
    CMediaProxy &operator=(const CMediaProxy &) = delete;

    // Makes and starts the client for the url's scheme; false when no
    // client serves the scheme or its start fails.
    bool start();

    void describe(RELAY_DESC *d);
    // a=fmtp lines of the source (500-byte buffers).
    void getH264AuxSDPLine(char *line, int pt);
    void getH265AuxSDPLine(char *line, int pt);
    void getAACAuxSDPLine(char *line, int pt);
    void getMP4AuxSDPLine(char *line, int pt);
    void getVideoAuxSDPLine(char *line, int pt);
    void getAudioAuxSDPLine(char *line, int pt);

    // The source's parameter sets (SPS, PPS; H.265 VPS, SPS, PPS) into buf.
    int getParamSets(uint8_t *buf, int cap);

    int flags() const { return m_flags.load(); }
    uint32_t mediaFlags() const { return m_media.load(); }
    int clientKind() const { return m_kind.load(); }
    int restartDelay() const { return m_restart_delay; }
    const RTSP_PROXY_CFG &config() const { return *m_cfg; }

private:
    std::unique_ptr<RTSP_PROXY_CFG> m_cfg;     // first: the output's rules live in it

public:
    int refs = 0;                   // under the proxy map mutex
    CRelayOutput output;

private:
    static void clientNotify(int evt, void *user);
    static void onVideo(uint8_t *data, int len, const PULL_TIME *t, void *user);
    static void onAudio(uint8_t *data, int len, const PULL_TIME *t, void *user);
    static int paramSets(void *owner, uint8_t *buf, int cap);
    void notifyHandler();
    void putEvent(int evt, bool force);
    int takeEvent();
    void drainEvents();
    // Waits up to seconds; false when the proxy began stopping meanwhile.
    bool restartWait(int seconds);
    void takeStreamInfo(int evt);
    // start() and the worker's restarts; the caller holds m_client_mutex.
    bool startConn();
    void stopConn();

    std::atomic<int> m_flags{0};
    std::atomic<uint32_t> m_media{0};
    char m_url[500];
    char m_user[32];
    char m_pass[32];
    std::atomic<int> m_restart_delay{1};
    // The source's last attempt failed (or its stream ended) and the next
    // one has not begun: a DESCRIBE has nothing to wait for until then.
    std::atomic<bool> m_down{false};
    std::atomic<int> m_kind{PULL_KIND_NONE};     // set by the worker as it restarts

    std::mutex m_client_mutex;
    std::atomic<CPullClient *> m_client{nullptr};

    std::mutex m_queue_mutex;
    std::condition_variable m_queue_cv;
    std::deque<int> m_events;
    bool m_client_stopping = false;     // puts do not wait while the client is stopped
    std::thread m_worker;
};

// The proxy of key, made and started from cfg when absent (cfg may be null
// when it must exist); null when it cannot be made.
CMediaProxy *media_get_proxy(const char *key, const RTSP_PROXY_CFG *cfg);
// Drops one reference; the last one destroys the proxy outside the map
// lock. An unknown key changes nothing.
void media_free_proxy(const char *key);
// The client kind for a url ("rtsp://", "http://" ...), probing http urls
// for an RTSP tunnel.
int media_proxy_client_kind(const char *url, const char *user, const char *pass);
