#pragma once
// A bare RTSP client for tests that must see the wire (SDP lines, Transport
// answers, interleaved packets), a real ozsvc serving a private painted
// Xvfb screen.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "oz_desktop.h"
#include "oz_screen_server.h"
#include "oz_test.h"

namespace oztest {

struct RtspReply {
    int status = 0;                             // 0: no answer
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string header(const std::string &lower_name) const;
};

// One TCP connection; requests carry CSeq and, once known, Session.
class RtspConn {
public:
    explicit RtspConn(int port, const std::string &host = "127.0.0.1");
    ~RtspConn();
    RtspConn(const RtspConn &) = delete;
    RtspConn &operator=(const RtspConn &) = delete;
    bool ok() const { return fd_ >= 0; }
    // Sends a request and waits (at most a scaled 15 s) for its answer; interleaved
    // packets read meanwhile are kept for read_packet.
    RtspReply request(const std::string &method, const std::string &url,
                      const std::vector<std::string> &headers = {});
    // The next interleaved packet ('$' framing removed); false after timeout_ms.
    bool read_packet(int *channel, std::string *data, int timeout_ms);
    int cseq() const { return cseq_; }    // of the last request sent
    void close();

private:
    bool fill(int timeout_ms);
    bool take_packet(int *channel, std::string *data);
    int fd_ = -1;
    int cseq_ = 0;
    std::string session_;
    std::string buf_;
    std::vector<std::pair<int, std::string>> packets_;
};

// Lines of the m= block of `media` ("video", "audio", ...) in an SDP, the
// m= line first; empty when there is none.
std::vector<std::string> sdp_media_block(const std::string &sdp, const std::string &media);
// The first line of lines beginning with prefix, without the prefix; "" when none.
std::string sdp_value(const std::vector<std::string> &lines, const std::string &prefix);

} // namespace oztest
