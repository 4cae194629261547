/*
 * Runs ffmpeg to make reference media and captures its RTP output on a loopback socket. The
 * captures and raw packets are read back as byte vectors, which the Annex-B and SDP helpers split
 * into comparable pieces. The port helpers pick and watch UDP ports through trial binds and the
 * kernel's socket tables.
 */
#include "rtp_media.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "oz_test.h"

namespace oztest {

bool ffmpeg(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"ffmpeg", "-y", "-hide_banner", "-nostdin", "-loglevel", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run(argv, "", std::chrono::seconds(60));
    // EXPECT does not end the test, so callers carry on after a failure unless they check the
    // result.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0;
}

UdpSocket::UdpSocket()
{
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    int big = 8 << 20;
    // A burst from ffmpeg must fit here while the reader is busy; the kernel may cap the size.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, which lets the kernel choose; getsockname then reads back its
    // choice.
    bind(fd, (sockaddr *)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr *)&a, &len);
    port = ntohs(a.sin_port);
}

UdpSocket::~UdpSocket()
{
    if (fd >= 0)
        close(fd);
}

RtpCapture ffmpeg_rtp_capture(const std::string &input, const std::vector<std::string> &extra)
{
    RtpCapture cap;
    TempDir dir;
    UdpSocket sock;
    std::atomic<bool> done{false};
    // Until the join, this thread alone touches cap.packets. It stops only when done is set and a
    // poll has brought nothing for 100 ms, so datagrams already queued are still read.
    std::thread rx([&] {
        uint8_t buf[65536];
        for (;;) {
            pollfd pfd{sock.fd, POLLIN, 0};
            int r = poll(&pfd, 1, 100);
            if (r <= 0) {
                if (done)
                    break;
                continue;
            }
            ssize_t n = recv(sock.fd, buf, sizeof buf, 0);
            if (n < 12)
                continue;
            // RTCP packet types fill the whole second byte, while RTP keeps the marker in its top
            // bit. Payload type 96 gives 96 or 224, both outside this range; types 72 to 76 with
            // the marker set would be dropped.
            if (buf[1] >= 200 && buf[1] <= 204)
                continue;    // RTCP sent to the same port
            cap.packets.emplace_back(buf, buf + n);
        }
    });
    std::string sdp = dir.file("x.sdp");
    std::vector<std::string> args = {"-i", input, "-map", "0:0", "-c", "copy"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string url = "rtp://127.0.0.1:" + std::to_string(sock.port) + "?rtcpport=" + std::to_string(sock.port) +
                      "&pkt_size=1400";
    args.insert(args.end(), {"-f", "rtp", "-sdp_file", sdp, url});
    ffmpeg(args);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    done = true;
    rx.join();
    cap.sdp = read_file(sdp);
    return cap;
}

std::string sdp_fmtp_param(const std::string &sdp, const std::string &name)
{
    size_t at = sdp.find("a=fmtp:");
    if (at == std::string::npos)
        return "";
    std::string line = sdp.substr(at, sdp.find_first_of("\r\n", at) - at);
    size_t p = line.find(name + "=");
    // Accept the name only at the start of a parameter: a search for "mode" passes over
    // "packetization-mode=1".
    while (p != std::string::npos && p > 0 && line[p - 1] != ';' && line[p - 1] != ' ')
        p = line.find(name + "=", p + 1);
    if (p == std::string::npos)
        return "";
    p += name.size() + 1;
    // The value ends at the semicolon, not at an equals sign, so base64 padding stays in it.
    size_t e = line.find(';', p);
    std::string v = line.substr(p, e == std::string::npos ? std::string::npos : e - p);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\r'))
        v.pop_back();
    return v;
}

// For 00 00 00 01 67 AA 00 00 00 01 68 the second start code matches at index 7; the end steps
// back over the zero at index 6, leaving 67 AA, and the tail gives 68. Bytes before the first
// start code are dropped.
std::vector<Bytes> annexb_units(const Bytes &s)
{
    std::vector<Bytes> units;
    size_t i = 0, n = s.size(), start = 0;
    bool in = false;
    while (i + 2 < n) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (in) {
                size_t end = i;
                while (end > start && s[end - 1] == 0)
                    end--;    // zeros before the next start code belong to it
                units.emplace_back(s.begin() + start, s.begin() + end);
            }
            i += 3;
            start = i;
            in = true;
        } else {
            i++;
        }
    }
    // A stream that stops right after a start code adds no empty unit.
    if (in && start < n) {
        size_t end = n;
        while (end > start && s[end - 1] == 0)
            end--;    // trailing_zero_8bits at the end of the stream
        units.emplace_back(s.begin() + start, s.begin() + end);
    }
    return units;
}

Bytes annexb_join(const std::vector<Bytes> &units)
{
    Bytes out;
    for (const Bytes &u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

Bytes ffmpeg_raw_packets(const std::string &input)
{
    TempDir dir;
    std::string out = dir.file("x.raw");
    ffmpeg({"-i", input, "-map", "0:0", "-c", "copy", "-f", "data", out});
    std::string s = read_file(out);
    return Bytes(s.begin(), s.end());
}

int free_udp_pair()
{
    for (int tries = 0; tries < 50; tries++) {
        UdpSocket a;
        // Clearing the low bit makes the pair start even: 40001 gives 40000 and 40001.
        int p = a.port & ~1;
        int fds[2] = {-1, -1};
        bool ok = true;
        for (int k = 0; k < 2 && ok; k++) {
            fds[k] = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in s{};
            s.sin_family = AF_INET;
            s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            s.sin_port = htons((uint16_t)(p + k));
            // Socket a still holds one port of the pair, so a failed bind on that port is expected
            // and does not count.
            ok = bind(fds[k], (sockaddr *)&s, sizeof s) == 0 || (p + k == a.port);
        }
        // Nothing stays bound on return; the caller has to bind the ports itself.
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
        if (ok && p > 1024)
            return p;
    }
    return 0;
}

bool wait_for_udp_port(int port, int timeout_ms)
{
    char want[16];
    // The tables print ports as four hex digits, so 80 becomes ":0050 ". The colon and space make
    // the whole port match, whatever the address.
    snprintf(want, sizeof want, ":%04X ", port);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const char *f : {"/proc/net/udp", "/proc/net/udp6"}) {
            std::ifstream in(f);
            std::string line;
            // The first line holds column titles.
            std::getline(in, line);
            while (std::getline(in, line)) {
                // local_address is the second column: "0100007F:1F90 "
                std::istringstream ls(line);
                std::string sl, local;
                ls >> sl >> local;
                if ((local + " ").find(want) != std::string::npos)
                    return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace oztest
