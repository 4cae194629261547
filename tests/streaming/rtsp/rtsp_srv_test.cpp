// RTSP server core against real peers: curl, openssl s_client, socat and
// raw sockets for byte-exact input, and a local HTTP hook receiver.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/digest.h"
#include "foundation/log.h"
#include "streaming/rtsp/media_pusher_list.h"
#include "oz_http_peer.h"
#include "oz_onvif_env.h"
#include "oz_test.h"
#include "oz_time.h"
#include "streaming/rtsp/rtsp_msg.h"
#include "streaming/rtsp/rtsp_play.h"
#include "streaming/rtsp/rtsp_reply.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/rtsp_setup.h"
#include "streaming/rtsp/rtsp_srv.h"

using namespace std::chrono_literals;

namespace {

// A TCP connection to the server with line-level helpers.
class Conn {
public:
    explicit Conn(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Conn()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void send_all(const std::string &s) const
    {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t r = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (r <= 0)
                return;
            done += (size_t)r;
        }
    }
    // Everything that arrives within `wait`, stopping early once the text holds
    // `responses` complete responses or the peer closed. closed() tells which.
    std::string read(int responses = 1, std::chrono::milliseconds wait = 3000ms)
    {
        auto end = std::chrono::steady_clock::now() + wait;
        while (count(buf_) < responses && !closed_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, (int)left.count()) <= 0)
                break;
            char tmp[4096];
            ssize_t r = recv(fd_, tmp, sizeof(tmp), 0);
            if (r <= 0)
                closed_ = true;
            else
                buf_.append(tmp, (size_t)r);
        }
        std::string out;
        out.swap(buf_);
        return out;
    }
    // True when the server has closed the connection (waits up to `wait`).
    bool closed(std::chrono::milliseconds wait = 3000ms)
    {
        read(1000, wait);
        return closed_;
    }

private:
    static int count(const std::string &s)
    {
        int n = 0;
        for (size_t p = 0; (p = s.find("\r\n\r\n", p)) != std::string::npos; p += 4)
            n++;
        return n;
    }
    int fd_ = -1;
    bool closed_ = false;
    std::string buf_;
};

std::string options(int cseq, const std::string &url = "*")
{
    return "OPTIONS " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\nUser-Agent: test\r\n\r\n";
}

// A hook receiver: the HTTP test server answering every request with one
// status and keeping the request bodies (the form fields) it saw.
class HookServer {
public:
    explicit HookServer(int status)
        : status_(status), srv_([this](HTTP_CLN *cln, HTTP_MSG *msg) {
              if (msg) {
                  const char *body = http_get_ctt(msg);
                  std::lock_guard<std::mutex> g(m_);
                  bodies_.push_back(body ? body : "");
              }
              return oztest::HttpTestServer::respond(cln, msg, status_, "");
          })
    {
    }
    std::string url(const char *path) const { return "http://127.0.0.1:" + std::to_string(srv_.port()) + path; }
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> g(m_);
        return bodies_;
    }

private:
    int status_;
    std::mutex m_;
    std::vector<std::string> bodies_;
    oztest::HttpTestServer srv_;
};

class RtspServer : public ::testing::Test {
protected:
    void TearDown() override { rtsp_stop(); }

    // Starts the server from the given rtsp.cfg children on a free port.
    void start(const std::string &extra = "")
    {
        // The process start-up makes these pools; the hooks' HTTP client needs them.
        oztest::http_pools();
        port_ = oztest::free_port();
        std::string xml = "<config><serverip>127.0.0.1</serverip><rtsp_port>" + std::to_string(port_) +
                          "</rtsp_port>" + extra + "</config>";
        rtsp_free_config();
        media_free_pusher_list();
        memset(&g_rtsp_cfg, 0, sizeof(g_rtsp_cfg));
        ASSERT_EQ(rtsp_parse_config(xml.data(), (int)xml.size()), 1);
        // The listeners are open when the start returns.
        ASSERT_EQ(rtsp_start1(), 1);
    }
    std::string url(const char *path = "/screenlive") const
    {
        return "rtsp://127.0.0.1:" + std::to_string(port_) + path;
    }
    int port_ = 0;
};

const char *const kUsers = "<need_auth>1</need_auth>"
                           "<user><username>admin</username><password>pa&amp;ss</password></user>";

TEST_F(RtspServer, CurlOptionsGetsPublicList)
{
    if (!oztest::have_program("curl"))
        GTEST_SKIP() << "curl missing";
    start();
    // Values the configuration left at 0 get the server's defaults.
    EXPECT_EQ(g_rtsp_cfg.udp_base_port, 22000);
    EXPECT_EQ(g_rtsp_cfg.rtsps_port, 322);
    EXPECT_EQ(rtsp_get_port(), port_);
    auto r = oztest::run({"curl", "-s", "-S", "-D", "-", "-o", "/dev/null", "-X", "OPTIONS", url()}, "", 10s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("RTSP/1.0 200 OK"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Public: DESCRIBE, SETUP, PLAY, PAUSE, OPTIONS, TEARDOWN, GET_PARAMETER, SET_PARAMETER, "
                         "ANNOUNCE, RECORD"),
              std::string::npos);
    EXPECT_NE(r.out.find("Server: tovarinde rtsp server V7.8"), std::string::npos);
    EXPECT_EQ(r.out.find("Session:"), std::string::npos);
}

TEST_F(RtspServer, CurlDigestPassesAndWrongPasswordFails)
{
    if (!oztest::have_program("curl"))
        GTEST_SKIP() << "curl missing";
    start(kUsers);
    auto good = oztest::run({"curl", "-s", "-D", "-", "-o", "/dev/null", "--digest", "-u", "admin:pa&ss", "-X",
                             "OPTIONS", url()},
                            "", 10s);
    EXPECT_NE(good.out.find("Public: DESCRIBE"), std::string::npos) << good.out;
    auto bad = oztest::run({"curl", "-s", "-D", "-", "-o", "/dev/null", "--digest", "-u", "admin:wrong", "-X",
                            "OPTIONS", url()},
                           "", 10s);
    EXPECT_NE(bad.out.find("401 Unauthorized"), std::string::npos) << bad.out;
    EXPECT_EQ(bad.out.find("Public:"), std::string::npos);
}

// ffprobe goes through OPTIONS and DESCRIBE, with Digest when asked, and
// learns that no stream is served at the path yet.
TEST_F(RtspServer, FfprobeReachesDescribe)
{
    if (!oztest::have_program("ffprobe"))
        GTEST_SKIP() << "ffprobe missing";
    start(kUsers);
    struct { const char *user; const char *expect; } rows[] = {
        {"admin:pa%26ss@", "404 Not Found"},
        {"admin:nope@", "401 Unauthorized"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.user);
        std::string u = "rtsp://" + std::string(r.user) + "127.0.0.1:" + std::to_string(port_) + "/screenlive";
        auto res = oztest::run({"ffprobe", "-hide_banner", "-rtsp_transport", "tcp", u}, "", 20s);
        EXPECT_NE(res.exit_code, 0);
        EXPECT_NE(res.err.find(r.expect), std::string::npos) << res.err;
    }
}

std::string md5_hex(const std::string &text)
{
    unsigned char d[MD5_DIGEST_LEN];
    md5_digest(text.data(), (uint32_t)text.size(), d);
    char hex[2 * MD5_DIGEST_LEN + 1];
    digest_to_hex(d, MD5_DIGEST_LEN, hex);
    return hex;
}

TEST_F(RtspServer, ChallengeAndNonceRules)
{
    start(kUsers);
    Conn c(port_);
    c.send_all(options(1));
    std::string r = c.read();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r, m, std::regex("WWW-Authenticate: Digest realm=\"tovarindesoft\", "
                                                   "nonce=\"([0-9A-F]{16})\"\r\n")))
        << r;
    EXPECT_EQ(r.find("Session:"), std::string::npos);
    std::string first = m[1];
    // Basic credentials never pass; the session stays and gets a new nonce.
    c.send_all("OPTIONS * RTSP/1.0\r\nCSeq: 2\r\nAuthorization: Basic YWRtaW46cGEmc3M=\r\n\r\n");
    r = c.read();
    ASSERT_TRUE(std::regex_search(r, m, std::regex("nonce=\"([0-9A-F]{16})\""))) << r;
    EXPECT_NE(first, std::string(m[1]));
    EXPECT_NE(r.find("CSeq: 2"), std::string::npos);

    // A Digest answer counts for its own request URI only: one made right
    // for another URL is refused; the request's URL, whole or as its path,
    // passes.
    struct {
        const char *uri;
        const char *expect;
    } uris[] = {
        {"/other", "401 Unauthorized"},
        {"rtsp://127.0.0.1/other", "401 Unauthorized"},
        {"/screenlive", "200 OK"},
        {"@url", "200 OK"},
    };
    int cseq = 3;
    std::string nonce = m[1];
    for (const auto &u : uris) {
        SCOPED_TRACE(u.uri);
        const std::string target = url();
        const std::string uri = std::string(u.uri) == "@url" ? target : u.uri;
        const std::string ha1 = md5_hex("admin:tovarindesoft:pa&ss"), ha2 = md5_hex("OPTIONS:" + uri);
        c.send_all("OPTIONS " + target + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq++) +
                   "\r\nAuthorization: Digest username=\"admin\", realm=\"tovarindesoft\", nonce=\"" + nonce +
                   "\", uri=\"" + uri + "\", response=\"" + md5_hex(ha1 + ":" + nonce + ":" + ha2) + "\"\r\n\r\n");
        r = c.read();
        EXPECT_NE(r.find(u.expect), std::string::npos) << r;
        if (r.find("401") != std::string::npos) {
            ASSERT_TRUE(std::regex_search(r, m, std::regex("nonce=\"([0-9A-F]{16})\""))) << r;
            nonce = m[1];
        }
    }
}

TEST_F(RtspServer, Ipv6ListenerAndHookAddress)
{
    if (!oztest::have_program("curl"))
        GTEST_SKIP() << "curl missing";
    HookServer hook(200);
    oztest::http_pools();
    int port = oztest::free_port();
    std::string xml = "<c><serverip>::1</serverip><ipv6_enable>1</ipv6_enable><rtsp_port>" + std::to_string(port) +
                      "</rtsp_port><http_notify><on_done>" + hook.url("/d") + "</on_done></http_notify></c>";
    memset(&g_rtsp_cfg, 0, sizeof(g_rtsp_cfg));
    ASSERT_EQ(rtsp_parse_config(xml.data(), (int)xml.size()), 1);
    ASSERT_EQ(rtsp_start1(), 1);
    auto r = oztest::run({"curl", "-s", "-D", "-", "-o", "/dev/null", "-X", "OPTIONS",
                          "rtsp://[::1]:" + std::to_string(port) + "/screenlive"},
                         "", 10s);
    EXPECT_NE(r.out.find("Public: DESCRIBE"), std::string::npos) << r.out;
    std::vector<std::string> reqs;
    for (int i = 0; i < 50 && reqs.empty(); i++) {
        std::this_thread::sleep_for(100ms);
        reqs = hook.requests();
    }
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_NE(reqs[0].find("call=done&addr=%3A%3A1&clientid=0"), std::string::npos) << reqs[0];
}

// The log shows requests and responses but never the Authorization value.
TEST_F(RtspServer, LogMasksAuthorization)
{
    oztest::TempDir dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    ASSERT_EQ(log_init(), 0);
    log_set_level(LOG_LVL_DEBUG);
    start(kUsers);
    {
        Conn c(port_);
        c.send_all("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nAuthorization: Digest username=\"admin\", "
                   "realm=\"tovarindesoft\", nonce=\"00\", uri=\"*\", response=\"5ec7e75ec7e75ec7\"\r\n\r\n");
        EXPECT_NE(c.read().find("401"), std::string::npos);
    }
    rtsp_stop();
    log_close();
    std::string log = oztest::read_file(dir.file("vestrel-1.log"));
    ASSERT_EQ(chdir(old), 0);
    EXPECT_NE(log.find("OPTIONS * RTSP/1.0"), std::string::npos);
    EXPECT_NE(log.find("Authorization: Digest ***"), std::string::npos) << log;
    EXPECT_EQ(log.find("5ec7e75ec7e75ec7"), std::string::npos);
}

// A request (OPTIONS unless named), answered 401; then, when login is
// true, again with the Digest answer to that challenge. True when the first
// was challenged and the second (when sent) answered 200.
bool options_round(Conn &c, int cseq, bool login, const std::string &method = "OPTIONS", std::string *seen = nullptr)
{
    c.send_all(method + " * RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n");
    std::string r = c.read();
    if (seen)
        *seen = r;
    std::smatch m;
    if (!std::regex_search(r, m, std::regex("nonce=\"([0-9A-F]+)\"")))
        return false;
    if (!login)
        return true;
    std::string ha1 = md5_hex("admin:tovarindesoft:pa&ss"), ha2 = md5_hex(method + ":*");
    c.send_all(method + " * RTSP/1.0\r\nCSeq: " + std::to_string(cseq + 1) +
               "\r\nAuthorization: Digest username=\"admin\", realm=\"tovarindesoft\", nonce=\"" + m[1].str() +
               "\", uri=\"*\", response=\"" + md5_hex(ha1 + ":" + m[1].str() + ":" + ha2) + "\"\r\n\r\n");
    r = c.read();
    if (seen)
        *seen += r;
    return r.find("200 OK") != std::string::npos;
}

// A client beyond four logged-in sessions is told so before the close:
// "453 Not Enough Bandwidth" with the CSeq of its first request, or
// without one when it says nothing. A slot freed by TEARDOWN or by a
// client that hangs up takes the next connection at once.
TEST_F(RtspServer, AClientBeyondTheSessionsGets453)
{
    start(kUsers);
    std::vector<std::unique_ptr<Conn>> four;
    for (int i = 0; i < 4; i++) {
        four.push_back(std::make_unique<Conn>(port_));
        ASSERT_TRUE(options_round(*four.back(), 1, true)) << i;
    }
    Conn fifth(port_);
    ASSERT_TRUE(fifth.ok());
    fifth.send_all(options(9));
    std::string r = fifth.read(1, 10s);
    EXPECT_EQ(r.rfind("RTSP/1.0 453 Not Enough Bandwidth\r\n", 0), 0u) << r;
    EXPECT_NE(r.find("CSeq: 9\r\n"), std::string::npos) << r;
    EXPECT_TRUE(fifth.closed());
    Conn silent(port_);
    r = silent.read(1, 10s);
    EXPECT_EQ(r.rfind("RTSP/1.0 453", 0), 0u) << r;
    EXPECT_EQ(r.find("CSeq"), std::string::npos) << r;
    EXPECT_TRUE(silent.closed());
    for (auto &c : four) {
        c->send_all(options(7));
        EXPECT_NE(c->read().find("CSeq: 7"), std::string::npos);
    }
    // A slot freed by TEARDOWN takes the next connection.
    EXPECT_TRUE(options_round(*four[0], 8, true, "TEARDOWN"));
    EXPECT_TRUE(four[0]->closed());
    // The unit goes back to the pool just after the socket is shut.
    bool answered = false;
    for (int i = 0; i < 20 && !answered; i++) {
        four[0] = std::make_unique<Conn>(port_);
        answered = options_round(*four[0], 1, true);
        if (!answered)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(answered);
    // One of them hangs up and calls again at once, again and again.
    for (int i = 0; i < 10; i++) {
        four[3] = nullptr;
        four[3] = std::make_unique<Conn>(port_);
        ASSERT_TRUE(options_round(*four[3], 1, true)) << i;
    }
}

// Clients beyond the four are all told, however many come at once: more
// than the door holds connect together before any of them speaks, and each
// gets its 453 (those the door had to make room for at once, without a
// CSeq). A stranger that gives way to a newcomer is refused as a newcomer
// is: its next request is answered 453 with its CSeq, and one that says
// nothing gets its 453 when the wait ends.
TEST_F(RtspServer, EveryClientRefusedForWantOfASessionGets453)
{
    start(kUsers);
    std::vector<std::unique_ptr<Conn>> four;
    for (int i = 0; i < 4; i++) {
        four.push_back(std::make_unique<Conn>(port_));
        ASSERT_TRUE(options_round(*four.back(), 1, true)) << i;
    }
    std::vector<std::unique_ptr<Conn>> crowd;
    for (int i = 0; i < RTSP_DOOR_MAX + 6; i++) {
        crowd.push_back(std::make_unique<Conn>(port_));
        ASSERT_TRUE(crowd.back()->ok());
    }
    for (int i = 0; i < (int)crowd.size(); i++)
        crowd[i]->send_all(options(i + 1));
    for (int i = 0; i < (int)crowd.size(); i++) {
        std::string r = crowd[i]->read(1, 10s);
        EXPECT_EQ(r.rfind("RTSP/1.0 453 Not Enough Bandwidth\r\n", 0), 0u) << i << ": " << r;
    }
    crowd.clear();
    four.clear();

    // Four strangers (asked for a login, never gave it) hold the slots;
    // four newcomers take them.
    std::vector<std::unique_ptr<Conn>> strangers, newcomers;
    for (int i = 0; i < 4; i++) {
        strangers.push_back(std::make_unique<Conn>(port_));
        bool answered = false;
        for (int k = 0; k < 20 && !answered; k++) {   // the closed sessions' slots come back at once
            answered = options_round(*strangers.back(), 1, false);
            if (!answered) {
                strangers.back() = std::make_unique<Conn>(port_);
                std::this_thread::sleep_for(100ms);
            }
        }
        ASSERT_TRUE(answered) << i;
        // Activity is kept in ms: a later stranger is heard later.
        std::this_thread::sleep_for(20ms);
    }
    // The one quiet the longest gives way: the strangers in turn.
    for (int i = 0; i < 4; i++) {
        newcomers.push_back(std::make_unique<Conn>(port_));
        ASSERT_TRUE(options_round(*newcomers.back(), 1, false)) << i;
        if (i == 3)
            break;
        strangers[i]->send_all(options(40 + i));
        std::string r = strangers[i]->read(1, 10s);
        EXPECT_EQ(r.rfind("RTSP/1.0 453 Not Enough Bandwidth\r\n", 0), 0u) << r;
        EXPECT_NE(r.find("CSeq: " + std::to_string(40 + i) + "\r\n"), std::string::npos) << r;
        EXPECT_TRUE(strangers[i]->closed());
    }
    std::string r = strangers[3]->read(1, oztest::scaled(10s));
    EXPECT_EQ(r.rfind("RTSP/1.0 453 Not Enough Bandwidth\r\n", 0), 0u) << r;
    EXPECT_EQ(r.find("CSeq"), std::string::npos) << r;
    EXPECT_TRUE(strangers[3]->closed());
}

// Four strangers hold the four slots: two send OPTIONS every second
// (answered 401), two send a byte a second; each calls again a second after
// it is put out. A recorder that logs in on a fresh connection is answered
// every time, and a session that has logged in and keeps polling is never
// put out by them.
TEST_F(RtspServer, StrangersThatKeepTalkingGiveWayToALogin)
{
    start(kUsers);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> strangers;
    for (int i = 0; i < 4; i++) {
        strangers.emplace_back([&, i] {
            while (!stop) {
                Conn c(port_);
                calls++;
                for (int n = 1; !stop; n++) {
                    c.send_all(i < 2 ? options(n) : std::string("O"));
                    if (i < 2 && c.read(1, 1s).empty())
                        break;
                    if (c.closed(1s))   // also the pause between two sends
                        break;
                }
                std::this_thread::sleep_for(1s);
            }
        });
    }
    std::this_thread::sleep_for(3s);
    std::unique_ptr<Conn> kept;
    int answered = 0;
    for (auto t_end = std::chrono::steady_clock::now() + 12s; std::chrono::steady_clock::now() < t_end;) {
        auto t0 = std::chrono::steady_clock::now();
        auto c = std::make_unique<Conn>(port_);
        // Answered at all is what counts (a refused client gets a 453); the
        // bound is wide for a loaded machine.
        std::string seen;
        EXPECT_TRUE(options_round(*c, 1, true, "OPTIONS", &seen)) << seen;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, oztest::scaled(3s));
        answered++;
        if (!kept)
            kept = std::move(c);
        else
            EXPECT_TRUE(options_round(*kept, 100 + 2 * answered, true));
        std::this_thread::sleep_for(1s);
    }
    stop = true;
    for (auto &t : strangers)
        t.join();
    EXPECT_GE(answered, 5);
    EXPECT_GT(calls.load(), 4) << "the strangers were never put out";
    ASSERT_TRUE(kept);
    EXPECT_TRUE(options_round(*kept, 999, true));
}

TEST_F(RtspServer, ByteStreamIsCutIntoRequestsAndPackets)
{
    start();
    std::string req = options(1, url());
    {   // split across writes
        Conn c(port_);
        c.send_all(req.substr(0, 10));
        std::this_thread::sleep_for(200ms);
        c.send_all(req.substr(10, 20));
        std::this_thread::sleep_for(200ms);
        c.send_all(req.substr(30));
        std::string r = c.read();
        EXPECT_NE(r.find("CSeq: 1\r\n"), std::string::npos) << r;
    }
    {   // a 60 kB interleaved packet through the pending buffer, then a request
        Conn c(port_);
        std::string pkt = "$";
        pkt += '\0';
        pkt += (char)(60000 >> 8);
        pkt += (char)(60000 & 0xFF);
        pkt += std::string(60000, '\x80');
        c.send_all(pkt + options(5));
        std::string r = c.read();
        EXPECT_NE(r.find("CSeq: 5\r\n"), std::string::npos) << r;
    }
    {   // a request whose body arrives later; a parameter body is not SDP
        Conn c(port_);
        c.send_all("GET_PARAMETER * RTSP/1.0\r\nCSeq: 6\r\nContent-Length: 10\r\n\r\n");
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(c.read(1, 200ms), "");
        c.send_all("position\r\n");
        EXPECT_NE(c.read().find("CSeq: 6\r\n"), std::string::npos);
    }
    {   // a request with its body over 2048 bytes ends the session
        Conn c(port_);
        c.send_all("SET_PARAMETER * RTSP/1.0\r\nCSeq: 7\r\nContent-Length: 3000\r\n\r\n" + std::string(3000, 'a'));
        EXPECT_TRUE(c.closed());
    }
}

TEST_F(RtspServer, SocatFixtures)
{
    if (!oztest::have_program("socat"))
        GTEST_SKIP() << "socat missing";
    start();
    auto socat = [&](const std::string &input) {
        return oztest::run({"socat", "-t", "1", "-", "TCP:127.0.0.1:" + std::to_string(port_) + ",shut-none"}, input, 10s).out;
    };
    // Two requests in one write are answered in order.
    std::string r = socat(options(1) + "GET_PARAMETER * RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    size_t a = r.find("CSeq: 1\r\n"), b = r.find("CSeq: 2\r\n");
    EXPECT_NE(a, std::string::npos) << r;
    EXPECT_NE(b, std::string::npos) << r;
    EXPECT_LT(a, b);
    // Garbage before a '$' packet is skipped; the request after it is answered.
    std::string pkt("$\0\0\x04" "abcd", 8);
    r = socat("\x01\x02garbage!!" + pkt + options(3));
    EXPECT_NE(r.find("CSeq: 3\r\n"), std::string::npos) << r;
    // Garbage with no packet to resynchronise on is dropped whole.
    r = socat(std::string(40, '\x7f'));
    EXPECT_EQ(r, "");
    r = socat(options(4));
    EXPECT_NE(r.find("CSeq: 4\r\n"), std::string::npos) << r;
}

// The forms players resolve a relative control to, from the Content-Base
// rtsp://h/replay/?q=1 (or rtsp://h/screenlive/): appended to the base,
// resolved by RFC 3986 under it or (without the base's final '/') against
// its parent, with the request's query moved behind the control; and an
// absolute control of an announced SDP.
TEST(RtspSetup, UrlFormsNameTheirTrack)
{
    struct {
        const char *url;
        const char *control;
        int names;
    } rows[] = {
        {"rtsp://h:1/screenlive/realvideo", "realvideo", 1},
        {"rtsp://h:1/replay/realvideo", "realvideo", 1},
        {"rtsp://h:1/realvideo", "realvideo", 1},
        {"rtsp://h:1/replay/?earliest=1&latest=2/realvideo", "realvideo", 1},
        {"rtsp://h:1/replay?earliest=1&latest=2/realvideo", "realvideo", 1},
        {"rtsp://h:1/replay/realvideo?earliest=1&latest=2", "realvideo", 1},
        {"rtsp://h:1/live/streamid=0", "rtsp://h:1/live/streamid=0", 1},
        {"rtsp://127.0.0.1:1/live/streamid=0", "rtsp://h:1/live/streamid=0", 1},
        {"rtsp://h:1/screenlive/realvideo", "realaudio", 0},
        {"rtsp://h:1/realaudio.mp4/metadata", "realaudio", 0},
        {"rtsp://h:1/realaudio.mp4/metadata", "metadata", 1},
        {"rtsp://h:1/screenlive/realvideo2", "realvideo", 0},
        {"rtsp://h:1/screenlive", "realvideo", 0},
        {"rtsp://h:1/screenlive/realvideo", "", 0},
    };
    for (const auto &r : rows)
        EXPECT_EQ(rtsp_setup_url_names(r.url, r.control), r.names) << r.url << " / " << r.control;
}

// Every request is answered, and the session lives on after any refusal
// but TEARDOWN: no CSeq is 400 without one (nothing to echo), an unknown
// method or REDIRECT 501, a URL longer than a session keeps 414, PAUSE and
// RECORD out of their state 455, a DESCRIBE whose Accept leaves SDP out 406
// (one without Accept goes on to look for the stream: 404 for a path that
// has none), SETUP of a track that is not there 404.
TEST_F(RtspServer, EveryRequestIsAnswered)
{
    start();
    struct {
        std::string request;
        const char *status;
        int cseq;       // 0: no CSeq in the answer
    } rows[] = {
        {"OPTIONS * RTSP/1.0\r\nUser-Agent: x\r\n\r\n", "400 Bad Request", 0},
        {"OPTIONS * RTSP/1.0\r\n\r\n", "400 Bad Request", 0},
        {"FOOBAR " + url() + " RTSP/1.0\r\nCSeq: 3\r\n\r\n", "501 Not Implemented", 3},
        {"REDIRECT * RTSP/1.0\r\nCSeq: 4\r\n\r\n", "501 Not Implemented", 4},
        {"OPTIONS rtsp://h/" + std::string(600, 'a') + " RTSP/1.0\r\nCSeq: 5\r\n\r\n", "414 Request-URI Too Large", 5},
        {"PAUSE * RTSP/1.0\r\nCSeq: 6\r\n\r\n", "455 Method Not Valid in This State", 6},
        {"RECORD " + url() + " RTSP/1.0\r\nCSeq: 7\r\n\r\n", "455 Method Not Valid in This State", 7},
        {"DESCRIBE " + url() + " RTSP/1.0\r\nCSeq: 8\r\nAccept: text/html, application/rtsl\r\n\r\n",
         "406 Not Acceptable", 8},
        {"DESCRIBE " + url("/no-such-stream") + " RTSP/1.0\r\nCSeq: 9\r\n\r\n", "404 Not Found", 9},
        {"SETUP " + url() + "/track9 RTSP/1.0\r\nCSeq: 10\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n",
         "404 Not Found", 10},
    };
    Conn c(port_);
    int n = 100;
    for (const auto &r : rows) {
        c.send_all(r.request);
        std::string got = c.read();
        EXPECT_EQ(got.rfind(std::string("RTSP/1.0 ") + r.status + "\r\n", 0), 0u) << r.request << got;
        if (r.cseq)
            EXPECT_NE(got.find("CSeq: " + std::to_string(r.cseq) + "\r\n"), std::string::npos) << got;
        else
            EXPECT_EQ(got.find("CSeq"), std::string::npos) << got;
        c.send_all(options(++n));
        EXPECT_NE(c.read().find("CSeq: " + std::to_string(n) + "\r\n"), std::string::npos) << r.request;
    }
    c.send_all("TEARDOWN " + url() + " RTSP/1.0\r\nCSeq: 11\r\n\r\n");
    EXPECT_NE(c.read().find("CSeq: 11\r\n"), std::string::npos);
    EXPECT_TRUE(c.closed());
    {   // a response is no request: the session ends unanswered
        Conn r(port_);
        r.send_all("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
        EXPECT_TRUE(r.closed());
    }
}

TEST_F(RtspServer, RtspsWithOpensslClient)
{
    if (!oztest::have_program("openssl"))
        GTEST_SKIP() << "openssl missing";
    oztest::TempDir dir;
    oztest::TestCerts certs;
    ASSERT_TRUE(oztest::make_test_certs(dir.path(), &certs));
    int tls_port = oztest::free_port();
    start("<rtsps_enable>1</rtsps_enable><rtsps_port>" + std::to_string(tls_port) + "</rtsps_port><rtsps_cert>" +
          certs.cert + "</rtsps_cert><rtsps_key>" + certs.key + "</rtsps_key>");

    // Three clients that begin a handshake and stall hold neither the
    // receive thread nor a slot: four plain sessions are answered at once
    // while they wait (the bound is wide for a loaded machine; a handshake
    // on the receive thread would take its whole time limit).
    std::vector<std::unique_ptr<Conn>> half;
    for (int i = 0; i < 3; i++) {
        half.push_back(std::make_unique<Conn>(tls_port));
        half.back()->send_all(std::string("\x16\x03\x01\x00", 4));
    }
    std::this_thread::sleep_for(100ms);
    std::vector<std::unique_ptr<Conn>> plain;
    for (int i = 0; i < 4; i++) {
        auto t0 = std::chrono::steady_clock::now();
        plain.push_back(std::make_unique<Conn>(port_));
        plain.back()->send_all("DESCRIBE " + url() + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n");
        EXPECT_NE(plain.back()->read(1, 10s).find("CSeq: 1\r\n"), std::string::npos);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, oztest::scaled(1s));
    }
    plain.pop_back();
    auto r = oztest::run({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(tls_port), "-quiet",
                          "-ign_eof"},
                         options(2) + "TEARDOWN * RTSP/1.0\r\nCSeq: 3\r\n\r\n", 20s);
    EXPECT_NE(r.out.find("Public: DESCRIBE"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("CSeq: 3\r\n"), std::string::npos);
    // A stalled handshake is dropped at its time limit.
    EXPECT_TRUE(half[0]->closed(10s));
}

TEST_F(RtspServer, HooksAdmitOrRefuse)
{
    HookServer deny(403), allow(200);
    start("<http_notify><on_connect>" + deny.url("/c") + "</on_connect><on_done>" + allow.url("/d") +
          "</on_done></http_notify>");
    {
        Conn c(port_);
        c.send_all("DESCRIBE " + url() + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n");
        std::string r = c.read();
        EXPECT_EQ(r.rfind("RTSP/1.0 403 Forbidden\r\n", 0), 0u) << r;
        EXPECT_TRUE(c.closed());
    }
    ASSERT_EQ(deny.requests().size(), 1u);
    std::string body = deny.requests()[0];
    EXPECT_EQ(body.find("protocol=rtsp&&call=connect&addr=127.0.0.1&clientid=0&url="), 0u) << body;
    rtsp_stop();

    start("<http_notify><on_connect>" + allow.url("/c") + "</on_connect><on_done>" + allow.url("/d") +
          "</on_done></http_notify>");
    {
        Conn c(port_);
        // Form values are percent-encoded: '&' and '=' of the URL stay inside the url field.
        c.send_all("DESCRIBE " + url("/screenlive?w=640&h=360") +
                   " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n");
        EXPECT_NE(c.read().find("CSeq: 1\r\n"), std::string::npos);
        c.send_all(options(2));
        EXPECT_NE(c.read().find("CSeq: 2\r\n"), std::string::npos);
        c.send_all("TEARDOWN * RTSP/1.0\r\nCSeq: 3\r\n\r\n");
        EXPECT_TRUE(c.closed());
    }
    auto reqs = allow.requests();
    for (int i = 0; i < 50 && reqs.size() < 3; i++) {   // the done hook follows the close
        std::this_thread::sleep_for(100ms);
        reqs = allow.requests();
    }
    ASSERT_EQ(reqs.size(), 3u);   // the refused session's done, then connect and done
    std::string connect = reqs[1];
    EXPECT_NE(connect.find("&url=rtsp%3A%2F%2F127.0.0.1%3A"), std::string::npos) << connect;
    EXPECT_NE(connect.find("%2Fscreenlive%3Fw%3D640%26h%3D360&name="), std::string::npos) << connect;
    EXPECT_NE(reqs[2].find("call=done&addr=127.0.0.1&clientid=0"), std::string::npos) << reqs[2];
}

TEST_F(RtspServer, IdleSessionIsClosed)
{
    start();
    Conn c(port_);
    c.send_all(options(1));
    EXPECT_NE(c.read().find("CSeq: 1"), std::string::npos);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.closed(15s));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 9s);
}

// A response larger than any fixed buffer goes out whole.
TEST_F(RtspServer, LongResponseIsSentWhole)
{
    start();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    RSUA *p = new RSUA{};
    p->fd = sv[0];
    p->cseq = 77;
    RTSP_MSG *tx = rsua_build_response(p, "200 OK");
    ASSERT_NE(tx, nullptr);
    for (int i = 0; i < 50; i++)
        rtsp_add_tx_msg_line(tx, "X-A-Rather-Long-Header-Name-00", "value-%02d", i);
    int len = rtsp_msg_serialize_len(tx);
    ASSERT_GT(len, 2048);
    std::thread sender([&] { EXPECT_EQ(rsua_send_rtsp_msg(p, tx), 1); });
    std::string got;
    char buf[4096];
    while ((int)got.size() < len) {
        ssize_t r = recv(sv[1], buf, sizeof(buf), 0);
        if (r <= 0)
            break;
        got.append(buf, (size_t)r);
    }
    sender.join();
    EXPECT_EQ((int)got.size(), len);
    EXPECT_EQ(got.substr(got.size() - 4), "\r\n\r\n");
    EXPECT_NE(got.find("value-49\r\n"), std::string::npos);
    rtsp_free_msg(tx);
    close(sv[0]);
    close(sv[1]);
    delete p;
}

} // namespace

namespace {

// ozsvc reads rtsp.cfg from its working folder; without it there is no RTSP
// server and the process runs on.
TEST(RtspOzsvc, ReadsRtspCfgFromWorkingFolder)
{
    oztest::TempDir dir;
    oztest::quiet_onvif_cfg(dir);
    // The URL help is printed once the listener is open; a port taken by a
    // parallel test in the meantime is retried with another one.
    int port = 0;
    oztest::Child svc;
    for (int attempt = 0; attempt < 3 && port == 0; attempt++) {
        int p = oztest::free_port();
        oztest::write_file(dir.file("rtsp.cfg"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n"
                                                 "  <serverip>127.0.0.1</serverip>\n  <rtsp_port>" +
                                                     std::to_string(p) + "</rtsp_port>\n</config>\n");
        svc = oztest::Child({oztest::bin_dir() + "/ozsvc"}, dir.path());
        std::string help = "rtsp://127.0.0.1:" + std::to_string(p) + "/screenlive";
        auto t0 = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - t0 < 20s) {
            std::string out = svc.output();
            if (out.find(help) != std::string::npos)
                port = p;
            if (port || out.find("See the log file") != std::string::npos)
                break;
            std::this_thread::sleep_for(50ms);
        }
        if (!port)
            svc.stop(SIGKILL);
    }
    ASSERT_NE(port, 0) << svc.output();
    {
        Conn c(port);
        c.send_all(options(1));
        EXPECT_NE(c.read(1, 10s).find("Public: DESCRIBE"), std::string::npos);
    }
    int status = svc.stop(SIGINT, 20s);
    EXPECT_NE(status, -1) << "ozsvc did not end on SIGINT";
}

TEST(RtspOzsvc, RunsWithoutUsableRtspCfg)
{
    struct { const char *what; const char *cfg; } rows[] = {
        {"missing", nullptr},
        {"empty", ""},
        {"malformed", "<config><rtsp_port>8554</config>"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        oztest::TempDir dir;
        oztest::quiet_onvif_cfg(dir);
        if (r.cfg)
            oztest::write_file(dir.file("rtsp.cfg"), r.cfg);
        oztest::Child svc({oztest::bin_dir() + "/ozsvc"}, dir.path());
        auto t0 = std::chrono::steady_clock::now();
        while (svc.output().find("See the log file") == std::string::npos &&
               std::chrono::steady_clock::now() - t0 < 10s)
            std::this_thread::sleep_for(50ms);
        std::string out = svc.output();
        EXPECT_NE(out.find("Read config file rtsp.cfg failed!!!"), std::string::npos) << out;
        EXPECT_EQ(out.find("Tovarinde rtsp server"), std::string::npos);
        EXPECT_TRUE(svc.running());
    }
}

} // namespace

// A PLAY's Range in npt seconds: the forms clients send are read, and a
// number no stream can reach (or no number at all) makes the Range one that
// is ignored rather than one that overflows the seconds kept.
TEST(RtspRange, NptFormsAndNumbersOutOfReach)
{
    struct Case {
        const char *range;
        int understood;
        int64_t start, end;
    };
    const Case cases[] = {
        {"npt=10.5-20", 1, 10, 20},
        {"npt = 3-", 1, 3, 0},
        {"npt=-7", 1, 0, 7},
        {"npt=now-", 1, 0, 0},
        {"npt= 0944444444444444444444444444444444444444444444444444444444444444 GMT", 0, 0, 0},
        {"npt=1-1e300", 0, 0, 0},
        {"npt=-1e300", 0, 0, 0},
        {"npt=now-1e300", 0, 0, 0},
        {"npt=inf-", 0, 0, 0},
        {"npt=nan-5", 0, 0, 0},
    };
    for (const Case &c : cases) {
        auto p = std::make_unique<RSUA>();
        EXPECT_EQ(rtsp_parse_range(p.get(), c.range), c.understood) << c.range;
        if (c.understood) {
            EXPECT_EQ(p->range_start, c.start) << c.range;
            EXPECT_EQ(p->range_end, c.end) << c.range;
        }
    }
}
