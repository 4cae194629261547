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
#include "platform/netif.h"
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

// The interfaces the socket has joined the group on, each with the address
// its messages name. Changed by the discovery thread only; read by the
// senders of Hello and Bye on other threads, under g_links_mutex (a leaf,
// never held while g_model_mutex is).
struct wsd_link {
    int     ifindex;
    in_addr addr;
};
std::mutex            g_links_mutex;
std::vector<wsd_link> g_links;
int                   g_watch_fd = -1;   // interface changes (platform watch)

// How often the interfaces are looked at even without a change reported.
constexpr int k_links_recheck_ms = 5000;

// The answer allowance of each sender (the header states the rule), as the
// time its allowance would be whole again if nothing more came: each
// answer moves it one interval on; an answer is refused while it lies more
// than the burst ahead of now. A slot whose time has passed is idle.
struct wsd_peer {
    in_addr_t addr;
    uint64_t  full_at;     // monotonic ms; 0: free slot
};
constexpr uint64_t k_peer_interval_ms = 1000 / ONVIF_WSD_PEER_RATE;
wsd_peer g_peers[ONVIF_WSD_PEER_SLOTS];

// Sent to a sender only within its allowance.
bool peer_admitted(const sockaddr_in *to)
{
    return onvif_wsd_peer_admit(to->sin_addr, sys_monotonic_ms()) != 0;
}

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

// The device service's address as a peer reaches it: on the interface
// address that holds the peer's network, else on `local` (the address the
// message came in on, or the interface a group message goes out on), else
// as the default route gives it; with IPv6 on, the IPv6 address follows.
const char *device_xaddr(const in_addr *local, const sockaddr_in *peer, char *out)
{
    sockaddr_in l{};
    l.sin_family = AF_INET;
    if (local)
        l.sin_addr = *local;
    char host[64] = "";
    if (peer)
        onvif_get_if_ip_by_peer((const sockaddr *)peer, host);
    if (host[0])
        inet_pton(AF_INET, host, &l.sin_addr);
    onvif_get_service_xaddr(ONVIF_SVC_DEVICE, 0, (const sockaddr *)&l, (const sockaddr *)peer, out);
    char all[ONVIF_XADDR_LEN];
    onvif_get_service_xaddr(ONVIF_SVC_DEVICE, 0, nullptr, nullptr, all);
    const char *v6 = strchr(all, ' ');
    size_t n = strlen(out);
    if (v6 && n + strlen(v6) < ONVIF_XADDR_LEN)
        memcpy(out + n, v6, strlen(v6) + 1);
    return out;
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

void so_xaddrs(soap_out *o, const char *xaddr)
{
    so_raw(o, "<d:XAddrs>");
    so_text(o, xaddr);
    so_raw(o, "</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion>");
}

#define ANON_ROLE "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous"
#define WSD_TO "urn:schemas-xmlsoap-org:ws:2005:04:discovery"
#define DEVICE_TYPES "<d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types>"

int build_hello(char *buf, int size, const char *xaddr)
{
    soap_out o = so_begin(buf, size);
    so_header(&o, nullptr, WSD_TO, "Hello");
    so_raw(&o, "<s:Body><d:Hello>");
    so_endpoint(&o);
    so_raw(&o, DEVICE_TYPES);
    so_scopes(&o);
    so_xaddrs(&o, xaddr);
    so_raw(&o, "</d:Hello></s:Body></s:Envelope>");
    return so_end(&o);
}

int build_bye(char *buf, int size, const char *)
{
    soap_out o = so_begin(buf, size);
    so_header(&o, nullptr, WSD_TO, "Bye");
    so_raw(&o, "<s:Body><d:Bye>");
    so_endpoint(&o);
    so_raw(&o, "</d:Bye></s:Body></s:Envelope>");
    return so_end(&o);
}

int build_probe_matches(char *buf, int size, const char *msg_id, const char *xaddr)
{
    soap_out o = so_begin(buf, size);
    so_header(&o, msg_id, ANON_ROLE, "ProbeMatches");
    so_raw(&o, "<s:Body><d:ProbeMatches><d:ProbeMatch>");
    so_endpoint(&o);
    so_raw(&o, DEVICE_TYPES);
    so_scopes(&o);
    so_xaddrs(&o, xaddr);
    so_raw(&o, "</d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>");
    return so_end(&o);
}

int build_resolve_matches(char *buf, int size, const char *msg_id, const char *xaddr)
{
    soap_out o = so_begin(buf, size);
    so_header(&o, msg_id, ANON_ROLE, "ResolveMatches");
    so_raw(&o, "<s:Body><d:ResolveMatches><d:ResolveMatch>");
    so_endpoint(&o);
    so_raw(&o, DEVICE_TYPES);
    so_xaddrs(&o, xaddr);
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

// To the group out of one interface, with its address as the source (0
// and the any-address: as the routes choose).
int send_group(int fd, const char *buf, int len, int ifindex, in_addr source)
{
    sockaddr_in to = group_addr();
    iovec iov{(void *)buf, (size_t)len};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr m{};
    m.msg_name = &to;
    m.msg_namelen = sizeof(to);
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    if (ifindex > 0) {
        m.msg_control = control;
        m.msg_controllen = sizeof(control);
        cmsghdr *c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo pi{};
        pi.ipi_ifindex = ifindex;
        pi.ipi_spec_dst = source;
        memcpy(CMSG_DATA(c), &pi, sizeof(pi));
    }
    return (int)sendmsg(fd, &m, MSG_NOSIGNAL);
}

bool discoverable()
{
    return g_onvif_cfg.network.DiscoveryMode != 1;
}

std::vector<wsd_link> links_now()
{
    std::lock_guard<std::mutex> lk(g_links_mutex);
    return g_links;
}

// Composes a group message for one joined interface under the model mutex
// (nothing when NonDiscoverable) and sends it out of that interface.
void announce_on(const char *fn, int (*build)(char *, int, const char *), const wsd_link &link)
{
    int fd = g_onvif_rt.discovery_fd;
    if (fd < 0)
        return;
    char buf[MSG_BUF_LEN];
    char xaddr[ONVIF_XADDR_LEN];
    int len;
    {
        std::lock_guard<std::mutex> lk(g_model_mutex);
        if (!discoverable())
            return;
        device_xaddr(&link.addr, nullptr, xaddr);
        len = build(buf, sizeof(buf) - 1, xaddr);
    }
    if (len < 0) {
        log_func(LOG_LVL_ERROR, fn, "message does not fit\r\n");
        return;
    }
    buf[len] = '\0';
    log_func(LOG_LVL_DEBUG, fn, "buff = %s\r\n", buf);
    int rlen = send_group(fd, buf, len, link.ifindex, link.addr);
    if (rlen != len)
        log_func(LOG_LVL_WARN, fn, "rlen = %d, slen = %d\r\n", rlen, len);
}

// The same on every joined interface.
void send_announcement(const char *fn, int (*build)(char *, int, const char *))
{
    for (const wsd_link &l : links_now())
        announce_on(fn, build, l);
}

// The interfaces to join: every one that is up and carries multicast, with
// its first IPv4 address; when server_ip names an address of this machine,
// only the interface that holds it.
std::vector<wsd_link> links_wanted()
{
    std::vector<netif_addr> addrs;
    std::vector<wsd_link> all, own;
    if (!netif_list_addrs(AF_INET, addrs))
        return all;
    char server_ip[sizeof(g_onvif_cfg.server_ip)];
    {
        std::lock_guard<std::mutex> lk(g_model_mutex);
        str_copy(server_ip, g_onvif_cfg.server_ip);
    }
    NET_ADDR na{};   // a name is resolved outside the lock
    bool have_server = server_ip[0] && get_address_by_name(server_ip, 1, &na) && na.has_ipv4;
    in_addr server = have_server ? na.ipv4.sin_addr : in_addr{};
    for (const netif_addr &a : addrs) {
        if (!a.multicast || a.addr.ss_family != AF_INET)
            continue;
        in_addr ip = ((const sockaddr_in *)&a.addr)->sin_addr;
        if (have_server && ip.s_addr == server.s_addr)
            own.push_back({a.ifindex, ip});
        bool seen = false;
        for (const wsd_link &l : all)
            seen = seen || l.ifindex == a.ifindex;
        if (!seen)
            all.push_back({a.ifindex, ip});
    }
    return own.empty() ? all : own;
}

// Joins the group on interfaces that came and leaves it on those that went
// (the discovery thread's own work); a Hello goes out on each joined one
// and on one whose address changed.
void links_refresh(int fd)
{
    std::vector<wsd_link> want = links_wanted(), joined = links_now(), fresh;
    std::vector<wsd_link> keep;
    for (const wsd_link &l : joined) {
        bool stays = false;
        for (const wsd_link &w : want)
            stays = stays || w.ifindex == l.ifindex;
        if (stays) {
            keep.push_back(l);
            continue;
        }
        ip_mreqn m{};
        inet_pton(AF_INET, ONVIF_WSD_GROUP, &m.imr_multiaddr);
        m.imr_ifindex = l.ifindex;
        setsockopt(fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof(m));   // gone with its interface, often
        log_fn(LOG_LVL_INFO, "left the group on interface %d\r\n", l.ifindex);
    }
    for (const wsd_link &w : want) {
        wsd_link *k = nullptr;
        for (wsd_link &l : keep)
            if (l.ifindex == w.ifindex)
                k = &l;
        if (k) {
            if (k->addr.s_addr != w.addr.s_addr) {
                k->addr = w.addr;
                fresh.push_back(w);
            }
            continue;
        }
        ip_mreqn m{};
        inet_pton(AF_INET, ONVIF_WSD_GROUP, &m.imr_multiaddr);
        m.imr_address = w.addr;
        m.imr_ifindex = w.ifindex;
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)) != 0 && errno != EADDRINUSE) {
            log_fn(LOG_LVL_ERROR, "setsockopt IP_ADD_MEMBERSHIP error!%s\n", strerror(errno));
            continue;
        }
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &w.addr, ip, sizeof(ip));
        log_fn(LOG_LVL_INFO, "joined the group on interface %d (%s)\r\n", w.ifindex, ip);
        keep.push_back(w);
        fresh.push_back(w);
    }
    {
        std::lock_guard<std::mutex> lk(g_links_mutex);
        g_links = keep;
    }
    for (const wsd_link &l : fresh)
        announce_on(__func__, build_hello, l);
}

void log_short_send(const char *fn, int rlen, int len, const sockaddr_in *to)
{
    if (rlen == len)
        return;
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &to->sin_addr, ip, sizeof(ip));
    log_func(LOG_LVL_DEBUG, fn, "rlen=%d, slen=%d, ip=%s\r\n", rlen, len, ip);
}

// Joins the group where it can (sending Hello there) and serves the
// socket; interfaces that come later, or change, are joined as they show:
// at once when the platform reports them, else at the next look.
void discovery_thread()
{
    int fd = g_onvif_rt.discovery_fd;
    links_refresh(fd);
    uint64_t next_look = sys_monotonic_ms() + k_links_recheck_ms;
    while (g_onvif_rt.run_flags & ONVIF_RUN_DISCOVERY) {
        pollfd p[2] = {{fd, POLLIN, 0}, {g_watch_fd, POLLIN, 0}};
        uint64_t now = sys_monotonic_ms();
        int wait = now >= next_look ? 0 : (int)(next_look - now);
        int r = poll(p, 2, wait);
        if (r < 0 && errno != EINTR) {
            log_fn(LOG_LVL_ERROR, "select err[%s]\r\n", strerror(errno));
            usleep(20 * 1000);
            continue;
        }
        if (!(g_onvif_rt.run_flags & ONVIF_RUN_DISCOVERY))
            break;
        if (r > 0 && (p[1].revents & POLLIN))
            netif_watch_drain(g_watch_fd);
        if ((r > 0 && (p[1].revents & POLLIN)) || sys_monotonic_ms() >= next_look) {
            links_refresh(fd);
            next_look = sys_monotonic_ms() + k_links_recheck_ms;
        }
        if (r > 0 && (p[0].revents & (POLLIN | POLLERR)))
            onvif_probe_net_rx(fd);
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

int onvif_wsd_peer_admit(in_addr sender, uint64_t now_ms)
{
    wsd_peer *slot = nullptr, *idle = nullptr;
    for (wsd_peer &p : g_peers) {
        if (p.full_at && p.addr == sender.s_addr)
            slot = &p;
        else if (!idle && p.full_at <= now_ms)
            idle = &p;
    }
    if (!slot) {
        if (!idle)
            return 0;
        slot = idle;
        *slot = {sender.s_addr, now_ms};
    }
    const uint64_t from = slot->full_at > now_ms ? slot->full_at : now_ms;
    if (from - now_ms > (ONVIF_WSD_PEER_BURST - 1) * k_peer_interval_ms)
        return 0;
    slot->full_at = from + k_peer_interval_ms;
    return 1;
}

void onvif_wsd_peers_reset()
{
    for (wsd_peer &p : g_peers)
        p = {};
}

void onvif_probe_err_rly(int fd, const sockaddr_in *to, const char *msg_id)
{
    char buf[FAULT_BUF_LEN];
    int len = build_probe_fault(buf, sizeof(buf) - 1, msg_id);
    if (len < 0 || !peer_admitted(to))
        return;
    buf[len] = '\0';
    log_fn(LOG_LVL_DEBUG, "buff = %s\r\n", buf);
    log_short_send(__func__, send_to(fd, buf, len, to), len, to);
}

int onvif_probe_rly(const char *msg_id, int fd, const sockaddr_in *to, const char *match_by, const char *scopes,
                    const wsd_arrival *in)
{
    char buf[MSG_BUF_LEN];
    char xaddr[ONVIF_XADDR_LEN];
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
        device_xaddr(in ? &in->local : nullptr, to, xaddr);
        len = build_probe_matches(buf, sizeof(buf) - 1, msg_id, xaddr);
    }
    if (len < 0) {
        log_fn(LOG_LVL_ERROR, "message does not fit\r\n");
        return -1;
    }
    if (!peer_admitted(to))
        return -1;
    buf[len] = '\0';
    log_fn(LOG_LVL_DEBUG, "buff = %s\r\n", buf);
    log_short_send(__func__, send_to(fd, buf, len, to), len, to);
    // To the group on the interface the Probe came in on.
    int rlen = send_group(fd, buf, len, in ? in->ifindex : 0, in ? in->local : in_addr{});
    if (rlen != len)
        log_fn(LOG_LVL_DEBUG, "rlen=%d, slen=%d\r\n", rlen, len);
    return rlen;
}

int onvif_resolve_rly(const char *msg_id, int fd, const sockaddr_in *to, const char *addr, const wsd_arrival *in)
{
    char buf[MSG_BUF_LEN];
    char xaddr[ONVIF_XADDR_LEN];
    int len;
    {
        std::lock_guard<std::mutex> lk(g_model_mutex);
        const char *ep = g_onvif_cfg.EndpointReference;
        if (!addr || !ep[0] || !strstr(addr, ep))
            return -1;
        device_xaddr(in ? &in->local : nullptr, to, xaddr);
        len = build_resolve_matches(buf, sizeof(buf) - 1, msg_id, xaddr);
    }
    if (len < 0 || !peer_admitted(to))
        return -1;
    buf[len] = '\0';
    log_fn(LOG_LVL_DEBUG, "buff = %s\r\n", buf);
    int rlen = send_to(fd, buf, len, to);
    log_short_send(__func__, rlen, len, to);
    return rlen;
}

void onvif_probe_parse(int fd, char *buf, int len, const sockaddr_in *from, const wsd_arrival *in)
{
    owned_by<XML_NODE, xml_node_free> root(xxx_zxml_parse(buf, len));
    if (!root) {
        log_fn_limited(LOG_LVL_ERROR, "zxml parse err!!!\r\n");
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
        onvif_probe_rly(msg_id, fd, from, match_by, scopes, in);
    } else if (XML_NODE *resolve = xml_node_get(body, "Resolve")) {
        XML_NODE *addr = xml_node_get(xml_node_get(resolve, "EndpointReference"), "Address");
        if (addr && addr->text && addr->text[0]) {
            char a[256];
            take(addr->text, a, sizeof(a));
            onvif_resolve_rly(msg_id, fd, from, a, in);
        }
    }
}

int onvif_probe_net_rx(int fd)
{
    static char buf[RX_BUF_LEN + 1];   // only the discovery thread receives
    sockaddr_in from{};
    iovec iov{buf, RX_BUF_LEN};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof(from);
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof(control);
    ssize_t n = recvmsg(fd, &m, MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return 0;
        log_fn_limited(LOG_LVL_ERROR, "recvfrom err[%s]\r\n", strerror(errno));
        return -1;
    }
    buf[n] = '\0';
    log_fn(LOG_LVL_DEBUG, "rbuf = %s\r\n", buf);
    wsd_arrival in{};
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo pi;
            memcpy(&pi, CMSG_DATA(c), sizeof(pi));
            in.ifindex = pi.ipi_ifindex;
            in.local = pi.ipi_spec_dst;
        }
    }
    if (n > 0 && from.sin_family == AF_INET)
        onvif_probe_parse(fd, buf, (int)n, &from, &in);
    return 0;
}

int onvif_probe_init()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log_fn(LOG_LVL_ERROR, "socket SOCK_DGRAM error!\r\n");
        return -1;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
        log_fn(LOG_LVL_WARN, "setsockopt SO_REUSEADDR error!\n");

    // The any-address: Probes sent to the group on any interface joined
    // (now or later) and to an interface's own address all arrive; each
    // tells the interface and address it came in on.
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
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
    return fd;
}

void onvif_start_discovery()
{
    onvif_wsd_peers_reset();
    int fd = onvif_probe_init();
    if (fd < 0) {
        log_fn(LOG_LVL_ERROR, "init probe fd failed\r\n");
        return;
    }
    g_onvif_rt.discovery_fd = fd;
    g_watch_fd = netif_watch_open();
    if (g_watch_fd < 0)
        log_fn(LOG_LVL_WARN, "no interface watch: interfaces are looked at every %d ms\r\n", k_links_recheck_ms);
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
    netif_watch_close(g_watch_fd);
    g_watch_fd = -1;
    std::lock_guard<std::mutex> lk(g_links_mutex);
    g_links.clear();
}

void onvif_hello()
{
    send_announcement(__func__, build_hello);
}

void onvif_bye()
{
    send_announcement(__func__, build_bye);
}
