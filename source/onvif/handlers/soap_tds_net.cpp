// The network group of the device service: interfaces, host name,
// protocols, gateway, DNS, dynamic DNS, NTP, zero configuration, discovery
// mode, the IP address filter and the 802.11 queries. Settings live in the
// device model (onvif_settings_be.h); the host is never changed.

#include <strings.h>

#include <cstring>

#include "foundation/log.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_discovery.h"
#include "onvif/core/onvif_settings_be.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_fields.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

// Lets each handler declare the four parameters that the operation table calls it with. Since send
// and get_wrapped open with the same list, a handler passes cln, msg, body and header straight on
// in this order.
#define SOAP_ARGS HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header
// Has to stay a macro: __func__ then expands inside the handler and logs the handler's name.
// Wrapped in a function, it would log that function's name for every request.
#define LOG_ENTRY() log_print(LOG_LVL_DEBUG, "%s\r\n", __func__)

// This server has no 802.11 adapter of its own to offer: TKIP,
// ScanAvailableNetworks, MultipleConfiguration, AdHocStationMode and WEP
// (bits 0 to 4) are all off.
const unsigned k_dot11_capabilities = 0;

// Returns a reference to the live settings, not a copy. The reply writers read through it while
// they build, and SetDiscoveryMode writes through it directly.
onvif_network &network() { return g_onvif_cfg.network; }

// The one exit for the replies of this group. A code of 0 means success and anything else is an
// ONVIF_ERR value or a parser's result, so handlers can pass on whatever their parse or back-end
// step returned. The null argument is the place where the event service passes an action string.
int send(SOAP_ARGS, int code, soap_build_fn writer, const void *argv)
{
    (void)body;
    return soap_send_rly(cln, msg, code, writer, argv, nullptr, header);
}

// A getter's reply: the response element around one element filled by a
// fragment writer, each on its own line.
struct wrapped {
    // Both names are held without a prefix, because wr_wrapped adds tds: to each of them.
    const char *resp;
    const char *inner;
    // Takes its record as an untyped pointer, so that one writer can serve every getter. fn and
    // rec must therefore always be set as a pair, which get_wrapped sees to.
    int (*fn)(char *, int, const void *);
    const void *rec;
};

// Writes the outer tag, the inner tag, the fragment, then both closing tags in reverse order. For
// GetDNS that gives tds:GetDNSResponse around tds:DNSInformation around the output of
// build_tt_DNSInformation.
int wr_wrapped(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const wrapped *w = (const wrapped *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<tds:%s>\r\n<tds:%s>\r\n", w->resp, w->inner);
    SO_FRAG(&o, w->fn, w->rec);
    so_fmt(&o, "</tds:%s>\r\n</tds:%s>\r\n", w->inner, w->resp);
    return so_end(&o);
}

// R is deduced from both fn and rec, so a writer paired with the wrong record, such as the DNS
// writer with the NTP settings, does not compile. This is the last point where the types are
// checked, as the struct below holds untyped pointers.
template <typename R>
int get_wrapped(SOAP_ARGS, const char *resp, const char *inner, int (*fn)(char *, int, const R *), const R *rec)
{
    // This struct lives on the stack, so the reply has to be built before send returns.
    wrapped w{resp, inner, (int (*)(char *, int, const void *))fn, rec};
    return send(cln, msg, body, header, 0, wr_wrapped, &w);
}

// Walks the linked list of interfaces and writes one element for each. An empty list still gives a
// valid reply, with the response element and nothing in it.
int wr_interfaces(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:GetNetworkInterfacesResponse>");
    for (const onvif_NetworkInterfaceNode *n = network().interfaces; n; n = n->next) {
        // The start tag is left open here because the token is an attribute of this element. It
        // has to be written before the closing bracket two steps below, and the fragment writer
        // then adds only the content.
        so_raw(&o, "<tds:NetworkInterfaces");
        so_attr(&o, "token", n->NetworkInterface.token);
        so_raw(&o, ">");
        SO_FRAG(&o, build_tt_NetworkInterface, &n->NetworkInterface);
        so_raw(&o, "</tds:NetworkInterfaces>");
    }
    so_raw(&o, "</tds:GetNetworkInterfacesResponse>");
    return so_end(&o);
}

// Written by hand and not through get_wrapped, since the two values are put out one by one here
// and no fragment writer is used.
int wr_hostname(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    const onvif_hostname_information &h = network().HostnameInformation;
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<tds:GetHostnameResponse><tds:HostnameInformation><tt:FromDHCP>%s</tt:FromDHCP>",
           so_bool_str(h.FromDHCP));
    so_elem(&o, "tt:Name", h.Name);
    so_raw(&o, "</tds:HostnameInformation></tds:GetHostnameResponse>");
    return so_end(&o);
}

// The fragment sits directly in the response element with no element between them, so the
// two-level layout of wr_wrapped does not fit this reply.
int wr_protocols(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:GetNetworkProtocolsResponse>\r\n");
    SO_FRAG(&o, build_tds_NetworkProtocols, &network().NetworkProtocols);
    so_raw(&o, "</tds:GetNetworkProtocolsResponse>\r\n");
    return so_end(&o);
}

// A stored 1 reads as NonDiscoverable and any other value as Discoverable. SetDiscoveryMode stores
// only 1 or 0, so the two must be changed together.
int wr_discovery_mode(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<tds:GetDiscoveryModeResponse><tds:DiscoveryMode>%s</tds:DiscoveryMode></tds:GetDiscoveryModeResponse>",
           network().DiscoveryMode == 1 ? "NonDiscoverable" : "Discoverable");
    return so_end(&o);
}

// The filter is kept beside the network record in g_onvif_cfg and not inside it, which is why this
// writer does not go through network().
int wr_ip_filter(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:GetIPAddressFilterResponse><tds:IPAddressFilter>");
    SO_FRAG(&o, build_tt_IPAddressFilter, &g_onvif_cfg.IPAddressFilter);
    so_raw(&o, "</tds:IPAddressFilter></tds:GetIPAddressFilterResponse>");
    return so_end(&o);
}

int wr_dot11_capabilities(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    // The position in this array is the bit number in k_dot11_capabilities, so the order must not
    // change. ScanAvailableNetworks at index 1 is tested as 1 shifted left by 1, or 0x2, the same
    // mask that ScanAvailableDot11Networks uses.
    static const char *const names[] = {"TKIP", "ScanAvailableNetworks", "MultipleConfiguration",
                                        "AdHocStationMode", "WEP"};
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tds:GetDot11CapabilitiesResponse><tds:Capabilities>");
    // The bound is the length of names. A new capability needs a new name at the end, a higher
    // bound and the next free bit.
    for (int i = 0; i < 5; i++)
        so_fmt(&o, "<tt:%s>%s</tt:%s>", names[i], so_bool_str(k_dot11_capabilities & (1u << i)), names[i]);
    so_raw(&o, "</tds:Capabilities></tds:GetDot11CapabilitiesResponse>");
    return so_end(&o);
}

XML_NODE *op_node(XML_NODE *body, const char *op) { return soap_op_node(body, op); }

// Gives 1 only when the field is present and reads "true" in any letter case. A missing field
// counts as false, so callers cannot tell it from an explicit false.
int op_true(XML_NODE *body, const char *op, const char *field)
{
    char t[100];
    return soap_op_field(body, op, field, t) && strcasecmp(t, "true") == 0;
}

/* Getters ------------------------------------------------------------ */

int soap_tds_GetNetworkInterfaces(SOAP_ARGS)
{
    LOG_ENTRY();
    return send(cln, msg, body, header, 0, wr_interfaces, nullptr);
}

int soap_tds_GetHostname(SOAP_ARGS)
{
    LOG_ENTRY();
    return send(cln, msg, body, header, 0, wr_hostname, nullptr);
}

int soap_tds_GetNetworkProtocols(SOAP_ARGS)
{
    LOG_ENTRY();
    return send(cln, msg, body, header, 0, wr_protocols, nullptr);
}

// Like the DNS, dynamic DNS, NTP and zero configuration getters, this hands get_wrapped a pointer
// into the live settings. Nothing is copied first, so the reply shows the values as they are when
// the writer runs.
int soap_tds_GetNetworkDefaultGateway(SOAP_ARGS)
{
    LOG_ENTRY();
    return get_wrapped(cln, msg, body, header, "GetNetworkDefaultGatewayResponse", "NetworkGateway",
                       build_tt_NetworkGateway, &network().NetworkGateway);
}

int soap_tds_GetDiscoveryMode(SOAP_ARGS)
{
    LOG_ENTRY();
    return send(cln, msg, body, header, 0, wr_discovery_mode, nullptr);
}

int soap_tds_GetDNS(SOAP_ARGS)
{
    LOG_ENTRY();
    return get_wrapped(cln, msg, body, header, "GetDNSResponse", "DNSInformation", build_tt_DNSInformation,
                       &network().DNSInformation);
}

int soap_tds_GetDynamicDNS(SOAP_ARGS)
{
    LOG_ENTRY();
    return get_wrapped(cln, msg, body, header, "GetDynamicDNSResponse", "DynamicDNSInformation",
                       build_tt_DynamicDNSInformation, &network().DynamicDNSInformation);
}

int soap_tds_GetNTP(SOAP_ARGS)
{
    LOG_ENTRY();
    return get_wrapped(cln, msg, body, header, "GetNTPResponse", "NTPInformation", build_tt_NTPInformation,
                       &network().NTPInformation);
}

int soap_tds_GetZeroConfiguration(SOAP_ARGS)
{
    LOG_ENTRY();
    return get_wrapped(cln, msg, body, header, "GetZeroConfigurationResponse", "ZeroConfiguration",
                       build_tt_NetworkZeroConfiguration, &network().ZeroConfiguration);
}

int soap_tds_GetIPAddressFilter(SOAP_ARGS)
{
    LOG_ENTRY();
    return send(cln, msg, body, header, 0, wr_ip_filter, nullptr);
}

int soap_tds_GetDot11Capabilities(SOAP_ARGS)
{
    LOG_ENTRY();
    return send(cln, msg, body, header, 0, wr_dot11_capabilities, nullptr);
}

/* Setters ------------------------------------------------------------ */

int soap_tds_SetNetworkInterfaces(SOAP_ARGS)
{
    LOG_ENTRY();
    // Zeroed first, so that fields the parser does not set hold zero and not stack contents.
    onvif_NetworkInterface req{};
    // Filled by the back end and then handed to the reply writer as its record. It stays 0 when
    // parsing fails, because the back end is not called.
    int reboot = 0;
    // The pattern of the setters that take a whole record: parse into a local copy, call the back
    // end only on code 0, then reply with the code. A request that fails to parse therefore
    // changes no settings.
    int code = parse_tds_SetNetworkInterfaces(op_node(body, "SetNetworkInterfaces"), &req);
    if (!code)
        code = onvif_tds_SetNetworkInterfaces(&req, &reboot);
    return send(cln, msg, body, header, code, build_tds_SetNetworkInterfaces_rly, &reboot);
}

int soap_tds_SetHostname(SOAP_ARGS)
{
    LOG_ENTRY();
    char name[100];
    soap_op_field(body, "SetHostname", "Name", name);
    // The back end is called while the arguments are evaluated, so the name has been handled
    // before the reply starts, and its return value becomes the reply code.
    return send(cln, msg, body, header, onvif_tds_SetHostname(name), build_tds_SetHostname_rly, nullptr);
}

int soap_tds_SetHostnameFromDHCP(SOAP_ARGS)
{
    LOG_ENTRY();
    // A request without FromDHCP passes 0 here, the same as an explicit false. The reply code is
    // fixed at 0, as this operation has no failure path of its own.
    onvif_tds_SetHostnameFromDHCP(op_true(body, "SetHostnameFromDHCP", "FromDHCP"));
    return send(cln, msg, body, header, 0, build_tds_SetHostnameFromDHCP_rly, nullptr);
}

int soap_tds_SetNetworkProtocols(SOAP_ARGS)
{
    LOG_ENTRY();
    onvif_NetworkProtocols req{};
    int code = parse_tds_NetworkProtocols(op_node(body, "SetNetworkProtocols"), &req);
    if (!code)
        code = onvif_tds_SetNetworkProtocols(&req);
    // The result is kept in rc because work remains after the reply. Applying the change first
    // could close the server that this answer still has to travel through. On a non-zero code the
    // apply step is skipped and the running servers stay as they are.
    int rc = send(cln, msg, body, header, code, build_tds_SetNetworkProtocols_rly, nullptr);
    // The reply goes out over the server being switched off.
    if (!code)
        onvif_tds_apply_serving(&req);
    // Reports how sending went. The apply step does not affect it.
    return rc;
}

int soap_tds_SetNetworkDefaultGateway(SOAP_ARGS)
{
    LOG_ENTRY();
    onvif_NetworkGateway req{};
    // The only source of an error here is the parser. The back-end call gives no code back, and
    // the same holds for SetDNS, SetDynamicDNS and SetNTP.
    int code = parse_tt_NetworkGateway(op_node(body, "SetNetworkDefaultGateway"), &req);
    if (!code)
        onvif_tds_SetNetworkDefaultGateway(&req);
    return send(cln, msg, body, header, code, build_tds_SetNetworkDefaultGateway_rly, nullptr);
}

int soap_tds_SetDiscoveryMode(SOAP_ARGS)
{
    LOG_ENTRY();
    char mode[100];
    soap_op_field(body, "SetDiscoveryMode", "DiscoveryMode", mode);
    {
        // The mode is changed under the discovery mutex, so code that takes the same mutex never
        // sees it change midway. The inner block releases the lock before the reply goes out, so a
        // slow client cannot hold up discovery.
        std::lock_guard<std::mutex> lock(onvif_discovery_mutex());
        // The comparison ignores letter case. "NonDiscoverable" stores 1 and other text stores 0,
        // matching what wr_discovery_mode reads back.
        network().DiscoveryMode = strcasecmp(mode, "NonDiscoverable") == 0 ? 1 : 0;
    }
    return send(cln, msg, body, header, 0, build_tds_SetDiscoveryMode_rly, nullptr);
}

int soap_tds_SetDNS(SOAP_ARGS)
{
    LOG_ENTRY();
    onvif_DNSInformation req{};
    int code = parse_tt_DNSInformation(op_node(body, "SetDNS"), &req);
    if (!code)
        onvif_tds_SetDNS(&req);
    return send(cln, msg, body, header, code, build_tds_SetDNS_rly, nullptr);
}

int soap_tds_SetDynamicDNS(SOAP_ARGS)
{
    LOG_ENTRY();
    onvif_DynamicDNSInformation req{};
    int code = parse_tt_DynamicDNSInformation(op_node(body, "SetDynamicDNS"), &req);
    if (!code)
        onvif_tds_SetDynamicDNS(&req);
    return send(cln, msg, body, header, code, build_tds_SetDynamicDNS_rly, nullptr);
}

int soap_tds_SetNTP(SOAP_ARGS)
{
    LOG_ENTRY();
    onvif_NTPInformation req{};
    int code = parse_tt_NTPInformation(op_node(body, "SetNTP"), &req);
    if (!code)
        onvif_tds_SetNTP(&req);
    return send(cln, msg, body, header, code, build_tds_SetNTP_rly, nullptr);
}

int soap_tds_SetZeroConfiguration(SOAP_ARGS)
{
    LOG_ENTRY();
    char token[100];
    soap_op_field(body, "SetZeroConfiguration", "InterfaceToken", token);
    // Both fields are read from the same operation element and handed over in one call. The back
    // end decides whether the token is acceptable, and its result is the reply code.
    int code = onvif_tds_SetZeroConfiguration(token, op_true(body, "SetZeroConfiguration", "Enabled"));
    return send(cln, msg, body, header, code, build_tds_SetZeroConfiguration_rly, nullptr);
}

// The IP address filter of a request (empty when the element is missing).
int read_filter(XML_NODE *body, const char *op, onvif_IPAddressFilter *f)
{
    // Two steps down: the operation element first, then IPAddressFilter inside it. The check on n
    // keeps xml_node_get from being called without a parent.
    XML_NODE *n = op_node(body, op);
    return parse_tt_IPAddressFilter(n ? xml_node_get(n, "IPAddressFilter") : nullptr, f);
}

int soap_tds_SetIPAddressFilter(SOAP_ARGS)
{
    LOG_ENTRY();
    // The Set, Add and Remove handlers differ only in the operation name, the back-end call and
    // the reply writer. Each begins with a zeroed filter and fills it through read_filter.
    onvif_IPAddressFilter f{};
    int code = read_filter(body, "SetIPAddressFilter", &f);
    if (!code)
        code = onvif_tds_SetIPAddressFilter(&f);
    return send(cln, msg, body, header, code, build_tds_SetIPAddressFilter_rly, nullptr);
}

int soap_tds_AddIPAddressFilter(SOAP_ARGS)
{
    LOG_ENTRY();
    onvif_IPAddressFilter f{};
    int code = read_filter(body, "AddIPAddressFilter", &f);
    if (!code)
        code = onvif_tds_AddIPAddressFilter(&f);
    return send(cln, msg, body, header, code, build_tds_AddIPAddressFilter_rly, nullptr);
}

int soap_tds_RemoveIPAddressFilter(SOAP_ARGS)
{
    LOG_ENTRY();
    onvif_IPAddressFilter f{};
    int code = read_filter(body, "RemoveIPAddressFilter", &f);
    if (!code)
        code = onvif_tds_RemoveIPAddressFilter(&f);
    return send(cln, msg, body, header, code, build_tds_RemoveIPAddressFilter_rly, nullptr);
}

/* 802.11 ------------------------------------------------------------- */

int soap_tds_GetDot11Status(SOAP_ARGS)
{
    LOG_ENTRY();
    char token[100];
    soap_op_field(body, "GetDot11Status", "InterfaceToken", token);
    // Stays all zero, since there is no adapter to describe. Only the interface token is checked:
    // a known interface gets this empty status and an unknown one gets
    // ONVIF_ERR_InvalidNetworkInterface.
    onvif_Dot11Status status{};
    int code = onvif_find_NetworkInterface(token) ? 0 : ONVIF_ERR_InvalidNetworkInterface;
    return send(cln, msg, body, header, code, build_tds_GetDot11Status_rly, &status);
}

int soap_tds_ScanAvailableDot11Networks(SOAP_ARGS)
{
    LOG_ENTRY();
    char token[100];
    soap_op_field(body, "ScanAvailableDot11Networks", "InterfaceToken", token);
    // The order decides which error a client sees: an unknown interface is reported before the
    // missing scan support. With k_dot11_capabilities at 0, the mask 0x2 gives 0, so a known
    // interface is answered with ONVIF_ERR_NotScanAvailable.
    int code = !onvif_find_NetworkInterface(token)     ? ONVIF_ERR_InvalidNetworkInterface
               : !(k_dot11_capabilities & 0x2)         ? ONVIF_ERR_NotScanAvailable
                                                       : 0;
    // An empty result list, a count of 0 and a null pointer, for the reply writer. It would be the
    // answer if the scan bit were set.
    onvif_ScanAvailableDot11Networks_arg none{0, nullptr};
    return send(cln, msg, body, header, code, build_tds_ScanAvailableDot11Networks_rly, &none);
}

} // namespace

// The network group of the device service.
const soap_op soap_tds_net_ops[] = {
    {"GetNetworkInterfaces", soap_tds_GetNetworkInterfaces, 0},
    {"SetNetworkInterfaces", soap_tds_SetNetworkInterfaces, 0},
    {"GetHostname", soap_tds_GetHostname, 0},
    {"SetHostname", soap_tds_SetHostname, 0},
    {"SetHostnameFromDHCP", soap_tds_SetHostnameFromDHCP, 0},
    {"GetNetworkProtocols", soap_tds_GetNetworkProtocols, 0},
    {"SetNetworkProtocols", soap_tds_SetNetworkProtocols, 0},
    {"GetNetworkDefaultGateway", soap_tds_GetNetworkDefaultGateway, 0},
    {"SetNetworkDefaultGateway", soap_tds_SetNetworkDefaultGateway, 0},
    {"GetDiscoveryMode", soap_tds_GetDiscoveryMode, 0},
    {"SetDiscoveryMode", soap_tds_SetDiscoveryMode, 0},
    {"GetDNS", soap_tds_GetDNS, 0},
    {"SetDNS", soap_tds_SetDNS, 0},
    {"GetDynamicDNS", soap_tds_GetDynamicDNS, 0},
    {"SetDynamicDNS", soap_tds_SetDynamicDNS, 0},
    {"GetNTP", soap_tds_GetNTP, 0},
    {"SetNTP", soap_tds_SetNTP, 0},
    {"GetZeroConfiguration", soap_tds_GetZeroConfiguration, 0},
    {"SetZeroConfiguration", soap_tds_SetZeroConfiguration, 0},
    {"GetIPAddressFilter", soap_tds_GetIPAddressFilter, 0},
    {"SetIPAddressFilter", soap_tds_SetIPAddressFilter, 0},
    {"AddIPAddressFilter", soap_tds_AddIPAddressFilter, 0},
    {"RemoveIPAddressFilter", soap_tds_RemoveIPAddressFilter, 0},
    {"GetDot11Capabilities", soap_tds_GetDot11Capabilities, 0},
    {"GetDot11Status", soap_tds_GetDot11Status, 0},
    {"ScanAvailableDot11Networks", soap_tds_ScanAvailableDot11Networks, 0},
    SOAP_OP_END,
};
