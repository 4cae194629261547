#pragma once
// RTP and RTCP as they arrive interleaved on an RtspConn, parsed for tests
// that check what ffmpeg and GStreamer hide: sequence numbers, RTP times,
// header extensions and BYE.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "oz_rtsp_client.h"

namespace oztest {

struct RtpPacket {
    int channel = 0;                // interleaved channel (odd: RTCP, kept whole in payload)
    bool marker = false;
    uint8_t pt = 0;
    uint16_t seq = 0;
    uint32_t ts = 0;
    uint16_t ext_profile = 0;       // header extension profile, 0 when none
    std::string ext;                // header extension words after its 4-byte head
    std::string payload;
};

RtpPacket rtp_parse(int channel, const std::string &data);
// True when an RTCP compound packet holds a BYE.
bool rtcp_has_bye(const std::string &rtcp);

// DESCRIBE, then SETUP of every track of the SDP, interleaved on channels
// 0-1, 2-3, ... in SDP order; headers go with each request. The last
// response: the first that failed, or the last SETUP's.
RtspReply rtsp_open(RtspConn &c, const std::string &url, const std::vector<std::string> &headers = {});

// Gathers the packets of one connection.
class RtpReader {
public:
    explicit RtpReader(RtspConn &c) : conn_(c) {}
    // Reads until stop(packets) holds or timeout_ms passes; whether it held.
    template <typename Stop>
    bool read_until(Stop stop, int timeout_ms);
    // Reads until nothing came for quiet_ms.
    void drain(int quiet_ms);
    std::vector<RtpPacket> packets;

private:
    RtspConn &conn_;
};

template <typename Stop>
bool RtpReader::read_until(Stop stop, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!stop(packets)) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                       .count();
        int ch;
        std::string data;
        if (left <= 0 || !conn_.read_packet(&ch, &data, left))
            return stop(packets);
        packets.push_back(rtp_parse(ch, data));
    }
    return true;
}

} // namespace oztest
