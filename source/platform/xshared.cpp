#include "platform/xshared.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <mutex>
#include <vector>

namespace {

// A window may vanish between any two requests; Xlib's default handler
// would end the process. Callers find failures through return values.
int ignore_x_error(Display *, XErrorEvent *)
{
    return 0;
}

// Xlib's own handler prints "X connection broken"; the connection's exit
// handler below decides what follows.
int quiet_io_error(Display *)
{
    return 0;
}

// Xlib (1.7 and later) lets the program return from its fatal I/O path;
// the default here would call exit() under every running thread.
void mark_lost(Display *, void *lost)
{
    ((std::atomic<int> *)lost)->store(1);
}

} // namespace

void xsh_init()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(ignore_x_error);
        XSetIOErrorHandler(quiet_io_error);
    });
}

Display *xsh_open_display(std::atomic<int> *lost)
{
    XInitThreads();
    lost->store(0);
    Display *dpy = XOpenDisplay(nullptr);
    if (dpy)
        XSetIOErrorExitHandler(dpy, mark_lost, lost);
    return dpy;
}

int xsh_monitors(Display *dpy, DESK_RECT *out, int max)
{
    if (!dpy || max <= 0)
        return 0;
    Window root = DefaultRootWindow(dpy);
    int ev, err, count = 0;
    if (XRRQueryExtension(dpy, &ev, &err)) {
        int n = 0;
        XRRMonitorInfo *mons = XRRGetMonitors(dpy, root, True, &n);
        if (mons && n > 0) {
            std::vector<DESK_RECT> raw(n);
            std::vector<int> primary(n);
            for (int i = 0; i < n; i++) {
                raw[i] = {mons[i].x, mons[i].y, mons[i].width, mons[i].height};
                primary[i] = mons[i].primary;
            }
            count = monitor_order(raw.data(), primary.data(), n, out, max);
        }
        if (mons)
            XRRFreeMonitors(mons);
    }
    if (count == 0) {
        Screen *s = DefaultScreenOfDisplay(dpy);
        out[0] = {0, 0, WidthOfScreen(s), HeightOfScreen(s)};
        count = 1;
    }
    return count;
}

void xsh_draw_cursor(Display *dpy, uint8_t *bgra, int width, int height, int stride,
                     int origin_x, int origin_y)
{
    int ev, err;
    if (!dpy || !XFixesQueryExtension(dpy, &ev, &err))
        return;
    XFixesCursorImage *ci = XFixesGetCursorImage(dpy);
    if (!ci)
        return;
    // XFixes hands out one pixel per unsigned long, which is 64 bits wide here.
    std::vector<uint32_t> argb((size_t)ci->width * ci->height);
    for (size_t i = 0; i < argb.size(); i++)
        argb[i] = (uint32_t)ci->pixels[i];
    CURSOR_IMAGE cur = {ci->x, ci->y, ci->width, ci->height, ci->xhot, ci->yhot, argb.data()};
    cursor_blend(bgra, width, height, stride, &cur, origin_x, origin_y);
    XFree(ci);
}

int xsh_image_is_bgra(const XImage *img)
{
    return img && img->bits_per_pixel == 32 && img->byte_order == LSBFirst &&
           img->red_mask == 0xff0000 && img->green_mask == 0xff00 && img->blue_mask == 0xff;
}

int xsh_has_shm(Display *dpy)
{
    return dpy && XShmQueryExtension(dpy) ? 1 : 0;
}
