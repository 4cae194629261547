#include "streaming/media/yuv_conv.h"

#include <cstddef>

extern "C" {
#include <libavutil/pixfmt.h>
}

// The row loops are written for the compiler to vectorise (16-bit lanes:
// every intermediate fits in 16 bits, wrapping where a coefficient is
// negative and coming back in range at the end). With the wider AVX2 or
// AVX-512 lanes, picked at load time, a 1920x1080 picture takes about a
// millisecond; the general scaler spends several on the same conversion.
// Not under the thread sanitizer: the clones' resolver runs while the
// loader relocates, before that runtime is up, and its instrumented entry
// crashes every program linking this file.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define YUV_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define YUV_CLONES
#endif

namespace {

// BT.601, limited range, coefficients in 1/256:
//   Y = ( 66 R + 129 G +  25 B) / 256 + 16
//   U = (-38 R -  74 G + 112 B) / 256 + 128
//   V = (112 R -  94 G -  18 B) / 256 + 128
// 0x1080 = 16.5 x 256 and 0x8080 = 128.5 x 256 carry the offset and the rounding.

YUV_CLONES void luma_row(const uint8_t *s, uint8_t *y, int width)
{
    for (int x = 0; x < width; x++) {
        uint16_t b = s[4 * x], g = s[4 * x + 1], r = s[4 * x + 2];
        y[x] = (uint8_t)((uint16_t)(66 * r + 129 * g + 25 * b + 0x1080) >> 8);
    }
}

YUV_CLONES void chroma_row(const uint8_t *s0, const uint8_t *s1, uint8_t *u, uint8_t *v, int cwidth)
{
    for (int x = 0; x < cwidth; x++) {
        const uint8_t *a = s0 + 8 * x, *c = s1 + 8 * x;
        uint16_t b = (uint16_t)(a[0] + a[4] + c[0] + c[4] + 2) >> 2;
        uint16_t g = (uint16_t)(a[1] + a[5] + c[1] + c[5] + 2) >> 2;
        uint16_t r = (uint16_t)(a[2] + a[6] + c[2] + c[6] + 2) >> 2;
        u[x] = (uint8_t)((uint16_t)(112 * b - 74 * g - 38 * r + 0x8080) >> 8);
        v[x] = (uint8_t)((uint16_t)(112 * r - 94 * g - 18 * b + 0x8080) >> 8);
    }
}

} // namespace

int yuv_bgra_fits(int src_pixfmt, int src_width, int src_height, int dst_pixfmt, int dst_width, int dst_height)
{
    return (src_pixfmt == AV_PIX_FMT_BGRA || src_pixfmt == AV_PIX_FMT_BGR0) && dst_pixfmt == AV_PIX_FMT_YUV420P &&
           src_width == dst_width && src_height == dst_height && dst_width > 0 && dst_height > 0 &&
           dst_width % 2 == 0 && dst_height % 2 == 0;
}

int yuv_from_bgra(const uint8_t *src, int src_stride, int width, int height, uint8_t *const dst[3],
                  const int dst_stride[3])
{
    if (!src || width <= 0 || height <= 0 || width % 2 || height % 2)
        return 0;
    for (int y = 0; y < height; y += 2) {
        const uint8_t *s0 = src + (ptrdiff_t)y * src_stride;
        const uint8_t *s1 = s0 + src_stride;
        luma_row(s0, dst[0] + (ptrdiff_t)y * dst_stride[0], width);
        luma_row(s1, dst[0] + (ptrdiff_t)(y + 1) * dst_stride[0], width);
        chroma_row(s0, s1, dst[1] + (ptrdiff_t)(y / 2) * dst_stride[1], dst[2] + (ptrdiff_t)(y / 2) * dst_stride[2],
                   width / 2);
    }
    return 1;
}
