// The media service's handlers against a running ozsvc on its default
// model (two fixed profiles): dispatch, profile life, composition checks,
// addresses, options selection, OSDs and video source modes.

#include <gtest/gtest.h>

#include <string>

#include "soap_fixture.h"

using namespace soaptest;

namespace {

// Both ways of sending in these tests, trt() and the direct post() of GetProfiles, use this one
// path. The service picks the operation from the element in the SOAP body, so a case differs only
// in that element and its children.
const char kMedia[] = "/onvif/media_service";

// Each test asks this before it builds a Device, so a machine without one of the two programs
// reports a skip instead of a failure.
bool tools() { return oztest::have_program("curl") && oztest::have_program("xmllint"); }

// One media operation: the element (prefix trt) with its children.
oztest::RunResult trt(const Device &d, const std::string &op, const std::string &children = "")
{
    // The children are pasted in as raw XML and must already be well-formed and in the order
    // wanted. The trt prefix is declared on the element itself, while a tt prefix in the children
    // has to be declared by the envelope around it.
    return post(d, kMedia,
                envelope("<trt:" + op + " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\">" + children + "</trt:" +
                         op + ">"));
}

// The expressions passed here match by local-name(), so the prefixes the service chooses for its
// reply make no difference to a check.
std::string value(const oztest::RunResult &r, const std::string &expr) { return xpath(body_of(r), expr); }

// The value is not escaped, so a token or name with & or < would break the request; the ones used
// here have neither. Calls are joined with + to give several children.
std::string tok(const char *name, const std::string &v) { return "<trt:" + std::string(name) + ">" + v + "</trt:" + name + ">"; }

} // namespace

// All rows run against one device, so a row that changed the model would disturb the rows after
// it. Each is expected to be refused.
TEST(SoapTrt, FaultsOfProfilesCompositionAndLookups)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_open_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    // This is one of the two fixed profiles. The rows that use it get past the profile lookup, so
    // the fault they see comes from the later check, for example ConfigurationConflict instead of
    // NoProfile.
    const std::string p1 = tok("ProfileToken", "ProfileToken_1");
    // The subcode is the second, more specific one of the fault. An empty string means that the
    // fault must come without it.
    struct {
        const char *op;
        std::string children;
        const char *subcode;
    } rows[] = {
        {"GetProfile", tok("ProfileToken", "nope"), "ter:NoProfile"},
        {"CreateProfile", tok("Name", "x") + tok("Token", "ProfileToken_1"), "ter:ProfileExists"},
        {"DeleteProfile", p1, "ter:DeletionOfFixedProfile"},
        {"AddVideoEncoderConfiguration", p1 + tok("ConfigurationToken", "nope"), "ter:NoConfig"},
        {"RemoveVideoSourceConfiguration", p1, "ter:ConfigurationConflict"},
        {"RemoveAudioSourceConfiguration", p1, "ter:ConfigurationConflict"},
        {"RemoveVideoSourceConfiguration", "", "ter:NoProfile"},   // an empty token finds nothing
        {"RemoveAudioSourceConfiguration", "", ""},                 // MissingAttr has no second Subcode
        {"GetStreamUri", "<trt:StreamSetup><tt:Stream>RTP-Bogus</tt:Stream></trt:StreamSetup>" + p1,
         "ter:InvalidStreamSetup"},
        {"GetSnapshotUri", tok("ProfileToken", "nope"), "ter:NoProfile"},
        {"GetCompatibleVideoEncoderConfigurations", tok("ProfileToken", "nope"), "ter:NoProfile"},
        {"GetVideoEncoderConfiguration", tok("ConfigurationToken", "nope"), "ter:NoConfig"},
        {"GetAudioDecoderConfiguration", tok("ConfigurationToken", "nope"), "ter:InvalidToken"},
        {"GetVideoEncoderConfigurationOptions", tok("ProfileToken", "nope"), "ter:NoProfile"},
        {"GetOSDs", tok("ConfigurationToken", "nope"), "ter:NoConfig"},
        {"GetVideoSourceModes", tok("VideoSourceToken", "nope"), "ter:NoVideoSource"},
        {"StartMulticastStreaming", tok("ProfileToken", "nope"), "ter:NoProfile"},
    };
    // The operation and its children are printed with each failure because several rows share an
    // operation and differ only in what they send.
    for (const auto &r : rows) {
        auto res = trt(d, r.op, r.children);
        EXPECT_EQ(status_of(res), 400) << r.op << " " << r.children;
        EXPECT_EQ(fault_subcode(res), r.subcode) << r.op << " " << r.children << "\n" << body_of(res);
    }
    // The single string compares the whole fault: code, first subcode, second subcode and reason,
    // parted by bars. The two bars in a row are the missing second subcode that the table row
    // above writes as an empty string.
    auto missing = trt(d, "RemoveAudioSourceConfiguration");
    EXPECT_EQ(fault_of(body_of(missing)), "s:Sender|ter:MissingAttr||Missing Attribute");
    // An operation the service does not know is blamed on the receiver, unlike the missing element
    // above, which is the sender's fault.
    EXPECT_EQ(fault_of(body_of(trt(d, "NoSuchOperation"))), "s:Receiver|ter:ActionNotSupported||Action Not Implemented");
}

// The steps share one device and depend on their order: the profile made here is deleted again
// before the addresses are asked for, and the OSD is created, read, deleted and then looked for
// once more.
TEST(SoapTrt, ProfilesAddressesAndConfigurations)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_open_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();

    // Dispatched by local name whatever the prefix.
    auto profiles = post(d, kMedia, envelope("<tt:GetProfiles/>"));
    ASSERT_EQ(status_of(profiles), 200) << profiles.out;
    EXPECT_EQ(value(profiles, "count(//*[local-name()='Profiles'])"), "2");
    EXPECT_EQ(value(profiles, "string(//*[local-name()='Profiles'][1]/@fixed)"), "true");
    // The second profile is the 640 wide one; the HTTP address further down repeats this width for
    // ProfileToken_2.
    EXPECT_EQ(value(profiles, "string(//*[local-name()='Profiles'][2]//*[local-name()='Resolution']/*[local-name()='Width'])"),
              "640");

    // The fixed profiles hold numbers 1 and 2, so the new one becomes ProfileToken_3. Unlike them
    // it is not fixed, which is what allows the DeleteProfile below.
    auto created = trt(d, "CreateProfile", tok("Name", "Mine"));
    EXPECT_EQ(value(created, "string(//*[local-name()='Profile']/@token)"), "ProfileToken_3");
    EXPECT_EQ(value(created, "string(//*[local-name()='Profile']/@fixed)"), "false");
    auto p3 = tok("ProfileToken", "ProfileToken_3");
    EXPECT_EQ(status_of(trt(d, "AddVideoEncoderConfiguration",
                            p3 + tok("ConfigurationToken", "VideoEncoderConfigurationToken_2"))), 200);
    // The new profile has an encoder configuration but both are still offered. The one just added
    // reports two uses: the one it had before and the one from ProfileToken_3.
    auto compat = trt(d, "GetCompatibleVideoEncoderConfigurations", p3);
    EXPECT_EQ(value(compat, "count(//*[local-name()='Configurations'])"), "2") << "no compatibility filter";
    EXPECT_EQ(value(compat, "string(//*[local-name()='Configurations'][@token='VideoEncoderConfigurationToken_2']"
                            "/*[local-name()='UseCount'])"),
              "2");
    EXPECT_EQ(status_of(trt(d, "DeleteProfile", p3)), 200);
    // Deleting the profile must give its use back, so the count goes from 2 to 1.
    EXPECT_EQ(value(trt(d, "GetVideoEncoderConfiguration", tok("ConfigurationToken", "VideoEncoderConfigurationToken_2")),
                    "string(//*[local-name()='UseCount'])"),
              "1");

    // Addresses: no rtsp.cfg, so no RTSP server and port 0 in the default address.
    auto uri = trt(d, "GetStreamUri",
                   "<trt:StreamSetup><tt:Stream>RTP-Multicast</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol>"
                   "</tt:Transport></trt:StreamSetup>" + tok("ProfileToken", "ProfileToken_1"));
    // The requested stream type and protocol come back as t=multicast and p=rtsp, followed by the
    // video and audio settings of the profile, here 1280 by 720.
    EXPECT_EQ(value(uri, "string(//*[local-name()='Uri'])"),
              "rtsp://127.0.0.1:0/test.mp4&t=multicast&p=rtsp&ve=H264&w=1280&h=720&ae=PCMU&sr=8000");
    EXPECT_EQ(value(uri, "string(//*[local-name()='Timeout'])"), "PT60S");
    auto http = trt(d, "GetStreamUri",
                    "<trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>HTTP</tt:Protocol>"
                    "</tt:Transport></trt:StreamSetup>" + tok("ProfileToken", "ProfileToken_2"));
    // For HTTP the address begins with the service's own base instead of an rtsp one, and the
    // second profile changes the size to 640 by 480.
    EXPECT_EQ(value(http, "string(//*[local-name()='Uri'])"),
              d.base + "/test.mp4&t=unicast&p=http&ve=H264&w=640&h=480&ae=PCMU&sr=8000");
    auto snap = trt(d, "GetSnapshotUri", tok("ProfileToken", "ProfileToken_1"));
    EXPECT_EQ(value(snap, "string(//*[local-name()='Uri'])"), d.base + "/snapshot/ProfileToken_1");

    // Lists and sources.
    EXPECT_EQ(value(trt(d, "GetVideoSources"), "count(//*[local-name()='VideoSources']//*[local-name()='Imaging'])"), "1");
    EXPECT_EQ(value(trt(d, "GetAudioSources"), "string(//*[local-name()='Channels'])"), "2");
    // The attribute is counted and not the element, so a configuration written without
    // CompressionType would give 0 here.
    EXPECT_EQ(value(trt(d, "GetMetadataConfigurations"), "count(//*[local-name()='Configurations']/@CompressionType)"), "1");
    EXPECT_EQ(value(trt(d, "GetVideoEncoderConfigurationOptions"), "count(//*[local-name()='QualityRange'])"), "1");

    // Video source modes: the source's own mode answers Reboot false.
    auto modes = trt(d, "GetVideoSourceModes", tok("VideoSourceToken", "VideoSourceToken_1"));
    // The mode's token is taken from the reply, so the test does not depend on how the model names
    // it. An empty one would turn the next request into a different case, hence the assertion.
    std::string mode = value(modes, "string(//*[local-name()='VideoSourceModes']/@token)");
    ASSERT_FALSE(mode.empty()) << body_of(modes);
    auto set_mode = trt(d, "SetVideoSourceMode",
                        tok("VideoSourceToken", "VideoSourceToken_1") + tok("VideoSourceModeToken", mode));
    EXPECT_EQ(value(set_mode, "string(//*[local-name()='Reboot'])"), "false");
    // The source exists and the mode does not, which has a fault of its own; an unknown source
    // gives ter:NoVideoSource in the first test.
    EXPECT_EQ(fault_subcode(trt(d, "SetVideoSourceMode",
                                tok("VideoSourceToken", "VideoSourceToken_1") + tok("VideoSourceModeToken", "x"))),
              "ter:NoVideoSourceMode");

    // OSDs: a created OSD gets a generated token whatever it asked for.
    auto osd = trt(d, "CreateOSD",
                   "<trt:OSD token=\"mine\"><tt:VideoSourceConfigurationToken>VideoSourceConfigurationToken_1"
                   "</tt:VideoSourceConfigurationToken><tt:Type>Text</tt:Type><tt:Position><tt:Type>UpperLeft</tt:Type>"
                   "</tt:Position><tt:TextString><tt:Type>Plain</tt:Type><tt:PlainText>hi</tt:PlainText></tt:TextString>"
                   "</trt:OSD>");
    std::string osd_token = value(osd, "string(//*[local-name()='OSDToken'])");
    // rfind with position 0 succeeds only when the text starts with the prefix, so the requested
    // token "mine" fails this check.
    EXPECT_EQ(osd_token.rfind("OSDConfigurationToken_", 0), 0u) << body_of(osd);
    EXPECT_EQ(value(trt(d, "GetOSD", tok("OSDToken", osd_token)), "string(//*[local-name()='PlainText'])"), "hi");
    EXPECT_EQ(status_of(trt(d, "DeleteOSD", tok("OSDToken", osd_token))), 200);
    // The same request that returned the text a moment ago must now find nothing, which proves the
    // deletion.
    EXPECT_EQ(fault_subcode(trt(d, "GetOSD", tok("OSDToken", osd_token))), "ter:NoConfig");
}

// Tokens of the output and its configuration are read from the service first, then used to build
// valid and invalid changes.
TEST(SoapTrt, AudioOutputsComeFromTheDeviceModel)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_open_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    auto outputs = trt(d, "GetAudioOutputs");
    EXPECT_EQ(value(outputs, "count(//*[local-name()='AudioOutputs'])"), "1") << body_of(outputs);
    std::string out = value(outputs, "string(//*[local-name()='AudioOutputs']/@token)");
    ASSERT_FALSE(out.empty());
    auto configs = trt(d, "GetAudioOutputConfigurations");
    std::string cfg = value(configs, "string(//*[local-name()='Configurations']/@token)");
    ASSERT_FALSE(cfg.empty()) << body_of(configs);

    // The requests differ only in output token and level. The lambda refers to d and cfg, so cfg
    // must have been read before the first call.
    auto set = [&](const std::string &output, int level) {
        return trt(d, "SetAudioOutputConfiguration",
                   "<trt:Configuration token=\"" + cfg + "\"><tt:Name>out</tt:Name><tt:UseCount>0</tt:UseCount>"
                   "<tt:OutputToken>" + output + "</tt:OutputToken><tt:OutputLevel>" + std::to_string(level) +
                   "</tt:OutputLevel></trt:Configuration><trt:ForcePersistence>true</trt:ForcePersistence>");
    };
    // The accepted change comes first and the two refused ones after it, so that the final read
    // can show that neither left a trace. Level 100 is the highest accepted and 101 the first one
    // refused.
    EXPECT_EQ(status_of(set(out, 100)), 200);
    EXPECT_EQ(fault_subcode(set(out, 101)), "ter:ConfigModify");
    // The level of 50 is within range, so the altered token is the one thing left to refuse.
    EXPECT_EQ(fault_subcode(set(out + "x", 50)), "ter:NoAudioOutput");
    auto after = trt(d, "GetAudioOutputConfiguration", tok("ConfigurationToken", cfg));
    // Name and level are joined into one text. A level of 101 or 50 here would mean that a refused
    // request had still been stored.
    EXPECT_EQ(value(after, "concat(//*[local-name()='Name'],'|',//*[local-name()='OutputLevel'])"), "out|100")
        << body_of(after);
}
