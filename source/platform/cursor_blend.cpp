/*
 * Blends a premultiplied pointer image into a BGRA picture and puts monitor rectangles in order.
 * Both functions work on the caller's buffers and keep nothing between calls. The blend first cuts
 * the pointer down to the part that overlaps the picture, so its pixel loop needs no bounds
 * checks.
 */
#include "platform/cursor_blend.h"

int cursor_blend(uint8_t *bgra, int width, int height, int stride,
                 const CURSOR_IMAGE *cur, int origin_x, int origin_y)
{
    if (!bgra || !cur || !cur->argb || cur->width <= 0 || cur->height <= 0)
        return 0;
    // Top-left corner of the pointer image in picture coordinates.
    int left = cur->x - cur->xhot - origin_x;
    int top = cur->y - cur->yhot - origin_y;
    // With left = -3 the first three pointer columns are skipped, and column 3 lands on picture
    // column 0.
    int x0 = left < 0 ? -left : 0;
    int y0 = top < 0 ? -top : 0;
    int x1 = cur->width, y1 = cur->height;
    if (left + x1 > width) x1 = width - left;
    if (top + y1 > height) y1 = height - top;
    if (x0 >= x1 || y0 >= y1)
        return 0;

    for (int cy = y0; cy < y1; cy++) {
        const uint32_t *src = cur->argb + (size_t)cy * cur->width;
        uint8_t *row = bgra + (size_t)(top + cy) * stride;
        for (int cx = x0; cx < x1; cx++) {
            uint32_t p = src[cx];
            unsigned a = p >> 24;
            if (a == 0)
                continue;
            uint8_t *d = row + (size_t)(left + cx) * 4;
            // A premultiplied channel is at most a and the scaled old value at most inv, so their
            // sum stays within 255.
            unsigned inv = 255 - a;
            // Premultiplied source: dst = src + dst * (1 - alpha).
            d[0] = (uint8_t)((p & 0xff) + (d[0] * inv + 127) / 255);
            d[1] = (uint8_t)(((p >> 8) & 0xff) + (d[1] * inv + 127) / 255);
            d[2] = (uint8_t)(((p >> 16) & 0xff) + (d[2] * inv + 127) / 255);
        }
    }
    return 1;
}

int monitor_order(const DESK_RECT *raw, const int *primary, int n, DESK_RECT *out, int max)
{
    int count = 0;
    // Pass 0 takes the primary, pass 1 the others; a null primary leaves everything to pass 1.
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < n && count < max; i++) {
            int is_primary = primary && primary[i];
            if ((pass == 0) != (is_primary != 0))
                continue;
            if (raw[i].width <= 0 || raw[i].height <= 0)
                continue;
            out[count++] = raw[i];
        }
    }
    return count;
}
