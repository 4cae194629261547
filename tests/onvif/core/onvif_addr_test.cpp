// Service addresses, the UUID maker, address splitting, the IP address
// filter, the enumeration maps and the host's time-zone text.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <string>

#include "onvif/core/onvif_addr.h"
#include "onvif/core/onvif_defaults.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_addr.h"
#include "oz_onvif_env.h"
#include "oz_test.h"
#include "foundation/http.h"
#include "foundation/pps.h"

namespace {

// Tries IPv4 first and then IPv6, through two views of the same zeroed storage. The family is set
// only after a successful parse, so text that is neither kind gives an address of family 0
// (AF_UNSPEC).
sockaddr_storage addr(const char *text, int port = 0)
{
    sockaddr_storage ss{};
    auto *v4 = (sockaddr_in *)&ss;
    auto *v6 = (sockaddr_in6 *)&ss;
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons((uint16_t)port);
    } else if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons((uint16_t)port);
    }
    return ss;
}

// Calls the socket-address form of the function under test. Both addresses are built with port 0,
// so the port seen in the result cannot have come from the sockets.
std::string xaddr(int svc, const char *local, const char *peer)
{
    sockaddr_storage l = addr(local), p = addr(peer);
    char out[ONVIF_XADDR_LEN];
    onvif_get_service_xaddr(svc, 0, (sockaddr *)&l, (sockaddr *)&p, out);
    return out;
}

} // namespace

TEST(OnvifAddr, ServiceAddressHosts)
{
    onvif_reset_cfg();
    g_onvif_rt.http_port = 8000;
    struct {
        const char *server_ip;
        const char *local;
        const char *expect;
    } cases[] = {
        {"", "192.0.2.7", "http://192.0.2.7:8000/onvif/device_service"},
        {"", "127.0.0.1", "http://127.0.0.1:8000/onvif/device_service"},
        {"", "2001:db8::5", "http://[2001:db8::5]:8000/onvif/device_service"},
        {"fe80::1", "192.0.2.7", "http://[fe80::1]:8000/onvif/device_service"},
        {"198.51.100.4", "192.0.2.7", "http://198.51.100.4:8000/onvif/device_service"},
        {"camera.example", "192.0.2.7", "http://camera.example:8000/onvif/device_service"},
    };
    for (auto &c : cases) {
        snprintf(g_onvif_cfg.server_ip, sizeof(g_onvif_cfg.server_ip), "%s", c.server_ip);
        EXPECT_EQ(xaddr(ONVIF_SVC_DEVICE, c.local, "192.0.2.9"), c.expect) << c.server_ip << " " << c.local;
    }
    // The last row left camera.example here; without clearing it the checks below would not see
    // 192.0.2.7.
    g_onvif_cfg.server_ip[0] = '\0';
    for (int svc : {0, 2, 21})
        EXPECT_EQ(xaddr(svc, "192.0.2.7", "192.0.2.9"), "http://192.0.2.7:8000/onvif/device_service");
    EXPECT_EQ(xaddr(ONVIF_SVC_MEDIA2, "192.0.2.7", "192.0.2.9"), "http://192.0.2.7:8000/onvif/media2_service");
    EXPECT_EQ(xaddr(ONVIF_SVC_SECURITY, "192.0.2.7", "192.0.2.9"), "http://192.0.2.7:8000/onvif/security_service");

    // The writers' form: local address text and port.
    char out[ONVIF_XADDR_LEN];
    onvif_get_service_xaddr(ONVIF_SVC_EVENT, 0, "192.0.2.7", 8000, out, sizeof(out));
    EXPECT_STREQ(out, "http://192.0.2.7:8000/onvif/event_service");

    // Neither server enabled and no connection: no address at all.
    g_onvif_cfg.flags &= ~(uint32_t)(ONVIF_CFG_HTTP | ONVIF_CFG_HTTPS);
    // The buffer still holds the event address from the call above, so an empty string shows that
    // the function clears it and does not just return early.
    onvif_get_service_xaddr(ONVIF_SVC_DEVICE, 0, nullptr, nullptr, out);
    EXPECT_STREQ(out, "");
}

// The pattern fixes the version digit to 4 and the variant digit to 8, 9, a or b, in lower case.
// The set drops duplicates, so 50 entries after 50 calls means that no two were equal.
TEST(OnvifAddr, UuidsAreVersion4AndDiffer)
{
    std::set<std::string> seen;
    std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (int i = 0; i < 50; i++) {
        char buf[100];
        // The copy outlives buf, which ends with each pass.
        std::string u = onvif_get_uuid(buf);
        EXPECT_TRUE(std::regex_match(u, v4)) << u;
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 50u);
}

// Without a port the scheme decides: 80 for http, 443 for https. The host comes back without
// brackets, the path keeps its query, and a missing path is empty. Refused are port 0, 70000
// (above 65535), a colon without digits and an unclosed bracket.
TEST(OnvifAddr, SplitAddresses)
{
    struct {
        const char *in;
        int ok;
        const char *host;
        int port;
        int https;
        const char *path;
    } cases[] = {
        {"https://[fe80::1]:8443/sub", 1, "fe80::1", 8443, 1, "/sub"},
        {"http://consumer.example", 1, "consumer.example", 80, 0, ""},
        {"https://192.0.2.1/x?y=1", 1, "192.0.2.1", 443, 1, "/x?y=1"},
        {"http://192.0.2.1:0/", 0, "", 0, 0, ""},
        {"http://192.0.2.1:70000/", 0, "", 0, 0, ""},
        {"http://192.0.2.1:/x", 0, "", 0, 0, ""},
        {"http://[fe80::1/x", 0, "", 0, 0, ""},
    };
    for (auto &c : cases) {
        // Neither number can properly come back as -1, so an output the function forgot to set
        // fails the comparison.
        char host[128] = "", path[256] = "";
        int port = -1, https = -1;
        EXPECT_EQ(onvif_parse_xaddr_(c.in, host, &port, &https, path), c.ok) << c.in;
        // For a refused address only the return value counts; what the outputs hold is not
        // checked.
        if (!c.ok)
            continue;
        EXPECT_STREQ(host, c.host) << c.in;
        EXPECT_EQ(port, c.port) << c.in;
        EXPECT_EQ(https, c.https) << c.in;
        EXPECT_STREQ(path, c.path) << c.in;
    }
}

TEST(OnvifAddr, IpAddressFilter)
{
    onvif_IPAddressFilter f{};
    snprintf(f.IPv4Address[0].Address, sizeof(f.IPv4Address[0].Address), "192.168.1.0");
    f.IPv4Address[0].PrefixLength = 24;
    sockaddr_storage in = addr("192.168.1.7"), out = addr("10.0.0.1"), v6 = addr("2001:db8::1");

    f.Type = 1;   // Deny
    EXPECT_EQ(onvif_ip_filter_match(&f, (sockaddr *)&in), 0);
    EXPECT_EQ(onvif_ip_filter_match(&f, (sockaddr *)&out), 1);
    f.Type = 0;   // Allow
    EXPECT_EQ(onvif_ip_filter_match(&f, (sockaddr *)&in), 1);
    EXPECT_EQ(onvif_ip_filter_match(&f, (sockaddr *)&out), 0);
    EXPECT_EQ(onvif_ip_filter_match(&f, (sockaddr *)&v6), 0) << "an allow list refuses what it does not name";

    // A prefix wider than the address compares the whole address.
    f.IPv4Address[0].PrefixLength = 99;
    snprintf(f.IPv4Address[0].Address, sizeof(f.IPv4Address[0].Address), "192.168.1.7");
    EXPECT_EQ(onvif_ip_filter_match(&f, (sockaddr *)&in), 1);

    // A filter without entries lets everyone in under both types, so an empty allow list does not
    // lock out every peer.
    onvif_IPAddressFilter empty{};
    for (int type : {0, 1}) {
        empty.Type = type;
        EXPECT_EQ(onvif_ip_filter_match(&empty, (sockaddr *)&in), 1);
        EXPECT_EQ(onvif_ip_filter_match(&empty, (sockaddr *)&out), 1);
    }
}

// The parsers differ in how they answer an unknown word: the user level falls back to 2, the
// receiver mode to 3, and the video encoding reports -1.
TEST(OnvifAddr, EnumerationMaps)
{
    EXPECT_EQ(onvif_parse_user_level("operator"), 1);
    EXPECT_EQ(onvif_parse_user_level("nobody"), 2);
    EXPECT_EQ(onvif_parse_video_encoding("h265"), 2);
    EXPECT_EQ(onvif_parse_video_encoding("VP8"), -1);
    EXPECT_EQ(onvif_parse_audio_encoding("aac"), 2);
    EXPECT_STREQ(onvif_get_door_mode_str(0), "Unknown");
    EXPECT_STREQ(onvif_get_door_mode_str(7), "DoubleLocked");
    EXPECT_EQ(onvif_parse_receiver_mode("other"), 3);
    EXPECT_EQ(onvif_parse_parity_bit("Space"), 4);
    EXPECT_EQ(onvif_parse_lock_physical_state("unlocked"), 2);
}

// Zones as POSIX TZ rules, so the test needs no time-zone database.
TEST(OnvifAddr, HostTimeZoneText)
{
    // POSIX counts offsets west of UTC, so IST-5:30 lies east. The expected text shows the usual
    // sign inside the brackets and the POSIX sign after them, there in whole hours only. In the
    // July row daylight saving is on and dst is 1, yet the text keeps the standard offset of
    // +01:00.
    struct {
        const char *tz;
        int month;          // 1 January (standard time), 7 July
        int hour;           // UTC hour of the moment
        const char *expect;
        int dst;
    } cases[] = {
        {"IST-5:30", 1, 12, "<UTC+05:30>-5", 0},
        {"UTC0", 1, 12, "<UTC00:00>0", 0},
        {"CST-8", 1, 18, "<UTC+08:00>-8", 0},   // 02:00 local, one day ahead of UTC
        {"CET-1CEST,M3.5.0,M10.5.0/3", 7, 12, "<UTC+01:00>-1", 1},
        {"EST5", 1, 2, "<UTC-5:00>5", 0},        // 21:00 local the day before
    };
    // setenv may invalidate the pointer from getenv, so the value is copied first; afterwards old
    // only tells whether TZ was set at all.
    const char *old = getenv("TZ");
    std::string saved = old ? old : "";
    for (auto &c : cases) {
        setenv("TZ", c.tz, 1);
        // Makes the C library take over the new TZ before the conversion.
        tzset();
        tm u{};
        u.tm_year = 2024 - 1900;
        u.tm_mon = c.month - 1;
        u.tm_mday = 15;
        u.tm_hour = c.hour;
        // timegm reads the fields as UTC whatever TZ says; mktime would shift the moment by the
        // zone under test.
        time_t t = timegm(&u);
        char text[128];
        int dst = -1;
        onvif_host_timezone(t, text, sizeof(text), &dst);
        EXPECT_STREQ(text, c.expect) << c.tz;
        EXPECT_EQ(dst, c.dst) << c.tz;
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

namespace {

// Answers every request with the device service address made for its
// connection, then closes it.
int xaddr_reply(HTTP_CLN *cln, HTTP_MSG *msg, void *)
{
    // A call without a message has no request to answer, so it only gives the client record back
    // to its server.
    if (!msg) {
        http_free_used_cln(cln->p_srv, cln);
        return 1;
    }
    char x[ONVIF_XADDR_LEN];
    onvif_cln_service_xaddr(cln, ONVIF_SVC_DEVICE, x);
    std::string body = x;
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
    http_srv_cln_tx(cln, reply.data(), (int)reply.size());
    http_msg_buf_free(msg);
    return 0;
}

} // namespace

// The address given to a peer is the one that peer reached the device on.
TEST(OnvifAddr, AddressesFollowTheConnection)
{
    // Creating a network namespace needs root, so an ordinary run skips this test instead of
    // failing.
    if (getuid() != 0 || !oztest::have_program("curl") || !oztest::have_program("ip"))
        GTEST_SKIP() << "needs root, ip and curl";
    oztest::Netns ns("onvifcore", "198.51.100.1/24", "198.51.100.2/24");
    ASSERT_TRUE(ns.ok());

    sys_buf_init();
    http_msg_buf_init(HTTP_MSG_POOL_NUM);
    onvif_reset_cfg();
    int port = oztest::free_port();
    HTTP_SRV srv{};
    ASSERT_EQ(http_srv_init(&srv, "", (uint16_t)port, 4, 0, nullptr, nullptr, 0), 1);
    // Published before the callback, whose mutex hands them to the receive thread.
    g_onvif_rt.http_srv = &srv;
    g_onvif_rt.http_port = (uint16_t)port;
    http_srv_set_msg_cb(&srv, xaddr_reply, nullptr);
    std::string p = std::to_string(port);

    auto from_ns = oztest::curl({"http://198.51.100.1:" + p + "/"}, ns.name());
    EXPECT_NE(from_ns.out.find("http://198.51.100.1:" + p + "/onvif/device_service"), std::string::npos)
        << from_ns.out;
    // Same server and port, reached another way: a different host in the answer shows that the
    // address is made per connection and not once at start.
    auto local = oztest::curl({"http://127.0.0.1:" + p + "/"});
    EXPECT_NE(local.out.find("http://127.0.0.1:" + p + "/onvif/device_service"), std::string::npos) << local.out;

    // The server stops before the global pointer is cleared, so no callback can still be using it;
    // srv is a local, so the pointer must not outlive this function.
    http_srv_stop(&srv);
    g_onvif_rt.http_srv = nullptr;
}
