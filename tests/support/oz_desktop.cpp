#include "oz_desktop.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cctype>
#include <cstdlib>

namespace oztest {

Xvfb::Xvfb(const std::string &screen, const std::vector<std::string> &extra)
{
    args_ = {"-screen", "0", screen, "-nolisten", "tcp"};
    args_.insert(args_.end(), extra.begin(), extra.end());
    std::vector<std::string> argv = {"Xvfb", "-displayfd", "1"};
    argv.insert(argv.end(), args_.begin(), args_.end());
    server_ = Child(argv);
    // The server writes its display number as one line on the given fd.
    wait_until([&] {
        std::string out = server_.output();
        size_t i = 0;
        while (i < out.size()) {
            size_t nl = out.find('\n', i);
            if (nl == std::string::npos)
                break;
            std::string line = out.substr(i, nl - i);
            if (!line.empty() && std::all_of(line.begin(), line.end(), ::isdigit)) {
                display_ = ":" + line;
                return true;
            }
            i = nl + 1;
        }
        return false;
    }, std::chrono::seconds(20));
}

void Xvfb::export_display() const
{
    setenv("DISPLAY", display_.c_str(), 1);
}

void Xvfb::kill()
{
    wm_.stop(SIGKILL);
    server_.stop(SIGKILL);
}

bool Xvfb::restart()
{
    if (display_.empty())
        return false;
    std::vector<std::string> argv = {"Xvfb", display_};
    argv.insert(argv.end(), args_.begin(), args_.end());
    server_ = Child(argv);
    return wait_until([&] {
        Display *dpy = XOpenDisplay(display_.c_str());
        if (dpy)
            XCloseDisplay(dpy);
        return dpy != nullptr;
    }, std::chrono::seconds(20));
}

bool Xvfb::start_window_manager()
{
    wm_ = Child({"openbox", "--sm-disable"}, "", {"DISPLAY=" + display_});
    // openbox announces itself through _NET_SUPPORTING_WM_CHECK once it runs.
    return wait_until([&] {
        RunResult r = run({"xprop", "-display", display_, "-root", "_NET_SUPPORTING_WM_CHECK"});
        return r.exit_code == 0 && r.out.find("window id") != std::string::npos;
    }, std::chrono::seconds(20));
}

XPainter::XPainter(const std::string &display)
{
    // Tests kill their X server under running clients: a broken connection
    // must not end the test program (Xlib's default would exit()).
    XSetIOErrorHandler([](Display *) { return 0; });
    dpy_ = XOpenDisplay(display.c_str());
    if (dpy_)
        XSetIOErrorExitHandler((Display *)dpy_, [](Display *, void *) {}, nullptr);
}

XPainter::~XPainter()
{
    if (dpy_)
        XCloseDisplay((Display *)dpy_);
}

void XPainter::rect(int x, int y, int w, int h, uint32_t rgb)
{
    Display *dpy = (Display *)dpy_;
    if (!dpy)
        return;
    XSetWindowAttributes a = {};
    a.override_redirect = True;
    a.background_pixel = rgb;
    Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, (unsigned)w, (unsigned)h, 0,
                               CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy, win);
    XSync(dpy, False);
}

bool pulse_ready()
{
    if (run({"pactl", "info"}).exit_code == 0)
        return true;
    run({"pulseaudio", "--daemonize=yes", "--exit-idle-time=-1"});
    return wait_until([] { return run({"pactl", "info"}).exit_code == 0; }, std::chrono::seconds(20));
}

PulseSink::PulseSink(const std::string &prefix)
{
    if (!pulse_ready())
        return;
    name_ = prefix + std::to_string(getpid());
    RunResult r = run({"pactl", "load-module", "module-null-sink", "sink_name=" + name_,
                       "sink_properties=device.description=" + name_});
    if (r.exit_code == 0) {
        module_ = r.out;
        while (!module_.empty() && isspace((unsigned char)module_.back()))
            module_.pop_back();
    }
}

PulseSink::~PulseSink()
{
    if (!module_.empty())
        run({"pactl", "unload-module", module_});
}

} // namespace oztest
