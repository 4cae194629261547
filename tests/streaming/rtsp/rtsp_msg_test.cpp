// RTSP message codec: parsing of requests captured from real clients,
// header and SDP lookups, and builders whose output parses back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "oz_test.h"
#include "streaming/rtsp/rtsp_msg.h"

namespace {

// Gives each test a pool of eight messages and keeps a list of the ones taken, so that a test
// which stops at an ASSERT still hands its buffers back in TearDown.
class RtspMsg : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on a pool that was not
    // set up.
    void SetUp() override { ASSERT_EQ(rtsp_msg_pool_init(8), 1); }
    void TearDown() override
    {
        for (RTSP_MSG *m : msgs_)
            rtsp_free_msg(m);
    }

    // Parses a whole message as the receive path does: header block, then
    // the body split into lines. Null when it does not parse completely.
    RTSP_MSG *parse(const std::string &text)
    {
        RTSP_MSG *m = rtsp_get_msg_buf();
        EXPECT_NE(m, nullptr);
        // Recorded before parsing starts: a message that fails to parse is reported as null to the
        // caller, yet TearDown can still free it.
        msgs_.push_back(m);
        size_t hdr = text.find("\r\n\r\n");
        // The header length takes in the blank line. "OPTIONS * RTSP/1.0\r\n\r\n" has its match at
        // 18, which gives 22. Text with bare line feeds has no match and counts as header in full.
        hdr = hdr == std::string::npos ? text.size() : hdr + 4;
        memcpy(m->buf, text.data(), hdr);
        m->buf[hdr] = '\0';
        // The parser returns the bytes it consumed, and anything other than the full header length
        // counts as a failed parse.
        if (rtsp_msg_parse_part1(m->buf, (int)hdr, m) != (int)hdr)
            return nullptr;
        if (m->ctt_len > 0) {
            // The body must be exactly as long as Content-Length says; a surplus is refused just
            // as a shortage is.
            if (text.size() - hdr != (size_t)m->ctt_len)
                return nullptr;
            // The body starts one byte past the terminator at index hdr, so copying it does not
            // overwrite the end of the header text.
            char *body = m->buf + hdr + 1;
            memcpy(body, text.data() + hdr, m->ctt_len);
            body[m->ctt_len] = '\0';
            // SDP lines split at '=' where headers split at a colon. As with the header, the whole
            // length has to be consumed.
            if (rtsp_line_parse(body, m->ctt_len, '=', m->sdp_list) != m->ctt_len)
                return nullptr;
        }
        return m;
    }

    // Frees a message before the test ends. It must leave msgs_ first, or TearDown would free it a
    // second time. Loops with more rows than the pool has buffers depend on this.
    void release(RTSP_MSG *m)
    {
        std::erase(msgs_, m);
        rtsp_free_msg(m);
    }

    std::string header(RTSP_MSG *m, const char *name)
    {
        HDR_ITEM *h = rtsp_find_headline(m, name);
        return h && h->value ? h->value : "<none>";
    }

    // Messages still to be freed by TearDown; parse() adds to it, and so does a test that takes a
    // buffer for itself.
    std::vector<RTSP_MSG *> msgs_;
};

TEST_F(RtspMsg, CapturedRequestsParseCompletely)
{
    // The url column holds all that follows the method, version included, because that is what
    // first_line keeps for a request.
    struct { const char *file; uint32_t method; const char *url; const char *cseq; } rows[] = {
        {"ffmpeg-01-OPTIONS.txt", RTSP_M_OPTIONS, "rtsp://127.0.0.1:18554/screenlive RTSP/1.0", "1"},
        {"ffmpeg-02-DESCRIBE.txt", RTSP_M_DESCRIBE, "rtsp://127.0.0.1:18554/screenlive RTSP/1.0", "2"},
        {"ffmpeg-03-SETUP.txt", RTSP_M_SETUP, "rtsp://127.0.0.1:18554/screenlive/realvideo RTSP/1.0", "3"},
        {"ffmpeg-04-PLAY.txt", RTSP_M_PLAY, "rtsp://127.0.0.1:18554/screenlive/ RTSP/1.0", "4"},
        {"ffmpegudp-03-SETUP.txt", RTSP_M_SETUP, "rtsp://127.0.0.1:18555/screenlive/realvideo RTSP/1.0", "3"},
        {"ffmpegauth-03-DESCRIBE.txt", RTSP_M_DESCRIBE, "rtsp://127.0.0.1:18556/screenlive RTSP/1.0", "3"},
        {"gst-01-OPTIONS.txt", RTSP_M_OPTIONS, "rtsp://127.0.0.1:18560/screenlive RTSP/1.0", "1"},
        {"gst-02-DESCRIBE.txt", RTSP_M_DESCRIBE, "rtsp://127.0.0.1:18560/screenlive RTSP/1.0", "2"},
        {"gst-03-SETUP.txt", RTSP_M_SETUP, "rtsp://127.0.0.1:18560/screenlive/realvideo RTSP/1.0", "3"},
        {"gst-04-PLAY.txt", RTSP_M_PLAY, "rtsp://127.0.0.1:18560/screenlive/ RTSP/1.0", "4"},
        {"curl-01-OPTIONS.txt", RTSP_M_OPTIONS, "* RTSP/1.0", "1"},
        {"curl-03-OPTIONS.txt", RTSP_M_OPTIONS, "* RTSP/1.0", "2"},
        {"ffmpegpub-02-ANNOUNCE.txt", RTSP_M_ANNOUNCE, "rtsp://127.0.0.1:18562/pub RTSP/1.0", "2"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.file);
        RTSP_MSG *m = parse(oztest::read_file(oztest::fixture(std::string("streaming/rtsp/") + r.file)));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->kind, RTSP_MSG_REQUEST);
        EXPECT_EQ(m->code, r.method);
        EXPECT_STREQ(m->first_line, r.url);
        // Asked for in lower case here and as "CSeq" in other tests: the lookup must not depend on
        // the case of the name.
        EXPECT_EQ(header(m, "cseq"), r.cseq);
        EXPECT_NE(header(m, "User-Agent"), "<none>");
        // There are thirteen rows and eight buffers, so each message goes back before the next is
        // parsed.
        release(m);
    }
}

TEST_F(RtspMsg, CapturedHeadersReadBack)
{
    RTSP_MSG *setup = parse(oztest::read_file(oztest::fixture("streaming/rtsp/gst-03-SETUP.txt")));
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(header(setup, "Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
    // A Date value holds colons; only the first one separates.
    EXPECT_EQ(header(setup, "Date").substr(0, 5), "Thu, ");
    char sid[64] = "";
    // The null third argument shows that a caller who does not want the timeout may leave it out.
    ASSERT_EQ(rtsp_get_session_info(setup, sid, nullptr), 1);
    EXPECT_STREQ(sid, "12345678");

    RTSP_MSG *auth = parse(oztest::read_file(oztest::fixture("streaming/rtsp/ffmpegauth-03-DESCRIBE.txt")));
    ASSERT_NE(auth, nullptr);
    HTTP_AUTH_INFO ai{};
    ASSERT_EQ(rtsp_get_auth_info(auth, &ai), 1);
    EXPECT_STREQ(ai.auth_name, "admin");
    EXPECT_STREQ(ai.auth_uri, "rtsp://127.0.0.1:18556/screenlive");
    EXPECT_STREQ(ai.auth_nonce, "0123456789ABCDEF");
    EXPECT_EQ(rtsp_match_headline(auth, "accept", "SDP"), 1);
}

TEST_F(RtspMsg, AnnouncedSdpLookups)
{
    RTSP_MSG *m = parse(oztest::read_file(oztest::fixture("streaming/rtsp/ffmpegpub-02-ANNOUNCE.txt")));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ctt, (uint32_t)RTSP_CTT_SDP);
    int count = 0;
    uint8_t pt[8];
    // Starts at 1 so that the 0 expected below can only come from the lookup having written it.
    uint16_t port = 1;
    ASSERT_EQ(rtsp_get_remote_cap(m, "audio", &count, pt, &port), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(pt[0], 97);
    EXPECT_EQ(port, 0);
    char ctl[64];
    ASSERT_EQ(rtsp_get_sdp_media_control(m, ctl, sizeof(ctl), "video"), 1);
    // The value comes back as the SDP has it, a relative name without the "a=control:" in front;
    // joining it to the base URL is left to the caller.
    EXPECT_STREQ(ctl, "streamid=0");
    // The last line has no line end: it parses because the length ends there.
    ASSERT_EQ(rtsp_get_sdp_media_control(m, ctl, sizeof(ctl), "audio"), 1);
    EXPECT_STREQ(ctl, "streamid=1");
    // Left uninitialised on purpose of the check below: the empty fourth entry shows that the
    // lookup also terminates entries for which the media block has no attribute.
    char lines[8][500];
    ASSERT_EQ(rtsp_get_sdp_media_attrs(m, "video", lines), 1);
    EXPECT_STREQ(lines[0], "a=rtpmap:96 H264/90000");
    EXPECT_STREQ(lines[3], "");
}

TEST_F(RtspMsg, LineGrammar)
{
    // The same request with both kinds of line end. The second has no "\r\n\r\n", so parse()
    // passes it whole as header and the parser has to find the end at "\n\n" itself.
    RTSP_MSG *crlf = parse("OPTIONS * RTSP/1.0\r\nCSeq: 5\r\nRequire: onvif-replay,\r\n x\r\n\r\n");
    RTSP_MSG *lf = parse("OPTIONS * RTSP/1.0\nCSeq: 5\nRequire: onvif-replay,\n x\n\n");
    ASSERT_NE(crlf, nullptr);
    ASSERT_NE(lf, nullptr);
    EXPECT_EQ(header(crlf, "CSeq"), header(lf, "CSeq"));
    // A line ending in ',' continues on the next one.
    for (RTSP_MSG *m : {crlf, lf}) {
        // Just the two ends of the joined value are checked; what the parser leaves between the
        // comma and the 'x' is not fixed by this test.
        std::string req = header(m, "Require");
        EXPECT_EQ(req.find("onvif-replay,"), 0u);
        EXPECT_EQ(req.back(), 'x');
    }
    // With these two returned, the six messages parsed below fit the pool. The two that fail to
    // parse count as well, since they hold their buffers until TearDown.
    release(crlf);
    release(lf);

    EXPECT_EQ(parse("OPTIONS * RTSP/1.0\r\nCSeq : 5\r\n\r\n"), nullptr);   // blank before the colon

    // A request of its first line alone still parses (to be answered 400).
    RTSP_MSG *bare = parse("OPTIONS * RTSP/1.0\r\n\r\n");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->kind, RTSP_MSG_REQUEST);
    EXPECT_EQ(rtsp_find_headline(bare, "CSeq"), nullptr);

    RTSP_MSG *unknown = parse("FLY rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->kind, RTSP_MSG_REQUEST);
    // A method the parser does not know is still a request, with code 0, so the caller can answer
    // it instead of dropping the connection as unreadable.
    EXPECT_EQ(unknown->code, 0u);
    RTSP_MSG *status = parse("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n\r\n");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->kind, RTSP_MSG_RESPONSE);
    // The code field has two uses: the method for a request, the numeric status for a response.
    // Check kind before reading it.
    EXPECT_EQ(status->code, 401u);
    // A status line without a number gives no code to store, so the whole message is refused.
    EXPECT_EQ(parse("RTSP/1.0 OK\r\nCSeq: 1\r\n\r\n"), nullptr);

    // An SDP body with an empty line in the middle parses completely.
    std::string sdp = "v=0\r\ns=x\r\n\r\nm=video 0 RTP/AVP 96 97\r\na=control:t1";
    // The length works out as 49: lines of 5, 5, 2 and 25 bytes plus 12 for the last, which has no
    // line end. The header's own blank line comes first in the text, so parse() splits there and
    // not at the one inside the body.
    RTSP_MSG *body = parse("ANNOUNCE rtsp://h/p RTSP/1.0\r\nCSeq: 2\r\nContent-Type: application/sdp\r\n"
                           "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
    ASSERT_NE(body, nullptr);
    int count;
    uint8_t pt[8];
    uint16_t port;
    EXPECT_EQ(rtsp_get_remote_cap(body, "video", &count, pt, &port), 1);
    EXPECT_EQ(count, 2);
    char ctl[64];
    EXPECT_EQ(rtsp_get_sdp_media_control(body, ctl, sizeof(ctl), "video"), 1);
    EXPECT_STREQ(ctl, "t1");
}

TEST_F(RtspMsg, HeaderValueLookups)
{
    RTSP_MSG *m = parse("PLAY rtsp://h/s RTSP/1.0\r\nCSeq: 3\r\nSession: 47A1C9E2;timeout=5\r\n"
                        "RTP-Info: url=rtsp://h/s/realvideo;seq=1;rtptime=111,url=rtsp://h/s/realaudio;seq=9;rtptime=222\r\n"
                        "Transport: " + std::string(300, 't') + "\r\n\r\n");
    ASSERT_NE(m, nullptr);
    char sid[64];
    int timeout = 0;
    ASSERT_EQ(rtsp_get_session_info(m, sid, &timeout), 1);
    EXPECT_STREQ(sid, "47A1C9E2");
    // The header says timeout=5 and 10 comes back: a value this small is raised, not passed on as
    // sent.
    EXPECT_EQ(timeout, 10);

    std::string info = header(m, "RTP-Info");
    uint32_t rt = 7;
    // The query on the requested URL does not stop it from matching the entry without one, so the
    // first track's 111 is found.
    rtsp_get_rtptime(info.c_str(), "rtsp://h/s/realvideo?x=1", &rt);
    EXPECT_EQ(rt, 111u);
    rtsp_get_rtptime(info.c_str(), "rtsp://h/s/realaudio", &rt);
    EXPECT_EQ(rt, 222u);
    // Reset so that the next check can tell "left alone" from "written": a URL that is in no entry
    // must leave the caller's value as it was.
    rt = 7;
    rtsp_get_rtptime(info.c_str(), "rtsp://h/s/metadata", &rt);
    EXPECT_EQ(rt, 7u);
    // Unlike the unknown URL above, this one is found but its entry has no rtptime. The result is
    // then set to 0, not left at 7 and not taken as 5 from the next entry.
    rtsp_get_rtptime("url=rtsp://h/a;seq=1,url=rtsp://h/b;rtptime=5", "rtsp://h/a", &rt);
    EXPECT_EQ(rt, 0u);   // the first rtptime after the URL belongs to another track

    // The value is 300 characters and the buffer 256, so the call must report failure; a cut-off
    // Transport value would not do.
    char buf[256];
    EXPECT_EQ(rtsp_get_headline_string(m, "Transport", buf, sizeof(buf)), 0);

    RTSP_MSG *t0 = parse("PLAY * RTSP/1.0\r\nCSeq: 3\r\nSession: ab;Timeout=0\r\n\r\n");
    RTSP_MSG *none = parse("PLAY * RTSP/1.0\r\nCSeq: 3\r\nSession: cd\r\n\r\n");
    ASSERT_NE(t0, nullptr);
    ASSERT_NE(none, nullptr);
    timeout = 33;
    rtsp_get_session_info(t0, sid, &timeout);
    // An explicit timeout of 0 is read as 60, while a Session header with no timeout, checked
    // next, leaves the caller's 33 in place.
    EXPECT_EQ(timeout, 60);
    timeout = 33;
    rtsp_get_session_info(none, sid, &timeout);
    EXPECT_EQ(timeout, 33);
    EXPECT_STREQ(sid, "cd");
}

// Accept is optional; a list is read as HTTP reads one: the most specific
// range that names application/sdp decides, and q=0 refuses it.
TEST_F(RtspMsg, AcceptAdmitsSdp)
{
    struct {
        const char *headers;
        int accepts;
    } rows[] = {
        {"", 1},
        {"Accept: application/sdp\r\n", 1},
        {"Accept: Application/SDP\r\n", 1},
        {"Accept: application/sdp, application/rtsl, application/mheg\r\n", 1},
        {"Accept: text/html;level=1, application/sdp;q=0.5\r\n", 1},
        {"Accept: application/*\r\n", 1},
        {"Accept: */*\r\n", 1},
        {"Accept: \r\n", 1},
        {"Accept: text/html\r\nAccept: application/sdp\r\n", 1},
        {"Accept: text/html\r\n", 0},
        {"Accept: application/rtsl, application/mheg\r\n", 0},
        {"Accept: application/sdp;q=0\r\n", 0},
        {"Accept: */*, application/sdp; q=0\r\n", 0},
        {"Accept: application/sdpx\r\n", 0},
    };
    for (const auto &r : rows) {
        // Each row brings its own line end, so the "\r\n" added last forms the blank line, also
        // for the row with no header at all.
        RTSP_MSG *m = parse(std::string("DESCRIBE rtsp://h/s RTSP/1.0\r\nCSeq: 1\r\n") + r.headers + "\r\n");
        ASSERT_NE(m, nullptr) << r.headers;
        EXPECT_EQ(rtsp_accepts_sdp(m), r.accepts) << r.headers;
        release(m);
    }
}

// A request line of any method is told from interleaved data and garbage
// by its shape alone; a prefix of one waits for more.
TEST(RtspRequestLine, ShapeOfARequestLine)
{
    // Results are 1 for a request line, 0 for a start that may still become one, and -1 for bytes
    // that cannot. "RTSP/" is enough for 1, without version or line end. Nine letters may still be
    // a method, but forty are too many to wait on.
    struct {
        // A std::string carries the zero bytes of the '$' row, built with its explicit length of
        // 8. The literal there is split after \x04 because the hex escape would otherwise swallow
        // "abcd".
        std::string bytes;
        int result;
    } rows[] = {
        {"FOOBAR rtsp://h/s RTSP/1.0\r\n", 1},
        {"options * RTSP/1.0\r\n", 1},
        {"X-CUSTOM * RTSP/", 1},
        {"FOOBAR rtsp://h/s RTS", 0},
        {"FOOBAR rtsp://h/s", 0},
        {"FOOBARBAZ", 0},
        {"GET / HTTP/1.1\r\n", -1},
        {"FOOBAR  rtsp://h/s RTSP/1.0\r\n", -1},
        {"FOOBAR rtsp://h/s\r\n", -1},
        {"FOO(BAR) * RTSP/1.0\r\n", -1},
        {std::string("$\0\0\x04" "abcd", 8), -1},
        {"\x01\x02garbage!!", -1},
        {std::string(40, 'O'), -1},
    };
    for (const auto &r : rows)
        EXPECT_EQ(rtsp_is_request_line(r.bytes.data(), (int)r.bytes.size()), r.result) << r.bytes;
}

TEST_F(RtspMsg, SdpMediaAndRange)
{
    // Nine payload types are refused, not cut to the eight that pt can hold. A media line without
    // any payload type fails too, as does the RTP/AVP/TCP profile.
    struct { const char *media_line; int ok; int count; } caps[] = {
        {"video 0 RTP/AVP 96 97", 1, 2},
        {"video 5000 RTP/SAVPF 96", 1, 1},
        {"video 0 RTP/AVP/TCP 96", 0, 0},
        {"video 0 RTP/AVP 1 2 3 4 5 6 7 8 9", 0, 0},
        {"video 0 RTP/AVP", 0, 0},
    };
    for (const auto &c : caps) {
        SCOPED_TRACE(c.media_line);
        std::string sdp = std::string("v=0\r\nm=") + c.media_line + "\r\n";
        // No Content-Type is sent, so the lookup must work from the parsed body lines alone.
        RTSP_MSG *m = parse("ANNOUNCE * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: " + std::to_string(sdp.size()) +
                            "\r\n\r\n" + sdp);
        ASSERT_NE(m, nullptr);
        int count = -1;
        uint8_t pt[8];
        uint16_t port = 0;
        EXPECT_EQ(rtsp_get_remote_cap(m, "video", &count, pt, &port), c.ok);
        // The count is compared on success alone; what a failed lookup leaves in it is not part of
        // the contract tested here.
        if (c.ok) {
            EXPECT_EQ(count, c.count);
        }
        release(m);
    }

    // Times are in milliseconds: "12.5" becomes 12500 and "3.25" becomes 3250. An open end and
    // "now" read as 0. A missing range succeeds with 0 and 0, whereas clock time is refused.
    struct { const char *line; int ok; int64_t start, end; } ranges[] = {
        {"a=range:npt=0.000-12.5\r\n", 1, 0, 12500},
        {"a=range: npt = 3.25 - \r\n", 1, 3250, 0},
        {"a=range:npt=now-\r\n", 1, 0, 0},
        {"a=range:clock=20240102T030405Z-\r\n", 0, 0, 0},
        {"", 1, 0, 0},
    };
    for (const auto &r : ranges) {
        SCOPED_TRACE(r.line);
        std::string sdp = std::string("v=0\r\ns=x\r\n") + r.line + "m=video 0 RTP/AVP 96\r\n";
        RTSP_MSG *m = parse("ANNOUNCE * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: " + std::to_string(sdp.size()) +
                            "\r\n\r\n" + sdp);
        ASSERT_NE(m, nullptr);
        // Starting at -1 shows that both outputs are set to 0 even when the call fails, as in the
        // clock row.
        int64_t s = -1, e = -1;
        EXPECT_EQ(rtsp_get_sdp_range(m, &s, &e), r.ok);
        EXPECT_EQ(s, r.start);
        EXPECT_EQ(e, r.end);
        release(m);
    }
}

TEST_F(RtspMsg, BuiltMessagesParseBack)
{
    RTSP_MSG *tx = rtsp_get_msg_buf();
    ASSERT_NE(tx, nullptr);
    // Not made by parse(), so it has to be entered by hand for TearDown to free it.
    msgs_.push_back(tx);
    ASSERT_EQ(rtsp_add_tx_msg_fline(tx, "RTSP/1.0", "%s", "200 OK"), 1);
    rtsp_add_tx_msg_line(tx, "CSeq", "%u", 42u);
    rtsp_add_tx_msg_line(tx, "Content-Type", "%s", "application/sdp");
    rtsp_add_tx_msg_sdp_line(tx, "v", "%d", 0);
    rtsp_add_tx_msg_sdp_line(tx, "m", "video %u RTP/AVP %d", 0u, 96);
    // With an empty name the text is added as it stands, without a "name=" in front, which suits
    // lines that are already complete.
    rtsp_add_tx_msg_sdp_line(tx, "", "a=rtpmap:96 H264/90000");
    // Has to come after the SDP lines, since the length counts what has been added so far. Taken
    // earlier it would be too small, and parse() would reject the result.
    rtsp_add_tx_msg_line(tx, "Content-Length", "%d", rtsp_msg_sdp_len(tx));

    char out[2048];
    int len = rtsp_msg_serialize(tx, out, sizeof(out));
    ASSERT_GT(len, 0);
    // The predicted and the written length must agree, because a caller may size its buffer by the
    // first.
    EXPECT_EQ(len, rtsp_msg_serialize_len(tx));
    RTSP_MSG *rx = parse(std::string(out, len));
    ASSERT_NE(rx, nullptr);
    EXPECT_EQ(rx->kind, RTSP_MSG_RESPONSE);
    EXPECT_EQ(rx->code, 200u);
    EXPECT_EQ(header(rx, "CSeq"), "42");
    EXPECT_EQ(rx->ctt, (uint32_t)RTSP_CTT_SDP);
    int count;
    uint8_t pt[8];
    uint16_t port;
    EXPECT_EQ(rtsp_get_remote_cap(rx, "video", &count, pt, &port), 1);
    char lines[8][500];
    ASSERT_EQ(rtsp_get_sdp_media_attrs(rx, "video", lines), 1);
    EXPECT_STREQ(lines[0], "a=rtpmap:96 H264/90000");

    // A text that does not fit what is left of the text area is refused
    // whole: nothing is added and the area is not overrun.
    std::string big(RTSP_MSG_TEXT_AREA, 'x');
    EXPECT_EQ(rtsp_add_tx_msg_line(tx, "X-Big", "%s", big.c_str()), 0);
    EXPECT_EQ(rtsp_find_headline(tx, "X-Big"), nullptr);
    EXPECT_LE(tx->used, RTSP_MSG_TEXT_AREA);
    // Ten bytes cannot hold the message, and the answer is -1, not a shortened length that might
    // be sent.
    EXPECT_EQ(rtsp_msg_serialize(tx, out, 10), -1);
}

TEST_F(RtspMsg, PoolExhaustionIsReported)
{
    std::vector<RTSP_MSG *> got;
    RTSP_MSG *m;
    // Takes buffers until the pool gives null; the loop ends because an empty pool reports that
    // and does not wait or grow.
    while ((m = rtsp_get_msg_buf()) != nullptr)
        got.push_back(m);
    EXPECT_EQ(got.size(), 8u);
    rtsp_free_msg(got.back());
    got.pop_back();
    // One buffer went back just before, so this call must succeed again: exhaustion is not a
    // lasting state.
    m = rtsp_get_msg_buf();
    EXPECT_NE(m, nullptr);
    got.push_back(m);
    // These buffers bypassed msgs_, so they are freed here. The checks above are EXPECTs so that a
    // failure does not skip this step.
    for (RTSP_MSG *g : got)
        rtsp_free_msg(g);
}

} // namespace

TEST(RtspLogUrl, HidesUserInformation)
{
    // The '@' in "/x@y" is part of the path and stays, since user information ends before the
    // first slash of the path. The last case shows that each URL in a longer text is masked, not
    // just the first.
    char buf[200];
    EXPECT_STREQ(rtsp_log_url("rtsp://bob:pw@cam.local:554/a?b=c", buf, sizeof(buf)), "rtsp://***@cam.local:554/a?b=c");
    EXPECT_STREQ(rtsp_log_url("rtsp://cam.local/x@y", buf, sizeof(buf)), "rtsp://cam.local/x@y");
    EXPECT_STREQ(rtsp_log_url("srt://a:b@[::1]:9000", buf, sizeof(buf)), "srt://***@[::1]:9000");
    EXPECT_STREQ(rtsp_log_url("ANNOUNCE rtsp://a:b@h/x RTSP/1.0\r\nX: http://c@d/", buf, sizeof(buf)),
                 "ANNOUNCE rtsp://***@h/x RTSP/1.0\r\nX: http://***@d/");
}
