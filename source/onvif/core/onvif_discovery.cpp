// WS-Discovery: messages are composed from fixed templates; only the
// endpoint reference, the scopes, the service address and the echoed
// MessageID vary. Texts the device holds are decoded, so everything that
// goes into a message passes the writer's escaping (an echoed MessageID
// included: it comes from the network).

#include "onvif/core/onvif_discovery.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <system_error>
#include <thread>

#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "foundation/net_util.h"
#include "foundation/owned.h"
#include "foundation/str_util.h"
#include "foundation/xml.h"
#include "onvif/schema/onvif_schema_engine.h"
#include "onvif/core/onvif_addr.h"
#include "onvif/core/onvif_device.h"

namespace {

constexpr int MSG_BUF_LEN = 10240;
constexpr int FAULT_BUF_LEN = 2048;
constexpr int RX_BUF_LEN = 10240;

std::mutex  g_model_mutex;
std::thread g_discovery_thread;
in_addr     g_if_addr;   // interface of the group membership and group sends

const char k_prolog[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:enc=\"http://www.w3.org/2003/05/soap-encoding\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
    "xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\" "
    "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
    "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">";

#define WSD_NS "http://schemas.xmlsoap.org/ws/2005/04/discovery/"

// Scopes that every Hello and ProbeMatches carries; they take no part in
// matching.
const char *const k_fixed_scopes[] = {
    "onvif://www.onvif.org/type/audio_encoder", "onvif://www.onvif.org/type/video_encoder",
    "onvif://www.onvif.org/type/ptz",           "onvif://www.onvif.org/Profile/Streaming",
    "onvif://www.onvif.org/Profile/T",          "onvif://www.onvif.org/Profile/G",
    "onvif://www.onvif.org/Profile/C",          "onvif://www.onvif.org/Profile/A",
    "onvif://www.onvif.org/Profile/M",
};

enum match_rule { RULE_PREFIX, RULE_EXACT, RULE_RFC2396, RULE_UNSUPPORTED };

// MatchBy values: the device's short names and the standard's URIs. The
// standard's default rule (rfc2396) compares whole path segments; strcmp0
// is an exact comparison. Rules the device cannot apply are faulted.
const struct {
    const char *value;
    match_rule  rule;
} k_rules[] = {
    {"ScopeMatchByExact", RULE_EXACT},
    {"ScopeMatchByPrefix", RULE_PREFIX},
    {"ScopeMatchByLdap", RULE_PREFIX},
    {"ScopeMatchByUuid", RULE_PREFIX},
    {"ScopeMatchByNone", RULE_PREFIX},
    {WSD_NS "rfc2396", RULE_RFC2396},
    {WSD_NS "strcmp0", RULE_EXACT},
};

match_rule rule_of(const char *match_by)
{
    if (!match_by || !match_by[0])
        return RULE_PREFIX;
    for (const auto &r : k_rules)
        if (strcmp(match_by, r.value) == 0)
            return r.rule;
    return RULE_UNSUPPORTED;
}

// Calls fn(token, length) for each blank-separated token, cut at 255
// characters; stops when fn returns false. Returns the number of tokens seen.
template <typename Fn>
int for_tokens(const char *text, Fn fn)
{
    int count = 0;
    const char *p = text ? text : "";
    while (*p) {
        while (*p && isspace((unsigned char)*p))
            p++;
        if (!*p)
            break;
        const char *s = p;
        while (*p && !isspace((unsigned char)*p))
            p++;
        size_t n = (size_t)(p - s) > 255 ? 255 : (size_t)(p - s);
        count++;
        if (!fn(std::string(s, n)))
            break;
    }
    return count;
}

// The parts of an URI that the rfc2396 rule compares.
struct uri_parts {
    std::string scheme, authority, path;
};

uri_parts split_uri(const std::string &u)
{
    uri_parts r;
    size_t colon = u.find(':');
    size_t stop = u.find_first_of("/?#");
    size_t rest = 0;
    if (colon != std::string::npos && (stop == std::string::npos || colon < stop)) {
        r.scheme = u.substr(0, colon);
        rest = colon + 1;
    }
    if (u.compare(rest, 2, "//") == 0) {
        size_t end = u.find_first_of("/?#", rest + 2);
        r.authority = u.substr(rest + 2, end == std::string::npos ? std::string::npos : end - rest - 2);
        rest = end == std::string::npos ? u.size() : end;
    }
    size_t end = u.find_first_of("?#", rest);
    r.path = u.substr(rest, end == std::string::npos ? std::string::npos : end - rest);
    return r;
}

std::vector<std::string> path_segments(const std::string &path)
{
    std::vector<std::string> segs;
    size_t start = path.empty() || path[0] != '/' ? 0 : 1;
    while (start <= path.size() && !path.empty()) {
        size_t slash = path.find('/', start);
        segs.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return segs;
}

bool ci_equal(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Scheme and authority equal ignoring case, and the probe's path segments
// a leading run of the scope's (whole segments, case-sensitive); "." and
// ".." segments never match. A trailing "/" of the probe's scope adds no
// segment.
bool rfc2396_prefix(const std::string &probe, const std::string &scope)
{
    uri_parts p = split_uri(probe), s = split_uri(scope);
    if (!ci_equal(p.scheme, s.scheme) || !ci_equal(p.authority, s.authority))
        return false;
    std::vector<std::string> ps = path_segments(p.path), ss = path_segments(s.path);
    if (!ps.empty() && ps.back().empty())
        ps.pop_back();
    for (const auto *v : {&ps, &ss})
        for (const std::string &seg : *v)
            if (seg == "." || seg == "..")
                return false;
    if (ps.size() > ss.size())
        return false;
    for (size_t i = 0; i < ps.size(); i++)
        if (ps[i] != ss[i])
            return false;
    return true;
}

bool scope_matches(match_rule rule, const std::string &probe, const char *item)
{
    switch (rule) {
    case RULE_EXACT:
        return probe == item;
    case RULE_PREFIX:
        return strncmp(item, probe.c_str(), probe.size()) == 0;
    case RULE_RFC2396:
        return rfc2396_prefix(probe, item);
    default:
        return false;
    }
}

const char *device_xaddr(char *out)
{
    return onvif_get_service_xaddr(ONVIF_SVC_DEVICE, 0, nullptr, nullptr, out);
}

void so_header(soap_out *o, const char *relates_to, const char *to, const char *action)
{
    so_raw(o, k_prolog);
    so_fmt(o, "<s:Header><wsa:MessageID>uuid:%s</wsa:MessageID>", onvif_get_uuid(nullptr));
    if (relates_to) {
        so_raw(o, "<wsa:RelatesTo>");
        so_text(o, relates_to);
        so_raw(o, "</wsa:RelatesTo>");
    }
    so_fmt(o, "<wsa:To>%s</wsa:To><wsa:Action>" WSD_NS "%s</wsa:Action></s:Header>", to, action);
}

void so_endpoint(soap_out *o)
{
    so_raw(o, "<wsa:EndpointReference><wsa:Address>urn:uuid:");
    so_text(o, g_onvif_cfg.EndpointReference);
    so_raw(o, "</wsa:Address></wsa:EndpointReference>");
}

void so_scopes(soap_out *o)
{
    so_raw(o, "<d:Scopes>");
    so_add(o, o->fail ? -1 : onvif_build_discovery_scopes(so_pos(o), so_left(o)));
    so_raw(o, "</d:Scopes>");
}

void so_xaddrs(soap_out *o)
{
    char xaddr[ONVIF_XADDR_LEN];
    so_raw(o, "<d:XAddrs>");
    so_text(o, device_xaddr(xaddr));
    so_raw(o, "</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion>");
}

#define ANON_ROLE "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous"
#define WSD_TO "urn:schemas-xmlsoap-org:ws:2005:04:discovery"
#define DEVICE_TYPES "<d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types>"

int build_hello(char *buf, int size)
{
    soap_out o = so_begin(buf, size);
    so_header(&o, nullptr, WSD_TO, "Hello");
    so_raw(&o, "<s:Body><d:Hello>");
    so_endpoint(&o);
    so_raw(&o, DEVICE_TYPES);
    so_scopes(&o);
    so_xaddrs(&o);
    so_raw(&o, "</d:Hello></s:Body></s:Envelope>");
    return so_end(&o);
}

int build_bye(char *buf, int size)
{
    soap_out o = so_begin(buf, size);
    so_header(&o, nullptr, WSD_TO, "Bye");
    so_raw(&o, "<s:Body><d:Bye>");
    so_endpoint(&o);
    so_raw(&o, "</d:Bye></s:Body></s:Envelope>");
    return so_end(&o);
}

int build_probe_matches(char *buf, int size, const char *msg_id)
{
    soap_out o = so_begin(buf, size);
    so_header(&o, msg_id, ANON_ROLE, "ProbeMatches");
    so_raw(&o, "<s:Body><d:ProbeMatches><d:ProbeMatch>");
    so_endpoint(&o);
    so_raw(&o, DEVICE_TYPES);
    so_scopes(&o);
    so_xaddrs(&o);
    so_raw(&o, "</d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>");
    return so_end(&o);
}

int build_resolve_matches(char *buf, int size, const char *msg_id)
{
    soap_out o = so_begin(buf, size);
    so_header(&o, msg_id, ANON_ROLE, "ResolveMatches");
    so_raw(&o, "<s:Body><d:ResolveMatches><d:ResolveMatch>");
    so_endpoint(&o);
    so_raw(&o, DEVICE_TYPES);
    so_xaddrs(&o);
    so_raw(&o, "</d:ResolveMatch></d:ResolveMatches></s:Body></s:Envelope>");
    return so_end(&o);
}

int build_probe_fault(char *buf, int size, const char *msg_id)
{
    soap_out o = so_begin(buf, size);
    so_header(&o, msg_id, ANON_ROLE, "ProbeMatches");
    so_raw(&o, "<s:Body><s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>"
               "d:MatchingRuleNotSupported</s:Value></s:Subcode></s:Code><s:Reason><s:Text xml:lang=\"en\">"
               "MatchingRuleNotSupported</s:Text></s:Reason></s:Fault></s:Body></s:Envelope>");
    return so_end(&o);
}

sockaddr_in group_addr()
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(ONVIF_WSD_PORT);
    inet_pton(AF_INET, ONVIF_WSD_GROUP, &a.sin_addr);
    return a;
}

int send_to(int fd, const char *buf, int len, const sockaddr_in *to)
{
    return (int)sendto(fd, buf, (size_t)len, MSG_NOSIGNAL, (const sockaddr *)to, sizeof(*to));
}

bool discoverable()
{
    return g_onvif_cfg.network.DiscoveryMode != 1;
}

// Composes a group message under the model mutex (unless NonDiscoverable)
// and sends it.
void send_announcement(const char *fn, int (*build)(char *, int))
{
    int fd = g_onvif_rt.discovery_fd;
    if (fd < 0)
        return;
    char buf[MSG_BUF_LEN];
    int len;
    {
        std::lock_guard<std::mutex> lk(g_model_mutex);
        if (!discoverable())
            return;
        len = build(buf, sizeof(buf) - 1);
    }
    if (len < 0) {
        log_func(LOG_LVL_ERROR, fn, "message does not fit\r\n");
        return;
    }
    buf[len] = '\0';
    log_func(LOG_LVL_DEBUG, fn, "buff = %s\r\n", buf);
    sockaddr_in to = group_addr();
    int rlen = send_to(fd, buf, len, &to);
    if (rlen != len)
        log_func(LOG_LVL_WARN, fn, "rlen = %d, slen = %d\r\n", rlen, len);
}

void log_short_send(const char *fn, int rlen, int len, const sockaddr_in *to)
{
    if (rlen == len)
        return;
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &to->sin_addr, ip, sizeof(ip));
    log_func(LOG_LVL_DEBUG, fn, "rlen=%d, slen=%d, ip=%s\r\n", rlen, len, ip);
}

void discovery_thread()
{
    onvif_hello();
    while (g_onvif_rt.run_flags & ONVIF_RUN_DISCOVERY) {
        onvif_probe_net_rx(g_onvif_rt.discovery_fd);
        usleep(20 * 1000);
    }
}

// The decoded text of an element or attribute value from the network, cut
// at max characters.
void take(const char *raw, char *dst, int size)
{
    dst[0] = '\0';
    if (raw)
        xml_decode_text(dst, size, raw);
}

} // namespace

std::mutex &onvif_discovery_mutex()
{
    return g_model_mutex;
}

int onvif_build_discovery_scopes(char *buf, int size)
{
    soap_out o = so_begin(buf, size);
    bool first = true;
    auto add = [&](const char *item) {
        if (!first)
            so_raw(&o, " ");
        so_text(&o, item);
        first = false;
    };
    const onvif_scope *scopes = g_onvif_cfg.model.scopes;
    for (int i = 0; i < ONVIF_MAX_SCOPES; i++)
        if (scopes[i].item[0])
            add(scopes[i].item);
    for (const char *fixed : k_fixed_scopes) {
        bool held = false;
        for (int i = 0; i < ONVIF_MAX_SCOPES && !held; i++)
            held = strcmp(scopes[i].item, fixed) == 0;
        if (!held)
            add(fixed);
    }
    return so_end(&o) < 0 ? -1 : o.len;
}

int onvif_probe_rule_supported(const char *match_by)
{
    return rule_of(match_by) != RULE_UNSUPPORTED;
}

int onvif_probe_match_types(const char *types)
{
    bool named = false;
    int n = for_tokens(types, [&](const std::string &t) {
        size_t colon = t.find(':');
        std::string local = colon == std::string::npos ? t : t.substr(colon + 1);
        for (const char *name : {"NetworkVideoTransmitter", "Device"})
            if (ci_equal(t, name) || ci_equal(local, name))
                named = true;
        return !named;
    });
    return (n == 0 || named) ? 1 : 0;
}

int onvif_probe_match_scopes(const char *match_by, const char *scopes)
{
    match_rule rule = rule_of(match_by);
    if (rule == RULE_UNSUPPORTED)
        return 0;
    bool all = true;
    for_tokens(scopes, [&](const std::string &t) {
        bool hit = false;
        for (const onvif_scope &s : g_onvif_cfg.model.scopes)
            if (s.item[0] && scope_matches(rule, t, s.item)) {
                hit = true;
                break;
            }
        all = hit;
        return all;
    });
    return all ? 1 : 0;
}

void onvif_probe_err_rly(int fd, const sockaddr_in *to, const char *msg_id)
{
    char buf[FAULT_BUF_LEN];
    int len = build_probe_fault(buf, sizeof(buf) - 1, msg_id);
    if (len < 0)
        return;
    buf[len] = '\0';
    log_fn(LOG_LVL_DEBUG, "buff = %s\r\n", buf);
    log_short_send(__func__, send_to(fd, buf, len, to), len, to);
}

int onvif_probe_rly(const char *msg_id, int fd, const sockaddr_in *to, const char *match_by, const char *scopes)
{
    char buf[MSG_BUF_LEN];
    int len;
    {
        std::unique_lock<std::mutex> lk(g_model_mutex);
        if (!discoverable())
            return -1;
        if (!onvif_probe_rule_supported(match_by)) {
            lk.unlock();
            onvif_probe_err_rly(fd, to, msg_id);
            return -1;
        }
        if (!onvif_probe_match_scopes(match_by, scopes))
            return -1;
        len = build_probe_matches(buf, sizeof(buf) - 1, msg_id);
    }
    if (len < 0) {
        log_fn(LOG_LVL_ERROR, "message does not fit\r\n");
        return -1;
    }
    buf[len] = '\0';
    log_fn(LOG_LVL_DEBUG, "buff = %s\r\n", buf);
    log_short_send(__func__, send_to(fd, buf, len, to), len, to);
    sockaddr_in group = group_addr();
    int rlen = send_to(fd, buf, len, &group);
    if (rlen != len)
        log_fn(LOG_LVL_DEBUG, "rlen=%d, slen=%d\r\n", rlen, len);
    return rlen;
}

int onvif_resolve_rly(const char *msg_id, int fd, const sockaddr_in *to, const char *addr)
{
    char buf[MSG_BUF_LEN];
    int len;
    {
        std::lock_guard<std::mutex> lk(g_model_mutex);
        const char *ep = g_onvif_cfg.EndpointReference;
        if (!addr || !ep[0] || !strstr(addr, ep))
            return -1;
        len = build_resolve_matches(buf, sizeof(buf) - 1, msg_id);
    }
    if (len < 0)
        return -1;
    buf[len] = '\0';
    log_fn(LOG_LVL_DEBUG, "buff = %s\r\n", buf);
    int rlen = send_to(fd, buf, len, to);
    log_short_send(__func__, rlen, len, to);
    return rlen;
}

void onvif_probe_parse(int fd, char *buf, int len, const sockaddr_in *from)
{
    owned_by<XML_NODE, xml_node_free> root(xxx_zxml_parse(buf, len));
    if (!root) {
        log_fn(LOG_LVL_ERROR, "zxml parse err!!!\r\n");
        return;
    }
    char msg_id[128];
    take(xml_path_text(root.get(), "Header/MessageID"), msg_id, sizeof(msg_id));

    XML_NODE *body = xml_node_get(root.get(), "Body");
    if (XML_NODE *probe = xml_node_get(body, "Probe")) {
        // Held longer than any value the device knows, so that a long
        // unknown MatchBy is never cut into a known one.
        char match_by[256], scopes[1024];
        XML_NODE *sc = xml_node_get(probe, "Scopes");
        take(xml_attr_value(sc, "MatchBy"), match_by, sizeof(match_by));
        take(sc ? sc->text : nullptr, scopes, sizeof(scopes));
        XML_NODE *types = xml_node_get(probe, "Types");
        if (types && types->text && types->text[0]) {
            char t[1024];
            take(types->text, t, sizeof(t));
            if (!onvif_probe_match_types(t))
                return;
        }
        log_fn(LOG_LVL_INFO, "discovery NetworkVideoTransmitter\r\n");
        onvif_probe_rly(msg_id, fd, from, match_by, scopes);
    } else if (XML_NODE *resolve = xml_node_get(body, "Resolve")) {
        XML_NODE *addr = xml_node_get(xml_node_get(resolve, "EndpointReference"), "Address");
        if (addr && addr->text && addr->text[0]) {
            char a[256];
            take(addr->text, a, sizeof(a));
            onvif_resolve_rly(msg_id, fd, from, a);
        }
    }
}

// Waits for a datagram without a time-out: the stop wakes the wait by
// shutting the socket's receive side.
int onvif_probe_net_rx(int fd)
{
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, -1);
    if (r == 0)
        return 0;
    if (r < 0) {
        if (errno == EINTR)
            return 0;
        log_fn(LOG_LVL_ERROR, "select err[%s]\r\n", strerror(errno));
        return -1;
    }
    static char buf[RX_BUF_LEN + 1];   // only the discovery thread receives
    sockaddr_in from{};
    socklen_t flen = sizeof(from);
    ssize_t n = recvfrom(fd, buf, RX_BUF_LEN, 0, (sockaddr *)&from, &flen);
    if (n < 0) {
        log_fn(LOG_LVL_ERROR, "recvfrom err[%s]\r\n", strerror(errno));
        return -1;
    }
    buf[n] = '\0';
    log_fn(LOG_LVL_DEBUG, "rbuf = %s\r\n", buf);
    if (n > 0 && from.sin_family == AF_INET)
        onvif_probe_parse(fd, buf, (int)n, &from);
    return 0;
}

int onvif_probe_init()
{
    // The interface that joins the group and carries the group messages.
    g_if_addr.s_addr = htonl(INADDR_ANY);
    NET_ADDR na{};
    sockaddr_storage def{};
    def.ss_family = AF_INET;
    if (g_onvif_cfg.server_ip[0] && get_address_by_name(g_onvif_cfg.server_ip, 1, &na) && na.has_ipv4)
        g_if_addr = na.ipv4.sin_addr;
    else if (get_default_if_addr(&def))
        g_if_addr = ((sockaddr_in *)&def)->sin_addr;

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log_fn(LOG_LVL_ERROR, "socket SOCK_DGRAM error!\r\n");
        return -1;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
        log_fn(LOG_LVL_WARN, "setsockopt SO_REUSEADDR error!\n");

    // The any-address: Probes sent to the group and to the interface's own
    // address both arrive.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(ONVIF_WSD_PORT);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, (sockaddr *)&a, sizeof(a)) != 0) {
        int e = errno;
        printf(FIXED_CON_DISCOVERY_BIND_FAILED, strerror(e));
        log_fn(LOG_LVL_ERROR, "Bind udp socket fail,error = %s\r\n", strerror(e));
        close(fd);
        return -1;
    }
    int bufsize = 65535;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufsize, sizeof(bufsize)) != 0)
        log_fn(LOG_LVL_WARN, "setsockopt SO_SNDBUF error!\n");
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufsize, sizeof(bufsize)) != 0)
        log_fn(LOG_LVL_WARN, "setsockopt SO_RCVBUF error!\n");
    int ttl = 64;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    if (g_if_addr.s_addr != htonl(INADDR_ANY))
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &g_if_addr, sizeof(g_if_addr));

    ip_mreq m{};
    inet_pton(AF_INET, ONVIF_WSD_GROUP, &m.imr_multiaddr);
    m.imr_interface = g_if_addr;
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)) != 0) {
        log_fn(LOG_LVL_ERROR, "setsockopt IP_ADD_MEMBERSHIP error!%s\n",
               strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

void onvif_start_discovery()
{
    int fd = onvif_probe_init();
    if (fd < 0) {
        log_fn(LOG_LVL_ERROR, "init probe fd failed\r\n");
        return;
    }
    g_onvif_rt.discovery_fd = fd;
    g_onvif_rt.run_flags |= ONVIF_RUN_DISCOVERY;
    try {
        g_discovery_thread = std::thread(discovery_thread);
    } catch (const std::system_error &e) {
        g_onvif_rt.run_flags &= ~(uint32_t)ONVIF_RUN_DISCOVERY;
        log_fn(LOG_LVL_ERROR, FIXED_CREATE_THREAD_FAILED, 0u,
               (unsigned)e.code().value());
    }
}

void onvif_stop_discovery()
{
    if (g_onvif_rt.discovery_fd >= 0)
        onvif_bye();
    g_onvif_rt.run_flags &= ~(uint32_t)ONVIF_RUN_DISCOVERY;
    if (g_onvif_rt.discovery_fd >= 0)
        shutdown(g_onvif_rt.discovery_fd, SHUT_RD);
    if (g_discovery_thread.joinable())
        g_discovery_thread.join();
    int fd = g_onvif_rt.discovery_fd.exchange(-1);
    if (fd >= 0)
        close(fd);
}

void onvif_hello()
{
    send_announcement(__func__, build_hello);
}

void onvif_bye()
{
    send_announcement(__func__, build_bye);
}
