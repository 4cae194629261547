// Bitstream helpers: start codes, NAL types, emulation prevention, picture
// sizes of JPEG and MPEG-4 against ffprobe, and the a=fmtp lines against
// the parameter sets of ffmpeg-made files and ffmpeg's own SDP.

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/base64.h"
#include "streaming/media/bitstream.h"
#include "oz_test.h"
#include "rtp_media.h"
#include "streaming/media/codec_id.h"

using oztest::Bytes;

namespace {

// Copies by iterator and not as a C string, so the zero bytes in start codes and NAL units
// survive.
Bytes file_bytes(const std::string &path)
{
    std::string s = oztest::read_file(path);
    return Bytes(s.begin(), s.end());
}

// The buffer starts at the text's length because decoded base64 is shorter than its text (4
// characters give at most 3 bytes). A decode that fails or yields nothing returns an empty vector,
// so the comparison with the real parameter set then fails.
Bytes b64(const std::string &text)
{
    Bytes out(text.size());
    int n = base64_decode(text.c_str(), (int)text.size(), out.data(), (int)out.size());
    out.resize(n > 0 ? n : 0);
    return out;
}

// Returns a pointer into units, so the vector must outlive it and stay unchanged; null means no
// unit has that type. Units must not be empty, since the first byte is read unchecked. H.264 keeps
// the type in the low five bits (0x67 gives 7), H.265 in bits 1 to 6 (0x40 gives 32).
const Bytes *first_unit(const std::vector<Bytes> &units, int type, bool h265)
{
    for (const Bytes &u : units)
        if ((h265 ? (u[0] >> 1) & 0x3F : u[0] & 0x1F) == type)
            return &u;
    return nullptr;
}

} // namespace

TEST(Bitstream, StartCodesAndNalTypes)
{
    const uint8_t four[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42};
    // The result points at the first zero, so the four-byte form is not reported as a three-byte
    // one starting a byte later.
    EXPECT_EQ(avc_find_startcode(four, four + sizeof four), four);
    const uint8_t three[] = {0x09, 0x00, 0x00, 0x01, 0x65};
    EXPECT_EQ(avc_find_startcode(three, three + sizeof three), three + 1);
    const uint8_t none[] = {0x00, 0x00, 0x02, 0x00, 0x00};
    // No match is reported as the end pointer, not null. The two trailing zeros are not enough for
    // a start code.
    EXPECT_EQ(avc_find_startcode(none, none + sizeof none), none + sizeof none);
    // The start code must end before `end`.
    EXPECT_EQ(avc_find_startcode(three, three + 3), three + 3);

    struct {
        std::vector<uint8_t> data;
        // Expected types when the same bytes are read as either codec: 0x65 gives 5 from its low
        // five bits and 50 from 0x65 >> 1. Empty input gives 0 for both.
        int h264, h265;
    } table[] = {
        {{0, 0, 0, 1, 0x65, 0x88}, 5, 50},
        {{0, 0, 1, 0x67, 0x42}, 7, 51},
        {{0x41, 0x9A}, 1, 32},
        {{0, 0, 1, 0x40}, 0, 32},    // 4 bytes: 00 00 01 is skipped
        {{0x40, 0x01, 0x0C}, 0, 32},
        {{}, 0, 0},
    };
    for (auto &c : table) {
        EXPECT_EQ(h264_nal_type(c.data.data(), (int)c.data.size()), c.h264);
        EXPECT_EQ(h265_nal_type(c.data.data(), (int)c.data.size()), c.h265);
    }
}

TEST(Bitstream, RemoveEmulationPreventionStaysInBounds)
{
    const uint8_t src[] = {0, 0, 3, 1};
    uint8_t dst[5];
    // The 03 after two zeros is dropped: 00 00 03 01 becomes 00 00 01, three bytes with the 01 at
    // index 2.
    EXPECT_EQ(remove_emulation_prevention(dst, sizeof dst, src, sizeof src), 3u);
    EXPECT_EQ(dst[2], 1);

    // A source ending in 00 00 (no room for a 03) and a full output.
    uint8_t *tail = new uint8_t[2]{0, 0};
    uint8_t out2[8];
    // The source is a heap block of exactly two bytes, so looking ahead for a 03 would leave the
    // allocation, which a memory checker can report.
    EXPECT_EQ(remove_emulation_prevention(out2, sizeof out2, tail, 2), 2u);
    delete[] tail;
    const uint8_t many[] = {1, 2, 0, 0, 3, 4, 5, 6};
    uint8_t small[4];
    // Unescaped, the input makes seven bytes (01 02 00 00 04 05 06), more than fit. The expected
    // count is 3 and not 4, so a caller cannot detect truncation by looking for a full buffer.
    EXPECT_EQ(remove_emulation_prevention(small, sizeof small, many, sizeof many), 3u);
    EXPECT_EQ(remove_emulation_prevention(small, 0, many, sizeof many), 0u);
}

TEST(Bitstream, JpegAndMpeg4SizesMatchFfprobe)
{
    oztest::TempDir dir;
    // ffmpeg's JPEG puts DQT (and APP0/COM) before SOF0.
    ASSERT_TRUE(oztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=200x120", "-frames:v", "1", "-c:v", "mjpeg",
                                "-pix_fmt", "yuvj420p", dir.file("a.jpg")}));
    Bytes jpg = file_bytes(dir.file("a.jpg"));
    int w = 0, h = 0;
    ASSERT_EQ(avc_parse_video_size(VIDEO_CODEC_JPEG, jpg.data(), (uint32_t)jpg.size(), &w, &h), 0);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 120);
    // The same picture marked progressive (SOF2) is not measured.
    for (size_t i = 0; i + 1 < jpg.size(); i++)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
            // Only the marker byte changes; the segment length and the size fields stay as they
            // were, so the marker type alone must cause the refusal below.
            jpg[i + 1] = 0xC2;
            break;
        }
    EXPECT_EQ(avc_parse_video_size(VIDEO_CODEC_JPEG, jpg.data(), (uint32_t)jpg.size(), &w, &h), -1);

    struct {
        const char *size;
        // In MPEG-4 the time resolution precedes the picture size and sets the width of a
        // variable-length field between them. The different frame rates therefore move the size to
        // other bit positions.
        std::vector<std::string> extra;
    } mp4[] = {{"176x144", {}}, {"322x242", {"-r", "30000/1001"}}, {"64x48", {"-r", "1"}}};
    for (auto &c : mp4) {
        SCOPED_TRACE(c.size);
        std::vector<std::string> args = {"-f", "lavfi", "-i", std::string("testsrc2=s=") + c.size, "-frames:v", "2",
                                         "-c:v", "mpeg4"};
        // These go after the input, so ffmpeg applies -r to the output.
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.insert(args.end(), {"-f", "m4v", dir.file("a.m4v")});
        ASSERT_TRUE(oztest::ffmpeg(args));
        Bytes m4v = file_bytes(dir.file("a.m4v"));
        // Cleared so that a size left from the JPEG or an earlier round cannot pass for this one.
        w = h = 0;
        ASSERT_EQ(avc_parse_video_size(VIDEO_CODEC_MP4, m4v.data(), (uint32_t)m4v.size(), &w, &h), 0);
        EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), c.size);
    }
    // Frames whose VOL header went to the global header: an error, not a
    // success with no size.
    ASSERT_TRUE(oztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48", "-frames:v", "2", "-c:v", "mpeg4", "-flags",
                                "+global_header", "-f", "m4v", dir.file("g.m4v")}));
    Bytes novol = file_bytes(dir.file("g.m4v"));
    // A size no picture has: it tells values left alone from values overwritten with zero.
    w = h = -7;
    EXPECT_EQ(avc_parse_video_size(VIDEO_CODEC_MP4, novol.data(), (uint32_t)novol.size(), &w, &h), -1);
    EXPECT_EQ(w, -7);
    const uint8_t vop[] = {0, 0, 1, 0xB6, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    // Read as H.264, 0xB6 & 0x1F is type 22, not the 7 of an SPS, so there is no size to find.
    EXPECT_EQ(avc_parse_video_size(VIDEO_CODEC_H264, vop, sizeof vop, &w, &h), -1);
    EXPECT_EQ(avc_parse_video_size(99, vop, sizeof vop, &w, &h), -1);
    EXPECT_EQ(avc_parse_video_size(VIDEO_CODEC_JPEG, vop, 4, &w, &h), -1);
}

// Our fmtp lines carry the file's own parameter sets and the same profile
// values that ffmpeg's RTP muxer announces for the file.
TEST(Bitstream, FmtpLinesDecodeToTheFilesParameterSets)
{
    oztest::TempDir dir;
    ASSERT_TRUE(oztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x96", "-frames:v", "2", "-c:v", "libx264",
                                "-profile:v", "high", dir.file("a.h264")}));
    ASSERT_TRUE(oztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x96", "-frames:v", "2", "-c:v", "libx265",
                                "-x265-params", "log-level=error", dir.file("a.h265")}));

    std::vector<Bytes> u264 = oztest::annexb_units(file_bytes(dir.file("a.h264")));
    // Both pointers refer into u264, which must stay unmodified while they are in use.
    const Bytes *sps = first_unit(u264, 7, false), *pps = first_unit(u264, 8, false);
    ASSERT_TRUE(sps && pps);
    char line[500] = "";
    get_h264_sdp_fmtp(line, sizeof line, 96, sps->data(), (int)sps->size(), pps->data(), (int)pps->size());
    std::string ours = line;
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    ASSERT_EQ(ours.rfind("a=fmtp:96 packetization-mode=1;", 0), 0u) << ours;
    std::string sprop = oztest::sdp_fmtp_param(ours, "sprop-parameter-sets");
    // A comma is not a base64 character, so the first one must be the separator between SPS and
    // PPS.
    size_t comma = sprop.find(',');
    ASSERT_NE(comma, std::string::npos);
    EXPECT_EQ(b64(sprop.substr(0, comma)), *sps);
    EXPECT_EQ(b64(sprop.substr(comma + 1)), *pps);
    oztest::RtpCapture cap = oztest::ffmpeg_rtp_capture(dir.file("a.h264"));
    // Compared with ffmpeg's SDP and not a constant, because the encoder chooses the level.
    EXPECT_EQ(oztest::sdp_fmtp_param(ours, "profile-level-id"), oztest::sdp_fmtp_param(cap.sdp, "profile-level-id"));

    std::vector<Bytes> u265 = oztest::annexb_units(file_bytes(dir.file("a.h265")));
    const Bytes *vps = first_unit(u265, 32, true), *sps5 = first_unit(u265, 33, true), *pps5 = first_unit(u265, 34, true);
    ASSERT_TRUE(vps && sps5 && pps5);
    // The arguments run SPS, PPS, VPS, unlike the stream's order. The buffer still holds the H.264
    // line, so a call that wrote nothing would fail the a=fmtp:97 prefix check.
    get_h265_sdp_fmtp(line, sizeof line, 97, sps5->data(), (int)sps5->size(), pps5->data(), (int)pps5->size(),
                      vps->data(), (int)vps->size());
    ours = line;
    // The prefix stops at level-id= because the encoder picks the level.
    EXPECT_EQ(ours.rfind("a=fmtp:97 profile-space=0;profile-id=1;tier-flag=0;level-id=", 0), 0u) << ours;
    EXPECT_EQ(b64(oztest::sdp_fmtp_param(ours, "sprop-vps")), *vps);
    EXPECT_EQ(b64(oztest::sdp_fmtp_param(ours, "sprop-sps")), *sps5);
    EXPECT_EQ(b64(oztest::sdp_fmtp_param(ours, "sprop-pps")), *pps5);
    // Six bytes of constraint flags, two hex digits each.
    EXPECT_EQ(oztest::sdp_fmtp_param(ours, "interop-constraints").size(), 12u);

    // A VPS too short for the profile fields writes nothing.
    char untouched[16] = "x";
    // The pointers are to the real units and only the stated lengths are cut. The preset text
    // would reveal even an empty string being written.
    get_h265_sdp_fmtp(untouched, sizeof untouched, 97, sps5->data(), 10, pps5->data(), 4, vps->data(), 10);
    EXPECT_STREQ(untouched, "x");
}

TEST(Bitstream, ConfigHexLines)
{
    // AAC-LC, 44100 Hz, stereo: the bits 00010 0100 0010 are object type 2, rate index 4 and two
    // channels. The config value below is these two bytes in hex.
    const uint8_t asc[] = {0x12, 0x10};
    char line[200];
    get_aac_sdp_fmtp(line, sizeof line, 97, asc, 2);
    EXPECT_STREQ(line, "a=fmtp:97 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
                       "indexdeltalength=3;config=1210");

    // MPEG-4: the decoder configuration of an ffmpeg file equals ffmpeg's own config=.
    oztest::TempDir dir;
    ASSERT_TRUE(oztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=96x64", "-frames:v", "1", "-c:v", "mpeg4",
                                "-f", "m4v", dir.file("a.m4v")}));
    Bytes m4v = file_bytes(dir.file("a.m4v"));
    size_t vop = 0;
    // Finds the first picture or group-of-pictures header; the bytes before it are the decoder
    // configuration. Writing i + 3 < size avoids the unsigned wrap that size - 3 would have on a
    // tiny file.
    for (size_t i = 0; i + 3 < m4v.size(); i++)
        if (m4v[i] == 0 && m4v[i + 1] == 0 && m4v[i + 2] == 1 && (m4v[i + 3] == 0xB6 || m4v[i + 3] == 0xB3)) {
            vop = i;
            break;
        }
    // Zero means either no such header or nothing in front of it, and both leave no configuration
    // to compare.
    ASSERT_GT(vop, 0u);
    get_mpeg4_sdp_fmtp(line, sizeof line, 96, m4v.data(), (int)vop);
    oztest::RtpCapture cap = oztest::ffmpeg_rtp_capture(dir.file("a.m4v"));
    EXPECT_EQ(oztest::sdp_fmtp_param(line, "config"), oztest::sdp_fmtp_param(cap.sdp, "config")) << cap.sdp;

    // Hex is cut at whole pairs; nothing is written past the buffer.
    char small[100];
    memset(small, 'Z', sizeof small);
    uint8_t many[64] = {0xAB};
    char prefix[200];
    get_aac_sdp_fmtp(prefix, sizeof prefix, 97, nullptr, 0);
    // The stated size is 98 of the array's 100 bytes, leaving two bytes behind it as a guard.
    get_aac_sdp_fmtp(small, 98, 97, many, sizeof many);
    EXPECT_EQ((strlen(small) - strlen(prefix)) % 2, 0u);
    // At most 97 characters, since the terminator takes one of the 98 bytes.
    EXPECT_LE(strlen(small), 97u);
    EXPECT_EQ(small[99], 'Z');
}
