#pragma once
// Stateless helpers on H.264, H.265, MPEG-4 Part 2, JPEG and AAC data shared
// by the encoders, the file source, the packetisers and the relays: Annex-B
// start codes, NAL unit types, emulation-prevention removal, picture sizes
// from parameter sets or headers, and the SDP a=fmtp lines (RFC 6184,
// RFC 7798, RFC 6416, RFC 3640).

#include <cstdint>

// The next start code (00 00 01, or the 00 00 00 01 around it) at or after
// p, or end when there is none.
const uint8_t *avc_find_startcode(const uint8_t *p, const uint8_t *end);
uint8_t *avc_find_startcode(uint8_t *p, uint8_t *end);

// Type of the first NAL unit; a leading start code is skipped. 0 for no data.
int h264_nal_type(const uint8_t *data, int length);
int h265_nal_type(const uint8_t *data, int length);

// Copies src without its emulation-prevention bytes (00 00 03 -> 00 00).
// Writes at most dst_size - 1 bytes; returns the bytes written.
uint32_t remove_emulation_prevention(uint8_t *dst, uint32_t dst_size, const uint8_t *src, uint32_t src_size);

// Picture size of a stream of the given VIDEO_CODEC: from the SPS (H.264,
// H.265), the baseline SOF0 header (JPEG) or the video object layer header
// (MPEG-4). 0, or -1 when none is found or it is malformed.
int avc_parse_video_size(int codec, const uint8_t *data, uint32_t length, int *width, int *height);

// The a=fmtp lines. Parameter sets are NAL units without start code, as in
// the stream. The text is cut at size; nothing is written when the
// parameter sets are unusable.
void get_h264_sdp_fmtp(char *buf, int size, int pt, const uint8_t *sps, int sps_len, const uint8_t *pps,
                       int pps_len);
void get_h265_sdp_fmtp(char *buf, int size, int pt, const uint8_t *sps, int sps_len, const uint8_t *pps,
                       int pps_len, const uint8_t *vps, int vps_len);
// mpeg4-generic, AAC-hbr; config = the AudioSpecificConfig in hex.
void get_aac_sdp_fmtp(char *buf, int size, int pt, const uint8_t *config, int config_len);
// MP4V-ES; config = the decoder configuration (VOS/VO/VOL headers) in hex.
void get_mpeg4_sdp_fmtp(char *buf, int size, int pt, const uint8_t *config, int config_len);
