// The ozsvc program: its options and the console stop.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "oz_onvif_env.h"
#include "oz_test.h"

using namespace std::chrono_literals;

namespace {

static std::string ozsvc() { return oztest::bin_dir() + "/ozsvc"; }

static const std::string usage_tail =
    " {option}\r\n\r\n-l [device|videodevice|audiodevice]\tlist available video or audio capture device\r\n"
    "-l [window]\t\t\t\tlist available application window\r\n-h \t\t\t\t\tprint this information\r\n\r\n";

TEST(HttpOzsvc, OptionsPrintAndExit)
{
    oztest::TempDir dir;
    for (std::vector<std::string> args : {std::vector<std::string>{"-h"}, {"/h"}, {"-x"}, {"-l"}, {"-:"}}) {
        args.insert(args.begin(), ozsvc());
        auto r = oztest::run(args, "", 60s, dir.path());
        SCOPED_TRACE(args[1]);
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_EQ(r.out, "Usage : " + ozsvc() + usage_tail);
    }
    auto r = oztest::run({ozsvc(), "-l", "camera"}, "", 60s, dir.path());
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.out.find("Invalid options camera\r\n"), std::string::npos);
    r = oztest::run({ozsvc(), "/lcamera"}, "", 60s, dir.path());
    EXPECT_NE(r.out.find("Invalid options camera\r\n"), std::string::npos);
}

// Starts ozsvc with args and waits until it has printed its start-up line.
static oztest::Child start(const oztest::TempDir &dir, std::vector<std::string> args)
{
    args.insert(args.begin(), ozsvc());
    oztest::Child c(args, dir.path());
    for (int i = 0; i < 2400 && c.output().find("See the log file vestrel.log") == std::string::npos; i++)
        std::this_thread::sleep_for(25ms);
    return c;
}

TEST(HttpOzsvc, NonOptionsStartTheServerAndSigintStopsItOnce)
{
    oztest::TempDir dir;
    oztest::quiet_onvif_cfg(dir);
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"word", "-h"}, {"-", "-h"}, {"--", "-h"}}) {
        oztest::Child c = start(dir, args);
        ASSERT_NE(c.output().find("\r\nSee the log file vestrel.log for additional information.\r\n"),
                  std::string::npos);
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(c.running());
        int st = c.stop(SIGINT, 10s);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << st;
    }

    // A second stop signal during the stop neither repeats it nor changes how it ends.
    oztest::Child c = start(dir, {});
    kill(c.pid(), SIGINT);
    kill(c.pid(), SIGTERM);
    int st = c.stop(SIGTERM, 10s);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << st;
}

} // namespace
