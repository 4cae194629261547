// The access control and door control services of one running ozsvc whose
// configuration holds twelve areas (more than one page) and the default
// doors and access points: tables of requests with XPath expectations,
// paging, the door events seen through a pull point and the changes that
// an orderly stop saves and the next start reads back.

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "soap_fixture.h"

using namespace soaptest;
using steady = std::chrono::steady_clock;

namespace {

// Paths are appended to the device's base address, so they start with a slash and hold no host.
const char kTac[] = "/onvif/accesscontrol_service";
const char kTdc[] = "/onvif/doorcontrol_service";

// Twelve is two more than the ten items a reply may hold, so a full listing takes two pages. It
// also leaves the server above its limit of ten areas, which makes creating another one fail.
std::string twelve_areas()
{
    std::string areas;
    for (int i = 1; i <= 12; i++)
        areas += "  <Areas token=\"Zone" + std::to_string(i) + "\"><Name>Zone " + std::to_string(i) +
                 "</Name></Areas>\n";
    return areas;
}

std::string config()
{
    std::string cfg = k_open_cfg;
    // The areas go in just before the closing tag. That tag must be present, because insert throws
    // when find returns npos.
    cfg.insert(cfg.find("</config>"), twelve_areas());
    return cfg;
}

bool tools() { return oztest::have_program("curl") && oztest::have_program("xmllint"); }

// A request of either service: "tac:Op" or "tdc:Op" (with any attributes
// of its own after a space) and its children.
std::string op_xml(const std::string &op, const std::string &children)
{
    // The closing tag may not repeat attributes, so it takes op up to the first space:
    // "other:GetAreas xmlns:other=..." closes as "other:GetAreas". Without a space find gives npos
    // and the whole op is used.
    return "<" + op +
           " xmlns:tac=\"http://www.onvif.org/ver10/accesscontrol/wsdl\""
           " xmlns:tdc=\"http://www.onvif.org/ver10/doorcontrol/wsdl\">" +
           children + "</" + op.substr(0, op.find(' ')) + ">";
}

// Order and duplicates are kept, since some rows check how the answer follows the request.
std::string tokens(const char *prefix, std::vector<std::string> list)
{
    std::string s;
    for (const auto &t : list)
        s += "<" + std::string(prefix) + ":Token>" + t + "</" + prefix + ":Token>";
    return s;
}

// One token more than the ten allowed in a request. Access point and door requests get "Zone1" as
// well, although it names an area: the expected fault is about the number of tokens, not about
// what they name.
std::string eleven(const char *prefix)
{
    return tokens(prefix, std::vector<std::string>(11, "Zone1"));
}

// The innermost fault Subcode ("ter:NotFound"), "" for a success answer.
std::string subcode(const std::string &body)
{
    // Subcodes nest, and the inner Value comes later in the document, so the last one is the most
    // specific. The parentheses make last() count over the whole set instead of within each
    // parent.
    return xpath(body, "string((//*[local-name()='Subcode']/*[local-name()='Value'])[last()])");
}

// One server serves the whole suite, so what a test changes is still there for the next. Tests
// that add access points or doors remove them again, because later ones count the defaults and
// need room below the limits.
class AccessDoorServices : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without the tools no server is started; dev_ stays null and SetUp skips the tests before
        // they use it.
        if (tools())
            dev_ = std::make_unique<Device>(config());
    }
    // Ends the server with the suite instead of leaving it to the destruction of static objects at
    // exit.
    static void TearDownTestSuite() { dev_.reset(); }
    void SetUp() override
    {
        if (!tools())
            GTEST_SKIP() << "curl or xmllint missing";
        // Checked before each test, so a server that has died is reported here with its output,
        // not as a series of empty answers.
        ASSERT_TRUE(dev_ && dev_->ok()) << (dev_ ? dev_->svc.output() : "");
    }

    // Sends no credentials, which works because the configuration turns authentication off. The
    // HTTP status is dropped: faults are recognised by their Subcode in the body.
    static std::string call(const char *path, const std::string &op, const std::string &children = "")
    {
        auto r = post(*dev_, path, envelope(op_xml(op, children)));
        return body_of(r);
    }
    static std::string tac(const std::string &op, const std::string &children = "")
    {
        return call(kTac, "tac:" + op, children);
    }
    static std::string tdc(const std::string &op, const std::string &children = "")
    {
        return call(kTdc, "tdc:" + op, children);
    }
    // The result is text, so callers compare it with "10" and not 10. The name must match in full:
    // counting "Area" leaves out AreaInfo and AreaFrom.
    static std::string count(const std::string &body, const std::string &element)
    {
        return xpath(body, "count(//*[local-name()='" + element + "'])");
    }

    // A row: a request, an XPath over its answer and the value expected
    // (a fault's innermost Subcode when the expression is empty).
    struct row {
        const char *path;
        std::string op;
        std::string children;
        // With both expr and want empty, the row expects an answer without a fault.
        std::string expr;
        std::string want;
    };
    // Rows run in order against the same server, so one row can set up the state the next one
    // reads. A mismatch does not end the table; the trace names the request that failed.
    static void check(const std::vector<row> &rows)
    {
        for (const auto &r : rows) {
            SCOPED_TRACE(r.op + " " + r.children);
            std::string body = call(r.path, r.op, r.children);
            EXPECT_EQ(r.expr.empty() ? subcode(body) : xpath(body, r.expr), r.want) << body;
        }
    }

    static std::unique_ptr<Device> dev_;
};

std::unique_ptr<Device> AccessDoorServices::dev_;

// string() takes the first match in document order and gives "" when there is none, so an absent
// element and an empty one read the same.
std::string text(const std::string &element) { return "string(//*[local-name()='" + element + "'])"; }

} // namespace

// Nearly all of these requests read or are refused. The exception is the SetArea that renames
// Zone12, and the last row relies on it.
TEST_F(AccessDoorServices, AccessControlRequests)
{
    const std::string ap1 = "<tac:Token>AccessPointToken_1</tac:Token>";
    // Info and list reads by token skip unknown ones and answer a repeated one twice, hence 2 for
    // ap1, nope, ap1. State, Enable, Modify and Delete answer ter:NotFound instead. Create refuses
    // a token chosen by the client, and Set requires one. Set with a new token counts as a
    // creation, so Zone13 meets the area limit while the existing Zone12 is accepted.
    check({
        {kTac, "tac:GetServiceCapabilities", "", "string(//*[local-name()='Capabilities']/@MaxLimit)", "10"},
        {kTac, "tac:GetServiceCapabilities", "", "string(//*[local-name()='Capabilities']/@MaxAreas)", "10"},
        {kTac, "tac:GetAccessPointInfo", ap1 + "<tac:Token>nope</tac:Token>" + ap1,
         "count(//*[local-name()='AccessPointInfo'])", "2"},
        {kTac, "tac:GetAccessPointInfo", ap1, text("AreaFrom"), "Zone1"},
        {kTac, "tac:GetAccessPoints", "<tac:Token>nope</tac:Token>", "count(//*[local-name()='AccessPoint'])", "0"},
        {kTac, "tac:GetAccessPoints", ap1, text("Entity"), "DoorToken_1"},
        {kTac, "tac:GetAccessPoints", eleven("tac"), "", "ter:TooManyItems"},
        {kTac, "tac:GetAreaInfo", eleven("tac"), "", "ter:TooManyItems"},
        {kTac, "tac:GetAreas", tokens("tac", {"Zone3", "Zone1"}), "string((//*[local-name()='Area'])[2]/@token)",
         "Zone1"},
        {kTac, "tac:GetAreaList", "<tac:StartReference>nope</tac:StartReference>", "", "ter:InvalidStartReference"},
        {kTac, "tac:GetAccessPointInfoList", "<tac:StartReference>nope</tac:StartReference>", "",
         "ter:InvalidStartReference"},
        {kTac, "tac:GetAccessPointState", "<tac:Token>nope</tac:Token>", "", "ter:NotFound"},
        {kTac, "tac:EnableAccessPoint", "<tac:Token>nope</tac:Token>", "", "ter:NotFound"},
        {kTac, "tac:CreateAccessPoint", "<tac:AccessPoint token=\"mine\"><tac:Name>x</tac:Name></tac:AccessPoint>",
         "", "ter:InvalidArgVal"},
        {kTac, "tac:SetAccessPoint", "<tac:AccessPoint><tac:Name>x</tac:Name></tac:AccessPoint>", "",
         "ter:InvalidArgVal"},
        {kTac, "tac:ModifyAccessPoint", "<tac:AccessPoint token=\"nope\"><tac:Name>x</tac:Name></tac:AccessPoint>",
         "", "ter:NotFound"},
        {kTac, "tac:DeleteAccessPoint", "<tac:Token></tac:Token>", "", "ter:InvalidArgs"},
        {kTac, "tac:DeleteAccessPoint", "<tac:Token>nope</tac:Token>", "", "ter:NotFound"},
        {kTac, "tac:CreateArea", "<tac:Area token=\"mine\"><tac:Name>x</tac:Name></tac:Area>", "",
         "ter:InvalidArgVal"},
        {kTac, "tac:ModifyArea", "<tac:Area token=\"nope\"><tac:Name>x</tac:Name></tac:Area>", "", "ter:NotFound"},
        {kTac, "tac:DeleteArea", "<tac:Token>nope</tac:Token>", "", "ter:NotFound"},
        // Twelve areas from the configuration: no room for a new one.
        {kTac, "tac:CreateArea", "<tac:Area><tac:Name>x</tac:Name></tac:Area>", "", "ter:MaxAreas"},
        {kTac, "tac:SetArea", "<tac:Area token=\"Zone13\"><tac:Name>x</tac:Name></tac:Area>", "", "ter:MaxAreas"},
        {kTac, "tac:SetArea", "<tac:Area token=\"Zone12\"><tac:Name>Last</tac:Name></tac:Area>",
         "count(//*[local-name()='SetAreaResponse'])", "1"},
        // Any prefix before the operation name.
        {kTac, "other:GetAreas xmlns:other=\"urn:x\"", "<other:Token>Zone12</other:Token>", text("Name"), "Last"},
    });
}

TEST_F(AccessDoorServices, AccessPointLifeCycle)
{
    std::string created = tac("CreateAccessPoint", "<tac:AccessPoint><tac:Name>Gate</tac:Name>"
                                                   "<tac:Description>North</tac:Description>"
                                                   "<tac:Entity>DoorToken_2</tac:Entity>"
                                                   "<tac:AuthenticationProfileToken>Auth</tac:AuthenticationProfileToken>"
                                                   "</tac:AccessPoint>");
    std::string token = xpath(created, text("Token"));
    // rfind with position 0 tests for a prefix. The server chooses the rest of the token, and
    // every row below needs it, so a bad one ends the test here.
    ASSERT_EQ(token.rfind("AccessPointToken_", 0), 0u) << created;
    const std::string tok = "<tac:Token>" + token + "</tac:Token>";
    // A new access point starts disabled. Modify replaces the description as a whole: the profile
    // token left out of the request is gone afterwards, while the enabled state, which is not part
    // of it, survives.
    check({
        {kTac, "tac:GetAccessPointState", tok, text("Enabled"), "false"},
        {kTac, "tac:GetAccessPoints", tok, text("AuthenticationProfileToken"), "Auth"},
        {kTac, "tac:EnableAccessPoint", tok, "count(//*[local-name()='EnableAccessPointResponse'])", "1"},
        {kTac, "tac:GetAccessPointState", tok, text("Enabled"), "true"},
        {kTac, "tac:ModifyAccessPoint",
         "<tac:AccessPoint token=\"" + token + "\"><tac:Name>Gate 2</tac:Name></tac:AccessPoint>",
         "count(//*[local-name()='ModifyAccessPointResponse'])", "1"},
        {kTac, "tac:GetAccessPointInfo", tok, text("Name"), "Gate 2"},
        {kTac, "tac:GetAccessPoints", tok, text("AuthenticationProfileToken"), ""},
        {kTac, "tac:GetAccessPointState", tok, text("Enabled"), "true"},   // Modify keeps the bit
        {kTac, "tac:DisableAccessPoint", tok, "count(//*[local-name()='DisableAccessPointResponse'])", "1"},
        {kTac, "tac:GetAccessPointState", tok, text("Enabled"), "false"},
        {kTac, "tac:DeleteAccessPoint", tok, "count(//*[local-name()='DeleteAccessPointResponse'])", "1"},
        {kTac, "tac:GetAccessPoints", tok, "count(//*[local-name()='AccessPoint'])", "0"},
    });

    // Up to ten access points, then the limit's fault; a Set of an
    // existing one still succeeds.
    std::vector<std::string> made;
    // Two default access points leave room for eight more, so the ninth attempt must bring the
    // fault that ends the loop.
    for (;;) {
        std::string r = tac("CreateAccessPoint", "<tac:AccessPoint><tac:Name>n</tac:Name></tac:AccessPoint>");
        if (!subcode(r).empty()) {
            EXPECT_EQ(subcode(r), "ter:MaxAccessPoints");
            break;
        }
        made.push_back(xpath(r, text("Token")));
        // Keeps the loop finite: if a ninth creation succeeds, the test stops here.
        ASSERT_LE(made.size(), 8u);
    }
    EXPECT_EQ(made.size(), 8u);
    EXPECT_EQ(count(tac("GetAccessPointInfoList"), "AccessPointInfo"), "10");
    // A Set with an unknown token would add an eleventh access point and is refused. The next one
    // names an existing token, replaces it and leaves the number at ten.
    EXPECT_EQ(subcode(tac("SetAccessPoint", "<tac:AccessPoint token=\"AP-new\"><tac:Name>n</tac:Name></tac:AccessPoint>")),
              "ter:MaxAccessPoints");
    EXPECT_EQ(subcode(tac("SetAccessPoint", "<tac:AccessPoint token=\"" + made[0] +
                                                "\"><tac:Name>n</tac:Name></tac:AccessPoint>")),
              "");
    // Brings the server back to its two defaults. The last test needs this room to add its own
    // access point.
    for (const auto &t : made)
        EXPECT_EQ(subcode(tac("DeleteAccessPoint", "<tac:Token>" + t + "</tac:Token>")), "");
}

TEST_F(AccessDoorServices, ListsArePagedByMaxLimit)
{
    // Gives the first and last token of a page as "Zone1..Zone10". A page with one item shows its
    // token on both sides, and an empty page gives just "..".
    auto zones = [](const std::string &body, const char *element) {
        return xpath(body, "concat(string((//*[local-name()='" + std::string(element) +
                               "'])[1]/@token),'..',string((//*[local-name()='" + element + "'])[last()]/@token))");
    };
    std::string first = tac("GetAreaList", "<tac:Limit>10</tac:Limit>");
    EXPECT_EQ(count(first, "Area"), "10");
    EXPECT_EQ(zones(first, "Area"), "Zone1..Zone10");
    // The reference is the token of the first item not yet sent. Handing it back unchanged
    // continues the list without a gap or a repeat: ten areas, then the remaining two.
    std::string next = xpath(first, text("NextStartReference"));
    EXPECT_EQ(next, "Zone11");
    std::string rest = tac("GetAreaList", "<tac:Limit>10</tac:Limit><tac:StartReference>" + next +
                                              "</tac:StartReference>");
    EXPECT_EQ(zones(rest, "Area"), "Zone11..Zone12");
    // The last page carries no reference, which is how a client knows to stop.
    EXPECT_EQ(count(rest, "NextStartReference"), "0");

    // Without a Limit, or with one above MaxLimit, a reply still holds ten.
    for (const char *limit : {"", "<tac:Limit>50</tac:Limit>"}) {
        std::string page = tac("GetAreaInfoList", limit);
        EXPECT_EQ(count(page, "AreaInfo"), "10") << limit;
        EXPECT_EQ(xpath(page, text("NextStartReference")), "Zone11");
    }
    // The start reference is inclusive: three items from Zone4 are Zone4, Zone5 and Zone6, and
    // Zone7 is next.
    std::string small = tac("GetAreaInfoList", "<tac:Limit>3</tac:Limit><tac:StartReference>Zone4</tac:StartReference>");
    EXPECT_EQ(zones(small, "AreaInfo"), "Zone4..Zone6");
    EXPECT_EQ(xpath(small, text("NextStartReference")), "Zone7");
    // A negative limit is raised to one item; it is neither a fault nor an empty page.
    std::string one = tac("GetAreaInfoList", "<tac:Limit>-5</tac:Limit>");
    EXPECT_EQ(count(one, "AreaInfo"), "1");

    std::string ap = tac("GetAccessPointList", "<tac:Limit>1</tac:Limit>");
    EXPECT_EQ(count(ap, "AccessPoint"), "1");
    EXPECT_EQ(xpath(ap, text("NextStartReference")), "AccessPointToken_2");
    // Starting at the second of two doors fills the page with the final item, so no reference
    // follows even though the limit was reached.
    std::string doors = tdc("GetDoorInfoList", "<tdc:Limit>1</tdc:Limit><tdc:StartReference>DoorToken_2"
                                               "</tdc:StartReference>");
    EXPECT_EQ(zones(doors, "DoorInfo"), "DoorToken_2..DoorToken_2");
    EXPECT_EQ(count(doors, "NextStartReference"), "0");
    // Expects just the two default doors, so a test that runs earlier must not leave one behind.
    EXPECT_EQ(count(tdc("GetDoorList"), "Door"), "2");
}

TEST_F(AccessDoorServices, DoorControlRequests)
{
    const std::string d2 = "<tdc:Token>DoorToken_2</tdc:Token>";
    const std::string mode = text("DoorMode");
    // After the refused requests the table walks DoorToken_2 through its modes, with each command
    // followed by a read of the result. The releases differ: from a lock down the door becomes
    // Locked, from a lock open it becomes Unlocked. The walk ends in Locked.
    check({
        {kTdc, "tdc:GetServiceCapabilities", "", "string(//*[local-name()='Capabilities']/@MaxDoors)", "10"},
        {kTdc, "tdc:GetDoors", d2, text("DoorType"), "pt:Door"},
        {kTdc, "tdc:GetDoorInfo", d2 + "<tdc:Token>nope</tdc:Token>" + d2, "count(//*[local-name()='DoorInfo'])",
         "2"},
        {kTdc, "tdc:GetDoors", eleven("tdc"), "", "ter:TooManyItems"},
        {kTdc, "tdc:GetDoorList", "<tdc:StartReference>nope</tdc:StartReference>", "", "ter:InvalidStartReference"},
        {kTdc, "tdc:GetDoorState", "<tdc:Token>nope</tdc:Token>", "", "ter:NotFound"},
        {kTdc, "tdc:LockDoor", "<tdc:Token>nope</tdc:Token>", "", "ter:NotFound"},
        {kTdc, "tdc:UnlockDoor", d2, "count(//*[local-name()='UnlockDoorResponse'])", "1"},
        {kTdc, "tdc:GetDoorState", d2, mode, "Unlocked"},
        {kTdc, "tdc:BlockDoor", d2, "", ""},
        {kTdc, "tdc:GetDoorState", d2, mode, "Blocked"},
        {kTdc, "tdc:LockDownReleaseDoor", d2, "", ""},   // never locked down: Locked all the same
        {kTdc, "tdc:GetDoorState", d2, mode, "Locked"},
        {kTdc, "tdc:LockOpenDoor", d2, "", ""},
        {kTdc, "tdc:GetDoorState", d2, mode, "LockedOpen"},
        {kTdc, "tdc:LockOpenReleaseDoor", d2, "", ""},
        {kTdc, "tdc:GetDoorState", d2, mode, "Unlocked"},
        {kTdc, "tdc:DoubleLockDoor", d2, "", ""},
        {kTdc, "tdc:GetDoorState", d2, mode, "DoubleLocked"},
        {kTdc, "tdc:LockDoor", d2, "", ""},
        {kTdc, "tdc:GetDoorState", d2, mode, "Locked"},
        {kTdc, "tdc:CreateDoor", "<tdc:Door token=\"mine\"><tdc:Name>x</tdc:Name></tdc:Door>", "",
         "ter:InvalidArgVal"},
        {kTdc, "tdc:ModifyDoor", "<tdc:Door token=\"nope\"><tdc:Name>x</tdc:Name></tdc:Door>", "", "ter:NotFound"},
        {kTdc, "tdc:DeleteDoor", "<tdc:Token/>", "", "ter:InvalidArgs"},
    });

    // A door made over ONVIF is Unknown and has only the capabilities it
    // was given: a command it lacks fails, as AccessDoor does.
    std::string created = tdc("CreateDoor", "<tdc:Door><tdc:Name>Side</tdc:Name><tdc:Capabilities Lock=\"true\"/>"
                                            "<tdc:DoorType>pt:Door</tdc:DoorType><tdc:Timings><tdc:ReleaseTime>PT5S"
                                            "</tdc:ReleaseTime><tdc:OpenTime>PT10S</tdc:OpenTime></tdc:Timings>"
                                            "</tdc:Door>");
    std::string token = xpath(created, text("Token"));
    ASSERT_EQ(token.rfind("DoorToken_", 0), 0u) << created;
    const std::string tok = "<tdc:Token>" + token + "</tdc:Token>";
    // The door has just the Lock capability, so both AccessDoor and UnlockDoor are refused. The
    // full fault text is compared, reason included, so the two commands must fail in the same way.
    std::string access_fault = fault_of(tdc("AccessDoor", tok));
    EXPECT_NE(access_fault.find("ter:Failure"), std::string::npos) << access_fault;
    EXPECT_EQ(fault_of(tdc("UnlockDoor", tok)), access_fault) << "one fault for every command";
    // The refused UnlockDoor comes first and LockDoor then succeeds, which shows that the
    // capability decides. SetDoor replaces the name under the same token but must not reset the
    // mode. The final delete restores the two default doors.
    check({
        {kTdc, "tdc:GetDoorState", tok, mode, "Unknown"},
        {kTdc, "tdc:GetDoors", tok, text("OpenTime"), "PT10S"},
        {kTdc, "tdc:UnlockDoor", tok, "", "ter:Failure"},
        {kTdc, "tdc:LockDoor", tok, "", ""},
        {kTdc, "tdc:GetDoorState", tok, mode, "Locked"},
        {kTdc, "tdc:SetDoor", "<tdc:Door token=\"" + token + "\"><tdc:Name>Side 2</tdc:Name></tdc:Door>", "", ""},
        {kTdc, "tdc:GetDoorState", tok, mode, "Locked"},   // the state stays with the door
        {kTdc, "tdc:GetDoorInfo", tok, text("Name"), "Side 2"},
        {kTdc, "tdc:DeleteDoor", tok, "", ""},
        {kTdc, "tdc:GetDoorState", tok, "", "ter:NotFound"},
    });
}

namespace {

// The DoorMode states in the notification messages of a pull answer, in order.
std::string door_modes(const std::string &body)
{
    std::string modes;
    size_t p = 0;
    while ((p = body.find("tns1:Door/State/DoorMode", p)) != std::string::npos) {
        // Matches the text literally, so it depends on the attribute order and double quotes the
        // server writes.
        size_t v = body.find("Name=\"State\" Value=\"", p);
        if (v == std::string::npos)
            break;
        // Skips the 20 characters of the searched text to reach the value. Two messages give
        // "Accessed,Locked".
        v += 20;
        modes += (modes.empty() ? "" : ",") + body.substr(v, body.find('"', v) - v);
        // Moves past this message's topic; without it the same topic would be found again and the
        // loop would not end.
        p = v;
    }
    return modes;
}

} // namespace

TEST_F(AccessDoorServices, AccessDoorReturnsToLockedThroughAPullPoint)
{
    // The shared envelope does not declare the tev prefix, so the operation element brings its own
    // declaration.
    std::string sub = body_of(post(*dev_, "/onvif/event_service",
                                   envelope("<tev:CreatePullPointSubscription xmlns:tev=\"http://www.onvif.org/ver10/"
                                            "events/wsdl\"><tev:InitialTerminationTime>PT60S</tev:InitialTerminationTime>"
                                            "</tev:CreatePullPointSubscription>")));
    std::string address = xpath(sub, "string(//*[local-name()='SubscriptionReference']/*[local-name()='Address'])");
    // The answer holds a full address, but post puts the base in front itself, so just the part
    // from "/event_service/" on is kept.
    size_t path_at = address.find("/event_service/");
    ASSERT_NE(path_at, std::string::npos) << sub;
    const std::string path = address.substr(path_at);
    // The timeout is the longest wait for messages. The test counts on an early answer once one
    // arrives: otherwise a ten second pull would break the eight second bound below.
    auto pull = [&](int seconds) {
        return body_of(post(*dev_, path,
                            envelope("<tev:PullMessages xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\">"
                                     "<tev:Timeout>PT" + std::to_string(seconds) + "S</tev:Timeout>"
                                     "<tev:MessageLimit>20</tev:MessageLimit></tev:PullMessages>")));
    };
    const std::string d1 = "<tdc:Token>DoorToken_1</tdc:Token>";

    // Taken before the command, so the measured time covers the whole access period.
    auto t0 = steady::now();
    ASSERT_EQ(subcode(tdc("AccessDoor", d1 + "<tdc:AccessTime>PT1S</tdc:AccessTime>")), "");
    EXPECT_EQ(xpath(tdc("GetDoorState", d1), text("DoorMode")), "Accessed");
    std::string modes = door_modes(pull(10));
    // The first pull may bring Accessed alone or both changes together. A second pull is made just
    // in the first case; otherwise it would wait for a message that is not coming.
    if (modes == "Accessed")
        modes += "," + door_modes(pull(10));
    double back = std::chrono::duration<double>(steady::now() - t0).count();
    EXPECT_EQ(modes, "Accessed,Locked");
    EXPECT_GT(back, 1.5) << "the return comes about 3 s later";
    EXPECT_LT(back, 8.0);
    EXPECT_EQ(xpath(tdc("GetDoorState", d1), text("DoorMode")), "Locked");

    // LockDoor before the return: Locked once, and the return stays quiet.
    ASSERT_EQ(subcode(tdc("AccessDoor", d1)), "");
    // Sent while the door is still Accessed, so the lock takes the place of the pending return.
    ASSERT_EQ(subcode(tdc("LockDoor", d1)), "");
    modes = door_modes(pull(2));
    EXPECT_EQ(modes, "Accessed,Locked");
    // The pull has to outlast the cancelled return, or a late second Locked would go unseen. No
    // message within that time gives an empty list.
    EXPECT_EQ(door_modes(pull(8)), "") << "no second Locked from the replaced return";
    EXPECT_EQ(xpath(tdc("GetDoorState", d1), text("DoorMode")), "Locked");
}

// Runs last: it restarts the suite's server.
TEST_F(AccessDoorServices, ChangesSurviveAStopAndStart)
{
    // Three deletions are needed for one creation: twelve minus three leaves nine, and the new
    // area makes ten, the limit. With two deleted, CreateArea would still be refused.
    for (const char *zone : {"Zone10", "Zone11", "Zone12"})
        ASSERT_EQ(subcode(tac("DeleteArea", std::string("<tac:Token>") + zone + "</tac:Token>")), "");
    // The escaped ampersand checks that special characters are written to the file and read back
    // intact.
    std::string area = tac("CreateArea", "<tac:Area><tac:Name>Yard</tac:Name>"
                                         "<tac:Description>Behind &amp; left</tac:Description></tac:Area>");
    std::string area_token = xpath(area, text("Token"));
    ASSERT_FALSE(area_token.empty()) << area;
    // Default access points are enabled and new ones disabled, so this one is switched off and
    // Turnstile on. Both then differ from their starting state, and a restart that lost the
    // setting would show.
    ASSERT_EQ(subcode(tac("DisableAccessPoint", "<tac:Token>AccessPointToken_2</tac:Token>")), "");
    // The token is unknown, so Set creates the access point under the name the client chose, tied
    // to the new area.
    ASSERT_EQ(subcode(tac("SetAccessPoint", "<tac:AccessPoint token=\"Turnstile\"><tac:Name>T</tac:Name>"
                                            "<tac:AreaFrom>" + area_token + "</tac:AreaFrom>"
                                            "<tac:AuthenticationProfileToken>AP9</tac:AuthenticationProfileToken>"
                                            "</tac:AccessPoint>")),
              "");
    ASSERT_EQ(subcode(tac("EnableAccessPoint", "<tac:Token>Turnstile</tac:Token>")), "");
    ASSERT_EQ(subcode(tdc("LockDownDoor", "<tdc:Token>DoorToken_2</tdc:Token>")), "");
    // No command is given to this door, so its mode should still read Unknown after the restart,
    // next to saved capabilities and timings.
    ASSERT_EQ(subcode(tdc("SetDoor", "<tdc:Door token=\"Back\"><tdc:Name>Back door</tdc:Name>"
                                     "<tdc:Capabilities Access=\"true\" Lock=\"true\"/><tdc:DoorType>pt:Door"
                                     "</tdc:DoorType><tdc:Timings><tdc:ReleaseTime>PT3S</tdc:ReleaseTime>"
                                     "<tdc:OpenTime>PT7S</tdc:OpenTime></tdc:Timings></tdc:Door>")),
              "");

    ASSERT_EQ(subcode(tdc("AccessDoor", "<tdc:Token>DoorToken_1</tdc:Token>")), "");   // its return is cut short
    // The stop follows at once, while DoorToken_1 is still Accessed. After the start it must read
    // Locked, not stay open with no return pending.
    ASSERT_NE(dev_->svc.stop(SIGINT), -1) << "an orderly stop writes onvifrun.cfg";
    // Starts again in the same directory, where the saved file lies; a new Device would get an
    // empty one. Keeping the port keeps base valid for the requests below.
    dev_->svc = oztest::start_ozsvc(dev_->dir, dev_->port);
    ASSERT_TRUE(dev_->ok()) << dev_->svc.output();

    // Zone12 is still in the configuration written at the beginning, so its absence shows that the
    // saved state wins over it. The new area is looked up by the token it had before the stop,
    // which must not change because Turnstile refers to it.
    check({
        {kTac, "tac:GetAreas", "<tac:Token>Zone12</tac:Token>", "count(//*[local-name()='Area'])", "0"},
        {kTac, "tac:GetAreas", "<tac:Token>" + area_token + "</tac:Token>", text("Description"), "Behind & left"},
        {kTac, "tac:GetAccessPointState", "<tac:Token>AccessPointToken_2</tac:Token>", text("Enabled"), "false"},
        {kTac, "tac:GetAccessPointState", "<tac:Token>AccessPointToken_1</tac:Token>", text("Enabled"), "true"},
        {kTac, "tac:GetAccessPointState", "<tac:Token>Turnstile</tac:Token>", text("Enabled"), "true"},
        {kTac, "tac:GetAccessPoints", "<tac:Token>Turnstile</tac:Token>", text("AuthenticationProfileToken"), "AP9"},
        {kTac, "tac:GetAccessPoints", "<tac:Token>Turnstile</tac:Token>", text("AreaFrom"), area_token},
        {kTdc, "tdc:GetDoorState", "<tdc:Token>DoorToken_2</tdc:Token>", text("DoorMode"), "LockedDown"},
        {kTdc, "tdc:GetDoorState", "<tdc:Token>DoorToken_1</tdc:Token>", text("DoorMode"), "Locked"},
        {kTdc, "tdc:GetDoorState", "<tdc:Token>DoorToken_2</tdc:Token>", text("DoorPhysicalState"), "Closed"},
        {kTdc, "tdc:GetDoors", "<tdc:Token>Back</tdc:Token>", text("OpenTime"), "PT7S"},
        {kTdc, "tdc:GetDoorState", "<tdc:Token>Back</tdc:Token>", text("DoorMode"), "Unknown"},
        {kTdc, "tdc:GetDoorInfo", "<tdc:Token>Back</tdc:Token>", "string(//*[local-name()='Capabilities']/@Access)",
         "true"},
    });
}
