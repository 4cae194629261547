#pragma once
// Start and stop of the ONVIF side, the ONVIF task (the one thread that
// handles every ONVIF request and the one-second tick) and its timer list.
//
// The task's work runs one item at a time under the task's exclusion (a
// mutex): the device model is changed under it only, so handlers need no
// lock of their own. A read request (a SOAP Get) that finds the task idle
// and nothing queued runs at once on the receiving thread, under the same
// exclusion: a client that asks and waits is answered without a second
// thread being woken, and nothing overtakes what was queued before it.
//
// Lock order: HTTP server callback mutex -> task exclusion -> everything a
// handler takes. The timer list's mutex is a leaf; no other lock is taken
// while it is held and timer callbacks run without it.

#include <cstdint>

#include "foundation/http.h"

// Kinds of onvif_task_msg.
enum {
    ONVIF_MSG_REQUEST = 1,
    ONVIF_MSG_TIMER = 2,
    ONVIF_MSG_CLOSED = 3,
    ONVIF_MSG_EXIT = 4,
    ONVIF_MSG_CALL = 5,
};

// One item of the ONVIF task queue, copied by value.
struct onvif_task_msg {
    HTTP_CLN *cln;
    int32_t   kind;
    HTTP_MSG *msg;     // kind 1 only; owned by the item until the task handled it
    void (*call)(void *arg);    // kind 5: run on the task
    void     *arg;
};

typedef void (*onvif_timer_cb_fn)(void *arg);

struct onvif_PullMessages_arg;

// The HTTP front door, installed by the program before onvif_start: the
// receive-thread callbacks of the ONVIF HTTP(S) servers, the routing of
// one queued request on the ONVIF task, and the answer to a PullMessages
// request that waited for events (the reply senders live with the request
// handlers). Without one, requests are answered by nothing and their
// connections simply close.
struct onvif_front_door {
    int (*msg_cb)(HTTP_CLN *cln, HTTP_MSG *msg, void *user);
    void (*data_cb)(HTTP_CLN *cln, char *data, int len, void *user);
    void (*process)(HTTP_CLN *cln, HTTP_MSG *msg);
    void (*answer_pull)(HTTP_CLN *cln, const onvif_PullMessages_arg *req);
    // Runs while the HTTPS server starts, once it holds the configuration's
    // certificate files and before it accepts a connection: puts the key
    // store's certificate and the stored TLS versions in force. May be null.
    void (*https_started)(HTTP_SRV *srv);
};
void onvif_set_front_door(const onvif_front_door *door);

// The task's work for one request (on the task, or on a receiving thread
// under the task's exclusion): routed by the front door, freed, and its
// connection kept or ended for that request alone.
void onvif_run_request(HTTP_CLN *cln, HTTP_MSG *msg);
const onvif_front_door *onvif_get_front_door();

#define ONVIF_TIMER_MAX 32

// Loads the configuration file (path), applies the defaults and starts the
// servers, the task, the one-second timer and discovery. Failures are logged
// and start-up goes on, except for a listener that cannot open:
// 1 when the device runs; 0 when an enabled server could not open its
// listener (its port is taken, say): the caller ends the process, after
// onvif_stop, since nobody could reach the device.
int onvif_start(const char *path);
// onvif_start with onvifrun.cfg when it exists, else onvif.cfg.
int onvif_start_default();
// The RTSP port that stream addresses and the network protocols carry
// (copied in after the RTSP start; 0: no RTSP server).
void onvif_set_rtsp_port(uint16_t port);
// The RTSP-over-TLS port stream addresses carry (0: no rtsps addresses).
void onvif_set_rtsps_port(uint16_t port);
// Ends the task, discovery, the timer and the servers, writes onvifrun.cfg
// and frees the device model. Runs once; a second call does nothing.
void onvif_stop();

// Posts an item to the task queue without waiting. 1 queued, 0 refused.
int onvif_task_post(int kind, HTTP_CLN *cln, HTTP_MSG *msg);
// Runs a request at once on the calling (receiving) thread when the task is
// idle and has nothing queued: 1 handled (msg is consumed), 0 when it must
// be queued. Never waits for the task.
int onvif_task_try_inline(HTTP_CLN *cln, HTTP_MSG *msg);
// Runs fn(arg) on the task after what is queued before it, so that another
// thread can change the device model, which the task alone reads and
// writes; on the calling thread when no task runs.
void onvif_task_call(void (*fn)(void *), void *arg);

// Adds a timer entry: the callback runs on the task once interval seconds
// have passed since the entry was added (repeat 1: every interval seconds).
// 1 added, 0 when all 32 entries are in use.
int onvif_timer_add(uint32_t interval, int repeat, onvif_timer_cb_fn cb, void *arg);
// Runs the due entries; called by the task on every tick (and by tests).
void onvif_timer_process();
// Empties the list (every entry back to the pool).
void onvif_timer_reset();
// Number of entries in use (for tests and diagnostics).
int onvif_timer_count();

// Which configuration file the start should read: "onvifrun.cfg" when it
// exists in the working folder, else "onvif.cfg".
const char *onvif_cfg_file_to_load();
