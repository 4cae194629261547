// Event subscriptions: the pool, delivery, pull points with their waiting
// PullMessages requests, and the per-second check.
//
// A unit's position in the pool is its subscription number, the last step
// of its reference address ".../event_service/N". The unit begins with the
// record the codec's writers read (onvif_subscription: reference, filter,
// the pull queue); the rest is the core's own.
//
// A waiting PullMessages holds no thread: its connection gains a reference
// and the parked mark of the HTTP server (so no idle or request time limit
// cuts it), and the task answers it later through the front door's pull
// answer, when messages are queued, when its time is nearly up, or - with
// no messages - when a second PullMessages replaces it or the subscription
// ends.

#include "onvif/core/onvif_subscription.h"

#include <arpa/inet.h>
#include <string.h>

#include <new>

#include "foundation/http.h"
#include "foundation/log.h"
#include "foundation/owned.h"
#include "foundation/pps.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_addr.h"
#include "onvif/core/onvif_core.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_notify.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

#define NOTIFY_BUF_SIZE 10240
#define NOTIFY_BUF_MAX (16 * 1024 * 1024)

struct sub_unit {
    onvif_subscription view;        // first: what the codec reads
    uint32_t flags;                 // 0x1 filter, 0x2 in use
    char consumer_addr[256];        // as received (push only)
    onvif_notify_target consumer;   // the chosen consumer address
    // Times on the monotonic clock, in seconds: lifetimes and waits are
    // intervals and must not move with the wall clock.
    int64_t created;
    int64_t renewed;                // creation, last Renew or PullMessages
    int32_t parked;
    int64_t park_time;
    HTTP_CLN *parked_cln;           // holds one reference while parked
    HTTP_REQ_MARK parked_mark;      // its request, for the decision after its answer
    onvif_PullMessages_arg pull;
    std::mutex queue_mutex;
};

struct sub_pool {
    pps_ctx *units = nullptr;
    pps_ctx *used = nullptr;
};

sub_pool g_pool;

sub_unit *unit_of(const onvif_subscription *s)
{
    return s ? (sub_unit *)s->core : nullptr;
}

bool in_use(const sub_unit *u)
{
    return u && (u->flags & 0x2);
}

int64_t now_sec()
{
    return (int64_t)http_now_sec();
}

// The smaller of the renew interval and the unit's lifetime: the time it
// lives after each renewal, and what its replies announce.
int64_t live_interval(const sub_unit *u)
{
    int renew = g_onvif_cfg.model.renew_interval;
    int life = u->view.termination_interval;
    return (life > 0 && life < renew) ? life : renew;
}

sub_unit *take_unit()
{
    if (!g_pool.units)
        return nullptr;
    void *p = pps_fl_pop(g_pool.units);
    if (!p)
        return nullptr;
    sub_unit *u = ::new (p) sub_unit{};
    u->view.core = u;
    u->view.queue_mutex = &u->queue_mutex;
    u->flags = 0x2;
    pps_used_list_add(g_pool.used, u);
    return u;
}

void drop_queue(sub_unit *u)
{
    std::lock_guard<std::mutex> g(u->queue_mutex);
    onvif_pull_entry *e = u->view.head;
    while (e) {
        onvif_pull_entry *next = e->next;
        onvif_free_event_message(e->msg);
        free(e);
        e = next;
    }
    u->view.head = u->view.tail = nullptr;
    u->view.count = 0;
}

// Answers the waiting PullMessages of a unit (limit -1: the request's own
// limit, 0: no messages) and lets its connection go.
void answer_parked(sub_unit *u, int limit)
{
    if (!u->parked)
        return;
    HTTP_CLN *cln = u->parked_cln;
    onvif_PullMessages_arg req = u->pull;
    if (limit >= 0)
        req.limit = limit;
    u->parked = 0;
    u->parked_cln = nullptr;
    if (!cln)
        return;
    const onvif_front_door *door = onvif_get_front_door();
    if (door && door->answer_pull)
        door->answer_pull(cln, &req);
    http_cln_set_parked(cln, false);
    // Without keep-alive (or an answer) the connection ends with it, as
    // after any other request; the close notice then drops the owner's
    // reference.
    http_cln_finish(cln, u->parked_mark);
    http_free_used_cln(http_cln_server(cln), cln);
}

void end_unit(sub_unit *u)
{
    int index = (int)pps_get_index(g_pool.units, u);
    answer_parked(u, 0);
    drop_queue(u);
    onvif_notify_forget(index);
    pps_used_node(g_pool.used, u);
    u->~sub_unit();
    memset((void *)u, 0, sizeof(*u));
    pps_fl_push_tail(g_pool.units, u);
}

// The reference address of a unit for the request connection:
// "scheme://host:port/event_service/N", IPv6 hosts bracketed.
void make_reference(sub_unit *u, HTTP_CLN *cln)
{
    bool tls = cln && http_cln_is_tls(cln);
    sockaddr_storage local, peer;
    char host[64] = "";
    if (cln && http_cln_local_addr(cln, &local, &peer))
        onvif_get_local_ip((sockaddr *)&local, (sockaddr *)&peer, host);
    else
        onvif_get_local_ip(nullptr, nullptr, host);
    char path[32];
    snprintf(path, sizeof path, "/event_service/%u", pps_get_index(g_pool.units, u));
    onvif_format_url(u->view.reference, sizeof u->view.reference, tls ? "https" : "http", host,
                     tls ? g_onvif_rt.https_port : g_onvif_rt.http_port, path);
}

bool numeric_usable_host(const char *host)
{
    unsigned char buf[sizeof(in6_addr)];
    bool numeric = inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
    return numeric && strncmp(host, "169.254.", 8) != 0;
}

// Parses one consumer address into the unit's target; with usable_only,
// only an address whose host is numeric and not link-local is taken.
bool take_consumer(sub_unit *u, const char *addr, bool usable_only)
{
    char host[128] = "", path[256] = "";
    int port = 80, https = 0;
    if (!onvif_parse_xaddr_(addr, host, &port, &https, path) || (usable_only && !numeric_usable_host(host)))
        return false;
    str_copy(u->consumer.host, host);
    str_copy(u->consumer.path, path);
    u->consumer.port = (uint32_t)port;
    u->consumer.tls = https;
    return true;
}

// Chooses where Notify posts go: the first of the blank-separated
// addresses with a numeric host that is not link-local, else the last one.
void choose_consumer(sub_unit *u)
{
    char one[256] = "";
    for (const char *p = u->consumer_addr; *p;) {
        while (*p == ' ')
            p++;
        size_t n = strcspn(p, " ");
        if (n == 0)
            break;
        str_copy_n(one, p, n);
        p += n;
        if (take_consumer(u, one, true))
            return;
    }
    if (one[0])
        take_consumer(u, one, false);
}

// Common steps of both kinds of subscription: filters, a unit, lifetime,
// reference address, times and filters copied.
int new_subscription(HTTP_CLN *cln, onvif_subscribe_req *req, bool pull_point, sub_unit **out)
{
    if (req->flags & 0x1) {
        int rc = onvif_check_filters(&req->filter);
        if (rc)
            return rc;
    }
    sub_unit *u = take_unit();
    if (!u) {
        log_fn(LOG_LVL_ERROR, "no free subscription\r\n");
        return ONVIF_ERR_ResourceUnknown;
    }
    u->view.termination_interval =
        ((req->flags & 0x2) && req->lifetime > 0) ? req->lifetime : g_onvif_cfg.model.renew_interval;
    u->view.pull_point = pull_point ? 1 : 0;
    make_reference(u, cln);
    u->created = u->renewed = now_sec();
    if (req->flags & 0x1) {
        u->view.filter = req->filter;
        u->flags |= 0x1;
    }
    req->unit = &u->view;
    *out = u;
    return 0;
}

// The Notify envelope of one message into a new buffer; its length in *len.
// The envelope is composed in a buffer that doubles until it fits (a
// message may carry a whole profile), then kept in one of its own size.
std::unique_ptr<char[]> notify_envelope(const onvif_event_message *msg, int *len)
{
    for (int size = NOTIFY_BUF_SIZE; size <= NOTIFY_BUF_MAX; size *= 2) {
        std::unique_ptr<char[]> buf = owned_bytes((size_t)size);
        if (!buf) {
            log_fn(LOG_LVL_ERROR, "malloc failed, len=%d\r\n", size);
            return nullptr;
        }
        soap_out o = so_begin(buf.get(), size - 1);
        so_raw(&o, ONVIF_ENVELOPE_START);
        so_raw(&o, "<s:Header>\r\n<wsa:Action>http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify"
                   "</wsa:Action>\r\n</s:Header>\r\n<s:Body>\r\n<wsnt:Notify><wsnt:NotificationMessage>");
        SO_FRAG(&o, build_wsnt_NotificationMessage, msg);
        so_raw(&o, "</wsnt:NotificationMessage></wsnt:Notify></s:Body>\r\n</s:Envelope>\r\n");
        *len = so_end(&o);
        if (*len < 0)
            continue;
        // Queued posts keep only what they send.
        std::unique_ptr<char[]> body = owned_bytes(*len + 1);
        if (!body)
            return nullptr;
        memcpy(body.get(), buf.get(), *len);
        body[*len] = '\0';
        return body;
    }
    log_fn(LOG_LVL_ERROR, "notify of %s does not fit\r\n", msg->Topic);
    return nullptr;
}

// Queues a message at the tail of a pull point, dropping the oldest when
// 20 are queued.
void enqueue(sub_unit *u, onvif_event_message *msg)
{
    auto *e = (onvif_pull_entry *)calloc(1, sizeof(onvif_pull_entry));
    if (!e)
        return;   // lost for this pull point
    std::lock_guard<std::mutex> g(u->queue_mutex);
    onvif_subscription &s = u->view;
    if (s.count >= ONVIF_PULL_QUEUE_MAX && s.head) {
        onvif_pull_entry *old = s.head;
        s.head = old->next;
        if (s.head)
            s.head->prev = nullptr;
        else
            s.tail = nullptr;
        s.count--;
        onvif_free_event_message(old->msg);
        free(old);
    }
    msg->refcnt++;
    e->msg = msg;
    e->prev = s.tail;
    if (s.tail)
        s.tail->next = e;
    else
        s.head = e;
    s.tail = e;
    s.count++;
}

void notify(sub_unit *u, const onvif_event_message *msg)
{
    int len = 0;
    std::unique_ptr<char[]> body = notify_envelope(msg, &len);
    if (body)
        onvif_notify_queue((int)pps_get_index(g_pool.units, u), &u->consumer, std::move(body), len);
}

int queue_count(sub_unit *u)
{
    std::lock_guard<std::mutex> g(u->queue_mutex);
    return u->view.count;
}

} // namespace

int32_t onvif_initial_termination(const char *text, int64_t now)
{
    if (!text || !text[0])
        return 0;
    if (text[0] == 'P' || (text[0] == '-' && text[1] == 'P')) {
        int32_t secs = 0;
        return parse_xs_duration(text, &secs) && secs > 0 ? secs : 0;
    }
    int64_t at = 0;
    if (!parse_xs_dateTime(text, &at) || at <= now)
        return 0;
    int64_t d = at - now;
    return d > INT32_MAX ? INT32_MAX : (int32_t)d;
}

int onvif_subscription_init()
{
    if (g_pool.units)
        return 1;
    g_pool.units = pps_ctx_fl_init(ONVIF_MAX_SUBSCRIPTIONS, sizeof(sub_unit));
    g_pool.used = g_pool.units ? pps_used_list_init(g_pool.units) : nullptr;
    if (!g_pool.used) {
        log_fn(LOG_LVL_ERROR, "subscription pool not created\r\n");
        if (g_pool.units)
            pps_ctx_fl_free(g_pool.units);
        g_pool.units = nullptr;
        return 0;
    }
    return 1;
}

void onvif_free_pullpoint_queues()
{
    if (!g_pool.units)
        return;
    {
        pps_lock g(g_pool.used);
        void *p = pps_lookup_start(g_pool.used);
        while (p) {
            void *next = pps_lookup_next(g_pool.used, p);
            end_unit((sub_unit *)p);
            p = next;
        }
    }
    pps_used_list_free(g_pool.used);
    pps_ctx_fl_free(g_pool.units);
    g_pool = sub_pool{};
}

int onvif_tev_Subscribe(HTTP_CLN *cln, onvif_subscribe_req *req)
{
    sub_unit *u = nullptr;
    int rc = new_subscription(cln, req, false, &u);
    if (rc)
        return rc;
    str_copy(u->consumer_addr, req->consumer);
    choose_consumer(u);
    return 0;
}

int onvif_tev_CreatePullPointSubscription(HTTP_CLN *cln, onvif_subscribe_req *req)
{
    sub_unit *u = nullptr;
    return new_subscription(cln, req, true, &u);
}

void onvif_free_subscription(onvif_subscription *s)
{
    sub_unit *u = unit_of(s);
    if (!g_pool.units || !u || !pps_safe_node(g_pool.units, u) || !in_use(u))
        return;
    pps_lock g(g_pool.used);
    end_unit(u);
}

onvif_subscription *onvif_get_subscription_by_index(int index)
{
    if (!g_pool.units || index < 0)
        return nullptr;
    // A number beyond the pool is logged by the pool itself.
    auto *u = (sub_unit *)pps_get_node_by_index(g_pool.units, (uint32_t)index);
    return in_use(u) ? &u->view : nullptr;
}

int onvif_subscription_index(const onvif_subscription *s)
{
    sub_unit *u = unit_of(s);
    return (g_pool.units && u) ? (int)pps_get_index(g_pool.units, u) : -1;
}

int onvif_subscription_renew(int index)
{
    sub_unit *u = unit_of(onvif_get_subscription_by_index(index));
    if (!u)
        return ONVIF_ERR_ResourceUnknown;
    u->renewed = now_sec();
    return 0;
}

int onvif_pull_park(HTTP_CLN *cln, const onvif_PullMessages_arg *req)
{
    sub_unit *u = unit_of(onvif_get_subscription_by_index(req->index));
    if (!u || !cln)
        return ONVIF_ERR_ResourceUnknown;
    answer_parked(u, 0);   // the request this one replaces
    http_cln_add_ref(cln);
    http_cln_set_parked(cln, true);
    u->parked = 1;
    u->parked_cln = cln;
    u->parked_mark = http_cln_mark(cln);
    u->pull = *req;
    u->park_time = u->renewed = now_sec();
    return 0;
}

void onvif_put_event(onvif_event_message *msg)
{
    if (!msg)
        return;
    if (onvif_event_observer_fn observe = onvif_event_observer())
        observe(msg);
    if (g_pool.used) {
        pps_lock g(g_pool.used);
        for (void *p = pps_lookup_start(g_pool.used); p; p = pps_lookup_next(g_pool.used, p)) {
            auto *u = (sub_unit *)p;
            if (!onvif_event_filter_match(msg, &u->view))
                continue;
            if (u->view.pull_point)
                enqueue(u, msg);
            else
                notify(u, msg);
        }
    }
    onvif_free_event_message(msg);
}

void onvif_subscription_timer()
{
    if (!g_pool.units)
        return;
    int64_t now = now_sec();
    pps_lock g(g_pool.used);
    for (uint32_t i = 0; i < ONVIF_MAX_SUBSCRIPTIONS; i++) {
        auto *u = (sub_unit *)pps_get_node_by_index(g_pool.units, i);
        if (!in_use(u))
            continue;
        if (now - u->renewed >= live_interval(u)) {
            end_unit(u);
            continue;
        }
        if (u->parked && (queue_count(u) > 0 || u->pull.timeout < now - u->park_time + 2))
            answer_parked(u, -1);
    }
}

int onvif_subscription_count()
{
    return g_pool.used ? (int)pps_node_count(g_pool.used) : 0;
}

int onvif_pull_queue_count(int index)
{
    sub_unit *u = unit_of(onvif_get_subscription_by_index(index));
    return u ? queue_count(u) : -1;
}
