// The video device format choice and frame-rate request, on made-up
// device descriptions (no camera is needed).

#include "streaming/media/video_capture.h"

#include "oz_time.h"
#include "platform/v4l2dev.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Tests the choice of a device format and the frame-rate request over tables of made-up inputs,
// then takes a whole capture object through losing its device and getting it back. type() builds
// the format entries for both the choice table and the fake camera's list. The fake is installed
// as a table of plain functions, so its state is static, and the test steers it by flipping
// plugged while the capture object goes on reading. It has to be installed before the first object
// is requested, and it is taken out only after both objects are freed.
V4L_FORMAT type(uint32_t fourcc, int w, int h)
{
    V4L_FORMAT f = {};
    f.fourcc = fourcc;
    f.width = w;
    f.height = h;
    f.fps_min = 5;
    f.fps_max = 30;
    f.fps = 30;
    return f;
}

TEST(VideoCapture, FormatChoiceFollowsThePasses)
{
    // expect is an index into types, or -1 when nothing fits. In the 800x600 row no entry has that
    // size, so area decides among the uncompressed ones: 1280x720 (921600) beats 640x480 (307200),
    // and the larger MJPEG does not count.
    const uint32_t MJPG = V4L2_PIX_FMT_MJPEG, YUYV = V4L2_PIX_FMT_YUYV, NV12 = V4L2_PIX_FMT_NV12,
                   H264 = V4L2_PIX_FMT_H264, YV12 = V4L2_PIX_FMT_YVU420;
    const struct {
        const char *name;
        std::vector<V4L_FORMAT> types;
        int codec, w, h;
        int expect;
    } rows[] = {
        {"JPEG without a size: largest MJPEG",
         {type(MJPG, 640, 480), type(MJPG, 1280, 720), type(YUYV, 1920, 1080)}, VIDEO_CODEC_JPEG, 0, 0, 1},
        {"JPEG with an exact MJPEG size",
         {type(MJPG, 1280, 720), type(MJPG, 640, 480)}, VIDEO_CODEC_JPEG, 640, 480, 1},
        {"H.264: exact uncompressed size beats a larger MJPEG",
         {type(MJPG, 1920, 1080), type(YUYV, 1280, 720), type(YUYV, 640, 480)}, VIDEO_CODEC_H264, 640, 480, 2},
        {"H.264 without an exact size: largest uncompressed",
         {type(YUYV, 640, 480), type(NV12, 1280, 720), type(MJPG, 1920, 1080)}, VIDEO_CODEC_H264, 800, 600, 1},
        {"equal areas: the first listed stays",
         {type(YUYV, 1280, 720), type(NV12, 1280, 720)}, VIDEO_CODEC_H264, 0, 0, 0},
        {"only MJPEG with H.264 asked: MJPEG (to be decoded)",
         {type(MJPG, 640, 480), type(MJPG, 1280, 720)}, VIDEO_CODEC_H264, 0, 0, 1},
        {"JPEG from a device without MJPEG: uncompressed",
         {type(YUYV, 640, 480)}, VIDEO_CODEC_JPEG, 0, 0, 0},
        {"formats outside the table are never chosen",
         {type(H264, 1920, 1080), type(YV12, 1920, 1080)}, VIDEO_CODEC_H264, 0, 0, -1},
        {"no types", {}, VIDEO_CODEC_H264, 0, 0, -1},
    };
    // The row without types passes a count of 0, and data() of an empty vector may be null.
    for (const auto &r : rows)
        EXPECT_EQ(video_choose_format(r.types.data(), (int)r.types.size(), r.codec, r.w, r.h), r.expect)
            << r.name;
}

TEST(VideoCapture, RateRequestIsClampedAndExpressedOver1001)
{
    // n is the numerator over 1001, or 0 when nothing needs to be asked of the device. 30 gives
    // 30030; 29.97 * 1001 = 29999.97 rounds to 30000; 12.5 * 1001 = 12512.5 rounds up to 12513.
    // Clamping comes before the comparison with the current rate, so 60 on a device already at 30
    // gives 0, while 29.97 is still a change from 30.
    const struct {
        double want, min, max, current;
        int n;
    } rows[] = {
        {60, 5, 30, 15, 30030},   // clamped to the maximum
        {60, 5, 30, 30, 0},       // the device already runs at 30
        {2, 5, 30, 30, 5005},     // clamped to the minimum
        {29.97, 5, 30, 30, 30000},
        {12.5, 5, 30, 30, 12513},
        {0, 5, 30, 30, 0},        // no request: the device's rate
    };
    for (const auto &r : rows)
        EXPECT_EQ(video_rate_request(r.want, r.min, r.max, r.current), r.n) << r.want;
}

TEST(VideoCapture, DeviceFormatsMapToTheirMemoryLayout)
{
    EXPECT_EQ(device_format_to_pixfmt(video_fourcc_format(V4L2_PIX_FMT_YUYV)), AV_PIX_FMT_YUYV422);
    EXPECT_EQ(device_format_to_pixfmt(video_fourcc_format(V4L2_PIX_FMT_BGR24)), AV_PIX_FMT_BGR24);
    EXPECT_EQ(device_format_to_pixfmt(video_fourcc_format(V4L2_PIX_FMT_RGB24)), AV_PIX_FMT_RGB24);
    // XBGR32 lies in memory as B, G, R and an unused byte, hence BGRA.
    EXPECT_EQ(device_format_to_pixfmt(video_fourcc_format(V4L2_PIX_FMT_XBGR32)), AV_PIX_FMT_BGRA);
    EXPECT_EQ(video_fourcc_format(V4L2_PIX_FMT_MJPEG), DEVICE_FORMAT_MJPEG);
    // MJPEG is compressed and has no pixel layout, so it gets the same -1 as an unknown format.
    EXPECT_EQ(device_format_to_pixfmt(DEVICE_FORMAT_MJPEG), -1);
    EXPECT_EQ(device_format_to_pixfmt(99), -1);
    EXPECT_EQ(CVideoCapture::getInstance(8), nullptr);
    // An unknown name gives index 0, not an error value.
    EXPECT_EQ(CWVideoCapture::getDeviceIndex("Oz no such camera"), 0);
}


// A camera behind a stand-in device layer: it streams YUYV pictures until
// it is "unplugged", after which every read fails, as V4L2 reads of a
// device that went away do.
struct FakeCamera {
    // Atomic because the test changes it while the capture object is reading. Only open and read
    // look at it; list and formats go on reporting the camera when it is unplugged.
    static std::atomic<bool> plugged;
    static std::atomic<int> reads;
    static std::vector<uint8_t> picture;
    // Returns the number of devices even when max leaves no room to describe one; out is then left
    // untouched.
    static int list(V4L_DEVICE *out, int max)
    {
        if (max > 0) {
            snprintf(out[0].path, sizeof(out[0].path), "/fake/video0");
            snprintf(out[0].name, sizeof(out[0].name), "Fake camera");
        }
        return 1;
    }
    static int formats(const char *, V4L_FORMAT *out, int max)
    {
        if (max > 0)
            out[0] = type(V4L2_PIX_FMT_YUYV, 64, 48);
        return 1;
    }
    static V4L_STREAM *open(const char *, uint32_t, int, int, int, double *fps)
    {
        *fps = 25;
        // The handle only has to be non-null, since read and close ignore it; the picture's
        // address serves for that.
        return plugged ? reinterpret_cast<V4L_STREAM *>(&picture) : nullptr;
    }
    static int read(V4L_STREAM *, const uint8_t **data, int)
    {
        // Counted before the plugged check, so failed reads count too. The test relies on this to
        // notice a lost device being read again.
        reads++;
        // Paces the reads, at most about 200 a second, as waiting for a real camera's next picture
        // would.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!plugged)
            return -1;
        *data = picture.data();
        // The caller gets a pointer to the shared static picture, so there is nothing to release
        // and close has no work.
        return (int)picture.size();
    }
    static void close(V4L_STREAM *) {}
};
std::atomic<bool> FakeCamera::plugged{true};
std::atomic<int> FakeCamera::reads{0};
// YUYV takes two bytes per pixel, so this is 6144 bytes for the 64x48 that formats() announces;
// the two must change together. 0x80 in each byte is mid grey.
std::vector<uint8_t> FakeCamera::picture(64 * 48 * 2, 0x80);

// Counts the callbacks whose info is not zero. The count is atomic because the test polls it while
// packets arrive.
struct Packets {
    std::atomic<int> n{0};
    static void cb(uint8_t *, int, int info, void *user)
    {
        if (info)
            static_cast<Packets *>(user)->n++;
    }
};

// Polls every 10 ms until cond holds or the scaled 15 seconds have passed. cond is asked once more
// at the end, so a change during the last sleep still counts.
bool wait_for(const std::function<bool()> &cond)
{
    auto until = std::chrono::steady_clock::now() + oztest::scaled(std::chrono::seconds(15));
    while (!cond() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cond();
}

// A device whose reads start failing is lost like a display that went
// away: its pictures stop, it leaves its slot (its sessions see it lost and
// end), and the next request opens the device again once it is back.
TEST(VideoCapture, ADeviceThatFailsItsReadsIsRetired)
{
    // Static, so the table outlives this function's frame however long the registered pointer is
    // kept.
    static const VIDEO_DEVICE_OPS fake = {FakeCamera::list, FakeCamera::formats, FakeCamera::open, FakeCamera::read,
                                          FakeCamera::close};
    video_capture_set_device_ops(&fake);
    FakeCamera::plugged = true;
    CVideoCapture *cap = CVideoCapture::getInstance(0);
    ASSERT_NE(cap, nullptr);
    ASSERT_TRUE(cap->initCapture(VIDEO_CODEC_H264, 0, 0, 25, 0));
    Packets got;
    cap->addCallback(Packets::cb, &got);
    ASSERT_TRUE(cap->startCapture());
    ASSERT_TRUE(wait_for([&] { return got.n.load() >= 3; }));

    FakeCamera::plugged = false;
    ASSERT_TRUE(wait_for([&] { return cap->isLost(); }));
    // Taken once the object reports itself lost. At 5 ms a read, a loop still running would add
    // dozens in the 200 ms that follow.
    int reads = FakeCamera::reads.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(FakeCamera::reads.load(), reads) << "a lost device is not read again";
    // cap is still held here, so a new object cannot reuse its address and the pointer comparison
    // means something.
    CVideoCapture *next = CVideoCapture::getInstance(0);
    ASSERT_NE(next, cap) << "the lost object left its slot";
    EXPECT_FALSE(next->initCapture(VIDEO_CODEC_H264, 0, 0, 25, 0)) << "still unplugged";

    FakeCamera::plugged = true;
    // The same object is initialised again after its failed attempt, so a failure must leave it
    // usable.
    ASSERT_TRUE(next->initCapture(VIDEO_CODEC_H264, 0, 0, 25, 0));
    Packets again;
    next->addCallback(Packets::cb, &again);
    ASSERT_TRUE(next->startCapture());
    EXPECT_TRUE(wait_for([&] { return again.n.load() >= 3; }));
    // Both callbacks point at counters on this stack frame and are removed before it ends. Each
    // object then gives back its own reference, the lost one too, although it no longer holds the
    // slot.
    next->delCallback(Packets::cb, &again);
    cap->delCallback(Packets::cb, &got);
    next->freeInstance(0);
    cap->freeInstance(0);
    video_capture_set_device_ops(nullptr);
}

} // namespace
