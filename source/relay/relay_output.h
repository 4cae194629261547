#pragma once
// The output side shared by media proxies and pushers: what the source
// carries, the re-encode decisions against the output rule, the decoders
// and encoders while re-encoding, and the fan-out of every frame to the
// consumers the RTSP sessions register, with the parameter sets inserted
// for consumers that join between key frames.
//
// Frames arrive on the relay's receive thread (on_video, on_audio) with
// the time their source gave them and go to the consumers on that same
// thread, by pointer, stamped on the output clock of their medium (see
// relay_clock.h); a consumer copies what it keeps and never waits (the
// sessions' relay queues drop when full), so one slow player cannot hold
// up the source or the other players. A re-encoded picture keeps the time
// of the picture it was decoded from; re-encoded audio is stamped by the
// samples the encoder gives out.
//
// Locks: m_consumer_mutex around every walk and change of the consumers;
// m_source_mutex around the source's description, which the receive thread
// learns while the RTSP threads describe it. The decisions, decoders and
// encoders are touched only by the receive thread, except for reads of the
// decisions and of the encoders' fmtp lines by the RTSP task once the
// decision is made (the decision is stored after what it covers).
//
// A consumer's H.264 / H.265 video starts on a key frame, with the
// parameter sets ahead of it: a decoder that starts between key frames
// shows garbage until the next one. Until then its video is held back
// rather than served from a kept group of pictures: the relay keeps no
// frames (a group of pictures of a 20 Mb/s source is megabytes per path),
// and a player fed the frames since the last key frame would play that
// far behind the source for as long as it plays. A source that sends no
// key frame within RELAY_KEY_WAIT_MS (intra refresh) starts its consumers
// where they are.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "relay/pull_client.h"
#include "relay/relay_clock.h"
#include "streaming/media/audio_codec.h"
#include "streaming/media/media_codec.h"
#include "streaming/media/video_codec.h"
#include "streaming/rtsp/rtsp_relay.h"
#include "streaming/rtsp/rtsp_rules.h"

// Parameter sets of the source (H.264 SPS, PPS; H.265 VPS, SPS, PPS, each
// after a 00 00 00 01) into buf; their length, 0 when there are none.
typedef int (*relay_param_fn)(void *owner, uint8_t *buf, int cap);

enum { RELAY_DECIDE_NONE = 0, RELAY_DECIDE_RECODE = 1, RELAY_DECIDE_PASS = -1 };
enum { RELAY_KEY_WAIT_MS = 5000 };

class CRelayOutput {
public:
    // rules is the owner's copy of the output rule (gaps are filled in
    // place), or null.
    CRelayOutput(RTSP_RULES *rules, relay_param_fn params, void *owner);
    ~CRelayOutput();
    CRelayOutput(const CRelayOutput &) = delete;
    CRelayOutput &operator=(const CRelayOutput &) = delete;

    // The source, as learned: copies taken under its lock. The width and
    // height are learned from the first SPS (or JPEG header) when they are
    // 0; the audio's g726_bits are bits per coded sample.
    VIDEO_RULE source_video() const;
    AUDIO_RULE source_audio() const;
    // Changes the source's description under its lock: edit(video, audio).
    template <typename EDIT>
    void edit_source(EDIT edit)
    {
        std::lock_guard<std::mutex> g(m_source_mutex);
        edit(m_src_video, m_src_audio);
    }

    void on_video(uint8_t *data, int len, const PULL_TIME &t);
    void on_audio(uint8_t *data, int len, const PULL_TIME &t);
    // Metadata: no decision, no parameter sets.
    void on_metadata(uint8_t *data, int len, const PULL_TIME &t);
    // The source starts over (a new connection or publisher): each medium's
    // next frame takes a new offset onto the output clock.
    void restart_clocks();

    void add_consumer(RELAY_CONSUMER *c);
    void del_consumer(RELAY_CONSUMER *c);
    // Tells every consumer that the source is gone for good.
    void end_consumers();

    int need_video_recodec();
    int need_audio_recodec();
    int video_decision() const { return m_vdecision.load(); }
    int audio_decision() const { return m_adecision.load(); }
    // Fills the source's width and height from an SPS or JPEG header in
    // data while they are 0; true when they are known.
    bool learn_size_from(const uint8_t *data, int len);

    // The a=fmtp line of a re-encoded medium (500 bytes); false when that
    // medium is not re-encoded.
    bool video_encoder_fmtp(char *line, int pt);
    bool audio_encoder_fmtp(char *line, int pt);

    // What a session announces for this source: the output rule of a
    // re-encoded medium, the source's otherwise.
    void describe(RELAY_DESC *d);

private:
    static void encoded_video(uint8_t *data, int len, int info, void *user);
    static void encoded_audio(uint8_t *data, int len, int info, void *user);
    static int decoded_video(AVFrame *frame, void *user);
    static int decoded_audio(AVFrame *frame, void *user);
    void fan_out(uint8_t *data, int len, int type, uint32_t ts);
    void insert_param_sets(RELAY_CONSUMER *c, bool h265, const MEDIA_NAL_SCAN &s, uint32_t ts);
    // The output clock of audio: the encoder's rate when re-encoding, the
    // source's otherwise.
    uint32_t audio_rate() const;
    int params(uint8_t *buf, int cap) { return m_params ? m_params(m_owner, buf, cap) : 0; }

    mutable std::mutex m_source_mutex;
    VIDEO_RULE m_src_video{};
    AUDIO_RULE m_src_audio{};
    RTSP_RULES *m_rules;
    relay_param_fn m_params;
    void *m_owner;
    std::atomic<int> m_vdecision{RELAY_DECIDE_NONE};
    std::atomic<int> m_adecision{RELAY_DECIDE_NONE};
    std::unique_ptr<CVideoDecoder> m_vdec;
    std::unique_ptr<CAudioDecoder> m_adec;
    std::unique_ptr<CVideoEncoder> m_venc;
    std::unique_ptr<CAudioEncoder> m_aenc;
    std::mutex m_consumer_mutex;
    std::vector<RELAY_CONSUMER *> m_consumers;
    // The timelines of video, audio and metadata, and the time of the
    // picture being re-encoded (receive thread only).
    CRelayClock m_clock[3];
    uint32_t m_recode_ts = 0;
};

// The samples an audio frame of len bytes carries at the rate it is
// stamped in (AAC 1024; G.711 a byte per sample and channel; G.726 by its
// bits per sample; G.722 two samples a byte); 0 when it cannot be told.
int relay_audio_samples(const AUDIO_RULE &a, int len);

// Two-byte AAC-LC AudioSpecificConfig for a rate and channel count.
void relay_aac_config(int samplerate, int channels, uint8_t out[2]);

// The process-wide map of one kind of relay by key (proxies, pushers): one
// relay per key, reference counted under the map's mutex. The last release
// destroys the relay after the mutex is let go, so a relay that takes time
// to stop (joining its client's threads) holds up no other lookup.
template <typename T>
class CRelayMap {
public:
    // The relay of key with one more reference; when absent and cfg is
    // given, make(cfg) makes it (count 1). Null otherwise.
    template <typename CFG, typename MAKE>
    T *get(const char *key, const CFG *cfg, MAKE make)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        auto it = m_items.find(key);
        if (it != m_items.end()) {
            it->second->refs++;
            return it->second;
        }
        T *t = cfg ? make(cfg) : nullptr;
        if (t) {
            t->refs = 1;
            m_items[key] = t;
        }
        return t;
    }
    // Drops one reference; an unknown key changes nothing.
    void release(const char *key)
    {
        T *gone = nullptr;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            auto it = m_items.find(key);
            if (it == m_items.end() || --it->second->refs > 0)
                return;
            gone = it->second;
            m_items.erase(it);
        }
        delete gone;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, T *> m_items;
};
