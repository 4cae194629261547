// The RTP sender on an RTSP session's tracks: UDP to the client with the
// RTCP keep-alive, the replay clock, and interleaving on the RTSP connection.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "foundation/net_util.h"
#include "oz_test.h"
#include "rtp_frames.h"
#include "rtp_media.h"
#include "streaming/rtp/rtp.h"
#include "streaming/rtp/rtp_rx.h"
#include "streaming/rtsp/rtp_session.h"
#include "streaming/rtsp/rtsp_session.h"

using oztest::annexb;
using oztest::Block;
using oztest::Bytes;
using oztest::depacketise;
using oztest::pattern;
using oztest::rd32;
using oztest::Sent;

namespace {

// Waits up to timeout_ms for one datagram. A timeout, an error and a zero-length datagram all come
// back as an empty Bytes, which callers use both to end a drain loop and to show that nothing was
// sent. Anything past 2048 bytes of a datagram would be cut off.
Bytes recv_one(int fd, int timeout_ms = 2000)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return {};
    uint8_t buf[2048];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? Bytes(buf, buf + n) : Bytes{};
}

// Binds to loopback only. A failed bind is recorded but the descriptor is still returned, and the
// caller must close it.
int bound_udp(int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    EXPECT_EQ(bind(fd, (sockaddr *)&a, sizeof a), 0);
    return fd;
}

} // namespace

TEST(RtpSession, UnicastUdpTrackAndRtcpKeepAlive)
{
    int port = oztest::free_udp_pair();
    ASSERT_GT(port, 0);
    // RTCP takes the port after RTP. The track is told only the RTP port, so a report reaching
    // client_rtcp shows the sender worked out port + 1 itself.
    int client_rtp = bound_udp(port), client_rtcp = bound_udp(port + 1);
    oztest::UdpSocket server_rtp, server_rtcp;

    auto rua = std::make_unique<RSUA>();
    rua->flags = RSUA_F_USED | RSUA_F_UNICAST | RSUA_F_SENDING;
    rua->v4_peer = 1;
    rua->peer4.sin_family = AF_INET;
    rua->peer4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rua->peer4.sin_port = htons(55555);    // the RTSP connection's port: not used for media
    // Zero is a valid descriptor, so tracks without sockets are marked -1.
    for (RSUA_TRACK &t : rua->track)
        t.rtp_fd = t.rtcp_fd = -1;
    RSUA_TRACK &v = rua->track[RSUA_TRACK_VIDEO];
    v.rtp_fd = server_rtp.fd;
    v.rtcp_fd = server_rtcp.fd;
    v.client_port = (uint16_t)port;
    v.rtp.payload_type = 96;
    v.rtp.ssrc = 0xCAFE0001;

    Bytes frame = annexb({pattern(10, 0x67), pattern(4, 0x68), pattern(3000, 0x65)});
    Block blk(frame);
    EXPECT_GT(rtp_h264_video_tx(rua.get(), blk.data(), blk.len(), 4242), 0);

    // In a sender report, byte 1 is the packet type (200) and the RTP timestamp starts at byte 16,
    // after 4 bytes of header, 4 of SSRC and 8 of NTP time. It must match the 4242 passed to the
    // video call.
    Bytes sr = recv_one(client_rtcp);
    ASSERT_EQ(sr.size(), 60u);
    EXPECT_EQ(sr[1], 200);
    EXPECT_EQ(rd32(&sr[16]), 4242u);
    std::vector<Sent> got;
    // The first packet gets the full 2 s, later ones 200 ms, so the loop ends soon after the last.
    // Each entry drops the 12-byte RTP header and keeps the timestamp from byte 4 and the marker,
    // the top bit of byte 1.
    for (Bytes p = recv_one(client_rtp); !p.empty(); p = recv_one(client_rtp, 200))
        got.push_back({Bytes(p.begin() + 12, p.end()), rd32(&p[4]), p[1] >> 7, 0});
    std::vector<Bytes> frames = depacketise(got, h264_data_rx);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0] == frame);

    // A session that stopped sending sends nothing and reports the failure.
    rua->flags &= ~RSUA_F_SENDING;
    Block again(frame);
    // The loop above emptied client_rtp, so a packet seen here could only come from this call.
    EXPECT_EQ(rtp_build(rua.get(), 0, again.data() + 4, 10, 1, 1), -1);
    EXPECT_TRUE(recv_one(client_rtp, 100).empty());

    // Any RTCP datagram from the client keeps the session alive; the
    // session's own reports, which a group socket hears too, do not.
    rua->flags |= RSUA_F_RTCP_RX;
    rua->last_active = 0;
    v.pt_count = 1;
    std::thread rx(rtsp_rtcp_rx_thread, rua.get());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((uint16_t)server_rtcp.port);
    // Echoes the session's own report, which carries its SSRC 0xCAFE0001. The sleep gives the
    // thread time to read it before last_active is checked for no change.
    sendto(client_rtcp, sr.data(), sr.size(), 0, (sockaddr *)&to, sizeof to);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::atomic_ref<uint32_t> last_active(rua->last_active);    // written by the receive thread
    EXPECT_EQ(last_active.load(), 0u);
    // A minimal receiver report: version 2, type 201, length 1, meaning (1 + 1) * 4 = 8 bytes. Its
    // SSRC 0x01020304 differs from the session's, so it counts as the client's.
    const uint8_t rr[8] = {0x80, 201, 0, 1, 1, 2, 3, 4};
    sendto(client_rtcp, rr, sizeof rr, 0, (sockaddr *)&to, sizeof to);
    // Polls for up to about 1 s rather than relying on one fixed delay.
    for (int i = 0; i < 100 && last_active.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(last_active.load(), 0u);
    // Must come before the join, since the thread runs until this flag is cleared; rua has to
    // outlive it.
    rua->flags &= ~RSUA_F_RTCP_RX;
    rx.join();    // leaves within its 1 s wait
    close(client_rtp);
    close(client_rtcp);
}

TEST(RtpSession, ReplayClockFollowsTheRange)
{
    auto rua = std::make_unique<RSUA>();
    rua->flags = RSUA_F_RANGE | RSUA_F_REPLAY;
    rua->range_clock = 1;
    rua->range_start = 1700000000;
    rua->range_end = 1700000010;
    // Unsigned 32-bit arithmetic, so the elapsed time stays 2500 ms even if the tick wraps.
    rua->replay_tick = (uint32_t)sys_monotonic_ms() - 2500;    // replay began 2.5 s ago
    rtsp_media_replay_ntp(rua.get(), 1);
    EXPECT_EQ(rua->track[1].rtp.replay_ntp_sec, (uint32_t)(1700000002 + NTP_UNIX_OFFSET));
    // 2.5 s into the range gives second 1700000002 and a fraction of one half, in units of 1/2^32
    // s. The 0.05 tolerance allows about 50 ms between setting the tick and reading the clock.
    EXPECT_NEAR(rua->track[1].rtp.replay_ntp_frac / 4294967296.0, 0.5, 0.05);
    // Past the end of the range the time stays at the end.
    rua->replay_tick = (uint32_t)sys_monotonic_ms() - 20000;
    rtsp_media_replay_ntp(rua.get(), 0);
    EXPECT_EQ(rua->track[0].rtp.replay_ntp_sec, (uint32_t)(1700000010 + NTP_UNIX_OFFSET));
    EXPECT_EQ(rua->track[0].rtp.replay_ntp_frac, 0u);
}

TEST(RtpSession, InterleavedOnTheRtspConnection)
{
    int sv[2];
    // A local stream pair stands in for the RTSP connection. Both frames are written before
    // anything is read, so they have to fit in the socket's buffer.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto rua = std::make_unique<RSUA>();
    rua->flags = RSUA_F_USED | RSUA_F_INTERLEAVED | RSUA_F_UNICAST | RSUA_F_SENDING;
    rua->fd = sv[0];
    for (RSUA_TRACK &t : rua->track)
        t.rtp_fd = t.rtcp_fd = -1;
    rua->track[0].rtp.interleaved = 2;
    rua->track[0].rtp.payload_type = 96;
    rua->track[1].rtp.interleaved = 4;
    rua->track[1].rtp.payload_type = 97;

    Bytes frame = annexb({pattern(10, 0x67), pattern(4, 0x68), pattern(4000, 0x65)});
    Block v(frame);
    EXPECT_GT(rtp_h264_video_tx(rua.get(), v.data(), v.len(), 90), 0);
    Block a(pattern(300, 0x21));
    EXPECT_GT(rtp_aac_audio_tx(rua.get(), a.data(), a.len(), 1024), 0);
    // Ends the stream, so the read loop gets 0 once the data is drained instead of blocking
    // forever.
    shutdown(sv[0], SHUT_WR);

    std::string stream;
    char buf[4096];
    for (ssize_t n; (n = read(sv[1], buf, sizeof buf)) > 0;)
        stream.append(buf, (size_t)n);
    // '$', channel, length, packet: RTCP on channel + 1 right after each track's first RTP.
    std::vector<int> channels;
    std::vector<Sent> video;
    for (size_t at = 0; at + 4 <= stream.size();) {
        ASSERT_EQ(stream[at], '$');
        int ch = (uint8_t)stream[at + 1];
        // The length is big-endian and excludes the 4-byte prefix. The casts stop bytes of 0x80
        // and above from being sign-extended where char is signed.
        size_t len = (uint8_t)stream[at + 2] << 8 | (uint8_t)stream[at + 3];
        ASSERT_LE(at + 4 + len, stream.size());
        const uint8_t *p = (const uint8_t *)stream.data() + at + 4;
        channels.push_back(ch);
        if (ch == 2)
            video.push_back({Bytes(p + 12, p + len), rd32(p + 4), p[1] >> 7, 0});
        if (ch == 3 || ch == 5) {
            EXPECT_EQ(len, 60u);
        }
        at += 4 + len;
    }
    // Video uses channels 2 and 3, audio 4 and 5. Five video packets for three NAL units means the
    // 4000-byte one was split, while the 300-byte audio frame fits in one packet.
    EXPECT_EQ(channels, (std::vector<int>{2, 3, 2, 2, 2, 2, 4, 5}));
    std::vector<Bytes> frames = depacketise(video, h264_data_rx);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0] == frame);
    close(sv[0]);
    close(sv[1]);
}
