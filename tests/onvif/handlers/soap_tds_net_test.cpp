// The device service's network settings against a running ozsvc: every
// change stays in the device model (the host is untouched) and is read back;
// the faults of the checks; the last serving ONVIF server stays on.

#include <gtest/gtest.h>

#include <string>

#include "oz_desktop.h"
#include "oz_netns.h"
#include "soap_fixture.h"

using namespace soaptest;

namespace {

// Sends SOAP requests for network settings to a running device and judges the answers by HTTP
// status, fault subcode and XPath value. The first test pushes a table of requests through one
// Device in order and then reads the settings back, so the reads depend on what the accepted rows
// left behind and on refused rows having changed nothing. The other two look at the protocol list:
// HTTP that must stay on, and the port reported for RTSP. Each test starts its own Device, so no
// settings carry over between tests.
bool tools() { return oztest::have_program("curl") && oztest::have_program("xmllint"); }

// In XPath, string() over no match is the empty string, so a missing element shows up as "" in a
// comparison, not as an error.
std::string value(const oztest::RunResult &r, const std::string &expr) { return xpath(body_of(r), expr); }

// The address goes in as given, so a host name can be passed to provoke the address fault. The
// prefix length is fixed at 24, which keeps the entries different in type and address alone.
std::string filter(const std::string &type, const std::string &v4)
{
    return "<tds:IPAddressFilter><tt:Type>" + type + "</tt:Type><tt:IPv4Address><tt:Address>" + v4 +
           "</tt:Address><tt:PrefixLength>24</tt:PrefixLength></tt:IPv4Address></tds:IPAddressFilter>";
}

} // namespace

TEST(SoapTdsNet, SettingsAreCheckedStoredAndReadBack)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    // One device serves the whole test. The rows below change its settings and the reads after the
    // loop see the result, so it must not be restarted in between.
    Device d(k_open_cfg);
    ASSERT_TRUE(d.ok()) << d.svc.output();

    struct {
        std::string op;
        const char *subcode;   // "" for success
    } rows[] = {
        {"<tds:SetHostname><tds:Name>bad_name</tds:Name></tds:SetHostname>", "ter:InvalidHostname"},
        {"<tds:SetHostname><tds:Name>cam-1.lab</tds:Name></tds:SetHostname>", ""},
        {"<tds:SetDNS><tds:FromDHCP>false</tds:FromDHCP><tds:DNSManual><tt:Type>IPv4</tt:Type>"
         "<tt:IPv4Address>192.0.2.300</tt:IPv4Address></tds:DNSManual></tds:SetDNS>",
         "ter:InvalidIPv4Address"},
        {"<tds:SetDNS><tds:FromDHCP>false</tds:FromDHCP><tds:DNSManual><tt:Type>IPv4</tt:Type>"
         "<tt:IPv4Address>192.0.2.53</tt:IPv4Address></tds:DNSManual></tds:SetDNS>",
         ""},
        {"<tds:SetNTP><tds:FromDHCP>false</tds:FromDHCP><tds:NTPManual><tt:Type>IPv6</tt:Type>"
         "<tt:IPv6Address>2001:db8::zz</tt:IPv6Address></tds:NTPManual></tds:SetNTP>",
         "ter:InvalidIPv6Address"},
        {"<tds:SetNetworkDefaultGateway><tds:IPv4Address>192.0.2.254</tds:IPv4Address></tds:SetNetworkDefaultGateway>",
         ""},
        {"<tds:SetDiscoveryMode><tds:DiscoveryMode>NonDiscoverable</tds:DiscoveryMode></tds:SetDiscoveryMode>", ""},
        {"<tds:SetNetworkProtocols><tds:NetworkProtocols><tt:Name>FTP</tt:Name><tt:Enabled>true</tt:Enabled>"
         "</tds:NetworkProtocols></tds:SetNetworkProtocols>",
         "ter:ServiceNotSupported"},
        {"<tds:SetIPAddressFilter>" + filter("Deny", "camera.example") + "</tds:SetIPAddressFilter>",
         "ter:InvalidIPv4Address"},
        {"<tds:SetIPAddressFilter>" + filter("Deny", "198.51.100.0") + "</tds:SetIPAddressFilter>", ""},
        {"<tds:AddIPAddressFilter>" + filter("Allow", "203.0.113.0") + "</tds:AddIPAddressFilter>", ""},
        {"<tds:RemoveIPAddressFilter>" + filter("Deny", "192.0.2.0") + "</tds:RemoveIPAddressFilter>",
         "ter:NoIPv4Address"},
        {"<tds:SetNetworkInterfaces><tds:InterfaceToken>nope</tds:InterfaceToken><tds:NetworkInterface>"
         "<tt:Enabled>true</tt:Enabled></tds:NetworkInterface></tds:SetNetworkInterfaces>",
         "ter:InvalidNetworkInterface"},
        {"<tds:GetDot11Status><tds:InterfaceToken>nope</tds:InterfaceToken></tds:GetDot11Status>",
         "ter:InvalidNetworkInterface"},
    };
    for (const auto &r : rows) {
        auto res = tds(d, r.op);
        // An empty subcode starts with the terminating zero, which selects 200; any other text
        // selects 400.
        EXPECT_EQ(status_of(res), r.subcode[0] ? 400 : 200) << r.op << "\n" << res.out;
        // Success rows are compared as well: they expect an empty subcode, so a fault inside a 200
        // answer fails here.
        EXPECT_EQ(fault_subcode(res), r.subcode) << r.op;
    }

    auto host = tds(d, "<tds:GetHostname/>");
    // This is the name from the second row; the refused bad_name must have left no trace.
    EXPECT_EQ(value(host, "string(//*[local-name()='Name'])"), "cam-1.lab");
    EXPECT_EQ(value(host, "string(//*[local-name()='FromDHCP'])"), "false");
    // The path goes through DNSManual so that an IPv4Address elsewhere in the answer cannot match.
    EXPECT_EQ(value(tds(d, "<tds:GetDNS/>"), "string(//*[local-name()='DNSManual']/*[local-name()='IPv4Address'])"),
              "192.0.2.53");
    EXPECT_EQ(value(tds(d, "<tds:GetNetworkDefaultGateway/>"), "string(//*[local-name()='IPv4Address'])"),
              "192.0.2.254");
    EXPECT_EQ(value(tds(d, "<tds:GetDiscoveryMode/>"), "string(//*[local-name()='DiscoveryMode'])"),
              "NonDiscoverable");
    auto f = tds(d, "<tds:GetIPAddressFilter/>");
    // Set sent Deny and the later Add sent Allow; the filter has to report the first one still.
    EXPECT_EQ(value(f, "string(//*[local-name()='Type'])"), "Deny") << "Add keeps the type";
    EXPECT_EQ(value(f, "count(//*[local-name()='IPv4Address'])"), "2");
    EXPECT_EQ(value(tds(d, "<tds:GetDot11Capabilities/>"), "string(//*[local-name()='ScanAvailableNetworks'])"),
              "false");

    // The interfaces the device reports come from the host; when it has one,
    // its settings are stored in the model and read back.
    auto ifs = tds(d, "<tds:GetNetworkInterfaces/>");
    // With no interface the token is empty and the checks below are passed over without failing
    // the test. Otherwise the first interface is used throughout.
    std::string token = value(ifs, "string(//*[local-name()='NetworkInterfaces'][1]/@token)");
    if (!token.empty()) {
        // Only the MTU varies between calls, so a different outcome can come from nothing else in
        // the request.
        auto set = [&](int mtu) {
            return tds(d, "<tds:SetNetworkInterfaces><tds:InterfaceToken>" + token +
                              "</tds:InterfaceToken><tds:NetworkInterface><tt:Enabled>true</tt:Enabled><tt:MTU>" +
                              std::to_string(mtu) + "</tt:MTU><tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Manual>"
                              "<tt:Address>192.0.2.10</tt:Address><tt:PrefixLength>24</tt:PrefixLength></tt:Manual>"
                              "<tt:DHCP>false</tt:DHCP></tt:IPv4></tds:NetworkInterface></tds:SetNetworkInterfaces>");
        };
        // The two calls pin the upper limit: 1531 is refused and 1530 is taken. The refused one
        // comes first, so the read-back below must show 1530.
        EXPECT_EQ(fault_subcode(set(1531)), "ter:InvalidMtuValue");
        EXPECT_EQ(value(set(1530), "string(//*[local-name()='RebootNeeded'])"), "true");
        auto after = tds(d, "<tds:GetNetworkInterfaces/>");
        EXPECT_EQ(value(after, "string(//*[local-name()='NetworkInterfaces'][1]//*[local-name()='MTU'])"), "1530");
        // The [1] keeps the search inside the interface that was set, since others on the host may
        // have addresses too.
        EXPECT_EQ(value(after, "string(//*[local-name()='NetworkInterfaces'][1]//*[local-name()='Manual']"
                               "/*[local-name()='Address'])"),
                  "192.0.2.10");
        // A token the device itself reported is sent, so an unknown interface is not the reason
        // for the refusal. It agrees with ScanAvailableNetworks being false above.
        EXPECT_EQ(fault_subcode(tds(d, "<tds:ScanAvailableDot11Networks><tds:InterfaceToken>" + token +
                                           "</tds:InterfaceToken></tds:ScanAvailableDot11Networks>")),
                  "ter:NotScanAvailable");
    }
}

TEST(SoapTdsNet, TheLastServingServerStaysOn)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    Device d(k_open_cfg);   // HTTP only
    ASSERT_TRUE(d.ok()) << d.svc.output();
    // HTTP is the one ONVIF server this configuration runs, so switching it off would leave no way
    // to reach the device.
    auto off = tds(d, "<tds:SetNetworkProtocols><tds:NetworkProtocols><tt:Name>HTTP</tt:Name><tt:Enabled>false"
                      "</tt:Enabled><tt:Port>8080</tt:Port></tds:NetworkProtocols></tds:SetNetworkProtocols>");
    EXPECT_EQ(status_of(off), 400);
    // The fields are code, subcode, inner subcode and reason. This fault has no inner subcode,
    // hence the two bars in a row.
    EXPECT_EQ(fault_of(body_of(off)), "s:Sender|ter:InvalidArgVal||InvalidArgVal");

    // Still serving, and nothing was stored; RTSP may be switched freely.
    auto protocols = tds(d, "<tds:GetNetworkProtocols/>");
    // The request itself travels over HTTP, so an answer shows that the server is still up.
    // Without one the value checks below would mean nothing, so the test stops here.
    ASSERT_EQ(status_of(protocols), 200);
    // The entry is picked by its Name child, because the answer lists several protocols and their
    // order is not relied on.
    EXPECT_EQ(value(protocols, "string(//*[local-name()='NetworkProtocols'][*[local-name()='Name']='HTTP']"
                               "/*[local-name()='Enabled'])"),
              "true");
    // RTSP does not count as an ONVIF server, so the rule that refused HTTP does not apply to it.
    auto rtsp = tds(d, "<tds:SetNetworkProtocols><tds:NetworkProtocols><tt:Name>RTSP</tt:Name><tt:Enabled>false"
                       "</tt:Enabled><tt:Port>8554</tt:Port></tds:NetworkProtocols></tds:SetNetworkProtocols>");
    EXPECT_EQ(status_of(rtsp), 200);
    auto again = tds(d, "<tds:GetNetworkProtocols/>");
    // The port sent along with Enabled false must be stored as well.
    EXPECT_EQ(value(again, "string(//*[local-name()='NetworkProtocols'][*[local-name()='Name']='RTSP']"
                           "/*[local-name()='Port'])"),
              "8554");
}

// The RTSP entry reports the port the RTSP server listens on (rtsp.cfg's,
// not a default of 554); a client's SetNetworkProtocols for RTSP is then
// stored and reported. In a namespace of its own, so 8554 is free.
TEST(SoapTdsNet, RtspProtocolCarriesTheServersPort)
{
    if (!tools())
        GTEST_SKIP() << "curl or xmllint missing";
    // This has to come before the Device is made, so that the service starts inside the new
    // namespace.
    if (!oztest::enter_private_netns())
        GTEST_SKIP() << "needs root to make a network namespace";
    Device d(on_loopback(k_open_cfg), "<config><serverip>127.0.0.1</serverip><rtsp_port>8554</rtsp_port></config>\n");
    ASSERT_TRUE(d.ok()) << d.svc.output();
    ASSERT_TRUE(oztest::wait_for_port(8554)) << d.svc.output();
    const std::string rtsp = "//*[local-name()='NetworkProtocols'][*[local-name()='Name']='RTSP']";
    // Every call asks the device again, so the function can be polled. Enabled and port are
    // joined, as in "true|8554", to let one comparison cover both.
    auto rtsp_entry = [&] {
        return value(tds(d, "<tds:GetNetworkProtocols/>"), "concat(" + rtsp + "/*[local-name()='Enabled'],'|'," +
                                                               rtsp + "/*[local-name()='Port'])");
    };
    // The port is copied in just after the RTSP server starts listening.
    EXPECT_TRUE(oztest::wait_until([&] { return rtsp_entry() == "true|8554"; }, std::chrono::seconds(5)))
        << rtsp_entry();

    // 9554 differs from the 8554 in the RTSP configuration, so seeing it in the list shows that
    // the client's value replaced the copied one.
    auto set = tds(d, "<tds:SetNetworkProtocols><tds:NetworkProtocols><tt:Name>RTSP</tt:Name><tt:Enabled>true"
                      "</tt:Enabled><tt:Port>9554</tt:Port></tds:NetworkProtocols></tds:SetNetworkProtocols>");
    EXPECT_EQ(status_of(set), 200) << set.out;
    // No waiting this time: the new port must be visible as soon as the request has been answered.
    EXPECT_EQ(rtsp_entry(), "true|9554");
}
