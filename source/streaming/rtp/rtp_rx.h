#pragma once
// RTP receive side: header checks (rtp_data_rx) and the depacketisers that
// rebuild whole frames in the owner's buffer and hand them to its callback:
// H.264 / H.265 as Annex-B access units with 4-byte start codes, JPEG with
// a rebuilt JFIF header, MPEG-4 video with its configuration in front, AAC
// access units, and raw audio or metadata. Used by the RECORD path, the
// backchannel and the relay clients; an info belongs to one receive thread.

#include <cstdint>

// Called with each finished frame; the data is valid during the call only.
typedef void (*rtp_rx_frame_cb)(uint8_t *data, int len, uint32_t ts, uint16_t seq, void *user);

// RTP_RX_INFO::flags
enum : uint32_t {
    RTP_RX_F_MARKER = 0x1,        // marker bit of the current packet
    RTP_RX_F_GAP = 0x2,           // a sequence gap (or a dropped frame) was seen
    RTP_RX_F_PT_SHIFT = 2,        // bits 2-9: latched payload type | 0x80, 0 = none yet
    RTP_RX_F_PT_MASK = 0xFF << 2,
    RTP_RX_F_SEQ_SEEN = 0x400,    // bits 16-31 hold a sequence number
    RTP_RX_F_SSRC_SEEN = 0x800,
    RTP_RX_F_GAP_TS = 0x1000,     // gap_ts names the broken frame, still being dropped
};

#define RTP_PARAM_SET_MAX 252

// A kept parameter set: 00 00 00 01 and the NAL unit; len = unit + 4, 0 = empty.
struct RTP_PARAM_SET {
    uint8_t data[4 + RTP_PARAM_SET_MAX];
    uint32_t len;
};

struct RTP_RX_INFO {
    uint32_t flags;               // RTP_RX_F_*; bits 16-31: last sequence number
    uint32_t ssrc;
    uint32_t timestamp;           // of the current packet
    uint8_t *payload;             // of the current packet
    uint32_t payload_len;
    uint8_t *buf;                 // frame buffer (the owner's)
    uint32_t buf_size;
    uint32_t offset;              // bytes of the current frame in buf
    rtp_rx_frame_cb cb;
    void *user;
    uint32_t gap_ts;              // timestamp of the frame broken by the gap

    // Codec tails, each used only by its depacketiser.
    struct {
        uint32_t sizelength;      // from the SDP, typically 13, 3, 3
        uint32_t indexlength;
        uint32_t indexdeltalength;
    } aac;
    struct {
        RTP_PARAM_SET sps, pps;
    } h264;
    struct {
        uint32_t don;             // 1 when sprop-depack-buf-nalus > 0
        RTP_PARAM_SET vps, sps, pps;
    } h265;
    struct {
        uint32_t config_len;      // configuration bytes the owner put at buf[0]
    } mpeg4;
    struct {
        uint32_t width;           // default size in pixels (0 = none)
        uint32_t height;
        uint32_t hdr_len;         // rebuilt header length of the current frame
    } jpeg;
};

// Zeroes the info and sets the frame buffer and the callback.
void rtp_rx_info_init(RTP_RX_INFO *info, uint8_t *buf, uint32_t size, rtp_rx_frame_cb cb, void *user);

// Checks and strips the RTP header. 1 accepted (payload set), 0 refused.
int rtp_data_rx(RTP_RX_INFO *info, uint8_t *pkt, int len);

// Depacketisers, called with the payload rtp_data_rx found (they may write
// into it). 1 consumed, 0 dropped or failed.
int h264_data_rx(RTP_RX_INFO *info, uint8_t *p, int len);
int h265_data_rx(RTP_RX_INFO *info, uint8_t *p, int len);
int mjpeg_data_rx(RTP_RX_INFO *info, uint8_t *p, int len);
int aac_data_rx(RTP_RX_INFO *info, uint8_t *p, int len);
// Sample-coded audio (G.711, G.726, G.722, Opus): one frame per packet.
int pcm_data_rx(RTP_RX_INFO *info, uint8_t *p, int len);
// Metadata: the packets up to the marker make one document.
int meta_data_rx(RTP_RX_INFO *info, uint8_t *p, int len);
// Runs rtp_data_rx itself on the whole packet.
int mpeg4_data_rx(RTP_RX_INFO *info, uint8_t *pkt, int len);

void h264_save_param_set(RTP_RX_INFO *info, const uint8_t *nal, int len);
void h265_save_param_set(RTP_RX_INFO *info, const uint8_t *nal, int len);

// JFIF header of an RFC 2435 frame: type bit 0 = 4:2:2, 1 = 4:2:0; tables of
// 64 or 128 bytes in zig-zag order. Returns its length (at most
// MJPEG_MAX_HEADER bytes).
#define MJPEG_MAX_HEADER 629
int mjpeg_make_header(uint8_t *buf, int type, int width, int height, const uint8_t *tables, int tables_len,
                      int dri);
// The 128 table bytes (luminance, chrominance) RFC 2435 derives from Q.
void mjpeg_make_tables(int q, uint8_t *tables);

// The standard Huffman tables of ITU-T T.81 Annex K.3, in DHT order:
// luminance DC (0x00), luminance AC (0x10), chrominance DC (0x01), chrominance AC (0x11).
struct JPEG_HUFF_TABLE {
    uint8_t class_id;
    const uint8_t *bits;          // 16 counts
    const uint8_t *vals;
    int vals_len;
};
extern const JPEG_HUFF_TABLE jpeg_std_huff_tables[4];
