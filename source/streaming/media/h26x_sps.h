#pragma once
// Sequence parameter set readers for H.264 and H.265, and the MSB-first bit
// reader they (and the MPEG-TS demultiplexer of the relays) walk with.
// Readers never touch memory outside the bytes they are given.

#include <cstdint>

// MSB-first reader over [start, end). `left` counts the bits still unread
// in *p (8 = none used yet).
struct BIT_READER {
    const uint8_t *start;
    const uint8_t *p;
    const uint8_t *end;
    int left;
};

struct H264_SPS_INFO {
    int32_t width;    // picture size after cropping, in pixels
    int32_t height;
    // What a slice header depends on.
    int32_t sps_id;
    int32_t chroma_array_type;       // 0 for monochrome or separate colour planes
    int32_t separate_colour_planes;
    int32_t log2_max_frame_num;
    int32_t poc_type;
    int32_t log2_max_poc_lsb;        // picture-order count of type 0
    int32_t delta_poc_always_zero;   // type 1
    int32_t max_num_ref_frames;
    int32_t frame_mbs_only;
    int32_t mbs;                     // macroblocks of a picture
};

// The caller zeroes it first: fields the SPS does not carry stay 0.
struct H265_SPS_INFO {
    int32_t profile;                 // general_profile_idc
    int32_t level;                   // general_level_idc
    int32_t separate_colour_planes;  // only when chroma_format_idc is 3
    int32_t width;                   // pic_width_in_luma_samples (coded size)
    int32_t height;                  // pic_height_in_luma_samples
    int32_t max_sub_layers;          // sps_max_sub_layers_minus1
    int32_t sps_id;
    int32_t chroma_format;           // chroma_format_idc
    int32_t conformance_window;      // conformance_window_flag
    int32_t conf_win_left;           // offsets in chroma units, not applied
    int32_t conf_win_right;
    int32_t conf_win_top;
    int32_t conf_win_bottom;
    int32_t bit_depth_luma;          // bit_depth_luma_minus8
    int32_t bit_depth_chroma;        // bit_depth_chroma_minus8
};

// An H.264 NAL unit as the reader takes it: type, and the bytes after the
// one-byte NAL header (with their emulation-prevention bytes).
struct H264_NAL_UNIT {
    int type;
    int length;
    const uint8_t *data;
};

void bs_init(BIT_READER *bs, const uint8_t *data, int length);
// The next count (1..32) bits, MSB first; past the end the missing bits read
// as 0. A count below 1 gives 0 and moves nothing.
uint32_t bs_read_bits(BIT_READER *bs, int count);
// Unsigned and signed Exp-Golomb values.
uint32_t bs_read_ue(BIT_READER *bs);
int32_t bs_read_se(BIT_READER *bs);
// Bits not yet read.
int bs_bits_left(const BIT_READER *bs);

// Copies a NAL unit without its emulation-prevention bytes (00 00 03 -> 00 00);
// 00 00 01 and 00 00 02 end the unit. dst holds at least length bytes.
// Returns the output length.
int nal_unescape(const uint8_t *src, int length, uint8_t *dst);

// Fills the record from an SPS unit (type 7). A short SPS yields zeros for
// what is missing.
void h264_parser_parse(H264_SPS_INFO *info, const H264_NAL_UNIT *nal);
// SPS bytes after the two-byte NAL header. 0, or -1 on a malformed SPS.
int h265_parser_parse(H265_SPS_INFO *info, const uint8_t *data, int length);
