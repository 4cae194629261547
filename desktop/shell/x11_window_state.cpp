/*
 * Changes the taskbar-button state of an X11 window in one of two ways. While the window is
 * unmapped, its _NET_WM_STATE property is rewritten, for the window manager to read at mapping;
 * once it is mapped, the manager is asked by message. Without an X11 display or a window, nothing
 * is done.
 */
#include "shell/x11_window_state.h"

#include <QGuiApplication>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;

Display *x11Display()
{
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

bool isMapped(Display *dpy, Window w)
{
    XWindowAttributes attrs;
    return XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state != IsUnmapped;
}

// An unmapped window carries its wanted states in its own property.
void editStateProperty(Display *dpy, Window w, Atom state, Atom skip, bool on)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    QList<Atom> atoms;
    if (XGetWindowProperty(dpy, w, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success && data) {
        if (type == XA_ATOM && format == 32) {
            // Xlib delivers format 32 items as C longs, 8 bytes each on 64-bit Linux, which
            // matches the size of Atom.
            auto *list = reinterpret_cast<Atom *>(data);
            // The state is left out of the copy for adding as well as removing, so adding it twice
            // still leaves one entry.
            for (unsigned long i = 0; i < count; ++i)
                if (list[i] != skip)
                    atoms.append(list[i]);
        }
        XFree(data);
    }
    if (on)
        atoms.append(skip);
    XChangeProperty(dpy, w, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(atoms.constData()), (int)atoms.size());
}

} // namespace

void setX11SkipTaskbar(QWindow *window, bool skip)
{
    Display *dpy = x11Display();
    if (!dpy || !window)
        return;
    const Window w = (Window)window->winId();
    const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    const Atom skipTaskbar = XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False);
    if (!isMapped(dpy, w)) {
        editStateProperty(dpy, w, state, skipTaskbar, skip);
    } else {
        // A mapped window asks the window manager.
        XEvent e = {};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = state;
        e.xclient.format = 32;
        e.xclient.data.l[0] = skip ? kNetWmStateAdd : kNetWmStateRemove;
        // l[2] stays zero from the initialiser; it could name a second state to change.
        e.xclient.data.l[1] = (long)skipTaskbar;
        e.xclient.data.l[3] = 1;   // source: an application
        XSendEvent(dpy, DefaultRootWindow(dpy), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }
    // Xlib buffers requests, so without this the change could wait until some later call sends
    // them.
    XFlush(dpy);
}
