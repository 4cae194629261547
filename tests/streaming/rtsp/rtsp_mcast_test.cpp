// Multicast: clients of one stream URL share the source's groups, ports and
// keys; a real ozsvc with multicast on, read by a bare client and, inside a
// private network namespace, by two ffmpeg clients.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "oz_netns.h"
#include "oz_rtsp_client.h"
#include "oz_test.h"

using namespace std::chrono_literals;

namespace {

oztest::ScreenServerOptions multicast_options()
{
    oztest::ScreenServerOptions opt;
    opt.rtsp_extra = "<multicast>1</multicast>";
    return opt;
}

struct Described {
    int status = 0;
    bool broadcast = false;
    std::string port;           // of the video m= line
    std::string group;          // video c= line
    std::string crypto;
};

Described describe(oztest::RtspConn &c, const std::string &url)
{
    Described d;
    auto r = c.request("DESCRIBE", url, {"Accept: application/sdp"});
    d.status = r.status;
    d.broadcast = r.body.find("a=type:broadcast\r\n") != std::string::npos;
    auto video = oztest::sdp_media_block(r.body, "video");
    if (video.empty())
        return d;
    unsigned port;
    if (sscanf(video[0].c_str(), "m=video %u ", &port) == 1)
        d.port = std::to_string(port);
    d.group = oztest::sdp_value(video, "c=IN IP4 ");
    d.crypto = oztest::sdp_value(video, "a=crypto:");
    return d;
}

// Video port and group of the SDP ffmpeg prints at debug level ("m=video
// P RTP/SAVP 96" then "c=IN IP4 G/255"); port 0 when it is not there.
std::pair<int, std::string> printed_group(const std::string &out)
{
    size_t m = out.find("m=video ");
    size_t c = m == std::string::npos ? m : out.find("c=IN IP4 ", m);
    int port = 0;
    char group[64] = "";
    if (c == std::string::npos || sscanf(out.c_str() + m, "m=video %d RTP/SAVP 96", &port) != 1 ||
        sscanf(out.c_str() + c, "c=IN IP4 %63[0-9.]/255", group) != 1 || strncmp(group, "232.", 4) != 0)
        return {0, ""};
    return {port, group};
}

class RtspMcast : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_ = std::make_unique<oztest::ScreenServer>(multicast_options());
        ASSERT_TRUE(server_->ok()) << server_->output();
    }
    // A connection whose DESCRIBE was answered. The server may still be
    // closing the probe of its start-up, and a fifth connection is closed
    // unanswered: such a try is made again.
    std::unique_ptr<oztest::RtspConn> client(const std::string &path, Described *d)
    {
        std::unique_ptr<oztest::RtspConn> c;
        oztest::wait_until([&] {
            c = std::make_unique<oztest::RtspConn>(server_->rtsp_port());
            *d = describe(*c, server_->url(path));
            return d->status != 0;
        }, oztest::scaled(10s));
        return c;
    }
    std::unique_ptr<oztest::ScreenServer> server_;
};

TEST_F(RtspMcast, ClientsOfOneUrlShareItsGroupAndOnlyThatUrlsClients)
{
    Described da, db, dc, dd, de;
    auto a = client("screenlive", &da);
    ASSERT_EQ(da.status, 200);
    EXPECT_TRUE(da.broadcast);
    unsigned o[3];
    char tail[8] = "";
    EXPECT_EQ(sscanf(da.group.c_str(), "232.%u.%u.%u%7s", &o[0], &o[1], &o[2], tail), 4) << da.group;
    EXPECT_STREQ(tail, "/255");
    EXPECT_NE(da.port, "0");

    auto b = client("screenlive", &db);
    EXPECT_TRUE(db.broadcast);
    EXPECT_EQ(db.group, da.group);
    EXPECT_EQ(db.port, da.port);

    // The same monitor under a longer path is another URL, and so is a
    // client that asks for unicast.
    auto c = client("screenlive0", &dc);
    ASSERT_EQ(dc.status, 200);
    EXPECT_NE(dc.group, da.group);
    EXPECT_NE(dc.port, da.port);
    auto d = client("screenlive?t=unicast", &dd);
    ASSERT_EQ(dd.status, 200);
    EXPECT_FALSE(dd.broadcast);
    EXPECT_EQ(dd.port, "0");
    EXPECT_EQ(dd.group, "");

    // When the source has left, a new client of the URL does not join the
    // member that is left without a sender: it becomes a source itself (of
    // a new group; its ports may be the old source's, whose unit it took).
    a.reset();
    auto e = client("screenlive", &de);
    ASSERT_EQ(de.status, 200);
    EXPECT_TRUE(de.broadcast);
    EXPECT_NE(de.group, da.group);
}

// A member announces the keys its source protects with, not keys of its own.
TEST_F(RtspMcast, MembersAnnounceTheSourcesKeys)
{
    Described da, db, dc;
    auto a = client("screenlive?srtp=1", &da);
    auto b = client("screenlive?srtp=1", &db);
    ASSERT_EQ(da.status, 200);
    ASSERT_EQ(db.status, 200);
    EXPECT_EQ(da.crypto.rfind("1 AES_CM_128_HMAC_SHA1_80 inline:", 0), 0u) << da.crypto;
    EXPECT_EQ(db.crypto, da.crypto);
    EXPECT_EQ(db.group, da.group);
    // A source of its own has keys of its own.
    auto c = client("screenlive0?srtp=1", &dc);
    EXPECT_FALSE(dc.crypto.empty());
    EXPECT_NE(dc.crypto, da.crypto);
}

// The SETUP answers of a source and a member name the same group and port;
// a member that asks for another port still gets the group's.
TEST_F(RtspMcast, SetupAnswersNameTheGroup)
{
    std::string url = server_->url("screenlive");
    Described da, db;
    auto a = client("screenlive", &da);
    auto b = client("screenlive", &db);
    ASSERT_EQ(db.group, da.group);
    auto sa = a->request("SETUP", url + "/realvideo", {"Transport: RTP/AVP;multicast"});
    ASSERT_EQ(sa.status, 200);
    std::string group = da.group.substr(0, da.group.find('/'));
    int port = std::stoi(da.port);
    std::string want = "RTP/AVP;multicast;destination=" + group + ";source=127.0.0.1;port=" + std::to_string(port) +
                       "-" + std::to_string(port + 1) + ";ttl=64";
    EXPECT_EQ(sa.header("transport"), want);
    auto sb = b->request("SETUP", url + "/realvideo", {"Transport: RTP/AVP;multicast;port=5000-5001"});
    ASSERT_EQ(sb.status, 200);
    EXPECT_EQ(sb.header("transport"), want);
}

// Two ffmpeg clients inside a namespace of the test's own: both are told
// the same group and port, both decode, and one sender feeds the group.
// The stream is SRTP, so the second decodes only with the source's keys.
TEST(RtspMcastNetns, TwoClientsShareOneSender)
{
    if (!oztest::have_program("ffprobe") || !oztest::have_program("ffmpeg"))
        GTEST_SKIP() << "ffmpeg tools missing";
    // Everything below (server, screen, clients) lives in this process's
    // own namespace: nothing reaches a real network.
    ASSERT_TRUE(oztest::enter_private_netns());
    oztest::ScreenServer server(multicast_options());
    ASSERT_TRUE(server.ok()) << server.output();
    std::string url = server.url("screenlive?srtp=1");

    // The first client stays until the second has decoded.
    oztest::Child first({"ffmpeg", "-v", "debug", "-rtsp_transport", "udp_multicast", "-i", url, "-t", "25", "-f",
                         "null", "-"});
    ASSERT_TRUE(oztest::wait_until([&] { return first.output().find("nal_unit_type") != std::string::npos; }, oztest::scaled(20s)))
        << first.output();
    auto second = oztest::run({"ffprobe", "-v", "debug", "-rtsp_transport", "udp_multicast", "-select_streams", "v:0",
                               "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", url},
                              "", 30s);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out, "h264,320,240\n");

    // Both were told one group and port (the SDP ffmpeg prints).
    std::string out1 = first.output();
    std::pair<int, std::string> g1 = printed_group(out1), g2 = printed_group(second.err);
    ASSERT_GT(g1.first, 0) << out1;
    ASSERT_GT(g2.first, 0) << second.err;
    EXPECT_EQ(g1, g2);

    // Everything on the group for two seconds: one SSRC, no sequence
    // number twice (a second sender would repeat the source's numbers).
    std::string group = g1.second;
    int port = g1.first;
    std::set<uint32_t> ssrcs;
    std::set<uint16_t> seqs;
    int packets = 0, repeats = 0;
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        inet_pton(AF_INET, group.c_str(), &a.sin_addr);
        ip_mreq mreq{};
        mreq.imr_multiaddr = a.sin_addr;
        inet_pton(AF_INET, "127.0.0.1", &mreq.imr_interface);
        ASSERT_EQ(bind(fd, (sockaddr *)&a, sizeof a), 0);
        ASSERT_EQ(setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq), 0);
        auto end = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            uint8_t buf[2048];
            ssize_t n = poll(&p, 1, 200) > 0 ? recv(fd, buf, sizeof buf, 0) : -1;
            if (n < 12)
                continue;
            packets++;
            ssrcs.insert((uint32_t)buf[8] << 24 | (uint32_t)buf[9] << 16 | (uint32_t)buf[10] << 8 | buf[11]);
            if (!seqs.insert((uint16_t)(buf[2] << 8 | buf[3])).second)
                repeats++;
        }
        close(fd);
    }
    EXPECT_GE(packets, 3);
    EXPECT_EQ(ssrcs.size(), 1u);
    EXPECT_EQ(repeats, 0);
    first.stop(SIGTERM, 10s);
}

} // namespace
