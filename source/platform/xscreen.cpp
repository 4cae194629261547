#include "platform/xscreen.h"

#include "platform/xshared.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

// Lock order: g_open_mutex, then Xlib's own display lock.

struct XS_GRABBER {
    DESK_RECT area;
    XImage *image;       // screen: made once; window: the last grab
};

namespace {

Display *g_dpy = nullptr;
std::mutex g_open_mutex;
int g_awake_count = 0;

Display *display()
{
    std::lock_guard<std::mutex> lock(g_open_mutex);
    if (!g_dpy) {
        xsh_init();
        g_dpy = XOpenDisplay(nullptr);
    }
    return g_dpy;
}

Atom atom(Display *dpy, const char *name)
{
    return XInternAtom(dpy, name, False);
}

// Reads a window property of 32-bit items; the caller frees with XFree.
unsigned long *get_longs(Display *dpy, Window w, Atom prop, Atom type, unsigned long *count)
{
    Atom actual;
    int format;
    unsigned long n = 0, after;
    unsigned char *data = nullptr;
    *count = 0;
    if (XGetWindowProperty(dpy, w, prop, 0, 65536, False, type, &actual, &format, &n, &after,
                           &data) != Success || !data)
        return nullptr;
    if (format != 32 || n == 0) {
        XFree(data);
        return nullptr;
    }
    *count = n;
    return (unsigned long *)data;
}

void window_title(Display *dpy, Window w, char *title, size_t size)
{
    title[0] = '\0';
    Atom actual;
    int format;
    unsigned long n = 0, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(dpy, w, atom(dpy, "_NET_WM_NAME"), 0, 1024, False,
                           atom(dpy, "UTF8_STRING"), &actual, &format, &n, &after,
                           &data) == Success && data && format == 8 && n > 0) {
        snprintf(title, size, "%.*s", (int)std::min<unsigned long>(n, size - 1), (const char *)data);
    }
    if (data)
        XFree(data);
    if (title[0])
        return;
    XTextProperty tp;
    if (!XGetWMName(dpy, w, &tp) || !tp.value)
        return;
    char **list = nullptr;
    int cnt = 0;
    if (Xutf8TextPropertyToTextList(dpy, &tp, &list, &cnt) >= Success && list && cnt > 0) {
        snprintf(title, size, "%s", list[0]);
    }
    if (list)
        XFreeStringList(list);
    XFree(tp.value);
}

// Flags of a window whose attributes were just read.
int window_flags(Display *dpy, Window w, const XWindowAttributes &wa, long current_desktop)
{
    int flags = 0;
    if (wa.map_state == IsViewable)
        flags |= XS_WIN_VIEWABLE;
    if (wa.override_redirect)
        flags |= XS_WIN_TOOL;

    unsigned long n;
    Atom wm_state = atom(dpy, "WM_STATE");
    if (unsigned long *st = get_longs(dpy, w, wm_state, wm_state, &n)) {
        if (st[0] == IconicState)
            flags |= XS_WIN_MINIMISED;
        XFree(st);
    }
    if (unsigned long *st = get_longs(dpy, w, atom(dpy, "_NET_WM_STATE"), XA_ATOM, &n)) {
        Atom hidden = atom(dpy, "_NET_WM_STATE_HIDDEN");
        for (unsigned long i = 0; i < n; i++)
            if (st[i] == hidden)
                flags |= XS_WIN_MINIMISED;
        XFree(st);
    }
    if (unsigned long *ty = get_longs(dpy, w, atom(dpy, "_NET_WM_WINDOW_TYPE"), XA_ATOM, &n)) {
        Atom normal = atom(dpy, "_NET_WM_WINDOW_TYPE_NORMAL");
        Atom dialog = atom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG");
        // The first type the window names is the one it prefers.
        if (ty[0] != normal && ty[0] != dialog)
            flags |= XS_WIN_TOOL;
        XFree(ty);
    }
    if (current_desktop >= 0) {
        if (unsigned long *d = get_longs(dpy, w, atom(dpy, "_NET_WM_DESKTOP"), XA_CARDINAL, &n)) {
            if (d[0] != 0xFFFFFFFFul && (long)d[0] != current_desktop)
                flags |= XS_WIN_OTHER_DESKTOP;
            XFree(d);
        }
    }
    return flags;
}

} // namespace

int xs_open()
{
    return display() ? 1 : 0;
}

int xs_has_shm()
{
    Display *dpy = display();
    return xsh_has_shm(dpy);
}

int xs_monitors(DESK_RECT *out, int max)
{
    Display *dpy = display();
    return dpy ? xsh_monitors(dpy, out, max) : 0;
}

XS_GRABBER *xs_grabber_alloc(const DESK_RECT *area)
{
    Display *dpy = display();
    if (!dpy)
        return nullptr;
    // Freed by xs_grabber_free on every way out until it is handed over.
    std::unique_ptr<XS_GRABBER, void (*)(XS_GRABBER *)> g(new (std::nothrow) XS_GRABBER{}, xs_grabber_free);
    if (!g)
        return nullptr;
    if (area) {
        g->area = *area;
        int scr = DefaultScreen(dpy);
        g->image = XCreateImage(dpy, DefaultVisual(dpy, scr), DefaultDepth(dpy, scr), ZPixmap, 0,
                                nullptr, area->width, area->height, 32, 0);
        // From the C heap: XDestroyImage frees the pixels with free().
        if (g->image)
            g->image->data = (char *)calloc((size_t)g->image->bytes_per_line, area->height);
        if (!g->image || !g->image->data)
            return nullptr;
    }
    return g.release();
}

void xs_grabber_free(XS_GRABBER *g)
{
    if (!g)
        return;
    if (g->image)
        XDestroyImage(g->image);   // frees the data too
    delete g;
}

int xs_grab_screen(XS_GRABBER *g, XS_PICTURE *out)
{
    Display *dpy = display();
    if (!dpy || !g || !g->image)
        return 0;
    if (!XGetSubImage(dpy, DefaultRootWindow(dpy), g->area.x, g->area.y, g->area.width,
                      g->area.height, AllPlanes, ZPixmap, g->image, 0, 0))
        return 0;
    if (!xsh_image_is_bgra(g->image))
        return 0;
    uint8_t *data = (uint8_t *)g->image->data;
    xsh_draw_cursor(dpy, data, g->area.width, g->area.height, g->image->bytes_per_line,
                    g->area.x, g->area.y);
    *out = {data, g->area.width, g->area.height, g->image->bytes_per_line};
    return 1;
}

int xs_window_list(XS_WINDOW *out, int max)
{
    Display *dpy = display();
    if (!dpy || max <= 0)
        return 0;
    Window root = DefaultRootWindow(dpy);
    long current_desktop = -1;
    unsigned long n = 0;
    if (unsigned long *d = get_longs(dpy, root, atom(dpy, "_NET_CURRENT_DESKTOP"), XA_CARDINAL, &n)) {
        current_desktop = (long)d[0];
        XFree(d);
    }

    // Bottom-to-top in both sources; walked backwards for top first.
    Window *wins = nullptr;
    unsigned long count = 0;
    if (unsigned long *l = get_longs(dpy, root, atom(dpy, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW, &n)) {
        wins = (Window *)l;
        count = n;
    } else {
        Window r, p;
        unsigned int nc = 0;
        if (XQueryTree(dpy, root, &r, &p, &wins, &nc))
            count = nc;
    }
    int total = 0;
    for (unsigned long i = count; i-- > 0 && total < max;) {
        XWindowAttributes wa;
        if (!XGetWindowAttributes(dpy, wins[i], &wa))
            continue;   // gone since the list was read
        XS_WINDOW *w = &out[total++];
        w->id = wins[i];
        w->width = wa.width;
        w->height = wa.height;
        w->flags = window_flags(dpy, wins[i], wa, current_desktop);
        window_title(dpy, wins[i], w->title, sizeof(w->title));
    }
    if (wins)
        XFree(wins);
    return total;
}

int xs_window_size(unsigned long id, int *width, int *height)
{
    *width = *height = 0;
    Display *dpy = display();
    XWindowAttributes wa;
    if (!dpy || !XGetWindowAttributes(dpy, (Window)id, &wa) || wa.map_state != IsViewable)
        return 0;
    *width = wa.width;
    *height = wa.height;
    return wa.width > 0 && wa.height > 0;
}

int xs_grab_window(XS_GRABBER *g, unsigned long id, XS_PICTURE *out)
{
    Display *dpy = display();
    int w, h;
    if (!dpy || !g || !xs_window_size(id, &w, &h))
        return 0;
    if (g->image) {
        XDestroyImage(g->image);
        g->image = nullptr;
    }
    g->image = XGetImage(dpy, (Window)id, 0, 0, w, h, AllPlanes, ZPixmap);
    if (!g->image || !xsh_image_is_bgra(g->image))
        return 0;
    *out = {(const uint8_t *)g->image->data, w, h, g->image->bytes_per_line};
    return 1;
}

void xs_keep_awake(int on)
{
    Display *dpy = display();
    int ev, err;
    if (!dpy || !XScreenSaverQueryExtension(dpy, &ev, &err))
        return;
    std::lock_guard<std::mutex> lock(g_open_mutex);
    // The server counts suspensions per client; keep our own count so that
    // every capture that stops gives back exactly what it took.
    if (on) {
        if (g_awake_count++ == 0)
            XScreenSaverSuspend(dpy, True);
    } else if (g_awake_count > 0) {
        if (--g_awake_count == 0)
            XScreenSaverSuspend(dpy, False);
    }
    XFlush(dpy);
}
