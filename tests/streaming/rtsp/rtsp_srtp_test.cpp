// SRTP of RTSP sessions: the client's a=crypto and a=fmtp lines, the
// libsrtp sessions made from announced keys, and a real ozsvc serving
// "?srtp=1" to ffprobe and to a bare client that checks the wire.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "oz_rtsp_client.h"
#include "oz_test.h"
#include "rtp_media.h"
#include "streaming/rtsp/rtsp_srtp.h"
#include "streaming/rtsp/rtsp_session.h"

using namespace std::chrono_literals;

namespace {

// Owns one RSUA for a test. libsrtp has to be initialised before a test makes sessions, and the
// destructor releases the SRTP state of every track while the RSUA still exists.
struct Session {
    // The parentheses value-initialise the object; tests fill in a few fields and count on the
    // other SDP lines being empty.
    std::unique_ptr<RSUA> rua{new RSUA()};
    Session() { srtp_init(); }
    ~Session()
    {
        for (auto &t : rua->track)
            rsua_free_srtp(&t);
    }
    RSUA *get() { return rua.get(); }
    RSUA_TRACK &track(int i) { return rua->track[i]; }
};

// The 512 bytes leave ample room: the longest key used here, 46 bytes, encodes to 64 characters.
std::string b64(const std::string &bytes)
{
    char out[512];
    base64_encode((const unsigned char *)bytes.data(), (int)bytes.size(), out, sizeof out);
    return out;
}

// Makes a predictable key of consecutive byte values, so key_of(3, 'a') is "abc". Different seeds
// give different keys, and a wrong byte is easy to spot in a failure message.
std::string key_of(int n, char seed)
{
    std::string k;
    for (int i = 0; i < n; i++)
        k += (char)(seed + i);
    return k;
}

// A libsrtp sender with a given suite key, as a client would run it.
struct Sender {
    srtp_t s = nullptr;
    explicit Sender(const std::string &key, bool tag32 = false)
    {
        srtp_policy_t p{};
        if (tag32) {
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&p.rtp);
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&p.rtcp);
        } else {
            srtp_crypto_policy_set_rtp_default(&p.rtp);
            srtp_crypto_policy_set_rtcp_default(&p.rtcp);
        }
        // The session accepts whichever SSRC the packets carry, so it need not be known when the
        // session is made.
        p.ssrc.type = ssrc_any_outbound;
        // libsrtp takes no length with this pointer. The key must hold the 30 bytes that these
        // suites read, 16 of key and 14 of salt.
        p.key = (unsigned char *)key.data();
        srtp_create(&s, &p);
    }
    ~Sender() { srtp_dealloc(s); }
    // '$', channel, length, protected RTP packet with payload text.
    std::string interleaved(int channel, uint16_t seq, const std::string &payload)
    {
        // A 12-byte RTP header: version 2, payload type 96, the sequence number in network order,
        // timestamp 1 and a fixed SSRC. The rest of the buffer leaves room for the tag that
        // protection appends.
        uint8_t pkt[1500] = {0x80, 96, (uint8_t)(seq >> 8), (uint8_t)seq, 0, 0, 0, 1, 0x11, 0x22, 0x33, 0x44};
        memcpy(pkt + 12, payload.data(), payload.size());
        int len = 12 + (int)payload.size();
        EXPECT_EQ(srtp_protect(s, pkt, &len), srtp_err_status_ok);
        // Built after srtp_protect because the frame carries the protected length. A payload of 17
        // bytes gives 12 + 17 + 10 = 39, so the length bytes are 0 and 39.
        std::string out = {'$', (char)channel, (char)(len >> 8), (char)len};
        return out + std::string((char *)pkt, len);
    }
};

TEST(RtspSrtp, ClientCryptoLineIsTakenOnlyAtTheSuitesKeyLength)
{
    // Lengths are the cipher key plus 14 bytes of salt: 30, 38 and 46 for 128, 192 and 256 bits.
    // Lifetime and MKI after the key are tolerated, and so are blanks around the tag number. A tag
    // that is no number, an unknown suite or a missing "inline:" refuses the line.
    struct Case {
        std::string line;
        int result;
        int key_len;        // bytes of the key expected in the track
    } cases[] = {
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + b64(key_of(30, 'a')), 1, 30},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + b64(key_of(30, 'a')) + "|2^20|1:4", 1, 30},
        {"a=crypto: 7  SRTP_AES128_CM_HMAC_SHA1_32 inline:" + b64(key_of(30, 'a')), 1, 30},
        {"a=crypto:1 AES_CM_256_HMAC_SHA1_80 inline:" + b64(key_of(46, 'a')), 1, 46},
        {"a=crypto:1 AES_CM_192_HMAC_SHA1_32 inline:" + b64(key_of(38, 'a')), 1, 38},
        // Shorter or longer than the suite's key and salt.
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + b64(key_of(20, 'a')), 0, 0},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + b64(key_of(46, 'a')), 0, 0},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + std::string(200, 'A'), 0, 0},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:", 0, 0},
        {"a=crypto:1 F8_128_HMAC_SHA1_80 inline:" + b64(key_of(30, 'a')), 0, 0},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 " + b64(key_of(30, 'a')), 0, 0},
        {"a=crypto:x AES_CM_128_HMAC_SHA1_80 inline:" + b64(key_of(30, 'a')), 0, 0},
        {"a=rtpmap:96 H264/90000", 0, 0},
    };
    for (const auto &c : cases) {
        Session s;
        // A known fill makes any byte the parser writes visible, including one past the end of the
        // key.
        memset(s.track(1).srtp_key, 0x5A, sizeof(s.track(1).srtp_key));
        // Placed in the third slot with the first two empty, so the search must not stop at the
        // first empty line.
        snprintf(s.track(1).sdp[2], sizeof(s.track(1).sdp[2]), "%s", c.line.c_str());
        EXPECT_EQ(rtsp_get_sdp_crypto(s.get(), 1), c.result) << c.line;
        EXPECT_EQ(s.track(1).crypto_seen, c.result) << c.line;
        // Refused rows have a key_len of 0, so this comparison is between empty strings and the
        // loop below covers the whole array: a refused line must leave the stored key untouched.
        std::string want = c.result ? key_of(c.key_len, 'a') : std::string(c.key_len, 0x5A);
        EXPECT_EQ(std::string((char *)s.track(1).srtp_key, c.key_len), want) << c.line;
        // Nothing outside the suite's key was touched.
        for (size_t i = c.key_len; i < sizeof(s.track(1).srtp_key); i++)
            ASSERT_EQ(s.track(1).srtp_key[i], 0x5A) << c.line << " byte " << i;
        if (c.result) {
            // Parsing the line is half of it; the suite and key it stored must also be ones that
            // libsrtp accepts.
            EXPECT_EQ(rsua_create_inbound_srtp(s.get(), 1), 1) << c.line;
        }
    }
}

TEST(RtspSrtp, InterleavedPacketsAreUnprotectedOrDropped)
{
    Session s;
    RSUA *p = s.get();
    p->flags |= RSUA_F_SRTP;
    std::string key = key_of(30, 'k');
    for (int i : {0, 3}) {
        s.track(i).setup = 1;
        // Track 0 gets channel 2 and track 3 gets channel 8, with the odd channel above each for
        // RTCP. Channel numbers differ from track numbers, so mixing the two up would show.
        s.track(i).rtp.interleaved = (uint16_t)(2 * i + 2);
    }
    snprintf(s.track(3).sdp[0], 500, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:%s", b64(key).c_str());
    ASSERT_EQ(rtsp_get_sdp_crypto(p, 3), 1);
    // Track 3 alone gets an inbound session. Track 0 is set up without one, for the check on
    // unencrypted reading further down.
    ASSERT_EQ(rsua_create_inbound_srtp(p, 3), 1);

    Sender client(key);
    std::string pkt = client.interleaved(8, 100, "backchannel audio");
    int len = (int)pkt.size();
    // The packet is unprotected in place and len is both input and output: 43 bytes go in, and 33
    // remain once the 10-byte tag is gone.
    ASSERT_EQ(rsua_srtp_interleaved_rx(p, (uint8_t *)pkt.data(), &len), 1);
    ASSERT_EQ(len, 4 + 12 + 17);
    // The length inside the frame must follow, from 39 down to 29, or whoever reads the frame next
    // would run past its end.
    EXPECT_EQ(((uint8_t)pkt[2] << 8 | (uint8_t)pkt[3]), 12 + 17);
    EXPECT_EQ(pkt.substr(16, 17), "backchannel audio");

    // A replayed packet, a changed byte, a key the server does not have.
    std::string again = client.interleaved(8, 101, "x");
    // Copied before the first delivery, since that call decrypts the buffer and the original bytes
    // would be lost.
    std::string replay = again;
    len = (int)again.size();
    EXPECT_EQ(rsua_srtp_interleaved_rx(p, (uint8_t *)again.data(), &len), 1);
    len = (int)replay.size();
    EXPECT_EQ(rsua_srtp_interleaved_rx(p, (uint8_t *)replay.data(), &len), 0);
    std::string bad = client.interleaved(8, 102, "tampered");
    // The payload starts at 4 + 12 = 16, so this flips one bit of its fifth encrypted byte. The
    // authentication tag then no longer matches.
    bad[20] ^= 1;
    len = (int)bad.size();
    EXPECT_EQ(rsua_srtp_interleaved_rx(p, (uint8_t *)bad.data(), &len), 0);
    // Same SSRC and a fresh sequence number, so the key is the sole reason for the refusal.
    Sender stranger(key_of(30, 'z'));
    std::string foreign = stranger.interleaved(8, 103, "foreign");
    len = (int)foreign.size();
    EXPECT_EQ(rsua_srtp_interleaved_rx(p, (uint8_t *)foreign.data(), &len), 0);

    // RTCP channels are not read; a track without a session is not read in
    // the clear; a channel of no track is left to the next step.
    std::string rtcp = std::string{'$', 9, 0, 4} + "abcd";
    len = (int)rtcp.size();
    EXPECT_EQ(rsua_srtp_interleaved_rx(p, (uint8_t *)rtcp.data(), &len), 0);
    // Channel 2 belongs to track 0, which has no session, so the packet is dropped. Channel 20
    // belongs to no track and returns 1, leaving the decision to the caller.
    std::string plain = client.interleaved(2, 5, "video");
    len = (int)plain.size();
    EXPECT_EQ(rsua_srtp_interleaved_rx(p, (uint8_t *)plain.data(), &len), 0);
    std::string other = client.interleaved(20, 6, "other");
    len = (int)other.size();
    EXPECT_EQ(rsua_srtp_interleaved_rx(p, (uint8_t *)other.data(), &len), 1);
}

// Keys the server makes: random per track, announced so that a client that
// reads the announcement unprotects what the server protects.
TEST(RtspSrtp, AnnouncedKeysOpenWhatTheServerProtects)
{
    // Both ends are RSUA objects: one protects with the key it made, the other learns that key
    // from the announced attribute as a client would.
    Session server, client;
    ASSERT_EQ(rsua_create_outbound_srtp(server.get(), 0), 1);
    ASSERT_EQ(rsua_create_outbound_srtp(server.get(), 1), 1);
    EXPECT_NE(memcmp(server.track(0).srtp_key, server.track(1).srtp_key, 30), 0);
    char attr[128];
    ASSERT_EQ(rsua_srtp_crypto_attr(&server.track(0), attr, sizeof attr), 1);
    std::string a = attr;
    ASSERT_EQ(a.rfind("1 AES_CM_128_HMAC_SHA1_80 inline:", 0), 0u) << a;
    // Thirty bytes encode to exactly 40 base64 characters, with no padding.
    EXPECT_EQ(a.size(), strlen("1 AES_CM_128_HMAC_SHA1_80 inline:") + 40);
    // A buffer too small for the attribute must give 0, because a truncated key would be announced
    // as if it were whole.
    EXPECT_EQ(rsua_srtp_crypto_attr(&server.track(0), attr, 30), 0);

    snprintf(client.track(0).sdp[1], 500, "a=crypto:%s", a.c_str());
    ASSERT_EQ(rtsp_get_sdp_crypto(client.get(), 0), 1);
    ASSERT_EQ(rsua_create_inbound_srtp(client.get(), 0), 1);
    // Twelve bytes of RTP header and five of payload make the 17 set below; the remaining space
    // takes the tag.
    uint8_t pkt[128] = {0x80, 96, 0, 1, 0, 0, 0, 9, 1, 2, 3, 4, 'h', 'e', 'l', 'l', 'o'};
    int len = 17;
    ASSERT_EQ(srtp_protect(server.track(0).rtp.srtp, pkt, &len), srtp_err_status_ok);
    EXPECT_EQ(len, 17 + 10);
    // Searches the protected packet for the plain text, so a session that authenticates without
    // encrypting would fail here.
    EXPECT_EQ(memmem(pkt, len, "hello", 5), nullptr);
    ASSERT_EQ(rsua_srtp_unprotect(client.get(), 0, pkt, &len, 0), 1);
    EXPECT_EQ(std::string((char *)pkt + 12, len - 12), "hello");
}

TEST(RtspSrtp, FmtpOfAnyPayloadTypeWidth)
{
    // The payload type has to match as a whole number: 80 is not 8, and neither 9 nor 960 is 96.
    // Encoding names match in any case. An rtpmap without fmtp succeeds with empty parameters,
    // while a missing rtpmap or payload type 0 fails.
    struct Case {
        int track;
        std::vector<std::string> lines;
        const char *encoding;
        int result;
        const char *params;
    } cases[] = {
        {0, {"a=rtpmap:96 H264/90000", "a=fmtp:96 packetization-mode=1"}, "H264/90000", 1, "packetization-mode=1"},
        {0, {"a=rtpmap:101 H264/90000", "a=fmtp:101 profile-level-id=42e01f"}, "H264/90000", 1,
         "profile-level-id=42e01f"},
        {0, {"a=rtpmap:8 MP4V-ES/90000", "a=fmtp:80 wrong", "a=fmtp:8 config=000001"}, "MP4V-ES/90000", 1,
         "config=000001"},
        {0, {"a=rtpmap:96 H264/90000", "a=fmtp:9 wrong", "a=fmtp:960 wrong", "a=fmtp:96  right"}, "H264/90000", 1,
         "right"},
        {0, {"a=rtpmap:96 h265/90000", "a=fmtp:96 sprop-vps=QAE"}, "H265/90000", 1, "sprop-vps=QAE"},
        {0, {"a=rtpmap:96 H264/90000"}, "H264/90000", 1, ""},
        {0, {"a=fmtp:96 x=1"}, "H264/90000", 0, ""},
        {0, {"a=rtpmap:0 H264/90000", "a=fmtp:0 x=1"}, "H264/90000", 0, ""},
        {1, {"a=rtpmap:127 MPEG4-GENERIC/44100/2", "a=fmtp:127 streamtype=5; config=1210"}, nullptr, 1,
         "streamtype=5; config=1210"},
    };
    for (const auto &c : cases) {
        Session s;
        for (size_t i = 0; i < c.lines.size(); i++)
            snprintf(s.track(c.track).sdp[i], 500, "%s", c.lines[i].c_str());
        // Filled beforehand so that the rows expecting "" prove the output is cleared, on failure
        // as well.
        char params[1024] = "junk";
        // A null encoding marks the row for the MPEG4-GENERIC lookup, which takes no encoding
        // argument and reads the second track.
        int r = c.encoding ? rtsp_get_sdp_fmtp(s.get(), c.encoding, params, sizeof params)
                           : rtsp_get_mpeg4_generic_fmtp(s.get(), params, sizeof params);
        EXPECT_EQ(r, c.result) << c.lines[0];
        EXPECT_STREQ(params, c.params) << c.lines[0];
    }
}

// ---- a real server ----------------------------------------------------------------------------

// Unprotects every packet with the announced key (a fresh receiver per
// stream, as a client runs it); counts plain SPS sightings before and after.
struct WireCheck {
    srtp_t rx = nullptr;
    std::string sps;
    // Totals are kept beside the opened counts so that a test can require them to be equal,
    // meaning no packet failed to open.
    int rtp = 0, rtcp = 0, opened = 0, opened_rtcp = 0, sps_in_clear = 0, sps_inside = 0;
    WireCheck(const std::string &key, const std::string &sps_bytes) : sps(sps_bytes)
    {
        srtp_policy_t p{};
        srtp_crypto_policy_set_rtp_default(&p.rtp);
        srtp_crypto_policy_set_rtcp_default(&p.rtcp);
        p.ssrc.type = ssrc_any_inbound;
        p.key = (unsigned char *)key.data();
        EXPECT_EQ(srtp_create(&rx, &p), srtp_err_status_ok);
    }
    ~WireCheck() { srtp_dealloc(rx); }
    // Takes its own copy of the data because unprotecting works in place. The search for the SPS
    // must come first, while the bytes are still those from the wire.
    void packet(std::string data, bool is_rtcp)
    {
        if (data.find(sps) != std::string::npos)
            sps_in_clear++;
        int len = (int)data.size();
        if (is_rtcp) {
            rtcp++;
            // Byte 1 of an RTCP packet is its type, and 200 is a sender report; the header's first
            // bytes are not encrypted by SRTCP.
            if (srtp_unprotect_rtcp(rx, data.data(), &len) == srtp_err_status_ok && (uint8_t)data[1] == 200)
                opened_rtcp++;
            return;
        }
        rtp++;
        if (srtp_unprotect(rx, data.data(), &len) == srtp_err_status_ok) {
            opened++;
            // The search is limited to the shortened length, so the tag left behind in the buffer
            // is not part of it.
            if (std::string(data.data(), len).find(sps) != std::string::npos)
                sps_inside++;
        }
    }
};

class RtspSrtpServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so both tests of this fixture are
        // passed over on a machine without ffprobe.
        if (!oztest::have_program("ffprobe"))
            GTEST_SKIP() << "ffprobe missing";
        // Needed in the test process itself, where WireCheck creates its receivers.
        srtp_init();
        server_ = std::make_unique<oztest::ScreenServer>();
        ASSERT_TRUE(server_->ok()) << server_->output();
    }
    std::unique_ptr<oztest::ScreenServer> server_;
};

TEST_F(RtspSrtpServer, FfprobeDecodesOverUdpAndTcpAndTheKeysAreLoggedAsExposed)
{
    for (const char *transport : {"udp", "tcp"}) {
        // Printing the picture size takes a decodable stream description, so codec, width and
        // height in one CSV row show that ffprobe could follow the protected session.
        auto r = oztest::run({"ffprobe", "-v", "error", "-rtsp_transport", transport, "-select_streams", "v:0",
                              "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0",
                              server_->url("screenlive?srtp=1")},
                             "", 30s);
        EXPECT_EQ(r.exit_code, 0) << transport << ": " << r.err;
        EXPECT_EQ(r.out, "h264,320,240\n") << transport;
    }
    // Read after both runs; either one may have caused the warning.
    EXPECT_NE(server_->log().find("[WARN] rsua_describe_srtp, SRTP keys are sent over plain RTSP"), std::string::npos)
        << server_->log();
}

// The packets on the wire: the SPS the SDP announces never appears in the
// clear, and the announced key opens every RTP packet and the SRTCP reports.
TEST_F(RtspSrtpServer, NoPlainPayloadOnTheWire)
{
    for (bool tcp : {true, false}) {
        SCOPED_TRACE(tcp ? "interleaved" : "udp");
        oztest::RtspConn c(server_->rtsp_port());
        ASSERT_TRUE(c.ok());
        std::string url = server_->url("screenlive?srtp=1");
        auto d = c.request("DESCRIBE", url, {"Accept: application/sdp"});
        ASSERT_EQ(d.status, 200);
        auto video = oztest::sdp_media_block(d.body, "video");
        ASSERT_FALSE(video.empty()) << d.body;
        // The SDP offers the secure profile, although the Transport headers used below say plain
        // RTP/AVP.
        EXPECT_NE(video[0].find(" RTP/SAVP 96"), std::string::npos) << video[0];
        std::string crypto = oztest::sdp_value(video, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:");
        // Checked before decoding because the next call reads 40 characters on trust; they yield
        // the 30 bytes of key and salt.
        ASSERT_EQ(crypto.size(), 40u) << d.body;
        unsigned char key[32];
        ASSERT_EQ(base64_decode(crypto.c_str(), 40, key, sizeof key), 30);
        std::string sprop = oztest::sdp_fmtp_param(d.body, "sprop-parameter-sets");
        unsigned char sps[256];
        // The parameter lists the SPS first, then a comma and the PPS, so decoding stops at the
        // comma.
        int sps_len = base64_decode(sprop.c_str(), (int)sprop.find(','), sps, sizeof sps);
        // A very short pattern could turn up in encrypted data by chance and spoil the count of
        // SPS in the clear.
        ASSERT_GT(sps_len, 4) << d.body;
        WireCheck check(std::string((char *)key, 30), std::string((char *)sps, sps_len));

        std::unique_ptr<oztest::UdpSocket> rtp_sock, rtcp_sock;
        std::string transport = "RTP/AVP/TCP;unicast;interleaved=0-1";
        if (!tcp) {
            int port = oztest::free_udp_pair();
            rtp_sock = std::make_unique<oztest::UdpSocket>();
            rtcp_sock = std::make_unique<oztest::UdpSocket>();
            // Replaces the sockets the helpers opened with ones bound to a neighbouring pair, RTP
            // on port and RTCP on port + 1, as the client_port range promises. The old descriptor
            // is closed first, and port is updated to match.
            for (auto [s, p] : {std::pair{rtp_sock.get(), port}, std::pair{rtcp_sock.get(), port + 1}}) {
                ::close(s->fd);
                s->fd = socket(AF_INET, SOCK_DGRAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons((uint16_t)p);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                ASSERT_EQ(bind(s->fd, (sockaddr *)&a, sizeof a), 0);
                s->port = p;
            }
            transport = "RTP/AVP;unicast;client_port=" + std::to_string(port) + "-" + std::to_string(port + 1);
        }
        // The track name goes after the query, giving "screenlive?srtp=1/realvideo", so the server
        // has to find both in that form.
        auto s = c.request("SETUP", url + "/realvideo", {"Transport: " + transport});
        ASSERT_EQ(s.status, 200);
        // The client asked for RTP/AVP, and the reply must not name a secure profile it did not
        // ask for.
        EXPECT_EQ(s.header("transport").find("SAVP"), std::string::npos) << s.header("transport");
        ASSERT_EQ(c.request("PLAY", url).status, 200);

        auto end = std::chrono::steady_clock::now() + 20s;
        // Runs until there has been one SPS, one sender report and thirty RTP packets, whichever
        // comes last. The 20 seconds bound a server that sends too little, and the checks after
        // the loop then report what was missing.
        while (std::chrono::steady_clock::now() < end && (check.sps_inside < 1 || check.opened_rtcp < 1 ||
                                                           check.rtp < 30)) {
            if (tcp) {
                int ch;
                std::string data;
                // Waits in short steps so that the deadline is looked at again even when nothing
                // arrives. Channel 1 is RTCP because SETUP asked for interleaved=0-1.
                if (c.read_packet(&ch, &data, 500))
                    check.packet(data, ch == 1);
                continue;
            }
            pollfd p[2] = {{rtp_sock->fd, POLLIN, 0}, {rtcp_sock->fd, POLLIN, 0}};
            if (poll(p, 2, 500) <= 0)
                continue;
            for (int i = 0; i < 2; i++) {
                char buf[2048];
                // One poll may report either socket or both, so a socket without data is skipped
                // instead of blocking in recv.
                ssize_t n = (p[i].revents & POLLIN) ? recv(p[i].fd, buf, sizeof buf, 0) : -1;
                if (n > 0)
                    check.packet(std::string(buf, (size_t)n), i == 1);
            }
        }
        EXPECT_GE(check.rtp, 30);
        // Equality, not a minimum: a single packet that the announced key does not open fails the
        // test.
        EXPECT_EQ(check.opened, check.rtp);
        EXPECT_GE(check.sps_inside, 1);
        EXPECT_EQ(check.sps_in_clear, 0);
        EXPECT_GE(check.opened_rtcp, 1);
        EXPECT_EQ(check.opened_rtcp, check.rtcp);
        // Ends this session before the next round opens its own connection with the other
        // transport.
        c.request("TEARDOWN", url);
    }
}

} // namespace
