/*
 * Opens an RTSP session with RTP carried over the same connection, and splits the received packets
 * into their fields. After rtsp_open() has set up the streams, the caller still has to start
 * playback before drain() can collect media. The channel numbers link the two halves: setup gives
 * even ones to RTP and odd ones to RTCP, and the parser relies on that.
 */
#include "oz_rtp_reader.h"

#include <cstdlib>

namespace oztest {

static uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

RtpPacket rtp_parse(int channel, const std::string &data)
{
    RtpPacket p;
    p.channel = channel;
    const uint8_t *d = (const uint8_t *)data.data();
    size_t len = data.size();
    // RTCP, and data too short for the fixed 12-byte header, is kept whole as payload with the
    // other fields left at their defaults.
    if (channel % 2 || len < 12) {
        p.payload = data;
        return p;
    }
    p.marker = (d[1] & 0x80) != 0;
    p.pt = d[1] & 0x7F;
    p.seq = (uint16_t)(d[2] << 8 | d[3]);
    p.ts = be32(d + 4);
    // The low four bits count 4-byte source entries. A first byte of 0x92 means two of them and an
    // extension, which starts at 12 + 8 = 20; with one extension word the payload starts at 28.
    size_t off = 12 + 4 * (size_t)(d[0] & 0x0F);
    if ((d[0] & 0x10) && off + 4 <= len) {
        p.ext_profile = (uint16_t)(d[off] << 8 | d[off + 1]);
        size_t words = (size_t)(d[off + 2] << 8 | d[off + 3]);
        if (off + 4 + 4 * words <= len)
            p.ext = data.substr(off + 4, 4 * words);
        off += 4 + 4 * words;
    }
    // An extension length that runs past the end leaves both ext and payload empty.
    if (off <= len)
        p.payload = data.substr(off);
    return p;
}

bool rtcp_has_bye(const std::string &rtcp)
{
    const uint8_t *d = (const uint8_t *)rtcp.data();
    // Walks the packets joined in one RTCP block. The length field counts 4-byte words without the
    // header word, so 6 means a step of 28 bytes; a step is at least 4, so the loop ends.
    for (size_t off = 0; off + 4 <= rtcp.size(); off += 4 + 4 * (size_t)(d[off + 2] << 8 | d[off + 3]))
        if (d[off + 1] == 203)
            return true;
    return false;
}

RtspReply rtsp_open(RtspConn &c, const std::string &url, const std::vector<std::string> &headers)
{
    std::vector<std::string> describe = headers;
    describe.push_back("Accept: application/sdp");
    RtspReply r = c.request("DESCRIBE", url, describe);
    if (r.status != 200)
        return r;
    std::string base = r.header("content-base");
    if (base.empty())
        base = url;
    if (base.back() != '/')
        base += '/';
    const std::string sdp = r.body;
    int channel = 0;
    for (size_t m = sdp.find("\nm="); m != std::string::npos; m = sdp.find("\nm=", m + 1)) {
        size_t next = sdp.find("\nm=", m + 1);
        size_t c0 = sdp.find("a=control:", m);
        // A control line beyond the next "m=" belongs to that section, so this one is skipped and
        // uses up no channels. Two streams set up get 0-1 and 2-3.
        if (c0 == std::string::npos || (next != std::string::npos && c0 > next))
            continue;
        c0 += 10;
        std::vector<std::string> setup = headers;
        setup.push_back("Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(channel) + "-" +
                        std::to_string(channel + 1));
        r = c.request("SETUP", base + sdp.substr(c0, sdp.find_first_of("\r\n", c0) - c0), setup);
        if (r.status != 200)
            return r;
        channel += 2;
    }
    // The reply to the last SETUP, or to DESCRIBE when no section had a control line.
    return r;
}

void RtpReader::drain(int quiet_ms)
{
    int ch;
    std::string data;
    while (conn_.read_packet(&ch, &data, quiet_ms))
        packets.push_back(rtp_parse(ch, data));
}

} // namespace oztest
