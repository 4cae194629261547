// The capture library: one context per captured monitor or window, each
// with its own X connection and thread. Pictures travel through an MIT-SHM
// image. The thread keeps a frame clock at the rate it was given: on each
// tick it looks at the XDamage reports and the pointer, grabs when
// something changed and otherwise hands the last picture on again (as an
// event, when the consumer takes one), so a still screen costs no grab yet
// the stream keeps its rate. Between ticks the thread sleeps.

#include "platform/pelorix.h"

#include "platform/xshared.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;   // CLOCK_MONOTONIC

constexpr double kDefaultFps = 15.0;
constexpr double kMaxFps = 240.0;

struct PLX_CTX {
    Display *dpy = nullptr;
    std::atomic<int> lost{0};   // the X server went away
    bool is_window = false;
    Window target = 0;          // root for a monitor, else the window
    DESK_RECT area = {};        // monitor area (monitor contexts)
    bool composite = false;     // window redirected off-screen
    Damage damage = 0;
    int damage_event = 0;
    XImage *image = nullptr;
    XShmSegmentInfo shm = {};
    wgc_frame_cb cb = nullptr;
    void *user = nullptr;
    wgc_event_cb event_cb = nullptr;
    void *event_user = nullptr;
    double fps = kDefaultFps;
    int64_t instant_us = 0;     // the tick of the picture being handed on
    std::thread thread;
    std::mutex stop_mutex;
    std::condition_variable stop_cv;
    bool stop = false;          // under stop_mutex
    bool started = false;
};

void free_image(PLX_CTX *c)
{
    if (!c->image)
        return;
    XShmDetach(c->dpy, &c->shm);
    XSync(c->dpy, False);
    XDestroyImage(c->image);
    shmdt(c->shm.shmaddr);
    c->image = nullptr;
    c->shm = {};
}

bool make_image(PLX_CTX *c, int width, int height)
{
    if (c->image && c->image->width == width && c->image->height == height)
        return true;
    free_image(c);
    int scr = DefaultScreen(c->dpy);
    c->image = XShmCreateImage(c->dpy, DefaultVisual(c->dpy, scr), DefaultDepth(c->dpy, scr),
                               ZPixmap, nullptr, &c->shm, width, height);
    if (!c->image)
        return false;
    c->shm.shmid = shmget(IPC_PRIVATE, (size_t)c->image->bytes_per_line * height, IPC_CREAT | 0600);
    if (c->shm.shmid < 0) {
        XDestroyImage(c->image);
        c->image = nullptr;
        return false;
    }
    c->shm.shmaddr = c->image->data = (char *)shmat(c->shm.shmid, nullptr, 0);
    // Marked for removal at once: the segment goes when both sides detach,
    // even if the process ends abruptly.
    shmctl(c->shm.shmid, IPC_RMID, nullptr);
    c->shm.readOnly = False;
    if (c->shm.shmaddr == (char *)-1 || !XShmAttach(c->dpy, &c->shm) ||
        !xsh_image_is_bgra(c->image)) {
        if (c->shm.shmaddr != (char *)-1)
            shmdt(c->shm.shmaddr);
        c->image->data = nullptr;
        XDestroyImage(c->image);
        c->image = nullptr;
        c->shm = {};
        return false;
    }
    XSync(c->dpy, False);
    return true;
}

PLX_CTX *ctx_open()
{
    std::unique_ptr<PLX_CTX> c(new (std::nothrow) PLX_CTX);
    if (!c)
        return nullptr;
    c->dpy = xsh_open_display(&c->lost);
    if (!c->dpy || !xsh_has_shm(c->dpy)) {
        if (c->dpy)
            XCloseDisplay(c->dpy);
        return nullptr;
    }
    int err;
    if (XDamageQueryExtension(c->dpy, &c->damage_event, &err))
        c->damage_event += XDamageNotify;
    else
        c->damage_event = -1;
    return c.release();
}

// Lets go of the X server. After a loss only the thread that saw it may
// do this: Xlib leaves its display lock with that thread, and a request
// from any other thread would wait for ever. So the capture thread closes
// a lost connection itself, and wgc_uninit finds it closed.
void disconnect(PLX_CTX *c)
{
    if (!c->dpy)
        return;
    if (!c->lost.load()) {
        if (c->damage)
            XDamageDestroy(c->dpy, c->damage);
        if (c->composite)
            XCompositeUnredirectWindow(c->dpy, c->target, CompositeRedirectAutomatic);
        free_image(c);
    }
    XCloseDisplay(c->dpy);
    c->dpy = nullptr;
}

void ctx_close(PLX_CTX *c)
{
    disconnect(c);
    if (c->image) {
        // The server side went with the connection; the memory is ours.
        XDestroyImage(c->image);
        shmdt(c->shm.shmaddr);
        c->image = nullptr;
    }
    delete c;
}

// One picture of the monitor, pointer included. False when the grab failed.
bool grab_monitor(PLX_CTX *c)
{
    if (!XShmGetImage(c->dpy, c->target, c->image, c->area.x, c->area.y, AllPlanes))
        return false;
    uint8_t *px = (uint8_t *)c->image->data;
    xsh_draw_cursor(c->dpy, px, c->area.width, c->area.height, c->image->bytes_per_line,
                    c->area.x, c->area.y);
    return true;
}

// True while the window can be shown: mapped (not minimised), with an area.
bool window_viewable(PLX_CTX *c, XWindowAttributes *wa)
{
    return XGetWindowAttributes(c->dpy, c->target, wa) && wa->map_state == IsViewable && wa->width > 0 &&
           wa->height > 0;
}

// One picture of the window at its current size. False while the window is
// unmapped (minimised), gone, or cannot be read.
bool grab_window(PLX_CTX *c)
{
    XWindowAttributes wa;
    if (!window_viewable(c, &wa))
        return false;
    if (!make_image(c, wa.width, wa.height))
        return false;
    Drawable src = c->target;
    Pixmap pix = 0;
    if (c->composite) {
        pix = XCompositeNameWindowPixmap(c->dpy, c->target);
        src = pix;
    }
    bool ok = XShmGetImage(c->dpy, src, c->image, 0, 0, AllPlanes);
    if (pix)
        XFreePixmap(c->dpy, pix);
    return ok;
}

// Drains the X events: true when a damage report came (and re-arms it).
bool take_damage(PLX_CTX *c)
{
    bool damaged = false;
    while (XPending(c->dpy)) {
        XEvent ev;
        XNextEvent(c->dpy, &ev);
        if (ev.type == c->damage_event)
            damaged = true;
    }
    // Re-arms the report; the picture grabbed after it is what later
    // reports are measured against.
    if (damaged)
        XDamageSubtract(c->dpy, c->damage, None, None);
    return damaged;
}

// True when the pointer moved since the last look (a round trip, so only
// asked when nothing else decided on a new picture).
bool pointer_moved(PLX_CTX *c, int *last_x, int *last_y)
{
    Window r, ch;
    int rx, ry, wx, wy;
    unsigned int mask;
    if (!XQueryPointer(c->dpy, c->target, &r, &ch, &rx, &ry, &wx, &wy, &mask) ||
        (rx == *last_x && ry == *last_y))
        return false;
    *last_x = rx;
    *last_y = ry;
    return true;
}

// The frame clock: ticks at start + k x interval. A tick that finds the
// thread more than one interval late is dropped (the consumer cannot keep
// up), so the clock never runs in bursts; it keeps its phase.
void capture_thread(PLX_CTX *c)
{
    const auto interval = std::chrono::nanoseconds((int64_t)std::llround(1e9 / c->fps));
    auto tick = clock_type::now();
    bool dirty = true;          // a change waits for its grab
    bool have = false;          // a picture was handed on and still stands
    int px = -1, py = -1;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(c->stop_mutex);
            if (c->stop_cv.wait_until(lock, tick, [c] { return c->stop; }))
                return;
        }
        auto now = clock_type::now();
        if (now - tick >= interval)
            tick += (now - tick) / interval * interval;
        c->instant_us = std::chrono::duration_cast<std::chrono::microseconds>(tick.time_since_epoch()).count();
        tick += interval;

        if (c->damage && take_damage(c))
            dirty = true;
        // Without DAMAGE every tick grabs.
        if (!c->damage)
            dirty = true;
        if (!dirty && !c->is_window && pointer_moved(c, &px, &py))
            dirty = true;
        // Going out of view damages nothing: a window is looked at on
        // every tick, and the grab below then finds it gone.
        XWindowAttributes wa;
        if (!dirty && c->is_window && !window_viewable(c, &wa))
            dirty = true;
        if (c->lost.load())
            break;
        if (dirty || !have) {
            if (c->is_window ? grab_window(c) : grab_monitor(c)) {
                dirty = false;
                have = true;
                if (c->cb)
                    c->cb(c, c->image->width, c->image->height, c->image->bytes_per_line,
                          (const uint8_t *)c->image->data, c->user);
            } else {
                // A minimised or vanished window shows nothing, not its
                // last picture.
                have = false;
            }
        } else if (c->event_cb) {
            c->event_cb(c, WGC_EVENT_REPEAT, c->event_user);
        } else if (c->cb) {
            c->cb(c, c->image->width, c->image->height, c->image->bytes_per_line,
                  (const uint8_t *)c->image->data, c->user);
        }
        if (c->lost.load())
            break;
    }
    // The display is gone: closed here (see disconnect) and said once; the
    // context waits for wgc_uninit.
    disconnect(c);
    if (c->event_cb)
        c->event_cb(c, WGC_EVENT_LOST, c->event_user);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void *wgc_init_monitor(void *monitor)
{
    int index = (int)(intptr_t)monitor - 1;
    if (index < 0)
        return nullptr;
    PLX_CTX *c = ctx_open();
    if (!c)
        return nullptr;
    DESK_RECT mons[8];
    int n = xsh_monitors(c->dpy, mons, 8);
    if (index >= n) {
        ctx_close(c);
        return nullptr;
    }
    c->target = DefaultRootWindow(c->dpy);
    c->area = mons[index];
    if (!make_image(c, c->area.width, c->area.height)) {
        ctx_close(c);
        return nullptr;
    }
    if (c->damage_event >= 0)
        c->damage = XDamageCreate(c->dpy, c->target, XDamageReportNonEmpty);
    return c;
}

__attribute__((visibility("default"))) void *wgc_init_window(void *window)
{
    Window w = (Window)(uintptr_t)window;
    if (!w)
        return nullptr;
    PLX_CTX *c = ctx_open();
    if (!c)
        return nullptr;
    c->is_window = true;
    c->target = w;
    XWindowAttributes wa;
    if (!XGetWindowAttributes(c->dpy, w, &wa)) {
        ctx_close(c);
        return nullptr;
    }
    int ev, err, major = 0, minor = 2;
    // Redirected, the window's content stays readable while other windows
    // cover it; without Composite the visible part is read.
    if (XCompositeQueryExtension(c->dpy, &ev, &err) && XCompositeQueryVersion(c->dpy, &major, &minor) &&
        (major > 0 || minor >= 2)) {
        XCompositeRedirectWindow(c->dpy, w, CompositeRedirectAutomatic);
        c->composite = true;
    }
    if (c->damage_event >= 0)
        c->damage = XDamageCreate(c->dpy, w, XDamageReportNonEmpty);
    XSync(c->dpy, False);
    return c;
}

__attribute__((visibility("default"))) void wgc_set_callback(void *ctx, wgc_frame_cb cb, void *user)
{
    PLX_CTX *c = (PLX_CTX *)ctx;
    if (!c || c->started)
        return;
    c->cb = cb;
    c->user = user;
}

__attribute__((visibility("default"))) void wgc_set_event_callback(void *ctx, wgc_event_cb cb, void *user)
{
    PLX_CTX *c = (PLX_CTX *)ctx;
    if (!c || c->started)
        return;
    c->event_cb = cb;
    c->event_user = user;
}

__attribute__((visibility("default"))) void wgc_set_frame_rate(void *ctx, double fps)
{
    PLX_CTX *c = (PLX_CTX *)ctx;
    if (!c || c->started || !(fps > 0))
        return;
    c->fps = fps > kMaxFps ? kMaxFps : fps;
}

__attribute__((visibility("default"))) int64_t wgc_frame_instant(void *ctx)
{
    PLX_CTX *c = (PLX_CTX *)ctx;
    return c ? c->instant_us : 0;
}

__attribute__((visibility("default"))) int wgc_start(void *ctx)
{
    PLX_CTX *c = (PLX_CTX *)ctx;
    if (!c)
        return 0;
    if (c->started)
        return 1;
    try {
        c->thread = std::thread(capture_thread, c);
    } catch (...) {
        return 0;
    }
    c->started = true;
    return 1;
}

__attribute__((visibility("default"))) void wgc_uninit(void *ctx)
{
    PLX_CTX *c = (PLX_CTX *)ctx;
    if (!c)
        return;
    {
        std::lock_guard<std::mutex> lock(c->stop_mutex);
        c->stop = true;
    }
    c->stop_cv.notify_all();
    if (c->thread.joinable())
        c->thread.join();
    ctx_close(c);
}
}
