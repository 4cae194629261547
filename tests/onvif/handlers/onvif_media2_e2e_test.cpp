// A Profile T recorder's road through media2 against a real ozsvc that
// captures its own Xvfb screen, in a network namespace of its own: curl and
// xmllint read the profiles and stream addresses, ffprobe plays them (RTSP,
// RTSPS with the test CA, H.265 after a media2 encoder change), and the npm
// onvif client, which prefers media2 when GetServices lists it, connects,
// lists the profiles and gets an address that plays.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>

#include "oz_desktop.h"
#include "oz_http_peer.h"
#include "oz_netns.h"
#include "oz_onvif_env.h"
#include "oz_test.h"
#include "soap_fixture.h"

using namespace std::chrono_literals;

namespace {

// Posts one media2 operation without credentials and returns the answer's body. The operation
// element declares only the tr2 prefix, so children may use it freely, while tt has to be declared
// by the envelope. A fault comes back as a body like any other; callers find out by what their
// XPath reads from it.
std::string soap(int port, const std::string &op, const std::string &children)
{
    auto r = oztest::curl({"-s", "--max-time", "10", "-H", "Content-Type: application/soap+xml",
                           "--data-binary",
                           soaptest::envelope("<tr2:" + op + " xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\">" +
                                              children + "</tr2:" + op + ">"),
                           "http://127.0.0.1:" + std::to_string(port) + "/onvif/media2_service"});
    return soaptest::body_of(r);
}

// Elements are matched by local name, whatever prefix the server picks. XPath's string() of no
// node is empty, so a fault in place of an address gives "" and the caller's check of the address
// fails.
std::string stream_uri(int port, const std::string &protocol, const std::string &profile)
{
    return soaptest::xpath(soap(port, "GetStreamUri",
                                "<tr2:Protocol>" + protocol + "</tr2:Protocol><tr2:ProfileToken>" + profile +
                                    "</tr2:ProfileToken>"),
                           "string(//*[local-name()='Uri'])");
}

// "codec,width,height" of the first video stream ffprobe finds.
oztest::RunResult probe(const std::string &url, const std::vector<std::string> &tls = {})
{
    // Tcp carries the media inside the RTSP connection itself, so no UDP port has to be reached.
    // The result is returned whole, so that a caller can tell a failed ffprobe by its exit code
    // and show its error text.
    std::vector<std::string> argv = {"ffprobe", "-v", "error", "-rtsp_transport", "tcp"};
    argv.insert(argv.end(), tls.begin(), tls.end());
    for (const char *a : {"-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0"})
        argv.push_back(a);
    argv.push_back(url);
    return oztest::run(argv, "", 30s);
}

// A plain text search, not a JSON parser: it matches only a quoted value with no space after the
// colon, and gives "" for a missing key, a bare number or a bare true. The value must hold no
// escaped quote, since it ends at the next one.
std::string fact(const std::string &json, const std::string &key)
{
    size_t k = json.find("\"" + key + "\":\"");
    if (k == std::string::npos)
        return "";
    // The 4 are the two quotes round the key, the colon and the value's opening quote: for media2
    // the match is 6 + 4 = 10 characters long, and k then stands on the first character of the
    // value.
    k += key.size() + 4;
    return json.substr(k, json.find('"', k) - k);
}

} // namespace

// The steps build on each other: the profile and encoder tokens read first address every later
// request, and the change to H.265 stays in force for the npm client at the end, whose address
// must therefore play as hevc.
TEST(OnvifMedia2E2E, ProfileTRecorderPlaysRtspRtspsAndH265)
{
    std::string node_modules = oztest::source_dir() + "/tests/node/node_modules";
    for (const char *p : {"node", "ffprobe", "ffmpeg", "curl", "xmllint", "Xvfb", "openssl"})
        if (!oztest::have_program(p))
            GTEST_SKIP() << p << " missing";
    if (access((node_modules + "/onvif").c_str(), R_OK) != 0)
        GTEST_SKIP() << "the npm onvif client is missing (scripts/install-deps.sh installs it)";
    // Entered before a port is chosen or a process started: children inherit the namespace, so the
    // server, Xvfb and the clients share one loopback.
    ASSERT_TRUE(oztest::enter_private_netns());

    oztest::Xvfb xvfb("320x240x24");
    ASSERT_TRUE(xvfb.ok());
    oztest::XPainter painter(xvfb.display());
    ASSERT_TRUE(painter.ok());
    painter.rect(0, 0, 320, 240, 0x00FF00);

    oztest::TempDir dir;
    oztest::TestCerts certs;
    ASSERT_TRUE(oztest::make_test_certs(dir.path(), &certs));
    int onvif_port = oztest::free_port(), rtsp_port = oztest::free_port(), rtsps_port = oztest::free_port();
    std::random_device rd;
    // Gives 30000 to 53992 in steps of 8, so the base is always even, as RTP ports are by
    // convention.
    int udp_base = 30000 + (int)(rd() % 3000) * 8;
    const std::string encoder = R"(<video_encoder>
      <width>320</width><height>240</height><quality>4</quality><session_timeout>10</session_timeout>
      <framerate>25</framerate><encoding_interval>1</encoding_interval><bitrate_limit>2048</bitrate_limit>
      <encoding>H264</encoding><h264><gov_length>25</gov_length><h264_profile>Main</h264_profile></h264>
    </video_encoder>)";
    // The first profile streams the live screen with the query of its
    // encoder; the second has the default address of the file source.
    oztest::onvif_workdir(dir, R"(<?xml version="1.0" encoding="utf-8"?>
<config>
  <server_ip>127.0.0.1</server_ip>
  <http_port>@PORT@</http_port>
  <need_auth>0</need_auth>
  <log_enable>0</log_enable>
  <profile>
    <Name>Live</Name>
    <video_source><width>320</width><height>240</height></video_source>)" + encoder + R"(
    <stream_uri append_params="1">rtsp://127.0.0.1:)" + std::to_string(rtsp_port) + R"(/screenlive</stream_uri>
  </profile>
  <profile>
    <Name>File</Name>
    <video_source><width>320</width><height>240</height></video_source>)" + encoder + R"(
  </profile>
</config>
)", onvif_port);
    // RTSPS gets a port of its own and the certificate made above. The output rule names a codec
    // and a rate but no size.
    oztest::write_file(dir.file("rtsp.cfg"),
                       "<config><serverip>127.0.0.1</serverip><rtsp_port>" + std::to_string(rtsp_port) +
                           "</rtsp_port><udp_base_port>" + std::to_string(udp_base) +
                           "</udp_base_port><need_auth>0</need_auth><rtsps_enable>1</rtsps_enable><rtsps_port>" +
                           std::to_string(rtsps_port) + "</rtsps_port><rtsps_cert>" + certs.cert +
                           "</rtsps_cert><rtsps_key>" + certs.key +
                           "</rtsps_key><output><url>screenlive</url><video><codec>H264</codec>"
                           "<framerate>25</framerate></video></output></config>\n");
    // The name matters: the second profile has no stream_uri, and its address is expected to end
    // in /test.mp4. Without yuv420p, libx264 would keep the test source's RGB as 4:4:4, which many
    // players cannot decode.
    auto file = oztest::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=4", "-c:v",
                             "libx264", "-pix_fmt", "yuv420p", dir.file("test.mp4")});
    ASSERT_EQ(file.exit_code, 0) << file.err;

    oztest::Child svc({oztest::bin_dir() + "/ozsvc"}, dir.path(), {"DISPLAY=" + xvfb.display()});
    ASSERT_TRUE(oztest::wait_for_port(onvif_port)) << svc.output();
    ASSERT_TRUE(oztest::wait_for_port(rtsp_port)) << svc.output();

    auto profiles = soap(onvif_port, "GetProfiles", "<tr2:Type>All</tr2:Type>");
    // Asserted before the tokens are read, because they are picked by position: the first profile
    // is the live screen, the second the file.
    ASSERT_EQ(soaptest::xpath(profiles, "count(//*[local-name()='Profiles'])"), "2") << profiles;
    const std::string live = soaptest::xpath(profiles, "string(//*[local-name()='Profiles'][1]/@token)");
    const std::string plain = soaptest::xpath(profiles, "string(//*[local-name()='Profiles'][2]/@token)");
    const std::string enc = soaptest::xpath(profiles, "string(//*[local-name()='Profiles'][1]//*[local-name()="
                                                      "'VideoEncoder']/@token)");

    // RTSP: the live screen as H.264.
    std::string uri = stream_uri(onvif_port, "RTSP", live);
    // The query follows the path with "&", not "?", and repeats the profile's encoder: H264 at
    // 320x240. Host and port are left to the probe, which has to connect to them.
    EXPECT_NE(uri.find("/screenlive&t=unicast&p=rtsp&ve=H264&w=320&h=240"), std::string::npos) << uri;
    auto p = probe(uri);
    EXPECT_EQ(p.exit_code, 0) << p.err;
    EXPECT_EQ(p.out, "h264,320,240\n");

    // RTSPS: the file source over TLS, verified against the test CA.
    uri = stream_uri(onvif_port, "RtspsUnicast", plain);
    // rfind from position 0 is a prefix test: scheme, TLS port and file name must match, and
    // whatever follows is accepted.
    EXPECT_EQ(uri.rfind("rtsps://127.0.0.1:" + std::to_string(rtsps_port) + "/test.mp4", 0), 0u) << uri;
    // With tls_verify on, the handshake fails unless the certificate leads to this CA, so exit
    // code 0 also proves that the server presents the configured one.
    p = probe(uri, {"-ca_file", certs.ca, "-tls_verify", "1"});
    EXPECT_EQ(p.exit_code, 0) << p.err << svc.output();
    EXPECT_EQ(p.out.rfind("h264,", 0), 0u) << p.out;

    // H.265 through media2: the options offer it, the stream follows.
    auto set = soap(onvif_port, "SetVideoEncoderConfiguration",
                    "<tr2:Configuration token=\"" + enc + "\"><tt:Name>hevc</tt:Name><tt:Encoding>H265</tt:Encoding>"
                    "<tt:Resolution><tt:Width>320</tt:Width><tt:Height>240</tt:Height></tt:Resolution>"
                    "<tt:Quality>50</tt:Quality></tr2:Configuration>");
    ASSERT_EQ(soaptest::xpath(set, "count(//*[local-name()='SetVideoEncoderConfigurationResponse'])"), "1") << set;
    // Asked for again, since the codec is part of the address: the uri fetched before the change
    // still says ve=H264.
    uri = stream_uri(onvif_port, "RTSP", live);
    EXPECT_NE(uri.find("&ve=H265&w=320&h=240"), std::string::npos) << uri;
    p = probe(uri);
    EXPECT_EQ(p.exit_code, 0) << p.err;
    // ffprobe's name for H.265 is hevc.
    EXPECT_EQ(p.out, "hevc,320,240\n");

    // The npm client turns to media2 and its address plays.
    auto r = oztest::run({"node", oztest::source_dir() + "/tests/onvif/handlers/onvif_media2_client.js", node_modules,
                          std::to_string(onvif_port), "anyone", "anything"},
                         "", 30s);
    // Asserted first, because the facts below are read from the output of a client that finished.
    ASSERT_EQ(r.exit_code, 0) << r.err << "\n" << svc.output();
    EXPECT_EQ(fact(r.out, "media2"), "true") << r.out;
    EXPECT_EQ(fact(r.out, "profiles"), "2");
    // The client is expected to settle on the first listed profile, the live one, and on its
    // encoder.
    EXPECT_EQ(fact(r.out, "profileToken"), live);
    EXPECT_EQ(fact(r.out, "encoder"), enc);
    p = probe(fact(r.out, "streamUri"));
    EXPECT_EQ(p.exit_code, 0) << p.err;
    EXPECT_EQ(p.out, "hevc,320,240\n");
}
