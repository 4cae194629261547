#pragma once
// CRtmpClient: the RTMP pull client (rtmp, rtmps and the other schemes
// librtmp takes). It plays a live stream through librtmp and turns its
// FLV-style messages into frames: H.264 / H.265 as Annex-B units, AAC as
// raw frames (the AudioSpecificConfig of the sequence header kept), G.711
// as raw samples. Codecs come from the sequence headers, the first audio
// messages or onMetaData.
//
// Threads: the owner's (start, stop, readers) and rx_thread. stop() ends a
// waiting read of its own connection by shutting its socket down (no
// process-wide switch). rtmps peers are verified (chain against OpenSSL's
// default verify file, and the URL's host) through librtmp's GnuTLS
// credentials; librtmp sends no SNI, and its sessions are held to TLS 1.2.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "relay/pull_client.h"
#include "relay/pull_kept.h"

struct RTMP;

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
    int width = 0;
    int height = 0;
    double framerate = 0;

    int rtmp_connect();
    void rx_thread();
    // Message handlers: body and its length; <0 ends the receive loop.
    int rtmp_video_rx(uint8_t *body, int len, uint32_t ts, bool h265);
    int rtmp_avc_config(uint8_t *body, int len);
    int rtmp_hevc_config(uint8_t *body, int len);
    int rtmp_g711_rx(uint8_t *body, int len, uint32_t ts);
    int rtmp_aac_rx(uint8_t *body, int len, uint32_t ts);
    void rtmp_metadata_rx(char *body, int len);
    int rtmp_units_rx(uint8_t *body, int len, uint32_t ts);
    void send_kept_sets(bool h265);
};
