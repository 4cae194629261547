// The plain (XGetImage) screen path and the window list, on a private Xvfb.

#include "platform/xscreen.h"

#include "oz_desktop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks screen grabs, the window list and change detection against a private X server whose
// contents the tests paint or arrange themselves. Expected colours are read back through pixel(),
// which takes the bytes as blue, green, red, so 0xFF0000 is stored as 00 00 FF. Grabs run through
// a grabber made for one monitor rectangle, or for none when windows are grabbed. A grabber stays
// tied to the connection it was made on, so after the server is lost a new one is needed.
uint32_t pixel(const XS_PICTURE &p, int x, int y)
{
    const uint8_t *q = p.data + (size_t)y * p.stride + (size_t)x * 4;
    return (uint32_t)q[2] << 16 | (uint32_t)q[1] << 8 | q[0];
}

TEST(XScreen, GrabShowsTheScreenColoursAndThePointerWhereItWasMoved)
{
    oztest::Xvfb x("320x240x24");
    ASSERT_TRUE(x.ok());
    x.export_display();
    oztest::XPainter paint(x.display());
    ASSERT_TRUE(paint.ok());
    paint.rect(0, 0, 160, 120, 0xFF0000);
    paint.rect(160, 0, 160, 120, 0x00FF00);
    paint.rect(0, 120, 160, 120, 0x0000FF);
    paint.rect(160, 120, 160, 120, 0xFFFFFF);
    // The pointer goes to the middle of the green quarter, well away from the four points sampled
    // below.
    ASSERT_EQ(oztest::run({"xdotool", "mousemove", "240", "60"}).exit_code, 0);

    ASSERT_EQ(xs_open(), 1);
    DESK_RECT mons[8];
    ASSERT_EQ(xs_monitors(mons, 8), 1);
    EXPECT_EQ(mons[0].width, 320);
    EXPECT_EQ(mons[0].height, 240);

    XS_GRABBER *g = xs_grabber_alloc(&mons[0]);
    ASSERT_NE(g, nullptr);
    XS_PICTURE pic;
    ASSERT_EQ(xs_grab_screen(g, &pic), 1);
    EXPECT_EQ(pic.width, 320);
    EXPECT_EQ(pic.height, 240);
    EXPECT_EQ(pixel(pic, 20, 20), 0xFF0000u);
    EXPECT_EQ(pixel(pic, 300, 110), 0x00FF00u);
    EXPECT_EQ(pixel(pic, 20, 220), 0x0000FFu);
    EXPECT_EQ(pixel(pic, 300, 220), 0xFFFFFFu);
    // The pointer changes pixels around (240, 60) and nowhere far from it.
    int changed_near = 0, changed_far = 0;
    for (int y = 0; y < 120; y++)
        for (int x2 = 160; x2 < 320; x2++) {
            // The box reaches 20 pixels to each side of (240, 60), leaving room for the cursor's
            // shape around its hot spot.
            bool near = x2 >= 220 && x2 < 260 && y >= 40 && y < 80;
            if (pixel(pic, x2, y) != 0x00FF00u)
                (near ? changed_near : changed_far)++;
        }
    EXPECT_GT(changed_near, 10);
    EXPECT_EQ(changed_far, 0);
    xs_grabber_free(g);
}

TEST(XScreen, WindowListFollowsStackingTitlesAndMinimisedState)
{
    oztest::Xvfb x("640x480x24");
    ASSERT_TRUE(x.ok());
    x.export_display();
    ASSERT_TRUE(x.start_window_manager());
    std::string env = "DISPLAY=" + x.display();
    oztest::Child a({"xterm", "-T", "OzListLower", "-geometry", "40x10+0+0"}, "", {env});
    // The first terminal must exist before the second starts, so that the two windows are created
    // in a known order.
    ASSERT_TRUE(oztest::wait_until([] {
        return oztest::run({"xdotool", "search", "--name", "^OzListLower$"}).exit_code == 0;
    }, oztest::scaled(std::chrono::seconds(20))));
    // The title holds two UTF-8 letters of two bytes each; the comparison further down wants them
    // back byte for byte.
    oztest::Child b({"xterm", "-T", "OzListUpper \xc3\xa9t\xc3\xa9", "-geometry", "40x10+50+50"}, "", {env});
    ASSERT_TRUE(oztest::wait_until([] {
        return oztest::run({"xdotool", "search", "--onlyvisible", "--name", "^OzListUpper"}).exit_code == 0;
    }, oztest::scaled(std::chrono::seconds(20))));

    ASSERT_EQ(xs_open(), 1);
    std::vector<XS_WINDOW> wins(64);
    // Gives the index of the first title with this prefix, or -1. An index is good only for the
    // list just fetched, since each new listing refills wins and may reorder it.
    auto find = [&](const char *prefix, int n) {
        for (int i = 0; i < n; i++)
            if (strncmp(wins[i].title, prefix, strlen(prefix)) == 0)
                return i;
        return -1;
    };
    int n = 0, lower = -1, upper = -1;
    ASSERT_TRUE(oztest::wait_until([&] {
        n = xs_window_list(wins.data(), 64);
        lower = find("OzListLower", n);
        upper = find("OzListUpper", n);
        return lower >= 0 && upper >= 0 && (wins[upper].flags & XS_WIN_VIEWABLE);
    }));
    // Raise the other one: the list follows the window manager's stacking.
    ASSERT_EQ(oztest::run({"xdotool", "windowactivate", "--sync", std::to_string(wins[lower].id)}).exit_code, 0);
    ASSERT_TRUE(oztest::wait_until([&] {
        n = xs_window_list(wins.data(), 64);
        lower = find("OzListLower", n);
        upper = find("OzListUpper", n);
        // A smaller index means nearer the top of the stack.
        return lower >= 0 && upper >= 0 && lower < upper;
    })) << "the activated window comes first";
    EXPECT_STREQ(wins[upper].title, "OzListUpper \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(wins[upper].flags & (XS_WIN_MINIMISED | XS_WIN_TOOL | XS_WIN_OTHER_DESKTOP), 0);
    int w, h;
    EXPECT_EQ(xs_window_size(wins[upper].id, &w, &h), 1);
    EXPECT_GT(w, 0);

    // A window on another virtual desktop is marked so.
    unsigned long other = wins[lower].id;
    // Desktops are numbered from zero, so "1" is the second one.
    ASSERT_EQ(oztest::run({"xdotool", "set_desktop_for_window", std::to_string(other), "1"}).exit_code, 0);
    ASSERT_TRUE(oztest::wait_until([&] {
        n = xs_window_list(wins.data(), 64);
        lower = find("OzListLower", n);
        return lower >= 0 && (wins[lower].flags & XS_WIN_OTHER_DESKTOP);
    }));
    // The polls above refilled wins without looking up the upper window again, so its old index
    // may be stale.
    n = xs_window_list(wins.data(), 64);
    upper = find("OzListUpper", n);
    ASSERT_GE(upper, 0);

    // The id is kept apart from the list because it is used after the window has left the screen
    // and even after its program has ended.
    unsigned long id = wins[upper].id;
    ASSERT_EQ(oztest::run({"xdotool", "windowminimize", std::to_string(id)}).exit_code, 0);
    // The window manager marks the window minimised before it takes it off
    // the screen: wait for both.
    ASSERT_TRUE(oztest::wait_until([&] {
        n = xs_window_list(wins.data(), 64);
        upper = find("OzListUpper", n);
        return upper >= 0 && (wins[upper].flags & XS_WIN_MINIMISED) && !(wins[upper].flags & XS_WIN_VIEWABLE);
    }));
    EXPECT_EQ(xs_window_size(id, &w, &h), 0);
    XS_PICTURE pic;
    // No monitor rectangle is given: this grabber is used for window grabs alone.
    XS_GRABBER *g = xs_grabber_alloc(nullptr);
    EXPECT_EQ(xs_grab_window(g, id, &pic), 0) << "a minimised window gives no picture";
    b.stop(SIGTERM);
    // Asking X for a window that is gone raises an X error, and Xlib's default handler would exit
    // the process.
    EXPECT_EQ(xs_grab_window(g, id, &pic), 0) << "nor does a closed one, and the process lives on";
    xs_grabber_free(g);
}

TEST(XScreen, ChangeWatchSeesPaintAndPointerAndALostDisplayOpensAgain)
{
    oztest::Xvfb x("320x240x24", {}, true);
    ASSERT_TRUE(x.ok());
    x.export_display();
    oztest::XPainter paint(x.display());
    paint.rect(0, 0, 320, 240, 0x202020);
    DESK_RECT mons[8];
    ASSERT_EQ(xs_monitors(mons, 8), 1);
    XS_GRABBER *g = xs_grabber_alloc(&mons[0]);
    ASSERT_NE(g, nullptr);
    XS_PICTURE pic;
    EXPECT_EQ(xs_grab_changed(g, 0), 1) << "nothing grabbed yet";
    ASSERT_EQ(xs_grab_screen(g, &pic), 1);
    // Polled rather than checked once, because a notice of the earlier painting may still be on
    // its way.
    EXPECT_TRUE(oztest::wait_until([&] { return xs_grab_changed(g, 0) == 0; })) << "a still screen";
    paint.rect(10, 10, 50, 50, 0xFFFFFF);
    EXPECT_TRUE(oztest::wait_until([&] { return xs_grab_changed(g, 0) == 1; })) << "painted";
    // Asking uses up the report: the same paint gives 1 and then 0 until something else changes.
    EXPECT_EQ(xs_grab_changed(g, 0), 0) << "said once";
    ASSERT_EQ(oztest::run({"xdotool", "mousemove", "200", "200"}).exit_code, 0);
    EXPECT_EQ(xs_grab_changed(g, 0), 1) << "the pointer moved";
    int hold = xs_keep_awake();
    EXPECT_GT(hold, 0);

    x.kill();
    // The answer has three values: 1 for changed, 0 for still and -1 for a lost display, so a loss
    // is not mistaken for a still screen.
    EXPECT_EQ(xs_grab_changed(g, 0), -1);
    EXPECT_EQ(xs_grab_screen(g, &pic), -1);
    EXPECT_EQ(xs_open(), 0) << "no server to open";
    // The hold is given back while no server is running, so releasing it must not depend on a live
    // display.
    xs_release_awake(hold);
    ASSERT_TRUE(x.restart());
    EXPECT_EQ(xs_grab_screen(g, &pic), -1) << "a grabber of the lost connection stays lost";
    EXPECT_EQ(xs_open(), 1) << "the display opens again";
    // The monitor rectangle read before the loss is used again; only the grabber has to be new.
    XS_GRABBER *again = xs_grabber_alloc(&mons[0]);
    EXPECT_EQ(xs_grab_screen(again, &pic), 1);
    xs_grabber_free(again);
    xs_grabber_free(g);
}

} // namespace
