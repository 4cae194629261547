/*
 * Lists the addresses of running interfaces, asks the kernel over rtnetlink which way traffic
 * leaves, and watches for link and IPv4 address changes. Route questions go through rtnl_exchange,
 * which opens a socket for each question and hands the answers to a lambda that picks out the
 * attributes. For the unspecified address, the routes are dumped to find the default one, and a
 * second lookup of its gateway supplies the source address. The watch socket is separate and stays
 * with the caller, who opens it, drains it when it becomes readable and closes it.
 */
#include "platform/netif.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

int prefix_from_mask(const sockaddr *mask)
{
    if (mask == nullptr)
        return 0;
    const unsigned char *p;
    int n;
    if (mask->sa_family == AF_INET) {
        p = (const unsigned char *)&((const sockaddr_in *)mask)->sin_addr;
        n = 4;
    } else if (mask->sa_family == AF_INET6) {
        p = (const unsigned char *)&((const sockaddr_in6 *)mask)->sin6_addr;
        n = 16;
    } else {
        return 0;
    }
    int bits = 0;
    for (int i = 0; i < n; i++)
        bits += __builtin_popcount(p[i]);
    return bits;
}

// One request / answer exchange on a fresh rtnetlink socket. Calls on_msg
// for every answer message until NLMSG_DONE (dump) or the first message
// (plain request). Returns false on an error answer or a socket failure.
template <typename F>
bool rtnl_exchange(nlmsghdr *req, bool dump, F on_msg)
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    // nl_pid stays 0, which addresses the kernel.
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    bool ok = false;
    if (sendto(fd, req, req->nlmsg_len, 0, (sockaddr *)&sa, sizeof(sa)) == (ssize_t)req->nlmsg_len) {
        alignas(nlmsghdr) char buf[16384];
        bool done = false;
        while (!done) {
            pollfd pfd{fd, POLLIN, 0};
            // The two seconds limit each wait, not the whole exchange. When they run out, ok is
            // still false and the socket is closed below.
            if (poll(&pfd, 1, 2000) <= 0)
                break;
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            for (nlmsghdr *h = (nlmsghdr *)buf; NLMSG_OK(h, (unsigned)n); h = NLMSG_NEXT(h, n)) {
                // The kernel copies the request's sequence number into its answers, so a message
                // with another number does not belong to this exchange.
                if (h->nlmsg_seq != req->nlmsg_seq)
                    continue;
                if (h->nlmsg_type == NLMSG_DONE) {
                    ok = true;
                    done = true;
                    break;
                }
                if (h->nlmsg_type == NLMSG_ERROR) {
                    const nlmsgerr *e = (const nlmsgerr *)NLMSG_DATA(h);
                    // An error message with code 0 is an acknowledgement. It counts as success
                    // although on_msg was not called for it.
                    ok = e->error == 0;
                    done = true;
                    break;
                }
                on_msg(h);
                if (!dump) {
                    ok = true;
                    done = true;
                    break;
                }
            }
        }
    }
    close(fd);
    return ok;
}

// Appends one attribute at the aligned end of the message and raises nlmsg_len, which is also the
// length rtnl_exchange sends. cap is the size of the whole request buffer, header included; an
// attribute that does not fit is left out and the message stays as it was.
void add_attr(nlmsghdr *h, size_t cap, int type, const void *data, size_t len)
{
    size_t rlen = RTA_LENGTH(len);
    if (NLMSG_ALIGN(h->nlmsg_len) + RTA_ALIGN(rlen) > cap)
        return;
    rtattr *rta = (rtattr *)((char *)h + NLMSG_ALIGN(h->nlmsg_len));
    rta->rta_type = (unsigned short)type;
    rta->rta_len = (unsigned short)rlen;
    memcpy(RTA_DATA(rta), data, len);
    h->nlmsg_len = (uint32_t)(NLMSG_ALIGN(h->nlmsg_len) + RTA_ALIGN(rlen));
}

} // namespace

// AF_UNSPEC takes both IPv4 and IPv6. The old content of out is dropped first, so a failure leaves
// it empty.
bool netif_list_addrs(int family, std::vector<netif_addr> &out)
{
    out.clear();
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    for (ifaddrs *p = list; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr)
            continue;
        int f = p->ifa_addr->sa_family;
        if (f != AF_INET && f != AF_INET6)
            continue;
        if (family != AF_UNSPEC && f != family)
            continue;
        // IFF_UP says the interface is enabled, IFF_RUNNING that it is operational. Both are
        // required, so an enabled port without a link is left out.
        if (!(p->ifa_flags & IFF_UP) || !(p->ifa_flags & IFF_RUNNING))
            continue;
        netif_addr a{};
        // The index is 0 when the interface has disappeared since getifaddrs read the list.
        a.ifindex = (int)if_nametoindex(p->ifa_name);
        a.loopback = (p->ifa_flags & IFF_LOOPBACK) != 0;
        a.multicast = (p->ifa_flags & IFF_MULTICAST) != 0;
        a.prefix_len = prefix_from_mask(p->ifa_netmask);
        // The copy is limited to the structure of the family, because ifa_addr need not point to
        // storage as large as a.addr.
        memcpy(&a.addr, p->ifa_addr, f == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        out.push_back(a);
    }
    freeifaddrs(list);
    // Adapter order: by interface, loopback last; an interface keeps its
    // own address order (IPv4 before IPv6, as the kernel lists them).
    std::stable_sort(out.begin(), out.end(), [](const netif_addr &x, const netif_addr &y) {
        // Two addresses of one interface compare equal here, so their order rests on the sort
        // being stable.
        if (x.loopback != y.loopback)
            return !x.loopback;
        return x.ifindex < y.ifindex;
    });
    return true;
}

namespace {

// The first default route (prefix length 0, unicast, main table) of the
// family, in the kernel's order (by metric): its interface and gateway
// (family 0 when the route has none).
bool find_default_route(int family, int *oif, sockaddr_storage *gw)
{
    struct {
        nlmsghdr h;
        rtmsg r;
    } req{};
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.h.nlmsg_type = RTM_GETROUTE;
    // The dump brings back routes of many kinds; the lambda below does the filtering.
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.h.nlmsg_seq = 2;
    req.r.rtm_family = (unsigned char)family;
    bool found = false;
    *oif = 0;
    memset(gw, 0, sizeof(*gw));
    rtnl_exchange(&req.h, true, [&](nlmsghdr *h) {
        // Once a route is found the later ones are passed over, while the exchange reads on to the
        // end of the dump.
        if (found || h->nlmsg_type != RTM_NEWROUTE)
            return;
        rtmsg *r = (rtmsg *)NLMSG_DATA(h);
        if (r->rtm_family != family || r->rtm_dst_len != 0 || r->rtm_table != RT_TABLE_MAIN ||
            r->rtm_type != RTN_UNICAST)
            return;
        int len = (int)RTM_PAYLOAD(h);
        for (rtattr *a = RTM_RTA(r); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
            if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= 4) {
                memcpy(oif, RTA_DATA(a), 4);
            } else if (a->rta_type == RTA_GATEWAY && family == AF_INET && RTA_PAYLOAD(a) >= 4) {
                sockaddr_in *s4 = (sockaddr_in *)gw;
                s4->sin_family = AF_INET;
                memcpy(&s4->sin_addr, RTA_DATA(a), 4);
            } else if (a->rta_type == RTA_GATEWAY && family == AF_INET6 && RTA_PAYLOAD(a) >= 16) {
                sockaddr_in6 *s6 = (sockaddr_in6 *)gw;
                s6->sin6_family = AF_INET6;
                memcpy(&s6->sin6_addr, RTA_DATA(a), 16);
            }
        }
        // A route without an interface of its own, such as a multipath route that keeps its next
        // hops in a nested attribute, leaves oif at 0, and the search goes on.
        found = *oif != 0;
    });
    return found;
}

// The caller must have checked the family: whatever is not AF_INET is read as an IPv6 address.
bool is_unspecified(const sockaddr *sa)
{
    if (sa->sa_family == AF_INET)
        return ((const sockaddr_in *)sa)->sin_addr.s_addr == 0;
    return IN6_IS_ADDR_UNSPECIFIED(&((const sockaddr_in6 *)sa)->sin6_addr);
}

// Asks the kernel for the route to one IPv4 or IPv6 address. ifindex and src may be null and are
// written only on success; src has family 0 when the answer names no preferred source.
bool route_lookup(const sockaddr *dest, int *ifindex, sockaddr_storage *src)
{
    struct {
        nlmsghdr h;
        rtmsg r;
        // Room for what add_attr places behind the headers: a 4-byte attribute header and at most
        // 16 address bytes, 20 in total.
        char attrs[64];
    } req{};
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.h.nlmsg_type = RTM_GETROUTE;
    req.h.nlmsg_flags = NLM_F_REQUEST;
    req.h.nlmsg_seq = 1;
    req.r.rtm_family = (unsigned char)dest->sa_family;
    const void *addr;
    size_t alen;
    if (dest->sa_family == AF_INET) {
        addr = &((const sockaddr_in *)dest)->sin_addr;
        alen = 4;
    } else {
        addr = &((const sockaddr_in6 *)dest)->sin6_addr;
        alen = 16;
    }
    // The full prefix length, 4 * 8 = 32 or 16 * 8 = 128, makes this a question about a single
    // host.
    req.r.rtm_dst_len = (unsigned char)(alen * 8);
    add_attr(&req.h, sizeof(req), RTA_DST, addr, alen);

    int oif = 0;
    sockaddr_storage pref{};
    bool ok = rtnl_exchange(&req.h, false, [&](nlmsghdr *h) {
        if (h->nlmsg_type != RTM_NEWROUTE)
            return;
        rtmsg *r = (rtmsg *)NLMSG_DATA(h);
        int len = (int)RTM_PAYLOAD(h);
        for (rtattr *a = RTM_RTA(r); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
            if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= 4) {
                memcpy(&oif, RTA_DATA(a), 4);
            } else if (a->rta_type == RTA_PREFSRC && RTA_PAYLOAD(a) >= alen) {
                if (alen == 4) {
                    sockaddr_in *s4 = (sockaddr_in *)&pref;
                    s4->sin_family = AF_INET;
                    memcpy(&s4->sin_addr, RTA_DATA(a), 4);
                } else {
                    sockaddr_in6 *s6 = (sockaddr_in6 *)&pref;
                    s6->sin6_family = AF_INET6;
                    memcpy(&s6->sin6_addr, RTA_DATA(a), 16);
                }
            }
        }
    });
    // ok alone is not enough: an answer that is not a route also ends the exchange with success
    // but leaves oif at 0.
    if (!ok || oif == 0)
        return false;
    if (ifindex != nullptr)
        *ifindex = oif;
    if (src != nullptr)
        *src = pref;
    return true;
}

} // namespace

// The unspecified address asks for the default route: the kernel itself
// would answer 0.0.0.0 with the loopback interface.
bool netif_route_get(const sockaddr *dest, int *ifindex, sockaddr_storage *src)
{
    if (dest == nullptr || (dest->sa_family != AF_INET && dest->sa_family != AF_INET6))
        return false;
    if (!is_unspecified(dest))
        return route_lookup(dest, ifindex, src);
    int oif = 0;
    sockaddr_storage gw;
    if (!find_default_route(dest->sa_family, &oif, &gw))
        return false;
    int gw_oif = 0;
    sockaddr_storage pref{};
    // The source address is taken only if the gateway is reached through the interface of the
    // default route. Otherwise src is zeroed, and the call still succeeds with the interface
    // alone.
    if (gw.ss_family != 0 && route_lookup((const sockaddr *)&gw, &gw_oif, &pref) && gw_oif == oif) {
        if (src != nullptr)
            *src = pref;
    } else if (src != nullptr) {
        memset(src, 0, sizeof(*src));
    }
    if (ifindex != nullptr)
        *ifindex = oif;
    return true;
}

// Leaves an empty string in out when no gateway is found, which includes a default route that has
// none, as on a point-to-point link. A buffer of INET_ADDRSTRLEN bytes holds every IPv4 address in
// text form.
bool netif_default_gateway4(char *out, size_t size)
{
    if (out == nullptr || size == 0)
        return false;
    out[0] = '\0';
    int oif = 0;
    sockaddr_storage gw;
    char text[INET_ADDRSTRLEN];
    if (!find_default_route(AF_INET, &oif, &gw) || gw.ss_family != AF_INET ||
        inet_ntop(AF_INET, &((sockaddr_in *)&gw)->sin_addr, text, sizeof(text)) == nullptr)
        return false;
    size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = '\0';
    return true;
}

// Returns a non-blocking descriptor to poll, or -1. It joins the link and IPv4 address groups
// only, so a change of an IPv6 address alone does not wake it.
int netif_watch_open()
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (bind(fd, (sockaddr *)&sa, sizeof(sa)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void netif_watch_drain(int fd)
{
    // What changed does not matter: the caller lists everything again. A
    // queue that overflowed (ENOBUFS) is drained the same way.
    alignas(nlmsghdr) char buf[8192];
    // The limit of 64 reads keeps a steady flow of changes from holding the caller here. Messages
    // left over keep the descriptor readable for the next poll.
    for (int i = 0; i < 64; i++) {
        ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0 || (n < 0 && (errno == EINTR || errno == ENOBUFS)))
            continue;
        // An empty queue ends up here with EAGAIN, the usual way out.
        break;
    }
}

void netif_watch_close(int fd)
{
    // A negative value, as a failed netif_watch_open returns, is accepted and ignored.
    if (fd >= 0)
        close(fd);
}
