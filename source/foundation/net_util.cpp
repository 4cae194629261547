/*
 * Answers questions about the machine's addresses and routes, resolves host names, opens TCP
 * connections with a deadline and supplies the clocks. Interface and route data come through the
 * netif_ calls; get_default_if_addr asks get_route_if_ip about the unspecified address and falls
 * back to the plain interface list. sys_timeval_at maps a steady_clock reading onto wall time
 * through an origin fixed at its first call. That origin and the gateway text are the state kept
 * between calls.
 */
#include "foundation/net_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/log.h"
#include "platform/netif.h"
#include "foundation/str_util.h"

int is_loopback_addr(const sockaddr *addr)
{
    if (addr == nullptr)
        return 0;
    if (addr->sa_family == AF_INET) {
        const unsigned char *b = (const unsigned char *)&((const sockaddr_in *)addr)->sin_addr;
        return b[0] == 127;
    }
    if (addr->sa_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&((const sockaddr_in6 *)addr)->sin6_addr) ? 1 : 0;
    return 0;
}

int addr_prefix_match(const void *a, const void *b, int n)
{
    if (a == nullptr || b == nullptr || n < 0)
        return 0;
    // The clamp suits 16-byte addresses; for 4-byte ones the caller has to keep n at 32 or below.
    if (n > 128)
        n = 128;
    const unsigned char *x = (const unsigned char *)a;
    const unsigned char *y = (const unsigned char *)b;
    // Whole bytes are compared first, then the leading bits of the next one. With n = 20, whole is
    // 2, rest is 4 and the mask is 0xf0, so only the high half of the third byte counts. n = 0
    // compares nothing and matches.
    int whole = n / 8;
    if (memcmp(x, y, (size_t)whole) != 0)
        return 0;
    int rest = n % 8;
    if (rest == 0)
        return 1;
    unsigned char mask = (unsigned char)(0xff << (8 - rest));
    return (x[whole] & mask) == (y[whole] & mask);
}

namespace {

bool is_link_local(const sockaddr *sa)
{
    if (sa->sa_family == AF_INET) {
        const unsigned char *b = (const unsigned char *)&((const sockaddr_in *)sa)->sin_addr;
        return b[0] == 169 && b[1] == 254;
    }
    if (sa->sa_family == AF_INET6)
        return IN6_IS_ADDR_LINKLOCAL(&((const sockaddr_in6 *)sa)->sin6_addr);
    return false;
}

// Any family but AF_INET gets the IPv6 size, so callers rule out other families first.
size_t sockaddr_len(int family)
{
    return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

} // namespace

int get_ifinfo_table(IFINFO_TABLE *table, uint32_t *size)
{
    if (size == nullptr)
        return -1;
    // A null table counts as capacity 0, which turns the call into a pure size query.
    uint32_t cap = table != nullptr ? *size : 0;
    std::vector<netif_addr> addrs;
    if (!netif_list_addrs(AF_UNSPEC, addrs)) {
        log_fn(LOG_LVL_WARN, "getifaddrs error: %d\n", errno);
        addrs.clear();
    }
    const uint32_t head = (uint32_t)offsetof(IFINFO_TABLE, entries);
    uint32_t need = head;
    uint32_t count = 0;
    // need also grows for entries that do not fit, so *size ends as the full requirement. It
    // starts at 4 and each entry adds 70 bytes: two addresses need 144, and with a capacity of 100
    // the first is written, count is 1 and the result is 0.
    for (const netif_addr &a : addrs) {
        uint32_t next = need + (uint32_t)sizeof(IFINFO_ENTRY);
        if (next <= cap) {
            IFINFO_ENTRY *e = &table->entries[count];
            memset(e, 0, sizeof(*e));
            e->family = (uint16_t)a.addr.ss_family;
            e->prefix_len = (uint16_t)a.prefix_len;
            const void *raw = a.addr.ss_family == AF_INET
                                  ? (const void *)&((const sockaddr_in *)&a.addr)->sin_addr
                                  : (const void *)&((const sockaddr_in6 *)&a.addr)->sin6_addr;
            inet_ntop(a.addr.ss_family, raw, e->addr, sizeof(e->addr));
            count++;
        }
        need = next;
    }
    if (cap >= sizeof(uint32_t))
        table->count = count;
    *size = need;
    return cap >= need ? 1 : 0;
}

int get_route_if_ip(const sockaddr *dest, sockaddr_storage *out)
{
    if (dest == nullptr || out == nullptr || (dest->sa_family != AF_INET && dest->sa_family != AF_INET6))
        return 0;
    int family = dest->sa_family;
    int ifindex = 0;
    sockaddr_storage src{};
    bool routed = netif_route_get(dest, &ifindex, &src);
    // A link-local source is only right for a link-local destination: an
    // address the server advertises must be reachable beyond the link.
    if (routed && src.ss_family == family &&
        (!is_link_local((const sockaddr *)&src) || is_link_local(dest))) {
        memcpy(out, &src, sockaddr_len(family));
        return 1;
    }
    std::vector<netif_addr> addrs;
    if (!netif_list_addrs(family, addrs)) {
        log_fn(LOG_LVL_WARN, "getifaddrs error: %d\n", errno);
        return 0;
    }
    // Fallback for a routed interface that has only loopback or link-local addresses: its first
    // one in list order.
    const netif_addr *first_on_if = nullptr;
    for (const netif_addr &a : addrs) {
        bool global = !is_loopback_addr((const sockaddr *)&a.addr) && !is_link_local((const sockaddr *)&a.addr);
        if (routed && a.ifindex == ifindex && first_on_if == nullptr)
            first_on_if = &a;
        // With a route, only that interface's addresses qualify; without one, the first global
        // address of any interface does.
        if (global && (!routed || a.ifindex == ifindex)) {
            memcpy(out, &a.addr, sockaddr_len(family));
            return 1;
        }
    }
    if (first_on_if != nullptr) {
        memcpy(out, &first_on_if->addr, sockaddr_len(family));
        return 1;
    }
    return 0;
}

int get_default_if_addr(sockaddr_storage *addr)
{
    if (addr == nullptr)
        return 0;
    int family = addr->ss_family;
    sockaddr_storage any{};
    if (family == AF_INET) {
        ((sockaddr_in *)&any)->sin_family = AF_INET;
    } else if (family == AF_INET6) {
        ((sockaddr_in6 *)&any)->sin6_family = AF_INET6;
    } else {
        return 0;
    }
    sockaddr_storage found{};
    if (get_route_if_ip((const sockaddr *)&any, &found)) {
        memcpy(addr, &found, sockaddr_len(family));
        return 1;
    }
    // When the route lookup finds nothing, the first listed address is taken, even a loopback or
    // link-local one.
    std::vector<netif_addr> addrs;
    if (!netif_list_addrs(family, addrs) || addrs.empty())
        return 0;
    // Only the address part is replaced: the caller's port stays.
    if (family == AF_INET)
        ((sockaddr_in *)addr)->sin_addr = ((const sockaddr_in *)&addrs[0].addr)->sin_addr;
    else
        ((sockaddr_in6 *)addr)->sin6_addr = ((const sockaddr_in6 *)&addrs[0].addr)->sin6_addr;
    return 1;
}

const char *get_default_gateway()
{
    // Callers copy the text at once; the lock only keeps two writers from
    // mixing their bytes.
    static char gateway[64];
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    char text[64];
    if (!netif_default_gateway4(text, sizeof(text)) || strcmp(text, "0.0.0.0") == 0)
        text[0] = '\0';
    str_copy(gateway, text);
    return gateway;
}

// The result is the gateway text in the same static buffer, so a call to either function
// overwrites what the other returned.
const char *get_first_if_ipv4()
{
    return get_default_gateway();
}

int get_address_by_name(const char *host, int kind, NET_ADDR *out)
{
    if (out == nullptr)
        return 0;
    memset(out, 0, sizeof(*out));
    if (host == nullptr || (kind != 0 && kind != 1))
        return 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = kind == 0 ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_protocol = kind == 0 ? IPPROTO_TCP : IPPROTO_UDP;
    addrinfo *res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0)
        return 0;
    // The result can be 1 with one family absent, so has_ipv4 and has_ipv6 decide which address
    // may be used.
    for (addrinfo *p = res; p != nullptr; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
            out->has_ipv4 = 1;
            memcpy(&out->ipv4, p->ai_addr, sizeof(sockaddr_in));
        } else if (p->ai_family == AF_INET6 && p->ai_addrlen >= sizeof(sockaddr_in6)) {
            out->has_ipv6 = 1;
            memcpy(&out->ipv6, p->ai_addr, sizeof(sockaddr_in6));
        }
    }
    freeaddrinfo(res);
    return 1;
}

int tcp_connect_timeout(const sockaddr *addr, int timeout_ms)
{
    if (addr == nullptr || (addr->sa_family != AF_INET && addr->sa_family != AF_INET6))
        return -1;
    int fd = socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        log_fn(LOG_LVL_ERROR, "socket failed\n");
        return -1;
    }
    // Non-blocking mode lets connect return with EINPROGRESS, so that poll can bound the wait;
    // blocking mode is set again before the socket is handed out.
    int fl = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    bool connected = connect(fd, addr, (socklen_t)sockaddr_len(addr->sa_family)) == 0;
    if (!connected && errno == EINPROGRESS) {
        // The fixed deadline keeps signals from stretching the wait: after EINTR the loop polls
        // again with only the time that is left. A negative rest must not reach poll, which would
        // then wait without limit.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() < 0)
                break;
            pollfd pfd{fd, POLLOUT, 0};
            int r = poll(&pfd, 1, (int)left.count());
            if (r < 0 && errno == EINTR)
                continue;
            if (r > 0) {
                // POLLOUT tells that the attempt has ended, not that it succeeded; SO_ERROR holds
                // the outcome.
                int err = 0;
                socklen_t len = sizeof(err);
                connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
            }
            break;
        }
    }
    fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    if (!connected) {
        close(fd);
        return -1;
    }
    return fd;
}

int sys_gettimeofday(sys_timeval *tv)
{
    return sys_timeval_at(sys_monotonic_us(), tv);
}

int sys_timeval_at(uint64_t monotonic_us, sys_timeval *tv)
{
    using namespace std::chrono;
    // The wall-clock time of the first call, pinned to the monotonic clock:
    // later readings advance with it and never jump with clock changes.
    static const auto origin = [] {
        return std::make_pair(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count(),
                              (int64_t)sys_monotonic_us());
    }();
    // Signed arithmetic lets an instant before the origin give an earlier time. With an origin of
    // wall time 5000000 and monotonic 200, the reading 1500200 gives 6500000, that is sec 6 and
    // usec 500000.
    int64_t us = origin.first + ((int64_t)monotonic_us - origin.second);
    if (tv != nullptr) {
        tv->sec = (uint32_t)(us / 1000000);
        tv->usec = (uint32_t)(us % 1000000);
    }
    return 0;
}

uint64_t sys_monotonic_ms()
{
    using namespace std::chrono;
    return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint64_t sys_monotonic_us()
{
    using namespace std::chrono;
    return (uint64_t)duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int tcp_unacked_bytes(int fd)
{
    int n = 0;
    // SIOCOUTQ counts what is still in the send queue, whether already sent or not.
    if (fd < 0 || ioctl(fd, SIOCOUTQ, &n) != 0)
        return -1;
    return n;
}
