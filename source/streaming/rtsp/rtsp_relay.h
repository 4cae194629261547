#pragma once
// The RTSP server's door to the relays (media proxies and pushers). The
// relays live in a layer above the server, so the server reaches them only
// through this table of operations, installed once at start-up before the
// RTSP server starts (rtsp_set_relay_ops). Without it proxy and pusher
// paths are no stream and ANNOUNCE is refused.
//
// A relay is named by an opaque pointer. A session holds one reference from
// its get to its free (by key); it registers a RELAY_CONSUMER while it sends
// and removes it before it stops.

#include <atomic>
#include <cstdint>

#include "streaming/media/media_codec.h"
#include "streaming/rtsp/rtsp_cfg.h"
#include "streaming/rtsp/media_pusher_list.h"

// A relayed frame for a consumer: data, length, media type (RELAY_VIDEO,
// RELAY_AUDIO, RELAY_METADATA), its RTP time on the medium's clock (90 kHz
// for video and metadata, the sample rate for audio) as the relay carried
// it over from the source, and the consumer's user pointer.
typedef void (*relay_frame_cb)(uint8_t *data, int len, int type, uint32_t ts, void *user);

// One frame sink of a playing session. The relay calls cb on its receive
// thread; the callback copies what it keeps and never waits.
struct RELAY_CONSUMER {
    relay_frame_cb cb;
    void *user;
    int need_params;        // 1 when added: video starts on a key frame, parameter sets ahead of it
    int active;
    uint8_t last_nal;       // NAL type of the last video frame passed
    uint64_t joined_ms;     // when added (monotonic): how long it has waited for a key frame
    std::atomic<int> ended; // the relay's source is gone for good (its publisher left)
};

// What a session announces and encodes for a relay source.
struct RELAY_DESC {
    int initialised;        // the source's formats are known
    int decided;            // a re-encode decision is made for every medium present
    int slow_start;         // an on-demand source that reports its media one by one
    int down;               // the source's last attempt failed, the next one not begun
    uint32_t media;         // RTSP_RULE_VIDEO | RTSP_RULE_AUDIO
    VIDEO_RULE video;       // output rule when re-encoding, else the source's
    AUDIO_RULE audio;
};

// A session's announced stream, handed to its pusher (RTSP mode).
struct RELAY_ANNOUNCE {
    uint32_t media;                 // RTSP_RULE_VIDEO | RTSP_RULE_AUDIO
    VIDEO_RULE video;
    AUDIO_RULE audio;
    char video_fmtp[1024];          // parameters of the video a=fmtp line
    char audio_fmtp[1024];          // parameters of the AAC a=fmtp line
    int aac_sizelength;             // 13, 3, 3 when absent
    int aac_indexlength;
    int aac_indexdeltalength;
    uint8_t mp4_config[512];        // MPEG-4 "config=" bytes
    int mp4_config_len;
    int audio_clock;                // RTP clock of the audio (rtpmap, or the static payload type's)
};

enum { RELAY_VIDEO = 0, RELAY_AUDIO = 1, RELAY_METADATA = 2 };

struct RTSP_RELAY_OPS {
    // Media proxies.
    void *(*proxy_get)(const char *key, const RTSP_PROXY_CFG *cfg);
    void (*proxy_free)(const char *key);
    void (*proxy_desc)(void *proxy, RELAY_DESC *desc);
    // The a=fmtp line of a medium (RELAY_VIDEO / RELAY_AUDIO) into a
    // 500-byte buffer, or an empty text.
    void (*proxy_fmtp)(void *proxy, int medium, int pt, char *line);
    void (*proxy_add_consumer)(void *proxy, RELAY_CONSUMER *c);
    void (*proxy_del_consumer)(void *proxy, RELAY_CONSUMER *c);

    // Media pushers.
    void *(*pusher_get)(const char *key, const RTSP_PUSHER_CFG *cfg);
    void (*pusher_free)(const char *key);
    void (*pusher_desc)(void *pusher, RELAY_DESC *desc);
    void (*pusher_fmtp)(void *pusher, int medium, int pt, char *line);
    void (*pusher_add_consumer)(void *pusher, RELAY_CONSUMER *c);
    void (*pusher_del_consumer)(void *pusher, RELAY_CONSUMER *c);
    // Binds session as the pusher's publisher with its announced stream;
    // false when another session publishes already.
    bool (*pusher_announce)(void *pusher, const void *session, const RELAY_ANNOUNCE *a);
    // Unbinds that session (nothing when it is not the publisher): the UDP
    // input ends and the depacketisers start afresh.
    void (*pusher_unannounce)(void *pusher, const void *session);
    // One RTP packet of the publisher (RELAY_VIDEO, RELAY_AUDIO, RELAY_METADATA).
    void (*pusher_rx)(void *pusher, int medium, uint8_t *pkt, int len);
    // RECORD over UDP: the pusher reads the session's RTP sockets (-1 for
    // none) until pusher_unannounce. The session keeps them and closes them
    // after the unannounce.
    bool (*pusher_start_udp)(void *pusher, int video_fd, int audio_fd);
};

// Installs the relay operations (null removes them); call before rtsp_start.
void rtsp_set_relay_ops(const RTSP_RELAY_OPS *ops);
// The installed operations, or null.
const RTSP_RELAY_OPS *rtsp_relay_ops();
