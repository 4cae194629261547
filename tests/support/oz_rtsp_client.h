#pragma once
// A small RTSP client for end-to-end tests that need what ffmpeg and
// GStreamer hide: the exact requests (Scale, Require, PAUSE), the response
// headers, and the RTP and RTCP packets as they arrive, interleaved on the
// RTSP connection.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace oztest {

struct RtpPacket {
    int channel = 0;                // interleaved channel (even: RTP)
    bool marker = false;
    uint8_t pt = 0;
    uint16_t seq = 0;
    uint32_t ts = 0;
    uint32_t ssrc = 0;
    uint16_t ext_profile = 0;       // header extension profile, 0 when none
    std::string ext;                // header extension words (after its 4-byte head)
    std::string payload;
    std::chrono::steady_clock::time_point at;
};

struct RtspResponse {
    int status = 0;                 // 0: no response (closed or timed out)
    std::string head;               // status line and headers
    std::string body;
    // The value of the first header of that name (any case), "" when none.
    std::string header(const std::string &name) const;
};

class RtspClient {
public:
    explicit RtspClient(int port);
    ~RtspClient();
    RtspClient(const RtspClient &) = delete;
    RtspClient &operator=(const RtspClient &) = delete;
    bool ok() const { return fd_ >= 0; }

    // Sends one request (CSeq and Session added) and waits for its
    // response; interleaved packets that arrive meanwhile are kept.
    RtspResponse request(const std::string &method, const std::string &url,
                         const std::vector<std::string> &headers = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // DESCRIBE, then SETUP of every track of the SDP, interleaved on
    // channels 0-1, 2-3, ... in SDP order. The last response (the failing
    // one, or the last SETUP).
    RtspResponse open(const std::string &url, const std::vector<std::string> &headers = {});

    // Reads packets until stop(packets) holds, the connection closes or
    // timeout passes; true when stop held.
    template <typename Stop>
    bool read_until(Stop stop, std::chrono::milliseconds timeout);
    // Reads until nothing arrived for quiet (or timeout passed).
    void drain(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    int cseq() const { return cseq_; }
    const std::string &session() const { return session_; }
    std::vector<RtpPacket> packets;  // everything received, in order
    bool closed = false;

private:
    // Reads once (up to wait) and parses what it can: packets go to
    // `packets`, a complete response to *resp. false when nothing arrived.
    bool pump(std::chrono::milliseconds wait, RtspResponse *resp);
    bool parse(RtspResponse *resp);

    int fd_ = -1;
    int cseq_ = 0;
    std::string session_;
    std::string buf_;
};

// True when an RTCP compound packet holds a BYE.
bool rtcp_has_bye(const std::string &rtcp);

template <typename Stop>
bool RtspClient::read_until(Stop stop, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!stop(packets)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (closed || left.count() <= 0)
            return stop(packets);
        pump(left, nullptr);
    }
    return true;
}

} // namespace oztest
