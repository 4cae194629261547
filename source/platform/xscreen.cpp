#include "platform/xscreen.h"

#include "platform/xshared.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

// One mutex guards the connection and everything kept beside it; every
// call holds it from the moment it takes the connection until its last X
// request, so the connection is never closed under a caller. Lock order:
// g_mutex, then Xlib's own display lock.
//
// A connection that breaks is closed by the thread that saw it break,
// before that thread lets go of g_mutex: Xlib leaves its display lock with
// that thread, and any other thread's request on it would wait for ever.

struct XS_GRABBER {
    DESK_RECT area;
    XImage *image;           // screen: made once; window: the last grab
    int gen;                 // the connection it was made on
    Damage damage;           // change watch, 0 until the first xs_grab_changed
    unsigned long watched;   // what the watch is on (root or a window)
    int pointer_x, pointer_y;
};

namespace {

std::mutex g_mutex;
Display *g_dpy = nullptr;
std::atomic<int> g_lost{0};     // set by Xlib when g_dpy's server went away
int g_gen = 0;                  // bumped for every connection opened
int g_damage_event = -1;        // DamageNotify of g_dpy, -1 without DAMAGE
int g_awake_count = 0;          // holds on g_dpy

void close_if_lost_locked()
{
    if (!g_dpy || !g_lost.load())
        return;
    XCloseDisplay(g_dpy);
    g_dpy = nullptr;
    g_awake_count = 0;          // the server's suspension went with it
}

// A broken connection is noticed when it is next read; reading an idle
// connection costs no round trip. When `reopen`, a closed connection is
// opened again.
Display *connection_locked(bool reopen)
{
    if (g_dpy && !g_lost.load())
        XPending(g_dpy);
    close_if_lost_locked();
    if (!g_dpy && reopen) {
        xsh_init();
        g_dpy = xsh_open_display(&g_lost);
        if (g_dpy) {
            g_gen++;
            int ev, err;
            g_damage_event = XDamageQueryExtension(g_dpy, &ev, &err) ? ev + XDamageNotify : -1;
        }
    }
    return g_dpy;
}

// The connection for the length of one call.
struct LEASE {
    explicit LEASE(bool reopen = true) : lock(g_mutex), dpy(connection_locked(reopen)) {}
    ~LEASE() { close_if_lost_locked(); }
    LEASE(const LEASE &) = delete;
    LEASE &operator=(const LEASE &) = delete;
    // The connection broke during this call.
    bool lost() const { return g_lost.load() != 0; }
    std::unique_lock<std::mutex> lock;
    Display *dpy;
};

// The lease's connection when it is the one the grabber was made on; null
// when that connection is gone.
Display *grabber_display(const LEASE &l, const XS_GRABBER *g)
{
    return l.dpy && g->gen == g_gen ? l.dpy : nullptr;
}

Bool is_damage_of(Display *, XEvent *ev, XPointer damage)
{
    return ev->type == g_damage_event && ((XDamageNotifyEvent *)ev)->damage == *(Damage *)damage;
}

int window_size_locked(Display *dpy, unsigned long id, int *width, int *height)
{
    *width = *height = 0;
    XWindowAttributes wa;
    if (!dpy || !XGetWindowAttributes(dpy, (Window)id, &wa) || wa.map_state != IsViewable)
        return 0;
    *width = wa.width;
    *height = wa.height;
    return wa.width > 0 && wa.height > 0;
}

void unwatch_locked(Display *dpy, XS_GRABBER *g)
{
    if (!g->damage)
        return;
    XDamageDestroy(dpy, g->damage);
    XEvent ev;
    while (XCheckIfEvent(dpy, &ev, is_damage_of, (XPointer)&g->damage)) {
    }
    g->damage = 0;
    g->watched = 0;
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
    LEASE l;
    return l.dpy ? 1 : 0;
}

int xs_has_shm()
{
    LEASE l;
    return xsh_has_shm(l.dpy);
}

int xs_monitors(DESK_RECT *out, int max)
{
    LEASE l;
    return l.dpy ? xsh_monitors(l.dpy, out, max) : 0;
}

XS_GRABBER *xs_grabber_alloc(const DESK_RECT *area)
{
    LEASE l;
    Display *dpy = l.dpy;
    if (!dpy)
        return nullptr;
    // Freed by xs_grabber_free on every way out until it is handed over.
    std::unique_ptr<XS_GRABBER, void (*)(XS_GRABBER *)> g(new (std::nothrow) XS_GRABBER{}, xs_grabber_free);
    if (!g)
        return nullptr;
    g->gen = g_gen;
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
    {
        LEASE l(false);
        if (l.dpy && g->gen == g_gen)
            unwatch_locked(l.dpy, g);
    }
    if (g->image)
        XDestroyImage(g->image);   // frees the data too
    delete g;
}

int xs_grab_screen(XS_GRABBER *g, XS_PICTURE *out)
{
    if (!g || !g->image)
        return 0;
    LEASE l;
    Display *dpy = grabber_display(l, g);
    if (!dpy)
        return -1;
    if (!XGetSubImage(dpy, DefaultRootWindow(dpy), g->area.x, g->area.y, g->area.width,
                      g->area.height, AllPlanes, ZPixmap, g->image, 0, 0))
        return l.lost() ? -1 : 0;
    if (!xsh_image_is_bgra(g->image))
        return 0;
    uint8_t *data = (uint8_t *)g->image->data;
    xsh_draw_cursor(dpy, data, g->area.width, g->area.height, g->image->bytes_per_line,
                    g->area.x, g->area.y);
    if (l.lost())
        return -1;
    *out = {data, g->area.width, g->area.height, g->image->bytes_per_line};
    return 1;
}

int xs_grab_changed(XS_GRABBER *g, unsigned long window)
{
    if (!g)
        return 1;
    LEASE l;
    Display *dpy = grabber_display(l, g);
    if (!dpy)
        return -1;
    if (g_damage_event < 0)
        return 1;
    Window root = DefaultRootWindow(dpy);
    unsigned long target = window ? window : root;
    bool changed = false;
    if (g->watched != target) {
        // A new watch: reports changes from now on; the grab that follows
        // is the picture they are measured against.
        unwatch_locked(dpy, g);
        g->damage = XDamageCreate(dpy, target, XDamageReportNonEmpty);
        g->watched = target;
        changed = true;
    }
    XEvent ev;
    while (XCheckIfEvent(dpy, &ev, is_damage_of, (XPointer)&g->damage))
        changed = true;
    if (changed)
        XDamageSubtract(dpy, g->damage, None, None);   // re-arms the report
    // A window that went out of view shows nothing: the grab that follows
    // finds that out. Only a monitor's picture carries the pointer.
    int w, h;
    if (window) {
        if (!window_size_locked(dpy, window, &w, &h))
            changed = true;
    } else {
        Window r, ch;
        int rx, ry, wx, wy;
        unsigned int mask;
        if (XQueryPointer(dpy, root, &r, &ch, &rx, &ry, &wx, &wy, &mask) &&
            (rx != g->pointer_x || ry != g->pointer_y)) {
            g->pointer_x = rx;
            g->pointer_y = ry;
            changed = true;
        }
    }
    if (l.lost())
        return -1;
    return changed ? 1 : 0;
}

int xs_window_list(XS_WINDOW *out, int max)
{
    LEASE l;
    Display *dpy = l.dpy;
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
    LEASE l;
    return window_size_locked(l.dpy, id, width, height);
}

int xs_grab_window(XS_GRABBER *g, unsigned long id, XS_PICTURE *out)
{
    if (!g)
        return 0;
    LEASE l;
    Display *dpy = grabber_display(l, g);
    if (!dpy)
        return -1;
    int w, h;
    if (!window_size_locked(dpy, id, &w, &h))
        return l.lost() ? -1 : 0;
    if (g->image) {
        XDestroyImage(g->image);
        g->image = nullptr;
    }
    g->image = XGetImage(dpy, (Window)id, 0, 0, w, h, AllPlanes, ZPixmap);
    if (l.lost())
        return -1;
    if (!g->image || !xsh_image_is_bgra(g->image))
        return 0;
    *out = {(const uint8_t *)g->image->data, w, h, g->image->bytes_per_line};
    return 1;
}

// The server counts suspensions per client; we keep our own count so that
// every capture that stops gives back exactly what it took.
int xs_keep_awake()
{
    LEASE l;
    int ev, err;
    if (!l.dpy || !XScreenSaverQueryExtension(l.dpy, &ev, &err))
        return 0;
    if (g_awake_count++ == 0)
        XScreenSaverSuspend(l.dpy, True);
    XFlush(l.dpy);
    return g_gen;
}

void xs_release_awake(int hold)
{
    LEASE l(false);
    if (!l.dpy || hold != g_gen || g_awake_count <= 0)
        return;
    if (--g_awake_count == 0)
        XScreenSaverSuspend(l.dpy, False);
    XFlush(l.dpy);
}
