// The HTTP message parser and its pools.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/http.h"
#include "oz_http_peer.h"
#include "foundation/pps.h"

namespace {

class HttpMsg : public ::testing::Test {
protected:
    void SetUp() override { oztest::http_pools(); }
    void TearDown() override
    {
        for (HTTP_MSG *m : held_)
            http_msg_buf_free(m);
    }

    // Parses a whole message held in the pool; -1 when it does not parse.
    HTTP_MSG *parse(const std::string &text, int *result = nullptr)
    {
        HTTP_MSG *msg = http_get_msg_buf((int)text.size() + 1);
        if (!msg)
            return nullptr;
        held_.push_back(msg);
        memcpy(msg->msg_buf, text.data(), text.size());
        msg->msg_buf[text.size()] = '\0';
        int hlen = http_find_header_end(msg->msg_buf, (int)text.size());
        int r = http_msg_parse_part1(msg->msg_buf, hlen ? hlen : (int)text.size(), msg);
        if (result)
            *result = r;
        return r == hlen ? msg : nullptr;
    }

    static std::vector<std::pair<std::string, std::string>> headers(HTTP_MSG *m)
    {
        std::vector<std::pair<std::string, std::string>> v;
        pps_lock lock(m->hdr_ctx);
        for (auto *h = (HDR_ITEM *)pps_lookup_start(m->hdr_ctx); h; h = (HDR_ITEM *)pps_lookup_next(m->hdr_ctx, h))
            v.emplace_back(h->name, h->value);
        return v;
    }

    std::vector<HTTP_MSG *> held_;
};

TEST_F(HttpMsg, LineEndsAndFoldingGiveTheSameItems)
{
    const char *forms[] = {
        "GET /a?b=1 HTTP/1.1\r\nHost: x\r\nAccept: a, b\r\n\r\n",
        "GET /a?b=1 HTTP/1.1\nHost: x\nAccept: a, b\n\n",
        "GET /a?b=1 HTTP/1.1\r\nHost: x\r\nAccept: a,\r\n b\r\n\r\n",
        "GET /a?b=1 HTTP/1.1\r\nHost   : x\r\nAccept: a, b\r\n\r\n",
    };
    for (const char *f : forms) {
        SCOPED_TRACE(f);
        HTTP_MSG *m = parse(f);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type, 0);
        EXPECT_EQ(m->code, (uint32_t)HTTP_MT_GET);
        EXPECT_STREQ(m->request_target, "/a?b=1");
        auto h = headers(m);
        ASSERT_EQ(h.size(), 2u);
        EXPECT_EQ(h[0].first, "Host");
        EXPECT_EQ(h[0].second, "x");
        EXPECT_EQ(h[1].first, "Accept");
        std::string v = h[1].second;
        v.erase(std::remove(v.begin(), v.end(), ' '), v.end());
        EXPECT_EQ(v, "a,b");   // a folded line keeps its parts, joined by blanks
    }
}

TEST_F(HttpMsg, FirstLines)
{
    struct Case {
        const char *text;
        bool parses;
        int type;
        uint32_t code;
    } cases[] = {
        {"OPTIONS / HTTP/1.1\r\n\r\n", true, 0, 0},
        {"GETX / HTTP/1.1\r\n\r\n", true, 0, 0},
        {"post /x HTTP/1.1\r\n\r\n", true, 0, HTTP_MT_POST},
        {"HTTP/1.0 404 Not Found\r\n\r\n", true, 1, 404},
        {"HTTP/1.1 2x0 OK\r\n\r\n", false, 0, 0},
        {"GET / HTTP/1.1\r\nNoColonHere\r\n\r\n", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        HTTP_MSG *m = parse(c.text);
        ASSERT_EQ(m != nullptr, c.parses);
        if (!m)
            continue;
        EXPECT_EQ(m->type, c.type);
        EXPECT_EQ(m->code, c.code);
    }
    EXPECT_TRUE(http_is_msg_start("GETX / HTTP/1.1"));
    EXPECT_FALSE(http_is_msg_start("PUT / HTTP/1.1\r\n"));
    HTTP_MSG *m = parse("HTTP/1.0 404 Not Found\r\n\r\n");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->first_line_rest, "404 Not Found");
}

// The framing of a request body (RFC 9112 6.1, 6.3): a length that is in
// doubt is refused with the status a server answers (400, 413 or 501).
TEST_F(HttpMsg, ContentInformation)
{
    struct Case {
        const char *headers;
        int refuse;     // 0: parses
        int ctt_len;
        HTTP_CTT ctt;
        int keep_alive;
        int chunked;
    } cases[] = {
        {"", 0, 0, CTT_NULL, 0, 0},
        {"Content-Type: application/soap+xml; charset=utf-8; action=\"x\"\r\n", 0, 0, CTT_XML, 0, 0},
        {"Content-Type: APPLICATION/JSON\r\nConnection: Keep-Alive\r\n", 0, 0, CTT_JSON, 1, 0},
        {"Connection: close\r\nConnection: keep-alive\r\n", 0, 0, CTT_NULL, 0, 0},
        // lengths: repeats that agree are one length; any doubt is refused
        {"Content-Length: 34\r\nContent-Length: 34\r\n", 0, 34, CTT_NULL, 0, 0},
        {"Content-Length: 34 , 34\r\n", 0, 34, CTT_NULL, 0, 0},
        {"Content-Length: 12\r\nContent-Length: 34\r\n", 400, 0, CTT_NULL, 0, 0},
        {"Content-Length: 12, 34\r\n", 400, 0, CTT_NULL, 0, 0},
        {"Content-Length: 12,\r\n", 400, 0, CTT_NULL, 0, 0},
        {"Content-Length: 12a\r\n", 400, 0, CTT_NULL, 0, 0},
        {"Content-Length: -5\r\n", 400, 0, CTT_NULL, 0, 0},
        {"Content-Length: \r\n", 400, 0, CTT_NULL, 0, 0},
        {"Content-Length: 99999999999999999999\r\n", 413, 0, CTT_NULL, 0, 0},
        {"Content-Length: 16777217\r\n", 413, 0, CTT_NULL, 0, 0},
        // transfer codings: chunked alone is read
        {"Transfer-Encoding: chunked\r\n", 0, 0, CTT_NULL, 0, 1},
        {"Transfer-Encoding: Chunked \r\n", 0, 0, CTT_NULL, 0, 1},
        {"Transfer-Encoding: gzip, chunked\r\n", 501, 0, CTT_NULL, 0, 0},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501, 0, CTT_NULL, 0, 0},
        {"Transfer-Encoding: chunked, gzip\r\n", 400, 0, CTT_NULL, 0, 0},
        {"Transfer-Encoding: chunked, chunked\r\n", 400, 0, CTT_NULL, 0, 0},
        {"Transfer-Encoding: \r\n", 400, 0, CTT_NULL, 0, 0},
        {"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", 400, 0, CTT_NULL, 0, 0},
        {"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", 400, 0, CTT_NULL, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headers);
        HTTP_MSG *m = parse(std::string("POST / HTTP/1.1\r\n") + c.headers + "\r\n");
        ASSERT_EQ(m != nullptr, c.refuse == 0);
        if (!m) {
            EXPECT_EQ(held_.back()->refuse, c.refuse);
        } else {
            EXPECT_EQ(m->ctt_len, c.ctt_len);
            EXPECT_EQ(m->ctt_type, c.ctt);
            EXPECT_EQ(m->keep_alive, c.keep_alive);
            EXPECT_EQ(m->chunked, c.chunked);
        }
        http_msg_buf_free(held_.back());    // the pool holds fewer messages than there are cases
        held_.pop_back();
    }
    // Chunked framing is an HTTP/1.1 thing: in an HTTP/1.0 request it is in doubt.
    EXPECT_EQ(parse("POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"), nullptr);
    EXPECT_EQ(held_.back()->refuse, 400);
    HTTP_MSG *m = parse("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=--frame\r\n\r\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ctt_type, CTT_MULTIPART);
    EXPECT_STREQ(m->boundary, "frame");
}

// A chunked body walked as its bytes arrive, one more at a time: not done
// until its last byte, then the same length and body as in one piece; a
// broken or oversized coding is told as soon as it shows.
TEST_F(HttpMsg, ChunkedBodiesAreWalkedAsTheyArrive)
{
    struct Case {
        const char *coded;
        int result;         // of the walk over the whole text
        const char *body;   // when complete
    } cases[] = {
        {"3\r\nabc\r\n0\r\n\r\n", 1, "abc"},
        {"3;name=value\r\nabc\r\nA ; x\r\n0123456789\r\n000\r\nTrailer: t\r\nOther:\r\n\r\n", 1,
         "abc0123456789"},
        {"0\r\n\r\n", 1, ""},
        {"3\r\nabc\r\n0\r\n\r\nGET / HTTP/1.1\r\n", 1, "abc"},   // the next request follows
        {"3\r\nabc\r\n0\r\n", 0, nullptr},
        {"3\nabc\n0\n\n", HTTP_CHUNKS_BROKEN, nullptr},
        {"3\r\nabcd\r\n0\r\n\r\n", HTTP_CHUNKS_BROKEN, nullptr},
        {" 3\r\nabc\r\n0\r\n\r\n", HTTP_CHUNKS_BROKEN, nullptr},
        {"0x3\r\nabc\r\n0\r\n\r\n", HTTP_CHUNKS_BROKEN, nullptr},
        {"3\r\nabc\r\n0\r\n folded\r\n\r\n", HTTP_CHUNKS_BROKEN, nullptr},
        {"1000001\r\n", HTTP_CHUNKS_TOO_LARGE, nullptr},
        {"FFFFFFFFFFFFFFFFFFFF\r\n", HTTP_CHUNKS_TOO_LARGE, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.coded);
        const std::string coded = c.coded;
        HTTP_CHUNK_WALK w{};
        int r = 0;
        for (size_t n = 0; n <= coded.size() && r == 0; n++) {
            r = http_chunks_walk(coded.data(), (int)n, &w, HTTP_MAX_CONTENT_LEN);
            if (r == 1) {
                EXPECT_EQ((int)n, w.pos) << "done before its last byte";
            }
        }
        EXPECT_EQ(r, c.result);
        if (r != 1)
            continue;
        std::string in_place = coded;
        int size = http_chunks_decode(in_place.data(), w.pos, in_place.data());
        EXPECT_EQ(size, w.size);
        EXPECT_EQ(in_place.substr(0, size), c.body);
    }
    // A body of chunks that together pass the limit is refused once they do.
    HTTP_CHUNK_WALK w{};
    std::string two = "8\r\n12345678\r\n8\r\n12345678\r\n0\r\n\r\n";
    EXPECT_EQ(http_chunks_walk(two.data(), (int)two.size(), &w, 20), HTTP_CHUNKS_TOO_LARGE);
    EXPECT_EQ(w.size, 8);
}

TEST_F(HttpMsg, LongHeaderNameIsCutAndLookupIgnoresCase)
{
    std::string name(40, 'N');
    HTTP_MSG *m = parse("GET / HTTP/1.1\r\n" + name + ": v\r\nWWW-Authenticate: a\r\nX: y\r\nwww-authenticate: b\r\n\r\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(headers(m)[0].first, std::string(31, 'N'));
    HDR_ITEM *h = http_msg_find_header(m, "www-AUTHENTICATE");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->value, "a");
    h = http_msg_next_www_auth(m, h);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->value, "b");
    EXPECT_EQ(http_msg_next_www_auth(m, h), nullptr);
}

TEST_F(HttpMsg, HeaderLinesAreCappedSoThePoolSurvives)
{
    std::string many = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 150; i++)
        many += "X-" + std::to_string(i) + ": v\r\n";
    many += "\r\n";
    int r = 0;
    EXPECT_EQ(parse(many, &r), nullptr);
    EXPECT_EQ(r, -1);
    // The refused message gave its items back: two more at the limit fit.
    for (HTTP_MSG *m : held_)
        http_msg_buf_free(m);
    held_.clear();
    std::string full = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < HTTP_MAX_HEADER_LINES; i++)
        full += "X-" + std::to_string(i) + ": v\r\n";
    full += "\r\n";
    EXPECT_NE(parse(full), nullptr);
    EXPECT_NE(parse(full), nullptr);
}

TEST_F(HttpMsg, BuffersComeFromThePoolOrTheHeap)
{
    uint32_t free_before = pps_node_count(net_buf);
    HTTP_MSG *big = http_get_msg_buf(4000);
    ASSERT_NE(big, nullptr);
    EXPECT_FALSE(pps_safe_node(net_buf, big->msg_buf));
    HTTP_MSG *small = http_get_msg_buf(2048);
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(pps_safe_node(net_buf, small->msg_buf));
    http_msg_buf_free(big);
    http_msg_buf_free(small);
    EXPECT_EQ(pps_node_count(net_buf), free_before);

    std::vector<HTTP_MSG *> all;
    for (int i = 0; i < HTTP_MSG_POOL_NUM; i++) {
        all.push_back(http_get_msg_buf(100));
        ASSERT_NE(all.back(), nullptr);
    }
    EXPECT_EQ(http_get_msg_buf(100), nullptr);
    for (HTTP_MSG *m : all)
        http_msg_buf_free(m);
}

TEST_F(HttpMsg, BodyOfTextClassIsCheckedAgainstContentLength)
{
    std::string text = "POST / HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n";
    HTTP_MSG *m = parse(text + "hello");
    ASSERT_NE(m, nullptr);
    char *body = m->msg_buf + m->hdr_len + (int)strlen("POST / HTTP/1.1") + 2;
    EXPECT_EQ(http_msg_parse_part2(body, 5, m), 5);
    EXPECT_STREQ(http_get_ctt(m), "hello");
}

TEST_F(HttpMsg, LogMaskHidesSecrets)
{
    const char *in =
        "POST / HTTP/1.1\r\nauthorization: Digest username=\"u\", response=\"abc\"\r\nHost: h\r\n\r\n"
        "<s:Body><tt:Username>admin</tt:Username><tt:Password Type=\"x\">s3cret</tt:Password><Password>pw2</Password>"
        "<tas:Passphrase>pp3</tas:Passphrase><tas:KeyPair>MIIkey4</tas:KeyPair>"
        "<tas:EncryptionPassphrase>pp5</tas:EncryptionPassphrase><tas:CertWithPrivateKey>MIIp12"
        "</tas:CertWithPrivateKey><tas:PassphraseID>Passphrase_1</tas:PassphraseID></s:Body>";
    char out[1024];
    std::string m = http_log_mask(in, out, sizeof(out));
    EXPECT_EQ(m.find("response"), std::string::npos);
    EXPECT_EQ(m.find("s3cret"), std::string::npos);
    EXPECT_EQ(m.find("pw2"), std::string::npos);
    for (const char *secret : {"pp3", "MIIkey4", "pp5", "MIIp12"})
        EXPECT_EQ(m.find(secret), std::string::npos) << secret;
    EXPECT_NE(m.find("<tas:PassphraseID>Passphrase_1</tas:PassphraseID>"), std::string::npos);
    EXPECT_NE(m.find("authorization: Digest ***\r\nHost: h"), std::string::npos);
    EXPECT_NE(m.find("<tt:Username>admin</tt:Username>"), std::string::npos);
    EXPECT_NE(m.find("<tt:Password Type=\"x\">***</tt:Password>"), std::string::npos);
}

} // namespace
