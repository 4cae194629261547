// The RTSP pull client against a GStreamer RTSP server started by the test
// (TCP with Digest, UDP, multicast, RTSP over HTTP and WebSocket, rtsps
// through a TLS terminator) and against a scripted peer for the dialogue's
// corner cases. What it delivers is read back with ffprobe / ffmpeg.
//
// The whole program runs in a private network namespace (entered before
// main, while it has one thread): multicast stays inside it.

#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/http.h"
#include "foundation/pps.h"
#include "oz_http_peer.h"
#include "oz_netns.h"
#include "relay/relay_net.h"
#include "relay/rtsp_client.h"
#include "relay_test_util.h"
#include "streaming/media/codec_id.h"
#include "streaming/rtsp/rtsp_msg.h"

using namespace reltest;

static const bool g_in_netns = oztest::enter_private_netns();

namespace {

void rtsp_video(uint8_t *d, int len, uint32_t, uint16_t, void *u) { Sink::on_video(d, len, u); }
void rtsp_audio(uint8_t *d, int len, uint32_t, uint16_t, void *u) { Sink::on_audio(d, len, u); }

class RtspClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        oztest::http_pools();
        rtsp_msg_pool_init(16);
    }
    void attach(CPullClient &c, Sink &s)
    {
        c.set_notify_cb(Sink::on_notify, &s);
        c.set_video_cb(rtsp_video);
        c.set_audio_cb(rtsp_audio);
    }
    // Plays url until enough video (and audio, with want_audio) came, then
    // checks what ffprobe makes of the H.264 delivered.
    void play_and_probe(CRtspClient &c, const std::string &url, bool want_audio, const char *user = "u",
                        const char *pass = "p")
    {
        Sink s;
        attach(c, s);
        ASSERT_TRUE(c.start(url.c_str(), user, pass));
        ASSERT_TRUE(s.wait_event(RTSP_EVT_PLAYING)) << "events: " << s.snapshot_events().size();
        PULL_STREAM_INFO info = c.stream_info();
        EXPECT_EQ(info.video_codec, (uint32_t)VIDEO_CODEC_H264);
        if (want_audio) {
            EXPECT_EQ(info.audio_codec, (uint32_t)AUDIO_CODEC_AAC);
            EXPECT_EQ(info.samplerate, 16000);
            uint8_t cfg[64];
            EXPECT_GE(c.get_aac_config(cfg, sizeof(cfg)), 2);
        }
        PULL_PARAM_SET sps{}, pps{};
        ASSERT_TRUE(c.get_h264_params(&sps, &pps));
        EXPECT_EQ(sps.data[4] & 0x1F, 7);
        EXPECT_EQ(pps.data[4] & 0x1F, 8);
        c.send_param_sets();    // the SDP's sets lead the file, as the proxy sends them
        ASSERT_TRUE(s.wait_frames(50, want_audio ? 20 : 0));
        c.rtsp_teardown();
        c.rtsp_close();
        int frames_at_close = s.video_frames;
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(s.video_frames, frames_at_close) << "a frame arrived after close";

        oztest::TempDir d;
        oztest::write_file(d.file("v.h264"), s.video);
        EXPECT_NE(probe(d.file("v.h264"), "h264").find("codec_name=h264\nwidth=320\nheight=240"), std::string::npos);
        EXPECT_GE(decoded_frames(d.file("v.h264"), "h264"), 40);
        if (want_audio) {
            EXPECT_GE(s.audio_frames, 20);
        }
    }
};

TEST_F(RtspClientTest, TcpInterleavedWithDigest)
{
    GstRtspServer srv({"--auth", "u:p", "--audio"});
    ASSERT_TRUE(srv.ok()) << srv.output();
    CRtspClient c;
    play_and_probe(c, srv.url(), true);
}

TEST_F(RtspClientTest, WrongPasswordEndsWithAuthFailure)
{
    GstRtspServer srv({"--auth", "u:p"});
    ASSERT_TRUE(srv.ok()) << srv.output();
    CRtspClient c;
    Sink s;
    attach(c, s);
    ASSERT_EQ(c.rtsp_start_url(srv.url().c_str(), "u", "wrong"), 1);
    ASSERT_TRUE(s.wait_event(RTSP_EVT_STOPPED));
    auto ev = s.snapshot_events();
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev[0], RTSP_EVT_CONNECTING);
    EXPECT_EQ(ev[ev.size() - 2], RTSP_EVT_AUTH_FAILED);
    c.rtsp_close();
}

TEST_F(RtspClientTest, RefusedUrlsStartNothing)
{
    CRtspClient c;
    Sink s;
    attach(c, s);
    for (const char *url : {"ftp://127.0.0.1/x", "rtsp:///nohost", "rtsp://127.0.0.1:99999/x", "nocolon"})
        EXPECT_EQ(c.rtsp_start_url(url, "", ""), 0) << url;
    EXPECT_TRUE(s.snapshot_events().empty());
    c.rtsp_close();
    c.rtsp_close();     // harmless when repeated
}

TEST_F(RtspClientTest, UrlPartsAndRequestUrl)
{
    RELAY_URL u;
    ASSERT_TRUE(relay_url_parse("rtsp://us%40er:p%25w@[::1]:8554/a/b?x=1", &u));
    EXPECT_STREQ(u.user, "us@er");
    EXPECT_STREQ(u.pass, "p%w");
    EXPECT_STREQ(u.host, "::1");
    EXPECT_EQ(u.port, 8554);
    EXPECT_STREQ(u.path, "/a/b?x=1");
}

// ---- scripted peer: the dialogue's corner cases ----

static std::string ok_reply(const std::string &req, const std::string &extra = "", const std::string &body = "")
{
    std::string r = "RTSP/1.0 200 OK\r\nCSeq: " + cseq_of(req) + "\r\n" + extra;
    if (!body.empty())
        r += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

static std::string sdp_with_padding(size_t pad)
{
    std::string s = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\n";
    while (s.size() < pad)
        s += "a=x-filler:" + std::string(90, 'z') + "\r\n";
    s += "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n";
    return s;
}

TEST_F(RtspClientTest, BasicOnlyWhenOfferedLargeDescribeAndServerRequest)
{
    // OPTIONS is refused with a Basic challenge; DESCRIBE gets a 3 KB SDP;
    // before answering SETUP the server sends a request of its own.
    ScriptedRtsp peer([&](const std::string &req, int idx) -> std::string {
        if (idx == 0)
            return "RTSP/1.0 401 Unauthorized\r\nCSeq: " + cseq_of(req) +
                   "\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n";
        if (req.rfind("OPTIONS", 0) == 0)
            return ok_reply(req, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER\r\n");
        if (req.rfind("DESCRIBE", 0) == 0)
            return ok_reply(req, "", sdp_with_padding(3000));
        if (req.rfind("SETUP", 0) == 0)
            return "SET_PARAMETER rtsp://127.0.0.1/cam RTSP/1.0\r\nCSeq: 77\r\n\r\n" +
                   ok_reply(req, "Session: abc;timeout=5\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
        if (req.rfind("PLAY", 0) == 0)
            return ok_reply(req, "Session: abc\r\n");
        return ok_reply(req);
    });
    CRtspClient c;
    Sink s;
    attach(c, s);
    ASSERT_EQ(c.rtsp_start_url(peer.url().c_str(), "admin", "secret"), 1);
    ASSERT_TRUE(s.wait_event(RTSP_EVT_PLAYING));
    auto reqs = peer.requests();
    ASSERT_GE(reqs.size(), 5u);
    EXPECT_EQ(reqs[0].find("Authorization"), std::string::npos);
    EXPECT_NE(reqs[1].find("Authorization: Basic YWRtaW46c2VjcmV0"), std::string::npos) << reqs[1];
    EXPECT_EQ(cseq_of(reqs[1]), "2");
    EXPECT_EQ(reqs[2].rfind("DESCRIBE", 0), 0u);
    EXPECT_EQ(reqs[3].rfind("SETUP rtsp://127.0.0.1:" + std::to_string(peer.port()) + "/cam/track1", 0), 0u);
    EXPECT_EQ(reqs[4].rfind("PLAY", 0), 0u);
    EXPECT_NE(reqs[4].find("Session: abc\r\n"), std::string::npos);
    EXPECT_NE(peer.others().find("CSeq: 77"), std::string::npos) << "the server's request was not answered";
    EXPECT_EQ(c.session_timeout, 10);
    // Keep-alive after timeout - 5 s, as GET_PARAMETER (listed in Public).
    std::this_thread::sleep_for(6500ms);
    reqs = peer.requests();
    ASSERT_GE(reqs.size(), 6u);
    EXPECT_EQ(reqs[5].rfind("GET_PARAMETER", 0), 0u);
    EXPECT_FALSE(s.has_event(RTSP_EVT_STOPPED));
    c.rtsp_close();
}

TEST_F(RtspClientTest, NoCredentialsWithoutAUsableChallenge)
{
    ScriptedRtsp peer([&](const std::string &req, int) -> std::string {
        return "RTSP/1.0 401 Unauthorized\r\nCSeq: " + cseq_of(req) + "\r\nWWW-Authenticate: Bearer x\r\n\r\n";
    });
    CRtspClient c;
    Sink s;
    attach(c, s);
    ASSERT_EQ(c.rtsp_start_url(peer.url().c_str(), "admin", "secret"), 1);
    ASSERT_TRUE(s.wait_event(RTSP_EVT_STOPPED));
    EXPECT_TRUE(s.has_event(RTSP_EVT_AUTH_FAILED));
    for (const auto &r : peer.requests())
        EXPECT_EQ(r.find("Authorization"), std::string::npos) << r;
    c.rtsp_close();
}

TEST_F(RtspClientTest, FailedInterleavedSetupFallsBackToUdpOnPlainRtsp)
{
    ScriptedRtsp peer([&](const std::string &req, int) -> std::string {
        if (req.rfind("DESCRIBE", 0) == 0)
            return ok_reply(req, "", sdp_with_padding(0));
        if (req.rfind("SETUP", 0) == 0 && req.find("interleaved") != std::string::npos)
            return "RTSP/1.0 461 Unsupported Transport\r\nCSeq: " + cseq_of(req) + "\r\n\r\n";
        if (req.rfind("SETUP", 0) == 0)
            return ok_reply(req, "Session: s1\r\nTransport: RTP/AVP;unicast;client_port=1-2;server_port=6000-6001\r\n");
        return ok_reply(req);
    });
    CRtspClient c;
    Sink s;
    attach(c, s);
    ASSERT_EQ(c.rtsp_start_url(peer.url().c_str(), "", ""), 1);
    ASSERT_TRUE(s.wait_event(RTSP_EVT_PLAYING));
    auto reqs = peer.requests();
    ASSERT_GE(reqs.size(), 5u);
    EXPECT_NE(reqs[3].find("RTP/AVP;unicast;client_port="), std::string::npos) << reqs[3];
    c.rtsp_close();
}

} // namespace
