// Saved changes: what ONVIF clients change reaches onvifrun.cfg while the
// server runs, so a kill -9 loses nothing that a second had to save; and a
// file the desktop program edits between the server's stop and its next
// start is read as edited and never written back over.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "oz_desktop.h"   // oztest::wait_until
#include "oz_time.h"
#include "soap_fixture.h"

using namespace soaptest;
using namespace std::chrono_literals;

namespace {

// The authenticated configuration with a second Administrator (the user
// elements of the file stand together).
std::string two_admins_cfg()
{
    std::string cfg = k_auth_cfg;
    const std::string admin2 = "  <user><username>admin2</username><password>adm2-pw</password>"
                               "<userlevel>Administrator</userlevel><fixed>false</fixed></user>\n";
    cfg.insert(cfg.find("  <scope>"), admin2);
    return cfg;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string run_cfg(const Device &d) { return oztest::read_file(d.dir.file("onvifrun.cfg")); }

// Kills the server as a crash would and starts it again on the same folder.
void crash_and_restart(Device &d)
{
    d.svc.stop(SIGKILL);
    d.svc = oztest::start_ozsvc(d.dir, d.port);
}

} // namespace

TEST(SavedChanges, UserChangesSurviveAKill)
{
    if (!oztest::have_program("curl") || !oztest::have_program("xmllint"))
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(two_admins_cfg());
    ASSERT_TRUE(d.ok()) << d.svc.output();

    // A server that changes nothing writes nothing.
    EXPECT_EQ(status_of(tds(d, "<tds:GetUsers/>", "admin:adm1n-pw")), 200);
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(oztest::wait_until([&] { return !run_cfg(d).empty(); }, 500ms));

    const struct {
        const char *what;
        std::string op;
    } changes[] = {
        {"create a user", "<tds:CreateUsers><tds:User><tt:Username>newbie</tt:Username><tt:Password>newbie-pw"
                          "</tt:Password><tt:UserLevel>Operator</tt:UserLevel></tds:User></tds:CreateUsers>"},
        {"delete an Administrator", "<tds:DeleteUsers><tds:Username>admin2</tds:Username></tds:DeleteUsers>"},
        {"change a password", "<tds:SetUser><tds:User><tt:Username>viewer</tt:Username><tt:Password>view-pw2"
                              "</tt:Password><tt:UserLevel>User</tt:UserLevel></tds:User></tds:SetUser>"},
    };
    for (const auto &c : changes) {
        auto r = tds(d, c.op, "admin:adm1n-pw");
        ASSERT_EQ(status_of(r), 200) << c.what << r.out;
    }
    // Saved within a second or so of the change; generous for a slow machine.
    EXPECT_TRUE(oztest::wait_until([&] {
        std::string f = run_cfg(d);
        return has(f, "newbie") && !has(f, "admin2") && has(f, "view-pw2");
    }, oztest::scaled(15s))) << run_cfg(d);

    crash_and_restart(d);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    std::string users = body_of(tds(d, "<tds:GetUsers/>", "admin:adm1n-pw"));
    EXPECT_EQ(xpath(users, "count(//*[local-name()='Username'][.='newbie'])"), "1") << users;
    EXPECT_EQ(xpath(users, "count(//*[local-name()='Username'][.='admin2'])"), "0") << users;
    EXPECT_EQ(status_of(tds(d, "<tds:GetDeviceInformation/>", "admin2:adm2-pw")), 401) << "stays deleted";
    EXPECT_EQ(status_of(tds(d, "<tds:GetDeviceInformation/>", "viewer:view-pw")), 401) << "old password";
    EXPECT_EQ(status_of(tds(d, "<tds:GetDeviceInformation/>", "viewer:view-pw2")), 200);
}

// The desktop program's cycle: stop the server, edit its files, start it.
// Changes keep coming from a client all the while; the edit made while the
// server was down is what the next run reads and what its saves carry on.
TEST(SavedChanges, AnEditBetweenStopAndStartIsNotOverwritten)
{
    if (!oztest::have_program("curl") || !oztest::have_program("xmllint"))
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_auth_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();

    std::atomic<bool> done{false};
    std::atomic<int> n{0};
    std::thread client([&] {
        while (!done) {
            std::string scope = "onvif://www.onvif.org/name/run" + std::to_string(n++);
            tds(d, "<tds:SetScopes><tds:Scopes>" + scope + "</tds:Scopes></tds:SetScopes>", "admin:adm1n-pw");
        }
    });
    ASSERT_TRUE(oztest::wait_until([&] { return has(run_cfg(d), "/name/run"); }, oztest::scaled(15s)))
        << "saved while running";

    // Stop (the final save is part of it), then edit as the program does.
    int st = d.svc.stop(SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << "a stop that ended by itself: " << st;
    std::string saved = run_cfg(d);
    ASSERT_TRUE(has(saved, "<password>adm1n-pw</password>")) << saved;
    std::string edited = saved;
    edited.replace(edited.find("<password>adm1n-pw</password>"), 29, "<password>edited-pw</password>");
    oztest::write_file(d.dir.file("onvifrun.cfg"), edited);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(run_cfg(d), edited) << "nothing writes the file once the server has stopped";

    // The next run reads the edit; its own saves keep it.
    d.svc = oztest::start_ozsvc(d.dir, d.port);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    done = true;
    client.join();
    const std::string after = "onvif://www.onvif.org/name/after-restart";
    ASSERT_EQ(status_of(tds(d, "<tds:SetScopes><tds:Scopes>" + after + "</tds:Scopes></tds:SetScopes>",
                            "admin:edited-pw")),
              200);
    EXPECT_TRUE(oztest::wait_until([&] { return has(run_cfg(d), "after-restart"); }, oztest::scaled(15s)))
        << run_cfg(d);
    std::string f = run_cfg(d);
    EXPECT_TRUE(has(f, "<password>edited-pw</password>")) << f;
    EXPECT_FALSE(has(f, "<password>adm1n-pw</password>")) << f;
    EXPECT_EQ(status_of(tds(d, "<tds:GetDeviceInformation/>", "admin:adm1n-pw")), 401);
}

// What a client removed stays removed across a restart. The profile of the
// shipped file gets the default PTZ, metadata and analytics configurations
// when it is made from that file; once saved, a start links nothing into
// any profile, so restarts add nothing. An emptied scope table does not
// get the default scopes back either.
TEST(SavedChanges, RemovedConfigurationsAndScopesStayRemoved)
{
    if (!oztest::have_program("curl") || !oztest::have_program("xmllint"))
        GTEST_SKIP() << "curl or xmllint missing";
    std::string cfg = k_auth_cfg;
    size_t scope = cfg.find("  <scope>");
    cfg.replace(scope, cfg.find('\n', scope) + 1 - scope,
                "  <profile><Name>MainStream</Name><video_source><width>1280</width>"
                "<height>720</height></video_source><audio_source/></profile>\n");
    Device d(cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    auto call = [&](const char *ns, const char *path, const std::string &op, const std::string &children) {
        return post(d, path,
                    envelope("<x:" + op + " xmlns:x=\"" + ns + "\">" + children + "</x:" + op + ">"),
                    {"--digest", "-u", "admin:adm1n-pw"});
    };
    auto trt = [&](const std::string &op, const std::string &children = "") {
        return call("http://www.onvif.org/ver10/media/wsdl", "/onvif/media_service", op, children);
    };
    auto tr2 = [&](const std::string &op, const std::string &children) {
        return call("http://www.onvif.org/ver20/media/wsdl", "/onvif/media2_service", op, children);
    };
    auto profile_token = [](const std::string &t) { return "<x:ProfileToken>" + t + "</x:ProfileToken>"; };
    // Which of the three a profile has.
    auto linked = [&](const std::string &token) {
        std::string body = body_of(trt("GetProfile", profile_token(token)));
        std::string out;
        for (const char *kind : {"MetadataConfiguration", "PTZConfiguration", "VideoAnalyticsConfiguration"})
            if (xpath(body, std::string("count(//*[local-name()='Profile']/*[local-name()='") + kind + "'])") == "1")
                out += std::string(out.empty() ? "" : " ") + kind;
        return out;
    };
    const std::string all = "MetadataConfiguration PTZConfiguration VideoAnalyticsConfiguration";
    ASSERT_EQ(linked("ProfileToken_1"), all) << "the shipped file's profile";

    for (const char *op : {"RemoveMetadataConfiguration", "RemovePTZConfiguration", "RemoveVideoAnalyticsConfiguration"})
        ASSERT_EQ(status_of(trt(op, profile_token("ProfileToken_1"))), 200) << op;
    // A profile made by a client has what it was given: media2 adds two,
    // then removes one.
    auto made = trt("CreateProfile", "<x:Name>extra</x:Name>");
    const std::string extra = xpath(body_of(made), "string(//*[local-name()='Profile']/@token)");
    ASSERT_FALSE(extra.empty()) << body_of(made);
    EXPECT_EQ(linked(extra), "");
    auto type = [](const char *t) { return std::string("<x:Configuration><x:Type>") + t + "</x:Type></x:Configuration>"; };
    ASSERT_EQ(status_of(tr2("AddConfiguration", profile_token(extra) + type("PTZ") + type("Metadata"))), 200);
    ASSERT_EQ(status_of(tr2("RemoveConfiguration", profile_token(extra) + type("Metadata"))), 200);
    ASSERT_EQ(linked("ProfileToken_1"), "");
    ASSERT_EQ(linked(extra), "PTZConfiguration");
    const std::string profiles = body_of(trt("GetProfiles"));
    auto configurable = [&] {
        return xpath(body_of(tds(d, "<tds:GetScopes/>", "admin:adm1n-pw")),
                     "count(//*[local-name()='Scopes'][*[local-name()='ScopeDef']='Configurable'])");
    };
    ASSERT_EQ(configurable(), "4") << "the default scopes";
    ASSERT_EQ(status_of(tds(d, "<tds:SetScopes/>", "admin:adm1n-pw")), 200);

    for (int restart = 1; restart <= 2; restart++) {
        SCOPED_TRACE(restart);
        d.svc.stop(SIGTERM);
        d.svc = oztest::start_ozsvc(d.dir, d.port);
        ASSERT_TRUE(d.ok()) << d.svc.output();
        EXPECT_EQ(linked("ProfileToken_1"), "");
        EXPECT_EQ(linked(extra), "PTZConfiguration");
        EXPECT_EQ(body_of(trt("GetProfiles")), profiles);
        EXPECT_EQ(configurable(), "0");
    }
}
