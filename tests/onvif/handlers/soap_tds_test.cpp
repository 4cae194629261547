// The device service's handlers against a running ozsvc: capabilities,
// date and time, system operations, scopes, users, storage and geo
// location; and the npm onvif client reading the device.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "oz_netns.h"
#include "soap_fixture.h"

using namespace soaptest;

namespace {

// Exercises the device service end to end by posting SOAP operations to a running device and
// comparing statuses, faults and values in the replies. Small helpers build the request fragments
// and cut single values out of the answers. Within a test the operations share one Device and run
// in order, so many checks rely on what earlier requests stored or failed to store. Some tests
// first write entries into the configuration text and then expect to see them in the replies. One
// test hands the talking to a node script, to show that an independent client can log in and read
// the device.
bool tools() { return oztest::have_program("curl") && oztest::have_program("xmllint"); }

// Matching on the local name makes the prefix chosen by the server irrelevant. If the name occurs
// more than once, the first in document order wins; if it is absent, the result is "".
std::string x(const oztest::RunResult &r, const std::string &local)
{
    return xpath(body_of(r), "string(//*[local-name()='" + local + "'])");
}

// Cuts the third field out of the text from fault_of. For
// "s:Receiver|ter:ActionNotSupported|ter:NoSuchService|No Such Service" the bars are at 10, 33 and
// 51, so 17 characters from 34 give "ter:NoSuchService". Text without any bar comes back whole, so
// a failed comparison prints what was really received.
std::string fault_sub(const oztest::RunResult &r)
{
    std::string f = fault_of(body_of(r));
    size_t a = f.find('|'), b = f.find('|', a + 1), c = f.find('|', b + 1);
    return (a == std::string::npos || c == std::string::npos) ? f : f.substr(b + 1, c - b - 1);
}

// An empty tz leaves the TimeZone element out altogether, which is a different request from
// sending an empty zone. The utc argument is finished XML or "". DaylightSavings is true in every
// request, and the read-back relies on that.
std::string set_dt(const std::string &type, const std::string &tz, const std::string &utc)
{
    return "<tds:SetSystemDateAndTime><tds:DateTimeType>" + type +
           "</tds:DateTimeType><tds:DaylightSavings>true</tds:DaylightSavings>" +
           (tz.empty() ? "" : "<tds:TimeZone><tt:TZ>" + tz + "</tt:TZ></tds:TimeZone>") + utc +
           "</tds:SetSystemDateAndTime>";
}

// Nothing is range checked, so month 0 or second 62 can be sent on purpose. The year is fixed at
// 2024, which lets the test see later that the clock did not take the time sent.
std::string utc(int mon, int day, int h, int m, int s)
{
    return "<tds:UTCDateTime><tt:Date><tt:Year>2024</tt:Year><tt:Month>" + std::to_string(mon) +
           "</tt:Month><tt:Day>" + std::to_string(day) + "</tt:Day></tt:Date><tt:Time><tt:Hour>" +
           std::to_string(h) + "</tt:Hour><tt:Minute>" + std::to_string(m) + "</tt:Minute><tt:Second>" +
           std::to_string(s) + "</tt:Second></tt:Time></tds:UTCDateTime>";
}

// An empty pw omits the Password element. CreateUsers must refuse such a user, while SetUser must
// take it as keeping the current password.
std::string user_xml(const std::string &name, const std::string &pw, const std::string &level)
{
    return "<tds:User><tt:Username>" + name + "</tt:Username>" +
           (pw.empty() ? "" : "<tt:Password>" + pw + "</tt:Password>") + "<tt:UserLevel>" + level +
           "</tt:UserLevel></tds:User>";
}

} // namespace

TEST(SoapTds, SystemCapabilitiesAndTime)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_open_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();

    // Capabilities: All by default and in any case; an unknown category
    // gets NoSuchService.
    for (const char *cat : {"", "<tds:Category>all</tds:Category>", "<tds:Category>Device</tds:Category>"}) {
        // The empty string sends GetCapabilities without a Category, which has to answer like
        // "all"; the lower case checks that case is ignored.
        auto r = tds(d, std::string("<tds:GetCapabilities>") + cat + "</tds:GetCapabilities>");
        EXPECT_EQ(status_of(r), 200) << cat;
        // The address must be the one the test connects to. The path goes through Device because
        // other sections of the answer can have an XAddr too.
        EXPECT_EQ(xpath(body_of(r), "string(//*[local-name()='Device']/*[local-name()='XAddr'])"),
                  d.base + "/onvif/device_service") << body_of(r);
    }
    auto bogus = tds(d, "<tds:GetCapabilities><tds:Category>Bogus</tds:Category></tds:GetCapabilities>");
    EXPECT_EQ(status_of(bogus), 400);
    EXPECT_EQ(fault_of(body_of(bogus)), "s:Receiver|ter:ActionNotSupported|ter:NoSuchService|No Such Service");
    auto svcs = tds(d, "<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>");
    // The device service must be listed exactly once, so both a missing and a doubled entry fail.
    EXPECT_EQ(xpath(body_of(svcs), "count(//*[local-name()='Service'][*[local-name()='Namespace']="
                                   "'http://www.onvif.org/ver10/device/wsdl'])"), "1") << body_of(svcs);

    // SetSystemDateAndTime: the checks, then the settings (never the clock).
    const struct {
        // The rows mark the limits: 30 February at second 61 is accepted, while second 62 and
        // month 0 are refused. Manual without any time is InvalidDateTime, but a time with parts
        // left out is MissingAttr. The zone "CET" lacks an offset and is refused; "CET-1CEST"
        // passes. The last row must stay an accepted one, because its zone and type are read back
        // below.
        std::string op;
        std::string fault;   // "" = accepted
    } dt[] = {
        {set_dt("NTP", "", ""), ""},
        {set_dt("Manual", "", ""), "ter:InvalidDateTime"},
        {set_dt("Manual", "", utc(2, 30, 23, 59, 61)), ""},
        {set_dt("Manual", "", utc(1, 1, 0, 0, 62)), "ter:InvalidDateTime"},
        {set_dt("Manual", "", utc(0, 1, 0, 0, 0)), "ter:InvalidDateTime"},
        {set_dt("Manual", "", "<tds:UTCDateTime><tt:Date><tt:Year>2024</tt:Year></tt:Date></tds:UTCDateTime>"),
         "ter:MissingAttr"},
        {set_dt("NTP", "CET", ""), "ter:InvalidTimeZone"},
        {set_dt("Manual", "CET-1CEST", utc(6, 1, 12, 0, 0)), ""},
    };
    for (const auto &c : dt) {
        auto r = tds(d, c.op);
        // fault_of joins all the parts of the fault, so a search finds the expected code in
        // whichever field it stands.
        if (c.fault.empty())
            EXPECT_EQ(status_of(r), 200) << c.op << body_of(r);
        else
            EXPECT_NE(fault_of(body_of(r)).find(c.fault), std::string::npos) << c.op << body_of(r);
    }
    auto now = tds(d, "<tds:GetSystemDateAndTime/>");
    // The zone came from the last row. The refused "CET" before it must not have been stored.
    EXPECT_EQ(x(now, "TZ"), "CET-1CEST");
    EXPECT_EQ(x(now, "DateTimeType"), "Manual");
    EXPECT_EQ(x(now, "DaylightSavings"), "true");
    EXPECT_NE(x(now, "Year"), "2024");   // the host's clock, not the time sent

    // Reboot and factory default answer at once and hold nothing back.
    EXPECT_EQ(x(tds(d, "<tds:SystemReboot/>"), "Message"), "Rebooting");
    // The limit of two seconds turns a device that went away or stalls after SystemReboot into a
    // quick failure.
    auto after = oztest::curl({"--max-time", "2", "-H", "Content-Type: application/soap+xml", "--data-binary",
                               envelope("<tds:GetDeviceInformation/>"), d.base + "/onvif/device_service"});
    EXPECT_EQ(status_of(after), 200) << after.out;
    // The requests that follow go to the same device, so they also show that a hard factory
    // default did not take the service down.
    EXPECT_EQ(status_of(tds(d, "<tds:SetSystemFactoryDefault><tds:FactoryDefault>Hard</tds:FactoryDefault>"
                               "</tds:SetSystemFactoryDefault>")), 200);
    EXPECT_EQ(fault_sub(tds(d, "<tds:UpgradeSystemFirmware/>")), "ter:NotSupported");

    // LogType chooses the log; when it is left out, as in the next check, the system log is
    // expected.
    EXPECT_EQ(x(tds(d, "<tds:GetSystemLog><tds:LogType>access</tds:LogType></tds:GetSystemLog>"), "String"),
              "test access log");
    EXPECT_EQ(x(tds(d, "<tds:GetSystemLog/>"), "String"), "test system log");
    auto uris = tds(d, "<tds:GetSystemUris/>");
    // Both addresses must start with the base the test itself uses, so that a client can follow
    // them from where it connected.
    EXPECT_EQ(x(uris, "SupportInfoUri"), d.base + "/SupportInfo");
    EXPECT_EQ(x(tds(d, "<tds:StartFirmwareUpgrade/>"), "UploadUri"), d.base + "/FirmwareUpgrade");
}

TEST(SoapTds, ScopesUsersStorageAndGeo)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    // This configuration has accounts, so the calls below pass credentials, apart from the one
    // that wants to see the challenge.
    Device d(k_auth_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    const std::string adm = "admin:adm1n-pw";
    // The predicate is pasted straight after the element name and so must bring its own square
    // brackets. The scopes are fetched anew on every call, and the count is compared as text.
    auto count_scopes = [&](const std::string &pred) {
        return xpath(body_of(tds(d, "<tds:GetScopes/>", adm)), "count(//*[local-name()='Scopes']" + pred + ")");
    };
    const std::string fixed_scope = "onvif://www.onvif.org/location/fixed";
    const std::string standard = "onvif://www.onvif.org/Profile/Streaming";

    // Scopes: the standard ones always listed once; add, set, remove.
    EXPECT_EQ(count_scopes("[*[local-name()='ScopeItem']='" + standard + "']"), "1");
    // Naming a scope that is fixed is not an error for AddScopes. The count of 1 for it further
    // down shows that no second copy was made.
    EXPECT_EQ(status_of(tds(d, "<tds:AddScopes><tds:ScopeItem>onvif://www.onvif.org/a</tds:ScopeItem>"
                               "<tds:ScopeItem>" + fixed_scope + "</tds:ScopeItem></tds:AddScopes>", adm)), 200);
    EXPECT_EQ(count_scopes("[*[local-name()='ScopeItem']='onvif://www.onvif.org/a']"), "1");
    // The removable scope is named first and the fixed one second. If removal went along item by
    // item, the first would be gone by the time the fault is raised; the count after this requires
    // it to be still there.
    EXPECT_EQ(fault_sub(tds(d, "<tds:RemoveScopes><tds:ScopeItem>onvif://www.onvif.org/a</tds:ScopeItem>"
                               "<tds:ScopeItem>" + fixed_scope + "</tds:ScopeItem></tds:RemoveScopes>", adm)),
              "ter:FixedScope");
    EXPECT_EQ(count_scopes("[*[local-name()='ScopeItem']='onvif://www.onvif.org/a']"), "1");
    EXPECT_EQ(fault_sub(tds(d, "<tds:RemoveScopes><tds:ScopeItem>onvif://nope</tds:ScopeItem></tds:RemoveScopes>", adm)),
              "ter:NoScope");
    // An empty SetScopes replaces the configurable scopes with nothing. The fixed ones are not
    // part of that and must remain.
    EXPECT_EQ(status_of(tds(d, "<tds:SetScopes/>", adm)), 200);
    EXPECT_EQ(count_scopes("[*[local-name()='ScopeDef']='Configurable']"), "0");
    EXPECT_EQ(count_scopes("[*[local-name()='ScopeItem']='" + fixed_scope + "']"), "1");

    // Users.
    const struct {
        // The rows depend on each other. Three letters are too short for a name and four are
        // enough; 100 characters are too long for a password and 99 are accepted. The fourth row
        // creates abcd and then clashes on oper, and the fifth needs that abcd to exist, so that
        // ghost is the one name missing.
        std::string op;
        std::string fault;
    } users[] = {
        {"<tds:CreateUsers>" + user_xml("abc", "pw", "User") + "</tds:CreateUsers>", "ter:UsernameTooShort"},
        {"<tds:CreateUsers>" + user_xml("abcd", "", "User") + "</tds:CreateUsers>", "ter:Password"},
        {"<tds:CreateUsers>" + user_xml("abcd", std::string(100, 'p'), "User") + "</tds:CreateUsers>",
         "ter:PasswordTooLong"},
        {"<tds:CreateUsers>" + user_xml("abcd", std::string(99, 'p'), "User") + user_xml("oper", "x", "User") +
             "</tds:CreateUsers>", "ter:UsernameClash"},
        {"<tds:DeleteUsers><tds:Username>abcd</tds:Username><tds:Username>ghost</tds:Username></tds:DeleteUsers>",
         "ter:UsernameMissing"},
        {"<tds:SetUser>" + user_xml("ghost", "x", "User") + "</tds:SetUser>", "ter:UsernameMissing"},
    };
    for (const auto &u : users)
        EXPECT_EQ(fault_sub(tds(d, u.op, adm)), u.fault) << u.op;
    // abcd was created before the clash, and survived the failed delete.
    auto list = body_of(tds(d, "<tds:GetUsers/>", adm));
    // Creating works user by user, so abcd stays although the request as a whole faulted. Deleting
    // is all or nothing, so the missing ghost must have kept abcd from being removed.
    EXPECT_EQ(xpath(list, "count(//*[local-name()='User'][*[local-name()='Username']='abcd'])"), "1") << list;
    // Passwords must not come back in the list, neither the configured one of the administrator
    // nor the 99 letters just set for abcd.
    EXPECT_EQ(list.find("adm1n-pw"), std::string::npos);
    EXPECT_EQ(list.find(std::string(99, 'p')), std::string::npos);
    // SetUser without a password keeps it; with one it changes.
    EXPECT_EQ(status_of(tds(d, "<tds:SetUser>" + user_xml("viewer", "", "Operator") + "</tds:SetUser>", adm)), 200);
    // The old password still logs in although the level was changed, so the omitted element did
    // not blank it.
    EXPECT_EQ(status_of(tds(d, "<tds:GetDeviceInformation/>", "viewer:view-pw")), 200);
    EXPECT_EQ(status_of(tds(d, "<tds:SetUser>" + user_xml("viewer", "new-pw", "User") + "</tds:SetUser>", adm)), 200);
    // The old password must stop working right after the change, and the new one must work without
    // a restart.
    EXPECT_EQ(status_of(tds(d, "<tds:GetDeviceInformation/>", "viewer:view-pw")), 401);
    EXPECT_EQ(status_of(tds(d, "<tds:GetDeviceInformation/>", "viewer:new-pw")), 200);
    EXPECT_EQ(status_of(tds(d, "<tds:DeleteUsers><tds:Username>abcd</tds:Username></tds:DeleteUsers>", adm)), 200);

    // Hashing: SHA-256 alone leaves only its challenge.
    EXPECT_EQ(status_of(tds(d, "<tds:SetHashingAlgorithm><tds:Algorithm>SHA-256</tds:Algorithm>"
                               "</tds:SetHashingAlgorithm>", adm)), 200);
    // Sent without credentials so that the device answers with its challenge, whose headers are
    // part of the captured output.
    auto challenge = tds(d, "<tds:GetDeviceInformation/>");
    // Both checks are needed: the first shows that MD5 is no longer offered, the second that there
    // is a challenge at all, since an empty output would pass the first.
    EXPECT_EQ(challenge.out.find("algorithm=MD5"), std::string::npos) << challenge.out;
    EXPECT_NE(challenge.out.find("algorithm=SHA-256"), std::string::npos) << challenge.out;
    // curl answers the SHA-256 challenge.
    EXPECT_EQ(status_of(tds(d, "<tds:GetDeviceInformation/>", adm)), 200);
}

TEST(SoapTds, StorageGeoAndRelays)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_open_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    // The same request is sent three times, so the tokens can differ only through the device's own
    // numbering. The password is there to be searched for in the listing.
    const std::string create = "<tds:CreateStorageConfiguration><tds:StorageConfiguration type=\"NFS\">"
                               "<tds:LocalPath>/rec</tds:LocalPath><tds:User><tds:UserName>u</tds:UserName>"
                               "<tds:Password>secret-pw</tds:Password></tds:User></tds:StorageConfiguration>"
                               "</tds:CreateStorageConfiguration>";
    EXPECT_EQ(x(tds(d, create), "Token"), "StorageConfigurationToken_1");
    EXPECT_EQ(x(tds(d, create), "Token"), "StorageConfigurationToken_2");
    EXPECT_EQ(status_of(tds(d, "<tds:DeleteStorageConfiguration><tds:Token>StorageConfigurationToken_1</tds:Token>"
                               "</tds:DeleteStorageConfiguration>")), 200);
    // Token 1 is free again by now, but numbers are not reused: after 1 and 2 the next is 3. A
    // client holding the old token therefore cannot end up at a different storage.
    EXPECT_EQ(x(tds(d, create), "Token"), "StorageConfigurationToken_3");
    auto all = tds(d, "<tds:GetStorageConfigurations/>");
    // Three were created and one deleted, which leaves tokens 2 and 3.
    EXPECT_EQ(xpath(body_of(all), "count(//*[local-name()='StorageConfigurations'])"), "2");
    // The search covers the whole output, so the password may not turn up in any element or
    // attribute.
    EXPECT_EQ(all.out.find("secret-pw"), std::string::npos);
    EXPECT_EQ(fault_sub(tds(d, "<tds:GetStorageConfiguration><tds:Token>StorageConfigurationToken_1</tds:Token>"
                               "</tds:GetStorageConfiguration>")), "ter:NoConfig");

    std::string locs;
    // Makes e0 to e10, eleven entries with distinct names, so the refusal is about their number
    // and not about duplicates.
    for (int i = 0; i < 11; i++)
        locs += "<tds:Location Entity=\"e" + std::to_string(i) + "\" Token=\"t\" Fixed=\"false\"/>";
    EXPECT_EQ(fault_sub(tds(d, "<tds:SetGeoLocation>" + locs + "</tds:SetGeoLocation>")), "ter:TooManyEntries");
    // SetGeoLocation replaces the list with these two, one fixed and one not, as the starting
    // point for the delete below.
    EXPECT_EQ(status_of(tds(d, "<tds:SetGeoLocation><tds:Location Entity=\"a\" Token=\"t\" Fixed=\"true\"/>"
                               "<tds:Location Entity=\"b\" Token=\"t\" Fixed=\"false\"/></tds:SetGeoLocation>")), 200);
    // The removable b comes before the fixed a, so a delete that worked item by item would drop b
    // before faulting. The count of 2 after it requires the request to be refused as a whole.
    EXPECT_EQ(fault_sub(tds(d, "<tds:DeleteGeoLocation><tds:Location Entity=\"b\" Token=\"t\"/>"
                               "<tds:Location Entity=\"a\" Token=\"t\"/></tds:DeleteGeoLocation>")), "ter:Fixed");
    EXPECT_EQ(xpath(body_of(tds(d, "<tds:GetGeoLocation/>")), "count(//*[local-name()='Location'])"), "2");

    // An unknown token must be refused; the call at the end of the test does the same with a known
    // one and must succeed.
    EXPECT_EQ(fault_sub(tds(d, "<tds:SetRelayOutputState><tds:RelayOutputToken>r1</tds:RelayOutputToken>"
                               "<tds:LogicalState>active</tds:LogicalState></tds:SetRelayOutputState>")),
              "ter:RelayToken");
    EXPECT_EQ(status_of(tds(d, "<tds:SetRelayOutputSettings><tds:RelayOutputToken>RelayOutputToken_1"
                               "</tds:RelayOutputToken><tds:Properties><tt:Mode>Monostable</tt:Mode>"
                               "<tt:DelayTime>PT7S</tt:DelayTime><tt:IdleState>open</tt:IdleState></tds:Properties>"
                               "</tds:SetRelayOutputSettings>")), 200);
    auto relays = body_of(tds(d, "<tds:GetRelayOutputs/>"));
    // One joined string checks the token and the three properties together. PT7S is the seconds
    // form of an XML duration and must come back as it was sent.
    EXPECT_EQ(xpath(relays, "concat(//*[local-name()='RelayOutputs']/@token,'|',//*[local-name()='Mode'],'|',"
                            "//*[local-name()='DelayTime'],'|',//*[local-name()='IdleState'])"),
              "RelayOutputToken_1|Monostable|PT7S|open") << relays;
    EXPECT_EQ(status_of(tds(d, "<tds:SetRelayOutputState><tds:RelayOutputToken>RelayOutputToken_1</tds:RelayOutputToken>"
                               "<tds:LogicalState>active</tds:LogicalState></tds:SetRelayOutputState>")), 200);
}

// The device IO counts that GetCapabilities and GetServices announce are
// the numbers of things in the lists the other operations read.
TEST(SoapTds, DeviceIoCountsFollowTheLists)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    // Must be done before the Device is created, so that the service starts in the new namespace.
    if (!oztest::enter_private_netns())
        GTEST_SKIP() << "needs root to make a network namespace";
    std::string cfg = on_loopback(k_open_cfg);
    const char *const relay =
        "<tt:Properties><tt:Mode>Bistable</tt:Mode><tt:DelayTime>PT1S</tt:DelayTime>"
        "<tt:IdleState>open</tt:IdleState></tt:Properties>";
    // Collects two relays, three digital inputs, two serial ports and one video output. The checks
    // below expect these numbers, so a change to a list here needs the same change there.
    std::string lists;
    for (const char *t : {"relay_a", "relay_b"})
        lists += std::string("<RelayOutputs token=\"") + t + "\">" + relay + "</RelayOutputs>";
    for (const char *t : {"door", "window", "gate"})
        lists += std::string("<DigitalInputs token=\"") + t + "\" IdleState=\"open\"></DigitalInputs>";
    for (const char *t : {"com_1", "com_2"})
        lists += std::string("<SerialPorts token=\"") + t + "\"><Configuration token=\"" + t +
                 "\" type=\"RS232\"><tmd:BaudRate>9600</tmd:BaudRate></Configuration></SerialPorts>";
    lists += "<VideoOutputs token=\"screen_out\"><tt:Resolution><tt:Width>1920</tt:Width>"
             "<tt:Height>1080</tt:Height></tt:Resolution></VideoOutputs>";
    // The 9 is the length of "</config>". The closing tag is replaced by the lists followed by the
    // tag again, which puts them inside the root element. The tag must be present, as replace
    // throws when given npos.
    cfg.replace(cfg.find("</config>"), 9, lists + "</config>");
    Device d(cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();

    // The prefix x is bound to the namespace passed in, which lets one function call operations of
    // both the device and the media service. The result is the count as text, ready to compare
    // with what the capabilities say.
    auto count = [&](const std::string &path, const std::string &op, const std::string &ns, const char *item) {
        auto r = post(d, path, envelope("<x:" + op + " xmlns:x=\"" + ns + "\"/>"));
        EXPECT_EQ(status_of(r), 200) << op << r.out;
        return xpath(body_of(r), std::string("count(//*[local-name()='") + item + "'])");
    };
    const std::string trt = "http://www.onvif.org/ver10/media/wsdl";
    const std::string relays = count("/onvif/device_service", "GetRelayOutputs",
                                     "http://www.onvif.org/ver10/device/wsdl", "RelayOutputs");
    // Audio outputs and the sources are not set by this test, so their numbers are asked from the
    // media service instead of being written down here.
    const std::string audio_outs = count("/onvif/media_service", "GetAudioOutputs", trt, "AudioOutputs");
    const std::string video_srcs = count("/onvif/media_service", "GetVideoSources", trt, "VideoSources");
    const std::string audio_srcs = count("/onvif/media_service", "GetAudioSources", trt, "AudioSources");
    // Ties the comparison to the configuration. Without it, a count that was wrong in the same way
    // on both sides would pass.
    EXPECT_EQ(relays, "2");

    auto caps = body_of(tds(d, "<tds:GetCapabilities/>"));
    // The item must be a direct child of the named section, because RelayOutputs appears under
    // both DeviceIO and IO.
    auto cap = [&](const char *section, const char *item) {
        return xpath(caps, std::string("string(//*[local-name()='") + section + "']/*[local-name()='" + item + "'])");
    };
    EXPECT_EQ(cap("DeviceIO", "RelayOutputs"), relays) << caps;
    EXPECT_EQ(cap("DeviceIO", "AudioOutputs"), audio_outs);
    EXPECT_EQ(cap("DeviceIO", "VideoSources"), video_srcs);
    EXPECT_EQ(cap("DeviceIO", "AudioSources"), audio_srcs);
    EXPECT_EQ(cap("DeviceIO", "VideoOutputs"), "1");
    EXPECT_EQ(cap("IO", "RelayOutputs"), relays);
    // The IO section counts the digital inputs under a different name; three were configured.
    EXPECT_EQ(cap("IO", "InputConnectors"), "3");

    // The device IO service's own capabilities carry serial ports and
    // digital inputs too.
    auto svcs = body_of(tds(d, "<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>"));
    // The path ends in "/@" so that an attribute name can be added to it: the counts are
    // attributes here, while GetCapabilities gives them as elements.
    const std::string io = "//*[local-name()='Service'][*[local-name()='Namespace']="
                           "'http://www.onvif.org/ver10/deviceIO/wsdl']//*[local-name()='Capabilities']/@";
    // With the lists above this reads "2|3|2|1|" followed by the audio output count. A missing
    // attribute would leave its field empty and so fail the comparison.
    EXPECT_EQ(xpath(svcs, "concat(" + io + "RelayOutputs,'|'," + io + "DigitalInputs,'|'," + io + "SerialPorts,'|'," +
                              io + "VideoOutputs,'|'," + io + "AudioOutputs)"),
              relays + "|3|2|1|" + audio_outs) << svcs;
}

TEST(SoapTds, OnvifClientReadsTheDevice)
{
    std::string modules = oztest::source_dir() + "/tests/node/node_modules";
    // The client package is optional on the machine, so its absence skips the test instead of
    // failing it.
    if (!oztest::have_program("node") || access((modules + "/onvif").c_str(), R_OK) != 0)
        GTEST_SKIP() << "node or the npm onvif client is missing";
    Device d(k_auth_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    std::string script = oztest::source_dir() + "/tests/onvif/handlers/soap_peer_client.js";
    // WS-Security, then HTTP Digest answering the device's challenges.
    for (const char *how : {"wss", "digest"}) {
        // The script gets the module directory, port, user, password and way of logging in, in
        // that order. The limit of 30 seconds keeps a client that hangs from holding up the run.
        auto r = oztest::run({"node", script, modules, std::to_string(d.port), "viewer", "view-pw", how}, "",
                             std::chrono::seconds(30));
        // Stops the test at the first way that fails, since the text checks below need a finished
        // run.
        ASSERT_EQ(r.exit_code, 0) << how << r.out << r.err;
        EXPECT_NE(r.out.find("\"manufacturer\":\"Tovarindesoft\""), std::string::npos) << how << r.out;
        EXPECT_NE(r.out.find("onvif/device_service"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("onvif://www.onvif.org/Profile/Streaming"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"services\":"), std::string::npos) << r.out;
    }

    // A wrong password is refused with the NotAuthorized fault.
    auto bad = oztest::run({"node", script, modules, std::to_string(d.port), "viewer", "wrong"}, "",
                           std::chrono::seconds(30));
    EXPECT_NE(bad.exit_code, 0) << bad.out;
    // Both streams are joined, so it does not matter on which of them the script reports the
    // error.
    EXPECT_NE((bad.out + bad.err).find("NotAuthorized"), std::string::npos) << bad.out << bad.err;
}

TEST(SoapTds, CertificatesComeFromTheKeyStore)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    std::string cfg = k_open_cfg;
    // Inserted in front of the closing tag, so the entries become children of the root. The
    // contents are short and different, which lets the check below tell which data belongs to
    // which certificate.
    cfg.insert(cfg.find("</config>"),
               "  <Certificates><tas:CertificateID>cert_1</tas:CertificateID><tas:KeyID>k</tas:KeyID>"
               "<tas:CertificateContent>MIIBszCCAVmgAwIBAgIU</tas:CertificateContent></Certificates>\n"
               "  <Certificates><tas:CertificateID>cert_2</tas:CertificateID><tas:KeyID>k</tas:KeyID>"
               "<tas:CertificateContent>MIIBAA==</tas:CertificateContent></Certificates>\n");
    Device d(cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();
    auto certs = body_of(tds(d, "<tds:GetCertificates/>"));
    // The brackets around each search matter: (//a)[2] is the second match in the whole document,
    // while //a[2] would ask for a second one under the same parent. Listing ID and data in turn
    // checks both the pairing and the order, cert_1 before cert_2.
    EXPECT_EQ(xpath(certs, "concat(count(//*[local-name()='NvtCertificate']),'|',"
                           "(//*[local-name()='CertificateID'])[1],'|',(//*[local-name()='Data'])[1],'|',"
                           "(//*[local-name()='CertificateID'])[2],'|',(//*[local-name()='Data'])[2])"),
              "2|cert_1|MIIBszCCAVmgAwIBAgIU|cert_2|MIIBAA==")
        << certs;
    auto status = body_of(tds(d, "<tds:GetCertificatesStatus/>"));
    // The first number counts the entries and the second those whose Status is true, so "2|2"
    // means that both certificates are reported as enabled.
    EXPECT_EQ(xpath(status, "concat(count(//*[local-name()='CertificateStatus']),'|',"
                            "count(//*[local-name()='Status'][.='true']))"),
              "2|2")
        << status;
}
