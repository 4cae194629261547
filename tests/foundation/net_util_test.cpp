#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/net_util.h"
#include "oz_test.h"

namespace {

sockaddr_storage addr_of(const char *text, int port = 0)
{
    sockaddr_storage ss{};
    if (strchr(text, ':') != nullptr) {
        sockaddr_in6 *s6 = (sockaddr_in6 *)&ss;
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons((uint16_t)port);
        inet_pton(AF_INET6, text, &s6->sin6_addr);
    } else {
        sockaddr_in *s4 = (sockaddr_in *)&ss;
        s4->sin_family = AF_INET;
        s4->sin_port = htons((uint16_t)port);
        inet_pton(AF_INET, text, &s4->sin_addr);
    }
    return ss;
}

std::string text_of(const sockaddr_storage &ss)
{
    char buf[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET)
        inet_ntop(AF_INET, &((const sockaddr_in *)&ss)->sin_addr, buf, sizeof(buf));
    else if (ss.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &((const sockaddr_in6 *)&ss)->sin6_addr, buf, sizeof(buf));
    return buf;
}

oztest::RunResult must_run(const std::vector<std::string> &argv)
{
    oztest::RunResult r = oztest::run(argv);
    EXPECT_EQ(r.exit_code, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.err;
    return r;
}

// Whether the calling thread's namespace reports the interface running.
bool is_running(const char *name)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq r{};
    snprintf(r.ifr_name, sizeof(r.ifr_name), "%s", name);
    bool running = ioctl(fd, SIOCGIFFLAGS, &r) == 0 && (r.ifr_flags & IFF_RUNNING) != 0;
    close(fd);
    return running;
}

// A network namespace of our own with a veth pair carrying TEST-NET
// addresses and no default route; the test's thread runs inside it.
class NetNs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || !oztest::have_program("ip") || !oztest::have_program("jq"))
            GTEST_SKIP() << "needs root, ip and jq";
        ns_ = "found-" + std::to_string(getpid());
        must_run({"ip", "netns", "add", ns_});
        created_ = true;
        // No automatic IPv6 link-local addresses: the test sets its own,
        // without duplicate address detection, so nothing changes under it.
        must_run({"ip", "netns", "exec", ns_, "sysctl", "-qw", "net.ipv6.conf.default.addr_gen_mode=1"});
        ip({"link", "set", "lo", "up"});
        ip({"link", "add", "fnd0", "type", "veth", "peer", "name", "fnd1"});
        ip({"addr", "add", "192.0.2.1/24", "dev", "fnd0"});
        ip({"addr", "add", "2001:db8:1::1/64", "dev", "fnd0", "nodad"});
        ip({"addr", "add", "fe80::1/64", "dev", "fnd0", "nodad"});
        ip({"addr", "add", "198.51.100.7/25", "dev", "fnd1"});
        ip({"link", "set", "fnd0", "up"});
        ip({"link", "set", "fnd1", "up"});
        self_ns_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        int fd = open(("/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
        close(fd);
        // The veth ends have their carrier once both are up, but the kernel
        // marks them running later, from a deferred work item that waits for
        // the routing lock every namespace shares: under load, well after
        // `ip link set up` returns. Until then the address lookups rightly
        // pass over their addresses and answer with loopback.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(is_running("fnd0") && is_running("fnd1")) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(is_running("fnd0") && is_running("fnd1")) << "the veth pair never came up";
    }
    void TearDown() override
    {
        if (self_ns_ >= 0) {
            setns(self_ns_, CLONE_NEWNET);
            close(self_ns_);
        }
        if (created_)
            oztest::run({"ip", "netns", "del", ns_});
    }
    oztest::RunResult ip(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"ip", "-n", ns_});
        return must_run(args);
    }
    // Runs `ip -j ARGS | jq -r FILTER` and returns the output lines.
    std::vector<std::string> ip_jq(std::vector<std::string> args, const std::string &filter)
    {
        args.insert(args.begin(), {"ip", "-n", ns_, "-j"});
        oztest::RunResult r = oztest::run(args);
        if (r.exit_code != 0)
            return {};
        oztest::RunResult q = oztest::run({"jq", "-r", filter}, r.out);
        EXPECT_EQ(q.exit_code, 0) << q.err;
        std::vector<std::string> lines;
        std::istringstream in(q.out);
        for (std::string l; std::getline(in, l);)
            if (!l.empty())
                lines.push_back(l);
        return lines;
    }
    // The first global address of the family in interface order, as `ip` lists them.
    std::string first_global(const char *family)
    {
        std::vector<std::string> l = ip_jq(
            {"addr"}, std::string("sort_by(.ifindex) | .[] | .addr_info[] | select(.family == \"") + family +
                          "\" and .scope == \"global\") | .local");
        return l.empty() ? "" : l[0];
    }
    std::string route_src(const std::string &dest)
    {
        std::vector<std::string> l = ip_jq({"route", "get", dest}, ".[0].prefsrc");
        return l.empty() ? "" : l[0];
    }

    std::string ns_;
    bool created_ = false;
    int self_ns_ = -1;
};

} // namespace

// The table lists what `ip -j addr` shows for the interfaces that are up,
// interface by interface with loopback last.
TEST_F(NetNs, IfInfoTableAgreesWithIp)
{
    std::vector<std::string> expect = ip_jq(
        {"addr"},
        "sort_by((.link_type == \"loopback\"), .ifindex) | .[] | select((.flags | index(\"UP\")) and "
        "(.flags | index(\"LOWER_UP\"))) | .addr_info[] | \"\\(.family) \\(.local)/\\(.prefixlen)\"");
    ASSERT_GE(expect.size(), 6u);
    EXPECT_EQ(expect.back(), "inet6 ::1/128");

    uint32_t size = sizeof(uint32_t);   // too small: the size needed comes back
    IFINFO_TABLE probe;
    EXPECT_EQ(get_ifinfo_table(&probe, &size), 0);
    EXPECT_EQ(probe.count, 0u);
    EXPECT_EQ(size, sizeof(uint32_t) + expect.size() * sizeof(IFINFO_ENTRY));
    std::vector<char> buf(size);
    IFINFO_TABLE *t = (IFINFO_TABLE *)buf.data();
    ASSERT_EQ(get_ifinfo_table(t, &size), 1);
    std::vector<std::string> got;
    for (uint32_t i = 0; i < t->count; i++)
        got.push_back(std::string(t->entries[i].family == AF_INET ? "inet " : "inet6 ") + t->entries[i].addr + "/" +
                      std::to_string(t->entries[i].prefix_len));
    EXPECT_EQ(got, expect);
}

TEST_F(NetNs, RouteSourceAgreesWithIp)
{
    for (const char *dest : {"192.0.2.77", "198.51.100.9", "2001:db8:1::9", "192.0.2.1", "127.0.0.9"}) {
        sockaddr_storage d = addr_of(dest), out{};
        ASSERT_EQ(get_route_if_ip((sockaddr *)&d, &out), 1) << dest;
        EXPECT_EQ(text_of(out), route_src(dest)) << dest;
    }
    // No route (and no default route): the first address that is neither
    // loopback nor link-local.
    EXPECT_EQ(route_src("203.0.113.5"), "");
    sockaddr_storage d = addr_of("203.0.113.5"), out{};
    ASSERT_EQ(get_route_if_ip((sockaddr *)&d, &out), 1);
    EXPECT_EQ(text_of(out), first_global("inet"));
    d = addr_of("2001:db8:9::1");
    ASSERT_EQ(get_route_if_ip((sockaddr *)&d, &out), 1);
    EXPECT_EQ(text_of(out), first_global("inet6"));
    EXPECT_EQ(text_of(out), "2001:db8:1::1");
}

TEST_F(NetNs, DefaultAddressAndGateway)
{
    // Without a default route.
    EXPECT_STREQ(get_default_gateway(), "");
    EXPECT_STREQ(get_first_if_ipv4(), "");
    sockaddr_storage a{};
    a.ss_family = AF_INET;
    ASSERT_EQ(get_default_if_addr(&a), 1);
    EXPECT_EQ(text_of(a), first_global("inet"));
    a = {};
    a.ss_family = AF_INET6;
    ASSERT_EQ(get_default_if_addr(&a), 1);
    EXPECT_EQ(text_of(a), "2001:db8:1::1");
    a = {};
    a.ss_family = AF_UNIX;
    EXPECT_EQ(get_default_if_addr(&a), 0);

    // With one through the second interface.
    ip({"route", "add", "default", "via", "198.51.100.1", "dev", "fnd1"});
    std::vector<std::string> gw = ip_jq({"route", "show", "default"}, ".[0].gateway");
    ASSERT_EQ(gw.size(), 1u);
    EXPECT_EQ(get_default_gateway(), gw[0]);
    a = {};
    a.ss_family = AF_INET;
    ASSERT_EQ(get_default_if_addr(&a), 1);
    EXPECT_EQ(text_of(a), route_src("203.0.113.5"));
    EXPECT_EQ(text_of(a), "198.51.100.7");

    // An IPv6 default route through a link-local gateway: the advertised
    // address is the interface's global one, not its link-local one.
    ip({"-6", "route", "add", "default", "via", "fe80::2", "dev", "fnd0"});
    a = {};
    a.ss_family = AF_INET6;
    ASSERT_EQ(get_default_if_addr(&a), 1);
    EXPECT_EQ(text_of(a), "2001:db8:1::1");
    EXPECT_EQ(route_src("2001:db8:9::1"), "2001:db8:1::1");
}

// A connect to a closed port fails at once; to an address that never
// answers, after the time-out.
TEST_F(NetNs, ConnectWithTimeout)
{
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_storage la = addr_of("127.0.0.1", 0);
    ASSERT_EQ(bind(lfd, (sockaddr *)&la, sizeof(sockaddr_in)), 0);
    ASSERT_EQ(listen(lfd, 4), 0);
    socklen_t len = sizeof(la);
    getsockname(lfd, (sockaddr *)&la, &len);
    int fd = tcp_connect_timeout((sockaddr *)&la, 2000);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);   // back in blocking mode
    close(fd);
    close(lfd);   // the port is now closed

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tcp_connect_timeout((sockaddr *)&la, 5000), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));

    sockaddr_storage silent = addr_of("192.0.2.50", 9);   // on our veth, nobody there
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tcp_connect_timeout((sockaddr *)&silent, 300), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));

    sockaddr_storage unix_addr{};
    unix_addr.ss_family = AF_UNIX;
    EXPECT_EQ(tcp_connect_timeout((sockaddr *)&unix_addr, 100), -1);
}

TEST(NetUtil, LoopbackAndPrefix)
{
    struct { const char *addr; int loop; } loops[] = {
        {"127.0.0.1", 1}, {"127.255.1.2", 1}, {"::1", 1}, {"128.0.0.1", 0}, {"::2", 0}, {"192.0.2.1", 0},
    };
    for (auto &c : loops) {
        sockaddr_storage s = addr_of(c.addr);
        EXPECT_EQ(is_loopback_addr((sockaddr *)&s), c.loop) << c.addr;
    }
    struct { const char *a, *b; int n, match; } prefixes[] = {
        {"192.168.17.5", "192.168.31.9", 20, 1}, {"192.168.17.5", "192.168.31.9", 24, 0},
        {"192.168.17.5", "10.0.0.1", 0, 1},      {"192.0.2.1", "192.0.2.1", 32, 1},
        {"192.0.2.1", "192.0.2.0", 31, 1},       {"192.0.2.1", "192.0.2.0", 32, 0},
        {"2001:db8::1", "2001:db8:0:1::1", 63, 1}, {"2001:db8::1", "2001:db8:0:1::1", 64, 0},
        {"fe80::1", "febf::1", 10, 1},           {"fe80::1", "fec0::1", 10, 0},
    };
    for (auto &c : prefixes) {
        sockaddr_storage a = addr_of(c.a), b = addr_of(c.b);
        const void *ra = a.ss_family == AF_INET ? (const void *)&((sockaddr_in *)&a)->sin_addr
                                                : (const void *)&((sockaddr_in6 *)&a)->sin6_addr;
        const void *rb = b.ss_family == AF_INET ? (const void *)&((sockaddr_in *)&b)->sin_addr
                                                : (const void *)&((sockaddr_in6 *)&b)->sin6_addr;
        EXPECT_EQ(addr_prefix_match(ra, rb, c.n), c.match) << c.a << " " << c.b << "/" << c.n;
    }
}

TEST(NetUtil, AddressByName)
{
    NET_ADDR a;
    ASSERT_EQ(get_address_by_name("127.0.0.1", 0, &a), 1);
    EXPECT_EQ(a.has_ipv4, 1u);
    EXPECT_EQ(a.has_ipv6, 0u);
    EXPECT_EQ(a.ipv4.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    ASSERT_EQ(get_address_by_name("2001:db8::5", 1, &a), 1);
    EXPECT_EQ(a.has_ipv4, 0u);
    EXPECT_EQ(a.has_ipv6, 1u);
    ASSERT_EQ(get_address_by_name("localhost", 0, &a), 1);
    EXPECT_TRUE(a.has_ipv4 || a.has_ipv6);
    EXPECT_EQ(get_address_by_name("127.0.0.1", 2, &a), 0);
    EXPECT_EQ(a.has_ipv4, 0u);   // cleared even on failure
    EXPECT_EQ(get_address_by_name("1.2.3.4.5", 0, &a), 0);
}

TEST(NetUtil, WallClockFollowsSystemTime)
{
    sys_timeval a, b;
    EXPECT_EQ(sys_gettimeofday(&a), 0);
    time_t now = time(nullptr);
    EXPECT_LE(std::llabs((long long)a.sec - (long long)now), 2);
    EXPECT_LT(a.usec, 1000000u);
    for (int i = 0; i < 1000; i++) {
        sys_gettimeofday(&b);
        ASSERT_TRUE(b.sec > a.sec || (b.sec == a.sec && b.usec >= a.usec));
        a = b;
    }
}

// An age on the wrapping seconds clock: a stamp made after `now` was read
// (another thread touched the record meanwhile) is no age, not 136 years.
TEST(SysAgeSec, LaterStampsAreNoAgeAndTheClockMayWrap)
{
    const struct {
        uint32_t now, then, age;
    } cases[] = {
        {100, 90, 10}, {100, 100, 0}, {100, 101, 0}, {5, 0xFFFFFFFBu, 10}, {0xFFFFFFFBu, 5, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sys_age_sec(c.now, c.then), c.age) << c.now << " " << c.then;
}
