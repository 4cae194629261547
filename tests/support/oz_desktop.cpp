#include "oz_desktop.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <random>

namespace oztest {

Xvfb::Xvfb(const std::string &screen, const std::vector<std::string> &extra, bool own_number)
{
    // -noreset: by default the server resets when its last client leaves,
    // and a reset drops every connection not yet through its setup. A
    // short-lived client (xprop, xdotool) leaving just as another one
    // connects would then cut that one off: a window manager starting
    // beside the xprop that waits for it dies at once.
    args_ = {"-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    args_.insert(args_.end(), extra.begin(), extra.end());
    if (own_number) {
        std::random_device rd;
        for (int tries = 0; tries < 20 && display_.empty(); tries++) {
            std::string d = ":" + std::to_string(600 + rd() % 400);
            if (access(("/tmp/.X" + d.substr(1) + "-lock").c_str(), F_OK) != 0 && start_on(d))
                display_ = d;
        }
        return;
    }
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
    }, scaled(std::chrono::seconds(20)));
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
    return !display_.empty() && start_on(display_);
}

// With a display number given, -displayfd still writes it once the server
// takes clients; a number in use ends the new server instead. So a client
// that connects is known to meet this server, not another one.
bool Xvfb::start_on(const std::string &display)
{
    std::vector<std::string> argv = {"Xvfb", display, "-displayfd", "1"};
    argv.insert(argv.end(), args_.begin(), args_.end());
    server_ = Child(argv);
    std::string want = display.substr(1) + "\n";
    return wait_until([&] { return !server_.running() || server_.output().find(want) != std::string::npos; },
                      scaled(std::chrono::seconds(20))) &&
           server_.running();
}

bool Xvfb::start_window_manager()
{
    wm_ = Child({"openbox", "--sm-disable"}, "", {"DISPLAY=" + display_});
    // openbox announces itself through _NET_SUPPORTING_WM_CHECK once it
    // runs; one that ended has said why on its output.
    bool ended = false;
    bool announced = wait_until([&] {
        if ((ended = !wm_.running()))
            return true;
        RunResult r = run({"xprop", "-display", display_, "-root", "_NET_SUPPORTING_WM_CHECK"});
        return r.exit_code == 0 && r.out.find("window id") != std::string::npos;
    }, scaled(std::chrono::seconds(20)));
    if (ended || !announced)
        fprintf(stderr, "window manager on %s %s: %s\n", display_.c_str(), ended ? "ended" : "not ready",
                wm_.output().c_str());
    return announced && !ended;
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
    return wait_until([] { return run({"pactl", "info"}).exit_code == 0; }, scaled(std::chrono::seconds(20)));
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

PrivatePulse::PrivatePulse()
{
    ok_ = start();
}

bool PrivatePulse::start()
{
    std::string home = "HOME=" + dir_.path(), runtime = "XDG_RUNTIME_DIR=" + dir_.path();
    daemon_ = Child({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                     "--disable-shm=yes", "-L", "module-native-protocol-unix socket=" + dir_.file("native") +
                     " auth-anonymous=1", "-L",
                     "module-null-sink sink_name=ozsink sink_properties=device.description=ozsink"},
                    dir_.path(), {home, runtime});
    return wait_until([&] {
        return run({"env", "PULSE_SERVER=" + server(), "pactl", "info"}).exit_code == 0;
    }, scaled(std::chrono::seconds(20)));
}

void PrivatePulse::kill()
{
    daemon_.stop(SIGKILL);
}

bool PrivatePulse::restart()
{
    unlink(dir_.file("native").c_str());
    return ok_ = start();
}

} // namespace oztest
