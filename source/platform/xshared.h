#pragma once
// X11 helpers shared by the server's screen layer (xscreen.cpp) and the
// capture library: display set-up, monitors, the pointer and window
// properties. Only code under source/platform includes this header.

#include <X11/Xlib.h>

#include <cstdint>

#include "platform/cursor_blend.h"

// Makes Xlib safe for threads and installs an error handler that only
// counts errors, so that a window closing under capture never ends the
// process. Call before opening a display; safe to call again.
void xsh_init();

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
