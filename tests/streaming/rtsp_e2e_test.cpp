// ozsvc end to end: a real server in a temporary working folder with its own
// rtsp.cfg, capturing its own Xvfb screen, played by ffprobe, ffmpeg and
// GStreamer over UDP and interleaved TCP; media files made by ffmpeg.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "oz_desktop.h"
#include "oz_test.h"

using namespace std::chrono_literals;

namespace {

// Runs the real server against a private virtual screen and checks, from the outside, what
// standard players receive. Each test calls start() first: it brings up the screen, paints it,
// writes the configuration and launches the server, leaving port_ set so that url() can build
// addresses. Probing reads the stream's parameters, while grab_frame() decodes a picture that
// pixel() and near() compare with the painted colours. Media tests create their clips in dir_,
// which is also the server's working folder, so a bare file name serves as the URL path.
const int kW = 320, kH = 240;
const char kUser[] = "viewer";
const char kPass[] = "k3yT0Screen";

struct Rgb {
    int r, g, b;
};

class RtspE2E : public ::testing::Test {
protected:
    // need_auth on adds the account; the screen is painted red left, blue right.
    void start(bool need_auth)
    {
        if (!oztest::have_program("ffprobe") || !oztest::have_program("ffmpeg"))
            GTEST_SKIP() << "ffmpeg tools missing";
        xvfb_ = std::make_unique<oztest::Xvfb>(std::to_string(kW) + "x" + std::to_string(kH) + "x24");
        ASSERT_TRUE(xvfb_->ok());
        painter_ = std::make_unique<oztest::XPainter>(xvfb_->display());
        ASSERT_TRUE(painter_->ok());
        // Painted before the server starts, so the first captured frame already has both colours;
        // the halves meet at x = 160.
        painter_->rect(0, 0, kW / 2, kH, 0xFF0000);
        painter_->rect(kW / 2, 0, kW / 2, kH, 0x0000FF);

        port_ = oztest::free_port();
        // Each session uses 8 ports from the base; a random base keeps
        // parallel servers apart.
        std::random_device rd;
        // The remainder is taken while the value is still unsigned, so the cast can't turn it
        // negative. Bases run from 30000 to 30000 + 2999 * 8 = 53992, and being multiples of 8,
        // two different bases are at least one session's block apart.
        int udp_base = 30000 + (int)(rd() % 3000) * 8;
        std::string cfg = "<config><serverip>127.0.0.1</serverip><rtsp_port>" + std::to_string(port_) +
                          "</rtsp_port><udp_base_port>" + std::to_string(udp_base) + "</udp_base_port>";
        if (need_auth)
            cfg += std::string("<need_auth>1</need_auth><user><username>") + kUser + "</username><password>" + kPass +
                   "</password></user>";
        cfg += "<output><url>screenlive</url><video><codec>H264</codec><framerate>25</framerate></video></output>"
               "</config>\n";
        // Must be in place before the launch below, which uses the same folder as its working
        // directory.
        oztest::write_file(dir_.file("rtsp.cfg"), cfg);
        server_ = oztest::Child({oztest::bin_dir() + "/ozsvc"}, dir_.path(), {"DISPLAY=" + xvfb_->display()});
        // Waiting for the port keeps the first client from connecting before the server listens;
        // on failure the server's own output is the message.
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
                           "", 30s);
    }

    // One decoded frame as RGB bytes at the screen size.
    std::string grab_frame(const std::vector<std::string> &input_opts, const std::string &u)
    {
        // ffmpeg applies options to the next file named, so input_opts has to go in before "-i":
        // "-ss" there seeks the source instead of dropping decoded frames. The exit code isn't
        // returned, so callers assert the size of the result before reading pixels.
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-rtsp_transport", "tcp"};
        argv.insert(argv.end(), input_opts.begin(), input_opts.end());
        std::vector<std::string> tail = {"-i", u, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
        argv.insert(argv.end(), tail.begin(), tail.end());
        return oztest::run(argv, "", 30s).out;
    }

    // Rows are packed without padding, three bytes a pixel: at width 320, (80, 120) starts at (120
    // * 320 + 80) * 3 = 115440. A pixel past the end gives -1 in each channel, which near()
    // rejects against a colour having a 255 channel.
    static Rgb pixel(const std::string &rgb, int width, int x, int y)
    {
        size_t o = ((size_t)y * width + x) * 3;
        if (o + 2 >= rgb.size())
            return {-1, -1, -1};
        // Through uint8_t first, since a plain char may be signed and 0xFF would then read as -1.
        return {(uint8_t)rgb[o], (uint8_t)rgb[o + 1], (uint8_t)rgb[o + 2]};
    }

    // Colour conversion and lossy H.264 shift the values a little, so each channel may be off by
    // up to 39: red 216 still matches 255, 215 doesn't.
    static bool near(Rgb p, Rgb want)
    {
        return std::abs(p.r - want.r) < 40 && std::abs(p.g - want.g) < 40 && std::abs(p.b - want.b) < 40;
    }

    // Members are destroyed in reverse order, so the server goes before the screen it captures and
    // the folder it runs in.
    oztest::TempDir dir_;
    std::unique_ptr<oztest::Xvfb> xvfb_;
    std::unique_ptr<oztest::XPainter> painter_;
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
    // Sampled at x = 80 and x = 240, the middle of each half, well away from the blurred edge
    // between the colours.
    Rgb left = pixel(rgb, kW, kW / 4, kH / 2), right = pixel(rgb, kW, 3 * kW / 4, kH / 2);
    EXPECT_TRUE(near(left, {255, 0, 0})) << left.r << "," << left.g << "," << left.b;
    EXPECT_TRUE(near(right, {0, 0, 255})) << right.r << "," << right.g << "," << right.b;
}

TEST_F(RtspE2E, GStreamerPlaysAndTwoClientsPlayAtOnce)
{
    start(false);
    if (oztest::have_program("gst-launch-1.0")) {
        // A live screen has no end, so identity ends the stream after 10 buffers and lets the
        // pipeline exit by itself.
        auto g = oztest::run({"gst-launch-1.0", "-q", "rtspsrc", "location=" + url("screenlive"), "!", "decodebin",
                              "!", "video/x-raw", "!", "identity", "eos-after=10", "!", "fakesink"},
                             "", 30s);
        EXPECT_EQ(g.exit_code, 0) << g.out << g.err;
    }
    // Two ffmpeg clients, one over UDP and one over TCP, decode at the same time.
    std::vector<oztest::Child> clients;
    // Both are launched before either is waited for, which is what makes them overlap.
    for (const char *transport : {"udp", "tcp"})
        clients.emplace_back(std::vector<std::string>{"ffmpeg", "-v", "error", "-rtsp_transport", transport, "-i",
                                                      url("screenlive"), "-frames:v", "30", "-f", "null", "-"});
    for (auto &c : clients) {
        int st = c.stop(0, 30s);
        // WEXITSTATUS means something only after a normal exit, so a client killed by a signal
        // counts as a failure too.
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.output();
    }
}

TEST_F(RtspE2E, AccountIsRequiredWhenAuthenticationIsOn)
{
    start(true);
    // Without the account the probe must fail because of the 401, not for some other reason, hence
    // the look at stderr.
    auto r = probe(url("screenlive"), "tcp");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("401"), std::string::npos) << r.err;
    r = probe(url("screenlive", true), "tcp");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 4), "h264");
}

// A clip made by ffmpeg: 2 s at 25 fps; every access unit must come through,
// and the client must learn of the file's end by itself (it is given no
// time-out) over both transports.
TEST_F(RtspE2E, MediaFileKeepsEveryAccessUnitAndEnds)
{
    start(false);
    const int frames = 50;
    auto mk = oztest::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-frames:v",
                           std::to_string(frames), "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
                           dir_.file("clip.mp4")});
    ASSERT_EQ(mk.exit_code, 0) << mk.err;
    for (const char *transport : {"tcp", "udp"}) {
        std::string out = dir_.file(std::string("copy_") + transport + ".mkv");
        // Copying without re-encoding keeps the packets as received, so the count below reflects
        // what the server delivered. The 30 s limit is just a backstop for a client that never
        // sees the end.
        auto cp = oztest::run({"ffmpeg", "-v", "error", "-rtsp_transport", transport, "-i", url("clip.mp4"), "-c",
                               "copy", out},
                              "", 30s);
        ASSERT_EQ(cp.exit_code, 0) << transport << ": " << cp.err;
        auto count = oztest::run({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
                                  "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", out});
        EXPECT_EQ(count.out, std::to_string(frames) + "\n") << transport;
        // Counting packets doesn't decode them; this second pass does, so a damaged access unit
        // can show up here even when the packet count is right.
        auto dec = oztest::run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", out});
        EXPECT_EQ(dec.out, std::to_string(frames) + "\n") << transport << ": " << dec.err;
    }
}

// 10 s of red then 2 s of blue: a start at 10 s shows blue first.
TEST_F(RtspE2E, MediaFileStartsWhereTheClientSeeks)
{
    start(false);
    // With a keyframe interval of 25 at 25 fps, the first blue frame, number 10 * 25 = 250, falls
    // on a keyframe, so decoding can begin exactly there.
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

} // namespace
