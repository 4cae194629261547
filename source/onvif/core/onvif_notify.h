#pragma once
// The sender of event notifications to push subscribers. The ONVIF task
// only renders a Notify and queues it here; a small pool of sender threads
// posts it (foundation's HTTP client, connect, TLS and send each limited to
// 5 s). Every consumer (a subscription number) has its own bounded queue
// and at most one post in flight, served in turn, so a consumer that is
// dead or slow holds one sender thread at a time and never the task, the
// subscription list or the other consumers.
//
// Lock order: the sender's mutex is a leaf; posts run without it.

#include <cstdint>
#include <memory>

#define ONVIF_NOTIFY_CONSUMERS 200   // one per subscription number
#define ONVIF_NOTIFY_QUEUE_MAX 20    // Notify posts waiting per consumer (as a pull point holds)
#define ONVIF_NOTIFY_THREADS 4

struct onvif_notify_target {
    char     host[128];
    char     path[256];
    uint32_t port;
    int32_t  tls;
};

// Starts the sender threads. 1 running, 0 when no thread could be made.
int onvif_notify_start();
// Ends the sender threads after their posts in flight; queued posts are dropped.
void onvif_notify_stop();
// Queues one Notify envelope (len bytes; ownership passes) for a consumer.
// 1 queued; 0 refused (the consumer's queue is full or the sender is not
// running), the body then being dropped.
int onvif_notify_queue(int consumer, const onvif_notify_target *target, std::unique_ptr<char[]> body, int len);
// Drops what waits for a consumer (its subscription ended); a post in
// flight ends by itself.
void onvif_notify_forget(int consumer);

// Counters for diagnostics and tests.
struct onvif_notify_stats {
    uint32_t posted;    // posts handed to the consumer
    uint32_t failed;    // posts whose connection, TLS or send failed
    uint32_t refused;   // Notify bodies refused by a full queue
};
onvif_notify_stats onvif_notify_get_stats();
