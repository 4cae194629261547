#pragma once
// Helpers of the RTP send tests: frames in blocks with the send threads'
// headroom, payload patterns, and recorded payloads fed back through our
// own depacketisers.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "rtp_media.h"
#include "streaming/rtp/rtp_rx.h"

namespace oztest {

// One payload as a packetiser handed it to its sink.
struct Sent {
    Bytes payload;
    uint32_t ts;
    int marker;
    uint32_t replay_ext;
};

// A frame in a block with 64 bytes of headroom, as the send threads hand it over.
struct Block {
    Bytes mem;
    explicit Block(const Bytes &frame);
    uint8_t *data() { return mem.data() + 64; }
    int len() const { return (int)mem.size() - 64; }
};

// n pseudo-random bytes without 00 00 0x inside, the first one `first`.
Bytes pattern(size_t n, uint8_t first, uint32_t seed = 1);
// NAL units behind 4-byte start codes.
Bytes annexb(std::initializer_list<Bytes> units);
// Feeds the recorded payloads to a depacketiser and returns the frames.
std::vector<Bytes> depacketise(const std::vector<Sent> &sent, int (*rx)(RTP_RX_INFO *, uint8_t *, int));
// A big-endian 32-bit word.
uint32_t rd32(const uint8_t *p);

} // namespace oztest
