#pragma once
// Drawing the mouse pointer into a captured picture. Kept free of any X11
// type so that the server and the capture library share it and it can be
// checked on made-up monitor layouts.

#include <cstddef>
#include <cstdint>

// A pointer image as the X server reports it: premultiplied ARGB, one
// 32-bit value per pixel, row after row; (x, y) is the pointer's position
// on the whole desktop and (xhot, yhot) the hot spot inside the image.
struct CURSOR_IMAGE {
    int x, y;
    int width, height;
    int xhot, yhot;
    const uint32_t *argb;
};

// A rectangle of the desktop (a monitor, or a window's place on screen).
struct DESK_RECT {
    int x, y;
    int width, height;
};

// Blends the pointer into a BGRA picture that shows the desktop area
// starting at (origin_x, origin_y), clipped to the picture. Returns 1 when
// any pixel of the pointer fell inside the picture, else 0.
int cursor_blend(uint8_t *bgra, int width, int height, int stride,
                 const CURSOR_IMAGE *cur, int origin_x, int origin_y);

// Orders the monitors the way the stream paths number them: the primary
// monitor first, the others in the order the display reports them, and
// monitors without area left out. Returns the number written (at most max).
int monitor_order(const DESK_RECT *raw, const int *primary, int n, DESK_RECT *out, int max);
