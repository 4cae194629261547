// WebSocket framing, and a real WebSocket client against a raw-mode echo.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "foundation/digest.h"
#include "foundation/http.h"
#include "oz_http_peer.h"
#include "oz_test.h"
#include "foundation/ws.h"

namespace {

// Checks WebSocket frame headers byte by byte on plain buffers, then echoes frames to a Node
// client over TCP. The encoder writes its header backwards into the room in front of the payload
// and returns its length h, so a frame starts at payload - h and callers reserve WS_MAX_HEADER_LEN
// bytes. The decoder returns 1 for a whole frame, 0 while bytes are lacking and -1 for a refused
// length. In the echo test the upgrade handler switches the connection to raw mode, after which
// ws_echo_data gathers bytes in the shared g_echo and answers each complete data frame.
TEST(HttpWs, EncodedHeaderLengths)
{
    // Lengths up to 125 sit in the second byte; 126 announces a 16-bit length and 127 a 64-bit
    // one, high byte first. 70000 is 1 * 65536 + 17 * 256 + 112, hence the tail 1, 17, 112.
    // Masking sets the top bit of the second byte.
    struct Case {
        uint32_t len;
        int mask;
        std::vector<uint8_t> head;   // without the key
    } cases[] = {
        {5, 0, {0x82, 5}},
        {125, 0, {0x82, 125}},
        {126, 0, {0x82, 126, 0, 126}},
        {70000, 0, {0x82, 127, 0, 0, 0, 0, 0, 1, 17, 112}},
        {125, 1, {0x82, 0x80 | 125}},
        {70000, 1, {0x82, 0x80 | 127, 0, 0, 0, 0, 0, 1, 17, 112}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        std::vector<uint8_t> buf(WS_MAX_HEADER_LEN + c.len);
        uint8_t *payload = buf.data() + WS_MAX_HEADER_LEN;
        for (uint32_t i = 0; i < c.len; i++)
            payload[i] = (uint8_t)i;
        int h = ws_encode_header(payload, c.len, WS_OP_BINARY, c.mask);
        // A masked header is 4 bytes longer for its key, which is counted here but not compared
        // below. h must be right before it serves as an offset.
        ASSERT_EQ(h, (int)c.head.size() + (c.mask ? 4 : 0));
        EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), payload - h));

        // What was written decodes back to the same payload.
        WS_FRAME f{};
        f.data = payload - h;
        f.buf_len = f.buf_size = h + c.len;
        ASSERT_EQ(ws_decode_data(&f), 1);
        EXPECT_EQ(f.hdr_len, (uint32_t)h);
        EXPECT_EQ(f.payload_len, c.len);
        EXPECT_TRUE(WS_FRAME_FIN(&f));
        EXPECT_EQ(WS_FRAME_OPCODE(&f), (uint32_t)WS_OP_BINARY);
        // Encoding and decoding share this buffer, so in the masked cases the payload must come
        // back to its plain bytes in place.
        for (uint32_t i = 0; i < c.len; i++)
            ASSERT_EQ(payload[i], (uint8_t)i);
    }
}

TEST(HttpWs, DecodeWaitsForWholeFramesAndRefusesHugeOnes)
{
    // A 5-byte unmasked frame completes with exactly its own bytes.
    uint8_t small[] = {0x81, 3, 'a', 'b', 'c'};
    WS_FRAME f{};
    f.data = small;
    // Every prefix from 0 to 4 bytes has to report 0 and leave f fit for another try with more
    // data.
    for (uint32_t have = 0; have < sizeof(small); have++) {
        f.buf_len = have;
        EXPECT_EQ(ws_decode_data(&f), 0) << have;
    }
    f.buf_len = sizeof(small);
    ASSERT_EQ(ws_decode_data(&f), 1);
    EXPECT_EQ(f.hdr_len, 2u);
    EXPECT_EQ(f.payload_len, 3u);

    // A masked text frame is unmasked in place.
    uint8_t masked[] = {0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58};
    f = WS_FRAME{};
    f.data = masked;
    f.buf_len = sizeof(masked);
    ASSERT_EQ(ws_decode_data(&f), 1);
    EXPECT_EQ(WS_FRAME_OPCODE(&f), 1u);
    // Two fixed bytes and the 4-byte key. The first payload byte is 0x7f ^ 0x37 = 0x48, an H; the
    // fifth uses 0x37 again, as the key repeats.
    EXPECT_EQ(f.hdr_len, 6u);
    EXPECT_EQ(std::string((char *)masked + 6, 5), "Hello");

    // Each vector holds only the 10 header bytes, so a refusal must come from the length alone,
    // before any payload is buffered. In the last case a decoder reading just the low half would
    // see 5 and wait.
    struct Big {
        std::vector<uint8_t> head;
        int result;
    } big[] = {
        {{0x82, 127, 0, 0, 0, 0, 0, 0x10, 0, 0}, -1},            // 1048576
        {{0x82, 127, 0, 0, 0, 0, 0, 0x0f, 0xff, 0xff}, 0},       // 1048575: waits for the payload
        {{0x82, 127, 0, 0, 0, 1, 0, 0, 0, 5}, -1},               // non-zero high half
    };
    for (auto &b : big) {
        f = WS_FRAME{};
        f.data = b.head.data();
        f.buf_len = (uint32_t)b.head.size();
        EXPECT_EQ(ws_decode_data(&f), b.result);
    }
}

// A raw-mode echo: answers the upgrade, then echoes every data frame.
struct WsEcho {
    std::mutex m;
    std::vector<uint8_t> buf;
};

static WsEcho g_echo;

static void ws_echo_data(HTTP_CLN *cln, char *data, int len, void *)
{
    std::lock_guard<std::mutex> g(g_echo.m);
    // TCP keeps no frame borders: one call may bring part of a frame or several, so bytes are
    // collected and the loop takes out whole frames.
    g_echo.buf.insert(g_echo.buf.end(), data, data + len);
    for (;;) {
        // The frame is set up afresh each round, since the insert can move the buffer and the
        // erase shifts what is left in it.
        WS_FRAME f{};
        f.data = g_echo.buf.data();
        f.buf_len = f.buf_size = (uint32_t)g_echo.buf.size();
        if (ws_decode_data(&f) != 1)
            return;
        // The reply needs its own header room in front; the payload copied in has already been
        // unmasked by the decoder.
        std::vector<uint8_t> out(WS_MAX_HEADER_LEN + f.payload_len);
        memcpy(out.data() + WS_MAX_HEADER_LEN, f.data + f.hdr_len, f.payload_len);
        uint32_t op = WS_FRAME_OPCODE(&f);
        // Other opcodes, such as ping or close, get no reply but are still removed from the buffer
        // below.
        if (op == WS_OP_BINARY || op == WS_OP_TEXT) {
            // The mask is 0 because WebSocket servers send their frames unmasked.
            int h = ws_encode_header(out.data() + WS_MAX_HEADER_LEN, f.payload_len, (int)op, 0);
            http_srv_cln_tx(cln, (char *)out.data() + WS_MAX_HEADER_LEN - h, h + (int)f.payload_len);
        }
        g_echo.buf.erase(g_echo.buf.begin(), g_echo.buf.begin() + f.hdr_len + f.payload_len);
    }
}

TEST(HttpWs, RealClientExchangesFramesWithRawModeEcho)
{
    std::string mods = oztest::source_dir() + "/tests/node/node_modules";
    if (!oztest::have_program("node") || access((mods + "/ws").c_str(), F_OK) != 0)
        GTEST_SKIP() << "node or the ws package is missing";

    oztest::HttpTestServer s([](HTTP_CLN *cln, HTTP_MSG *msg) {
        HDR_ITEM *key = http_msg_find_header(msg, "Sec-WebSocket-Key");
        if (!key)
            return oztest::HttpTestServer::respond(cln, msg, 400, "");
        // The WebSocket handshake appends this fixed GUID to the client's key; the Base64 of the
        // SHA-1 proves to the client that the server understood the upgrade.
        std::string k = std::string(key->value) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char d[SHA1_DIGEST_LEN];
        sha1_digest(k.data(), (uint32_t)k.size(), d);
        char accept[64];
        base64_encode(d, sizeof(d), accept, sizeof(accept));
        std::string r = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Accept: ") + accept + "\r\nSec-WebSocket-Protocol: rtsp.onvif.org\r\n\r\n";
        // The key was copied into k and the answer built before this, so nothing below needs the
        // message.
        http_msg_buf_free(msg);
        // Raw mode is set before the 101 goes out, because the client may send its first frame as
        // soon as it reads that answer.
        cln->flags |= HTTP_CLN_RAW;
        http_cln_add_ref(cln);   // the tunnel holds the connection
        http_srv_cln_tx(cln, r.data(), (int)r.size());
        return 1;
    });
    ASSERT_TRUE(s.ok());
    // The callback must be in place before the client starts, or its first frames would have no
    // receiver.
    http_srv_set_data_cb(s.srv(), ws_echo_data, nullptr);

    // The four sizes cover all three length forms and both sides of the step from 125 to 126.
    auto r = oztest::run({"node", oztest::source_dir() + "/tests/fixtures/http/ws_echo_client.js", mods,
                          "ws://127.0.0.1:" + std::to_string(s.port()) + "/", "5", "125", "126", "70000"},
                         "", std::chrono::seconds(20));
    EXPECT_EQ(r.out, "ok\n") << r.err;
    EXPECT_EQ(r.exit_code, 0);
}

} // namespace
