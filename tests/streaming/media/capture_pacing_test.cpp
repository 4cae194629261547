// The pacing arithmetic of the grab loops.

#include "streaming/media/capture_pacing.h"

#include <gtest/gtest.h>

namespace {

TEST(CapturePacing, CreditKeepsTheRateAndCatchesUpWhenBehind)
{
    EXPECT_EQ(capture_interval_us(25), 40000);
    EXPECT_EQ(capture_interval_us(15), 66666);

    // 25 fps: each row is a successful capture at tick `now` and the sleep that follows.
    const struct {
        int64_t now;
        int64_t sleep;
    } rows[] = {
        {1000, 40},   // first capture: a full interval
        {1040, 40},   // on time
        {1090, 30},   // 10 ms late: the credit shrinks
        {1200, 0},    // far behind: capture again at once, credit reset
        {1210, 30},   // after the catch-up: 40 - 10
    };
    CAPTURE_PACING p = {0, 0};
    for (const auto &r : rows)
        EXPECT_EQ(capture_pacing_step(&p, 40000, r.now), r.sleep) << "now=" << r.now;
}

} // namespace
