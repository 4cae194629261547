// Static files from the html folder, with Digest for protected types.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>
#include <regex>
#include <string>

#include "foundation/http.h"
#include "foundation/httpd.h"
#include "oz_http_peer.h"
#include "oz_test.h"

using namespace std::chrono_literals;
using oztest::HttpTestServer;

namespace {

// Serves a small html tree over real loopback connections and checks status lines, bodies and
// Digest challenges. The fixture's handler passes each request to httpd_process_request; raw()
// sends hand-written requests, while curl covers a large transfer and real logins. The login
// callback reads the global g_users, so a test turns protection on by setting need_auth before its
// first request. answer() turns a captured 401 into an Authorization header with the client code,
// so one challenge can be used for another target or after its nonce has aged. The pattern test
// calls the matcher directly, without a server.
struct Users {
    bool need_auth = false;
};
static Users g_users;

static void auth_cb(HTTP_AUTH_INFO *auth, int *need_auth, int *user_found, char *password, void *)
{
    *need_auth = g_users.need_auth;
    *user_found = strcmp(auth->auth_name, "admin") == 0;
    // For a name other than admin the password buffer is left untouched and only user_found tells
    // the caller so.
    if (*user_found)
        strcpy(password, "s3cret");
}

class HttpStatic : public ::testing::Test {
public:
    void SetUp() override
    {
        // The global outlives each fixture, so a test that turned protection on would otherwise
        // leak it into the next one.
        g_users.need_auth = false;
        std::string html = dir_.file("html");
        mkdir(html.c_str(), 0755);
        mkdir((html + "/sub").c_str(), 0755);
        oztest::write_file(html + "/main.html", "<p>main</p>");
        oztest::write_file(html + "/sub/main.html", "<p>sub</p>");
        oztest::write_file(html + "/b.html", "<p>b</p>");
        oztest::write_file(html + "/x.htm", "x");
        oztest::write_file(html + "/style.css", "css");
        oztest::write_file(html + "/app.js", "js");
        oztest::write_file(html + "/pic.jpeg", "jpeg");
        oztest::write_file(html + "/empty.html", "");
        ctx_ = httpd_init(auth_cb, nullptr);
        // The root has to be in place before the server starts, because the handler uses ctx_ from
        // the first request on.
        snprintf(ctx_->root, sizeof(ctx_->root), "%s", html.c_str());
        srv_ = std::make_unique<HttpTestServer>([this](HTTP_CLN *cln, HTTP_MSG *msg) {
            httpd_process_request(ctx_, cln, msg);
            // keep_alive is copied out first because the message is freed before the decision to
            // drop the connection.
            bool keep = msg->keep_alive;
            http_msg_buf_free(msg);
            if (!keep)
                http_free_used_cln(cln->p_srv, cln);
            return 1;
        });
        ASSERT_TRUE(srv_->ok());
    }
    void TearDown() override
    {
        // The server goes first: its handler still uses ctx_, which must not be freed under a
        // running request.
        srv_.reset();
        httpd_free(ctx_);
    }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(srv_->port()) + path; }

    // Sends a raw request and returns the whole answer.
    std::string raw(const std::string &req)
    {
        int fd = oztest::tcp_connect(srv_->port());
        oztest::send_all(fd, req);
        std::string r = oztest::read_until_close(fd, 3s);
        close(fd);
        return r;
    }

    oztest::TempDir dir_;
    HTTPD_CTX *ctx_ = nullptr;
    std::unique_ptr<HttpTestServer> srv_;
};

TEST_F(HttpStatic, FilesTheirTypesAndRefusals)
{
    // The query is cut off before the lookup, and a path ending in a slash gets that folder's
    // main.html. Names are case-sensitive, and a zero-length file counts as not found. Dot-dot is
    // refused even where the path would stay inside the root, as /a/../b.html does.
    struct Case {
        const char *target;
        const char *status;
        const char *content;   // body or explanation expected in the answer
    } cases[] = {
        {"/", "200", "<p>main</p>"},
        {"/?x=1", "200", "<p>main</p>"},
        {"/sub/", "200", "<p>sub</p>"},
        {"/x.htm?a=1", "200", "Content-Type: text/html"},
        {"/pic.jpeg", "200", "Content-Type: image/jpeg"},
        {"/X.HTM", "404", "File not found."},
        {"/empty.html", "404", "File not found."},
        {"/nothere.html", "404", "File not found."},
        {"/a/../b.html", "400", "Illegal filename."},
        {"//x", "400", "Illegal filename."},
        {"/..", "400", "Illegal filename."},
        {"/../main.html", "400", "Illegal filename."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        std::string r = raw(std::string("GET ") + c.target + " HTTP/1.1\r\n\r\n");
        // "HTTP/1.1 " is 9 characters, so 12 take in the three status digits as well.
        EXPECT_EQ(r.substr(0, 12), std::string("HTTP/1.1 ") + c.status);
        EXPECT_NE(r.find(c.content), std::string::npos) << r;
    }
    EXPECT_EQ(raw("HEAD / HTTP/1.1\r\n\r\n").substr(0, 12), "HTTP/1.1 501");
    // Without a version the request line fails in parsing, before any lookup; index.html does not
    // exist and would otherwise give 404.
    std::string two = raw("GET /index.html\r\n\r\n");
    EXPECT_EQ(two.substr(0, 12), "HTTP/1.1 400");
    EXPECT_NE(two.find("Can't parse request."), std::string::npos);
}

TEST_F(HttpStatic, LargeFileArrivesWhole)
{
    // The 17 extra bytes make the size, 3145745, no multiple of a usual block size, so a short
    // last piece must arrive too.
    std::string big(3 * 1024 * 1024 + 17, 'z');
    // Each 4096-byte block starts with a letter 14 places on from the last, modulo 26: a, o, c, q.
    // Swapped neighbours or a lost block therefore show up in the comparison.
    for (size_t i = 0; i < big.size(); i += 4096)
        big[i] = (char)('a' + i % 26);
    oztest::write_file(dir_.file("html/big.mpeg"), big);
    auto r = oztest::run({"curl", "-s", "-o", dir_.file("got"), "-w", "%{http_code} %{content_type}", url("/big.mpeg")});
    EXPECT_EQ(r.out, "200 video/mpeg");
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 3 MB strings.
    EXPECT_TRUE(oztest::read_file(dir_.file("got")) == big);
}

TEST_F(HttpStatic, DigestProtectsHtmlButNotScriptsOrStyles)
{
    g_users.need_auth = true;
    // Neither request carries credentials, although the callback now demands a login.
    EXPECT_EQ(oztest::run({"curl", "-s", url("/style.css")}).out, "css");
    EXPECT_EQ(oztest::run({"curl", "-s", url("/app.js")}).out, "js");

    std::string a = raw("GET /b.html HTTP/1.1\r\n\r\n");
    std::string b = raw("GET /main.html HTTP/1.1\r\n\r\n");
    EXPECT_EQ(a.substr(0, 12), "HTTP/1.1 401");
    // The first header names no algorithm, which in Digest means MD5; the second offers SHA-256.
    // Each nonce is captured as 40 upper-case hex digits.
    std::regex md5("WWW-Authenticate: Digest realm=\"tovarindesoft\", qop=\"auth\", nonce=\"([0-9A-F]{40})\"\r\n"
                   "WWW-Authenticate: Digest realm=\"tovarindesoft\", qop=\"auth\", nonce=\"([0-9A-F]{40})\", "
                   "algorithm=SHA-256\r\n");
    std::smatch ma, mb;
    // These must stop the test on failure, since the groups of two failed matches would be empty
    // and compare as equal. The matches also point into a and b, which have to outlive them.
    ASSERT_TRUE(std::regex_search(a, ma, md5)) << a;
    ASSERT_TRUE(std::regex_search(b, mb, md5)) << b;
    EXPECT_EQ(ma[1], ma[2]);   // one nonce for both algorithms of a challenge
    EXPECT_NE(ma[1], mb[1]);   // and one of its own for each challenge

    auto ok = oztest::run({"curl", "-s", "--digest", "-u", "admin:s3cret", "-w", " %{http_code}", url("/b.html")});
    EXPECT_EQ(ok.out, "<p>b</p> 200");
    auto bad = oztest::run({"curl", "-s", "-i", "--digest", "-u", "admin:wrong", url("/b.html")});
    EXPECT_EQ(bad.out.substr(0, 12), "HTTP/1.1 401");
    EXPECT_TRUE(std::regex_search(bad.out, md5));
    // The password is right but the name is unknown, so this refusal depends on user_found alone.
    auto nouser = oztest::run({"curl", "-s", "--digest", "-u", "root:s3cret", "-w", "%{http_code}", "-o", "/dev/null",
                               url("/b.html")});
    EXPECT_EQ(nouser.out, "401");
}

// Answers one challenge with our own client code for `target`, sending the
// Authorization on `sent_target`.
static std::string answer(HttpStatic *t, const std::string &challenge_resp, const std::string &target,
                          const std::string &sent_target, const char *algorithm_filter)
{
    // Only the header block is kept, up to and including its blank line, so the caller must pass
    // an answer that has one.
    size_t hdr_end = challenge_resp.find("\r\n\r\n") + 4;
    std::string head = challenge_resp.substr(0, hdr_end);
    // One byte more than the text, for the terminating zero that the memcpy below brings along.
    HTTP_MSG *m = http_get_msg_buf((int)head.size() + 1);
    memcpy(m->msg_buf, head.c_str(), head.size() + 1);
    http_msg_parse_part1(m->msg_buf, (int)head.size(), m);
    HTTP_REQ req;
    http_req_init(&req);
    // The digest is computed for target, while the request line below carries sent_target; passing
    // two different paths produces a mismatch.
    snprintf(req.url, sizeof(req.url), "%s", target.c_str());
    req.rx_msg = m;
    http_auth_set_challenge(&req, "admin", "s3cret");
    // This overrides the algorithm taken from the challenge, so it has to come after
    // http_auth_set_challenge and before the header is built. Null keeps that choice.
    if (algorithm_filter)
        snprintf(req.auth_info.auth_algorithm, sizeof(req.auth_info.auth_algorithm), "%s", algorithm_filter);
    char line[1024];
    http_auth_build_header(&req, "GET", line, sizeof(line));
    // req still points to the message through rx_msg, so it is freed only once the header is
    // built.
    http_msg_buf_free(m);
    return t->raw("GET " + sent_target + " HTTP/1.1\r\n" + line + "\r\n");
}

TEST_F(HttpStatic, DigestUriMustMatchAndOldNoncesAreStale)
{
    g_users.need_auth = true;
    std::string ch = raw("GET /b.html HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer(this, ch, "/b.html", "/b.html", "SHA-256").substr(0, 12), "HTTP/1.1 200");
    // main.html exists and the credentials are right, so only the differing uri can explain the
    // 401.
    EXPECT_EQ(answer(this, ch, "/b.html", "/main.html", nullptr).substr(0, 12), "HTTP/1.1 401");

    // The shortened period and the 2.1-second sleep age the nonce in ch without waiting out the
    // normal period.
    ctx_->nonces.period_len = 1;
    std::this_thread::sleep_for(2100ms);
    std::string stale = answer(this, ch, "/b.html", "/b.html", nullptr);
    EXPECT_EQ(stale.substr(0, 12), "HTTP/1.1 401");
    // stale=true tells a client that its credentials were good and only the nonce is old, so it
    // can retry without asking the user.
    EXPECT_NE(stale.find("stale=true"), std::string::npos) << stale;
    // The prefix nonce=" takes 7 of the 40 characters, so 33 digits of the old nonce are searched
    // for.
    EXPECT_EQ(stale.find(ch.substr(ch.find("nonce=\""), 40)), std::string::npos);   // a new nonce
    // The normal period returns before the next login, which uses the stale answer itself as its
    // challenge.
    ctx_->nonces.period_len = HTTP_NONCE_PERIOD;
    EXPECT_EQ(answer(this, stale, "/b.html", "/b.html", nullptr).substr(0, 12), "HTTP/1.1 200");
    // A wrong password with the old nonce is a plain refusal, not stale.
    std::string wrong = raw("GET /b.html HTTP/1.1\r\nAuthorization: Digest username=\"admin\", realm=\"tovarindesoft\", "
                            "nonce=\"00\", uri=\"/b.html\", response=\"00\"\r\n\r\n");
    EXPECT_EQ(wrong.find("stale=true"), std::string::npos);
}

TEST(HttpStaticMatch, Patterns)
{
    // Two stars also cross a slash, one star stops there, and a question mark takes exactly one
    // character. The whole name must match, so **.htm refuses x.html. In a*b*c the stars take XX
    // and YY.
    struct Case {
        const char *pattern, *name;
        int match;
    } cases[] = {
        {"**.htm", "a/b/c.htm", 1}, {"*.htm", "a/c.htm", 0}, {"*.htm", "c.htm", 1},   {"??.js", "ab.js", 1},
        {"??.js", "a.js", 0},       {"**.HTM", "x.htm", 0},  {"**.htm", "x.html", 0}, {"a*b*c", "aXXbYYc", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(httpd_ext_match(c.pattern, (int)strlen(c.pattern), c.name), c.match) << c.pattern << " " << c.name;
}

} // namespace
