// H.264 / H.265 sequence parameter set readers (ITU-T H.264 7.3.2.1.1,
// H.265 7.3.2.2) and the bit reader under them.

#include "streaming/media/h26x_sps.h"

#include <cstring>

#include "foundation/log.h"

void bs_init(BIT_READER *bs, const uint8_t *data, int length)
{
    bs->start = data;
    bs->p = data;
    bs->end = data + (length > 0 ? length : 0);
    bs->left = 8;
}

int bs_bits_left(const BIT_READER *bs)
{
    if (bs->p >= bs->end)
        return 0;
    return (int)(bs->end - bs->p - 1) * 8 + bs->left;
}

uint32_t bs_read_bits(BIT_READER *bs, int count)
{
    if (count < 1)
        return 0;
    if (count > 32)
        count = 32;
    uint32_t v = 0;
    while (count > 0) {
        if (bs->p >= bs->end) {
            // Past the end: the missing bits read as zeros.
            v = count >= 32 ? 0 : v << count;
            break;
        }
        int take = count < bs->left ? count : bs->left;
        uint32_t bits = (uint32_t)(*bs->p >> (bs->left - take)) & ((1u << take) - 1);
        v = (take >= 32 ? 0 : v << take) | bits;
        bs->left -= take;
        count -= take;
        if (bs->left == 0) {
            bs->p++;
            bs->left = 8;
        }
    }
    return v;
}

uint32_t bs_read_ue(BIT_READER *bs)
{
    int zeros = 0;
    while (zeros < 32 && bs->p < bs->end && bs_read_bits(bs, 1) == 0)
        zeros++;
    if (zeros == 0)
        return 0;
    uint64_t v = ((uint64_t)1 << zeros) - 1 + bs_read_bits(bs, zeros);
    return (uint32_t)v;
}

int32_t bs_read_se(BIT_READER *bs)
{
    uint32_t k = bs_read_ue(bs);
    if (k & 1)
        return (int32_t)((k + 1) / 2);
    return -(int32_t)(k / 2);
}

int nal_unescape(const uint8_t *src, int length, uint8_t *dst)
{
    int j = 0;
    int zeros = 0;
    for (int i = 0; i < length; i++) {
        uint8_t c = src[i];
        if (zeros >= 2 && c <= 3) {
            if (c == 3) {
                zeros = 0;    // the emulation-prevention byte: drop it
                continue;
            }
            if (c == 1 || c == 2) {
                // A start code inside the unit ends it; the zeros before it
                // belong to the start code, not to the unit.
                return j - 2 >= 0 ? j - 2 : 0;
            }
        }
        zeros = c == 0 ? zeros + 1 : 0;
        dst[j++] = c;
    }
    return j;
}

// ---- H.264 ----------------------------------------------------------------------

static void h264_skip_scaling_list(BIT_READER *bs, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size; j++) {
        if (next != 0) {
            int32_t delta = bs_read_se(bs);
            next = (last + delta + 256) % 256;
        }
        if (next == 0)
            return;    // the rest of the list repeats the last value
        last = next;
    }
}

// Unescaping before reading: an SPS whose fields happen to contain 00 00 0x
// otherwise shifts every later field by a byte.
void h264_parser_parse(H264_SPS_INFO *info, const H264_NAL_UNIT *nal)
{
    uint8_t buf[2048];
    int len = nal->length;
    if (len <= 0 || !nal->data) {
        *info = {};
        return;
    }
    if (len > (int)sizeof(buf))
        len = sizeof(buf);    // every field of a sane SPS lies far before this
    len = nal_unescape(nal->data, len, buf);

    BIT_READER bs;
    bs_init(&bs, buf, len);
    uint32_t profile_idc = bs_read_bits(&bs, 8);
    bs_read_bits(&bs, 16);    // constraint flags, level_idc
    uint32_t sps_id = bs_read_ue(&bs);

    uint32_t chroma_format_idc = 1;
    uint32_t separate_colour_plane = 0;
    switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
        chroma_format_idc = bs_read_ue(&bs);
        if (chroma_format_idc == 3)
            separate_colour_plane = bs_read_bits(&bs, 1);
        bs_read_ue(&bs);          // bit_depth_luma_minus8
        bs_read_ue(&bs);          // bit_depth_chroma_minus8
        bs_read_bits(&bs, 1);     // qpprime_y_zero_transform_bypass_flag
        if (bs_read_bits(&bs, 1)) {    // seq_scaling_matrix_present_flag
            int lists = chroma_format_idc == 3 ? 12 : 8;
            for (int i = 0; i < lists; i++) {
                if (bs_read_bits(&bs, 1))
                    h264_skip_scaling_list(&bs, i < 6 ? 16 : 64);
            }
        }
        break;
    default:
        break;
    }

    uint32_t log2_max_frame_num = bs_read_ue(&bs) + 4;
    uint32_t poc_type = bs_read_ue(&bs);
    uint32_t log2_max_poc_lsb = 0, delta_poc_always_zero = 0;
    if (poc_type == 0) {
        log2_max_poc_lsb = bs_read_ue(&bs) + 4;
    } else if (poc_type == 1) {
        delta_poc_always_zero = bs_read_bits(&bs, 1);
        bs_read_se(&bs);         // offset_for_non_ref_pic
        bs_read_se(&bs);         // offset_for_top_to_bottom_field
        uint32_t n = bs_read_ue(&bs);
        if (n > 256)
            n = 256;
        for (uint32_t i = 0; i < n && bs_bits_left(&bs) > 0; i++)
            bs_read_se(&bs);
    }
    uint32_t max_num_ref_frames = bs_read_ue(&bs);
    bs_read_bits(&bs, 1);    // gaps_in_frame_num_value_allowed_flag
    uint32_t width_mbs = bs_read_ue(&bs) + 1;
    uint32_t height_map_units = bs_read_ue(&bs) + 1;
    uint32_t frame_mbs_only = bs_read_bits(&bs, 1);
    if (!frame_mbs_only)
        bs_read_bits(&bs, 1);    // mb_adaptive_frame_field_flag
    bs_read_bits(&bs, 1);        // direct_8x8_inference_flag
    uint32_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
    if (bs_read_bits(&bs, 1)) {
        crop_left = bs_read_ue(&bs);
        crop_right = bs_read_ue(&bs);
        crop_top = bs_read_ue(&bs);
        crop_bottom = bs_read_ue(&bs);
    }

    uint32_t chroma_array_type = separate_colour_plane ? 0 : chroma_format_idc;
    uint32_t crop_unit_x, crop_unit_y;
    if (chroma_array_type == 0) {
        crop_unit_x = 1;
        crop_unit_y = 2 - frame_mbs_only;
    } else {
        uint32_t sub_width_c = chroma_format_idc == 3 ? 1 : 2;
        uint32_t sub_height_c = chroma_format_idc == 1 ? 2 : 1;
        crop_unit_x = sub_width_c;
        crop_unit_y = sub_height_c * (2 - frame_mbs_only);
    }
    int64_t w = (int64_t)width_mbs * 16 - (int64_t)crop_unit_x * (crop_left + crop_right);
    int64_t h = (int64_t)(2 - frame_mbs_only) * height_map_units * 16 -
                (int64_t)crop_unit_y * (crop_top + crop_bottom);
    info->width = w > 0 && w < INT32_MAX ? (int32_t)w : 0;
    info->height = h > 0 && h < INT32_MAX ? (int32_t)h : 0;
    info->sps_id = (int32_t)sps_id;
    info->chroma_array_type = (int32_t)chroma_array_type;
    info->separate_colour_planes = (int32_t)separate_colour_plane;
    info->log2_max_frame_num = (int32_t)log2_max_frame_num;
    info->poc_type = (int32_t)poc_type;
    info->log2_max_poc_lsb = (int32_t)log2_max_poc_lsb;
    info->delta_poc_always_zero = (int32_t)delta_poc_always_zero;
    info->max_num_ref_frames = (int32_t)max_num_ref_frames;
    info->frame_mbs_only = (int32_t)frame_mbs_only;
    uint64_t mbs = (uint64_t)width_mbs * height_map_units * (2 - frame_mbs_only);
    info->mbs = mbs < INT32_MAX ? (int32_t)mbs : 0;
}

// ---- H.265 ----------------------------------------------------------------------

#define H265_SPS_MAX 512

int h265_parser_parse(H265_SPS_INFO *info, const uint8_t *data, int length)
{
    if (!data || length <= 0 || length > H265_SPS_MAX)
        return -1;
    uint8_t buf[H265_SPS_MAX];
    int len = nal_unescape(data, length, buf);

    BIT_READER bs;
    bs_init(&bs, buf, len);
    bs_read_bits(&bs, 4);    // sps_video_parameter_set_id
    uint32_t max_sub_layers = bs_read_bits(&bs, 3);
    if (max_sub_layers > 6) {
        log_fn(LOG_LVL_ERROR, "sps_max_sub_layers_minus1[%d]>6!!!\r\n",
               (int)max_sub_layers);
        return -1;
    }
    info->max_sub_layers = (int32_t)max_sub_layers;
    bs_read_bits(&bs, 1);    // sps_temporal_id_nesting_flag

    // profile_tier_level(1, sps_max_sub_layers_minus1)
    bs_read_bits(&bs, 3);    // general_profile_space, general_tier_flag
    info->profile = (int32_t)bs_read_bits(&bs, 5);
    bs_read_bits(&bs, 32);   // general_profile_compatibility_flag[32]
    bs_read_bits(&bs, 4);    // progressive, interlaced, non-packed, frame-only
    bs_read_bits(&bs, 32);   // 43 reserved / constraint bits and inbld
    bs_read_bits(&bs, 12);
    info->level = (int32_t)bs_read_bits(&bs, 8);
    uint8_t profile_present[8] = {0}, level_present[8] = {0};
    for (uint32_t i = 0; i < max_sub_layers; i++) {
        profile_present[i] = (uint8_t)bs_read_bits(&bs, 1);
        level_present[i] = (uint8_t)bs_read_bits(&bs, 1);
    }
    if (max_sub_layers > 0)
        bs_read_bits(&bs, (int)(8 - max_sub_layers) * 2);    // reserved_zero_2bits
    for (uint32_t i = 0; i < max_sub_layers; i++) {
        if (profile_present[i]) {
            bs_read_bits(&bs, 32);
            bs_read_bits(&bs, 32);
            bs_read_bits(&bs, 24);
        }
        if (level_present[i])
            bs_read_bits(&bs, 8);
    }

    info->sps_id = (int32_t)bs_read_ue(&bs);
    uint32_t chroma = bs_read_ue(&bs);
    if (chroma >= 4) {
        log_fn(LOG_LVL_ERROR, "chroma_format_idc[%d]!!!\r\n", (int)chroma);
        return -1;
    }
    info->chroma_format = (int32_t)chroma;
    if (chroma == 3)
        info->separate_colour_planes = (int32_t)bs_read_bits(&bs, 1);
    info->width = (int32_t)bs_read_ue(&bs);
    info->height = (int32_t)bs_read_ue(&bs);
    info->conformance_window = (int32_t)bs_read_bits(&bs, 1);
    if (info->conformance_window) {
        info->conf_win_left = (int32_t)bs_read_ue(&bs);
        info->conf_win_right = (int32_t)bs_read_ue(&bs);
        info->conf_win_top = (int32_t)bs_read_ue(&bs);
        info->conf_win_bottom = (int32_t)bs_read_ue(&bs);
    }
    info->bit_depth_luma = (int32_t)bs_read_ue(&bs);
    info->bit_depth_chroma = (int32_t)bs_read_ue(&bs);
    return 0;
}
