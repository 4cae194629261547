// Video encoder and decoder against ffprobe/ffmpeg: sizes, forced key
// frames, parameter sets per subscriber, upright pictures from bottom-up
// sources, and our decoder on our own streams.

#include "streaming/media/video_codec.h"

#include <algorithm>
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

// A still stretch of an H.264 stream: its first repeat is encoded (the
// encoder keeps its rate budget), every later one that is not due as a key
// frame goes out as a picture of skipped macroblocks (a few bytes), ffmpeg
// decodes the whole stream without a complaint, each skipped picture is
// pixel for pixel the picture decoded before it, and the encoder's own
// pictures after the stretch decode exactly as they do in a stream that
// never had the skipped ones (their renumbering changes nothing else). The
// stretch from 23 to 30 crosses the key frame at 25, which is encoded.
TEST(VideoEncoder, RepeatedPicturesGoOutAsSkippedPictures)
{
    constexpr int w = 320, h = 240, total = 36;
    auto repeat = [](int i) { return (i >= 6 && i <= 15) || (i >= 23 && i <= 30); };
    auto skipped = [&](int i) { return repeat(i) && repeat(i - 1) && i != 25; };
    std::vector<uint8_t> texture((size_t)w * 2 * h * 4);
    uint32_t seed = 3;
    for (size_t i = 0; i < texture.size(); i++) {
        seed = seed * 1664525u + 1013904223u;
        texture[i] = (i % 4 == 3) ? 255 : (uint8_t)((i / 4 % (2 * w)) / 3 + ((seed >> 24) & 0x3f));
    }
    int shown = 0;
    auto picture = [&](int i) {
        AVFrame *f = av_frame_alloc();
        f->format = AV_PIX_FMT_BGRA;
        f->width = w;
        f->height = h;
        f->data[0] = texture.data() + (size_t)(shown * 8 % w) * 4;
        f->linesize[0] = 2 * w * 4;
        f->pts = i;
        return f;
    };

    std::vector<Packet> pkts, reference;
    CVideoEncoder enc, ref;
    VIDEO_ENC_PARAMS p = params(VIDEO_CODEC_H264, w, h, 25, false);
    p.bitrate = 1000;
    ASSERT_TRUE(enc.init(&p));
    ASSERT_TRUE(ref.init(&p));
    enc.addCallback(collect, &pkts);
    ref.addCallback(collect, &reference);
    std::vector<size_t> sizes;
    int ref_pictures = 0;
    for (int i = 0; i < total; i++) {
        size_t before = pkts.size();
        if (repeat(i)) {
            ASSERT_EQ(enc.encodeRepeat(), 1);
        } else {
            shown++;
            AVFrame *f = picture(i);
            ASSERT_TRUE(enc.convertSlot(f, i % 2));
            ASSERT_EQ(enc.encodeSlot(i % 2), 1);
            av_frame_free(&f);
        }
        // The reference encodes what the encoder encodes of the first two
        // stretches: every picture but the skipped ones.
        if (i < 23 && !skipped(i)) {
            AVFrame *f = picture(i);
            int ok = ref.encode(f);
            av_frame_free(&f);
            ASSERT_EQ(ok, 1);
            ref_pictures++;
        }
        ASSERT_EQ(pkts.back().info, 1);
        sizes.push_back(pkts.size() > before ? pkts.back().data.size() : 0);
    }
    ASSERT_EQ(enc.encode(nullptr), 1);
    ASSERT_EQ(ref.encode(nullptr), 1);
    for (int i = 0; i < total; i++) {
        if (skipped(i)) {
            EXPECT_LT(sizes[i], 32u) << "picture " << i;
        }
    }
    EXPECT_GT(sizes[25], 1000u) << "the key frame in the still stretch is encoded";

    oztest::TempDir dir;
    oztest::write_file(dir.file("s.h264"), elementary_stream(pkts));
    oztest::write_file(dir.file("r.h264"), elementary_stream(reference));
    oztest::RunResult r = oztest::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "h264", "-i", dir.file("s.h264"),
                                       "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "") << "ffmpeg found faults in the stream";
    const size_t pic = (size_t)w * h * 3;
    ASSERT_EQ(r.out.size(), pic * total);
    std::string want = ffmpeg_rgb(dir.file("r.h264"), "h264");
    ASSERT_EQ(want.size(), pic * ref_pictures);
    auto decoded = [&](int i) { return r.out.substr(pic * i, pic); };
    int k = 0;
    for (int i = 0; i < total; i++) {
        if (skipped(i)) {
            EXPECT_TRUE(decoded(i) == decoded(i - 1)) << "skipped picture " << i;
        } else if (i < 23) {
            EXPECT_TRUE(decoded(i) == want.substr(pic * k++, pic)) << "encoded picture " << i;
        }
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
