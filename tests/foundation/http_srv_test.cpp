// The HTTP(S) server against real peers (curl, socat, openssl s_client) and
// raw sockets.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/http.h"
#include "oz_http_peer.h"
#include "oz_test.h"

using namespace std::chrono_literals;
using oztest::HttpTestServer;

namespace {

// Echoes a POST body, or answers a GET with its target.
static int echo(HTTP_CLN *cln, HTTP_MSG *msg)
{
    std::string body;
    if (msg->code == HTTP_MT_POST && msg->ctt_len > 0)
        body.assign(http_get_ctt(msg), msg->ctt_len);
    else
        body = msg->request_target;
    return HttpTestServer::respond(cln, msg, 200, body);
}

// One request the handler keeps unanswered until the test answers it.
struct HeldRequest {
    std::mutex m;
    HTTP_CLN *cln = nullptr;
    HTTP_MSG *msg = nullptr;
    int keep(HTTP_CLN *c, HTTP_MSG *message)
    {
        std::lock_guard<std::mutex> g(m);
        cln = c;
        msg = message;
        return 1;
    }
    // Answers it with body; false when no request was kept.
    bool answer(const std::string &body)
    {
        std::lock_guard<std::mutex> g(m);
        return cln && HttpTestServer::respond(cln, msg, 200, body);
    }
};

static std::string url(const HttpTestServer &s, const std::string &path)
{
    return "http://127.0.0.1:" + std::to_string(s.port()) + path;
}

TEST(HttpSrv, CurlReusesTheConnectionAndGetsALargePostBack)
{
    HttpTestServer s(echo);
    ASSERT_TRUE(s.ok());
    auto r = oztest::run({"curl", "-s", "-H", "Connection: keep-alive", "-w", " %{num_connects}\n", url(s, "/one"),
                          url(s, "/two?x=1")});
    EXPECT_EQ(r.out, "/one 1\n/two?x=1 0\n");

    oztest::TempDir dir;
    std::string data(100 * 1024, '\0');
    std::mt19937 rng(7);
    for (char &c : data)
        c = (char)rng();
    oztest::write_file(dir.file("in.bin"), data);
    r = oztest::run({"curl", "-s", "-o", dir.file("out.bin"), "-H", "Content-Type: application/octet-stream",
                     "--data-binary", "@" + dir.file("in.bin"), url(s, "/echo")});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(oztest::read_file(dir.file("out.bin")) == data);
}

TEST(HttpSrv, RequestsArrivingByteByByteOrPipelinedAreAnswered)
{
    HttpTestServer s(echo);
    ASSERT_TRUE(s.ok());
    auto r = oztest::run({"socat", "-b1", "-t5", "STDIO", "TCP:127.0.0.1:" + std::to_string(s.port())},
                         "GET /socat HTTP/1.1\r\nHost: x\r\n\r\n", 15s);
    EXPECT_NE(r.out.find("\r\n\r\n/socat"), std::string::npos) << r.out;

    int fd = oztest::tcp_connect(s.port());
    ASSERT_GE(fd, 0);
    std::string two = "GET /a HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                      "POST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz";
    oztest::send_all(fd, two);
    std::string got = oztest::read_until_close(fd, 2s);
    close(fd);
    size_t a = got.find("\r\n\r\n/a");
    size_t b = got.find("\r\n\r\nxyz");
    EXPECT_NE(a, std::string::npos) << got;
    EXPECT_NE(b, std::string::npos) << got;
    EXPECT_LT(a, b);
}

// A request whose framing is in doubt is answered with its status, and
// its connection ends: what follows cannot be told from a next request.
// Bytes that are no HTTP at all, and a header that fills the receive
// buffer without ending, are closed on without an answer.
TEST(HttpSrv, BrokenFramingIsRefusedWithoutDelivery)
{
    std::atomic<int> delivered{0};
    HttpTestServer s([&](HTTP_CLN *cln, HTTP_MSG *msg) {
        delivered++;
        return HttpTestServer::respond(cln, msg, 200, msg->ctt_len ? "body" : "nobody");
    });
    ASSERT_TRUE(s.ok());
    const struct {
        std::string request;
        const char *status;     // "" for none
    } cases[] = {
        {"POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n1", "400"},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "400"},
        {"POST / HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 40\r\n\r\nbody", "400"},
        {"POST / HTTP/1.1\r\nContent-Length: 4294967297\r\n\r\n", "413"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "400"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "501"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n", "400"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1000001\r\n", "413"},
        {"GET / HTTP/1.1\r\nno colon\r\n\r\n", "400"},
        {"HELLO / HTTP/1.1\r\n\r\n", ""},
        {"GET / HTTP/1.1\r\nX: " + std::string(3000, 'a'), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request.substr(0, 120));
        int fd = oztest::tcp_connect(s.port());
        oztest::send_all(fd, c.request);
        std::string got = oztest::read_until_close(fd, oztest::scaled(3s));
        close(fd);
        if (!c.status[0]) {
            EXPECT_EQ(got, "");
            continue;
        }
        EXPECT_EQ(got.rfind(std::string("HTTP/1.1 ") + c.status + " ", 0), 0u) << got;
        EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
    }
    EXPECT_EQ(delivered.load(), 0);
}

// A body in the chunked transfer coding (as some SOAP stacks send it) is
// read whole, however its bytes arrive and however large it grows within
// the limit, and the next request on the connection is read after it.
TEST(HttpSrv, ChunkedBodiesAreReadWhole)
{
    HttpTestServer s(echo);
    ASSERT_TRUE(s.ok());
    const std::string head = "POST /c HTTP/1.1\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string big;
    std::string coded;
    std::mt19937 rng(3);
    for (int i = 0; i < 40; i++) {
        std::string part(1 + rng() % 700, (char)('a' + i % 26));
        big += part;
        char size[16];
        snprintf(size, sizeof(size), "%zx", part.size());
        coded += std::string(size) + (i % 3 ? "" : ";ext=1") + "\r\n" + part + "\r\n";
    }
    coded += "0\r\nX-Trailer: t\r\n\r\n";

    // in one write, followed by a second request
    int fd = oztest::tcp_connect(s.port());
    oztest::send_all(fd, head + coded + "GET /next HTTP/1.1\r\n\r\n");
    std::string got = oztest::read_until_close(fd, oztest::scaled(3s));
    close(fd);
    size_t body = got.find("\r\n\r\n" + big);
    EXPECT_NE(body, std::string::npos) << got.substr(0, 300);
    EXPECT_NE(got.find("\r\n\r\n/next", body), std::string::npos);

    // a byte at a time
    auto r = oztest::run({"socat", "-b1", "-t5", "STDIO", "TCP:127.0.0.1:" + std::to_string(s.port())},
                         "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
                         oztest::scaled(20s));
    EXPECT_NE(r.out.find("\r\n\r\nhello world"), std::string::npos) << r.out;

    // curl sends its upload chunked when asked to
    oztest::TempDir dir;
    oztest::write_file(dir.file("in.txt"), big);
    r = oztest::run({"curl", "-s", "-H", "Transfer-Encoding: chunked", "-H", "Content-Type: text/plain", "-H", "Expect:",
                     "--data-binary", "@" + dir.file("in.txt"), url(s, "/curl")});
    EXPECT_EQ(r.out, big);
}

// A connection carries one request at a time: one sent ahead of an answer
// is read once that answer is out, so answers come in order even when the
// first is given late (a long poll), and each comes to its own request.
TEST(HttpSrv, ARequestSentAheadWaitsForTheAnswerBeforeIt)
{
    HeldRequest held;
    std::atomic<int> delivered{0};
    HttpTestServer s([&](HTTP_CLN *cln, HTTP_MSG *msg) {
        delivered++;
        if (std::string(msg->request_target) == "/first")
            return held.keep(cln, msg);
        return echo(cln, msg);
    });
    ASSERT_TRUE(s.ok());
    int fd = oztest::tcp_connect(s.port());
    // More than the receive buffer holds comes ahead, in several requests.
    std::string ahead;
    for (int i = 0; i < 40; i++)
        ahead += "GET /next" + std::to_string(i) + " HTTP/1.1\r\nConnection: keep-alive\r\nX: " +
                 std::string(100, 'x') + "\r\n\r\n";
    oztest::send_all(fd, "GET /first HTTP/1.1\r\nConnection: keep-alive\r\n\r\n" + ahead);
    ASSERT_TRUE(oztest::wait_until([&] {
        std::lock_guard<std::mutex> g(held.m);
        return held.cln != nullptr;
    }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(delivered.load(), 1) << "a request was read before the one ahead of it was answered";
    ASSERT_TRUE(held.answer("first"));
    std::string got, part;
    while (got.find("\r\n\r\n/next39") == std::string::npos && !(part = oztest::read_response(fd)).empty())
        got += part;
    close(fd);
    size_t at = got.find("\r\n\r\nfirst");
    EXPECT_NE(at, std::string::npos) << got.substr(0, 300);
    for (int i = 0; i < 40 && at != std::string::npos; i++) {
        size_t next = got.find("\r\n\r\n/next" + std::to_string(i), at + 1);
        EXPECT_NE(next, std::string::npos) << i;
        at = next;
    }
    EXPECT_EQ(delivered.load(), 41);
}

// A reply sent after the receive side gave up must not reach anybody, even
// a client that connects in between.
TEST(HttpSrv, LateReplyNeverReachesALaterClient)
{
    std::atomic<HTTP_CLN *> held{nullptr};
    HttpTestServer s([&](HTTP_CLN *cln, HTTP_MSG *msg) {
        std::string t = msg->request_target;
        http_msg_buf_free(msg);
        if (t == "/hold") {
            http_cln_add_ref(cln);
            held = cln;
            return 1;
        }
        std::string r = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfresh";
        http_srv_cln_tx(cln, r.data(), (int)r.size());
        return 1;
    });
    ASSERT_TRUE(s.ok());
    int a = oztest::tcp_connect(s.port());
    oztest::send_all(a, "GET /hold HTTP/1.1\r\n\r\n");
    for (int i = 0; i < 100 && !held; i++)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(held.load(), nullptr);
    close(a);
    for (int i = 0; i < 100 && s.closes() == 0; i++)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(s.closes(), 1);

    int b = oztest::tcp_connect(s.port());
    oztest::send_all(b, "GET /new HTTP/1.1\r\n\r\n");
    std::string late = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale";
    EXPECT_EQ(http_srv_cln_tx(held, late.data(), (int)late.size()), -1);
    std::string got = oztest::read_response(b, 2s);
    EXPECT_NE(got.find("fresh"), std::string::npos);
    EXPECT_EQ(got.find("stale"), std::string::npos);
    http_free_used_cln(s.srv(), held);
    close(b);
}

TEST(HttpSrv, IdleKeepAliveClosesOnlyConnectionsWithNothingOutstanding)
{
    HeldRequest slow;
    HttpTestServer s([&](HTTP_CLN *cln, HTTP_MSG *msg) {
        if (std::string(msg->request_target) == "/slow")
            return slow.keep(cln, msg);
        return HttpTestServer::respond(cln, msg, 200, "quick");
    });
    ASSERT_TRUE(s.ok());
    int idle = oztest::tcp_connect(s.port());
    oztest::send_all(idle, "GET /q HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_NE(oztest::read_response(idle).find("quick"), std::string::npos);
    int busy = oztest::tcp_connect(s.port());
    oztest::send_all(busy, "GET /slow HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    int plain = oztest::tcp_connect(s.port());
    oztest::send_all(plain, "GET /q HTTP/1.1\r\n\r\n");
    EXPECT_NE(oztest::read_response(plain).find("quick"), std::string::npos);

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(oztest::read_until_close(idle, 9s), "");   // closed by the server
    EXPECT_GT(std::chrono::steady_clock::now() - t0, 4s);
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(slow.answer("late but delivered"));
    EXPECT_NE(oztest::read_response(busy).find("late but delivered"), std::string::npos);
    EXPECT_EQ(s.closes(), 1);
    close(idle);
    close(busy);
    close(plain);
}

// A full pool makes room by one rule. A connection that has authenticated
// (the owner trusts it) or whose request is being answered never gives way;
// of the others, one open past its grace goes before a younger one. While
// more than half of the pool is taken, a keep-alive connection that has not
// authenticated is closed after its answer ("Connection: close"). When no
// connection may give way, the newcomer is closed without an answer.
TEST(HttpSrv, FullPoolGivesWayToNewcomersByOneRule)
{
    HeldRequest held;
    HttpTestServer s([&](HTTP_CLN *cln, HTTP_MSG *msg) {
        const std::string target = msg->request_target;
        if (target == "/hold")
            return held.keep(cln, msg);
        if (target == "/login")
            http_cln_set_trusted(cln);
        return echo(cln, msg);
    }, 4);
    ASSERT_TRUE(s.ok());
    auto ask = [](int fd, const std::string &target) {
        oztest::send_all(fd, "GET " + target + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
        return oztest::read_response(fd);
    };
    int old_stranger = oztest::tcp_connect(s.port());
    EXPECT_NE(ask(old_stranger, "/q").find("Connection: keep-alive"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::seconds(HTTP_TRUST_GRACE) + 500ms);
    int young = oztest::tcp_connect(s.port());
    EXPECT_NE(ask(young, "/q").find("Connection: keep-alive"), std::string::npos);   // 2 of 4 taken
    int trusted = oztest::tcp_connect(s.port());
    EXPECT_NE(ask(trusted, "/login").find("Connection: keep-alive"), std::string::npos);
    int busy = oztest::tcp_connect(s.port());
    oztest::send_all(busy, "GET /hold HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    ASSERT_TRUE(oztest::wait_until([&] {
        std::lock_guard<std::mutex> g(held.m);
        return held.cln != nullptr;
    })) << "the held request never reached its handler";

    // Full: the stranger past its grace makes room.
    int late = oztest::tcp_connect(s.port());
    std::string r = ask(late, "/late");
    EXPECT_NE(r.find("/late"), std::string::npos);
    EXPECT_NE(r.find("Connection: close"), std::string::npos) << r;
    EXPECT_TRUE(oztest::closed_by_peer(late, oztest::scaled(3s)));
    EXPECT_TRUE(oztest::closed_by_peer(old_stranger, oztest::scaled(1s)));
    // Three of four taken: the young stranger is let go after its answer,
    // the trusted client is not.
    r = ask(young, "/again");
    EXPECT_NE(r.find("Connection: close"), std::string::npos) << r;
    EXPECT_TRUE(oztest::closed_by_peer(young, oztest::scaled(3s)));
    EXPECT_NE(ask(trusted, "/login").find("Connection: keep-alive"), std::string::npos);

    // Trusted and busy connections only: the newcomer finds no room.
    std::vector<int> logged_in;
    for (int i = 0; i < 2; i++) {
        logged_in.push_back(oztest::tcp_connect(s.port()));
        EXPECT_NE(ask(logged_in.back(), "/login").find("Connection: keep-alive"), std::string::npos);
    }
    int refused = oztest::tcp_connect(s.port());
    oztest::send_all(refused, "GET /refused HTTP/1.1\r\n\r\n");
    EXPECT_EQ(oztest::read_until_close(refused, oztest::scaled(5s)), "");
    ASSERT_TRUE(held.answer("held"));
    EXPECT_NE(oztest::read_response(busy).find("held"), std::string::npos);
    EXPECT_NE(ask(trusted, "/login").find("/login"), std::string::npos);
    for (int fd : {old_stranger, young, trusted, busy, late, refused, logged_in[0], logged_in[1]})
        close(fd);
}

// A request must arrive whole within the time limit of its first byte, and
// its first byte within the limit of the accept, keep-alive or not; a
// request being answered is not limited.
TEST(HttpSrv, SilentAndTricklingClientsAreDroppedAfterTheTimeLimit)
{
    HeldRequest held;
    HttpTestServer s([&](HTTP_CLN *cln, HTTP_MSG *msg) { return held.keep(cln, msg); });
    ASSERT_TRUE(s.ok());
    auto t0 = std::chrono::steady_clock::now();
    int silent = oztest::tcp_connect(s.port());
    int trickle = oztest::tcp_connect(s.port());
    int pending = oztest::tcp_connect(s.port());
    oztest::send_all(pending, "GET /pending HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    std::atomic<bool> trickle_closed{false};
    std::thread feeder([&] {
        const std::string req = "GET /trickle HTTP/1.1\r\nConnection: keep-alive\r\nX: ";
        for (size_t i = 0; !trickle_closed && i < 100; i++) {
            oztest::send_all(trickle, req.substr(i % req.size(), 1));
            std::this_thread::sleep_for(2s);
        }
    });
    bool silent_closed = oztest::closed_by_peer(silent, 15s);
    auto silent_after = std::chrono::steady_clock::now() - t0;
    trickle_closed = oztest::closed_by_peer(trickle, 10s);
    auto trickle_after = std::chrono::steady_clock::now() - t0;
    feeder.join();
    EXPECT_TRUE(silent_closed);
    EXPECT_TRUE(trickle_closed);
    EXPECT_GT(silent_after, 8s);
    EXPECT_LT(trickle_after, 20s) << "closed near its limit, not kept alive by its bytes";
    ASSERT_TRUE(held.answer("answered late"));
    EXPECT_NE(oztest::read_response(pending).find("answered late"), std::string::npos);
    for (int fd : {silent, trickle, pending})
        close(fd);
}

TEST(HttpSrv, FilterRefusesWithoutAnswer)
{
    HttpTestServer s(echo, 2);
    ASSERT_TRUE(s.ok());
    static std::atomic<int> asked{0};
    http_srv_set_filter_cb(
        s.srv(), [](HTTP_SRV *, const sockaddr *peer, void *) {
            asked++;
            return peer->sa_family == AF_INET6 ? 1 : 0;
        },
        nullptr);
    int c = oztest::tcp_connect(s.port());
    oztest::send_all(c, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(oztest::read_until_close(c, 3s), "");
    EXPECT_EQ(asked.load(), 1);
    close(c);
}

// A server started without serving leaves a client that calls at once in
// the listen queue until its owner has installed the callbacks: the request
// is answered, not closed for want of someone to take it.
TEST(HttpSrv, ARequestBeforeTheOwnerIsReadyWaitsForIt)
{
    oztest::http_pools();
    HTTP_SRV srv{};
    const int port = oztest::free_port();
    ASSERT_EQ(http_srv_init(&srv, "127.0.0.1", (uint16_t)port, 4, 0, nullptr, nullptr, 0, nullptr, false), 1);
    int c = oztest::tcp_connect(port);
    ASSERT_GE(c, 0);
    oztest::send_all(c, "GET /early HTTP/1.1\r\nHost: a\r\n\r\n");
    // Time for a server that took the connection to drop it.
    std::this_thread::sleep_for(300ms);
    http_srv_set_msg_cb(
        &srv, [](HTTP_CLN *cln, HTTP_MSG *msg, void *) {
            if (!msg) {
                http_free_used_cln(cln->p_srv, cln);
                return 1;
            }
            return echo(cln, msg);
        },
        nullptr);
    http_srv_set_serving(&srv, true);
    std::string r = oztest::read_response(c, oztest::scaled(10s));
    EXPECT_EQ(r.rfind("HTTP/1.1 200", 0), 0u) << r;
    EXPECT_NE(r.find("/early"), std::string::npos) << r;
    close(c);
    http_srv_stop(&srv);
}

// A tunnel POST is handed on at the end of its header; what follows it, in
// the same read or later, goes to the raw-data callback.
static std::mutex g_raw_m;
static std::string g_raw;

TEST(HttpSrv, TunnelPostSwitchesToRawMode)
{
    std::atomic<int> posts{0};
    HttpTestServer s([&](HTTP_CLN *cln, HTTP_MSG *msg) {
        posts++;
        EXPECT_EQ(msg->ctt_type, CTT_RTSP_TUNNELLED);
        http_msg_buf_free(msg);
        cln->flags |= HTTP_CLN_RAW;
        return 1;
    });
    ASSERT_TRUE(s.ok());
    http_srv_set_data_cb(
        s.srv(), [](HTTP_CLN *, char *data, int len, void *) {
            std::lock_guard<std::mutex> g(g_raw_m);
            g_raw.append(data, len);
        },
        nullptr);
    int fd = oztest::tcp_connect(s.port());
    oztest::send_all(fd, "POST /t HTTP/1.1\r\nx-sessioncookie: abc\r\nContent-Type: application/x-rtsp-tunnelled\r\n"
                         "Content-Length: 32767\r\n\r\nT1BUSU9OUw==");
    std::this_thread::sleep_for(300ms);
    oztest::send_all(fd, "REVTQ1JJQkU=");
    std::string got;
    for (int i = 0; i < 100; i++) {
        {
            std::lock_guard<std::mutex> g(g_raw_m);
            got = g_raw;
        }
        if (got.size() >= 24)
            break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(posts.load(), 1);
    EXPECT_EQ(got, "T1BUSU9OUw==REVTQ1JJQkU=");
    close(fd);
}

TEST(HttpSrv, HttpsAnswersOpensslAndSurvivesASilentClient)
{
    if (!oztest::have_program("openssl"))
        GTEST_SKIP();
    oztest::TempDir dir;
    oztest::TestCerts certs;
    ASSERT_TRUE(oztest::make_test_certs(dir.path(), &certs));
    HttpTestServer s(echo, 16, true, certs.cert, certs.key);
    ASSERT_TRUE(s.ok());

    // A client that never starts its handshake holds nobody up.
    int silent = oztest::tcp_connect(s.port());
    auto t0 = std::chrono::steady_clock::now();
    auto r = oztest::run({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(s.port()), "-quiet",
                          "-CAfile", certs.ca, "-verify_return_error"},
                         "GET /tls HTTP/1.1\r\nHost: x\r\n\r\n", 20s);
    EXPECT_NE(r.out.find("\r\n\r\n/tls"), std::string::npos) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s) << "not held up for the silent client's time limit";
    EXPECT_TRUE(oztest::closed_by_peer(silent, 15s));   // dropped after the time limit
    close(silent);

    r = oztest::run({"curl", "-s", "--cacert", certs.ca, "-H", "Connection: keep-alive", "-w", " %{num_connects}\n",
                     "https://localhost:" + std::to_string(s.port()) + "/a",
                     "https://localhost:" + std::to_string(s.port()) + "/b"});
    EXPECT_EQ(r.out, "/a 1\n/b 0\n");
}

TEST(HttpSrv, InitFailsCleanly)
{
    oztest::http_pools();
    HTTP_SRV srv;
    EXPECT_EQ(http_srv_init(&srv, "127.0.0.1", 0, 4, 1, "/nonexistent.pem", "/nonexistent.key", 0), 0);
    HttpTestServer s(echo);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(http_srv_init(&srv, "127.0.0.1", (uint16_t)s.port(), 4, 0, nullptr, nullptr, 0), 0);
}

} // namespace
