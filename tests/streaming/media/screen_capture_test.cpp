// Screen capture end to end on a private Xvfb: pictures encoded by the
// capture object and decoded by ffmpeg show the screen and the pointer,
// through the capture library and through the plain-grab path.

#include "streaming/media/screen_capture.h"

#include "capture_test_util.h"
#include "oz_desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

struct PathCase {
    const char *name;
    std::vector<std::string> server_options;
    bool library;
    int codec;
    const char *format;
};

// One X server per process: the server's X connection is made once and
// kept, so each path runs in a test of its own.
void frames_show_screen_and_pointer(const PathCase &c)
{
    {
        SCOPED_TRACE(c.name);
        oztest::Xvfb x("320x240x24", c.server_options);
        ASSERT_TRUE(x.ok());
        x.export_display();
        oztest::XPainter paint(x.display());
        paint.rect(0, 0, 160, 240, 0xE02020);
        paint.rect(160, 0, 160, 240, 0x20E020);
        ASSERT_EQ(oztest::run({"xdotool", "mousemove", "80", "120"}).exit_code, 0);

        CScreenCapture *cap = CScreenCapture::getInstance(0);
        ASSERT_NE(cap, nullptr);
        ASSERT_TRUE(cap->initCapture(c.codec, 0, 0, 10, 0));
        EXPECT_EQ(cap->getWidth(), 320);
        EXPECT_EQ(cap->getHeight(), 240);
        EXPECT_EQ(static_cast<CWScreenCapture *>(cap)->usesLibrary(), c.library);
        captest::Sink sink;
        cap->addCallback(captest::Sink::cb, &sink);
        ASSERT_TRUE(cap->startCapture());
        ASSERT_TRUE(cap->startCapture()) << "a second start is a no-op";
        ASSERT_TRUE(oztest::wait_until([&] { return sink.packets.load() >= 5; }));
        cap->delCallback(captest::Sink::cb, &sink);
        if (c.codec == VIDEO_CODEC_H264) {
            EXPECT_GE(sink.param_sets.load(), 1) << "parameter sets before the first packet";
        }

        captest::Picture pic = captest::decode_last(
            c.codec == VIDEO_CODEC_JPEG ? sink.take_last() : sink.take_stream(), c.format);
        ASSERT_EQ(pic.width, 320);
        ASSERT_EQ(pic.height, 240);
        EXPECT_TRUE(captest::near_colour(pic.at(20, 20), 0xE02020)) << std::hex << pic.at(20, 20);
        EXPECT_TRUE(captest::near_colour(pic.at(300, 220), 0x20E020)) << std::hex << pic.at(300, 220);
        // The pointer shows near (80, 120) and nowhere else on the red half.
        int near = 0, far = 0;
        for (int y = 0; y < 240; y += 2)
            for (int x2 = 0; x2 < 150; x2 += 2)
                if (!captest::near_colour(pic.at(x2, y), 0xE02020, 60))
                    (x2 >= 70 && x2 < 100 && y >= 110 && y < 145 ? near : far)++;
        EXPECT_GT(near, 3);
        EXPECT_EQ(far, 0);
        cap->freeInstance(0);
    }
}

TEST(ScreenCapture, SharedMemoryLibraryFramesShowScreenAndPointer)
{
    frames_show_screen_and_pointer({"library, H.264", {}, true, VIDEO_CODEC_H264, "h264"});
}

TEST(ScreenCapture, PlainGrabFramesShowScreenAndPointer)
{
    frames_show_screen_and_pointer(
        {"plain grabs, Motion JPEG", {"-extension", "MIT-SHM"}, false, VIDEO_CODEC_JPEG, "mjpeg"});
}

// A still screen keeps the frame rate, each picture stamped with its
// capture instant; a display that goes away makes the object lost (its
// pictures stop, it leaves the table) and a new object gets the display
// back once it is there again. The old one still goes cleanly.
void rate_and_loss(const PathCase &c)
{
    SCOPED_TRACE(c.name);
    oztest::Xvfb x("320x240x24", c.server_options, true);
    ASSERT_TRUE(x.ok());
    x.export_display();
    // Kept connected: an X server resets when its last client leaves, and
    // refuses connections meanwhile.
    oztest::XPainter paint(x.display());
    paint.rect(0, 0, 320, 240, 0x2040E0);
    CScreenCapture *cap = CScreenCapture::getInstance(0);
    ASSERT_NE(cap, nullptr);
    ASSERT_TRUE(cap->initCapture(c.codec, 0, 0, 20, 0));
    EXPECT_EQ(static_cast<CWScreenCapture *>(cap)->usesLibrary(), c.library);
    captest::Sink sink;
    cap->addCallback(captest::Sink::cb, &sink);
    ASSERT_TRUE(cap->startCapture());
    ASSERT_TRUE(oztest::wait_until([&] { return sink.packets.load() >= 2; }));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Loose on purpose: a loaded machine may drop ticks, and exact rates are
    // the benchmark's. A still screen keeps streaming, never faster than its
    // rate and not at a small fraction of it.
    std::vector<int64_t> at = sink.take_instants();
    ASSERT_GE(at.size(), 6u) << "a still screen keeps streaming";
    for (size_t i = 1; i < at.size(); i++) {
        ASSERT_GT(at[i], at[i - 1]) << "instant " << i;
        if (c.library) {   // the frame clock ticks on a 50 ms grid
            EXPECT_EQ((at[i] - at[i - 1]) % 50000, 0) << "instant " << i;
        }
    }
    double mean = (double)(at.back() - at[1]) / (double)(at.size() - 2);
    EXPECT_GE(mean, 40000) << "mean step in microseconds";
    EXPECT_LT(mean, 150000) << "mean step in microseconds";

    x.kill();
    ASSERT_TRUE(oztest::wait_until([&] { return cap->isLost(); }));
    int stopped = sink.packets.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(sink.packets.load(), stopped + 1);
    CScreenCapture *next = CScreenCapture::getInstance(0);
    ASSERT_NE(next, cap) << "the lost object left the table";
    EXPECT_EQ(cap->getRefCount(), 1);

    ASSERT_TRUE(x.restart());
    ASSERT_TRUE(next->initCapture(c.codec, 0, 0, 20, 0));
    captest::Sink again;
    next->addCallback(captest::Sink::cb, &again);
    ASSERT_TRUE(next->startCapture());
    EXPECT_TRUE(oztest::wait_until([&] { return again.packets.load() >= 2; }));
    next->delCallback(captest::Sink::cb, &again);
    cap->delCallback(captest::Sink::cb, &sink);
    cap->freeInstance(0);
    next->freeInstance(0);
}

TEST(ScreenCapture, LibraryKeepsTheRateOnAStillScreenAndOutlivesItsDisplay)
{
    rate_and_loss({"library", {}, true, VIDEO_CODEC_H264, "h264"});
}

TEST(ScreenCapture, PlainGrabsKeepTheRateOnAStillScreenAndOutliveTheirDisplay)
{
    rate_and_loss({"plain grabs", {"-extension", "MIT-SHM"}, false, VIDEO_CODEC_H264, "h264"});
}

TEST(ScreenCapture, InstancesAreSharedAndTheFirstInitFixesTheEncoding)
{
    oztest::Xvfb x("320x240x24");
    ASSERT_TRUE(x.ok());
    x.export_display();
    EXPECT_EQ(CScreenCapture::getInstance(8), nullptr);
    EXPECT_EQ(CScreenCapture::getInstance(-1), nullptr);

    CScreenCapture *a = CScreenCapture::getInstance(0);
    CScreenCapture *b = CScreenCapture::getInstance(0);
    ASSERT_EQ(a, b);
    EXPECT_EQ(a->getRefCount(), 2);
    ASSERT_TRUE(a->initCapture(VIDEO_CODEC_JPEG, 160, 120, 10, 0));
    EXPECT_TRUE(b->initCapture(VIDEO_CODEC_H264, 64, 64, 30, 500)) << "already initialised";
    captest::Sink sink;
    b->addCallback(captest::Sink::cb, &sink);
    ASSERT_TRUE(b->startCapture());
    ASSERT_TRUE(oztest::wait_until([&] { return sink.packets.load() >= 1; }));
    b->delCallback(captest::Sink::cb, &sink);
    captest::Picture pic = captest::decode_last(sink.take_last(), "mjpeg");
    EXPECT_EQ(pic.width, 160) << "still the first session's JPEG at 160x120";
    EXPECT_EQ(pic.height, 120);

    a->freeInstance(0);
    EXPECT_EQ(b->getRefCount(), 1) << "one reference keeps it alive";
    b->freeInstance(0);

    // Index 1 on a one-monitor screen.
    CScreenCapture *second = CScreenCapture::getInstance(1);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->initCapture(VIDEO_CODEC_H264, 0, 0, 10, 0));
    second->freeInstance(1);
}

} // namespace
