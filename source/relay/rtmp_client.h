#pragma once
// CRtmpClient: the RTMP pull client (rtmp, rtmps and the other schemes
// librtmp takes). It plays a live stream through librtmp and turns its
// FLV-style messages into frames: H.264 / H.265 as Annex-B units, AAC as
// raw frames (the AudioSpecificConfig of the sequence header kept), G.711
// as raw samples. Codecs come from the sequence headers, the first audio
// messages or onMetaData.
//
// Threads: the owner's (start, stop, readers), rx_thread and watchdog. stop()
// ends a waiting read of its own connection by shutting its socket down (no
// process-wide switch). rtmps peers are verified (chain against OpenSSL's
// default verify file, and the URL's host) through librtmp's GnuTLS
// credentials; librtmp sends no SNI, and its sessions are held to TLS 1.2.
//
// librtmp's reads have no deadline of their own and keep a partly read
// message of every chunk stream a peer names, up to 16 MiB each. So the
// connection is made here with a time-out, the watchdog shuts the socket
// down when the connection is not playing by the connect deadline or no
// frame came for the no-data time (the receive loop then ends and the
// proxy restarts the client), and after every read the messages librtmp
// holds are counted: more chunk streams or more pending bytes than a
// playing stream ever needs end the connection, and so does a message
// longer than one ever needs, before librtmp takes it in. The part of a
// message that a failed read leaves (or that librtmp freed as the failure
// closed the session) is librtmp's, never the reader's to free, and a
// message its peer abandons for a new one on the same chunk stream is
// dropped before librtmp reads the new one into it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "relay/pull_client.h"
#include "relay/pull_kept.h"

struct RTMP;

// What librtmp may hold for one connection: chunk streams with a message
// in progress, and the bytes of those messages. A live stream uses a
// handful of chunk streams and one message in progress on each.
// A chunk size the peer sets is how much one read may take in at once;
// servers use a few KiB up to 64 KiB.
// A message may say up to 16 MiB, and librtmp allocates what it says at
// its first chunk; a picture of a live stream (a 4K key frame included)
// stays within a few MiB. A bigger one would only pin memory: the heap
// keeps such blocks after they are freed.
enum {
    RTMP_MAX_CHUNK_STREAMS = 64,
    RTMP_MAX_PENDING = 32 * 1024 * 1024,
    RTMP_MAX_CHUNK_SIZE = 1024 * 1024,
    RTMP_MAX_MESSAGE = 8 * 1024 * 1024,
};
// True while what r holds stays within those bounds.
bool rtmp_within_bounds(const RTMP *r);

class CRtmpClient : public CKeptPullClient {
public:
    CRtmpClient();
    ~CRtmpClient() override;

    bool start(const char *url, const char *user, const char *pass) override;
    void stop() override;

    bool rtmp_start(const char *url, const char *user, const char *pass);
    void rtmp_stop();

    // ---- state (public for the tests) ----
    char url[512] = "";
    char url_work[512] = "";        // librtmp keeps pointers into it
    char user[64] = "";
    char pass[64] = "";
    RTMP *rtmp = nullptr;
    std::mutex sess_mutex;          // the session pointer between rx_thread and stop()
    std::atomic<bool> running{false};
    std::atomic<bool> video_posted{false};
    std::atomic<bool> audio_posted{false};
    std::thread rx;
    std::thread watchdog;
    std::mutex wd_mutex;
    std::condition_variable wd_cv;
    std::atomic<bool> playing{false};       // the stream is up: the no-data time counts from here
    std::atomic<bool> rx_done{false};       // the receive thread has ended
    int sock_fd = -1;               // the connection, kept open until stop (under sess_mutex)
    int width = 0;
    int height = 0;
    double framerate = 0;

    int rtmp_connect();
    void rx_thread();
    void watchdog_thread();
    // Reads until the server answers play (librtmp's RTMP_ConnectStream with
    // the guard): 1 playing, 0 failed.
    int rtmp_play_wait();
    // Shuts the session's socket down (any thread); the receive thread's
    // read then fails.
    void rtmp_cut();
    void rtmp_let_go();
    // Message handlers: body and its length; <0 ends the receive loop.
    int rtmp_video_rx(uint8_t *body, int len, uint32_t ts, bool h265);
    int rtmp_avc_config(uint8_t *body, int len);
    int rtmp_hevc_config(uint8_t *body, int len);
    int rtmp_g711_rx(uint8_t *body, int len, uint32_t ts);
    int rtmp_aac_rx(uint8_t *body, int len, uint32_t ts);
    void rtmp_metadata_rx(char *body, int len);
    int rtmp_units_rx(uint8_t *body, int len, const PULL_TIME &t);
    void send_kept_sets(bool h265);
};
