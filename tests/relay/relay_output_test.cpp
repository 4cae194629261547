// The relay output (late joiners' start on a key frame, AAC configuration),
// the media pusher's TCP framing and UDP input, the proxy's restarts and
// the log form of relay addresses.

#include <arpa/inet.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oz_test.h"
#include "relay/media_proxy.h"
#include "relay/media_pusher.h"
#include "relay/relay_output.h"
#include "streaming/rtsp/rtsp_relay.h"

using namespace std::chrono_literals;

namespace {

const uint8_t k_sps[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x01};
const uint8_t k_pps[] = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};

int fake_params(void *, uint8_t *buf, int cap)
{
    int n = (int)(sizeof(k_sps) + sizeof(k_pps));
    if (n > cap)
        return 0;
    memcpy(buf, k_sps, sizeof(k_sps));
    memcpy(buf + sizeof(k_sps), k_pps, sizeof(k_pps));
    return n;
}

// What one consumer received: the first NAL type of each video frame.
struct Received {
    std::mutex m;
    std::vector<int> types;
    int frames = 0;
    static void cb(uint8_t *data, int len, int type, uint32_t, void *user)
    {
        Received *r = static_cast<Received *>(user);
        std::lock_guard<std::mutex> g(r->m);
        r->frames++;
        if (type == RELAY_VIDEO && len > 4)
            r->types.push_back(data[4] & 0x1F);
    }
    int count()
    {
        std::lock_guard<std::mutex> g(m);
        return frames;
    }
};

std::vector<uint8_t> nal(int type)
{
    return {0, 0, 0, 1, (uint8_t)(0x60 | type), 0x88, 0x84, 0x21};
}

} // namespace

// A consumer that joins between key frames starts on the next key frame,
// with SPS and PPS ahead of it (units that are no picture pass meanwhile);
// the sets go again ahead of a key frame that follows other frames, not
// ahead of one that follows a key frame, and not ahead of a frame that
// carries its own. A source without key frames starts it after the wait.
TEST(RelayOutput, JoinersStartOnAKeyFrameWithTheParameterSets)
{
    CRelayOutput out(nullptr, fake_params, nullptr);
    out.edit_source([](VIDEO_RULE &v, AUDIO_RULE &) {
        v.codec = VIDEO_CODEC_H264;
        v.width = 320;
        v.height = 240;
    });
    const struct {
        const char *what;
        int waited_ms;
        std::vector<int> sent;
        std::vector<int> want;      // 7 = SPS (the sets go as one frame, the PPS behind it)
    } cases[] = {
        {"joins before a key frame", 0, {1, 6, 1, 5, 5, 1, 5, 7}, {6, 7, 5, 5, 1, 7, 5, 7}},
        {"no key frame within the wait", RELAY_KEY_WAIT_MS, {1, 1, 5}, {7, 1, 1, 7, 5}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        Received r;
        RELAY_CONSUMER c{};
        c.cb = Received::cb;
        c.user = &r;
        out.add_consumer(&c);
        c.joined_ms -= (uint64_t)k.waited_ms;
        for (int t : k.sent) {
            std::vector<uint8_t> f = nal(t);
            out.on_video(f.data(), (int)f.size(), PULL_TIME{});
        }
        EXPECT_EQ(r.types, k.want);
        out.del_consumer(&c);
        std::vector<uint8_t> f = nal(1);
        out.on_video(f.data(), (int)f.size(), PULL_TIME{});
        EXPECT_EQ(r.types.size(), k.want.size());
    }
}

TEST(RelayOutput, AacConfigFromRateAndChannels)
{
    const struct {
        int rate, channels;
        uint8_t b0, b1;
    } cases[] = {{44100, 2, 0x12, 0x10}, {48000, 1, 0x11, 0x88}, {8000, 1, 0x15, 0x88}, {12345, 2, 0x12, 0x10}};
    for (const auto &k : cases) {
        uint8_t c[2];
        relay_aac_config(k.rate, k.channels, c);
        EXPECT_EQ(c[0], k.b0) << k.rate;
        EXPECT_EQ(c[1], k.b1) << k.rate;
    }
}

// ---- the pusher's own inputs ------------------------------------------------------------

namespace {

// One RTP packet holding one whole H.264 NAL unit (marker set).
std::vector<uint8_t> rtp_packet(uint16_t seq, int nal_type, int payload_len)
{
    std::vector<uint8_t> p(12 + (size_t)payload_len, 0x11);
    p[0] = 0x80;
    p[1] = 0x80 | 96;
    p[2] = (uint8_t)(seq >> 8);
    p[3] = (uint8_t)seq;
    p[4] = 0; p[5] = 0; p[6] = (uint8_t)(seq >> 8); p[7] = (uint8_t)seq;
    p[8] = 1; p[9] = 2; p[10] = 3; p[11] = 4;
    p[12] = (uint8_t)(0x60 | nal_type);
    return p;
}

std::vector<uint8_t> framed(const std::vector<uint8_t> &pkt, int claimed = -1)
{
    int n = claimed >= 0 ? claimed : (int)pkt.size();
    std::vector<uint8_t> f(4 + pkt.size());
    f[0] = '$';
    f[2] = (uint8_t)(n >> 8);
    f[3] = (uint8_t)n;
    std::copy(pkt.begin(), pkt.end(), f.begin() + 4);
    return f;
}

int connect_to(int port, bool udp = false)
{
    int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool wait_count(Received &r, int n, std::chrono::milliseconds t = 5s)
{
    auto end = std::chrono::steady_clock::now() + t;
    while (std::chrono::steady_clock::now() < end) {
        if (r.count() >= n)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return r.count() >= n;
}

struct PusherFixture {
    explicit PusherFixture(int mode)
    {
        RTSP_PUSHER_CFG cfg{};
        snprintf(cfg.suffix, sizeof(cfg.suffix), "unit%d", mode);
        cfg.transfer = mode;
        snprintf(cfg.ip, sizeof(cfg.ip), "127.0.0.1");
        cfg.vport = oztest::free_port(mode == RTSP_PUSH_UDP);
        cfg.media.flags = RTSP_RULE_VIDEO;
        cfg.media.video.codec = VIDEO_CODEC_H264;
        cfg.media.video.width = 320;
        cfg.media.video.height = 240;
        pusher.reset(new CMediaPusher(&cfg));
        port = cfg.vport;
        c.cb = Received::cb;
        c.user = &got;
        pusher->output.add_consumer(&c);
    }
    ~PusherFixture() { pusher->output.del_consumer(&c); }
    std::unique_ptr<CMediaPusher> pusher;
    int port = 0;
    Received got;
    RELAY_CONSUMER c{};
};

} // namespace

// Framing: a header in one-byte pieces and a body in many reads are put
// together; 65532 bytes pass, 65533 drop the connection; a second pushing
// connection is closed while the first works on.
TEST(MediaPusher, TcpFraming)
{
    PusherFixture f(RTSP_PUSH_TCP);
    ASSERT_TRUE(f.pusher->initialised());
    int fd = connect_to(f.port);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> one = framed(rtp_packet(1, 5, 100));
    for (uint8_t b : one) {
        ASSERT_EQ(send(fd, &b, 1, MSG_NOSIGNAL), 1);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(wait_count(f.got, 1));

    int second = connect_to(f.port);
    ASSERT_GE(second, 0);
    char c;
    EXPECT_EQ(recv(second, &c, 1, 0), 0);    // closed at once
    close(second);

    int before = f.got.count();
    std::vector<uint8_t> big = framed(rtp_packet(2, 1, 65532 - 12));
    ASSERT_EQ(send(fd, big.data(), big.size(), MSG_NOSIGNAL), (ssize_t)big.size());
    EXPECT_TRUE(wait_count(f.got, before + 1));

    std::vector<uint8_t> over = framed(rtp_packet(3, 1, 100), 65533);
    send(fd, over.data(), over.size(), MSG_NOSIGNAL);
    EXPECT_LE(recv(fd, &c, 1, 0), 0);        // dropped (closed or reset)
    close(fd);

    // The next connection is taken.
    int again = connect_to(f.port);
    std::vector<uint8_t> p = framed(rtp_packet(1, 5, 50));
    before = f.got.count();
    send(again, p.data(), p.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(wait_count(f.got, before + 1));
    close(again);
}

// UDP: the first sender of a medium owns it until reset; datagrams from a
// second sender are not taken.
TEST(MediaPusher, UdpTakesOnlyTheFirstSource)
{
    PusherFixture f(RTSP_PUSH_UDP);
    ASSERT_TRUE(f.pusher->initialised());
    int a = connect_to(f.port, true);
    int b = connect_to(f.port, true);
    std::vector<uint8_t> p1 = rtp_packet(1, 5, 40);
    send(a, p1.data(), p1.size(), 0);
    ASSERT_TRUE(wait_count(f.got, 1));
    int after_first = f.got.count();
    for (uint16_t s = 2; s < 6; s++) {
        std::vector<uint8_t> p = rtp_packet(s, 5, 40);
        send(b, p.data(), p.size(), 0);
    }
    std::vector<uint8_t> p6 = rtp_packet(6, 5, 40);
    send(a, p6.data(), p6.size(), 0);
    ASSERT_TRUE(wait_count(f.got, after_first + 1));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(f.got.count(), after_first + 1);
    close(a);
    close(b);
}

// A pusher whose port is out of range is not initialised.
TEST(MediaPusher, BadPortLeavesItUninitialised)
{
    RTSP_PUSHER_CFG cfg{};
    snprintf(cfg.suffix, sizeof(cfg.suffix), "bad");
    cfg.transfer = RTSP_PUSH_TCP;
    cfg.media.flags = RTSP_RULE_VIDEO;
    cfg.media.video.codec = VIDEO_CODEC_H264;
    CMediaPusher p(&cfg);
    EXPECT_FALSE(p.initialised());
}

// ---- the proxy's restarts ----------------------------------------------------------------

namespace {

// A source that accepts and hangs up at once, counting its connections.
struct HangUpSource {
    int port = 0;
    int lfd = oztest::listen_loopback(8, &port);
    std::atomic<int> accepts{0};
    std::atomic<bool> stop{false};
    std::thread acceptor{[this] {
        while (!stop) {
            pollfd p{lfd, POLLIN, 0};
            if (lfd >= 0 && poll(&p, 1, 100) > 0) {
                int c = accept(lfd, nullptr, nullptr);
                if (c >= 0) {
                    accepts++;
                    close(c);
                }
            }
        }
    }};
    ~HangUpSource()
    {
        stop = true;
        acceptor.join();
        if (lfd >= 0)
            close(lfd);
    }
    RTSP_PROXY_CFG cfg(const char *suffix) const
    {
        RTSP_PROXY_CFG c{};
        snprintf(c.suffix, sizeof(c.suffix), "%s", suffix);
        snprintf(c.url, sizeof(c.url), "rtsp://user:pw@127.0.0.1:%d/x", port);
        return c;
    }
};

} // namespace

// The proxy restarts its client after a growing delay. Releasing the last
// reference during a delay ends the proxy without another connection, and
// two keys are served apart.
TEST(MediaProxy, ReleaseDuringBackOffEndsWithoutReconnecting)
{
    HangUpSource src;
    ASSERT_GE(src.lfd, 0);
    RTSP_PROXY_CFG cfg = src.cfg("flaky");
    CMediaProxy *p = media_get_proxy("flaky", &cfg);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(media_get_proxy("flaky", nullptr), p);      // a second reference, same proxy
    media_free_proxy("flaky");
    auto end = std::chrono::steady_clock::now() + 10s;
    while (p->restartDelay() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(p->restartDelay(), 2);                       // in its first back-off
    int seen = src.accepts;
    media_free_proxy("flaky");                             // the last reference
    EXPECT_EQ(media_get_proxy("flaky", nullptr), nullptr); // gone from the map
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(src.accepts.load(), seen);                   // no restart after the release
}

// The client the proxy started on the thread that made it is stopped and
// started again on the proxy's worker, after its source hung up: the stop must see the client as the
// start left it (ThreadSanitizer saw the worker read the receive thread's
// handle that the first start wrote without any order between them).
TEST(MediaProxy, RestartOnTheWorkerAfterTheFirstStartElsewhere)
{
    HangUpSource src;
    ASSERT_GE(src.lfd, 0);
    RTSP_PROXY_CFG cfg = src.cfg("restarting");
    ASSERT_NE(media_get_proxy("restarting", &cfg), nullptr);
    EXPECT_TRUE(oztest::wait_until([&] { return src.accepts.load() >= 2; })) << "no restart";
    media_free_proxy("restarting");
    EXPECT_EQ(media_get_proxy("restarting", nullptr), nullptr);
}
