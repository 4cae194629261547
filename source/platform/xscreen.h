#pragma once
// The screen as the capture classes see it: monitors, top-level windows,
// plain (non shared-memory) grabs with the pointer drawn in, and keeping
// the display awake. Backed by one process-wide X11 connection to $DISPLAY,
// opened on first use. When the X server goes away the connection is
// dropped, grabbers made on it report the loss, and the next call opens
// the display again.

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

// 1 when the display is open or could be opened again.
int xs_open();
// 1 when the display offers MIT-SHM.
int xs_has_shm();
// Monitors in stream-path order (primary first); at most max.
int xs_monitors(DESK_RECT *out, int max);

// A grabber for one desktop area (null: for windows); its picture buffer
// is made once. It belongs to the connection it was made on.
XS_GRABBER *xs_grabber_alloc(const DESK_RECT *area);
void xs_grabber_free(XS_GRABBER *g);
// Grabs the grabber's area with XGetImage and draws the pointer in. 1 on
// success, 0 on a failed grab, -1 when the display it was made on is gone.
int xs_grab_screen(XS_GRABBER *g, XS_PICTURE *out);
// Whether the grabber's area (window 0) or the window may show something
// else than at its last grab: 1 changed or unknown (no DAMAGE extension,
// or nothing grabbed yet), 0 unchanged (pointer included), -1 display gone.
// A 1 re-arms the watch, so call it right before the grab.
int xs_grab_changed(XS_GRABBER *g, unsigned long window);

// Top-level client windows, top of the stacking order first (EWMH client
// stacking list; the root's children when no window manager keeps one).
int xs_window_list(XS_WINDOW *out, int max);
// Current size of a viewable window; 0 (and 0x0) when it is gone,
// unmapped or minimised.
int xs_window_size(unsigned long id, int *width, int *height);
// Grabs the window's content at its current size. 1 on success, 0 when
// it cannot be read (gone, unmapped, minimised), -1 when the display the
// grabber was made on is gone.
int xs_grab_window(XS_GRABBER *g, unsigned long id, XS_PICTURE *out);

// Holds the screen saver and display power saving off until the hold is
// released; 0 when there is no display. Holds are counted per connection:
// a hold taken on a connection that has since gone releases nothing.
int xs_keep_awake();
void xs_release_awake(int hold);
