// Starting a screen or window capture: a start that fails must leave the
// object stopped, so that the next start tries again instead of reporting
// success for a capture that never ran.

#include "streaming/media/desktop_grab.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

int g_starts = 0;
int g_start_result = 0;

int fake_start(void *)
{
    g_starts++;
    return g_start_result;
}

struct Idle : CPacedCapture {
    int capture() override { return 0; }
};

TEST(DesktopGrab, FailedStartLeavesTheObjectStoppedAndLaterStartsRetry)
{
    unsetenv("DISPLAY");   // no library: the fake below stands in for it
    Idle obj;
    CVideoEncoder enc;
    CDesktopGrab grab(&obj, &enc);
    grab.lib.start = fake_start;
    grab.ctx = &obj;

    g_start_result = 0x100;   // only the low byte counts: this is a failure
    EXPECT_FALSE(grab.start());
    EXPECT_EQ(obj.m_bRunning.load(), 0);
    g_start_result = 1;
    EXPECT_TRUE(grab.start());
    EXPECT_EQ(g_starts, 2) << "the second start really tried again";
    EXPECT_TRUE(grab.start());
    EXPECT_EQ(g_starts, 2) << "once running, starting again is a no-op";
    grab.ctx = nullptr;
    grab.stop();
    EXPECT_EQ(obj.m_bRunning.load(), 0);
}

} // namespace
