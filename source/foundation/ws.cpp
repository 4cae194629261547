// WebSocket base framing.

#include "foundation/ws.h"

#include <openssl/rand.h>

#include "foundation/log.h"

// Starts over from the first byte on each call and leaves the payload untouched until the whole
// frame is there, so after 0 the caller can append bytes and call again. After 1 the frame must be
// consumed: a second call would XOR the payload back to its masked form.
int ws_decode_data(WS_FRAME *f)
{
    const uint8_t *b = f->data;
    if (f->buf_len < 2)
        return 0;
    f->flags = ((b[0] >> 7) & 1) | ((uint32_t)(b[0] & 0x0F) << 1);
    int masked = (b[1] >> 7) & 1;
    uint32_t len7 = b[1] & 0x7F;
    uint32_t hdr;
    uint64_t plen;

    if (len7 <= 125) {
        hdr = 2;
        plen = len7;
    } else if (len7 == 126) {
        hdr = 4;
        if (f->buf_len < hdr)
            return 0;
        plen = ((uint32_t)b[2] << 8) | b[3];
    } else {
        hdr = 10;
        if (f->buf_len < hdr)
            return 0;
        plen = 0;
        for (int i = 2; i < 10; i++)
            plen = (plen << 8) | b[i];
    }
    // Tested on the 64-bit length, before the cast to 32 bits and the sum with hdr, so neither can
    // wrap.
    if (plen >= WS_MAXMESSAGE) {
        log_fn_limited(LOG_LVL_ERROR, "Message received was bigger than WS_MAXMESSAGE\r\n");
        return -1;
    }
    if (masked)
        hdr += 4;
    // The header is complete only with its key; a short frame needs no more
    // than its own bytes.
    if (f->buf_len < hdr)
        return 0;
    if (masked)
        for (int i = 0; i < 4; i++)
            f->mask_key[i] = b[hdr - 4 + i];
    f->hdr_len = hdr;
    f->payload_len = (uint32_t)plen;
    if (f->buf_len < hdr + f->payload_len)
        return 0;
    if (masked) {
        uint8_t *p = f->data + hdr;
        for (uint32_t i = 0; i < f->payload_len; i++)
            p[i] ^= f->mask_key[i & 3];
    }
    return 1;
}

int ws_encode_header(uint8_t *payload, uint32_t len, int opcode, int mask)
{
    uint8_t hdr[WS_MAX_HEADER_LEN];
    uint8_t key[4] = {0, 0, 0, 0};
    int n;

    if (mask) {
        RAND_bytes(key, sizeof(key));
        // The caller's payload is no longer plain after this, so it cannot be sent again as it is.
        for (uint32_t i = 0; i < len; i++)
            payload[i] ^= key[i & 3];
    }
    uint8_t mbit = mask ? 0x80 : 0;
    hdr[0] = 0x80 | (opcode & 0x0F);
    if (len <= 125) {
        hdr[1] = mbit | (uint8_t)len;
        n = 2;
    } else if (len <= 65535) {
        // For 300 bytes (0x012C) this gives 126, 1, 44 and a header of 4 bytes, or 8 with the key.
        hdr[1] = mbit | 126;
        hdr[2] = (uint8_t)(len >> 8);
        hdr[3] = (uint8_t)len;
        n = 4;
    } else {
        hdr[1] = mbit | 127;
        uint64_t l = len;
        for (int i = 0; i < 8; i++)
            hdr[2 + i] = (uint8_t)(l >> (8 * (7 - i)));
        n = 10;
    }
    if (mask) {
        for (int i = 0; i < 4; i++)
            hdr[n + i] = key[i];
        n += 4;
    }
    // The length n is known only now, so the header is built aside and copied to end right before
    // payload[0].
    for (int i = 0; i < n; i++)
        payload[i - n] = hdr[i];
    return n;
}
