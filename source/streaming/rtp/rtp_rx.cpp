// RTP header checks and the depacketisers of RFC 6184 (H.264), RFC 7798
// (H.265), RFC 2435 (JPEG), RFC 6416 (MPEG-4), RFC 3640 (AAC) and raw audio.
//
// Frame rule shared by the video depacketisers: a sequence gap drops the
// partial frame, and sending resumes only at a packet that starts a unit of
// a frame other than the broken one, so a lost packet costs exactly the
// frame it belonged to.

#include "streaming/rtp/rtp_rx.h"

#include <cstring>

#include "streaming/media/h26x_sps.h"
#include "foundation/log.h"

// Big-endian field reads with no length check of their own, so callers must first prove that the
// bytes exist. rd32 casts before shifting because a top byte of 0x80 or more, shifted left by 24
// as an int, would reach the sign bit.
static inline uint16_t rd16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
static inline uint32_t rd24(const uint8_t *p) { return (uint32_t)(p[0] << 16 | p[1] << 8 | p[2]); }
static inline uint32_t rd32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

void rtp_rx_info_init(RTP_RX_INFO *info, uint8_t *buf, uint32_t size, rtp_rx_frame_cb cb, void *user)
{
    // Clears the codec tails as well, so the AAC bit widths, the H.265 DON switch, the MPEG-4
    // configuration length and the JPEG default size must be set after this call, not before it.
    memset(info, 0, sizeof(*info));
    info->buf = buf;
    info->buf_size = size;
    info->cb = cb;
    info->user = user;
}

static inline uint16_t rx_seq(const RTP_RX_INFO *info) { return (uint16_t)(info->flags >> 16); }

// The callback gets the timestamp and sequence number of the packet accepted last, which for a
// frame built from several packets is the one that completed it. Empty frames are swallowed here,
// so callers may flush without testing the offset first.
static void rx_deliver(RTP_RX_INFO *info, uint8_t *data, uint32_t len)
{
    if (info->cb && len > 0)
        info->cb(data, (int)len, info->timestamp, rx_seq(info), info->user);
}

// Drops the rest of the current frame as if a packet of it had been lost.
static void rx_drop_frame(RTP_RX_INFO *info)
{
    info->offset = 0;
    info->flags |= RTP_RX_F_GAP;
    // Called once rtp_data_rx has accepted the packet, so the marker and timestamp flags describe
    // the packet being dropped. Without a marker more packets of this frame may follow, and gap_ts
    // lets rx_gap_bridged recognise them.
    if (info->flags & RTP_RX_F_MARKER) {
        info->flags &= ~RTP_RX_F_GAP_TS;    // this packet ended the broken frame
    } else {
        info->flags |= RTP_RX_F_GAP_TS;
        info->gap_ts = info->timestamp;
    }
}

// While a gap is open: 1 when this packet may start over (it starts a unit
// and belongs to a later frame than the broken one), else 0.
static int rx_gap_bridged(RTP_RX_INFO *info, int start)
{
    // Example: packet 10 (ts 9000, no marker) arrives, 11 is lost, and 12 has ts 9000 with the
    // marker. Packet 12 is refused here, but its marker closes the broken frame. Packet 13 with ts
    // 12600 then passes this test and, if it starts a unit, clears the gap below.
    if ((info->flags & RTP_RX_F_GAP_TS) && info->timestamp == info->gap_ts) {
        if (info->flags & RTP_RX_F_MARKER)
            info->flags &= ~RTP_RX_F_GAP_TS;
        return 0;
    }
    info->flags &= ~RTP_RX_F_GAP_TS;
    // The broken frame is over, but this packet continues a unit whose beginning is unknown.
    // RTP_RX_F_GAP stays set, so the following packets are tested again until one starts a unit.
    if (!start)
        return 0;
    info->flags &= ~RTP_RX_F_GAP;
    return 1;
}

// Works in two stages: the length and version checks run before anything in info changes, so a
// malformed packet leaves the stream state as it was. Then payload type, SSRC and sequence are
// compared with the stored values and replaced. On success payload points into pkt, so the packet
// buffer must outlive the depacketiser call.
int rtp_data_rx(RTP_RX_INFO *info, uint8_t *pkt, int len)
{
    if (!pkt || len < 12 || (pkt[0] >> 6) != 2)
        return 0;
    // The low four bits count the CSRC entries of 4 bytes each, so a count of 2 puts the payload
    // at 12 + 8 = 20.
    int pos = 12 + 4 * (pkt[0] & 0x0F);
    if (pos > len)
        return 0;
    if (pkt[0] & 0x10) {
        if (len - pos < 4)
            return 0;
        // The extension length counts 32-bit words after its own 4-byte header: a value of 3 means
        // 4 + 12 = 16 bytes to skip.
        int ext = 4 + 4 * rd16(pkt + pos + 2);
        if (ext > len - pos)
            return 0;
        pos += ext;
    }
    int plen = len - pos;
    if (pkt[0] & 0x20) {
        if (plen <= 0)
            return 0;
        // The last byte of the packet gives the number of padding bytes, itself included. It may
        // equal plen, which leaves an empty payload that is still accepted; the depacketisers do
        // their own length checks.
        int pad = pkt[len - 1];
        if (pad > plen)
            return 0;
        plen -= pad;
    }

    // Bit 7 is set so that payload type 0 can be told from "none latched yet": type 0 is stored as
    // 0x80 and type 96 as 0xE0.
    uint32_t pt = (pkt[1] & 0x7F) | 0x80;
    uint32_t latched = (info->flags & RTP_RX_F_PT_MASK) >> RTP_RX_F_PT_SHIFT;
    // The first accepted packet fixes the payload type for the life of the info. A packet of
    // another type is refused before its sequence number is recorded, so if it shares the
    // numbering, the next accepted packet registers as a gap.
    if (latched == 0)
        info->flags |= pt << RTP_RX_F_PT_SHIFT;
    else if (latched != pt)
        return 0;

    uint32_t ssrc = rd32(pkt + 8);
    // A changed SSRC is only logged; the packet is still taken. The warning reads the old value,
    // so it has to come before the assignment.
    if ((info->flags & RTP_RX_F_SSRC_SEEN) && ssrc != info->ssrc)
        log_fn_limited(LOG_LVL_WARN, "prev ssrc[%u], cur ssrc[%u]!!!\r\n", info->ssrc, ssrc);
    info->ssrc = ssrc;
    info->flags |= RTP_RX_F_SSRC_SEEN;

    uint16_t seq = rd16(pkt + 2);
    uint32_t ts = rd32(pkt + 4);
    // The cast wraps the expected number to 16 bits, so 65535 followed by 0 is no gap. Anything
    // but the direct successor counts as one, including a duplicate or a late packet; there is no
    // reordering.
    if ((info->flags & RTP_RX_F_SEQ_SEEN) && (uint16_t)(rx_seq(info) + 1) != seq) {
        log_fn_limited(LOG_LVL_WARN, "prev seq[%u], cur seq[%u]!!!\r\n", rx_seq(info), seq);
        // The frame of the last packet before the loss is the broken one,
        // unless that packet ended its frame.
        info->flags |= RTP_RX_F_GAP;
        // The marker flag and info->timestamp still belong to the previous packet here. This block
        // must stay ahead of the updates below, or the gap would be pinned to the frame of the new
        // packet.
        if (info->flags & RTP_RX_F_MARKER) {
            info->flags &= ~RTP_RX_F_GAP_TS;
        } else {
            info->flags |= RTP_RX_F_GAP_TS;
            info->gap_ts = info->timestamp;
        }
    }
    // Keeps the low 16 flag bits, with the latched payload type and any gap just noted, and
    // replaces only the sequence number in the upper half.
    info->flags = (info->flags & 0xFFFF) | RTP_RX_F_SEQ_SEEN | ((uint32_t)seq << 16);

    if (pkt[1] & 0x80)
        info->flags |= RTP_RX_F_MARKER;
    else
        info->flags &= ~RTP_RX_F_MARKER;
    info->timestamp = ts;
    info->payload = pkt + pos;
    info->payload_len = (uint32_t)plen;
    return 1;
}

// ---- H.264 / H.265 ----------------------------------------------------------------

typedef void (*save_param_fn)(RTP_RX_INFO *info, const uint8_t *nal, int len);

// Stores the unit behind a 4-byte start code, ready for use as Annex-B data. The first set wins: a
// filled slot is never overwritten, so a later change of parameters in the stream is not picked
// up. A unit over RTP_PARAM_SET_MAX bytes is ignored and leaves the slot empty.
static void save_param(RTP_PARAM_SET *slot, const uint8_t *nal, int len)
{
    if (slot->len || len <= 0 || len > RTP_PARAM_SET_MAX)
        return;
    slot->data[0] = slot->data[1] = slot->data[2] = 0;
    slot->data[3] = 1;
    memcpy(slot->data + 4, nal, (size_t)len);
    slot->len = (uint32_t)len + 4;
}

void h264_save_param_set(RTP_RX_INFO *info, const uint8_t *nal, int len)
{
    // Once both slots are filled the unit type need not be looked at. The length test also
    // protects the read of nal[0].
    if (len <= 0 || (info->h264.sps.len && info->h264.pps.len))
        return;
    int type = nal[0] & 0x1F;
    if (type == 7)
        save_param(&info->h264.sps, nal, len);
    else if (type == 8)
        save_param(&info->h264.pps, nal, len);
}

void h265_save_param_set(RTP_RX_INFO *info, const uint8_t *nal, int len)
{
    if (len <= 0 || (info->h265.vps.len && info->h265.sps.len && info->h265.pps.len))
        return;
    // The H.265 NAL header is two bytes with the type in bits 1 to 6 of the first, so a first byte
    // of 0x40 gives 32 (VPS), 0x42 gives 33 (SPS) and 0x44 gives 34 (PPS).
    int type = (nal[0] >> 1) & 0x3F;
    if (type == 32)
        save_param(&info->h265.vps, nal, len);
    else if (type == 33)
        save_param(&info->h265.sps, nal, len);
    else if (type == 34)
        save_param(&info->h265.pps, nal, len);
}

static const uint8_t start_code[4] = {0, 0, 0, 1};

// STAP-A (H.264) and AP (H.265): units behind 16-bit sizes (and, with DON,
// a DOND byte after each); delivered at once whatever the marker.
static int nal_rx_aggregated(RTP_RX_INFO *info, const uint8_t *p, int len, int don, save_param_fn save,
                             const char *name)
{
    int pos = 0;
    // Needs the 2-byte size and at least one byte after it. With DON, the step past the last unit
    // also skips a DOND byte that is not there, so pos may end one past len; the signed
    // subtraction then gives -1 and the loop stops.
    while (len - pos > 2) {
        int size = rd16(p + pos);
        pos += 2;
        if (size > len - pos) {
            log_func_limit(LOG_LVL_ERROR, name, "nal size exceeds length: %d %d\n", size, len - pos);
            return 0;
        }
        if (size > 0) {
            save(info, p + pos, size);
            // Counts the 4 start code bytes along with the unit, since both are written below.
            if (info->offset + (uint32_t)size + 4 >= info->buf_size) {
                log_func_limit(LOG_LVL_ERROR, name, "packet too big %d!!!\r\n", size);
                if (info->flags & RTP_RX_F_MARKER)
                    info->offset = 0;
                return 0;
            }
            memcpy(info->buf + info->offset, start_code, 4);
            memcpy(info->buf + info->offset + 4, p + pos, (size_t)size);
            info->offset += 4 + (uint32_t)size;
        }
        pos += size + (don ? 1 : 0);
    }
    rx_deliver(info, info->buf, info->offset);
    info->offset = 0;
    return 1;
}

// One piece of a NAL unit: `start` when it begins the unit (data then starts
// with the NAL header), `end` when it completes it.
static int nal_rx_piece(RTP_RX_INFO *info, const uint8_t *data, int len, int start, int end, save_param_fn save,
                        const char *name)
{
    // Must come before the save and the copy: a packet refused because of the gap neither fills a
    // parameter set slot nor adds bytes to the buffer.
    if (info->flags & RTP_RX_F_GAP) {
        if (!rx_gap_bridged(info, start))
            return 0;
    }
    if (!start && info->offset == 0)
        return 0;    // the start of this unit never arrived (joined mid-unit)
    if (start)
        save(info, data, len);
    // Reserves the start code for continuation pieces too, although only a starting piece writes
    // one. On overflow the whole frame is dropped through rx_drop_frame, so its later fragments
    // are refused as well instead of being appended to a frame with a hole.
    if (info->offset + (uint32_t)len + 4 >= info->buf_size) {
        log_func_limit(LOG_LVL_ERROR, name, "fragment packet too big %d!!!\r\n", info->offset + len);
        rx_drop_frame(info);
        return 0;
    }
    if (start) {
        memcpy(info->buf + info->offset, start_code, 4);
        info->offset += 4;
    }
    memcpy(info->buf + info->offset, data, (size_t)len);
    info->offset += (uint32_t)len;
    // Both conditions are needed: units without the marker stay in the buffer, so that all slices
    // and parameter sets of a picture go out as one access unit.
    if (end && (info->flags & RTP_RX_F_MARKER)) {
        rx_deliver(info, info->buf, info->offset);
        info->offset = 0;
    }
    return 1;
}

int h264_data_rx(RTP_RX_INFO *info, uint8_t *p, int len)
{
    if (!p || len <= 0)
        return 0;
    // Throws away the partial frame as soon as a gap is open, before the packet type is looked at,
    // so an aggregation packet, which does not go through nal_rx_piece, cannot be appended to it
    // either.
    if (info->flags & RTP_RX_F_GAP)
        info->offset = 0;
    int type = p[0] & 0x1F;
    if (type == 24)
        return nal_rx_aggregated(info, p + 1, len - 1, 0, h264_save_param_set, "h264_handle_aggregated_packet");
    if (type >= 25 && type <= 27)
        return 0;    // STAP-B / MTAP: not unpacked, the frame in progress is kept
    if (type == 28 || type == 29) {
        if (len < 2)
            return 0;
        uint8_t fu = p[1];
        if (fu & 0x80) {
            // Rebuilds the NAL header in place over the FU header: the top three bits come from
            // the indicator, the type from the FU header. Example: 0x7C 0x85 becomes 0x65, an IDR
            // slice. The piece then starts at p + 1, which avoids a copy but alters the packet
            // buffer.
            p[1] = (uint8_t)((p[0] & 0xE0) | (fu & 0x1F));
            return nal_rx_piece(info, p + 1, len - 1, 1, fu & 0x40, h264_save_param_set, __func__);
        }
        return nal_rx_piece(info, p + 2, len - 2, 0, fu & 0x40, h264_save_param_set, __func__);
    }
    return nal_rx_piece(info, p, len, 1, 1, h264_save_param_set, __func__);
}

int h265_data_rx(RTP_RX_INFO *info, uint8_t *p, int len)
{
    if (!p || len < 2)
        return 0;
    if (info->flags & RTP_RX_F_GAP)
        info->offset = 0;
    int don = info->h265.don ? 1 : 0;
    int type = (p[0] >> 1) & 0x3F;
    if (type == 48) {
        // Skips the two-byte payload header and, with DON, the 16-bit DONL in front of the first
        // unit. The one-byte DOND fields of later units are skipped in nal_rx_aggregated.
        int skip = 2 + (don ? 2 : 0);
        if (len < skip + 2)
            return 0;
        return nal_rx_aggregated(info, p + skip, len - skip, don, h265_save_param_set, "h265_handle_aggregated_packet");
    }
    if (type == 49) {
        int hdr = 3 + (don ? 2 : 0);
        if (len < hdr)
            return 0;
        uint8_t fu = p[2];
        if (fu & 0x80) {
            uint8_t h0 = (uint8_t)((p[0] & 0x81) | ((fu & 0x3F) << 1));
            // Must be read before unit[0] is written: without DON, unit is p + 1, so the first
            // write lands on this very byte.
            uint8_t h1 = p[1];
            // Places the rebuilt two-byte NAL header directly before the fragment data, over the
            // FU header or, with DON, over the DONL. Example without DON: p[0] = 0x62 and fu =
            // 0x93 give a first byte of 0x26, type 19.
            uint8_t *unit = p + hdr - 2;
            unit[0] = h0;
            unit[1] = h1;
            return nal_rx_piece(info, unit, len - (hdr - 2), 1, fu & 0x40, h265_save_param_set, __func__);
        }
        return nal_rx_piece(info, p + hdr, len - hdr, 0, fu & 0x40, h265_save_param_set, __func__);
    }
    return nal_rx_piece(info, p, len, 1, 1, h265_save_param_set, __func__);
}

// ---- JPEG (RFC 2435) ---------------------------------------------------------------

// Natural-order example tables of ITU-T T.81 Annex K.1 / K.2.
static const uint8_t jpeg_luma_q[64] = {
    16, 11, 10, 16, 24, 40, 51, 61,  12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56,  14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
static const uint8_t jpeg_chroma_q[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};
// Maps a zig-zag position to its index in a row-by-row 8x8 block: position 2 is index 8, the first
// entry of the second row.
static const uint8_t jpeg_zigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

static const uint8_t huff_dc_lum_bits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
static const uint8_t huff_dc_chr_bits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
static const uint8_t huff_dc_vals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
static const uint8_t huff_ac_lum_bits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
static const uint8_t huff_ac_lum_vals[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa,
};
static const uint8_t huff_ac_chr_bits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
static const uint8_t huff_ac_chr_vals[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa,
};

// vals_len must equal the sum of the 16 counts in bits, since mjpeg_make_header derives both the
// segment length and the copy size from it.
const JPEG_HUFF_TABLE jpeg_std_huff_tables[4] = {
    {0x00, huff_dc_lum_bits, huff_dc_vals, 12},
    {0x10, huff_ac_lum_bits, huff_ac_lum_vals, 162},
    {0x01, huff_dc_chr_bits, huff_dc_vals, 12},
    {0x11, huff_ac_chr_bits, huff_ac_chr_vals, 162},
};

// Scales the example tables by a percentage taken from q and writes 64 luminance bytes, then 64
// chrominance bytes, so tables must hold 128. At q = 50 the factor is 100 and the values stay as
// they are; at q = 75 it is 50, and the first luminance value 16 becomes (50 * 16 + 50) / 100 = 8.
void mjpeg_make_tables(int q, uint8_t *tables)
{
    int factor;
    if (q <= 0)
        factor = 5000;
    else if (q >= 100)
        factor = 2;
    else if (q >= 50)
        factor = 200 - 2 * q;
    else
        factor = 5000 / q;
    for (int i = 0; i < 64; i++) {
        // Reads through the zig-zag map because a DQT segment stores its values in that order.
        // Adding 50 rounds to the nearest integer.
        int lq = (factor * jpeg_luma_q[jpeg_zigzag[i]] + 50) / 100;
        int cq = (factor * jpeg_chroma_q[jpeg_zigzag[i]] + 50) / 100;
        // Keeps the divisor within 1 to 255. At q = 1 the entry 16 scales to 800 and is cut to
        // 255; at q = 100 it scales to 0 and is raised to 1, as a quantiser must not be zero.
        tables[i] = (uint8_t)(lq < 1 ? 1 : lq > 255 ? 255 : lq);
        tables[64 + i] = (uint8_t)(cq < 1 ? 1 : cq > 255 ? 255 : cq);
    }
}

// Writes the segments in sequence without checking the space, so buf must hold MJPEG_MAX_HEADER
// bytes. That bound is reached with two tables and a restart interval: 2 (SOI) + 18 (APP0) + 6
// (DRI) + 138 (DQT) + 19 (SOF0) + 432 (DHT) + 14 (SOS) = 629.
int mjpeg_make_header(uint8_t *buf, int type, int width, int height, const uint8_t *tables, int tables_len,
                      int dri)
{
    uint8_t *p = buf;
    auto put16 = [&](int v) { *p++ = (uint8_t)(v >> 8); *p++ = (uint8_t)v; };
    // More than 64 bytes means two tables of equal size, luminance first. With a single table all
    // three components refer to table 0, as the SOF0 entries below show.
    int two_tables = tables_len > 64;
    int table_len = two_tables ? tables_len / 2 : tables_len;
    if (table_len > 64)
        table_len = 64;

    *p++ = 0xFF; *p++ = 0xD8;    // SOI
    static const uint8_t app0[18] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    memcpy(p, app0, sizeof(app0));
    p += sizeof(app0);
    if (dri) {
        *p++ = 0xFF; *p++ = 0xDD;
        put16(4);
        put16(dri);
    }
    for (int t = 0; t < (two_tables ? 2 : 1); t++) {
        *p++ = 0xFF; *p++ = 0xDB;
        put16(3 + 64);
        *p++ = (uint8_t)t;
        // The segment always declares 64 values, so a shorter table is padded with 1, which keeps
        // unset divisors from being zero.
        memset(p, 1, 64);
        memcpy(p, tables + t * table_len, (size_t)table_len);
        p += 64;
    }
    *p++ = 0xFF; *p++ = 0xC0;    // SOF0
    put16(17);
    *p++ = 8;
    put16(height);
    put16(width);
    *p++ = 3;
    *p++ = 1; *p++ = (type & 1) ? 0x22 : 0x21; *p++ = 0;
    *p++ = 2; *p++ = 0x11; *p++ = (uint8_t)(two_tables ? 1 : 0);
    *p++ = 3; *p++ = 0x11; *p++ = (uint8_t)(two_tables ? 1 : 0);
    for (const JPEG_HUFF_TABLE &h : jpeg_std_huff_tables) {
        *p++ = 0xFF; *p++ = 0xC4;
        // The length field counts itself (2), the class byte (1), the 16 counts and the values: 31
        // for a DC table and 181 for an AC table.
        put16(3 + 16 + h.vals_len);
        *p++ = h.class_id;
        memcpy(p, h.bits, 16);
        p += 16;
        memcpy(p, h.vals, (size_t)h.vals_len);
        p += h.vals_len;
    }
    static const uint8_t sos[14] = {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
    memcpy(p, sos, sizeof(sos));
    p += sizeof(sos);
    return (int)(p - buf);
}

int mjpeg_data_rx(RTP_RX_INFO *info, uint8_t *p, int len)
{
    if (!p || len < 8)
        return 0;
    // Byte offset of this fragment within the scan data of the frame. It is 0 for the first
    // fragment and serves below to detect losses, so this function does not consult the gap flags.
    uint32_t frag = rd24(p + 1);
    int type = p[4];
    int q = p[5];
    int width = p[6] * 8;
    int height = p[7] * 8;
    // The header gives sizes in units of 8 pixels in one byte, at most 2040. Zero means the size
    // does not fit, so the configured default is used, or 2048 if there is none.
    if (width == 0)
        width = info->jpeg.width ? (int)info->jpeg.width : 2048;
    if (height == 0)
        height = info->jpeg.height ? (int)info->jpeg.height : 2048;
    int pos = 8;
    int dri = 0;
    // These types carry a 4-byte restart header in each fragment. It has to be skipped in
    // continuation fragments too, or its bytes would end up in the scan data; only the interval
    // itself is used.
    if (type >= 64) {
        if (len < pos + 4)
            return 0;
        dri = rd16(p + pos);
        pos += 4;
    }

    if (frag == 0) {
        uint8_t computed[128];
        const uint8_t *tables = nullptr;
        int tables_len = 0;
        // A first fragment abandons whatever was collected before, so a frame whose marker packet
        // was lost is not mixed with the new one.
        info->offset = 0;
        if (q >= 128) {
            if (len < pos + 4)
                return 0;
            if (p[pos] == 0) {
                int qlen = rd16(p + pos + 2);
                int precision = p[pos + 1];
                pos += 4;
                if (qlen > len - pos)
                    return 0;
                if (qlen > 128 || precision != 0)
                    return 0;    // 16-bit or extra tables: not rebuildable here
                if (qlen > 0) {
                    tables = p + pos;
                    tables_len = qlen;
                }
                pos += qlen;
            }
        }
        if (!tables_len) {
            mjpeg_make_tables(q, computed);
            tables = computed;
            tables_len = 128;
        }
        // Checked before the header is written, because mjpeg_make_header does not know the buffer
        // size. The 2 extra bytes are for the EOI marker.
        if (info->buf_size < MJPEG_MAX_HEADER + 2)
            return 0;
        info->offset = (uint32_t)mjpeg_make_header(info->buf, type & 1, width, height, tables, tables_len, dri);
        // Remembered so that later fragments can be checked: with a 623-byte header and 1400 bytes
        // of scan data the offset is 2023, and the next fragment must announce 1400.
        info->jpeg.hdr_len = info->offset;
    } else if (info->offset == 0 || frag != info->offset - info->jpeg.hdr_len) {
        // The start of this frame or a fragment of it is missing: drop the
        // frame rather than deliver a corrupt picture.
        info->offset = 0;
        return 0;
    }

    uint32_t dlen = (uint32_t)(len - pos);
    // Keeps 2 bytes free after the data, so the EOI marker can be appended below without another
    // check.
    if (info->offset + dlen + 2 > info->buf_size) {
        log_fn_limited(LOG_LVL_ERROR, "fragment packet too big %d!!!\r\n", info->offset + dlen);
        info->offset = 0;
        return 0;
    }
    memcpy(info->buf + info->offset, p + pos, dlen);
    info->offset += dlen;
    if (info->flags & RTP_RX_F_MARKER) {
        // Some senders include the EOI marker in the scan data and others leave it out; it is
        // added only when the frame does not already end with it.
        if (info->offset < 2 || info->buf[info->offset - 2] != 0xFF || info->buf[info->offset - 1] != 0xD9) {
            info->buf[info->offset++] = 0xFF;
            info->buf[info->offset++] = 0xD9;
        }
        rx_deliver(info, info->buf, info->offset);
        info->offset = 0;
    }
    return 1;
}

// ---- MPEG-4 (RFC 6416) -------------------------------------------------------------

int mpeg4_data_rx(RTP_RX_INFO *info, uint8_t *pkt, int len)
{
    if (!rtp_data_rx(info, pkt, len))
        return 0;
    uint8_t *p = info->payload;
    uint32_t plen = info->payload_len;
    // Looks for the 00 00 01 start code prefix. A payload that begins with it restarts collection,
    // so bytes left from a frame whose marker never came are discarded.
    int start = plen >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1;
    if (start)
        info->offset = 0;
    if (info->flags & RTP_RX_F_GAP) {
        info->offset = 0;
        if (!rx_gap_bridged(info, start))
            return 0;
    }
    if (!start && info->offset == 0)
        return 0;    // joined in the middle of a frame
    // offset counts only frame bytes; the configuration in front of them takes its own share of
    // the buffer.
    if (info->mpeg4.config_len + info->offset + plen >= info->buf_size) {
        log_fn_limited(LOG_LVL_ERROR, "fragment packet too big %d!!!\r\n", info->offset + plen);
        rx_drop_frame(info);
        return 0;
    }
    memcpy(info->buf + info->mpeg4.config_len + info->offset, p, plen);
    info->offset += plen;
    if (info->flags & RTP_RX_F_MARKER) {
        // Delivers from buf[0], so each frame goes out with the configuration in front. Only
        // offset is reset, which leaves those bytes in place for the next frame.
        rx_deliver(info, info->buf, info->mpeg4.config_len + info->offset);
        info->offset = 0;
    }
    return 1;
}

// ---- AAC (RFC 3640, AU headers) ------------------------------------------------------

int aac_data_rx(RTP_RX_INFO *info, uint8_t *p, int len)
{
    uint32_t sizelength = info->aac.sizelength;
    // A sizelength of 0 means the AU header layout was not configured. Refusing it also keeps the
    // division for count below from dividing by zero.
    if (!p || sizelength == 0 || len <= 1)
        return 0;
    uint32_t header_bits = rd16(p);
    // Header bits rounded up to bytes, plus the 2-byte length field. With widths 13, 3, 3, a value
    // of 32 bits gives 6 bytes here and a count of 1 + (32 - 16) / 16 = 2 units.
    uint32_t header_bytes = (header_bits + 7) / 8 + 2;
    if (header_bytes > (uint32_t)len)
        return 0;
    uint32_t index_len = info->aac.indexlength;
    uint32_t delta_len = info->aac.indexdeltalength;
    if (header_bits < sizelength + index_len)
        return 1;    // no AU header: nothing to deliver
    uint32_t count = 1 + (header_bits - sizelength - index_len) / (sizelength + delta_len);

    BIT_READER bs;
    bs_init(&bs, p + 2, (int)(header_bytes - 2));
    const uint8_t *data = p + header_bytes;
    uint32_t data_len = (uint32_t)len - header_bytes;

    if (info->flags & RTP_RX_F_GAP) {
        info->offset = 0;    // a fragment of the unit being collected was lost
        info->flags &= ~(RTP_RX_F_GAP | RTP_RX_F_GAP_TS);
    }
    uint32_t first_size = bs_read_bits(&bs, (int)sizelength);
    bs_read_bits(&bs, (int)index_len);
    // A single unit larger than the data present is a fragment; its AU header gives the size of
    // the whole unit, not of the piece.
    if (count == 1 && first_size > data_len) {
        // One access unit over several packets.
        if (first_size > info->buf_size)
            return 0;
        if (info->offset + data_len > info->buf_size) {
            log_fn_limited(LOG_LVL_ERROR, "buffer overflow! offset=%d, len=%d, buf_len=%d\r\n",
                   (int)info->offset, (int)data_len, (int)info->buf_size);
            info->offset = 0;
            return 0;
        }
        memcpy(info->buf + info->offset, data, data_len);
        info->offset += data_len;
        if (info->flags & RTP_RX_F_MARKER) {
            uint32_t got = info->offset;
            info->offset = 0;
            // The collected total must match the announced size. If a 2000-byte unit arrives as
            // 1400 + 600 and the first piece is missing, only 600 bytes are there at the marker
            // and the unit is dropped.
            if (got != first_size)
                return 0;
            rx_deliver(info, info->buf, got);
        }
        return 1;
    }

    uint32_t size = first_size;
    // Each unit is copied to the start of buf and delivered before the next one overwrites it. All
    // of them carry the timestamp of the packet, and units already delivered stand even if a later
    // size proves invalid.
    for (uint32_t i = 0; i < count; i++) {
        if (i > 0) {
            size = bs_read_bits(&bs, (int)sizelength);
            bs_read_bits(&bs, (int)delta_len);
        }
        if (size > info->buf_size) {
            log_fn_limited(LOG_LVL_ERROR, "buffer overflow! len=%d, buf_len=%d\r\n", (int)size,
                   (int)info->buf_size);
            return 0;
        }
        if (size > data_len)
            return 0;
        memcpy(info->buf, data, size);
        rx_deliver(info, info->buf, size);
        data += size;
        data_len -= size;
    }
    return 1;
}

// ---- raw audio and metadata ----------------------------------------------------------

// Sample-coded audio: every packet is a frame of its own, with the time of
// its first sample. An audio marker starts a talkspurt (RFC 3551); it ends
// nothing, so packets are never held back waiting for one.
int pcm_data_rx(RTP_RX_INFO *info, uint8_t *p, int len)
{
    if (!p || len <= 0)
        return 0;
    // Packets do not depend on one another, so a loss needs no recovery: the gap is simply
    // forgotten.
    info->flags &= ~(RTP_RX_F_GAP | RTP_RX_F_GAP_TS);
    info->offset = 0;
    if ((uint32_t)len > info->buf_size) {
        log_fn_limited(LOG_LVL_ERROR, "buffer overflow! len=%d, buf_len=%d\r\n", len, (int)info->buf_size);
        return 0;
    }
    memcpy(info->buf, p, (size_t)len);
    rx_deliver(info, info->buf, (uint32_t)len);
    return 1;
}

// Metadata: a document may span packets; the marker ends it.
int meta_data_rx(RTP_RX_INFO *info, uint8_t *p, int len)
{
    if (!p || len <= 0)
        return 0;
    // Unlike the video paths, what was collected before a gap is handed on rather than dropped,
    // and collection restarts with this packet.
    if (info->flags & RTP_RX_F_GAP) {
        rx_deliver(info, info->buf, info->offset);
        info->offset = 0;
        info->flags &= ~(RTP_RX_F_GAP | RTP_RX_F_GAP_TS);
    }
    // Flushes when the next piece would fill the buffer, so a large document reaches the callback
    // in several parts. With offset then 0, the check below only has to ask whether this packet
    // alone fits.
    if (info->offset + (uint32_t)len >= info->buf_size) {
        rx_deliver(info, info->buf, info->offset);
        info->offset = 0;
    }
    if ((uint32_t)len > info->buf_size) {
        log_fn_limited(LOG_LVL_ERROR, "buffer overflow! offset=%d, len=%d, buf_len=%d\r\n",
               (int)info->offset, len, (int)info->buf_size);
        return 0;
    }
    memcpy(info->buf + info->offset, p, (size_t)len);
    info->offset += (uint32_t)len;
    if (info->flags & RTP_RX_F_MARKER) {
        rx_deliver(info, info->buf, info->offset);
        info->offset = 0;
    }
    return 1;
}
