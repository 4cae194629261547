#pragma once
// The screen as the capture classes see it: monitors, top-level windows,
// plain (non shared-memory) grabs with the pointer drawn in, and keeping
// the display awake. Backed by one process-wide X11 connection to $DISPLAY.

#include <cstdint>

#include "platform/cursor_blend.h"

// One grabbed picture: 32-bit BGRA, top row first, valid until the next
// grab with the same grabber.
struct XS_PICTURE {
    const uint8_t *data;
    int width, height, stride;
};

// Window flags that decide whether a window is offered for capture.
enum {
    XS_WIN_VIEWABLE = 1,      // mapped, with every ancestor mapped
    XS_WIN_MINIMISED = 2,     // iconic, or _NET_WM_STATE_HIDDEN
    XS_WIN_TOOL = 4,          // not a normal or dialog window (dock, menu, desktop...)
    XS_WIN_OTHER_DESKTOP = 8, // on another virtual desktop
};

struct XS_WINDOW {
    unsigned long id;
    char title[256];          // UTF-8; _NET_WM_NAME, else WM_NAME
    int width, height;
    int flags;
};

struct XS_GRABBER;

// 1 when the display could be opened (done once; later calls are cheap).
int xs_open();
// 1 when the display offers MIT-SHM.
int xs_has_shm();
// Monitors in stream-path order (primary first); at most max.
int xs_monitors(DESK_RECT *out, int max);

// A grabber for one desktop area; its picture buffer is made once.
XS_GRABBER *xs_grabber_alloc(const DESK_RECT *area);
void xs_grabber_free(XS_GRABBER *g);
// Grabs the grabber's area with XGetImage and draws the pointer in. 1 on success.
int xs_grab_screen(XS_GRABBER *g, XS_PICTURE *out);

// Top-level client windows, top of the stacking order first (EWMH client
// stacking list; the root's children when no window manager keeps one).
int xs_window_list(XS_WINDOW *out, int max);
// Current size of a viewable window; 0 (and 0x0) when it is gone,
// unmapped or minimised.
int xs_window_size(unsigned long id, int *width, int *height);
// Grabs the window's content at its current size. 1 on success.
int xs_grab_window(XS_GRABBER *g, unsigned long id, XS_PICTURE *out);

// Holds the screen saver and display power saving off while on is 1.
// Counted: every xs_keep_awake(1) needs its xs_keep_awake(0).
void xs_keep_awake(int on);
