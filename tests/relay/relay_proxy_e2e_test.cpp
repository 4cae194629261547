// Every pull client behind a media proxy of a real ozsvc: sources started
// by the test (GStreamer RTSP server over TCP with Digest, UDP, RTSP over
// HTTP and over WebSocket, rtsps through a TLS terminator; a multipart JPEG
// server with Digest; ffmpeg as SRT listener; nginx-rtmp fed by ffmpeg),
// each read back with ffprobe on its proxy path; hostile RTMP sources.

#include <gtest/gtest.h>

#include <sstream>

#include "oz_http_peer.h"
#include "oz_rtsp_client.h"
#include "oz_screen_server.h"
#include "relay_test_util.h"

using namespace reltest;

namespace {

std::string proxy(const std::string &suffix, const std::string &url, const std::string &extra = "")
{
    return "<proxy><suffix>" + suffix + "</suffix><url>" + url + "</url>" + extra + "</proxy>";
}

// ffprobe's streams of url, asked again until they show `want`: a proxy
// may still be connecting to its source (or waiting to retry) when asked.
std::string probe_rtsp(const std::string &url, const std::string &want)
{
    auto r = oztest::run_until({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                                "stream=codec_name,width,height", "-of", "default=nw=1", url},
                               [&](const oztest::RunResult &r) { return r.out.find(want) != std::string::npos; },
                               oztest::scaled(40s));
    return r.out;
}

TEST(RelayProxyE2E, EverySourceReadBackOnItsProxyPath)
{
    oztest::TempDir d;
    oztest::TestCerts certs;
    ASSERT_TRUE(oztest::make_test_certs(d.path(), &certs));

    GstRtspServer gst({"--auth", "u:p"});
    GstRtspServer gst_udp({"--protocols", "udp"});
    ASSERT_TRUE(gst.ok() && gst_udp.ok()) << gst.output();
    int ws_port = oztest::free_port(), tls_port = oztest::free_port();
    oztest::Child bridge({"node", oztest::source_dir() + "/tests/relay/ws_rtsp_bridge.js", std::to_string(ws_port),
                          std::to_string(gst.port())});
    oztest::Child tls({"socat",
                       "OPENSSL-LISTEN:" + std::to_string(tls_port) + ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" +
                           certs.cert + ",key=" + certs.key,
                       "TCP:127.0.0.1:" + std::to_string(gst.port())});

    // 4:2:0 with the standard Huffman tables, as RTP/JPEG (RFC 2435) carries it.
    oztest::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240", "-pix_fmt", "yuvj420p",
                 "-huffman", "default", "-frames:v", "1", "-y", d.file("a.jpg")});
    int mj_port = oztest::free_port();
    oztest::Child mjpeg({"/usr/bin/python3", oztest::source_dir() + "/tests/relay/mjpeg_server.py", "--port",
                         std::to_string(mj_port), "--digest", "u:p", d.file("a.jpg")});

    int srt_port = oztest::free_port(true);
    oztest::Child srt({"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-c:v",
                       "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "25", "-pix_fmt", "yuv420p",
                       "-f", "mpegts", "srt://127.0.0.1:" + std::to_string(srt_port) + "?mode=listener"});

    NginxRtmp nginx(d);
    ASSERT_TRUE(oztest::wait_for_port(ws_port) && oztest::wait_for_port(tls_port) &&
                oztest::wait_for_port(mj_port) && nginx.ok());
    std::string rtmp_url = nginx.url();
    oztest::Child rtmp_feed({"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                             "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "25", "-pix_fmt",
                             "yuv420p", "-f", "flv", rtmp_url});
    std::this_thread::sleep_for(1500ms);

    const std::string cred = "<user>u</user><pass>p</pass>";
    oztest::ScreenServerOptions opt;
    opt.screen = false;
    opt.env = {"SSL_CERT_FILE=" + certs.ca};
    opt.rtsp_extra = proxy("tcp", gst.url(), cred) + proxy("udp", gst_udp.url(), "<transfer>udp</transfer>") +
                     proxy("tunnel", gst.url("http"), cred) +
                     proxy("ws", "ws://127.0.0.1:" + std::to_string(ws_port) + "/test", cred) +
                     proxy("tls", "rtsps://127.0.0.1:" + std::to_string(tls_port) + "/test", cred) +
                     proxy("mjpeg", "http://127.0.0.1:" + std::to_string(mj_port) + "/video", cred) +
                     proxy("srt", "srt://127.0.0.1:" + std::to_string(srt_port)) + proxy("rtmp", rtmp_url);
    oztest::ScreenServer srv(opt);
    ASSERT_TRUE(srv.ok()) << srv.output();
    std::this_thread::sleep_for(2s);    // the proxies connect when the server starts

    struct Path {
        const char *suffix;
        const char *expect;
    } paths[] = {
        {"tcp", "codec_name=h264\nwidth=320\nheight=240"},    {"udp", "codec_name=h264\nwidth=320\nheight=240"},
        {"tunnel", "codec_name=h264\nwidth=320\nheight=240"}, {"ws", "codec_name=h264\nwidth=320\nheight=240"},
        {"tls", "codec_name=h264\nwidth=320\nheight=240"},    {"mjpeg", "codec_name=mjpeg\nwidth=320\nheight=240"},
        {"srt", "codec_name=h264\nwidth=320\nheight=240"},    {"rtmp", "codec_name=h264\nwidth=320\nheight=240"},
    };
    for (const auto &p : paths) {
        std::string got = probe_rtsp(srv.url(p.suffix), p.expect);
        EXPECT_NE(got.find(p.expect), std::string::npos)
            << p.suffix << ": " << got << "\n" << srv.log() << "\nGStreamer sources:\n" << gst.output() << "\n"
            << gst_udp.output();
    }
}

} // namespace

namespace {

// The monotonic times of the connections rtmp_peer.py printed.
std::vector<double> peer_connections(const oztest::Child &peer)
{
    std::vector<double> t;
    std::istringstream in(peer.output());
    std::string word;
    int n = 0;
    double at = 0;
    while (in >> word)
        if (word == "connection" && in >> n >> at)
            t.push_back(at);
    return t;
}

} // namespace

// RTMP sources that break a message off again and again (tests/relay/
// rtmp_peer.py): one hangs up in the middle of a video message, one sets
// chunk size 1 and hangs up in the middle of its message. ozsvc stays up,
// and its proxies connect again after 2 and then 4 s.
TEST(RelayProxyE2E, RtmpSourcesThatBreakAMessageOff)
{
    const std::vector<std::vector<std::string>> modes = {{"--mode", "cut-play"},
                                                         {"--mode", "chunk1", "--play", "--size", "100000", "--cut", "50000"}};
    std::vector<int> ports;
    std::vector<oztest::Child> peers;
    std::string proxies;
    for (const auto &m : modes) {
        int port = oztest::free_port();
        std::vector<std::string> argv = {"python3", oztest::source_dir() + "/tests/relay/rtmp_peer.py", "--port",
                                         std::to_string(port)};
        argv.insert(argv.end(), m.begin(), m.end());
        peers.emplace_back(argv);
        ASSERT_TRUE(oztest::wait_for_port(port));
        proxies += proxy(m[1], "rtmp://127.0.0.1:" + std::to_string(port) + "/live/x");
    }
    oztest::ScreenServerOptions opt;
    opt.screen = false;
    opt.rtsp_extra = proxies;
    oztest::ScreenServer srv(opt);
    ASSERT_TRUE(srv.ok()) << srv.output();
    for (size_t i = 0; i < peers.size(); i++) {
        SCOPED_TRACE(modes[i][1]);
        ASSERT_TRUE(oztest::wait_until([&] { return peer_connections(peers[i]).size() >= 3; }, oztest::scaled(30s)))
            << peers[i].output() << srv.log();
        std::vector<double> t = peer_connections(peers[i]);
        EXPECT_GE(t[1] - t[0], 1.9);
        EXPECT_GE(t[2] - t[1], 3.9);
    }
    oztest::RtspConn c(srv.rtsp_port());
    EXPECT_EQ(c.request("OPTIONS", srv.url("screenlive")).status, 200) << srv.output();
}
