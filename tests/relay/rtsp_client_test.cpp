// The RTSP pull client against a GStreamer RTSP server started by the test
// (TCP with Digest, UDP, multicast, RTSP over HTTP and WebSocket, rtsps
// through a TLS terminator) and against a scripted peer for the dialogue's
// corner cases. What it delivers is read back with ffprobe / ffmpeg.
//
// The whole program runs in a private network namespace (entered before
// main, while it has one thread): multicast stays inside it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

#include <arpa/inet.h>
#include <srtp2/srtp.h>

#include "foundation/base64.h"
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

// Runs CRtspClient against real and scripted servers and checks what reaches a Sink: the events,
// the stream facts and the media bytes. A test starts its peer, attaches a Sink, starts the
// client, waits for an event and closes the client before that Sink goes away. Full sessions go
// through play_and_probe, which also decodes the video received. The scripted tests instead answer
// each request from a lambda, so that one reply can be bent and the recorded requests read back.
// The namespace is entered by this static initialiser, as later threads inherit it.
static const bool g_in_netns = oztest::enter_private_netns();

namespace {

// The sink takes no PULL_TIME, so these two only adapt the signature. attach hands the sink over
// with set_notify_cb alone, so the media callbacks count on getting that same pointer as u.
void rtsp_video(uint8_t *d, int len, const PULL_TIME *, void *u) { Sink::on_video(d, len, u); }
void rtsp_audio(uint8_t *d, int len, const PULL_TIME *, void *u) { Sink::on_audio(d, len, u); }

class RtspClientTest : public ::testing::Test {
protected:
    // gtest calls this once, before the fixture's first test, so the HTTP and RTSP message pools
    // exist before a client starts and are not set up again for each test.
    static void SetUpTestSuite()
    {
        oztest::http_pools();
        rtsp_msg_pool_init(16);
    }
    // Has to come before the start call: the first event is already sent while connecting, and
    // WrongPasswordEndsWithAuthFailure checks that it is there.
    void attach(CPullClient &c, Sink &s)
    {
        c.set_notify_cb(Sink::on_notify, &s);
        c.set_video_cb(rtsp_video);
        c.set_audio_cb(rtsp_audio);
    }
    // Plays url until enough video (and audio, with want_audio) came, then
    // checks what ffprobe makes of the H.264 delivered.
    void play_and_probe(CRtspClient &c, const std::string &url, bool want_audio, const char *user = "u",
                        const char *pass = "p", uint32_t *flags_playing = nullptr)
    {
        // The sink lives only as long as this call while the client belongs to the caller, so the
        // client has to be closed before the function returns.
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
            // An AAC AudioSpecificConfig needs at least 2 bytes: 5 bits of object type, 4 of rate
            // index and 4 of channel configuration make 13 bits.
            EXPECT_GE(c.get_aac_config(cfg, sizeof(cfg)), 2);
        }
        PULL_PARAM_SET sps{}, pps{};
        ASSERT_TRUE(c.get_h264_params(&sps, &pps));
        // The sets carry a 4-byte start code, so data[4] is the NAL header and its low five bits
        // the type: 0x67 & 0x1F = 7 is an SPS, 0x68 & 0x1F = 8 a PPS.
        EXPECT_EQ(sps.data[4] & 0x1F, 7);
        EXPECT_EQ(pps.data[4] & 0x1F, 8);
        c.send_param_sets();    // the SDP's sets lead the file, as the proxy sends them
        if (flags_playing)
            *flags_playing = c.flags;
        ASSERT_TRUE(s.wait_frames(30, want_audio ? 10 : 0));
        // Teardown goes first because it needs the connection that close ends.
        c.rtsp_teardown();
        c.rtsp_close();
        // Counted after close has returned: a receive thread still running would raise the number
        // during the 200 ms that follow.
        int frames_at_close = s.video_count();
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(s.video_count(), frames_at_close) << "a frame arrived after close";

        oztest::TempDir d;
        {
            // The callbacks fill the sink from the client's threads, so its buffer is read under
            // its mutex.
            std::lock_guard<std::mutex> g(s.m);
            oztest::write_file(d.file("v.h264"), s.video);
        }
        EXPECT_NE(probe(d.file("v.h264"), "h264").find("codec_name=h264\nwidth=320\nheight=240"), std::string::npos);
        // Fewer pictures are asked for than the 30 units waited for, as a delivered unit may be a
        // parameter set or one slice of a picture.
        EXPECT_GE(decoded_frames(d.file("v.h264"), "h264"), 25);
        if (want_audio) {
            EXPECT_GE(s.audio_count(), 10);
        }
    }
};

TEST_F(RtspClientTest, TcpInterleavedWithDigest)
{
    GstRtspServer srv({"--auth", "u:p", "--audio"});
    ASSERT_TRUE(srv.ok()) << srv.output();
    // Without set_settings the client asks for interleaved TCP first.
    CRtspClient c;
    play_and_probe(c, srv.url(), true);
}

TEST_F(RtspClientTest, UdpUnicast)
{
    GstRtspServer srv({"--protocols", "udp"});
    ASSERT_TRUE(srv.ok()) << srv.output();
    CRtspClient c;
    // Settings go in before play_and_probe starts the client, since the transport is chosen during
    // SETUP.
    c.set_settings({10, 5, PULL_TRANSPORT_UDP});
    play_and_probe(c, srv.url(), false);
}

// The server sits in a namespace of its own behind a veth pair (on one
// host the server's own multicast socket holds the group's port).
TEST_F(RtspClientTest, MulticastFromAnotherNamespace)
{
    oztest::NetnsPair ns("rlmc", "198.51.100.1/24", "198.51.100.2/24");
    if (!ns.ok())
        GTEST_SKIP() << "network namespaces need root";
    oztest::Child srv({"ip", "netns", "exec", ns.b(), "/usr/bin/python3",
                       oztest::source_dir() + "/tests/relay/gst_rtsp_server.py", "--port", "8554", "--address",
                       "198.51.100.2", "--protocols", "mcast"});
    // The server listens in the other namespace, so its output is watched for "ready" instead of
    // probing the port; 150 rounds of 100 ms give it 15 s.
    for (int i = 0; i < 150 && srv.output().find("ready") == std::string::npos; i++)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(srv.output().find("ready"), std::string::npos) << srv.output();
    // The client's threads inherit the namespace of the thread that starts it.
    std::thread t([&] {
        // setns moves only the calling thread. Doing it in a thread of its own leaves the main
        // thread, and with it the later tests, in the namespace they had. A failed ASSERT here
        // leaves only the lambda, so the join still completes.
        int fd = open(("/run/netns/" + ns.a()).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
        close(fd);
        CRtspClient c;
        c.set_settings({10, 5, PULL_TRANSPORT_MULTICAST});
        uint32_t flags = 0;
        play_and_probe(c, "rtsp://198.51.100.2:8554/test", false, "u", "p", &flags);
        // Frames alone would not tell how they came; the flag, copied while the client was
        // playing, shows that multicast was really used.
        EXPECT_TRUE(flags & RCUA_F_MC_USED);
    });
    t.join();
}

TEST_F(RtspClientTest, HttpTunnelWithDigest)
{
    GstRtspServer srv({"--auth", "u:p"});
    ASSERT_TRUE(srv.ok()) << srv.output();
    CRtspClient c;
    // The http scheme alone selects the tunnel; no transport setting is made.
    play_and_probe(c, srv.url("http"), false);
}

TEST_F(RtspClientTest, WebSocketWithBasicUpgrade)
{
    GstRtspServer srv({"--auth", "u:p"});
    ASSERT_TRUE(srv.ok()) << srv.output();
    int wport = oztest::free_port();
    // The bridge takes WebSocket connections on wport and passes the RTSP on to the server. Both
    // are given u:p, so the client has to authenticate for the upgrade and again for the RTSP
    // dialogue.
    oztest::Child bridge({"node", oztest::source_dir() + "/tests/relay/ws_rtsp_bridge.js", std::to_string(wport),
                          std::to_string(srv.port()), "--auth", "u:p"});
    ASSERT_TRUE(oztest::wait_for_port(wport)) << bridge.output();
    CRtspClient c;
    play_and_probe(c, "ws://127.0.0.1:" + std::to_string(wport) + "/test", false);
}

// rtsps through a TLS terminator whose certificate the test CA signed:
// accepted for the right host, refused for a certificate of another host.
TEST_F(RtspClientTest, RtspsVerifiesChainAndHost)
{
    oztest::TempDir d;
    oztest::TestCerts certs;
    ASSERT_TRUE(oztest::make_test_certs(d.path(), &certs));
    // OpenSSL looks here for its default CA file. It must be set before the client connects, and
    // it is unset at the end because the environment is shared with the other tests.
    setenv("SSL_CERT_FILE", certs.ca.c_str(), 1);
    GstRtspServer srv({"--auth", "u:p"});
    ASSERT_TRUE(srv.ok()) << srv.output();
    auto terminator = [&](const std::string &cert, const std::string &key, int port) {
        // verify=0 only stops socat from asking the client for a certificate; the check under test
        // is the client's own. fork keeps the listener alive after the first connection, which the
        // wait_for_port probe may already use up.
        return oztest::Child({"socat", "OPENSSL-LISTEN:" + std::to_string(port) +
                                           ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" + cert + ",key=" + key,
                              "TCP:127.0.0.1:" + std::to_string(srv.port())});
    };
    int good = oztest::free_port(), bad = oztest::free_port();
    // Both terminators lead to the same server, so the certificate is the only difference between
    // the accepted and the refused connection.
    oztest::Child t1 = terminator(certs.cert, certs.key, good);
    oztest::Child t2 = terminator(certs.other_cert, certs.other_key, bad);
    ASSERT_TRUE(oztest::wait_for_port(good) && oztest::wait_for_port(bad));
    {
        CRtspClient c;
        c.set_settings({10, 5, PULL_TRANSPORT_UDP});    // rtsps stays interleaved
        play_and_probe(c, "rtsps://127.0.0.1:" + std::to_string(good) + "/test", false);
    }
    CRtspClient c;
    Sink s;
    attach(c, s);
    // start still succeeds, because connecting and the TLS handshake happen later; the refusal
    // shows up as an event.
    ASSERT_TRUE(c.start(("rtsps://127.0.0.1:" + std::to_string(bad) + "/test").c_str(), "u", "p"));
    EXPECT_TRUE(s.wait_event(RTSP_EVT_CONN_FAILED));
    EXPECT_FALSE(s.has_event(RTSP_EVT_PLAYING));
    c.stop();
    unsetenv("SSL_CERT_FILE");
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
    // Connecting, the failed authentication and the stop make three events, which also keeps the
    // index size() - 2 below in range. The stop is last, so the reason stands just before it.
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
    // The last one fits the URL reader but not a request line's URL: it is
    // refused rather than sent cut short.
    const std::string too_long = "rtsp://" + std::string(120, 'h') + ":554/" + std::string(190, 'p');
    for (const char *url :
         {"ftp://127.0.0.1/x", "rtsp:///nohost", "rtsp://127.0.0.1:99999/x", "nocolon", too_long.c_str()})
        EXPECT_EQ(c.rtsp_start_url(url, "", ""), 0) << url;
    // A refusal comes before anything is started, so not even the connecting event is sent.
    EXPECT_TRUE(s.snapshot_events().empty());
    c.rtsp_close();
    c.rtsp_close();     // harmless when repeated
}

TEST_F(RtspClientTest, UrlPartsAndRequestUrl)
{
    RELAY_URL u;
    // The raw @ separates the credentials from the host, so %40 may be decoded only after the
    // split. The brackets of the IPv6 host are dropped, and the query stays part of the path.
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
    // The client matches a reply to its request by CSeq, so it is echoed. Each header line in
    // extra must end in CRLF itself, because the blank line that ends the headers is added right
    // after it.
    std::string r = "RTSP/1.0 200 OK\r\nCSeq: " + cseq_of(req) + "\r\n" + extra;
    if (!body.empty())
        r += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

static std::string sdp_with_padding(size_t pad)
{
    std::string s = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\n";
    // Each filler line has 103 bytes and goes before the m= line, at session level. A pad of 3000
    // adds 29 lines to the 43 bytes above, 3030 in all; a pad of 0 adds none.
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
        // The server's own request and the SETUP reply go out in one string, so the client has to
        // split two messages, answer the first and still take the second as its reply.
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
    // The first request carries no credentials; they follow only once a challenge has named the
    // scheme. The repeated request then takes a new CSeq, 2.
    EXPECT_EQ(reqs[0].find("Authorization"), std::string::npos);
    EXPECT_NE(reqs[1].find("Authorization: Basic YWRtaW46c2VjcmV0"), std::string::npos) << reqs[1];
    EXPECT_EQ(cseq_of(reqs[1]), "2");
    EXPECT_EQ(reqs[2].rfind("DESCRIBE", 0), 0u);
    // The SDP's relative control, track1, is appended to the stream's URL.
    EXPECT_EQ(reqs[3].rfind("SETUP rtsp://127.0.0.1:" + std::to_string(peer.port()) + "/cam/track1", 0), 0u);
    EXPECT_EQ(reqs[4].rfind("PLAY", 0), 0u);
    EXPECT_NE(reqs[4].find("Session: abc\r\n"), std::string::npos);
    EXPECT_NE(peer.others().find("CSeq: 77"), std::string::npos) << "the server's request was not answered";
    // The server said 5 s but the client holds 10, so short timeouts are raised. The keep-alive is
    // then due after 10 - 5 = 5 s, within the 6.5 s waited below.
    EXPECT_EQ(c.session_timeout, 10);
    // Keep-alive after timeout - 5 s, as GET_PARAMETER (listed in Public).
    oztest::wait_until([&] { return peer.requests().size() >= 6; }, oztest::scaled(6500ms));
    reqs = peer.requests();
    ASSERT_GE(reqs.size(), 6u);
    EXPECT_EQ(reqs[5].rfind("GET_PARAMETER", 0), 0u);
    EXPECT_FALSE(s.has_event(RTSP_EVT_STOPPED));
    c.rtsp_close();
}

TEST_F(RtspClientTest, NoCredentialsWithoutAUsableChallenge)
{
    ScriptedRtsp peer([&](const std::string &req, int) -> std::string {
        // Bearer is neither Basic nor Digest, so the client has no way to answer it and must not
        // fall back to sending the password in any request.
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
    // The order is OPTIONS, DESCRIBE, the refused interleaved SETUP, then this second SETUP at
    // index 3 and PLAY at index 4.
    EXPECT_NE(reqs[3].find("RTP/AVP;unicast;client_port="), std::string::npos) << reqs[3];
    c.rtsp_close();
}

// One H.264 IDR slice as a single-NAL RTP packet (marker set).
static std::string h264_rtp(uint16_t seq, const std::string &nal)
{
    // The 12-byte RTP header: version 2, marker plus payload type 96 as in the SDPs here, the
    // sequence number high byte first, timestamp 0x1000 and SSRC 0x11223344.
    std::string p = {(char)0x80, (char)(0x80 | 96), (char)(seq >> 8), (char)seq, 0, 0, 0x10, 0, 0x11, 0x22, 0x33, 0x44};
    return p + nal;
}

// AES_CM_128_HMAC_SHA1_80 takes 30 bytes of keying material: a 16-byte master key followed by a
// 14-byte salt.
static const uint8_t k_key[30] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                  16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

static std::string crypto_sdp(int key_bytes)
{
    // key_bytes may be at most 30, the size of k_key; that gives 40 base64 characters, well within
    // the buffer.
    char b64[80];
    base64_encode(k_key, key_bytes, b64, sizeof(b64));
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\nm=video 0 RTP/SAVP 96\r\n"
           "a=rtpmap:96 H264/90000\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" +
           std::string(b64) + "\r\na=control:track1\r\n";
}

// Media protected with the SDP's key are delivered in the clear; a key of
// the wrong length for its suite is not taken.
TEST_F(RtspClientTest, SrtpInterleavedAndKeyLength)
{
    for (int key_bytes : {30, 20}) {
        ScriptedRtsp peer([&](const std::string &req, int) -> std::string {
            if (req.rfind("DESCRIBE", 0) == 0)
                return ok_reply(req, "", crypto_sdp(key_bytes));
            if (req.rfind("SETUP", 0) == 0)
                return ok_reply(req, "Session: s\r\nTransport: RTP/SAVP/TCP;unicast;interleaved=0-1\r\n");
            return ok_reply(req);
        });
        CRtspClient c;
        Sink s;
        attach(c, s);
        ASSERT_TRUE(c.start(peer.url().c_str(), "", ""));
        ASSERT_TRUE(s.wait_event(RTSP_EVT_PLAYING));
        // The session reaches PLAYING with either key; only the track's SRTP flag tells whether
        // the key was taken.
        EXPECT_EQ((c.track[0].flags & RCUA_TRACK_SRTP) != 0, key_bytes == 30);
        if (key_bytes != 30) {
            c.stop();
            continue;
        }
        srtp_t tx;
        srtp_policy_t pol{};
        // libsrtp's default policy is the same suite the SDP names, AES-CM 128 with an 80-bit tag,
        // so the client can undo what is protected here.
        srtp_crypto_policy_set_rtp_default(&pol.rtp);
        srtp_crypto_policy_set_rtcp_default(&pol.rtcp);
        pol.ssrc.type = ssrc_any_outbound;
        pol.key = const_cast<uint8_t *>(k_key);
        ASSERT_EQ(srtp_create(&tx, &pol), srtp_err_status_ok);
        const std::string nal = "\x65\x88\x84\x00\x33\xff";
        std::string pkt = h264_rtp(1, nal);
        // srtp_protect works in place and appends its tag, so the buffer is first enlarged. len
        // goes in as the plain packet's length and comes back with the tag included, and the
        // string is then cut to it.
        pkt.resize(pkt.size() + SRTP_MAX_TRAILER_LEN);
        int len = (int)pkt.size() - SRTP_MAX_TRAILER_LEN;
        ASSERT_EQ(srtp_protect(tx, pkt.data(), &len), srtp_err_status_ok);
        pkt.resize((size_t)len);
        // Interleaved framing: a dollar sign, the channel, and the length as 16 bits, high byte
        // first. Channel 0 is the RTP one of interleaved=0-1.
        std::string il = {'$', 0, (char)(len >> 8), (char)len};
        peer.send_raw(il + pkt);
        std::string garbage = il + std::string("\x80\xe0\x00\x02", 4) + std::string(30, 'x');  // fails the tag check
        // The copied frame header still holds the first packet's length. Here 4 + 30 = 34 bytes
        // follow it, so the low byte is set to 34; the high byte is already 0.
        garbage[3] = (char)(garbage.size() - 4);
        peer.send_raw(garbage);
        ASSERT_TRUE(s.wait_frames(1));
        // Gives the forged packet time to arrive, so that a count of one means it was dropped and
        // not merely late.
        std::this_thread::sleep_for(200ms);
        {
            std::lock_guard<std::mutex> g(s.m);
            EXPECT_EQ(s.video_frames, 1);
            EXPECT_EQ(s.video, std::string("\0\0\0\x01", 4) + nal);
        }
        srtp_dealloc(tx);
        c.stop();
    }
}

// Over UDP only the server's address may feed the stream.
TEST_F(RtspClientTest, UdpMediaOnlyFromTheServer)
{
    // Written on the peer's side when SETUP arrives and read by the test when it sends, hence
    // atomic.
    std::atomic<int> client_port{0};
    ScriptedRtsp peer([&](const std::string &req, int) -> std::string {
        if (req.rfind("DESCRIBE", 0) == 0)
            return ok_reply(req, "", sdp_with_padding(0));
        if (req.rfind("SETUP", 0) == 0) {
            size_t p = req.find("client_port=");
            // 12 is the length of "client_port=", and atoi stops at the dash:
            // "client_port=5000-5001" gives 5000, the RTP port.
            client_port = atoi(req.c_str() + p + 12);
            return ok_reply(req, "Session: s\r\nTransport: RTP/AVP;unicast;client_port=" +
                                     std::to_string(client_port.load()) + "-0;server_port=7000-7001\r\n");
        }
        return ok_reply(req);
    });
    CRtspClient c;
    c.set_settings({10, 5, PULL_TRANSPORT_UDP});
    Sink s;
    attach(c, s);
    ASSERT_TRUE(c.start(peer.url().c_str(), "", ""));
    ASSERT_TRUE(s.wait_event(RTSP_EVT_PLAYING));
    auto send_from = [&](const char *src, uint16_t seq) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, src, &a.sin_addr);
        // The port is left at 0, so the system picks one. The accepted packet therefore does not
        // come from the announced server_port either: the address is what decides. Linux lets a
        // socket bind to any 127.x.x.x address without further setup.
        bind(fd, (sockaddr *)&a, sizeof(a));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)client_port.load());
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        std::string pkt = h264_rtp(seq, std::string("\x65\x01\x02\x03", 4));
        sendto(fd, pkt.data(), pkt.size(), 0, (sockaddr *)&to, sizeof(to));
        close(fd);
    };
    send_from("127.0.0.2", 1);      // a stranger on the same machine
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(s.video_count(), 0);
    // The same payload to the same port, now from the server's address. Its arrival shows that the
    // port was right and that the first packet was dropped for its sender.
    send_from("127.0.0.1", 2);
    EXPECT_TRUE(s.wait_frames(1, 0, 5s));
    c.stop();
}

} // namespace
