// The capture library: one context per captured monitor or window, each
// with its own X connection and thread. Pictures travel through an MIT-SHM
// image; the thread waits for XDamage reports and the pointer's movement
// so that an unchanged screen costs almost nothing, yet repeats the last
// picture now and then so that encoders keep a steady key-frame rhythm.

#include "platform/pelorix.h"

#include "platform/xshared.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

namespace {

constexpr int kMinFrameMs = 33;     // at most ~30 pictures per second
constexpr int kRepeatMs = 200;      // at least 5 pictures per second
constexpr int kPollMs = 10;

struct PLX_CTX {
    Display *dpy = nullptr;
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
    std::thread thread;
    std::atomic<bool> stop{false};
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
    xsh_init();
    std::unique_ptr<PLX_CTX> c(new (std::nothrow) PLX_CTX);
    if (!c)
        return nullptr;
    c->dpy = XOpenDisplay(nullptr);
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

void ctx_close(PLX_CTX *c)
{
    if (c->damage)
        XDamageDestroy(c->dpy, c->damage);
    if (c->composite)
        XCompositeUnredirectWindow(c->dpy, c->target, CompositeRedirectAutomatic);
    free_image(c);
    XCloseDisplay(c->dpy);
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

// One picture of the window at its current size. False while the window is
// unmapped (minimised), gone, or cannot be read.
bool grab_window(PLX_CTX *c)
{
    XWindowAttributes wa;
    if (!XGetWindowAttributes(c->dpy, c->target, &wa) || wa.map_state != IsViewable ||
        wa.width <= 0 || wa.height <= 0)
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

// A change is grabbed as soon as the picture spacing allows, not at the
// next poll step: the wait is cut to what is left of the spacing, which
// takes up to a poll step off the latency of every change.
void capture_thread(PLX_CTX *c)
{
    using clock = std::chrono::steady_clock;
    auto last = clock::time_point();
    bool dirty = true;
    int last_px = -1, last_py = -1;
    int fd = ConnectionNumber(c->dpy);
    while (!c->stop.load()) {
        auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - last).count();
        int wait = kPollMs;
        if (dirty)
            wait = (int)std::clamp<long long>(kMinFrameMs - since, 0, kPollMs);
        struct pollfd p = {fd, POLLIN, 0};
        if (!XPending(c->dpy) && wait > 0)
            poll(&p, 1, wait);
        bool damaged = false;
        while (XPending(c->dpy)) {
            XEvent ev;
            XNextEvent(c->dpy, &ev);
            if (ev.type == c->damage_event)
                damaged = true;
        }
        if (damaged) {
            // Re-arms the report; the picture below is taken after it.
            XDamageSubtract(c->dpy, c->damage, None, None);
            dirty = true;
        }

        auto now = clock::now();
        since = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
        if (since < kMinFrameMs)
            continue;
        // The pointer is asked for (a round trip) only when a move would
        // decide on a picture.
        if (!c->is_window && !dirty) {
            Window r, ch;
            int rx, ry, wx, wy;
            unsigned int mask;
            if (XQueryPointer(c->dpy, c->target, &r, &ch, &rx, &ry, &wx, &wy, &mask) &&
                (rx != last_px || ry != last_py)) {
                last_px = rx;
                last_py = ry;
                dirty = true;
            }
        }
        if (!dirty && since < kRepeatMs)
            continue;
        bool ok = c->is_window ? grab_window(c) : grab_monitor(c);
        if (!ok) {
            last = now;   // try again at the repeat pace, not in a tight loop
            continue;
        }
        dirty = false;
        last = now;
        if (c->cb)
            c->cb(c, c->image->width, c->image->height, c->image->bytes_per_line,
                  (const uint8_t *)c->image->data, c->user);
    }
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
    c->stop.store(true);
    if (c->thread.joinable())
        c->thread.join();
    ctx_close(c);
}
}
