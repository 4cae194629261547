// ozsvc end to end: a real server in a temporary working folder with its own
// rtsp.cfg, capturing its own Xvfb screen, played by ffprobe, ffmpeg and
// GStreamer over UDP and interleaved TCP; media files made by ffmpeg.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/version_major.h>
}

#include "oz_desktop.h"
#include "oz_rtp_reader.h"
#include "oz_onvif_env.h"
#include "oz_test.h"
#include "oz_time.h"

using namespace std::chrono_literals;

namespace {

const int kW = 320, kH = 240;
const char kUser[] = "viewer";
const char kPass[] = "k3yT0Screen";

struct Rgb {
    int r, g, b;
};

// Whether gst-launch (run without -q, so that it reports the end of
// stream) played a live RTSP stream to its end. When the pipeline stops
// after its end of stream, rtspsrc 1.22 queues PAUSE and then TEARDOWN;
// the TEARDOWN cancels a request still in progress, and when that cancel
// catches the PAUSE as it is being written, rtspsrc reports "Could not
// send message. (Received end-of-file)" and gst-launch ends with 1. That
// PAUSE never left the player: the server gets the TEARDOWN next, on the
// same connection, and answers it. A loaded machine makes it likelier.
// That error alone, after the end of stream, is the player's own; any
// other error, or an exit without the end of stream, is a failure.
bool gst_played(const oztest::RunResult &g)
{
    if (g.exit_code == 0)
        return true;
    if (g.exit_code != 1 || g.out.find("Got EOS from element \"pipeline0\".") == std::string::npos)
        return false;
    const std::string all = g.out + g.err;
    const std::string head = "ERROR: from element";
    int errors = 0;
    for (size_t at = all.find(head); at != std::string::npos; errors++) {
        size_t next = all.find(head, at + head.size());
        std::string one = all.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (one.find("GstRTSPSrc") == std::string::npos ||
            one.find("Could not send message. (Received end-of-file)") == std::string::npos)
            return false;
        at = next;
    }
    return errors > 0;
}

class RtspE2E : public ::testing::Test {
protected:
    // need_auth on adds the account; the screen is painted red left, blue right.
    // env: more NAME=VALUE for the server; extra: more rtsp.cfg elements.
    void start(bool need_auth, const std::vector<std::string> &env = {}, const std::string &extra = "")
    {
        if (!oztest::have_program("ffprobe") || !oztest::have_program("ffmpeg"))
            GTEST_SKIP() << "ffmpeg tools missing";
        xvfb_ = std::make_unique<oztest::Xvfb>(std::to_string(kW) + "x" + std::to_string(kH) + "x24");
        ASSERT_TRUE(xvfb_->ok());
        painter_ = std::make_unique<oztest::XPainter>(xvfb_->display());
        ASSERT_TRUE(painter_->ok());
        painter_->rect(0, 0, kW / 2, kH, 0xFF0000);
        painter_->rect(kW / 2, 0, kW / 2, kH, 0x0000FF);

        port_ = oztest::free_port();
        // Each session uses 8 ports from the base; a random base keeps
        // parallel servers apart.
        std::random_device rd;
        int udp_base = 30000 + (int)(rd() % 3000) * 8;
        std::string cfg = "<config><serverip>127.0.0.1</serverip><rtsp_port>" + std::to_string(port_) +
                          "</rtsp_port><udp_base_port>" + std::to_string(udp_base) + "</udp_base_port>";
        if (need_auth)
            cfg += std::string("<need_auth>1</need_auth><user><username>") + kUser + "</username><password>" + kPass +
                   "</password></user>";
        cfg += extra + "<output><url>screenlive</url><video><codec>H264</codec><framerate>25</framerate></video></output>"
                       "</config>\n";
        oztest::write_file(dir_.file("rtsp.cfg"), cfg);
        oztest::quiet_onvif_cfg(dir_);
        std::vector<std::string> server_env = {"DISPLAY=" + xvfb_->display()};
        server_env.insert(server_env.end(), env.begin(), env.end());
        server_ = oztest::Child({oztest::bin_dir() + "/ozsvc"}, dir_.path(), server_env);
        ASSERT_TRUE(oztest::wait_for_port(port_)) << server_.output();
    }

    std::string url(const std::string &path, bool account = false) const
    {
        std::string auth = account ? std::string(kUser) + ":" + kPass + "@" : "";
        return "rtsp://" + auth + "127.0.0.1:" + std::to_string(port_) + "/" + path;
    }

    // codec,width,height of the first video stream, as ffprobe reports it.
    oztest::RunResult probe(const std::string &u, const std::string &transport)
    {
        return oztest::run({"ffprobe", "-v", "error", "-rtsp_transport", transport, "-select_streams", "v:0",
                            "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", u},
                           "", oztest::scaled(30s));
    }

    // One decoded frame as RGB bytes at the screen size.
    std::string grab_frame(const std::vector<std::string> &input_opts, const std::string &u)
    {
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-rtsp_transport", "tcp"};
        argv.insert(argv.end(), input_opts.begin(), input_opts.end());
        std::vector<std::string> tail = {"-i", u, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
        argv.insert(argv.end(), tail.begin(), tail.end());
        return oztest::run(argv, "", oztest::scaled(30s)).out;
    }

    static Rgb pixel(const std::string &rgb, int width, int x, int y)
    {
        size_t o = ((size_t)y * width + x) * 3;
        if (o + 2 >= rgb.size())
            return {-1, -1, -1};
        return {(uint8_t)rgb[o], (uint8_t)rgb[o + 1], (uint8_t)rgb[o + 2]};
    }

    // A 2 s clip at 25 fps with a key frame every second.
    void make_clip(const std::string &name)
    {
        auto mk = oztest::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                               "-frames:v", "50", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
                               dir_.file(name)});
        ASSERT_EQ(mk.exit_code, 0) << mk.err;
    }

    static bool near(Rgb p, Rgb want)
    {
        return std::abs(p.r - want.r) < 40 && std::abs(p.g - want.g) < 40 && std::abs(p.b - want.b) < 40;
    }

    oztest::TempDir dir_;
    std::unique_ptr<oztest::Xvfb> xvfb_;
    std::unique_ptr<oztest::XPainter> painter_;
    std::unique_ptr<oztest::PrivatePulse> pulse_;   // outlives the server
    oztest::Child server_;
    int port_ = 0;
};

TEST_F(RtspE2E, ScreenIsH264AtScreenSizeOverTcpAndUdp)
{
    start(false);
    for (const char *transport : {"tcp", "udp"}) {
        auto r = probe(url("screenlive"), transport);
        EXPECT_EQ(r.exit_code, 0) << transport << ": " << r.err;
        EXPECT_EQ(r.out, "h264," + std::to_string(kW) + "," + std::to_string(kH) + "\n") << transport;
    }
}

TEST_F(RtspE2E, DecodedFrameShowsTheScreensColours)
{
    start(false);
    std::string rgb = grab_frame({}, url("screenlive"));
    ASSERT_EQ(rgb.size(), (size_t)kW * kH * 3);
    Rgb left = pixel(rgb, kW, kW / 4, kH / 2), right = pixel(rgb, kW, 3 * kW / 4, kH / 2);
    EXPECT_TRUE(near(left, {255, 0, 0})) << left.r << "," << left.g << "," << left.b;
    EXPECT_TRUE(near(right, {0, 0, 255})) << right.r << "," << right.g << "," << right.b;
}

TEST_F(RtspE2E, GStreamerPlaysAndTwoClientsPlayAtOnce)
{
    start(false);
    if (oztest::have_program("gst-launch-1.0")) {
        auto g = oztest::run({"gst-launch-1.0", "rtspsrc", "location=" + url("screenlive"), "!", "decodebin", "!",
                              "video/x-raw", "!", "identity", "eos-after=10", "!", "fakesink"},
                             "", oztest::scaled(30s));
        EXPECT_TRUE(gst_played(g)) << g.exit_code << "\n" << g.out << g.err;
    }
    // Two ffmpeg clients, one over UDP and one over TCP, decode at the same time.
    std::vector<oztest::Child> clients;
    for (const char *transport : {"udp", "tcp"})
        clients.emplace_back(std::vector<std::string>{"ffmpeg", "-v", "error", "-rtsp_transport", transport, "-i",
                                                      url("screenlive"), "-frames:v", "30", "-f", "null", "-"});
    for (auto &c : clients) {
        int st = c.stop(0, oztest::scaled(30s));
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.output();
    }
}

TEST_F(RtspE2E, AccountIsRequiredWhenAuthenticationIsOn)
{
    start(true);
    auto r = probe(url("screenlive"), "tcp");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("401"), std::string::npos) << r.err;
    r = probe(url("screenlive", true), "tcp");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 4), "h264");
}

// A recorder that hangs up and calls again at once is not refused while the
// three other slots play: a playing session gives its slot back as soon as
// its connection ends, before its threads have been taken apart.
TEST_F(RtspE2E, ARecorderThatCallsAgainAtOnceIsNotRefused)
{
    start(false);
    auto play = [&](oztest::RtspConn &c) {
        if (oztest::rtsp_open(c, url("screenlive")).status != 200 || c.request("PLAY", url("screenlive")).status != 200)
            return false;
        int ch;
        std::string pkt;
        return c.read_packet(&ch, &pkt, (int)oztest::scaled(10s).count());
    };
    std::vector<std::unique_ptr<oztest::RtspConn>> others;
    for (int i = 0; i < 3; i++) {
        others.push_back(std::make_unique<oztest::RtspConn>(port_));
        ASSERT_TRUE(play(*others.back())) << i;
    }
    // ffmpeg over UDP (with its RTCP receiver on the server) is cut off
    // without a TEARDOWN once it plays; each time the next call plays at
    // once.
    for (int i = 0; i < 3; i++) {
        oztest::Child ff({"ffmpeg", "-v", "error", "-rtsp_transport", "udp", "-i", url("screenlive"), "-f", "null",
                          "-progress", "pipe:1", "-stats_period", "0.1", "-"});
        // Its progress counts the decoded pictures.
        auto plays = [&] {
            std::string out = ff.output();
            for (size_t at = out.find("frame="); at != std::string::npos; at = out.find("frame=", at + 1))
                if (at + 6 < out.size() && out[at + 6] >= '1' && out[at + 6] <= '9')
                    return true;
            return false;
        };
        ASSERT_TRUE(oztest::wait_until(plays))
            << "call " << i << ": ffmpeg never played\n" << ff.output();
        ff.stop(SIGKILL);
        oztest::RtspConn again(port_);
        ASSERT_TRUE(play(again)) << "call " << i;
    }
}

// A DESCRIBE of a proxy whose source is still connecting (it takes the
// connection and never answers) waits for the source without holding the
// server: meanwhile another client's OPTIONS and DESCRIBE are answered at
// once (the bound is wide for a loaded machine; the wait is 5 s), and the
// waiting one gets its 404 when the wait ends.
TEST_F(RtspE2E, AProxyStillConnectingHoldsNoOtherRequest)
{
    int silent = 0;
    int lfd = oztest::listen_loopback(4, &silent);
    ASSERT_GE(lfd, 0);
    start(false, {}, "<proxy><suffix>down</suffix><url>rtsp://127.0.0.1:" + std::to_string(silent) + "/x</url></proxy>");
    // A session that keeps the capture running, so the DESCRIBEs below
    // never wait for an encoder to start.
    oztest::RtspConn holder(port_), other(port_);
    ASSERT_EQ(holder.request("DESCRIBE", url("screenlive"), {"Accept: application/sdp"}).status, 200);
    std::atomic<int> status{-1};
    std::atomic<int64_t> waited_ms{0};
    std::thread waiter([&] {
        oztest::RtspConn c(port_);
        auto t0 = std::chrono::steady_clock::now();
        status = c.request("DESCRIBE", url("down"), {"Accept: application/sdp"}).status;
        waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    });
    std::this_thread::sleep_for(300ms);
    int while_waiting = 0;
    for (int i = 0; i < 20; i++) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = i % 2 ? other.request("DESCRIBE", url("screenlive"), {"Accept: application/sdp"})
                       : other.request("OPTIONS", url("screenlive"));
        EXPECT_EQ(r.status, 200) << i;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, oztest::scaled(1s)) << i;
        while_waiting += status == -1;
    }
    waiter.join();
    EXPECT_EQ(status, 404);
    EXPECT_GT(waited_ms, 3000) << "the DESCRIBE did not wait for its source";
    EXPECT_GE(while_waiting, 1);
    close(lfd);
}

// A clip made by ffmpeg: 2 s at 25 fps; every access unit must come through,
// and the client must learn of the file's end by itself (it is given no
// time-out) over both transports.
TEST_F(RtspE2E, MediaFileKeepsEveryAccessUnitAndEnds)
{
    start(false);
    const int frames = 50;
    make_clip("clip.mp4");
    for (const char *transport : {"tcp", "udp"}) {
        std::string out = dir_.file(std::string("copy_") + transport + ".mkv");
        auto cp = oztest::run({"ffmpeg", "-v", "error", "-rtsp_transport", transport, "-i", url("clip.mp4"), "-c",
                               "copy", out},
                              "", oztest::scaled(30s));
        ASSERT_EQ(cp.exit_code, 0) << transport << ": " << cp.err;
        // Packets read and frames decoded, in one pass.
        auto count = oztest::run({"ffprobe", "-v", "error", "-count_packets", "-count_frames", "-select_streams",
                                  "v:0", "-show_entries", "stream=nb_read_frames,nb_read_packets", "-of", "csv=p=0",
                                  out});
        EXPECT_EQ(count.out, std::to_string(frames) + "," + std::to_string(frames) + "\n")
            << transport << ": " << count.err;
    }
}

// libavformat is loaded when a file is first played: where it does not load
// (here a broken copy found first), a file is refused with an answer and the
// screen plays on.
TEST_F(RtspE2E, WithoutLibavformatAFileIsRefusedAndTheScreenPlays)
{
    std::string libs = dir_.file("libs");
    std::filesystem::create_directories(libs);
    oztest::write_file(libs + "/libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR), "not a library\n");
    start(false, {"LD_LIBRARY_PATH=" + libs});
    make_clip("clip.mp4");
    for (int i = 0; i < 2; i++) {
        oztest::RtspConn c(port_);
        auto r = c.request("DESCRIBE", url("clip.mp4"), {"Accept: application/sdp"});
        EXPECT_GE(r.status, 400) << "DESCRIBE " << i + 1;
    }
    auto r = probe(url("screenlive"), "tcp");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "h264," + std::to_string(kW) + "," + std::to_string(kH) + "\n");
}

// 10 s of red then 2 s of blue: a start at 10 s shows blue first.
TEST_F(RtspE2E, MediaFileStartsWhereTheClientSeeks)
{
    start(false);
    auto mk = oztest::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:size=160x120:rate=25:d=10",
                           "-f", "lavfi", "-i", "color=c=blue:size=160x120:rate=25:d=2", "-filter_complex",
                           "[0:v][1:v]concat=n=2:v=1[v]", "-map", "[v]", "-c:v", "libx264", "-preset", "ultrafast",
                           "-g", "25", "-pix_fmt", "yuv420p", dir_.file("seek.mp4")});
    ASSERT_EQ(mk.exit_code, 0) << mk.err;
    std::string rgb = grab_frame({"-ss", "10"}, url("seek.mp4"));
    ASSERT_EQ(rgb.size(), (size_t)160 * 120 * 3);
    Rgb p = pixel(rgb, 160, 80, 60);
    EXPECT_TRUE(near(p, {0, 0, 255})) << p.r << "," << p.g << "," << p.b;
}

// A window named by its title plays: the stream shows the window's own
// colour, not the screen painted around it.
TEST_F(RtspE2E, WindowPathPlaysTheWindow)
{
    start(false);
    ASSERT_TRUE(xvfb_->start_window_manager());
    const std::string title = "OzRtspWin" + std::to_string(getpid());
    oztest::Child term({"xterm", "-T", title, "-bg", "green", "-geometry", "30x8+20+20"}, "",
                       {"DISPLAY=" + xvfb_->display()});
    xvfb_->export_display();
    ASSERT_TRUE(oztest::wait_until(
        [&] { return oztest::run({"xdotool", "search", "--onlyvisible", "--name", title}).exit_code == 0; }, oztest::scaled(20s)));
    auto r = probe(url("window=" + title), "tcp");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    int w = 0, h = 0;
    ASSERT_EQ(sscanf(r.out.c_str(), "h264,%d,%d", &w, &h), 2) << r.out;
    std::string rgb = grab_frame({}, url("window=" + title));
    ASSERT_EQ(rgb.size(), (size_t)w * h * 3);
    Rgb centre = pixel(rgb, w, w / 2, h * 3 / 4);
    EXPECT_TRUE(near(centre, {0, 255, 0})) << centre.r << "," << centre.g << "," << centre.b;
}

// An audio endpoint path plays what the PC plays: a tone sent to a private
// null sink comes out of the stream taken from the sink's monitor, as
// G.711 mu-law at 8000 Hz (the rule when rtsp.cfg names none). The server
// turns the name into an index in the source list and opens the index
// moments later: a sound server of the test's own keeps the sinks of tests
// running beside it out of that list.
TEST_F(RtspE2E, AudioDevicePathPlaysTheSinkMonitor)
{
    pulse_ = std::make_unique<oztest::PrivatePulse>();
    if (!pulse_->ok())
        GTEST_SKIP() << "no PulseAudio";
    const std::string pulse_env = "PULSE_SERVER=" + pulse_->server();
    start(false, {pulse_env});
    auto mk = oztest::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=1000:duration=20",
                           dir_.file("tone.wav")});
    ASSERT_EQ(mk.exit_code, 0) << mk.err;
    oztest::Child player({"paplay", "-d", "ozsink", dir_.file("tone.wav")}, "", {pulse_env});

    const std::string u = url("audiodevice=Monitor%20of%20ozsink");
    auto r = oztest::run({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "a:0",
                          "-show_entries", "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", u},
                         "", oztest::scaled(30s));
    EXPECT_EQ(r.out, "pcm_mulaw,8000,1\n") << r.err;
    r = oztest::run({"ffmpeg", "-rtsp_transport", "tcp", "-i", u, "-t", "2", "-af", "volumedetect", "-f", "null",
                     "-"},
                    "", oztest::scaled(30s));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    size_t at = r.err.find("max_volume: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_GT(atof(r.err.c_str() + at + 12), -20.0) << "the stream is silent";
}

// ---- the packets themselves, read by a small client on the RTSP connection ----

// The RTP-Info seq of a PLAY response (first item), -1 when none.
int rtp_info_seq(const oztest::RtspReply &r)
{
    std::string v = r.header("rtp-info");
    size_t p = v.find(";seq=");
    return p == std::string::npos ? -1 : atoi(v.c_str() + p + 5);
}

// The video frames among the packets of channel 0: the RTP time of each
// packet with the marker, which ends a picture and nothing else.
std::vector<uint32_t> frame_times(const std::vector<oztest::RtpPacket> &pkts)
{
    std::vector<uint32_t> out;
    for (const auto &p : pkts)
        if (p.channel == 0 && p.marker)
            out.push_back(p.ts);
    return out;
}

// The H.264 NAL type a video packet carries (of the fragmented unit for FU-A).
int nal_type(const oztest::RtpPacket &p)
{
    if (p.payload.empty())
        return -1;
    int t = p.payload[0] & 0x1F;
    return t == 28 && p.payload.size() > 1 ? p.payload[1] & 0x1F : t;
}

std::vector<oztest::RtpPacket> video_packets(const std::vector<oztest::RtpPacket> &pkts)
{
    std::vector<oztest::RtpPacket> out;
    for (const auto &p : pkts)
        if (p.channel == 0)
            out.push_back(p);
    return out;
}

bool bye_on(const std::vector<oztest::RtpPacket> &pkts, int channel)
{
    for (const auto &p : pkts)
        if (p.channel == channel && oztest::rtcp_has_bye(p.payload))
            return true;
    return false;
}

// RTP times are taken when a frame is sent, so they show the pacing: a
// 25 fps file steps 3600 ticks of 90 kHz (40 ms) per frame, 1800 (20 ms)
// with Scale 2. The typical step (the median: a send the machine held up
// lengthens one step, and the pacer takes it out of the next) is never
// shorter than that, and longer only by what a loaded machine adds (10 %
// per unit of the time factor), never as long as the unscaled step for
// Scale 2. Every frame arrives in order and the end brings a BYE.
TEST_F(RtspE2E, FileFramesArePacedByFrameRateAndScale)
{
    start(false);
    make_clip("clip.mp4");
    const struct {
        const char *scale;
        double step;
    } rows[] = {{nullptr, 3600}, {"2", 1800}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.scale ? row.scale : "no Scale");
        oztest::RtspConn c(port_);
        oztest::RtpReader rd(c);
        ASSERT_EQ(oztest::rtsp_open(c, url("clip.mp4")).status, 200);
        std::vector<std::string> h = {"Range: npt=0.000-"};
        if (row.scale)
            h.push_back(std::string("Scale: ") + row.scale);
        auto r = c.request("PLAY", url("clip.mp4"), h);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.header("scale"), row.scale ? "2.000000" : "");
        ASSERT_TRUE(rd.read_until([](const auto &p) { return bye_on(p, 1); },
                                  (int)oztest::scaled(15s).count()))
            << rd.packets.size();
        auto times = frame_times(rd.packets);
        ASSERT_EQ(times.size(), 50u);
        std::vector<double> steps;
        for (size_t i = 1; i < times.size(); i++)
            steps.push_back((double)(uint32_t)(times[i] - times[i - 1]));
        std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
        double step = steps[steps.size() / 2];
        EXPECT_GE(step, row.step * 0.9);
        EXPECT_LE(step, std::min(row.step * (1 + 0.1 * oztest::time_scale()), row.scale ? 3600 * 0.9 : 1e9));
        auto video = video_packets(rd.packets);
        ASSERT_FALSE(video.empty());
        EXPECT_EQ(video.front().seq, rtp_info_seq(r));
        uint16_t seq = video.front().seq;
        for (const auto &p : video)
            EXPECT_EQ(p.seq, seq++);
    }
}

// PAUSE stops the packets at once and loses nothing: PLAY resumes where the
// file stood, the first packet carrying the RTP-Info seq, which skips one
// number after the last packet before the pause.
TEST_F(RtspE2E, PauseHoldsTheFileAndPlayResumesIt)
{
    start(false);
    make_clip("clip.mp4");
    oztest::RtspConn c(port_);
    oztest::RtpReader rd(c);
    ASSERT_EQ(oztest::rtsp_open(c, url("clip.mp4")).status, 200);
    ASSERT_EQ(c.request("PLAY", url("clip.mp4"), {"Range: npt=0.000-"}).status, 200);
    ASSERT_TRUE(rd.read_until([](const auto &p) { return frame_times(p).size() >= 10; }, (int)oztest::scaled(10s).count()));
    ASSERT_EQ(c.request("PAUSE", url("clip.mp4")).status, 200);
    rd.drain(300);
    size_t before = video_packets(rd.packets).size();
    ASSERT_GT(before, 0u);
    uint16_t last = video_packets(rd.packets).back().seq;
    rd.read_until([](const auto &) { return false; }, 500);
    EXPECT_EQ(video_packets(rd.packets).size(), before) << "packets while paused";

    auto r = c.request("PLAY", url("clip.mp4"));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(rtp_info_seq(r), (uint16_t)(last + 2));
    ASSERT_TRUE(rd.read_until([](const auto &p) { return bye_on(p, 1); }, (int)oztest::scaled(15s).count()));
    auto video = video_packets(rd.packets);
    ASSERT_GT(video.size(), before);
    EXPECT_EQ(video[before].seq, rtp_info_seq(r));
    EXPECT_EQ(frame_times(rd.packets).size(), 50u);
}

// The replay path plays test.mp4 to a client that requires onvif-replay:
// every packet carries the ONVIF header extension (NTP time, flags, CSeq of
// the PLAY), key frames are marked clean points, and the clock Range is
// echoed. A client that is no ONVIF replay client may describe and set it
// up (ONVIF-mode players send their Require with PLAY at the earliest) but
// its PLAY is refused, 400 saying what is missing, and it may ask again as
// one. GStreamer in its ONVIF mode plays it.
TEST_F(RtspE2E, ReplayCarriesTheOnvifHeaderExtension)
{
    start(false);
    make_clip("test.mp4");
    const std::string path = "replay?earliest=1&latest=2";
    {
        oztest::RtspConn plain(port_);
        ASSERT_EQ(oztest::rtsp_open(plain, url(path)).status, 200);
        oztest::RtspReply r = plain.request("PLAY", url(path), {"Range: npt=0.000-"});
        EXPECT_EQ(r.status, 400) << "PLAY without Require must be refused";
        EXPECT_EQ(plain.request("PLAY", url(path), {"Range: npt=0.000-", "Require: onvif-replay"}).status, 200);
    }
    oztest::RtspConn c(port_);
    oztest::RtpReader rd(c);
    const std::string req = "Require: onvif-replay";
    ASSERT_EQ(oztest::rtsp_open(c, url(path), {req}).status, 200);
    auto r = c.request("PLAY", url(path), {req, "Range: clock=20240102T030405Z-20240102T031405Z"});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("range"), "clock=20240102T030405Z-20240102T031405Z");
    ASSERT_TRUE(rd.read_until([](const auto &p) { return frame_times(p).size() >= 30; }, (int)oztest::scaled(10s).count()));
    int clean = 0;
    for (const auto &p : video_packets(rd.packets)) {
        ASSERT_EQ(p.ext_profile, 0xABAC);
        ASSERT_EQ(p.ext.size(), 12u);
        EXPECT_EQ((uint8_t)p.ext[9], (uint8_t)c.cseq());
        bool key = (p.payload[0] & 0x1F) == 5 || ((p.payload[0] & 0x1F) == 28 && (p.payload[1] & 0x1F) == 5);
        EXPECT_EQ(((uint8_t)p.ext[8] & 0x80) != 0, key) << "seq " << p.seq;
        clean += key;
    }
    EXPECT_GT(clean, 0);
    c.request("TEARDOWN", url(path));

    if (oztest::have_program("gst-launch-1.0")) {
        auto g = oztest::run({"/usr/bin/python3", oztest::fixture("streaming/gst_onvif_play.py"), url(path)}, "",
                             oztest::scaled(30s));
        EXPECT_EQ(g.exit_code, 0) << g.out << g.err;
    }
}

// ONVIF-mode players (GStreamer's rtspsrc onvif-mode, which sends no
// Require header but the ONVIF play headers and a clock Range, and
// resolves controls by RFC 3986) play the live screen and the replay with
// the account, and end with PAUSE and TEARDOWN on an open connection.
TEST_F(RtspE2E, OnvifModePlayerPlaysLiveAndReplayWithTheAccount)
{
    if (!oztest::have_program("gst-launch-1.0"))
        GTEST_SKIP() << "GStreamer missing";
    start(true);
    make_clip("test.mp4");
    for (const char *path : {"screenlive", "replay?earliest=1700000000&latest=1700003600"}) {
        SCOPED_TRACE(path);
        auto g = oztest::run({"gst-launch-1.0", "rtspsrc", "onvif-mode=true", std::string("user-id=") + kUser,
                              std::string("user-pw=") + kPass, "location=" + url(path), "!", "rtph264depay", "!",
                              "h264parse", "!", "avdec_h264", "!", "fakesink", "num-buffers=25"},
                             "", oztest::scaled(40s));
        EXPECT_TRUE(gst_played(g)) << g.exit_code << "\n" << g.out << g.err;
    }
}

// What an ONVIF-mode player sees of the live screen: the Content-Base ends
// in '/', PLAY with the clock Range it sends answers an npt Range from 0,
// GET_PARAMETER and PAUSE are answered on the open connection. Each picture
// is one RTP time with the marker on its last packet only, and every RTP
// time holds a slice; the parameter sets in front of a key frame share its
// time and carry none. Key frames are seen: the first one and the next of
// the key-frame interval.
TEST_F(RtspE2E, LivePlayAnswersNptAndMarksEachPictureOnce)
{
    start(false);
    oztest::RtspConn c(port_);
    oztest::RtpReader rd(c);
    EXPECT_EQ(c.request("DESCRIBE", url("screenlive"), {"Accept: application/sdp"}).header("content-base"),
              url("screenlive/"));
    // Accept is optional (RFC 2326 12.1): without it the answer is the SDP.
    oztest::RtspReply bare = c.request("DESCRIBE", url("screenlive"));
    EXPECT_EQ(bare.status, 200);
    EXPECT_NE(bare.body.find("m=video "), std::string::npos) << bare.body;
    ASSERT_EQ(oztest::rtsp_open(c, url("screenlive")).status, 200);
    auto r = c.request("PLAY", url("screenlive/"), {"Range: clock=19000101T000000Z-", "Rate-Control: yes"});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("range"), "npt=0.000-");
    EXPECT_EQ(r.header("rtp-info").rfind("url=" + url("screenlive/realvideo") + ";seq=", 0), 0u)
        << r.header("rtp-info");
    auto key_frames = [](const std::vector<oztest::RtpPacket> &pkts) {
        size_t n = 0;
        for (const auto &p : pkts)
            n += p.channel == 0 && p.marker && nal_type(p) == 5;
        return n;
    };
    ASSERT_TRUE(rd.read_until([&](const auto &p) { return frame_times(p).size() >= 30 && key_frames(p) >= 2; },
                              (int)oztest::scaled(20s).count()));
    EXPECT_EQ(c.request("GET_PARAMETER", url("screenlive/")).status, 200);
    EXPECT_EQ(c.request("PAUSE", url("screenlive/")).status, 200);
    EXPECT_EQ(c.request("PAUSE", url("screenlive/")).status, 455);
    EXPECT_EQ(c.request("TEARDOWN", url("screenlive/")).status, 200);

    // Whole pictures only: up to the last marker.
    auto video = video_packets(rd.packets);
    while (!video.empty() && !video.back().marker)
        video.pop_back();
    size_t pictures = 0, param_sets = 0;
    bool slice = false;
    for (size_t i = 0; i < video.size(); i++) {
        const auto &p = video[i];
        bool last = i + 1 == video.size() || video[i + 1].ts != p.ts;
        EXPECT_EQ(p.marker, last) << "seq " << p.seq << " NAL " << nal_type(p);
        pictures += last;
        slice = slice || (nal_type(p) >= 1 && nal_type(p) <= 5);
        if (nal_type(p) == 7 || nal_type(p) == 8) {
            param_sets++;
            EXPECT_FALSE(last) << "parameter sets without their picture, seq " << p.seq;
        }
        if (last) {
            EXPECT_TRUE(slice) << "an RTP time without a picture, seq " << p.seq;
            slice = false;
        }
    }
    EXPECT_GE(pictures, 30u);
    EXPECT_EQ(pictures, frame_times(video).size());
    EXPECT_GE(key_frames(video), 2u);
    EXPECT_GT(param_sets, 0u) << "no key frame seen";
}

// The sender reports as a player reads them: the first follows the first
// RTP packet, and every report maps RTP time to wall time alike (within
// 3 ms). The mapping is the true one: by it no picture was captured after
// it arrived.
TEST_F(RtspE2E, SenderReportsMapEveryPictureAlike)
{
    start(false);
    oztest::RtspConn c(port_);
    oztest::RtpReader rd(c);
    ASSERT_EQ(oztest::rtsp_open(c, url("screenlive")).status, 200);
    ASSERT_EQ(c.request("PLAY", url("screenlive/")).status, 200);
    auto is_sr = [](const oztest::RtpPacket &p) {
        return p.channel == 1 && p.payload.size() >= 28 && (uint8_t)p.payload[1] == 200;
    };
    std::vector<double> arrival;    // wall seconds, one per packet
    auto wall_now = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    ASSERT_TRUE(rd.read_until(
        [&](const std::vector<oztest::RtpPacket> &pkts) {
            while (arrival.size() < pkts.size())
                arrival.push_back(wall_now());
            return std::count_if(pkts.begin(), pkts.end(), is_sr) >= 2;
        },
        (int)oztest::scaled(30s).count()));
    const auto &pkts = rd.packets;
    auto first_sr = std::find_if(pkts.begin(), pkts.end(), is_sr);
    auto first_rtp = std::find_if(pkts.begin(), pkts.end(), [](const auto &p) { return p.channel == 0; });
    ASSERT_NE(first_rtp, pkts.end());
    EXPECT_LT(first_rtp - pkts.begin(), first_sr - pkts.begin()) << "a report before any packet";

    auto rd32 = [](const std::string &b, size_t at) {
        return (uint32_t)(uint8_t)b[at] << 24 | (uint32_t)(uint8_t)b[at + 1] << 16 | (uint32_t)(uint8_t)b[at + 2] << 8 |
               (uint8_t)b[at + 3];
    };
    // Wall seconds of an SR, and the RTP time it maps them to.
    auto sr_wall = [&](const oztest::RtpPacket &p) {
        return (double)rd32(p.payload, 8) - 2208988800.0 + rd32(p.payload, 12) / 4294967296.0;
    };
    const double wall0 = sr_wall(*first_sr);
    const uint32_t rtp0 = rd32(first_sr->payload, 16);
    auto wall_of = [&](uint32_t ts) { return wall0 + (int32_t)(ts - rtp0) / 90000.0; };
    for (const auto &p : pkts) {
        if (is_sr(p)) {
            EXPECT_NEAR(sr_wall(p), wall_of(rd32(p.payload, 16)), 0.003) << "reports that map apart";
        }
    }
    for (size_t i = 0; i < pkts.size(); i++) {
        if (pkts[i].channel == 0) {
            EXPECT_GE(arrival[i] - wall_of(pkts[i].ts), -0.005) << "packet " << i << " captured after it arrived";
        }
    }
}

} // namespace
