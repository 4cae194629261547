// The HTTP client: hook addresses, notification hooks with Digest, SOAP
// posts, the tunnel probe and verified HTTPS.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/http.h"
#include "oz_http_peer.h"
#include "oz_test.h"

using namespace std::chrono_literals;
using oztest::HttpTestServer;

namespace {

TEST(HttpClient, HookAddresses)
{
    struct Case {
        const char *url;
        int ok;
        const char *host;
        uint32_t port;
        const char *path;
        const char *user, *pass;
        int https;
    } cases[] = {
        {"http://bob:pw@192.0.2.7:8080/hook/x?a=1", 1, "192.0.2.7", 8080, "/hook/x?a=1", "bob", "pw", 0},
        {"HTTPS://example.test", 1, "example.test", 443, "", "", "", 1},
        {"http://[2001:db8::1]:9000?q", 1, "2001:db8::1", 9000, "?q", "", "", 0},
        {"http://[2001:db8::1]/p", 1, "2001:db8::1", 80, "/p", "", "", 0},
        {"ftp://192.0.2.7/x", 0, "", 0, "", "", "", 0},
        {"no-scheme", 0, "", 0, "", "", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        HTTP_NOTIFY n{};
        snprintf(n.url[2], sizeof(n.url[2]), "%s", c.url);
        HTTP_REQ req;
        http_req_init(&req);
        ASSERT_EQ(http_url_parse(2, &n, &req), c.ok);
        if (!c.ok)
            continue;
        EXPECT_STREQ(req.host, c.host);
        EXPECT_EQ(req.port, c.port);
        EXPECT_STREQ(req.url, c.path);
        EXPECT_STREQ(req.auth_info.auth_name, c.user);
        EXPECT_STREQ(req.auth_info.auth_pwd, c.pass);
        EXPECT_EQ((req.flags & HTTP_REQ_HTTPS) != 0, c.https != 0);
    }
}

TEST(HttpClient, FormValuesArePercentEncoded)
{
    char body[128] = "";
    EXPECT_GT(http_form_add(body, sizeof(body), "call", "play"), 0);
    EXPECT_GT(http_form_add(body, sizeof(body), "url", "rtsp://h/a b?x=1&y=2"), 0);
    EXPECT_STREQ(body, "call=play&url=rtsp%3A%2F%2Fh%2Fa%20b%3Fx%3D1%26y%3D2");
    char small[6] = "";
    EXPECT_EQ(http_form_add(small, sizeof(small), "n", "value"), -1);
    EXPECT_LT(strlen(small), sizeof(small));
}

// A hook endpoint that wants Digest: records every request it sees.
struct HookServer {
    std::mutex m;
    std::vector<std::string> seen;   // first line + Authorization (or "-") + body
    std::atomic<int> refuse_always{0};
    std::string challenge = "WWW-Authenticate: Digest realm=\"hooks\", nonce=\"n0nce\", qop=\"auth\"\r\n";
    HTTP_AUTH_INFO srv{};

    std::unique_ptr<HttpTestServer> start()
    {
        strcpy(srv.auth_realm, "hooks");
        strcpy(srv.auth_nonce, "n0nce");
        return std::make_unique<HttpTestServer>([this](HTTP_CLN *cln, HTTP_MSG *msg) {
            HTTP_AUTH_INFO rx{};
            int authed = http_auth_header_parse(msg, &rx) && !refuse_always &&
                         http_auth_digest_check(&rx, &srv, msg->first_word, "hookpw") &&
                         strcmp(rx.auth_uri, msg->request_target) == 0;
            HDR_ITEM *a = http_msg_find_header(msg, "Authorization");
            HDR_ITEM *h = http_msg_find_header(msg, "Host");
            {
                std::lock_guard<std::mutex> g(m);
                seen.push_back(std::string(msg->first_word) + " " + msg->request_target + "|" + (a ? a->value : "-") +
                               "|" + (h ? h->value : "") + "|" + (http_get_ctt(msg) ? http_get_ctt(msg) : ""));
            }
            return authed ? HttpTestServer::respond(cln, msg, 200, "")
                          : HttpTestServer::respond(cln, msg, 401, "", challenge);
        });
    }
};

TEST(HttpClient, HookAnswersDigestExactlyOnce)
{
    HookServer hook;
    auto s = hook.start();
    ASSERT_TRUE(s->ok());
    HTTP_NOTIFY n{};
    n.notify_method = 1;
    snprintf(n.url[1], sizeof(n.url[1]), "http://joe:hookpw@127.0.0.1:%d/on/play?token=t", s->port());
    EXPECT_EQ(http_notify_handler(1, &n, "call=play&addr=192.0.2.1"), 200);
    ASSERT_EQ(hook.seen.size(), 2u);
    EXPECT_EQ(hook.seen[0].substr(0, hook.seen[0].find('|')), "GET /on/play?token=t&call=play&addr=192.0.2.1");
    EXPECT_NE(hook.seen[0].find("|-|"), std::string::npos);
    EXPECT_NE(hook.seen[1].find("|Digest username=\"joe\""), std::string::npos);
    EXPECT_NE(hook.seen[1].find("nc=00000001"), std::string::npos);
    EXPECT_NE(hook.seen[1].find("|127.0.0.1:" + std::to_string(s->port()) + "|"), std::string::npos);

    // POST carries the form in the body; a server that refuses again gives 0.
    hook.seen.clear();
    hook.refuse_always = 1;
    n.notify_method = 0;
    EXPECT_EQ(http_notify_handler(1, &n, "call=done"), 0);
    ASSERT_EQ(hook.seen.size(), 2u);
    EXPECT_EQ(hook.seen[0], "POST /on/play?token=t|-|127.0.0.1:" + std::to_string(s->port()) + "|call=done");

    // Without any usable challenge nothing is retried and no password is sent.
    hook.seen.clear();
    hook.challenge = "WWW-Authenticate: Digest realm=\"x\", nonce=\"y\", algorithm=SHA-512\r\n";
    EXPECT_EQ(http_notify_handler(1, &n, "call=done"), 401);
    EXPECT_EQ(hook.seen.size(), 1u);

    hook.seen.clear();
    hook.challenge = "WWW-Authenticate: Basic realm=\"x\"\r\n";
    EXPECT_EQ(http_notify_handler(1, &n, "call=done"), 0);
    ASSERT_EQ(hook.seen.size(), 2u);
    EXPECT_NE(hook.seen[1].find("|Basic am9lOmhvb2twdw==|"), std::string::npos) << hook.seen[1];

    snprintf(n.url[0], sizeof(n.url[0]), "ftp://127.0.0.1:%d/x", s->port());
    hook.seen.clear();
    EXPECT_EQ(http_notify_handler(0, &n, "a=b"), 0);
    EXPECT_TRUE(hook.seen.empty());
}

TEST(HttpClient, SoapPostAndIpv6HostLine)
{
    std::mutex m;
    std::string got;
    HttpTestServer s([&](HTTP_CLN *cln, HTTP_MSG *msg) {
        HDR_ITEM *ct = http_msg_find_header(msg, "Content-Type");
        std::lock_guard<std::mutex> g(m);
        got = std::string(msg->request_target) + "|" + (ct ? ct->value : "") + "|" + http_get_ctt(msg);
        return HttpTestServer::respond(cln, msg, 202, "");
    });
    ASSERT_TRUE(s.ok());
    HTTP_REQ req;
    http_req_init(&req);
    strcpy(req.host, "127.0.0.1");
    req.port = s.port();
    strcpy(req.url, "/wsn/bw-2/NotificationConsumer/Notify");
    strcpy(req.action, "http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify");
    const char *body = "<s:Envelope>note</s:Envelope>";
    EXPECT_EQ(http_onvif_trans(&req, body, (int)strlen(body)), 1);
    for (int i = 0; i < 100; i++) {
        {
            std::lock_guard<std::mutex> g(m);
            if (!got.empty())
                break;
        }
        std::this_thread::sleep_for(20ms);
    }
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(got, "/wsn/bw-2/NotificationConsumer/Notify|application/soap+xml; charset=utf-8; "
                   "action=\"http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify\"|<s:Envelope>note</s:Envelope>");

    // An IPv6 literal goes into the Host line in brackets.
    int fd6 = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t alen = sizeof(a);
    if (fd6 < 0 || bind(fd6, (sockaddr *)&a, sizeof(a)) != 0 || listen(fd6, 1) != 0) {
        if (fd6 >= 0)
            close(fd6);
        GTEST_SKIP() << "no IPv6 loopback";
    }
    getsockname(fd6, (sockaddr *)&a, &alen);
    std::string head;
    std::thread t([&] {
        int c = accept(fd6, nullptr, nullptr);
        head = oztest::read_n(c, 1 << 16, 300ms);
        oztest::send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        close(c);
    });
    HTTP_REQ r6;
    http_req_init(&r6);
    strcpy(r6.host, "::1");
    r6.port = ntohs(a.sin6_port);
    strcpy(r6.url, "/n");
    EXPECT_EQ(http_onvif_trans(&r6, "x", 1), 1);
    t.join();
    close(fd6);
    EXPECT_NE(head.find("Host: [::1]:" + std::to_string(r6.port) + "\r\n"), std::string::npos) << head;
}

// A Notify consumer in the manner of a recorder's handler: it reads the
// whole request, answers (after a delay), then waits for the sender's end.
// The sender reads the answer before it closes, so the consumer sees an
// orderly close and never a reset; only a 2xx answer counts as delivered.
TEST(HttpClient, NotifyReadsTheConsumersAnswerBeforeClosing)
{
    oztest::http_pools();
    const struct {
        const char *what;
        std::string answer;   // empty: close without answering
        std::chrono::milliseconds delay;
        int delivered;
    } cases[] = {
        {"200 with a body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nfine\n", 0ms, 1},
        {"204 after a while", "HTTP/1.1 204 No Content\r\n\r\n", 800ms, 1},
        {"202 in two writes", "HTTP/1.1 202 Accepted\r\nContent-Length: 3\r\n\r\nok\n", 0ms, 1},
        {"500", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", 0ms, 0},
        {"no answer", "", 0ms, 0},
    };
    for (const auto &c : cases) {
        int port = 0;
        int fd = oztest::listen_loopback(1, &port);
        ASSERT_GE(fd, 0);
        std::atomic<int> wrote{-2};
        std::atomic<int> end_errno{-1};   // 0: orderly close seen
        std::thread consumer([&] {
            int cfd = accept(fd, nullptr, nullptr);
            std::string req = oztest::read_n(cfd, 1 << 16, 300ms);
            std::this_thread::sleep_for(c.delay);
            if (!c.answer.empty()) {
                size_t half = c.answer.size() / 2;
                ssize_t a = send(cfd, c.answer.data(), half, MSG_NOSIGNAL);
                std::this_thread::sleep_for(20ms);
                ssize_t b = send(cfd, c.answer.data() + half, c.answer.size() - half, MSG_NOSIGNAL);
                wrote = (a == (ssize_t)half && b == (ssize_t)(c.answer.size() - half)) ? 1 : 0;
                char x;
                ssize_t n = recv(cfd, &x, 1, 0);
                end_errno = n == 0 ? 0 : errno;
            }
            close(cfd);
        });
        HTTP_REQ req;
        http_req_init(&req);
        strcpy(req.host, "127.0.0.1");
        req.port = port;
        strcpy(req.url, "/events");
        strcpy(req.action, "http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify");
        const char *body = "<s:Envelope>note</s:Envelope>";
        EXPECT_EQ(http_onvif_trans(&req, body, (int)strlen(body)), c.delivered) << c.what;
        consumer.join();
        close(fd);
        if (!c.answer.empty()) {
            EXPECT_EQ(wrote.load(), 1) << c.what;
            EXPECT_EQ(end_errno.load(), 0) << c.what << ": the consumer saw " << strerror(end_errno.load());
        }
    }
}

// A one-shot raw server: sends `answer` to the first client and closes.
static std::thread raw_server(int *port, std::string answer)
{
    int fd = oztest::listen_loopback(1, port);
    return std::thread([fd, answer] {
        int c = accept(fd, nullptr, nullptr);
        oztest::read_n(c, 10, 1s);
        oztest::send_all(c, answer);
        shutdown(c, SHUT_WR);
        oztest::read_until_close(c, 1s);
        close(c);
        close(fd);
    });
}

static HTTP_MSG *fetch(int port, int *ok)
{
    HTTP_REQ *req = new HTTP_REQ;
    http_req_init(req);
    NET_ADDR na{};
    na.ipv4.sin_family = AF_INET;
    na.ipv4.sin_port = htons(port);
    na.ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    req->cfd = tcp_connect_timeout((sockaddr *)&na.ipv4, 1000);
    oztest::send_all(req->cfd, "GET / HTTP/1.1\r\n\r\n");
    *ok = http_cln_rx_timeout(req, 3000);
    HTTP_MSG *m = req->rx_msg;
    req->rx_msg = nullptr;
    http_cln_close(req);
    delete req;
    return m;
}

TEST(HttpClient, ResponsesReadUntilCloseAreCutAt2MiB)
{
    oztest::http_pools();
    int port = 0;
    std::string jpeg(3 * 1024 * 1024, 'j');
    std::thread t = raw_server(&port, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg);
    int ok = 0;
    HTTP_MSG *m = fetch(port, &ok);
    t.join();
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(m->ctt_type, CTT_JPG);
    EXPECT_EQ(std::string(http_get_ctt(m)).size(), (size_t)HTTP_READ_TO_CLOSE);
    http_msg_buf_free(m);

    t = raw_server(&port, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\nshort");
    m = fetch(port, &ok);
    t.join();
    ASSERT_EQ(ok, 1);
    EXPECT_STREQ(http_get_ctt(m), "short");
    http_msg_buf_free(m);
}

TEST(HttpClient, ProbeReportsTheContentClass)
{
    HttpTestServer s([](HTTP_CLN *cln, HTTP_MSG *msg) {
        bool cookie = http_msg_find_header(msg, "x-sessioncookie") != nullptr;
        return HttpTestServer::respond(cln, msg, cookie ? 200 : 400, "",
                                       "Content-Type: application/x-rtsp-tunnelled\r\n");
    });
    ASSERT_TRUE(s.ok());
    HTTP_CTT ctt = CTT_NULL;
    EXPECT_EQ(http_test(("http://127.0.0.1:" + std::to_string(s.port()) + "/live").c_str(), "u", "p", &ctt), 1);
    EXPECT_EQ(ctt, CTT_RTSP_TUNNELLED);
    EXPECT_EQ(http_test("rtmp://127.0.0.1/x", nullptr, nullptr, &ctt), 0);
}

TEST(HttpClient, HttpsVerifiesTheChainAndTheHostName)
{
    if (!oztest::have_program("openssl"))
        GTEST_SKIP();
    oztest::TempDir dir;
    oztest::TestCerts certs;
    ASSERT_TRUE(oztest::make_test_certs(dir.path(), &certs));
    setenv("SSL_CERT_FILE", certs.ca.c_str(), 1);

    HttpTestServer good([](HTTP_CLN *cln, HTTP_MSG *msg) { return HttpTestServer::respond(cln, msg, 200, ""); }, 16,
                        true, certs.cert, certs.key);
    HttpTestServer other([](HTTP_CLN *cln, HTTP_MSG *msg) { return HttpTestServer::respond(cln, msg, 200, ""); }, 16,
                         true, certs.other_cert, certs.other_key);
    ASSERT_TRUE(good.ok());
    ASSERT_TRUE(other.ok());

    HTTP_NOTIFY n{};
    auto call = [&](const std::string &url) {
        snprintf(n.url[0], sizeof(n.url[0]), "%s", url.c_str());
        return http_notify_handler(0, &n, "a=1");
    };
    EXPECT_EQ(call("https://localhost:" + std::to_string(good.port()) + "/h"), 200);
    EXPECT_EQ(call("https://127.0.0.1:" + std::to_string(good.port()) + "/h"), 200);
    EXPECT_EQ(call("https://localhost:" + std::to_string(other.port()) + "/h"), 0);
    EXPECT_EQ(call("https://127.0.0.1:" + std::to_string(other.port()) + "/h"), 0);

    // Without the test CA nothing verifies.
    setenv("SSL_CERT_FILE", dir.file("none.pem").c_str(), 1);
    EXPECT_EQ(call("https://localhost:" + std::to_string(good.port()) + "/h"), 0);
    unsetenv("SSL_CERT_FILE");
}

} // namespace
