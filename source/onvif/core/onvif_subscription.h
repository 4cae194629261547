#pragma once
// Event subscriptions: a fixed pool of 200 units, each a push subscription
// (WS-BaseNotification Subscribe: every matching event is posted to the
// consumer as a wsnt:Notify through the notify sender) or a pull point
// (CreatePullPointSubscription: matching events wait in a queue of 20 until
// PullMessages takes them, the request waiting for events when there are
// none). The topic and message-content filters, delivery of each event
// message, waiting PullMessages requests and the per-second check.
//
// Everything runs on the ONVIF task. Lock order: the pool's used list ->
// a pull point's queue mutex -> the notify sender's mutex (onvif_notify.h).
// No post and no wait happens under any of them.

#include <cstdint>

#include "onvif/schema/onvif_schema.h"

struct HTTP_CLN;

#define ONVIF_MAX_SUBSCRIPTIONS 200
#define ONVIF_PULL_QUEUE_MAX 20

enum {
    ONVIF_ERR_InvalidMessageContentExpression = -4023,
    ONVIF_ERR_InvalidTopicExpression = -4025,
    ONVIF_ERR_ResourceUnknown = -4061,
    ONVIF_ERR_MissingAttribute = -4085,
};

// What the Subscribe and CreatePullPointSubscription handlers read.
struct onvif_subscribe_req {
    uint32_t            flags;          // 0x1 Filter, 0x2 InitialTerminationTime
    char                consumer[256];  // ConsumerReference/Address (Subscribe only)
    int32_t             lifetime;       // seconds; <= 0: the renew interval
    onvif_wsnt_Filter   filter;
    onvif_subscription *unit;           // out: the new subscription
};

// The lifetime an InitialTerminationTime asks for, in seconds: an
// xs:duration, or an xs:dateTime minus now. 0 when the text does not parse
// or names a time already past (the subscription then gets the renew
// interval).
int32_t onvif_initial_termination(const char *text, int64_t now);

// Makes the pool (start) and ends every subscription with its queue and
// waiting request (stop, after the task has ended).
int onvif_subscription_init();
void onvif_free_pullpoint_queues();

// Make a subscription: 0 with req->unit set, or -4025 / -4023 (filters),
// -4061 (the pool is exhausted). cln is the request's connection (it
// decides the reference address).
int onvif_tev_Subscribe(HTTP_CLN *cln, onvif_subscribe_req *req);
int onvif_tev_CreatePullPointSubscription(HTTP_CLN *cln, onvif_subscribe_req *req);
// Ends a subscription: a waiting PullMessages is answered (without
// messages), queued messages and Notify posts are dropped. A pointer that
// is not a unit in use is ignored.
void onvif_free_subscription(onvif_subscription *unit);

// The subscription in use with that number, or null (a number beyond the
// pool is logged).
onvif_subscription *onvif_get_subscription_by_index(int index);
int onvif_subscription_index(const onvif_subscription *unit);
// Renew: last renewal = now. 0, or -4061 when the number names no
// subscription in use.
int onvif_subscription_renew(int index);
// PullMessages: the request waits on its connection (which gains one
// reference) until the per-second check answers it; an earlier request
// still waiting on the same pull point is answered first, without
// messages. 0, or -4061.
int onvif_pull_park(HTTP_CLN *cln, const onvif_PullMessages_arg *req);

// Delivers one message to every subscription whose filters take it (a
// pull point queues it, a push subscription gets a Notify) and drops the
// caller's reference. Null is ignored.
void onvif_put_event(onvif_event_message *msg);
// The per-second check: ends expired subscriptions and answers waiting
// PullMessages requests that have messages or whose time is nearly up.
void onvif_subscription_timer();

// Filters. 0, -4025 (a topic expression of 5 characters or fewer) or
// -4023 (a message content expression that does not parse).
int onvif_check_filters(const onvif_wsnt_Filter *filter);
// 1 when the message passes the subscription's filters (always without
// a filter).
int onvif_event_filter_match(const onvif_event_message *msg, const onvif_subscription *unit);
// 1 when a topic expression ("a|b", "x*", "x//.") takes the topic.
int onvif_topic_filter_match(const char *expr, const char *topic);
// 1 when an item-filter expression takes the message; 0 also when it does
// not parse. -1 from onvif_content_filter_check when it does not parse.
int onvif_content_filter_match(const char *expr, const onvif_event_message *msg);
int onvif_content_filter_check(const char *expr);
// Splits a filter expression into its words as the item filters read it
// (brackets, blanks, ':' and '=' separate; '/' is dropped; quotes keep a
// word whole). 0 when the text does not parse, else the number of words
// (at most max) written to words.
int onvif_filter_words(const char *expr, char (*words)[128], int max);

// Numbers for tests and diagnostics.
int onvif_subscription_count();
int onvif_pull_queue_count(int index);
