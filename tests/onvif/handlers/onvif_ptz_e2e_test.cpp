// A recorder's PTZ and imaging calls with the npm onvif client against a
// real ozsvc on its default model, in a network namespace of its own when
// the test may make one (the device stays silent on the network either way).

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "oz_netns.h"
#include "oz_onvif_env.h"
#include "oz_test.h"
#include "soap_fixture.h"

using namespace std::chrono_literals;

namespace {

// The flat {"key":"text"} object the client prints.
std::map<std::string, std::string> facts_of(const std::string &json)
{
    std::map<std::string, std::string> m;
    size_t p = 0;
    while ((p = json.find('"', p)) != std::string::npos) {
        size_t k = json.find('"', p + 1);
        size_t v = json.find('"', json.find(':', k) + 1);
        size_t e = json.find('"', v + 1);
        if (k == std::string::npos || v == std::string::npos || e == std::string::npos)
            break;
        m[json.substr(p + 1, k - p - 1)] = json.substr(v + 1, e - v - 1);
        p = e + 1;
    }
    return m;
}

} // namespace

TEST(OnvifPtzE2E, RecorderMovesPresetsAndImagingWithTheNpmClient)
{
    std::string node_modules = oztest::source_dir() + "/tests/node/node_modules";
    if (!oztest::have_program("node"))
        GTEST_SKIP() << "node missing";
    if (access((node_modules + "/onvif").c_str(), R_OK) != 0)
        GTEST_SKIP() << "the npm onvif client is missing (scripts/install-deps.sh installs it)";
    oztest::enter_private_netns();   // not allowed: the silent configuration still keeps it local

    std::string cfg = soaptest::k_open_cfg;
    cfg.insert(cfg.find("<need_auth>"), "<server_ip>127.0.0.1</server_ip>\n  ");
    soaptest::Device d(cfg);
    ASSERT_TRUE(oztest::wait_for_port(d.port)) << d.svc.output();
    auto r = oztest::run({"node", oztest::source_dir() + "/tests/onvif/handlers/onvif_ptz_client.js", node_modules,
                          std::to_string(d.port)},
                         "", 30s);
    ASSERT_EQ(r.exit_code, 0) << r.err << "\n" << d.svc.output();
    auto f = facts_of(r.out);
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
