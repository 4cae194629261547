// Relays in a real ozsvc: streams published with ANNOUNCE/RECORD (ffmpeg)
// and pushed as RTP over UDP, and remote streams of GStreamer RTSP servers
// relayed by proxies (always on, on demand with a re-encoding output rule),
// read back with ffprobe and ffmpeg.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "oz_rtsp_client.h"
#include "oz_screen_server.h"
#include "oz_test.h"

using namespace std::chrono_literals;

namespace {

// A GStreamer RTSP server (H.264 + AAC) at rtsp://127.0.0.1:port/test.
oztest::Child start_gst(int port)
{
    return oztest::Child({"/usr/bin/python3", oztest::source_dir() + "/tests/relay/gst_rtsp_server.py", "--port",
                          std::to_string(port), "--audio"});
}

// Established TCP connections whose far end is 127.0.0.1:port.
int connections_to(int port)
{
    int n = 0;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream f(table);
        std::string line;
        std::getline(f, line);
        while (std::getline(f, line)) {
            std::istringstream in(line);
            std::string slot, local, remote, state;
            in >> slot >> local >> remote >> state;
            unsigned rport = 0;
            size_t colon = remote.rfind(':');
            if (colon != std::string::npos && sscanf(remote.c_str() + colon + 1, "%x", &rport) == 1 &&
                (int)rport == port && state == "01")
                n++;
        }
    }
    return n;
}

bool wait_connections(int port, int want, std::chrono::milliseconds t)
{
    return oztest::wait_until([&] { return connections_to(port) == want; }, oztest::scaled(t), 200ms);
}

// ffprobe's streams of url, asked again until they hold every one of
// `want`: a publisher or a source may still be connecting, and a loaded
// machine may need more than one window.
std::string probe(const std::string &url, const std::vector<std::string> &want, std::chrono::milliseconds t = 40s)
{
    return oztest::run_until({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                              "stream=codec_name,width,height,sample_rate", "-of", "compact", url},
                             [&](const oztest::RunResult &r) {
                                 for (const auto &w : want)
                                     if (r.out.find(w) == std::string::npos)
                                         return false;
                                 return true;
                             },
                             oztest::scaled(t))
        .out;
}

} // namespace

class RelayServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new oztest::TempDir();
        // Ten seconds of 320x240 H.264 (a key frame every second) and AAC.
        clip_ = dir_->file("clip.mp4");
        oztest::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi",
                     "-i", "sine=frequency=440:sample_rate=44100", "-t", "10", "-c:v", "libx264", "-preset",
                     "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", clip_});
        gst_port_ = oztest::free_port();
        gst_od_port_ = oztest::free_port();
        gst_ = new oztest::Child(start_gst(gst_port_));
        gst_od_ = new oztest::Child(start_gst(gst_od_port_));
        oztest::wait_for_port(gst_port_, 15s);
        oztest::wait_for_port(gst_od_port_, 15s);
        udp_vport_ = oztest::free_port(true);
        const std::string nobody = std::to_string(oztest::free_port());     // nothing listens there
        oztest::ScreenServerOptions opt;
        opt.screen = false;
        opt.rtsp_extra =
            "<user><username>admin</username><password>secret</password></user>"
            "<pusher><suffix>live</suffix><transfer><mode>RTSP</mode></transfer></pusher>"
            "<pusher><suffix>udpcam</suffix><video><codec>H264</codec></video><transfer><mode>UDP</mode>"
            "<ip>127.0.0.1</ip><vport>" +
            std::to_string(udp_vport_) +
            "</vport></transfer></pusher>"
            "<proxy><suffix>cam</suffix><url>rtsp://127.0.0.1:" +
            std::to_string(gst_port_) +
            "/test</url></proxy>"
            "<proxy><suffix>od</suffix><url>rtsp://127.0.0.1:" +
            std::to_string(gst_od_port_) +
            "/test</url><ondemand>1</ondemand><output><video><width>640</width></video></output></proxy>"
            "<proxy><suffix>down</suffix><url>rtsp://127.0.0.1:" + nobody + "/x</url></proxy>"
            "<proxy><suffix>downod</suffix><url>rtmp://127.0.0.1:" + nobody + "/live/x</url><ondemand>1</ondemand></proxy>";
        server_ = new oztest::ScreenServer(opt);
    }
    static void TearDownTestSuite()
    {
        delete server_;
        delete gst_;
        delete gst_od_;
        delete dir_;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server_->ok()) << server_->output();
        ASSERT_TRUE(oztest::have_program("ffmpeg"));
    }

    // ffmpeg publishing the clip in real time to path (in the background),
    // over and over, so the stream lasts as long as the test needs it.
    static oztest::Child publish(const std::string &url, const std::string &transport)
    {
        return oztest::Child({"ffmpeg", "-v", "error", "-re", "-stream_loop", "-1", "-i", clip_, "-c", "copy",
                              "-rtsp_transport", transport, "-f", "rtsp", url});
    }

    // Frames a player reads from url within seconds (ffmpeg, TCP).
    static int play_frames(const std::string &url, int seconds)
    {
        std::string out = dir_->file("play" + std::to_string(rand()) + ".ts");
        oztest::run({"ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-t", std::to_string(seconds),
                     "-c", "copy", "-f", "mpegts", "-y", out},
                    "", oztest::scaled(std::chrono::seconds(seconds + 15)));
        auto r = oztest::run({"ffprobe", "-v", "error", "-select_streams", "v", "-count_packets", "-show_entries",
                              "stream=nb_read_packets", "-of", "csv=p=0", out});
        return atoi(r.out.c_str());
    }

    static oztest::TempDir *dir_;
    static std::string clip_;
    static int gst_port_, gst_od_port_, udp_vport_;
    static oztest::Child *gst_, *gst_od_;
    static oztest::ScreenServer *server_;
};

oztest::TempDir *RelayServer::dir_;
std::string RelayServer::clip_;
int RelayServer::gst_port_, RelayServer::gst_od_port_, RelayServer::udp_vport_;
oztest::Child *RelayServer::gst_, *RelayServer::gst_od_;
oztest::ScreenServer *RelayServer::server_;

// ffmpeg's default publishing (RTP over UDP) to a configured pusher path:
// ffprobe reads both media, and two players play it at once. A second
// publisher of the path is turned away while the first lasts.
TEST_F(RelayServer, PublishedStreamPlaysToTwoPlayers)
{
    oztest::Child pub = publish(server_->url("live"), "udp");
    std::string p = probe(server_->url("live"), {"codec_name=h264|width=320|height=240", "codec_name=aac"});
    auto second = oztest::run({"ffmpeg", "-v", "error", "-re", "-i", clip_, "-t", "1", "-c", "copy",
                               "-rtsp_transport", "tcp", "-f", "rtsp", server_->url("live")},
                              "", oztest::scaled(20s));
    EXPECT_NE(second.exit_code, 0);
    EXPECT_NE(p.find("codec_name=h264|width=320|height=240"), std::string::npos) << p;
    EXPECT_NE(p.find("codec_name=aac"), std::string::npos) << p;
    int a = 0, b = 0;
    std::thread t1([&] { a = play_frames(server_->url("live"), 3); });
    std::thread t2([&] { b = play_frames(server_->url("live"), 3); });
    t1.join();
    t2.join();
    EXPECT_GT(a, 30);
    EXPECT_GT(b, 30);
}

// A path that rtsp.cfg does not list takes a publisher only with the RTSP
// account, and never over a device path or a media file; interleaved
// publishing works like UDP.
TEST_F(RelayServer, NewPathNeedsTheAccount)
{
    auto refused = oztest::run({"ffmpeg", "-v", "error", "-re", "-i", clip_, "-t", "1", "-c", "copy",
                                "-rtsp_transport", "tcp", "-f", "rtsp", server_->url("fresh")},
                               "", oztest::scaled(20s));
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_NE(refused.err.find("401"), std::string::npos) << refused.err;

    std::string with_account = "rtsp://admin:secret@127.0.0.1:" + std::to_string(server_->rtsp_port());
    auto device = oztest::run({"ffmpeg", "-v", "error", "-re", "-i", clip_, "-t", "1", "-c", "copy",
                               "-rtsp_transport", "tcp", "-f", "rtsp", with_account + "/screenlive"},
                              "", oztest::scaled(20s));
    EXPECT_NE(device.exit_code, 0);

    oztest::Child pub = publish(with_account + "/fresh", "tcp");
    std::string p = probe(server_->url("fresh"), {"codec_name=h264|width=320|height=240"});
    EXPECT_NE(p.find("codec_name=h264|width=320|height=240"), std::string::npos) << p;
    // The publisher's credentials never reach the log.
    EXPECT_EQ(server_->log().find("secret"), std::string::npos);
}

// RTP pushed over UDP (ffmpeg -f rtp) to a UDP pusher's video port.
TEST_F(RelayServer, UdpPusherServesRtpFromFfmpeg)
{
    oztest::Child push({"ffmpeg", "-v", "error", "-re", "-stream_loop", "-1", "-i", clip_, "-an", "-c:v", "copy",
                        "-bsf:v", "h264_mp4toannexb", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(udp_vport_)});
    std::string p = probe(server_->url("udpcam"), {"codec_name=h264|width=320|height=240"});
    EXPECT_NE(p.find("codec_name=h264|width=320|height=240"), std::string::npos) << p;
}

// An always-on proxy relays H.264 and AAC; when its source dies it is
// retried with a growing delay and the relay resumes once the source is
// back on the same address.
TEST_F(RelayServer, ProxyRelaysAndResumesAfterTheSourceDies)
{
    std::string p = probe(server_->url("cam"), {"codec_name=h264|width=320|height=240", "codec_name=aac"});
    EXPECT_NE(p.find("codec_name=h264|width=320|height=240"), std::string::npos) << p;
    EXPECT_NE(p.find("codec_name=aac"), std::string::npos) << p;

    gst_->stop(SIGKILL);
    EXPECT_TRUE(wait_connections(gst_port_, 0, 15s));
    std::this_thread::sleep_for(3s);
    delete gst_;
    gst_ = new oztest::Child(start_gst(gst_port_));
    ASSERT_TRUE(oztest::wait_for_port(gst_port_, 15s));
    // Back-off of 2, 4, 8 s: the proxy reconnects within them.
    EXPECT_TRUE(wait_connections(gst_port_, 1, 30s));
    EXPECT_GT(play_frames(server_->url("cam"), 2), 10);
}

// An on-demand proxy connects at the first DESCRIBE and lets its source go
// after the last TEARDOWN; its output rule of width 640 re-encodes.
TEST_F(RelayServer, OnDemandProxyFollowsItsSessions)
{
    EXPECT_EQ(connections_to(gst_od_port_), 0);
    std::string p = probe(server_->url("od"), {"codec_name=h264|width=640"});
    EXPECT_NE(p.find("codec_name=h264|width=640"), std::string::npos) << p;
    EXPECT_TRUE(wait_connections(gst_od_port_, 0, 10s));
}

// A DESCRIBE of a proxy path whose source is down (nothing listens at its
// address: an always-on RTSP proxy that failed already, an on-demand RTMP
// one that fails as the DESCRIBE starts it) is answered 503 as soon as the
// failure is known, not 404 after the wait for the source; four at once
// leave the sessions free for the next client.
TEST_F(RelayServer, DescribeOfADownSourceAnsweredAtOnce)
{
    for (const char *path : {"down", "downod"}) {
        SCOPED_TRACE(path);
        int status[4] = {};
        std::vector<std::thread> clients;
        for (int &st : status)
            clients.emplace_back([&st, path] {
                oztest::RtspConn c(server_->rtsp_port());
                st = c.request("DESCRIBE", server_->url(path), {"Accept: application/sdp"}).status;
            });
        for (auto &t : clients)
            t.join();
        for (int st : status)
            EXPECT_EQ(st, 503);
    }
    oztest::RtspConn c(server_->rtsp_port());
    EXPECT_EQ(c.request("DESCRIBE", server_->url("cam"), {"Accept: application/sdp"}).status, 200);
}

// Players that join an H.264 stream published with two B-frames and a key
// frame every 2 s start on a key frame, wherever in the group of pictures
// they join: ffmpeg decodes them without a reference error.
TEST_F(RelayServer, PlayersJoiningMidGopStartOnAKeyFrame)
{
    std::string clip = dir_->file("gop.mp4");
    oztest::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "10",
                 "-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-bf", "2", "-sc_threshold", "0", "-pix_fmt",
                 "yuv420p", clip});
    std::string with_account = "rtsp://admin:secret@127.0.0.1:" + std::to_string(server_->rtsp_port());
    oztest::Child pub({"ffmpeg", "-v", "error", "-re", "-stream_loop", "-1", "-i", clip, "-c", "copy",
                       "-rtsp_transport", "tcp", "-f", "rtsp", with_account + "/gop"});
    std::string p = probe(server_->url("gop"), {"codec_name=h264|width=320|height=240"});
    ASSERT_NE(p.find("codec_name=h264|width=320|height=240"), std::string::npos) << p;
    std::string errors[3];
    std::vector<std::thread> players;
    for (int i = 0; i < 3; i++)
        players.emplace_back([&, i] {
            // Joins 0.7 s apart: in a different place of the 2 s group each.
            std::this_thread::sleep_for(std::chrono::milliseconds(700 * i));
            errors[i] = oztest::run({"ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", server_->url("gop"),
                                     "-t", "3", "-f", "null", "-"},
                                    "", oztest::scaled(30s))
                            .err;
        });
    for (auto &t : players)
        t.join();
    for (const std::string &e : errors)
        EXPECT_TRUE(e.find("h264 @") == std::string::npos) << "decoder errors:\n" << e;
}
