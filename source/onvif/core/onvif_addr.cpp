/*
 * Builds the service addresses the device announces, recognizes addresses that are its own, and
 * decides which peers may connect. A service URL joins a scheme and port chosen by which servers
 * run, a path from a fixed table, and a host taken from the configured address, the connection's
 * local end, the interface on the peer's subnet or the default route, in that order. The same
 * interface table tells whether a stream URI points back at this device. Configuration and runtime
 * state are read from the shared globals; the IP filter alone is copied under a mutex. Small
 * tables turn schema names into numbers, with a fallback for unknown names.
 */
#include "onvif/core/onvif_addr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/http.h"
#include "foundation/log.h"
#include "foundation/net_util.h"
#include "onvif/core/onvif_device.h"
#include "onvif/schema/onvif_schema.h"
#include "foundation/str_util.h"

namespace {

// Indexed by service number, so the order must follow the ONVIF_SVC_ values. Slot 0 is unused
// because the numbers start at 1. Too many paths fail to compile, but a missing one silently
// leaves a null at the end.
const char *const k_service_paths[ONVIF_SVC_COUNT + 1] = {
    nullptr,
    "/onvif/analytics_service",
    "/onvif/device_service",
    "/onvif/event_service",
    "/onvif/image_service",
    "/onvif/media_service",
    "/onvif/ptz_service",
    "/onvif/recording_service",
    "/onvif/search_service",
    "/onvif/replay_service",
    "/onvif/accesscontrol_service",
    "/onvif/doorcontrol_service",
    "/onvif/deviceio_service",
    "/onvif/media2_service",
    "/onvif/thermal_service",
    "/onvif/credential_service",
    "/onvif/accessrules_service",
    "/onvif/schedule_service",
    "/onvif/receiver_service",
    "/onvif/provisioning_service",
    "/onvif/security_service",
};

// True for a socket address bound to all interfaces, which no client could use as a destination;
// onvif_get_local_ip then looks for a real one.
bool is_wildcard(const sockaddr *sa)
{
    if (sa->sa_family == AF_INET)
        return ((const sockaddr_in *)sa)->sin_addr.s_addr == htonl(INADDR_ANY);
    if (sa->sa_family == AF_INET6)
        return IN6_IS_ADDR_UNSPECIFIED(&((const sockaddr_in6 *)sa)->sin6_addr);
    return false;
}

// Every family other than AF_INET is read as IPv6, so the caller must pass one of these two. The
// text is left empty when the conversion fails.
void sockaddr_text(const sockaddr *sa, char *buf, size_t size)
{
    const void *a = sa->sa_family == AF_INET ? (const void *)&((const sockaddr_in *)sa)->sin_addr
                                             : (const void *)&((const sockaddr_in6 *)sa)->sin6_addr;
    if (!inet_ntop(sa->sa_family, a, buf, (socklen_t)size))
        buf[0] = '\0';
}

// The default-route address of a family as text, else the loopback text.
void default_host(int family, char *buf, size_t size)
{
    sockaddr_storage ss{};
    ss.ss_family = (sa_family_t)family;
    if (get_default_if_addr(&ss))
        sockaddr_text((const sockaddr *)&ss, buf, size);
    else
        buf[0] = '\0';
    // Reached with an empty text both when no default address was found and when it could not be
    // converted.
    if (!buf[0])
        str_copy(buf, size, family == AF_INET ? "127.0.0.1" : "::1");
}

// One row of a name table; a row with a null name ends the table.
struct name_map {
    const char *name;
    int         value;
};

// Compares without regard to case and returns the first hit. `other` answers for a null name as
// well as an unlisted one, so each caller chooses what unknown means.
int map_name(const name_map *map, const char *name, int other)
{
    if (!name)
        return other;
    for (; map->name; map++)
        if (strcasecmp(map->name, name) == 0)
            return map->value;
    return other;
}

} // namespace

const char *onvif_service_path(int svc)
{
    // Any number outside the table, 0 included, becomes the device service, so the null in slot 0
    // is never returned.
    if (svc < 1 || svc > ONVIF_SVC_COUNT)
        svc = ONVIF_SVC_DEVICE;
    return k_service_paths[svc];
}

int onvif_is_ipv6_literal(const char *host)
{
    // A colon alone is not enough: "cam:80" passes this test and is turned down by inet_pton
    // below.
    if (!host || !strchr(host, ':'))
        return 0;
    char tmp[128];
    str_copy(tmp, sizeof(tmp), host);
    // inet_pton accepts no zone, so "fe80::1%eth0" is tested as "fe80::1".
    char *pct = strchr(tmp, '%');     // zone index of a link-local address
    if (pct)
        *pct = '\0';
    in6_addr a;
    return inet_pton(AF_INET6, tmp, &a) == 1;
}

int onvif_format_url(char *out, int size, const char *scheme, const char *host,
                     unsigned port, const char *path)
{
    const char *fmt = onvif_is_ipv6_literal(host) ? "%s://[%s]:%u%s" : "%s://%s:%u%s";
    return buf_printf(out, size, fmt, scheme, host, port, path ? path : "");
}

// Reads the interfaces' table into mem, growing it once when the first
// guess was short. What get_ifinfo_table returned (> 0: entries read).
static int if_table_read(std::vector<char> *mem)
{
    uint32_t size = 15000;
    mem->assign(size, 0);
    int r = get_ifinfo_table((IFINFO_TABLE *)mem->data(), &size);
    // A result of 0 with size raised above the buffer means the table did not fit, and size now
    // says how much it needs. There is one retry only; if that fails too, callers treat the table
    // as unreadable.
    if (r == 0 && size > mem->size()) {
        mem->assign(size, 0);
        r = get_ifinfo_table((IFINFO_TABLE *)mem->data(), &size);
    }
    return r;
}

void onvif_get_if_ip_by_peer(const sockaddr *peer, char *buf)
{
    if (!peer || (peer->sa_family != AF_INET && peer->sa_family != AF_INET6))
        return;

    std::vector<char> mem;
    int r = if_table_read(&mem);
    if (r <= 0)
        return;

    const IFINFO_TABLE *t = (const IFINFO_TABLE *)mem.data();
    const void *peer_raw = peer->sa_family == AF_INET
                               ? (const void *)&((const sockaddr_in *)peer)->sin_addr
                               : (const void *)&((const sockaddr_in6 *)peer)->sin6_addr;
    for (uint32_t i = 0; i < t->count; i++) {
        const IFINFO_ENTRY &e = t->entries[i];
        if (e.family != peer->sa_family)
            continue;
        unsigned char raw[16];
        if (inet_pton(e.family, e.addr, raw) != 1)
            continue;
        int bits = e.prefix_len;
        // A prefix longer than the family's address is skipped, which keeps the comparison within
        // the 4 or 16 bytes that hold an address.
        if (bits > (e.family == AF_INET ? 32 : 128))
            continue;
        if (addr_prefix_match(raw, peer_raw, bits)) {
            str_copy(buf, 64, e.addr);
            return;
        }
    }
}

// Goes from cheap to costly tests: known names, then loopback, then the interface table. Apart
// from "localhost", the configured address and the device's own host name, only numeric addresses
// can match; no name is looked up.
int onvif_host_is_local(const char *host)
{
    if (!host || !host[0])
        return 0;
    if (strcasecmp(host, "localhost") == 0 || strcmp(host, g_onvif_cfg.server_ip) == 0)
        return 1;
    char name[256];
    // gethostname may leave a cut name without its terminator, so the last byte is set before the
    // comparison.
    if (gethostname(name, sizeof(name)) == 0 && (name[sizeof(name) - 1] = '\0', strcasecmp(host, name) == 0))
        return 1;
    sockaddr_storage ss{};
    int family = strchr(host, ':') ? AF_INET6 : AF_INET;
    void *raw = family == AF_INET ? (void *)&((sockaddr_in *)&ss)->sin_addr : (void *)&((sockaddr_in6 *)&ss)->sin6_addr;
    if (inet_pton(family, host, raw) != 1)
        return 0;
    // inet_pton fills in only the address; is_loopback_addr needs the family to know how to read
    // it.
    ss.ss_family = (sa_family_t)family;
    if (is_loopback_addr((const sockaddr *)&ss))
        return 1;
    std::vector<char> mem;
    int r = if_table_read(&mem);
    if (r <= 0)
        return 0;
    const IFINFO_TABLE *t = (const IFINFO_TABLE *)mem.data();
    unsigned char want[16], have[16];
    // Addresses are compared as bytes rather than as text, because one IPv6 address can be spelled
    // in several ways.
    memcpy(want, raw, family == AF_INET ? 4 : 16);
    for (uint32_t i = 0; i < t->count; i++) {
        const IFINFO_ENTRY &e = t->entries[i];
        if (e.family == family && inet_pton(e.family, e.addr, have) == 1 &&
            memcmp(have, want, family == AF_INET ? 4 : 16) == 0)
            return 1;
    }
    return 0;
}

// Returns 1 and the path when uri names this device's own RTSP or RTSPS server, and 0 when scheme,
// host or port differ, the URI is malformed or the path does not fit.
int onvif_own_stream_path(const char *uri, char *path, int size)
{
    static const struct {
        const char *scheme;
        unsigned default_port;
        bool tls;
    } k_schemes[] = {{"rtsp://", 554, false}, {"rtsps://", 322, true}};
    for (const auto &k : k_schemes) {
        size_t n = strlen(k.scheme);
        if (strncasecmp(uri, k.scheme, n) != 0)
            continue;
        unsigned own = k.tls ? g_onvif_rt.rtsps_port : g_onvif_rt.rtsp_port;
        // The host part ends at '&' as well as at '/' and '?', so parameters attached straight to
        // the host are kept as part of the path.
        const char *auth = uri + n, *end = auth + strcspn(auth, "/?&");
        // User information stands before the host.
        for (const char *at; (at = (const char *)memchr(auth, '@', (size_t)(end - auth))) != nullptr;)
            auth = at + 1;
        const char *host_end = auth, *port_at = nullptr;
        // Colons inside the brackets belong to the address; only one right after the closing
        // bracket starts a port. auth then moves past the opening bracket so that the bare address
        // is copied.
        if (*auth == '[') {
            host_end = (const char *)memchr(auth, ']', (size_t)(end - auth));
            if (!host_end)
                return 0;
            port_at = host_end + 1 < end && host_end[1] == ':' ? host_end + 2 : nullptr;
            auth++;
        } else {
            while (host_end < end && *host_end != ':')
                host_end++;
            port_at = host_end < end ? host_end + 1 : nullptr;
        }
        char host[128];
        // Refuses an empty host and one of 128 characters or more, which would leave no room for
        // the terminator.
        if (host_end <= auth || (size_t)(host_end - auth) >= sizeof(host))
            return 0;
        memcpy(host, auth, (size_t)(host_end - auth));
        host[host_end - auth] = '\0';
        unsigned port = k.default_port;
        if (port_at) {
            char *stop = nullptr;
            unsigned long v = strtoul(port_at, &stop, 10);
            // The digits must reach exactly to the end of the host part: "554x", an empty port and
            // 70000 are all refused.
            if (stop != end || stop == port_at || v > 65535)
                return 0;
            port = (unsigned)v;
        }
        // A port of 0 in the runtime state matches nothing, not even a URI that names port 0. The
        // host test comes last because it may read the interface table.
        if (!own || port != own || !onvif_host_is_local(host))
            return 0;
        int w = snprintf(path, (size_t)size, "%s%s", *end == '/' ? "" : "/", end);
        // A cut path counts as failure, since it would name a different stream.
        return w >= 0 && w < size;
    }
    return 0;
}

// Chooses the address under which a client reaches the device. The configured one wins, then the
// connection's local end; for a wildcard local end, the interface on the peer's subnet. buf needs
// 64 bytes and stays empty only when nothing is configured and local is missing or of another
// family.
char *onvif_get_local_ip(const sockaddr *local, const sockaddr *peer, char *buf)
{
    buf[0] = '\0';
    if (g_onvif_cfg.server_ip[0]) {
        str_copy(buf, 64, g_onvif_cfg.server_ip);
        return buf;
    }
    if (!local || (local->sa_family != AF_INET && local->sa_family != AF_INET6))
        return buf;
    if (!is_wildcard(local))
        sockaddr_text(local, buf, 64);
    else
        onvif_get_if_ip_by_peer(peer, buf);
    // A wildcard socket whose peer shares no subnet with an interface, such as a client behind a
    // router, gets the default-route address.
    if (!buf[0])
        default_host(local->sa_family, buf, 64);
    return buf;
}

char *onvif_get_service_xaddr(int svc, int over_https, const sockaddr *local,
                              const sockaddr *peer, char *out)
{
    out[0] = '\0';
    const char *path = onvif_service_path(svc);
    bool http_on = onvif_flag(ONVIF_CFG_HTTP), https_on = onvif_flag(ONVIF_CFG_HTTPS);
    bool http_runs = http_on && http_srv_is_running(g_onvif_rt.http_srv);
    bool https_runs = https_on && http_srv_is_running(g_onvif_rt.https_srv);

    const char *scheme = "http";
    unsigned port = g_onvif_rt.http_port;
    // HTTPS is used when asked for and running, or when it is the only server running. In every
    // other case the result is the HTTP address, even if neither server runs.
    if (over_https ? https_runs : (!http_runs && https_runs)) {
        scheme = "https";
        port = g_onvif_rt.https_port;
    }

    char host[128] = "", host6[128] = "";
    if (g_onvif_cfg.server_ip[0]) {
        str_copy(host, sizeof(host), g_onvif_cfg.server_ip);
    } else if (local) {
        onvif_get_local_ip(local, peer, host);
    } else {
        // Without a connection to go by, the listening families of one server decide which
        // addresses are announced; the HTTP server is preferred when both are enabled.
        HTTP_SRV *srv = http_on ? g_onvif_rt.http_srv.load() : https_on ? g_onvif_rt.https_srv.load() : nullptr;
        if (!http_on && !https_on)
            return out;
        if (http_srv_listens(srv, AF_INET))
            default_host(AF_INET, host, sizeof(host));
        // host6 is filled only beside an IPv4 host. Without one, the IPv6 address becomes the
        // single host, so the result never starts with an empty entry.
        if (http_srv_listens(srv, AF_INET6) && onvif_flag(ONVIF_CFG_IPV6))
            default_host(AF_INET6, host[0] ? host6 : host, sizeof(host));
    }
    if (!host[0])
        return out;

    // A result longer than the buffer is cut, never refused.
    char tmp[600];
    int n = onvif_format_url(tmp, sizeof(tmp), scheme, host, port, path);
    if (n >= 0 && host6[0]) {
        // Two addresses are joined by a space, as in a WS-Discovery XAddrs list. The space
        // replaces the first URL's terminator and the second URL is written right behind it.
        tmp[n] = ' ';
        onvif_format_url(tmp + n + 1, (int)sizeof(tmp) - n - 1, scheme, host6, port, path);
    }
    str_copy(out, ONVIF_XADDR_LEN, tmp);
    return out;
}

// Takes the local address as text, IPv4 tried before IPv6. An empty or unreadable address counts
// as none, so the host then comes from the configuration or the default route.
void onvif_get_service_xaddr(int service, int tls, const char *local_addr, unsigned short local_port,
                             char *out, int size)
{
    // The other overload writes up to ONVIF_XADDR_LEN bytes whatever the caller's size, so the
    // result is built here and then cut to size.
    char tmp[ONVIF_XADDR_LEN];
    sockaddr_storage ss{};
    const sockaddr *local = nullptr;
    if (local_addr && local_addr[0]) {
        auto *v4 = (sockaddr_in *)&ss;
        auto *v6 = (sockaddr_in6 *)&ss;
        if (inet_pton(AF_INET, local_addr, &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(local_port);
            local = (const sockaddr *)&ss;
        } else if (inet_pton(AF_INET6, local_addr, &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(local_port);
            local = (const sockaddr *)&ss;
        }
    }
    onvif_get_service_xaddr(service, tls, local, nullptr, tmp);
    if (out && size > 0)
        str_copy(out, (size_t)size, tmp);
}

// Announces the address the client actually connected to, with its scheme. With no client or no
// known local address, it falls back to the general address, HTTP preferred.
char *onvif_cln_service_xaddr(HTTP_CLN *cln, int svc, char *out)
{
    if (!cln)
        return onvif_get_service_xaddr(svc, 0, nullptr, nullptr, out);
    sockaddr_storage local{}, peer{};
    if (!http_cln_local_addr(cln, &local, &peer))
        return onvif_get_service_xaddr(svc, 0, nullptr, nullptr, out);
    return onvif_get_service_xaddr(svc, http_cln_is_tls(cln), (const sockaddr *)&local,
                                   (const sockaddr *)&peer, out);
}

// Writes a random version 4 UUID as 36 characters. buf must hold 100 bytes; a null buf selects one
// static buffer that the next such call overwrites, also from another thread.
char *onvif_get_uuid(char *buf)
{
    static char shared[100];
    if (!buf)
        buf = shared;
    unsigned char b[16];
    if (getrandom(b, sizeof(b), 0) != (ssize_t)sizeof(b)) {
        // The OS random source is always there on Linux; this only guards
        // against an interrupted call.
        for (size_t i = 0; i < sizeof(b); i++)
            if (getrandom(b + i, 1, 0) != 1)
                b[i] = (unsigned char)(rand() & 0xFF);
    }
    // Only the upper four bits are replaced: 0xAB becomes 0x4B, so the third group of the text
    // starts with 4.
    b[6] = (unsigned char)((b[6] & 0x0F) | 0x40);   // version 4
    b[8] = (unsigned char)((b[8] & 0x3F) | 0x80);   // RFC 4122 variant
    snprintf(buf, 100, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
             b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
             b[13], b[14], b[15]);
    return buf;
}

int onvif_parse_video_encoding(const char *name)
{
    // H264 and H265 share the value 2, so the number alone cannot tell them apart. Unknown names
    // give -1.
    static const name_map m[] = {{"JPEG", 0}, {"MPEG4", 1}, {"H264", 2}, {"H265", 2}, {nullptr, 0}};
    return map_name(m, name, -1);
}

int onvif_parse_audio_encoding(const char *name)
{
    static const name_map m[] = {{"G711", 0}, {"G726", 1}, {"AAC", 2}, {nullptr, 0}};
    return map_name(m, name, -1);
}

int onvif_parse_user_level(const char *name)
{
    // Unknown or missing names fall back to User, so a misspelled level never grants Administrator
    // or Operator.
    static const name_map m[] = {{"Administrator", 0}, {"Operator", 1}, {"User", 2},
                                 {"Anonymous", 3},     {"Extended", 4}, {nullptr, 0}};
    return map_name(m, name, 2);
}

const char *onvif_user_level_str(int level)
{
    static const char *const names[] = {"Administrator", "Operator", "User", "Anonymous", "Extended"};
    return level >= 0 && level <= 4 ? names[level] : "User";
}

int onvif_parse_lock_physical_state(const char *name)
{
    static const name_map m[] = {{"Unknown", 0}, {"Locked", 1}, {"Unlocked", 2}, {"Fault", 3}, {nullptr, 0}};
    return map_name(m, name, 0);
}

const char *onvif_get_door_mode_str(int mode)
{
    // Indexed by DoorMode, with the same numbering the door commands store, such as 3 for Accessed
    // and 7 for DoubleLocked.
    static const char *const names[] = {"Unknown", "Locked", "Unlocked", "Accessed", "Blocked",
                                        "LockedDown", "LockedOpen", "DoubleLocked"};
    return mode >= 1 && mode <= 7 ? names[mode] : "Unknown";
}

int onvif_parse_parity_bit(const char *name)
{
    static const name_map m[] = {{"None", 0}, {"Even", 1}, {"Odd", 2}, {"Mark", 3},
                                 {"Space", 4}, {"Extended", 5}, {nullptr, 0}};
    return map_name(m, name, 0);
}

int onvif_parse_receiver_mode(const char *name)
{
    // Unknown names give 3, one past the listed modes, so that they are not mistaken for
    // AutoConnect.
    static const name_map m[] = {{"AutoConnect", 0}, {"AlwaysConnect", 1}, {"NeverConnect", 2}, {nullptr, 0}};
    return map_name(m, name, 3);
}

namespace {

// The raw address of a numeric entry of the family; names are never looked
// up (the check runs on the receive threads for every connection).
bool resolve_entry(const char *text, int family, unsigned char *raw)
{
    return inet_pton(family, text, raw) == 1;
}

// Looks at both families, since a list holding only IPv4 entries must also count as in use for an
// IPv6 peer.
bool filter_used(const onvif_IPAddressFilter *f)
{
    for (int i = 0; i < ONVIF_MAX_IP_FILTER; i++)
        if (f->IPv4Address[i].Address[0] || f->IPv6Address[i].Address[0])
            return true;
    return false;
}

} // namespace

int onvif_ip_filter_match(const onvif_IPAddressFilter *f, const sockaddr *peer)
{
    if (!peer || (peer->sa_family != AF_INET && peer->sa_family != AF_INET6))
        return 1;
    int family = peer->sa_family;
    int width = family == AF_INET ? 32 : 128;
    const onvif_PrefixedIPAddress *list = family == AF_INET ? f->IPv4Address : f->IPv6Address;
    const void *praw = family == AF_INET ? (const void *)&((const sockaddr_in *)peer)->sin_addr
                                         : (const void *)&((const sockaddr_in6 *)peer)->sin6_addr;

    for (int i = 0; i < ONVIF_MAX_IP_FILTER; i++) {
        const onvif_PrefixedIPAddress &e = list[i];
        // An empty slot is passed over rather than ending the list, so entries may have gaps
        // between them.
        if (!e.Address[0] || e.PrefixLength < 0)
            continue;
        unsigned char raw[16];
        if (!resolve_entry(e.Address, family, raw))
            continue;
        // A prefix longer than the address compares the whole address.
        int bits = e.PrefixLength > width ? width : e.PrefixLength;
        if (addr_prefix_match(raw, praw, bits))
            return f->Type == 1 ? 0 : 1;
    }
    // Without a match, Type 0 refuses only if some entry is filled in; an empty filter admits
    // everyone instead of locking all clients out.
    return (f->Type == 0 && filter_used(f)) ? 0 : 1;
}

// Guards g_onvif_cfg.IPAddressFilter. Code that changes the filter must hold it too, or a check
// could copy a half-written list.
std::mutex g_onvif_ip_filter_mutex;

int onvif_ip_filter_check(HTTP_SRV *, const sockaddr *peer, void *)
{
    onvif_IPAddressFilter f;
    {
        // Held for the copy only; parsing and matching the entries work on the local copy, so
        // connections do not wait for each other's checks.
        std::lock_guard<std::mutex> g(g_onvif_ip_filter_mutex);
        f = g_onvif_cfg.IPAddressFilter;
    }
    return onvif_ip_filter_match(&f, peer);
}

int onvif_parse_xaddr_(const char *xaddr, char *host, int *port, int *https, char *path)
{
    *port = 80;
    size_t len = strlen(xaddr);
    if (len <= 7)
        return 1;
    const char *p;
    if (strncmp(xaddr, "https://", 8) == 0) {
        *https = 1;
        *port = 443;
        p = xaddr + 8;
    } else {
        *https = 0;
        p = xaddr + 7;
    }

    char h[128];
    size_t n = 0;
    if (*p == '[') {
        const char *end = strchr(p, ']');
        if (!end || (size_t)(end - p - 1) >= sizeof(h)) {
            log_fn(LOG_LVL_ERROR, "URL is too long\r\n");
            return 0;
        }
        n = (size_t)(end - p - 1);
        memcpy(h, p + 1, n);
        p = end + 1;
    } else {
        while (p[n] && p[n] != ':' && p[n] != '/')
            n++;
        if (n >= sizeof(h)) {
            log_fn(LOG_LVL_ERROR, "URL is too long\r\n");
            return 0;
        }
        memcpy(h, p, n);
        p += n;
    }
    h[n] = '\0';

    if (*p == ':') {
        p++;
        if (*p < '0' || *p > '9') {
            log_fn(LOG_LVL_ERROR, "No port number follows ':'\r\n");
            return 0;
        }
        long v = 0;
        while (*p >= '0' && *p <= '9') {
            // v stops growing once it passes 65535, so a long run of digits cannot overflow it,
            // while the loop still consumes them all. For 70000 it ends at 70000 and is refused
            // below.
            if (v <= 65535)
                v = v * 10 + (*p - '0');
            p++;
        }
        if (v < 1 || v > 65535) {
            log_fn(LOG_LVL_ERROR, "Bad port number\r\n");
            return 0;
        }
        *port = (int)v;
    }
    // host and path are written only after every check has passed; they need 128 and 256 bytes.
    // The path keeps its leading slash and is empty when the URL ends after the host or port.
    str_copy(host, 128, h);
    str_copy(path, 256, p);
    return 1;
}
