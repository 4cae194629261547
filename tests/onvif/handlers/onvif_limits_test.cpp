// The largest model the limits allow: every list a client can fill is
// filled to its limit, every profile given every kind of configuration, the
// server is killed and started again, and every Get operation of every
// service is answered: never with ter:OutofMemory, and every answer is a
// well-formed document.

#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "oz_desktop.h"   // oztest::wait_until
#include "oz_time.h"
#include "soap_fixture.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/schema/onvif_schema.h"

using namespace soaptest;
using namespace std::chrono_literals;

namespace {

const char kAdmin[] = "admin:adm1n-pw";

// The service path of each operation table (the services route by a
// substring of the path).
const struct {
    const soap_op *ops;
    int service;
    const char *path;
} k_tables[] = {
    {soap_tds_ops, ONVIF_SVC_DEVICE, "/onvif/device_service"},
    {soap_tds_cfg_ops, ONVIF_SVC_DEVICE, "/onvif/device_service"},
    {soap_tds_net_ops, ONVIF_SVC_DEVICE, "/onvif/device_service"},
    {soap_trt_ops, ONVIF_SVC_MEDIA, "/onvif/media_service"},
    {soap_tr2_ops, ONVIF_SVC_MEDIA2, "/onvif/media2_service"},
    {soap_tptz_ops, ONVIF_SVC_PTZ, "/onvif/ptz_service"},
    {soap_timg_ops, ONVIF_SVC_IMAGING, "/onvif/image_service"},
    {soap_tmd_ops, ONVIF_SVC_DEVICEIO, "/onvif/deviceio_service"},
    {soap_tev_ops, ONVIF_SVC_EVENT, "/onvif/event_service"},
    {soap_trc_ops, ONVIF_SVC_RECORDING, "/onvif/recording_service"},
    {soap_tse_ops, ONVIF_SVC_SEARCH, "/onvif/search_service"},
    {soap_trp_ops, ONVIF_SVC_REPLAY, "/onvif/replay_service"},
    {soap_tcr_ops, ONVIF_SVC_CREDENTIAL, "/onvif/credential_service"},
    {soap_tar_ops, ONVIF_SVC_ACCESSRULES, "/onvif/accessrules_service"},
    {soap_tsc_ops, ONVIF_SVC_SCHEDULE, "/onvif/schedule_service"},
    {soap_tan_ops, ONVIF_SVC_ANALYTICS, "/onvif/analytics_service"},
    {soap_trv_ops, ONVIF_SVC_RECEIVER, "/onvif/receiver_service"},
    {soap_tpv_ops, ONVIF_SVC_PROVISIONING, "/onvif/provisioning_service"},
    {soap_tth_ops, ONVIF_SVC_THERMAL, "/onvif/thermal_service"},
    {soap_tac_ops, ONVIF_SVC_ACCESSCONTROL, "/onvif/accesscontrol_service"},
    {soap_tdc_ops, ONVIF_SVC_DOORCONTROL, "/onvif/doorcontrol_service"},
    {soap_tas_ops, ONVIF_SVC_SECURITY, "/onvif/advancedsecurity_service"},
};

// An operation of a service as Administrator: <x:op xmlns:x="ns">children</x:op>.
oztest::RunResult call(const Device &d, const char *path, int service, const std::string &op,
                       const std::string &children = "")
{
    std::string ns = onvif_service_namespace(service);
    return post(d, path,
                envelope("<x:" + op + " xmlns:x=\"" + ns + "\">" + children + "</x:" + op + ">"),
                {"--digest", "-u", kAdmin});
}

std::string el(const std::string &name, const std::string &text)
{
    return "<x:" + name + ">" + text + "</x:" + name + ">";
}

// The tokens in a body of the elements named `elem` (their token attribute).
std::vector<std::string> tokens(const std::string &body, const std::string &elem)
{
    std::string all = xpath(body, "//*[local-name()='" + elem + "']/@token");
    std::vector<std::string> out;
    for (size_t p = 0; (p = all.find("token=\"", p)) != std::string::npos;) {
        p += 7;
        out.push_back(all.substr(p, all.find('"', p) - p));
    }
    return out;
}

struct Request {
    const char *path;
    int service;
    std::string op, children;
};

struct Answer {
    int status = 0;     // 0: no answer
    std::string body;
    std::string file;   // where the body was written
};

// Requests as Administrator, sent in turn by one curl (a process for each
// of several hundred requests cost most of this test's time); each body is
// kept in a file of dir.
std::vector<Answer> call_all(const Device &d, const std::vector<Request> &reqs, const oztest::TempDir &dir)
{
    static int batch = 0;
    batch++;
    std::vector<std::string> argv = {"curl"};
    std::vector<Answer> out(reqs.size());
    for (size_t i = 0; i < reqs.size(); i++) {
        const Request &q = reqs[i];
        std::string ns = onvif_service_namespace(q.service);
        out[i].file = dir.file("answer" + std::to_string(batch) + "_" + std::to_string(i) + ".xml");
        if (i)
            argv.push_back("--next");
        argv.insert(argv.end(),
                    {"-s", "--max-time", std::to_string(oztest::scaled_seconds(5s)), "--digest", "-u", kAdmin, "-H",
                     "Content-Type: application/soap+xml; charset=utf-8", "--data-binary",
                     envelope("<x:" + q.op + " xmlns:x=\"" + ns + "\">" + q.children + "</x:" + q.op + ">"), "-o",
                     out[i].file, "-w", "%{http_code}\n", d.base + q.path});
    }
    auto r = oztest::run(argv, "", oztest::scaled(std::chrono::seconds(10 + reqs.size())));
    std::istringstream codes(r.out);
    for (auto &a : out) {
        std::string line;
        if (!std::getline(codes, line))
            break;
        a.status = atoi(line.c_str());
        a.body = oztest::read_file(a.file);
    }
    return out;
}

// Which of the answers' files xmllint, reading them all at once, finds
// not well-formed (an empty or missing one among them).
std::vector<bool> malformed(const std::vector<Answer> &answers)
{
    std::vector<std::string> argv = {"xmllint", "--noout"};
    for (const auto &a : answers)
        argv.push_back(a.file);
    auto r = oztest::run(argv, "", oztest::scaled(60s));
    std::vector<bool> out;
    for (const auto &a : answers)
        out.push_back(r.exit_code != 0 && (r.err.find(a.file + ":") != std::string::npos ||
                                           r.err.find(a.file + "\"") != std::string::npos ||
                                           r.exit_code < 0));
    return out;
}

bool well_formed(const oztest::TempDir &dir, const std::string &xml)
{
    oztest::write_file(dir.file("answer.xml"), xml);
    return oztest::run({"xmllint", "--noout", dir.file("answer.xml")}).exit_code == 0;
}

} // namespace

TEST(ModelLimits, EveryGetAnswersTheLargestModelAfterARestart)
{
    if (!oztest::have_program("curl") || !oztest::have_program("xmllint"))
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_auth_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    const char *media = "/onvif/media_service", *dev = "/onvif/device_service", *ptz = "/onvif/ptz_service";

    oztest::TempDir scratch;

    // Profiles to the limit (the requests past it fail), each with every
    // kind of configuration.
    std::vector<Request> create;
    for (int i = 0; i < 20; i++)
        create.push_back({media, ONVIF_SVC_MEDIA, "CreateProfile", el("Name", "full" + std::to_string(i))});
    call_all(d, create, scratch);
    auto listed = call(d, media, ONVIF_SVC_MEDIA, "GetProfiles");
    std::vector<std::string> profiles = tokens(body_of(listed), "Profiles");
    ASSERT_EQ(profiles.size(), 10u) << body_of(listed);
    const struct {
        const char *get, *elem, *add;
    } kinds[] = {
        {"GetVideoSourceConfigurations", "Configurations", "AddVideoSourceConfiguration"},
        {"GetVideoEncoderConfigurations", "Configurations", "AddVideoEncoderConfiguration"},
        {"GetAudioSourceConfigurations", "Configurations", "AddAudioSourceConfiguration"},
        {"GetAudioEncoderConfigurations", "Configurations", "AddAudioEncoderConfiguration"},
        {"GetAudioOutputConfigurations", "Configurations", "AddAudioOutputConfiguration"},
        {"GetAudioDecoderConfigurations", "Configurations", "AddAudioDecoderConfiguration"},
        {"GetMetadataConfigurations", "Configurations", "AddMetadataConfiguration"},
        {"GetVideoAnalyticsConfigurations", "Configurations", "AddVideoAnalyticsConfiguration"},
    };
    std::vector<Request> gets, fill;
    for (const auto &k : kinds)
        gets.push_back({media, ONVIF_SVC_MEDIA, k.get, ""});
    auto configurations = call_all(d, gets, scratch);
    for (size_t i = 0; i < configurations.size(); i++) {
        std::vector<std::string> cfgs = tokens(configurations[i].body, kinds[i].elem);
        if (cfgs.empty())
            continue;
        for (const auto &p : profiles)
            fill.push_back({media, ONVIF_SVC_MEDIA, kinds[i].add,
                            el("ProfileToken", p) + el("ConfigurationToken", cfgs.back())});
    }
    std::vector<std::string> ptz_cfgs =
        tokens(body_of(call(d, ptz, ONVIF_SVC_PTZ, "GetConfigurations")), "PTZConfiguration");
    ASSERT_FALSE(ptz_cfgs.empty());
    for (const auto &p : profiles)
        fill.push_back({media, ONVIF_SVC_MEDIA, "AddPTZConfiguration",
                        el("ProfileToken", p) + el("ConfigurationToken", ptz_cfgs.back())});
    // PTZ presets of every profile to the node's limit (a few per profile:
    // every preset is a separate request).
    for (const auto &p : profiles)
        for (int i = 0; i < 5; i++)
            fill.push_back({ptz, ONVIF_SVC_PTZ, "SetPreset",
                            el("ProfileToken", p) + el("PresetName", "spot" + std::to_string(i))});
    // Users and scopes to their limits.
    for (int i = 0; i < 10; i++)
        fill.push_back({dev, ONVIF_SVC_DEVICE, "CreateUsers",
                        "<x:User><tt:Username>user" + std::to_string(i) + "</tt:Username><tt:Password>pw-" +
                            std::to_string(i) + "</tt:Password><tt:UserLevel>User</tt:UserLevel></x:User>"});
    call_all(d, fill, scratch);
    std::string scopes;
    for (int i = 0; i < 99; i++)
        scopes += el("Scopes", "onvif://www.onvif.org/name/scope" + std::to_string(i));
    auto set_scopes = call(d, dev, ONVIF_SVC_DEVICE, "SetScopes", scopes);
    ASSERT_EQ(status_of(set_scopes), 200) << body_of(set_scopes);

    // Saved, killed, started again.
    ASSERT_TRUE(oztest::wait_until(
        [&] {
            std::string f = oztest::read_file(d.dir.file("onvifrun.cfg"));
            return f.find("ProfileToken_10") != std::string::npos && f.find("scope98<") != std::string::npos;
        },
        oztest::scaled(15s)))
        << oztest::read_file(d.dir.file("onvifrun.cfg"));
    d.svc.stop(SIGKILL);
    d.svc = oztest::start_ozsvc(d.dir, d.port);
    ASSERT_TRUE(d.ok()) << d.svc.output();

    auto media_profiles = call(d, media, ONVIF_SVC_MEDIA, "GetProfiles");
    ASSERT_EQ(status_of(media_profiles), 200) << media_profiles.out.substr(0, 2000);
    EXPECT_EQ(xpath(body_of(media_profiles), "count(//*[local-name()='Profiles'])"), "10");
    EXPECT_TRUE(well_formed(scratch, body_of(media_profiles)));
    EXPECT_GT(body_of(media_profiles).size(), 40960u) << "the model is not as large as it should be";
    auto media2_profiles = call(d, "/onvif/media2_service", ONVIF_SVC_MEDIA2, "GetProfiles", el("Type", "All"));
    EXPECT_EQ(xpath(body_of(media2_profiles), "count(//*[local-name()='Profiles'])"), "10");

    // Every Get of every service, without arguments: an answer or a fault
    // about the missing arguments, never one about memory, always well-formed.
    std::vector<Request> every_get;
    for (const auto &t : k_tables)
        for (const soap_op *op = t.ops; op->name; op++)
            if (std::string(op->name).rfind("Get", 0) == 0)
                every_get.push_back({t.path, t.service, op->name, ""});
    auto answers = call_all(d, every_get, scratch);
    std::vector<bool> bad = malformed(answers);
    int answered = 0;
    for (size_t i = 0; i < answers.size(); i++) {
        const Answer &r = answers[i];
        const std::string what = std::string(every_get[i].path) + " " + every_get[i].op;
        EXPECT_NE(r.status, 0) << what;
        EXPECT_EQ(r.body.find("ter:OutofMemory"), std::string::npos) << what;
        EXPECT_FALSE(bad[i]) << what << "\n" << r.body.substr(0, 2000);
        answered += r.status == 200;
    }
    EXPECT_GT(answered, 100);
}
