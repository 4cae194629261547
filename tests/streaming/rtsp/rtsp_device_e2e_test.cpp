// The screen as a camera, end to end: ozsvc in a network namespace of its
// own on a private Xvfb, played by ffprobe and ffmpeg. A still screen
// streams its frame rate with even timestamps, a change reaches a
// low-delay client quickly, the server outlives its display and gets it
// back, and an idle server sleeps on its sockets.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "oz_desktop.h"
#include "oz_netns.h"
#include "oz_onvif_env.h"
#include "oz_screen_server.h"
#include "oz_test.h"

using namespace std::chrono_literals;

namespace {

const int kW = 640, kH = 480;

// A painted Xvfb and a server capturing it.
struct Desk {
    oztest::Xvfb x{std::to_string(kW) + "x" + std::to_string(kH) + "x24", {}, true};
    std::unique_ptr<oztest::XPainter> paint;
    std::unique_ptr<oztest::ScreenServer> server;

    bool start()
    {
        if (!x.ok())
            return false;
        paint = std::make_unique<oztest::XPainter>(x.display());
        paint->rect(0, 0, kW, kH, 0x3060A0);
        oztest::ScreenServerOptions o;
        o.screen = false;
        o.env = {"DISPLAY=" + x.display()};
        server = std::make_unique<oztest::ScreenServer>(o);
        return server->ok();
    }
};

class DeviceStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!oztest::have_program("ffprobe") || !oztest::have_program("ffmpeg"))
            GTEST_SKIP() << "ffmpeg tools missing";
        if (!oztest::enter_private_netns())
            GTEST_SKIP() << "a private network namespace needs root";
    }
};

// Video packet times (seconds) and key-frame times of `seconds` of a stream.
struct PacketTimes {
    std::vector<double> pts, keys;
};

PacketTimes probe_packets(const std::string &url, int seconds)
{
    oztest::RunResult r = oztest::run({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-read_intervals",
                                       "%+" + std::to_string(seconds), "-select_streams", "v:0", "-show_entries",
                                       "packet=pts_time,flags", "-of", "csv=p=0", url},
                                      "", 30s);
    PacketTimes p;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || !isdigit((unsigned char)line[0]))
            continue;   // the parameter sets carry no time
        double t = std::atof(line.c_str());
        p.pts.push_back(t);
        if (line.find(",K") != std::string::npos)
            p.keys.push_back(t);
    }
    return p;
}

TEST_F(DeviceStream, StillScreenStreamsItsFrameRateWithEvenTimestamps)
{
    Desk d;
    ASSERT_TRUE(d.start());
    for (int fps : {25, 10}) {
        SCOPED_TRACE("fps " + std::to_string(fps));
        PacketTimes p = probe_packets(d.server->url("screenlive?fps=" + std::to_string(fps)), 3);
        // A loaded machine may drop ticks, so counts are loose here (the
        // exact figures are the benchmark's); the stamps are not: every
        // step is a whole number of frame intervals, and a key frame comes
        // every fps pictures.
        ASSERT_GE(p.pts.size(), (size_t)fps);
        double from = p.pts[1];
        long in_two_seconds = std::count_if(p.pts.begin(), p.pts.end(),
                                            [&](double t) { return t >= from && t < from + 2.0 - 0.001; });
        EXPECT_GE(in_two_seconds, fps) << "at least half the rate";
        EXPECT_LE(in_two_seconds, 2 * fps) << "never above the rate";
        for (size_t i = 2; i < p.pts.size(); i++) {
            double steps = (p.pts[i] - p.pts[i - 1]) * fps;
            EXPECT_GE(steps, 0.99) << "packet " << i;
            EXPECT_NEAR(steps, std::round(steps), 0.01) << "packet " << i;
        }
        ASSERT_GE(p.keys.size(), 2u);
        long gop = std::count_if(p.pts.begin(), p.pts.end(),
                                 [&](double t) { return t >= p.keys[0] && t < p.keys[1]; });
        EXPECT_EQ(gop, fps) << "pictures from one key frame to the next";
        // The next rate gets an object of its own once this session is gone.
        std::this_thread::sleep_for(500ms);
    }
}

// ffmpeg as a low-delay player, decoding to 16x9 grey pictures on a pipe.
class GreyPlayer {
public:
    explicit GreyPlayer(const std::string &url)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            dup2(fds[1], 1);
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 0);
            dup2(null_fd, 2);
            execlp("ffmpeg", "ffmpeg", "-fflags", "nobuffer", "-flags", "low_delay", "-rtsp_transport", "tcp", "-i",
                   url.c_str(), "-vf", "scale=16:9", "-f", "rawvideo", "-pix_fmt", "gray", "-", (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    ~GreyPlayer()
    {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0)
            close(fd_);
    }
    // Mean grey of the next picture; -1 when none came within timeout.
    int next(std::chrono::milliseconds timeout)
    {
        unsigned char pic[16 * 9];
        size_t got = 0;
        auto end = std::chrono::steady_clock::now() + timeout;
        while (got < sizeof(pic)) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                           .count();
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                return -1;
            ssize_t n = read(fd_, pic + got, sizeof(pic) - got);
            if (n <= 0)
                return -1;
            got += (size_t)n;
        }
        int sum = 0;
        for (unsigned char v : pic)
            sum += v;
        return sum / (int)sizeof(pic);
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// The server's own share is measured by the benchmark; this only checks
// that a change on a still screen is not held back for long.
TEST_F(DeviceStream, ChangeOnAStillScreenReachesALowDelayPlayerQuickly)
{
    Desk d;
    ASSERT_TRUE(d.start());
    GreyPlayer player(d.server->url("screenlive"));
    ASSERT_GE(player.next(15s), 0);
    std::vector<double> ms;
    for (int i = 0; i < 8; i++) {
        bool white = i % 2 == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(250 + 37 * i));
        auto t0 = std::chrono::steady_clock::now();
        d.paint->rect(0, 0, kW, kH, white ? 0xFFFFFF : 0x000000);
        for (;;) {
            int grey = player.next(3s);
            ASSERT_GE(grey, 0) << "flip " << i;
            if (white ? grey > 200 : grey < 50)
                break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    // Loose on purpose (a loaded machine delays the player as well): a
    // still screen that is not handed on would hold the change until the
    // next picture, seconds later.
    std::sort(ms.begin(), ms.end());
    EXPECT_LT(ms[ms.size() / 2], 1000) << "median of " << ms.size() << " flips";
}

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST_F(DeviceStream, ServerOutlivesItsDisplayAndGetsItBack)
{
    Desk d;
    ASSERT_TRUE(d.start());
    oztest::Child player({"ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", d.server->url("screenlive"), "-t",
                          "60", "-f", "null", "-"});
    ASSERT_TRUE(oztest::wait_until([&] {
        return oztest::run({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries", "stream=width", "-of",
                            "csv=p=0", d.server->url("screenlive")}, "", 20s).out.find("640") != std::string::npos;
    }, oztest::scaled(20s)));
    std::this_thread::sleep_for(1s);

    d.x.kill();
    EXPECT_TRUE(oztest::wait_until([&] { return !player.running(); }, oztest::scaled(10s))) << "the playing session ended";
    const char soap[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
        "<s:Body><GetSystemDateAndTime xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/></s:Body></s:Envelope>";
    oztest::RunResult time = oztest::curl({"-s", "-X", "POST", "-H", "Content-Type: application/soap+xml", "--data", soap,
                                           "http://127.0.0.1:" + std::to_string(d.server->http_port()) +
                                               "/onvif/device_service"});
    EXPECT_NE(time.out.find("GetSystemDateAndTimeResponse"), std::string::npos) << time.out;
    oztest::RunResult clip = oztest::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                                          "-frames:v", "25", "-c:v", "libx264", "-preset", "ultrafast",
                                          d.server->folder() + "/clip.mp4"});
    ASSERT_EQ(clip.exit_code, 0) << clip.err;
    oztest::RunResult file = oztest::run({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                                          "stream=codec_name,width", "-of", "csv=p=0", d.server->url("clip.mp4")},
                                         "", 20s);
    EXPECT_NE(file.out.find("h264,160"), std::string::npos) << file.out << file.err;
    EXPECT_EQ(count_of(d.server->log(), "is gone"), 1) << d.server->log();

    ASSERT_TRUE(d.x.restart());
    oztest::RunResult again = oztest::run({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                                           "stream=width,height", "-of", "csv=p=0", d.server->url("screenlive")},
                                          "", 20s);
    EXPECT_NE(again.out.find("640,480"), std::string::npos) << again.out << again.err;
}

// Voluntary context switches of every thread of a process.
long voluntary_switches(pid_t pid)
{
    long total = 0;
    std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(base.c_str());
    if (!dir)
        return -1;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(base + "/" + e->d_name + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::atol(line.c_str() + 24);
    }
    closedir(dir);
    return total;
}

TEST_F(DeviceStream, IdleServerSleepsOnItsSocketsAndQueues)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's own thread wakes the process ten times a second";
#endif
    oztest::ScreenServer server;
    ASSERT_TRUE(server.ok());
    std::this_thread::sleep_for(1s);
    long before = voluntary_switches(server.pid());
    std::this_thread::sleep_for(5s);
    long woke = voluntary_switches(server.pid()) - before;
    // The two one-second timers and their tasks make about 4 a second (20
    // here, the same on a loaded machine); one more time-out polling loop of
    // 100 ms would add 50. The 60 s figure is the benchmark's.
    EXPECT_LE(woke, 60) << "voluntary context switches in 5 s";
}

} // namespace
