#pragma once
// Media fixtures for the RTP tests, made at test time with ffmpeg: small
// encoded files, the RTP packets ffmpeg's own RTP muxer makes of them, and
// Annex-B / raw packet helpers to compare results with.

#include <cstdint>
#include <string>
#include <vector>

namespace oztest {

using Bytes = std::vector<uint8_t>;

// Runs "ffmpeg -y -hide_banner -loglevel error <args>"; fails the test
// (returns false) when ffmpeg fails.
bool ffmpeg(const std::vector<std::string> &args);

struct RtpCapture {
    std::vector<Bytes> packets;   // RTP packets in arrival order (RTCP left out)
    std::string sdp;              // the SDP ffmpeg wrote for them
};

// Streams `input` (copied, no re-encoding) with ffmpeg's RTP muxer to a
// loopback port of ours and collects the packets. Extra arguments go before
// the output (e.g. {"-payload_type", "96"}).
RtpCapture ffmpeg_rtp_capture(const std::string &input, const std::vector<std::string> &extra = {});

// The value of an SDP fmtp parameter ("sprop-parameter-sets", "config", ...), or "".
std::string sdp_fmtp_param(const std::string &sdp, const std::string &name);

// NAL units of an Annex-B stream (without start codes).
std::vector<Bytes> annexb_units(const Bytes &stream);
// The same units behind 4-byte start codes.
Bytes annexb_join(const std::vector<Bytes> &units);

// The payloads of every packet of a file as ffmpeg demuxes them
// ("-c copy -f data"), concatenated.
Bytes ffmpeg_raw_packets(const std::string &input);

// One UDP socket bound to 127.0.0.1 on a kernel-chosen port.
struct UdpSocket {
    int fd = -1;
    int port = 0;
    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;
};

// A pair of free consecutive UDP ports (RTP, RTCP) on 127.0.0.1, even first.
int free_udp_pair();
// Polls /proc/net/udp until something is bound to the UDP port.
bool wait_for_udp_port(int port, int timeout_ms = 10000);

} // namespace oztest
