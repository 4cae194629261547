#pragma once
// RTP send side: the packetisers that cut encoded frames into RTP payloads
// (RFC 6184 H.264, RFC 7798 H.265, RFC 2435 JPEG, RFC 6416 MPEG-4,
// RFC 3640 AAC, plain chunks for other audio and metadata) and the sender
// that puts the RTP header (with the ONVIF replay extension when asked) in
// front of each payload, sends RTCP sender reports on their schedule,
// protects with SRTP and hands the packet to the transport its caller
// chose (RTP_TX_LINK). What a track's packets carry lives in RTP_TRACK;
// the RTSP server's sessions embed one per track.
//
// Headers are written in place in front of the payload: a caller leaves
// RTP_HEADROOM writable bytes before every frame it hands in (the frame
// blocks of the send threads have 64). One send thread per track calls in.

#include <srtp2/srtp.h>

#include <atomic>
#include <cstdint>

#define RTP_HEADROOM 32                // '$' prefix (4) + header with replay extension (28)
#define RTP_MAX_NAL_PAYLOAD 1416        // NAL unit sent whole / bytes of a unit per fragment
#define RTP_MAX_CHUNK 1418              // MPEG-4, audio, AAC unit, metadata, JPEG payload
#define RTP_SRTP_BUF 1632               // working buffer of SRTP protection
#define RTCP_SR_LEN 60                  // sender report + SDES CNAME
#define RTCP_BYE_LEN 8                  // BYE of one source
#define RTP_CNAME "localhost.localdomain"
#define NTP_UNIX_OFFSET 2208988800ULL   // seconds from 1900 to 1970

// Replay extension flags (byte 0 of RTP_TRACK::replay_ext; byte 1 = CSeq).
enum : uint32_t {
    RTP_REPLAY_C = 0x80,    // clean point: every packet of a key-frame NAL unit
    RTP_REPLAY_E = 0x40,    // end of contiguous section (never set)
    RTP_REPLAY_D = 0x20,    // discontinuity: first packet after an "Immediate: yes" PLAY
};

// ---- sender core -------------------------------------------------------------------

// The sender's state of one track: numbering, clock, counters, the report
// schedule, the replay extension words and the SRTP session that protects
// what it sends (or, on a receiving track, unprotects what arrives).
struct RTP_TRACK {
    uint16_t interleaved;           // RTP channel on an RTSP connection; RTCP uses channel + 1
    uint32_t seq;                   // next sequence number (16 bits used)
    uint32_t ssrc;
    uint32_t timestamp;             // of the last packet
    uint8_t payload_type;
    uint32_t packet_count;
    uint32_t octet_count;
    uint64_t last_sr_time;          // NTP time of the last sender report, us since 1900
    uint32_t octets_at_sr;
    uint32_t sr_sent;
    uint32_t replay_ntp_sec;
    uint32_t replay_ntp_frac;
    uint32_t replay_ext;            // byte 0 flags (C 0x80, E 0x40, D 0x20), byte 1 CSeq
    srtp_t srtp;
    // 0: a sender report gives the time of the packet it follows. Else
    // the packets carry times anchored to the wall clock (a capture
    // instant, relayed times, which need not come in order): reports give
    // the wall clock in this rate, so that every report maps the clock alike.
    uint32_t sr_clock;
};

// How the packets of one track leave; the session layer fills it per call.
struct RTP_TX_LINK {
    int interleaved;                // prefix '$', channel, length
    int replay;                     // add the ONVIF replay header extension
    int srtp;                       // protect with the track's SRTP session
    // Send one whole packet (with its '$' prefix when interleaved); the
    // transport's result: bytes sent, 0 not sending, -1 failure.
    int (*rtp_send)(void *ctx, uint8_t *data, int len);
    int (*rtcp_send)(void *ctx, uint8_t *data, int len);
    void *ctx;
};

// Sends one RTP packet of the track (a sender report after it when one is
// due). payload has RTP_HEADROOM writable bytes before it. now_ntp_us is
// the wall clock on the NTP epoch in microseconds. Returns the length sent,
// or -1. The counters and the sequence advance even when sending failed.
int rtp_tx_packet(RTP_TRACK *trk, const RTP_TX_LINK *link, uint8_t *payload, int len, uint32_t ts, int marker,
                  uint64_t now_ntp_us);
// Builds and sends the 60-byte sender report with SDES CNAME (its RTP time
// is ts, or the wall clock of ntp_us on the track's sr_clock); with bye
// set a BYE of the track's source follows in the same compound packet.
void rtcp_tx_report(RTP_TRACK *trk, const RTP_TX_LINK *link, uint32_t ts, uint64_t ntp_us, int bye = 0);
// Lays out the sender report (no prefix) into out (RTCP_SR_LEN bytes).
void rtcp_make_sr(const RTP_TRACK *trk, uint32_t ts, uint64_t ntp_us, uint8_t *out);

// The wall clock (sys_gettimeofday) cut to whole ms, on the NTP epoch, in us.
uint64_t rtp_ntp_now_us();
// NTP seconds and fraction of a time in us since 1900.
void rtp_ntp_split(uint64_t ntp_us, uint32_t *sec, uint32_t *frac);

// Sends all of data on a socket (to addr when given), retrying every 1 ms
// while the socket would block or was interrupted, and leaving early when
// *flags loses `sending`. Bytes sent, or -1 (logged with name).
int rtp_sock_send_all(int fd, const uint8_t *data, int len, const void *addr, int addr_len,
                      const std::atomic<uint32_t> *flags, uint32_t sending, const char *name);

// ---- packetisers ---------------------------------------------------------------------

// Where the packetisers hand their payloads.
struct RTP_PACK_SINK {
    // One payload (with RTP_HEADROOM writable bytes before it); the
    // transport's result, -1 on failure.
    int (*tx)(void *ctx, uint8_t *payload, int len, uint32_t ts, int marker);
    void *ctx;
    uint32_t *replay_ext;           // the track's replay word: C per NAL unit (may be null)
    int intra_only;                 // ONVIF replay with "Frames: intra": key-frame units only
};

// Annex-B frames, fragmented in place (the frame needs RTP_HEADROOM + 2 or
// 3 bytes of headroom). H.264: 1 when the frame has no start code;
// H.265: -1. Otherwise the last send result, -1 ending the frame.
int rtp_h264_pack(const RTP_PACK_SINK *sink, uint8_t *frame, int len, uint32_t ts);
int rtp_h265_pack(const RTP_PACK_SINK *sink, uint8_t *frame, int len, uint32_t ts);
// JPEG frame (baseline, standard Huffman tables): the scan bytes sent, 0
// for an empty scan, -1 for a malformed frame or a send failure. width and
// height are the session's size, used when the frame carries no SOF0.
int rtp_jpeg_pack(const RTP_PACK_SINK *sink, const uint8_t *frame, int len, uint32_t ts, int width, int height);
// The frame in chunks of at most RTP_MAX_CHUNK bytes, marker on the last:
// MPEG-4 video, G.7xx, Opus, metadata. The last send result or -1.
int rtp_chunk_pack(const RTP_PACK_SINK *sink, uint8_t *frame, int len, uint32_t ts);
// An AAC access unit (ADTS header dropped) behind RFC 3640 AU headers,
// written in place (4 bytes before each chunk).
int rtp_aac_pack(const RTP_PACK_SINK *sink, uint8_t *frame, int len, uint32_t ts);
