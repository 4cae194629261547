// RTSP receive path: one thread accepts connections on the RTSP and RTSPS
// listeners, reads every session and cuts its byte stream into requests
// (posted to the task queue) and '$' interleaved packets.

#include "streaming/rtsp/rtsp_rx.h"
#include "streaming/rtsp/rtsp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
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
#include "streaming/rtsp/rtsp_backchannel.h"
#include "streaming/rtsp/rtsp_msg.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/rtsp_srtp.h"

static void rtsp_touch(RSUA *p_rua)
{
    std::atomic_ref<uint32_t>(p_rua->last_active).store(rtsp_now_sec(), std::memory_order_relaxed);
}

static const char *ssl_reason()
{
    unsigned long e = ERR_get_error();
    const char *r = e ? ERR_reason_error_string(e) : nullptr;
    return r ? r : "unknown";
}

// Runs the TLS handshake on a non-blocking socket within RTSP_TLS_ACCEPT_MS.
static int rtsp_ssl_accept(SSL *ssl, int fd)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RTSP_TLS_ACCEPT_MS);
    for (;;) {
        int r = SSL_accept(ssl);
        if (r == 1)
            return 1;
        int err = SSL_get_error(ssl, r);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE)
            return 0;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return 0;
        pollfd pfd{fd, (short)(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        if (poll(&pfd, 1, (int)left.count()) <= 0)
            return 0;
    }
}

static void rtsp_listen_rx(RTSP_LISTENER *lis, int lfd, int family)
{
    sockaddr_storage peer{};
    socklen_t plen = sizeof(peer);
    int fd = accept4(lfd, reinterpret_cast<sockaddr *>(&peer), &plen, SOCK_CLOEXEC);
    if (fd < 0) {
        log_fn(LOG_LVL_ERROR, "accept ret error[%d]\r\n", errno);
        return;
    }
    int on = 1, sz = RTSP_SOCK_BUF;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0)
        log_fn(LOG_LVL_WARN, "setsockopt TCP_NODELAY error[%d]\r\n", errno);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sz, sizeof(sz)) != 0)
        log_fn(LOG_LVL_WARN, "setsockopt SO_SNDBUF error[%d]\r\n", errno);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &sz, sizeof(sz)) != 0)
        log_fn(LOG_LVL_WARN, "setsockopt SO_RCVBUF error[%d]\r\n", errno);

    SSL *ssl = nullptr;
    if (lis->ssl_ctx) {
        // A TLS session's socket stays non-blocking: a record that arrives
        // in pieces must not hold the receive thread inside SSL_read.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        ssl = SSL_new(lis->ssl_ctx);
        if (!ssl) {
            log_fn(LOG_LVL_ERROR, "SSL_new failed, %s\r\n", ssl_reason());
            close(fd);
            return;
        }
        SSL_set_fd(ssl, fd);
        if (!rtsp_ssl_accept(ssl, fd)) {
            log_fn(LOG_LVL_ERROR, "SSL_accept failed, %s\r\n", ssl_reason());
            SSL_free(ssl);
            close(fd);
            return;
        }
    }

    RSUA *p = rtsp_get_idle_rua();
    if (!p) {
        log_fn(LOG_LVL_ERROR, "rua_get_idle_rua return NULL, close cfd(%d)!!!\r\n", fd);
        if (ssl)
            SSL_free(ssl);
        close(fd);
        return;
    }
    char text[INET6_ADDRSTRLEN] = "";
    unsigned port = 0;
    if (family == AF_INET6 && peer.ss_family == AF_INET6) {
        p->v6_peer = 1;
        memcpy(&p->peer6, &peer, sizeof(p->peer6));
        inet_ntop(AF_INET6, &p->peer6.sin6_addr, text, sizeof(text));
        port = ntohs(p->peer6.sin6_port);
    } else {
        p->v4_peer = 1;
        memcpy(&p->peer4, &peer, sizeof(p->peer4));
        inet_ntop(AF_INET, &p->peer4.sin_addr, text, sizeof(text));
        port = ntohs(p->peer4.sin_port);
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
            log_fn(LOG_LVL_WARN, "ret=%d, err=%s\r\n", r, strerror(errno));
            return 0;
        }
        p_rua->pkt_recv += r;
        rtsp_pkt_complete(p_rua);
        return 1;
    }
    int r = rtsp_read(p_rua, p_rua->rx_buf + p_rua->rx_len, RTSP_RX_BUF_SIZE - p_rua->rx_len);
    if (r < 0) {
        log_fn(LOG_LVL_WARN, "ret=%d, rcv_dlen=%d, err=%s\r\n", r, p_rua->rx_len,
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
        log_fn(LOG_LVL_ERROR, "rtsp_get_msg_buf return null!!!\r\n");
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
        log_fn(LOG_LVL_ERROR, "rtsp_msg_parse_part1=%d, rtsp_pkt_len=%d!!!\r\n", r, hdr);
        rtsp_free_msg(msg);
        return -1;
    }
    int used = hdr;
    if (msg->ctt_len > 0) {
        if (hdr + msg->ctt_len >= NET_BUF_SIZE) {
            log_fn(LOG_LVL_ERROR, "message of %d bytes too long\r\n", hdr + msg->ctt_len);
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
            log_fn(LOG_LVL_ERROR, "rtsp_msg_parse_part2 = %d, ctx_len = %d!!!\r\n", n,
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
        log_fn(LOG_LVL_ERROR, FIXED_SEND_RX_MSG_FAILED);
    }
    return 1;
}

int rtsp_data_parser(RSUA *p_rua)
{
    while (p_rua->rx_len >= 16) {
        uint8_t *b = reinterpret_cast<uint8_t *>(p_rua->rx_buf);
        if (rtsp_is_rtsp_msg(p_rua->rx_buf)) {
            int r = rtsp_msg_parser(p_rua);
            if (r < 0) {
                log_fn(LOG_LVL_ERROR, "rtsp_msg_parser failed\r\n");
                return 0;
            }
            if (r == 0)
                return 1;
            continue;
        }
        if (b[0] != '$') {
            log_fn(LOG_LVL_WARN, "magic[0x%02X]!!!\r\n", b[0]);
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

struct RX_SLOT {
    int fd;
    RTSP_LISTENER *lis;     // listener slots
    int family;
    uint32_t index;         // session slots
    uint32_t gen;
};

static void rtsp_rx_session(const RX_SLOT &s)
{
    std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
    RSUA *p = rtsp_get_rua_by_index(s.index);
    // fd, gen and closing change only under rx_lock; a free unit has no socket.
    if (!p || p->gen != s.gen || p->fd != s.fd || p->fd < 0 || p->closing)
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
        rtsp_touch(p);
    else
        rtsp_stop_rua(p);
}

void rtsp_rx_thread()
{
    log_fn(LOG_LVL_DEBUG, "start, idx=%d\r\n", 0);
    while (g_rtsp.flags & RTSP_SRV_RX_RUN) {
        pollfd pfds[64];
        RX_SLOT slots[64];
        int n = 0;
        auto add = [&](int fd, const RX_SLOT &s) {
            if (fd >= 0 && n < 64) {
                pfds[n] = {fd, POLLIN, 0};
                slots[n++] = s;
            }
        };
        add(g_rtsp.wake_fd, {g_rtsp.wake_fd, nullptr, 0, 0, 0});
        add(g_rtsp.rtsp.fd4, {g_rtsp.rtsp.fd4, &g_rtsp.rtsp, AF_INET, 0, 0});
        add(g_rtsp.rtsp.fd6, {g_rtsp.rtsp.fd6, &g_rtsp.rtsp, AF_INET6, 0, 0});
        add(g_rtsp.rtsps.fd4, {g_rtsp.rtsps.fd4, &g_rtsp.rtsps, AF_INET, 0, 0});
        add(g_rtsp.rtsps.fd6, {g_rtsp.rtsps.fd6, &g_rtsp.rtsps, AF_INET6, 0, 0});
        {
            std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
            for (uint32_t i = 0; i < RTSP_POOL_UNITS; i++) {
                RSUA *p = rtsp_get_rua_by_index(i);
                if (p && p->fd >= 0 && !p->closing)
                    add(p->fd, {p->fd, nullptr, 0, i, p->gen});
            }
        }
        // No time-out: every change of the set comes with a wake-up (the
        // stop's eventfd, a new connection, a session's shut socket).
        int r = poll(pfds, n, -1);
        if (r < 0) {
            if (errno != EINTR) {
                log_fn(LOG_LVL_ERROR, FIXED_SELECT_ERR, strerror(errno), r);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            continue;
        }
        // Sessions first: a client that hung up and connects again at once
        // finds the slot its old session gave back.
        for (int i = 0; i < n && r > 0; i++) {
            if (pfds[i].revents && i > 0 && !slots[i].lis)
                rtsp_rx_session(slots[i]);
        }
        for (int i = 0; i < n && r > 0; i++) {
            if (!pfds[i].revents)
                continue;
            if (i == 0) {
                uint64_t v;
                if (read(g_rtsp.wake_fd, &v, sizeof(v)) < 0 && errno != EAGAIN)
                    log_fn(LOG_LVL_WARN, "wake read failed\r\n");
            } else if (slots[i].lis) {
                rtsp_listen_rx(slots[i].lis, slots[i].fd, slots[i].family);
            }
        }
    }
    log_fn(LOG_LVL_DEBUG, "exit\r\n");
}
