// Start-up defaults of the network record: hostname, DNS, NTP, protocols and
// gateway from the host when the file gave none, and the host's interfaces.

#include "onvif/core/onvif_defaults.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "foundation/net_util.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_lists.h"
#include "platform/sysnet.h"

// Each block is skipped when its GIVEN bit says that the configuration file supplied those values.
// The HTTP switches and ports in g_onvif_cfg must be final before the call, because they are
// copied here and not read again later.
void onvif_init_network()
{
    onvif_network &n = g_onvif_cfg.network;
    if (!(n.flags & ONVIF_NET_GIVEN_DISCOVERY))
        n.DiscoveryMode = 0;

    if (!(n.flags & ONVIF_NET_GIVEN_HOSTNAME)) {
        n.HostnameInformation.FromDHCP = 0;
        n.HostnameInformation.RebootNeeded = 0;
    }
    // The name is taken from the host in either case; the hostname bit protects only FromDHCP and
    // RebootNeeded.
    n.HostnameInformation.present = 1;
    sysnet_hostname(n.HostnameInformation.Name, sizeof(n.HostnameInformation.Name));

    if (!(n.flags & ONVIF_NET_GIVEN_DNS)) {
        n.DNSInformation.FromDHCP = 0;
        char servers[4][64];
        int count = sysnet_dns_servers(servers, 4);
        // Up to four servers are asked for, but only the first is kept. A count of zero or less
        // selects the fixed fallback, so an unfilled buffer is never read.
        str_copy(n.DNSInformation.DNSServer[0], count > 0 ? servers[0] : "192.168.1.1");
    }

    if (!(n.flags & ONVIF_NET_GIVEN_NTP)) {
        n.NTPInformation.FromDHCP = 0;
        str_copy(n.NTPInformation.NTPServer[0], "pool.ntp.org");
    }

    if (!(n.flags & ONVIF_NET_GIVEN_PROTOCOLS)) {
        onvif_NetworkProtocols &p = n.NetworkProtocols;
        p.HTTPFlag = p.HTTPSFlag = p.RTSPFlag = 1;
        p.HTTPEnabled = onvif_flag(ONVIF_CFG_HTTP);
        p.HTTPPort[0] = g_onvif_cfg.http_port;
        p.HTTPSEnabled = onvif_flag(ONVIF_CFG_HTTPS);
        p.HTTPSPort[0] = g_onvif_cfg.https_port;
        p.RTSPEnabled = 1;
        // 554 is the standard RTSP port.
        p.RTSPPort[0] = 554;
    }

    if (!(n.flags & ONVIF_NET_GIVEN_GATEWAY)) {
        const char *gw = get_first_if_ipv4();
        str_copy(n.NetworkGateway.IPv4Address[0], sizeof(n.NetworkGateway.IPv4Address[0]),
                 gw && gw[0] ? gw : "192.168.1.1");
    }

    // The interfaces must be listed first, because the zero configuration takes its token and
    // address from the head of that list.
    onvif_init_network_interfaces();
    onvif_update_zero_configuration();
}

// Turns one host adapter into a model interface. When a server address is configured, other
// addresses of the same family are left out, while those of the other family stay. With an IPv4
// server address, for example, one IPv4 entry remains and the adapter's IPv6 entries are still
// copied if IPv6 is on.
static void add_host_interface(const SYSNET_ADAPTER &ad)
{
    onvif_NetworkInterfaceNode *node = onvif_add_NetworkInterface();
    if (!node)
        return;
    onvif_NetworkInterface &ni = node->NetworkInterface;
    const char *server_ip = g_onvif_cfg.server_ip;
    int sip_v4 = 0, sip_v6 = 0;
    unsigned char raw[16];
    if (server_ip[0]) {
        // inet_pton returns 1 only for a valid literal of the given family, so at most one of the
        // two marks is set. The bytes in raw are not used; 16 of them are enough for an IPv6
        // address.
        sip_v4 = inet_pton(AF_INET, server_ip, raw) == 1;
        sip_v6 = !sip_v4 && inet_pton(AF_INET6, server_ip, raw) == 1;
    }

    ni.flags = 0x1 | 0x2;
    ni.Enabled = 1;
    ni.InfoFlags = 0x1 | 0x2;
    str_copy(ni.Name, ad.name);
    snprintf(ni.HwAddress, sizeof(ni.HwAddress), "%02X-%02X-%02X-%02X-%02X-%02X", ad.mac[0], ad.mac[1],
             ad.mac[2], ad.mac[3], ad.mac[4], ad.mac[5]);
    ni.MTU = ad.mtu;
    ni.IPv4Enabled = ad.up;
    ni.IPv4DHCP = ad.dhcp4;
    if (onvif_flag(ONVIF_CFG_IPV6)) {
        ni.flags |= 0x4;
        ni.IPv6Enabled = ad.up;
        ni.IPv6DHCP = ad.dhcp6 ? 0 : 3;
    }

    for (int i = 0; i < ad.naddr; i++) {
        const SYSNET_ADDR &a = ad.addr[i];
        // Keeps both indexes below 4. The loop ends as soon as either list is full.
        if (ni.IPv4Count >= 4 || ni.IPv6Count >= 4)
            break;
        if (a.family == AF_INET) {
            if (sip_v4 && strcmp(server_ip, a.text) != 0)
                continue;
            str_copy(ni.IPv4[ni.IPv4Count].Address, a.text);
            // The count moves on only here, after the address was stored, so address and prefix
            // share one slot.
            ni.IPv4[ni.IPv4Count++].PrefixLength = a.prefix;
        } else if (onvif_flag(ONVIF_CFG_IPV6)) {
            if (sip_v6 && strcmp(server_ip, a.text) != 0)
                continue;
            str_copy(ni.IPv6[ni.IPv6Count].Address, a.text);
            ni.IPv6[ni.IPv6Count++].PrefixLength = a.prefix;
            // Link-local is fe80::/10, which fixes only the first ten bits, so the third hex digit
            // can be 8, 9, a or b. An address starting with fe9 therefore counts too. Case is
            // ignored because hex digits may be written either way. Such an address is listed
            // twice: among the IPv6 addresses and here.
            if (strncasecmp(a.text, "fe8", 3) == 0 || strncasecmp(a.text, "fe9", 3) == 0 ||
                strncasecmp(a.text, "fea", 3) == 0 || strncasecmp(a.text, "feb", 3) == 0) {
                if (ni.IPv6LinkLocalCount < 4) {
                    str_copy(ni.IPv6LinkLocal[ni.IPv6LinkLocalCount].Address, a.text);
                    ni.IPv6LinkLocal[ni.IPv6LinkLocalCount++].PrefixLength = a.prefix;
                }
            }
        }
    }
}

// Chooses the adapters to publish. With a server address set, only the first adapter that carries
// it is added, and none if no adapter matches. Without one, every adapter that is not loopback is
// added.
void onvif_init_network_interfaces()
{
    SYSNET_ADAPTER ads[32];
    int n = sysnet_adapters(ads, 32, onvif_flag(ONVIF_CFG_IPV6) ? AF_UNSPEC : AF_INET);
    if (n <= 0)
        return;
    const char *server_ip = g_onvif_cfg.server_ip;
    for (int i = 0; i < n; i++) {
        const SYSNET_ADAPTER &ad = ads[i];
        bool skip = false, take = false;
        for (int k = 0; k < ad.naddr; k++) {
            // Tested before the loopback check, so a loopback adapter is still taken when its
            // first address is the configured one.
            if (server_ip[0] && strcmp(server_ip, ad.addr[k].text) == 0) {
                take = true;
                break;
            }
            if (ad.loopback) {
                skip = true;
                break;
            }
        }
        if (take) {
            add_host_interface(ad);
            return;
        }
        // The loopback flag is tested again because an adapter without addresses never enters the
        // loop above and leaves skip false.
        if (!skip && !ad.loopback && !server_ip[0])
            add_host_interface(ad);
    }
}

// Derives the record from its Enabled field and the first interface, so it has to be called again
// after either changes. Disabled means no addresses; enabled without any interface leaves the
// address list as it was.
void onvif_update_zero_configuration()
{
    onvif_NetworkZeroConfiguration &z = g_onvif_cfg.network.ZeroConfiguration;
    onvif_NetworkInterfaceNode *first = g_onvif_cfg.network.interfaces;
    if (first)
        str_copy(z.InterfaceToken, first->NetworkInterface.token);
    if (!z.Enabled) {
        z.sizeAddresses = 0;
    } else if (first) {
        z.sizeAddresses = 1;
        str_copy(z.Addresses[0], first->NetworkInterface.IPv4[0].Address);
    }
}
