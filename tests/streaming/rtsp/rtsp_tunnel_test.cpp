// RTSP over HTTP and over WebSocket on the ONVIF HTTP port of a real ozsvc:
// ffprobe through the HTTP tunnel, the npm ws client through a WebSocket,
// and raw sockets for the pairing, base64 cutting, refusals and the limit
// of four sessions.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "foundation/base64.h"
#include "foundation/digest.h"
#include "oz_desktop.h"
#include "oz_http_peer.h"
#include "oz_screen_server.h"
#include "oz_test.h"

using namespace std::chrono_literals;

namespace {

class RtspTunnel : public ::testing::Test {
protected:
    void start(int http_max_users = 16, bool screen = false, const std::string &rtsp_extra = "")
    {
        oztest::ScreenServerOptions opt;
        opt.screen = screen;
        opt.http_max_users = http_max_users;
        opt.rtsp_extra = rtsp_extra;
        server_ = std::make_unique<oztest::ScreenServer>(opt);
        ASSERT_TRUE(server_->ok()) << server_->output();
        http_port_ = server_->http_port();
        rtsp_port_ = server_->rtsp_port();
    }

    std::string rtsp_url() const { return "rtsp://127.0.0.1:" + std::to_string(http_port_) + "/screenlive"; }

    int connect_http() const
    {
        int fd = oztest::tcp_connect(http_port_);
        EXPECT_GE(fd, 0);
        return fd;
    }

    // A tunnel GET connection for cookie; its 200 answer read. -1 when refused.
    int tunnel_get(const std::string &cookie) const
    {
        int fd = connect_http();
        oztest::send_all(fd, "GET /screenlive HTTP/1.1\r\nHost: 127.0.0.1\r\nx-sessioncookie: " + cookie +
                                 "\r\nAccept: application/x-rtsp-tunnelled\r\n\r\n");
        std::string head = read_head(fd);
        if (head.find("200 OK") == std::string::npos ||
            head.find("Content-Type: application/x-rtsp-tunnelled") == std::string::npos) {
            close(fd);
            return -1;
        }
        return fd;
    }

    int tunnel_post(const std::string &cookie) const
    {
        int fd = connect_http();
        oztest::send_all(fd, "POST /screenlive HTTP/1.1\r\nHost: 127.0.0.1\r\nx-sessioncookie: " + cookie +
                                 "\r\nContent-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\n");
        return fd;
    }

    std::string options(int cseq) const
    {
        return "OPTIONS " + rtsp_url() + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n";
    }

    static std::string b64(const std::string &text)
    {
        std::string out(text.size() * 2 + 8, '\0');
        int n = base64_encode(reinterpret_cast<const unsigned char *>(text.data()), (int)text.size(), out.data(),
                              (int)out.size());
        out.resize(n);
        return out;
    }

    // Bytes up to and including the end of a header block.
    static std::string read_head(int fd)
    {
        std::string out;
        while (out.find("\r\n\r\n") == std::string::npos) {
            std::string more = oztest::read_n(fd, 1);
            if (more.empty())
                break;
            out += more;
        }
        return out;
    }

    // True when the peer closes within the time (by default a scaled 5 s);
    // what came before is kept in got.
    static bool closed_by_peer(int fd, std::string *got = nullptr,
                               std::chrono::milliseconds within = oztest::scaled(5s))
    {
        auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0)
                return true;
            if (got)
                got->append(buf, n);
        }
        return false;
    }

    std::string ws_upgrade(const std::string &version, const std::string &connection,
                           const std::string &protocol = "rtsp.onvif.org") const
    {
        std::string r = "GET /screenlive HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: " +
                        connection + "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: " +
                        version + "\r\n";
        if (!protocol.empty())
            r += "Sec-WebSocket-Protocol: " + protocol + "\r\n";
        return r + "\r\n";
    }

    std::unique_ptr<oztest::ScreenServer> server_;
    int http_port_ = 0;
    int rtsp_port_ = 0;
};

TEST_F(RtspTunnel, FfprobeAndWebSocketClientPlayTheScreen)
{
    if (!oztest::have_program("ffprobe"))
        GTEST_SKIP() << "ffprobe missing";
    start(16, true);
    auto r = oztest::run({"ffprobe", "-v", "error", "-rtsp_transport", "http", "-select_streams", "v:0",
                          "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", rtsp_url()},
                         "", oztest::scaled(30s));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "h264,320,240\n");

    std::string mods = oztest::source_dir() + "/tests/node/node_modules";
    if (!oztest::have_program("node") || access((mods + "/ws").c_str(), F_OK) != 0)
        GTEST_SKIP() << "node or the ws package is missing";
    auto w = oztest::run({"node", oztest::fixture("streaming/ws_rtsp_client.js"), mods,
                          "ws://127.0.0.1:" + std::to_string(http_port_) + "/screenlive", rtsp_url(), "20"},
                         "", oztest::scaled(30s));
    EXPECT_EQ(w.exit_code, 0) << w.out << w.err;
    EXPECT_NE(w.out.find("\"protocol\":\"rtsp.onvif.org\""), std::string::npos) << w.out;
    EXPECT_NE(w.out.find("\"options\":\"RTSP/1.0 200 OK / DESCRIBE, SETUP, PLAY"), std::string::npos) << w.out;
    EXPECT_NE(w.out.find("\"play\":\"RTSP/1.0 200 OK\""), std::string::npos) << w.out;
    EXPECT_NE(w.out.find("\"rtp\":20"), std::string::npos) << w.out;
    EXPECT_NE(w.out.find("\"pong\":true"), std::string::npos) << w.out;
}

TEST_F(RtspTunnel, PostPairsByCookieAndWaitsForTheRestOfAQuartet)
{
    start();
    int get = tunnel_get("abc");
    ASSERT_GE(get, 0);
    int post = tunnel_post("abc");
    // Two requests in one stream, the first cut inside a base64 quartet.
    std::string text = b64(options(1)) + b64(options(2));
    size_t cut = 4 * 5 + 2;
    oztest::send_all(post, text.substr(0, cut));
    // A pause long enough for the server to read the first part alone.
    std::this_thread::sleep_for(oztest::scaled(300ms));
    oztest::send_all(post, text.substr(cut));
    std::string got;
    while (got.find("CSeq: 2") == std::string::npos) {
        std::string more = oztest::read_n(get, 1);
        if (more.empty())
            break;
        got += more;
    }
    EXPECT_EQ(got.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("CSeq: 1\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("CSeq: 2\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("Public: DESCRIBE"), std::string::npos) << got;

    // A POST whose cookie names no tunnel is closed without an answer.
    int stray = tunnel_post("nosuchcookie");
    std::string answer;
    EXPECT_TRUE(closed_by_peer(stray, &answer));
    EXPECT_EQ(answer, "");
    close(stray);
    close(post);
    close(get);
}

// The connection pool holds four units: every round takes three, so a
// replaced POST that kept its unit would starve the second round.
TEST_F(RtspTunnel, SecondPostReplacesTheFirstWithoutLeakingUnits)
{
    start(4);
    for (int round = 0; round < 4; round++) {
        std::string cookie = "round" + std::to_string(round);
        int get = tunnel_get(cookie);
        ASSERT_GE(get, 0) << "round " << round;
        int first = tunnel_post(cookie);
        std::this_thread::sleep_for(oztest::scaled(100ms));
        int second = tunnel_post(cookie);
        EXPECT_TRUE(closed_by_peer(first)) << "round " << round;
        oztest::send_all(second, b64(options(7)));
        std::string got = oztest::read_n(get, 16);
        EXPECT_EQ(got.rfind("RTSP/1.0 200 OK", 0), 0u) << "round " << round << ": " << got;
        // TEARDOWN ends the session, which lets go of both of its connections.
        oztest::send_all(second, b64("TEARDOWN " + rtsp_url() + " RTSP/1.0\r\nCSeq: 8\r\n\r\n"));
        EXPECT_TRUE(closed_by_peer(get)) << "round " << round;
        EXPECT_TRUE(closed_by_peer(second)) << "round " << round;
        close(first);
        close(second);
        close(get);
    }
}

TEST_F(RtspTunnel, WebSocketUpgradeRefusals)
{
    start();
    struct Case {
        const char *what;
        std::string request;
        const char *answer;     // expected start of what comes back before the close
    } cases[] = {
        {"version 8", ws_upgrade("8", "Upgrade"), "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\n\r\n"},
        {"connection list", ws_upgrade("13", "keep-alive, Upgrade"), ""},
        {"no protocol", ws_upgrade("13", "Upgrade", ""), ""},
        {"HTTP/1.0", "GET /x HTTP/1.0\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a2V5\r\n"
                     "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: rtsp.onvif.org\r\n\r\n", ""},
    };
    for (const auto &c : cases) {
        int fd = connect_http();
        oztest::send_all(fd, c.request);
        std::string got;
        EXPECT_TRUE(closed_by_peer(fd, &got)) << c.what;
        EXPECT_EQ(got, c.answer) << c.what;
        close(fd);
    }
    // The accepted form answers with the RFC 6455 accept value and the protocol.
    int fd = connect_http();
    oztest::send_all(fd, ws_upgrade("13", "upgrade"));
    std::string head = read_head(fd);
    EXPECT_EQ(head, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: rtsp.onvif.org\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n");
    close(fd);
}

std::string md5_hex(const std::string &text)
{
    unsigned char d[MD5_DIGEST_LEN];
    md5_digest(text.data(), (uint32_t)text.size(), d);
    char hex[2 * MD5_DIGEST_LEN + 1];
    digest_to_hex(d, MD5_DIGEST_LEN, hex);
    return hex;
}

// Logs in on an RTSP connection: OPTIONS, answered 401, then again with
// the Digest answer. True when that is answered 200.
bool rtsp_login(int fd)
{
    oztest::send_all(fd, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    std::string r = oztest::read_response(fd);
    size_t at = r.find("nonce=\"");
    if (at == std::string::npos)
        return false;
    std::string nonce = r.substr(at + 7, r.find('"', at + 7) - at - 7);
    std::string ha1 = md5_hex("admin:tovarindesoft:secret"), ha2 = md5_hex("OPTIONS:*");
    oztest::send_all(fd, "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\nAuthorization: Digest username=\"admin\", "
                         "realm=\"tovarindesoft\", nonce=\"" + nonce + "\", uri=\"*\", response=\"" +
                             md5_hex(ha1 + ":" + nonce + ":" + ha2) + "\"\r\n\r\n");
    return oztest::read_response(fd).find("200 OK") != std::string::npos;
}

// A masked WebSocket binary frame (clients mask, RFC 6455 5.3) of text.
std::string ws_frame(const std::string &text)
{
    std::string f = "\x82";
    f += (char)(0x80 | text.size());
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(mask, 4);
    for (size_t i = 0; i < text.size(); i++)
        f += (char)(text[i] ^ mask[i % 4]);
    return f;
}

// Every carrier takes one of the four sessions: two WebSockets and two
// HTTP tunnels that do not log in give way, one by one, to clients that
// do, and are told "453 Not Enough Bandwidth" (they asked nothing: without
// a CSeq) before they are let go. Once four have logged in, a fifth
// WebSocket or tunnel is still taken in and its first request answered
// 453 with its CSeq, as an RTSP connection's is.
TEST_F(RtspTunnel, FifthCarrierIsRefused)
{
    start(16, false, "<need_auth>1</need_auth><user><username>admin</username><password>secret</password></user>");
    std::vector<int> carriers;
    for (int i = 0; i < 2; i++) {
        int fd = connect_http();
        oztest::send_all(fd, ws_upgrade("13", "Upgrade"));
        EXPECT_NE(read_head(fd).find("101 Switching Protocols"), std::string::npos);
        carriers.push_back(fd);
    }
    for (int i = 0; i < 2; i++) {
        int fd = tunnel_get("held" + std::to_string(i));
        EXPECT_GE(fd, 0);
        carriers.push_back(fd);
    }
    std::vector<int> logged_in;
    for (int i = 0; i < 4; i++) {
        int fd = oztest::tcp_connect(rtsp_port_);
        EXPECT_TRUE(rtsp_login(fd)) << i;
        logged_in.push_back(fd);
    }
    for (int fd : carriers) {
        std::string got;
        EXPECT_TRUE(closed_by_peer(fd, &got));
        EXPECT_NE(got.find("RTSP/1.0 453 Not Enough Bandwidth\r\n"), std::string::npos) << got;
        EXPECT_EQ(got.find("CSeq"), std::string::npos) << got;
        close(fd);
    }

    int ws = connect_http();
    oztest::send_all(ws, ws_upgrade("13", "Upgrade"));
    EXPECT_NE(read_head(ws).find("101 Switching Protocols"), std::string::npos);
    oztest::send_all(ws, ws_frame(options(7)));
    std::string got;
    EXPECT_TRUE(closed_by_peer(ws, &got));
    EXPECT_NE(got.find("RTSP/1.0 453 Not Enough Bandwidth\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("CSeq: 7\r\n"), std::string::npos) << got;
    close(ws);

    int get = tunnel_get("fifth");
    ASSERT_GE(get, 0);
    int post = tunnel_post("fifth");
    oztest::send_all(post, b64(options(8)));
    got.clear();
    EXPECT_TRUE(closed_by_peer(get, &got));
    EXPECT_EQ(got.rfind("RTSP/1.0 453 Not Enough Bandwidth\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("CSeq: 8\r\n"), std::string::npos) << got;
    close(get);
    close(post);

    int tcp = oztest::tcp_connect(rtsp_port_);
    oztest::send_all(tcp, "OPTIONS rtsp://127.0.0.1/ RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    got.clear();
    EXPECT_TRUE(closed_by_peer(tcp, &got));
    EXPECT_EQ(got.rfind("RTSP/1.0 453 Not Enough Bandwidth\r\n", 0), 0u) << got;
    close(tcp);
    for (int fd : logged_in)
        close(fd);
}

} // namespace
