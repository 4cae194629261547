// The screen's BGRA -> YUV 4:2:0 converter against the BT.601 formulas in
// floating point: exact colours, every byte of random pictures (alpha and
// row padding included), bottom-up rows, and the cases it must refuse.

#include "streaming/media/yuv_conv.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

struct YUV420 {
    int w, h;
    std::vector<uint8_t> y, u, v;
    YUV420(int w_, int h_, uint8_t fill = 0x5A)
        : w(w_), h(h_), y((size_t)w_ * h_, fill), u((size_t)w_ * h_ / 4, fill), v((size_t)w_ * h_ / 4, fill)
    {
    }
    uint8_t *planes[3] = {};
    int strides[3] = {};
    uint8_t *const *dst()
    {
        planes[0] = y.data(), planes[1] = u.data(), planes[2] = v.data();
        strides[0] = w, strides[1] = strides[2] = w / 2;
        return planes;
    }
};

// The reference: BT.601 limited range, chroma from the mean of each 2x2 block.
void reference(const uint8_t *px, int stride, int w, int h, YUV420 *out)
{
    auto at = [&](int x, int y, int c) { return (double)px[(size_t)y * stride + 4 * x + c]; };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            out->y[(size_t)y * w + x] =
                (uint8_t)std::lround((66 * at(x, y, 2) + 129 * at(x, y, 1) + 25 * at(x, y, 0)) / 256 + 16);
    for (int y = 0; y < h / 2; y++)
        for (int x = 0; x < w / 2; x++) {
            double m[3] = {};
            for (int c = 0; c < 3; c++)
                m[c] = (at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) +
                        at(2 * x + 1, 2 * y + 1, c)) / 4;
            out->u[(size_t)y * (w / 2) + x] = (uint8_t)std::lround((112 * m[0] - 74 * m[1] - 38 * m[2]) / 256 + 128);
            out->v[(size_t)y * (w / 2) + x] = (uint8_t)std::lround((112 * m[2] - 94 * m[1] - 18 * m[0]) / 256 + 128);
        }
}

int max_diff(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    int d = 0;
    for (size_t i = 0; i < a.size(); i++)
        d = std::max(d, std::abs((int)a[i] - (int)b[i]));
    return d;
}

} // namespace

// Expected values from the BT.601 definition in real numbers; 8-bit
// coefficients may land one step off.
TEST(YuvConv, SolidColoursGiveTheirBt601Values)
{
    struct {
        uint32_t rgb;
        uint8_t y, u, v;
    } const cases[] = {
        {0x000000, 16, 128, 128}, {0xFFFFFF, 235, 128, 128}, {0xFF0000, 81, 90, 240},
        {0x00FF00, 145, 54, 34},  {0x0000FF, 41, 240, 110},  {0x808080, 126, 128, 128},
    };
    for (const auto &c : cases) {
        const int w = 34, h = 6;   // a width that is not a multiple of any vector length
        std::vector<uint8_t> px((size_t)w * h * 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = c.rgb & 0xFF;
            px[i + 1] = (c.rgb >> 8) & 0xFF;
            px[i + 2] = (c.rgb >> 16) & 0xFF;
            px[i + 3] = (uint8_t)i;   // alpha is not looked at
        }
        YUV420 out(w, h);
        ASSERT_EQ(yuv_from_bgra(px.data(), w * 4, w, h, out.dst(), out.strides), 1);
        EXPECT_LE(max_diff(out.y, std::vector<uint8_t>(out.y.size(), c.y)), 1) << std::hex << c.rgb;
        EXPECT_LE(max_diff(out.u, std::vector<uint8_t>(out.u.size(), c.u)), 1) << std::hex << c.rgb;
        EXPECT_LE(max_diff(out.v, std::vector<uint8_t>(out.v.size(), c.v)), 1) << std::hex << c.rgb;
    }
}

// Random bytes reach every corner of the 16-bit arithmetic; padded rows
// and padded output planes show any stride mix-up.
TEST(YuvConv, RandomPicturesMatchTheFormulasWithinRounding)
{
    std::mt19937 rng(3);
    for (int w : {2, 30, 64, 322}) {
        const int h = 10, stride = w * 4 + 12;
        std::vector<uint8_t> px((size_t)stride * h);
        for (auto &b : px)
            b = (uint8_t)rng();
        YUV420 want(w, h), got(w, h);
        reference(px.data(), stride, w, h, &want);
        ASSERT_EQ(yuv_from_bgra(px.data(), stride, w, h, got.dst(), got.strides), 1);
        EXPECT_LE(max_diff(got.y, want.y), 1) << w;
        EXPECT_LE(max_diff(got.u, want.u), 1) << w;
        EXPECT_LE(max_diff(got.v, want.v), 1) << w;
    }
}

TEST(YuvConv, BottomUpRowsComeOutUpright)
{
    const int w = 48, h = 8;
    std::mt19937 rng(5);
    std::vector<uint8_t> upright((size_t)w * h * 4), flipped(upright.size());
    for (auto &b : upright)
        b = (uint8_t)rng();
    for (int y = 0; y < h; y++)
        memcpy(&flipped[(size_t)(h - 1 - y) * w * 4], &upright[(size_t)y * w * 4], (size_t)w * 4);
    YUV420 a(w, h), b(w, h);
    ASSERT_EQ(yuv_from_bgra(upright.data(), w * 4, w, h, a.dst(), a.strides), 1);
    ASSERT_EQ(yuv_from_bgra(&flipped[(size_t)(h - 1) * w * 4], -w * 4, w, h, b.dst(), b.strides), 1);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.u, b.u);
    EXPECT_EQ(a.v, b.v);
}

TEST(YuvConv, RefusesWhatItDoesNotServe)
{
    std::vector<uint8_t> px(64 * 4, 0xFF);
    YUV420 out(8, 8);
    for (auto [w, h] : {std::pair{7, 8}, {8, 7}, {0, 8}, {8, -2}}) {
        EXPECT_EQ(yuv_from_bgra(px.data(), 32, w, h, out.dst(), out.strides), 0) << w << "x" << h;
        EXPECT_EQ(out.y, std::vector<uint8_t>(out.y.size(), 0x5A));
    }
    EXPECT_EQ(yuv_from_bgra(nullptr, 32, 8, 8, out.dst(), out.strides), 0);

    struct {
        int src_fmt, sw, sh, dst_fmt, dw, dh, fits;
    } const cases[] = {
        {AV_PIX_FMT_BGRA, 1920, 1080, AV_PIX_FMT_YUV420P, 1920, 1080, 1},
        {AV_PIX_FMT_BGR0, 640, 480, AV_PIX_FMT_YUV420P, 640, 480, 1},
        {AV_PIX_FMT_RGBA, 640, 480, AV_PIX_FMT_YUV420P, 640, 480, 0},     // other channel order
        {AV_PIX_FMT_BGRA, 640, 480, AV_PIX_FMT_YUVJ420P, 640, 480, 0},    // full range (MJPEG)
        {AV_PIX_FMT_BGRA, 1366, 768, AV_PIX_FMT_YUV420P, 1280, 720, 0},   // scaled
        {AV_PIX_FMT_BGRA, 1367, 767, AV_PIX_FMT_YUV420P, 1366, 766, 0},   // odd source, even output
    };
    for (const auto &c : cases)
        EXPECT_EQ(yuv_bgra_fits(c.src_fmt, c.sw, c.sh, c.dst_fmt, c.dw, c.dh), c.fits) << c.sw << "x" << c.sh;
}
