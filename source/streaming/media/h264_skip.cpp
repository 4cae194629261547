// Skipped H.264 pictures and the renumbering of the encoder's pictures
// after them (ITU-T H.264 7.3.2.2 picture parameter set, 7.3.3 slice
// header, 7.3.4 slice data, 8.2.1 picture order count).

#include "streaming/media/h264_skip.h"

#include <algorithm>
#include <cstring>

#include "streaming/media/bitstream.h"
#include "streaming/media/h26x_sps.h"
#include "streaming/media/media_codec.h"

namespace {

constexpr int NAL_SLICE = 1, NAL_IDR = 5, NAL_SPS = 7, NAL_PPS = 8;
// The slice header fields read before the numbers lie within the first
// bytes of a slice.
constexpr int HEADER_BYTES = 48;

// MSB-first writer of an RBSP.
struct BIT_WRITER {
    std::vector<uint8_t> *out;
    uint32_t acc = 0;
    int bits = 0;

    void put(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; i--) {
            acc = (acc << 1) | ((value >> i) & 1);
            if (++bits == 8) {
                out->push_back((uint8_t)acc);
                acc = 0;
                bits = 0;
            }
        }
    }
    void ue(uint32_t v)
    {
        uint64_t x = (uint64_t)v + 1;
        int len = 0;
        while ((x >> len) > 1)
            len++;
        put(0, len);
        put((uint32_t)x, len + 1);
    }
    void se(int32_t v) { ue(v > 0 ? (uint32_t)(2 * v - 1) : (uint32_t)(-2 * v)); }
    // rbsp_trailing_bits: the stop bit, then zeros to the byte boundary.
    void trail()
    {
        put(1, 1);
        while (bits)
            put(0, 1);
    }
};

// Appends an RBSP as NAL payload: emulation prevention after 00 00.
void escape_into(const uint8_t *rbsp, int len, std::vector<uint8_t> *out)
{
    int zeros = 0;
    for (int i = 0; i < len; i++) {
        uint8_t c = rbsp[i];
        if (zeros >= 2 && c <= 3) {
            out->push_back(3);
            zeros = 0;
        }
        out->push_back(c);
        zeros = c == 0 ? zeros + 1 : 0;
    }
}

int bit_pos(const BIT_READER *bs) { return (int)(bs->p - bs->start) * 8 + (8 - bs->left); }

// Overwrites count bits at bit position pos of an RBSP.
void put_bits_at(uint8_t *rbsp, int pos, uint32_t value, int count)
{
    for (int i = 0; i < count; i++) {
        int bit = pos + i;
        uint8_t mask = (uint8_t)(0x80 >> (bit & 7));
        if ((value >> (count - 1 - i)) & 1)
            rbsp[bit >> 3] |= mask;
        else
            rbsp[bit >> 3] &= (uint8_t)~mask;
    }
}

// The numbers of a slice and where they stand in its RBSP (after the
// one-byte NAL header).
struct SLICE_NUMBERS {
    int frame_num, frame_num_pos;
    int poc_lsb, poc_lsb_pos;      // -1 without a type-0 count
};

SLICE_NUMBERS read_numbers(const H264_SKIP *skip, const uint8_t *rbsp, int len, bool idr)
{
    BIT_READER bs;
    bs_init(&bs, rbsp, len);
    bs_read_ue(&bs);    // first_mb_in_slice
    bs_read_ue(&bs);    // slice_type
    bs_read_ue(&bs);    // pic_parameter_set_id
    SLICE_NUMBERS n;
    n.frame_num_pos = bit_pos(&bs);
    n.frame_num = (int)bs_read_bits(&bs, skip->log2_max_frame_num);
    n.poc_lsb = n.poc_lsb_pos = -1;
    if (skip->poc_type == 0) {
        if (idr)
            bs_read_ue(&bs);    // idr_pic_id
        n.poc_lsb_pos = bit_pos(&bs);
        n.poc_lsb = (int)bs_read_bits(&bs, skip->log2_max_poc_lsb);
    }
    return n;
}

void build_slice(H264_SKIP *skip, int frame_num, int poc_lsb)
{
    std::vector<uint8_t> rbsp;
    BIT_WRITER w{&rbsp};
    w.ue(0);                                    // first_mb_in_slice
    w.ue(5);                                    // slice_type: P, as every slice of the picture
    w.ue((uint32_t)skip->pps_id);
    w.put((uint32_t)frame_num, skip->log2_max_frame_num);
    if (skip->poc_type == 0) {
        w.put((uint32_t)poc_lsb, skip->log2_max_poc_lsb);
        if (skip->bottom_field_poc)
            w.se(0);                            // delta_pic_order_cnt_bottom
    }
    if (skip->redundant_pic_cnt)
        w.ue(0);
    w.put(1, 1);                                // num_ref_idx_active_override_flag
    w.ue(0);                                    // one reference: the last picture
    w.put(0, 1);                                // ref_pic_list_modification_flag_l0
    if (skip->weighted_pred) {
        w.ue(0);                                // luma_log2_weight_denom
        if (skip->chroma)
            w.ue(0);                            // chroma_log2_weight_denom
        w.put(0, 1);                            // luma_weight_l0_flag
        if (skip->chroma)
            w.put(0, 1);                        // chroma_weight_l0_flag
    }
    w.put(0, 1);                                // adaptive_ref_pic_marking_mode_flag
    w.se(0);                                    // slice_qp_delta
    if (skip->deblocking_control)
        w.ue(1);                                // no deblocking: nothing to filter
    w.ue((uint32_t)skip->mbs);                  // mb_skip_run: the whole picture
    w.trail();

    static const uint8_t start[] = {0, 0, 0, 1, 0x41};   // nal_ref_idc 2, non-IDR slice
    skip->slice.assign(start, start + sizeof(start));
    escape_into(rbsp.data(), (int)rbsp.size(), &skip->slice);
}

} // namespace

void h264_skip_setup(H264_SKIP *skip, const uint8_t *extradata, int len)
{
    *skip = H264_SKIP{};
    const uint8_t *sps = nullptr, *pps = nullptr;
    int sps_len = 0, pps_len = 0;
    if (!extradata || len <= 0)
        return;
    media_for_each_nal(extradata, len, [&](const uint8_t *nal, int nal_len) {
        int type = nal[0] & 0x1F;
        if (type == NAL_SPS) {
            sps = nal;
            sps_len = nal_len;
        } else if (type == NAL_PPS) {
            pps = nal;
            pps_len = nal_len;
        }
        return false;
    });
    if (!sps || !pps || sps_len < 4 || pps_len < 2)
        return;

    H264_NAL_UNIT unit = {NAL_SPS, sps_len - 1, sps + 1};
    H264_SPS_INFO info = {};
    h264_parser_parse(&info, &unit);

    std::vector<uint8_t> rbsp((size_t)pps_len);
    int rlen = nal_unescape(pps + 1, pps_len - 1, rbsp.data());
    BIT_READER bs;
    bs_init(&bs, rbsp.data(), rlen);
    int pps_id = (int)bs_read_ue(&bs);
    int pps_sps_id = (int)bs_read_ue(&bs);
    bool cabac = bs_read_bits(&bs, 1) != 0;
    skip->bottom_field_poc = bs_read_bits(&bs, 1) != 0;
    int slice_groups = (int)bs_read_ue(&bs) + 1;
    bs_read_ue(&bs);    // num_ref_idx_l0_default_active_minus1: overridden
    bs_read_ue(&bs);    // num_ref_idx_l1_default_active_minus1
    skip->weighted_pred = bs_read_bits(&bs, 1) != 0;
    bs_read_bits(&bs, 2);    // weighted_bipred_idc
    bs_read_se(&bs);         // pic_init_qp_minus26
    bs_read_se(&bs);         // pic_init_qs_minus26
    bs_read_se(&bs);         // chroma_qp_index_offset
    skip->deblocking_control = bs_read_bits(&bs, 1) != 0;
    bs_read_bits(&bs, 1);    // constrained_intra_pred_flag
    skip->redundant_pic_cnt = bs_read_bits(&bs, 1) != 0;
    bool complete = bs_bits_left(&bs) > 0;

    skip->pps_id = pps_id;
    skip->log2_max_frame_num = info.log2_max_frame_num;
    skip->poc_type = info.poc_type;
    skip->log2_max_poc_lsb = info.log2_max_poc_lsb;
    skip->chroma = info.chroma_array_type != 0;
    skip->mbs = info.mbs;
    // What this writer (and the renumbering) covers; see the header.
    skip->usable = complete && !cabac && slice_groups == 1 && pps_sps_id == info.sps_id &&
                   info.frame_mbs_only && !info.separate_colour_planes && info.max_num_ref_frames == 1 &&
                   (info.poc_type == 0 || info.poc_type == 2) && info.log2_max_frame_num >= 4 &&
                   info.log2_max_frame_num <= 16 && (info.poc_type != 0 || info.log2_max_poc_lsb <= 16) &&
                   info.mbs > 0;
}

const std::vector<uint8_t> *h264_skip_next(H264_SKIP *skip)
{
    if (!skip->usable || !skip->started)
        return nullptr;
    int frame_num = (skip->last_frame_num + 1) & ((1 << skip->log2_max_frame_num) - 1);
    int poc_lsb = skip->poc_type == 0 ? (skip->last_poc_lsb + 2) & ((1 << skip->log2_max_poc_lsb) - 1) : 0;
    build_slice(skip, frame_num, poc_lsb);
    skip->offset++;
    skip->last_frame_num = frame_num;
    skip->last_poc_lsb = poc_lsb;
    return &skip->slice;
}

const uint8_t *h264_skip_pass(H264_SKIP *skip, const uint8_t *data, int len, std::vector<uint8_t> *out,
                              int *out_len)
{
    *out_len = len;
    if (!skip->usable)
        return data;
    const uint8_t *copied = data;
    bool rewritten = false;
    std::vector<uint8_t> rbsp;
    media_for_each_nal(data, len, [&](const uint8_t *nal, int nal_len) {
        int type = nal[0] & 0x1F;
        if ((type != NAL_SLICE && type != NAL_IDR) || nal_len < 2)
            return false;
        bool idr = type == NAL_IDR;
        if (idr)
            skip->offset = 0;
        uint8_t head[HEADER_BYTES];
        int hlen = nal_unescape(nal + 1, std::min(nal_len - 1, HEADER_BYTES), head);
        SLICE_NUMBERS n = read_numbers(skip, head, hlen, idr);
        if (skip->offset > 0) {
            n.frame_num = (n.frame_num + skip->offset) & ((1 << skip->log2_max_frame_num) - 1);
            if (n.poc_lsb >= 0)
                n.poc_lsb = (n.poc_lsb + 2 * skip->offset) & ((1 << skip->log2_max_poc_lsb) - 1);
            rbsp.resize((size_t)nal_len);
            int rlen = nal_unescape(nal + 1, nal_len - 1, rbsp.data());
            put_bits_at(rbsp.data(), n.frame_num_pos, (uint32_t)n.frame_num, skip->log2_max_frame_num);
            if (n.poc_lsb >= 0)
                put_bits_at(rbsp.data(), n.poc_lsb_pos, (uint32_t)n.poc_lsb, skip->log2_max_poc_lsb);
            if (!rewritten)
                out->clear();
            out->insert(out->end(), copied, nal + 1);    // start code and NAL header
            escape_into(rbsp.data(), rlen, out);
            copied = nal + nal_len;
            rewritten = true;
        }
        skip->last_frame_num = n.frame_num;
        skip->last_poc_lsb = n.poc_lsb >= 0 ? n.poc_lsb : 0;
        skip->started = true;
        return false;
    });
    if (!rewritten)
        return data;
    out->insert(out->end(), copied, data + len);
    *out_len = (int)out->size();
    return out->data();
}
