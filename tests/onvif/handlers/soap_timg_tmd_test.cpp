// The imaging and device IO services' handlers against a running ozsvc on
// its default model (one video source with brightness and the other levels
// 0..100; one relay, one digital input, one serial port, one audio output).

#include <gtest/gtest.h>

#include <string>

#include "soap_fixture.h"

using namespace soaptest;

namespace {

// Each test asks this first and skips when either program is absent, so a machine without them
// shows a skip rather than a failure.
bool tools() { return oztest::have_program("curl") && oztest::have_program("xmllint"); }

// Puts children inside an element named after the operation and declares the service's prefix on
// that element, so children may use the same prefix. The text goes in unescaped, so callers must
// pass well-formed XML.
oztest::RunResult call(const Device &d, const char *path, const char *prefix, const char *ns, const std::string &op,
                       const std::string &children)
{
    // The copy as std::string makes the + chain below work, since a literal and a char pointer
    // cannot be added.
    std::string p(prefix);
    return post(d, path,
                envelope("<" + p + ":" + op + " xmlns:" + p + "=\"" + ns + "\">" + children + "</" + p + ":" + op +
                         ">"));
}

oztest::RunResult timg(const Device &d, const std::string &op, const std::string &children = "")
{
    return call(d, "/onvif/image_service", "timg", "http://www.onvif.org/ver20/imaging/wsdl", op, children);
}

oztest::RunResult tmd(const Device &d, const std::string &op, const std::string &children = "")
{
    return call(d, "/onvif/deviceio_service", "tmd", "http://www.onvif.org/ver10/deviceIO/wsdl", op, children);
}

// Wraps v as it stands, without escaping, so v may hold further elements. el("tmd", "Token",
// "nope") gives <tmd:Token>nope</tmd:Token>.
std::string el(const char *prefix, const char *name, const std::string &v)
{
    std::string t = std::string(prefix) + ":" + name;
    return "<" + t + ">" + v + "</" + t + ">";
}

// The result is text even for count() and numbers, so callers compare with strings such as "0" or
// "5.00".
std::string value(const oztest::RunResult &r, const std::string &expr) { return xpath(body_of(r), expr); }

// children is an owned string because the rows build it at run time from tokens the device
// reported.
struct row {
    const char *op;
    std::string children;
    const char *subcode;   // "" success, "-" a fault without a second Subcode (MissingAttr)
};

using service_fn = oztest::RunResult (*)(const Device &, const std::string &, const std::string &);

// Sends the rows in order to one device, so what an accepted row stores is still there for later
// rows and for the test after the call. The checks are EXPECT, so a wrong row is reported and the
// rest still run.
void expect_rows(const Device &d, service_fn svc, const std::vector<row> &rows)
{
    for (const auto &r : rows) {
        auto res = svc(d, r.op, r.children);
        // Both "-" and a real subcode count as a fault here; only the empty string stands for
        // success.
        bool fault = r.subcode[0] != '\0';
        EXPECT_EQ(status_of(res), fault ? 400 : 200) << r.op << " " << r.children << "\n" << body_of(res);
        // A "-" row expects an empty subcode, just as a success row does, so the status check
        // above is what tells the two apart.
        EXPECT_EQ(fault_subcode(res), r.subcode[0] == '-' ? "" : r.subcode) << r.op << " " << r.children;
    }
}

} // namespace

// Takes a source token from the media service, runs the table of accepted and refused requests,
// then reads the settings back to see which of those requests left a trace.
TEST(SoapTimg, SettingsAreCheckedStoredAndReported)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_open_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    std::string src = value(post(d, "/onvif/media_service",
                                 envelope("<trt:GetVideoSources xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"/>")),
                            "string(//*[local-name()='VideoSources']/@token)");
    // Without a real token the rows meant to succeed would fail for an unrelated reason, so the
    // test ends here.
    ASSERT_FALSE(src.empty());
    const std::string vs = el("timg", "VideoSourceToken", src), nope = el("timg", "VideoSourceToken", "nope");
    // settings and focus both put the valid source token in front, so only the inner part of a
    // request can be at fault.
    auto settings = [&](const std::string &inner) { return vs + "<timg:ImagingSettings>" + inner + "</timg:ImagingSettings>"; };
    auto focus = [&](const std::string &inner) { return vs + "<timg:Focus>" + inner + "</timg:Focus>"; };
    // An unknown source is NoSource for some operations and NoVideoSource for others. Leaving out
    // the token or the settings element gives the plain missing fault. Focus speeds 1.0 and 5.0
    // pass while 0.5 and 5.5 do not. Brightness 100.005 passes and 100.02 is refused, so the upper
    // limit of 100 has a small tolerance. The last row puts a good Sharpness before the bad
    // Brightness, which shows whether a request is checked as a whole before it is stored.
    expect_rows(d, timg, {
        {"GetImagingSettings", nope, "ter:NoSource"},
        {"GetOptions", nope, "ter:NoSource"},
        {"Stop", nope, "ter:NoSource"},
        {"Move", nope + "<timg:Focus><tt:Continuous><tt:Speed>2</tt:Speed></tt:Continuous></timg:Focus>", "ter:NoSource"},
        {"SetImagingSettings", nope + "<timg:ImagingSettings/>", "ter:NoSource"},
        {"GetMoveOptions", nope, "ter:NoVideoSource"},
        {"GetStatus", nope, "ter:NoVideoSource"},
        {"GetPresets", nope, "ter:NoVideoSource"},
        {"GetCurrentPreset", nope, "ter:NoVideoSource"},
        {"SetCurrentPreset", nope, "ter:NoVideoSource"},
        {"SetImagingSettings", vs, "-"},
        {"SetImagingSettings", "<timg:ImagingSettings/>", "-"},
        {"GetImagingSettings", "", "-"},
        {"Move", focus("<tt:Continuous><tt:Speed>1.0</tt:Speed></tt:Continuous>"), ""},
        {"Move", focus("<tt:Continuous><tt:Speed>5.0</tt:Speed></tt:Continuous>"), ""},
        {"Move", focus("<tt:Continuous><tt:Speed>0.5</tt:Speed></tt:Continuous>"), "ter:SettingsInvalid"},
        {"Move", focus("<tt:Continuous><tt:Speed>5.5</tt:Speed></tt:Continuous>"), "ter:SettingsInvalid"},
        {"Move", focus("<tt:Absolute><tt:Position>1</tt:Position></tt:Absolute>"), "ter:NotSupported"},
        {"Move", focus("<tt:Relative><tt:Distance>1</tt:Distance></tt:Relative>"), "ter:NotSupported"},
        {"Stop", vs, ""},
        {"SetImagingSettings", settings("<tt:Brightness>100.005</tt:Brightness>"), ""},
        {"SetImagingSettings", settings("<tt:Sharpness>10</tt:Sharpness><tt:Brightness>100.02</tt:Brightness>"),
         "ter:SettingsInvalid"},
    });
    // An unfinished expression: each use adds the quoted setting name and the closing "])".
    const std::string get = "//*[local-name()='ImagingSettings']/*[local-name()=";
    // Read after the table, so it holds the brightness from the accepted 100.005 row and serves as
    // the baseline for the later comparison.
    auto before = timg(d, "GetImagingSettings", vs);
    // Only the first three characters count, which leaves the reported decimals open.
    EXPECT_EQ(value(before, "string(" + get + "'Brightness'])").substr(0, 3), "100") << body_of(before);
    // The refused row asked for 10, so this must not begin with those digits. That relies on the
    // default sharpness not beginning with them either.
    std::string sharp = value(before, "string(" + get + "'Sharpness'])");
    EXPECT_NE(sharp.substr(0, 2), "10") << "the refused request stored nothing";

    ASSERT_EQ(status_of(timg(d, "SetImagingSettings", settings("<tt:Sharpness>10</tt:Sharpness>"))), 200);
    auto after = timg(d, "GetImagingSettings", vs);
    EXPECT_EQ(value(after, "string(" + get + "'Sharpness'])").substr(0, 2), "10");
    // Contrast and brightness were not in the request, so they must come back with exactly the
    // same text as before: a request changes only the settings it names.
    EXPECT_EQ(value(after, "string(" + get + "'Contrast'])"), value(before, "string(" + get + "'Contrast'])"));
    EXPECT_EQ(value(after, "string(" + get + "'Brightness'])"), value(before, "string(" + get + "'Brightness'])"));

    // The table has sent two accepted moves and a stop by now, yet the position is still zero and
    // the state idle.
    auto st = timg(d, "GetStatus", vs);
    EXPECT_EQ(value(st, "string(//*[local-name()='Position'])"), "0.0");
    EXPECT_EQ(value(st, "string(//*[local-name()='MoveStatus'])"), "IDLE");
    auto mo = timg(d, "GetMoveOptions", vs);
    // The same limit the Move rows ran into: 5.0 was accepted and 5.5 refused.
    EXPECT_EQ(value(mo, "string(//*[local-name()='Continuous']//*[local-name()='Max'])"), "5.00") << body_of(mo);
    // No absolute range is offered, in line with the NotSupported answer to an absolute Move.
    EXPECT_EQ(value(mo, "count(//*[local-name()='Absolute'])"), "0");
}

// Collects one real token of each kind, tries good and unknown tokens, then changes a relay and an
// input and reads both back.
TEST(SoapTmd, OutputsInputsSerialPortsAndRelayRouting)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_open_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    std::string relay = value(tmd(d, "GetRelayOutputs"), "string(//*[local-name()='RelayOutputs']/@token)");
    std::string input = value(tmd(d, "GetDigitalInputs"), "string(//*[local-name()='DigitalInputs']/@token)");
    std::string port = value(tmd(d, "GetSerialPorts"), "string(//*[local-name()='SerialPort']/@token)");
    // Audio outputs are listed as Token elements, while the three kinds above carry their token as
    // an attribute.
    std::string audio = value(tmd(d, "GetAudioOutputs"), "string(//*[local-name()='Token'])");
    ASSERT_FALSE(relay.empty() || input.empty() || port.empty() || audio.empty());
    // An unknown relay is NoConfig when options are asked for but RelayToken when something is
    // set. The options requests for relays and inputs also work without a token.
    // SetDigitalInputConfigurations answers success even for an unknown input.
    expect_rows(d, tmd, {
        {"GetVideoOutputConfiguration", el("tmd", "VideoOutputToken", "nope"), "ter:NoVideoOutput"},
        {"GetVideoOutputConfigurationOptions", el("tmd", "VideoOutputToken", "nope"), "ter:NoVideoOutput"},
        {"SetVideoOutputConfiguration", "<tmd:Configuration token=\"nope\"><tt:OutputToken>x</tt:OutputToken></tmd:Configuration>",
         "ter:NoVideoOutput"},
        {"GetAudioOutputConfiguration", el("tmd", "AudioOutputToken", "nope"), "ter:NoAudioOutput"},
        {"GetAudioOutputConfiguration", el("tmd", "AudioOutputToken", audio), ""},
        {"GetAudioOutputConfigurationOptions", el("tmd", "AudioOutputToken", audio), ""},
        {"GetRelayOutputOptions", el("tmd", "RelayOutputToken", "nope"), "ter:NoConfig"},
        {"GetRelayOutputOptions", "", ""},
        {"SetRelayOutputSettings", "<tmd:RelayOutput token=\"nope\"/>", "ter:RelayToken"},
        {"SetRelayOutputState", el("tmd", "RelayOutputToken", "nope"), "ter:RelayToken"},
        {"GetDigitalInputConfigurationOptions", el("tmd", "Token", "nope"), "ter:NoConfig"},
        {"GetDigitalInputConfigurationOptions", "", ""},
        {"GetSerialPortConfiguration", el("tmd", "SerialPortToken", "nope"), "ter:InvalidSerialPort"},
        {"GetSerialPortConfigurationOptions", el("tmd", "SerialPortToken", port), ""},
        {"SendReceiveSerialCommand", el("tmd", "Token", "nope"), "ter:InvalidSerialPort"},
        {"SetDigitalInputConfigurations", "<tmd:DigitalInputs token=\"nope\" IdleState=\"open\"/>", ""},
        {"GetVideoSources", "", ""},
        {"GetAudioSources", "", ""},
        {"GetServiceCapabilities", "", ""},
    });
    auto serial = tmd(d, "SendReceiveSerialCommand",
                      el("tmd", "Token", port) + "<tmd:SerialData><tt:String>AT</tt:String></tmd:SerialData>");
    // Counts the children of the response element: the command is answered, but with no data in
    // it.
    EXPECT_EQ(value(serial, "count(//*[local-name()='SendReceiveSerialCommandResponse']/*)"), "0") << body_of(serial);

    // Relay settings through device IO, read back with the device IO names.
    auto set = tmd(d, "SetRelayOutputSettings",
                   "<tmd:RelayOutput token=\"" + relay + "\"><tt:Properties><tt:Mode>Monostable</tt:Mode>"
                   "<tt:DelayTime>PT3S</tt:DelayTime><tt:IdleState>open</tt:IdleState></tt:Properties></tmd:RelayOutput>");
    EXPECT_EQ(status_of(set), 200) << body_of(set);
    auto relays = tmd(d, "GetRelayOutputs");
    // Searched as plain text because the XPath expressions use local-name(), which ignores the
    // prefix, and here the prefix is the point.
    EXPECT_NE(body_of(relays).find("<tmd:RelayOutputs token="), std::string::npos) << body_of(relays);
    EXPECT_EQ(value(relays, "string(//*[local-name()='DelayTime'])"), "PT3S");
    // The device service's GetRelayOutputs at the device IO address gets the device answer.
    auto dev = post(d, "/onvif/deviceio_service", envelope("<tds:GetRelayOutputs/>"));
    // The tds prefix in the reply shows that the request's own namespace form, not the address,
    // chose the answer.
    EXPECT_NE(body_of(dev).find("<tds:GetRelayOutputsResponse>"), std::string::npos) << body_of(dev);
    auto dev_state = post(d, "/onvif/deviceio_service",
                          envelope("<tds:SetRelayOutputState><tds:RelayOutputToken>" + relay +
                                   "</tds:RelayOutputToken><tds:LogicalState>inactive</tds:LogicalState>"
                                   "</tds:SetRelayOutputState>"));
    // The searched tag is left open at the end, so an empty self-closing response matches too.
    EXPECT_NE(body_of(dev_state).find("<tds:SetRelayOutputStateResponse"), std::string::npos) << body_of(dev_state);

    ASSERT_EQ(status_of(tmd(d, "SetDigitalInputConfigurations",
                            "<tmd:DigitalInputs token=\"" + input + "\" IdleState=\"open\"/>")), 200);
    // An unknown token was answered with 200 in the table as well, so only this read-back proves
    // that the idle state was stored.
    EXPECT_EQ(value(tmd(d, "GetDigitalInputs"), "string(//*[local-name()='DigitalInputs']/@IdleState)"), "open");
}
