// Annex-B, SPS, JPEG and MPEG-4 header helpers and the SDP a=fmtp writers.

#include "streaming/media/bitstream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "foundation/log.h"
#include "streaming/media/codec_id.h"
#include "streaming/media/h26x_sps.h"

const uint8_t *avc_find_startcode(const uint8_t *p, const uint8_t *end)
{
    if (!p || !end || p >= end)
        return end;
    // A byte above 1 at q[2] rules out three positions, two skipped here and one by the loop. For
    // 00 00 00 01 the match comes at the second byte, and the result steps back to include the
    // extra zero.
    for (const uint8_t *q = p; q + 2 < end; q++) {
        if (q[2] > 1) {
            q += 2;    // none of q, q+1, q+2 can start a code ending at q+2
            continue;
        }
        if (q[0] == 0 && q[1] == 0 && q[2] == 1)
            return (q > p && q[-1] == 0) ? q - 1 : q;
    }
    return end;
}

uint8_t *avc_find_startcode(uint8_t *p, uint8_t *end)
{
    // The casts select the const overload; without them this function would call itself. Dropping
    // const from the result is valid because it points into the caller's writable buffer or at its
    // end.
    return const_cast<uint8_t *>(avc_find_startcode(static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(end)));
}

// Offset of the NAL header after an optional leading start code.
static int nal_header_offset(const uint8_t *data, int length)
{
    // Five bytes guarantee a header byte after either start code length. With four bytes only 00
    // 00 01 leaves room for one, and shorter input is read from offset 0.
    if (length >= 5) {
        if (data[0] == 0 && data[1] == 0 && data[2] == 1)
            return 3;
        if (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1)
            return 4;
    } else if (length == 4 && data[0] == 0 && data[1] == 0 && data[2] == 1) {
        return 3;
    }
    return 0;
}

int h264_nal_type(const uint8_t *data, int length)
{
    if (!data || length <= 0)
        return 0;
    // The type is the low five bits of the header: 0x67 gives 7, an SPS.
    return data[nal_header_offset(data, length)] & 0x1F;
}

int h265_nal_type(const uint8_t *data, int length)
{
    if (!data || length <= 0)
        return 0;
    // H.265 keeps the type in the six bits below the top one: 0x42 gives 33, an SPS.
    return (data[nal_header_offset(data, length)] >> 1) & 0x3F;
}

uint32_t remove_emulation_prevention(uint8_t *dst, uint32_t dst_size, const uint8_t *src, uint32_t src_size)
{
    uint32_t i = 0, j = 0;
    if (!dst || !src || dst_size == 0)
        return 0;
    // One destination byte stays unused, so a caller that wants the whole unit passes its length
    // plus one. 00 00 03 01 becomes 00 00 01: the two zeros are written and the 03 is stepped
    // over. The unit's header bytes are copied like the rest.
    while (i < src_size && j + 1 < dst_size) {
        if (i + 2 < src_size && src[i] == 0 && src[i + 1] == 0 && src[i + 2] == 3) {
            dst[j++] = 0;
            if (j + 1 < dst_size)
                dst[j++] = 0;
            i += 3;
        } else {
            dst[j++] = src[i++];
        }
    }
    return j;
}

// ---- picture sizes -------------------------------------------------------------

// Calls fn(unit, unit length) for every Annex-B NAL unit until it returns 1.
template <typename Fn>
static int for_each_nal(const uint8_t *data, uint32_t length, Fn fn)
{
    const uint8_t *end = data + length;
    const uint8_t *p = avc_find_startcode(data, end);
    // Each pass steps over the zeros and the 01, so fn gets the unit from its header byte up to
    // the next start code. Starting the search at the header keeps the current start code from
    // being found again, and an empty unit is skipped without calling fn.
    while (p < end) {
        while (p < end && *p == 0)
            p++;
        if (p >= end)
            break;
        p++;    // the 0x01
        const uint8_t *next = avc_find_startcode(p, end);
        if (next > p && fn(p, (int)(next - p)))
            return 1;
        p = next;
    }
    return 0;
}

static int jpeg_parse_size(const uint8_t *data, uint32_t length, int *width, int *height)
{
    // This also keeps length - 8 below from wrapping around, and the loop bound keeps data[pos +
    // 8] inside the buffer.
    if (length < 9)
        return -1;
    uint32_t pos = 0;
    while (pos < length - 8) {
        if (data[pos] != 0xFF)
            return -1;
        uint8_t marker = data[pos + 1];
        // SOI has no length field, so only its two bytes are skipped. Other segments carry a
        // big-endian length that counts itself but not the marker: FF E0 00 10 advances 2 + 16 =
        // 18 bytes. In SOF0 the height comes before the width, after the length and the precision
        // byte.
        if (marker == 0xD8) {
            pos += 2;
        } else if (marker == 0xC0) {
            *height = (data[pos + 5] << 8) | data[pos + 6];
            *width = (data[pos + 7] << 8) | data[pos + 8];
            return 0;
        } else {
            pos += 2 + ((data[pos + 2] << 8) | data[pos + 3]);
        }
    }
    return -1;
}

// Video object layer header (ISO/IEC 14496-2 6.2.3) up to its width and height.
static int mpeg4_parse_size(const uint8_t *data, uint32_t length, int *width, int *height)
{
    const uint8_t *vol = nullptr;
    // The caller has rejected lengths below 5, so length - 4 cannot wrap. Masking the low four
    // bits accepts the start codes 0x20 to 0x2F, one for each layer number.
    for (uint32_t i = 0; i < length - 4 && !vol; i++) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0xF0) == 0x20)
            vol = data + i + 4;
    }
    if (!vol) {
        // Without a VOL header the size is unknown: callers must not take
        // their zero-initialised outputs for a picture size.
        log_fn(LOG_LVL_ERROR, "MPEG4 video object layer not found\r\n");
        return -1;
    }
    const uint8_t *end = data + length;
    // Bounds the bit reader to this header, up to the next start code or the end of the data.
    const uint8_t *next = avc_find_startcode(vol, end);

    BIT_READER bs;
    bs_init(&bs, vol, (int)(next - vol));
    bs_read_bits(&bs, 1);    // random_accessible_vol
    bs_read_bits(&bs, 8);    // video_object_type_indication
    // The version stays 1 unless the header carries its own; it decides below whether the shape
    // extension is present.
    uint32_t verid = 1;
    if (bs_read_bits(&bs, 1)) {    // is_object_layer_identifier
        verid = bs_read_bits(&bs, 4);
        bs_read_bits(&bs, 3);
    }
    if (bs_read_bits(&bs, 4) == 15) {    // aspect_ratio_info: extended PAR
        bs_read_bits(&bs, 8);
        bs_read_bits(&bs, 8);
    }
    if (bs_read_bits(&bs, 1)) {    // vol_control_parameters
        bs_read_bits(&bs, 2);      // chroma_format
        bs_read_bits(&bs, 1);      // low_delay
        if (bs_read_bits(&bs, 1)) {    // vbv_parameters
            // Field widths with the marker bits between them, 79 bits in all; they are read only
            // to reach the fields that follow.
            static const int vbv[] = {15, 1, 15, 1, 15, 1, 3, 11, 1, 15, 1};
            for (int n : vbv)
                bs_read_bits(&bs, n);
        }
    }
    uint32_t shape = bs_read_bits(&bs, 2);
    if (shape == 3 && verid != 1)
        bs_read_bits(&bs, 4);    // video_object_layer_shape_extension
    bs_read_bits(&bs, 1);        // marker
    uint32_t resolution = bs_read_bits(&bs, 16);
    bs_read_bits(&bs, 1);        // marker
    if (bs_read_bits(&bs, 1)) {  // fixed_vop_rate
        // The fixed increment takes as many bits as resolution - 1 needs, and at least one: a
        // resolution of 30 gives 29, so 5 bits. A wrong width here would shift the size fields
        // below.
        int bits = 1;
        if (resolution > 1) {
            bits = 0;
            for (uint32_t v = resolution - 1; v; v >>= 1)
                bits++;
        }
        bs_read_bits(&bs, bits);
    }
    // Only a rectangular layer, shape 0, has its width and height at this position.
    if (shape != 0)
        return -1;
    bs_read_bits(&bs, 1);
    int w = (int)bs_read_bits(&bs, 13);
    bs_read_bits(&bs, 1);
    int h = (int)bs_read_bits(&bs, 13);
    *width = w;
    *height = h;
    return 0;
}

int avc_parse_video_size(int codec, const uint8_t *data, uint32_t length, int *width, int *height)
{
    if (!data || length < 5 || !width || !height)
        return -1;
    // Stays -1 until a callback has stored a size, so the outputs are untouched when no usable
    // header is found.
    int ret = -1;
    switch (codec) {
    case VIDEO_CODEC_H264:
        for_each_nal(data, length, [&](const uint8_t *nal, int len) {
            if ((nal[0] & 0x1F) != 7)
                return 0;
            H264_SPS_INFO info = {};
            // The parser is given the payload after the one-byte NAL header, with the type passed
            // separately.
            H264_NAL_UNIT unit = {7, len - 1, nal + 1};
            h264_parser_parse(&info, &unit);
            *width = info.width;
            *height = info.height;
            ret = 0;
            return 1;
        });
        if (ret == 0)
            log_fn(LOG_LVL_INFO, "H264 width[%d],height[%d]\r\n", *width, *height);
        return ret;
    case VIDEO_CODEC_H265:
        for_each_nal(data, length, [&](const uint8_t *nal, int len) {
            // The mask keeps the six type bits, and 0x42 is type 33 shifted left by one. The
            // header is two bytes long, so a unit needs a third to have a payload.
            if ((nal[0] & 0x7E) != 0x42 || len < 3)
                return 0;
            H265_SPS_INFO info = {};
            // Returning 0 lets the walk go on to a later SPS when this one does not parse.
            if (h265_parser_parse(&info, nal + 2, len - 2) != 0)
                return 0;
            *width = info.width;
            *height = info.height;
            ret = 0;
            return 1;
        });
        if (ret == 0)
            log_fn(LOG_LVL_INFO, "H265 width[%d],height[%d]\r\n", *width, *height);
        return ret;
    case VIDEO_CODEC_JPEG:
        ret = jpeg_parse_size(data, length, width, height);
        if (ret == 0)
            log_fn(LOG_LVL_INFO, "MJPEG width[%d],height[%d]\r\n", *width, *height);
        return ret;
    case VIDEO_CODEC_MP4:
        ret = mpeg4_parse_size(data, length, width, height);
        if (ret == 0)
            log_fn(LOG_LVL_INFO, "MPEG4 width[%d],height[%d]\r\n", *width, *height);
        return ret;
    default:
        return -1;
    }
}

// ---- SDP -----------------------------------------------------------------------

// Appends the bytes as upper-case hex pairs while a whole pair still fits.
static void append_hex(char *buf, int size, const uint8_t *data, int len)
{
    int used = (int)strnlen(buf, (size_t)size);
    // Keeps room for the terminating zero: with size 8 and 4 characters used, one pair fits and a
    // second does not. Text already cut at size gets no hex at all.
    for (int i = 0; i < len && used + 2 < size; i++) {
        snprintf(buf + used, 3, "%02X", data[i]);
        used += 2;
    }
}

// Base64 of a parameter set ("" for none).
static std::string base64_of(const uint8_t *data, int len)
{
    // Twice the length plus 8 exceeds the four characters per three bytes of Base64: 30 bytes need
    // 40 and get 68. The zero fill ends the string, which is then cut to its real length.
    std::string out((size_t)(2 * (len > 0 ? len : 0) + 8), '\0');
    if (len > 0 && data)
        base64_encode(data, len, out.data(), (int)out.size());
    out.resize(strlen(out.c_str()));
    return out;
}

void get_h264_sdp_fmtp(char *buf, int size, int pt, const uint8_t *sps, int sps_len, const uint8_t *pps,
                       int pps_len)
{
    if (!buf || size <= 0 || !sps || sps_len <= 0)
        return;
    std::vector<uint8_t> raw((size_t)sps_len + 1);
    // The profile bytes are read from the unescaped copy, while the Base64 text below uses the set
    // as it is in the stream. Bytes 42 C0 1E after the header give profile-level-id 42C01E.
    uint32_t n = remove_emulation_prevention(raw.data(), (uint32_t)sps_len + 1, sps, (uint32_t)sps_len);
    uint32_t profile_level_id = (uint32_t)(raw[1] << 16 | raw[2] << 8 | raw[3]);
    if (n < 4)
        return;
    snprintf(buf, (size_t)size, "a=fmtp:%d packetization-mode=1;profile-level-id=%06X;sprop-parameter-sets=%s,%s", pt,
             profile_level_id, base64_of(sps, sps_len).c_str(), base64_of(pps, pps_len).c_str());
}

void get_h265_sdp_fmtp(char *buf, int size, int pt, const uint8_t *sps, int sps_len, const uint8_t *pps,
                       int pps_len, const uint8_t *vps, int vps_len)
{
    if (!buf || size <= 0 || !vps || vps_len < 7)
        return;
    std::vector<uint8_t> raw((size_t)vps_len + 1);
    // The general constraint bytes are often zero, so the stream may hold 03 bytes among them that
    // would shift the fixed offsets used below.
    uint32_t n = remove_emulation_prevention(raw.data(), (uint32_t)vps_len + 1, vps, (uint32_t)vps_len);
    if (n <= 17)
        return;
    // Byte 6 starts the profile, tier and level block, after the two-byte header and four bytes of
    // VPS fields. It packs 2, 1 and 5 bits: 0x21 means space 0, tier 1, profile 1. Four
    // compatibility bytes follow, then six constraint bytes from 11 and the level at 17.
    unsigned profile_space = raw[6] >> 6;
    unsigned tier = (raw[6] >> 5) & 1;
    unsigned profile_id = raw[6] & 0x1F;
    unsigned level_id = raw[17];
    char interop[13];
    for (int i = 0; i < 6; i++)
        snprintf(interop + 2 * i, 3, "%02X", raw[11 + i]);

    snprintf(buf, (size_t)size,
             "a=fmtp:%d profile-space=%u;profile-id=%u;tier-flag=%u;level-id=%u;interop-constraints=%s;"
             "sprop-vps=%s;sprop-sps=%s;sprop-pps=%s",
             pt, profile_space, profile_id, tier, level_id, interop, base64_of(vps, vps_len).c_str(),
             base64_of(sps, sps_len).c_str(), base64_of(pps, pps_len).c_str());
}

void get_aac_sdp_fmtp(char *buf, int size, int pt, const uint8_t *config, int config_len)
{
    if (!buf || size <= 0)
        return;
    // Sizes of 13 and 3 bits make each AU header 16 bits. The config value is left open at the end
    // for the hex digits, so nothing may be added between the two steps.
    snprintf(buf, (size_t)size,
             "a=fmtp:%d streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
             "indexdeltalength=3;config=",
             pt);
    if (config)
        append_hex(buf, size, config, config_len);
}

void get_mpeg4_sdp_fmtp(char *buf, int size, int pt, const uint8_t *config, int config_len)
{
    if (!buf || size <= 0)
        return;
    // As with AAC, the text ends at config= and the hex is appended to it; a null config leaves
    // the value empty.
    snprintf(buf, (size_t)size, "a=fmtp:%d profile-level-id=%d;config=", pt, 1);
    if (config)
        append_hex(buf, size, config, config_len);
}
