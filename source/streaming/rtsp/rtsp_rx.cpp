// RTSP receive path: one thread accepts connections on the RTSP and RTSPS
// listeners, shakes hands with RTSPS clients and refuses those beyond the
// sessions (the door below), reads every session and cuts its byte stream
// into requests (posted to the task queue) and '$' interleaved packets.
// Nothing on this thread waits on one peer: every socket it reads is
// polled, every step is non-blocking.

#include "streaming/rtsp/rtsp_rx.h"
#include "streaming/rtsp/rtsp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "foundation/net_util.h"
#include "foundation/str_util.h"
#include "streaming/rtsp/rtsp_backchannel.h"
#include "streaming/rtsp/rtsp_msg.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/rtsp_srtp.h"

static const char *ssl_reason()
{
    unsigned long e = ERR_get_error();
    const char *r = e ? ERR_reason_error_string(e) : nullptr;
    return r ? r : "unknown";
}

static void rtsp_peer_text(const sockaddr_storage &peer, char *text, size_t size, unsigned *port)
{
    text[0] = '\0';
    *port = 0;
    if (peer.ss_family == AF_INET6) {
        const sockaddr_in6 *a = reinterpret_cast<const sockaddr_in6 *>(&peer);
        inet_ntop(AF_INET6, &a->sin6_addr, text, (socklen_t)size);
        *port = ntohs(a->sin6_port);
    } else {
        const sockaddr_in *a = reinterpret_cast<const sockaddr_in *>(&peer);
        inet_ntop(AF_INET, &a->sin_addr, text, (socklen_t)size);
        *port = ntohs(a->sin_port);
    }
}

// ---- the door: connections that are not sessions yet --------------------------------
// Everything here runs on the receive thread, one non-blocking step at a
// time as a connection's bytes come, so no peer can hold the thread:
// - an RTSPS connection shakes hands here (at most RTSP_TLS_ACCEPT_MS) and
//   takes a session only once its handshake is done, so a half-open
//   handshake holds neither the thread nor a slot;
// - a connection for which no session can be had (the four are taken and
//   none may give way) is told so: its first request (awaited at most
//   RTSP_REFUSE_WAIT_MS) is answered "453 Not Enough Bandwidth" with its
//   CSeq, then the connection is closed gently (RTSP_DOOR_LINGER_MS), so
//   the answer is not lost to a reset.
// When the table is full, room is made for the newcomer (door_make_room).

enum RTSP_DOOR_STATE { DOOR_FREE = 0, DOOR_HANDSHAKE, DOOR_REFUSED, DOOR_CLOSING };

struct RTSP_DOOR {
    int state;
    int fd;
    SSL *ssl;
    RTSP_LISTENER *lis;
    int family;
    sockaddr_storage peer;
    short events;               // what the handshake waits for
    uint64_t since_ms;          // entered the door
    uint64_t deadline_ms;       // of the current state
    char buf[RTSP_RX_BUF_SIZE + 1];     // the first request of a refused client
    int len;
};

static RTSP_DOOR g_door[RTSP_DOOR_MAX];

static void door_close(RTSP_DOOR *d)
{
    if (d->ssl)
        SSL_free(d->ssl);
    if (d->fd >= 0)
        close(d->fd);
    d->ssl = nullptr;
    d->fd = -1;
    d->state = DOOR_FREE;
}

static void door_refuse(RTSP_DOOR *d);
static int door_read(RTSP_DOOR *d, char *buf, int len);

// Makes room at a full door: an entry closing already goes first (it has
// its answer), then the one refused the longest, which is answered now
// with what it sent so far; only a TLS handshake that is not done yet (no
// way to answer it) is dropped without a word.
static void door_make_room()
{
    RTSP_DOOR *victim = nullptr;
    auto rank = [](const RTSP_DOOR &e) { return e.state == DOOR_CLOSING ? 0 : e.state == DOOR_REFUSED ? 1 : 2; };
    for (RTSP_DOOR &e : g_door)
        if (!victim || rank(e) < rank(*victim) || (rank(e) == rank(*victim) && e.since_ms < victim->since_ms))
            victim = &e;
    log_fn_limited(LOG_LVL_WARN, "door full, the longest waiting connection is answered at once\r\n");
    if (victim->state == DOOR_REFUSED) {
        door_refuse(victim);
        // What the peer sent meanwhile is taken, so that the close ends the
        // connection with the answer, not with a reset.
        char drop[512];
        while (door_read(victim, drop, sizeof(drop)) > 0) {
        }
    }
    door_close(victim);
}

static RTSP_DOOR *door_add(int state, int fd, SSL *ssl, RTSP_LISTENER *lis, int family, const sockaddr_storage &peer)
{
    RTSP_DOOR *d = nullptr;
    for (RTSP_DOOR &e : g_door)
        if (e.state == DOOR_FREE)
            d = &e;
    if (!d) {
        door_make_room();
        for (RTSP_DOOR &e : g_door)
            if (e.state == DOOR_FREE)
                d = &e;
    }
    d->state = state;
    d->fd = fd;
    d->ssl = ssl;
    d->lis = lis;
    d->family = family;
    d->peer = peer;
    d->events = POLLIN;
    d->since_ms = sys_monotonic_ms();
    d->deadline_ms = d->since_ms + (state == DOOR_HANDSHAKE ? RTSP_TLS_ACCEPT_MS : RTSP_REFUSE_WAIT_MS);
    d->len = 0;
    return d;
}

// One non-blocking read: bytes, 0 nothing now, -1 closed or failed.
static int door_read(RTSP_DOOR *d, char *buf, int len)
{
    if (d->ssl) {
        int r = SSL_read(d->ssl, buf, len);
        if (r > 0)
            return r;
        int err = SSL_get_error(d->ssl, r);
        ERR_clear_error();
        return (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) ? 0 : -1;
    }
    ssize_t r = recv(d->fd, buf, len, MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    return r > 0 ? (int)r : -1;
}

// The 453 answer (with the CSeq of the request, when one came), then the
// gentle close: no more is sent, what still comes is read and dropped
// until the peer closes or the linger ends.
static void door_refuse(RTSP_DOOR *d)
{
    char cseq[32] = "";
    d->buf[d->len] = '\0';
    for (char *line = d->buf; line && *line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : nullptr) {
        if (strncasecmp(line, "CSeq:", 5) != 0)
            continue;
        const char *v = line + 5;
        v += strspn(v, " \t");
        size_t n = strspn(v, "0123456789");
        if (n > 0 && n < sizeof(cseq))
            str_copy_n(cseq, v, n);
        break;
    }
    char text[256];
    int n = snprintf(text, sizeof(text), "RTSP/1.0 453 Not Enough Bandwidth\r\n%s%s%sServer: %s\r\n\r\n",
                     cseq[0] ? "CSeq: " : "", cseq, cseq[0] ? "\r\n" : "", g_rtsp.banner);
    // A fresh connection takes these few bytes at once; one that does not
    // is not waited for.
    if (d->ssl) {
        if (SSL_write(d->ssl, text, n) <= 0)
            ERR_clear_error();
        SSL_shutdown(d->ssl);
        ERR_clear_error();
    } else if (send(d->fd, text, n, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        log_fn(LOG_LVL_DEBUG, "send failed, err=%s\r\n", strerror(errno));
    }
    shutdown(d->fd, SHUT_WR);
    d->state = DOOR_CLOSING;
    d->events = POLLIN;
    d->deadline_ms = sys_monotonic_ms() + RTSP_DOOR_LINGER_MS;
}

static void door_step(RTSP_DOOR *d, bool expired);

// A connection ready for RTSP (TCP accepted, or its TLS handshake done)
// takes a session, or is refused at the door. The session, or null.
static RSUA *rtsp_admit(int fd, SSL *ssl, RTSP_LISTENER *lis, int family, const sockaddr_storage &peer)
{
    char text[INET6_ADDRSTRLEN];
    unsigned port;
    rtsp_peer_text(peer, text, sizeof(text), &port);
    RSUA *p = rtsp_get_idle_rua();
    if (!p) {
        log_fn_limited(LOG_LVL_ERROR, "rua_get_idle_rua return NULL, [%s:%u] refused (453)\r\n", text, port);
        RTSP_DOOR *d = door_add(DOOR_REFUSED, fd, ssl, lis, family, peer);
        // A TLS session may hold the request already, out of the socket's sight.
        if (ssl)
            door_step(d, false);
        return nullptr;
    }
    if (family == AF_INET6 && peer.ss_family == AF_INET6) {
        p->v6_peer = 1;
        memcpy(&p->peer6, &peer, sizeof(p->peer6));
    } else {
        p->v4_peer = 1;
        memcpy(&p->peer4, &peer, sizeof(p->peer4));
    }
    // Publish the socket last: the receive loop polls sessions with a socket.
    {
        std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
        if (ssl) {
            p->flags |= RSUA_F_TLS;
            p->ssl = ssl;
        }
        p->fd = fd;
    }
    log_print(LOG_LVL_INFO, "new user over tcp from [%s:%u]\r\n", text, port);
    return p;
}

static void rtsp_listen_rx(RTSP_LISTENER *lis, int lfd, int family)
{
    sockaddr_storage peer{};
    socklen_t plen = sizeof(peer);
    int fd = accept4(lfd, reinterpret_cast<sockaddr *>(&peer), &plen, SOCK_CLOEXEC);
    if (fd < 0) {
        log_fn_limited(LOG_LVL_ERROR, "accept ret error[%d]\r\n", errno);
        return;
    }
    int on = 1, sz = RTSP_SOCK_BUF;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0)
        log_fn(LOG_LVL_WARN, "setsockopt TCP_NODELAY error[%d]\r\n", errno);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sz, sizeof(sz)) != 0)
        log_fn(LOG_LVL_WARN, "setsockopt SO_SNDBUF error[%d]\r\n", errno);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &sz, sizeof(sz)) != 0)
        log_fn(LOG_LVL_WARN, "setsockopt SO_RCVBUF error[%d]\r\n", errno);

    if (!lis->ssl_ctx) {
        rtsp_admit(fd, nullptr, lis, family, peer);
        return;
    }
    // A TLS session's socket stays non-blocking: the handshake goes step
    // by step at the door, and a record that arrives in pieces must not
    // hold the receive thread inside SSL_read later.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    SSL *ssl = SSL_new(lis->ssl_ctx);
    if (!ssl) {
        log_fn(LOG_LVL_ERROR, "SSL_new failed, %s\r\n", ssl_reason());
        close(fd);
        return;
    }
    SSL_set_fd(ssl, fd);
    door_add(DOOR_HANDSHAKE, fd, ssl, lis, family, peer);
}

static void rtsp_rx_session_at(uint32_t index, uint32_t gen, int fd);

// One step of a door entry whose socket stirred (or whose time ran out).
static void door_step(RTSP_DOOR *d, bool expired)
{
    char text[INET6_ADDRSTRLEN];
    unsigned port;
    rtsp_peer_text(d->peer, text, sizeof(text), &port);
    switch (d->state) {
    case DOOR_HANDSHAKE: {
        int r = SSL_accept(d->ssl);
        if (r == 1) {
            int fd = d->fd;
            SSL *ssl = d->ssl;
            RTSP_LISTENER *lis = d->lis;
            int family = d->family;
            sockaddr_storage peer = d->peer;
            d->state = DOOR_FREE;       // the socket goes on, to a session or to a refusal
            d->fd = -1;
            d->ssl = nullptr;
            RSUA *p = rtsp_admit(fd, ssl, lis, family, peer);
            // A request may have come with the handshake's last bytes.
            if (p)
                rtsp_rx_session_at(rtsp_get_rua_index(p), p->gen, fd);
            return;
        }
        int err = SSL_get_error(d->ssl, r);
        if ((err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) && !expired) {
            d->events = err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            ERR_clear_error();
            return;
        }
        if (expired)
            log_fn_limited(LOG_LVL_WARN, "TLS handshake of [%s:%u] not done within %d ms\r\n", text, port,
                           RTSP_TLS_ACCEPT_MS);
        else
            log_fn_limited(LOG_LVL_ERROR, "SSL_accept failed, %s\r\n", ssl_reason());
        ERR_clear_error();
        door_close(d);
        return;
    }
    case DOOR_REFUSED: {
        int r = 0;
        while (d->len < (int)sizeof(d->buf) - 1 &&
               (r = door_read(d, d->buf + d->len, (int)sizeof(d->buf) - 1 - d->len)) > 0) {
            d->len += r;
            d->buf[d->len] = '\0';
            if (strstr(d->buf, "\r\n\r\n"))
                break;
        }
        if (r < 0) {
            door_close(d);
        } else if (expired || strstr(d->buf, "\r\n\r\n") || d->len >= (int)sizeof(d->buf) - 1) {
            door_refuse(d);
        }
        return;
    }
    case DOOR_CLOSING: {
        char drop[512];
        int r;
        while ((r = door_read(d, drop, sizeof(drop))) > 0) {
        }
        if (r < 0 || expired)
            door_close(d);
        return;
    }
    default:
        return;
    }
}

// One read into buf: bytes read, 0 when a TLS session has no whole record
// yet, -1 when the connection is gone.
static int rtsp_read(RSUA *p_rua, void *buf, int len)
{
    if (len <= 0)
        return -1;
    if (p_rua->ssl) {
        std::lock_guard<std::mutex> guard(p_rua->tls_lock);
        int r = SSL_read(p_rua->ssl, buf, len);
        if (r > 0)
            return r;
        int err = SSL_get_error(p_rua->ssl, r);
        return (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) ? 0 : -1;
    }
    int r = (int)recv(p_rua->fd, buf, len, 0);
    if (r < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;
    return r > 0 ? r : -1;
}

void rtsp_pkt_complete(RSUA *p_rua)
{
    if (!p_rua->pkt_buf || p_rua->pkt_recv < p_rua->pkt_total)
        return;
    std::unique_ptr<uint8_t[]> pkt = std::move(p_rua->pkt_buf);
    int total = p_rua->pkt_total;
    p_rua->pkt_total = p_rua->pkt_recv = 0;
    rtsp_interleaved_rx(p_rua, pkt.get(), total);
}

static int rtsp_tcp_rx(RSUA *p_rua)
{
    if (p_rua->fd < 0)
        return 0;
    if (p_rua->pkt_buf) {
        int r = rtsp_read(p_rua, p_rua->pkt_buf.get() + p_rua->pkt_recv, p_rua->pkt_total - p_rua->pkt_recv);
        if (r < 0) {
            log_fn_limited(LOG_LVL_WARN, "ret=%d, err=%s\r\n", r, strerror(errno));
            return 0;
        }
        p_rua->pkt_recv += r;
        rtsp_pkt_complete(p_rua);
        return 1;
    }
    int r = rtsp_read(p_rua, p_rua->rx_buf + p_rua->rx_len, RTSP_RX_BUF_SIZE - p_rua->rx_len);
    if (r < 0) {
        log_fn_limited(LOG_LVL_WARN, "ret=%d, rcv_dlen=%d, err=%s\r\n", r, p_rua->rx_len,
                       strerror(errno));
        return 0;
    }
    p_rua->rx_len += r;
    p_rua->rx_buf[p_rua->rx_len] = '\0';
    if (p_rua->rx_len > 15)
        return rtsp_data_parser(p_rua);
    return 1;
}

static void rtsp_rx_consume(RSUA *p_rua, int n)
{
    memmove(p_rua->rx_buf, p_rua->rx_buf + n, p_rua->rx_len - n);
    p_rua->rx_len -= n;
    p_rua->rx_buf[p_rua->rx_len] = '\0';
}

static char *rtsp_find_hdr_end(char *buf, int len)
{
    for (int i = 0; i + 3 < len; i++) {
        if (buf[i] == '\0')
            return nullptr;
        if (buf[i] == '\r' && buf[i + 1] == '\n' && buf[i + 2] == '\r' && buf[i + 3] == '\n')
            return buf + i + 4;
    }
    return nullptr;
}

// Parameter bodies ("position\r\n") are not name/value lines; such a body
// is kept unsplit rather than ending the session.
static bool rtsp_body_optional(const RTSP_MSG *msg)
{
    return msg->code == RTSP_M_GET_PARAMETER || msg->code == RTSP_M_SET_PARAMETER;
}

// Cuts one request out of the receive buffer: 1 posted, 0 incomplete, -1 error.
static int rtsp_msg_parser(RSUA *p_rua)
{
    char *end = rtsp_find_hdr_end(p_rua->rx_buf, p_rua->rx_len);
    if (!end)
        return 0;
    int hdr = (int)(end - p_rua->rx_buf);
    RTSP_MSG *msg = rtsp_get_msg_buf();
    if (!msg) {
        log_fn_limited(LOG_LVL_ERROR, "rtsp_get_msg_buf return null!!!\r\n");
        return -1;
    }
    if (hdr >= NET_BUF_SIZE) {
        rtsp_free_msg(msg);
        return -1;
    }
    memcpy(msg->buf, p_rua->rx_buf, hdr);
    msg->buf[hdr] = '\0';
    rtsp_log_text(LOG_LVL_DEBUG, __func__, "RX <<", msg->buf, hdr);
    int r = rtsp_msg_parse_part1(msg->buf, hdr, msg);
    if (r != hdr) {
        log_fn_limited(LOG_LVL_ERROR, "rtsp_msg_parse_part1=%d, rtsp_pkt_len=%d!!!\r\n", r, hdr);
        rtsp_free_msg(msg);
        return -1;
    }
    int used = hdr;
    if (msg->ctt_len > 0) {
        if (hdr + msg->ctt_len >= NET_BUF_SIZE) {
            log_fn_limited(LOG_LVL_ERROR, "message of %d bytes too long\r\n", hdr + msg->ctt_len);
            rtsp_free_msg(msg);
            return -1;
        }
        if (p_rua->rx_len < hdr + msg->ctt_len) {
            rtsp_free_msg(msg);
            return 0;
        }
        char *body = msg->buf + hdr + 1;
        memcpy(body, p_rua->rx_buf + hdr, msg->ctt_len);
        body[msg->ctt_len] = '\0';
        rtsp_log_text(LOG_LVL_DEBUG, __func__, "RX body <<", body, msg->ctt_len);
        int n = rtsp_line_parse(body, msg->ctt_len, '=', msg->sdp_list);
        if (n != msg->ctt_len) {
            zdrv_list_free(msg->sdp_list);
            memcpy(body, p_rua->rx_buf + hdr, msg->ctt_len);
            n = rtsp_line_parse(body, msg->ctt_len, ':', msg->sdp_list);
        }
        if (n != msg->ctt_len && rtsp_body_optional(msg)) {
            zdrv_list_free(msg->sdp_list);
            n = msg->ctt_len;
        }
        if (n != msg->ctt_len) {
            log_fn_limited(LOG_LVL_ERROR, "rtsp_msg_parse_part2 = %d, ctx_len = %d!!!\r\n", n,
                           msg->ctt_len);
            rtsp_free_msg(msg);
            return -1;
        }
        msg->body_len = n;
        used += msg->ctt_len;
    }
    while (used < p_rua->rx_len &&
           (p_rua->rx_buf[used] == '\r' || p_rua->rx_buf[used] == '\n' || p_rua->rx_buf[used] == ' '))
        used++;
    rtsp_rx_consume(p_rua, used);
    if (!rtsp_post_task(p_rua, RTSP_TASK_REQUEST, msg)) {
        rtsp_free_msg(msg);
        log_fn_limited(LOG_LVL_ERROR, FIXED_SEND_RX_MSG_FAILED);
    }
    return 1;
}

int rtsp_data_parser(RSUA *p_rua)
{
    while (p_rua->rx_len >= 16) {
        uint8_t *b = reinterpret_cast<uint8_t *>(p_rua->rx_buf);
        // A request of a method we do not know is still a request, and is
        // answered (501); only its first line tells it from garbage.
        const bool known = rtsp_is_rtsp_msg(p_rua->rx_buf);
        const int line = known || b[0] == '$' ? -1 : rtsp_is_request_line(p_rua->rx_buf, p_rua->rx_len);
        if (line == 0)
            return 1;
        if (known || line > 0) {
            int r = rtsp_msg_parser(p_rua);
            if (r < 0) {
                log_fn_limited(LOG_LVL_ERROR, "rtsp_msg_parser failed\r\n");
                return 0;
            }
            if (r == 0)
                return 1;
            continue;
        }
        if (b[0] != '$') {
            log_fn_limited(LOG_LVL_WARN, "magic[0x%02X]!!!\r\n", b[0]);
            int i;
            for (i = 1; i <= p_rua->rx_len - 4; i++)
                if (b[i] == '$' && (b[i + 1] == p_rua->track[0].rtp.interleaved || b[i + 1] == p_rua->track[1].rtp.interleaved))
                    break;
            if (i > p_rua->rx_len - 4) {
                rtsp_rx_consume(p_rua, p_rua->rx_len);
                return 1;
            }
            rtsp_rx_consume(p_rua, i);
            continue;
        }
        int total = ((b[2] << 8) | b[3]) + 4;
        if (p_rua->rx_len >= total) {
            rtsp_interleaved_rx(p_rua, b, total);
            rtsp_rx_consume(p_rua, total);
            continue;
        }
        std::unique_ptr<uint8_t[]> pkt(new (std::nothrow) uint8_t[total]);
        if (!pkt)
            return 0;
        memcpy(pkt.get(), b, p_rua->rx_len);
        p_rua->pkt_buf = std::move(pkt);
        p_rua->pkt_total = total;
        p_rua->pkt_recv = p_rua->rx_len;
        rtsp_rx_consume(p_rua, p_rua->rx_len);
        return 1;
    }
    return 1;
}

// ---- data from the client -------------------------------------------------------------------

// Packets the client sends on the session's connection: its RTCP reports
// (counted as activity by the receive path, nothing more), the audio of
// the backchannel track and the media of a recording publisher.
void rtsp_interleaved_rx(RSUA *p_rua, uint8_t *pkt, int len)
{
    // The media flags change on the send threads as they start and end.
    const uint32_t media = std::atomic_ref<uint32_t>(p_rua->media.flags).load(std::memory_order_relaxed);
    if (((p_rua->flags & RSUA_F_SRTP) || (media & MEDIA_F_PUSHER)) &&
        !rsua_srtp_interleaved_rx(p_rua, pkt, &len))
        return;
    const int plen = len - 4;
    // RTCP packet types 192-195 and 200-210 in the second byte.
    if (plen > 1 && ((pkt[5] >= 192 && pkt[5] <= 195) || (pkt[5] >= 200 && pkt[5] <= 210)))
        return;
    if ((rsua_flags(p_rua).load() & RSUA_F_BACKCHANNEL) &&
        pkt[1] == p_rua->track[RSUA_TRACK_BACKCHANNEL].rtp.interleaved) {
        rtsp_bc_data_rx(p_rua, pkt + 4, plen);
        return;
    }
    // RECORD sets the state last, after the pusher and the tracks it
    // publishes to are in place.
    const RTSP_RELAY_OPS *ops = rtsp_relay_ops();
    if (ops && p_rua->state == RSUA_STATE_RECORDING && (media & MEDIA_F_ANNOUNCED) && p_rua->media.pusher) {
        for (int i = RSUA_TRACK_VIDEO; i <= RSUA_TRACK_METADATA; i++) {
            if (p_rua->track[i].setup && pkt[1] == p_rua->track[i].rtp.interleaved) {
                ops->pusher_rx(p_rua->media.pusher, i == RSUA_TRACK_VIDEO   ? RELAY_VIDEO
                                                    : i == RSUA_TRACK_AUDIO ? RELAY_AUDIO
                                                                            : RELAY_METADATA,
                               pkt + 4, plen);
                return;
            }
        }
        return;
    }
    log_fn(LOG_LVL_TRACE, "index[%u] channel[%u] len[%d]\r\n",
           rtsp_get_rua_index(p_rua), (unsigned)pkt[1], len);
}

// ---- the receive thread ---------------------------------------------------------------

enum RX_SLOT_KIND { RX_WAKE, RX_LISTENER, RX_SESSION, RX_DOOR };

struct RX_SLOT {
    int kind;               // RX_SLOT_KIND
    int fd;
    RTSP_LISTENER *lis;     // listener slots
    int family;
    uint32_t index;         // session slots: unit index; door slots: entry index
    uint32_t gen;
};

static void rtsp_rx_session_at(uint32_t index, uint32_t gen, int fd)
{
    std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
    RSUA *p = rtsp_get_rua_by_index(index);
    // fd, gen and closing change only under rx_lock; a free unit has no socket.
    if (!p || p->gen != gen || p->fd != fd || p->fd < 0 || p->closing)
        return;
    int ok = rtsp_tcp_rx(p);
    while (ok && p->ssl && !p->closing) {
        int pending;
        {
            std::lock_guard<std::mutex> tls(p->tls_lock);
            pending = SSL_pending(p->ssl);
        }
        if (pending <= 0)
            break;
        ok = rtsp_tcp_rx(p);
    }
    if (ok)
        rsua_touch(p);
    else
        rtsp_stop_rua(p);
}

void rtsp_rx_thread()
{
    log_fn(LOG_LVL_DEBUG, "start, idx=%d\r\n", 0);
    while (g_rtsp.flags & RTSP_SRV_RX_RUN) {
        // The wake-up, two listeners of two families, the sessions, the door.
        constexpr int max_fds = 1 + 4 + RTSP_POOL_UNITS + RTSP_DOOR_MAX;
        pollfd pfds[max_fds];
        RX_SLOT slots[max_fds];
        int n = 0;
        auto add = [&](int fd, short events, const RX_SLOT &s) {
            if (fd >= 0 && n < max_fds) {
                pfds[n] = {fd, events, 0};
                slots[n++] = s;
            }
        };
        add(g_rtsp.wake_fd, POLLIN, {RX_WAKE, g_rtsp.wake_fd, nullptr, 0, 0, 0});
        for (RTSP_LISTENER *l : {&g_rtsp.rtsp, &g_rtsp.rtsps}) {
            add(l->fd4, POLLIN, {RX_LISTENER, l->fd4, l, AF_INET, 0, 0});
            add(l->fd6, POLLIN, {RX_LISTENER, l->fd6, l, AF_INET6, 0, 0});
        }
        {
            std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
            for (uint32_t i = 0; i < RTSP_POOL_UNITS; i++) {
                RSUA *p = rtsp_get_rua_by_index(i);
                if (p && p->fd >= 0 && !p->closing)
                    add(p->fd, POLLIN, {RX_SESSION, p->fd, nullptr, 0, i, p->gen});
            }
        }
        // The door's time limits are the only time-out: without entries the
        // poll waits until a socket stirs; every change of the set comes with
        // a wake-up (the stop's eventfd, a new connection, a shut socket).
        const uint64_t now = sys_monotonic_ms();
        int timeout = -1;
        for (uint32_t i = 0; i < RTSP_DOOR_MAX; i++) {
            const RTSP_DOOR &d = g_door[i];
            if (d.state == DOOR_FREE)
                continue;
            add(d.fd, d.events, {RX_DOOR, d.fd, nullptr, 0, i, 0});
            int left = d.deadline_ms > now ? (int)(d.deadline_ms - now) : 0;
            if (timeout < 0 || left < timeout)
                timeout = left;
        }
        int r = poll(pfds, n, timeout);
        if (r < 0) {
            if (errno != EINTR) {
                log_fn(LOG_LVL_ERROR, FIXED_SELECT_ERR, strerror(errno), r);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            continue;
        }
        // Sessions first: a client that hung up and connects again at once
        // finds the slot its old session gave back.
        for (int i = 0; i < n; i++) {
            if (pfds[i].revents && slots[i].kind == RX_SESSION)
                rtsp_rx_session_at(slots[i].index, slots[i].gen, slots[i].fd);
        }
        const uint64_t after = sys_monotonic_ms();
        for (int i = 0; i < n; i++) {
            if (slots[i].kind != RX_DOOR)
                continue;
            RTSP_DOOR *d = &g_door[slots[i].index];
            // The entry may have been dropped for a newcomer meanwhile.
            if (d->state == DOOR_FREE || d->fd != slots[i].fd)
                continue;
            bool expired = after >= d->deadline_ms;
            if (pfds[i].revents || expired)
                door_step(d, expired);
        }
        for (int i = 0; i < n; i++) {
            if (!pfds[i].revents)
                continue;
            if (slots[i].kind == RX_WAKE) {
                uint64_t v;
                if (read(g_rtsp.wake_fd, &v, sizeof(v)) < 0 && errno != EAGAIN)
                    log_fn(LOG_LVL_WARN, "wake read failed\r\n");
            } else if (slots[i].kind == RX_LISTENER) {
                rtsp_listen_rx(slots[i].lis, slots[i].fd, slots[i].family);
            }
        }
    }
    for (RTSP_DOOR &d : g_door)
        if (d.state != DOOR_FREE)
            door_close(&d);
    log_fn(LOG_LVL_DEBUG, "exit\r\n");
}
