// The RTMP pull client against nginx with Debian's RTMP module, fed by
// ffmpeg; rtmps through a TLS terminator with the test CA. What arrives is
// decoded again with ffmpeg.

#include <gtest/gtest.h>

#include "oz_http_peer.h"
#include "oz_time.h"
#include <librtmp/rtmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "relay/rtmp_client.h"
#include "relay_test_util.h"
#include "streaming/media/codec_id.h"

using namespace reltest;

namespace {

void rtmp_video(uint8_t *d, int len, const PULL_TIME *, void *u) { Sink::on_video(d, len, u); }
void rtmp_audio(uint8_t *d, int len, const PULL_TIME *, void *u) { Sink::on_audio(d, len, u); }

void attach(CPullClient &c, Sink &s)
{
    c.set_notify_cb(Sink::on_notify, &s);
    c.set_video_cb(rtmp_video);
    c.set_audio_cb(rtmp_audio);
}

// nginx with a live application on a free port, and ffmpeg publishing
// H.264 + AAC to live/cam into it.
class RtmpSource {
public:
    explicit RtmpSource(const oztest::TempDir &d) : nginx_(d)
    {
        if (!nginx_.ok())
            return;
        ffmpeg_ = oztest::Child({"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                                 "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-c:v", "libx264",
                                 "-preset", "ultrafast", "-tune", "zerolatency", "-g", "25", "-pix_fmt", "yuv420p",
                                 "-c:a", "aac", "-ac", "2", "-f", "flv", url()});
        std::this_thread::sleep_for(1500ms);     // the stream is published
        ok_ = true;
    }
    bool ok() const { return ok_; }
    int port() const { return nginx_.port(); }
    std::string url() const { return nginx_.url(); }

private:
    NginxRtmp nginx_;
    bool ok_ = false;
    oztest::Child ffmpeg_;
};

void pull_and_check(const std::string &url)
{
    CRtmpClient c;
    Sink s;
    attach(c, s);
    ASSERT_TRUE(c.start(url.c_str(), "", ""));
    ASSERT_TRUE(s.wait_event(RTMP_EVT_VIDEO_READY));
    ASSERT_TRUE(s.wait_frames(100, 20));      // NAL units: several slices per picture
    PULL_STREAM_INFO info = c.stream_info();
    EXPECT_EQ(info.video_codec, (uint32_t)VIDEO_CODEC_H264);
    EXPECT_EQ(info.audio_codec, (uint32_t)AUDIO_CODEC_AAC);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    uint8_t cfg[8];
    EXPECT_EQ(c.get_aac_config(cfg, sizeof(cfg)), 2);
    EXPECT_TRUE(c.get_h264_params(nullptr, nullptr));
    // Stop ends the waiting read of this client at once, whatever the others do.
    auto t0 = std::chrono::steady_clock::now();
    c.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    EXPECT_TRUE(s.has_event(RTMP_EVT_AUDIO_READY));
    oztest::TempDir d;
    oztest::write_file(d.file("v.h264"), s.video);
    EXPECT_NE(probe(d.file("v.h264"), "h264").find("codec_name=h264\nwidth=320\nheight=240"), std::string::npos);
    EXPECT_GE(decoded_frames(d.file("v.h264"), "h264"), 25);
}

TEST(RtmpClient, PullsFromNginxRtmp)
{
    if (!oztest::have_program("nginx"))
        GTEST_SKIP() << "nginx with the RTMP module is installed by scripts/install-deps.sh";
    oztest::TempDir d;
    RtmpSource src(d);
    ASSERT_TRUE(src.ok()) << oztest::read_file(d.file("error.log"));
    pull_and_check(src.url());
}

TEST(RtmpClient, RtmpsVerifiesChainAndHost)
{
    if (!oztest::have_program("nginx"))
        GTEST_SKIP() << "nginx with the RTMP module is installed by scripts/install-deps.sh";
    oztest::TempDir d;
    oztest::TestCerts certs;
    ASSERT_TRUE(oztest::make_test_certs(d.path(), &certs));
    setenv("SSL_CERT_FILE", certs.ca.c_str(), 1);
    RtmpSource src(d);
    ASSERT_TRUE(src.ok());
    int good = oztest::free_port(), bad = oztest::free_port();
    auto terminator = [&](const std::string &cert, const std::string &key, int port) {
        return oztest::Child({"socat", "OPENSSL-LISTEN:" + std::to_string(port) +
                                           ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" + cert + ",key=" + key,
                              "TCP:127.0.0.1:" + std::to_string(src.port())});
    };
    oztest::Child t1 = terminator(certs.cert, certs.key, good);
    oztest::Child t2 = terminator(certs.other_cert, certs.other_key, bad);
    ASSERT_TRUE(oztest::wait_for_port(good) && oztest::wait_for_port(bad));
    pull_and_check("rtmps://127.0.0.1:" + std::to_string(good) + "/live/cam");
    CRtmpClient c;
    Sink s;
    attach(c, s);
    ASSERT_TRUE(c.start(("rtmps://127.0.0.1:" + std::to_string(bad) + "/live/cam").c_str(), "", ""));
    EXPECT_TRUE(s.wait_event(RTMP_EVT_CONN_FAILED));
    EXPECT_FALSE(s.has_event(RTMP_EVT_VIDEO_READY));
    c.stop();
    unsetenv("SSL_CERT_FILE");
}

// Sequence headers and units whose lengths run past the message end.
TEST(RtmpClient, LengthsCheckedAgainstTheMessage)
{
    CRtmpClient c;
    Sink s;
    attach(c, s);
    // AVC sequence header claiming an SPS of 200 bytes in a 20-byte body.
    uint8_t seq[20] = {0x17, 0, 0, 0, 0, 1, 0x42, 0, 0x1e, 0xff, 0xe1, 0, 200, 0x67, 0x42};
    EXPECT_LT(c.rtmp_video_rx(seq, sizeof(seq), 0, false), 0);
    EXPECT_EQ(c.kept.len[PULL_SPS], 0);
    // Two units: the first whole, the second claiming more than is left.
    uint8_t nalus[] = {0x27, 1, 0, 0, 0, 0, 0, 0, 3, 0x41, 0xaa, 0xbb, 0, 0, 0, 50, 0x41, 0xcc};
    EXPECT_EQ(c.rtmp_video_rx(nalus, sizeof(nalus), 0, false), 0);
    EXPECT_EQ(s.video_frames, 1);
    EXPECT_EQ(s.video, std::string("\0\0\0\x01\x41\xaa\xbb", 7));
    // A stream that already carries start codes goes on unchanged.
    uint8_t annexb[] = {0x27, 1, 0, 0, 0, 0, 0, 0, 1, 0x65, 0x11, 0, 0, 0, 1, 0x41, 0x22};
    EXPECT_EQ(c.rtmp_video_rx(annexb, sizeof(annexb), 0, false), 0);
    EXPECT_EQ(s.video.substr(7), std::string(reinterpret_cast<char *>(annexb) + 5, sizeof(annexb) - 5));
    // An AAC message shorter than 4 bytes ends the receive loop.
    uint8_t aac[3] = {0xaf, 1, 0};
    EXPECT_LT(c.rtmp_aac_rx(aac, sizeof(aac), 0), 0);
    // AAC sequence header 12 10: 44100 Hz stereo whatever the FLV rate bits say.
    uint8_t aseq[4] = {0xa0, 0, 0x12, 0x10};
    EXPECT_EQ(c.rtmp_aac_rx(aseq, sizeof(aseq), 0), 0);
    EXPECT_EQ(c.sample_rate, 44100);
    EXPECT_EQ(c.channels, 2);
    EXPECT_TRUE(s.has_event(RTMP_EVT_AUDIO_READY));
}

// Peers that never make a stream: one answers with endless random bytes
// (librtmp would keep a message in progress for every chunk stream it
// names, up to 16 MiB each), one accepts and says nothing. Either way the
// client ends the connection itself, by the bounds of what librtmp holds
// or by the connect deadline, and reports the failed connect.
TEST(RtmpClient, HostilePeersEndTheConnection)
{
    for (bool noisy : {true, false}) {
        SCOPED_TRACE(noisy ? "random bytes" : "silent");
        int port = 0;
        int lfd = oztest::listen_loopback(1, &port);
        ASSERT_GE(lfd, 0);
        std::atomic<bool> closed{false};
        std::atomic<long> sent{0};
        std::thread peer([&] {
            int fd = accept(lfd, nullptr, nullptr);
            if (fd < 0)
                return;
            std::vector<uint8_t> junk(16384);
            uint32_t x = 2463534242u;
            while (!closed) {
                if (noisy) {
                    for (auto &b : junk) {
                        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                        b = (uint8_t)x;
                    }
                    ssize_t n = send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += n;
                } else {
                    char c;
                    if (recv(fd, &c, 1, 0) <= 0)
                        break;
                }
            }
            closed = true;
            close(fd);
        });
        CRtmpClient c;
        Sink s;
        attach(c, s);
        c.set_settings(PULL_CLIENT_SETTINGS{PULL_NODATA_THRESHOLD, 1, PULL_TRANSPORT_TCP});
        ASSERT_TRUE(c.start(("rtmp://127.0.0.1:" + std::to_string(port) + "/live/cam").c_str(), "", ""));
        EXPECT_TRUE(s.wait_event(RTMP_EVT_CONN_FAILED, oztest::scaled(30s)));
        EXPECT_FALSE(s.has_event(RTMP_EVT_VIDEO_READY));
        // The connection is let go, not held open.
        auto until = std::chrono::steady_clock::now() + oztest::scaled(3s);
        while (!closed && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(closed.load());
        closed = true;
        c.stop();
        shutdown(lfd, SHUT_RDWR);
        peer.join();
        close(lfd);
        if (noisy) {
            EXPECT_LT(sent.load(), 64L * 1024 * 1024) << "read on long after the bounds were passed";
        }
    }
}

// Peers of tests/relay/rtmp_peer.py that break a message off: they hang up
// in the middle of one before play is answered and while playing, with the
// chunk size at 1 before and after play, or start a longer message over one
// in progress on the same chunk stream. librtmp has freed, or still holds,
// the part it read when its read fails: the client ends the connection and
// reports it, and nothing is freed twice or written past its end (the
// sanitizer builds tell; glibc aborts on most double frees by itself). A
// message of 16 MiB is refused before librtmp allocates it.
TEST(RtmpClient, PeersThatBreakAMessageOff)
{
    const struct {
        std::vector<std::string> args;
        int event;
    } cases[] = {
        {{"--mode", "cut-connect"}, RTMP_EVT_CONN_FAILED},
        {{"--mode", "cut-play"}, RTMP_EVT_STOPPED},
        {{"--mode", "chunk1", "--size", "1000", "--cut", "500"}, RTMP_EVT_CONN_FAILED},
        {{"--mode", "chunk1", "--play", "--size", "1000", "--cut", "500"}, RTMP_EVT_STOPPED},
        {{"--mode", "chunk1", "--play", "--cut", "500"}, RTMP_EVT_STOPPED},
        {{"--mode", "restart"}, RTMP_EVT_STOPPED},
    };
    for (const auto &k : cases) {
        std::string what;
        for (const auto &a : k.args)
            what += a + " ";
        SCOPED_TRACE(what);
        int port = oztest::free_port();
        std::vector<std::string> argv = {"python3", oztest::source_dir() + "/tests/relay/rtmp_peer.py", "--port",
                                         std::to_string(port)};
        argv.insert(argv.end(), k.args.begin(), k.args.end());
        oztest::Child peer(argv);
        ASSERT_TRUE(oztest::wait_for_port(port)) << peer.output();
        CRtmpClient c;
        Sink s;
        attach(c, s);
        ASSERT_TRUE(c.start(("rtmp://127.0.0.1:" + std::to_string(port) + "/live/cam").c_str(), "", ""));
        EXPECT_TRUE(s.wait_event(k.event)) << peer.output();
        c.stop();
    }
}

// The bounds on what librtmp keeps of a connection: chunk streams with a
// message in progress, the bytes those messages say they will take, and
// the chunk size the peer set.
TEST(RtmpClient, BoundsOfWhatLibrtmpHolds)
{
    RTMP r{};
    std::vector<RTMPPacket> packets(RTMP_MAX_CHUNK_STREAMS + 2);
    std::vector<RTMPPacket *> channels(packets.size(), nullptr);
    r.m_vecChannelsIn = channels.data();
    r.m_channelsAllocatedIn = (int)channels.size();
    char body = 0;
    for (int i = 0; i < 4; i++) {
        packets[i] = RTMPPacket{};
        packets[i].m_nBodySize = 16 * 1024 * 1024 - 1;     // the largest a message header can say
        packets[i].m_body = i < 2 ? &body : nullptr;        // two in progress, two read whole
        channels[i] = &packets[i];
    }
    EXPECT_TRUE(rtmp_within_bounds(&r));
    packets[2].m_body = &body;
    EXPECT_FALSE(rtmp_within_bounds(&r)) << "three messages of 16 MiB in progress";
    packets[2].m_body = nullptr;
    for (int i = 4; i < (int)channels.size(); i++)
        channels[i] = &packets[i];
    EXPECT_FALSE(rtmp_within_bounds(&r)) << "more chunk streams than a stream uses";
    for (int i = 4; i < (int)channels.size(); i++)
        channels[i] = nullptr;
    r.m_inChunkSize = 65536;
    EXPECT_TRUE(rtmp_within_bounds(&r));
    r.m_inChunkSize = 0x7FFFFFFF;
    EXPECT_FALSE(rtmp_within_bounds(&r)) << "a chunk size that lets one read take in 16 MiB";
}

} // namespace
