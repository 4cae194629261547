// Window capture on a private Xvfb under a window manager: a window found
// by the beginning of its title is streamed at the fixed output size, a
// resize keeps that size, a minimised window gives nothing, a closed one
// does not bring the process down, and neither does the display going away.

#include "streaming/media/window_capture.h"

#include "capture_test_util.h"
#include "oz_desktop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

XS_WINDOW win(const char *title, int flags, int w = 100, int h = 80)
{
    XS_WINDOW x = {};
    x.id = 1;
    strcpy(x.title, title);
    x.width = w;
    x.height = h;
    x.flags = flags;
    return x;
}

TEST(WindowCapture, TitlePrefixFindsTheTopmostWindowThatQualifies)
{
    const XS_WINDOW list[] = {
        win("Notes (tool)", XS_WIN_VIEWABLE | XS_WIN_TOOL),
        win("Notes elsewhere", XS_WIN_VIEWABLE | XS_WIN_OTHER_DESKTOP),
        win("Notes minimised", XS_WIN_VIEWABLE | XS_WIN_MINIMISED),
        win("Notes unmapped", 0),
        win("Notes without area", XS_WIN_VIEWABLE, 0, 80),
        win("", XS_WIN_VIEWABLE),
        win("Notepad - a.txt", XS_WIN_VIEWABLE),
        win("Notepad - b.txt", XS_WIN_VIEWABLE),
    };
    const struct {
        const char *title;
        int index;
    } rows[] = {
        {"note", 6},       // case-insensitive prefix, first qualifying from the top
        {"NOTEPAD - B", 7},
        {"Notes", -1},     // every "Notes" window is disqualified
        {"Notepad - a.txt and more", -1},
        {"", 6},           // an empty request matches any titled window
    };
    for (const auto &r : rows)
        EXPECT_EQ(window_find(list, 8, r.title), r.index) << r.title;
}

struct Desktop {
    oztest::Xvfb x;
    std::string title;
    oztest::Child term;
    unsigned long id = 0;

    Desktop(const std::vector<std::string> &opts) : x("640x480x24", opts)
    {
        title = "OzWinCap" + std::to_string(getpid());
    }
    bool start()
    {
        if (!x.ok() || !x.start_window_manager())
            return false;
        x.export_display();
        term = oztest::Child({"xterm", "-T", title, "-bg", "blue", "-geometry", "40x12+10+10"}, "",
                             {"DISPLAY=" + x.display()});
        return oztest::wait_until([&] {
            oztest::RunResult r = oztest::run({"xdotool", "search", "--onlyvisible", "--name", title});
            if (r.exit_code != 0)
                return false;
            id = std::stoul(r.out);
            return true;
        }, oztest::scaled(std::chrono::seconds(20)));
    }
};

void window_case(const std::vector<std::string> &opts, bool library)
{
    Desktop d(opts);
    ASSERT_TRUE(d.start());
    CWindowCapture *cap = CWindowCapture::getInstance("ozwincap");
    ASSERT_EQ(CWindowCapture::getInstance("ozwincap"), cap) << "one object per title";
    cap->freeInstance("ozwincap");
    ASSERT_TRUE(cap->initCapture(VIDEO_CODEC_JPEG, 320, 240, 10, 0));
    EXPECT_EQ(cap->getWindow(), d.id);
    EXPECT_GT(cap->getWidth(), 0);
    EXPECT_EQ(static_cast<CWWindowCapture *>(cap)->usesLibrary(), library);
    captest::Sink sink;
    cap->addCallback(captest::Sink::cb, &sink);
    ASSERT_TRUE(cap->startCapture());
    ASSERT_TRUE(oztest::wait_until([&] { return sink.packets.load() >= 2; }));
    captest::Picture pic = captest::decode_last(sink.take_last(), "mjpeg");
    EXPECT_EQ(pic.width, 320);
    EXPECT_EQ(pic.height, 240);
    EXPECT_TRUE(captest::near_colour(pic.at(300, 200), 0x0000FF)) << std::hex << pic.at(300, 200);

    // Resized: still the output size.
    ASSERT_EQ(oztest::run({"xdotool", "windowsize", std::to_string(d.id), "150", "90"}).exit_code, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int before = sink.packets.load();
    ASSERT_TRUE(oztest::wait_until([&] { return sink.packets.load() >= before + 2; }));
    pic = captest::decode_last(sink.take_last(), "mjpeg");
    EXPECT_EQ(pic.width, 320);
    EXPECT_EQ(pic.height, 240);

    // Minimised: no frames.
    ASSERT_EQ(oztest::run({"xdotool", "windowminimize", std::to_string(d.id)}).exit_code, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    before = sink.packets.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(sink.packets.load(), before);

    // Closed under capture: the process lives on and the object can go.
    ASSERT_EQ(oztest::run({"xdotool", "windowactivate", "--sync", std::to_string(d.id)}).exit_code, 0);
    d.term.stop(SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(cap->isLost()) << "a closed window is not a lost display";

    // The display goes away: the object is lost and leaves the map.
    d.x.kill();
    ASSERT_TRUE(oztest::wait_until([&] { return cap->isLost(); }));
    CWindowCapture *next = CWindowCapture::getInstance("ozwincap");
    EXPECT_NE(next, cap);
    next->freeInstance("ozwincap");
    cap->delCallback(captest::Sink::cb, &sink);
    cap->freeInstance("ozwincap");
}

TEST(WindowCapture, LibraryPathKeepsSizeSkipsMinimisedAndSurvivesClose)
{
    window_case({}, true);
}

TEST(WindowCapture, PlainGrabPathKeepsSizeSkipsMinimisedAndSurvivesClose)
{
    window_case({"-extension", "MIT-SHM"}, false);
}

TEST(WindowCapture, NoMatchingWindowFailsInit)
{
    oztest::Xvfb x("320x240x24");
    ASSERT_TRUE(x.ok());
    x.export_display();
    CWindowCapture *cap = CWindowCapture::getInstance("OzNoSuchWindow");
    CWindowCapture *other = CWindowCapture::getInstance("oznosuchwindow");
    EXPECT_NE(cap, other) << "objects are keyed by the title as written";
    EXPECT_FALSE(cap->initCapture(VIDEO_CODEC_H264, 0, 0, 10, 0));
    cap->freeInstance("OzNoSuchWindow");
    other->freeInstance("oznosuchwindow");
}

} // namespace
