// Notify posts off the ONVIF task: per-consumer bounded queues served in
// turn by a small pool of sender threads.
//
// A consumer with waiting posts sits once in the ready ring unless one of
// its posts is in flight; a thread takes the consumer at the head, posts
// its oldest Notify without the lock and puts the consumer back at the
// tail while it has more. Posts to one consumer therefore keep their order
// and never overlap, and the consumers share the threads in turn.

#include "onvif/core/onvif_notify.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "foundation/fixed_text.h"
#include "foundation/http.h"
#include "foundation/log.h"
#include "foundation/str_util.h"

namespace {

const char k_notify_action[] = "http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify";

struct notify_job {
    std::unique_ptr<char[]> body;
    int len = 0;
    onvif_notify_target target{};
};

struct consumer {
    notify_job jobs[ONVIF_NOTIFY_QUEUE_MAX];   // ring, oldest at head
    int head = 0;
    int count = 0;
    bool in_flight = false;
    bool ready = false;        // listed in the ready ring
};

struct sender {
    std::mutex lock;
    std::condition_variable wake;
    consumer consumers[ONVIF_NOTIFY_CONSUMERS];
    int ready[ONVIF_NOTIFY_CONSUMERS];   // ring of consumer numbers
    int ready_head = 0;
    int ready_count = 0;
    bool running = false;
    std::thread threads[ONVIF_NOTIFY_THREADS];
    onvif_notify_stats stats{};
};

sender g_sender;

void make_ready(int c)
{
    consumer &q = g_sender.consumers[c];
    if (q.ready || q.in_flight || q.count == 0)
        return;
    g_sender.ready[(g_sender.ready_head + g_sender.ready_count) % ONVIF_NOTIFY_CONSUMERS] = c;
    g_sender.ready_count++;
    q.ready = true;
    g_sender.wake.notify_one();
}

void drop_jobs(consumer &q)
{
    for (int i = 0; i < q.count; i++)
        q.jobs[(q.head + i) % ONVIF_NOTIFY_QUEUE_MAX] = notify_job{};
    q.head = 0;
    q.count = 0;
}

bool post(const notify_job &job)
{
    HTTP_REQ req;
    http_req_init(&req);
    str_copy(req.host, job.target.host);
    str_copy(req.url, job.target.path[0] ? job.target.path : "/");
    str_copy(req.action, k_notify_action);
    req.port = job.target.port;
    if (job.target.tls)
        req.flags |= HTTP_REQ_HTTPS;
    return http_onvif_trans(&req, job.body.get(), job.len) == 1;
}

void sender_run()
{
    std::unique_lock<std::mutex> lk(g_sender.lock);
    for (;;) {
        g_sender.wake.wait(lk, [] { return !g_sender.running || g_sender.ready_count > 0; });
        if (!g_sender.running)
            return;
        int c = g_sender.ready[g_sender.ready_head];
        g_sender.ready_head = (g_sender.ready_head + 1) % ONVIF_NOTIFY_CONSUMERS;
        g_sender.ready_count--;
        consumer &q = g_sender.consumers[c];
        q.ready = false;
        if (q.count == 0)
            continue;   // forgotten while it waited
        notify_job job = std::move(q.jobs[q.head]);
        q.head = (q.head + 1) % ONVIF_NOTIFY_QUEUE_MAX;
        q.count--;
        q.in_flight = true;
        lk.unlock();
        bool ok = post(job);
        job = notify_job{};
        lk.lock();
        q.in_flight = false;
        (ok ? g_sender.stats.posted : g_sender.stats.failed)++;
        make_ready(c);
    }
}

} // namespace

int onvif_notify_start()
{
    std::lock_guard<std::mutex> g(g_sender.lock);
    if (g_sender.running)
        return 1;
    g_sender.running = true;
    g_sender.stats = onvif_notify_stats{};
    int started = 0;
    for (std::thread &t : g_sender.threads) {
        try {
            t = std::thread(sender_run);
            started++;
        } catch (const std::system_error &e) {
            log_fn(LOG_LVL_ERROR, FIXED_CREATE_THREAD_FAILED, 0u,
                   (unsigned)e.code().value());
        }
    }
    if (!started)
        g_sender.running = false;
    return started ? 1 : 0;
}

void onvif_notify_stop()
{
    {
        std::lock_guard<std::mutex> g(g_sender.lock);
        g_sender.running = false;
    }
    g_sender.wake.notify_all();
    for (std::thread &t : g_sender.threads)
        if (t.joinable())
            t.join();
    std::lock_guard<std::mutex> g(g_sender.lock);
    for (consumer &q : g_sender.consumers) {
        drop_jobs(q);
        q.ready = q.in_flight = false;
    }
    g_sender.ready_head = g_sender.ready_count = 0;
}

int onvif_notify_queue(int c, const onvif_notify_target *target, std::unique_ptr<char[]> body, int len)
{
    if (c < 0 || c >= ONVIF_NOTIFY_CONSUMERS || !target || !body || len <= 0)
        return 0;
    std::lock_guard<std::mutex> g(g_sender.lock);
    consumer &q = g_sender.consumers[c];
    if (!g_sender.running || q.count >= ONVIF_NOTIFY_QUEUE_MAX) {
        g_sender.stats.refused++;
        log_fn(LOG_LVL_WARN, "consumer %d (%s:%u) is behind, notification dropped\r\n",
               c, target->host, target->port);
        return 0;
    }
    notify_job &job = q.jobs[(q.head + q.count) % ONVIF_NOTIFY_QUEUE_MAX];
    job.body = std::move(body);
    job.len = len;
    job.target = *target;
    q.count++;
    make_ready(c);
    return 1;
}

void onvif_notify_forget(int c)
{
    if (c < 0 || c >= ONVIF_NOTIFY_CONSUMERS)
        return;
    std::lock_guard<std::mutex> g(g_sender.lock);
    drop_jobs(g_sender.consumers[c]);
}

onvif_notify_stats onvif_notify_get_stats()
{
    std::lock_guard<std::mutex> g(g_sender.lock);
    return g_sender.stats;
}
