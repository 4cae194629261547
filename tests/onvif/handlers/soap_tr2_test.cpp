// The media2 service's handlers against a running ozsvc on its default
// model (two fixed profiles): faults per operation group, profiles made and
// composed by type with the use counts both media services report, encoder
// options and settings, stream addresses and the announced maxima of masks
// and OSDs.

#include <gtest/gtest.h>

#include <string>

#include "soap_fixture.h"

using namespace soaptest;

namespace {

// Shared by tr2() and by the lower-case GetProfiles request that writes its own envelope.
const char kMedia2[] = "/onvif/media2_service";

// Checked at the start of each test, which then skips instead of failing on a machine that lacks
// one of the programs.
bool tools() { return oztest::have_program("curl") && oztest::have_program("xmllint"); }

// Declares the tr2 prefix on the operation element, so the children built by el(), ref() and
// mask() need no declaration of their own.
oztest::RunResult tr2(const Device &d, const std::string &op, const std::string &children = "")
{
    return post(d, kMedia2,
                envelope("<tr2:" + op + " xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\">" + children + "</tr2:" +
                         op + ">"));
}

// The same request form for the older media service. The tests use it to read the encoder
// configurations a second time and compare the use counts.
oztest::RunResult trt(const Device &d, const std::string &op, const std::string &children = "")
{
    return post(d, "/onvif/media_service",
                envelope("<trt:" + op + " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\">" + children + "</trt:" +
                         op + ">"));
}

// Returns text in every case, so counts are compared with strings or converted with std::stoi.
std::string value(const oztest::RunResult &r, const std::string &expr) { return xpath(body_of(r), expr); }

// Inserts v unescaped, so calls can be nested, as ref() does.
std::string el(const std::string &name, const std::string &v) { return "<tr2:" + name + ">" + v + "</tr2:" + name + ">"; }

// Builds the reference to a configuration that the add, remove and create requests take. Without a
// token only the type is sent: ref("VideoEncoder") gives a Configuration element with just a Type
// inside.
std::string ref(const std::string &type, const std::string &token = "")
{
    return el("Configuration", el("Type", type) + (token.empty() ? "" : el("Token", token)));
}

// Makes any number of points, also none, which leaves an empty Polygon element. The x text is "0."
// followed by the index: index 3 gives 0.3 and index 10 gives 0.10, so the value stays below 1
// even for the eleven-point case.
std::string polygon(int points)
{
    std::string s = "<tr2:Polygon>";
    for (int i = 0; i < points; i++)
        s += "<tt:Point x=\"0." + std::to_string(i) + "\" y=\"0.5\"/>";
    return s + "</tr2:Polygon>";
}

// The defaults describe a new mask on the first video source configuration. A non-empty token is
// written as an attribute, which SetMask uses to find the mask to change.
std::string mask(int points, const std::string &cfg = "VideoSourceConfigurationToken_1", const std::string &token = "")
{
    // std::string() makes both branches of the conditional the same type.
    return "<tr2:Mask" + (token.empty() ? std::string() : " token=\"" + token + "\"") + ">" +
           el("ConfigurationToken", cfg) + polygon(points) + el("Type", "Color") + el("Enabled", "true") + "</tr2:Mask>";
}

// UseCount of every video encoder configuration, "token=count;..." in list
// order, as one service reports them.
std::string use_counts(const oztest::RunResult &r)
{
    // Matching by local-name() ignores the prefix, so one expression reads the replies of both
    // services. It names exactly two configurations, the number in the default model, and gives
    // text such as "A=2;B=1" with no semicolon at the end.
    return value(r, "concat(//*[local-name()='Configurations'][1]/@token,'=',"
                    "//*[local-name()='Configurations'][1]/*[local-name()='UseCount'],';',"
                    "//*[local-name()='Configurations'][2]/@token,'=',"
                    "//*[local-name()='Configurations'][2]/*[local-name()='UseCount'])");
}

} // namespace

// Each row must be refused, so the table leaves the model as it was and its order does not matter.
TEST(SoapTr2, FaultsPerOperationGroup)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_open_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    const std::string nope = "nope";
    // The rows keep everything but the tested part acceptable where that matters: the mask with
    // the unknown configuration has four points, so its polygon cannot be the reason. A polygon
    // with 0 points and one with 11 points get the same fault. An unknown token is NoAudioOutput
    // for the audio output but NoConfig for the encoder and decoder configurations.
    struct {
        const char *op;
        std::string children;
        const char *subcode;
    } rows[] = {
        // profiles
        {"GetProfiles", el("Token", nope), "ter:NoProfile"},
        {"DeleteProfile", el("Token", nope), "ter:NoProfile"},
        {"DeleteProfile", el("Token", "ProfileToken_1"), "ter:DeletionOfFixedProfile"},
        {"AddConfiguration", el("ProfileToken", nope) + ref("VideoEncoder"), "ter:NoProfile"},
        {"RemoveConfiguration", el("ProfileToken", nope) + ref("All"), "ter:NoProfile"},
        {"GetStreamUri", el("Protocol", "RTSP") + el("ProfileToken", nope), "ter:NoProfile"},
        {"GetStreamUri", el("Protocol", "RtspsUnicast") + el("ProfileToken", "ProfileToken_1"),
         "ter:InvalidStreamSetup"},   // this server has no RTSPS port
        {"GetSnapshotUri", el("ProfileToken", nope), "ter:NoProfile"},
        {"SetSynchronizationPoint", el("ProfileToken", nope), "ter:NoProfile"},
        // configurations and options
        {"GetVideoEncoderConfigurations", el("ConfigurationToken", nope), "ter:NoConfig"},
        {"GetAudioSourceConfigurations", el("ProfileToken", nope), "ter:NoProfile"},
        {"GetVideoEncoderConfigurationOptions", el("ConfigurationToken", nope), "ter:NoConfig"},
        {"GetVideoEncoderConfigurationOptions", el("ProfileToken", nope), "ter:NoProfile"},
        {"GetVideoSourceConfigurationOptions", el("ProfileToken", nope), "ter:NoProfile"},
        {"SetVideoEncoderConfiguration", "<tr2:Configuration token=\"nope\"/>", "ter:NoConfig"},
        {"SetAudioEncoderConfiguration",
         "<tr2:Configuration token=\"AudioEncoderConfigurationToken_1\"><tt:Encoding>PCMU</tt:Encoding>"
         "<tt:SampleRate>44</tt:SampleRate></tr2:Configuration>",
         "ter:ConfigModify"},
        {"SetAudioOutputConfiguration", "<tr2:Configuration token=\"nope\"/>", "ter:NoAudioOutput"},
        {"SetAudioDecoderConfiguration", "<tr2:Configuration token=\"nope\"/>", "ter:NoConfig"},
        {"GetVideoEncoderInstances", el("ConfigurationToken", nope), "ter:NoConfig"},
        {"GetVideoSourceModes", el("VideoSourceToken", nope), "ter:NoVideoSource"},
        {"SetVideoSourceMode", el("VideoSourceToken", "VideoSourceToken_1") + el("VideoSourceModeToken", nope),
         "ter:NoVideoSourceMode"},
        // masks and OSDs
        {"CreateMask", mask(0), "ter:InvalidPolygon"},
        {"CreateMask", mask(11), "ter:InvalidPolygon"},   // MaxPoints is 10
        {"CreateMask", mask(4, nope), "ter:NoConfig"},
        {"SetMask", mask(4, "VideoSourceConfigurationToken_1", nope), "ter:NoConfig"},
        {"DeleteMask", el("Token", nope), "ter:NoConfig"},
        {"GetMasks", el("Token", nope), "ter:NoConfig"},
        {"GetOSDs", el("OSDToken", nope), "ter:NoConfig"},
        {"GetOSDs", el("ConfigurationToken", nope), "ter:NoConfig"},
        {"DeleteOSD", el("OSDToken", nope), "ter:NoConfig"},
        {"SetOSD", "<tr2:OSD token=\"nope\"/>", "ter:NoConfig"},
        // multicast
        {"StartMulticastStreaming", el("ProfileToken", nope), "ter:NoProfile"},
        {"StopMulticastStreaming", el("ProfileToken", nope), "ter:NoProfile"},
    };
    for (const auto &r : rows) {
        auto res = tr2(d, r.op, r.children);
        // The status is fixed at 400 because the table holds no success rows.
        EXPECT_EQ(status_of(res), 400) << r.op << " " << r.children;
        EXPECT_EQ(fault_subcode(res), r.subcode) << r.op << " " << r.children << "\n" << body_of(res);
    }
    // This fault has no second subcode, the empty third field, so the complete fault is compared.
    EXPECT_EQ(fault_of(body_of(tr2(d, "NoSuchOperation"))), "s:Receiver|ter:ActionNotSupported||Action Not Implemented");
    // Names compare without case or prefix.
    auto lower = post(d, kMedia2,
                      envelope("<m:getprofiles xmlns:m=\"http://www.onvif.org/ver20/media/wsdl\"/>"));
    EXPECT_EQ(status_of(lower), 200);
    // Two profiles also means that the refused DeleteProfile of ProfileToken_1 removed nothing.
    EXPECT_EQ(value(lower, "count(//*[local-name()='Profiles'])"), "2");
}

// Adds a third profile, changes its references step by step and checks after the steps that the
// use counts follow, then fills the profile list up to its limit.
TEST(SoapTr2, ProfilesByTypeAndOneUseCountForBothServices)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_open_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();

    // The Type elements in the request decide which configurations a profile is reported with: all
    // of them, one kind, or none if no Type is given.
    auto all = tr2(d, "GetProfiles", el("Type", "All"));
    EXPECT_EQ(value(all, "count(//*[local-name()='Profiles'])"), "2");
    EXPECT_EQ(value(all, "count(//*[local-name()='Profiles'][1]/*[local-name()='Configurations']/"
                         "*[local-name()='VideoEncoder'])"),
              "1");
    auto venc_only = tr2(d, "GetProfiles", el("Token", "ProfileToken_1") + el("Type", "VideoEncoder"));
    // The profile has other configurations as well, so a count of 1 shows that they were filtered
    // out.
    EXPECT_EQ(value(venc_only, "count(//*[local-name()='Configurations']/*)"), "1") << body_of(venc_only);
    auto none = tr2(d, "GetProfiles");
    EXPECT_EQ(value(none, "count(//*[local-name()='Configurations']/*)"), "0");

    // The baseline: once the new profile has let go of its encoder, the counts must return to
    // exactly this text.
    const std::string before = use_counts(tr2(d, "GetVideoEncoderConfigurations"));
    // The video source is asked for by type alone and the encoder by its token. The encoder
    // reference raises the use count of the first encoder by one.
    auto made = tr2(d, "CreateProfile", el("Name", "Recorder") + ref("VideoSource") +
                                            ref("VideoEncoder", "VideoEncoderConfigurationToken_1"));
    ASSERT_EQ(status_of(made), 200) << body_of(made);
    const std::string token = value(made, "string(//*[local-name()='Token'])");
    // Two profiles exist already, so the new one gets number 3.
    EXPECT_EQ(token, "ProfileToken_3");
    auto one = tr2(d, "GetProfiles", el("Token", token) + el("Type", "All"));
    EXPECT_EQ(value(one, "string(//*[local-name()='Name'])"), "Recorder");
    EXPECT_EQ(value(one, "string(//*[local-name()='VideoEncoder']/@token)"), "VideoEncoderConfigurationToken_1");

    // Replacing the encoder releases the one replaced; media and media2 agree.
    ASSERT_EQ(status_of(tr2(d, "AddConfiguration", el("ProfileToken", token) +
                                                       ref("VideoEncoder", "VideoEncoderConfigurationToken_2"))),
              200);
    std::string m2 = use_counts(tr2(d, "GetVideoEncoderConfigurations"));
    // Compares tokens, counts and order together, so the services must list the configurations in
    // the same sequence.
    EXPECT_EQ(m2, use_counts(trt(d, "GetVideoEncoderConfigurations")));
    // Cuts the number that stands behind "tok=" up to the next semicolon or the end. In "A=2;B=3"
    // the token B is found at 4, the number starts at 6, and with no semicolon after it the rest,
    // "3", is returned. The equals sign in the search keeps a token ending in _1 from matching one
    // ending in _10. The token must occur in the text, or the positions mean nothing.
    auto count_of = [](const std::string &counts, const std::string &tok) {
        size_t p = counts.find(tok + "=");
        return counts.substr(p + tok.size() + 1, counts.find(';', p) == std::string::npos
                                                       ? std::string::npos
                                                       : counts.find(';', p) - p - tok.size() - 1);
    };
    // Creating the profile added one use and replacing the encoder took it away again, so the
    // first encoder is back at its starting count.
    EXPECT_EQ(count_of(m2, "VideoEncoderConfigurationToken_1"), count_of(before, "VideoEncoderConfigurationToken_1"));
    // The second encoder has gained the one reference that the first one lost.
    EXPECT_EQ(std::stoi(count_of(m2, "VideoEncoderConfigurationToken_2")),
              std::stoi(count_of(before, "VideoEncoderConfigurationToken_2")) + 1);

    // Removing it twice: the second finds nothing and changes nothing.
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(status_of(tr2(d, "RemoveConfiguration", el("ProfileToken", token) + ref("VideoEncoder"))), 200);
    // A second release for the same reference would push a count below the baseline; equality
    // shows that the repeated removal did not count.
    EXPECT_EQ(use_counts(tr2(d, "GetVideoEncoderConfigurations")), before);
    EXPECT_EQ(use_counts(trt(d, "GetVideoEncoderConfigurations")), before);

    // "All" copies the first profile's references; deleting drops them again.
    ASSERT_EQ(status_of(tr2(d, "AddConfiguration", el("ProfileToken", token) + ref("All", "ProfileToken_1"))), 200);
    auto copied = tr2(d, "GetProfiles", el("Token", token) + el("Type", "All"));
    auto first = tr2(d, "GetProfiles", el("Token", "ProfileToken_1") + el("Type", "All"));
    // The slashes keep the three tokens apart, so a missing one cannot be hidden by its neighbour.
    const std::string tokens = "concat(//*[local-name()='VideoSource']/@token,'/',//*[local-name()='VideoEncoder']/"
                               "@token,'/',//*[local-name()='AudioEncoder']/@token)";
    EXPECT_EQ(value(copied, tokens), value(first, tokens));
    EXPECT_EQ(status_of(tr2(d, "DeleteProfile", el("Token", token))), 200);
    // The copied references raised the counts again, and deleting the profile without removing
    // them first must bring the counts back.
    EXPECT_EQ(use_counts(trt(d, "GetVideoEncoderConfigurations")), before);

    // The announced maximum of profiles (10) holds.
    std::string last;
    // Two profiles are left after the deletion, so eight creations reach ten and the ninth is
    // refused. last is overwritten in each round and ends up with the result of that ninth
    // attempt.
    for (int i = 0; i < 9; i++)
        last = fault_subcode(tr2(d, "CreateProfile", el("Name", "p" + std::to_string(i))));
    EXPECT_EQ(last, "ter:MaxNVTProfiles");
    // Ten and not eleven: the refused creation added nothing.
    EXPECT_EQ(value(tr2(d, "GetProfiles"), "count(//*[local-name()='Profiles'])"), "10");

    // Multicast switches and the encoder instances of the source.
    EXPECT_EQ(status_of(tr2(d, "StartMulticastStreaming", el("ProfileToken", "ProfileToken_1"))), 200);
    EXPECT_EQ(status_of(tr2(d, "StopMulticastStreaming", el("ProfileToken", "ProfileToken_1"))), 200);
    // The token names a video source configuration, not an encoder, and the total is the number of
    // encoder instances for it.
    auto inst = tr2(d, "GetVideoEncoderInstances", el("ConfigurationToken", "VideoSourceConfigurationToken_1"));
    EXPECT_EQ(value(inst, "string(//*[local-name()='Total'])"), "2") << body_of(inst);
}

// Changes the first encoder to H265 at 640 by 480, then expects those values in the stream
// addresses, so the order of the two parts matters.
TEST(SoapTr2, EncoderOptionsSettingsAndStreamAddresses)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_open_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();

    auto opts = tr2(d, "GetVideoEncoderConfigurationOptions", el("ProfileToken", "ProfileToken_1"));
    // Picks entries by position, which makes the order of the options part of the check: JPEG is
    // first and H265 is fourth.
    EXPECT_EQ(value(opts, "concat(//*[local-name()='Options'][1]/*[local-name()='Encoding'],' ',"
                          "//*[local-name()='Options'][4]/*[local-name()='Encoding'],' ',"
                          "//*[local-name()='Options'][4]/@ProfilesSupported)"),
              "JPEG H265 Main Main10")
        << body_of(opts);

    // @Q@ marks the place of the quality value. The other fields have to stay valid, so that only
    // the quality decides between refusal and success.
    const std::string cfg = "<tr2:Configuration token=\"VideoEncoderConfigurationToken_1\" GovLength=\"30\" "
                            "Profile=\"Main\"><tt:Name>hevc</tt:Name><tt:Encoding>H265</tt:Encoding>"
                            "<tt:Resolution><tt:Width>640</tt:Width><tt:Height>480</tt:Height></tt:Resolution>"
                            "<tt:Quality>@Q@</tt:Quality></tr2:Configuration>";
    // Works on a copy, so cfg keeps its marker for the next call. The 3 is the length of the
    // marker, and the result is returned by value, not as a reference into the temporary.
    auto with_q = [&](const char *q) { return std::string(cfg).replace(cfg.find("@Q@"), 3, q); };
    EXPECT_EQ(fault_subcode(tr2(d, "SetVideoEncoderConfiguration", with_q("101"))), "ter:ConfigModify");
    // The stream addresses below carry this encoding and size, so going on after a failure would
    // only add misleading errors.
    ASSERT_EQ(status_of(tr2(d, "SetVideoEncoderConfiguration", with_q("50"))), 200);
    auto got = tr2(d, "GetVideoEncoderConfigurations", el("ConfigurationToken", "VideoEncoderConfigurationToken_1"));
    // The quality was sent as 50 and is reported with two decimals.
    EXPECT_EQ(value(got, "concat(//*[local-name()='Encoding'],' ',//*[local-name()='Width'],' ',"
                         "//*[local-name()='Quality'],' ',//*[local-name()='Configurations']/@GovLength)"),
              "H265 640 50.00 30")
        << body_of(got);

    // Ends at the colon, which leaves the port number out of the comparison.
    const std::string host = "127.0.0.1:";
    // "rtspmulticast" in lower case shows that protocol names compare without case. A name the
    // server does not know still gets an rtsp address, only without the transport part.
    struct {
        const char *protocol;
        const char *prefix;
        const char *transport;
    } rows[] = {
        {"RtspUnicast", "rtsp://", "&t=unicast&p=udp"},
        {"rtspmulticast", "rtsp://", "&t=multicast&p=udp"},
        {"RTSP", "rtsp://", "&t=unicast&p=rtsp"},
        {"RtspOverHttp", "http://", "&t=unicast&p=http"},
        {"Other", "rtsp://", ""},
    };
    for (const auto &r : rows) {
        auto uri = value(tr2(d, "GetStreamUri", el("Protocol", r.protocol) + el("ProfileToken", "ProfileToken_1")),
                         "string(//*[local-name()='Uri'])");
        EXPECT_EQ(uri.rfind(r.prefix + host, 0), 0u) << uri;
        // With an empty transport the searched text becomes "/test.mp4&ve=H265...", which proves
        // that nothing stands between the file name and the encoder part.
        EXPECT_NE(uri.find(std::string("/test.mp4") + r.transport + "&ve=H265&w=640&h=480"), std::string::npos)
            << r.protocol << ": " << uri;
    }
    auto snap = value(tr2(d, "GetSnapshotUri", el("ProfileToken", "ProfileToken_2")), "string(//*[local-name()='Uri'])");
    // The snapshot address is compared as a whole: the device's own base address, then the path
    // with the profile token.
    EXPECT_EQ(snap, d.base + "/snapshot/ProfileToken_2");
}

// Reads each limit from the options, creates entries until the server refuses, and checks that the
// refused one was not stored.
TEST(SoapTr2, MasksAndOsdsStopAtTheirAnnouncedMaxima)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_open_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();

    auto maskopts = tr2(d, "GetMaskOptions");
    // Taking the limit from the device keeps the test independent of the number. std::stoi throws
    // on an empty text, so a missing element ends the test with a failure.
    const int max_masks = std::stoi(value(maskopts, "string(//*[local-name()='MaxMasks'])"));
    std::string first, fault;
    // Runs at most one time more than the limit and stops at the first fault. With a limit of 4,
    // rounds 0 to 3 succeed and round 4 is refused. The bound also ends the loop if no refusal
    // ever comes.
    for (int i = 0; i <= max_masks && fault.empty(); i++) {
        // Creation does not keep the token sent along; the check below expects a generated one
        // that begins with MaskToken_.
        auto r = tr2(d, "CreateMask", mask(4, "VideoSourceConfigurationToken_1", "ignored"));
        if (status_of(r) == 200 && first.empty())
            first = value(r, "string(//*[local-name()='Token'])");
        fault = fault_subcode(r);
    }
    EXPECT_EQ(fault, "ter:MaxMasks");
    EXPECT_EQ(first.rfind("MaskToken_", 0), 0u);
    EXPECT_EQ(value(tr2(d, "GetMasks"), "count(//*[local-name()='Masks'])"), std::to_string(max_masks));
    EXPECT_EQ(value(tr2(d, "GetMasks", el("Token", first)), "count(//*[local-name()='Masks'])"), "1");
    // An empty polygon gets a different fault here than in CreateMask, which answers
    // InvalidPolygon: this one has no second subcode.
    EXPECT_EQ(fault_of(body_of(tr2(d, "SetMask", mask(0, "VideoSourceConfigurationToken_1", first)))),
              "s:Sender|ter:InvalidArgVal||InvalidArgVal");
    EXPECT_EQ(status_of(tr2(d, "SetMask", mask(3, "VideoSourceConfigurationToken_1", first))), 200);
    // The mask was created with four points, so 3 shows that the new polygon replaced the old one
    // and was not added to it.
    EXPECT_EQ(value(tr2(d, "GetMasks", el("Token", first)), "count(//*[local-name()='Point'])"), "3");
    EXPECT_EQ(status_of(tr2(d, "DeleteMask", el("Token", first))), 200);
    // Also shows that the changes made through SetMask did not create further masks.
    EXPECT_EQ(value(tr2(d, "GetMasks"), "count(//*[local-name()='Masks'])"), std::to_string(max_masks - 1));

    auto osdopts = tr2(d, "GetOSDOptions");
    const int max_osds = std::stoi(value(osdopts, "string(//*[local-name()='MaximumNumberOfOSDs']/@Total)"));
    // Carries no token, so each sending of this same text asks for a new OSD.
    const std::string osd = "<tr2:OSD><tt:VideoSourceConfigurationToken>VideoSourceConfigurationToken_1"
                            "</tt:VideoSourceConfigurationToken><tt:Type>Text</tt:Type><tt:Position><tt:Type>"
                            "UpperLeft</tt:Type></tt:Position><tt:TextString><tt:Type>Plain</tt:Type><tt:PlainText>"
                            "hi</tt:PlainText></tt:TextString></tr2:OSD>";
    // fault still holds the mask refusal. Without clearing it the loop condition would be false at
    // once and no OSD would be created.
    fault.clear();
    for (int i = 0; i <= max_osds && fault.empty(); i++)
        fault = fault_subcode(tr2(d, "CreateOSD", osd));
    EXPECT_EQ(fault, "ter:MaxOSDs");
    EXPECT_EQ(value(tr2(d, "GetOSDs"), "count(//*[local-name()='OSDs'])"), std::to_string(max_osds));
    // Lets the server filter by configuration and compares that with a count filtered by XPath
    // from the full list, so the check holds for any limit.
    EXPECT_EQ(value(tr2(d, "GetOSDs", el("ConfigurationToken", "VideoSourceConfigurationToken_1")),
                    "count(//*[local-name()='OSDs'])"),
              value(tr2(d, "GetOSDs"), "count(//*[local-name()='OSDs'][*[local-name()='VideoSourceConfigurationToken']"
                                       "='VideoSourceConfigurationToken_1'])"));
}
