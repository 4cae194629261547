// The ONVIF task and its one-second timer. Every ONVIF request, connection
// close and tick goes through one bounded queue to one thread, so the device
// model is changed on that thread only and handlers need no lock of their own.

#include "onvif/core/onvif_core.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "foundation/fixed_text.h"
#include "foundation/http.h"
#include "foundation/log.h"
#include "onvif/core/onvif_access_be.h"
#include "onvif/core/onvif_cfgfile.h"
#include "onvif/core/onvif_defaults.h"
#include "onvif/core/onvif_discovery.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_addr.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_notify.h"
#include "onvif/core/onvif_subscription.h"
#include "onvif/core/onvif_search_be.h"
#include "foundation/httpd.h"
#include "foundation/str_util.h"
#include "foundation/zqueue.h"

namespace {

struct onvif_timer {
    int64_t           last_run;   // seconds since 1970
    uint32_t          interval;
    int32_t           repeat;     // 1 repeating, else one-shot
    onvif_timer_cb_fn callback;
    void             *arg;
    int32_t           next;       // next entry in list order, -1 at the end
    int32_t           in_use;
};

// The timer list: a fixed pool of entries linked in the order they were added.
struct timer_list {
    std::mutex  lock;
    onvif_timer entries[ONVIF_TIMER_MAX];
    int32_t     head = -1;
    int32_t     tail = -1;
};

timer_list g_timers;

// The one-second ticker on CLOCK_MONOTONIC (steady_clock): ticks stay one
// second apart whatever happens to the wall clock.
struct ticker {
    std::mutex              lock;
    std::condition_variable cv;
    bool                    stop = false;
    std::thread             thread;
};

ticker g_ticker;
std::once_flag g_stop_once;

// Installed by the program before the start; read by the receive threads
// and the task only after the start made them.
const onvif_front_door *g_front_door = nullptr;

// The task's exclusion, the items queued and not yet done, and whether a
// request may still run on a receiving thread (cleared when the stop begins).
std::mutex        g_task_exclusion;
std::atomic<int>  g_task_pending{0};
std::atomic<bool> g_inline_open{false};

} // namespace

// One request: routed, answered, freed. Without keep-alive the connection
// ends here, but its reference is dropped only by the close notice that
// follows: dropping it here as well would drop it twice when the peer hung
// up first. A parked request (a PullMessages waiting for events) keeps its
// connection until it is answered. A request left without an answer (a
// body that does not parse, say) ends its connection too: one with a
// request outstanding is exempt from every time limit and would keep its
// unit for good. The decision is about this request alone: once its answer
// is out the client may send the next one, which the receive side then
// delivers (and which has no answer yet), while the handler may still be at
// work after its answer (saving a change).
void onvif_run_request(HTTP_CLN *cln, HTTP_MSG *msg)
{
    const HTTP_REQ_MARK mark = cln ? http_cln_mark(cln, msg) : HTTP_REQ_MARK{};
    if (g_front_door)
        g_front_door->process(cln, msg);
    http_msg_buf_free(msg);
    if (cln && !http_cln_is_parked(cln))
        http_cln_finish(cln, mark);
}

namespace {

// The static file server's password callback: user found -> 1 and the password.
void static_file_auth(HTTP_AUTH_INFO *auth, int *need_auth, int *user_found, char *password, void *)
{
    *need_auth = onvif_flag(ONVIF_CFG_NEED_AUTH) ? 1 : 0;
    const char *name = http_auth_user_name(auth);
    for (auto &u : g_onvif_cfg.users) {
        if (u.username[0] && name && strcmp(u.username, name) == 0) {
            *user_found = 1;
            str_copy(password, 100, u.password);
            return;
        }
    }
    *user_found = 0;
}

} // namespace

void onvif_timer_reset()
{
    std::lock_guard<std::mutex> g(g_timers.lock);
    for (auto &e : g_timers.entries)
        e = onvif_timer{};
    g_timers.head = g_timers.tail = -1;
}

namespace {

int onvif_timer_cb()
{
    return onvif_task_post(ONVIF_MSG_TIMER, nullptr, nullptr);
}

void ticker_run()
{
    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::unique_lock<std::mutex> lk(g_ticker.lock);
    while (!g_ticker.stop) {
        if (g_ticker.cv.wait_until(lk, next, [] { return g_ticker.stop; }))
            break;
        lk.unlock();
        onvif_timer_cb();   // a dropped tick is simply lost
        lk.lock();
        next += std::chrono::seconds(1);
        auto now = std::chrono::steady_clock::now();
        if (next < now)      // after a long stall, do not post a burst of ticks
            next = now + std::chrono::seconds(1);
    }
}

void ticker_start()
{
    g_ticker.stop = false;
    g_ticker.thread = std::thread(ticker_run);
}

void ticker_stop()
{
    {
        std::lock_guard<std::mutex> g(g_ticker.lock);
        g_ticker.stop = true;
    }
    g_ticker.cv.notify_all();
    if (g_ticker.thread.joinable())
        g_ticker.thread.join();
}

void release_cln(HTTP_CLN *cln)
{
    if (cln)
        http_free_used_cln(http_cln_server(cln), cln);
}

int onvif_task()
{
    onvif_task_msg m;
    while (g_onvif_rt.run_flags & ONVIF_RUN_TASK) {
        if (!zqueue_get(g_onvif_rt.task_queue, &m))
            continue;
        std::lock_guard<std::mutex> exclusive(g_task_exclusion);
        // Done once the item has run (still under the exclusion): a request
        // that finds the count at zero there overtakes nothing.
        struct done_at_end {
            ~done_at_end() { g_task_pending--; }
        } done;
        switch (m.kind) {
        case ONVIF_MSG_REQUEST:
            onvif_run_request(m.cln, m.msg);
            break;
        case ONVIF_MSG_TIMER:
            onvif_timer_process();
            onvif_subscription_timer();
            onvif_search_sweep();
            onvif_cfg_saver_tick();
            break;
        case ONVIF_MSG_CLOSED:
            release_cln(m.cln);
            break;
        case ONVIF_MSG_CALL:
            m.call(m.arg);
            break;
        case ONVIF_MSG_EXIT:
            return 0;
        }
    }
    return 0;
}

// The HTTP and HTTPS servers are owned here; g_onvif_rt.http_srv and
// https_srv lend them to the rest of the device while they run.
std::unique_ptr<HTTP_SRV> g_http_server;
std::unique_ptr<HTTP_SRV> g_https_server;

// 1 running; 0 not running; -1 not running because its listener could not
// open.
int start_server(std::unique_ptr<HTTP_SRV> &owner, std::atomic<HTTP_SRV *> *lent, bool tls, uint16_t port)
{
    const char *scheme = tls ? "https" : "http";
    auto srv = std::make_unique<HTTP_SRV>();
    int ok = http_srv_init(srv.get(), g_onvif_cfg.server_ip, port, g_onvif_cfg.http_max_users, tls ? 1 : 0,
                           tls ? g_onvif_cfg.cert_file : nullptr, tls ? g_onvif_cfg.key_file : nullptr,
                           onvif_flag(ONVIF_CFG_IPV6) ? 1 : 0,
                           tls && g_front_door ? g_front_door->https_started : nullptr, false);
    if (!ok) {
        const char *v4 = srv->host[0] ? srv->host : g_onvif_cfg.server_ip;
        printf(FIXED_CON_ONVIF_LISTEN_FAILED_V4, scheme, scheme, v4, port);
        if (srv->host6[0])
            printf(FIXED_CON_ONVIF_LISTEN_FAILED_V6, scheme, scheme, srv->host6, port);
        fflush(stdout);
        if (srv->listen_err)
            log_fn(LOG_LVL_FATAL, "%s port %u cannot be opened: %s\r\n", scheme, port, strerror(srv->listen_err));
        return srv->listen_err ? -1 : 0;
    }
    if (g_front_door) {
        http_srv_set_msg_cb(srv.get(), g_front_door->msg_cb, nullptr);
        http_srv_set_data_cb(srv.get(), g_front_door->data_cb, nullptr);
    }
    http_srv_set_filter_cb(srv.get(), onvif_ip_filter_check, nullptr);
    // Serving only now: a request that came with the listener waited for
    // the callbacks, and no peer got past the address filter before it.
    http_srv_set_serving(srv.get(), true);
    if (http_srv_listens(srv.get(), AF_INET))
        printf(FIXED_CON_ONVIF_RUNNING_V4, scheme, srv->host, port);
    if (http_srv_listens(srv.get(), AF_INET6))
        printf(FIXED_CON_ONVIF_RUNNING_V6, scheme, srv->host6, port);
    fflush(stdout);
    *lent = srv.get();
    owner = std::move(srv);
    return 1;
}

void stop_server(std::unique_ptr<HTTP_SRV> &owner, std::atomic<HTTP_SRV *> *lent)
{
    *lent = nullptr;
    if (owner) {
        http_srv_stop(owner.get());
        owner.reset();
    }
}

} // namespace

namespace {

int task_put(const onvif_task_msg &m)
{
    ZQUEUE *q = g_onvif_rt.task_queue;
    if (!q)
        return 0;
    g_task_pending++;
    if (zqueue_put(q, &m))
        return 1;
    g_task_pending--;
    return 0;
}

} // namespace

int onvif_task_post(int kind, HTTP_CLN *cln, HTTP_MSG *msg)
{
    return task_put(onvif_task_msg{cln, kind, msg, nullptr, nullptr});
}

int onvif_task_try_inline(HTTP_CLN *cln, HTTP_MSG *msg)
{
    if (!g_inline_open || g_task_pending)
        return 0;
    std::unique_lock<std::mutex> exclusive(g_task_exclusion, std::try_to_lock);
    if (!exclusive.owns_lock() || !g_inline_open || g_task_pending)
        return 0;
    onvif_run_request(cln, msg);
    return 1;
}

void onvif_task_call(void (*fn)(void *), void *arg)
{
    onvif_task_msg m{nullptr, ONVIF_MSG_CALL, nullptr, fn, arg};
    // A full queue drains: the task is running.
    while (g_onvif_rt.task_queue && (g_onvif_rt.run_flags & ONVIF_RUN_TASK)) {
        if (task_put(m))
            return;
        usleep(1000);
    }
    fn(arg);
}

int onvif_timer_add(uint32_t interval, int repeat, onvif_timer_cb_fn cb, void *arg)
{
    std::lock_guard<std::mutex> g(g_timers.lock);
    for (int i = 0; i < ONVIF_TIMER_MAX; i++) {
        onvif_timer &e = g_timers.entries[i];
        if (e.in_use)
            continue;
        e = onvif_timer{(int64_t)time(nullptr), interval, repeat, cb, arg, -1, 1};
        if (g_timers.tail < 0)
            g_timers.head = i;
        else
            g_timers.entries[g_timers.tail].next = i;
        g_timers.tail = i;
        return 1;
    }
    return 0;
}

int onvif_timer_count()
{
    std::lock_guard<std::mutex> g(g_timers.lock);
    int n = 0;
    for (int i = g_timers.head; i >= 0; i = g_timers.entries[i].next)
        n++;
    return n;
}

// The due entries are collected under the list's mutex and run after it is
// released, so a callback may add timers (or take other locks) freely.
// One-shot entries leave the list before their callback runs.
void onvif_timer_process()
{
    struct due_call {
        onvif_timer_cb_fn cb;
        void *arg;
    } due[ONVIF_TIMER_MAX];
    int ndue = 0;
    int64_t now = (int64_t)time(nullptr);
    {
        std::lock_guard<std::mutex> g(g_timers.lock);
        int prev = -1;
        for (int i = g_timers.head; i >= 0;) {
            onvif_timer &e = g_timers.entries[i];
            int next = e.next;
            if (now - e.last_run >= (int64_t)e.interval) {
                if (e.callback)
                    due[ndue++] = {e.callback, e.arg};
                if (e.repeat == 1) {
                    e.last_run = now;
                } else {
                    if (prev < 0)
                        g_timers.head = next;
                    else
                        g_timers.entries[prev].next = next;
                    if (g_timers.tail == i)
                        g_timers.tail = prev;
                    e = onvif_timer{};
                    i = next;
                    continue;
                }
            }
            prev = i;
            i = next;
        }
    }
    for (int i = 0; i < ndue; i++)
        due[i].cb(due[i].arg);
}

int onvif_start_default()
{
    return onvif_start(onvif_cfg_file_to_load());
}

// The stored RTSP protocol entry reports the port the RTSP server listens
// on, whatever a configuration file held; a client's SetNetworkProtocols
// is reported as it stored it until the next start. Runs once at start,
// right after the RTSP side is up.
void onvif_set_rtsp_port(uint16_t port)
{
    g_onvif_rt.rtsp_port = port;
    if (!port)
        return;
    onvif_NetworkProtocols &p = g_onvif_cfg.network.NetworkProtocols;
    if (!p.RTSPFlag) {
        p.RTSPFlag = 1;
        p.RTSPEnabled = 1;
    }
    memset(p.RTSPPort, 0, sizeof(p.RTSPPort));
    p.RTSPPort[0] = port;
}

void onvif_set_rtsps_port(uint16_t port)
{
    g_onvif_rt.rtsps_port = port;
    g_onvif_cfg.model.capabilities.media2.SecureRTSPStreaming = port ? 1 : 0;
}

void onvif_set_front_door(const onvif_front_door *door)
{
    g_front_door = door;
}

const onvif_front_door *onvif_get_front_door()
{
    return g_front_door;
}

const char *onvif_cfg_file_to_load()
{
    struct stat st;
    return stat("onvifrun.cfg", &st) == 0 ? "onvifrun.cfg" : "onvif.cfg";
}

static int onvif_start1()
{
    if (onvif_flag(ONVIF_CFG_HTTP))
        g_onvif_rt.http_port = g_onvif_cfg.http_port ? g_onvif_cfg.http_port : 8000;
    if (onvif_flag(ONVIF_CFG_HTTPS))
        g_onvif_rt.https_port = g_onvif_cfg.https_port ? g_onvif_cfg.https_port : 8443;
    if (g_onvif_cfg.model.renew_interval < 60)
        g_onvif_cfg.model.renew_interval = 60;

    onvif_init_network();
    onvif_subscription_init();
    onvif_init_capabilities();

    printf(FIXED_CON_ONVIF_BANNER, FIXED_ONVIF_SERVER_VERSION);

    int users = g_onvif_cfg.http_max_users > 0 ? g_onvif_cfg.http_max_users : 16;
    g_onvif_rt.task_queue = zqueue_create((uint32_t)users * 4, sizeof(onvif_task_msg), ZQUEUE_GET_WAIT);
    if (!g_onvif_rt.task_queue) {
        log_fn(LOG_LVL_ERROR, "create task queue failed!!!\r\n");
        return 1;
    }

    onvif_notify_start();
    onvif_cfg_saver_start();
    g_onvif_rt.run_flags |= ONVIF_RUN_TASK;
    g_task_pending = 0;
    try {
        g_onvif_rt.task_thread = std::thread(onvif_task);
        g_inline_open = true;
    } catch (const std::system_error &e) {
        log_fn(LOG_LVL_ERROR, FIXED_CREATE_THREAD_FAILED, 0u,
               (unsigned)e.code().value());
    }

    // The file server is in place before the listeners open: the task
    // thread reads it for the first request that is not SOAP.
    g_onvif_rt.httpd.reset(httpd_init(static_file_auth, nullptr));
    // A server that is on but cannot listen leaves a device nobody reaches
    // (and whose watcher cannot tell it from a live one): the start fails
    // before the device announces itself. An HTTPS server whose
    // certificate cannot be loaded is only logged; HTTP serves on.
    if (onvif_flag(ONVIF_CFG_HTTP) && start_server(g_http_server, &g_onvif_rt.http_srv, false,
                                                   g_onvif_rt.http_port) <= 0)
        return 0;
    if (onvif_flag(ONVIF_CFG_HTTPS) && start_server(g_https_server, &g_onvif_rt.https_srv, true,
                                                    g_onvif_rt.https_port) < 0)
        return 0;

    onvif_timer_reset();
    ticker_start();
    onvif_start_discovery();
    return 1;
}

int onvif_start(const char *path)
{
    log_init();
    onvif_reset_cfg();

    struct stat st;
    bool exists = path && stat(path, &st) == 0;
    int loaded = onvif_load_cfg(path);
    if (!loaded && exists && strcmp(path, ONVIF_RUN_CFG) == 0) {
        // A damaged run-time file must not cost the whole configuration:
        // keep it for inspection and start from the shipped file instead.
        const char *aside = ONVIF_RUN_CFG ".damaged";
        rename(ONVIF_RUN_CFG, aside);
        log_fn(LOG_LVL_ERROR, "%s is damaged, set aside as %s; reading %s\r\n",
               ONVIF_RUN_CFG, aside, ONVIF_CFG);
        printf(FIXED_CON_CFG_SET_ASIDE, ONVIF_RUN_CFG, aside);
        onvif_reset_cfg();
        path = ONVIF_CFG;
        loaded = onvif_load_cfg(path);
    }
    if (!loaded) {
        printf(FIXED_CON_READ_CONFIG_FAILED, path);
        log_fn(LOG_LVL_ERROR, FIXED_READ_CONFIG_FAILED, path);
    }

    onvif_init_cfg();
    // The profiles of the shipped file are made at every start from it, so
    // they get the default configurations as the default profiles do; those
    // of the saved file hold what clients left them.
    if (!loaded || strcmp(path, ONVIF_RUN_CFG) != 0)
        onvif_link_default_configurations();
    onvif_simulate_reset();

    if (onvif_flag(ONVIF_CFG_LOG))
        log_set_level(g_onvif_cfg.log_level);
    else
        log_close();

    return onvif_start1();
}

static void stop_once()
{
    // No request runs on a receiving thread from here on; one that runs
    // now ends before the task does.
    g_inline_open = false;
    { std::lock_guard<std::mutex> wait_inline(g_task_exclusion); }
    g_onvif_rt.run_flags &= ~(uint32_t)ONVIF_RUN_TASK;
    if (g_onvif_rt.task_queue) {
        // The exit item must reach the task even when the queue is full.
        while (!task_put(onvif_task_msg{nullptr, ONVIF_MSG_EXIT, nullptr, nullptr, nullptr}) &&
               g_onvif_rt.task_thread.joinable())
            usleep(10000);
    }
    if (g_onvif_rt.task_thread.joinable())
        g_onvif_rt.task_thread.join();
    // No change can come any more: the write in hand finishes, and only the
    // final save below writes the file from here on.
    onvif_cfg_saver_stop();

    onvif_stop_discovery();
    ticker_stop();
    onvif_timer_reset();
    onvif_tdc_settle_returns();

    // Subscriptions end while the servers still hold the connections of
    // waiting PullMessages requests; then the posts in flight finish.
    onvif_free_pullpoint_queues();
    onvif_notify_stop();

    stop_server(g_http_server, &g_onvif_rt.http_srv);
    stop_server(g_https_server, &g_onvif_rt.https_srv);

    // Items still queued hold requests; give them back before the queue goes.
    if (g_onvif_rt.task_queue) {
        onvif_task_msg m;
        while (zqueue_count(g_onvif_rt.task_queue) && zqueue_get(g_onvif_rt.task_queue, &m))
            if (m.kind == ONVIF_MSG_REQUEST)
                http_msg_buf_free(m.msg);
        zqueue_delete(g_onvif_rt.task_queue);
        g_onvif_rt.task_queue = nullptr;
    }

    // The settings made since the start live only in this file: losing it
    // (a read-only or full working folder) is said where an operator looks.
    if (!onvif_save_cfg()) {
        printf(FIXED_CON_SAVE_CONFIG_FAILED, ONVIF_RUN_CFG);
        fflush(stdout);
        log_fn(LOG_LVL_ERROR, "save config file %s failed\r\n", ONVIF_RUN_CFG);
    }
    onvif_search_free_all();

    g_onvif_rt.httpd.reset();
    onvif_free_cfg();
    log_close();
}

void onvif_stop()
{
    std::call_once(g_stop_once, stop_once);
}
