// The capture library, loaded the way the server loads it: by full path
// beside the executable, and only when the display offers MIT-SHM.

#include "platform/pelorix_lib.h"
#include "platform/xscreen.h"

#include "oz_desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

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
    const uint8_t *q = f.last.data() + (size_t)y * f.stride + (size_t)x * 4;
    return (uint32_t)q[2] << 16 | (uint32_t)q[1] << 8 | q[0];
}

TEST(Pelorix, MonitorPicturesFollowTheScreenAndThePointer)
{
    oztest::Xvfb x("320x240x24");
    ASSERT_TRUE(x.ok());
    x.export_display();
    oztest::XPainter paint(x.display());
    paint.rect(0, 0, 320, 240, 0x336699);
    ASSERT_EQ(oztest::run({"xdotool", "mousemove", "100", "100"}).exit_code, 0);

    PELORIX_LIB lib;
    ASSERT_EQ(pelorix_load(&lib), 1);
    ASSERT_TRUE(lib.init_monitor && lib.init_window && lib.start && lib.set_callback && lib.uninit);
    EXPECT_EQ(lib.init_monitor(pelorix_monitor_handle(1)), nullptr) << "only one monitor";
    void *ctx = lib.init_monitor(pelorix_monitor_handle(0));
    ASSERT_NE(ctx, nullptr);
    Frames f;
    lib.set_callback(ctx, on_frame, &f);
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
    EXPECT_TRUE(oztest::wait_until([&] { return pixel(f, 101, 101) == 0x336699u; }));
    EXPECT_NE(pixel(f, 251, 201), 0xCC0000u);
    lib.uninit(ctx);
    int after = f.count.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(f.count.load(), after) << "no callback after wgc_uninit";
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
