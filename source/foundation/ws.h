#pragma once
// WebSocket base framing (RFC 6455): reading one frame out of a receive
// buffer and writing a frame header in front of a payload. The handshake
// and the meaning of the opcodes belong to the callers.

#include <stdint.h>

// A received frame announcing this many payload bytes or more is refused.
#define WS_MAXMESSAGE (1024 * 1024)
// Room a caller leaves in front of a payload for ws_encode_header.
#define WS_MAX_HEADER_LEN 14

enum {
    WS_OP_CONT = 0x0,
    WS_OP_TEXT = 0x1,
    WS_OP_BINARY = 0x2,
    WS_OP_CLOSE = 0x8,
    WS_OP_PING = 0x9,
    WS_OP_PONG = 0xA,
};

typedef struct {
    uint32_t flags;        // bit 0 FIN; bits 1..4 the opcode
    uint8_t mask_key[4];
    uint32_t hdr_len;      // 2, 4 or 10, plus 4 when masked
    uint32_t buf_size;     // set by the caller: capacity of its buffer
    uint32_t buf_len;      // set by the caller: bytes buffered, starting with the frame
    uint32_t payload_len;
    uint8_t *data;         // set by the caller: the buffer
} WS_FRAME;

#define WS_FRAME_FIN(f)    ((f)->flags & 1)
#define WS_FRAME_OPCODE(f) (((f)->flags >> 1) & 0xF)

// 1 a whole frame is buffered (payload at data + hdr_len, unmasked in place),
// 0 not complete yet, -1 refused.
int ws_decode_data(WS_FRAME *frame);
// Writes the header in the WS_MAX_HEADER_LEN bytes in front of payload and,
// with mask, masks the payload in place. Returns the header length: the
// frame starts at payload - result.
int ws_encode_header(uint8_t *payload, uint32_t len, int opcode, int mask);
