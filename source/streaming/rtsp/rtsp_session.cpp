// RTSP sessions: the pool of records, the task queue's entry points, and
// the send path of a session's carrier.

#include "streaming/rtsp/rtsp_session.h"

#include <arpa/inet.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "foundation/http.h"
#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "foundation/net_util.h"

RTSP_SERVER g_rtsp;

uint32_t rtsp_now_sec()
{
    using namespace std::chrono;
    return (uint32_t)duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

void rsua_touch(RSUA *p_rua)
{
    std::atomic_ref<uint32_t>(p_rua->last_active).store(rtsp_now_sec(), std::memory_order_relaxed);
    std::atomic_ref<uint64_t>(p_rua->active_ms).store(sys_monotonic_ms(), std::memory_order_relaxed);
}

// Session ids and SSRCs: a client must not be able to guess another's.
uint32_t rsua_rand32()
{
    uint32_t v = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char *>(&v), sizeof(v)) != 1)
        v = (uint32_t)rand();
    return v;
}

void rsua_new_sid(RSUA *p_rua)
{
    snprintf(p_rua->sid, sizeof(p_rua->sid), "%u", rsua_rand32());
}

const RTSP_LISTENER *rtsp_get_listener(int tls) { return tls ? &g_rtsp.rtsps : &g_rtsp.rtsp; }

const RTSP_LISTENER *rsua_listener(RSUA *p_rua)
{
    return rtsp_get_listener((p_rua->flags & RSUA_F_TLS) ? 1 : 0);
}

void rsua_local_host(RSUA *p_rua, int family, char *out, int size)
{
    sockaddr_storage local{};
    socklen_t len = sizeof(local);
    HTTP_CLN *c = p_rua->tunnel_get ? p_rua->tunnel_get : p_rua->ws_cln;
    bool known = c ? http_cln_local_addr(c, &local, nullptr) != 0
                   : p_rua->fd >= 0 && getsockname(p_rua->fd, (sockaddr *)&local, &len) == 0;
    const void *raw = local.ss_family == AF_INET    ? (const void *)&((sockaddr_in *)&local)->sin_addr
                      : local.ss_family == AF_INET6 ? (const void *)&((sockaddr_in6 *)&local)->sin6_addr
                                                    : nullptr;
    if (known && raw && local.ss_family == (family == 6 ? AF_INET6 : AF_INET) &&
        inet_ntop(local.ss_family, raw, out, (socklen_t)size))
        return;
    const RTSP_LISTENER *lis = rsua_listener(p_rua);
    snprintf(out, (size_t)size, "%s", !lis ? "" : family == 6 ? lis->ip6 : lis->ip4);
}

int rsua_start_thread(std::thread *t, void (*fn)(RSUA *), RSUA *p_rua)
{
    try {
        *t = std::thread(fn, p_rua);
        return 1;
    } catch (const std::system_error &e) {
        log_fn(LOG_LVL_ERROR, FIXED_CREATE_THREAD_FAILED, 0u,
               (unsigned)e.code().value());
        return 0;
    }
}

void rsua_join_thread(std::thread *t)
{
    if (t->joinable())
        t->join();
}

// ---- the pool ----------------------------------------------------------------------

// Every thread of a session has been waited for by its closing; one that
// was not would run on a record being reused, so it is waited for before
// the record goes back to the pool (and outside the pool's locks).
static void rsua_join_all(RSUA *p_rua)
{
    for (std::thread *t : {&p_rua->send_thread, &p_rua->audio_thread, &p_rua->rtcp_thread, &p_rua->bc.rx_thread,
                           &p_rua->bc.play_thread, &p_rua->media.video_thread, &p_rua->media.audio_thread,
                           &p_rua->media.meta_thread})
        rsua_join_thread(t);
}

// A record made afresh: what it owned is released, its generation kept.
static void rsua_renew(RSUA *p_rua)
{
    uint32_t gen = p_rua->gen;
    p_rua->~RSUA();
    new (p_rua) RSUA{};
    p_rua->gen = gen;
}

int rtsp_session_pool_init()
{
    g_rtsp.rua_fl = pps_ctx_fl_init(RTSP_POOL_UNITS, sizeof(RSUA));
    if (!g_rtsp.rua_fl)
        return 0;
    g_rtsp.live = 0;
    g_rtsp.take_seq = 0;
    for (uint32_t i = 0; i < RTSP_POOL_UNITS; i++)
        new (pps_get_node_by_index(g_rtsp.rua_fl, i)) RSUA{};
    g_rtsp.rua_ul = pps_used_list_init(g_rtsp.rua_fl);
    if (!g_rtsp.rua_ul) {
        rtsp_session_pool_free();
        return 0;
    }
    return 1;
}

void rtsp_session_pool_free()
{
    if (g_rtsp.rua_ul)
        pps_used_list_free(g_rtsp.rua_ul);
    g_rtsp.rua_ul = nullptr;
    if (!g_rtsp.rua_fl)
        return;
    for (uint32_t i = 0; i < RTSP_POOL_UNITS; i++)
        rtsp_get_rua_by_index(i)->~RSUA();
    pps_ctx_fl_free(g_rtsp.rua_fl);
    g_rtsp.rua_fl = nullptr;
}

void rsua_release_slot(RSUA *p_rua)
{
    std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
    if (p_rua->slot) {
        p_rua->slot = 0;
        g_rtsp.live--;
    }
}

// A session without a slot is refused as a newcomer at the door is: its
// next request is answered 453 and the session closed, and one that asks
// nothing within RTSP_REFUSE_WAIT_MS is sent its 453 then (rtsp_srv's
// tick). It keeps its carrier meanwhile. Under rx_lock.
static void rsua_refuse(RSUA *p_rua)
{
    rsua_release_slot(p_rua);
    std::atomic_ref<uint64_t>(p_rua->refuse_until_ms).store(sys_monotonic_ms() + RTSP_REFUSE_WAIT_MS);
}

// All slots are taken: the session that has been least useful gives way
// to the newcomer: its slot is given back at once, and it is refused as
// any client beyond the four is (rsua_refuse).
// - A session that has settled (it passed Digest or Basic; when no login is
//   asked, it set up a stream) never gives way: a client that streams or
//   polls keeps its place against any number of strangers. Nor does one
//   already closing or refused.
// - Among the rest, the oldest that has been in for longer than
//   RTSP_TRUST_GRACE seconds goes first: it had its chance to log in.
//   Talking buys nothing: a stranger that sends requests or a byte now and
//   then ages like a silent one.
// - When all of them are younger, the one quiet the longest goes.
// Nobody gives way when no unit is free for the newcomer. Under rx_lock;
// 1 when a slot is free now.
static int rsua_give_way()
{
    if (pps_node_count(g_rtsp.rua_fl) == 0)
        return 0;
    const uint64_t now = sys_monotonic_ms();
    RSUA *oldest = nullptr, *quietest = nullptr;
    uint64_t quiet_since = 0;
    for (uint32_t i = 0; i < RTSP_POOL_UNITS; i++) {
        RSUA *p = rtsp_get_rua_by_index(i);
        if (!p->slot || p->closing || std::atomic_ref<uint32_t>(p->settled).load(std::memory_order_acquire))
            continue;
        if (now - p->taken_ms > RTSP_TRUST_GRACE * 1000u) {
            if (!oldest || (int32_t)(p->take_seq - oldest->take_seq) < 0)
                oldest = p;
            continue;
        }
        const uint64_t active = std::atomic_ref<uint64_t>(p->active_ms).load(std::memory_order_relaxed);
        if (!quietest || active < quiet_since) {
            quietest = p;
            quiet_since = active;
        }
    }
    RSUA *victim = oldest ? oldest : quietest;
    if (!victim)
        return 0;
    log_fn_limited(LOG_LVL_INFO, "p_rua=%p, index[%u] gives way\r\n", (void *)victim, rtsp_get_rua_index(victim));
    if (victim->fd >= 0 || victim->tunnel_get || victim->ws_cln) {
        rsua_refuse(victim);
        return 1;
    }
    // A session without a carrier yet has nobody to tell: its close is
    // queued here.
    rsua_release_slot(victim);
    victim->closing = 1;
    if (!rtsp_post_task(victim, RTSP_TASK_CLOSE, nullptr))
        log_fn(LOG_LVL_ERROR, FIXED_SEND_MSG_FAILED);
    return 1;
}

// Returns a unit to the free list in index order, so that a take always
// gets the lowest free index (and with it the lowest UDP port block).
static void rsua_fl_put_ordered(RSUA *p_rua)
{
    pps_ctx *fl = g_rtsp.rua_fl;
    void *units[RTSP_POOL_UNITS];
    int n = 0;
    pps_wait_mutex(fl);
    for (void *u; n < RTSP_POOL_UNITS - 1 && (u = pps_fl_pop(fl)) != nullptr;)
        units[n++] = u;
    units[n++] = p_rua;
    std::sort(units, units + n, [fl](void *a, void *b) { return pps_get_index(fl, a) < pps_get_index(fl, b); });
    for (int i = 0; i < n; i++)
        pps_fl_push_tail(fl, units[i]);
    pps_post_mutex(fl);
}

// A unit from the free list, made afresh and in use. Under rx_lock.
static RSUA *rsua_take()
{
    RSUA *p = static_cast<RSUA *>(pps_fl_pop(g_rtsp.rua_fl));
    if (!p)
        return nullptr;
    rsua_renew(p);
    p->gen++;
    p->flags = RSUA_F_USED;
    rsua_touch(p);
    log_fn(LOG_LVL_INFO, "p_sua=%p, index[%u]\r\n", (void *)p, rtsp_get_rua_index(p));
    pps_used_list_add(g_rtsp.rua_ul, p);
    return p;
}

RSUA *rtsp_get_idle_rua()
{
    // The tick and the task look at units by index: they see a unit either
    // free or whole.
    std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
    if (!g_rtsp.sessions_open)
        return nullptr;
    if (g_rtsp.live >= RTSP_MAX_SESSIONS && !rsua_give_way())
        return nullptr;
    RSUA *p = rsua_take();
    if (!p)
        return nullptr;
    p->slot = 1;
    g_rtsp.live++;
    p->take_seq = ++g_rtsp.take_seq;
    p->taken_ms = p->active_ms;
    return p;
}

RSUA *rtsp_get_refused_rua()
{
    std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
    // One unit stays free for the next session a closing one makes room for.
    if (!g_rtsp.sessions_open || pps_node_count(g_rtsp.rua_fl) < 2)
        return nullptr;
    RSUA *p = rsua_take();
    if (p)
        rsua_refuse(p);
    return p;
}

uint32_t rtsp_get_rua_index(RSUA *p_rua) { return pps_get_index(g_rtsp.rua_fl, p_rua); }

RSUA *rtsp_get_rua_by_index(uint32_t index)
{
    if (!g_rtsp.rua_fl)
        return nullptr;
    return static_cast<RSUA *>(pps_get_node_by_index(g_rtsp.rua_fl, index));
}

void rtsp_put_rua(RSUA *p_rua)
{
    rsua_join_all(p_rua);
    std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
    rsua_release_slot(p_rua);
    pps_used_node(g_rtsp.rua_ul, p_rua);
    rsua_renew(p_rua);
    rsua_fl_put_ordered(p_rua);
}

// ---- the task queue ------------------------------------------------------------------

int rtsp_post_task(RSUA *p_rua, uint32_t type, RTSP_MSG *msg)
{
    RTSP_TASK_MSG m{};
    m.index = p_rua ? rtsp_get_rua_index(p_rua) : 0;
    m.gen = p_rua ? p_rua->gen : 0;
    m.type = type;
    m.msg = msg;
    return g_rtsp.task_q && zqueue_put(g_rtsp.task_q, &m);
}

void rtsp_wake_timer()
{
    std::lock_guard<std::mutex> lk(g_rtsp.timer_mutex);
    g_rtsp.timer_cv.notify_all();
}

void rtsp_stop_rua(RSUA *p_rua)
{
    if (!p_rua)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
        if (p_rua->closing || (p_rua->fd < 0 && !p_rua->tunnel_get && !p_rua->ws_cln))
            return;
        // The socket is only shut here; it is closed on the task thread, which
        // also sends the done notification, so that no other thread waits on
        // the hook and no read can meet a reused socket number. A tunnel's
        // connections are let go there as well.
        if (p_rua->fd >= 0)
            shutdown(p_rua->fd, SHUT_RDWR);
        p_rua->closing = 1;
        rsua_release_slot(p_rua);
    }
    if (!rtsp_post_task(p_rua, RTSP_TASK_CLOSE, nullptr))
        log_fn(LOG_LVL_ERROR, FIXED_SEND_MSG_FAILED);
}

// ---- sending -------------------------------------------------------------------------

int rsua_ssl_tx(RSUA *p_rua, const void *data, int len)
{
    if (!p_rua || !data || len <= 0 || !p_rua->ssl)
        return -1;
    const char *p = static_cast<const char *>(data);
    int done = 0;
    while (done < len) {
        int r, err;
        {
            std::lock_guard<std::mutex> guard(p_rua->tls_lock);
            r = SSL_write(p_rua->ssl, p + done, len - done);
            err = r > 0 ? SSL_ERROR_NONE : SSL_get_error(p_rua->ssl, r);
        }
        if (err == SSL_ERROR_NONE) {
            done += r;
        } else if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            // The socket is non-blocking: wait until it takes more.
            pollfd pfd{p_rua->fd, (short)(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            if (poll(&pfd, 1, 10) < 0 && errno != EINTR)
                return -1;
        } else {
            return -1;
        }
    }
    return done;
}

// A WebSocket binary frame header (unmasked) for len payload bytes.
static int rtsp_ws_header(uint8_t *h, size_t len)
{
    h[0] = 0x82;
    if (len <= 125) {
        h[1] = (uint8_t)len;
        return 2;
    }
    if (len <= 0xFFFF) {
        h[1] = 126;
        h[2] = (uint8_t)(len >> 8);
        h[3] = (uint8_t)len;
        return 4;
    }
    h[1] = 127;
    for (int i = 0; i < 8; i++)
        h[2 + i] = (uint8_t)(len >> (56 - 8 * i));
    return 10;
}

static int rsua_tx_locked(RSUA *p_rua, const void *data, int len)
{
    if (p_rua->tunnel_get)
        return http_srv_cln_tx(p_rua->tunnel_get, static_cast<const char *>(data), len);
    if (p_rua->ws_cln) {
        std::unique_ptr<char[]> frame(new (std::nothrow) char[len + 10]);
        if (!frame)
            return -1;
        int h = rtsp_ws_header(reinterpret_cast<uint8_t *>(frame.get()), len);
        memcpy(frame.get() + h, data, len);
        int r = http_srv_cln_tx(p_rua->ws_cln, frame.get(), h + len);
        return r > h ? r - h : -1;
    }
    if (p_rua->ssl)
        return rsua_ssl_tx(p_rua, data, len);
    if (p_rua->fd < 0)
        return -1;
    const char *p = static_cast<const char *>(data);
    int done = 0;
    while (done < len) {
        ssize_t r = send(p_rua->fd, p + done, len - done, MSG_NOSIGNAL);
        if (r > 0) {
            done += (int)r;
        } else if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            return -1;
        }
    }
    return done;
}

int rsua_tx(RSUA *p_rua, const void *data, int len)
{
    if (!p_rua || !data || len <= 0)
        return -1;
    uint32_t index = pps_safe_node(g_rtsp.rua_fl, p_rua) ? rtsp_get_rua_index(p_rua) : RTSP_POOL_UNITS;
    if (index >= RTSP_POOL_UNITS)
        return rsua_tx_locked(p_rua, data, len);
    std::lock_guard<std::mutex> guard(g_rtsp.tx_lock[index]);
    return rsua_tx_locked(p_rua, data, len);
}
