// A recorder's main road against a real ozsvc that runs both the ONVIF and
// the RTSP side and captures its own Xvfb screen: the npm onvif client reads
// the profiles, sources, encoders and their options, gets the stream and
// snapshot addresses and changes an encoder; ffprobe plays the stream
// address and curl fetches the snapshot address.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "oz_desktop.h"
#include "oz_onvif_env.h"
#include "oz_test.h"
#include "soap_fixture.h"

using namespace std::chrono_literals;

namespace {

// The account is written into both configurations and used by all the clients below. It must stay
// free of characters that are special in a URL or in XML, because it is pasted into both without
// escaping.
const char kUser[] = "recorder";
const char kPass[] = "Scr33n-pw";

std::string with_account(const std::string &url)
{
    size_t s = url.find("://");
    return s == std::string::npos ? url : url.substr(0, s + 3) + kUser + ":" + kPass + "@" + url.substr(s + 3);
}

} // namespace

// Preparation order matters: the screen, both configurations and the snapshot image exist before
// the service starts. The addresses that are played and fetched are the ones the client reported,
// not ones built here.
TEST(OnvifE2E, RecorderReadsMediaPlaysStreamAndFetchesSnapshot)
{
    std::string node_modules = oztest::source_dir() + "/tests/node/node_modules";
    // GStreamer is missing from this list on purpose of the flow below: its part comes last and is
    // left out alone when the program is absent.
    for (const char *p : {"node", "ffprobe", "ffmpeg", "curl", "Xvfb"})
        if (!oztest::have_program(p))
            GTEST_SKIP() << p << " missing";
    if (access((node_modules + "/onvif").c_str(), R_OK) != 0)
        GTEST_SKIP() << "the npm onvif client is missing (scripts/install-deps.sh installs it)";

    // The screen size has to agree with the video_source in the configuration and with the
    // sourceSize expected from the client.
    oztest::Xvfb xvfb("320x240x24");
    ASSERT_TRUE(xvfb.ok());
    oztest::XPainter painter(xvfb.display());
    ASSERT_TRUE(painter.ok());
    painter.rect(0, 0, 320, 240, 0x00FF00);

    oztest::TempDir dir;
    int onvif_port = oztest::free_port(), rtsp_port = oztest::free_port();
    std::random_device rd;
    // Gives a multiple of 8 between 30000 and 53992, for example 30080 when the remainder is 10.
    // The base is therefore even and below 65536, and the random part makes a clash with another
    // run less likely.
    int udp_base = 30000 + (int)(rd() % 3000) * 8;
    // The fragment has no enclosing user element, because the ONVIF configuration adds a userlevel
    // after it and the RTSP one does not.
    std::string account = std::string("<username>") + kUser + "</username><password>" + kPass + "</password>";
    oztest::onvif_workdir(dir, R"(<?xml version="1.0" encoding="utf-8"?>
<config>
  <http_port>@PORT@</http_port>
  <need_auth>1</need_auth>
  <log_enable>0</log_enable>
  <user>)" + account + R"(<userlevel>Administrator</userlevel></user>
  <profile>
    <Name>MainStream</Name>
    <video_source><width>320</width><height>240</height></video_source>
    <video_encoder>
      <width>320</width><height>240</height><quality>4</quality><session_timeout>10</session_timeout>
      <framerate>25</framerate><encoding_interval>1</encoding_interval><bitrate_limit>2048</bitrate_limit>
      <encoding>H264</encoding><h264><gov_length>25</gov_length><h264_profile>Main</h264_profile></h264>
    </video_encoder>
    <stream_uri append_params="0">rtsp://127.0.0.1:)" + std::to_string(rtsp_port) + R"(/screenlive</stream_uri>
  </profile>
</config>
)", onvif_port);
    // The url "screenlive" and the port must match the stream_uri given to the ONVIF side, since
    // that address is what ffprobe opens later.
    oztest::write_file(dir.file("rtsp.cfg"),
                       "<config><serverip>127.0.0.1</serverip><rtsp_port>" + std::to_string(rtsp_port) +
                           "</rtsp_port><udp_base_port>" + std::to_string(udp_base) +
                           "</udp_base_port><need_auth>1</need_auth><user>" + account +
                           "</user><output><url>screenlive</url><video><codec>H264</codec>"
                           "<framerate>25</framerate></video></output></config>\n");
    // The image the snapshot address serves (made by ffmpeg).
    auto jpeg = oztest::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=green:s=64x48", "-frames:v", "1",
                             dir.file("snapshot.jpg")});
    ASSERT_EQ(jpeg.exit_code, 0) << jpeg.err;

    // Starts in the prepared directory, with DISPLAY pointing at the virtual screen so that this
    // one is captured.
    oztest::Child svc({oztest::bin_dir() + "/ozsvc"}, dir.path(), {"DISPLAY=" + xvfb.display()});
    ASSERT_TRUE(oztest::wait_for_port(onvif_port)) << svc.output();
    // One process opens both ports, and the ONVIF port being ready says nothing about the RTSP
    // one.
    ASSERT_TRUE(oztest::wait_for_port(rtsp_port)) << svc.output();

    // Differs from the next run in the password alone, so that run shows that the client itself
    // works.
    auto wrong = oztest::run({"node", oztest::source_dir() + "/tests/onvif/handlers/onvif_e2e_client.js", node_modules,
                              std::to_string(onvif_port), kUser, "not-the-password"},
                             "", 30s);
    EXPECT_NE(wrong.exit_code, 0) << "a wrong password is refused";

    auto r = oztest::run({"node", oztest::source_dir() + "/tests/onvif/handlers/onvif_e2e_client.js", node_modules,
                          std::to_string(onvif_port), kUser, kPass},
                         "", 30s);
    ASSERT_EQ(r.exit_code, 0) << r.err << "\n" << svc.output();
    auto f = soaptest::facts_of(r.out);
    EXPECT_EQ(f["manufacturer"], "Tovarindesoft");
    EXPECT_EQ(f["profiles"], "1");
    EXPECT_EQ(f["videoSources"], "1");
    EXPECT_EQ(f["sourceSize"], "320x240");
    EXPECT_EQ(f["encoding"], "H264");
    EXPECT_EQ(f["profileEncoder"].empty(), false);
    EXPECT_NE(f["optionSizes"].find("1920x1080"), std::string::npos) << f["optionSizes"];
    EXPECT_EQ(f["qualityRange"], "0-100");
    EXPECT_EQ(f["streamUri"], "rtsp://127.0.0.1:" + std::to_string(rtsp_port) + "/screenlive");
    EXPECT_EQ(f["snapshotUri"],
              "http://127.0.0.1:" + std::to_string(onvif_port) + "/snapshot/" + f["profileToken"]);
    // Compares the client's own two values, so the size it chose need not be known here.
    EXPECT_EQ(f["after"], f["setTo"]) << "the change shows in a later Get";
    EXPECT_EQ(f["afterRate"], "10/1500/20");

    // The stream address plays: the screen, as H.264 at the size just set.
    std::string set_size = f["setTo"].substr(0, f["setTo"].find(' '));
    // The part of setTo before the first space is the size. "640x480 ..." becomes "640x480" and
    // then "640,480", the way ffprobe's CSV output separates width and height.
    set_size[set_size.find('x')] = ',';
    // Plays over TCP, so the media comes through the RTSP connection. The p=0 option drops the
    // section name from the CSV line, leaving codec, width and height.
    auto probe = oztest::run({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v:0",
                              "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0",
                              with_account(f["streamUri"])},
                             "", 30s);
    EXPECT_EQ(probe.exit_code, 0) << probe.err;
    EXPECT_EQ(probe.out, "h264," + set_size + "\n");

    // The snapshot address gives the JPEG to a Digest client.
    std::string shot = dir.file("got.jpg");
    // curl sends the credentials in answer to the server's Digest challenge; -w reports the final
    // status, and the image goes to the file.
    auto get = oztest::run({"curl", "-s", "--max-time", "5", "--digest", "-u", std::string(kUser) + ":" + kPass,
                            "-o", shot, "-w", "%{http_code} %{content_type}", f["snapshotUri"]});
    EXPECT_EQ(get.out, "200 image/jpeg");
    // The bytes must be identical: the image is served as it is, not encoded again.
    EXPECT_EQ(oztest::read_file(shot), oztest::read_file(dir.file("snapshot.jpg")));

    // ffmpeg and GStreamer fetch it with Digest too, one run after another
    // (each answers a challenge of its own).
    for (int i = 0; i < 10; i++) {
        // Decodes the image and discards the result, so the exit code covers both the login and a
        // readable picture.
        auto ff = oztest::run({"ffmpeg", "-v", "error", "-i", with_account(f["snapshotUri"]), "-f", "null", "-"}, "",
                              30s);
        ASSERT_EQ(ff.exit_code, 0) << i << ": " << ff.err;
    }
    if (!oztest::have_program("gst-launch-1.0"))
        return;
    for (int i = 0; i < 10; i++) {
        // Removes the copy from curl or the previous round, which would otherwise satisfy the
        // comparison even if nothing was written.
        unlink(shot.c_str());
        auto gst = oztest::run({"gst-launch-1.0", "-q", "souphttpsrc", "location=" + f["snapshotUri"],
                                std::string("user-id=") + kUser, std::string("user-pw=") + kPass, "!", "filesink",
                                "location=" + shot},
                               "", 30s);
        ASSERT_EQ(gst.exit_code, 0) << i << ": " << gst.err;
        EXPECT_EQ(oztest::read_file(shot), oztest::read_file(dir.file("snapshot.jpg")));
    }
}
