#pragma once
// CSrtClient: the SRT pull client. A caller to a remote SRT listener
// (srt://host:port?streamid=...), it receives an MPEG transport stream,
// demultiplexes it (ts_parser) and hands the elementary streams to its
// owner: H.264 / H.265 NAL units one by one, MPEG-4 video as received, and
// AAC access units cut out of their ADTS frames (the AudioSpecificConfig
// built from the first ADTS header).
//
// Threads: the owner's (start, stop, readers) and rx_thread. Lock order:
// the demultiplexer's mutex, then the callback mutex.

#include <atomic>
#include <cstdint>
#include <thread>

#include "relay/pull_client.h"
#include "relay/pull_kept.h"
#include "relay/ts_parser.h"

// The largest payload of an SRT live message (1316 bytes of transport
// stream is the usual one; the protocol allows up to this).
#define SRT_RX_PAYLOAD 1456

class CSrtClient : public CKeptPullClient {
public:
    CSrtClient();
    ~CSrtClient() override;

    bool start(const char *url, const char *user, const char *pass) override;
    void stop() override;

    int srt_start(const char *url, const char *user, const char *pass);
    int srt_stop();

    // ---- state (public for the tests) ----
    char url[512] = "";
    char host[128] = "";
    char streamid[256] = "";
    int port = 0;
    int sock = -1;
    int eid = -1;
    std::atomic<bool> running{false};
    std::atomic<bool> video_posted{false};
    std::atomic<bool> audio_posted{false};
    std::thread rx;
    TS_PARSER ts;

    int srt_connect();
    void rx_thread();
    static void srt_es_rx(uint8_t *data, int len, int type, int64_t pts, void *user);
    void nal_split(uint8_t *data, int len, const PULL_TIME &t, bool h265);
    void adts_split(uint8_t *data, int len, int64_t pts);
};
