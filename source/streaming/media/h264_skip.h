#pragma once
// "Nothing changed" pictures for an H.264 stream that an encoder writes,
// without the encoder: a P slice whose macroblocks are all skipped copies
// the reference picture exactly, so a still screen costs a few bytes and no
// encoding per frame.
//
// Such a picture is a reference picture of its own (x264 streams order
// their pictures by frame_num, and with no B pictures their order counts
// allow no two non-reference pictures in a row), so the encoder's later
// pictures are renumbered: every skipped picture moves the frame_num (and
// a picture-order count of type 0) of the following ones up by one picture,
// until the next IDR starts the count again. With one reference frame the
// encoder's next picture predicts from the skipped picture, which shows the
// same pixels as the picture the encoder meant.
//
// Only the streams this system's encoder writes are served: CAVLC, frames
// only, one reference frame, one slice group, picture-order count of type
// 0 or 2. Anything else is refused at set-up and the caller encodes the
// repeated picture instead.

#include <cstdint>
#include <vector>

struct H264_SKIP {
    bool usable;
    // From the parameter sets.
    int pps_id;
    int log2_max_frame_num;
    int poc_type;
    int log2_max_poc_lsb;
    bool bottom_field_poc;           // bottom_field_pic_order_in_frame_present_flag
    bool redundant_pic_cnt;
    bool weighted_pred;
    bool chroma;                     // ChromaArrayType != 0
    bool deblocking_control;
    int mbs;                         // macroblocks per picture
    // The stream as sent.
    bool started;                    // a picture went out since the last set-up
    int offset;                      // skipped pictures since the last IDR
    int last_frame_num;              // of the last picture sent
    int last_poc_lsb;
    std::vector<uint8_t> slice;      // the last skip picture built (Annex B)
};

// Reads the SPS and PPS of the encoder's extradata (Annex B) and clears
// the stream state; skip->usable says whether skip pictures can be made.
void h264_skip_setup(H264_SKIP *skip, const uint8_t *extradata, int len);

// The next skip picture (Annex B, one slice), numbered after the last
// picture sent; null when none can be made (not usable, or no picture of
// the encoder has been sent yet). Valid until the next call.
const std::vector<uint8_t> *h264_skip_next(H264_SKIP *skip);

// An encoder packet on its way out: renumbers its slices after the skip
// pictures sent since the last IDR and notes its numbers. Returns the
// packet to send: `data` itself when nothing had to change, else `out`.
const uint8_t *h264_skip_pass(H264_SKIP *skip, const uint8_t *data, int len, std::vector<uint8_t> *out,
                              int *out_len);
