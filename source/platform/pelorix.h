#pragma once
// The entry points of the capture library libpelorix.so, which the server
// loads at run time from the folder of its executable. The library grabs a
// monitor or a window over X11 shared memory on a thread of its own and
// hands every picture to one callback.

#include <cstdint>

extern "C" {

// Called from the library's thread once per picture: 32-bit BGRA, top row
// first, `stride` bytes per row. `ctx` is the capture context.
typedef int (*wgc_frame_cb)(void *ctx, int width, int height, int stride,
                            const uint8_t *pixels, void *user);

// A monitor handle is the monitor's index in stream-path order plus one
// (pelorix_monitor_handle); a window handle is the X window id.
typedef void *(*wgc_init_monitor_fn)(void *monitor);
typedef void *(*wgc_init_window_fn)(void *window);
typedef void (*wgc_set_callback_fn)(void *ctx, wgc_frame_cb cb, void *user);
// Nonzero low byte: capture started.
typedef int (*wgc_start_fn)(void *ctx);
// After it returns the callback is not called again.
typedef void (*wgc_uninit_fn)(void *ctx);

void *wgc_init_monitor(void *monitor);
void *wgc_init_window(void *window);
void wgc_set_callback(void *ctx, wgc_frame_cb cb, void *user);
int wgc_start(void *ctx);
void wgc_uninit(void *ctx);
}
