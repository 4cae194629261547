// Packetisers: Annex-B H.264 / H.265 into single NAL unit packets and
// fragmentation units, JPEG into RFC 2435 payloads, AAC behind RFC 3640 AU
// headers, everything else into plain chunks. All packets of a frame carry
// its timestamp; the marker goes on the last one.
//
// H.264, H.265, AAC and the chunks are cut in place: the fragmentation
// headers (and the sender's RTP header) are written over bytes in front of
// each piece that have already gone out, or into the frame's headroom.

#include "streaming/rtp/rtp.h"

#include <cstring>

#include "streaming/media/bitstream.h"
#include "foundation/log.h"
#include "streaming/rtp/rtp_rx.h"

static inline uint16_t rd16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

// The next non-empty NAL unit at or after the start code at p.
static int next_nal(uint8_t *p, uint8_t *end, uint8_t **unit, int *len)
{
    while (p < end) {
        while (p < end && *p == 0)
            p++;
        if (p >= end)
            return 0;
        p++;    // the 0x01 of the start code
        uint8_t *next = avc_find_startcode(p, end);
        if (next > p) {
            *unit = p;
            *len = (int)(next - p);
            return 1;
        }
        p = next;
    }
    return 0;
}

static void set_clean_point(const RTP_PACK_SINK *sink, int key)
{
    if (!sink->replay_ext)
        return;
    if (key)
        *sink->replay_ext |= RTP_REPLAY_C;
    else
        *sink->replay_ext &= ~(uint32_t)RTP_REPLAY_C;
}

// Sends one NAL unit whole or as fragmentation units. hdr_len: the NAL
// header (1 H.264, 2 H.265); fu_hdr: the payload header bytes of a
// fragment (FU indicator, or the two-byte FU payload header).
static int send_nal(const RTP_PACK_SINK *sink, uint8_t *unit, int len, uint32_t ts, int last, int hdr_len,
                    const uint8_t *fu_hdr, uint8_t type)
{
    if (len <= RTP_MAX_NAL_PAYLOAD)
        return sink->tx(sink->ctx, unit, len, ts, last);
    int ret = -1;
    for (int off = 0; off < len; off += RTP_MAX_NAL_PAYLOAD) {
        int first = off == 0;
        int stop = off + RTP_MAX_NAL_PAYLOAD < len ? off + RTP_MAX_NAL_PAYLOAD : len;
        int end = stop == len;
        uint8_t *data = unit + (first ? hdr_len : off);
        int dlen = stop - (first ? hdr_len : off);
        uint8_t *pl = data - hdr_len - 1;
        memcpy(pl, fu_hdr, (size_t)hdr_len);
        pl[hdr_len] = (uint8_t)(type | (first ? 0x80 : 0) | (end ? 0x40 : 0));
        ret = sink->tx(sink->ctx, pl, dlen + hdr_len + 1, ts, end && last);
        if (ret < 0)
            return ret;
    }
    return ret;
}

// Walks the Annex-B frame and sends each NAL unit; h265 selects the NAL
// header layout (1 or 2 bytes), the key-frame types and the FU headers.
// The marker ends an access unit (RFC 6184 5.1, RFC 7798 4.1): it goes on
// the last packet of a frame that holds a picture, never on a frame of
// parameter sets (or SEI) alone, which belongs to the picture after it.
static int pack_annexb(const RTP_PACK_SINK *sink, uint8_t *frame, int len, uint32_t ts, int h265)
{
    uint8_t *end = frame + len;
    uint8_t *p = avc_find_startcode(frame, end);
    uint8_t *unit, *next_unit;
    int ulen, next_len;
    if (p >= end)
        return h265 ? -1 : 1;
    if (!next_nal(p, end, &unit, &ulen))
        return 1;
    int ret = 1;
    int picture = 0;
    for (;;) {
        int more = next_nal(unit + ulen, end, &next_unit, &next_len);
        int type = h265 ? (unit[0] >> 1) & 0x3F : unit[0] & 0x1F;
        int key = h265 ? type >= 16 && type <= 23 : type == 5;
        picture |= h265 ? type < 32 : type >= 1 && type <= 5;
        set_clean_point(sink, key);
        if (sink->intra_only && !key) {
            ret = 1;
        } else {
            // H.264: FU indicator with the unit's NRI. H.265: the FU payload
            // header keeps the unit's F bit, layer id and temporal id; only
            // the type becomes 49.
            uint8_t fu[2] = {(uint8_t)((unit[0] & 0x60) | 28), 0};
            if (h265) {
                fu[0] = (uint8_t)((unit[0] & 0x81) | (49 << 1));
                fu[1] = ulen > 1 ? unit[1] : (uint8_t)1;
            }
            ret = send_nal(sink, unit, ulen, ts, !more && picture, h265 ? 2 : 1, fu, (uint8_t)type);
            if (ret < 0)
                return ret;
        }
        if (!more)
            return ret;
        unit = next_unit;
        ulen = next_len;
    }
}

int rtp_h264_pack(const RTP_PACK_SINK *sink, uint8_t *frame, int len, uint32_t ts)
{
    return pack_annexb(sink, frame, len, ts, 0);
}

int rtp_h265_pack(const RTP_PACK_SINK *sink, uint8_t *frame, int len, uint32_t ts)
{
    return pack_annexb(sink, frame, len, ts, 1);
}

int rtp_chunk_pack(const RTP_PACK_SINK *sink, uint8_t *frame, int len, uint32_t ts)
{
    int ret = 0;
    for (int off = 0; off < len; off += RTP_MAX_CHUNK) {
        int n = len - off < RTP_MAX_CHUNK ? len - off : RTP_MAX_CHUNK;
        ret = sink->tx(sink->ctx, frame + off, n, ts, off + n == len);
        if (ret < 0)
            return ret;
    }
    return ret;
}

int rtp_aac_pack(const RTP_PACK_SINK *sink, uint8_t *frame, int len, uint32_t ts)
{
    if (len >= 7 && frame[0] == 0xFF && frame[1] >= 0xF0) {
        // ADTS: 7 bytes, 9 when a CRC follows (protection_absent = 0).
        int adts = (frame[1] & 0x01) ? 7 : 9;
        if (len < adts)
            return 0;
        frame += adts;
        len -= adts;
    }
    if (len <= 0)
        return 0;
    if (len > 0x1FFF) {
        log_fn(LOG_LVL_ERROR, "access unit too big %d\r\n", len);
        return 0;    // a 13-bit AU size cannot describe it; drop the frame
    }
    int ret = 0;
    for (int off = 0; off < len; off += RTP_MAX_CHUNK) {
        int n = len - off < RTP_MAX_CHUNK ? len - off : RTP_MAX_CHUNK;
        uint8_t *pl = frame + off - 4;
        pl[0] = 0x00;
        pl[1] = 0x10;    // AU-headers-length: 16 bits
        pl[2] = (uint8_t)(len >> 5);
        pl[3] = (uint8_t)((len & 0x1F) << 3);    // AU size, index 0
        ret = sink->tx(sink->ctx, pl, n + 4, ts, off + n == len);
        if (ret < 0)
            return ret;
    }
    return ret;
}

// ---- JPEG (RFC 2435) -------------------------------------------------------------------

struct JPEG_SCAN {
    const uint8_t *tables[4];    // 64 value bytes of each quantisation table, in order
    int ntables;
    int type;                    // 0 4:2:2, 1 4:2:0
    int width, height;           // from SOF0, 0 when absent
    int dht_seen;
    int std_tables;              // bit per standard Huffman table found
    int scan;                    // offset of the scan data, -1 when no SOS
};


static int jpeg_check_dht(JPEG_SCAN *js, const uint8_t *p, int len)
{
    int pos = 0;
    while (pos + 17 <= len) {
        uint8_t class_id = p[pos];
        int count = 0;
        for (int i = 0; i < 16; i++)
            count += p[pos + 1 + i];
        if (pos + 17 + count > len)
            return -1;
        for (int t = 0; t < 4; t++) {
            const JPEG_HUFF_TABLE &h = jpeg_std_huff_tables[t];
            if (h.class_id == class_id && count == h.vals_len && !memcmp(p + pos + 1, h.bits, 16) &&
                !memcmp(p + pos + 17, h.vals, (size_t)count))
                js->std_tables |= 1 << t;
        }
        pos += 17 + count;
    }
    return 0;
}

static int jpeg_parse(JPEG_SCAN *js, const uint8_t *f, int len)
{
    memset(js, 0, sizeof(*js));
    js->type = 1;
    js->scan = -1;
    int i = 0;
    while (i + 1 < len) {
        if (f[i] != 0xFF || f[i + 1] == 0xFF || f[i + 1] == 0x00) {
            i++;
            continue;
        }
        uint8_t m = f[i + 1];
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            i += 2;
            continue;
        }
        if (i + 4 > len) {
            log_fn(LOG_LVL_ERROR, "Insufficient data. Aborted!\r\n");
            return -1;
        }
        int seg = rd16(f + i + 2);    // segment length, counting itself
        const uint8_t *body = f + i + 4;
        int body_len = seg - 2;
        if (m == 0xDB) {
            if (i + 4 < len && f[i + 4] > 15)
                log_fn(LOG_LVL_WARN, "Only 8-bit precision is supported\r\n");
            int n = seg / 65;
            if (i + 4 + n * 65 > len) {
                log_fn(LOG_LVL_ERROR, "Too short JPEG header. Aborted!\r\n");
                return -1;
            }
            if (js->ntables + n > 4) {
                log_fn(LOG_LVL_ERROR, "Invalid number of quantisation tables\r\n");
                return -1;
            }
            for (int t = 0; t < n; t++)
                js->tables[js->ntables++] = body + t * 65 + 1;
        } else if (m == 0xC0) {
            if (i + 18 > len || seg < 17) {
                log_fn(LOG_LVL_ERROR, "Too short JPEG header. Aborted!\r\n");
                return -1;
            }
            js->height = rd16(f + i + 5);
            js->width = rd16(f + i + 7);
            if (f[i + 9] != 3 || f[i + 14] != 0x11 || f[i + 17] != 0x11) {
                log_fn(LOG_LVL_ERROR, "Only 1x1 chroma blocks are supported. Aborted!\r\n");
                return -1;
            }
            // The RTP type must match the luma sampling, or receivers
            // rebuild the picture with the wrong block layout.
            if (f[i + 11] == 0x21) {
                js->type = 0;
            } else if (f[i + 11] == 0x22) {
                js->type = 1;
            } else {
                log_fn(LOG_LVL_ERROR, "Only 4:2:2 and 4:2:0 are supported. Aborted!\r\n");
                return -1;
            }
        } else if (m == 0xC4) {
            js->dht_seen = 1;
            if (i + 2 + seg > len || body_len < 0 || jpeg_check_dht(js, body, body_len) != 0) {
                log_fn(LOG_LVL_ERROR, "Insufficient data. Aborted!\r\n");
                return -1;
            }
        } else if (m == 0xDA) {
            if (i + 2 + seg > len) {
                log_fn(LOG_LVL_ERROR, "Insufficient data. Aborted!\r\n");
                return -1;
            }
            js->scan = i + 2 + seg;
            return 0;
        }
        i += 2 + seg;
    }
    return 0;
}

int rtp_jpeg_pack(const RTP_PACK_SINK *sink, const uint8_t *frame, int len, uint32_t ts, int width, int height)
{
    JPEG_SCAN js;
    if (!frame || len <= 0 || jpeg_parse(&js, frame, len) != 0)
        return -1;
    if (js.dht_seen && js.std_tables != 0xF) {
        log_fn(LOG_LVL_ERROR, "RFC 2435 requires standard Huffman tables for jpeg\r\n");
        return -1;
    }
    if (js.scan < 0)
        return 0;
    // Types 0 and 1 always describe two tables (luma, chroma); an encoder
    // that shares one table for all components gets it sent twice, or
    // receivers refuse the 64-byte quantisation header.
    if (js.ntables == 1)
        js.tables[js.ntables++] = js.tables[0];
    int scan_end = len;
    for (int k = len - 2; k >= js.scan; k--) {
        if (frame[k] == 0xFF && frame[k + 1] == 0xD9) {
            scan_end = k;
            break;
        }
    }
    int scan_len = scan_end - js.scan;
    if (scan_len <= 0)
        return 0;

    if (js.width && js.height) {
        width = js.width;
        height = js.height;
    }
    // One byte holds at most 2040 pixels; larger pictures send 0 and the
    // receiver takes the size from the SDP.
    int w8 = (width + 7) / 8, h8 = (height + 7) / 8;
    if (w8 > 255 || h8 > 255 || w8 <= 0 || h8 <= 0)
        w8 = h8 = 0;

    uint8_t buf[RTP_HEADROOM + RTP_MAX_CHUNK];
    uint8_t *pl = buf + RTP_HEADROOM;
    const uint8_t *scan = frame + js.scan;
    int off = 0;
    while (off < scan_len) {
        pl[0] = 0;
        pl[1] = (uint8_t)(off >> 16);
        pl[2] = (uint8_t)(off >> 8);
        pl[3] = (uint8_t)off;
        pl[4] = (uint8_t)js.type;
        pl[5] = 255;
        pl[6] = (uint8_t)w8;
        pl[7] = (uint8_t)h8;
        int pos = 8;
        if (off == 0 && js.ntables > 0) {
            pl[8] = 0;
            pl[9] = 0;
            pl[10] = (uint8_t)((js.ntables * 64) >> 8);
            pl[11] = (uint8_t)(js.ntables * 64);
            pos = 12;
            for (int t = 0; t < js.ntables; t++, pos += 64)
                memcpy(pl + pos, js.tables[t], 64);
        }
        int n = RTP_MAX_CHUNK - pos;
        if (n > scan_len - off)
            n = scan_len - off;
        memcpy(pl + pos, scan + off, (size_t)n);
        off += n;
        if (sink->tx(sink->ctx, pl, pos + n, ts, off == scan_len) < 0)
            return -1;
    }
    return scan_len;
}
