// The process start-up and the console stop of ozsvc: a stop signal at any
// moment of the start stops the process once.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "oz_netns.h"
#include "oz_onvif_env.h"
#include "oz_test.h"

using namespace std::chrono_literals;

namespace {

const char *k_cfg = R"(<?xml version="1.0" encoding="utf-8"?>
<config>
  <server_ip>127.0.0.1</server_ip>
  <http_port>@PORT@</http_port>
  <log_enable>0</log_enable>
</config>
)";

} // namespace

// Started as a shell starts a background job (SIGINT inherited ignored),
// each of 100 starts gets SIGTERM at a random moment of its first 100 ms
// and ends by that signal. A lost signal would leave the process running:
// the time allowed is wide so that a loaded machine decides nothing (the
// benchmark figure is within 2 s).
TEST(ServerMain, AStopSignalDuringTheStartStopsTheProcess)
{
    // Discovery multicasts at the start: the starts run where nobody hears.
    if (!oztest::enter_private_netns())
        GTEST_SKIP() << "needs root for a network namespace";
    signal(SIGINT, SIG_IGN);    // inherited by every start below

    std::atomic<int> late{0}, wrong{0};
    std::vector<std::thread> runners;
    for (int r = 0; r < 4; r++) {
        runners.emplace_back([&, r] {
            oztest::TempDir dir;
            int port = oztest::free_port();
            oztest::onvif_workdir(dir, k_cfg, port);
            oztest::write_file(dir.file("rtsp.cfg"), "<config><serverip>127.0.0.1</serverip><rtsp_port>" +
                                                         std::to_string(oztest::free_port()) + "</rtsp_port></config>");
            std::mt19937 rng(1000 + r);
            for (int i = 0; i < 25; i++) {
                oztest::Child svc({oztest::bin_dir() + "/ozsvc"}, dir.path());
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % 100000));
                int st = svc.stop(SIGTERM, 10s);
                if (st == -1)
                    late++;
                else if (!WIFSIGNALED(st) || WTERMSIG(st) != SIGTERM)
                    wrong++;
            }
        });
    }
    for (auto &t : runners)
        t.join();
    EXPECT_EQ(late.load(), 0) << "starts that ran on past the stop signal";
    EXPECT_EQ(wrong.load(), 0) << "starts that ended otherwise than by SIGTERM";
}
