#pragma once
// Screen pictures (32-bit BGRA or BGRX, top row first) to planar YUV 4:2:0,
// BT.601 limited range, as the video encoders take them. This is the one
// conversion every screen and window frame goes through, so it has its own
// fast path instead of the general scaler: one pass over the picture, two
// rows at a time, each chroma sample the mean of its 2x2 block.

#include <cstdint>

// 1 when the converter serves this conversion: 32-bit BGRA/BGRX in
// (enum AVPixelFormat values), YUV420P out, same even size on both sides.
int yuv_bgra_fits(int src_pixfmt, int src_width, int src_height, int dst_pixfmt, int dst_width, int dst_height);

// Converts width x height pixels. src points at the first row shown (for a
// bottom-up picture: its last row in memory, with a negative stride). Width
// and height are even and above 0; otherwise nothing is written and 0 is
// returned.
int yuv_from_bgra(const uint8_t *src, int src_stride, int width, int height, uint8_t *const dst[3],
                  const int dst_stride[3]);
