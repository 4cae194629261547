#include <gtest/gtest.h>

#include "oz_onvif_env.h"
#include "oz_test.h"

// The server program builds and starts.
TEST(Program, Runs)
{
    oztest::TempDir dir;
    oztest::quiet_onvif_cfg(dir);
    auto r = oztest::run({oztest::bin_dir() + "/ozsvc"}, "", std::chrono::seconds(10), dir.path());
    EXPECT_NE(r.exit_code, 127);
}
