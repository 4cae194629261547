// Device service vocabulary: network interfaces and 802.11, protocols, DNS,
// NTP, gateway, dynamic DNS, zero configuration, the IP address filter and
// the stream setup; then scopes, users, date and time, system URIs and logs,
// storage configurations, geo location and relay state.

#include "onvif/schema/onvif_schema_engine.h"

#include <string.h>

#include "foundation/str_util.h"

/*************************************************************************
 * Enumeration maps
 *************************************************************************/

static const onvif_enum_map g_dot11_station[] = {
    {"Ad-hoc", 0}, {"Infrastructure", 1}, {"Extended", 2}, {nullptr, 0}};
// These numbers are what SecurityMode holds. g_dot11_fields reads through the table and
// build_tt_Dot11Configuration writes through it, so both directions stay in step when an entry
// changes.
static const onvif_enum_map g_dot11_security[] = {
    {"None", 0}, {"WEP", 1}, {"PSK", 2}, {"Dot1X", 3}, {"Extended", 4}, {nullptr, 0}};
// Shared by the configured Algorithm and by the pair and group ciphers of scan results and link
// status, so a change here shows up in all of them.
static const onvif_enum_map g_dot11_cipher[] = {
    {"CCMP", 0}, {"TKIP", 1}, {"Any", 2}, {"Extended", 3}, {nullptr, 0}};
// Here only the writers use this table, for scan results and link status; no reader takes a signal
// grade back.
static const onvif_enum_map g_dot11_signal[] = {
    {"None", 0}, {"Very Bad", 1}, {"Bad", 2}, {"Good", 3}, {"Very Good", 4}, {"Extended", 5}, {nullptr, 0}};
static const onvif_enum_map g_dot11_auth[] = {
    {"None", 0}, {"Dot1X", 1}, {"PSK", 2}, {"Extended", 3}, {nullptr, 0}};
// The closing entry holds 3, the value of Off, as the fallback for unlisted text. A fallback of 0,
// as in the 802.11 tables, would select Auto instead.
static const onvif_enum_map g_ipv6_dhcp[] = {
    {"Auto", 0}, {"Stateful", 1}, {"Stateless", 2}, {"Off", 3}, {nullptr, 3}};
// NoUpdate is 0 and so is the fallback, so an unlisted type asks for no updates.
static const onvif_enum_map g_ddns_type[] = {
    {"NoUpdate", 0}, {"ClientUpdates", 1}, {"ServerUpdates", 2}, {nullptr, 0}};
// build_tt_IPAddressFilter does not look names up here but tests Type for 1 itself, so renumbering
// these entries needs a change there too.
static const onvif_enum_map g_ip_filter_type[] = {{"Allow", 0}, {"Deny", 1}, {nullptr, 0}};
// The closing -1 lies outside the listed values, which lets parse_tt_StreamSetup tell unlisted
// text from RTP-Unicast, whose value is 0. g_transport below follows the same rule.
static const onvif_enum_map g_stream_type[] = {{"RTP-Unicast", 0}, {"RTP-Multicast", 1}, {nullptr, -1}};
static const onvif_enum_map g_transport[] = {{"UDP", 0}, {"TCP", 1}, {"RTSP", 2}, {"HTTP", 3}, {nullptr, -1}};
// Administrator is 0, so the fallback must not be 0 as in other tables. The -1 lets parse_tt_User
// refuse an unlisted level.
static const onvif_enum_map g_user_level[] = {
    {"Administrator", 0}, {"Operator", 1}, {"User", 2}, {"Anonymous", 3}, {"Extended", 4}, {nullptr, -1}};

/*************************************************************************
 * Network interfaces
 *************************************************************************/

typedef onvif_Dot11Configuration D11;
// Each row ties a path, relative to the node passed in, to a member of the record. The FB_ rows
// also name a flag word and the bit that records presence, and build_tt_Dot11Configuration tests
// the bits kept in flags. PSKFlags is a separate word: 0x1 means Key there, but Algorithm in
// flags.
static const onvif_field g_dot11_fields[] = {
    F_TEXT(D11, "SSID", SSID),
    F_ENUM(D11, "Mode", Mode, g_dot11_station),
    F_TEXT(D11, "Alias", Alias),
    F_INT(D11, "Priority", Priority),
    F_ENUM(D11, "Security/Mode", SecurityMode, g_dot11_security),
    FB_ENUM(D11, "Security/Algorithm", Algorithm, flags, 0x1, g_dot11_cipher),
    FB_PRESENT(D11, "Security/PSK", flags, 0x2),
    FB_TEXT(D11, "Security/PSK/Key", Key, PSKFlags, 0x1),
    FB_TEXT(D11, "Security/PSK/Passphrase", Passphrase, PSKFlags, 0x2),
    FB_TEXT(D11, "Security/Dot1X", Dot1X, flags, 0x4),
    F_END};

// The table does all the reading and the result is 1 whatever it finds.
// parse_tds_SetNetworkInterfaces calls this once per Dot11 element and ignores the result.
int parse_tt_Dot11Configuration(XML_NODE *p_node, onvif_Dot11Configuration *p_req)
{
    onvif_read_fields(p_node, p_req, g_dot11_fields);
    return 1;
}

// Fills one interface record: the token first, then the optional settings under NetworkInterface.
// Addresses and Dot11 entries are appended at the counts already in p_req, and flag bits are only
// ever added, so the caller must hand over a record with counts and flags prepared, for example
// zeroed. Returns 0 on success and ONVIF_ERR_MissingAttr without a node or a token.
int parse_tds_SetNetworkInterfaces(XML_NODE *p_node, onvif_NetworkInterface *p_req)
{
    if (!p_node || !rd_text(p_node, "InterfaceToken", p_req->token, sizeof(p_req->token)))
        return ONVIF_ERR_MissingAttr;
    XML_NODE *ni = xml_node_get(p_node, "NetworkInterface");
    // A request with a token alone succeeds; the record then carries the token and no settings.
    if (!ni)
        return 0;
    // Preset to 1 because Enabled may be absent and the read then leaves the value alone. Without
    // this, a request that only changes the MTU on a zeroed record would also switch the interface
    // off.
    p_req->Enabled = 1;
    rd_bool(ni, "Enabled", &p_req->Enabled);
    // Two bits are needed for the MTU to be written back: flags 0x1 makes
    // build_tt_NetworkInterface open the Info block, and InfoFlags 0x2 makes it write the MTU
    // inside.
    if (rd_int(ni, "MTU", &p_req->MTU)) {
        p_req->flags |= 0x1;
        p_req->InfoFlags |= 0x2;
    }
    // The reply form nests the settings in Config; the request form does not.
    if (XML_NODE *v4 = xml_node_get(ni, "IPv4")) {
        p_req->flags |= 0x2;
        // Enabled sits beside Config, not in it, so it has to be read before v4 is moved to the
        // Config node below.
        rd_bool(v4, "Enabled", &p_req->IPv4Enabled);
        if (XML_NODE *cfg = xml_node_get(v4, "Config"))
            v4 = cfg;
        rd_bool(v4, "DHCP", &p_req->IPv4DHCP);
        // Manual addresses count only while DHCP is off. With DHCP on they are skipped, since the
        // writer would label everything in this array FromDHCP.
        if (!p_req->IPv4DHCP) {
            // The limit of 4 matches the loops in build_tt_NetworkInterface. A fifth Manual entry
            // is dropped without an error.
            for (XML_NODE *m = xml_node_get(v4, "Manual"); m && p_req->IPv4Count < 4; m = xml_node_next_same(m)) {
                onvif_PrefixedIPv4Address *a = &p_req->IPv4[p_req->IPv4Count++];
                rd_text(m, "Address", a->Address, sizeof(a->Address));
                rd_int(m, "PrefixLength", &a->PrefixLength);
            }
        }
    }
    // The element's presence alone sets the bit, so an empty IPv6 element still makes the writer
    // produce an IPv6 block. As with IPv4, Enabled is read before v6 may move to Config.
    if (XML_NODE *v6 = xml_node_get(ni, "IPv6")) {
        p_req->flags |= 0x4;
        rd_bool(v6, "Enabled", &p_req->IPv6Enabled);
        if (XML_NODE *cfg = xml_node_get(v6, "Config"))
            v6 = cfg;
        rd_bool(v6, "AcceptRouterAdvert", &p_req->AcceptRouterAdvert);
        // An absent DHCP element keeps the mode already in the record. Stateful gives 1, and
        // unlisted text gives 3, which is Off.
        if (const char *t = xml_path_text(v6, "DHCP"))
            p_req->IPv6DHCP = onvif_enum_parse(g_ipv6_dhcp, t);
        // Unlike IPv4, Manual entries are read whatever the DHCP mode is. The writer later picks
        // their tag from AcceptRouterAdvert and IPv6DHCP.
        for (XML_NODE *m = xml_node_get(v6, "Manual"); m && p_req->IPv6Count < 4; m = xml_node_next_same(m)) {
            onvif_PrefixedIPv6Address *a = &p_req->IPv6[p_req->IPv6Count++];
            rd_text(m, "Address", a->Address, sizeof(a->Address));
            rd_int(m, "PrefixLength", &a->PrefixLength);
        }
    }
    // Bit 0x8 covers the whole extension, so InterfaceType is written back even when the request
    // held only Dot11 entries.
    if (XML_NODE *ext = xml_node_get(ni, "Extension")) {
        p_req->flags |= 0x8;
        rd_int(ext, "InterfaceType", &p_req->InterfaceType);
        // The slot is claimed before the entry is parsed, so Dot11Count rises for an empty Dot11
        // element as well. The result of the parse is not looked at.
        for (XML_NODE *d = xml_node_get(ext, "Dot11"); d && p_req->Dot11Count < 4; d = xml_node_next_same(d))
            parse_tt_Dot11Configuration(d, &p_req->Dot11[p_req->Dot11Count++]);
    }
    return 0;
}

// Writes one address with its prefix length. The tag tells where the address came from (Manual,
// FromDHCP, FromRA or LinkLocal); it is a literal chosen by the caller and goes through the
// format, while the address goes through so_text.
static void prefixed(soap_out *o, const char *tag, const char *addr, int prefix)
{
    so_fmt(o, "<tt:%s><tt:Address>", tag);
    so_text(o, addr);
    so_fmt(o, "</tt:Address><tt:PrefixLength>%d</tt:PrefixLength></tt:%s>", prefix, tag);
}

// Writes only the content of a Dot11 entry; build_tt_NetworkInterface supplies the enclosing
// element. The enumerations go back to text through the tables used for reading.
int build_tt_Dot11Configuration(char *p_buf, int mlen, const onvif_Dot11Configuration *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem(&o, "tt:SSID", p->SSID);
    so_elem(&o, "tt:Mode", onvif_enum_name(g_dot11_station, p->Mode));
    so_elem(&o, "tt:Alias", p->Alias);
    so_elem_int(&o, "tt:Priority", p->Priority);
    so_raw(&o, "<tt:Security>");
    so_elem(&o, "tt:Mode", onvif_enum_name(g_dot11_security, p->SecurityMode));
    // A clear bit leaves the element out. Writing it regardless would report CCMP, the name of
    // value 0, for a cipher that was never set.
    if (p->flags & 0x1)
        so_elem(&o, "tt:Algorithm", onvif_enum_name(g_dot11_cipher, p->Algorithm));
    if (p->flags & 0x2)
        so_raw(&o, "<tt:PSK></tt:PSK>");    // the key and passphrase never leave the device
    if (p->flags & 0x4)
        so_elem(&o, "tt:Dot1X", p->Dot1X);
    so_raw(&o, "</tt:Security>");
    return so_end(&o);
}

// Writes the content of an interface; its token and enclosing element are left to the caller. Each
// block hangs on one bit of flags: 0x1 Info, 0x2 IPv4, 0x4 IPv6 and 0x8 Extension, the same bits
// that parse_tds_SetNetworkInterfaces sets.
int build_tt_NetworkInterface(char *p_buf, int mlen, const onvif_NetworkInterface *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem_bool(&o, "tt:Enabled", p->Enabled);
    if (p->flags & 0x1) {
        so_raw(&o, "<tt:Info>");
        if (p->InfoFlags & 0x1)
            so_elem(&o, "tt:Name", p->Name);
        // HwAddress has no bit of its own and is written whenever the Info block is.
        so_elem(&o, "tt:HwAddress", p->HwAddress);
        if (p->InfoFlags & 0x2)
            so_elem_int(&o, "tt:MTU", p->MTU);
        so_raw(&o, "</tt:Info>");
    }
    if (p->flags & 0x2) {
        so_raw(&o, "<tt:IPv4>");
        so_elem_bool(&o, "tt:Enabled", p->IPv4Enabled);
        so_raw(&o, "<tt:Config>");
        // One array serves both origins, so IPv4DHCP decides the tag for all its entries. The
        // second bound keeps the loop inside four entries even if IPv4Count is larger.
        for (int i = 0; i < p->IPv4Count && i < 4; i++)
            prefixed(&o, p->IPv4DHCP ? "FromDHCP" : "Manual", p->IPv4[i].Address, p->IPv4[i].PrefixLength);
        // The link-local address is reported only next to manual addresses, that is with DHCP off,
        // and only when IPv4Flags bit 0x1 marks it as set.
        if (!p->IPv4DHCP && (p->IPv4Flags & 0x1))
            prefixed(&o, "LinkLocal", p->IPv4LinkLocal.Address, p->IPv4LinkLocal.PrefixLength);
        so_elem_bool(&o, "tt:DHCP", p->IPv4DHCP);
        so_raw(&o, "</tt:Config></tt:IPv4>");
    }
    if (p->flags & 0x4) {
        so_raw(&o, "<tt:IPv6>");
        so_elem_bool(&o, "tt:Enabled", p->IPv6Enabled);
        so_raw(&o, "<tt:Config>");
        so_elem_bool(&o, "tt:AcceptRouterAdvert", p->AcceptRouterAdvert);
        so_elem(&o, "tt:DHCP", onvif_enum_name(g_ipv6_dhcp, p->IPv6DHCP));
        // Router advertisement takes precedence over the DHCP mode. With AcceptRouterAdvert 1
        // every address is tagged FromRA; with 0 and mode 1 (Stateful) the tag is FromDHCP; with 0
        // and mode 3 (Off) it is Manual.
        const char *kind = p->AcceptRouterAdvert ? "FromRA" : (p->IPv6DHCP == onvif_IPv6DHCP_Off ? "Manual" : "FromDHCP");
        for (int i = 0; i < p->IPv6Count && i < 4; i++)
            prefixed(&o, kind, p->IPv6[i].Address, p->IPv6[i].PrefixLength);
        // The condition is the one that makes kind Manual above, so link-local addresses appear
        // only beside manual ones, as for IPv4.
        if (!p->AcceptRouterAdvert && p->IPv6DHCP == onvif_IPv6DHCP_Off)
            for (int i = 0; i < p->IPv6LinkLocalCount && i < 4; i++)
                prefixed(&o, "LinkLocal", p->IPv6LinkLocal[i].Address, p->IPv6LinkLocal[i].PrefixLength);
        so_raw(&o, "</tt:Config></tt:IPv6>");
    }
    if (p->flags & 0x8) {
        so_raw(&o, "<tt:Extension>");
        so_elem_int(&o, "tt:InterfaceType", p->InterfaceType);
        for (int i = 0; i < p->Dot11Count && i < 4; i++) {
            so_raw(&o, "<tt:Dot11>");
            // The nested writer adds its text to the same output, so the enclosing element is
            // opened before this and closed after it.
            SO_FRAG(&o, build_tt_Dot11Configuration, &p->Dot11[i]);
            so_raw(&o, "</tt:Dot11>");
        }
        so_raw(&o, "</tt:Extension>");
    }
    return so_end(&o);
}

// Describes one network found by a scan. The three suite and cipher lists each have their own
// count and are cut at four entries, and the content is wrapped by
// build_tds_ScanAvailableDot11Networks_rly.
int build_tt_Dot11AvailableNetworks(char *p_buf, int mlen, const onvif_Dot11AvailableNetworks *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem(&o, "tt:SSID", p->SSID);
    if (p->flags & 0x1)
        so_elem(&o, "tt:BSSID", p->BSSID);
    for (int i = 0; i < p->AuthCount && i < 4; i++)
        so_elem(&o, "tt:AuthAndMangementSuite", onvif_enum_name(g_dot11_auth, p->AuthAndMangementSuite[i]));
    for (int i = 0; i < p->PairCipherCount && i < 4; i++)
        so_elem(&o, "tt:PairCipher", onvif_enum_name(g_dot11_cipher, p->PairCipher[i]));
    for (int i = 0; i < p->GroupCipherCount && i < 4; i++)
        so_elem(&o, "tt:GroupCipher", onvif_enum_name(g_dot11_cipher, p->GroupCipher[i]));
    if (p->flags & 0x2)
        so_elem(&o, "tt:SignalStrength", onvif_enum_name(g_dot11_signal, p->SignalStrength));
    return so_end(&o);
}

// Reports the current wireless link from an onvif_Dot11Status, which must be present. SSID and
// ActiveConfigAlias are written every time, the rest by bit. The bits differ from those of a scan
// result: SignalStrength is 0x8 here and 0x2 there.
int build_tds_GetDot11Status_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_Dot11Status *p = (const onvif_Dot11Status *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:GetDot11StatusResponse><tds:Status>");
    so_elem(&o, "tt:SSID", p->SSID);
    if (p->flags & 0x1)
        so_elem(&o, "tt:BSSID", p->BSSID);
    if (p->flags & 0x2)
        so_elem(&o, "tt:PairCipher", onvif_enum_name(g_dot11_cipher, p->PairCipher));
    if (p->flags & 0x4)
        so_elem(&o, "tt:GroupCipher", onvif_enum_name(g_dot11_cipher, p->GroupCipher));
    if (p->flags & 0x8)
        so_elem(&o, "tt:SignalStrength", onvif_enum_name(g_dot11_signal, p->SignalStrength));
    so_elem(&o, "tt:ActiveConfigAlias", p->ActiveConfigAlias);
    so_raw(&o, "</tds:Status></tds:GetDot11StatusResponse>");
    return so_end(&o);
}

int build_tds_ScanAvailableDot11Networks_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_ScanAvailableDot11Networks_arg *a = (const onvif_ScanAvailableDot11Networks_arg *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:ScanAvailableDot11NetworksResponse>");
    // The test of a inside the loop condition turns a null argument into an empty response. No
    // fixed cap applies, so count must match the number of records behind networks.
    for (int i = 0; a && i < a->count; i++) {
        so_raw(&o, "<tds:Networks>");
        SO_FRAG(&o, build_tt_Dot11AvailableNetworks, &a->networks[i]);
        so_raw(&o, "</tds:Networks>");
    }
    so_raw(&o, "</tds:ScanAvailableDot11NetworksResponse>");
    return so_end(&o);
}

/*************************************************************************
 * Protocols, DNS, NTP, gateway, dynamic DNS, zero configuration, IP filter
 *************************************************************************/

int parse_tds_NetworkProtocols(XML_NODE *p_node, onvif_NetworkProtocols *p_req)
{
    // Every entry is gathered in locals first, because its target members are known only once Name
    // has been matched. If a protocol appears twice, the later entry replaces the earlier one as a
    // whole.
    for (XML_NODE *n = xml_node_get(p_node, "NetworkProtocols"); n; n = xml_node_next_same(n)) {
        char name[32] = "";
        int enabled = 0;
        // The zeros matter: all four ports are copied later, so unused places clear old values.
        // Ports 80 and 8080 are stored as 80, 8080, 0, 0.
        int ports[4] = {0, 0, 0, 0};
        rd_text(n, "Name", name, sizeof(name));
        rd_bool(n, "Enabled", &enabled);
        int np = 0;
        // A Port element without text takes no place, and ports after the fourth are ignored.
        for (XML_NODE *pt = xml_node_get(n, "Port"); pt && np < 4; pt = xml_node_next_same(pt))
            if (pt->text)
                ports[np++] = onvif_atoi(pt->text);
        // These point at the members of the matched protocol, so the store after the chain is
        // written once for all three.
        int *flag, *en, *dst;
        if (strcasecmp(name, "HTTP") == 0) {
            flag = &p_req->HTTPFlag, en = &p_req->HTTPEnabled, dst = p_req->HTTPPort;
        } else if (strcasecmp(name, "HTTPS") == 0) {
            flag = &p_req->HTTPSFlag, en = &p_req->HTTPSEnabled, dst = p_req->HTTPSPort;
        } else if (strcasecmp(name, "RTSP") == 0) {
            flag = &p_req->RTSPFlag, en = &p_req->RTSPEnabled, dst = p_req->RTSPPort;
        } else {
            // Entries before the unknown name have already been stored, so a caller that gets this
            // error holds a partly filled record and must not apply it.
            return ONVIF_ERR_ServiceNotSupported;
        }
        *flag = 1;
        *en = enabled;
        // The size comes from ports because dst is a pointer, whose own sizeof would not cover
        // four ints.
        memcpy(dst, ports, sizeof(ports));
    }
    return 0;
}

int build_tds_NetworkProtocols(char *p_buf, int mlen, const onvif_NetworkProtocols *p)
{
    // Fixes the output order as HTTP, HTTPS, RTSP, whatever order a request used. A further
    // protocol needs a row here and a branch in parse_tds_NetworkProtocols.
    const struct { const char *name; int flag; int enabled; const int *ports; } protos[] = {
        {"HTTP", p->HTTPFlag, p->HTTPEnabled, p->HTTPPort},
        {"HTTPS", p->HTTPSFlag, p->HTTPSEnabled, p->HTTPSPort},
        {"RTSP", p->RTSPFlag, p->RTSPEnabled, p->RTSPPort}};
    soap_out o = so_begin(p_buf, mlen);
    for (const auto &pr : protos) {
        // The flag says whether the protocol is listed at all. One that is switched off but
        // flagged is still written, with Enabled false.
        if (!pr.flag)
            continue;
        so_fmt(&o, "<tds:NetworkProtocols>\r\n<tt:Name>%s</tt:Name>\r\n<tt:Enabled>%s</tt:Enabled>\r\n", pr.name,
               so_bool_str(pr.enabled));
        // A port of 0 marks an unused place and is skipped without ending the loop, so 80, 0,
        // 8080, 0 writes two Port elements.
        for (int i = 0; i < 4; i++)
            if (pr.ports[i])
                so_fmt(&o, "<tt:Port>%d</tt:Port>\r\n", pr.ports[i]);
        so_raw(&o, "</tds:NetworkProtocols>\r\n");
    }
    return so_end(&o);
}

// Manual address entries of DNS and NTP: checks each address and keeps the
// first `cap` values over all entries.
static int read_manual_addrs(XML_NODE *p_node, const char *name, int allow_dns, char *dst, int width, int cap)
{
    // Counts stored values, not entries: one entry holding both an IPv4Address and an IPv6Address
    // fills two places.
    int kept = 0;
    for (XML_NODE *n = xml_node_get(p_node, name); n; n = xml_node_next_same(n)) {
        const char *type = xml_path_text(n, "Type");
        // An entry of another type is passed over without an error, and so is a DNS entry when
        // allow_dns is 0. If Type is absent, the address children alone decide what is read.
        if (type && strcasecmp(type, "IPv4") && strcasecmp(type, "IPv6") && !(allow_dns && !strcasecmp(type, "DNS")))
            continue;
        const char *v4 = xml_path_text(n, "IPv4Address");
        const char *v6 = xml_path_text(n, "IPv6Address");
        // Host names are looked for only on behalf of NTP; for DNS servers the pointer stays null
        // and the store loop below skips it.
        const char *dns = allow_dns ? xml_path_text(n, "DNSname") : nullptr;
        char tmp[256];
        // The check runs on the decoded text and does not depend on kept, so an invalid address is
        // an error even when all places are taken. Values stored from earlier entries stay in dst
        // when that happens.
        if (v4) {
            xml_decode_text(tmp, sizeof(tmp), v4);
            if (!onvif_is_ipv4(tmp))
                return ONVIF_ERR_InvalidIPv4Address;
        }
        if (v6) {
            xml_decode_text(tmp, sizeof(tmp), v6);
            if (!onvif_is_ipv6(tmp))
                return ONVIF_ERR_InvalidIPv6Address;
        }
        const char *vals[3] = {v4, v6, dns};
        // dst is a two-dimensional array seen as flat memory: value number kept starts at width
        // times kept, so with a cap of 2 the second value begins one row after the first. Null
        // pointers stand for children that were not sent.
        for (const char *v : vals)
            if (v && kept < cap)
                xml_decode_text(dst + width * kept++, width, v);
    }
    return 0;
}

int parse_tt_DNSInformation(XML_NODE *p_node, onvif_DNSInformation *p_req)
{
    // A missing node counts as success and leaves the record as it was.
    if (!p_node)
        return 0;
    rd_bool(p_node, "FromDHCP", &p_req->FromDHCP);
    int nd = 0;
    for (XML_NODE *n = xml_node_get(p_node, "SearchDomain"); n; n = xml_node_next_same(n)) {
        // Set by the element's presence, even without text. A single empty SearchDomain thus marks
        // the list as given while adding no name to it.
        p_req->flags |= 0x1;
        if (n->text && nd < 4)
            xml_decode_text(p_req->SearchDomain[nd++], sizeof(p_req->SearchDomain[0]), n->text);
    }
    // Up to two servers are kept, and DNS typed entries are passed over because allow_dns is 0. An
    // address error becomes the result of this reader, after FromDHCP and the search domains have
    // been stored.
    return read_manual_addrs(p_node, "DNSManual", 0, &p_req->DNSServer[0][0], sizeof(p_req->DNSServer[0]), 2);
}

int parse_tt_NTPInformation(XML_NODE *p_node, onvif_NTPInformation *p_req)
{
    if (!p_node)
        return 0;
    rd_bool(p_node, "FromDHCP", &p_req->FromDHCP);
    // Works like the DNS reader, except that allow_dns is 1, so a host name may fill one of the
    // two server places.
    return read_manual_addrs(p_node, "NTPManual", 1, &p_req->NTPServer[0][0], sizeof(p_req->NTPServer[0]), 2);
}

int build_tt_DNSInformation(char *p_buf, int mlen, const onvif_DNSInformation *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<tt:FromDHCP>%s</tt:FromDHCP>\r\n", so_bool_str(p->FromDHCP));
    // The bit and the text are both tested: unused rows are empty and give no element even when
    // the list is marked as present.
    if (p->flags & 0x1)
        for (const auto &d : p->SearchDomain)
            if (d[0]) {
                so_elem(&o, "tt:SearchDomain", d);
                so_raw(&o, "\r\n");
            }
    // The record does not keep an origin for each server, so FromDHCP selects the wrapping element
    // for all of them. The NTP writer does the same.
    const char *wrap = p->FromDHCP ? "tt:DNSFromDHCP" : "tt:DNSManual";
    for (const auto &s : p->DNSServer) {
        if (!s[0])
            continue;
        so_fmt(&o, "<%s>\r\n", wrap);
        // No address type is stored, so it is worked out again from the text: what is not IPv6 is
        // labelled IPv4. Host names have no case here, since the DNS reader does not take them.
        int v6 = onvif_is_ipv6(s);
        so_fmt(&o, "<tt:Type>%s</tt:Type>\r\n", v6 ? "IPv6" : "IPv4");
        so_elem(&o, v6 ? "tt:IPv6Address" : "tt:IPv4Address", s);
        so_fmt(&o, "\r\n</%s>\r\n", wrap);
    }
    return so_end(&o);
}

int build_tt_NTPInformation(char *p_buf, int mlen, const onvif_NTPInformation *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<tt:FromDHCP>%s</tt:FromDHCP>\r\n", so_bool_str(p->FromDHCP));
    const char *wrap = p->FromDHCP ? "tt:NTPFromDHCP" : "tt:NTPManual";
    for (const auto &s : p->NTPServer) {
        if (!s[0])
            continue;
        so_fmt(&o, "<%s>\r\n", wrap);
        // The type is derived from the text in this order: IPv4, then IPv6, and whatever is
        // neither counts as a host name.
        const char *type = onvif_is_ipv4(s) ? "IPv4" : onvif_is_ipv6(s) ? "IPv6" : "DNS";
        so_fmt(&o, "<tt:Type>%s</tt:Type>\r\n", type);
        // Picks the element from letters of type: a leading D means DNS, otherwise the character
        // at index 3 is 4 in IPv4 and 6 in IPv6. It must agree with the Type element written just
        // before.
        so_elem(&o, type[0] == 'D' ? "tt:DNSname" : (type[3] == '4' ? "tt:IPv4Address" : "tt:IPv6Address"), s);
        so_fmt(&o, "\r\n</%s>\r\n", wrap);
    }
    return so_end(&o);
}

// Keeps up to two gateways per address family. Each address is decoded and checked before it is
// stored, and the check still runs once both places are filled, so an invalid third address fails
// the request. On an error the addresses accepted so far remain in the record.
int parse_tt_NetworkGateway(XML_NODE *p_node, onvif_NetworkGateway *p_req)
{
    int n4 = 0, n6 = 0;
    for (XML_NODE *n = xml_node_get(p_node, "IPv4Address"); n; n = xml_node_next_same(n)) {
        // An element without text is neither an error nor a stored gateway.
        if (!n->text)
            continue;
        char tmp[256];
        xml_decode_text(tmp, sizeof(tmp), n->text);
        if (!onvif_is_ipv4(tmp))
            return ONVIF_ERR_InvalidIPv4Address;
        if (n4 < 2)
            str_copy(p_req->IPv4Address[n4++], tmp);
    }
    for (XML_NODE *n = xml_node_get(p_node, "IPv6Address"); n; n = xml_node_next_same(n)) {
        if (!n->text)
            continue;
        char tmp[256];
        xml_decode_text(tmp, sizeof(tmp), n->text);
        if (!onvif_is_ipv6(tmp))
            return ONVIF_ERR_InvalidIPv6Address;
        if (n6 < 2)
            str_copy(p_req->IPv6Address[n6++], tmp);
    }
    return 0;
}

// Writes the addresses as plain siblings with no element around them. An empty string marks an
// unused place and is skipped.
int build_tt_NetworkGateway(char *p_buf, int mlen, const onvif_NetworkGateway *p)
{
    soap_out o = so_begin(p_buf, mlen);
    for (int i = 0; i < 2; i++) {
        if (p->IPv4Address[i][0]) {
            so_elem(&o, "tt:IPv4Address", p->IPv4Address[i]);
            so_raw(&o, "\r\n");
        }
        if (p->IPv6Address[i][0]) {
            so_elem(&o, "tt:IPv6Address", p->IPv6Address[i]);
            so_raw(&o, "\r\n");
        }
    }
    return so_end(&o);
}

typedef onvif_DynamicDNSInformation DDNS;
// Type has no presence bit and is always written back. Name and TTL are optional, and
// build_tt_DynamicDNSInformation tests the bits given here.
static const onvif_field g_ddns_fields[] = {
    F_ENUM(DDNS, "Type", Type, g_ddns_type),
    FB_TEXT(DDNS, "Name", Name, flags, 0x1),
    FB_INT(DDNS, "TTL", TTL, flags, 0x2),
    F_END};

// The result of onvif_read_fields is passed on to the caller, unlike in
// parse_tt_Dot11Configuration, which drops it.
int parse_tt_DynamicDNSInformation(XML_NODE *p_node, onvif_DynamicDNSInformation *p_req)
{
    return onvif_read_fields(p_node, p_req, g_ddns_fields);
}

int build_tt_DynamicDNSInformation(char *p_buf, int mlen, const onvif_DynamicDNSInformation *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<tt:Type>%s</tt:Type>\r\n", onvif_enum_name(g_ddns_type, p->Type));
    if (p->flags & 0x1) {
        so_elem(&o, "tt:Name", p->Name);
        so_raw(&o, "\r\n");
    }
    // Decided by the bit and not by the value, so a TTL that was sent as 0 is still reported.
    if (p->flags & 0x2)
        so_fmt(&o, "<tt:TTL>%d</tt:TTL>\r\n", p->TTL);
    return so_end(&o);
}

int build_tt_NetworkZeroConfiguration(char *p_buf, int mlen, const onvif_NetworkZeroConfiguration *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem(&o, "tt:InterfaceToken", p->InterfaceToken);
    so_fmt(&o, "\r\n<tt:Enabled>%s</tt:Enabled>\r\n", so_bool_str(p->Enabled));
    // Stops at four addresses even if sizeAddresses is larger.
    for (int i = 0; i < p->sizeAddresses && i < 4; i++) {
        so_elem(&o, "tt:Addresses", p->Addresses[i]);
        so_raw(&o, "\r\n");
    }
    return so_end(&o);
}

// One reader for both address families of the filter. It returns 1 in every case, and
// parse_tt_IPAddressFilter does not look at the result.
int parse_tt_PrefixedIPAddress(XML_NODE *p_node, onvif_PrefixedIPAddress *p_req)
{
    rd_text(p_node, "Address", p_req->Address, sizeof(p_req->Address));
    rd_int(p_node, "PrefixLength", &p_req->PrefixLength);
    return 1;
}

// Reads the type and up to 20 addresses per family, ignoring any beyond that. Entries are written
// from place 0, and places past the last one sent keep their content. Because the writer shows
// every place that is not empty, the caller should pass a cleared record.
int parse_tt_IPAddressFilter(XML_NODE *p_node, onvif_IPAddressFilter *p_req)
{
    if (!p_node)
        return 0;
    if (const char *t = xml_path_text(p_node, "Type"))
        p_req->Type = onvif_enum_parse(g_ip_filter_type, t);
    int n = 0;
    for (XML_NODE *e = xml_node_get(p_node, "IPv4Address"); e && n < 20; e = xml_node_next_same(e))
        parse_tt_PrefixedIPAddress(e, &p_req->IPv4Address[n++]);
    // Each family has its own list. Without the reset the IPv6 entries would start after the last
    // IPv4 place and share its limit of 20.
    n = 0;
    for (XML_NODE *e = xml_node_get(p_node, "IPv6Address"); e && n < 20; e = xml_node_next_same(e))
        parse_tt_PrefixedIPAddress(e, &p_req->IPv6Address[n++]);
    return 0;
}

int build_tt_IPAddressFilter(char *p_buf, int mlen, const onvif_IPAddressFilter *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<tt:Type>%s</tt:Type>\r\n", p->Type == 1 ? "Deny" : "Allow");
    // Lets one loop write both lists, all IPv4 entries before the IPv6 ones.
    const struct { const char *tag; const onvif_PrefixedIPAddress *list; } kinds[] = {
        {"tt:IPv4Address", p->IPv4Address}, {"tt:IPv6Address", p->IPv6Address}};
    for (const auto &k : kinds)
        for (int i = 0; i < 20; i++) {
            // The lists carry no count; an empty Address marks a free place. The loop goes on
            // after one, so entries behind a gap are still written.
            if (!k.list[i].Address[0])
                continue;
            so_fmt(&o, "<%s>\r\n", k.tag);
            so_elem(&o, "tt:Address", k.list[i].Address);
            so_fmt(&o, "\r\n<tt:PrefixLength>%d</tt:PrefixLength>\r\n</%s>\r\n", k.list[i].PrefixLength, k.tag);
        }
    return so_end(&o);
}

// Checks the stream type and the transport protocol of a request. An absent element leaves its
// member as the caller set it, and unlisted text gives ONVIF_ERR_InvalidStreamSetup.
int parse_tt_StreamSetup(XML_NODE *p_node, onvif_StreamSetup *p_req)
{
    if (!p_node)
        return 0;
    if (const char *t = xml_path_text(p_node, "Stream")) {
        p_req->Stream = onvif_enum_parse(g_stream_type, t);
        // The tables end in -1, so a negative value means the text was not listed. The member
        // already holds that value here, so a refused setup must not be used.
        if (p_req->Stream < 0)
            return ONVIF_ERR_InvalidStreamSetup;
    }
    if (const char *t = xml_path_text(p_node, "Transport/Protocol")) {
        p_req->Protocol = onvif_enum_parse(g_transport, t);
        if (p_req->Protocol < 0)
            return ONVIF_ERR_InvalidStreamSetup;
    }
    return 0;
}

// The answer comes from the device model and not from a handler argument, so ctx and its model
// must be valid.
int build_tds_SetHostnameFromDHCP_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *)
{
    return soap_text_rly(p_buf, mlen, "tds:SetHostnameFromDHCPResponse", "tds:RebootNeeded",
                         so_bool_str(ctx->model->hostname_reboot_needed));
}

// These replies differ only in their element names, so macros define them. ONVIF_BOOL_RLY takes
// plain names, while ONVIF_EMPTY_RLY takes the name with its opening angle bracket and no closing
// one; keep that difference when adding a reply.
ONVIF_BOOL_RLY(build_tds_SetNetworkInterfaces_rly, "tds:SetNetworkInterfacesResponse", "tds:RebootNeeded")
ONVIF_EMPTY_RLY(build_tds_SetHostname_rly, "<tds:SetHostnameResponse")
ONVIF_EMPTY_RLY(build_tds_SetNetworkProtocols_rly, "<tds:SetNetworkProtocolsResponse")
ONVIF_EMPTY_RLY(build_tds_SetNetworkDefaultGateway_rly, "<tds:SetNetworkDefaultGatewayResponse")
ONVIF_EMPTY_RLY(build_tds_SetDiscoveryMode_rly, "<tds:SetDiscoveryModeResponse")
ONVIF_EMPTY_RLY(build_tds_SetDNS_rly, "<tds:SetDNSResponse")
ONVIF_EMPTY_RLY(build_tds_SetDynamicDNS_rly, "<tds:SetDynamicDNSResponse")
ONVIF_EMPTY_RLY(build_tds_SetNTP_rly, "<tds:SetNTPResponse")
ONVIF_EMPTY_RLY(build_tds_SetZeroConfiguration_rly, "<tds:SetZeroConfigurationResponse")
ONVIF_EMPTY_RLY(build_tds_SetIPAddressFilter_rly, "<tds:SetIPAddressFilterResponse")
ONVIF_EMPTY_RLY(build_tds_AddIPAddressFilter_rly, "<tds:AddIPAddressFilterResponse")
ONVIF_EMPTY_RLY(build_tds_RemoveIPAddressFilter_rly, "<tds:RemoveIPAddressFilterResponse")

/*************************************************************************
 * Users, date and time, scopes, system
 *************************************************************************/

int parse_tt_User(XML_NODE *p_node, onvif_user *p_req)
{
    // With no node this succeeds and changes nothing. Below, a child that is absent likewise
    // leaves its member as the caller prepared it, so a request can change the level and carry no
    // password.
    if (!p_node)
        return 0;
    rd_text(p_node, "Username", p_req->username, sizeof(p_req->username));
    if (const char *pw = xml_path_text(p_node, "Password")) {
        // A password is refused rather than cut into a different secret.
        char tmp[512];
        xml_decode_text(tmp, sizeof(tmp), pw);
        // Two limits apply. The decoded text must fit the member with its terminator, and the raw
        // text must be under 511 characters, because a longer one might already have been cut in
        // tmp and the first test would then measure the shortened text.
        if (strlen(tmp) >= sizeof(p_req->password) || strlen(pw) >= sizeof(tmp) - 1)
            return ONVIF_ERR_PasswordTooLong;
        str_copy(p_req->password, tmp);
    }
    // A level the device does not know would grant some other level.
    if (const char *lv = xml_path_text(p_node, "UserLevel")) {
        // Kept in a local until it has been checked, so a refused level never reaches the record.
        // The user name and password have been stored by then.
        int level = onvif_enum_parse(g_user_level, lv);
        if (level < 0)
            return ONVIF_ERR_InvalidArgVal;
        p_req->level = level;
    }
    return 0;
}

int parse_tds_SetSystemDateAndTime(XML_NODE *p_node, onvif_SetSystemDateAndTime_Request *p_req)
{
    if (!p_node)
        return 0;
    onvif_SystemDateTime *dt = &p_req->SystemDateTime;
    // Any spelling of NTP in upper or lower case gives 1 and other text gives 0, the values that
    // build_tt_SystemDateTime writes as NTP and Manual.
    if (const char *t = xml_path_text(p_node, "DateTimeType"))
        dt->DateTimeType = strcasecmp(t, "NTP") == 0 ? 1 : 0;
    rd_bool(p_node, "DaylightSavings", &dt->DaylightSavings);
    // The bit records the TimeZone element, even one without a TZ child. That is why the writer
    // also asks for a TZ that is not empty.
    if (XML_NODE *tz = xml_node_get(p_node, "TimeZone")) {
        dt->flags |= 0x1;
        rd_text(tz, "TZ", dt->TZ, sizeof(dt->TZ));
    }
    // The time itself is optional, but once UTCDateTime is present all six numbers are required.
    // Bit 0x1 is set before they are checked, so it is meaningful only when the reader returns 0.
    if (XML_NODE *utc = xml_node_get(p_node, "UTCDateTime")) {
        p_req->flags |= 0x1;
        // The single ampersand does not stop at the first failure, so all six reads run and each
        // number that is present is stored. It combines bits, so it relies on rd_int returning 1
        // on success. The order of the reads does not matter, since each fills its own member.
        int ok = rd_int(utc, "Time/Hour", &p_req->Hour) & rd_int(utc, "Time/Minute", &p_req->Minute) &
                 rd_int(utc, "Time/Second", &p_req->Second) & rd_int(utc, "Date/Year", &p_req->Year) &
                 rd_int(utc, "Date/Month", &p_req->Month) & rd_int(utc, "Date/Day", &p_req->Day);
        if (!ok)
            return ONVIF_ERR_MissingAttr;
    }
    return 0;
}

int build_tt_SystemDateTime(char *p_buf, int mlen, const onvif_SystemDateTime *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<tt:DateTimeType>%s</tt:DateTimeType>\r\n<tt:DaylightSavings>%s</tt:DaylightSavings>\r\n",
           p->DateTimeType == 1 ? "NTP" : "Manual", so_bool_str(p->DaylightSavings));
    // An element with an empty TZ would tell the client nothing, so the block needs both the bit
    // and some text.
    if ((p->flags & 0x1) && p->TZ[0]) {
        so_raw(&o, "<tt:TimeZone>\r\n");
        so_elem(&o, "tt:TZ", p->TZ);
        so_raw(&o, "\r\n</tt:TimeZone>\r\n");
    }
    return so_end(&o);
}

// A type of 0 is a fixed scope and any other value a configurable one. build_tds_GetScopes_rly
// passes 0 for the built-in scopes and the stored type for those of the model.
static void scope_elem(soap_out *o, const char *scope, int type)
{
    so_raw(o, "<tds:Scopes><tt:ScopeDef>");
    so_raw(o, type ? "Configurable" : "Fixed");
    so_raw(o, "</tt:ScopeDef>\r\n");
    so_elem(o, "tt:ScopeItem", scope);
    so_raw(o, "\r\n</tds:Scopes>");
}

int build_tds_GetScopes_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *)
{
    static const char *const standard[] = {
        "onvif://www.onvif.org/type/audio_encoder", "onvif://www.onvif.org/type/video_encoder",
        "onvif://www.onvif.org/type/ptz", "onvif://www.onvif.org/Profile/Streaming",
        "onvif://www.onvif.org/Profile/T", "onvif://www.onvif.org/Profile/G",
        "onvif://www.onvif.org/Profile/C", "onvif://www.onvif.org/Profile/A",
        "onvif://www.onvif.org/Profile/M"};
    // The reply has two parts: built-in scopes that the model does not hold, then every scope in
    // the model.
    const onvif_model *m = ctx->model;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:GetScopesResponse>");
    for (const char *s : standard) {
        int held = 0;
        // A built-in scope that also sits in a model slot is left to the second loop. It then
        // appears once, with the type of the slot, and not a second time as Fixed. The comparison
        // is exact, including case.
        for (const auto &slot : m->scopes)
            if (strcmp(slot.item, s) == 0)
                held = 1;
        if (!held)
            scope_elem(&o, s, 0);
    }
    // An empty item marks a free slot; later slots are still visited.
    for (const auto &slot : m->scopes)
        if (slot.item[0])
            scope_elem(&o, slot.item, slot.type);
    so_raw(&o, "</tds:GetScopesResponse>");
    return so_end(&o);
}

int build_tds_RemoveScopes_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    // The argument is an array of rows of 128 bytes, so scopes[i] steps a full row at a time. The
    // caller must lay out its list with the same row size.
    const char(*scopes)[128] = (const char(*)[128])argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:RemoveScopesResponse>");
    // The list ends at its first empty row or after 100 rows, so a shorter one needs an empty row
    // behind its last scope. A null argument gives an empty response.
    for (int i = 0; scopes && i < 100 && scopes[i][0]; i++)
        so_elem(&o, "tds:ScopeItem", scopes[i]);
    so_raw(&o, "</tds:RemoveScopesResponse>");
    return so_end(&o);
}

int build_tds_GetSystemUris_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_SystemUris *p = (const onvif_SystemUris *)argv;
    soap_out o = so_begin(p_buf, mlen);
    // The SystemLogUris element is written even when neither log has an address, so its opening
    // and closing stay outside the tests below.
    so_raw(&o, "<tds:GetSystemUrisResponse><tds:SystemLogUris>");
    // The two logs share one element name and are told apart by their Type: bit 0x1 stands for the
    // system log and 0x2 for the access log.
    if (p->flags & 0x1) {
        so_raw(&o, "<tt:SystemLog><tt:Type>System</tt:Type>");
        so_elem(&o, "tt:Uri", p->SystemLogUri);
        so_raw(&o, "</tt:SystemLog>");
    }
    if (p->flags & 0x2) {
        so_raw(&o, "<tt:SystemLog><tt:Type>Access</tt:Type>");
        so_elem(&o, "tt:Uri", p->AccessLogUri);
        so_raw(&o, "</tt:SystemLog>");
    }
    so_raw(&o, "</tds:SystemLogUris>");
    if (p->flags & 0x4)
        so_elem(&o, "tds:SupportInfoUri", p->SupportInfoUri);
    if (p->flags & 0x8)
        so_elem(&o, "tds:SystemBackupUri", p->SystemBackupUri);
    so_raw(&o, "</tds:GetSystemUrisResponse>");
    return so_end(&o);
}

int build_tds_GetSystemLog_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    // The log text is arbitrary: it is escaped like every other text.
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:GetSystemLogResponse><tds:SystemLog>");
    // Here argv is the log text itself, a terminated string, and not a record holding it.
    so_elem(&o, "tt:String", (const char *)argv);
    so_raw(&o, "</tds:SystemLog></tds:GetSystemLogResponse>");
    return so_end(&o);
}

int build_tds_StartFirmwareUpgrade_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_StartFirmwareUpgrade_arg *a = (const onvif_StartFirmwareUpgrade_arg *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:StartFirmwareUpgradeResponse>");
    so_elem(&o, "tds:UploadUri", a->UploadUri);
    // Both times go through so_elem_dur, so they are sent as durations and not as plain integers.
    // build_tds_StartSystemRestore_rly treats its down time the same way.
    so_elem_dur(&o, "tds:UploadDelay", a->UploadDelay);
    so_elem_dur(&o, "tds:ExpectedDownTime", a->ExpectedDownTime);
    so_raw(&o, "</tds:StartFirmwareUpgradeResponse>");
    return so_end(&o);
}

int build_tds_StartSystemRestore_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_StartSystemRestore_arg *a = (const onvif_StartSystemRestore_arg *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:StartSystemRestoreResponse>");
    so_elem(&o, "tds:UploadUri", a->UploadUri);
    so_elem_dur(&o, "tds:ExpectedDownTime", a->ExpectedDownTime);
    so_raw(&o, "</tds:StartSystemRestoreResponse>");
    return so_end(&o);
}

int build_tds_GetRemoteUser_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_RemoteUser *p = (const onvif_RemoteUser *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:GetRemoteUserResponse>");
    // A null argument and a clear bit 0x1 both mean that no remote user is set, and the response
    // stays empty. Otherwise the name and the derived password setting are sent; the reply has no
    // password element.
    if (p && (p->flags & 0x1)) {
        so_raw(&o, "<tds:RemoteUser>");
        so_elem(&o, "tt:Username", p->Username);
        so_elem_bool(&o, "tt:UseDerivedPassword", p->UseDerivedPassword);
        so_raw(&o, "</tds:RemoteUser>");
    }
    so_raw(&o, "</tds:GetRemoteUserResponse>");
    return so_end(&o);
}

/*************************************************************************
 * Storage configurations and geo location
 *************************************************************************/

typedef onvif_StorageConfigurationData SCD;
// Paths starting with @ name attributes, so type and Region are read from the node passed in,
// which must be the element that carries them. The User row only records that the element is
// there; its password has a bit in UserFlags, apart from flags.
static const onvif_field g_storage_fields[] = {
    F_TEXT(SCD, "@type", type),
    FB_TEXT(SCD, "@Region", Region, flags, 0x8),
    FB_TEXT(SCD, "LocalPath", LocalPath, flags, 0x1),
    FB_TEXT(SCD, "StorageUri", StorageUri, flags, 0x2),
    FB_PRESENT(SCD, "User", flags, 0x4),
    F_TEXT(SCD, "User/UserName", UserName),
    FB_TEXT(SCD, "User/Password", Password, UserFlags, 0x1),
    FB_TEXT(SCD, "CertPathValidationPolicyID", CertPathValidationPolicyID, flags, 0x10),
    F_END};

int parse_tds_StorageConfiguration(XML_NODE *p_node, onvif_StorageConfigurationData *p_req)
{
    return onvif_read_fields(p_node, p_req, g_storage_fields);
}

// Writes the child elements only. The type and Region attributes belong to the enclosing element,
// which build_tds_StorageConfiguration writes.
int build_tds_StorageConfigurationData(char *p_buf, int mlen, const onvif_StorageConfigurationData *p)
{
    soap_out o = so_begin(p_buf, mlen);
    if (p->flags & 0x1)
        so_elem(&o, "tds:LocalPath", p->LocalPath);
    if (p->flags & 0x2)
        so_elem(&o, "tds:StorageUri", p->StorageUri);
    // Of the user only the name is sent back. A stored password stays out of the reply, and its
    // bit in UserFlags is not consulted.
    if (p->flags & 0x4) {
        so_raw(&o, "<tds:User>");
        so_elem(&o, "tds:UserName", p->UserName);
        so_raw(&o, "</tds:User>");
    }
    if (p->flags & 0x10)
        so_elem(&o, "tds:CertPathValidationPolicyID", p->CertPathValidationPolicyID);
    return so_end(&o);
}

int build_tds_StorageConfiguration(char *p_buf, int mlen, const onvif_StorageConfigurationData *p)
{
    soap_out o = so_begin(p_buf, mlen);
    // The start tag is left open so that the attributes can follow; the closing bracket comes
    // after the last one.
    so_raw(&o, "<tds:Data");
    so_attr(&o, "type", p->type);
    if (p->flags & 0x8)
        so_attr(&o, "Region", p->Region);
    so_raw(&o, ">");
    SO_FRAG(&o, build_tds_StorageConfigurationData, p);
    so_raw(&o, "</tds:Data>");
    return so_end(&o);
}

// Answers from the model: the argument supplies only the token. The list is searched in order for
// an exact match, and the first one is written.
int build_tds_GetStorageConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const char *token = ((const onvif_TokenRequest *)argv)->Token;
    const onvif_StorageConfiguration *s = ctx->model->storage_cfg;
    while (s && strcmp(s->token, token) != 0)
        s = s->next;
    // Settled before any output is begun, so an unknown token gives an error code and no partial
    // response.
    if (!s)
        return ONVIF_ERR_NoConfig;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:GetStorageConfigurationResponse><tds:StorageConfiguration");
    so_attr(&o, "token", s->token);
    so_raw(&o, ">");
    // Two writers are nested here: build_tds_StorageConfiguration adds the Data element with its
    // attributes, and through it build_tds_StorageConfigurationData adds the children.
    SO_FRAG(&o, build_tds_StorageConfiguration, &s->Data);
    so_raw(&o, "</tds:StorageConfiguration></tds:GetStorageConfigurationResponse>");
    return so_end(&o);
}

ONVIF_TEXT_RLY(build_tds_CreateStorageConfiguration_rly, "tds:CreateStorageConfigurationResponse", "tds:Token")

typedef onvif_LocationEntity LE;
// Two levels of presence are kept. The flags of the entity tell which of the four parts exist (0x1
// to 0x8) and which attributes were sent (0x10 to 0x100). Each part has its own flags, with bits
// 0x1, 0x2 and 0x4 for its three values in the order that location_part expects.
static const onvif_field g_location_fields[] = {
    FB_TEXT(LE, "@Entity", Entity, flags, 0x10),
    FB_TEXT(LE, "@Token", Token, flags, 0x20),
    FB_BOOL(LE, "@Fixed", Fixed, flags, 0x40),
    FB_TEXT(LE, "@GeoSource", GeoSource, flags, 0x80),
    FB_BOOL(LE, "@AutoGeo", AutoGeo, flags, 0x100),
    FB_PRESENT(LE, "GeoLocation", flags, 0x1),
    FB_DOUBLE(LE, "GeoLocation/@lon", GeoLocation.lon, GeoLocation.flags, 0x1),
    FB_DOUBLE(LE, "GeoLocation/@lat", GeoLocation.lat, GeoLocation.flags, 0x2),
    FB_FLOAT(LE, "GeoLocation/@elevation", GeoLocation.elevation, GeoLocation.flags, 0x4),
    FB_PRESENT(LE, "GeoOrientation", flags, 0x2),
    FB_FLOAT(LE, "GeoOrientation/@roll", GeoOrientation.roll, GeoOrientation.flags, 0x1),
    FB_FLOAT(LE, "GeoOrientation/@pitch", GeoOrientation.pitch, GeoOrientation.flags, 0x2),
    FB_FLOAT(LE, "GeoOrientation/@yaw", GeoOrientation.yaw, GeoOrientation.flags, 0x4),
    FB_PRESENT(LE, "LocalLocation", flags, 0x4),
    FB_FLOAT(LE, "LocalLocation/@x", LocalLocation.x, LocalLocation.flags, 0x1),
    FB_FLOAT(LE, "LocalLocation/@y", LocalLocation.y, LocalLocation.flags, 0x2),
    FB_FLOAT(LE, "LocalLocation/@z", LocalLocation.z, LocalLocation.flags, 0x4),
    FB_PRESENT(LE, "LocalOrientation", flags, 0x8),
    FB_FLOAT(LE, "LocalOrientation/@pan", LocalOrientation.pan, LocalOrientation.flags, 0x1),
    FB_FLOAT(LE, "LocalOrientation/@tilt", LocalOrientation.tilt, LocalOrientation.flags, 0x2),
    FB_FLOAT(LE, "LocalOrientation/@roll", LocalOrientation.roll, LocalOrientation.flags, 0x4),
    F_END};

int parse_tt_LocationEntity(XML_NODE *p_node, onvif_LocationEntity *p_req)
{
    return onvif_read_fields(p_node, p_req, g_location_fields);
}

// Writes one part as an element whose values are attributes. Bit i of flags belongs to names[i]
// and v[i], so the names, the values and the bits in g_location_fields must keep the same order.
// Flags of 0x5 for a GeoLocation write lon and elevation and leave lat out.
static void location_part(soap_out *o, const char *tag, uint32_t flags, const char *const names[3],
                          double a, double b, double c)
{
    const double v[3] = {a, b, c};
    so_fmt(o, "<tt:%s", tag);
    for (int i = 0; i < 3; i++)
        if (flags & (1u << i))
            so_attr_float(o, names[i], "%f", v[i]);
    so_fmt(o, "></tt:%s>", tag);
}

int build_tt_LocationEntity(char *p_buf, int mlen, const onvif_LocationEntity *p)
{
    // The order inside each array is tied to the bits of its part. Note that roll is the first
    // value of GeoOrientation but the third of LocalOrientation.
    static const char *const geo[3] = {"lon", "lat", "elevation"};
    static const char *const orient[3] = {"roll", "pitch", "yaw"};
    static const char *const xyz[3] = {"x", "y", "z"};
    static const char *const pantilt[3] = {"pan", "tilt", "roll"};
    soap_out o = so_begin(p_buf, mlen);
    // A part that was sent without values has its bit here but none in its own flags, and is
    // written as an empty element.
    if (p->flags & 0x1)
        location_part(&o, "GeoLocation", p->GeoLocation.flags, geo, p->GeoLocation.lon, p->GeoLocation.lat,
                      p->GeoLocation.elevation);
    if (p->flags & 0x2)
        location_part(&o, "GeoOrientation", p->GeoOrientation.flags, orient, p->GeoOrientation.roll,
                      p->GeoOrientation.pitch, p->GeoOrientation.yaw);
    if (p->flags & 0x4)
        location_part(&o, "LocalLocation", p->LocalLocation.flags, xyz, p->LocalLocation.x, p->LocalLocation.y,
                      p->LocalLocation.z);
    if (p->flags & 0x8)
        location_part(&o, "LocalOrientation", p->LocalOrientation.flags, pantilt, p->LocalOrientation.pan,
                      p->LocalOrientation.tilt, p->LocalOrientation.roll);
    return so_end(&o);
}

int build_tds_GetGeoLocation_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:GetGeoLocationResponse>");
    // Every location in the model is written in list order; an empty list gives an empty response.
    for (const onvif_Location *l = ctx->model->locations; l; l = l->next) {
        const onvif_LocationEntity *p = &l->Location;
        so_raw(&o, "<tds:Location");
        // The attributes of the entity are written here because build_tt_LocationEntity produces
        // only the four parts inside it. An attribute that was never set is left out, so Fixed
        // with a value of false can be told from no Fixed at all.
        if (p->flags & 0x10)
            so_attr(&o, "Entity", p->Entity);
        if (p->flags & 0x20)
            so_attr(&o, "Token", p->Token);
        if (p->flags & 0x40)
            so_attr_bool(&o, "Fixed", p->Fixed);
        if (p->flags & 0x80)
            so_attr(&o, "GeoSource", p->GeoSource);
        if (p->flags & 0x100)
            so_attr_bool(&o, "AutoGeo", p->AutoGeo);
        so_raw(&o, ">");
        SO_FRAG(&o, build_tt_LocationEntity, p);
        so_raw(&o, "</tds:Location>");
    }
    so_raw(&o, "</tds:GetGeoLocationResponse>");
    return so_end(&o);
}

int parse_tds_SetRelayOutputState(XML_NODE *p_node, onvif_SetRelayOutputState_Request *p_req)
{
    // Without a node the request record stays untouched and the result is success.
    if (!p_node)
        return 0;
    rd_text(p_node, "RelayOutputToken", p_req->RelayOutputToken, sizeof(p_req->RelayOutputToken));
    // The word active, in upper or lower case, gives 0 and other text gives 1. An absent
    // LogicalState leaves the member as the caller set it.
    if (const char *t = xml_path_text(p_node, "LogicalState"))
        p_req->LogicalState = strcasecmp(t, "active") == 0 ? 0 : 1;
    return 0;
}

// These operations return no data, so each reply is just its response element. Only the function
// name and the element name vary.
ONVIF_EMPTY_RLY(build_tds_SetSystemFactoryDefault_rly, "<tds:SetSystemFactoryDefaultResponse")
ONVIF_EMPTY_RLY(build_tds_SetSystemDateAndTime_rly, "<tds:SetSystemDateAndTimeResponse")
ONVIF_EMPTY_RLY(build_tds_AddScopes_rly, "<tds:AddScopesResponse")
ONVIF_EMPTY_RLY(build_tds_SetScopes_rly, "<tds:SetScopesResponse")
ONVIF_EMPTY_RLY(build_tds_CreateUsers_rly, "<tds:CreateUsersResponse")
ONVIF_EMPTY_RLY(build_tds_DeleteUsers_rly, "<tds:DeleteUsersResponse")
ONVIF_EMPTY_RLY(build_tds_SetUser_rly, "<tds:SetUserResponse")
ONVIF_EMPTY_RLY(build_tds_SetRemoteUser_rly, "<tds:SetRemoteUserResponse")
ONVIF_EMPTY_RLY(build_tds_SetHashingAlgorithm_rly, "<tds:SetHashingAlgorithmResponse")
ONVIF_EMPTY_RLY(build_tds_SetRelayOutputSettings_rly, "<tds:SetRelayOutputSettingsResponse")
ONVIF_EMPTY_RLY(build_tds_SetRelayOutputState_rly, "<tds:SetRelayOutputStateResponse")
ONVIF_EMPTY_RLY(build_tds_SetStorageConfiguration_rly, "<tds:SetStorageConfigurationResponse")
ONVIF_EMPTY_RLY(build_tds_DeleteStorageConfiguration_rly, "<tds:DeleteStorageConfigurationResponse")
ONVIF_EMPTY_RLY(build_tds_SetGeoLocation_rly, "<tds:SetGeoLocationResponse")
ONVIF_EMPTY_RLY(build_tds_DeleteGeoLocation_rly, "<tds:DeleteGeoLocationResponse")
