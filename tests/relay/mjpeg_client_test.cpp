// The HTTP MJPEG pull client against FFmpeg's own HTTP server (-f mpjpeg
// -listen 1, chunked) and a small multipart server with Digest / Basic and
// broken part lengths; the pictures are decoded again with ffprobe.

#include <gtest/gtest.h>

#include "oz_http_peer.h"
#include "relay/mjpeg_client.h"
#include "relay_test_util.h"
#include "streaming/media/codec_id.h"

using namespace reltest;

namespace {

struct Picture {
    std::mutex m;
    std::vector<std::string> pics;
};

// The client passes a time with each picture, which these tests don't check, so it is dropped
// here. The user pointer must be the Sink, and attach() hands that over only along with the notify
// callback.
void mjpeg_video(uint8_t *d, int len, const PULL_TIME *, void *u) { Sink::on_video(d, len, u); }

class MjpegClientTest : public ::testing::Test {
protected:
    // GoogleTest runs this once, ahead of the suite's first test, so the pools are set up before
    // any client starts.
    static void SetUpTestSuite() { oztest::http_pools(); }
    // Called before start() in each test, so that no early event or picture is missed.
    void attach(CPullClient &c, Sink &s)
    {
        c.set_notify_cb(Sink::on_notify, &s);
        c.set_video_cb(mjpeg_video);
    }
    // Two JPEG files of different sizes (a small one and one over 100 KB).
    static void make_jpegs(const oztest::TempDir &d)
    {
        oztest::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", "-y",
                     d.file("small.jpg")});
        // The large size and -q:v 1 push this file past 100 KB, which DigestAndLargePictures
        // asserts before it relies on it.
        oztest::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "mandelbrot=size=1280x960", "-q:v", "1",
                     "-frames:v", "1", "-y", d.file("big.jpg")});
    }
    // The files must exist already, so make_jpegs() goes first. Options precede the two pictures,
    // and small before big is the order in which DigestAndLargePictures expects them back.
    oztest::Child server(const oztest::TempDir &d, int port, const std::vector<std::string> &opts)
    {
        std::vector<std::string> argv = {"/usr/bin/python3", oztest::source_dir() + "/tests/relay/mjpeg_server.py",
                                         "--port", std::to_string(port)};
        argv.insert(argv.end(), opts.begin(), opts.end());
        argv.push_back(d.file("small.jpg"));
        argv.push_back(d.file("big.jpg"));
        return oztest::Child(argv);
    }
};

TEST_F(MjpegClientTest, FfmpegListenerChunked)
{
    int port = oztest::free_port();
    oztest::Child ff({"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=20", "-c:v",
                      "mjpeg", "-f", "mpjpeg", "-content_type", "multipart/x-mixed-replace;boundary=ffmpeg",
                      "-listen", "1", "http://127.0.0.1:" + std::to_string(port) + "/stream"});
    // ffmpeg serves one connection only: no probe of the port, the client
    // tries again until ffmpeg listens, as its proxy would.
    CHttpMjpeg c;
    Sink s;
    // Up to 50 attempts of 300 ms each give ffmpeg about 15 s to start listening. Each round stops
    // the client and clears the events first, so a result left by the attempt before can't be
    // taken for this one's.
    for (int i = 0; i < 50 && !s.has_event(MJPEG_EVT_STREAMING); i++) {
        c.stop();
        s.events.clear();
        attach(c, s);
        // A true result doesn't mean connected: it is expected even while nothing listens yet.
        // Only the STREAMING event ends the loop.
        ASSERT_TRUE(c.start(("http://127.0.0.1:" + std::to_string(port) + "/stream").c_str(), "", ""));
        s.wait_event(MJPEG_EVT_STREAMING, 300ms);
    }
    ASSERT_TRUE(s.has_event(MJPEG_EVT_STREAMING)) << ff.output();
    EXPECT_EQ(c.stream_info().video_codec, (uint32_t)VIDEO_CODEC_JPEG);
    ASSERT_TRUE(s.wait_frames(10));
    // Stopped before s.video is read, so the buffer is not growing while it is written out.
    c.stop();
    oztest::TempDir d;
    oztest::write_file(d.file("v.mjpeg"), s.video);
    EXPECT_NE(probe(d.file("v.mjpeg"), "mjpeg").find("codec_name=mjpeg\nwidth=320\nheight=240"), std::string::npos);
    EXPECT_GE(decoded_frames(d.file("v.mjpeg"), "mjpeg"), 10);
}

// Digest after the first 401; pictures up to 100s of KB arrive whole, and
// the boundary matches with four dashes on the part lines.
TEST_F(MjpegClientTest, DigestAndLargePictures)
{
    oztest::TempDir d;
    make_jpegs(d);
    int port = oztest::free_port();
    oztest::Child srv = server(d, port, {"--digest", "u:p", "--dashes", "4"});
    ASSERT_TRUE(oztest::wait_for_port(port)) << srv.output();
    CHttpMjpeg c;
    Sink s;
    attach(c, s);
    // The login travels inside the URL here and the two arguments stay empty; RefusalsEndTheClient
    // and BasicWhenOffered pass it as arguments instead.
    ASSERT_TRUE(c.start(("http://u:p@127.0.0.1:" + std::to_string(port) + "/video.cgi").c_str(), "", ""));
    ASSERT_TRUE(s.wait_frames(6)) << srv.output();
    c.stop();
    std::string small = oztest::read_file(d.file("small.jpg")), big = oztest::read_file(d.file("big.jpg"));
    ASSERT_GT(big.size(), 100000u);
    // Compares the first two pictures byte for byte, so a part header, a line break before the
    // boundary or a lost byte in the output would fail here.
    EXPECT_EQ(s.video.substr(0, small.size() + big.size()), small + big);
    oztest::write_file(d.file("v.mjpeg"), s.video);
    EXPECT_GE(decoded_frames(d.file("v.mjpeg"), "mjpeg"), 6);
}

TEST_F(MjpegClientTest, RefusalsEndTheClient)
{
    oztest::TempDir d;
    make_jpegs(d);
    struct Case {
        std::vector<std::string> opts;
        const char *user;
        int auth_failed;    // MJPEG_EVT_AUTH_FAILED expected
    } cases[] = {
        {{"--digest", "u:p"}, "u:wrong", 1},
        {{"--length", "negative"}, "", 0},
        {{"--length", "missing"}, "", 0},
        {{"--length", "huge"}, "", 0},
    };
    for (const auto &k : cases) {
        int port = oztest::free_port();
        oztest::Child srv = server(d, port, k.opts);
        ASSERT_TRUE(oztest::wait_for_port(port));
        CHttpMjpeg c;
        Sink s;
        attach(c, s);
        // "u:wrong" becomes user "u" and password "wrong". The password is cut out first, because
        // shortening user removes the colon that both cuts look for. An empty string leaves both
        // empty.
        std::string user = k.user, pass;
        if (user.find(':') != std::string::npos) {
            pass = user.substr(user.find(':') + 1);
            user = user.substr(0, user.find(':'));
        }
        ASSERT_TRUE(c.start(("http://127.0.0.1:" + std::to_string(port) + "/").c_str(), user.c_str(), pass.c_str()));
        EXPECT_TRUE(s.wait_event(MJPEG_EVT_STOPPED, 10s)) << k.opts[0] << " " << k.opts[1];
        // Each case must end in STOPPED, but only the wrong password may report a failed login; a
        // bad part length ends the client without that event and without delivering a picture.
        EXPECT_EQ(s.has_event(MJPEG_EVT_AUTH_FAILED), k.auth_failed == 1) << k.opts[1];
        EXPECT_EQ(s.video_frames, 0) << k.opts[1];
        c.stop();
    }
}

// Basic goes out only to a server that asked for it.
TEST_F(MjpegClientTest, BasicWhenOffered)
{
    oztest::TempDir d;
    make_jpegs(d);
    int port = oztest::free_port();
    oztest::Child srv = server(d, port, {"--basic", "u:p"});
    ASSERT_TRUE(oztest::wait_for_port(port));
    CHttpMjpeg c;
    Sink s;
    attach(c, s);
    ASSERT_TRUE(c.start(("http://127.0.0.1:" + std::to_string(port) + "/").c_str(), "u", "p"));
    EXPECT_TRUE(s.wait_frames(2));
    c.stop();
}

TEST_F(MjpegClientTest, HttpsVerifiesTheHost)
{
    oztest::TempDir d;
    oztest::TestCerts certs;
    ASSERT_TRUE(oztest::make_test_certs(d.path(), &certs));
    make_jpegs(d);
    // OpenSSL reads its trusted CA file from this variable, so it is set before the first client
    // starts. It holds for the whole process, hence the unsetenv at the end.
    setenv("SSL_CERT_FILE", certs.ca.c_str(), 1);
    int port = oztest::free_port();
    oztest::Child srv = server(d, port, {});
    ASSERT_TRUE(oztest::wait_for_port(port));
    // Both rounds use the same plain HTTP server and differ only in the certificate socat shows.
    // The second one must end in CONN_FAILED.
    for (bool right_host : {true, false}) {
        int tport = oztest::free_port();
        // socat ends the TLS connection and forwards plain HTTP. With fork it keeps listening
        // after a first connection, so a probe of the port doesn't use up the client's turn.
        oztest::Child t({"socat",
                         "OPENSSL-LISTEN:" + std::to_string(tport) + ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" +
                             (right_host ? certs.cert : certs.other_cert) + ",key=" +
                             (right_host ? certs.key : certs.other_key),
                         "TCP:127.0.0.1:" + std::to_string(port)});
        ASSERT_TRUE(oztest::wait_for_port(tport));
        CHttpMjpeg c;
        Sink s;
        attach(c, s);
        ASSERT_TRUE(c.start(("https://127.0.0.1:" + std::to_string(tport) + "/").c_str(), "", ""));
        if (right_host)
            EXPECT_TRUE(s.wait_frames(2));
        else
            EXPECT_TRUE(s.wait_event(MJPEG_EVT_CONN_FAILED));
        c.stop();
    }
    unsetenv("SSL_CERT_FILE");
}

} // namespace
