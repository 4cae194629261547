#pragma once
// Media pusher: a stream another program sends to the server, offered under
// a stream path. One pusher per key (the pusher suffix), reference counted
// like the proxies: the start-up list entry holds one reference, every
// session that plays or records the path holds one.
//
// Modes: TCP (one listening port per medium, RTP packets each behind a
// 4-byte header whose bytes 2-3 give the length), UDP (one datagram port
// per medium) and RTSP (fed by the RTSP server with the packets of the
// session that sent ANNOUNCE and RECORD). One receive thread serves both
// media of TCP and UDP mode; in RTSP mode over UDP the pusher reads the
// recording session's RTP sockets, which stay the session's: it opens and
// closes them, and unannounce ends the reading before the session closes
// them.
//
// A UDP medium takes datagrams only from the first source that sent one,
// until reset (the publisher went away), so a stranger cannot inject into a
// stream that is being pushed.
//
// Locks, in this order: the pusher map mutex around lookup, creation and
// release; the announcer mutex around the publisher binding and its fmtp
// texts; the depacketiser mutex around the depacketisers and the
// parameter sets they keep, held while a packet is unpacked and its frames
// go out (the relay output's locks are taken inside it). The depacketisers
// are fed by one thread at a time: the receive thread, or the RTSP
// server's receive path while a publisher is bound; the RTSP threads read
// the kept parameter sets for their fmtp lines.

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "relay/relay_output.h"
#include "streaming/rtp/rtp_rx.h"
#include "streaming/rtsp/media_pusher_list.h"
#include "streaming/rtsp/rtsp_relay.h"

enum { PUSHER_TCP_MAX_PACKET = 65532, PUSHER_UDP_MAX_PACKET = 2016 };
enum { PUSHER_VIDEO_BUF = 2 * 1024 * 1024, PUSHER_AUDIO_BUF = 8192, PUSHER_FRAME_HEADROOM = 32 };

// One medium's input: sockets, TCP framing state, the accepted UDP source.
struct PUSHER_RX {
    int listen_fd = -1;             // TCP listening or UDP datagram socket (owned)
    int conn_fd = -1;               // accepted TCP connection (owned)
    int borrowed_fd = -1;           // RTSP mode over UDP: the session's socket
    int family = AF_INET;
    uint8_t hdr[4];
    int hdr_len = 0;
    std::unique_ptr<uint8_t[]> pkt; // N + 4 bytes while a packet is read
    int pkt_len = 0;
    int pkt_got = 0;
    sockaddr_storage src{};         // first UDP source
    bool src_set = false;
};

class CMediaPusher {
public:
    explicit CMediaPusher(const RTSP_PUSHER_CFG *cfg);
    ~CMediaPusher();
    CMediaPusher(const CMediaPusher &) = delete;
    CMediaPusher &operator=(const CMediaPusher &) = delete;

    bool initialised() const { return m_inited; }
    const RTSP_PUSHER_CFG &config() const { return *m_cfg; }

    // One RTP packet of a medium.
    void videoDataRx(uint8_t *pkt, int len);
    void audioDataRx(uint8_t *pkt, int len);
    void metadataRx(uint8_t *pkt, int len);
    // Parameter sets of an announced SDP's fmtp parameters.
    void setH264Params(const char *fmtp);
    void setH265Params(const char *fmtp);
    // Drops the connections and the UDP sources; the depacketisers start
    // afresh.
    void reset();

    bool announce(const void *session, const RELAY_ANNOUNCE *a);
    // The publisher's session ends: its stream and its description go, and
    // so do the sessions that played it.
    void unannounce(const void *session);
    // A player's consumer; on an RTSP-mode pusher without a publisher it is
    // ended at once (the stream it was described went away).
    void addConsumer(RELAY_CONSUMER *c);
    bool startUdp(int video_fd, int audio_fd);

    void getVideoAuxSDPLine(char *line, int pt);
    void getAudioAuxSDPLine(char *line, int pt);
    void describe(RELAY_DESC *d);

    // Test hooks: the ports the pusher listens on (0 when none).
    int videoPort() const;
    int audioPort() const;

    int refs = 0;                   // under the pusher map mutex

private:
    std::unique_ptr<RTSP_PUSHER_CFG> m_cfg;     // first: the output's rules live in it

public:
    CRelayOutput output;

private:
    static void onVideo(uint8_t *data, int len, uint32_t ts, uint16_t seq, void *user);
    static void onAudio(uint8_t *data, int len, uint32_t ts, uint16_t seq, void *user);
    static void onMeta(uint8_t *data, int len, uint32_t ts, uint16_t seq, void *user);
    // The kept parameter sets into buf (all or none); only on the receive
    // path, which holds the depacketiser mutex.
    static int paramSets(void *owner, uint8_t *buf, int cap);
    int getParamSets(uint8_t *buf, int cap);
    int initSocket(const char *ip, int port, int mode, int *family);
    void tcpRecvThread();
    void udpRecvThread();
    void tcpListenRx(PUSHER_RX &rx);
    int tcpPacketRx(PUSHER_RX &rx, bool video);
    void udpDataRx(PUSHER_RX &rx, int fd, bool video);
    void resetMedium(bool video);
    void stopThread();
    void storeParam(RTP_PARAM_SET *slot, const uint8_t *unit, int len);

    bool m_inited = false;
    std::mutex m_rx_mutex;          // the depacketisers (m_vinfo, m_ainfo, m_minfo)
    PUSHER_RX m_vrx;
    PUSHER_RX m_arx;
    RTP_RX_INFO m_vinfo{};
    RTP_RX_INFO m_ainfo{};
    RTP_RX_INFO m_minfo{};
    std::unique_ptr<uint8_t[]> m_vbuf;
    std::unique_ptr<uint8_t[]> m_abuf;
    std::unique_ptr<uint8_t[]> m_mbuf;

    std::atomic<uint32_t> m_audio_clock{8000};    // RTP clock of the pushed audio
    std::mutex m_announcer_mutex;
    const void *m_announcer = nullptr;
    RELAY_ANNOUNCE m_announced{};

    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

CMediaPusher *media_get_pusher(const char *key, const RTSP_PUSHER_CFG *cfg);
void media_free_pusher(const char *key);
