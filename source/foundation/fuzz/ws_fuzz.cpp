// libFuzzer target for WebSocket framing: received bytes arrive in the
// pieces reads give (the first byte sets their size) in a buffer kept the
// way the RTSP-over-WebSocket receiver keeps it, and every whole frame is
// taken out. A frame read must lie within what was received, and its
// payload, framed again (masked or not), must read back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/ws.h"

static void frame_again(const uint8_t *payload, uint32_t len, int opcode, int mask)
{
    static std::vector<uint8_t> out(WS_MAX_HEADER_LEN + WS_MAXMESSAGE + 1);
    uint8_t *p = out.data() + WS_MAX_HEADER_LEN;
    memcpy(p, payload, len);
    int h = ws_encode_header(p, len, opcode, mask);
    if (h < 2 || h > WS_MAX_HEADER_LEN)
        abort();
    WS_FRAME g{};
    g.data = p - h;
    g.buf_size = g.buf_len = (uint32_t)h + len;
    if (ws_decode_data(&g) != 1 || g.hdr_len != (uint32_t)h || g.payload_len != len ||
        WS_FRAME_OPCODE(&g) != (uint32_t)(opcode & 0x0F) || !WS_FRAME_FIN(&g) ||
        memcmp(g.data + g.hdr_len, payload, len) != 0)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t piece = 1 + (size_t)data[0] * 8;
    const uint32_t cap = 256 * 1024;
    static std::vector<uint8_t> buf(cap);   // made once: clearing it for every input would cost more than the work
    uint32_t blen = 0;
    for (size_t pos = 1; pos < size;) {
        size_t n = size - pos < piece ? size - pos : piece;
        if (blen + n > cap)
            return 0;   // the receiver ends a connection that overfills its buffer
        memcpy(buf.data() + blen, data + pos, n);
        blen += (uint32_t)n;
        pos += n;
        for (;;) {
            WS_FRAME f{};
            f.data = buf.data();
            f.buf_size = cap;
            f.buf_len = blen;
            int r = ws_decode_data(&f);
            if (r < 0)
                return 0;
            if (r == 0)
                break;
            if (f.hdr_len < 2 || f.hdr_len > WS_MAX_HEADER_LEN || f.payload_len >= WS_MAXMESSAGE ||
                f.hdr_len + f.payload_len > blen)
                abort();
            frame_again(f.data + f.hdr_len, f.payload_len, (int)WS_FRAME_OPCODE(&f), data[0] & 1);
            uint32_t used = f.hdr_len + f.payload_len;
            memmove(buf.data(), buf.data() + used, blen - used);
            blen -= used;
        }
    }
    return 0;
}
