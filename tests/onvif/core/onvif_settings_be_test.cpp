// Device settings back-ends: interface settings, scopes, the IP address
// filter, host name, protocols (never the last serving server), DNS, NTP
// and zero configuration. The host is never touched; only the model is.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "onvif/core/onvif_defaults.h"
#include "onvif/core/onvif_device.h"
#include "foundation/http.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_settings_be.h"

namespace {

// Starts each test from a reset model holding one enabled interface, which ni points to. The tests
// call the back-ends directly and then read the global configuration to see what was stored.
class SettingsBackEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        onvif_free_cfg();
        onvif_reset_cfg();
        ni = onvif_add_NetworkInterface();
        ASSERT_NE(ni, nullptr);
        onvif_NetworkInterface &n = ni->NetworkInterface;
        n.Enabled = n.IPv4Enabled = 1;
        n.MTU = 1500;
        // Three addresses are stored so that a request carrying one shows whether the list is
        // replaced or merely has its first entry overwritten.
        n.IPv4Count = 3;
        for (int i = 0; i < 3; i++) {
            snprintf(n.IPv4[i].Address, sizeof(n.IPv4[i].Address), "192.0.2.%d", i + 1);
            n.IPv4[i].PrefixLength = 24;
        }
    }
    void TearDown() override
    {
        // A test may point these at servers that are its own local variables. They are gone once
        // the test body returns, so the pointers are cleared before anything else runs.
        g_onvif_rt.http_srv = g_onvif_rt.https_srv = nullptr;
        onvif_free_cfg();
        onvif_reset_cfg();
    }
    // Builds a valid request for the fixture's interface with one IPv4 address. InfoFlags and MTU
    // stay 0, so a test that wants to change the MTU must set both. The prefix of 16 differs from
    // the stored 24.
    onvif_NetworkInterface request(const char *v4addr, int enabled = 1) const
    {
        onvif_NetworkInterface r{};
        strcpy(r.token, ni->NetworkInterface.token);
        r.Enabled = enabled;
        r.flags = 0x2;
        r.IPv4Enabled = 1;
        r.IPv4Count = 1;
        strcpy(r.IPv4[0].Address, v4addr);
        r.IPv4[0].PrefixLength = 16;
        return r;
    }
    onvif_NetworkInterfaceNode *ni = nullptr;
};

TEST_F(SettingsBackEnd, NetworkInterfaces)
{
    onvif_NetworkInterface &n = ni->NetworkInterface;
    int reboot = 0;
    onvif_NetworkInterface r = request("198.51.100.4");
    r.InfoFlags = 0x2;
    // 1531 is refused and 1530 accepted, which pins the upper bound. The refused call must leave
    // the three stored addresses alone, so the MTU is checked before the addresses are written.
    r.MTU = 1531;
    EXPECT_EQ(onvif_tds_SetNetworkInterfaces(&r, &reboot), ONVIF_ERR_InvalidMtuValue);
    EXPECT_EQ(n.IPv4Count, 3);
    r.MTU = 1530;
    ASSERT_EQ(onvif_tds_SetNetworkInterfaces(&r, &reboot), 0);
    EXPECT_EQ(reboot, 1);
    EXPECT_EQ(n.MTU, 1530);
    EXPECT_EQ(n.IPv4Count, 1) << "one manual entry after three leaves one";
    EXPECT_STREQ(n.IPv4[0].Address, "198.51.100.4");
    // The slots beyond the new count are blanked too, so no old address lingers behind the shorter
    // list.
    EXPECT_EQ(n.IPv4[1].Address[0], '\0');

    r = request("192.0.2.300");
    EXPECT_EQ(onvif_tds_SetNetworkInterfaces(&r, &reboot), ONVIF_ERR_InvalidIPv4Address);
    EXPECT_STREQ(n.IPv4[0].Address, "198.51.100.4");
    // The same bad address is now accepted and stored as it stands, because the request disables
    // the interface.
    r = request("192.0.2.300", 0);
    ASSERT_EQ(onvif_tds_SetNetworkInterfaces(&r, &reboot), 0) << "a disabled interface is not validated";
    EXPECT_STREQ(n.IPv4[0].Address, "192.0.2.300");
    EXPECT_EQ(n.Enabled, 0);

    r = request("198.51.100.4");
    // The IPv4 part is valid here, so the error can only come from the IPv6 address, whose last
    // group is not hexadecimal.
    r.flags |= 0x4;
    r.IPv6Enabled = 1;
    r.IPv6Count = 1;
    strcpy(r.IPv6[0].Address, "2001:db8::zz");
    EXPECT_EQ(onvif_tds_SetNetworkInterfaces(&r, &reboot), ONVIF_ERR_InvalidIPv6Address);
    // The request still carries the bad IPv6 address, yet the error names the interface: the token
    // is looked up before the addresses are checked.
    strcpy(r.token, "nope");
    EXPECT_EQ(onvif_tds_SetNetworkInterfaces(&r, &reboot), ONVIF_ERR_InvalidNetworkInterface);
}

TEST_F(SettingsBackEnd, ScopesKeepFixedAndStopWhenFull)
{
    ASSERT_EQ(onvif_add_scope("onvif://www.onvif.org/name/fixed", 1), 0);
    ASSERT_EQ(onvif_add_scope("onvif://www.onvif.org/old", 0), 0);
    // One entry more than the maximum, all zeroed, so an empty string still ends the list when
    // ONVIF_MAX_SCOPES entries are filled in below.
    static char items[ONVIF_MAX_SCOPES + 1][128];
    memset(items, 0, sizeof(items));
    // The request names the fixed scope again. It must not be stored a second time, which is why
    // one fixed and one configurable scope are expected.
    strcpy(items[0], "onvif://www.onvif.org/name/fixed");
    strcpy(items[1], "onvif://www.onvif.org/location/here");
    ASSERT_EQ(onvif_tds_SetScopes(items), 0);
    int fixed = 0, configurable = 0;
    for (const onvif_scope &s : g_onvif_cfg.model.scopes) {
        if (!s.item[0])
            continue;
        // A type of 0 counts as fixed, any other value as configurable.
        s.type ? configurable++ : fixed++;
        EXPECT_STRNE(s.item, "onvif://www.onvif.org/old");
    }
    EXPECT_EQ(fixed, 1);
    EXPECT_EQ(configurable, 1);

    // The fixed scope keeps its slot, so ONVIF_MAX_SCOPES new ones are one too many. Set replaces
    // the configurable scope, fills the remaining slots and fails on the last entry, without
    // undoing what it stored.
    for (int i = 0; i < ONVIF_MAX_SCOPES; i++)
        snprintf(items[i], sizeof(items[i]), "onvif://www.onvif.org/x/%d", i);
    EXPECT_EQ(onvif_tds_SetScopes(items), ONVIF_ERR_TooManyScopes);
    int used = 0;
    for (const onvif_scope &s : g_onvif_cfg.model.scopes)
        used += s.item[0] != 0;
    EXPECT_EQ(used, ONVIF_MAX_SCOPES) << "the free slots were filled before the fault";
    EXPECT_STREQ(g_onvif_cfg.model.scopes[0].item, "onvif://www.onvif.org/name/fixed");
}

// Builds a filter from address and prefix pairs. Entries not given stay zeroed, and an empty
// address marks a free slot; Type stays 0 until the test sets it. The lists must not be longer
// than the filter's arrays.
onvif_IPAddressFilter filter(std::initializer_list<std::pair<const char *, int>> v4,
                             std::initializer_list<std::pair<const char *, int>> v6 = {})
{
    onvif_IPAddressFilter f{};
    int i = 0;
    for (auto [a, p] : v4) {
        strcpy(f.IPv4Address[i].Address, a);
        f.IPv4Address[i++].PrefixLength = p;
    }
    i = 0;
    for (auto [a, p] : v6) {
        strcpy(f.IPv6Address[i].Address, a);
        f.IPv6Address[i++].PrefixLength = p;
    }
    return f;
}

// Counts filled slots wherever they sit, so the result does not depend on whether a removal leaves
// a gap or closes it.
int used_v4()
{
    int n = 0;
    for (const auto &e : g_onvif_cfg.IPAddressFilter.IPv4Address)
        n += e.Address[0] != 0;
    return n;
}

TEST_F(SettingsBackEnd, IPAddressFilter)
{
    // The cases cover a host name, prefixes above 32 and 128, a negative prefix, and an address of
    // the wrong family in each list. Set and Add must both refuse them and leave the list empty.
    struct {
        onvif_IPAddressFilter f;
        int want;
    } invalid[] = {
        {filter({{"camera.example", 24}}), ONVIF_ERR_InvalidIPv4Address},
        {filter({{"192.0.2.1", 33}}), ONVIF_ERR_InvalidIPv4Address},
        {filter({{"192.0.2.1", -1}}), ONVIF_ERR_InvalidIPv4Address},
        {filter({{"2001:db8::1", 64}}), ONVIF_ERR_InvalidIPv4Address},
        {filter({}, {{"2001:db8::1", 129}}), ONVIF_ERR_InvalidIPv6Address},
        {filter({}, {{"192.0.2.1", 24}}), ONVIF_ERR_InvalidIPv6Address},
    };
    for (const auto &c : invalid) {
        EXPECT_EQ(onvif_tds_SetIPAddressFilter(&c.f), c.want);
        EXPECT_EQ(onvif_tds_AddIPAddressFilter(&c.f), c.want);
    }
    EXPECT_EQ(used_v4(), 0);

    onvif_IPAddressFilter f = filter({{"192.0.2.0", 24}}, {{"2001:db8::", 32}});
    f.Type = 1;
    ASSERT_EQ(onvif_tds_SetIPAddressFilter(&f), 0);
    EXPECT_EQ(g_onvif_cfg.IPAddressFilter.Type, 1);
    // The first pair is already stored and the second is new, so the count goes from 1 to 2. Type
    // 0 differs from the stored 1 to show that Add ignores it.
    onvif_IPAddressFilter add = filter({{"192.0.2.0", 24}, {"198.51.100.0", 24}});
    add.Type = 0;
    ASSERT_EQ(onvif_tds_AddIPAddressFilter(&add), 0);
    EXPECT_EQ(used_v4(), 2) << "an entry already present is not added twice";
    EXPECT_EQ(g_onvif_cfg.IPAddressFilter.Type, 1) << "Add keeps the type";

    onvif_IPAddressFilter rm = filter({{"198.51.100.0", 24}, {"192.0.2.0", 25}});
    EXPECT_EQ(onvif_tds_RemoveIPAddressFilter(&rm), ONVIF_ERR_NoIPv4Address);
    EXPECT_EQ(used_v4(), 2) << "nothing is removed while one entry is missing";
    rm = filter({}, {{"2001:db8::", 48}});
    EXPECT_EQ(onvif_tds_RemoveIPAddressFilter(&rm), ONVIF_ERR_NoIPv6Address);
    rm = filter({{"198.51.100.0", 24}}, {{"2001:db8::", 32}});
    ASSERT_EQ(onvif_tds_RemoveIPAddressFilter(&rm), 0);
    EXPECT_EQ(used_v4(), 1);
    EXPECT_EQ(g_onvif_cfg.IPAddressFilter.IPv6Address[0].Address[0], '\0');

    // 19 free slots: twenty new entries fill them and then fail, keeping them.
    onvif_IPAddressFilter many{};
    // The addresses all differ from each other and from the stored one, so none is skipped as a
    // duplicate and each needs its own slot.
    for (int i = 0; i < ONVIF_MAX_IP_FILTER; i++) {
        snprintf(many.IPv4Address[i].Address, sizeof(many.IPv4Address[i].Address), "203.0.113.%d", i);
        many.IPv4Address[i].PrefixLength = 32;
    }
    EXPECT_EQ(onvif_tds_AddIPAddressFilter(&many), ONVIF_ERR_IPFilterListIsFull);
    EXPECT_EQ(used_v4(), ONVIF_MAX_IP_FILTER);
}

TEST_F(SettingsBackEnd, Hostname)
{
    onvif_hostname_information &h = g_onvif_cfg.network.HostnameInformation;
    struct {
        const char *name;
        int dhcp_capable, want;
    } cases[] = {
        {"cam-1.lab", 0, 0}, {"cam_1", 0, ONVIF_ERR_InvalidHostname}, {"cam 1", 0, ONVIF_ERR_InvalidHostname},
        {"", 0, ONVIF_ERR_InvalidHostname}, {nullptr, 0, ONVIF_ERR_InvalidHostname}, {"", 1, 0},
    };
    // Each case starts from the same name and flag, so none depends on the one before. An empty
    // name is valid only if the device can take its name from DHCP; it is then stored as empty and
    // FromDHCP becomes 1.
    for (const auto &c : cases) {
        strcpy(h.Name, "before");
        h.FromDHCP = 0;
        g_onvif_cfg.model.capabilities.device.HostnameFromDHCP = c.dhcp_capable;
        EXPECT_EQ(onvif_tds_SetHostname(c.name), c.want) << (c.name ? c.name : "(none)");
        if (c.want)
            EXPECT_STREQ(h.Name, "before");
        else
            EXPECT_STREQ(h.Name, c.name);
        // The null name is among the refused cases, so the test on want comes first and keeps
        // name[0] from being read through a null pointer.
        EXPECT_EQ(h.FromDHCP, !c.want && !c.name[0]);
    }
}

TEST_F(SettingsBackEnd, ProtocolsNeverSilenceTheLastServer)
{
    // The HTTPS server object exists from the start, but the runtime does not point to it until
    // later, so the first two requests see HTTP as the sole running server.
    HTTP_SRV http{}, https{};
    http.flags = https.flags = HTTP_SRV_RUNNING;
    g_onvif_rt.http_srv = &http;
    onvif_NetworkProtocols &p = g_onvif_cfg.network.NetworkProtocols;
    p.HTTPFlag = p.HTTPEnabled = 1;
    p.HTTPPort[0] = 8000;

    // Names HTTP with HTTPEnabled left at 0, which asks to switch it off, and also gives a new
    // port. The refusal must drop both changes, so the port stays 8000.
    onvif_NetworkProtocols off{};
    off.HTTPFlag = 1;
    off.HTTPPort[0] = 8080;
    EXPECT_EQ(onvif_tds_SetNetworkProtocols(&off), ONVIF_ERR_InvalidArgVal);
    EXPECT_EQ(p.HTTPEnabled, 1);
    EXPECT_EQ(p.HTTPPort[0], 8000);

    off.HTTPSFlag = 1;   // HTTPS named enabled, but no HTTPS server runs
    off.HTTPSEnabled = 1;
    EXPECT_EQ(onvif_tds_SetNetworkProtocols(&off), ONVIF_ERR_InvalidArgVal);

    // With a second running server known, the very request refused above now goes through.
    g_onvif_rt.https_srv = &https;
    ASSERT_EQ(onvif_tds_SetNetworkProtocols(&off), 0);
    EXPECT_EQ(p.HTTPEnabled, 0);
    EXPECT_EQ(p.HTTPPort[0], 8080);
    EXPECT_EQ(http.flags & HTTP_SRV_RUNNING, HTTP_SRV_RUNNING) << "switched only after the reply";
    // Set only changes the stored settings; this second call, given the same request, changes the
    // servers' running flags.
    onvif_tds_apply_serving(&off);
    EXPECT_EQ(http.flags & HTTP_SRV_RUNNING, 0u);
    EXPECT_EQ(https.flags & HTTP_SRV_RUNNING, HTTP_SRV_RUNNING);

    // HTTPS is not named here, so this request concerns HTTP alone and brings it back after the
    // switch-off.
    onvif_NetworkProtocols on{};
    on.HTTPFlag = on.HTTPEnabled = 1;
    ASSERT_EQ(onvif_tds_SetNetworkProtocols(&on), 0);
    onvif_tds_apply_serving(&on);
    EXPECT_EQ(http.flags & HTTP_SRV_RUNNING, HTTP_SRV_RUNNING);
}

TEST_F(SettingsBackEnd, DnsNtpAndZeroConfiguration)
{
    onvif_DNSInformation &d = g_onvif_cfg.network.DNSInformation;
    strcpy(d.SearchDomain[0], "old.example");
    strcpy(d.DNSServer[0], "192.0.2.53");
    onvif_DNSInformation r{};
    // With FromDHCP set, only the flag is taken over and the request's server is ignored. The same
    // request with the flag cleared then stores the server.
    r.FromDHCP = 1;
    strcpy(r.DNSServer[0], "198.51.100.53");
    onvif_tds_SetDNS(&r);
    EXPECT_EQ(d.FromDHCP, 1);
    EXPECT_STREQ(d.DNSServer[0], "192.0.2.53") << "from DHCP keeps the servers";
    r.FromDHCP = 0;
    onvif_tds_SetDNS(&r);
    EXPECT_STREQ(d.DNSServer[0], "198.51.100.53");
    EXPECT_STREQ(d.SearchDomain[0], "old.example") << "no SearchDomain keeps the domains";

    onvif_NTPInformation &n = g_onvif_cfg.network.NTPInformation;
    strcpy(n.NTPServer[0], "old");
    // NTP follows the same rule as DNS: the server list is replaced only when FromDHCP is 0.
    onvif_NTPInformation t{};
    t.FromDHCP = 1;
    strcpy(t.NTPServer[0], "new");
    onvif_tds_SetNTP(&t);
    EXPECT_STREQ(n.NTPServer[0], "old");
    t.FromDHCP = 0;
    onvif_tds_SetNTP(&t);
    EXPECT_STREQ(n.NTPServer[0], "new");

    onvif_update_zero_configuration();
    EXPECT_EQ(onvif_tds_SetZeroConfiguration("nope", 1), ONVIF_ERR_InvalidNetworkInterface);
    ASSERT_EQ(onvif_tds_SetZeroConfiguration(ni->NetworkInterface.token, 1), 0);
    // The interface has three addresses, but one is reported, the first.
    EXPECT_EQ(g_onvif_cfg.network.ZeroConfiguration.sizeAddresses, 1);
    EXPECT_STREQ(g_onvif_cfg.network.ZeroConfiguration.Addresses[0], "192.0.2.1");
}

} // namespace
