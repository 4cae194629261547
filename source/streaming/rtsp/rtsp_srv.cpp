// RTSP server core: start and stop, the session pool, the task thread with
// its one-second tick, and the closing of sessions.

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <librtmp/log.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "streaming/rtsp/rtsp_srv.h"

#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "foundation/net_util.h"
#include "foundation/str_util.h"
#include "streaming/rtsp/media_pusher_list.h"
#include "streaming/rtsp/rtsp_backchannel.h"
#include "streaming/rtsp/rtsp_describe.h"
#include "streaming/rtsp/rtsp_live.h"
#include "streaming/rtsp/rtsp_mcast.h"
#include "streaming/rtsp/rtsp_media.h"
#include "streaming/rtsp/rtsp_msg.h"
#include "streaming/rtsp/rtsp_notify.h"
#include "streaming/rtsp/rtsp_relay.h"
#include "streaming/rtsp/rtsp_req.h"
#include "streaming/rtsp/rtsp_rx.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/rtsp_srtp.h"
#include "streaming/rtsp/rtsp_tunnel.h"

// After a start these are the ports in use (the start puts its defaults in
// place); after an unreadable rtsp.cfg they are 0.
int rtsp_get_port() { return g_rtsp_cfg.rtsp_port; }
// This is the configured number, not a sign that RTSPS listens: the start puts 322 in place of an
// out-of-range value even when the RTSPS switch is off.
int rtsp_get_rtsps_port() { return g_rtsp_cfg.rtsps_port; }

// ---- closing sessions -------------------------------------------------------------

void rtsp_free_rua(RSUA *p_rua)
{
    // First, so that no HTTP thread feeds the session while it is taken apart.
    rtsp_tunnel_detach(p_rua);
    // Cuts the parameters off the media path in place. "clip.mp4?x=1" and "clip.mp4&x=1" both
    // become "clip.mp4", but '&' is looked for only when there is no '?', so "a&b?c" becomes
    // "a&b".
    char *q = strchr(p_rua->media.path, '?');
    if (!q)
        q = strchr(p_rua->media.path, '&');
    if (q)
        *q = '\0';
    p_rua->b64_buf.reset();
    p_rua->ws.buf.reset();
    // The TLS object goes before the descriptor it works on. It is freed and nulled under
    // tls_lock, so code that takes the same lock finds either a whole object or a null pointer.
    if (p_rua->ssl) {
        std::lock_guard<std::mutex> guard(p_rua->tls_lock);
        SSL_free(p_rua->ssl);
        p_rua->ssl = nullptr;
    }
    if (p_rua->fd >= 0) {
        std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
        close(p_rua->fd);
        p_rua->fd = -1;
    }
    // The threads that read the track sockets end before the sockets close:
    // a closed number can be reused by another socket at once.
    p_rua->flags.fetch_and(~(uint32_t)(RSUA_F_BC_RX | RSUA_F_RTCP_RX));
    // Both joins rely on the flags cleared just above. The SRTP contexts, the packet buffer and
    // the media are released further down for the same reason: no receive thread of this session
    // is left to use them.
    rsua_join_thread(&p_rua->bc.rx_thread);
    rsua_join_thread(&p_rua->rtcp_thread);
    rtsp_media_unpublish(p_rua);
    rtsp_bc_free_audio(p_rua);
    for (auto &t : p_rua->track) {
        if (t.rtp_fd >= 0)
            close(t.rtp_fd);
        if (t.rtcp_fd >= 0)
            close(t.rtcp_fd);
        t.rtp_fd = t.rtcp_fd = -1;
    }
    for (auto &t : p_rua->track)
        rsua_free_srtp(&t);
    rmc_release(p_rua);
    p_rua->pkt_buf.reset();
    rtsp_media_free(p_rua);
}

// Closes a session in a fixed order: drop its waiting DESCRIBE, give up its slot and shut the
// socket down, join the sending threads, notify, free the resources, and only then return the unit
// to the pool. A null pointer or a unit not in use is ignored, so a second call after the unit
// went back does nothing. The caller must not be one of the session's own media threads, since
// they are joined here.
void rtsp_close_rua(RSUA *p_rua)
{
    log_fn(LOG_LVL_DEBUG, "p_rua = %p\r\n", (void *)p_rua);
    if (!p_rua || !(p_rua->flags & RSUA_F_USED))
        return;
    rtsp_describe_cancel(p_rua);
    bool own_socket = false;
    {
        std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
        rsua_release_slot(p_rua);
        if (p_rua->fd >= 0) {
            // Only a shutdown here: it ends reads and writes blocked on the socket, while the
            // descriptor number stays taken until rtsp_free_rua closes it. Closing now would let a
            // new connection get the same number while the send thread still writes to it.
            shutdown(p_rua->fd, SHUT_RDWR);
            p_rua->closing = 1;
            own_socket = true;
        } else if (p_rua->tunnel_get || p_rua->ws_cln) {
            own_socket = true;
        }
    }
    // Ends the media send thread, which may itself call rtsp_stop_rua: no lock here.
    p_rua->flags.fetch_and(~(uint32_t)RSUA_F_SENDING);
    rsua_join_thread(&p_rua->send_thread);
    rsua_join_thread(&p_rua->audio_thread);
    // Sent after the media threads have ended and before the session is taken apart, so its fields
    // can still be read. A session with neither socket nor tunnel nor WebSocket gets no such
    // notice.
    if (own_socket)
        rtsp_http_notify(p_rua, RTSP_NOTIFY_DONE);
    rtsp_free_rua(p_rua);
    log_fn(LOG_LVL_INFO, "p_rua=%p, index[%u]\r\n", (void *)p_rua,
           rtsp_get_rua_index(p_rua));
    // Last, because from here on the unit may be handed to a new client; nothing may touch p_rua
    // afterwards.
    rtsp_put_rua(p_rua);
}

// ---- task thread and tick -------------------------------------------------------------

static void rtsp_timer()
{
    // One pass over the whole pool, run from the tick on the task thread. For each used unit it
    // checks in turn a refusal that is due, the idle limit and the end of a replay range; a
    // session closed by one check skips the rest.
    uint32_t now = rtsp_now_sec();
    for (uint32_t i = 0; i < RTSP_POOL_UNITS; i++) {
        RSUA *p = rtsp_get_rua_by_index(i);
        uint32_t idle = 0;
        {
            // Only this thread frees units; one that is in use now stays so.
            std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
            if (!p || !(p->flags & RSUA_F_USED))
                continue;
            idle = sys_age_sec(now, std::atomic_ref<uint32_t>(p->last_active).load(std::memory_order_relaxed));
        }
        // A refused session that asked nothing (or whose DESCRIBE still
        // waits) is told now, as the door tells a silent newcomer.
        const uint64_t refused = std::atomic_ref<uint64_t>(p->refuse_until_ms).load();
        if (refused && sys_monotonic_ms() >= refused) {
            rsua_refuse_now(p);
            rtsp_close_rua(p);
            continue;
        }
        bool long_lived = p->state == RSUA_STATE_PLAYING || p->state == RSUA_STATE_RECORDING;
        // Two idle limits. A session that neither plays nor records is closed after more than 10
        // idle seconds, the others after more than session_timeout + 10. With a timeout of 60, one
        // still in SETUP goes at 11 seconds and a playing one at 71.
        if ((!long_lived && idle > 10) || idle > g_rtsp.session_timeout + 10) {
            log_fn(LOG_LVL_INFO, "session timeout\r\n");
            rtsp_close_rua(p);
            continue;
        }
        if ((p->flags & RSUA_F_REPLAY) && (p->flags & RSUA_F_RANGE) && p->range_end != 0) {
            uint32_t elapsed =
                (uint32_t)((sys_monotonic_ms() - std::atomic_ref<uint32_t>(p->replay_tick).load()) / 1000);
            // The comparison is strict and in whole seconds: a range from 20 to 30 lasts 10, so
            // the pause comes when elapsed reaches 11. The session is paused, not closed, and its
            // file position is kept. The source of a multicast group is exempt, as other sessions
            // may be receiving from it.
            if (elapsed > (uint32_t)(p->range_end - p->range_start) && !(p->flags & RSUA_F_MC_SOURCE)) {
                p->flags |= RSUA_F_PAUSED;
                rtsp_keep_file_position(p);
            }
        }
    }
}

// Runs requests, closes and timer work one after another on a single thread, which is why the
// handlers need no locking against each other. It ends at an exit message, or when the run flag is
// found cleared between two messages.
static void rtsp_task_thread()
{
    while (g_rtsp.flags & RTSP_SRV_TASK_RUN) {
        RTSP_TASK_MSG m;
        if (!zqueue_get(g_rtsp.task_q, &m))
            continue;
        RSUA *p = nullptr;
        if (m.type == RTSP_TASK_REQUEST || m.type == RTSP_TASK_CLOSE) {
            // The message carries a pool index and a generation instead of a pointer, because the
            // session may have closed, and its unit been given to another client, while the
            // message was queued. If unit 5 was posted with generation 7 and now has 8, p becomes
            // null and the message is not applied to the newcomer.
            p = rtsp_get_rua_by_index(m.index);
            std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
            if (!p)
                log_fn(LOG_LVL_WARN, FIXED_INDEX_ERROR, m.index);
            else if (!(p->flags & RSUA_F_USED) || p->gen != m.gen)
                p = nullptr;
        }
        switch (m.type) {
        case RTSP_TASK_REQUEST:
            if (p && m.msg && rtsp_process_request(p, m.msg) < 0)
                rtsp_close_rua(p);
            // Freed here on every path, also when the session is gone or was just closed, since
            // the queue entry owned the message.
            rtsp_free_msg(m.msg);
            break;
        case RTSP_TASK_TICK:
            rtsp_timer();
            rtsp_live_renew_due();
            rtsp_describe_poll();
            break;
        case RTSP_TASK_RENEW:
            rtsp_live_renew_due();
            break;
        case RTSP_TASK_POLL:
            rtsp_describe_poll();
            break;
        case RTSP_TASK_CLOSE:
            if (p)
                rtsp_close_rua(p);
            break;
        case RTSP_TASK_EXIT:
            return;
        }
    }
}

// A tick every second; while DESCRIBEs wait for their relay source or
// first picture, a poll every RTSP_DEFER_POLL_MS in between, so that an
// answer follows its source closely, and one whenever the thread is woken
// (a capture's first picture is out); a renewal when woken for a new live
// encoding. Otherwise the thread sleeps the whole second.
static void rtsp_timer_thread()
{
    using clock = std::chrono::steady_clock;
    // The mutex is held except during the wait. rtsp_stop sets timer_stop under the same mutex, so
    // its notification cannot fall between the loop's test and the wait and get lost.
    std::unique_lock<std::mutex> lk(g_rtsp.timer_mutex);
    auto next_tick = clock::now() + std::chrono::seconds(1);
    while (!g_rtsp.timer_stop) {
        auto until = next_tick;
        if (g_rtsp.deferred.load() > 0)
            until = std::min(until, clock::now() + std::chrono::milliseconds(RTSP_DEFER_POLL_MS));
        g_rtsp.timer_cv.wait_until(lk, until);
        if (g_rtsp.timer_stop || !(g_rtsp.flags & RTSP_SRV_STARTED))
            continue;
        if (clock::now() >= next_tick) {
            // Stepping from the planned time rather than from now keeps the ticks from drifting.
            // After a long delay the missed ones are dropped: a tick due at 10.0 but handled at
            // 13.2 would give 11.0, already past, so the next is set to 14.2 and no burst follows.
            next_tick += std::chrono::seconds(1);
            if (next_tick < clock::now())
                next_tick = clock::now() + std::chrono::seconds(1);
            rtsp_post_task(nullptr, RTSP_TASK_TICK, nullptr);
        } else if (g_rtsp.deferred.load() > 0) {
            // Needed only between ticks, because the task thread polls the waiting DESCRIBEs on
            // each tick as well.
            rtsp_post_task(nullptr, RTSP_TASK_POLL, nullptr);
        }
        if (rtsp_live_renew_pending())
            rtsp_post_task(nullptr, RTSP_TASK_RENEW, nullptr);
    }
}

// ---- listeners ---------------------------------------------------------------------------

static int rtsp_init_sockaddr(RTSP_LISTENER *lis, int port)
{
    const char *ip = g_rtsp_cfg.serverip;
    bool v6 = g_rtsp_cfg.switches & RTSP_CFG_IPV6;
    lis->addr4.sin_family = AF_INET;
    lis->addr6.sin6_family = AF_INET6;
    // Three cases: a numeric address binds just its own family, any other text binds the
    // any-address and is kept as the name to show, and an empty setting binds the any-address with
    // a detected address as text. The IPv6 switch counts only in the last two; a numeric IPv6
    // address turns IPv6 on by itself.
    if (ip[0]) {
        in6_addr tmp6;
        in_addr tmp4;
        if (inet_pton(AF_INET, ip, &tmp4) == 1 || inet_pton(AF_INET6, ip, &tmp6) == 1) {
            addrinfo hints{}, *res = nullptr;
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_protocol = IPPROTO_TCP;
            // The text is already known to be numeric, so this keeps getaddrinfo from ever asking
            // a name server. The call is used to get complete socket addresses, including the
            // scope of an IPv6 address such as a link-local one.
            hints.ai_flags = AI_NUMERICHOST;
            if (getaddrinfo(ip, nullptr, &hints, &res) != 0) {
                log_fn(LOG_LVL_ERROR, "invalid ip: %s\r\n", ip);
                return 0;
            }
            for (addrinfo *a = res; a; a = a->ai_next) {
                if (a->ai_family == AF_INET) {
                    lis->v4_on = 1;
                    memcpy(&lis->addr4, a->ai_addr, sizeof(lis->addr4));
                } else if (a->ai_family == AF_INET6) {
                    lis->v6_on = 1;
                    memcpy(&lis->addr6, a->ai_addr, sizeof(lis->addr6));
                }
            }
            freeaddrinfo(res);
        } else {
            lis->v4_on = 1;
            lis->addr4.sin_addr.s_addr = htonl(INADDR_ANY);
            if (v6) {
                lis->v6_on = 1;
                lis->addr6.sin6_addr = in6addr_any;
            }
        }
        str_copy(lis->ip4, ip);
        str_copy(lis->ip6, ip);
    } else {
        // The any-address, whatever interfaces the machine has now: networks
        // that come up later are served too. The texts name the default-route
        // address of the moment (loopback without one); a session's
        // descriptions name the address its client reached.
        lis->v4_on = 1;
        lis->addr4.sin_addr.s_addr = htonl(INADDR_ANY);
        str_copy(lis->ip4, "127.0.0.1");
        sockaddr_storage ss{};
        ss.ss_family = AF_INET;
        if (get_default_if_addr(&ss) && !is_loopback_addr(reinterpret_cast<const sockaddr *>(&ss)))
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&ss)->sin_addr, lis->ip4, sizeof(lis->ip4));
        if (v6) {
            lis->v6_on = 1;
            lis->addr6.sin6_addr = in6addr_any;
            str_copy(lis->ip6, "::1");
            memset(&ss, 0, sizeof(ss));
            ss.ss_family = AF_INET6;
            if (get_default_if_addr(&ss) && !is_loopback_addr(reinterpret_cast<const sockaddr *>(&ss)))
                inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(&ss)->sin6_addr, lis->ip6,
                          sizeof(lis->ip6));
        }
    }
    // The ports are written last because the copies from getaddrinfo replace the whole address,
    // port included. Both families get the port, even one that stays off.
    lis->addr4.sin_port = htons((uint16_t)port);
    lis->addr6.sin6_port = htons((uint16_t)port);
    lis->port = port;
    return 1;
}

// Can be called on a listener that is partly open or already closed: each descriptor goes back to
// -1 and the context to null. It relies on unopened descriptors being -1, which rtsp_reset_server
// sees to.
static void rtsp_close_listener(RTSP_LISTENER *lis)
{
    if (lis->fd4 >= 0)
        close(lis->fd4);
    if (lis->fd6 >= 0)
        close(lis->fd6);
    lis->fd4 = lis->fd6 = -1;
    if (lis->ssl_ctx)
        SSL_CTX_free(lis->ssl_ctx);
    lis->ssl_ctx = nullptr;
}

// A listen socket, or -1 with *err set. An address the machine does not
// hold yet is bound all the same (it serves once the address appears).
static int rtsp_srv_socket_init(const sockaddr *addr, socklen_t len, const char *text, int port, int *err)
{
    int fd = socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    int on = 1;
    // Lets a restarted server bind its port while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (addr->sa_family == AF_INET6) {
        // Without this an IPv6 any-address socket would also claim the IPv4 side of the port and
        // collide with the separate IPv4 socket on the same number.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
        setsockopt(fd, IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof(on));
    } else {
        setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof(on));
    }
    if (bind(fd, addr, len) != 0) {
        *err = errno;
        log_fn(LOG_LVL_ERROR, "%s:%d, bind errno=%d!!!\r\n", text, port, errno);
        close(fd);
        return -1;
    }
    if (listen(fd, 10) != 0) {
        *err = errno;
        log_fn(LOG_LVL_ERROR, "listen errno=%d!!!\r\n", errno);
        close(fd);
        return -1;
    }
    return fd;
}

// 1 open; 0 when a family asked for cannot listen (IPv6 on a machine
// without it excepted): the port is taken, say, and the error is logged.
static int rtsp_open_listener(RTSP_LISTENER *lis)
{
    int err4 = 0, err6 = 0;
    if (lis->v4_on) {
        // A family that fails has its flag cleared, so that v4_on and v6_on afterwards tell which
        // sockets really exist.
        lis->fd4 = rtsp_srv_socket_init(reinterpret_cast<sockaddr *>(&lis->addr4), sizeof(lis->addr4), lis->ip4,
                                        lis->port, &err4);
        if (lis->fd4 < 0)
            lis->v4_on = 0;
    }
    if (lis->v6_on) {
        lis->fd6 = rtsp_srv_socket_init(reinterpret_cast<sockaddr *>(&lis->addr6), sizeof(lis->addr6), lis->ip6,
                                        lis->port, &err6);
        if (lis->fd6 < 0)
            lis->v6_on = 0;
    }
    // An IPv4 error always counts. An IPv6 error counts when the port is taken or forbidden, or
    // when there is no IPv4 socket to fall back on. With IPv4 open, EAFNOSUPPORT from IPv6 gives 0
    // and the server goes on with IPv4 alone, while EADDRINUSE closes the IPv4 socket again and
    // fails.
    int err = err4 ? err4 : (err6 == EADDRINUSE || err6 == EACCES || lis->fd4 < 0) ? err6 : 0;
    if (err || (lis->fd4 < 0 && lis->fd6 < 0)) {
        log_fn(LOG_LVL_FATAL, "init net failed, port %d cannot be opened: %s\r\n", lis->port, strerror(err));
        rtsp_close_listener(lis);
        return 0;
    }
    return 1;
}

static SSL_CTX *rtsp_init_ssl_ctx()
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        log_fn(LOG_LVL_ERROR, "SSL_CTX_new failed\r\n");
        return nullptr;
    }
    SSL_CTX_set_options(ctx, SSL_OP_ALL);
    SSL_CTX_set_default_verify_paths(ctx);
    return ctx;
}

static int rtsp_load_certificates(SSL_CTX *ctx, const char *cert, const char *key)
{
    // The file holds the server's certificate first, followed by any intermediate ones, all in
    // PEM. The private key is loaded after it so that the last check can compare the two; a
    // failure at any step makes the caller drop the context.
    if (SSL_CTX_use_certificate_chain_file(ctx, cert) != 1) {
        log_fn(LOG_LVL_ERROR, "SSL_CTX_use_certificate_chain_file failed\r\n");
        return 0;
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1) {
        log_fn(LOG_LVL_ERROR, "SSL_CTX_use_PrivateKey_file failed\r\n");
        return 0;
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        log_fn(LOG_LVL_ERROR, "Private key does not match the public certificate\r\n");
        return 0;
    }
    return 1;
}

// 1 listening; 0 left out (no certificate); -1 its port cannot be opened.
static int rtsps_srv_init()
{
    RTSP_LISTENER *lis = &g_rtsp.rtsps;
    if (!rtsp_init_sockaddr(lis, g_rtsp_cfg.rtsps_port)) {
        log_fn(LOG_LVL_ERROR, "init sockaddr failed!!!\r\n");
        return 0;
    }
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    lis->ssl_ctx = rtsp_init_ssl_ctx();
    if (!lis->ssl_ctx) {
        log_fn(LOG_LVL_ERROR, "rtsp_init_ssl_ctx failed\r\n");
        return 0;
    }
    if (!rtsp_load_certificates(lis->ssl_ctx, g_rtsp_cfg.rtsps_cert, g_rtsp_cfg.rtsps_key)) {
        log_fn(LOG_LVL_ERROR, "rtsp_load_certificates failed\r\n");
        SSL_CTX_free(lis->ssl_ctx);
        lis->ssl_ctx = nullptr;
        return 0;
    }
    // On failure rtsp_open_listener has already closed the sockets and freed the TLS context
    // through rtsp_close_listener, so nothing is left to undo here.
    if (!rtsp_open_listener(lis))
        return -1;
    return 1;
}

// ---- console help ------------------------------------------------------------------------

static void rtsp_print_url_help()
{
    // Four entries are enough: two listeners with two families each, and only open sockets add
    // one. The default ports, 554 and 322, are left out of the URL, in which case the extra port
    // argument is simply ignored by the format. IPv6 addresses stand in brackets to keep their
    // colons apart from the port.
    char bases[4][200];
    int nb = 0;
    const RTSP_LISTENER *l = &g_rtsp.rtsp, *s = &g_rtsp.rtsps;
    if (l->fd4 >= 0)
        snprintf(bases[nb++], 200, l->port == 554 ? "rtsp://%s" : "rtsp://%s:%d", l->ip4, l->port);
    if (s->fd4 >= 0)
        snprintf(bases[nb++], 200, s->port == 322 ? "rtsps://%s" : "rtsps://%s:%d", s->ip4, s->port);
    if (l->fd6 >= 0)
        snprintf(bases[nb++], 200, l->port == 554 ? "rtsp://[%s]" : "rtsp://[%s]:%d", l->ip6, l->port);
    if (s->fd6 >= 0)
        snprintf(bases[nb++], 200, s->port == 322 ? "rtsps://[%s]" : "rtsps://[%s]:%d", s->ip6, s->port);

    static const struct { const char *path; const char *what; } lines[] = {
        {"<filename>", "where <filename> is a file present in the current directory.\r\n"},
        {"screenlive", "stream from live screen.\r\n"},
        {"videodevice", "stream from camera device.\r\n"},
        {"audiodevice", "stream from audio device.\r\n"},
        {"screenlive+audiodevice", "stream from live screen and audio device\r\n"},
        {"videodevice+audiodevice", "stream from camera device and audio device.\r\n"},
        {"window=[window title]", "stream from application window.\r\n"},
    };
    printf(FIXED_CON_RTSP_BANNER, RTSP_SERVER_VERSION);
    printf("Play streams from this server using the URL:\r\n");
    for (const auto &ln : lines) {
        for (int i = 0; i < nb; i++)
            printf("\t%s/%s\r\n", bases[i], ln.path);
        printf("%s", ln.what);
    }
    if (g_rtsp_cfg.proxies) {
        printf("\r\nplay proxy streams from this server using the URL:\r\n");
        for (const RTSP_PROXY *p = g_rtsp_cfg.proxies; p; p = p->next)
            for (int i = 0; i < nb; i++)
                printf("\t%s/%s\r\n", bases[i], p->cfg.suffix);
    }
    std::lock_guard<std::mutex> guard(g_pusher_lock);
    if (g_pusher_list) {
        printf("\r\nplay pusher streams from this server using the URL:\r\n");
        for (const RTSP_PUSHER *p = g_pusher_list.get(); p; p = p->next.get())
            for (int i = 0; i < nb; i++)
                printf("\t%s/%s\r\n", bases[i], p->cfg.suffix);
    }
    fflush(stdout);
}

// ---- relays ---------------------------------------------------------------------------------

// Proxies that are not on demand connect from the start and hold their
// connection; every pusher listens from the start. Each list entry holds
// one reference until the stop.
static void rtsp_start_relays()
{
    const RTSP_RELAY_OPS *ops = rtsp_relay_ops();
    if (!ops)
        return;
    for (RTSP_PROXY *p = g_rtsp_cfg.proxies; p; p = p->next) {
        if (p->cfg.flags & RTSP_PROXY_ONDEMAND)
            continue;
        // The pointer is kept as the mark of the reference taken. It stays null for on-demand
        // proxies and for failures, and rtsp_stop_relays gives back only references whose pointer
        // is set, so takes and releases match.
        p->proxy = static_cast<CMediaProxy *>(ops->proxy_get(p->cfg.suffix, &p->cfg));
        if (!p->proxy)
            log_fn(LOG_LVL_ERROR, "new rtsp proxy failed\r\n");
    }
    std::lock_guard<std::mutex> guard(g_pusher_lock);
    for (RTSP_PUSHER *p = g_pusher_list.get(); p; p = p->next.get()) {
        p->pusher = static_cast<CMediaPusher *>(ops->pusher_get(p->cfg.suffix, &p->cfg));
        if (!p->pusher)
            log_fn(LOG_LVL_ERROR, "new rtsp pusher failed\r\n");
    }
}

static void rtsp_stop_relays()
{
    const RTSP_RELAY_OPS *ops = rtsp_relay_ops();
    if (!ops)
        return;
    for (RTSP_PROXY *p = g_rtsp_cfg.proxies; p; p = p->next) {
        if (p->proxy)
            ops->proxy_free(p->cfg.suffix);
        p->proxy = nullptr;
    }
    std::lock_guard<std::mutex> guard(g_pusher_lock);
    for (RTSP_PUSHER *p = g_pusher_list.get(); p; p = p->next.get()) {
        if (p->pusher)
            ops->pusher_free(p->cfg.suffix);
        p->pusher = nullptr;
    }
}

// ---- start and stop ----------------------------------------------------------------------

static void rtsp_rtmp_log_cb(int level, const char *fmt, va_list ap)
{
    // Indexed by librtmp's levels 0 to 3: critical, error, warning and info. Its dump-all level
    // becomes trace, and anything else becomes debug.
    static const int map[] = {LOG_LVL_FATAL, LOG_LVL_ERROR, LOG_LVL_WARN, LOG_LVL_INFO};
    int lvl = level >= 0 && level <= 3 ? map[level] : (level == RTMP_LOGALL ? LOG_LVL_TRACE : LOG_LVL_DEBUG);
    char buf[2048];
    vsnprintf(buf, sizeof(buf) - 2, fmt, ap);
    log_print(lvl, "%s\r\n", buf);
}

static void rtsp_reset_server()
{
    g_rtsp.flags = 0;
    g_rtsp.task_q = nullptr;
    g_rtsp.banner[0] = '\0';
    // A previous stop leaves this true; without the reset the new timer thread would end at its
    // first test.
    g_rtsp.timer_stop = false;
    g_rtsp.deferred = 0;
    g_rtsp.wake_fd = -1;
    g_rtsp.session_timeout = 0;
    for (RTSP_LISTENER *l : {&g_rtsp.rtsp, &g_rtsp.rtsps}) {
        memset(l, 0, sizeof(*l));
        // Zero from the memset would be a valid descriptor number, and rtsp_close_listener would
        // then close a descriptor that belongs to something else.
        l->fd4 = l->fd6 = -1;
    }
}

// Lets tunnels and WebSockets (on the ONVIF HTTP threads) take and find
// sessions, or stops them from doing so.
static void rtsp_open_sessions(bool open)
{
    std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
    g_rtsp.sessions_open = open;
}

static void rtsp_release_pools()
{
    // The sessions are closed to the HTTP threads before the pool they would look in is freed.
    // Also used on failed starts, where the queue may not exist yet.
    rtsp_open_sessions(false);
    if (g_rtsp.task_q)
        zqueue_delete(g_rtsp.task_q);
    g_rtsp.task_q = nullptr;
    rtsp_session_pool_free();
}

// Called by rtsp_start1 with the final RTSP port and the RTSPS port, or 0 when RTSPS is switched
// off. That happens before any listener opens, so the function has to be set before the start.
static void (*g_ports_hook)(uint16_t, uint16_t);

void rtsp_set_ports_hook(void (*fn)(uint16_t, uint16_t))
{
    g_ports_hook = fn;
}

// Starts the server from the configuration already in g_rtsp_cfg. Returns 1 when it runs or ran
// already, -1 when a port cannot be opened, and 0 for other failures. The relays and threads come
// after the last step that can fail, so the error paths only have listeners and pools to undo.
int rtsp_start1()
{
    if (g_rtsp.flags & RTSP_SRV_STARTED)
        return 1;
    rtsp_reset_server();
    if (g_rtsp_cfg.rtsp_port < 1 || g_rtsp_cfg.rtsp_port > 65535)
        g_rtsp_cfg.rtsp_port = 554;
    if (g_rtsp_cfg.rtsps_port < 1 || g_rtsp_cfg.rtsps_port > 65535)
        g_rtsp_cfg.rtsps_port = 322;
    // SETUP gives each session 8 ports from this base and each track 2 of them. With 22000, track
    // 1 of session 3 sends RTP from 22000 + 24 + 2 = 22026 and RTCP from 22027.
    if (g_rtsp_cfg.udp_base_port == 0)
        g_rtsp_cfg.udp_base_port = 22000;

    snprintf(g_rtsp.banner, sizeof(g_rtsp.banner), "tovarinde rtsp server %s", RTSP_SERVER_VERSION);
    int pool = rtsp_session_pool_init();
    g_rtsp.task_q = zqueue_create(RTSP_TASK_QUEUE_LEN, sizeof(RTSP_TASK_MSG), ZQUEUE_GET_WAIT);
    if (!g_rtsp.task_q || !pool) {
        log_fn(LOG_LVL_ERROR, "create rtsp task queue failed!!!\r\n");
        rtsp_release_pools();
        return 0;
    }
    // Made before the listeners open: a client that sees the RTSP port open
    // finds the sessions open on the HTTP port as well (their requests wait
    // in the task queue until the task runs).
    uint32_t relays = 0;
    for (const RTSP_PROXY *p = g_rtsp_cfg.proxies; p; p = p->next)
        relays++;
    {
        std::lock_guard<std::mutex> guard(g_pusher_lock);
        for (const RTSP_PUSHER *p = g_pusher_list.get(); p; p = p->next.get())
            relays++;
    }
    // Two messages per configured relay on top of a fixed 8: two proxies and one pusher make 14. A
    // failure is logged and does not stop the start.
    if (!rtsp_msg_pool_init(8 + 2 * relays))
        log_fn(LOG_LVL_ERROR, "rtsp message pool failed\r\n");
    rtsp_open_sessions(true);

    if (g_ports_hook)
        g_ports_hook((uint16_t)g_rtsp_cfg.rtsp_port,
                     (g_rtsp_cfg.switches & RTSP_CFG_RTSPS) ? (uint16_t)g_rtsp_cfg.rtsps_port : 0);
    if (!rtsp_init_sockaddr(&g_rtsp.rtsp, g_rtsp_cfg.rtsp_port)) {
        log_fn(LOG_LVL_ERROR, "init sockaddr failed!!!\r\n");
        log_fn(LOG_LVL_ERROR, "init rtsp server failed!!!\r\n");
        rtsp_release_pools();
        return 0;
    }
    if (!rtsp_open_listener(&g_rtsp.rtsp)) {
        log_fn(LOG_LVL_ERROR, "init rtsp server failed!!!\r\n");
        rtsp_release_pools();
        return -1;
    }
    // RTSPS whose certificate cannot be loaded is left out (RTSP serves
    // on); one whose port cannot be opened fails the start like RTSP's.
    int rtsps = (g_rtsp_cfg.switches & RTSP_CFG_RTSPS) ? rtsps_srv_init() : 1;
    if (rtsps <= 0)
        log_fn(LOG_LVL_ERROR, "init rtsps server failed!!!\r\n");
    if (rtsps < 0) {
        rtsp_close_listener(&g_rtsp.rtsp);
        rtsp_release_pools();
        return -1;
    }

    RTMP_LogSetCallback(rtsp_rtmp_log_cb);
    int ll = g_rtsp_cfg.log_level;
    // The server's levels 0 to 2 give librtmp's info, 3 warning and 5 critical; 4 and any value
    // outside 0 to 5 give error.
    RTMP_LogSetLevel(ll >= 0 && ll <= 2 ? RTMP_LOGINFO
                     : ll == 3          ? RTMP_LOGWARNING
                     : ll == 5          ? RTMP_LOGCRIT
                                        : RTMP_LOGERROR);
    rmc_init();

    rtsp_start_relays();
    rtsp_print_url_help();
    srand((unsigned)time(nullptr));

    // Lets rtsp_stop wake the receive thread. It is non-blocking and closed on exec; if it cannot
    // be made, the start goes on and the stop skips the write.
    g_rtsp.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_rtsp.session_timeout = RTSP_SESSION_TIMEOUT;
    // Each run flag is set before its thread is created, because the task loop tests its flag
    // first and would return at once. The started flag comes last; until then the timer thread
    // posts nothing.
    g_rtsp.flags |= RTSP_SRV_TASK_RUN;
    g_rtsp.task_thread = std::thread(rtsp_task_thread);
    g_rtsp.flags |= RTSP_SRV_RX_RUN;
    g_rtsp.rx_thread = std::thread(rtsp_rx_thread);
    g_rtsp.timer_thread = std::thread(rtsp_timer_thread);
    g_rtsp.flags |= RTSP_SRV_STARTED;
    return 1;
}

void rtsp_stop()
{
    // Makes a stop without a running server, or a second stop, do nothing. The threads then end in
    // the order timer, receiver, task, so those that feed the task queue are gone before its
    // consumer.
    if (!(g_rtsp.flags & RTSP_SRV_STARTED))
        return;
    rtsp_open_sessions(false);      // no tunnel takes or finds a session from here on
    {
        std::lock_guard<std::mutex> lk(g_rtsp.timer_mutex);
        g_rtsp.timer_stop = true;
    }
    g_rtsp.timer_cv.notify_all();
    if (g_rtsp.timer_thread.joinable())
        g_rtsp.timer_thread.join();
    g_rtsp.flags &= ~RTSP_SRV_RX_RUN;
    // An eventfd takes exactly 8 bytes per write, hence the 64-bit value. The run flag is cleared
    // first so that the woken thread sees it.
    uint64_t one = 1;
    if (g_rtsp.wake_fd >= 0 && write(g_rtsp.wake_fd, &one, sizeof(one)) < 0)
        log_fn(LOG_LVL_WARN, "wake failed\r\n");
    if (g_rtsp.rx_thread.joinable())
        g_rtsp.rx_thread.join();
    // The exit message must get through even when the queue is full.
    while (!rtsp_post_task(nullptr, RTSP_TASK_EXIT, nullptr))
        usleep(1000);
    // Cleared only after the exit message is in the queue. The other way round, the task thread
    // could leave with the queue full, and the loop above would wait forever for room.
    g_rtsp.flags &= ~RTSP_SRV_TASK_RUN;
    if (g_rtsp.task_thread.joinable())
        g_rtsp.task_thread.join();
    rtsp_close_listener(&g_rtsp.rtsp);
    rtsp_close_listener(&g_rtsp.rtsps);
    // Requests still queued own their messages.
    RTSP_TASK_MSG m;
    // The count is tested first because the queue was made with ZQUEUE_GET_WAIT: with the task
    // thread gone, a get on an empty queue would have nobody left to end its wait.
    while (zqueue_count(g_rtsp.task_q) > 0 && zqueue_get(g_rtsp.task_q, &m))
        rtsp_free_msg(m.msg);
    // The task thread has been joined, so this thread takes over its role of closing sessions. It
    // comes before the relays are stopped, as sessions may still be using them.
    for (uint32_t i = 0; i < RTSP_POOL_UNITS; i++) {
        RSUA *p = rtsp_get_rua_by_index(i);
        if (p && (p->flags & RSUA_F_USED))
            rtsp_close_rua(p);
    }
    // Must precede rtsp_free_config and media_free_pusher_list: it walks both lists and needs
    // their suffixes to give the references back.
    rtsp_stop_relays();
    rtsp_release_pools();
    if (g_rtsp.wake_fd >= 0)
        close(g_rtsp.wake_fd);
    g_rtsp.wake_fd = -1;
    rtsp_free_config();
    media_free_pusher_list();
    rtsp_msg_pool_free();
    rmc_free();
    rsua_srtp_shutdown();
    g_rtsp.flags = 0;
}

// ---- reading rtsp.cfg -----------------------------------------------------------------------

static int rtsp_read_config(const char *name)
{
    FILE *fp = fopen(name, "rb");
    if (!fp)
        return 0;
    int ok = 0;
    std::unique_ptr<char[]> buf;
    long len = 0;
    // An empty file, one whose size cannot be found, or a failed allocation all leave ok at 0. The
    // extra byte holds the terminator the text parser needs.
    if (fseek(fp, 0, SEEK_END) == 0 && (len = ftell(fp)) > 0 && fseek(fp, 0, SEEK_SET) == 0 &&
        (buf = std::unique_ptr<char[]>(new (std::nothrow) char[len + 1])) != nullptr) {
        size_t rlen = fread(buf.get(), 1, len, fp);
        if (rlen < 1) {
            log_fn(LOG_LVL_ERROR, "rlen = %d, len=%d\r\n", (int)rlen, (int)len);
        } else {
            // Ends the text at the bytes really read, which may be fewer than the size measured
            // before.
            buf[rlen] = '\0';
            ok = rtsp_parse_config(buf.get(), (int)rlen);
        }
    }
    fclose(fp);
    return ok;
}

int rtsp_start()
{
    static const char *const name = RTSP_CFG_FILE;
    // The old lists are freed before the memset, which would otherwise wipe the pointers to them
    // and leak the entries. A file that cannot be read or parsed returns 0, after whatever the
    // parser had already built is freed again.
    rtsp_free_config();
    media_free_pusher_list();
    memset(&g_rtsp_cfg, 0, sizeof(g_rtsp_cfg));
    if (!rtsp_read_config(name)) {
        printf(FIXED_CON_READ_CONFIG_FAILED, name);
        fflush(stdout);
        log_fn(LOG_LVL_ERROR, FIXED_READ_CONFIG_FAILED, name);
        rtsp_free_config();
        media_free_pusher_list();
        return 0;
    }
    return rtsp_start1();
}
