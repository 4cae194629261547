/*
 * Makes test frames and turns recorded packetiser output back into frames. depacketise puts a
 * 12-byte RTP header before each payload and passes the packet to rtp_data_rx, then to the given
 * rx function; collect copies each delivered frame into the result.
 */
#include "rtp_frames.h"

#include <gtest/gtest.h>

#include <cstring>

namespace oztest {

Block::Block(const Bytes &frame) : mem(64 + frame.size())
{
    memcpy(mem.data() + 64, frame.data(), frame.size());
}

Bytes pattern(size_t n, uint8_t first, uint32_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245 + 12345;
        // Setting bit 2 keeps each byte at 4 or above, so no start code can form.
        b[i] = (uint8_t)((seed >> 16) | 0x04);    // no 00 00 0x inside
    }
    // Needs n of at least 1. This byte skips the mask, so it may hold a value below 4.
    b[0] = first;
    return b;
}

Bytes annexb(std::initializer_list<Bytes> units)
{
    return annexb_join(std::vector<Bytes>(units));
}

static Bytes rtp_packet(uint16_t seq, uint32_t ts, bool marker, const Bytes &payload, uint8_t pt = 96)
{
    Bytes p = {0x80, (uint8_t)((marker ? 0x80 : 0) | pt), (uint8_t)(seq >> 8), (uint8_t)seq,
               (uint8_t)(ts >> 24), (uint8_t)(ts >> 16), (uint8_t)(ts >> 8), (uint8_t)ts, 1, 2, 3, 4};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

static void collect(uint8_t *data, int len, uint32_t, uint16_t, void *user)
{
    static_cast<std::vector<Bytes> *>(user)->emplace_back(data, data + len);
}

std::vector<Bytes> depacketise(const std::vector<Sent> &sent, int (*rx)(RTP_RX_INFO *, uint8_t *, int))
{
    // One buffer serves every call, so calls must not overlap.
    static Bytes buf(1 << 20);
    std::vector<Bytes> frames;
    RTP_RX_INFO info;
    rtp_rx_info_init(&info, buf.data(), (uint32_t)buf.size(), collect, &frames);
    uint16_t seq = 100;
    for (const Sent &s : sent) {
        Bytes pkt = rtp_packet(seq++, s.ts, s.marker, s.payload);
        EXPECT_EQ(rtp_data_rx(&info, pkt.data(), (int)pkt.size()), 1);
        rx(&info, info.payload, (int)info.payload_len);
    }
    return frames;
}

uint32_t rd32(const uint8_t *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

} // namespace oztest
