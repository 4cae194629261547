/*
 * Writes the settings a client asks for into the global g_onvif_cfg: interfaces, protocols, name
 * and time services, discovery scopes and the IP address filter. Requests carry flags or counts
 * for optional parts, and a part not given keeps its stored value. Scopes change under the
 * discovery mutex and the filter under g_onvif_ip_filter_mutex, while the network settings are
 * written without a lock. A protocol change takes two steps: onvif_tds_SetNetworkProtocols vets
 * and stores it, then onvif_tds_apply_serving switches the running servers.
 */
#include "onvif/core/onvif_settings_be.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <mutex>

#include "foundation/str_util.h"
#include "onvif/core/onvif_defaults.h"
#include "onvif/core/onvif_discovery.h"
#include "foundation/http.h"
#include "onvif/core/onvif_addr.h"
#include "onvif/core/onvif_lists.h"

namespace {

// Returns a reference, so whatever the setters write through it lands directly in the stored
// configuration.
onvif_network &network() { return g_onvif_cfg.network; }

bool valid_ip(int family, const char *text)
{
    // 16 bytes hold an IPv6 address, the larger of the two families; the binary form is thrown
    // away, as only the success of the conversion matters.
    unsigned char raw[16];
    return text && inet_pton(family, text, raw) == 1;
}

bool hostname_char(char c)
{
    // Explicit ranges keep the test independent of the locale, and bytes above 127 fail whether
    // char is signed or not.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Checks the used entries of a filter request: numeric addresses of the
// family with a prefix that fits it.
int check_filter(const onvif_IPAddressFilter *f)
{
    // The first empty Address ends the request's list, so entries behind a gap are neither checked
    // here nor seen by the add and remove helpers.
    for (int i = 0; i < ONVIF_MAX_IP_FILTER && f->IPv4Address[i].Address[0]; i++) {
        const onvif_PrefixedIPAddress &e = f->IPv4Address[i];
        if (!valid_ip(AF_INET, e.Address) || e.PrefixLength < 0 || e.PrefixLength > 32)
            return ONVIF_ERR_InvalidIPv4Address;
    }
    for (int i = 0; i < ONVIF_MAX_IP_FILTER && f->IPv6Address[i].Address[0]; i++) {
        const onvif_PrefixedIPAddress &e = f->IPv6Address[i];
        if (!valid_ip(AF_INET6, e.Address) || e.PrefixLength < 0 || e.PrefixLength > 128)
            return ONVIF_ERR_InvalidIPv6Address;
    }
    return 0;
}

// Adds the entries not yet stored into free slots; false when a slot was
// needed and none was free.
bool add_entries(onvif_PrefixedIPAddress *table, const onvif_PrefixedIPAddress *given)
{
    for (int i = 0; i < ONVIF_MAX_IP_FILTER && given[i].Address[0]; i++) {
        // An entry already stored counts as done and needs no slot, so adding it to a full table
        // still succeeds.
        if (onvif_find_ip_filter(table, &given[i]))
            continue;
        int slot = 0;
        // Removal clears entries in place, so free slots can lie between used ones. With A, empty,
        // C stored, a new D goes into slot 1.
        while (slot < ONVIF_MAX_IP_FILTER && table[slot].Address[0])
            slot++;
        if (slot == ONVIF_MAX_IP_FILTER)
            return false;
        table[slot] = given[i];
    }
    return true;
}

// Lets the remove operation test the whole request before it clears anything.
bool all_present(onvif_PrefixedIPAddress *table, const onvif_PrefixedIPAddress *given)
{
    for (int i = 0; i < ONVIF_MAX_IP_FILTER && given[i].Address[0]; i++)
        if (!onvif_find_ip_filter(table, &given[i]))
            return false;
    return true;
}

void remove_entries(onvif_PrefixedIPAddress *table, const onvif_PrefixedIPAddress *given)
{
    // An entry named twice in the request may already be gone at its second turn; the null result
    // is then skipped.
    for (int i = 0; i < ONVIF_MAX_IP_FILTER && given[i].Address[0]; i++)
        if (onvif_PrefixedIPAddress *e = onvif_find_ip_filter(table, &given[i]))
            memset(e, 0, sizeof(*e));
}

bool serving(const HTTP_SRV *srv) { return http_srv_is_running(srv); }

} // namespace

// The match is exact and the result is the stored node itself, so a caller that writes to it
// changes the configuration.
onvif_NetworkInterfaceNode *onvif_find_NetworkInterface(const char *token)
{
    if (!token)
        return nullptr;
    for (onvif_NetworkInterfaceNode *n = network().interfaces; n; n = n->next)
        if (strcmp(n->NetworkInterface.token, token) == 0)
            return n;
    return nullptr;
}

int onvif_tds_SetNetworkInterfaces(const onvif_NetworkInterface *req, int *reboot)
{
    onvif_NetworkInterfaceNode *node = onvif_find_NetworkInterface(req->token);
    if (!node)
        return ONVIF_ERR_InvalidNetworkInterface;
    const bool mtu_given = (req->InfoFlags & 0x2) != 0;
    // The limit itself is accepted: 1530 passes and 1531 is refused.
    if (mtu_given && req->MTU > ONVIF_MAX_MTU)
        return ONVIF_ERR_InvalidMtuValue;
    // In flags, 0x2 marks the IPv4 part as given and 0x4 the IPv6 part; InfoFlags has its own 0x2
    // for the MTU.
    const bool v4 = (req->flags & 0x2) != 0, v6 = (req->flags & 0x4) != 0;
    if (req->Enabled) {
        // Manual IPv4 addresses are checked only when DHCP is off, because with DHCP on they are
        // not stored below.
        if (v4 && req->IPv4Enabled && !req->IPv4DHCP)
            for (int i = 0; i < req->IPv4Count && i < 4; i++)
                if (!valid_ip(AF_INET, req->IPv4[i].Address))
                    return ONVIF_ERR_InvalidIPv4Address;
        if (v6 && req->IPv6Enabled)
            for (int i = 0; i < req->IPv6Count && i < 4; i++)
                if (!valid_ip(AF_INET6, req->IPv6[i].Address))
                    return ONVIF_ERR_InvalidIPv6Address;
    }

    // Every refusal lies above this point, so a failed request leaves the interface as it was.
    onvif_NetworkInterface &ni = node->NetworkInterface;
    ni.Enabled = req->Enabled;
    if (mtu_given) {
        ni.MTU = req->MTU;
        ni.InfoFlags |= 0x2;
    }
    if (v4) {
        ni.flags |= 0x2;
        ni.IPv4Enabled = req->IPv4Enabled;
        ni.IPv4DHCP = req->IPv4DHCP;
        // Switching to DHCP keeps the manual addresses stored earlier.
        if (!req->IPv4DHCP) {
            ni.IPv4Count = req->IPv4Count;
            memcpy(ni.IPv4, req->IPv4, sizeof(ni.IPv4));
        }
    }
    if (v6) {
        ni.flags |= 0x4;
        ni.IPv6Enabled = req->IPv6Enabled;
        ni.AcceptRouterAdvert = req->AcceptRouterAdvert;
        ni.IPv6DHCP = req->IPv6DHCP;
        // An empty IPv6 list means no change to the addresses, not their removal.
        if (req->IPv6Count > 0) {
            ni.IPv6Count = req->IPv6Count;
            memcpy(ni.IPv6, req->IPv6, sizeof(ni.IPv6));
        }
    }
    *reboot = 1;
    return 0;
}

int onvif_tds_SetScopes(const char (*items)[128])
{
    // Held from the clearing to the last insertion, so no other holder of this mutex sees a
    // half-replaced list.
    std::lock_guard<std::mutex> lock(onvif_discovery_mutex());
    for (onvif_scope &s : g_onvif_cfg.model.scopes)
        if (s.type != 0)
            memset(&s, 0, sizeof(s));
    // Null items simply leave the configurable scopes cleared.
    for (int i = 0; items && i < ONVIF_MAX_SCOPES && items[i][0]; i++) {
        bool held = false;
        // The comparison covers the scopes that stayed and those just added, so a repeat within
        // the request is caught too.
        for (const onvif_scope &s : g_onvif_cfg.model.scopes)
            if (s.item[0] && strcmp(s.item, items[i]) == 0)
                held = true;
        if (held)
            continue;
        onvif_scope *slot = onvif_get_idle_scope();
        if (!slot)
            return ONVIF_ERR_TooManyScopes;
        // A nonzero type marks the scope as replaceable, which lets the next call clear it.
        slot->type = 1;
        str_copy(slot->item, items[i]);
    }
    return 0;
}

int onvif_tds_SetIPAddressFilter(const onvif_IPAddressFilter *req)
{
    // The check reads only the request, so it runs before the lock is taken.
    if (int r = check_filter(req))
        return r;
    std::lock_guard<std::mutex> g(g_onvif_ip_filter_mutex);
    g_onvif_cfg.IPAddressFilter = *req;
    return 0;
}

int onvif_tds_AddIPAddressFilter(const onvif_IPAddressFilter *req)
{
    if (int r = check_filter(req))
        return r;
    std::lock_guard<std::mutex> g(g_onvif_ip_filter_mutex);
    onvif_IPAddressFilter &f = g_onvif_cfg.IPAddressFilter;
    // IPv4 entries go first; if they do not fit, the IPv6 entries are not tried.
    if (!add_entries(f.IPv4Address, req->IPv4Address) || !add_entries(f.IPv6Address, req->IPv6Address))
        return ONVIF_ERR_IPFilterListIsFull;
    return 0;
}

int onvif_tds_RemoveIPAddressFilter(const onvif_IPAddressFilter *req)
{
    std::lock_guard<std::mutex> g(g_onvif_ip_filter_mutex);
    onvif_IPAddressFilter &f = g_onvif_cfg.IPAddressFilter;
    // Both families are tested before either is changed, so a missing IPv6 entry also keeps the
    // IPv4 entries in place.
    if (!all_present(f.IPv4Address, req->IPv4Address))
        return ONVIF_ERR_NoIPv4Address;
    if (!all_present(f.IPv6Address, req->IPv6Address))
        return ONVIF_ERR_NoIPv6Address;
    remove_entries(f.IPv4Address, req->IPv4Address);
    remove_entries(f.IPv6Address, req->IPv6Address);
    return 0;
}

int onvif_tds_SetHostname(const char *name)
{
    onvif_hostname_information &h = network().HostnameInformation;
    // No name means taking it from DHCP, which also erases the stored manual name.
    if (!name || !name[0]) {
        if (!g_onvif_cfg.model.capabilities.device.HostnameFromDHCP)
            return ONVIF_ERR_InvalidHostname;
        h.FromDHCP = 1;
        h.Name[0] = '\0';
        return 0;
    }
    // The whole name is checked before anything is written: "cam-1.local" passes, while "cam_1" is
    // refused and the old name stays.
    for (const char *c = name; *c; c++)
        if (!hostname_char(*c))
            return ONVIF_ERR_InvalidHostname;
    h.FromDHCP = 0;
    str_copy(h.Name, name);
    return 0;
}

void onvif_tds_SetHostnameFromDHCP(int from_dhcp)
{
    // Only the source flag changes here; the stored name is kept.
    network().HostnameInformation.FromDHCP = from_dhcp ? 1 : 0;
}

int onvif_tds_SetNetworkProtocols(const onvif_NetworkProtocols *req)
{
    // Turning off the last serving server would leave no way to turn it on
    // again short of a restart.
    const bool http_now = serving(g_onvif_rt.http_srv), https_now = serving(g_onvif_rt.https_srv);
    // A protocol the request does not name keeps its present state. With both servers serving,
    // turning off HTTP alone passes because HTTPS remains; with only HTTP serving, the same
    // request is refused.
    const bool http_after = req->HTTPFlag ? (req->HTTPEnabled && g_onvif_rt.http_srv) : http_now;
    const bool https_after = req->HTTPSFlag ? (req->HTTPSEnabled && g_onvif_rt.https_srv) : https_now;
    // The first condition limits the refusal to the case where something serves now, so settings
    // can still be stored when neither server does.
    if ((http_now || https_now) && !http_after && !https_after)
        return ONVIF_ERR_InvalidArgVal;

    onvif_NetworkProtocols &p = network().NetworkProtocols;
    if (req->HTTPFlag) {
        p.HTTPFlag = 1;
        p.HTTPEnabled = req->HTTPEnabled;
        memcpy(p.HTTPPort, req->HTTPPort, sizeof(p.HTTPPort));
    }
    if (req->HTTPSFlag) {
        p.HTTPSFlag = 1;
        p.HTTPSEnabled = req->HTTPSEnabled;
        memcpy(p.HTTPSPort, req->HTTPSPort, sizeof(p.HTTPSPort));
    }
    // RTSP plays no part in the check above, since it is not one of the servers counted there.
    if (req->RTSPFlag) {
        p.RTSPFlag = 1;
        p.RTSPEnabled = req->RTSPEnabled;
        memcpy(p.RTSPPort, req->RTSPPort, sizeof(p.RTSPPort));
    }
    return 0;
}

// Kept apart from storing because switching off the server that carries the request must wait
// until its reply is out.
void onvif_tds_apply_serving(const onvif_NetworkProtocols *req)
{
    if (req->HTTPFlag)
        http_srv_set_serving(g_onvif_rt.http_srv, req->HTTPEnabled);
    if (req->HTTPSFlag)
        http_srv_set_serving(g_onvif_rt.https_srv, req->HTTPSEnabled);
}

void onvif_tds_SetNetworkDefaultGateway(const onvif_NetworkGateway *req)
{
    network().NetworkGateway = *req;
}

void onvif_tds_SetDNS(const onvif_DNSInformation *req)
{
    onvif_DNSInformation &d = network().DNSInformation;
    d.FromDHCP = req->FromDHCP;
    // Only bit 0x1, which marks the search domain as given, follows the request: stored 0x3 with a
    // request of 0x0 becomes 0x2.
    d.flags = (d.flags & ~0x1u) | (req->flags & 0x1);
    // With DHCP on, the manual servers and search domain stay stored.
    if (req->FromDHCP)
        return;
    if (req->flags & 0x1)
        memcpy(d.SearchDomain, req->SearchDomain, sizeof(d.SearchDomain));
    memcpy(d.DNSServer, req->DNSServer, sizeof(d.DNSServer));
}

void onvif_tds_SetNTP(const onvif_NTPInformation *req)
{
    onvif_NTPInformation &n = network().NTPInformation;
    n.FromDHCP = req->FromDHCP;
    // The manual servers are replaced only when DHCP is off; otherwise the old list is kept.
    if (!req->FromDHCP)
        memcpy(n.NTPServer, req->NTPServer, sizeof(n.NTPServer));
}

void onvif_tds_SetDynamicDNS(const onvif_DynamicDNSInformation *req)
{
    network().DynamicDNSInformation = *req;
}

int onvif_tds_SetZeroConfiguration(const char *token, int enabled)
{
    onvif_NetworkZeroConfiguration &z = network().ZeroConfiguration;
    // There is a single zero configuration record, so the token must be exactly that of its
    // interface.
    if (!token || strcmp(token, z.InterfaceToken) != 0)
        return ONVIF_ERR_InvalidNetworkInterface;
    z.Enabled = enabled ? 1 : 0;
    // Called after Enabled is stored, so the update runs with the new value in place.
    onvif_update_zero_configuration();
    return 0;
}
