// Multicast table and group sockets.
//
// An entry lives while its count (source + members) is above 0. Members
// keep their entry when the source leaves, but a new client must not join
// an entry whose sender is gone (it would receive nothing): it becomes the
// source of a new entry instead.

#include "streaming/rtsp/rtsp_mcast.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/log.h"
#include "foundation/pps.h"
#include "foundation/str_util.h"
#include "streaming/rtsp/rtp_session.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/rtsp_srtp.h"

// Session flags are shared with the session's media threads.
static void flags_set(RSUA *p_rua, uint32_t set, uint32_t clear)
{
    // Each step is atomic, so a bit that a media thread changes at the same moment is not lost.
    // The pair is not one step: a reader in between sees the cleared bits gone and the new ones
    // not yet set. A bit in both masks ends up set.
    rsua_flags(p_rua).fetch_and(~clear);
    rsua_flags(p_rua).fetch_or(set);
}

// Both pointers stay null until rmc_init succeeds; the lookup and rmc_get_idle test for that
// instead of assuming a table.
static struct {
    std::mutex lock;                // every change of the table
    pps_ctx *fl;
    pps_ctx *ul;
} g_rmc;

int rmc_init()
{
    std::lock_guard<std::mutex> guard(g_rmc.lock);
    // A repeated start keeps the existing pool and the entries in use.
    if (g_rmc.fl)
        return 1;
    g_rmc.fl = pps_ctx_fl_init(RTSP_MC_MAX, sizeof(RTSP_MC));
    g_rmc.ul = g_rmc.fl ? pps_used_list_init(g_rmc.fl) : nullptr;
    // A null list covers both failures, since it is only built on a pool that exists. Resetting
    // the pool pointer lets a later call try again.
    if (!g_rmc.ul) {
        log_fn(LOG_LVL_ERROR, "multicast table failed\r\n");
        if (g_rmc.fl)
            pps_ctx_fl_free(g_rmc.fl);
        g_rmc.fl = nullptr;
        return 0;
    }
    return 1;
}

void rmc_free()
{
    std::lock_guard<std::mutex> guard(g_rmc.lock);
    // The list goes before the pool it was built on.
    if (g_rmc.ul)
        pps_used_list_free(g_rmc.ul);
    if (g_rmc.fl)
        pps_ctx_fl_free(g_rmc.fl);
    g_rmc.ul = g_rmc.fl = nullptr;
}

int rsua_is_multicast(const RSUA *p_rua)
{
    return (g_rtsp_cfg.switches & RTSP_CFG_MULTICAST) && !(p_rua->flags & RSUA_F_UNICAST);
}

// Does not take the multicast lock, because rmc_get_idle calls it with that mutex held and a
// std::mutex cannot be locked twice. The list lock ends on return, so a caller that goes on to use
// the entry needs the multicast lock to keep it from being recycled.
RTSP_MC *rmc_find(RSUA *p_rua)
{
    if (!g_rmc.ul)
        return nullptr;
    pps_lock guard(g_rmc.ul);
    for (auto *mc = static_cast<RTSP_MC *>(pps_lookup_start(g_rmc.ul)); mc;
         mc = static_cast<RTSP_MC *>(pps_lookup_next(g_rmc.ul, mc))) {
        // The whole URL must agree: "screenlive1" is not "screenlive", and
        // another query is another stream.
        if (!mc->source_gone && strcmp(mc->path, p_rua->url) == 0)
            return mc;
    }
    return nullptr;
}

// Groups of a new source: one random source-specific group per track, and
// the session's own block of ports.
static void rmc_new_groups(RSUA *p_rua)
{
    // IPv6 groups are used only when the session has no IPv4 peer.
    const bool v6 = !p_rua->v4_peer && p_rua->v6_peer;
    // Eight ports per session, two per track: session index 3, track 1 gets the base port + 24 +
    // 2. The odd port after each is left free, by RTP convention for RTCP.
    const int base = g_rtsp_cfg.udp_base_port + 8 * (int)rtsp_get_rua_index(p_rua);
    for (int i = 0; i < RSUA_TRACK_NUM; i++) {
        RSUA_TRACK *t = &p_rua->track[i];
        t->server_port = (uint16_t)(base + 2 * i);
        // IPv4 uses the low three bytes, so 0x00030201 gives 232.1.2.3. For IPv6 the remainder
        // keeps each word between 0 and fffe.
        uint32_t r = rsua_rand32();
        if (v6)
            snprintf(t->mc_group, sizeof(t->mc_group), "ff16:0:0:0:0:%x:%x:%x", (r & 0xFFFF) % 0xffff,
                     (r >> 16) % 0xffff, rsua_rand32() % 0xffff);
        else
            snprintf(t->mc_group, sizeof(t->mc_group), "232.%u.%u.%u", r & 0xFF, (r >> 8) & 0xFF, (r >> 16) & 0xFF);
    }
}

RSUA *rmc_source_of(RSUA *p_rua)
{
    RTSP_MC *mc = p_rua->mc;
    if (!mc || !(p_rua->flags & RSUA_F_MC_MEMBER) || mc->source_gone)
        return nullptr;
    // The entry holds a pool index, not a pointer, so the session is looked up each time and must
    // still be in use.
    RSUA *src = rtsp_get_rua_by_index(mc->source_index);
    return src && (src->flags & RSUA_F_USED) && src != p_rua ? src : nullptr;
}

// What a member announces and sets up is the source's: its groups and
// ports, its SSRCs, and the keys its packets are protected with.
static void rmc_copy_source(RSUA *p_rua, RSUA *src)
{
    for (int i = 0; i < RSUA_TRACK_NUM; i++) {
        RSUA_TRACK *t = &p_rua->track[i];
        const RSUA_TRACK *s = &src->track[i];
        t->rtp.ssrc = s->rtp.ssrc;
        t->server_port = s->server_port;
        str_copy(t->mc_group, s->mc_group);
        // A track the source sends in the clear must not keep a context from an earlier source.
        if (!s->rtp.srtp) {
            rsua_free_srtp(t);
            continue;
        }
        // With suite and key unchanged the running context stays, so repeated refreshes do not
        // rebuild it.
        if (t->rtp.srtp && strcmp(t->crypto_suite, s->crypto_suite) == 0 &&
            memcmp(t->srtp_key, s->srtp_key, sizeof(t->srtp_key)) == 0)
            continue;
        str_copy(t->crypto_suite, s->crypto_suite);
        memcpy(t->srtp_key, s->srtp_key, sizeof(t->srtp_key));
        rsua_create_srtp(p_rua, i, i == RSUA_TRACK_BACKCHANNEL);
    }
    // The flag follows the source both ways: a member that had SRTP before loses it when the new
    // source has none.
    if (src->flags & RSUA_F_SRTP)
        flags_set(p_rua, RSUA_F_SRTP, 0);
    else
        flags_set(p_rua, 0, RSUA_F_SRTP);
}

int rmc_refresh_member(RSUA *p_rua)
{
    // Without a source the member's earlier values stay untouched.
    RSUA *src = rmc_source_of(p_rua);
    if (!src)
        return 0;
    rmc_copy_source(p_rua, src);
    return 1;
}

void rmc_get_idle(RSUA *p_rua)
{
    // The release comes first because it reads the role flags to know what to give up. RELEASED
    // must then be cleared, or the next release of the new role would be ignored.
    rmc_release(p_rua);
    flags_set(p_rua, 0, RSUA_F_MC_MEMBER | RSUA_F_MC_SOURCE | RSUA_F_MC_RELEASED);
    RSUA *src = nullptr;
    {
        // One lock spans the lookup and the insertion, so two sessions with the same URL cannot
        // both become its source. It ends before the groups and keys are copied.
        std::lock_guard<std::mutex> guard(g_rmc.lock);
        RTSP_MC *mc = rmc_find(p_rua);
        if (mc) {
            mc->count++;
            p_rua->mc = mc;
            flags_set(p_rua, RSUA_F_MC_MEMBER, 0);
            src = rtsp_get_rua_by_index(mc->source_index);
        } else {
            mc = g_rmc.fl ? static_cast<RTSP_MC *>(pps_fl_pop(g_rmc.fl)) : nullptr;
            // With all entries taken the session gets no role and no entry, yet still receives
            // groups of its own below.
            if (!mc) {
                log_fn(LOG_LVL_ERROR, "don't have idle rtsp rua!!!\r\n");
            } else {
                memset(mc, 0, sizeof(*mc));
                str_copy(mc->path, p_rua->url);
                mc->source_index = rtsp_get_rua_index(p_rua);
                mc->count = 1;
                // Added only once filled in, since a lookup can see the entry from here on.
                pps_used_list_add(g_rmc.ul, mc);
                p_rua->mc = mc;
                flags_set(p_rua, RSUA_F_MC_SOURCE, 0);
            }
        }
    }
    if (src) {
        rmc_copy_source(p_rua, src);
        return;
    }
    rmc_new_groups(p_rua);
}

// Gives up `role`; the count left in the session's entry.
static uint32_t rmc_release_role(RSUA *p_rua, uint32_t role)
{
    std::lock_guard<std::mutex> guard(g_rmc.lock);
    RTSP_MC *mc = p_rua->mc;
    // A second release, or one for a role the session does not hold, changes nothing and returns
    // 0.
    if (!mc || !(p_rua->flags & role) || (p_rua->flags & RSUA_F_MC_RELEASED))
        return 0;
    flags_set(p_rua, RSUA_F_MC_RELEASED, role);
    p_rua->mc = nullptr;
    if (role == RSUA_F_MC_SOURCE)
        mc->source_gone = 1;
    // A source with two members counts 3: when the source leaves, 2 is returned and the entry
    // stays for them. The last member brings it to 0 and the entry returns to the pool. The test
    // keeps the count from wrapping below 0.
    uint32_t left = mc->count ? --mc->count : 0;
    if (left == 0) {
        pps_used_node(g_rmc.ul, mc);
        memset(mc, 0, sizeof(*mc));
        pps_fl_push(g_rmc.fl, mc);
    }
    return left;
}

uint32_t rmc_release_source(RSUA *p_rua)
{
    return rmc_release_role(p_rua, RSUA_F_MC_SOURCE);
}

void rmc_release_member(RSUA *p_rua)
{
    rmc_release_role(p_rua, RSUA_F_MC_MEMBER);
}

void rmc_release(RSUA *p_rua)
{
    // A session without a role takes the second branch, where the role check makes it a no-op.
    if (p_rua->flags & RSUA_F_MC_MEMBER)
        rmc_release_member(p_rua);
    else
        rmc_release_source(p_rua);
}

// ---- group sockets ---------------------------------------------------------------------

int rsua_init_mc_connection(const sockaddr *local, int port, const char *group)
{
    const int family = local->sa_family;
    if (family != AF_INET && family != AF_INET6)
        return -1;
    int fd = rsua_udp_socket(family, __func__);
    if (fd < 0)
        return -1;
    int on = 1;
    // Set before bind, so that several sockets on this host can share one group and port.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));

    // Linux delivers group datagrams only to sockets bound to the group (or
    // the any address), so the socket is bound to the group itself; the
    // local address picks the interface that sends and joins instead.
    sockaddr_storage a{};
    socklen_t alen;
    int ttl = RTSP_MC_TTL, loop = 1;
    const char *what = nullptr;
    if (family == AF_INET6) {
        sockaddr_in6 *g = reinterpret_cast<sockaddr_in6 *>(&a);
        g->sin6_family = AF_INET6;
        g->sin6_port = htons((uint16_t)port);
        alen = sizeof(*g);
        ipv6_mreq mreq{};
        if (inet_pton(AF_INET6, group, &g->sin6_addr) != 1) {
            what = "IPV6_JOIN_GROUP";
        } else {
            mreq.ipv6mr_multiaddr = g->sin6_addr;
            // Index 0 leaves the interface to the kernel; here the local address only decides the
            // family.
            mreq.ipv6mr_interface = 0;
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &ttl, sizeof(ttl));
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof(loop));
            if (setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mreq, sizeof(mreq)) != 0)
                what = "IPV6_JOIN_GROUP";
        }
    } else {
        sockaddr_in *g = reinterpret_cast<sockaddr_in *>(&a);
        const in_addr ifa = reinterpret_cast<const sockaddr_in *>(local)->sin_addr;
        g->sin_family = AF_INET;
        g->sin_port = htons((uint16_t)port);
        alen = sizeof(*g);
        ip_mreq mreq{};
        if (inet_pton(AF_INET, group, &g->sin_addr) != 1) {
            what = "IP_ADD_MEMBERSHIP";
        } else {
            mreq.imr_multiaddr = g->sin_addr;
            mreq.imr_interface = ifa;
            // The IPv4 options traditionally take a single byte, the IPv6 ones above an int.
            // Looping lets receivers on this host get the packets too.
            unsigned char ttl8 = (unsigned char)ttl, loop8 = 1;
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl8, sizeof(ttl8));
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop8, sizeof(loop8));
            // With the any address the routing table picks the sending interface.
            if (ifa.s_addr != htonl(INADDR_ANY))
                setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof(ifa));
            if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0)
                what = "IP_ADD_MEMBERSHIP";
        }
    }
    // Both families fail through here, so the descriptor is closed in one place.
    if (what) {
        log_fn(LOG_LVL_ERROR, "setsockopt %s error!%s\r\n", what, strerror(errno));
        close(fd);
        return -1;
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), alen) != 0) {
        log_fn(LOG_LVL_ERROR, "Bind udp socket fail, port = %d, error = %s\r\n",
               port, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}
