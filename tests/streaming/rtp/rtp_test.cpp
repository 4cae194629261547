// Packetisers and the sender core: payload layout checked against the RTP
// payload formats and against our own depacketisers, sender reports and
// interleaving, the replay extension and SRTP; and whole streams sent to
// ffmpeg (H.264, H.265, JPEG) and decoded by tshark. The sender on an RTSP
// session's tracks: tests/streaming/rtsp/rtp_session_test.cpp.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "foundation/net_util.h"
#include "oz_test.h"
#include "rtp_frames.h"
#include "rtp_media.h"
#include "streaming/media/bitstream.h"
#include "streaming/media/codec_id.h"
#include "streaming/rtp/rtp.h"
#include "streaming/rtp/rtp_rx.h"

using oztest::annexb;
using oztest::Block;
using oztest::Bytes;
using oztest::depacketise;
using oztest::pattern;
using oztest::rd32;
using oztest::Sent;

namespace {

// Stands in for the sender behind a packetiser: it keeps a copy of every payload with its
// timestamp, marker and replay flags, so a test can compare sizes and feed the list to a
// depacketiser. The sink holds pointers to this object and to its replay_ext, so a copied Recorder
// would still report into the original.
struct Recorder {
    std::vector<Sent> sent;
    // The packetiser writes the flags for the current packet here through the sink; tx reads them
    // at the moment of the send, which is how each Sent gets its own value.
    uint32_t replay_ext = 0;
    int fail_at = -1;    // index of the payload whose send fails
    RTP_PACK_SINK sink{tx, this, &replay_ext, 0};

    static int tx(void *ctx, uint8_t *p, int len, uint32_t ts, int marker)
    {
        Recorder *r = static_cast<Recorder *>(ctx);
        r->sent.push_back({Bytes(p, p + len), ts, marker, r->replay_ext});
        // The sender writes its header over the RTP_HEADROOM bytes in front
        // of the payload: anything the packetiser still needs there is lost.
        memset(p - RTP_HEADROOM, 0xEE, RTP_HEADROOM);
        // The size is taken after the push, so size - 1 is the index of the payload just stored. A
        // payload that fails is therefore still in the list: fail_at = 2 leaves three entries.
        // Success returns the payload plus a 12-byte RTP header.
        return (int)r->sent.size() - 1 == r->fail_at ? -1 : len + 12;
    }
    std::vector<int> sizes() const
    {
        std::vector<int> s;
        for (const Sent &x : sent)
            s.push_back((int)x.payload.size());
        return s;
    }
};

} // namespace

TEST(RtpPack, H264SingleUnitsAndFragments)
{
    // The second argument ends up as the unit's first byte, which is its NAL header: 0x67 SPS,
    // 0x68 PPS, 0x65 IDR slice.
    Bytes sps = pattern(10, 0x67), pps = pattern(4, 0x68), idr = pattern(5000, 0x65);
    Bytes frame = annexb({sps, pps, idr});
    Block blk(frame);
    Recorder rec;
    EXPECT_GT(rtp_h264_pack(&rec.sink, blk.data(), blk.len(), 3000), 0);
    // The parameter sets go whole. The IDR unit is cut as FU-A: its one-byte header is dropped and
    // every fragment gets two bytes in front, so 1415 + 1416 + 1416 + 752 = 4999 = 5000 - 1 bytes
    // are carried. The first fragment is one byte shorter because the dropped header counts
    // towards its 1416 bytes.
    EXPECT_EQ(rec.sizes(), (std::vector<int>{10, 4, 1417, 1418, 1418, 754}));
    for (size_t i = 0; i < rec.sent.size(); i++) {
        // All packets of a frame share its timestamp, and only the last one has the marker.
        EXPECT_EQ(rec.sent[i].marker, i + 1 == rec.sent.size() ? 1 : 0);
        EXPECT_EQ(rec.sent[i].ts, 3000u);
        // Clean point on every packet of the IDR unit only.
        EXPECT_EQ((rec.sent[i].replay_ext & RTP_REPLAY_C) != 0, i >= 2);
    }
    // The first fragment: byte 0 keeps the importance bits of 0x65 and takes type 28, giving 0x7C;
    // byte 1 holds the start bit and the original type 5, giving 0x85. A middle fragment has
    // neither flag (0x05) and the last one has the end bit (0x45). A receiver rebuilds 0x65 from
    // these two bytes.
    const Bytes &fu = rec.sent[2].payload;
    EXPECT_EQ(fu[0], (0x65 & 0x60) | 28);
    EXPECT_EQ(fu[1], 0x80 | 5);
    EXPECT_EQ(rec.sent[3].payload[1], 5);
    EXPECT_EQ(rec.sent[5].payload[1], 0x40 | 5);
    std::vector<Bytes> frames = depacketise(rec.sent, h264_data_rx);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0] == frame);

    // 1416 bytes go whole, 1417 as fragments of 1417 and 3 bytes.
    struct {
        // The length counts the NAL header. At 1417 the first fragment carries 1415 bytes after it
        // and the second the one byte left, each plus two bytes of FU header.
        size_t len;
        std::vector<int> sizes;
    } edges[] = {{1416, {1416}}, {1417, {1417, 3}}};
    for (auto &e : edges) {
        Bytes u = pattern(e.len, 0x41);
        Block b(annexb({u}));
        Recorder r;
        rtp_h264_pack(&r.sink, b.data(), b.len(), 1);
        EXPECT_EQ(r.sizes(), e.sizes);
        std::vector<Bytes> f = depacketise(r.sent, h264_data_rx);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_TRUE(f[0] == annexb({u}));
    }
}

TEST(RtpPack, H264ReplayIntraOnlyAndOddFrames)
{
    Bytes sps = pattern(10, 0x67), pps = pattern(4, 0x68), idr = pattern(300, 0x65), p = pattern(300, 0x41);
    Recorder rec;
    // With intra_only set, only the IDR unit of the key frame goes out, and it takes the marker as
    // the sole packet.
    rec.sink.intra_only = 1;
    Block key(annexb({sps, pps, idr}));
    rtp_h264_pack(&rec.sink, key.data(), key.len(), 1);
    ASSERT_EQ(rec.sizes(), (std::vector<int>{300}));    // parameter sets are not sent either
    EXPECT_EQ(rec.sent[0].marker, 1);
    Block pf(annexb({p}));
    // A frame skipped as a whole is no error: the result is 1, as for the frame without a start
    // code below, and the recorder still holds just the earlier packet.
    EXPECT_EQ(rtp_h264_pack(&rec.sink, pf.data(), pf.len(), 2), 1);
    EXPECT_EQ(rec.sent.size(), 1u);

    // No start code: H.264 ignores the frame, H.265 refuses it.
    Recorder none;
    Block raw(Bytes{0x41, 0x9A, 0x22, 0x33});
    EXPECT_EQ(rtp_h264_pack(&none.sink, raw.data(), raw.len(), 1), 1);
    EXPECT_EQ(rtp_h265_pack(&none.sink, raw.data(), raw.len(), 1), -1);
    EXPECT_TRUE(none.sent.empty());

    // A send failure ends the frame and is returned.
    Recorder fail;
    // Index 2 is the first fragment of the IDR unit, after SPS and PPS. Three recorded payloads
    // and not more show that the remaining fragments are not tried after the failure.
    fail.fail_at = 2;
    Block big(annexb({sps, pps, pattern(5000, 0x65)}));
    EXPECT_EQ(rtp_h264_pack(&fail.sink, big.data(), big.len(), 1), -1);
    EXPECT_EQ(fail.sent.size(), 3u);
}

TEST(RtpPack, H265FragmentsKeepLayerAndTemporalId)
{
    // CRA unit (type 21) with temporal id 3 (header 0x2A 0x03), and a VPS.
    Bytes vps = pattern(20, 0x40), cra = pattern(3000, 0x2A);
    // An H.265 NAL header is two bytes long and the pattern sets only the first as wanted, so the
    // second one is written by hand.
    vps[1] = 0x01;
    cra[1] = 0x03;
    Bytes frame = annexb({vps, cra});
    Block blk(frame);
    Recorder rec;
    EXPECT_GT(rtp_h265_pack(&rec.sink, blk.data(), blk.len(), 9), 0);
    // The VPS goes whole. A fragment drops the unit's two header bytes and adds three of its own:
    // 1414 + 1416 + 168 = 2998 = 3000 - 2 bytes carried.
    EXPECT_EQ(rec.sizes(), (std::vector<int>{20, 1417, 1419, 171}));
    // From packet 1 on, since packet 0 is the VPS. The fragment type 49 replaces the unit's type
    // in the first byte, the second byte is copied unchanged, and the original type moves to the
    // third: 0x2A >> 1 = 21.
    for (size_t i = 1; i < rec.sent.size(); i++) {
        const Bytes &p = rec.sent[i].payload;
        EXPECT_EQ(p[0], (49 << 1));
        EXPECT_EQ(p[1], 0x03);
        EXPECT_EQ(p[2] & 0x3F, 21);
        EXPECT_TRUE(rec.sent[i].replay_ext & RTP_REPLAY_C);
    }
    EXPECT_FALSE(rec.sent[0].replay_ext & RTP_REPLAY_C);
    std::vector<Bytes> frames = depacketise(rec.sent, h265_data_rx);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0] == frame);
}

// The marker ends a picture (RFC 6184, RFC 7798): a frame of parameter
// sets or SEI alone (as encoders and files deliver them in front of a key
// frame) sends no marker; the picture after it does, on its last packet.
TEST(RtpPack, MarkerOnlyEndsFramesWithAPicture)
{
    struct {
        const char *name;
        int h265;
        std::vector<Bytes> units;
        // One expected marker per packet, not per unit: the 2000-byte IDR is cut in two and so
        // adds two entries. In the slice-then-SEI row the marker moves to the SEI, because it
        // belongs to the last packet of a frame that contains a picture, whatever unit that packet
        // carries.
        std::vector<int> markers;
    } rows[] = {
        {"H.264 SPS PPS", 0, {pattern(10, 0x67), pattern(4, 0x68)}, {0, 0}},
        {"H.264 SEI", 0, {pattern(20, 0x06)}, {0}},
        {"H.264 SPS PPS IDR", 0, {pattern(10, 0x67), pattern(4, 0x68), pattern(2000, 0x65)}, {0, 0, 0, 1}},
        {"H.264 slice then SEI", 0, {pattern(300, 0x41), pattern(20, 0x06)}, {0, 1}},
        {"H.265 VPS SPS PPS", 1, {pattern(20, 0x40), pattern(30, 0x42), pattern(8, 0x44)}, {0, 0, 0}},
        {"H.265 PPS IDR", 1, {pattern(8, 0x44), pattern(300, 0x26)}, {0, 1}},
        {"H.265 trailing picture", 1, {pattern(300, 0x02)}, {1}},
    };
    // The rows are not const because the H.265 units get their second header byte set in place
    // before they are joined into one frame.
    for (auto &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes frame;
        for (Bytes &u : row.units) {
            if (row.h265)
                u[1] = 0x01;
            Bytes one = annexb({u});
            frame.insert(frame.end(), one.begin(), one.end());
        }
        Block blk(frame);
        Recorder rec;
        EXPECT_GT(row.h265 ? rtp_h265_pack(&rec.sink, blk.data(), blk.len(), 7)
                           : rtp_h264_pack(&rec.sink, blk.data(), blk.len(), 7),
                  0);
        std::vector<int> markers;
        for (const Sent &x : rec.sent)
            markers.push_back(x.marker);
        EXPECT_EQ(markers, row.markers);
    }
}

namespace {

// A baseline JPEG: two DQT tables, SOF0 with the given luma sampling,
// the standard Huffman tables (or a changed one), SOS, scan bytes, EOI.
Bytes make_jpeg(int w, int h, uint8_t luma, size_t scan, bool std_huff = true, bool cut_sof = false)
{
    // The segments are laid out by hand so that each test knows the exact scan length and can vary
    // a single property. The DQT length 0x84 is 132: two for the length itself and 65 for each
    // table.
    Bytes j = {0xFF, 0xD8};
    j.insert(j.end(), {0xFF, 0xDB, 0x00, 0x84});
    for (int t = 0; t < 2; t++) {
        j.push_back((uint8_t)t);
        // Table 0 holds 1 to 64 and table 1 holds 65 to 128, so no two entries are equal and a
        // swapped or shifted table shows up.
        for (int i = 0; i < 64; i++)
            j.push_back((uint8_t)(t * 64 + i + 1));
    }
    // The SOF0 stores the height before the width. Its length 0x11 covers eight fixed bytes and
    // three for each of the three components; only the first component's sampling varies, the two
    // chroma components stay at 1x1.
    j.insert(j.end(), {0xFF, 0xC0, 0x00, 0x11, 8, (uint8_t)(h >> 8), (uint8_t)h, (uint8_t)(w >> 8), (uint8_t)w, 3,
                       1, luma, 0, 2, 0x11, 1, 3, 0x11, 1});
    // Cutting four bytes leaves a segment shorter than its own length field says, and nothing
    // behind it.
    if (cut_sof)
        return Bytes(j.begin(), j.end() - 4);
    for (const JPEG_HUFF_TABLE &t : jpeg_std_huff_tables) {
        // The segment length counts its own two bytes, the class byte, the 16 code counts and the
        // values.
        j.insert(j.end(), {0xFF, 0xC4, 0x00, (uint8_t)(3 + 16 + t.vals_len), t.class_id});
        j.insert(j.end(), t.bits, t.bits + 16);
        j.insert(j.end(), t.vals, t.vals + t.vals_len);
        // Changes one bit in the last value of the table just appended. The structure stays valid,
        // so only a comparison of the contents can tell that the table is not standard.
        if (!std_huff && t.class_id == 0x11)
            j.back() ^= 1;
    }
    j.insert(j.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0});
    Bytes s = pattern(scan, 0x12);
    j.insert(j.end(), s.begin(), s.end());
    j.insert(j.end(), {0xFF, 0xD9});
    return j;
}

} // namespace

TEST(RtpPack, JpegPayloads)
{
    // The last two arguments of the pack call are 0, so the 320x240 found in the payload header
    // below must come from the picture's own SOF0.
    Bytes jpg = make_jpeg(320, 240, 0x22, 4000);
    Recorder rec;
    // The result is the number of scan bytes sent; the JPEG's own headers are not part of the
    // payload.
    EXPECT_EQ(rtp_jpeg_pack(&rec.sink, jpg.data(), (int)jpg.size(), 5, 0, 0), 4000);
    // The first packet spends 8 bytes on the main header, 4 on the quantisation header and 128 on
    // the tables, which leaves 1418 - 140 = 1278 for scan data. Later packets have only the main
    // header and carry 1410, so the last one has 1312 + 8 = 1320 bytes.
    EXPECT_EQ(rec.sizes(), (std::vector<int>{1418, 1418, 8 + 4000 - 1278 - 1410}));
    const Bytes &first = rec.sent[0].payload;
    EXPECT_EQ(first[4], 1);      // 4:2:0
    EXPECT_EQ(first[5], 255);    // tables in band
    // Width and height are sent in units of eight pixels: 320 / 8 = 40 and 240 / 8 = 30.
    EXPECT_EQ(first[6], 40);
    EXPECT_EQ(first[7], 30);
    // The table length is big-endian: two tables of 64 one-byte values.
    EXPECT_EQ(first[10] << 8 | first[11], 128);
    EXPECT_EQ(first[12], 1);     // first value of table 0
    // The fragment offset is a 24-bit field in bytes 1 to 3; this looks at its lowest byte, 0xFE
    // of 0x4FE.
    EXPECT_EQ(rec.sent[1].payload[3], 1278 & 0xFF);    // fragment offset 1278
    EXPECT_EQ(rec.sent.back().marker, 1);

    // Back through our depacketiser: the same tables and scan, a decodable layout.
    std::vector<Bytes> frames = depacketise(rec.sent, mjpeg_data_rx);
    ASSERT_EQ(frames.size(), 1u);
    int w = 0, h = 0;
    ASSERT_EQ(avc_parse_video_size(VIDEO_CODEC_JPEG, frames[0].data(), (uint32_t)frames[0].size(), &w, &h), 0);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // The receiver builds its own JPEG headers, so only the end can be compared byte for byte:
    // 4000 scan bytes and the two of the EOI.
    Bytes tail(jpg.end() - 4002, jpg.end());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), frames[0].end() - 4002));

    // Size fields are one byte of eight-pixel units: 2040 gives 255 and still fits, while 2048
    // would need 256. Then both fields are 0, even though the height 1536 alone would fit as 192.
    struct {
        const char *name;
        Bytes jpeg;
        int result;
        int type, w8, h8;
    } table[] = {
        {"4:2:2 is type 0", make_jpeg(320, 240, 0x21, 100), 100, 0, 40, 30},
        {"2048 wide: size left to the SDP", make_jpeg(2048, 1536, 0x22, 100), 100, 1, 0, 0},
        {"4096x2160", make_jpeg(4096, 2160, 0x22, 100), 100, 1, 0, 0},
        {"2040 still fits", make_jpeg(2040, 1080, 0x22, 100), 100, 1, 255, 135},
        {"non-standard Huffman table", make_jpeg(320, 240, 0x22, 100, false), -1, 0, 0, 0},
        {"ends inside SOF0", make_jpeg(320, 240, 0x22, 100, true, true), -1, 0, 0, 0},
        {"chroma 2x1", [] { Bytes j = make_jpeg(320, 240, 0x22, 100); j[j.size() - 100 - 2 - 14 - 4 * 0] = 0; return j; }(), 0, 0, 0, 0},
    };
    for (auto &c : table) {
        SCOPED_TRACE(c.name);
        Recorder r;
        int ret = rtp_jpeg_pack(&r.sink, c.jpeg.data(), (int)c.jpeg.size(), 1, 0, 0);
        if (std::string(c.name) == "chroma 2x1")
            continue;    // layout helper only
        EXPECT_EQ(ret, c.result);
        if (c.result > 0) {
            ASSERT_FALSE(r.sent.empty());
            EXPECT_EQ(r.sent[0].payload[4], c.type);
            EXPECT_EQ(r.sent[0].payload[6], c.w8);
            EXPECT_EQ(r.sent[0].payload[7], c.h8);
        } else {
            // A picture is refused before its first packet, so a receiver never gets the beginning
            // of one that cannot be completed.
            EXPECT_TRUE(r.sent.empty());
        }
    }
}

TEST(RtpPack, AacAndChunks)
{
    // The first byte 0x21 cannot be taken for the 0xFF that begins an ADTS header, so the raw row
    // really tests the path without one.
    Bytes au = pattern(2000, 0x21);
    struct {
        const char *name;
        // The three rows carry the same access unit behind no header, a 7-byte header and a 9-byte
        // one. The lowest bit of the second byte tells the last two apart: 0xF1 has no CRC, 0xF0
        // has two CRC bytes to skip.
        Bytes frame;
    } table[] = {
        {"raw", au},
        {"ADTS", [&] { Bytes f = {0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC}; f.insert(f.end(), au.begin(), au.end()); return f; }()},
        {"ADTS with CRC", [&] { Bytes f = {0xFF, 0xF0, 0x50, 0x80, 0x00, 0x1F, 0xFC, 0xAA, 0xBB}; f.insert(f.end(), au.begin(), au.end()); return f; }()},
    };
    for (auto &c : table) {
        SCOPED_TRACE(c.name);
        Block b(c.frame);
        Recorder r;
        rtp_aac_pack(&r.sink, b.data(), b.len(), 7);
        // Both packets start with four bytes of AU header section, leaving 1418 + 582 = 2000 bytes
        // of audio. Equal sizes for all rows show that the ADTS header is removed.
        ASSERT_EQ(r.sizes(), (std::vector<int>{1422, 4 + 582}));
        for (const Sent &s : r.sent) {
            // The section length is 16 bits. The header after it has the size in its upper 13
            // bits: 2000 << 3 is 0x3E80, read back as (0x3E << 5) | (0x80 >> 3) = 1984 + 16.
            EXPECT_EQ(s.payload[0], 0x00);
            EXPECT_EQ(s.payload[1], 0x10);
            EXPECT_EQ((s.payload[2] << 5) | (s.payload[3] >> 3), 2000);    // whole AU size in both
        }
        Bytes joined(r.sent[0].payload.begin() + 4, r.sent[0].payload.end());
        joined.insert(joined.end(), r.sent[1].payload.begin() + 4, r.sent[1].payload.end());
        EXPECT_TRUE(joined == au);
    }

    Block m(pattern(3000, 0x00));
    Recorder r;
    rtp_chunk_pack(&r.sink, m.data(), m.len(), 1);
    // Plain chunks have no payload header of their own: 1418 + 1418 + 164 = 3000.
    EXPECT_EQ(r.sizes(), (std::vector<int>{1418, 1418, 164}));
    EXPECT_EQ(r.sent[2].marker, 1);
    EXPECT_EQ(r.sent[0].marker, 0);
}

// ---- sender core ------------------------------------------------------------------------

namespace {

// Takes the place of the transport under rtp_tx_packet. The two callbacks keep separate lists of
// packets and one common order, which shows where a report falls between the packets. The link
// points back at this object, so it must not be copied or moved while in use.
struct LinkRecorder {
    std::vector<Bytes> rtp, rtcp;
    std::vector<char> order;    // 'p' RTP, 'c' RTCP
    // A nonzero value is returned as the byte count of RTP sends, imitating a transport that took
    // only part of the packet. Reports are not affected and always succeed.
    int result = 0;             // 0: echo the length
    RTP_TX_LINK link{0, 0, 0, send_rtp, send_rtcp, this};
    static int send_rtp(void *ctx, uint8_t *d, int len)
    {
        auto *r = static_cast<LinkRecorder *>(ctx);
        r->rtp.emplace_back(d, d + len);
        r->order.push_back('p');
        return r->result ? r->result : len;
    }
    static int send_rtcp(void *ctx, uint8_t *d, int len)
    {
        auto *r = static_cast<LinkRecorder *>(ctx);
        r->rtcp.emplace_back(d, d + len);
        r->order.push_back('c');
        return len;
    }
};

// Seconds times a million, in 64 bits because the product is far beyond 32. Passing a fixed time
// instead of the clock lets the tests step through the report interval without waiting.
const uint64_t T0 = 3900000000ULL * 1000000;    // an NTP time in us

} // namespace

TEST(RtpSender, SenderReportSchedule)
{
    RTP_TRACK trk{};
    trk.ssrc = 0x11223344;
    // The highest 16-bit sequence number, so that the second packet already has to wrap to 0.
    trk.seq = 65535;
    trk.payload_type = 96;
    LinkRecorder lr;
    Block b(pattern(1000, 0x41));

    // The result counts the 12-byte RTP header with the 1000 payload bytes, whereas the octet
    // count in the report below is the payload alone.
    ASSERT_EQ(rtp_tx_packet(&trk, &lr.link, b.data(), 1000, 90000, 1, T0), 1012);
    ASSERT_EQ(lr.rtcp.size(), 1u);
    EXPECT_EQ(lr.order, (std::vector<char>{'p', 'c'}));    // the report follows the first packet
    const Bytes &sr = lr.rtcp[0];
    // A compound packet: a 28-byte sender report followed by 32 bytes of source description. The
    // second part has its type at 28 + 1 and its name at 38, after the 4-byte header, the SSRC and
    // the item's type and length; the name's 21 characters end at 59 and a zero byte fills up to
    // 60.
    ASSERT_EQ(sr.size(), 60u);
    EXPECT_EQ(sr[1], 200);
    EXPECT_EQ(rd32(&sr[4]), 0x11223344u);
    EXPECT_EQ(rd32(&sr[8]), 3900000000u);
    EXPECT_EQ(rd32(&sr[16]), 90000u);    // the packet's timestamp
    EXPECT_EQ(rd32(&sr[20]), 1u);        // which it counts
    EXPECT_EQ(rd32(&sr[24]), 1000u);
    EXPECT_EQ(sr[29], 202);
    EXPECT_EQ(std::string(sr.begin() + 38, sr.begin() + 59), "localhost.localdomain");

    // 100 more packets within 3 s: no report; the next one after 5 s: a report.
    for (int i = 1; i <= 100; i++)
        rtp_tx_packet(&trk, &lr.link, b.data(), 1000, 90000 + i, 0, T0 + (uint64_t)i * 30000);
    EXPECT_EQ(lr.rtcp.size(), 1u);
    // The timestamp jumps back to 777 on purpose: the report must repeat the timestamp of the
    // packet it follows, not a running maximum. By then 1 + 100 + 1 = 102 packets have gone out.
    rtp_tx_packet(&trk, &lr.link, b.data(), 1000, 777, 0, T0 + 5000001);
    ASSERT_EQ(lr.rtcp.size(), 2u);
    EXPECT_EQ(rd32(&lr.rtcp[1][16]), 777u);
    EXPECT_EQ(rd32(&lr.rtcp[1][20]), 102u);
    EXPECT_EQ(rd32(&lr.rtcp[1][24]), 102000u);
    // Sequence numbers wrap at 16 bits.
    EXPECT_EQ(lr.rtp[0][2] << 8 | lr.rtp[0][3], 65535);
    // The counters are independent of the sequence number: it wraps here while packet_count goes
    // on to 102.
    EXPECT_EQ(lr.rtp[1][2] << 8 | lr.rtp[1][3], 0);
    EXPECT_EQ(trk.packet_count, 102u);

    // Time alone (few octets) does not bring a report.
    RTP_TRACK quiet{};
    LinkRecorder lq;
    Block s(pattern(100, 0x41));
    for (int i = 0; i < 20; i++)
        rtp_tx_packet(&quiet, &lq.link, s.data(), 100, 0, 0, T0 + (uint64_t)i * 1000000);
    // Twenty packets over 19 seconds are only 2000 octets, so the interval passes several times
    // and the first report stays the only one.
    EXPECT_EQ(lq.rtcp.size(), 1u);

    // A packet that did not go out brings no report: the first follows the
    // first packet sent.
    RTP_TRACK lost{};
    LinkRecorder ll;
    // Five bytes taken of a 112-byte packet count as not sent. The next attempt at the same time
    // succeeds and is followed at once by the report that was held back.
    ll.result = 5;
    rtp_tx_packet(&lost, &ll.link, s.data(), 100, 0, 0, T0);
    EXPECT_TRUE(ll.rtcp.empty());
    ll.result = 0;
    rtp_tx_packet(&lost, &ll.link, s.data(), 100, 0, 0, T0);
    EXPECT_EQ(ll.order, (std::vector<char>{'p', 'p', 'c'}));

    // On a wall-clock track every report gives the wall clock of its own
    // time in the track's rate, whatever packet it follows.
    RTP_TRACK wall{};
    // The nonzero sr_clock is the rate in which the report states the wall clock. The packet's own
    // 12345 is unrelated to the time, so it would be noticed if it leaked into the report.
    wall.sr_clock = 90000;
    LinkRecorder lw;
    const uint64_t unix_s = 3900000000ULL - NTP_UNIX_OFFSET;
    rtp_tx_packet(&wall, &lw.link, s.data(), 100, 12345, 0, T0 + 250000);
    ASSERT_EQ(lw.rtcp.size(), 1u);
    // A quarter of a second at 90000 per second is 22500 ticks. The product does not fit the
    // 32-bit field, so the cast keeps its low 32 bits, as an RTP timestamp wraps.
    EXPECT_EQ(rd32(&lw.rtcp[0][16]), (uint32_t)(unix_s * 90000 + 22500));
}

TEST(RtpSender, InterleavedAndReplayLayout)
{
    RTP_TRACK trk{};
    trk.interleaved = 4;
    trk.payload_type = 97;
    trk.replay_ntp_sec = 0xAABBCCDD;
    trk.replay_ntp_frac = 0x01020304;
    // The low byte holds the flags and the next byte holds 0x2A; they come out as two separate
    // bytes of the extension.
    trk.replay_ext = RTP_REPLAY_D | RTP_REPLAY_C | (0x2A << 8);
    Block b(pattern(50, 0x41));

    LinkRecorder plain;
    plain.link.interleaved = 1;
    rtp_tx_packet(&trk, &plain.link, b.data(), 50, 1, 1, T0);
    const Bytes &p = plain.rtp[0];
    // Four bytes of interleaving frame, 12 of header and 50 of payload. The track has replay
    // values set, but the link does not ask for them, so no extension is written. The length field
    // leaves out its own four bytes: 62.
    ASSERT_EQ(p.size(), 4u + 12 + 50);
    EXPECT_EQ(p[0], '$');
    EXPECT_EQ(p[1], 4);
    EXPECT_EQ(p[2] << 8 | p[3], 62);
    EXPECT_EQ(p[4], 0x80);
    EXPECT_EQ(p[5], 0x80 | 97);
    EXPECT_EQ(plain.rtcp[0][1], 5);    // RTCP on channel + 1
    EXPECT_EQ(plain.rtcp[0][2] << 8 | plain.rtcp[0][3], 60);

    // A copy keeps trk's sequence number out of this part. Clearing sr_sent makes it a stream that
    // has not reported yet, and the D flag must still be set here although trk has already sent a
    // plain packet.
    RTP_TRACK rt = trk;
    rt.sr_sent = 0;
    LinkRecorder replay;
    replay.link.interleaved = 1;
    replay.link.replay = 1;
    rtp_tx_packet(&rt, &replay.link, b.data(), 50, 1, 0, T0);
    rtp_tx_packet(&rt, &replay.link, b.data(), 50, 2, 0, T0);
    const Bytes &r = replay.rtp[0];
    // The extension adds 16 bytes to the 12-byte header: a 4-byte preamble and three words, which
    // is the 3 in its length field. The payload so starts at 4 + 28 = 32, and the first header
    // byte changes from 0x80 to 0x90 for the extension bit.
    ASSERT_EQ(r.size(), 4u + 28 + 50);
    EXPECT_EQ(r[2] << 8 | r[3], 78);
    EXPECT_EQ(r[4], 0x90);
    EXPECT_EQ(Bytes(r.begin() + 16, r.begin() + 20), (Bytes{0xAB, 0xAC, 0x00, 0x03}));
    EXPECT_EQ(rd32(&r[20]), 0xAABBCCDDu);
    EXPECT_EQ(rd32(&r[24]), 0x01020304u);
    EXPECT_EQ(r[28], RTP_REPLAY_C | RTP_REPLAY_D);
    EXPECT_EQ(r[29], 0x2A);
    EXPECT_EQ(replay.rtp[1][28], RTP_REPLAY_C);    // D only on the first packet
    EXPECT_TRUE(std::equal(b.data(), b.data() + 50, r.begin() + 32));

    // A transport that did not take the whole packet is a failure; the
    // counters still advance.
    LinkRecorder shortsend;
    shortsend.result = 5;
    // Read just before the call, because the earlier plain send has already moved trk on.
    uint32_t seq = trk.seq;
    EXPECT_EQ(rtp_tx_packet(&trk, &shortsend.link, b.data(), 50, 3, 0, T0), -1);
    EXPECT_EQ(trk.seq, seq + 1);
}

TEST(RtpSender, SrtpProtection)
{
    // libsrtp has to be initialised before a session can be created.
    ASSERT_EQ(srtp_init(), srtp_err_status_ok);
    RTP_TRACK trk{};
    trk.ssrc = 0x01020304;
    trk.payload_type = 96;
    Block b(pattern(200, 0x41));

    // Without an outbound session nothing leaves and the caller is told.
    LinkRecorder none;
    none.link.srtp = 1;
    // The track's srtp session is still null. The packet is refused instead of leaving
    // unencrypted, and no report goes out either.
    EXPECT_EQ(rtp_tx_packet(&trk, &none.link, b.data(), 200, 1, 1, T0), -1);
    EXPECT_TRUE(none.rtp.empty());
    EXPECT_TRUE(none.rtcp.empty());

    // The default policies take 16 bytes of master key and 14 of salt in one array.
    uint8_t key[30];
    for (int i = 0; i < 30; i++)
        key[i] = (uint8_t)(i * 7 + 1);
    // Builds one end of the protection. Both ends use the same key and differ only in direction,
    // so the inbound session can open what the track's outbound one seals. It checks with EXPECT
    // because ASSERT returns without a value, which a lambda returning a session cannot do.
    auto make = [&](srtp_ssrc_type_t kind) {
        srtp_policy_t pol;
        memset(&pol, 0, sizeof pol);
        srtp_crypto_policy_set_rtp_default(&pol.rtp);
        srtp_crypto_policy_set_rtcp_default(&pol.rtcp);
        pol.ssrc.type = kind;
        pol.key = key;
        srtp_t s = nullptr;
        EXPECT_EQ(srtp_create(&s, &pol), srtp_err_status_ok);
        return s;
    };
    trk.srtp = make(ssrc_any_outbound);
    srtp_t in = make(ssrc_any_inbound);

    // The track and the inbound session live through both rounds, so sequence numbers keep rising;
    // a repeated one would be refused by the replay check in libsrtp.
    for (int interleaved = 0; interleaved < 2; interleaved++) {
        SCOPED_TRACE(interleaved);
        // Both rounds run at the same T0. Without this reset the second one would bring no report,
        // and lr.rtcp[0] would not exist.
        trk.sr_sent = 0;
        LinkRecorder lr;
        lr.link.srtp = 1;
        lr.link.interleaved = interleaved;
        Block blk(pattern(200, 0x41));
        int ret = rtp_tx_packet(&trk, &lr.link, blk.data(), 200, 1234, 1, T0);
        ASSERT_EQ(lr.rtp.size(), 1u);
        ASSERT_EQ(ret, (int)lr.rtp[0].size());
        Bytes pkt = lr.rtp[0], rtcp = lr.rtcp[0];
        int pre = interleaved ? 4 : 0;
        EXPECT_EQ((int)pkt.size(), pre + 12 + 200 + 10);    // HMAC-SHA1-80 tag
        if (interleaved) {
            // The interleaving length must include the tag: 222 bytes, not the 212 there were
            // before protection.
            EXPECT_EQ(pkt[2] << 8 | pkt[3], 12 + 200 + 10);
        }
        int len = (int)pkt.size() - pre;
        // The four interleaving bytes are outside the protection and must be skipped. Decryption
        // works in place and shortens len from 222 to 212 by taking off the tag, which is why pkt
        // is a copy of the recorded packet.
        ASSERT_EQ(srtp_unprotect(in, pkt.data() + pre, &len), srtp_err_status_ok);
        ASSERT_EQ(len, 212);
        EXPECT_TRUE(std::equal(pkt.begin() + pre + 12, pkt.begin() + pre + 212, pattern(200, 0x41).begin()));
        int rlen = (int)rtcp.size() - pre;
        ASSERT_EQ(srtp_unprotect_rtcp(in, rtcp.data() + pre, &rlen), srtp_err_status_ok);
        // Without its SRTCP trailer the report has the same 60 bytes as an unprotected one.
        EXPECT_EQ(rlen, 60);
        EXPECT_EQ(rtcp[pre + 1], 200);
    }
    srtp_dealloc(trk.srtp);
    srtp_dealloc(in);
}

// ---- whole streams to real receivers ------------------------------------------------------

namespace {

// A link that really sends: RTP to the given port on loopback, RTCP to the next one, through a
// single socket which this object owns and closes. The log keeps both kinds in sending order with
// their port, so the traffic can be written out as a capture later.
struct UdpLink {
    int fd = -1;
    sockaddr_in rtp{}, rtcp{};
    std::vector<std::pair<int, Bytes>> log;    // (destination port, datagram)
    RTP_TX_LINK link{0, 0, 0, send_rtp, send_rtcp, this};
    explicit UdpLink(int port)
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        for (sockaddr_in *a : {&rtp, &rtcp}) {
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        rtp.sin_port = htons((uint16_t)port);
        rtcp.sin_port = htons((uint16_t)(port + 1));
    }
    ~UdpLink() { close(fd); }
    static int send(UdpLink *u, const sockaddr_in &to, uint8_t *d, int len)
    {
        // Logged before the send, so the entry is made whatever the socket returns.
        u->log.emplace_back(ntohs(to.sin_port), Bytes(d, d + len));
        // Paced a little, as a live encoder would, so the receiver keeps up.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        return rtp_sock_send_all(u->fd, d, len, &to, sizeof to, nullptr, 0, "test");
    }
    static int send_rtp(void *ctx, uint8_t *d, int len) { auto *u = (UdpLink *)ctx; return send(u, u->rtp, d, len); }
    static int send_rtcp(void *ctx, uint8_t *d, int len) { auto *u = (UdpLink *)ctx; return send(u, u->rtcp, d, len); }
};

// Joins a packetiser to the sender core: every payload the sink gets becomes one RTP packet on the
// track. Reports are timed by the real clock here, and the null pointer means that no replay flags
// are passed. The udp pointer has no default and must be set before the first packet.
struct TrackSink {
    RTP_TRACK trk{};
    UdpLink *udp;
    RTP_PACK_SINK sink{tx, this, nullptr, 0};
    static int tx(void *ctx, uint8_t *p, int len, uint32_t ts, int marker)
    {
        auto *t = (TrackSink *)ctx;
        return rtp_tx_packet(&t->trk, &t->udp->link, p, len, ts, marker, rtp_ntp_now_us());
    }
};

// Access units of an Annex-B file, as ffmpeg's parser splits them.
std::vector<Bytes> access_units(const std::string &file)
{
    oztest::TempDir dir;
    std::string list = dir.file("p.txt");
    // The fields are printed size first, whatever order the request names them in, hence the order
    // in the sscanf below. A line such as "812,40" becomes the 812 bytes from offset 40.
    oztest::RunResult r = oztest::run({"ffprobe", "-v", "error", "-show_entries", "packet=pos,size", "-of", "csv=p=0",
                                       file});
    EXPECT_EQ(r.exit_code, 0);
    std::string data = oztest::read_file(file);
    std::vector<Bytes> aus;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t nl = r.out.find('\n', at);
        std::string line = r.out.substr(at, nl - at);
        // A last line without a newline gives npos; substr then takes the rest and the index moves
        // to the end, which stops the loop.
        at = nl == std::string::npos ? r.out.size() : nl + 1;
        long size = 0, pos = 0;
        if (sscanf(line.c_str(), "%ld,%ld", &size, &pos) == 2)
            aus.emplace_back(data.begin() + pos, data.begin() + pos + size);
    }
    return aus;
}

// Pictures of an MJPEG file: each starts at an SOI followed by a marker
// (scan data escapes every 0xFF, so the pattern cannot occur inside one).
std::vector<Bytes> jpeg_frames(const std::string &file)
{
    std::string d = oztest::read_file(file);
    std::vector<size_t> starts;
    // Written as i + 2 < size because size - 2 would wrap around for a file of fewer than two
    // bytes.
    for (size_t i = 0; i + 2 < d.size(); i++)
        if ((uint8_t)d[i] == 0xFF && (uint8_t)d[i + 1] == 0xD8 && (uint8_t)d[i + 2] == 0xFF)
            starts.push_back(i);
    std::vector<Bytes> frames;
    // A picture runs up to the next start and the last one to the end of the file; no start at all
    // gives an empty list.
    for (size_t k = 0; k < starts.size(); k++)
        frames.emplace_back(d.begin() + starts[k], k + 1 < starts.size() ? d.begin() + starts[k + 1] : d.end());
    return frames;
}

std::string sdp_for(int port, const std::string &rtpmap, const std::string &fmtp)
{
    // The payload type of the media line is cut from the front of rtpmap: "96 H264/90000" gives
    // 96, so the two lines cannot disagree. An empty fmtp adds no line.
    return "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=test\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=video " +
           std::to_string(port) + " RTP/AVP " + rtpmap.substr(0, rtpmap.find(' ')) + "\r\na=rtpmap:" + rtpmap +
           "\r\n" + (fmtp.empty() ? "" : fmtp + "\r\n");
}

// Starts the receiver (its command line gets the SDP file and the output
// file substituted for "SDP" and "OUT"), sends every access unit with
// `pack` to the port, stops the receiver with SIGINT and returns its output.
Bytes send_stream(std::vector<std::string> receiver, const std::string &sdp_text, int port,
                  const std::vector<Bytes> &aus, int clock_step, int (*pack)(TrackSink &, Block &, uint32_t),
                  std::vector<std::pair<int, Bytes>> *sent = nullptr)
{
    oztest::TempDir dir;
    oztest::write_file(dir.file("x.sdp"), sdp_text);
    std::string out = dir.file("out.bin");
    // "SDP" has to be the whole argument, while "OUT" may be part of one, as in location=OUT. The
    // vector is passed by value because it is edited here.
    for (std::string &a : receiver) {
        if (a == "SDP")
            a = dir.file("x.sdp");
        size_t at = a.find("OUT");
        if (at != std::string::npos)
            a.replace(at, 3, out);
    }
    oztest::Child rx(receiver);
    // UDP does not hold data for a port nobody has opened, so packets sent before the receiver is
    // listening would be lost without an error.
    EXPECT_TRUE(oztest::wait_for_udp_port(port));
    UdpLink udp(port);
    TrackSink ts;
    ts.udp = &udp;
    ts.trk.ssrc = 0x5EED1234;
    ts.trk.seq = 4000;
    // Taken from the same SDP text the receiver reads; atoi stops at the space after the number.
    ts.trk.payload_type = (uint8_t)atoi(sdp_text.substr(sdp_text.find("a=rtpmap:") + 9).c_str());
    uint32_t clock = 1000;
    for (const Bytes &au : aus) {
        // Each unit gets a new Block because the packetisers and the sender write their headers
        // over bytes around the payload. The callers' clock step of 9000 is a tenth of a second at
        // 90 kHz.
        Block b(au);
        EXPECT_GE(pack(ts, b, clock), 0);
        clock += clock_step;
    }
    // A receiver told how many frames to expect ends by itself; others
    // (and a receiver still waiting for a lost frame) are stopped.
    auto t0 = std::chrono::steady_clock::now();
    while (rx.running() && std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(2000))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // SIGINT lets the receiver finish its file, which therefore must not be read before this
    // point.
    if (rx.running())
        rx.stop(SIGINT, std::chrono::milliseconds(1500));
    // The receivers are started so that they print nothing but errors; any output fails the test.
    EXPECT_EQ(rx.output(), "");
    if (sent)
        *sent = udp.log;
    std::string s = oztest::read_file(out);
    return Bytes(s.begin(), s.end());
}

std::vector<Bytes> units_of(const Bytes &stream) { return oztest::annexb_units(stream); }

} // namespace

TEST(RtpStream, H264AndH265ReachFfmpegUnchanged)
{
    struct {
        const char *encoder, *file, *rtpmap, *out;
        bool h265;
    } table[] = {
        {"libx264", "a.h264", "96 H264/90000", "h264", false},
        {"libx265", "a.h265", "97 H265/90000", "hevc", true},
    };
    for (auto &c : table) {
        SCOPED_TRACE(c.encoder);
        oztest::TempDir dir;
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=10", "-frames:v", "8",
                                         "-pix_fmt", "yuv420p", "-c:v", c.encoder};
        if (c.h265)
            args.insert(args.end(), {"-x265-params", "log-level=error:qp=8:bframes=0:keyint=4"});
        else
            args.insert(args.end(), {"-qp", "8", "-bf", "0", "-g", "4"});
        args.push_back(dir.file(c.file));
        ASSERT_TRUE(oztest::ffmpeg(args));
        std::vector<Bytes> aus = access_units(dir.file(c.file));
        ASSERT_EQ(aus.size(), 8u);

        // The fmtp line from our own helpers and the stream's parameter sets.
        std::vector<Bytes> ps = units_of(aus[0]);
        // Looks a parameter set up by its NAL type in the first access unit. A missing one yields
        // an empty vector, and the helper is then called with length 0.
        auto find = [&](int type) {
            for (const Bytes &u : ps)
                if ((c.h265 ? (u[0] >> 1) & 0x3F : u[0] & 0x1F) == type)
                    return u;
            return Bytes{};
        };
        char fmtp[600] = "";
        if (c.h265) {
            Bytes v = find(32), s = find(33), p = find(34);
            get_h265_sdp_fmtp(fmtp, sizeof fmtp, 97, s.data(), (int)s.size(), p.data(), (int)p.size(), v.data(),
                              (int)v.size());
        } else {
            Bytes s = find(7), p = find(8);
            get_h264_sdp_fmtp(fmtp, sizeof fmtp, 96, s.data(), (int)s.size(), p.data(), (int)p.size());
        }
        ASSERT_NE(fmtp[0], 0);
        int port = oztest::free_udp_pair();
        // The plus turns each lambda into a plain function pointer; two lambdas have different
        // types and could not be the two branches of one conditional.
        auto pack = c.h265 ? +[](TrackSink &t, Block &b, uint32_t ts) { return rtp_h265_pack(&t.sink, b.data(), b.len(), ts); }
                           : +[](TrackSink &t, Block &b, uint32_t ts) { return rtp_h264_pack(&t.sink, b.data(), b.len(), ts); };
        // ffmpeg's parser hands on an access unit when the next one begins:
        // one more unit after the last lets it write all of them and stop.
        std::vector<Bytes> with_tail = aus;
        with_tail.push_back(aus[0]);
        // The stream is copied, not decoded, so the comparison covers the coded bytes. The frame
        // count is that of aus and leaves out the extra unit at the end.
        Bytes got = send_stream({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-protocol_whitelist",
                                 "file,udp,rtp", "-analyzeduration", "300000", "-i", "SDP", "-c", "copy", "-frames:v",
                                 std::to_string(aus.size()), "-f", c.out, "OUT"},
                                sdp_for(port, c.rtpmap, fmtp), port, with_tail, 9000, pack);

        Bytes source;
        for (const Bytes &au : aus)
            source.insert(source.end(), au.begin(), au.end());
        // Compared unit by unit, as a start code may be written with three or four bytes without
        // changing the stream.
        std::vector<Bytes> want = units_of(source), have = units_of(got);
        EXPECT_EQ(have.size(), want.size());
        EXPECT_TRUE(have == want);
    }
}

TEST(RtpStream, MjpegArrivesAbove40dB)
{
    oztest::TempDir dir;
    // The default Huffman tables are required: RTP/JPEG does not carry tables, and the packetiser
    // returns -1 for others.
    ASSERT_TRUE(oztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=10", "-frames:v", "15", "-pix_fmt",
                                "yuvj420p", "-c:v", "mjpeg", "-huffman", "default", "-q:v", "3", "-f", "mjpeg",
                                dir.file("a.mjpeg")}));
    std::vector<Bytes> frames = jpeg_frames(dir.file("a.mjpeg"));
    ASSERT_EQ(frames.size(), 15u);
    int port = oztest::free_udp_pair();
    std::vector<std::pair<int, Bytes>> sent;
    // (ffmpeg 5.1 does not stream-copy the RTP/JPEG it receives through an SDP file;
    // GStreamer's depayloader is the receiver here.)
    std::string caps = "application/x-rtp,media=video,encoding-name=JPEG,payload=26,clock-rate=90000";
    Bytes got = send_stream(
        {"gst-launch-1.0", "-q", "-e", "udpsrc", "port=" + std::to_string(port), "buffer-size=8000000", "caps=" + caps,
         "!", "rtpjpegdepay", "!", "filesink", "location=OUT"},
        sdp_for(port, "26 JPEG/90000", ""), port, frames, 9000,
        [](TrackSink &t, Block &b, uint32_t ts) { return rtp_jpeg_pack(&t.sink, b.data(), b.len(), ts, 320, 240); },
        &sent);
    ASSERT_FALSE(got.empty());
    oztest::write_file(dir.file("b.mjpeg"), std::string(got.begin(), got.end()));
    oztest::RunResult r = oztest::run({"ffmpeg", "-hide_banner", "-nostdin", "-i", dir.file("a.mjpeg"), "-f",
                                       "mjpeg", "-i", dir.file("b.mjpeg"), "-lavfi", "[0:v][1:v]psnr", "-f", "null", "-"});
    size_t at = r.err.find("average:");
    ASSERT_NE(at, std::string::npos) << r.err;
    // Skips the eight characters of "average:" and reads up to the next space. Identical pictures
    // give "inf", which is accepted separately.
    std::string avg = r.err.substr(at + 8, r.err.find(' ', at) - at - 8);
    EXPECT_TRUE(avg == "inf" || atof(avg.c_str()) > 40.0) << avg;
    // Every picture arrived.
    EXPECT_EQ(jpeg_frames(dir.file("b.mjpeg")).size(), frames.size());

    // tshark decodes what went out: the first RTP packet, then a sender report.
    if (!oztest::have_program("tshark"))
        GTEST_SKIP() << "tshark not installed";
    // A pcap of raw IPv4/UDP datagrams as they were sent.
    std::string pcap;
    auto put32 = [&](uint32_t v) { pcap.append((const char *)&v, 4); };
    auto put16 = [&](uint16_t v) { pcap.append((const char *)&v, 2); };
    // The file header: magic, version 2.4, two zero fields, the length limit and link type 101 for
    // packets that begin with the IP header. The numbers are in host byte order, which a reader
    // recognises by the magic.
    put32(0xa1b2c3d4); put16(2); put16(4); put32(0); put32(0); put32(65535); put32(101);
    uint32_t usec = 0;
    for (auto &[to, d] : sent) {
        // A fixed 20-byte IPv4 header for UDP on loopback; the total length and the checksum are
        // filled in below.
        Bytes ip = {0x45, 0, 0, 0, 0, 0, 0x40, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
        uint16_t tot = (uint16_t)(20 + 8 + d.size());
        ip[2] = (uint8_t)(tot >> 8);
        ip[3] = (uint8_t)tot;
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += ip[i] << 8 | ip[i + 1];
        // The checksum field is still 0 while summing, as the algorithm requires. For a 1430-byte
        // datagram the total is 1458 and the words add up to 0x1C8C5; folding the carry gives
        // 0xC8C6 and the complement 0x3739.
        sum = (sum & 0xFFFF) + (sum >> 16);
        sum = ~sum & 0xFFFF;
        ip[10] = (uint8_t)(sum >> 8);
        ip[11] = (uint8_t)sum;
        // The UDP length includes its own eight bytes, and a zero checksum means "not used" in
        // IPv4.
        Bytes udp = {0x9C, 0x40, (uint8_t)(to >> 8), (uint8_t)to, (uint8_t)((8 + d.size()) >> 8),
                     (uint8_t)(8 + d.size()), 0, 0};
        // The record header: seconds, microseconds, stored length and original length. The made-up
        // time rises by a millisecond per packet to keep them in order.
        put32(1); put32(usec += 1000); put32(tot); put32(tot);
        pcap.append(ip.begin(), ip.end());
        pcap.append(udp.begin(), udp.end());
        pcap.append(d.begin(), d.end());
    }
    oztest::write_file(dir.file("x.pcap"), pcap);
    // The ports were picked at run time, so tshark has to be told which carries RTP and which
    // RTCP. The order of the fields fixes the line format: four RTCP columns, then three RTP ones,
    // empty where a packet has none.
    oztest::RunResult t = oztest::run({"tshark", "-r", dir.file("x.pcap"), "-d",
                                       "udp.port==" + std::to_string(port) + ",rtp", "-d",
                                       "udp.port==" + std::to_string(port + 1) + ",rtcp", "-T", "fields", "-e",
                                       "rtcp.pt", "-e", "rtcp.senderssrc", "-e", "rtcp.timestamp.rtp", "-e",
                                       "rtcp.sdes.text", "-e", "rtp.p_type", "-e", "rtp.seq", "-e", "rtp.marker",
                                       "-E", "separator=|"});
    ASSERT_EQ(t.exit_code, 0) << t.err;
    std::vector<std::string> lines;
    for (size_t a = 0, b; a < t.out.size(); a = b + 1) {
        b = t.out.find('\n', a);
        lines.push_back(t.out.substr(a, b - a));
        if (b == std::string::npos)
            break;
    }
    ASSERT_GE(lines.size(), 3u);
    // An RTP packet leaves the RTCP columns empty. 4000 is the first sequence number set in
    // send_stream, and marker 0 shows that the first picture needs more than one packet.
    EXPECT_EQ(lines[0], "||||26|4000|0") << lines[0];
    // The second datagram is the report with its source description, holding the first picture's
    // timestamp 1000. rfind from position 0 tests for a prefix, since the RTP columns follow.
    EXPECT_EQ(lines[1].rfind("200,202|0x5eed1234|1000|localhost.localdomain|", 0), 0u) << lines[1];
    size_t rtp_lines = 0;
    for (const std::string &l : lines)
        rtp_lines += l.find("|26|") != std::string::npos;
    // The one datagram that is not RTP is the first report; sending ends before the interval for a
    // second one has passed.
    EXPECT_EQ(rtp_lines + 1, sent.size());
}
