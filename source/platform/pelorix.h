#pragma once
// The entry points of the capture library libpelorix.so, which the server
// loads at run time from the folder of its executable. The library grabs a
// monitor or a window over X11 shared memory on a thread of its own and
// hands one picture per frame interval to one callback, like a camera: a
// changed screen is grabbed anew, an unchanged one is handed on again.
//
// The library installs no process-wide Xlib handler (it would dangle once
// the library is unloaded): the host keeps X errors and broken connections
// from ending the process, as the server's xsh_init does.

#include <cstdint>

extern "C" {

// Called from the library's thread once per picture: 32-bit BGRA, top row
// first, `stride` bytes per row. `ctx` is the capture context.
typedef int (*wgc_frame_cb)(void *ctx, int width, int height, int stride,
                            const uint8_t *pixels, void *user);

// What the library tells besides pictures (wgc_set_event_callback).
enum {
    // A frame interval passed with nothing changed: the picture handed on
    // last stands again. Without an event callback the frame callback gets
    // that picture once more instead.
    WGC_EVENT_REPEAT = 1,
    // The display went away: no callback follows; only wgc_uninit is left.
    WGC_EVENT_LOST = 2,
};
typedef void (*wgc_event_cb)(void *ctx, int event, void *user);

// A monitor handle is the monitor's index in stream-path order plus one
// (pelorix_monitor_handle); a window handle is the X window id.
typedef void *(*wgc_init_monitor_fn)(void *monitor);
typedef void *(*wgc_init_window_fn)(void *window);
typedef void (*wgc_set_callback_fn)(void *ctx, wgc_frame_cb cb, void *user);
typedef void (*wgc_set_event_callback_fn)(void *ctx, wgc_event_cb cb, void *user);
// Pictures per second, before wgc_start (15 when never set).
typedef void (*wgc_set_frame_rate_fn)(void *ctx, double fps);
// During a callback: the instant the picture stands for (its frame tick),
// in microseconds of CLOCK_MONOTONIC.
typedef int64_t (*wgc_frame_instant_fn)(void *ctx);
// Nonzero low byte: capture started.
typedef int (*wgc_start_fn)(void *ctx);
// After it returns the callbacks are not called again.
typedef void (*wgc_uninit_fn)(void *ctx);

void *wgc_init_monitor(void *monitor);
void *wgc_init_window(void *window);
void wgc_set_callback(void *ctx, wgc_frame_cb cb, void *user);
void wgc_set_event_callback(void *ctx, wgc_event_cb cb, void *user);
void wgc_set_frame_rate(void *ctx, double fps);
int64_t wgc_frame_instant(void *ctx);
int wgc_start(void *ctx);
void wgc_uninit(void *ctx);
}
