#pragma once
// X11 helpers shared by the server's screen layer (xscreen.cpp) and the
// capture library: display set-up, monitors, the pointer and window
// properties. Only code under source/platform includes this header.

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>

#include "platform/cursor_blend.h"

// Makes Xlib safe for threads and installs the process's error handlers,
// which only return, so that neither a window closing under capture nor a
// broken connection ends the process. Called by the server before any
// display is opened (and before the capture library is loaded); safe to
// call again. The capture library never calls it: a handler of its own
// would be left pointing into it once it is unloaded.
void xsh_init();

// Opens $DISPLAY so that losing the X server is an error of this
// connection, not the end of the process (given the handlers of
// xsh_init): when the connection breaks, *lost becomes 1 and every later
// request on it fails at once. The caller still closes it with
// XCloseDisplay. Null when it does not open.
Display *xsh_open_display(std::atomic<int> *lost);

// Monitors in stream-path order (primary first), from XRandR; the whole
// screen when XRandR offers none. Returns the count (at most max).
int xsh_monitors(Display *dpy, DESK_RECT *out, int max);

// Draws the pointer (XFixes image) into a picture of the desktop area at
// (origin_x, origin_y). Nothing when XFixes is absent.
void xsh_draw_cursor(Display *dpy, uint8_t *bgra, int width, int height, int stride,
                     int origin_x, int origin_y);

// 1 when the picture layout of the image is 32-bit little-endian BGRX,
// which is what the encoders are told.
int xsh_image_is_bgra(const XImage *img);

// 1 when the display offers MIT-SHM with shared pixmaps or images.
int xsh_has_shm(Display *dpy);
