// Monitor ordering and pointer placement over made-up monitor layouts: the
// pointer must land relative to each monitor's own origin and be clipped
// at its edges, whatever the layout.

#include "platform/cursor_blend.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Box {
    int x0, y0, x1, y1;   // inclusive; x0 > x1 means "nothing drawn"
};
constexpr Box kNone = {1, 0, 0, 0};

struct Layout {
    const char *name;
    std::vector<DESK_RECT> raw;
    std::vector<int> primary;
    int cx, cy;                    // pointer on the desktop
    std::vector<DESK_RECT> order;  // expected stream-path order
    std::vector<Box> drawn;        // per ordered monitor, in its own pixels
};

// Bounding box of the white pixels of a picture that started black.
Box white_box(const std::vector<uint8_t> &px, int w, int h)
{
    Box b = kNone;
    bool any = false;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (px[(size_t)(y * w + x) * 4] == 255) {
                if (!any) b = {x, y, x, y};
                any = true;
                b.x0 = std::min(b.x0, x); b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x); b.y1 = std::max(b.y1, y);
            }
    return b;
}

TEST(CursorBlend, PointerLandsOnTheMonitorItIsOnAndIsClipped)
{
    // 4x4 opaque white pointer, hot spot (1,1): it covers cx-1..cx+2.
    std::vector<uint32_t> img(16, 0xFFFFFFFFu);
    const DESK_RECT A = {0, 0, 100, 80}, B = {100, 0, 100, 80}, C = {0, 80, 100, 80};
    std::vector<DESK_RECT> nine(9, DESK_RECT{0, 0, 10, 10});
    const Layout layouts[] = {
        {"single", {A}, {1}, 50, 40, {A}, {{49, 39, 52, 42}}},
        {"right monitor, primary listed first", {A, B}, {1, 0}, 150, 40, {A, B},
         {kNone, {49, 39, 52, 42}}},
        {"primary listed second comes first", {B, A}, {0, 1}, 150, 40, {A, B},
         {kNone, {49, 39, 52, 42}}},
        {"straddling a vertical edge", {A, B}, {1, 0}, 100, 40, {A, B},
         {{99, 39, 99, 42}, {0, 39, 2, 42}}},
        {"straddling a horizontal edge", {A, C}, {0, 0}, 10, 80, {A, C},
         {{9, 79, 12, 79}, {9, 0, 12, 2}}},
        {"top-left corner clips the hot-spot side", {A}, {1}, 0, 0, {A}, {{0, 0, 2, 2}}},
        {"bottom-right corner", {A}, {1}, 99, 79, {A}, {{98, 78, 99, 79}}},
        {"far off every monitor", {A, B}, {1, 0}, 500, 500, {A, B}, {kNone, kNone}},
        {"a monitor without area is left out", {A, {0, 0, 0, 0}, B}, {0, 0, 0}, 150, 40, {A, B},
         {kNone, {49, 39, 52, 42}}},
    };
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.name);
        DESK_RECT out[8];
        int n = monitor_order(l.raw.data(), l.primary.data(), (int)l.raw.size(), out, 8);
        ASSERT_EQ(n, (int)l.order.size());
        for (int i = 0; i < n; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(out[i].x, l.order[i].x);
            EXPECT_EQ(out[i].y, l.order[i].y);
            std::vector<uint8_t> px((size_t)out[i].width * out[i].height * 4, 0);
            CURSOR_IMAGE cur = {l.cx, l.cy, 4, 4, 1, 1, img.data()};
            int hit = cursor_blend(px.data(), out[i].width, out[i].height, out[i].width * 4, &cur,
                                   out[i].x, out[i].y);
            Box b = white_box(px, out[i].width, out[i].height);
            EXPECT_EQ(hit, l.drawn[i].x0 <= l.drawn[i].x1);
            EXPECT_EQ(b.x0, l.drawn[i].x0); EXPECT_EQ(b.y0, l.drawn[i].y0);
            EXPECT_EQ(b.x1, l.drawn[i].x1); EXPECT_EQ(b.y1, l.drawn[i].y1);
        }
    }
    DESK_RECT out[8];
    EXPECT_EQ(monitor_order(nine.data(), nullptr, 9, out, 8), 8);
}

TEST(CursorBlend, PremultipliedAlphaBlendsAndTransparentPixelsLeaveThePicture)
{
    // Half-transparent dark grey over light grey, then a fully transparent pixel.
    const uint32_t img[2] = {0x80404040u, 0x00FFFFFFu};
    uint8_t px[2 * 4] = {200, 200, 200, 255, 200, 200, 200, 255};
    CURSOR_IMAGE cur = {0, 0, 2, 1, 0, 0, img};
    ASSERT_EQ(cursor_blend(px, 2, 1, 8, &cur, 0, 0), 1);
    EXPECT_EQ(px[0], 0x40 + (200 * 127 + 127) / 255);
    EXPECT_EQ(px[4], 200);
}

} // namespace
