// Adapters come from two rtnetlink dumps: links (name, MAC, MTU, state) and
// addresses (prefix length and whether the address has a limited lifetime,
// which is how DHCP- or SLAAC-assigned addresses show up on Linux).

#include "platform/sysnet.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct link_slot {
    int            index;
    SYSNET_ADAPTER ad;
};

// Runs one rtnetlink dump request and hands every message to fn.
template <typename Fn>
bool nl_dump(int type, int family, Fn fn)
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;

    struct {
        nlmsghdr     nh;
        ifaddrmsg    ifa;    // same size class as ifinfomsg for the dump
        char         pad[16];
    } req{};
    req.nh.nlmsg_len = NLMSG_LENGTH(type == RTM_GETLINK ? sizeof(ifinfomsg) : sizeof(ifaddrmsg));
    req.nh.nlmsg_type = (unsigned short)type;
    req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.nh.nlmsg_seq = 1;
    req.ifa.ifa_family = (unsigned char)family;

    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    if (sendto(fd, &req, req.nh.nlmsg_len, 0, (sockaddr *)&sa, sizeof(sa)) < 0) {
        close(fd);
        return false;
    }

    std::vector<char> buf(32768);
    bool ok = false, done = false;
    while (!done) {
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (nlmsghdr *nh = (nlmsghdr *)buf.data(); NLMSG_OK(nh, (unsigned)n); nh = NLMSG_NEXT(nh, n)) {
            if (nh->nlmsg_type == NLMSG_DONE) {
                ok = done = true;
                break;
            }
            if (nh->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            fn(nh);
        }
    }
    close(fd);
    return ok;
}

int prefix_ok(int family, int prefix)
{
    return prefix >= 0 && prefix <= (family == AF_INET ? 32 : 128);
}

} // namespace

int sysnet_adapters(SYSNET_ADAPTER *out, int max, int family)
{
    std::vector<link_slot> links;

    bool ok = nl_dump(RTM_GETLINK, AF_UNSPEC, [&](nlmsghdr *nh) {
        if (nh->nlmsg_type != RTM_NEWLINK)
            return;
        ifinfomsg *ifi = (ifinfomsg *)NLMSG_DATA(nh);
        link_slot s{};
        s.index = ifi->ifi_index;
        s.ad.loopback = (ifi->ifi_flags & IFF_LOOPBACK) || ifi->ifi_type == ARPHRD_LOOPBACK;
        s.ad.up = (ifi->ifi_flags & IFF_UP) && (ifi->ifi_flags & IFF_RUNNING);
        int len = (int)IFLA_PAYLOAD(nh);
        for (rtattr *a = IFLA_RTA(ifi); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
            if (a->rta_type == IFLA_IFNAME) {
                snprintf(s.ad.name, sizeof(s.ad.name), "%s", (const char *)RTA_DATA(a));
            } else if (a->rta_type == IFLA_MTU && RTA_PAYLOAD(a) >= sizeof(unsigned)) {
                unsigned mtu;
                memcpy(&mtu, RTA_DATA(a), sizeof(mtu));
                s.ad.mtu = (int)mtu;
            } else if (a->rta_type == IFLA_ADDRESS && RTA_PAYLOAD(a) == 6) {
                memcpy(s.ad.mac, RTA_DATA(a), 6);
                s.ad.has_mac = 1;
            }
        }
        links.push_back(s);
    });
    if (!ok)
        return -1;

    nl_dump(RTM_GETADDR, family, [&](nlmsghdr *nh) {
        if (nh->nlmsg_type != RTM_NEWADDR)
            return;
        ifaddrmsg *ifa = (ifaddrmsg *)NLMSG_DATA(nh);
        if (ifa->ifa_family != AF_INET && ifa->ifa_family != AF_INET6)
            return;
        if (family != AF_UNSPEC && ifa->ifa_family != family)
            return;
        link_slot *slot = nullptr;
        for (auto &l : links)
            if (l.index == (int)ifa->ifa_index)
                slot = &l;
        if (!slot || slot->ad.naddr >= SYSNET_MAX_ADDRS)
            return;

        const void *addr = nullptr;
        unsigned flags = ifa->ifa_flags;
        int dynamic = 0;
        int len = (int)IFA_PAYLOAD(nh);
        for (rtattr *a = IFA_RTA(ifa); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
            // IFA_LOCAL is the interface's own address on point-to-point links.
            if (a->rta_type == IFA_LOCAL || (a->rta_type == IFA_ADDRESS && !addr))
                addr = RTA_DATA(a);
            else if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) >= sizeof(unsigned))
                memcpy(&flags, RTA_DATA(a), sizeof(flags));
            else if (a->rta_type == IFA_CACHEINFO && RTA_PAYLOAD(a) >= sizeof(ifa_cacheinfo)) {
                ifa_cacheinfo ci;
                memcpy(&ci, RTA_DATA(a), sizeof(ci));
                dynamic = ci.ifa_valid != 0xFFFFFFFFu;
            }
        }
        if (!addr || !prefix_ok(ifa->ifa_family, ifa->ifa_prefixlen))
            return;
        if (flags & IFA_F_PERMANENT)
            dynamic = 0;

        SYSNET_ADDR &e = slot->ad.addr[slot->ad.naddr];
        if (!inet_ntop(ifa->ifa_family, addr, e.text, sizeof(e.text)))
            return;
        e.family = ifa->ifa_family;
        e.prefix = ifa->ifa_prefixlen;
        e.dynamic = dynamic;
        slot->ad.naddr++;
        if (dynamic && ifa->ifa_family == AF_INET)
            slot->ad.dhcp4 = 1;
        if (dynamic && ifa->ifa_family == AF_INET6 && ifa->ifa_scope == RT_SCOPE_UNIVERSE)
            slot->ad.dhcp6 = 1;
    });

    int n = 0;
    for (auto &l : links) {
        if (n >= max)
            break;
        out[n++] = l.ad;
    }
    return n;
}

int sysnet_dns_servers(char (*out)[64], int max)
{
    FILE *fp = fopen("/etc/resolv.conf", "re");
    if (!fp)
        return 0;
    int n = 0;
    char line[512];
    while (n < max && fgets(line, sizeof(line), fp)) {
        char word[32], value[128];
        if (sscanf(line, "%31s %127s", word, value) != 2 || strcmp(word, "nameserver") != 0)
            continue;
        // Keep only numeric addresses; a zone index ("%eth0") is dropped.
        char *pct = strchr(value, '%');
        if (pct)
            *pct = '\0';
        unsigned char bin[16];
        if (inet_pton(AF_INET, value, bin) != 1 && inet_pton(AF_INET6, value, bin) != 1)
            continue;
        snprintf(out[n++], 64, "%.63s", value);
    }
    fclose(fp);
    return n;
}

void sysnet_hostname(char *buf, size_t size)
{
    if (!buf || size == 0)
        return;
    char name[256];
    if (gethostname(name, sizeof(name)) != 0) {
        buf[0] = '\0';
        return;
    }
    name[sizeof(name) - 1] = '\0';
    snprintf(buf, size, "%s", name);
}
