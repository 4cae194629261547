// Audio encoder and decoder: a 1 kHz tone through every codec and back, with
// ffmpeg on the other side each way; frame gathering and its limits.

#include "streaming/media/audio_codec.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "media_test_util.h"
#include "oz_test.h"

using namespace mediatest;

namespace {

// One codec's row in both round-trip tests. A kbps of 0 names no bitrate and leaves the choice to
// the encoder; ffmpeg_encoder is used only when ffmpeg produces the input, and name labels
// failures and the test instances.
struct AudioCase {
    int codec;
    int rate;
    int channels;
    int kbps;
    const char *ffmpeg_encoder;
    const char *name;
};

const AudioCase kCodecs[] = {
    {AUDIO_CODEC_G711A, 8000, 1, 0, "pcm_alaw", "g711a"},
    {AUDIO_CODEC_G711U, 8000, 1, 0, "pcm_mulaw", "g711u"},
    {AUDIO_CODEC_G726, 8000, 1, 32, "g726", "g726"},
    {AUDIO_CODEC_G722, 16000, 1, 0, "g722", "g722"},
    {AUDIO_CODEC_AAC, 44100, 2, 0, "aac", "aac"},
    {AUDIO_CODEC_OPUS, 48000, 2, 0, "libopus", "opus"},
};

// The two vectors run in parallel: samples[i] is the sample count reported with packets[i]. Later
// code turns these counts into packet durations, so both must grow together.
struct Encoded {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int> samples;
};

// Encoder callback. The bytes are copied, so the packets can be examined after encode() has
// returned.
void collect(uint8_t *data, int len, int info, void *user)
{
    Encoded *e = (Encoded *)user;
    e->packets.emplace_back(data, data + len);
    e->samples.push_back(info);
}

// A capture-like source: 48 kHz float stereo in 10 ms frames.
void feed_tone(CAudioEncoder &enc, double seconds, int src_rate = 48000, int frame = 480)
{
    AVFrame *f = av_frame_alloc();
    // Format, rate, layout and sample count must be set before av_frame_get_buffer, which sizes
    // the allocation from them.
    f->format = AV_SAMPLE_FMT_FLT;
    f->sample_rate = src_rate;
    av_channel_layout_default(&f->ch_layout, 2);
    f->nb_samples = frame;
    ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
    int total = (int)(seconds * src_rate);
    // The sine phase is computed from n + i, the position in the whole signal, so the tone runs on
    // without a jump between frames. One second at 48000 Hz makes 100 frames of 480; a length that
    // is no multiple of the frame is rounded up to a whole one.
    for (int n = 0; n < total; n += frame) {
        float *s = (float *)f->data[0];
        for (int i = 0; i < frame; i++)
            s[2 * i] = s[2 * i + 1] = 0.5f * (float)std::sin(2 * M_PI * 1000.0 * (n + i) / src_rate);
        ASSERT_EQ(enc.encode(f), 1);
    }
    av_frame_free(&f);
}

struct Pcm {
    std::vector<int16_t> samples;   // interleaved
    int rate = 0;
    int channels = 0;
};

// Decoder callback that appends each frame to one buffer. Packed S16 keeps all channels in
// data[0], and nb_samples counts per channel, so the copy takes nb_samples * channels values: 1024
// stereo samples are 2048 values.
int keep_pcm(AVFrame *frame, void *user)
{
    Pcm *p = (Pcm *)user;
    EXPECT_EQ(frame->format, AV_SAMPLE_FMT_S16);
    p->rate = frame->sample_rate;
    p->channels = frame->ch_layout.nb_channels;
    const int16_t *s = (const int16_t *)frame->data[0];
    p->samples.insert(p->samples.end(), s, s + frame->nb_samples * p->channels);
    return 0;
}

} // namespace

// Empty fixture that only carries the parameter; each TEST_P below runs once for every row of
// kCodecs.
class AudioCodecTest : public ::testing::TestWithParam<AudioCase> {};

// Ours -> ffmpeg: a 48 kHz float stereo tone is resampled, encoded, put in a
// container and decoded by ffmpeg, which must hear 1 kHz at the codec's rate.
TEST_P(AudioCodecTest, FfmpegDecodesOurToneAtTheCodecRate)
{
    const AudioCase &c = GetParam();
    Encoded out;
    CAudioEncoder enc;
    // The first three values describe the frames fed in (48 kHz, stereo, packed float), the rest
    // what the encoder is to produce, so each row needs a conversion of rate, channels or sample
    // format.
    AUDIO_ENC_PARAMS p{48000, 2, AV_SAMPLE_FMT_FLT, c.codec, c.rate, c.channels, c.kbps, AV_SAMPLE_FMT_S16};
    ASSERT_TRUE(enc.init(&p)) << c.name;
    enc.addCallback(collect, &out);
    feed_tone(enc, 1.0);
    ASSERT_FALSE(out.packets.empty());

    oztest::TempDir dir;
    std::string file = dir.file("tone.nut");
    std::vector<std::string> input = {"-i", file};
    if (c.codec == AUDIO_CODEC_G726) {
        // No container keeps the G.726 code-word size: raw, told by option.
        std::string raw;
        for (const auto &pk : out.packets)
            raw.append(pk.begin(), pk.end());
        file = dir.file("tone.g726");
        oztest::write_file(file, raw);
        // 32 kbit/s at 8000 samples a second is 4 bits per code word. The raw file has no header,
        // so ffmpeg has to be told both numbers.
        input = {"-f", "g726", "-code_size", "4", "-sample_rate", "8000", "-i", file};
    } else {
        AVCodecContext *ctx = enc.getCodecContext();
        // The writer lives only in this block, so it is destroyed before ffmpeg opens the file.
        PacketWriter w(file, ctx);
        ASSERT_TRUE(w.ok());
        int64_t pts = 0;
        for (size_t i = 0; i < out.packets.size(); i++) {
            // Sample counts are in units of 1/rate while the packets are stamped in the encoder's
            // time base. The running sum of the durations gives each packet its start time.
            int64_t dur = av_rescale_q(out.samples[i], AVRational{1, c.rate}, ctx->time_base);
            w.write(out.packets[i].data(), (int)out.packets[i].size(), pts, dur, true);
            pts += dur;
        }
    }
    std::vector<std::string> probe = {"-show_entries", "stream=sample_rate,channels", "-of", "default=nw=1"};
    probe.insert(probe.end(), input.begin(), input.end());
    // The same input arguments serve two commands; here the file is passed as a plain argument, so
    // its "-i" is dropped. Both branches above put one in, which erase() relies on, since erasing
    // end() is undefined.
    probe.erase(std::find(probe.begin(), probe.end(), "-i"));
    std::vector<std::string> info = probe_values(probe);
    EXPECT_EQ(info, (std::vector<std::string>{"sample_rate=" + std::to_string(c.rate),
                                              "channels=" + std::to_string(c.channels)}));

    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error"};
    argv.insert(argv.end(), input.begin(), input.end());
    argv.insert(argv.end(), {"-f", "s16le", "-ac", "1", "-ar", std::to_string(c.rate), "-"});
    oztest::RunResult r = oztest::run(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    size_t n = r.out.size() / 2;
    // Half a second is enough because feed_tone never flushes the encoder and a last partial frame
    // stays inside. G.711 with its 1024-sample frames gets 7 of them out of 8000 samples, 7168,
    // against a limit of 4000.
    EXPECT_GT(n, (size_t)c.rate / 2) << c.name;
    EXPECT_NEAR(tone_frequency((const int16_t *)r.out.data(), n, 1, c.rate), 1000.0, 15.0) << c.name;
}

// ffmpeg -> ours: ffmpeg encodes a tone, our decoder turns its packets into
// 16-bit samples at the stream's rate that still carry 1 kHz.
TEST_P(AudioCodecTest, OurDecoderHearsFfmpegsTone)
{
    const AudioCase &c = GetParam();
    oztest::TempDir dir;
    const bool g726 = c.codec == AUDIO_CODEC_G726;
    std::string file = dir.file(g726 ? "tone.g726" : "tone.nut");
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                     "sine=frequency=1000:sample_rate=" + std::to_string(c.rate) + ":duration=1",
                                     "-ac", std::to_string(c.channels), "-c:a", c.ffmpeg_encoder};
    if (g726)
        argv.insert(argv.end(), {"-b:a", "32k", "-f", "g726"});
    argv.push_back(file);
    oztest::RunResult made = oztest::run(argv);
    ASSERT_EQ(made.exit_code, 0) << made.err;

    AVFormatContext *fmt = nullptr;
    AVDictionary *opts = nullptr;
    if (g726) {
        av_dict_set(&opts, "code_size", "4", 0);
        av_dict_set(&opts, "sample_rate", "8000", 0);
    }
    int opened = avformat_open_input(&fmt, file.c_str(), g726 ? av_find_input_format("g726") : nullptr, &opts);
    // avformat_open_input leaves the options it did not use in the dictionary, so it is freed
    // here, before an assertion can leave the test.
    av_dict_free(&opts);
    ASSERT_EQ(opened, 0);
    ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
    AVCodecParameters *par = fmt->streams[0]->codecpar;

    CAudioDecoder dec;
    ASSERT_TRUE(dec.init(par->codec_id, par->sample_rate, par->ch_layout.nb_channels, par->bits_per_coded_sample))
        << c.name;
    Pcm pcm;
    dec.setCallback(keep_pcm, &pcm);
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        EXPECT_EQ(dec.decodeData(pkt->data, pkt->size), 1);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    // A null packet is the end-of-stream signal, as in libavcodec; frames released by it still
    // reach keep_pcm, so the totals are checked only afterwards.
    EXPECT_EQ(dec.decode(nullptr), 1);

    EXPECT_EQ(pcm.rate, c.rate) << c.name;
    EXPECT_EQ(pcm.channels, c.channels) << c.name;
    // Allows a fifth of the second to be lost to codec delay. The count is of interleaved values:
    // AAC needs more than 44100 * 2 * 8 / 10 = 70560 of its 88200.
    ASSERT_GT(pcm.samples.size(), (size_t)c.rate * c.channels * 8 / 10) << c.name;
    EXPECT_NEAR(tone_frequency(pcm.samples.data(), pcm.samples.size() / c.channels, c.channels, c.rate), 1000.0,
                15.0)
        << c.name;
}

// The lambda makes the row's name the test suffix; gtest requires these to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Codecs, AudioCodecTest, ::testing::ValuesIn(kCodecs),
                         [](const auto &info) { return std::string(info.param.name); });

// A 1 kHz tone at 8000 Hz has 8 samples per period, so a 480-sample frame holds 60 whole periods
// and can be fed repeatedly without a break. The caller frees the frame.
AVFrame *s16_mono(int samples)
{
    AVFrame *f = av_frame_alloc();
    f->format = AV_SAMPLE_FMT_S16;
    f->sample_rate = 8000;
    av_channel_layout_default(&f->ch_layout, 1);
    f->nb_samples = samples;
    av_frame_get_buffer(f, 0);
    int16_t *s = (int16_t *)f->data[0];
    for (int i = 0; i < samples; i++)
        s[i] = (int16_t)(8000 * std::sin(2 * M_PI * 1000.0 * i / 8000));
    return f;
}

// Without resampling, G.711 gathers 1024-sample frames: three 480-sample
// inputs make the first packet; an input far beyond the 64-frame buffers is
// taken in pieces and loses nothing.
TEST(AudioEncoder, GathersWholeFramesFromAnyInputSize)
{
    Encoded out;
    CAudioEncoder enc;
    AUDIO_ENC_PARAMS p{8000, 1, AV_SAMPLE_FMT_S16, AUDIO_CODEC_G711A, 8000, 1, 0, AV_SAMPLE_FMT_S16};
    ASSERT_TRUE(enc.init(&p));
    EXPECT_EQ(enc.getCodecContext()->bit_rate, 64000);
    EXPECT_EQ(enc.getFrameSize(), 1024);
    enc.addCallback(collect, &out);

    AVFrame *small = s16_mono(480);
    EXPECT_EQ(enc.encode(small), 1);
    EXPECT_EQ(enc.encode(small), 1);
    // 480 + 480 = 960 samples are still short of 1024; the third input brings 1440, which gives
    // one packet and leaves 416.
    EXPECT_TRUE(out.packets.empty());
    EXPECT_EQ(enc.encode(small), 1);
    ASSERT_EQ(out.packets.size(), 1u);
    EXPECT_EQ(out.packets[0].size(), 1024u);
    EXPECT_EQ(out.samples[0], 1024);
    av_frame_free(&small);

    // 416 samples are held; 100 frames' worth more arrive at once.
    AVFrame *big = s16_mono(100 * 1024);
    EXPECT_EQ(enc.encode(big), 1);
    av_frame_free(&big);
    // 416 + 102400 samples hold 100 whole frames with 416 left over again, and the packet from
    // before makes 101.
    EXPECT_EQ(out.packets.size(), 101u);
    for (size_t i = 0; i < out.packets.size(); i++)
        EXPECT_EQ(out.samples[i], 1024);
}

TEST(AudioEncoder, DerivedSettingsAndRefusals)
{
    // For G.726 the word size is bitrate over sample rate: 32000 / 8000 = 4 bits. With kbps 0 the
    // expected rate is 16000, hence 2 bits.
    struct Row {
        int codec, rate, channels, kbps;
        int64_t want_bitrate;
        int want_bits;   // G.726 code-word size
    } rows[] = {
        {AUDIO_CODEC_AAC, 44100, 2, 0, 201600, 0},
        {AUDIO_CODEC_G726, 8000, 1, 32, 32000, 4},
        {AUDIO_CODEC_G726, 8000, 1, 0, 16000, 2},
        {AUDIO_CODEC_G722, 16000, 1, 0, 64000, 0},
    };
    for (const Row &r : rows) {
        CAudioEncoder enc;
        AUDIO_ENC_PARAMS p{r.rate, r.channels, AV_SAMPLE_FMT_S16, r.codec, r.rate, r.channels, r.kbps,
                           AV_SAMPLE_FMT_S16};
        ASSERT_TRUE(enc.init(&p)) << r.codec;
        EXPECT_EQ(enc.getCodecContext()->bit_rate, r.want_bitrate) << r.codec;
        if (r.want_bits) {
            EXPECT_EQ(enc.getCodecContext()->bits_per_coded_sample, r.want_bits);
        }
    }

    // Planar audio is gathered in two planes: six channels are refused.
    CAudioEncoder six;
    AUDIO_ENC_PARAMS p{48000, 6, AV_SAMPLE_FMT_S16, AUDIO_CODEC_AAC, 48000, 6, 0, AV_SAMPLE_FMT_S16};
    EXPECT_FALSE(six.init(&p));
    AVFrame *f = s16_mono(160);
    // After a failed init, encode() must answer 0 instead of the 1 it gives on success; the
    // decoder at the end is held to the same rule.
    EXPECT_EQ(six.encode(f), 0);

    CAudioEncoder none;
    p = AUDIO_ENC_PARAMS{8000, 1, AV_SAMPLE_FMT_S16, AUDIO_CODEC_NONE, 8000, 1, 0, AV_SAMPLE_FMT_S16};
    EXPECT_FALSE(none.init(&p));
    EXPECT_EQ(none.encode(f), 0);
    av_frame_free(&f);

    CAudioDecoder dec;
    EXPECT_FALSE(dec.init(AV_CODEC_ID_NONE, 8000, 1, 0));
    uint8_t junk[16] = {0};
    EXPECT_EQ(dec.decodeData(junk, sizeof(junk)), 0);
}
