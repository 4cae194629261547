// The largest model the limits allow: every list a client can fill is
// filled to its limit, the server is killed and started again (the start
// attaches the PTZ, metadata and analytics configurations to every
// profile), and every Get operation of every service is answered: never
// with ter:OutofMemory, and every answer is a well-formed document.

#include <gtest/gtest.h>

#include <signal.h>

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

// The tokens of the answer's elements named `elem` (their token attribute).
std::vector<std::string> tokens(const oztest::RunResult &r, const std::string &elem)
{
    std::string all = xpath(body_of(r), "//*[local-name()='" + elem + "']/@token");
    std::vector<std::string> out;
    for (size_t p = 0; (p = all.find("token=\"", p)) != std::string::npos;) {
        p += 7;
        out.push_back(all.substr(p, all.find('"', p) - p));
    }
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

    // Profiles to the limit, each with every kind of configuration.
    for (int i = 0; i < 20; i++)
        if (status_of(call(d, media, ONVIF_SVC_MEDIA, "CreateProfile", el("Name", "full" + std::to_string(i)))) != 200)
            break;
    auto listed = call(d, media, ONVIF_SVC_MEDIA, "GetProfiles");
    std::vector<std::string> profiles = tokens(listed, "Profiles");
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
    for (const auto &k : kinds) {
        std::vector<std::string> cfgs = tokens(call(d, media, ONVIF_SVC_MEDIA, k.get), k.elem);
        if (cfgs.empty())
            continue;
        for (const auto &p : profiles)
            call(d, media, ONVIF_SVC_MEDIA, k.add, el("ProfileToken", p) + el("ConfigurationToken", cfgs.back()));
    }
    // PTZ presets of every profile to the node's limit (a few per profile:
    // every preset is a separate request).
    for (const auto &p : profiles)
        for (int i = 0; i < 5; i++)
            call(d, ptz, ONVIF_SVC_PTZ, "SetPreset", el("ProfileToken", p) + el("PresetName", "spot" + std::to_string(i)));
    // Users and scopes to their limits.
    for (int i = 0; i < 10; i++)
        call(d, dev, ONVIF_SVC_DEVICE, "CreateUsers",
             "<x:User><tt:Username>user" + std::to_string(i) + "</tt:Username><tt:Password>pw-" + std::to_string(i) +
                 "</tt:Password><tt:UserLevel>User</tt:UserLevel></x:User>");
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

    oztest::TempDir scratch;
    auto media_profiles = call(d, media, ONVIF_SVC_MEDIA, "GetProfiles");
    ASSERT_EQ(status_of(media_profiles), 200) << media_profiles.out.substr(0, 2000);
    EXPECT_EQ(xpath(body_of(media_profiles), "count(//*[local-name()='Profiles'])"), "10");
    EXPECT_TRUE(well_formed(scratch, body_of(media_profiles)));
    EXPECT_GT(body_of(media_profiles).size(), 40960u) << "the model is not as large as it should be";
    auto media2_profiles = call(d, "/onvif/media2_service", ONVIF_SVC_MEDIA2, "GetProfiles", el("Type", "All"));
    EXPECT_EQ(xpath(body_of(media2_profiles), "count(//*[local-name()='Profiles'])"), "10");

    // Every Get of every service, without arguments: an answer or a fault
    // about the missing arguments, never one about memory, always well-formed.
    int answered = 0;
    for (const auto &t : k_tables)
        for (const soap_op *op = t.ops; op->name; op++) {
            std::string name = op->name;
            if (name.rfind("Get", 0) != 0)
                continue;
            auto r = call(d, t.path, t.service, name);
            std::string body = body_of(r);
            EXPECT_NE(status_of(r), 0) << t.path << " " << name;
            EXPECT_EQ(body.find("ter:OutofMemory"), std::string::npos) << t.path << " " << name;
            EXPECT_TRUE(well_formed(scratch, body)) << t.path << " " << name << "\n" << body.substr(0, 2000);
            answered += status_of(r) == 200;
        }
    EXPECT_GT(answered, 100);
}
