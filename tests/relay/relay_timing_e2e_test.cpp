// Relayed streams keep their source's timing: live H.264 with B-frames and
// AAC from ffmpeg through nginx-rtmp, as an SRT listener and as an RTSP
// publisher, read back by ffmpeg on the relay paths of a real ozsvc; and a
// publisher's stream as players see it: G.711 announced ffmpeg's way (static
// payload type, no rtpmap), and a publisher that leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "oz_screen_server.h"
#include "oz_time.h"
#include "relay_test_util.h"

using namespace reltest;

namespace {

// 320x240 at 25 fps with two B-frames between references, a key frame
// every two seconds, and AAC at 44.1 kHz.
std::vector<std::string> live_source(const std::string &audio_codec = "aac")
{
    return {"ffmpeg", "-v",      "error",   "-re",    "-f",      "lavfi", "-i", "testsrc=size=320x240:rate=25",
            "-f",     "lavfi",   "-i",      "sine=frequency=440:sample_rate=44100",
            "-c:v",   "libx264", "-preset", "veryfast", "-bf", "2", "-g", "50", "-pix_fmt", "yuv420p",
            "-c:a",   audio_codec};
}

std::vector<std::string> with(std::vector<std::string> v, const std::vector<std::string> &more)
{
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

// Until ffprobe sees every codec of want on url (or the deadline).
bool wait_codecs(const std::string &url, const std::vector<std::string> &want, std::chrono::seconds limit = 40s)
{
    auto end = std::chrono::steady_clock::now() + oztest::scaled(limit);
    while (std::chrono::steady_clock::now() < end) {
        auto r = oztest::run({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries", "stream=codec_name",
                              "-of", "default=nw=1", url},
                             "", 20s);
        bool all = true;
        for (const auto &c : want)
            all = all && r.out.find("codec_name=" + c) != std::string::npos;
        if (all)
            return true;
        std::this_thread::sleep_for(1s);
    }
    return false;
}

struct ReadBack {
    std::string err;                // ffmpeg's warnings while reading
    std::vector<long long> video, audio;    // presentation times (90 kHz), in the order sent
};

// ffmpeg copies seconds of url as a player would read it, each packet's
// times written out by its framecrc muxer (which checks the decode times as
// every muxer does). A stream starts on a key frame, and ffmpeg's RTP input
// gives the first picture of a stream no time: a muxer of files (MPEG-TS,
// Matroska) refuses that first packet when the stream has B-frames, as it
// does with ffmpeg's own RTP sender; framecrc lists it without one, and it
// is left out here.
ReadBack read_back(const std::string &url, int seconds)
{
    auto r = oztest::run({"ffmpeg", "-v", "warning", "-rtsp_transport", "tcp", "-i", url, "-t",
                          std::to_string(seconds), "-c", "copy", "-f", "framecrc", "-"},
                         "", oztest::scaled(std::chrono::seconds(seconds + 30)));
    ReadBack rb;
    rb.err = r.err;
    std::map<int, std::vector<long long> *> of;     // stream index -> its list
    std::map<int, std::pair<long long, long long>> tb;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        int index = -1;
        char kind[16] = "";
        long long dts = 0, pts = 0, num = 0, den = 0;
        if (sscanf(line.c_str(), "#media_type %d: %15s", &index, kind) == 2)
            of[index] = strcmp(kind, "video") == 0 ? &rb.video : strcmp(kind, "audio") == 0 ? &rb.audio : nullptr;
        else if (sscanf(line.c_str(), "#tb %d: %lld/%lld", &index, &num, &den) == 3 && den > 0)
            tb[index] = {num, den};
        else if (line[0] != '#' && sscanf(line.c_str(), "%d, %lld, %lld,", &index, &dts, &pts) == 3 &&
                 of[index] && tb.count(index) && pts != LLONG_MIN)
            of[index]->push_back(pts * 90000 * tb[index].first / tb[index].second);     // on 90 kHz
    }
    return rb;
}

// Pictures whose presentation time lies before the one sent ahead of them:
// the reordering of B-frames, as the source made it.
int reordered(const std::vector<long long> &pts)
{
    int n = 0;
    for (size_t i = 1; i < pts.size(); i++)
        n += pts[i] < pts[i - 1];
    return n;
}

} // namespace

// With -t 10 every path is read for ten seconds of its own timeline: the
// muxer never meets a decode time that goes back, the pictures keep the
// reordering of their B-frames, and every AAC frame of the span arrives
// with its own time (1024 samples apart), also from bursts of frames that
// share one PES (SRT) or one RTP packet (ffmpeg's RTSP publisher).
TEST(RelayTimingE2E, BFramesAndAacKeepTheirTimesOnEveryRelayKind)
{
    ASSERT_TRUE(oztest::have_program("ffmpeg") && oztest::have_program("nginx"));
    oztest::TempDir d;
    NginxRtmp nginx(d);
    ASSERT_TRUE(nginx.ok());
    std::string rtmp_url = nginx.url();
    oztest::Child rtmp_feed(with(live_source(), {"-f", "flv", rtmp_url}));
    int srt_port = oztest::free_port(true);
    oztest::Child srt(with(live_source(), {"-f", "mpegts", "srt://127.0.0.1:" + std::to_string(srt_port) +
                                                               "?mode=listener"}));

    oztest::ScreenServerOptions opt;
    opt.screen = false;
    opt.rtsp_extra = "<proxy><suffix>rtmp</suffix><url>" + rtmp_url + "</url></proxy>"
                     "<proxy><suffix>srt</suffix><url>srt://127.0.0.1:" + std::to_string(srt_port) +
                     "</url></proxy><pusher><suffix>live</suffix><transfer><mode>RTSP</mode></transfer></pusher>";
    oztest::ScreenServer srv(opt);
    ASSERT_TRUE(srv.ok()) << srv.output();
    oztest::Child publisher(with(live_source(), {"-rtsp_transport", "tcp", "-f", "rtsp", srv.url("live")}));

    const char *paths[] = {"rtmp", "srt", "live"};
    for (const char *p : paths)
        ASSERT_TRUE(wait_codecs(srv.url(p), {"h264", "aac"})) << p << "\n" << srv.log();
    ReadBack got[3];
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; i++)
        readers.emplace_back([&, i] { got[i] = read_back(srv.url(paths[i]), 10); });
    for (auto &t : readers)
        t.join();

    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(paths[i]);
        const ReadBack &r = got[i];
        EXPECT_EQ(r.err.find("non monotonically increasing dts"), std::string::npos) << r.err;
        ASSERT_GT(r.video.size(), 100u) << r.err;
        EXPECT_GT(reordered(r.video), (int)r.video.size() / 5) << "presentation order lost";
        ASSERT_GT(r.audio.size(), 100u) << r.err;
        // The frames the source made in the span that was read.
        double frame = 1024.0 * 90000 / 44100;
        double made = (double)(r.audio.back() - r.audio.front()) / frame + 1;
        EXPECT_NEAR((double)r.audio.size() / made, 1.0, 0.02) << r.audio.size() << " of " << made;
        int equal = 0;
        for (size_t k = 1; k < r.audio.size(); k++)
            equal += r.audio[k] == r.audio[k - 1];
        EXPECT_EQ(equal, 0);
    }
}

// ffmpeg publishes H.264 and G.711 u-law the way it does by default (m=audio
// ... 0, no rtpmap): players are told PCMU/8000 and play 8 kHz sound beside
// 25 pictures a second. When that publisher stops, its player ends within
// seconds and the path has no stream; the next publisher's stream, with
// other audio, is what a new player then gets.
TEST(RelayTimingE2E, PublisherOfG711AndAPublisherThatLeaves)
{
    oztest::ScreenServerOptions opt;
    opt.screen = false;
    opt.rtsp_extra = "<pusher><suffix>pub</suffix><transfer><mode>RTSP</mode></transfer></pusher>";
    oztest::ScreenServer srv(opt);
    ASSERT_TRUE(srv.ok()) << srv.output();
    const std::string url = srv.url("pub");

    oztest::Child pcmu(with(live_source("pcm_mulaw"), {"-ar", "8000", "-rtsp_transport", "tcp", "-f", "rtsp", url}));
    ASSERT_TRUE(wait_codecs(url, {"h264", "pcm_mulaw"})) << srv.log();
    auto probe = oztest::run({"ffprobe", "-v", "verbose", "-rtsp_transport", "tcp", "-show_entries",
                              "stream=codec_name,sample_rate", "-of", "default=nw=1", url},
                             "", 20s);
    EXPECT_NE(probe.err.find("a=rtpmap:0 PCMU/8000"), std::string::npos) << probe.err;
    EXPECT_NE(probe.out.find("sample_rate=8000"), std::string::npos) << probe.out;
    ReadBack r = read_back(url, 5);
    ASSERT_GT(r.video.size(), 50u) << r.err;
    // 25 pictures a second, their presentation times (the RTP times the
    // relay gave them) each 3600 ticks after the one before: none lost, none
    // stamped by its arrival. The decode times are no measure: RTP carries
    // none, and ffmpeg guesses those of the first pictures from the
    // reordering it has seen so far. The end of the window cuts B-frames sent after the
    // last reference picture and presented before it: the last three are
    // left out.
    std::vector<long long> shown = r.video;
    std::sort(shown.begin(), shown.end());
    shown.resize(shown.size() - 3);
    std::string uneven;
    for (size_t k = 1; k < shown.size(); k++)
        if (std::llabs(shown[k] - shown[k - 1] - 3600) > 36)
            uneven += " " + std::to_string(shown[k - 1] - shown[0]) + "+" + std::to_string(shown[k] - shown[k - 1]);
    EXPECT_EQ(uneven, "") << "steps other than one picture (from the first: time+step)";

    oztest::Child player({"ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-c", "copy", "-f", "null",
                          "-"});
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(player.running());
    pcmu.stop(SIGINT);
    auto stopped = std::chrono::steady_clock::now();
    while (player.running() && std::chrono::steady_clock::now() - stopped < oztest::scaled(30s))
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(player.running()) << "the player still waits for the publisher that left";
    RecordProperty("player_end_ms", (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - stopped)
                                        .count());
    // Nothing to describe until someone publishes again.
    auto gone = oztest::run({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", url}, "", 20s);
    EXPECT_NE(gone.exit_code, 0);

    oztest::Child aac(with(live_source(), {"-rtsp_transport", "tcp", "-f", "rtsp", url}));
    EXPECT_TRUE(wait_codecs(url, {"h264", "aac"})) << srv.log();
}
