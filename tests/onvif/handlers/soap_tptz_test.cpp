// The PTZ service's handlers against a running ozsvc on its default model
// (two profiles sharing one PTZ configuration on one node with generic
// spaces of -1..1, zoom position 0..1, at most 100 presets and 10 tours).

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "soap_fixture.h"

using namespace soaptest;

namespace {

// Shared by tptz() and by the GetNodes request that writes its own envelope.
const char kPtz[] = "/onvif/ptz_service";

// The unnamed namespace gives this file its own copy, so helpers of the same name in other test
// files do not clash when linked.
bool tools() { return oztest::have_program("curl") && oztest::have_program("xmllint"); }

// Declares the tptz prefix on the operation element, which lets children use it. With no children
// the operation element is sent empty, which is how a missing token is tested.
oztest::RunResult tptz(const Device &d, const std::string &op, const std::string &children = "")
{
    return post(d, kPtz,
                envelope("<tptz:" + op + " xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\">" + children + "</tptz:" +
                         op + ">"));
}

// Inserts v unescaped. The std::string around name is what lets the literals be joined with +.
std::string el(const char *name, const std::string &v) { return "<tptz:" + std::string(name) + ">" + v + "</tptz:" + name + ">"; }

// Gives text for counts and numbers too, so they are compared as strings.
std::string value(const oztest::RunResult &r, const std::string &expr) { return xpath(body_of(r), expr); }

// Stands first in the children of nearly every request, because the operations work on a profile.
// It is built from el() above it in this file, before any test runs.
const std::string kP1 = el("ProfileToken", "ProfileToken_1");

// Takes the coordinates as text, so a limit case such as "1.005" reaches the server exactly as
// written, without float formatting. elem is Position, Translation or Velocity, depending on the
// kind of move. A null zoom leaves the Zoom element out altogether rather than sending zero.
std::string pan_tilt(const char *elem, const char *x, const char *y, const char *zoom = nullptr)
{
    std::string v = "<tptz:" + std::string(elem) + "><tt:PanTilt x=\"" + x + "\" y=\"" + y + "\"/>";
    if (zoom)
        v += "<tt:Zoom x=\"" + std::string(zoom) + "\"/>";
    return v + "</tptz:" + elem + ">";
}

} // namespace

// Sends good and bad vectors and unknown tokens, then asks for the status to show that the
// accepted moves changed no position.
TEST(SoapTptz, MovesAreCheckedAgainstTheNodeSpacesAndNeverMove)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_open_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    // Pan 1.005 passes and 1.02 is refused, so the limit of 1 has a small tolerance. Zoom runs
    // from 0 in an absolute move, which refuses -0.5, but from -1 in a relative one, which accepts
    // -1 and refuses 1.5. The unknown profile of ContinuousMove comes with a valid velocity, so
    // only the token can cause the fault.
    struct {
        const char *op;
        std::string children;
        const char *subcode;   // "" success
    } rows[] = {
        {"AbsoluteMove", kP1 + pan_tilt("Position", "1.005", "0"), ""},
        {"AbsoluteMove", kP1 + pan_tilt("Position", "1.02", "0"), "ter:InvalidPosition"},
        {"AbsoluteMove", kP1 + pan_tilt("Position", "0", "-1.02"), "ter:InvalidPosition"},
        {"AbsoluteMove", kP1 + pan_tilt("Position", "0", "0", "-0.5"), "ter:InvalidPosition"},
        {"AbsoluteMove", kP1, ""},   // no vector passes
        {"RelativeMove", kP1 + pan_tilt("Translation", "-1", "1", "-1"), ""},
        {"RelativeMove", kP1 + pan_tilt("Translation", "0", "0", "1.5"), "ter:InvalidTranslation"},
        {"ContinuousMove", kP1 + pan_tilt("Velocity", "0.5", "-0.5"), ""},
        {"ContinuousMove", kP1 + pan_tilt("Velocity", "2", "0"), "ter:InvalidVelocity"},
        {"ContinuousMove", el("ProfileToken", "nope") + pan_tilt("Velocity", "0", "0"), "ter:NoProfile"},
        {"Stop", kP1, ""},
        {"Stop", el("ProfileToken", "nope"), "ter:NoProfile"},
        {"GotoHomePosition", kP1, ""},
        {"SetHomePosition", kP1, ""},
        {"GeoMove", kP1 + "<tptz:Target lon=\"1\" lat=\"2\"/>", ""},
        {"SendAuxiliaryCommand", kP1 + el("AuxiliaryData", "Wiper start"), ""},
        {"GetNode", el("NodeToken", "nope"), "ter:NoEntity"},
        {"GetConfiguration", el("PTZConfigurationToken", "nope"), "ter:NoConfig"},
        {"GetConfigurationOptions", el("ConfigurationToken", "nope"), "ter:NoConfig"},
        {"GetCompatibleConfigurations", el("ProfileToken", "nope"), "ter:NoProfile"},
        {"GetStatus", el("ProfileToken", "nope"), "ter:NoProfile"},
        {"GetPresets", el("ProfileToken", "nope"), "ter:NoProfile"},
        {"GotoPreset", kP1 + el("PresetToken", "nope"), "ter:NoToken"},
        {"SetPreset", kP1 + el("PresetToken", "nope"), "ter:NoToken"},
        {"GetPresetTour", kP1 + el("PresetTourToken", "nope"), "ter:NoToken"},
        {"GetPresetTourOptions", kP1 + el("PresetTourToken", "nope"), "ter:NoToken"},
        {"OperatePresetTour", kP1 + el("PresetTourToken", "nope"), "ter:NoToken"},
    };
    // All rows go to the same device in order. The checks are EXPECT, so one wrong row does not
    // hide the others.
    for (const auto &r : rows) {
        auto res = tptz(d, r.op, r.children);
        // A row with an empty subcode must answer 200, any other row 400.
        EXPECT_EQ(status_of(res), r.subcode[0] ? 400 : 200) << r.op << " " << r.children << "\n" << body_of(res);
        EXPECT_EQ(fault_subcode(res), r.subcode) << r.op << " " << r.children;
    }
    // Sent without a ProfileToken. The third field of the expected text, the second subcode, is
    // empty for this fault, so the whole fault is compared and not just that subcode.
    auto missing = tptz(d, "GetStatus");
    EXPECT_EQ(fault_of(body_of(missing)), "s:Sender|ter:MissingAttr||Missing Attribute");
    // An unknown operation is blamed on the receiver, unlike the missing token above, which is
    // blamed on the sender.
    EXPECT_EQ(fault_of(body_of(tptz(d, "NoSuchOperation"))), "s:Receiver|ter:ActionNotSupported||Action Not Implemented");

    // Several moves were accepted before this, among them one to pan 1.005, and the position still
    // reads zero on both axes.
    auto st = tptz(d, "GetStatus", kP1);
    EXPECT_EQ(value(st, "string(//*[local-name()='Position']/*[local-name()='PanTilt']/@x)"), "0.0");
    EXPECT_EQ(value(st, "string(//*[local-name()='Position']/*[local-name()='Zoom']/@x)"), "0.0");
    EXPECT_EQ(value(st, "string(//*[local-name()='MoveStatus']/*[local-name()='PanTilt'])"), "IDLE");
    EXPECT_EQ(value(st, "string(//*[local-name()='MoveStatus']/*[local-name()='Zoom'])"), "IDLE");

    // Any prefix and case reaches GetNodes.
    auto nodes = post(d, kPtz, envelope("<x:getnodes xmlns:x=\"http://www.onvif.org/ver20/ptz/wsdl\"/>"));
    EXPECT_EQ(value(nodes, "count(//*[local-name()='PTZNode'])"), "1") << body_of(nodes);
    EXPECT_EQ(value(nodes, "string(//*[local-name()='PTZNode']/@FixedHomePosition)"), "false");
}

// Creates, renames, lists, fills up and removes presets of the first profile, and checks that the
// second profile is not affected.
TEST(SoapTptz, PresetsAreKeptPerProfileUpToTheNodeMaximum)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_open_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    // With neither token nor name, SetPreset creates a preset and makes up both; the checks below
    // look at their fixed beginnings.
    auto made = tptz(d, "SetPreset", kP1);
    ASSERT_EQ(status_of(made), 200) << body_of(made);
    std::string token = value(made, "string(//*[local-name()='PresetToken'])");
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means the
    // token starts with this text.
    EXPECT_EQ(token.rfind("PTZPresetToken_", 0), 0u) << token;
    auto list = tptz(d, "GetPresets", kP1);
    EXPECT_EQ(value(list, "string(//*[local-name()='Preset']/@token)"), token);
    EXPECT_EQ(value(list, "string(//*[local-name()='Preset']/*[local-name()='Name'])").rfind("PTZPresetName_", 0), 0u);

    // Naming an existing token changes that preset in place and returns the same token. A second
    // preset here would upset the count in the loop below.
    auto renamed = tptz(d, "SetPreset", kP1 + el("PresetName", "Door") + el("PresetToken", token));
    EXPECT_EQ(value(renamed, "string(//*[local-name()='PresetToken'])"), token);
    list = tptz(d, "GetPresets", kP1);
    EXPECT_EQ(value(list, "string(//*[local-name()='Preset']/*[local-name()='Name'])"), "Door");
    // The preset holds the position at the time of the call, which is zero because nothing has
    // moved.
    EXPECT_EQ(value(list, "string(//*[local-name()='PTZPosition']/*[local-name()='PanTilt']/@x)"), "0.0");
    EXPECT_EQ(status_of(tptz(d, "GotoPreset", kP1 + el("PresetToken", token))), 200);
    // The other profile has none.
    EXPECT_EQ(value(tptz(d, "GetPresets", el("ProfileToken", "ProfileToken_2")), "count(//*[local-name()='Preset'])"),
              "0");

    // The node announces 100 presets: the 101st is refused.
    for (int i = 1; i < 100; i++)
        ASSERT_EQ(status_of(tptz(d, "SetPreset", kP1)), 200) << i;
    // One preset was made at the start and the loop added 99, so 1 + 99 = 100 are stored before
    // this call.
    EXPECT_EQ(fault_subcode(tptz(d, "SetPreset", kP1)), "ter:TooManyPresets");
    // The refused call must not have added an entry.
    EXPECT_EQ(value(tptz(d, "GetPresets", kP1), "count(//*[local-name()='Preset'])"), "100");

    EXPECT_EQ(status_of(tptz(d, "RemovePreset", kP1 + el("PresetToken", token))), 200);
    // The token is gone after the first removal, so repeating it is a fault and not a silent
    // success.
    EXPECT_EQ(fault_subcode(tptz(d, "RemovePreset", kP1 + el("PresetToken", token))), "ter:NoToken");
    // Removal brought the count down to 99, so there is room for one more.
    EXPECT_EQ(status_of(tptz(d, "SetPreset", kP1)), 200);
}

// Fills the profile with tours up to the limit, then starts, changes and removes the first one.
TEST(SoapTptz, PresetToursAreCreatedOperatedAndLimited)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_open_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    std::string first;
    for (int i = 0; i < 10; i++) {
        auto r = tptz(d, "CreatePresetTour", kP1);
        // ASSERT ends the test at the first refused creation, since the limit check below needs
        // all ten tours in place.
        ASSERT_EQ(status_of(r), 200) << body_of(r);
        if (i == 0)
            first = value(r, "string(//*[local-name()='PresetTourToken'])");
    }
    // The loop made tours 0 to 9, so this is the eleventh against a maximum of ten.
    EXPECT_EQ(fault_subcode(tptz(d, "CreatePresetTour", kP1)), "ter:TooManyPresetTours");
    // The requests that follow address the tour by this token and would prove nothing with an
    // empty one.
    ASSERT_FALSE(first.empty());
    const std::string tour = el("PresetTourToken", first);

    EXPECT_EQ(status_of(tptz(d, "OperatePresetTour", kP1 + tour + el("Operation", "Start"))), 200);
    auto got = tptz(d, "GetPresetTour", kP1 + tour);
    EXPECT_EQ(value(got, "string(//*[local-name()='Status']/*[local-name()='State'])"), "Touring") << body_of(got);
    // The reply is deliberately not checked. What counts is the effect: an operation word the
    // server does not know takes the tour from Touring to Idle.
    tptz(d, "OperatePresetTour", kP1 + tour + el("Operation", "Bogus"));
    got = tptz(d, "GetPresetTour", kP1 + tour);
    EXPECT_EQ(value(got, "string(//*[local-name()='Status']/*[local-name()='State'])"), "Idle");

    // Here the tour is named by the token attribute of the PresetTour element, not by a
    // PresetTourToken element as in the other calls. The new content is a name and a single spot
    // that goes to the home position and stays 7 seconds.
    auto mod = tptz(d, "ModifyPresetTour",
                    kP1 + "<tptz:PresetTour token=\"" + first +
                        "\"><tt:Name>Round</tt:Name><tt:TourSpot><tt:PresetDetail><tt:Home>true</tt:Home>"
                        "</tt:PresetDetail><tt:StayTime>PT7S</tt:StayTime></tt:TourSpot></tptz:PresetTour>");
    EXPECT_EQ(status_of(mod), 200) << body_of(mod);
    got = tptz(d, "GetPresetTour", kP1 + tour);
    EXPECT_EQ(value(got, "string(//*[local-name()='PresetTour']/*[local-name()='Name'])"), "Round") << body_of(got);
    EXPECT_EQ(value(got, "count(//*[local-name()='TourSpot'])"), "1");

    // The tour token is optional: without one the options are returned, while an unknown one is a
    // NoToken fault.
    auto opts = tptz(d, "GetPresetTourOptions", kP1);
    EXPECT_EQ(status_of(opts), 200) << body_of(opts);
    EXPECT_EQ(value(opts, "string(//*[local-name()='StayTime']/*[local-name()='Max'])"), "PT100S");

    EXPECT_EQ(status_of(tptz(d, "RemovePresetTour", kP1 + tour)), 200);
    EXPECT_EQ(fault_subcode(tptz(d, "GetPresetTour", kP1 + tour)), "ter:NoToken");
    // Ten were created and one removed, which leaves nine.
    EXPECT_EQ(value(tptz(d, "GetPresetTours", kP1), "count(//*[local-name()='PresetTour'])"), "9");
}

// Tries three refused changes and one accepted change of the same configuration, then restarts the
// server to see that the accepted one survives.
TEST(SoapTptz, SetConfigurationStoresWhatItIsGivenAndChecksTheTimeout)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_open_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    auto cfgs = tptz(d, "GetConfigurations");
    std::string token = value(cfgs, "string(//*[local-name()='PTZConfiguration']/@token)");
    // The node the configuration already refers to, so that the accepted request passes the node
    // check.
    std::string node = value(cfgs, "string(//*[local-name()='NodeToken'])");
    ASSERT_FALSE(token.empty()) << body_of(cfgs);
    // Each request carries the name Moved, so a refused one that stored anything would show up in
    // the name. attrs goes straight behind the token's closing quote and must therefore begin with
    // a space.
    auto set = [&](const std::string &node_token, const std::string &extra, const char *attrs = "") {
        return tptz(d, "SetConfiguration",
                    "<tptz:PTZConfiguration token=\"" + token + "\"" + attrs + "><tt:Name>Moved</tt:Name>"
                    "<tt:NodeToken>" + node_token + "</tt:NodeToken>" + extra + "</tptz:PTZConfiguration>" +
                    el("ForcePersistence", "true"));
    };
    // Zero seconds is below the allowed range and 101 seconds is above it; the options read
    // further down give 100 seconds as the maximum.
    EXPECT_EQ(fault_subcode(set(node, "<tt:DefaultPTZTimeout>PT0S</tt:DefaultPTZTimeout>")), "ter:ConfigModify");
    EXPECT_EQ(fault_subcode(set(node, "<tt:DefaultPTZTimeout>PT101S</tt:DefaultPTZTimeout>")), "ter:ConfigModify");
    // The timeout is left out here, so the unknown node alone causes the refusal.
    EXPECT_EQ(fault_subcode(set("nope", "")), "ter:ConfigModify");
    auto same = tptz(d, "GetConfiguration", el("PTZConfigurationToken", token));
    // Checks all three refusals at once, before the accepted request sets this very name.
    EXPECT_NE(value(same, "string(//*[local-name()='Name'])"), "Moved");

    auto ok = set(node, "<tt:DefaultPTZTimeout>PT7S</tt:DefaultPTZTimeout>", " MoveRamp=\"3\"");
    ASSERT_EQ(status_of(ok), 200) << body_of(ok);
    auto got = tptz(d, "GetConfiguration", el("PTZConfigurationToken", token));
    EXPECT_EQ(value(got, "string(//*[local-name()='Name'])"), "Moved");
    EXPECT_EQ(value(got, "string(//*[local-name()='DefaultPTZTimeout'])"), "PT7S");
    // Stored parts are marked present: GetConfiguration reports the ramp.
    EXPECT_EQ(value(got, "string(//*[local-name()='PTZConfiguration']/@MoveRamp)"), "3") << body_of(got);
    auto opts = tptz(d, "GetConfigurationOptions", el("ConfigurationToken", token));
    // The announced maximum agrees with the refusal of PT101S above.
    EXPECT_EQ(value(opts, "string(//*[local-name()='PTZTimeout']/*[local-name()='Max'])"), "PT100S");

    // An orderly stop writes onvifrun.cfg; the next start reads it back.
    d.svc.stop(SIGINT);
    // The same directory lets the new process find the saved file, and the same port lets requests
    // made through d reach it unchanged. The first process has to be stopped before this.
    oztest::Child again = oztest::start_ozsvc(d.dir, d.port);
    ASSERT_TRUE(again.running()) << again.output();
    // The process that took the change is gone, so these values can only come from what it saved.
    got = tptz(d, "GetConfiguration", el("PTZConfigurationToken", token));
    EXPECT_EQ(value(got, "string(//*[local-name()='Name'])"), "Moved") << body_of(got);
    EXPECT_EQ(value(got, "string(//*[local-name()='DefaultPTZTimeout'])"), "PT7S");
    EXPECT_EQ(value(got, "string(//*[local-name()='PTZConfiguration']/@MoveRamp)"), "3");
}
