#include <gtest/gtest.h>

#include "oz_test.h"

// The server program builds and starts.
TEST(Program, Runs)
{
    auto r = oztest::run({oztest::bin_dir() + "/ozsvc"}, "", std::chrono::seconds(10));
    EXPECT_NE(r.exit_code, 127);
}
