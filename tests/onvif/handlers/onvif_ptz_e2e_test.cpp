// A recorder's PTZ and imaging calls with the npm onvif client against a
// real ozsvc on its default model, in a network namespace of its own when
// the test may make one (the device stays silent on the network either way).
// The namespace is entered in a child process (a death test), so that the
// tests that run after this one in the same program keep the host's network.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "oz_netns.h"
#include "oz_onvif_env.h"
#include "oz_test.h"
#include "soap_fixture.h"

using namespace std::chrono_literals;

namespace {

void recorder_road(const std::string &node_modules)
{
    std::string cfg = soaptest::k_open_cfg;
    cfg.insert(cfg.find("<need_auth>"), "<server_ip>127.0.0.1</server_ip>\n  ");
    soaptest::Device d(cfg);
    ASSERT_TRUE(oztest::wait_for_port(d.port)) << d.svc.output();
    auto r = oztest::run({"node", oztest::source_dir() + "/tests/onvif/handlers/onvif_ptz_client.js", node_modules,
                          std::to_string(d.port)},
                         "", 30s);
    ASSERT_EQ(r.exit_code, 0) << r.err << "\n" << d.svc.output();
    auto f = soaptest::facts_of(r.out);
    EXPECT_EQ(f["imaging"], "61/42") << r.out;
    EXPECT_NE(f["absoluteOut"].find("Invalid"), std::string::npos) << f["absoluteOut"];
    EXPECT_EQ(f["absoluteIn"], "ok");
    EXPECT_EQ(f["relative"], "ok");
    EXPECT_EQ(f["presetToken"].rfind("PTZPresetToken_", 0), 0u) << r.out;
    EXPECT_EQ(f["presets"], "Gate=" + f["presetToken"]);
    EXPECT_EQ(f["gotoPreset"], "ok");
    EXPECT_NE(f["gotoMissing"], "ok");
    EXPECT_EQ(f["status"], "0/0/0 IDLE/IDLE") << r.out;
    EXPECT_EQ(f["home"], "ok");
    EXPECT_EQ(f["removePreset"], "ok");
    EXPECT_EQ(f["presetsAfter"], "0");
}

} // namespace

TEST(OnvifPtzE2E, RecorderMovesPresetsAndImagingWithTheNpmClient)
{
    std::string node_modules = oztest::source_dir() + "/tests/node/node_modules";
    if (!oztest::have_program("node"))
        GTEST_SKIP() << "node missing";
    if (access((node_modules + "/onvif").c_str(), R_OK) != 0)
        GTEST_SKIP() << "the npm onvif client is missing (scripts/install-deps.sh installs it)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            oztest::enter_private_netns();   // not allowed: the silent configuration still keeps it local
            recorder_road(node_modules);
            exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
