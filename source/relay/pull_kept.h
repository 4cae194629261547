#pragma once
// What the RTMP and SRT clients keep for their owner from the stream
// itself: the first VPS, SPS and PPS (each with a 4-byte start code) and
// the AAC AudioSpecificConfig, written once by the receive thread (bytes
// first, then the length) and read by the owner once a length is set; and
// the no-data watch of every client's receive loops.

#include <atomic>
#include <cstdint>

#include "foundation/net_util.h"
#include "relay/pull_client.h"

enum { PULL_VPS = 0, PULL_SPS = 1, PULL_PPS = 2 };

struct PULL_KEPT {
    PULL_PARAM_SET set[3] = {};
    std::atomic<int> len[3] = {0, 0, 0};
    uint8_t aac[32] = {};
    std::atomic<int> aac_len{0};

    // Keeps unit (len bytes) as set `which` unless one is kept already or
    // it does not fit; with_start_code: the unit already begins with one.
    void keep(int which, const uint8_t *unit, int n, bool with_start_code);
    void keep_aac(const uint8_t *cfg, int n);
    bool h264(PULL_PARAM_SET *sps, PULL_PARAM_SET *pps) const;
    bool h265(PULL_PARAM_SET *vps, PULL_PARAM_SET *sps, PULL_PARAM_SET *pps) const;
    int aac_config(uint8_t *buf, int cap) const;
};

// The base of the clients that learn their stream from the stream itself
// (RTMP, SRT): the receive thread fills the kept sets and the stream
// information, and the owner's questions are answered from them.
class CKeptPullClient : public CPullClient {
public:
    PULL_STREAM_INFO stream_info() override
    {
        return PULL_STREAM_INFO{video_codec.load(), audio_codec.load(), sample_rate.load(), channels.load(), 0};
    }
    bool get_h264_params(PULL_PARAM_SET *sps, PULL_PARAM_SET *pps) override { return kept.h264(sps, pps); }
    bool get_h265_params(PULL_PARAM_SET *vps, PULL_PARAM_SET *sps, PULL_PARAM_SET *pps) override
    {
        return kept.h265(vps, sps, pps);
    }
    int get_aac_config(uint8_t *buf, int cap) override { return kept.aac_config(buf, cap); }

    // ---- state (public for the tests) ----
    PULL_KEPT kept;
    std::atomic<uint32_t> video_codec{0};
    std::atomic<uint32_t> audio_codec{0};
    std::atomic<int> sample_rate{44100};
    std::atomic<int> channels{2};
};

// The no-data watch of a receive loop. A source counts as silent when it
// delivered no frame for the threshold (seconds), whatever bytes it sent:
// a peer that talks without ever making a frame is restarted like one that
// went quiet. check() is called on every turn of the loop (the loops wake
// at least once a second) with the client's frame count; it answers the
// no-data event once when the silence is reached and the data-again event
// when frames follow it.
struct NODATA_WATCH {
    enum { NONE = 0, SILENT = 1, RESUMED = 2 };
    uint64_t frames = 0;
    uint64_t since_ms = sys_monotonic_ms();
    bool reported = false;
    int check(uint64_t count, int threshold_s)
    {
        uint64_t now = sys_monotonic_ms();
        if (count != frames) {
            frames = count;
            since_ms = now;
            bool again = reported;
            reported = false;
            return again ? RESUMED : NONE;
        }
        if (reported || now - since_ms < (uint64_t)threshold_s * 1000)
            return NONE;
        reported = true;
        return SILENT;
    }
};
