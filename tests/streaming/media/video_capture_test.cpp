// The video device format choice and frame-rate request, on made-up
// device descriptions (no camera is needed).

#include "streaming/media/video_capture.h"

#include "platform/v4l2dev.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <vector>

namespace {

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
    for (const auto &r : rows)
        EXPECT_EQ(video_choose_format(r.types.data(), (int)r.types.size(), r.codec, r.w, r.h), r.expect)
            << r.name;
}

TEST(VideoCapture, RateRequestIsClampedAndExpressedOver1001)
{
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
    EXPECT_EQ(device_format_to_pixfmt(video_fourcc_format(V4L2_PIX_FMT_XBGR32)), AV_PIX_FMT_BGRA);
    EXPECT_EQ(video_fourcc_format(V4L2_PIX_FMT_MJPEG), DEVICE_FORMAT_MJPEG);
    EXPECT_EQ(device_format_to_pixfmt(DEVICE_FORMAT_MJPEG), -1);
    EXPECT_EQ(device_format_to_pixfmt(99), -1);
    EXPECT_EQ(CVideoCapture::getInstance(8), nullptr);
    EXPECT_EQ(CWVideoCapture::getDeviceIndex("Oz no such camera"), 0);
}

} // namespace
