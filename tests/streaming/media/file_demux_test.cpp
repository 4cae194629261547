// Media file source against files that ffmpeg makes at test time (MP4,
// MPEG-TS, MKV with H.264/H.265 + AAC): the elementary streams it hands out
// decode cleanly in ffmpeg, frame for frame; a client may join at a key
// frame; files loop; only plain names in the media folder open.

#include "streaming/media/file_demux.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "streaming/media/audio_codec.h"
#include "streaming/media/video_codec.h"
#include "media_test_util.h"
#include "oz_test.h"

using namespace mediatest;

namespace {

struct Output {
    std::string video;                  // Annex-B elementary stream as delivered
    std::vector<size_t> join_points;    // offsets where a decoder may start
    std::string audio;                  // ADTS (or the raw re-encoded bytes)
    int video_packets = 0;
    int param_sets = 0;
    int audio_packets = 0;
    std::vector<int> audio_samples;
    bool h265 = false;
    bool last_was_ps = false;
    AVCodecParameters *audio_par = nullptr;
};

bool has_param_sets(const uint8_t *d, int len, bool h265)
{
    for (int i = 0; i + 3 < len; i++)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            int t = h265 ? (d[i + 3] >> 1) & 0x3F : d[i + 3] & 0x1F;
            if (h265 ? t == 33 : t == 7)
                return true;
        }
    return false;
}

std::string adts_header(const AVCodecParameters *par, int payload)
{
    const uint8_t *asc = par->extradata;
    int profile = asc ? (asc[0] >> 3) - 1 : 1;
    int sr = asc ? ((asc[0] & 7) << 1) | (asc[1] >> 7) : 4;
    int ch = asc ? (asc[1] >> 3) & 15 : par->ch_layout.nb_channels;
    int len = payload + 7;
    uint8_t h[7] = {0xFF, 0xF1, (uint8_t)((profile << 6) | (sr << 2) | (ch >> 2)),
                    (uint8_t)(((ch & 3) << 6) | (len >> 11)), (uint8_t)((len >> 3) & 0xFF),
                    (uint8_t)(((len & 7) << 5) | 0x1F), 0xFC};
    return std::string((const char *)h, 7);
}

void on_data(uint8_t *data, int len, int media, int samples, int frame, void *user)
{
    Output *o = (Output *)user;
    if (media == 0) {
        // Parameter sets given separately, or carried by the packet itself.
        if (frame == 0 || (!o->last_was_ps && has_param_sets(data, len, o->h265)))
            o->join_points.push_back(o->video.size());
        o->last_was_ps = frame == 0;
        o->video.append((const char *)data, len);
        (frame ? o->video_packets : o->param_sets)++;
    } else {
        o->audio_packets++;
        o->audio_samples.push_back(samples);
        bool adts = len > 2 && data[0] == 0xFF && (data[1] & 0xF0) == 0xF0;
        if (o->audio_par && !adts)
            o->audio += adts_header(o->audio_par, len);
        o->audio.append((const char *)data, len);
    }
}

struct FileCase {
    const char *name;       // file name in the media folder
    const char *vcodec;     // ffmpeg encoder
    const char *raw;        // ffmpeg demuxer of the elementary stream
};

const FileCase kFiles[] = {
    {"h264.mp4", "libx264", "h264"}, {"h264.ts", "libx264", "h264"}, {"h264.mkv", "libx264", "h264"},
    {"h265.mp4", "libx265", "hevc"}, {"h265.ts", "libx265", "hevc"}, {"h265.mkv", "libx265", "hevc"},
};

// Two seconds of 160x120 at 25 fps, a key frame each second, with AAC.
void make_file(const oztest::TempDir &dir, const FileCase &c, const char *picture = "testsrc=size=160x120")
{
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                     std::string(picture) + ":rate=25:duration=2",
                                     "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=2",
                                     "-c:v", c.vcodec, "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"};
    if (!strcmp(c.vcodec, "libx265"))
        argv.insert(argv.end(), {"-x265-params", "log-level=error:scenecut=0"});
    else
        argv.insert(argv.end(), {"-sc_threshold", "0"});
    argv.insert(argv.end(), {"-c:a", "aac", "-shortest", dir.file(c.name)});
    oztest::RunResult r = oztest::run(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Audio frames ffprobe decodes from a file; decoding must raise no error.
int probe_audio_frames(const std::string &file, const char *format)
{
    oztest::RunResult r = oztest::run({"ffprobe", "-v", "error", "-f", format, "-select_streams", "a:0",
                                       "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                                       file});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "") << file;
    return r.out.empty() ? -1 : atoi(r.out.c_str());
}

// Reads the whole file through the demuxer; returns the readFrame calls.
int read_all(CFileDemux &demux, Output &out)
{
    out.h265 = demux.m_pFormatContext->streams[demux.m_nVideoIndex]->codecpar->codec_id == AV_CODEC_ID_HEVC;
    if (demux.m_nAudioIndex >= 0)
        out.audio_par = demux.m_pFormatContext->streams[demux.m_nAudioIndex]->codecpar;
    demux.setCallback(on_data, &out);
    int reads = 0;
    while (demux.readFrame() == 1) {
        reads++;
        // The format context is replaced when a loop starts again.
        if (demux.m_nAudioIndex >= 0)
            out.audio_par = demux.m_pFormatContext->streams[demux.m_nAudioIndex]->codecpar;
        if (reads > 100000)
            break;
    }
    return reads;
}

} // namespace

class FileDemuxTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileDemuxTest, StreamsDecodeCleanlyFrameForFrame)
{
    const FileCase &c = GetParam();
    oztest::TempDir dir;
    make_file(dir, c);
    const std::string src = dir.file(c.name);
    std::vector<std::string> counts = probe_values(
        {"-count_packets", "-show_entries", "stream=codec_type,nb_read_packets", "-of", "csv=p=0", src});
    int src_video = -1, src_audio = -1;
    for (const std::string &l : counts)   // TS also lists its programs
        if (l.rfind("video,", 0) == 0)
            src_video = atoi(l.c_str() + 6);
        else if (l.rfind("audio,", 0) == 0)
            src_audio = atoi(l.c_str() + 6);
    ASSERT_EQ(src_video, 50);

    CFileDemux demux(1);
    demux.setMediaDir(dir.path().c_str());
    ASSERT_TRUE(demux.init(c.name));
    ASSERT_GE(demux.m_nVideoIndex, 0);
    ASSERT_GE(demux.m_nAudioIndex, 0);
    EXPECT_NEAR((double)demux.m_nDuration, 2000, 100);

    char line[500] = "";
    demux.getAuxSDPLine(line, sizeof(line), 96);
    EXPECT_NE(std::string(line).find(c.raw == std::string("h264") ? "sprop-parameter-sets=" : "sprop-vps="),
              std::string::npos)
        << c.name << ": " << line;

    Output out;
    read_all(demux, out);
    EXPECT_EQ(out.video_packets, src_video);
    EXPECT_EQ(out.audio_packets, src_audio);
    EXPECT_EQ(demux.readFrame(), 0);   // the one play is over
    EXPECT_NEAR((double)demux.m_nCurPos, 2000, 100);

    // Annex B from the first byte: parameter sets first, in-band or given.
    ASSERT_FALSE(out.join_points.empty());
    EXPECT_EQ(out.join_points[0], 0u);
    const std::string es = dir.file("out.es");
    oztest::write_file(es, out.video);
    EXPECT_EQ(ffmpeg_decode_frames({"-f", c.raw, "-i", es}), src_video);

    // A client joining at the second key frame can decode the rest.
    ASSERT_GE(out.join_points.size(), 2u) << c.name;
    const std::string tail = dir.file("tail.es");
    oztest::write_file(tail, out.video.substr(out.join_points[1]));
    EXPECT_EQ(ffmpeg_decode_frames({"-f", c.raw, "-i", tail}), 25);

    const std::string aac = dir.file("out.aac");
    oztest::write_file(aac, out.audio);
    EXPECT_EQ(probe_audio_frames(aac, "aac"), src_audio);
}

INSTANTIATE_TEST_SUITE_P(Files, FileDemuxTest, ::testing::ValuesIn(kFiles), [](const auto &info) {
    std::string n = info.param.name;
    n[n.find('.')] = '_';
    return n;
});

TEST(FileDemux, LoopsTheConfiguredNumberOfTimes)
{
    oztest::TempDir dir;
    make_file(dir, kFiles[0]);
    for (int loops : {0, 1, 3}) {
        CFileDemux demux(loops);
        demux.setMediaDir(dir.path().c_str());
        ASSERT_TRUE(demux.init(kFiles[0].name));
        Output out;
        read_all(demux, out);
        int plays = loops > 1 ? loops : 1;
        EXPECT_EQ(out.video_packets, 50 * plays) << loops;
        EXPECT_EQ(demux.m_nPlays, plays);
        if (loops == 3) {
            const std::string es = dir.file("loop.es");
            oztest::write_file(es, out.video);
            EXPECT_EQ(ffmpeg_decode_frames({"-f", "h264", "-i", es}), 150);
        }
    }
}

// Only a plain name inside the media folder opens, and through the file
// protocol alone.
TEST(FileDemux, OpensOnlyPlainNamesInTheMediaFolder)
{
    oztest::TempDir dir;
    make_file(dir, kFiles[0]);
    oztest::TempDir inner;
    const std::string abs = dir.file(kFiles[0].name);
    const char *refused[] = {
        "",
        ".",
        "..",
        "../h264.mp4",
        "sub/h264.mp4",
        abs.c_str(),
        "http://127.0.0.1:9/h264.mp4",
        "concat:h264.mp4|h264.mp4",
        "pipe:0",
        "file:h264.mp4",
        "..\\h264.mp4",
        "missing.mp4",
    };
    for (const char *name : refused) {
        CFileDemux demux(1);
        demux.setMediaDir(dir.path().c_str());
        EXPECT_FALSE(demux.init(name)) << name;
        EXPECT_EQ(demux.readFrame(), 0);
    }
    // The folder is the media folder's, not the working folder's.
    CFileDemux elsewhere(1);
    elsewhere.setMediaDir(inner.path().c_str());
    EXPECT_FALSE(elsewhere.init(kFiles[0].name));

    CFileDemux ok(1);
    ok.setMediaDir(dir.path().c_str());
    EXPECT_TRUE(ok.init(kFiles[0].name));
}

namespace {

// Copies an MKV/MP4 into MKV with the H.264/H.265 NAL length fields cut to
// `size` bytes (1 or 2), and the last packet's last length field pointing
// past its end when `break_last` is set.
void rewrite_lengths(const std::string &in, const std::string &out, int size, bool break_last)
{
    AVFormatContext *ic = nullptr, *oc = nullptr;
    ASSERT_EQ(avformat_open_input(&ic, in.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(ic, nullptr), 0);
    ASSERT_GE(avformat_alloc_output_context2(&oc, nullptr, "matroska", out.c_str()), 0);
    int vi = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(vi, 0);
    AVStream *os = avformat_new_stream(oc, nullptr);
    avcodec_parameters_copy(os->codecpar, ic->streams[vi]->codecpar);
    os->codecpar->codec_tag = 0;
    os->time_base = ic->streams[vi]->time_base;
    uint8_t *ext = os->codecpar->extradata;
    bool h265 = os->codecpar->codec_id == AV_CODEC_ID_HEVC;
    if (h265)
        ext[21] = (uint8_t)((ext[21] & ~3) | (size - 1));
    else
        ext[4] = (uint8_t)((ext[4] & ~3) | (size - 1));
    ASSERT_EQ(avio_open(&oc->pb, out.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_EQ(avformat_write_header(oc, nullptr), 0);

    std::vector<AVPacket *> pkts;
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(ic, pkt) >= 0) {
        if (pkt->stream_index == vi)
            pkts.push_back(av_packet_clone(pkt));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    for (size_t k = 0; k < pkts.size(); k++) {
        AVPacket *p = pkts[k];
        std::vector<uint8_t> data;
        size_t last_field = 0;
        for (int pos = 0; pos + 4 <= p->size;) {
            uint32_t n = (uint32_t)p->data[pos] << 24 | p->data[pos + 1] << 16 | p->data[pos + 2] << 8 | p->data[pos + 3];
            int type = h265 ? (p->data[pos + 4] >> 1) & 0x3F : p->data[pos + 4] & 0x1F;
            if (h265 ? (type == 39 || type == 40) : type == 6) {   // SEI: the encoder's banner is long
                pos += 4 + (int)n;
                continue;
            }
            ASSERT_LT(n, size == 1 ? 256u : 65536u) << "NAL too large for the test's length size";
            last_field = data.size();
            if (size == 2)
                data.push_back((uint8_t)(n >> 8));
            data.push_back((uint8_t)n);
            data.insert(data.end(), p->data + pos + 4, p->data + pos + 4 + n);
            pos += 4 + (int)n;
        }
        if (break_last && k + 1 == pkts.size())
            data[last_field + size - 1] += 1;   // one byte past the end
        AVPacket *q = av_packet_alloc();
        av_new_packet(q, (int)data.size());
        memcpy(q->data, data.data(), data.size());
        q->pts = p->pts;
        q->dts = p->dts;
        q->duration = p->duration;
        q->flags = p->flags;
        q->stream_index = 0;
        av_packet_rescale_ts(q, ic->streams[vi]->time_base, os->time_base);
        ASSERT_EQ(av_interleaved_write_frame(oc, q), 0);
        av_packet_free(&q);
        av_packet_free(&p);
    }
    av_write_trailer(oc);
    avio_closep(&oc->pb);
    avformat_free_context(oc);
    avformat_close_input(&ic);
}

} // namespace

// Length fields of 1 and 2 bytes cannot become start codes in place: the
// packets are rebuilt with 4-byte start codes. A packet whose length field
// points past its end is dropped, and reading goes on.
TEST(FileDemux, ShortNalLengthFieldsBecomeStartCodes)
{
    struct Row {
        const char *codec, *raw;
        int size;
        bool break_last;
    } rows[] = {
        {"libx264", "h264", 1, false},
        {"libx264", "h264", 2, true},
        {"libx265", "hevc", 2, false},
    };
    for (const Row &r : rows) {
        oztest::TempDir dir;
        FileCase src{"src.mkv", r.codec, r.raw};
        // Small plain pictures keep every NAL unit below 256 bytes.
        make_file(dir, src, "color=c=red:size=64x64");
        rewrite_lengths(dir.file("src.mkv"), dir.file("short.mkv"), r.size, r.break_last);

        CFileDemux demux(1);
        demux.setMediaDir(dir.path().c_str());
        ASSERT_TRUE(demux.init("short.mkv"));
        EXPECT_EQ(demux.m_nNalLength, r.size);
        Output out;
        read_all(demux, out);
        int want = r.break_last ? 49 : 50;
        EXPECT_EQ(out.video_packets, want) << r.codec << " " << r.size;
        const std::string es = dir.file("out.es");
        oztest::write_file(es, out.video);
        EXPECT_EQ(ffmpeg_decode_frames({"-f", r.raw, "-i", es}), want);
    }
}

// When the owner asks for another codec, the streams go through the
// decoders and encoders it sets: MJPEG at a smaller size and G.711 u-law.
TEST(FileDemux, ReencodesThroughTheCodecWrappers)
{
    oztest::TempDir dir;
    make_file(dir, kFiles[0]);
    Output out;
    CFileDemux demux(1);
    demux.setMediaDir(dir.path().c_str());
    ASSERT_TRUE(demux.init(kFiles[0].name));
    AVCodecParameters *vpar = demux.m_pFormatContext->streams[demux.m_nVideoIndex]->codecpar;
    AVCodecParameters *apar = demux.m_pFormatContext->streams[demux.m_nAudioIndex]->codecpar;

    demux.m_pVideoDecoder = std::make_unique<CVideoDecoder>();
    ASSERT_TRUE(demux.m_pVideoDecoder->init(vpar->codec_id, vpar->extradata, vpar->extradata_size));
    demux.m_pVideoDecoder->setCallback(CFileDemux::videoDecoded, &demux);
    demux.m_pVideoEncoder = std::make_unique<CVideoEncoder>();
    VIDEO_ENC_PARAMS vp{vpar->width, vpar->height, vpar->format, 0, VIDEO_CODEC_JPEG, 80, 60, 25, 0, 0, 0};
    ASSERT_TRUE(demux.m_pVideoEncoder->init(&vp));
    demux.m_pVideoEncoder->addCallback(CFileDemux::videoEncoded, &demux);

    demux.m_pAudioDecoder = std::make_unique<CAudioDecoder>();
    ASSERT_TRUE(demux.m_pAudioDecoder->init(apar->codec_id, apar->sample_rate, apar->ch_layout.nb_channels, 0));
    demux.m_pAudioDecoder->setCallback(CFileDemux::audioDecoded, &demux);
    demux.m_pAudioEncoder = std::make_unique<CAudioEncoder>();
    AUDIO_ENC_PARAMS ap{apar->sample_rate, apar->ch_layout.nb_channels, AV_SAMPLE_FMT_S16, AUDIO_CODEC_G711U,
                        8000, 1, 0, AV_SAMPLE_FMT_S16};
    ASSERT_TRUE(demux.m_pAudioEncoder->init(&ap));
    demux.m_pAudioEncoder->addCallback(CFileDemux::audioEncoded, &demux);

    read_all(demux, out);
    demux.m_pVideoDecoder->decode(nullptr);   // the last pictures held by the decoder

    const std::string mjpeg = dir.file("out.mjpeg");
    oztest::write_file(mjpeg, out.video);
    std::vector<std::string> frames =
        probe_values({"-f", "mjpeg", "-show_entries", "frame=width,height", "-of", "csv=p=0", mjpeg});
    ASSERT_EQ(frames.size(), 50u);
    EXPECT_EQ(frames[0], "80,60");
    ASSERT_FALSE(out.audio_samples.empty());
    EXPECT_EQ(out.audio_samples[0], 1024);
    ASSERT_GT(out.audio.size(), 12000u);   // about 2 s at 8000 bytes/s
    const std::string ulaw = dir.file("out.ulaw");
    oztest::write_file(ulaw, out.audio);
    oztest::RunResult r = oztest::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "mulaw", "-ar", "8000", "-ac", "1", "-i", ulaw, "-f",
                     "s16le", "-"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NEAR(tone_frequency((const int16_t *)r.out.data(), r.out.size() / 2, 1, 8000), 1000.0, 15.0);
}
