/*
 * Speaks RTSP over one TCP socket and keeps apart the two things that share it, text replies and
 * interleaved binary packets. Both land in one buffer through fill(); take_packet() cuts whole
 * packets off its front, and request() parses a reply once no packet stands before it. Packets met
 * while waiting for a reply go to a queue that read_packet() empties first, so arrival order is
 * kept. The session id from a reply is stored and sent with later requests. The SDP helpers at the
 * end work on plain text and need no connection.
 */
#include "oz_rtsp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <sstream>

namespace oztest {

std::string RtspReply::header(const std::string &lower_name) const
{
    auto it = headers.find(lower_name);
    return it == headers.end() ? "" : it->second;
}

RtspConn::RtspConn(int port, const std::string &host)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    // A failed connect leaves fd_ at -1, which is how ok() reports it.
    if (fd_ >= 0 && connect(fd_, (sockaddr *)&a, sizeof a) != 0)
        close();
}

RtspConn::~RtspConn() { close(); }

void RtspConn::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Resetting to -1 makes a second close(), such as the destructor's, do nothing.
    fd_ = -1;
}

// Does one poll and at most one recv. False means either a timeout or a lost connection; callers
// tell them apart by fd_, which is -1 only in the second case.
bool RtspConn::fill(int timeout_ms)
{
    if (fd_ < 0)
        return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return false;
    char tmp[65536];
    ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) {
        close();
        return false;
    }
    buf_.append(tmp, (size_t)n);
    return true;
}

// Moves whole interleaved packets at the front of the buffer to the queue;
// a packet is taken into *data when channel is given.
bool RtspConn::take_packet(int *channel, std::string *data)
{
    if (buf_.size() < 4 || buf_[0] != '$')
        return false;
    // The length is big-endian: bytes 0x05 0x78 give 5 * 256 + 120 = 1400, so the packet takes
    // 1404 bytes with its head. Until all have come the buffer stays untouched.
    size_t len = (uint8_t)buf_[2] << 8 | (uint8_t)buf_[3];
    if (buf_.size() < 4 + len)
        return false;
    *channel = (uint8_t)buf_[1];
    *data = buf_.substr(4, len);
    buf_.erase(0, 4 + len);
    return true;
}

RtspReply RtspConn::request(const std::string &method, const std::string &url,
                            const std::vector<std::string> &headers)
{
    std::string req = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\n";
    if (!session_.empty())
        req += "Session: " + session_ + "\r\n";
    for (const auto &h : headers)
        req += h + "\r\n";
    req += "\r\n";
    RtspReply r;
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test program.
    if (fd_ < 0 || send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != (ssize_t)req.size())
        return r;
    auto end = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(15));
    while (std::chrono::steady_clock::now() < end) {
        int ch;
        std::string pkt;
        while (take_packet(&ch, &pkt))
            packets_.emplace_back(ch, pkt);
        size_t head_end = buf_.find("\r\n\r\n");
        // A '$' still in front is a packet not yet complete; its payload may hold a blank line by
        // chance, so the search result counts only for text.
        if (!buf_.empty() && buf_[0] != '$' && head_end != std::string::npos) {
            std::istringstream in(buf_.substr(0, head_end));
            std::string line;
            std::getline(in, line);
            if (line.compare(0, 9, "RTSP/1.0 ") == 0)
                r.status = atoi(line.c_str() + 9);
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                size_t c = line.find(':');
                if (c == std::string::npos)
                    continue;
                std::string name = line.substr(0, c), value = line.substr(c + 1);
                for (auto &ch2 : name)
                    ch2 = (char)tolower((unsigned char)ch2);
                value.erase(0, value.find_first_not_of(' '));
                r.headers[name] = value;
            }
            // Without a Content-Length the text is empty and atoi gives 0, so the reply ends at
            // its blank line.
            size_t body_len = (size_t)atoi(r.header("content-length").c_str());
            if (buf_.size() >= head_end + 4 + body_len) {
                r.body = buf_.substr(head_end + 4, body_len);
                buf_.erase(0, head_end + 4 + body_len);
                std::string s = r.header("session");
                // "1234;timeout=60" is stored as "1234"; without a semicolon the whole value is
                // kept.
                if (!s.empty())
                    session_ = s.substr(0, s.find(';'));
                return r;
            }
            // The body is still incomplete: drop what was parsed and parse again after more bytes,
            // so a timeout returns status 0 and not half a reply.
            r = RtspReply();
        }
        if (!fill(200) && fd_ < 0)
            break;
    }
    return r;
}

bool RtspConn::read_packet(int *channel, std::string *data, int timeout_ms)
{
    if (!packets_.empty()) {
        *channel = packets_.front().first;
        *data = packets_.front().second;
        packets_.erase(packets_.begin());
        return true;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The buffer is tried before the clock, so a packet already received is returned even with a
    // timeout of 0.
    while (!take_packet(channel, data)) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                       .count();
        if (left <= 0 || !fill(left))
            return false;
    }
    return true;
}

std::vector<std::string> sdp_media_block(const std::string &sdp, const std::string &media)
{
    std::vector<std::string> out;
    std::istringstream in(sdp);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The space after the name makes the match exact, and the next m= line ends the block.
        // Session lines before the first m= are left out.
        if (line.compare(0, 2, "m=") == 0)
            inside = line.compare(2, media.size() + 1, media + " ") == 0;
        if (inside)
            out.push_back(line);
    }
    return out;
}

std::string sdp_value(const std::vector<std::string> &lines, const std::string &prefix)
{
    for (const auto &l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0)
            return l.substr(prefix.size());
    return "";
}

} // namespace oztest
