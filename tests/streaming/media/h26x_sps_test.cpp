// SPS readers against ffprobe over a table of real encodes, and against
// hand-built parameter sets for the escaping and refusal cases.

#include <gtest/gtest.h>

#include "streaming/media/bitstream.h"
#include "streaming/media/h26x_sps.h"
#include "oz_test.h"
#include "rtp_media.h"
#include "streaming/media/codec_id.h"

using oztest::Bytes;

namespace {

// Checks the SPS readers from two sides: real one-picture encodes, whose sizes must agree with
// ffprobe, and parameter sets built bit by bit for cases an encoder will not readily produce. For
// the encodes, encode_all turns a table into files in table order, so index i pairs a file with
// its row, and each file then goes to both ffprobe_size and the parser. For the built sets,
// BitWriter collects the fields in syntax order and escaped() makes the bytes as they would stand
// in a stream. The last test takes the bit reader and nal_unescape alone, since the parsers'
// results depend on that kind of reading.
struct Encode {
    const char *name;
    const char *size;
    const char *pix_fmt;
    std::vector<std::string> extra;
};

// The zero defaults stay in place for whatever ffprobe did not print, so a failed probe shows up
// as a size mismatch in the caller.
struct Probe {
    int width = 0, height = 0, coded_width = 0, coded_height = 0;
};

Probe ffprobe_size(const std::string &file)
{
    // csv=p=0 drops the section name, so the line starts directly with the width and the sscanf
    // pattern fits.
    oztest::RunResult r = oztest::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=width,height,coded_width,coded_height", "-of", "csv=p=0", file});
    Probe p;
    // A fatal ASSERT needs a void function; this one returns a value, so it records the failure
    // and goes on.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    sscanf(r.out.c_str(), "%d,%d,%d,%d", &p.width, &p.height, &p.coded_width, &p.coded_height);
    return p;
}

// Encodes one picture per table row with a single ffmpeg run (one output
// per row) and returns the files' names.
template <size_t N>
std::vector<std::string> encode_all(const oztest::TempDir &dir, const std::string &codec, const Encode (&table)[N],
                                    const std::string &ext, const std::vector<std::string> &common = {})
{
    // The colour source never ends by itself; -frames:v 1 on each output is what stops the run. -s
    // scales the one source to the row's size.
    std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=gray:s=1920x1080"};
    std::vector<std::string> files;
    for (size_t i = 0; i < N; i++) {
        const Encode &e = table[i];
        // ffmpeg applies options to the next output name, so everything belonging to a row has to
        // be added before its file name.
        args.insert(args.end(), {"-frames:v", "1", "-s", e.size, "-pix_fmt", e.pix_fmt, "-c:v", codec, "-preset",
                                 "ultrafast"});
        args.insert(args.end(), e.extra.begin(), e.extra.end());
        args.insert(args.end(), common.begin(), common.end());
        files.push_back(dir.file(std::to_string(i) + ext));
        args.push_back(files.back());
    }
    oztest::ffmpeg(args);
    return files;
}

Bytes file_bytes(const std::string &path)
{
    std::string s = oztest::read_file(path);
    return Bytes(s.begin(), s.end());
}

// Bits written MSB first, then escaped as an encoder would (00 00 0x -> 00 00 03 0x).
struct BitWriter {
    Bytes out;
    int bits = 0;
    // Appends the low n bits of v. A new zero byte is started whenever the bit count reaches a
    // multiple of 8, so an unfinished last byte is already padded with zeros.
    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; i--) {
            if (bits % 8 == 0)
                out.push_back(0);
            if ((v >> i) & 1)
                out.back() |= (uint8_t)(0x80 >> (bits % 8));
            bits++;
        }
    }
    // Exp-Golomb code: v + 1 in binary, preceded by one zero fewer than it has digits. For v = 4,
    // x is 5 (101) and len is 2, giving 00101; v = 0 gives the single bit 1.
    void ue(uint32_t v)
    {
        uint64_t x = (uint64_t)v + 1;
        int len = 0;
        while ((x >> len) > 1)
            len++;
        put(0, len);
        put((uint32_t)x, len + 1);
    }
    // Returns a copy and leaves out as it was, so tests can compare the two. The zero count
    // restarts after an inserted 03 and then includes the byte just written: 00 00 00 00 becomes
    // 00 00 03 00 00.
    Bytes escaped() const
    {
        Bytes e;
        int zeros = 0;
        for (uint8_t b : out) {
            if (zeros >= 2 && b <= 3) {
                e.push_back(3);
                zeros = 0;
            }
            e.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return e;
    }
};

} // namespace

TEST(H26xSps, H264SizesMatchFfprobe)
{
    // The sizes make the cropping matter: 1080 is not a multiple of 16, so it is coded as 1088
    // lines and cropped by 8. Odd sizes appear only with 4:4:4, where the crop unit can be a
    // single sample.
    const Encode table[] = {
        {"1080p crop", "1920x1080", "yuv420p", {}},
        {"non-MB size", "170x98", "yuv420p", {}},
        {"4:2:2 high422", "64x34", "yuv422p", {}},
        {"4:4:4 odd size", "33x17", "yuv444p", {}},
        {"10-bit", "96x70", "yuv420p10le", {}},
        {"interlaced", "128x92", "yuv420p", {"-x264-params", "interlaced=1"}},
        {"scaling matrix", "176x144", "yuv420p", {"-x264-params", "cqm=jvt"}},
        {"no B-frames (poc type 2)", "80x48", "yuv420p", {"-x264-params", "bframes=0"}},
    };
    oztest::TempDir dir;
    std::vector<std::string> files = encode_all(dir, "libx264", table, ".h264");
    for (size_t i = 0; i < files.size(); i++) {
        const Encode &e = table[i];
        SCOPED_TRACE(e.name);
        Bytes s = file_bytes(files[i]);
        Probe p = ffprobe_size(files[i]);
        int w = 0, h = 0;
        // For H.264 the returned size already has the cropping applied, so it is compared with the
        // picture size directly.
        ASSERT_EQ(avc_parse_video_size(VIDEO_CODEC_H264, s.data(), (uint32_t)s.size(), &w, &h), 0);
        EXPECT_EQ(w, p.width);
        EXPECT_EQ(h, p.height);
    }
}

TEST(H26xSps, H265SizesMatchFfprobe)
{
    const Encode table[] = {
        {"1080p", "1920x1080", "yuv420p", {}},
        {"conformance window", "100x60", "yuv420p", {}},
        {"4:2:2 10-bit", "64x36", "yuv422p10le", {}},
        {"4:4:4 odd size", "35x21", "yuv444p", {}},
        {"12-bit", "72x40", "yuv420p12le", {}},
    };
    oztest::TempDir dir;
    std::vector<std::string> files = encode_all(dir, "libx265", table, ".h265", {"-x265-params", "log-level=error"});
    for (size_t i = 0; i < files.size(); i++) {
        const Encode &e = table[i];
        SCOPED_TRACE(e.name);
        Bytes s = file_bytes(files[i]);
        Probe p = ffprobe_size(files[i]);

        // Width and height are the coded size; the window beside them gives the picture.
        int w = 0, h = 0;
        ASSERT_EQ(avc_parse_video_size(VIDEO_CODEC_H265, s.data(), (uint32_t)s.size(), &w, &h), 0);
        std::vector<Bytes> units = oztest::annexb_units(s);
        // Stays zeroed if no SPS is found among the units, which the width comparison after the
        // loop then reports.
        H265_SPS_INFO info = {};
        // The HEVC unit type is the six bits after the top bit of the first byte, and 33 is the
        // SPS: 0x42 >> 1 is 33. The header takes two bytes, which the parser is not given.
        for (const Bytes &u : units)
            if (((u[0] >> 1) & 0x3F) == 33) {
                ASSERT_EQ(h265_parser_parse(&info, u.data() + 2, (int)u.size() - 2), 0);
            }
        EXPECT_EQ(info.width, w);
        // Window offsets count chroma samples, so they are scaled by the subsampling: both ways
        // for 4:2:0, only across for 4:2:2, not at all for 4:4:4. A bottom offset of 4 in 4:2:0
        // removes 8 lines, 1088 to 1080.
        int sub_w = info.chroma_format == 1 || info.chroma_format == 2 ? 2 : 1;
        int sub_h = info.chroma_format == 1 ? 2 : 1;
        EXPECT_EQ(w - sub_w * (info.conf_win_left + info.conf_win_right), p.width);
        EXPECT_EQ(h - sub_h * (info.conf_win_top + info.conf_win_bottom), p.height);
        EXPECT_GE(p.coded_width, w);
        EXPECT_GE(p.coded_height, h);
        std::string fmt = e.pix_fmt;
        EXPECT_EQ(info.chroma_format, fmt.find("422") != std::string::npos   ? 2
                                      : fmt.find("444") != std::string::npos ? 3
                                                                              : 1);
        // The field holds the depth minus 8, so 10-bit reads as 2 and 12-bit as 4.
        EXPECT_EQ(info.bit_depth_luma, fmt.find("p10") != std::string::npos ? 2 : fmt.find("p12") != std::string::npos ? 4 : 0);
    }
}

// An H.264 SPS whose sps_id puts 00 00 02 after level_idc: the encoder's
// 03 must not shift the fields behind it.
TEST(H26xSps, H264SpsIsUnescapedBeforeReading)
{
    BitWriter b;
    b.put(66, 8);     // baseline
    b.put(0, 16);     // constraint flags, level 0
    b.ue(63);         // seq_parameter_set_id: six leading zero bits
    b.ue(0);          // log2_max_frame_num_minus4
    b.ue(2);          // pic_order_cnt_type
    b.ue(1);          // max_num_ref_frames
    b.put(0, 1);
    b.ue(119);        // 1920 / 16 - 1
    b.ue(67);         // 68 map units
    b.put(1, 1);      // frame_mbs_only
    b.put(1, 1);      // direct_8x8
    b.put(1, 1);      // cropping
    // Left, right, top, bottom. The bottom offset of 4 counts units of two lines here, so 68 * 16
    // = 1088 becomes 1080.
    b.ue(0); b.ue(0); b.ue(0); b.ue(4);
    b.put(1, 1);      // vui absent, stop bit follows
    Bytes esc = b.escaped();
    ASSERT_NE(esc, b.out);    // the fixture really carries an emulation-prevention byte
    H264_SPS_INFO info = {};
    // Type 7 is the SPS. The data begins at profile_idc, without the NAL header byte.
    H264_NAL_UNIT nal = {7, (int)esc.size(), esc.data()};
    h264_parser_parse(&info, &nal);
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
}

TEST(H26xSps, H265SpsEdgeCases)
{
    // 00 00 03 inside the profile compatibility flags.
    BitWriter b;
    b.put(0, 4); b.put(0, 3); b.put(1, 1);
    b.put(0, 2); b.put(0, 1); b.put(1, 5);    // Main
    // Together 80 zero bits, ten whole bytes because the fields before them end on a byte
    // boundary. Escaping puts four 03 bytes among them, and a reader that kept these would find
    // the level in the wrong place.
    b.put(0, 32); b.put(0, 4); b.put(0, 32); b.put(0, 12);
    b.put(93, 8);                               // level 3.1
    b.ue(0);                                    // sps id
    b.ue(1);                                    // 4:2:0
    // HEVC gives the size in luma samples, not in macroblocks minus one as H.264 does.
    b.ue(1920); b.ue(1088);
    b.put(1, 1);
    b.ue(0); b.ue(0); b.ue(0); b.ue(4);
    b.ue(0); b.ue(0);
    b.put(1, 1);
    Bytes esc = b.escaped();
    ASSERT_NE(esc, b.out);
    H265_SPS_INFO info = {};
    ASSERT_EQ(h265_parser_parse(&info, esc.data(), (int)esc.size()), 0);
    EXPECT_EQ(info.profile, 1);
    EXPECT_EQ(info.level, 93);
    EXPECT_EQ(info.width, 1920);
    // The height stays 1088 although the window cuts the picture to 1080: the window is reported
    // beside the size, not subtracted from it.
    EXPECT_EQ(info.height, 1088);
    EXPECT_EQ(info.conformance_window, 1);
    EXPECT_EQ(info.conf_win_bottom, 4);

    // No byte is zero, so unescaping could not shorten these 600 bytes.
    Bytes big(600, 0x55);
    H265_SPS_INFO none = {};
    EXPECT_EQ(h265_parser_parse(&none, big.data(), (int)big.size()), -1);

    // The three-bit field can hold 7, but the standard stops at 6. The two bytes, 0F 00, hold
    // nothing to escape, so out is passed as it is.
    BitWriter bad;    // sps_max_sub_layers_minus1 = 7
    bad.put(0, 4); bad.put(7, 3); bad.put(1, 1); bad.put(0, 8);
    EXPECT_EQ(h265_parser_parse(&none, bad.out.data(), (int)bad.out.size()), -1);
}

TEST(H26xSps, BitReaderStopsAtTheEnd)
{
    const uint8_t data[2] = {0xA5, 0x0F};
    BIT_READER bs;
    bs_init(&bs, data, 2);
    // The reads follow on from each other over 1010 0101 0000 1111: none, 101, then 0 0101 0000
    // across the byte boundary, which leaves four bits for the next one.
    EXPECT_EQ(bs_read_bits(&bs, 0), 0u);
    EXPECT_EQ(bs_read_bits(&bs, 3), 0x5u);
    EXPECT_EQ(bs_read_bits(&bs, 9), 0x50u);
    EXPECT_EQ(bs_read_bits(&bs, 8), 0xF0u);    // 4 real bits, then zeros
    EXPECT_EQ(bs_read_bits(&bs, 32), 0u);
    bs_init(&bs, data + 1, 1);                 // 0000 1111: ue = 2^4 - 1 + 0b111 truncated
    EXPECT_EQ(bs_read_ue(&bs), 15u + 0xEu);

    // nal_unescape: 00 00 03 loses its 03, a start code ends the unit.
    const uint8_t esc[] = {0x11, 0, 0, 3, 0, 0, 3, 1, 0x22, 0, 0, 1, 0x33};
    // Unescaping only removes bytes, so the input's size is enough for the output.
    uint8_t out[sizeof esc];
    int n = nal_unescape(esc, sizeof esc, out);
    // The 01 after the second 03 is data, because the 03 breaks the run of zeros. The later 00 00
    // 01 is a real start code, so its zeros and the 0x33 behind it are left out.
    const uint8_t want[] = {0x11, 0, 0, 0, 0, 1, 0x22};
    ASSERT_EQ(n, (int)sizeof want);
    EXPECT_EQ(memcmp(out, want, sizeof want), 0);
}
