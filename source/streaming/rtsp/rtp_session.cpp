// The RTP sender on a session's tracks. rsua_tx writes each interleaved
// packet whole under the session's send lock, so a send cut short by a full
// socket is finished before another packet (or a response) may start.

#include "streaming/rtsp/rtp_session.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/log.h"
#include "foundation/net_util.h"
#include "streaming/rtp/rtp.h"
#include "streaming/rtsp/rtsp_session.h"

// What the send callbacks get back as ctx. It lives on the stack of the function that starts the
// send, so it must not be kept beyond that call.
struct RTP_TX_CTX {
    RSUA *rua;
    int track;
};

int rtp_tcp_tx(RSUA *p_rua, uint8_t *data, int len)
{
    if (!p_rua)
        return -1;
    if (!(p_rua->flags & RSUA_F_SENDING))
        return 0;
    return rsua_tx(p_rua, data, len);
}

// The destination of a track's RTP (rtcp = 0) or RTCP (rtcp = 1) packets.
static int udp_dest(RSUA *p_rua, int track, int rtcp, sockaddr_storage *dst, socklen_t *dst_len)
{
    // RTCP uses the port after RTP's, for a group as well: client_port 5000 gives 5000 with rtcp =
    // 0 and 5001 with rtcp = 1.
    uint16_t port = (uint16_t)(p_rua->track[track].client_port + rtcp);
    memset(dst, 0, sizeof(*dst));
    if (p_rua->flags & RSUA_F_UNICAST) {
        if (p_rua->v4_peer) {
            sockaddr_in *a = (sockaddr_in *)dst;
            *a = p_rua->peer4;
            a->sin_port = htons(port);
            *dst_len = sizeof(*a);
            return 1;
        }
        if (p_rua->v6_peer) {
            sockaddr_in6 *a = (sockaddr_in6 *)dst;
            *a = p_rua->peer6;
            a->sin6_port = htons(port);
            *dst_len = sizeof(*a);
            return 1;
        }
        // A unicast session without a peer address has no destination; going on from here would
        // send its media to the group instead.
        return 0;
    }
    // The group is resolved on each call, so once per packet. Unlike the unicast branch, IPv6 wins
    // when both families are present.
    NET_ADDR na;
    if (!get_address_by_name(p_rua->track[track].mc_group, 1, &na))
        return 0;
    if (na.has_ipv6) {
        sockaddr_in6 *a = (sockaddr_in6 *)dst;
        *a = na.ipv6;
        a->sin6_port = htons(port);
        *dst_len = sizeof(*a);
    } else if (na.has_ipv4) {
        sockaddr_in *a = (sockaddr_in *)dst;
        *a = na.ipv4;
        a->sin_port = htons(port);
        *dst_len = sizeof(*a);
    } else {
        return 0;
    }
    return 1;
}

// The socket and destination of a track's RTP (rtcp = 0) or RTCP (1): -1
// when the track has neither.
static int udp_target(RSUA *p_rua, int track, int rtcp, sockaddr_storage *dst, socklen_t *dst_len)
{
    // The track range is tested before udp_dest, which indexes the track array with it. A track
    // without a socket yields its negative descriptor, so callers test for any value below 0.
    if (!p_rua || track < 0 || track >= RSUA_TRACK_NUM || !udp_dest(p_rua, track, rtcp, dst, dst_len))
        return -1;
    return rtcp ? p_rua->track[track].rtcp_fd : p_rua->track[track].rtp_fd;
}

int rtp_udp_tx(RSUA *p_rua, int track, uint8_t *data, int len)
{
    sockaddr_storage dst;
    socklen_t dst_len = 0;
    int fd = udp_target(p_rua, track, 0, &dst, &dst_len);
    if (fd < 0)
        return -1;
    // Tested after the target, so a missing socket or destination reports -1 even while the
    // session is not sending.
    if (!(p_rua->flags & RSUA_F_SENDING))
        return 0;
    return rtp_sock_send_all(fd, data, len, &dst, (int)dst_len, &p_rua->flags, RSUA_F_SENDING, __func__);
}

// Does not look at RSUA_F_SENDING, so RTCP over UDP still goes out with the flag clear, while
// interleaved RTCP passes through rtp_tcp_tx and is dropped with 0.
int rtcp_udp_tx(RSUA *p_rua, int track, uint8_t *data, int len)
{
    sockaddr_storage dst;
    socklen_t dst_len = 0;
    int fd = udp_target(p_rua, track, 1, &dst, &dst_len);
    if (fd < 0)
        return -1;
    ssize_t n = sendto(fd, data, (size_t)len, MSG_NOSIGNAL, (sockaddr *)&dst, dst_len);
    // A failed sendto returns -1, which is also below len, so this one test logs both errors and
    // short sends; the result is returned unchanged either way.
    if (n < len) {
        char ip[INET6_ADDRSTRLEN] = "";
        if (dst.ss_family == AF_INET)
            inet_ntop(AF_INET, &((sockaddr_in *)&dst)->sin_addr, ip, sizeof ip);
        else
            inet_ntop(AF_INET6, &((sockaddr_in6 *)&dst)->sin6_addr, ip, sizeof ip);
        log_fn(LOG_LVL_ERROR, "slen = %d, size = %d, ip=%s\r\n", (int)n, len, ip);
    }
    return (int)n;
}

static int ctx_rtp_send(void *ctx, uint8_t *data, int len)
{
    RTP_TX_CTX *c = (RTP_TX_CTX *)ctx;
    if (c->rua->flags & RSUA_F_INTERLEAVED)
        return rtp_tcp_tx(c->rua, data, len);
    return rtp_udp_tx(c->rua, c->track, data, len);
}

static int ctx_rtcp_send(void *ctx, uint8_t *data, int len)
{
    RTP_TX_CTX *c = (RTP_TX_CTX *)ctx;
    if (c->rua->flags & RSUA_F_INTERLEAVED)
        return rtp_tcp_tx(c->rua, data, len);
    return rtcp_udp_tx(c->rua, c->track, data, len);
}

// Describes the transport for one packet. The callbacks read RSUA_F_INTERLEAVED from the session
// again when they send, so that flag must not change while a packet is being built.
static void session_link(RSUA *p_rua, RTP_TX_CTX *ctx, RTP_TX_LINK *link)
{
    link->interleaved = (p_rua->flags & RSUA_F_INTERLEAVED) ? 1 : 0;
    link->replay = (p_rua->flags & RSUA_F_REPLAY) ? 1 : 0;
    link->srtp = (p_rua->flags & RSUA_F_SRTP) ? 1 : 0;
    link->rtp_send = ctx_rtp_send;
    link->rtcp_send = ctx_rtcp_send;
    link->ctx = ctx;
}

// The payloads cut by the packetisers below arrive here through session_payload_tx. rtp_tx_packet
// gets the track's RTP state and the link, whose callbacks lead back to this session's transport.
int rtp_build(RSUA *p_rua, int track, uint8_t *payload, int len, uint32_t ts, int marker)
{
    if (!p_rua || track < 0 || track >= RSUA_TRACK_NUM)
        return -1;
    RTP_TX_CTX ctx = {p_rua, track};
    RTP_TX_LINK link;
    session_link(p_rua, &ctx, &link);
    return rtp_tx_packet(&p_rua->track[track].rtp, &link, payload, len, ts, marker, rtp_ntp_now_us());
}

// ts and ntp_us go into one report and must name the same instant, since a receiver uses the pair
// to line up the tracks.
void rtcp_build(RSUA *p_rua, int track, uint32_t ts, uint64_t ntp_us)
{
    if (!p_rua || track < 0 || track >= RSUA_TRACK_NUM)
        return;
    RTP_TX_CTX ctx = {p_rua, track};
    RTP_TX_LINK link;
    session_link(p_rua, &ctx, &link);
    rtcp_tx_report(&p_rua->track[track].rtp, &link, ts, ntp_us);
}

void rtcp_bye(RSUA *p_rua, int track)
{
    if (!p_rua || track < 0 || track >= RSUA_TRACK_NUM)
        return;
    RTP_TX_CTX ctx = {p_rua, track};
    RTP_TX_LINK link;
    session_link(p_rua, &ctx, &link);
    RTP_TRACK *trk = &p_rua->track[track].rtp;
    // The track's current RTP timestamp is loaded atomically, as another thread may be writing it.
    // The final argument 1 is what sets this report apart from the one rtcp_build sends.
    rtcp_tx_report(trk, &link, std::atomic_ref<uint32_t>(trk->timestamp).load(), rtp_ntp_now_us(), 1);
}

// 1 when an RTCP packet's sender SSRC is one of the session's tracks'.
static int rtcp_is_own(RSUA *p_rua, const uint8_t *pkt)
{
    // The sender SSRC sits in bytes 4 to 7 in network order: 12 34 56 78 (hex) becomes 0x12345678.
    // The caller must have checked that at least 8 bytes arrived.
    uint32_t ssrc = (uint32_t)pkt[4] << 24 | (uint32_t)pkt[5] << 16 | (uint32_t)pkt[6] << 8 | pkt[7];
    for (const auto &t : p_rua->track)
        if (t.pt_count && t.rtp.ssrc == ssrc)
            return 1;
    return 0;
}

void rtsp_rtcp_rx_thread(RSUA *p_rua)
{
    uint8_t buf[2048];
    // The flag is reloaded on each turn, and poll waits at most 1000 ms, so the thread can take
    // about a second to end after the flag is cleared.
    while (rsua_flags(p_rua).load() & RSUA_F_RTCP_RX) {
        pollfd fds[RSUA_TRACK_NUM];
        int n = 0;
        // The set is rebuilt on each turn to follow changes of the tracks' sockets. Tracks may
        // share a socket, which is polled once: descriptors 7, 7, -1 and 9 give 7 and 9.
        for (int i = 0; i < RSUA_TRACK_NUM; i++) {
            int fd = p_rua->track[i].rtcp_fd;
            bool dup = false;
            for (int k = 0; k < n; k++)
                dup = dup || fds[k].fd == fd;
            if (fd >= 0 && !dup)
                fds[n++] = {fd, POLLIN, 0};
        }
        // With no socket open, n is 0 and poll simply sleeps for the second.
        int r = poll(fds, (nfds_t)n, 1000);
        if (r == 0)
            continue;
        if (r < 0) {
            // Keeps a lasting poll error from turning the loop into a busy spin.
            usleep(10000);
            continue;
        }
        for (int k = 0; k < n; k++) {
            // POLLERR is taken too: recvfrom collects the pending socket error, which would
            // otherwise make poll return at once again and again.
            if (!(fds[k].revents & (POLLIN | POLLERR)))
                continue;
            // poll can report a datagram that is then discarded. A blocking read would stall the
            // other sockets and the check of the stop flag; EAGAIN is ignored below instead.
            ssize_t got = recvfrom(fds[k].fd, buf, sizeof buf, MSG_DONTWAIT, nullptr, nullptr);
            if (got >= 0) {
                // Any RTCP from the client keeps the session alive; the
                // reports themselves are not read. A group socket also
                // hears the server's own reports, which must not.
                if (got >= 8 && rtcp_is_own(p_rua, buf))
                    continue;
                rsua_touch(p_rua);
            } else if (errno != EAGAIN && errno != EINTR) {
                log_fn(LOG_LVL_ERROR, "recvfrom return %d,err[%s]!!!\r\n", (int)got,
                       strerror(errno));
            }
        }
    }
}

void rtsp_media_replay_ntp(RSUA *p_rua, int track)
{
    if (!p_rua || track < 0 || track > 2)
        return;
    uint64_t us;
    if ((p_rua->flags & RSUA_F_RANGE) && p_rua->range_clock) {
        // Unsigned 32-bit subtraction stays right when the millisecond counter wraps: replay_tick
        // 0xFFFFFF00 and a counter of 0x100 give 0x200, so 512 ms.
        uint32_t elapsed = (uint32_t)sys_monotonic_ms() - std::atomic_ref<uint32_t>(p_rua->replay_tick).load();
        int64_t start = p_rua->range_start;
        // A range_end of 0 means no end. With start 1000, end 1010 and 12000 ms elapsed, 1012 is
        // past the end, so the time is held at 1010.
        if (p_rua->range_end && p_rua->range_end < start + (int64_t)(elapsed / 1000))
            us = (uint64_t)p_rua->range_end * 1000000;
        else
            us = (uint64_t)start * 1000000 + (uint64_t)elapsed * 1000;
    } else {
        sys_timeval tv;
        sys_gettimeofday(&tv);
        us = (uint64_t)tv.sec * 1000000 + tv.usec;
    }
    // Cuts the time to whole milliseconds (1234567 becomes 1234000), then shifts it from the Unix
    // epoch to the NTP epoch of 1900.
    us = us / 1000 * 1000 + NTP_UNIX_OFFSET * 1000000ULL;
    rtp_ntp_split(us, &p_rua->track[track].rtp.replay_ntp_sec, &p_rua->track[track].rtp.replay_ntp_frac);
}

// ---- packetisers on the session ---------------------------------------------------------

static int session_payload_tx(void *ctx, uint8_t *payload, int len, uint32_t ts, int marker)
{
    RTP_TX_CTX *c = (RTP_TX_CTX *)ctx;
    return rtp_build(c->rua, c->track, payload, len, ts, marker);
}

// Points the sink at the caller's ctx and at the track's replay_ext, so ctx->track must be set and
// valid before this call.
static void session_sink(RSUA *p_rua, RTP_TX_CTX *ctx, RTP_PACK_SINK *sink)
{
    sink->tx = session_payload_tx;
    sink->ctx = ctx;
    sink->replay_ext = &p_rua->track[ctx->track].rtp.replay_ext;
    // ONVIF replay with "Frames: intra" sends key-frame units only.
    sink->intra_only = (p_rua->flags & RSUA_F_REPLAY) && p_rua->frames_mode == 2;
}

// rtp_h264_pack gets its way out through sink.tx, which leads to rtp_build for the video track.
// p_rua must not be null, because session_sink reads its flags first.
int rtp_h264_video_tx(RSUA *p_rua, uint8_t *frame, int len, uint32_t ts)
{
    RTP_TX_CTX ctx = {p_rua, RSUA_TRACK_VIDEO};
    RTP_PACK_SINK sink;
    session_sink(p_rua, &ctx, &sink);
    return rtp_h264_pack(&sink, frame, len, ts);
}

int rtp_h265_video_tx(RSUA *p_rua, uint8_t *frame, int len, uint32_t ts)
{
    RTP_TX_CTX ctx = {p_rua, RSUA_TRACK_VIDEO};
    RTP_PACK_SINK sink;
    session_sink(p_rua, &ctx, &sink);
    return rtp_h265_pack(&sink, frame, len, ts);
}

int rtp_jpeg_video_tx(RSUA *p_rua, uint8_t *frame, int len, uint32_t ts)
{
    RTP_TX_CTX ctx = {p_rua, RSUA_TRACK_VIDEO};
    RTP_PACK_SINK sink;
    session_sink(p_rua, &ctx, &sink);
    // RTP/JPEG carries the picture size in its payload header, so media.video must hold width and
    // height before the first frame.
    return rtp_jpeg_pack(&sink, frame, len, ts, p_rua->media.video.width, p_rua->media.video.height);
}

int rtp_chunk_tx(RSUA *p_rua, int track, uint8_t *frame, int len, uint32_t ts)
{
    if (!p_rua || track < 0 || track >= RSUA_TRACK_NUM)
        return -1;
    RTP_TX_CTX ctx = {p_rua, track};
    RTP_PACK_SINK sink;
    session_sink(p_rua, &ctx, &sink);
    // Clears the pointer session_sink has just set, so it must come after that call; chunked media
    // is packed without the replay extension state.
    sink.replay_ext = nullptr;
    return rtp_chunk_pack(&sink, frame, len, ts);
}

int rtp_aac_audio_tx(RSUA *p_rua, uint8_t *frame, int len, uint32_t ts)
{
    RTP_TX_CTX ctx = {p_rua, RSUA_TRACK_AUDIO};
    RTP_PACK_SINK sink;
    session_sink(p_rua, &ctx, &sink);
    sink.replay_ext = nullptr;
    return rtp_aac_pack(&sink, frame, len, ts);
}

// ---- the tracks' sockets ---------------------------------------------------------------

int rsua_udp_socket(int family, const char *name)
{
    // SOCK_CLOEXEC keeps the descriptor from leaking into programs the process starts.
    int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log_func(LOG_LVL_ERROR, name, "socket SOCK_DGRAM error!\r\n");
        return -1;
    }
    // A refused buffer size is only a warning: the socket still works with the system's default.
    int size = RTSP_SOCK_BUF;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0)
        log_func(LOG_LVL_WARN, name, "setsockopt SO_SNDBUF error!\r\n");
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0)
        log_func(LOG_LVL_WARN, name, "setsockopt SO_RCVBUF error!\r\n");
    return fd;
}

int rsua_init_udp_connection(const sockaddr *local, int port)
{
    int fd = rsua_udp_socket(local->sa_family, __func__);
    if (fd < 0)
        return -1;
    sockaddr_storage a{};
    socklen_t alen;
    // The address is copied by its family's size into local storage, so the caller's address keeps
    // its own port. Any family other than AF_INET6 is read as IPv4.
    if (local->sa_family == AF_INET6) {
        memcpy(&a, local, sizeof(sockaddr_in6));
        reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port = htons((uint16_t)port);
        alen = sizeof(sockaddr_in6);
    } else {
        memcpy(&a, local, sizeof(sockaddr_in));
        reinterpret_cast<sockaddr_in *>(&a)->sin_port = htons((uint16_t)port);
        alen = sizeof(sockaddr_in);
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), alen) != 0) {
        // Logged before close, which may overwrite errno.
        log_fn(LOG_LVL_ERROR, "Bind udp socket fail, port = %d, error = %s\r\n",
               port, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}
