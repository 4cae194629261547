#pragma once
// Test desktops: a private Xvfb screen (display number chosen by the server
// itself), solid rectangles painted on it by a tiny X client, a window
// manager, and a private PulseAudio null sink. Every object cleans up after
// itself, so parallel tests never share a display or a sink.

#include "oz_test.h"

#include <cstdint>
#include <string>
#include <vector>

namespace oztest {

class Xvfb {
public:
    // screen: WxHxDEPTH; extra: more server options (e.g. {"-extension", "MIT-SHM"}).
    // own_number: a display number far above those the servers of other
    // tests pick for themselves, so that after kill() no one else takes it
    // before restart().
    explicit Xvfb(const std::string &screen = "320x240x24", const std::vector<std::string> &extra = {},
                  bool own_number = false);
    bool ok() const { return !display_.empty(); }
    const std::string &display() const { return display_; }   // ":N"
    // Sets $DISPLAY of this process (tests run one per process).
    void export_display() const;
    // Starts openbox on the screen and waits until it manages windows;
    // false at once when it ends before (what it said goes to stderr).
    bool start_window_manager();
    // Ends the server at once (SIGKILL), as a crash or a log-out would.
    void kill();
    // A new server on the same display number; true once it takes clients.
    bool restart();

private:
    bool start_on(const std::string &display);
    Child server_;
    Child wm_;
    std::string display_;
    std::vector<std::string> args_;   // screen and extra options
};

// Solid rectangles as override-redirect windows, kept until destruction.
class XPainter {
public:
    explicit XPainter(const std::string &display);
    ~XPainter();
    XPainter(const XPainter &) = delete;
    XPainter &operator=(const XPainter &) = delete;
    bool ok() const { return dpy_ != nullptr; }
    void rect(int x, int y, int w, int h, uint32_t rgb);

private:
    void *dpy_ = nullptr;
};

// Starts the PulseAudio daemon when none runs; true when one answers.
bool pulse_ready();

class PulseSink {
public:
    // A null sink named prefix + the process id.
    explicit PulseSink(const std::string &prefix);
    ~PulseSink();
    PulseSink(const PulseSink &) = delete;
    PulseSink &operator=(const PulseSink &) = delete;
    bool ok() const { return !module_.empty(); }
    const std::string &name() const { return name_; }
    std::string monitor() const { return name_ + ".monitor"; }

private:
    std::string name_;
    std::string module_;
};

// A sound server of the test's own, on a socket in a temporary folder with
// one null sink named (and described as) "ozsink", so a test can end it (and
// start it again) under a capture without touching anyone else's sound, and
// its list of sources holds still while other tests add and remove sinks.
class PrivatePulse {
public:
    PrivatePulse();
    bool ok() const { return ok_; }
    // The value for $PULSE_SERVER.
    std::string server() const { return "unix:" + dir_.file("native"); }
    void kill();
    bool restart();

private:
    bool start();
    TempDir dir_;
    Child daemon_;
    bool ok_ = false;
};

} // namespace oztest
