// The ONVIF audio backchannel of a real ozsvc: the sendonly track in the
// SDP, and a 1 kHz tone sent by GStreamer's rtspsrc (backchannel=onvif),
// interleaved, over UDP and through the HTTP tunnel, played by the server into a PulseAudio null sink
// and recorded back from its monitor.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "oz_desktop.h"
#include "oz_http_peer.h"
#include "oz_screen_server.h"
#include "oz_test.h"
#include "platform/paudio.h"

using namespace std::chrono_literals;

namespace {

// The frequency between 200 Hz and 3 kHz with the most power (Goertzel, 5 Hz steps).
double dominant_frequency(const std::vector<int16_t> &s, int rate)
{
    double best = 0, best_f = 0;
    for (int f = 200; f <= 3000; f += 5) {
        double w = 2 * M_PI * f / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
        for (int16_t x : s) {
            double s0 = x + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        double p = s1 * s1 + s2 * s2 - c * s1 * s2;
        if (p > best) {
            best = p;
            best_f = f;
        }
    }
    return best_f;
}

class RtspBackchannel : public ::testing::Test {
protected:
    void start(const std::string &sink = "")
    {
        oztest::ScreenServerOptions opt;
        if (!sink.empty())
            opt.env.push_back("PULSE_SINK=" + sink);
        server_ = std::make_unique<oztest::ScreenServer>(opt);
        ASSERT_TRUE(server_->ok()) << server_->output();
        port_ = server_->rtsp_port();
    }

    std::string url(const std::string &path) const { return server_->url(path); }

    // The DESCRIBE answer for path, with or without the backchannel tag.
    std::string describe(const std::string &path, bool backchannel) const
    {
        int fd = oztest::tcp_connect(port_);
        std::string req = "DESCRIBE " + url(path) + " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n";
        if (backchannel)
            req += "Require: www.onvif.org/ver20/backchannel\r\n";
        oztest::send_all(fd, req + "\r\n");
        std::string r = oztest::read_response(fd, oztest::scaled(10s));
        close(fd);
        return r;
    }

    std::unique_ptr<oztest::ScreenServer> server_;
    int port_ = 0;
};

TEST_F(RtspBackchannel, DescribeOffersASendonlyTrackOnlyWhenAsked)
{
    start();
    struct Case {
        const char *path;
        bool require;
        const char *want;       // "" = no backchannel block at all
    } cases[] = {
        {"screenlive", true, "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000/1\r\na=sendonly\r\na=control:audioback\r\n"},
        {"screenlive?bce=G726&bcsr=16000", true,
         "m=audio 0 RTP/AVP 99\r\na=rtpmap:99 G726-16/16000/1\r\na=sendonly\r\na=control:audioback\r\n"},
        {"screenlive?bce=nonsense&bcch=0", true,
         "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000/1\r\na=sendonly\r\na=control:audioback\r\n"},
        {"screenlive", false, ""},
    };
    for (const auto &c : cases) {
        std::string r = describe(c.path, c.require);
        ASSERT_EQ(r.rfind("RTSP/1.0 200 OK", 0), 0u) << c.path << "\n" << r;
        if (c.want[0])
            EXPECT_NE(r.find(c.want), std::string::npos) << c.path << "\n" << r;
        else
            EXPECT_EQ(r.find("audioback"), std::string::npos) << r;
    }
}

// rtspsrc sends the tone while the monitor of the sink the server plays
// into is recorded, until the recording holds two seconds of it; the tone
// must be 1 kHz. On a loaded machine the sound server plays slower than real
// time and the server's queue backs up, so the client is stopped by what was
// heard, not after a fixed time.
TEST_F(RtspBackchannel, ClientToneIsPlayedOverTcpUdpAndTheHttpTunnel)
{
    const std::string client = oztest::fixture("streaming/bc_tone_client.py");
    if (access("/usr/bin/python3", X_OK) != 0 ||
        oztest::run({"/usr/bin/python3", "-c",
                     "import gi; gi.require_version('Gst','1.0'); from gi.repository import Gst; Gst.init(None); "
                     "assert Gst.ElementFactory.find('rtspsrc') and Gst.ElementFactory.find('mulawenc')"})
                .exit_code != 0)
        GTEST_SKIP() << "python3-gi or the GStreamer plug-ins are missing";
    if (!oztest::pulse_ready())
        GTEST_SKIP() << "no PulseAudio";
    oztest::PulseSink sink("t9bc_");
    ASSERT_TRUE(sink.ok());
    start(sink.name());

    const struct {
        const char *proto;
        std::string url;
    } carriers[] = {
        {"tcp", url("screenlive")},
        {"udp", url("screenlive")},
        // RTSP over HTTP on the ONVIF port: the packets come base64-encoded.
        {"tcp", "rtsph" + server_->url("screenlive", true).substr(4)},
    };
    // A loud sine (the client's is at half scale) has nearly all of its
    // samples above 1000: two seconds of tone at 8 kHz.
    const size_t enough = 15000;
    for (const auto &carrier : carriers) {
        const std::string proto = carrier.url.substr(0, 5) + " " + carrier.proto;
        PAUD_STREAM *rec = paud_record_open(sink.monitor().c_str(), 8000, 1, PAUD_S16);
        ASSERT_NE(rec, nullptr);
        std::atomic<bool> stop{false};
        std::atomic<size_t> loud_so_far{0};
        std::vector<int16_t> got;
        std::thread recorder([&] {
            std::vector<int16_t> chunk(800);
            while (!stop && paud_read(rec, chunk.data(), (int)chunk.size() * 2) == 1) {
                got.insert(got.end(), chunk.begin(), chunk.end());
                loud_so_far += (size_t)std::count_if(chunk.begin(), chunk.end(),
                                                     [](int16_t v) { return std::abs(v) > 1000; });
            }
        });
        oztest::Child tone({"/usr/bin/python3", client, carrier.url, carrier.proto, "60"});
        oztest::wait_until([&] { return loud_so_far > enough || !tone.running(); }, oztest::scaled(40s), 50ms);
        const bool sent_on = tone.running();
        const int status = tone.stop(SIGTERM, oztest::scaled(20s));
        stop = true;
        recorder.join();
        paud_close(rec);
        EXPECT_TRUE(sent_on) << proto << ": the client ended early\n" << tone.output();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << proto << ": " << tone.output();

        // The frequency is taken half a second around the middle of what
        // was heard: the recording may begin with the end of the previous
        // carrier's tone, which the server still played out.
        size_t loud = 0, middle = 0;
        for (size_t i = 0; i < got.size(); i++) {
            if (std::abs(got[i]) > 1000 && ++loud == enough / 2)
                middle = i;
        }
        EXPECT_GT(loud, enough) << proto << ": " << got.size() << " samples recorded";
        ASSERT_TRUE(middle >= 2000 && middle + 2000 <= got.size()) << proto;
        std::vector<int16_t> window(got.begin() + (long)middle - 2000, got.begin() + (long)middle + 2000);
        EXPECT_NEAR(dominant_frequency(window, 8000), 1000.0, 20.0) << proto;
    }
}

} // namespace
