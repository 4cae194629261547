#pragma once
// Helpers of the codec tests: test pictures, sine tones, a pitch estimate,
// writing packets into a container ffmpeg reads, and ffprobe queries.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "oz_test.h"

namespace mediatest {

struct RGB {
    uint8_t r, g, b;
};

// Upright quadrants of the test picture.
constexpr RGB kTopLeft{255, 0, 0};
constexpr RGB kTopRight{0, 255, 0};
constexpr RGB kBottomLeft{0, 0, 255};
constexpr RGB kBottomRight{255, 255, 255};

inline RGB quadrant(int x, int y, int w, int h)
{
    bool top = y < h / 2, left = x < w / 2;
    return top ? (left ? kTopLeft : kTopRight) : (left ? kBottomLeft : kBottomRight);
}

// BGRA picture of the quadrants; bottom_up stores the last row first.
inline std::vector<uint8_t> bgra_picture(int w, int h, bool bottom_up)
{
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (int y = 0; y < h; y++) {
        int row = bottom_up ? h - 1 - y : y;
        for (int x = 0; x < w; x++) {
            RGB c = quadrant(x, y, w, h);
            uint8_t *p = &px[((size_t)row * w + x) * 4];
            p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
        }
    }
    return px;
}

// Checks the centre of each quadrant of an RGB24 picture.
inline void expect_quadrants(const uint8_t *rgb, int w, int h, const std::string &what)
{
    for (int qy = 0; qy < 2; qy++)
        for (int qx = 0; qx < 2; qx++) {
            int x = w / 4 + qx * w / 2, y = h / 4 + qy * h / 2;
            RGB want = quadrant(x, y, w, h);
            const uint8_t *p = rgb + ((size_t)y * w + x) * 3;
            EXPECT_NEAR(p[0], want.r, 48) << what << " at " << x << "," << y;
            EXPECT_NEAR(p[1], want.g, 48) << what << " at " << x << "," << y;
            EXPECT_NEAR(p[2], want.b, 48) << what << " at " << x << "," << y;
        }
}

// Frequency of a tone from its zero crossings (first channel of
// interleaved S16), skipping the codec's start-up.
inline double tone_frequency(const int16_t *s, size_t frames, int channels, int rate)
{
    size_t start = frames / 5, crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = start + 1; i < frames; i++) {
        int16_t a = s[(i - 1) * channels], b = s[i * channels];
        if (a < 0 && b >= 0) {
            if (!crossings)
                first = i;
            last = i;
            crossings++;
        }
    }
    if (crossings < 2)
        return 0;
    return (double)(crossings - 1) * rate / (double)(last - first);
}

// Writes packets of one stream into a NUT file (ffmpeg's own container
// takes every codec, so ffmpeg can read what the encoders made).
class PacketWriter {
public:
    PacketWriter(const std::string &path, const AVCodecContext *enc)
    {
        if (avformat_alloc_output_context2(&ctx_, nullptr, "nut", path.c_str()) < 0)
            return;
        AVStream *st = avformat_new_stream(ctx_, nullptr);
        avcodec_parameters_from_context(st->codecpar, enc);
        st->time_base = enc->time_base;
        tb_ = enc->time_base;
        if (avio_open(&ctx_->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(ctx_, nullptr) < 0) {
            avformat_free_context(ctx_);
            ctx_ = nullptr;
            return;
        }
        tb_ = st->time_base;
        enc_tb_ = enc->time_base;
    }
    ~PacketWriter() { close(); }
    bool ok() const { return ctx_ != nullptr; }
    // pts and duration in the encoder's time base.
    void write(const uint8_t *data, int len, int64_t pts, int64_t duration, bool key)
    {
        if (!ctx_)
            return;
        AVPacket *pkt = av_packet_alloc();
        av_new_packet(pkt, len);
        memcpy(pkt->data, data, len);
        pkt->pts = pkt->dts = av_rescale_q(pts, enc_tb_, tb_);
        pkt->duration = av_rescale_q(duration, enc_tb_, tb_);
        pkt->flags = key ? AV_PKT_FLAG_KEY : 0;
        av_interleaved_write_frame(ctx_, pkt);
        av_packet_free(&pkt);
    }
    void close()
    {
        if (!ctx_)
            return;
        av_write_trailer(ctx_);
        avio_closep(&ctx_->pb);
        avformat_free_context(ctx_);
        ctx_ = nullptr;
    }

private:
    AVFormatContext *ctx_ = nullptr;
    AVRational tb_{1, 1};
    AVRational enc_tb_{1, 1};
};

// One "key=value" per line from ffprobe's default writer, for one entry kind.
inline std::vector<std::string> probe_values(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    oztest::RunResult r = oztest::run(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t nl = r.out.find('\n', pos);
        if (nl == std::string::npos)
            nl = r.out.size();
        std::string line = r.out.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            out.push_back(line);
        pos = nl + 1;
    }
    return out;
}

// `ffmpeg -v error ... -f null -`: exit code 0, nothing on stderr; returns
// the video frames ffmpeg decoded (from its progress report).
inline int ffmpeg_decode_frames(const std::vector<std::string> &input_args)
{
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-progress", "pipe:1"};
    argv.insert(argv.end(), input_args.begin(), input_args.end());
    argv.insert(argv.end(), {"-f", "null", "-"});
    oztest::RunResult r = oztest::run(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    size_t pos = r.out.rfind("\nframe=");
    return pos == std::string::npos ? -1 : atoi(r.out.c_str() + pos + 7);
}

inline std::string bytes_str(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

} // namespace mediatest
