// The capture library, loaded the way the server loads it: by full path
// beside the executable, and only when the display offers MIT-SHM.

#include "platform/pelorix_lib.h"
#include "platform/xscreen.h"

#include "oz_desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <mutex>
#include <vector>

namespace {

// Runs the capture library against a private X screen and checks what its callbacks deliver.
// Frames keeps a copy of the latest picture, while Ticks counts grabs, repeats and losses and
// stores the instant of each tick. Both are filled by callbacks while the test polls them with
// wait_until, so they are guarded by mutexes and atomics. The capturing tests export the display,
// load the library, register callbacks and start; at the end the context is released with uninit
// before the library is unloaded.
struct Frames {
    std::mutex m;
    std::vector<uint8_t> last;
    int width = 0, height = 0, stride = 0;
    std::atomic<int> count{0};
};

int on_frame(void *, int w, int h, int stride, const uint8_t *px, void *user)
{
    Frames *f = (Frames *)user;
    std::lock_guard<std::mutex> lock(f->m);
    // The copy spans stride times h bytes, row padding included, so that pixel() can index it
    // later with the same stride.
    f->last.assign(px, px + (size_t)stride * h);
    f->width = w;
    f->height = h;
    f->stride = stride;
    f->count++;
    return 1;
}

uint32_t pixel(Frames &f, int x, int y)
{
    std::lock_guard<std::mutex> lock(f.m);
    // Pixels are four bytes, blue first: 0x336699 lies in memory as 99 66 33, and the fourth byte
    // is ignored. A first frame must have arrived, since last starts out empty.
    const uint8_t *q = f.last.data() + (size_t)y * f.stride + (size_t)x * 4;
    return (uint32_t)q[2] << 16 | (uint32_t)q[1] << 8 | q[0];
}

// A private screen painted 0x336699 all over, set as $DISPLAY.
struct Screen {
    // Declared before paint, whose initialiser needs the display name; members are built in this
    // order and destroyed in reverse.
    oztest::Xvfb x{"320x240x24"};
    oztest::XPainter paint{x.display()};
    bool ready()
    {
        if (!x.ok() || !paint.ok())
            return false;
        x.export_display();
        paint.rect(0, 0, 320, 240, 0x336699);
        return true;
    }
};

TEST(Pelorix, MonitorPicturesFollowTheScreenAndThePointer)
{
    Screen s;
    ASSERT_TRUE(s.ready());
    oztest::XPainter &paint = s.paint;
    ASSERT_EQ(oztest::run({"xdotool", "mousemove", "100", "100"}).exit_code, 0);

    PELORIX_LIB lib;
    ASSERT_EQ(pelorix_load(&lib), 1);
    ASSERT_TRUE(lib.init_monitor && lib.init_window && lib.start && lib.set_callback && lib.uninit);
    EXPECT_EQ(lib.init_monitor(pelorix_monitor_handle(1)), nullptr) << "only one monitor";
    void *ctx = lib.init_monitor(pelorix_monitor_handle(0));
    ASSERT_NE(ctx, nullptr);
    Frames f;
    lib.set_callback(ctx, on_frame, &f);
    // Only the low byte of the result is compared, here and in the clock test; higher bits may
    // hold anything.
    ASSERT_EQ(lib.start(ctx) & 0xff, 1);
    ASSERT_TRUE(oztest::wait_until([&] { return f.count.load() > 0; }));
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 240);
    EXPECT_EQ(pixel(f, 10, 10), 0x336699u);
    EXPECT_NE(pixel(f, 101, 101), 0x336699u) << "pointer drawn at its place";

    // A change on screen arrives without waiting for anything else.
    paint.rect(200, 0, 120, 240, 0xCC0000);
    EXPECT_TRUE(oztest::wait_until([&] { return pixel(f, 300, 10) == 0xCC0000u; }));
    ASSERT_EQ(oztest::run({"xdotool", "mousemove", "250", "200"}).exit_code, 0);
    // The old pointer place is left of the red area, which starts at x = 200, so it must return to
    // the background colour. The new place is inside the red area, hence the comparison with red
    // below.
    EXPECT_TRUE(oztest::wait_until([&] { return pixel(f, 101, 101) == 0x336699u; }));
    EXPECT_NE(pixel(f, 251, 201), 0xCC0000u);
    lib.uninit(ctx);
    int after = f.count.load();
    // A callback still under way or started late would raise the count during this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(f.count.load(), after) << "no callback after wgc_uninit";
    pelorix_unload(&lib);
}

// What a frame clock delivers: pictures grabbed, pictures handed on again
// (repeat events), the tick of each, and the loss of the display.
struct Ticks {
    // Must be set before start(), because tick() calls frame_instant through it.
    PELORIX_LIB *lib = nullptr;
    std::mutex m;
    std::vector<int64_t> instants;
    std::atomic<int> grabbed{0}, repeated{0}, lost{0}, after_lost{0};

    void tick(void *ctx)
    {
        // Counts pictures and repeats that come after the loss was reported; the test expects
        // none.
        if (lost.load())
            after_lost++;
        std::lock_guard<std::mutex> lock(m);
        instants.push_back(lib->frame_instant(ctx));
    }
    static int frame(void *ctx, int, int, int, const uint8_t *, void *user)
    {
        ((Ticks *)user)->grabbed++;
        ((Ticks *)user)->tick(ctx);
        return 1;
    }
    static void event(void *ctx, int ev, void *user)
    {
        Ticks *t = (Ticks *)user;
        if (ev == WGC_EVENT_REPEAT) {
            t->repeated++;
            t->tick(ctx);
        } else if (ev == WGC_EVENT_LOST) {
            t->lost++;
        }
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m);
        return instants.size();
    }
};

TEST(Pelorix, FrameClockHandsStillPicturesOnAndReportsTheDisplayLost)
{
    Screen s;
    ASSERT_TRUE(s.ready());
    oztest::XPainter &paint = s.paint;
    PELORIX_LIB lib;
    ASSERT_EQ(pelorix_load(&lib), 1);
    ASSERT_TRUE(lib.set_event_callback && lib.set_frame_rate && lib.frame_instant);
    void *ctx = lib.init_monitor(pelorix_monitor_handle(0));
    ASSERT_NE(ctx, nullptr);
    Ticks t;
    t.lib = &lib;
    lib.set_callback(ctx, Ticks::frame, &t);
    lib.set_event_callback(ctx, Ticks::event, &t);
    lib.set_frame_rate(ctx, 20);
    ASSERT_EQ(lib.start(ctx) & 0xff, 1);
    // Sixteen ticks at 20 a second span at least 15 steps, about 750 ms.
    ASSERT_TRUE(oztest::wait_until([&] { return t.count() >= 16; }));

    // A still screen is grabbed once and then handed on, one tick every
    // 50 ms on the monotonic clock (a late tick is dropped, never bunched).
    EXPECT_LE(t.grabbed.load(), 3);
    // Each tick is either a grab or a repeat, so 16 ticks with at most 3 grabs leave at least 13
    // repeats.
    EXPECT_GE(t.repeated.load(), 12);
    {
        std::lock_guard<std::mutex> lock(t.m);
        int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
        EXPECT_LT(std::llabs(now - t.instants.back()), 5000000) << "ticks on the monotonic clock";
        for (size_t i = 1; i < t.instants.size(); i++) {
            // The instants are in microseconds: 1000000 / 20 = 50000. One dropped tick gives a
            // step of 100000, which passes; a step of 0 or 49000 does not.
            int64_t step = t.instants[i] - t.instants[i - 1];
            EXPECT_TRUE(step > 0 && step % 50000 == 0) << "step " << step;
        }
    }
    int before = t.grabbed.load();
    paint.rect(0, 0, 100, 100, 0xCC0000);
    EXPECT_TRUE(oztest::wait_until([&] { return t.grabbed.load() > before; })) << "a change is grabbed";

    s.x.kill();
    ASSERT_TRUE(oztest::wait_until([&] { return t.lost.load() > 0; }));
    // This is four tick periods, enough for a second loss report or a stray tick to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(t.lost.load(), 1);
    EXPECT_EQ(t.after_lost.load(), 0) << "nothing after the loss";
    lib.uninit(ctx);
    pelorix_unload(&lib);
}

TEST(Pelorix, NotUsedWhenTheDisplayLacksSharedMemory)
{
    oztest::Xvfb x("320x240x24", {"-extension", "MIT-SHM"});
    ASSERT_TRUE(x.ok());
    x.export_display();
    PELORIX_LIB lib;
    EXPECT_EQ(pelorix_load(&lib), 0);
    EXPECT_EQ(lib.handle, nullptr);
}

} // namespace
