// Depacketisers against ffmpeg's RTP muxer: files streamed by `ffmpeg -f rtp`
// reassemble byte for byte (JPEG: to the same decoded pictures), a lost
// fragment costs only its frame, and the header checks refuse what they must.

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>

#include "oz_test.h"
#include "rtp_media.h"
#include "streaming/rtp/rtp_rx.h"

using oztest::Bytes;

namespace {

struct Frame {
    uint32_t ts;
    Bytes data;
};

void collect(uint8_t *data, int len, uint32_t ts, uint16_t, void *user)
{
    static_cast<std::vector<Frame> *>(user)->push_back({ts, Bytes(data, data + len)});
}

enum Kind { H264, H265, JPEG, MPEG4, AAC, PCM };

struct Rx {
    Bytes buf = Bytes(1 << 20);
    std::vector<Frame> frames;
    RTP_RX_INFO info;
    Kind kind;
    explicit Rx(Kind k, uint32_t size = 1 << 20) : buf(size), kind(k)
    {
        rtp_rx_info_init(&info, buf.data(), size, collect, &frames);
        info.aac.sizelength = 13;
        info.aac.indexlength = 3;
        info.aac.indexdeltalength = 3;
    }
    int feed(Bytes pkt)
    {
        if (kind == MPEG4)
            return mpeg4_data_rx(&info, pkt.data(), (int)pkt.size());
        if (!rtp_data_rx(&info, pkt.data(), (int)pkt.size()))
            return 0;
        uint8_t *p = info.payload;
        int n = (int)info.payload_len;
        switch (kind) {
        case H264: return h264_data_rx(&info, p, n);
        case H265: return h265_data_rx(&info, p, n);
        case JPEG: return mjpeg_data_rx(&info, p, n);
        case AAC: return aac_data_rx(&info, p, n);
        default: return pcm_data_rx(&info, p, n);
        }
    }
    Bytes joined() const
    {
        Bytes all;
        for (const Frame &f : frames)
            all.insert(all.end(), f.data.begin(), f.data.end());
        return all;
    }
};

Bytes file_bytes(const std::string &path)
{
    std::string s = oztest::read_file(path);
    return Bytes(s.begin(), s.end());
}

Bytes rtp_packet(uint16_t seq, uint32_t ts, bool marker, const Bytes &payload, uint8_t pt = 96)
{
    Bytes p = {0x80, (uint8_t)((marker ? 0x80 : 0) | pt), (uint8_t)(seq >> 8), (uint8_t)seq,
               (uint8_t)(ts >> 24), (uint8_t)(ts >> 16), (uint8_t)(ts >> 8), (uint8_t)ts, 1, 2, 3, 4};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

uint32_t ts_of(const Bytes &pkt) { return (uint32_t)pkt[4] << 24 | pkt[5] << 16 | pkt[6] << 8 | pkt[7]; }

// Streams an Annex-B file through ffmpeg's muxer and checks the whole
// stream comes back, then that losing one middle fragment of a later frame
// loses exactly that frame.
void check_h26x(Kind kind, const std::string &encoder, const std::string &file)
{
    oztest::TempDir dir;
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=10", "-frames:v", "6",
                                     "-pix_fmt", "yuv420p", "-c:v", encoder};
    if (kind == H264)
        args.insert(args.end(), {"-qp", "4", "-bf", "0"});
    else
        args.insert(args.end(), {"-x265-params", "log-level=error:qp=4:bframes=0"});
    args.push_back(dir.file(file));
    ASSERT_TRUE(oztest::ffmpeg(args));
    Bytes source = file_bytes(dir.file(file));
    oztest::RtpCapture cap = oztest::ffmpeg_rtp_capture(dir.file(file));
    ASSERT_GT(cap.packets.size(), 20u);

    Rx rx(kind);
    for (const Bytes &p : cap.packets)
        rx.feed(p);
    // Zero bytes between units (trailing_zero_8bits) are not part of any unit.
    EXPECT_TRUE(oztest::annexb_join(oztest::annexb_units(rx.joined())) ==
                oztest::annexb_join(oztest::annexb_units(source)));
    // The first parameter sets are kept for the owner, behind a start code.
    const RTP_PARAM_SET &sps = kind == H264 ? rx.info.h264.sps : rx.info.h265.sps;
    EXPECT_GT(sps.len, 4u);
    EXPECT_EQ(sps.data[3], 1);

    // A middle fragment (neither start nor end) of the last frame.
    int fu_type = kind == H264 ? 28 : 49;
    size_t drop = 0;
    for (size_t i = 0; i < cap.packets.size(); i++) {
        const Bytes &p = cap.packets[i];
        int type = kind == H264 ? p[12] & 0x1F : (p[12] >> 1) & 0x3F;
        uint8_t fu = kind == H264 ? p[13] : p[14];
        if (type == fu_type && !(fu & 0xC0) && ts_of(p) != ts_of(cap.packets[0]))
            drop = i;
    }
    ASSERT_GT(drop, 0u) << "no middle fragment in a later frame";
    uint32_t broken = ts_of(cap.packets[drop]);
    Rx lossy(kind);
    for (size_t i = 0; i < cap.packets.size(); i++)
        if (i != drop)
            lossy.feed(cap.packets[i]);
    std::vector<Frame> expect;
    for (const Frame &f : rx.frames)
        if (f.ts != broken)
            expect.push_back(f);
    ASSERT_EQ(lossy.frames.size(), expect.size());
    for (size_t i = 0; i < expect.size(); i++) {
        EXPECT_EQ(lossy.frames[i].ts, expect[i].ts);
        EXPECT_TRUE(lossy.frames[i].data == expect[i].data) << "frame " << i;
    }
}

std::string framemd5(const std::string &file)
{
    oztest::RunResult r = oztest::run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", file, "-f", "framemd5",
                                       "-"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string md5s;
    size_t pos = 0;
    while ((pos = r.out.find('\n', pos)) != std::string::npos) {
        size_t next = r.out.find('\n', pos + 1);
        std::string line = r.out.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
        if (!line.empty() && line[0] != '#')
            md5s += line.substr(line.rfind(',') + 1) + "\n";
        pos++;
    }
    return md5s;
}

} // namespace

TEST(RtpRx, H264FromFfmpegReassemblesAndLosesOnlyTheBrokenFrame) { check_h26x(H264, "libx264", "a.h264"); }

TEST(RtpRx, H265FromFfmpegReassemblesAndLosesOnlyTheBrokenFrame) { check_h26x(H265, "libx265", "a.h265"); }

TEST(RtpRx, JpegFromFfmpegDecodesToTheSamePictures)
{
    // (ffmpeg's 4:2:2 JPEG samples chroma 1x2, which RFC 2435 cannot carry.)
    for (const char *fmt : {"yuvj420p"}) {
        SCOPED_TRACE(fmt);
        oztest::TempDir dir;
        ASSERT_TRUE(oztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240", "-frames:v", "3", "-pix_fmt", fmt,
                                    "-c:v", "mjpeg", "-huffman", "default", "-q:v", "2", "-f", "mjpeg",
                                    dir.file("a.mjpeg")}));
        oztest::RtpCapture cap = oztest::ffmpeg_rtp_capture(dir.file("a.mjpeg"));
        ASSERT_GT(cap.packets.size(), 6u);
        Rx rx(JPEG);
        for (const Bytes &p : cap.packets)
            rx.feed(p);
        ASSERT_EQ(rx.frames.size(), 3u);
        Bytes got = rx.joined();
        oztest::write_file(dir.file("b.mjpeg"), std::string(got.begin(), got.end()));
        std::string want = framemd5(dir.file("a.mjpeg"));
        EXPECT_EQ(framemd5(dir.file("b.mjpeg")), want);

        // A lost fragment drops its frame instead of delivering a torn picture.
        Rx lossy(JPEG);
        for (size_t i = 0; i < cap.packets.size(); i++)
            if (i != 1)
                lossy.feed(cap.packets[i]);
        EXPECT_EQ(lossy.frames.size(), 2u);
    }
}

// Streams the file with ffmpeg's muxer and returns what the depacketiser
// delivered, with audio still waiting in the buffer appended.
static Bytes reassemble(Kind kind, const std::string &file, const std::vector<std::string> &mux = {})
{
    oztest::RtpCapture cap = oztest::ffmpeg_rtp_capture(file, mux);
    EXPECT_FALSE(cap.packets.empty());
    if (kind == AAC) {
        EXPECT_EQ(oztest::sdp_fmtp_param(cap.sdp, "sizelength"), "13") << cap.sdp;
    }
    Rx rx(kind, 65536);
    for (const Bytes &p : cap.packets)
        EXPECT_EQ(rx.feed(p), 1);
    Bytes got = rx.joined();
    got.insert(got.end(), rx.buf.begin(), rx.buf.begin() + rx.info.offset);
    return got;
}

TEST(RtpRx, Mpeg4FromFfmpegReassembles)
{
    oztest::TempDir dir;
    ASSERT_TRUE(oztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240", "-frames:v", "4", "-c:v", "mpeg4",
                                "-q:v", "1", "-f", "m4v", dir.file("a.m4v")}));
    EXPECT_TRUE(reassemble(MPEG4, dir.file("a.m4v")) == file_bytes(dir.file("a.m4v")));
}

TEST(RtpRx, AacFromFfmpegReassembles)
{
    oztest::TempDir dir;
    ASSERT_TRUE(oztest::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=0.5:sample_rate=48000", "-c:a", "aac",
                                "-b:a", "64k", dir.file("a.m4a")}));
    Bytes want = oztest::ffmpeg_raw_packets(dir.file("a.m4a"));
    // ffmpeg's muxer keeps the packet it is filling to itself at the end, so
    // everything before it must come back: with one access unit per packet
    // all but the last unit, with several per packet at least half.
    Bytes one = reassemble(AAC, dir.file("a.m4a"), {"-muxdelay", "0"});
    ASSERT_LE(one.size(), want.size());
    EXPECT_LT(want.size() - one.size(), 400u);
    EXPECT_TRUE(std::equal(one.begin(), one.end(), want.begin()));
    Bytes many = reassemble(AAC, dir.file("a.m4a"));
    ASSERT_LE(many.size(), want.size());
    ASSERT_GT(many.size(), want.size() / 2);
    EXPECT_TRUE(std::equal(many.begin(), many.end(), want.begin()));
}

TEST(RtpRx, PcmuFromFfmpegReassembles)
{
    oztest::TempDir dir;
    ASSERT_TRUE(oztest::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=0.3:sample_rate=8000", "-c:a", "pcm_mulaw",
                                dir.file("a.wav")}));
    EXPECT_TRUE(reassemble(PCM, dir.file("a.wav")) == oztest::ffmpeg_raw_packets(dir.file("a.wav")));
}

TEST(RtpRx, HeaderChecks)
{
    Bytes ok = rtp_packet(1, 1000, true, {0x41, 0x9A});
    struct {
        const char *name;
        Bytes pkt;
        int accepted;
        int payload_len;
    } table[] = {
        {"plain", ok, 1, 2},
        {"short", Bytes(ok.begin(), ok.begin() + 11), 0, 0},
        {"version 1", [&] { Bytes p = ok; p[0] = 0x40; return p; }(), 0, 0},
        {"CSRC beyond the packet", [&] { Bytes p = ok; p[0] = 0x81; return p; }(), 0, 0},
        {"one CSRC", [&] { Bytes p = ok; p[0] = 0x81; p.insert(p.begin() + 12, {9, 9, 9, 9}); return p; }(), 1, 2},
        {"extension beyond the packet", [&] { Bytes p = ok; p[0] = 0x90; p.insert(p.begin() + 12, {0xAB, 0xAC, 0, 3}); return p; }(), 0, 0},
        {"extension", [&] { Bytes p = ok; p[0] = 0x90; p.insert(p.begin() + 12, {0xAB, 0xAC, 0, 1, 5, 5, 5, 5}); return p; }(), 1, 2},
        {"padding", [&] { Bytes p = ok; p[0] = 0xA0; p.insert(p.end(), {0, 0, 3}); return p; }(), 1, 2},
        {"padding longer than payload", [&] { Bytes p = ok; p[0] = 0xA0; p.push_back(9); return p; }(), 0, 0},
    };
    for (auto &c : table) {
        SCOPED_TRACE(c.name);
        Rx rx(H264);
        EXPECT_EQ(rtp_data_rx(&rx.info, c.pkt.data(), (int)c.pkt.size()), c.accepted);
        if (c.accepted) {
            EXPECT_EQ((int)rx.info.payload_len, c.payload_len);
            EXPECT_EQ(rx.info.payload[0], 0x41);
        }
    }

    // The first payload type is latched, PT 0 included; a change is refused.
    Rx rx(PCM);
    Bytes a = rtp_packet(1, 0, false, {1}, 0), b = rtp_packet(2, 0, false, {2}, 8), c = rtp_packet(3, 0, false, {3}, 0);
    EXPECT_EQ(rtp_data_rx(&rx.info, a.data(), (int)a.size()), 1);
    EXPECT_EQ(rtp_data_rx(&rx.info, b.data(), (int)b.size()), 0);
    EXPECT_EQ(rtp_data_rx(&rx.info, c.data(), (int)c.size()), 1);
    EXPECT_TRUE(rx.info.flags & RTP_RX_F_GAP);    // the refused packet counts as lost
}

TEST(RtpRx, H264AggregatesAndGaps)
{
    // STAP-A with SPS and PPS: delivered at once without a marker, both slots filled.
    Rx rx(H264);
    Bytes stap = {24, 0, 3, 0x67, 0x42, 0x1F, 0, 2, 0x68, 0xCE};
    rx.feed(rtp_packet(10, 100, false, stap));
    ASSERT_EQ(rx.frames.size(), 1u);
    EXPECT_EQ(rx.frames[0].data, (Bytes{0, 0, 0, 1, 0x67, 0x42, 0x1F, 0, 0, 0, 1, 0x68, 0xCE}));
    EXPECT_EQ(rx.info.h264.sps.len, 7u);
    EXPECT_EQ(rx.info.h264.pps.len, 6u);

    // FU-A 11, 12, 14 (13 lost): nothing of that unit; the next frame is whole.
    rx.feed(rtp_packet(11, 200, false, {0x7C, 0x85, 1, 2}));
    rx.feed(rtp_packet(12, 200, false, {0x7C, 0x05, 3, 4}));
    rx.feed(rtp_packet(14, 200, true, {0x7C, 0x45, 7, 8}));
    EXPECT_EQ(rx.frames.size(), 1u);
    rx.feed(rtp_packet(15, 300, true, {0x41, 9}));
    ASSERT_EQ(rx.frames.size(), 2u);
    EXPECT_EQ(rx.frames[1].data, (Bytes{0, 0, 0, 1, 0x41, 9}));

    // A slice that starts inside the broken frame does not revive it.
    rx.feed(rtp_packet(16, 400, false, {0x41, 1}));
    rx.feed(rtp_packet(18, 400, false, {0x41, 2}));    // 17 lost: frame 400 broken
    rx.feed(rtp_packet(19, 400, true, {0x41, 3}));
    rx.feed(rtp_packet(20, 500, true, {0x65, 4}));
    ASSERT_EQ(rx.frames.size(), 3u);
    EXPECT_EQ(rx.frames[2].ts, 500u);

    // A unit too big for the buffer drops its whole frame.
    Rx small(H264, 64);
    Bytes big(70, 0x11);
    big[0] = 0x41;
    small.feed(rtp_packet(1, 1, false, {0x41, 5}));
    small.feed(rtp_packet(2, 1, true, big));
    small.feed(rtp_packet(3, 2, true, {0x41, 6}));
    ASSERT_EQ(small.frames.size(), 1u);
    EXPECT_EQ(small.frames[0].ts, 2u);
}

TEST(RtpRx, JpegHeaderAndTables)
{
    // Q = 50 without in-band tables: the example tables, unchanged.
    uint8_t tables[128];
    mjpeg_make_tables(50, tables);
    EXPECT_EQ(tables[0], 16);
    EXPECT_EQ(tables[1], 11);
    EXPECT_EQ(tables[15], 40);
    EXPECT_EQ(tables[64], 17);
    EXPECT_EQ(tables[127], 99);

    Rx rx(JPEG);
    Bytes main = {0, 0, 0, 0, 1, 50, 40, 30, 0x11, 0x22};    // 320x240, no EOI at the end
    rx.feed(rtp_packet(1, 9, true, main));
    ASSERT_EQ(rx.frames.size(), 1u);
    const Bytes &jpg = rx.frames[0].data;
    ASSERT_GT(jpg.size(), 4u);
    EXPECT_EQ(jpg[jpg.size() - 2], 0xFF);
    EXPECT_EQ(jpg[jpg.size() - 1], 0xD9);
    EXPECT_EQ(jpg[jpg.size() - 4], 0x11);
    // The DQT carries the Q = 50 table.
    const Bytes dqt0 = {0xFF, 0xDB, 0x00, 0x43, 0x00};
    auto dqt = std::search(jpg.begin(), jpg.end(), dqt0.begin(), dqt0.end());
    ASSERT_NE(dqt, jpg.end());
    EXPECT_TRUE(std::equal(tables, tables + 64, dqt + 5));

    // Headers that do not fit are refused, not read past.
    struct {
        const char *name;
        Bytes payload;
    } bad[] = {
        {"main header cut", {0, 0, 0, 0, 1}},
        {"restart header cut", {0, 0, 0, 0, 65, 50, 40, 30, 0}},
        {"quantisation header cut", {0, 0, 0, 0, 1, 255, 40, 30, 0, 0}},
        {"tables beyond the packet", {0, 0, 0, 0, 1, 255, 40, 30, 0, 0, 0, 128, 1, 2, 3}},
    };
    for (auto &c : bad) {
        SCOPED_TRACE(c.name);
        Rx r(JPEG);
        EXPECT_EQ(r.feed(rtp_packet(1, 1, true, c.payload)), 0);
        EXPECT_TRUE(r.frames.empty());
    }
}

TEST(RtpRx, AacAccessUnits)
{
    // AU-headers-length 32: two 13+3-bit headers, sizes 3 and 2.
    Rx rx(AAC);
    Bytes two = {0x00, 0x20, 0x00, 0x18, 0x00, 0x10, 0xA1, 0xA2, 0xA3, 0xB1, 0xB2};
    EXPECT_EQ(rx.feed(rtp_packet(1, 1024, true, two)), 1);
    ASSERT_EQ(rx.frames.size(), 2u);
    EXPECT_EQ(rx.frames[0].data, (Bytes{0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(rx.frames[1].data, (Bytes{0xB1, 0xB2}));

    // One 5-byte AU over three packets, delivered once at the marker; the
    // next fragmented unit starts at the buffer's beginning again.
    for (int round = 0; round < 2; round++) {
        Bytes hdr = {0x00, 0x10, 0x00, 0x28};
        auto frag = [&](Bytes d) { Bytes p = hdr; p.insert(p.end(), d.begin(), d.end()); return p; };
        uint16_t s = (uint16_t)(10 + round * 3);
        rx.feed(rtp_packet(s, 2048, false, frag({1, 2})));
        rx.feed(rtp_packet(s + 1, 2048, false, frag({3, 4})));
        rx.feed(rtp_packet(s + 2, 2048, true, frag({(uint8_t)(5 + round)})));
        ASSERT_EQ(rx.frames.size(), 3u + round);
        EXPECT_EQ(rx.frames.back().data, (Bytes{1, 2, 3, 4, (uint8_t)(5 + round)}));
    }
}
