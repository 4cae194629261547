// Digest and Basic authentication, server check and client answer.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/base64.h"
#include "foundation/http.h"
#include "oz_http_peer.h"

namespace {

// Runs raw HTTP text through the message parser, then judges the parsed credentials with the
// digest check, the nonce record and the client's answer builder. Messages made by msg() belong to
// the fixture until TearDown, so a request's rx_msg merely borrows one. The nonce tests skip the
// text: digest_answer fills the struct a server would have parsed, and the outcome depends on the
// order of the checks, because they share one nonce record and pass the time in by hand. The
// client tests go the full circle from challenge to built header line, and the digest answers are
// parsed and checked again.
class HttpAuth : public ::testing::Test {
protected:
    void SetUp() override { oztest::http_pools(); }
    void TearDown() override
    {
        // Freeing here rather than in the tests also covers a test that an ASSERT ends early,
        // since TearDown still runs then.
        for (HTTP_MSG *m : held_)
            http_msg_buf_free(m);
    }
    HTTP_MSG *msg(const std::string &text)
    {
        // The extra byte holds the string's NUL, which the memcpy below copies too, while the
        // parser is given the length without it.
        HTTP_MSG *m = http_get_msg_buf((int)text.size() + 1);
        held_.push_back(m);
        memcpy(m->msg_buf, text.data(), text.size() + 1);
        // The parser must consume the whole text, so callers have to end it with the blank line
        // that closes the headers. A mismatch is reported, but the message is still returned.
        EXPECT_EQ(http_msg_parse_part1(m->msg_buf, (int)text.size(), m), (int)text.size());
        return m;
    }
    HTTP_MSG *request(const std::string &authorization)
    {
        // The value goes in verbatim. The request line stays the same even where a header's uri is
        // "/x": parsing does not compare the two, which is the task of http_auth_uri_match.
        return msg("GET /dir/index.html HTTP/1.1\r\nAuthorization: " + authorization + "\r\n\r\n");
    }
    std::vector<HTTP_MSG *> held_;
};

// Published examples: RFC 7616 section 3.9.1 (MD5 and SHA-256) and RFC 2617 section 3.5.
TEST_F(HttpAuth, ServerCheckMatchesPublishedExamples)
{
    // The last row has no algorithm, so the field is left out of its header and MD5 applies. Its
    // response is in upper case, so the comparison must ignore the case of hex digits. The
    // passwords differ in one letter ("of" and "Of"), which matters to the hash.
    struct Case {
        const char *realm, *nonce, *cnonce, *algorithm, *password, *response;
    } cases[] = {
        {"http-auth@example.org", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
         "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "MD5", "Circle of Life", "8ca523f5e9506fed4657c9700eebdbec"},
        {"http-auth@example.org", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
         "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "SHA-256", "Circle of Life",
         "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
        {"testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b", "", "Circle Of Life",
         "6629FAE49393A05397450978507C4EF1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.algorithm);
        std::string h = std::string("Digest username=\"Mufasa\", realm=\"") + c.realm + "\", nonce=\"" + c.nonce +
                        "\", uri=\"/dir/index.html\", qop=auth, nc=00000001, cnonce=\"" + c.cnonce +
                        "\", response=\"" + c.response + "\"" +
                        (c.algorithm[0] ? std::string(", algorithm=") + c.algorithm : "");
        // rx is what the client sent and srv what the server expects; the realm and nonce are
        // copied into srv separately.
        HTTP_AUTH_INFO rx{}, srv{};
        ASSERT_EQ(http_auth_header_parse(request(h), &rx), 1);
        EXPECT_EQ(rx.auth_nc, 1u);
        strcpy(srv.auth_realm, c.realm);
        strcpy(srv.auth_nonce, c.nonce);
        EXPECT_EQ(http_auth_digest_check(&rx, &srv, "GET", c.password), 1);
        // From here on one input differs from the accepted call at a time: password, method, then
        // realm. The realm comes last because it overwrites srv.
        EXPECT_EQ(http_auth_digest_check(&rx, &srv, "GET", "wrong"), 0);
        EXPECT_EQ(http_auth_digest_check(&rx, &srv, "POST", c.password), 0);
        strcpy(srv.auth_realm, "another realm");
        EXPECT_EQ(http_auth_digest_check(&rx, &srv, "GET", c.password), 0);
    }
}

TEST_F(HttpAuth, AuthorizationHeaderParsing)
{
    // These fields suffice for a digest without qop. The last row below leaves out uri and is
    // refused.
    const std::string base = "username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/x\", response=\"00\"";
    struct Case {
        std::string header;
        int result;
        uint32_t nc;
    } cases[] = {
        {"Digest " + base, 1, 0},
        {"Digest " + base + ", qop=auth, cnonce=\"c\"", 1, 0},
        {"Digest " + base + ", qop=auth, cnonce=\"c\", nc=0000001f", 1, 31},
        {"Digest " + base + ", qop=auth, cnonce=\"c\", nc=0000000g", 0, 0},
        {"Basic dTpw", 0, 0},
        {"Digest username=\"u\", realm=\"r\", nonce=\"n\", response=\"00\"", 0, 0},
    };
    // The count is read as hexadecimal: 0000001f gives 1 * 16 + 15 = 31. The "g" in 0000000g
    // refuses the whole header instead of yielding 0, whereas a missing nc is accepted and reads
    // as 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        HTTP_AUTH_INFO a{};
        EXPECT_EQ(http_auth_header_parse(request(c.header), &a), c.result);
        // The count is compared just for accepted headers; after a refusal the test relies on
        // nothing in the struct.
        if (c.result) {
            EXPECT_EQ(a.auth_nc, c.nc);
        }
    }
    HTTP_AUTH_INFO a{};
    EXPECT_EQ(http_auth_header_parse(msg("GET / HTTP/1.1\r\n\r\n"), &a), 0);
}

TEST_F(HttpAuth, UriMatchesTheRequestTarget)
{
    EXPECT_EQ(http_auth_uri_match("/a.html?x=1", "/a.html?x=1"), 1);
    // An absolute URI matches by its path, with scheme, host and port set aside. The query counts,
    // so "/a.html" does not match "/a.html?x".
    EXPECT_EQ(http_auth_uri_match("http://h:80/a.html", "/a.html"), 1);
    EXPECT_EQ(http_auth_uri_match("/b.html", "/a.html"), 0);
    EXPECT_EQ(http_auth_uri_match("/a.html", "/a.html?x"), 0);
}

// A client's answer to nonce, as the server receives it (user "u", realm
// "r", uri "/x"; qop "auth" or none).
static HTTP_AUTH_INFO digest_answer(const char *nonce, bool qop, const char *password = "pw", uint32_t nc = 0)
{
    HTTP_AUTH_INFO a{};
    strcpy(a.auth_name, "u");
    strcpy(a.auth_realm, "r");
    strcpy(a.auth_uri, "/x");
    strcpy(a.auth_pwd, password);
    strcpy(a.auth_nonce, nonce);
    if (qop)
        strcpy(a.auth_qop, "auth");
    // This is the count before the answer: the next call steps it, so nc 0 yields an answer with
    // count 1 and nc 1 one with count 2.
    a.auth_nc = nc;
    // Must follow the field setup, since the response is computed from those values. The method
    // has to be the "GET" that the checks use later.
    http_auth_next_nonce_count(&a, "GET");
    // A header without qop carries neither cnonce nor count, so they are blanked to look as if
    // parsed from one. The response stays valid because without qop it does not cover them.
    if (!qop) {
        a.auth_cnonce[0] = a.auth_ncstr[0] = '\0';
        a.auth_nc = 0;
    }
    return a;
}

// The issue behind this rule: a captured Authorization without qop was
// accepted again for the nonce's whole life, so it could carry any body.
TEST_F(HttpAuth, NoncesAreSpentByAnswersWithoutQopAndRepeatsAreStale)
{
    // No init call comes first: http_nonce_make has to cope with a newly value-initialised record.
    auto n = std::make_unique<HTTP_DIGEST_NONCES>();
    const uint32_t t0 = 1000;
    char a[64], b[64];
    ASSERT_EQ(http_nonce_make(n.get(), a, sizeof(a), t0), 1);
    ASSERT_EQ(http_nonce_make(n.get(), b, sizeof(b), t0), 1);
    EXPECT_EQ(strlen(a), (size_t)HTTP_NONCE_LEN);
    EXPECT_EQ(strspn(a, "0123456789ABCDEF"), (size_t)HTTP_NONCE_LEN);
    EXPECT_STRNE(a, b);
    // A buffer of exactly HTTP_NONCE_LEN has no room for the NUL and is refused. The next line
    // makes a again, so the later steps have a complete nonce.
    EXPECT_EQ(http_nonce_make(n.get(), a, HTTP_NONCE_LEN, t0), 0);
    ASSERT_EQ(http_nonce_make(n.get(), a, sizeof(a), t0), 1);

    // rx is taken by value, so a step's answer can be sent again unchanged whatever the check
    // writes into its copy.
    auto check = [&](HTTP_AUTH_INFO rx, uint32_t at, const char *pw = "pw") {
        return http_nonce_check(n.get(), &rx, "r", "GET", pw, at);
    };
    HTTP_AUTH_INFO plain = digest_answer(a, false);
    HTTP_AUTH_INFO q1 = digest_answer(b, true), q2 = digest_answer(b, true, "pw", 1);
    // The steps run in order on one record, and later results depend on earlier ones. Stale means
    // a right password on a nonce or answer that can't be used, bad means a wrong password. The
    // wrong seal is made by changing the last of 40 characters to "1" if it was "0", else to "0",
    // so it is sure to differ.
    struct Step {
        const char *what;
        HTTP_AUTH_INFO rx;
        uint32_t at;
        int expect;
    } steps[] = {
        {"without qop, first use", plain, t0 + 1, HTTP_NONCE_OK},
        {"without qop, the same header again", plain, t0 + 2, HTTP_NONCE_STALE},
        {"qop, nc 1", q1, t0 + 3, HTTP_NONCE_OK},
        {"qop, nc 2 on the same nonce", q2, t0 + 4, HTTP_NONCE_OK},
        {"qop, nc 1 again", q1, t0 + 5, HTTP_NONCE_STALE},
        {"without qop on the nonce a qop client goes on with", digest_answer(b, false), t0 + 6, HTTP_NONCE_OK},
        {"wrong password", digest_answer(b, true, "nope", 7), t0 + 7, HTTP_NONCE_BAD},
        {"a nonce this server never made", digest_answer("00000000000000000000000000000000000000AA", false),
         t0 + 8, HTTP_NONCE_STALE},
        {"a nonce of the right form with a wrong seal",
         digest_answer(std::string(a).replace(39, 1, a[39] == '0' ? "1" : "0").c_str(), false), t0 + 9,
         HTTP_NONCE_STALE},
        {"without qop, the same header near the end of the nonce's life", plain, t0 + 290, HTTP_NONCE_STALE},
    };
    for (const Step &s : steps)
        EXPECT_EQ(check(s.rx, s.at), s.expect) << s.what;

    // A nonce is good in its period and the next, then stale.
    const uint32_t t1 = t0 + 300;
    char c[64], d[64];
    ASSERT_EQ(http_nonce_make(n.get(), c, sizeof(c), t1), 1);
    // d stays unused until it has expired, so its stale result comes from age and not from a
    // repeated answer.
    ASSERT_EQ(http_nonce_make(n.get(), d, sizeof(d), t1), 1);
    // Adding exactly one period lands in the next one wherever t1 falls within its own; adding two
    // lands one too far.
    EXPECT_EQ(check(digest_answer(c, true), t1 + HTTP_NONCE_PERIOD), HTTP_NONCE_OK);
    EXPECT_EQ(check(digest_answer(d, true), t1 + 2 * HTTP_NONCE_PERIOD), HTTP_NONCE_STALE);
    // A wrong password is reported as bad even on an expired nonce, so stale also tells the client
    // that its password was right.
    EXPECT_EQ(check(digest_answer(d, true, "nope"), t1 + 2 * HTTP_NONCE_PERIOD), HTTP_NONCE_BAD);

    // Another record (another key, as after a restart) knows none of them.
    auto other = std::make_unique<HTTP_DIGEST_NONCES>();
    ASSERT_EQ(http_nonce_make(other.get(), c, sizeof(c), t0), 1);
    HTTP_AUTH_INFO rx = digest_answer(c, true);
    EXPECT_EQ(http_nonce_check(n.get(), &rx, "r", "GET", "pw", t1 + 2 * HTTP_NONCE_PERIOD), HTTP_NONCE_STALE);
}

// Bounded memory: when a period has taken all the answers it can remember
// its nonces end, so an answer it could not keep is never taken twice.
TEST_F(HttpAuth, FullNonceMemoryEndsItsPeriod)
{
    auto n = std::make_unique<HTTP_DIGEST_NONCES>();
    char a[64];
    ASSERT_EQ(http_nonce_make(n.get(), a, sizeof(a), 50), 1);
    HTTP_AUTH_INFO first = digest_answer(a, true);
    ASSERT_EQ(http_nonce_check(n.get(), &first, "r", "GET", "pw", 50), HTTP_NONCE_OK);
    // The first answer took one place, so this loop adds HTTP_DIGEST_SEEN_MAX - 1 more, with
    // counts 2 to HTTP_DIGEST_SEEN_MAX, and fills the memory exactly.
    for (uint32_t i = 1; i < HTTP_DIGEST_SEEN_MAX; i++) {
        HTTP_AUTH_INFO rx = digest_answer(a, true, "pw", i);
        ASSERT_EQ(http_nonce_check(n.get(), &rx, "r", "GET", "pw", 50), HTTP_NONCE_OK) << i;
    }
    // Its count is HTTP_DIGEST_SEEN_MAX + 1, a new answer that finds no place left.
    HTTP_AUTH_INFO next = digest_answer(a, true, "pw", HTTP_DIGEST_SEEN_MAX);
    EXPECT_EQ(http_nonce_check(n.get(), &next, "r", "GET", "pw", 51), HTTP_NONCE_STALE);
    // An answer already taken must not pass as new once the memory is full.
    EXPECT_EQ(http_nonce_check(n.get(), &first, "r", "GET", "pw", 51), HTTP_NONCE_STALE);
    // Two seconds after the first nonce a new one works at once: clients can go on without waiting
    // for the clock to reach the next period.
    ASSERT_EQ(http_nonce_make(n.get(), a, sizeof(a), 52), 1);
    HTTP_AUTH_INFO fresh = digest_answer(a, false);
    EXPECT_EQ(http_nonce_check(n.get(), &fresh, "r", "GET", "pw", 52), HTTP_NONCE_OK);
}

// A client answer as the server would check it.
static int client_answer_checks(HTTP_REQ *req, const char *method, const char *password)
{
    char line[1024];
    // A failed build returns -1, which keeps it apart from 0, an answer that was built but
    // refused.
    int n = http_auth_build_header(req, method, line, sizeof(line));
    if (n <= 0)
        return -1;
    // The built line brings its own CRLF, so the one added here makes the blank line that ends the
    // headers.
    std::string text = std::string(method) + " " + req->url + " HTTP/1.1\r\n" + line + "\r\n";
    HTTP_MSG *m = http_get_msg_buf((int)text.size() + 1);
    memcpy(m->msg_buf, text.c_str(), text.size() + 1);
    http_msg_parse_part1(m->msg_buf, (int)text.size(), m);
    HTTP_AUTH_INFO rx{};
    // The client's own auth_info stands in for the server's side, as it holds the realm and nonce
    // of the challenge. The && keeps the check from running on a header that did not parse.
    int ok = http_auth_header_parse(m, &rx) && http_auth_digest_check(&rx, &req->auth_info, method, password);
    // Freed by hand, because this function is outside the fixture and its list.
    http_msg_buf_free(m);
    return ok;
}

TEST_F(HttpAuth, ClientAnswersChallengesTheServerAccepts)
{
    // An offer of "auth,auth-int" is answered with auth, and auth-int alone with no qop at all. In
    // the last row the SHA-512 challenge is passed over for the second WWW-Authenticate header,
    // which names no algorithm.
    struct Case {
        const char *challenge;
        const char *qop;
    } cases[] = {
        {"Digest realm=\"r\", nonce=\"abc\", qop=\"auth,auth-int\"", "auth"},
        {"Digest realm=\"r\", nonce=\"abc\", qop=\"auth-int\"", ""},
        {"Digest realm=\"r\", nonce=\"abc\", qop=\"auth\", algorithm=MD5-sess, opaque=\"op\"", "auth"},
        {"Digest realm=\"r\", nonce=\"abc\", qop=\"auth\", algorithm=SHA-256", "auth"},
        {"Digest realm=\"r\", nonce=\"abc\", algorithm=SHA-512\r\nX: y\r\nWWW-Authenticate: Digest realm=\"r\", "
         "nonce=\"abc\"",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.challenge);
        HTTP_REQ req;
        http_req_init(&req);
        strcpy(req.url, "/hook?a=1");
        req.rx_msg = msg(std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: ") + c.challenge + "\r\n\r\n");
        ASSERT_EQ(http_auth_set_challenge(&req, "user", "pass"), 1);
        EXPECT_EQ(req.auth_mode, HTTP_AUTH_DIGEST);
        EXPECT_STREQ(req.auth_info.auth_qop, c.qop);
        EXPECT_EQ(client_answer_checks(&req, "POST", "pass"), 1);
        // Copied before the second build replaces it in the struct. Each build steps the count,
        // also in the rows without qop, and makes a new cnonce.
        std::string first_cnonce = req.auth_info.auth_cnonce;
        EXPECT_STREQ(req.auth_info.auth_ncstr, "00000001");
        EXPECT_EQ(client_answer_checks(&req, "POST", "pass"), 1);
        EXPECT_STREQ(req.auth_info.auth_ncstr, "00000002");
        EXPECT_EQ(strlen(req.auth_info.auth_cnonce), 16u);
        EXPECT_NE(first_cnonce, req.auth_info.auth_cnonce);
        req.rx_msg = nullptr;
    }
}

TEST_F(HttpAuth, BasicOnlyWhenTheServerOfferedIt)
{
    HTTP_REQ req;
    http_req_init(&req);
    req.rx_msg = msg("HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512\r\n\r\n");
    // With no usable challenge the mode stays none, and building a header then yields nothing.
    EXPECT_EQ(http_auth_set_challenge(&req, "u", "p"), 0);
    EXPECT_EQ(req.auth_mode, HTTP_AUTH_NONE);
    char line[512];
    EXPECT_EQ(http_auth_build_header(&req, "GET", line, sizeof(line)), 0);

    std::string user(100, 'u'), pass(100, 'p');
    req.rx_msg = msg("HTTP/1.1 401 X\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n");
    // The result is 0 here as well, although Basic was offered; the mode is what tells this case
    // from the one above.
    EXPECT_EQ(http_auth_set_challenge(&req, user.c_str(), pass.c_str()), 0);
    EXPECT_EQ(req.auth_mode, HTTP_AUTH_BASIC);
    ASSERT_GT(http_auth_build_header(&req, "GET", line, sizeof(line)), 0);
    std::string s = line;
    ASSERT_EQ(s.rfind("Authorization: Basic ", 0), 0u);
    // "Authorization: Basic " is 21 characters, and the closing CRLF makes 23 to take off. The 63
    // + 1 + 63 = 127 bytes expected below are 172 characters in base64.
    std::string b64 = s.substr(21, s.size() - 23);
    unsigned char plain[256];
    int n = base64_decode(b64.c_str(), (int)b64.size(), plain, sizeof(plain));
    ASSERT_GT(n, 0);
    // user (63 kept) ":" password, cut to 130 characters
    EXPECT_EQ(std::string((char *)plain, n), (std::string(63, 'u') + ":" + std::string(63, 'p')).substr(0, 130));
    req.rx_msg = nullptr;
}

} // namespace
