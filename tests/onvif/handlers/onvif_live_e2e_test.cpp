// The live screen's encoder settings through ONVIF against a real ozsvc
// capturing its own Xvfb screen (a moving test picture played on it), in a
// network namespace of its own: curl's SOAP reads and sets the encoder
// through media and media2, ffprobe and ffmpeg see what is streamed, a
// restart keeps it; the tunnelled stream address plays over the ONVIF port
// with ffprobe and is the one the npm onvif client gets.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "oz_desktop.h"
#include "oz_netns.h"
#include "oz_onvif_env.h"
#include "oz_test.h"
#include "soap_fixture.h"

using namespace std::chrono_literals;

namespace {

std::string soap(int port, const char *service, const std::string &body)
{
    auto r = oztest::curl({"-s", "--max-time", "10", "-H", "Content-Type: application/soap+xml", "--data-binary",
                           soaptest::envelope(body), "http://127.0.0.1:" + std::to_string(port) + "/onvif/" + service});
    return soaptest::body_of(r);
}

const char k_trt[] = "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"";
const char k_tr2[] = "xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\"";

// A media SetVideoEncoderConfiguration as a recorder sends it: the whole
// configuration with the H.264 settings.
std::string media1_set(const std::string &token, int w, int h, int fps, int kbps, int gov, const char *profile)
{
    return std::string("<trt:SetVideoEncoderConfiguration ") + k_trt + "><trt:Configuration token=\"" + token +
           "\"><tt:Name>live</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding><tt:Resolution>"
           "<tt:Width>" + std::to_string(w) + "</tt:Width><tt:Height>" + std::to_string(h) +
           "</tt:Height></tt:Resolution><tt:Quality>4</tt:Quality><tt:RateControl><tt:FrameRateLimit>" +
           std::to_string(fps) + "</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>" +
           std::to_string(kbps) + "</tt:BitrateLimit></tt:RateControl><tt:H264><tt:GovLength>" + std::to_string(gov) +
           "</tt:GovLength><tt:H264Profile>" + profile + "</tt:H264Profile></tt:H264><tt:Multicast><tt:Address>"
           "<tt:Type>IPv4</tt:Type><tt:IPv4Address>239.0.1.0</tt:IPv4Address></tt:Address><tt:Port>32002</tt:Port>"
           "<tt:TTL>128</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT10S"
           "</tt:SessionTimeout></trt:Configuration><trt:ForcePersistence>true</trt:ForcePersistence>"
           "</trt:SetVideoEncoderConfiguration>";
}

// "codec,profile,width,height,rate" of the stream, as ffprobe reads it.
std::string probe(const std::string &url, const char *transport = "tcp")
{
    auto r = oztest::run({"ffprobe", "-v", "error", "-rtsp_transport", transport, "-select_streams", "v:0",
                          "-show_entries", "stream=codec_name,profile,width,height,r_frame_rate", "-of", "csv=p=0", url},
                         "", oztest::scaled(30s));
    return r.exit_code == 0 ? r.out : "exit " + std::to_string(r.exit_code) + ": " + r.err;
}

// What media's GetVideoEncoderConfigurations reports of the first one.
std::string media1_reported(int port)
{
    std::string x = soap(port, "media_service", std::string("<trt:GetVideoEncoderConfigurations ") + k_trt + "/>");
    auto v = [&](const char *name) {
        return soaptest::xpath(x, std::string("string(//*[local-name()='Configurations'][1]//*[local-name()='") +
                                      name + "'])");
    };
    return v("Width") + "x" + v("Height") + " " + v("FrameRateLimit") + " fps " + v("BitrateLimit") + " kbit/s GOP " +
           v("GovLength") + " " + v("H264Profile");
}

} // namespace

TEST(OnvifLiveE2E, EncoderSettingsAreWhatIsStreamed)
{
    for (const char *p : {"ffprobe", "ffmpeg", "curl", "xmllint", "Xvfb"})
        if (!oztest::have_program(p))
            GTEST_SKIP() << p << " missing";
    ASSERT_TRUE(oztest::enter_private_netns());

    oztest::Xvfb xvfb("640x480x24");
    ASSERT_TRUE(xvfb.ok());
    // A moving picture over the whole screen, so that the bit rate is the
    // encoder's limit and not a still screen's.
    oztest::Child player;
    if (oztest::have_program("ffplay"))
        player = oztest::Child({"ffplay", "-loglevel", "quiet", "-f", "lavfi", "-i", "testsrc2=s=640x480:r=25",
                                "-left", "0", "-top", "0", "-noborder", "-an"},
                               "", {"DISPLAY=" + xvfb.display(), "SDL_VIDEODRIVER=x11"});

    oztest::TempDir dir;
    int onvif_port = oztest::free_port(), rtsp_port = oztest::free_port();
    std::random_device rd;
    int udp_base = 30000 + (int)(rd() % 3000) * 8;
    const std::string live = "rtsp://127.0.0.1:" + std::to_string(rtsp_port) + "/screenlive";
    // The onvif.cfg encoder says what the stream is not (Main, 1920x1080,
    // 2048 kbit/s): rtsp.cfg's rule is what is encoded and reported.
    oztest::onvif_workdir(dir, R"(<?xml version="1.0" encoding="utf-8"?>
<config>
  <server_ip>127.0.0.1</server_ip>
  <http_port>@PORT@</http_port>
  <need_auth>0</need_auth>
  <log_enable>0</log_enable>
  <profile>
    <Name>Live</Name>
    <video_source><width>640</width><height>480</height></video_source>
    <video_encoder>
      <width>1920</width><height>1080</height><quality>4</quality><session_timeout>10</session_timeout>
      <framerate>25</framerate><encoding_interval>1</encoding_interval><bitrate_limit>2048</bitrate_limit>
      <encoding>H264</encoding><h264><gov_length>25</gov_length><h264_profile>Main</h264_profile></h264>
    </video_encoder>
    <stream_uri append_params="0">)" + live + R"(</stream_uri>
  </profile>
</config>
)", onvif_port);
    oztest::write_file(dir.file("rtsp.cfg"),
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n    <serverip>127.0.0.1</serverip>\n"
                       "    <rtsp_port>" + std::to_string(rtsp_port) + "</rtsp_port>\n    <udp_base_port>" +
                           std::to_string(udp_base) + "</udp_base_port>\n    <need_auth>0</need_auth>\n"
                           "    <output>\n        <url>screenlive</url>\n        <video>\n"
                           "            <codec>H264</codec>\n            <framerate>25</framerate>\n"
                           "            <bitrate>600</bitrate>\n        </video>\n    </output>\n</config>\n");
    auto start = [&] {
        oztest::Child svc({oztest::bin_dir() + "/ozsvc"}, dir.path(), {"DISPLAY=" + xvfb.display()});
        EXPECT_TRUE(oztest::wait_for_port(onvif_port)) << svc.output();
        EXPECT_TRUE(oztest::wait_for_port(rtsp_port)) << svc.output();
        return svc;
    };
    oztest::Child svc = start();

    // What rtsp.cfg encodes is reported: the screen's size, its bit rate,
    // the Constrained Baseline x264 makes unasked.
    EXPECT_EQ(media1_reported(onvif_port), "640x480 25 fps 600 kbit/s GOP 25 Baseline");
    EXPECT_EQ(probe(live), "h264,Constrained Baseline,640,480,25/1\n");

    // A recorder's Set: a player of the stream ends (it would connect
    // again), the next one gets the new stream.
    oztest::Child watcher({"ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", live, "-f", "null", "-"});
    std::this_thread::sleep_for(oztest::scaled(2s));
    ASSERT_TRUE(watcher.running()) << watcher.output();
    std::string set = soap(onvif_port, "media_service",
                           media1_set("VideoEncoderConfigurationToken_1", 320, 240, 15, 256, 30, "Main"));
    ASSERT_EQ(soaptest::xpath(set, "count(//*[local-name()='SetVideoEncoderConfigurationResponse'])"), "1") << set;
    for (auto until = std::chrono::steady_clock::now() + oztest::scaled(15s);
         watcher.running() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(watcher.running()) << "the old stream's player goes on";
    EXPECT_EQ(probe(live), "h264,Main,320,240,15/1\n");
    EXPECT_EQ(media1_reported(onvif_port), "320x240 15 fps 256 kbit/s GOP 30 Main");

    // The bit rate on the wire is the one set (rate control keeps a
    // changing screen within its one-second buffer; far above it was the
    // fault). A loaded machine encodes fewer pictures: only the top counts.
    if (player.running()) {
        auto rec = oztest::run({"ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", live, "-t", "4", "-c", "copy",
                                "-f", "matroska", dir.file("rec.mkv")},
                               "", oztest::scaled(30s));
        ASSERT_EQ(rec.exit_code, 0) << rec.err;
        auto size = oztest::run({"ffprobe", "-v", "error", "-show_entries", "format=size,duration", "-of", "csv=p=0",
                                 dir.file("rec.mkv")});
        double bytes = 0, seconds = 0;
        ASSERT_EQ(sscanf(size.out.c_str(), "%lf,%lf", &seconds, &bytes), 2) << size.out;
        ASSERT_GT(seconds, 2.0);
        EXPECT_LT(bytes * 8 / seconds, 256000 * 1.5) << bytes << " bytes in " << seconds << " s";
    }

    // rtsp.cfg holds it, and a restart streams and reports the same.
    std::string cfg = oztest::read_file(dir.file("rtsp.cfg"));
    for (const char *line : {"<codec>H264</codec>", "<framerate>15</framerate>", "<bitrate>256</bitrate>",
                             "<width>320</width>", "<height>240</height>", "<gov_length>30</gov_length>",
                             "<profile>Main</profile>", "<need_auth>0</need_auth>"})
        EXPECT_NE(cfg.find(line), std::string::npos) << line << "\n" << cfg;
    svc.stop(SIGKILL);
    svc = start();
    EXPECT_EQ(probe(live), "h264,Main,320,240,15/1\n");
    EXPECT_EQ(media1_reported(onvif_port), "320x240 15 fps 256 kbit/s GOP 30 Main");

    // What the encoder cannot make is refused, and nothing changes.
    std::string ext = soap(onvif_port, "media_service",
                           media1_set("VideoEncoderConfigurationToken_1", 320, 240, 15, 256, 30, "Extended"));
    EXPECT_EQ(soaptest::fault_of(ext),
              "s:Sender|ter:InvalidArgVal|ter:ConfigModify|The configuration parameters are not possible to set")
        << ext;
    EXPECT_EQ(media1_reported(onvif_port), "320x240 15 fps 256 kbit/s GOP 30 Main");

    // Media2 likewise: High through its Set, reported by its Get.
    set = soap(onvif_port, "media2_service",
               std::string("<tr2:SetVideoEncoderConfiguration ") + k_tr2 +
                   "><tr2:Configuration token=\"VideoEncoderConfigurationToken_1\" GovLength=\"30\" Profile=\"High\">"
                   "<tt:Name>live</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding><tt:Resolution>"
                   "<tt:Width>320</tt:Width><tt:Height>240</tt:Height></tt:Resolution><tt:RateControl>"
                   "<tt:FrameRateLimit>15</tt:FrameRateLimit><tt:BitrateLimit>256</tt:BitrateLimit></tt:RateControl>"
                   "<tt:Quality>50</tt:Quality></tr2:Configuration></tr2:SetVideoEncoderConfiguration>");
    ASSERT_EQ(soaptest::xpath(set, "count(//*[local-name()='SetVideoEncoderConfigurationResponse'])"), "1") << set;
    EXPECT_EQ(probe(live), "h264,High,320,240,15/1\n");
    std::string got = soap(onvif_port, "media2_service", std::string("<tr2:GetVideoEncoderConfigurations ") + k_tr2 + "/>");
    EXPECT_EQ(soaptest::xpath(got, "string(//*[local-name()='Configurations'][1]/@Profile)"), "High") << got;

    // Tunnelling: the address of media2's RtspOverHttp and of media's
    // Transport HTTP is the stream on the ONVIF port, where it plays over
    // HTTP; the WebSocket address carries the same host and port.
    const std::string tunnel = "http://127.0.0.1:" + std::to_string(onvif_port) + "/screenlive";
    got = soap(onvif_port, "media2_service",
               std::string("<tr2:GetStreamUri ") + k_tr2 + "><tr2:Protocol>RtspOverHttp</tr2:Protocol>"
               "<tr2:ProfileToken>ProfileToken_1</tr2:ProfileToken></tr2:GetStreamUri>");
    EXPECT_EQ(soaptest::xpath(got, "string(//*[local-name()='Uri'])"), tunnel) << got;
    got = soap(onvif_port, "media_service",
               std::string("<trt:GetStreamUri ") + k_trt + "><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream>"
               "<tt:Transport><tt:Protocol>HTTP</tt:Protocol></tt:Transport></trt:StreamSetup>"
               "<trt:ProfileToken>ProfileToken_1</trt:ProfileToken></trt:GetStreamUri>");
    EXPECT_EQ(soaptest::xpath(got, "string(//*[local-name()='Uri'])"), tunnel) << got;
    EXPECT_EQ(probe("rtsp" + tunnel.substr(4), "http"), "h264,High,320,240,15/1\n");
    got = soap(onvif_port, "media2_service", std::string("<tr2:GetServiceCapabilities ") + k_tr2 + "/>");
    EXPECT_EQ(soaptest::xpath(got, "string(//*[local-name()='StreamingCapabilities']/@RTSPWebSocketUri)"),
              "ws://127.0.0.1:" + std::to_string(onvif_port) + "/websocket")
        << got;

    std::string node_modules = oztest::source_dir() + "/tests/node/node_modules";
    if (oztest::have_program("node") && access((node_modules + "/onvif").c_str(), R_OK) == 0) {
        auto r = oztest::run({"node", oztest::source_dir() + "/tests/onvif/handlers/onvif_media2_client.js",
                              node_modules, std::to_string(onvif_port), "anyone", "anything", "HTTP"},
                             "", oztest::scaled(30s));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(soaptest::facts_of(r.out)["streamUri"], tunnel) << r.out;
    }
}
