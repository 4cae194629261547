#include "oz_rtsp_client.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "oz_http_peer.h"

namespace oztest {

std::string RtspResponse::header(const std::string &name) const
{
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        size_t start = pos + 2;
        size_t end = head.find("\r\n", start);
        std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t colon = line.find(':');
        if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            size_t v = line.find_first_not_of(' ', colon + 1);
            return v == std::string::npos ? "" : line.substr(v);
        }
        pos = end;
    }
    return "";
}

RtspClient::RtspClient(int port) : fd_(tcp_connect(port)) {}

RtspClient::~RtspClient()
{
    if (fd_ >= 0)
        close(fd_);
}

bool RtspClient::parse(RtspResponse *resp)
{
    while (!buf_.empty()) {
        if (buf_[0] == '$') {
            if (buf_.size() < 4)
                return false;
            size_t len = ((size_t)(uint8_t)buf_[2] << 8) | (uint8_t)buf_[3];
            if (buf_.size() < 4 + len)
                return false;
            RtpPacket p;
            p.channel = (uint8_t)buf_[1];
            p.at = std::chrono::steady_clock::now();
            const uint8_t *d = (const uint8_t *)buf_.data() + 4;
            if (p.channel % 2 == 0 && len >= 12) {
                p.marker = (d[1] & 0x80) != 0;
                p.pt = d[1] & 0x7F;
                p.seq = (uint16_t)((d[2] << 8) | d[3]);
                p.ts = ((uint32_t)d[4] << 24) | ((uint32_t)d[5] << 16) | ((uint32_t)d[6] << 8) | d[7];
                p.ssrc = ((uint32_t)d[8] << 24) | ((uint32_t)d[9] << 16) | ((uint32_t)d[10] << 8) | d[11];
                size_t off = 12 + 4 * (d[0] & 0x0F);
                if ((d[0] & 0x10) && off + 4 <= len) {
                    p.ext_profile = (uint16_t)((d[off] << 8) | d[off + 1]);
                    size_t words = (size_t)((d[off + 2] << 8) | d[off + 3]);
                    if (off + 4 + 4 * words <= len)
                        p.ext.assign((const char *)d + off + 4, 4 * words);
                    off += 4 + 4 * words;
                }
                if (off <= len)
                    p.payload.assign((const char *)d + off, len - off);
            } else {
                p.payload.assign((const char *)d, len);
            }
            packets.push_back(std::move(p));
            buf_.erase(0, 4 + len);
            continue;
        }
        size_t end = buf_.find("\r\n\r\n");
        if (end == std::string::npos)
            return false;
        RtspResponse r;
        r.head = buf_.substr(0, end + 2);
        size_t body_len = (size_t)atoi(r.header("Content-Length").c_str());
        if (buf_.size() < end + 4 + body_len)
            return false;
        r.body = buf_.substr(end + 4, body_len);
        buf_.erase(0, end + 4 + body_len);
        if (r.head.compare(0, 9, "RTSP/1.0 ") == 0)
            r.status = atoi(r.head.c_str() + 9);
        if (resp) {
            *resp = std::move(r);
            return true;
        }
    }
    return false;
}

bool RtspClient::pump(std::chrono::milliseconds wait, RtspResponse *resp)
{
    if (parse(resp))
        return true;
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || poll(&p, 1, (int)wait.count()) <= 0)
        return false;
    char tmp[65536];
    ssize_t n = recv(fd_, tmp, sizeof(tmp), 0);
    if (n <= 0) {
        closed = true;
        return false;
    }
    buf_.append(tmp, (size_t)n);
    return parse(resp);
}

RtspResponse RtspClient::request(const std::string &method, const std::string &url,
                                 const std::vector<std::string> &headers, std::chrono::milliseconds timeout)
{
    std::string req = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\n";
    if (!session_.empty())
        req += "Session: " + session_ + "\r\n";
    for (const auto &h : headers)
        req += h + "\r\n";
    req += "User-Agent: oztest\r\n\r\n";
    send_all(fd_, req);

    RtspResponse r;
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!closed && r.status == 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pump(left, &r);
    }
    std::string s = r.header("Session");
    if (!s.empty())
        session_ = s.substr(0, s.find(';'));
    return r;
}

RtspResponse RtspClient::open(const std::string &url, const std::vector<std::string> &headers)
{
    std::vector<std::string> describe = headers;
    describe.push_back("Accept: application/sdp");
    RtspResponse r = request("DESCRIBE", url, describe);
    if (r.status != 200)
        return r;
    std::string base = r.header("Content-Base");
    if (base.empty())
        base = url;
    if (base.back() != '/')
        base += '/';
    int channel = 0;
    size_t media = r.body.find("\nm=");
    std::string sdp = r.body;
    while (media != std::string::npos) {
        size_t next = sdp.find("\nm=", media + 1);
        size_t c = sdp.find("a=control:", media);
        if (c == std::string::npos || (next != std::string::npos && c > next))
            break;
        c += 10;
        std::string control = sdp.substr(c, sdp.find_first_of("\r\n", c) - c);
        std::vector<std::string> setup = headers;
        setup.push_back("Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(channel) + "-" +
                        std::to_string(channel + 1));
        r = request("SETUP", base + control, setup);
        if (r.status != 200)
            return r;
        channel += 2;
        media = next;
    }
    return r;
}

void RtspClient::drain(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!closed && std::chrono::steady_clock::now() < end) {
        size_t before = packets.size() + buf_.size();
        pump(quiet, nullptr);
        if (packets.size() + buf_.size() == before)
            return;
    }
}

bool rtcp_has_bye(const std::string &rtcp)
{
    const uint8_t *d = (const uint8_t *)rtcp.data();
    size_t off = 0;
    while (off + 4 <= rtcp.size()) {
        if (d[off + 1] == 203)
            return true;
        off += 4 + 4 * (size_t)((d[off + 2] << 8) | d[off + 3]);
    }
    return false;
}

} // namespace oztest
