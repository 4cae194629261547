// The MPEG-TS demultiplexer on files made by ffmpeg (H.264 / H.265 with
// AAC) and the SRT pull client against an ffmpeg SRT listener; what comes
// out is decoded again with ffmpeg.

#include <gtest/gtest.h>

#include <cstring>

#include "relay/srt_client.h"
#include "relay/ts_parser.h"
#include "relay_test_util.h"
#include "streaming/media/codec_id.h"

using namespace reltest;

namespace {

void media_video(uint8_t *d, int len, const PULL_TIME *, void *u) { Sink::on_video(d, len, u); }
void media_audio(uint8_t *d, int len, const PULL_TIME *, void *u)
{
    // Raw access units come back into ADTS frames for the decoder.
    Sink *s = static_cast<Sink *>(u);
    std::lock_guard<std::mutex> g(s->m);
    s->audio_frames++;
    int fl = len + 7;
    uint8_t h[7] = {0xFF, 0xF1, 0, 0, 0, 0, 0xFC};
    // AAC LC, frequency index and channels from the stream's config (kept in audio_cfg by the test).
    int fi = ((s->audio_cfg[0] & 7) << 1) | (s->audio_cfg[1] >> 7), ch = (s->audio_cfg[1] >> 3) & 0xF;
    h[2] = (uint8_t)((1 << 6) | (fi << 2) | (ch >> 2));
    h[3] = (uint8_t)(((ch & 3) << 6) | (fl >> 11));
    h[4] = (uint8_t)((fl >> 3) & 0xFF);
    h[5] = (uint8_t)(((fl & 7) << 5) | 0x1F);
    s->audio.append(reinterpret_cast<char *>(h), 7);
    s->audio.append(reinterpret_cast<char *>(d), (size_t)len);
    s->cv.notify_all();
}

void attach(CPullClient &c, Sink &s)
{
    c.set_notify_cb(Sink::on_notify, &s);
    c.set_video_cb(media_video);
    c.set_audio_cb(media_audio);
}

// Counts PES payloads of AAC and passes everything on to the client.
struct PesCounter {
    CSrtClient *client;
    int aac_pes = 0;
    static void cb(uint8_t *d, int len, int type, int64_t pts, void *u)
    {
        PesCounter *pc = static_cast<PesCounter *>(u);
        if (type == TS_TYPE_AAC_ADTS)
            pc->aac_pes++;
        CSrtClient::srt_es_rx(d, len, type, pts, pc->client);
    }
};

std::string make_ts(const oztest::TempDir &d, const std::string &vcodec)
{
    std::string out = d.file("in_" + vcodec + ".ts");
    auto r = oztest::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                          "-f", "lavfi", "-i", "sine=frequency=440:duration=2:sample_rate=48000", "-c:v", vcodec,
                          "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-f", "mpegts", out},
                         "", 60s);
    return r.exit_code == 0 ? out : "";
}

struct TsCase {
    const char *encoder;
    const char *format;
    uint32_t codec;
};

class TsDemuxTest : public ::testing::TestWithParam<TsCase> {};

TEST_P(TsDemuxTest, FileIntoFramesThatDecode)
{
    oztest::TempDir d;
    std::string ts = make_ts(d, GetParam().encoder);
    ASSERT_FALSE(ts.empty());
    std::string bytes = oztest::read_file(ts);
    // One stray byte before every fourth packet: the parser resynchronises.
    std::string damaged;
    for (size_t i = 0; i + 188 <= bytes.size(); i += 188) {
        if ((i / 188) % 4 == 3)
            damaged += '\x55';
        damaged.append(bytes, i, 188);
    }
    CSrtClient c;
    Sink s;
    s.audio_cfg[0] = 0x11;      // what the stream says: AAC LC, 48000 Hz, 2 channels
    s.audio_cfg[1] = 0x90;
    attach(c, s);
    PesCounter pc{&c};
    c.ts.cb = PesCounter::cb;
    c.ts.user = &pc;
    ts_parser_parse_packet(&c.ts, reinterpret_cast<const uint8_t *>(damaged.data()), (int)damaged.size());
    // The repeated PAT made one program with two streams.
    ASSERT_EQ(c.ts.programs.size(), 1u);
    EXPECT_EQ(c.ts.programs[0]->streams.size(), 2u);
    PULL_STREAM_INFO info = c.stream_info();
    EXPECT_EQ(info.video_codec, GetParam().codec);
    EXPECT_EQ(info.audio_codec, (uint32_t)AUDIO_CODEC_AAC);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 2);
    uint8_t cfg[8];
    ASSERT_EQ(c.get_aac_config(cfg, sizeof(cfg)), 2);
    EXPECT_EQ(cfg[0], 0x11);        // AAC LC, 48000 Hz
    EXPECT_EQ(cfg[1], 0x90);        // 2 channels
    if (GetParam().codec == VIDEO_CODEC_H264)
        EXPECT_TRUE(c.get_h264_params(nullptr, nullptr));
    else
        EXPECT_TRUE(c.get_h265_params(nullptr, nullptr, nullptr));
    EXPECT_GT(s.audio_frames, pc.aac_pes) << "several ADTS frames per PES";
    EXPECT_TRUE(s.has_event(SRT_EVT_VIDEO_READY));
    EXPECT_TRUE(s.has_event(SRT_EVT_AUDIO_READY));
    oztest::write_file(d.file("v.es"), s.video);
    oztest::write_file(d.file("a.aac"), s.audio);
    // Of 50 pictures and 94 AAC frames only the last PES of each stream
    // (delivered when a next one begins) is missing.
    EXPECT_GE(decoded_frames(d.file("v.es"), GetParam().format), 45);
    EXPECT_GE(decoded_frames(d.file("a.aac"), "aac"), 80);
    c.stop();
}

INSTANTIATE_TEST_SUITE_P(Codecs, TsDemuxTest,
                         ::testing::Values(TsCase{"libx264", "h264", VIDEO_CODEC_H264},
                                           TsCase{"libx265", "hevc", VIDEO_CODEC_H265}));

TEST(AdtsHeader, Table)
{
    struct Row {
        uint8_t h[9];
        int ok, hlen, rate, ch;
    } rows[] = {
        // 48000 Hz (index 3), 2 channels, no CRC, frame of 100 bytes
        {{0xFF, 0xF1, 0x4C, 0x80, 0x0C, 0x9F, 0xFC}, 1, 7, 48000, 2},
        // the same with a CRC: 9-byte header
        {{0xFF, 0xF0, 0x4C, 0x80, 0x0C, 0x9F, 0xFC, 0x12, 0x34}, 1, 9, 48000, 2},
        // frequency index 13: no rate
        {{0xFF, 0xF1, 0x74, 0x80, 0x0C, 0x9F, 0xFC}, 0, 0, 0, 0},
        // no sync word
        {{0xFE, 0xF1, 0x4C, 0x80, 0x0C, 0x9F, 0xFC}, 0, 0, 0, 0},
        // frame length 5, shorter than its header
        {{0xFF, 0xF1, 0x4C, 0x80, 0x00, 0xBF, 0xFC}, 0, 0, 0, 0},
    };
    for (const auto &r : rows) {
        ADTS_INFO ai{};
        EXPECT_EQ(ts_adts_parse(r.h, 9, &ai), r.ok);
        if (r.ok) {
            EXPECT_EQ(ai.header_len, r.hlen);
            EXPECT_EQ(ai.sample_rate, r.rate);
            EXPECT_EQ(ai.channels, r.ch);
            EXPECT_EQ(ai.frame_len, 100);
        }
    }
}

// Two ADTS frames with CRC in one PES payload: two access units without
// their 9-byte headers; a frame running past the payload is not delivered.
TEST(AdtsHeader, SplitsFramesWithCrc)
{
    CSrtClient c;
    Sink s;
    s.audio_cfg[0] = 0x11;
    s.audio_cfg[1] = 0x90;
    attach(c, s);
    std::string frame = std::string("\xFF\xF0\x4C\x80\x0C\x9F\xFC\x12\x34", 9) + std::string(91, 'a');
    std::string pes = frame + frame + frame.substr(0, 50);
    CSrtClient::srt_es_rx(reinterpret_cast<uint8_t *>(pes.data()), (int)pes.size(), TS_TYPE_AAC_ADTS, 0, &c);
    EXPECT_EQ(s.audio_frames, 2);
    EXPECT_EQ(s.audio.size(), 2u * (7 + 91));
}

TEST(SrtClient, RefusedUrls)
{
    CSrtClient c;
    Sink s;
    attach(c, s);
    for (const char *u : {"srt://127.0.0.1", "srt://127.0.0.1:0", "udp://127.0.0.1:9000", "srt://:9000"})
        EXPECT_FALSE(c.start(u, "", "")) << u;
    EXPECT_TRUE(s.snapshot_events().empty());
    c.stop();
    c.stop();
}

TEST(SrtClient, PullsFromFfmpegListener)
{
    int port = oztest::free_port(true);
    oztest::Child ff({"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f",
                      "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-c:v", "libx264", "-preset",
                      "ultrafast", "-tune", "zerolatency", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f",
                      "mpegts", "srt://127.0.0.1:" + std::to_string(port) + "?mode=listener"});
    ASSERT_TRUE(oztest::wait_for_udp_bound(port)) << ff.output();
    CSrtClient c;
    Sink s;
    attach(c, s);
    s.audio_cfg[0] = 0x12;      // AAC LC, 44100 Hz (index 4), 2 channels
    s.audio_cfg[1] = 0x10;
    ASSERT_TRUE(c.start(("srt://127.0.0.1:" + std::to_string(port) + "?streamid=live/cam1&latency=200").c_str(), "", ""));
    EXPECT_STREQ(c.streamid, "live/cam1&latency=200");
    ASSERT_TRUE(s.wait_event(SRT_EVT_VIDEO_READY, 20s)) << ff.output();
    ASSERT_TRUE(s.wait_frames(60, 20, 20s));
    EXPECT_EQ(c.stream_info().video_codec, (uint32_t)VIDEO_CODEC_H264);
    EXPECT_EQ(c.stream_info().samplerate, 44100);
    c.stop();
    auto ev = s.snapshot_events();
    EXPECT_EQ(ev.front(), SRT_EVT_CONNECTING);
    oztest::TempDir d;
    oztest::write_file(d.file("v.h264"), s.video);
    EXPECT_NE(probe(d.file("v.h264"), "h264").find("codec_name=h264\nwidth=320\nheight=240"), std::string::npos);
    EXPECT_GE(decoded_frames(d.file("v.h264"), "h264"), 20);
    oztest::write_file(d.file("a.aac"), s.audio);
    EXPECT_GE(decoded_frames(d.file("a.aac"), "aac"), 10);
}

} // namespace
