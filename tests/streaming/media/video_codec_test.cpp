// Video encoder and decoder against ffprobe/ffmpeg: sizes, forced key
// frames, parameter sets per subscriber, upright pictures from bottom-up
// sources, and our decoder on our own streams.

#include "streaming/media/video_codec.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "media_test_util.h"
#include "oz_test.h"

using namespace mediatest;

// libx265 keeps a few filter buffers after its encoder closes; the
// address-sanitizer build would otherwise fail every H.265 test on them.
extern "C" const char *__lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace {

constexpr int W = 160, H = 120;

struct Packet {
    std::vector<uint8_t> data;
    int info;
};

void collect(uint8_t *data, int len, int info, void *user)
{
    ((std::vector<Packet> *)user)->push_back({std::vector<uint8_t>(data, data + len), info});
}

struct VideoCase {
    int codec;
    const char *raw_format;     // ffmpeg demuxer of the elementary stream
    const char *name;
};

const VideoCase kCodecs[] = {
    {VIDEO_CODEC_H264, "h264", "h264"},
    {VIDEO_CODEC_H265, "hevc", "h265"},
    {VIDEO_CODEC_MP4, "m4v", "mpeg4"},
    {VIDEO_CODEC_JPEG, "mjpeg", "mjpeg"},
};

// Wraps caller memory as a frame, as the capture classes do.
AVFrame *wrap_bgra(std::vector<uint8_t> &px, int w, int h, int64_t pts)
{
    AVFrame *f = av_frame_alloc();
    f->format = AV_PIX_FMT_BGRA;
    f->width = w;
    f->height = h;
    f->data[0] = px.data();
    f->linesize[0] = w * 4;
    f->pts = pts;
    return f;
}

VIDEO_ENC_PARAMS params(int codec, int w, int h, double fps, bool bottom_up = true)
{
    return VIDEO_ENC_PARAMS{w, h, AV_PIX_FMT_BGRA, bottom_up ? 1 : 0, codec, w, h, fps, 0, 0, 0};
}

std::string elementary_stream(const std::vector<Packet> &pkts)
{
    std::string es;
    for (const Packet &p : pkts)
        es.append(p.data.begin(), p.data.end());
    return es;
}

// RGB24 pictures of a stream decoded by ffmpeg.
std::string ffmpeg_rgb(const std::string &file, const char *format)
{
    oztest::RunResult r = oztest::run({"ffmpeg", "-nostdin", "-v", "error", "-f", format, "-i", file, "-fps_mode",
                                       "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

struct DecodedPictures {
    std::vector<std::vector<uint8_t>> rgb;
    int width = 0, height = 0;
};

int keep_rgb(AVFrame *frame, void *user)
{
    DecodedPictures *d = (DecodedPictures *)user;
    d->width = frame->width;
    d->height = frame->height;
    std::vector<uint8_t> rgb((size_t)frame->width * frame->height * 3);
    SwsContext *sws = sws_getContext(frame->width, frame->height, (AVPixelFormat)frame->format, frame->width,
                                     frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    uint8_t *dst[1] = {rgb.data()};
    int dst_stride[1] = {frame->width * 3};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dst_stride);
    sws_freeContext(sws);
    d->rgb.push_back(std::move(rgb));
    return 0;
}

} // namespace

class VideoCodecTest : public ::testing::TestWithParam<VideoCase> {};

// 60 bottom-up BGRA pictures at 25 fps: ffprobe sees the size and key
// frames at 0, 25 and 50, ffmpeg's pictures are upright, and our decoder
// (hardware attempt first, none here) agrees.
TEST_P(VideoCodecTest, BottomUpPicturesEncodeUprightWithKeyFramesEverySecond)
{
    const VideoCase &c = GetParam();
    std::vector<Packet> pkts;
    CVideoEncoder enc;
    VIDEO_ENC_PARAMS p = params(c.codec, W, H, 25);
    ASSERT_TRUE(enc.init(&p));
    enc.addCallback(collect, &pkts);
    std::vector<uint8_t> px = bgra_picture(W, H, true);
    for (int i = 0; i < 60; i++) {
        AVFrame *f = wrap_bgra(px, W, H, i);
        ASSERT_EQ(enc.encode(f), 1);
        av_frame_free(&f);
    }
    ASSERT_EQ(enc.encode(nullptr), 1);

    oztest::TempDir dir;
    std::string file = dir.file(std::string("out.") + c.name);
    oztest::write_file(file, elementary_stream(pkts));

    std::vector<std::string> frames = probe_values(
        {"-f", c.raw_format, "-show_entries", "frame=key_frame,width,height", "-of", "csv=p=0", file});
    ASSERT_EQ(frames.size(), 60u);
    for (size_t i = 0; i < frames.size(); i++) {
        bool key = i % 25 == 0 || c.codec == VIDEO_CODEC_JPEG;
        // key_frame,width,height (side data may follow)
        EXPECT_EQ(frames[i].substr(0, 9), std::string(key ? "1" : "0") + ",160,120") << c.name << " frame " << i;
    }

    std::string rgb = ffmpeg_rgb(file, c.raw_format);
    ASSERT_EQ(rgb.size(), (size_t)W * H * 3 * 60);
    expect_quadrants((const uint8_t *)rgb.data() + (size_t)W * H * 3 * 30, W, H, std::string("ffmpeg ") + c.name);

    CVideoDecoder dec;
    ASSERT_TRUE(dec.init(video_codec_to_avcodec_id(c.codec), nullptr, 0));
    EXPECT_FALSE(dec.isHardware());
    DecodedPictures out;
    dec.setCallback(keep_rgb, &out);
    // As a receiver does, parameter sets travel with the packet they precede.
    std::vector<uint8_t> au;
    for (const Packet &pk : pkts) {
        au.insert(au.end(), pk.data.begin(), pk.data.end());
        if (pk.info == 0)
            continue;
        EXPECT_EQ(dec.decodeData(au.data(), (int)au.size(), 0), 1);
        au.clear();
    }
    dec.uninit();
    ASSERT_EQ(out.rgb.size(), 60u) << c.name;
    EXPECT_EQ(out.width, W);
    EXPECT_EQ(out.height, H);
    expect_quadrants(out.rgb[45].data(), W, H, std::string("ours ") + c.name);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoCodecTest, ::testing::ValuesIn(kCodecs),
                         [](const auto &info) { return std::string(info.param.name); });

// Parameter sets: a subscriber gets them before its first packet (even a
// late one, before a non-key packet) and everyone gets them again before
// each IDR, which a forced key frame is.
TEST(VideoEncoder, ParameterSetsBeforeFirstPacketAndEveryKeyFrame)
{
    for (int codec : {VIDEO_CODEC_H264, VIDEO_CODEC_H265}) {
        std::vector<Packet> early, late;
        CVideoEncoder enc;
        VIDEO_ENC_PARAMS p = params(codec, W, H, 10, false);
        ASSERT_TRUE(enc.init(&p));
        enc.addCallback(collect, &early);
        enc.addCallback(collect, &early);   // the same pair again: still one entry
        std::vector<uint8_t> px = bgra_picture(W, H, false);
        for (int i = 0; i < 25; i++) {
            if (i == 13)
                enc.addCallback(collect, &late);
            AVFrame *f = wrap_bgra(px, W, H, i);
            ASSERT_EQ(enc.encode(f), 1);
            av_frame_free(&f);
        }
        AVCodecContext *ctx = enc.getCodecContext();
        std::vector<uint8_t> extradata(ctx->extradata, ctx->extradata + ctx->extradata_size);

        // early: ps, 10 packets, ps, 10 packets, ps, 5 packets.
        ASSERT_EQ(early.size(), 28u) << codec;
        for (size_t i = 0; i < early.size(); i++) {
            bool ps = i == 0 || i == 11 || i == 22;
            EXPECT_EQ(early[i].info, ps ? 0 : 1) << codec << " item " << i;
            if (ps) {
                EXPECT_EQ(early[i].data, extradata);
            }
        }
        // late: ps then frame 13 (not a key frame), ... ps before frame 20.
        ASSERT_EQ(late.size(), 14u) << codec;
        EXPECT_EQ(late[0].info, 0);
        EXPECT_EQ(late[1].data, early[15].data);
        EXPECT_EQ(late[8].info, 0);

        enc.delCallback(collect, &early);
        AVFrame *f = wrap_bgra(px, W, H, 25);
        enc.encode(f);
        av_frame_free(&f);
        EXPECT_EQ(early.size(), 28u);
        EXPECT_EQ(late.size(), 15u);
    }
}

// Pictures of changing size (a window being resized) all leave at the
// destination size, still the right way round.
TEST(VideoEncoder, ScalesChangingSourceSizesToTheDestination)
{
    std::vector<Packet> pkts;
    CVideoEncoder enc;
    VIDEO_ENC_PARAMS p = params(VIDEO_CODEC_H264, W, H, 25, false);
    ASSERT_TRUE(enc.init(&p));
    enc.addCallback(collect, &pkts);
    const int sizes[][2] = {{320, 240}, {96, 64}, {160, 120}, {322, 250}};
    for (int i = 0; i < 8; i++) {
        int w = sizes[i % 4][0], h = sizes[i % 4][1];
        std::vector<uint8_t> px = bgra_picture(w, h, false);
        AVFrame *f = wrap_bgra(px, w, h, i);
        ASSERT_EQ(enc.encode(f), 1);
        av_frame_free(&f);
    }
    enc.encode(nullptr);
    oztest::TempDir dir;
    oztest::write_file(dir.file("s.h264"), elementary_stream(pkts));
    std::string rgb = ffmpeg_rgb(dir.file("s.h264"), "h264");
    ASSERT_EQ(rgb.size(), (size_t)W * H * 3 * 8);
    for (int i = 0; i < 8; i++)
        expect_quadrants((const uint8_t *)rgb.data() + (size_t)W * H * 3 * i, W, H, "frame " + std::to_string(i));
}

// A repeat is the last converted picture encoded again: the stream keeps
// its rhythm (key frames count repeats), and decodes to that picture even
// though the caller's buffer has changed since.
TEST(VideoEncoder, RepeatEncodesTheLastConvertedPictureAgain)
{
    std::vector<Packet> pkts;
    CVideoEncoder enc;
    VIDEO_ENC_PARAMS p = params(VIDEO_CODEC_H264, W, H, 10, false);
    ASSERT_TRUE(enc.init(&p));
    enc.addCallback(collect, &pkts);
    EXPECT_EQ(enc.encodeRepeat(), 0) << "nothing to repeat yet";
    std::vector<uint8_t> px = bgra_picture(W, H, false);
    AVFrame *f = wrap_bgra(px, W, H, AV_NOPTS_VALUE);
    ASSERT_EQ(enc.encode(f), 1);
    av_frame_free(&f);
    std::fill(px.begin(), px.end(), 0);
    for (int i = 1; i < 25; i++)
        ASSERT_EQ(enc.encodeRepeat(), 1);
    ASSERT_EQ(enc.encode(nullptr), 1);

    oztest::TempDir dir;
    oztest::write_file(dir.file("r.h264"), elementary_stream(pkts));
    std::vector<std::string> frames =
        probe_values({"-f", "h264", "-show_entries", "frame=key_frame", "-of", "csv=p=0", dir.file("r.h264")});
    ASSERT_EQ(frames.size(), 25u);
    for (size_t i = 0; i < frames.size(); i++)
        EXPECT_EQ(frames[i].substr(0, 1), i % 10 == 0 ? "1" : "0") << "frame " << i;
    std::string rgb = ffmpeg_rgb(dir.file("r.h264"), "h264");
    ASSERT_EQ(rgb.size(), (size_t)W * H * 3 * 25);
    expect_quadrants((const uint8_t *)rgb.data() + (size_t)W * H * 3 * 24, W, H, "the last repeat");
}

// A detailed picture (noise in two blocks of five) scrolling 24 pixels a
// frame, the kind of screen that average rate control alone sends at three
// to five times the rate: over ten seconds of ticks the stream holds the
// configured rate within 10 %, for both codecs that have rate control, also
// when every fourth tick repeats the picture before (as a source a little
// slower than the capture makes it): those ticks cost next to nothing, and
// their share of the rate goes to the others.
TEST(VideoEncoder, DetailedScreenHoldsTheConfiguredBitRate)
{
    constexpr int w = 640, h = 360, fps = 25, kbps = 300, seconds = 10;
    std::vector<uint8_t> texture((size_t)w * 2 * h * 4);
    uint32_t seed = 7;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < 2 * w; x++) {
            uint8_t *px = &texture[((size_t)y * 2 * w + x) * 4];
            seed = seed * 1664525u + 1013904223u;
            bool noisy = ((x / 32) * 7 + (y / 32) * 3) % 5 < 2;
            px[0] = noisy ? (uint8_t)(seed >> 8) : (uint8_t)(x / 5);
            px[1] = noisy ? (uint8_t)(seed >> 16) : (uint8_t)(y / 2);
            px[2] = noisy ? (uint8_t)(seed >> 24) : (uint8_t)(((x / 16 + y / 16) & 1) ? 200 : 40);
            px[3] = 255;
        }
    for (int codec : {VIDEO_CODEC_H264, VIDEO_CODEC_H265}) {
        for (int repeat_every : {0, 4}) {
            std::vector<Packet> pkts;
            CVideoEncoder enc;
            VIDEO_ENC_PARAMS p = params(codec, w, h, fps, false);
            p.bitrate = kbps;
            ASSERT_TRUE(enc.init(&p));
            enc.addCallback(collect, &pkts);
            int shown = 0;
            for (int i = 0; i < fps * seconds; i++) {
                if (repeat_every && i % repeat_every == repeat_every - 1) {
                    ASSERT_EQ(enc.encodeRepeat(), 1);
                    continue;
                }
                AVFrame *f = av_frame_alloc();
                f->format = AV_PIX_FMT_BGRA;
                f->width = w;
                f->height = h;
                f->data[0] = texture.data() + (size_t)((shown++ * 24) % w) * 4;
                f->linesize[0] = 2 * w * 4;
                f->pts = AV_NOPTS_VALUE;
                bool converted = enc.convertSlot(f, i % 2);
                av_frame_free(&f);
                ASSERT_TRUE(converted);
                ASSERT_EQ(enc.encodeSlot(i % 2), 1);
            }
            ASSERT_EQ(enc.encode(nullptr), 1);
            double bytes = 0;
            for (const Packet &pk : pkts)
                bytes += pk.info == 1 ? (double)pk.data.size() : 0.0;
            double got_kbps = bytes * 8 / seconds / 1000;
            EXPECT_LE(got_kbps, kbps * 1.1) << "codec " << codec << ", repeats " << repeat_every;
            EXPECT_GE(got_kbps, kbps * 0.9) << "codec " << codec << ", repeats " << repeat_every;
        }
    }
}

// Skipped pictures among the encoder's own, as its still stretches make
// them: each decodes pixel for pixel as the picture before it, ffmpeg
// decodes the whole stream without a complaint, and the encoder's pictures
// after them, renumbered, decode exactly as in the stream without them.
// Stretches follow the first picture, an ordinary one, the last one before
// a key frame and the key frame itself.
TEST(VideoEncoder, SkippedPicturesLeaveTheEncodersPicturesAsTheyWere)
{
    constexpr int w = 320, h = 240, total = 36;
    auto skips_after = [](int k) { return k == 0 ? 3 : k == 6 ? 10 : k == 24 ? 4 : k == 25 ? 5 : 0; };
    std::vector<uint8_t> texture((size_t)w * 2 * h * 4);
    uint32_t seed = 3;
    for (size_t i = 0; i < texture.size(); i++) {
        seed = seed * 1664525u + 1013904223u;
        texture[i] = (i % 4 == 3) ? 255 : (uint8_t)((i / 4 % (2 * w)) / 3 + ((seed >> 24) & 0x3f));
    }
    std::vector<Packet> reference;
    CVideoEncoder enc;
    VIDEO_ENC_PARAMS p = params(VIDEO_CODEC_H264, w, h, 25, false);
    p.bitrate = 1000;
    ASSERT_TRUE(enc.init(&p));
    enc.addCallback(collect, &reference);
    for (int k = 0; k < total; k++) {
        AVFrame *f = av_frame_alloc();
        f->format = AV_PIX_FMT_BGRA;
        f->width = w;
        f->height = h;
        f->data[0] = texture.data() + (size_t)(k * 8 % w) * 4;
        f->linesize[0] = 2 * w * 4;
        f->pts = k;
        ASSERT_TRUE(enc.convertSlot(f, k % 2));
        av_frame_free(&f);
        ASSERT_EQ(enc.encodeSlot(k % 2), 1);
    }
    ASSERT_EQ(enc.encode(nullptr), 1);

    H264_SKIP skip;
    AVCodecContext *ctx = enc.getCodecContext();
    h264_skip_setup(&skip, ctx->extradata, ctx->extradata_size);
    ASSERT_TRUE(skip.usable);
    EXPECT_EQ(h264_skip_next(&skip), nullptr) << "nothing to repeat before the first picture";
    std::string stream;
    std::vector<int> from;    // per picture of the stream: the encoder's picture shown, -1 for a skipped one
    std::vector<uint8_t> renumbered;
    int k = 0;
    for (const Packet &pk : reference) {
        if (pk.info == 0) {
            stream.append(pk.data.begin(), pk.data.end());
            continue;
        }
        int len = 0;
        const uint8_t *data = h264_skip_pass(&skip, pk.data.data(), (int)pk.data.size(), &renumbered, &len);
        stream.append((const char *)data, (size_t)len);
        from.push_back(k);
        for (int i = 0; i < skips_after(k); i++) {
            const std::vector<uint8_t> *sk = h264_skip_next(&skip);
            ASSERT_NE(sk, nullptr);
            EXPECT_LT(sk->size(), 32u);
            stream.append(sk->begin(), sk->end());
            from.push_back(-1);
        }
        k++;
    }
    ASSERT_EQ(k, total);

    oztest::TempDir dir;
    oztest::write_file(dir.file("s.h264"), stream);
    oztest::write_file(dir.file("r.h264"), elementary_stream(reference));
    oztest::RunResult r = oztest::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "h264", "-i", dir.file("s.h264"),
                                       "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "") << "ffmpeg found faults in the stream";
    const size_t pic = (size_t)w * h * 3;
    ASSERT_EQ(r.out.size(), pic * from.size());
    std::string want = ffmpeg_rgb(dir.file("r.h264"), "h264");
    ASSERT_EQ(want.size(), pic * total);
    for (size_t i = 0; i < from.size(); i++) {
        std::string got = r.out.substr(pic * i, pic);
        if (from[i] < 0) {
            EXPECT_TRUE(got == r.out.substr(pic * (i - 1), pic)) << "skipped picture " << i;
        } else {
            EXPECT_TRUE(got == want.substr(pic * from[i], pic)) << "encoder picture " << from[i];
        }
    }
}

namespace {

// A screen of text beside a photograph, twice the width so that it can
// scroll: dark strokes in character cells on white on the left, smooth
// colour with fine grain on the right.
std::vector<uint8_t> text_and_photo(int w, int h)
{
    std::vector<uint8_t> px((size_t)w * h * 4);
    uint32_t seed = 11;
    auto rnd = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = &px[((size_t)y * w + x) * 4];
            if (x % (w / 2) < w / 4) {
                // A glyph: a stem and two bars placed by a hash of its
                // cell; one cell in six is a space.
                int cx = x % 7, cy = y % 12;
                uint32_t g = (uint32_t)((x / 7) * 2654435761u ^ (y / 12) * 40503u);
                g ^= g >> 15;
                int stem = 1 + (int)(g >> 3) % 3, bar = 2 + (int)(g >> 5) % 8, bar2 = 2 + (int)(g >> 9) % 8;
                bool ink = g % 6 != 0 && cx < 5 && cy >= 2 && cy < 10 &&
                           (cx == stem || cy == bar || (cy == bar2 && cx >= 2));
                uint8_t v = ink ? 20 : 250;
                p[0] = p[1] = p[2] = v;
            } else {
                int grain = (int)(rnd() % 9) - 4;
                p[0] = (uint8_t)std::clamp(128 + (int)(90 * std::sin(x * 0.031 + y * 0.017)) + grain, 0, 255);
                p[1] = (uint8_t)std::clamp(110 + (int)(80 * std::cos(y * 0.043)) + grain, 0, 255);
                p[2] = (uint8_t)std::clamp(150 + (int)(70 * std::sin((x + y) * 0.023)) + grain, 0, 255);
            }
            p[3] = 255;
        }
    return px;
}

// PSNR of an RGB24 picture against the RGB of a BGRA one (stride in pixels).
double psnr_rgb(const uint8_t *rgb, const uint8_t *bgra, int w, int h, int stride)
{
    double se = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) {
                double d =
                    (double)rgb[((size_t)y * w + x) * 3 + c] - (double)bgra[((size_t)y * stride + x) * 4 + 2 - c];
                se += d * d;
            }
    double mse = se / ((double)w * h * 3);
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

} // namespace

// A picture of text and a photograph that comes after 4 s of fast
// scrolling and then stands, its first encoding coarse for want of rate
// (and the encoder's rate control used to a busy screen), either wholly
// still or with a cursor that blinks twice a second. Over the next 8 s it
// sharpens (the picture shown at the end is far closer to the source than
// the first one shown) and then costs little: every repeat of the last 3 s
// is a skipped picture of a few bytes (after a blink, once its first repeat
// is encoded: a small change leaves nothing to refine) while key frames
// come on schedule, and a wholly still picture decodes the same all along;
// the stream stays within its rate; a scroll after the stretch decodes as
// well as the one before it (the pictures after the repeated key frame
// predict from what the players show).
TEST(VideoEncoder, StillPictureSharpensThenRepeatsCheaply)
{
    constexpr int w = 640, h = 360, fps = 25, kbps = 300, seconds = 8, before = 4 * fps, still = seconds * fps;
    constexpr int after = 12, total = before + still + after, blink = 12;
    std::vector<uint8_t> texture = text_and_photo(2 * w, h), cursor = texture;
    for (int y = 48; y < 64; y++)
        for (int x = 40; x < 48; x++)
            memset(&cursor[((size_t)y * 2 * w + x) * 4], 0, 3);
    // Scrolling far away first, then a jump to the still picture: its first
    // encoding has little of the rate left.
    auto offset = [&](int tick) {
        if (tick < before)
            return w / 2 + (before - tick) * 24 % (w / 2);
        return tick < before + still ? 0 : (tick - before - still + 1) * 8;
    };
    for (bool blinking : {false, true}) {
        SCOPED_TRACE(blinking ? "blinking cursor" : "still");
        auto blinks = [&](int t) { return blinking && t > before && t < before + still && (t - before) % blink == 0; };
        auto source = [&](int t) {
            bool on = blinking && t > before && t < before + still && (t - before) / blink % 2 == 1;
            return (on ? cursor : texture).data() + (size_t)offset(t) * 4;
        };
        std::vector<Packet> pkts;
        CVideoEncoder enc;
        VIDEO_ENC_PARAMS p = params(VIDEO_CODEC_H264, w, h, fps, false);
        p.bitrate = kbps;
        ASSERT_TRUE(enc.init(&p));
        enc.addCallback(collect, &pkts);
        std::vector<size_t> sizes;
        for (int t = 0; t < total; t++) {
            size_t n = pkts.size();
            if (t > before && t < before + still && !blinks(t)) {
                ASSERT_EQ(enc.encodeRepeat(), 1);
            } else {
                AVFrame *f = av_frame_alloc();
                f->format = AV_PIX_FMT_BGRA;
                f->width = w;
                f->height = h;
                f->data[0] = (uint8_t *)source(t);
                f->linesize[0] = 2 * w * 4;
                f->pts = AV_NOPTS_VALUE;
                ASSERT_TRUE(enc.convertSlot(f, t % 2));
                av_frame_free(&f);
                ASSERT_EQ(enc.encodeSlot(t % 2), 1);
            }
            size_t bytes = 0;
            for (size_t i = n; i < pkts.size(); i++)
                bytes += pkts[i].info == 1 ? pkts[i].data.size() : 0;
            sizes.push_back(bytes);
        }
        ASSERT_EQ(enc.encode(nullptr), 1);

        oztest::TempDir dir;
        oztest::write_file(dir.file("still.h264"), elementary_stream(pkts));
        oztest::RunResult r = oztest::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "h264", "-i",
                                           dir.file("still.h264"), "-fps_mode", "passthrough", "-f", "rawvideo",
                                           "-pix_fmt", "rgb24", "-"});
        EXPECT_EQ(r.err, "") << "ffmpeg found faults in the stream";
        const size_t pic = (size_t)w * h * 3;
        ASSERT_EQ(r.out.size(), pic * total);
        auto psnr = [&](int t) { return psnr_rgb((const uint8_t *)r.out.data() + pic * t, source(t), w, h, 2 * w); };
        double first = psnr(before), last = psnr(before + still - 1);
        EXPECT_GE(last, first + 5) << "first " << first << " dB, last " << last << " dB";

        double still_bytes = 0;
        for (int t = before; t < before + still; t++) {
            still_bytes += (double)sizes[t];
            if (t < before + still - 3 * fps)
                continue;
            if (!blinking) {
                EXPECT_TRUE(r.out.compare(pic * t, pic, r.out, pic * (before + still - 1), pic) == 0) << "tick " << t;
            }
            if (t % fps == 0) {
                EXPECT_GT(sizes[t], 1000u) << "key frame at tick " << t;
            } else if (!blinks(t) && !blinks(t - 1)) {
                EXPECT_LT(sizes[t], 32u) << "tick " << t;
            }
        }
        EXPECT_LE(still_bytes * 8 / 1000 / seconds, kbps * 1.1);
        double scroll_before = 99, scroll_after = 99;
        for (int t = 4; t < before; t++)
            scroll_before = std::min(scroll_before, psnr(t));
        for (int t = before + still; t < total; t++)
            scroll_after = std::min(scroll_after, psnr(t));
        EXPECT_GE(scroll_after, scroll_before - 1) << "scrolling before " << scroll_before << " dB";
    }
}

static std::atomic<int> g_first_hooks{0};
static void count_first_hook() { g_first_hooks++; }

// While nobody subscribes, pictures are not sent but the first one is kept
// as a key frame (a still picture keeps it; changes make a new one only
// once per key-frame interval), and the first subscriber gets it the
// moment it subscribes, parameter sets first. The stream it then receives
// decodes without a fault from that key frame on.
TEST(VideoEncoder, KeepsAKeyFrameForTheFirstSubscriber)
{
    for (int codec : {VIDEO_CODEC_H264, VIDEO_CODEC_H265}) {
        CVideoEncoder enc;
        VIDEO_ENC_PARAMS p = params(codec, W, H, 10, false);
        ASSERT_TRUE(enc.init(&p));
        g_first_hooks = 0;
        EXPECT_FALSE(enc.firstPictureOut(count_first_hook));
        std::vector<uint8_t> px = bgra_picture(W, H, false), dark(px.size(), 0);
        AVFrame *f = wrap_bgra(px, W, H, AV_NOPTS_VALUE);
        AVFrame *d = wrap_bgra(dark, W, H, AV_NOPTS_VALUE);
        ASSERT_TRUE(enc.convertSlot(f, 0));
        ASSERT_EQ(enc.encodeSlot(0), 1);
        // The one waiting for the first picture heard of it once, and is
        // not called again for later ones.
        EXPECT_TRUE(enc.firstPictureOut(count_first_hook));
        EXPECT_EQ(g_first_hooks.load(), 1);
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(enc.encodeRepeat(), 1);
        // A change within the key-frame interval keeps the first picture.
        ASSERT_TRUE(enc.convertSlot(d, 1));
        ASSERT_EQ(enc.encodeSlot(1), 1);

        std::vector<Packet> pkts;
        enc.addCallback(collect, &pkts);
        ASSERT_EQ(pkts.size(), 2u) << codec;
        EXPECT_EQ(pkts[0].info, 0);
        EXPECT_EQ(pkts[1].info, 1);
        bool h265 = codec == VIDEO_CODEC_H265;
        EXPECT_TRUE(media_is_key_type(media_scan_packet(pkts[1].data.data(), (int)pkts[1].data.size(), h265).vcl_type,
                                      h265));
        for (int i = 0; i < 4; i++) {
            ASSERT_TRUE(enc.convertSlot(i % 2 ? f : d, i % 2));
            ASSERT_EQ(enc.encodeSlot(i % 2), 1);
        }
        ASSERT_EQ(enc.encodeRepeat(), 1);
        av_frame_free(&f);
        av_frame_free(&d);
        ASSERT_EQ(enc.encode(nullptr), 1);
        ASSERT_EQ(pkts.size(), 7u) << codec;

        oztest::TempDir dir;
        oztest::write_file(dir.file("k.es"), elementary_stream(pkts));
        const char *format = h265 ? "hevc" : "h264";
        oztest::RunResult r = oztest::run({"ffmpeg", "-nostdin", "-v", "error", "-f", format, "-i", dir.file("k.es"),
                                           "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        EXPECT_EQ(r.err, "") << codec;
        ASSERT_EQ(r.out.size(), (size_t)W * H * 3 * 6) << codec;
        expect_quadrants((const uint8_t *)r.out.data(), W, H, "the kept key frame");
        expect_quadrants((const uint8_t *)r.out.data() + (size_t)W * H * 3 * 5, W, H, "the repeat");
    }
}

// Size rounding, the computed bit rates, and rates below 1 fps (reachable
// from a URL) that must not make a zero key-frame interval.
TEST(VideoEncoder, DerivedSettings)
{
    struct Row {
        int codec, w, h;
        double fps;
        int kbps;
        int want_w, want_h;
        int64_t want_bitrate;
        int want_gop;
    } rows[] = {
        {VIDEO_CODEC_H264, 1920, 1080, 25, 0, 1920, 1080, 2262108, 25},
        {VIDEO_CODEC_H264, 640, 360, 25, 0, 640, 360, 276480, 25},
        {VIDEO_CODEC_H264, 640, 480, 25, 0, 640, 480, 335127, 25},
        {VIDEO_CODEC_JPEG, 640, 480, 25, 500, 640, 480, 500000, 25},
        {VIDEO_CODEC_H264, 1366, 767, 25, 1000, 1366, 766, 1000000, 25},
        {VIDEO_CODEC_MP4, 161, -121, 12.5, 300, 160, 120, 300000, 12},
        {VIDEO_CODEC_H264, 160, 120, 0.2, 100, 160, 120, 100000, 1},
        {VIDEO_CODEC_H264, 160, 120, 0, 100, 160, 120, 100000, 1},
    };
    for (const Row &r : rows) {
        CVideoEncoder enc;
        VIDEO_ENC_PARAMS p{r.w, r.h, AV_PIX_FMT_BGRA, 0, r.codec, r.w, r.h, r.fps, r.kbps, 0, 0};
        ASSERT_TRUE(enc.init(&p)) << r.w << "x" << r.h;
        EXPECT_EQ(enc.getWidth(), r.want_w);
        EXPECT_EQ(enc.getHeight(), r.want_h);
        EXPECT_EQ(enc.getBitRate(), r.want_bitrate) << r.w << "x" << r.h << "@" << r.fps;
        EXPECT_EQ(enc.getCodecContext()->gop_size, r.want_gop);
    }

    // Below 1 fps every picture is a key frame.
    std::vector<Packet> pkts;
    CVideoEncoder enc;
    VIDEO_ENC_PARAMS p = params(VIDEO_CODEC_H264, W, H, 0.5, false);
    p.bitrate = 100;
    ASSERT_TRUE(enc.init(&p));
    enc.addCallback(collect, &pkts);
    std::vector<uint8_t> px = bgra_picture(W, H, false);
    for (int i = 0; i < 3; i++) {
        AVFrame *f = wrap_bgra(px, W, H, i);
        ASSERT_EQ(enc.encode(f), 1);
        av_frame_free(&f);
    }
    int params_sent = 0;
    for (const Packet &pk : pkts)
        params_sent += pk.info == 0;
    EXPECT_EQ(params_sent, 3);
}

// The H.264 profile and key-frame interval asked for are what the stream
// carries: ultrafast alone is Constrained Baseline, Main takes CABAC, High
// the 8x8 transform; a key frame every 10 pictures at 25 fps.
TEST(VideoEncoder, ProfileAndKeyFrameIntervalAsAsked)
{
    const struct {
        int profile;
        const char *want;
    } rows[] = {
        {VIDEO_PROFILE_DEFAULT, "Constrained Baseline"},
        {VIDEO_PROFILE_BASELINE, "Constrained Baseline"},
        {VIDEO_PROFILE_MAIN, "Main"},
        {VIDEO_PROFILE_HIGH, "High"},
    };
    std::vector<uint8_t> px = bgra_picture(W, H, false);
    for (const auto &r : rows) {
        std::vector<Packet> pkts;
        CVideoEncoder enc;
        VIDEO_ENC_PARAMS p = params(VIDEO_CODEC_H264, W, H, 25, false);
        p.gop = 10;
        p.profile = r.profile;
        ASSERT_TRUE(enc.init(&p));
        enc.addCallback(collect, &pkts);
        for (int i = 0; i < 25; i++) {
            // A changing picture: every one is encoded.
            px[(size_t)i * 4] ^= 0xFF;
            AVFrame *f = wrap_bgra(px, W, H, i);
            ASSERT_EQ(enc.encode(f), 1);
            av_frame_free(&f);
        }
        ASSERT_EQ(enc.encode(nullptr), 1);
        oztest::TempDir dir;
        oztest::write_file(dir.file("p.h264"), elementary_stream(pkts));
        EXPECT_EQ(probe_values({"-f", "h264", "-show_entries", "stream=profile", "-of", "csv=p=0", dir.file("p.h264")}),
                  std::vector<std::string>{r.want});
        std::vector<std::string> frames =
            probe_values({"-f", "h264", "-show_entries", "frame=key_frame", "-of", "csv=p=0", dir.file("p.h264")});
        ASSERT_EQ(frames.size(), 25u) << r.want;
        for (size_t i = 0; i < frames.size(); i++)
            EXPECT_EQ(frames[i].substr(0, 1), i % 10 == 0 ? "1" : "0") << r.want << " frame " << i;
    }
}

TEST(VideoEncoder, SdpFmtpLines)
{
    std::vector<uint8_t> px = bgra_picture(W, H, false);
    for (int codec : {VIDEO_CODEC_H264, VIDEO_CODEC_H265, VIDEO_CODEC_MP4, VIDEO_CODEC_JPEG}) {
        CVideoEncoder enc;
        VIDEO_ENC_PARAMS p = params(codec, W, H, 25, false);
        ASSERT_TRUE(enc.init(&p));
        char line[500] = "";
        enc.getAuxSDPLine(line, sizeof(line), 96);
        std::string s = line;
        if (codec == VIDEO_CODEC_H264) {
            EXPECT_EQ(s.rfind("a=fmtp:96 packetization-mode=1;profile-level-id=", 0), 0u) << s;
            EXPECT_NE(s.find("sprop-parameter-sets="), std::string::npos) << s;
        } else if (codec == VIDEO_CODEC_H265) {
            EXPECT_NE(s.find("sprop-vps="), std::string::npos) << s;
            EXPECT_NE(s.find("sprop-pps="), std::string::npos) << s;
        } else {
            // MPEG-4 keeps its configuration in the stream, JPEG has none.
            EXPECT_EQ(s, "");
        }
        // The size given is a hard limit.
        char small[24];
        memset(small, 'x', sizeof(small));
        enc.getAuxSDPLine(small, 16, 96);
        if (codec == VIDEO_CODEC_H264 || codec == VIDEO_CODEC_H265) {
            EXPECT_EQ(strlen(small), 15u);
        }
        EXPECT_EQ(small[16], 'x');
    }
}

TEST(VideoEncoder, FailuresLeaveItUnopened)
{
    CVideoEncoder enc;
    VIDEO_ENC_PARAMS p = params(VIDEO_CODEC_NONE, W, H, 25);
    EXPECT_FALSE(enc.init(&p));
    EXPECT_FALSE(enc.init(nullptr));
    std::vector<uint8_t> px = bgra_picture(W, H, false);
    AVFrame *f = wrap_bgra(px, W, H, 0);
    EXPECT_EQ(enc.encode(f), 0);
    av_frame_free(&f);

    CVideoEncoder zero;
    p = params(VIDEO_CODEC_H264, 0, 0, 25);
    EXPECT_FALSE(zero.init(&p));
    CVideoEncoder ok;
    p = params(VIDEO_CODEC_H264, W, H, 25);
    ASSERT_TRUE(ok.init(&p));
    EXPECT_FALSE(ok.init(&p));   // no re-open

    CVideoDecoder dec;
    EXPECT_FALSE(dec.init(AV_CODEC_ID_NONE, nullptr, 0));
    EXPECT_EQ(dec.decodeData(px.data(), 100, 0), 0);
}
