// The npm onvif client reads the fixture device from a small test server that
// answers with the codec's writers (a stand-in for the request handlers).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "oz_test.h"
#include "schema_fixture.h"
#include "onvif/schema/onvif_schema_engine.h"

using namespace schema_test;

namespace {

// The reply body for one request (path and operation element), built with
// the codec's writers; replies that the request handlers build around
// fragments are composed here the same way.
std::string reply_body(const std::string &path, XML_NODE *op, int *status)
{
    // One scratch buffer serves each writer call in this function. Every branch copies its bytes
    // into a std::string before the buffer is written again, which is what lets the profile and
    // node loops reuse it.
    std::vector<char> buf(128 * 1024);
    char *b = buf.data();
    const int n = (int)buf.size();
    std::string name = op ? op->name : "";
    // The request element may carry a namespace prefix, so "tds:GetScopes" is compared as
    // "GetScopes". A name without a colon stays as it is.
    if (auto colon = name.find(':'); colon != std::string::npos)
        name = name.substr(colon + 1);
    // GetProfiles and GetStreamUri exist in both media services under the same local name, so only
    // the request path tells them apart. In the chain below the media2 branch has to come before
    // the plain one, or it would not be reached.
    const bool media2 = path.find("media2") != std::string::npos;
    // Starts negative so that an operation matching no branch ends in the fault below. A writer
    // that returns a negative error code takes the same way out.
    int len = -1;
    std::string text;
    static const int all = 0;
    if (name == "GetSystemDateAndTime") {
        int frag = build_tt_SystemDateTime(b, n, &g_sdt);
        // The writer supplies the part in front of UTCDateTime. The clock is fixed at 2024-03-01
        // 10:00:00 so that the test can compare the client's dateTime with a constant.
        text = "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>" + std::string(b, frag) +
               "<tt:UTCDateTime><tt:Time><tt:Hour>10</tt:Hour><tt:Minute>0</tt:Minute><tt:Second>0</tt:Second></tt:Time>"
               "<tt:Date><tt:Year>2024</tt:Year><tt:Month>3</tt:Month><tt:Day>1</tt:Day></tt:Date></tt:UTCDateTime>"
               "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>";
        return text;
    } else if (name == "GetCapabilities") {
        len = build_tds_GetCapabilities_rly(codec_ctx(), b, n, &all);
    } else if (name == "GetServices") {
        int include = onvif_is_true(xml_path_text(op, "IncludeCapability"));
        len = build_tds_GetServices_rly(codec_ctx(), b, n, &include);
    } else if (name == "GetScopes") {
        len = build_tds_GetScopes_rly(codec_ctx(), b, n, nullptr);
    } else if (name == "GetProfiles" && media2) {
        onvif_GetProfilesRequest r = {};
        parse_tr2_GetProfiles(op, &r);
        len = build_tr2_GetProfiles_rly(codec_ctx(), b, n, &r);
    } else if (name == "GetProfiles") {
        text = "<trt:GetProfilesResponse>";
        for (const onvif_profile *p = onvif_get_model()->profiles; p; p = p->next) {
            // The writer emits only the children of a profile. The enclosing element with its
            // token and fixed attributes is added here, once for each profile in the model's list.
            int frag = build_tt_Profile(b, n, p);
            text += std::string("<trt:Profiles token=\"") + p->token + "\" fixed=\"" + so_bool_str(p->fixed) + "\">" +
                    std::string(b, frag) + "</trt:Profiles>";
        }
        return text + "</trt:GetProfilesResponse>";
    } else if (name == "GetVideoSources") {
        return "<trt:GetVideoSourcesResponse><trt:VideoSources token=\"VideoSource_1\"><tt:Framerate>30</tt:Framerate>"
               "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution></trt:VideoSources>"
               "</trt:GetVideoSourcesResponse>";
    } else if (name == "GetStreamUri" && media2) {
        // The two GetStreamUri writers differ in their argument: this one takes the address text
        // alone, the older service's one takes the whole media URI record.
        len = build_tr2_GetStreamUri_rly(codec_ctx(), b, n, g_media_uri.Uri);
    } else if (name == "GetStreamUri") {
        len = build_trt_GetStreamUri_rly(codec_ctx(), b, n, &g_media_uri);
    } else if (name == "GetImagingSettings") {
        onvif_VideoSourceTokenRequest r = {};
        rd_text(op, "VideoSourceToken", r.VideoSourceToken, sizeof(r.VideoSourceToken));
        len = build_timg_GetImagingSettings_rly(codec_ctx(), b, n, &r);
    } else if (name == "GetNodes") {
        text = "<tptz:GetNodesResponse>";
        for (const onvif_PTZNodeNode *nd = onvif_get_model()->ptz_node; nd; nd = nd->next) {
            int frag = build_tt_PTZNode(b, n, &nd->PTZNode);
            text += std::string("<tptz:PTZNode token=\"") + nd->PTZNode.token + "\" FixedHomePosition=\"" +
                    so_bool_str(nd->PTZNode.FixedHomePosition) + "\">" + std::string(b, frag) + "</tptz:PTZNode>";
        }
        return text + "</tptz:GetNodesResponse>";
    } else if (name == "GetStatus") {
        char token[100] = "";
        rd_text(op, "ProfileToken", token, sizeof(token));
        len = build_tptz_GetStatus_rly(codec_ctx(), b, n, token);
    }
    if (len < 0) {
        *status = 400;
        // Faults get a buffer of their own, sized by the codec's constant, because this writer is
        // given no length to stay within.
        std::vector<char> fault(ONVIF_FAULT_BUF_SIZE);
        int f = build_s_Fault_rly(fault.data(), "s:Receiver", "ter:ActionNotSupported", nullptr, "Action Not Implemented", nullptr);
        // The leading \x01 tells serve() not to wrap the text in a second envelope. XML 1.0 does
        // not allow that character, so an ordinary reply cannot begin with it.
        return std::string("\x01") + std::string(fault.data(), f);    // a whole envelope already
    }
    return std::string(b, len);
}

// A one-connection-at-a-time HTTP server on 127.0.0.1 (kernel-chosen port).
class test_server {
public:
    test_server()
    {
        // The socket is listening and port_ is set before the thread starts, so port() is valid as
        // soon as the constructor returns and an early client waits in the backlog.
        fd_ = oztest::listen_loopback(16, &port_);
        thread_ = std::thread([this] { run(); });
    }
    ~test_server()
    {
        // The order matters: raise the flag, wait for the thread, then close. Closing first would
        // leave run() polling a descriptor that is closed or already reused.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    std::vector<std::string> ops;

private:
    void run()
    {
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            // The 100 ms limit lets an idle loop look at stop_ again, which bounds how long the
            // destructor waits when no request is being served.
            if (poll(&p, 1, 100) <= 0)
                continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c >= 0) {
                serve(c);
                close(c);
            }
        }
    }

    void serve(int c)
    {
        std::string req;
        char tmp[8192];
        size_t body_at = std::string::npos, want = 0;
        while (true) {
            pollfd p = {c, POLLIN, 0};
            // Each wait for data is limited to 5 seconds. A client that goes quiet or hangs up is
            // dropped without a reply, so it does not hold the only server thread.
            if (poll(&p, 1, 5000) <= 0)
                return;
            ssize_t r = recv(c, tmp, sizeof(tmp), 0);
            if (r <= 0)
                return;
            req.append(tmp, r);
            // The blank line can be split between two reads, so the search runs over everything
            // received so far until it succeeds once. The 4 added below skips the CR LF CR LF
            // itself.
            if (body_at == std::string::npos && (body_at = req.find("\r\n\r\n")) != std::string::npos) {
                body_at += 4;
                std::string head = req.substr(0, body_at);
                // Header names are case-insensitive. Only this copy is lowered; the request keeps
                // its case for the path and the XML.
                for (auto &ch : head)
                    ch = (char)tolower((unsigned char)ch);
                size_t cl = head.find("content-length:");
                // 15 is the length of "content-length:", and strtoul skips the space after it.
                // Without the header the body counts as empty.
                want = cl == std::string::npos ? 0 : strtoul(head.c_str() + cl + 15, nullptr, 10);
            }
            // With 200 bytes of headers and a Content-Length of 500, reading goes on until 700
            // bytes have arrived, however the client splits them.
            if (body_at != std::string::npos && req.size() >= body_at + want)
                break;
        }
        // Takes what stands between the first two spaces of the request line, so "POST
        // /onvif/media2_service HTTP/1.1" gives "/onvif/media2_service".
        std::string path = req.substr(req.find(' ') + 1);
        path = path.substr(0, path.find(' '));
        doc d(req.substr(body_at, want));
        XML_NODE *op = d.body_child();
        ops.push_back(op ? op->name : "?");
        int status = 200;
        std::string body = reply_body(path, op, &status);
        std::string xml = body[0] == '\x01' ? body.substr(1) : envelope(body, false);
        // Connection: close matches run(), which closes the socket after a single reply, so the
        // client must open a new connection for its next request.
        std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Bad Request") +
                           "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
                           std::to_string(xml.size()) + "\r\nConnection: close\r\n\r\n";
        std::string all = head + xml;
        // MSG_NOSIGNAL turns a client that has already gone into a failed send instead of a
        // SIGPIPE that would end the test process.
        send(c, all.data(), all.size(), MSG_NOSIGNAL);
    }

    int fd_ = -1;
    int port_ = 0;
    // Set by the thread that destroys the server and read by the server thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string node_modules()
{
    return oztest::source_dir() + "/tests/node/node_modules";
}

} // namespace

// What the client read, as the flat lines the script prints for each value.
class SchemaPeer : public ::testing::TestWithParam<int> {};

TEST_P(SchemaPeer, NpmOnvifClientReadsTheFixtureDevice)
{
    if (!oztest::have_program("node") || access((node_modules() + "/onvif").c_str(), R_OK) != 0)
        GTEST_SKIP() << "node or the npm onvif client is missing (scripts/install-deps.sh installs them)";
    // The model has to be filled before the server exists, because its thread reads the model
    // while answering.
    load_fixture();
    test_server server;
    // The script receives the module directory, the port and the test parameter, in that order,
    // and is given 30 seconds.
    auto r = oztest::run({"node", oztest::source_dir() + "/tests/onvif/schema/onvif_peer_client.js", node_modules(),
                          std::to_string(server.port()), std::to_string(GetParam())},
                         "", std::chrono::seconds(30));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string &o = r.out;
    // Looks for a substring anywhere in the output, so the order in which the script prints its
    // values does not matter.
    auto has = [&](const std::string &s) { return o.find(s) != std::string::npos; };

    EXPECT_TRUE(has("\"dateTime\":\"2024-03-01T10:00:00.000Z\"")) << o;
    // Capabilities and services with their addresses and versions.
    EXPECT_TRUE(has("\"XAddr\":\"http://127.0.0.1:8000/onvif/media_service\"")) << o;
    EXPECT_TRUE(has("\"maximumNumberOfProfiles\":10")) << o;
    EXPECT_TRUE(has("\"namespace\":\"http://www.onvif.org/ver20/media/wsdl\"")) << o;
    EXPECT_TRUE(has("\"XAddr\":\"http://127.0.0.1:8000/onvif/media2_service\"")) << o;
    EXPECT_TRUE(has("\"major\":23,\"minor\":6")) << o;
    // Scopes with their decoded items.
    EXPECT_TRUE(has("\"scopeItem\":\"onvif://www.onvif.org/name/Screen&Co\"")) << o;
    EXPECT_TRUE(has("\"scopeDef\":\"Fixed\",\"scopeItem\":\"onvif://www.onvif.org/Profile/Streaming\"")) << o;
    // Profiles, stream address, imaging settings, PTZ nodes and status.
    EXPECT_TRUE(has("\"token\":\"Profile_1\"")) << o;
    // The angle brackets here and the ampersands in the next name and the stream address must have
    // been escaped on the wire and decoded by the client.
    EXPECT_TRUE(has("\"name\":\"Screen <main>\"")) << o;
    EXPECT_TRUE(has("\"name\":\"Main & HD\"")) << o;
    EXPECT_TRUE(has("\"width\":1920,\"height\":1080")) << o;
    EXPECT_TRUE(has("rtsp://192.0.2.20:554/screenlive?w=1920&h=1080")) << o;
    EXPECT_TRUE(has("\"brightness\":55")) << o;
    EXPECT_TRUE(has("\"irCutFilter\":\"AUTO\"")) << o;
    EXPECT_TRUE(has("\"crGain\":12,\"cbGain\":34")) << o;
    EXPECT_TRUE(has("\"PTZNodeToken_1\":{\"name\":\"Screen PTZ\"")) << o;
    EXPECT_TRUE(has("\"maximumNumberOfPresets\":100")) << o;
    EXPECT_TRUE(has("\"position\":{\"x\":0,\"y\":0,\"zoom\":0},\"moveStatus\":{\"panTilt\":\"IDLE\",\"zoom\":\"IDLE\"}")) << o;
    // Checked in both directions: parameter 1 must report media2 as true, and parameter 0 must
    // not.
    EXPECT_EQ(o.find("\"media2\":true") != std::string::npos, GetParam() == 1) << o;
}

INSTANTIATE_TEST_SUITE_P(MediaAndMedia2, SchemaPeer, ::testing::Values(0, 1));
