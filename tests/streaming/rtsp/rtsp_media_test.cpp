// Stream paths and media sources of RTSP sessions.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "oz_test.h"
#include "foundation/zqueue.h"
#include "streaming/rtsp/media_pusher_list.h"
#include "streaming/rtsp/rtsp_media.h"

namespace {

// Holds a value-initialised RSUA, so each case starts without the flags or indexes of the one
// before. Deleting it is automatic; stopping queues started on it is left to the test.
struct Session {
    std::unique_ptr<RSUA> rua{new RSUA()};
    RSUA *operator->() { return rua.get(); }
    RSUA *get() { return rua.get(); }
};

TEST(RtspMedia, UrlSplitPath)
{
    struct Case {
        const char *url;
        bool host;
        const char *path;
    } cases[] = {
        {"rtsp://10.0.0.1:554/screenlive?w=640", true, "/screenlive?w=640"},
        {"rtsp://user:pw@host/clip.mp4", true, "/clip.mp4"},
        {"rtsp://[::1]:8554/a", true, "/a"},
        {"rtsp://host?x=1", true, "?x=1"},
        {"rtsp:///screenlive", false, "/screenlive"},
        {"screenlive", false, "screenlive"},
        {"rtsp://a@b@/x", false, "/x"},
    };
    for (const auto &c : cases) {
        // Not initialised, so the comparison also requires the path to be written when the result
        // is false.
        char path[512];
        EXPECT_EQ(rtsp_url_split_path(c.url, path), c.host) << c.url;
        EXPECT_STREQ(path, c.path) << c.url;
    }
}

// Keywords match in either case, digits after them are the index (0 without any), and a plus sign
// joins devices. Of two audio devices the later one counts: audiodevice1+audiodevice2 gives index
// 2. A window title is percent-decoded and loses its quotes. One part that is no device refuses
// the whole path, as in screenlive+clip.mp4.
TEST(RtspMedia, DevicePathGrammar)
{
    struct Case {
        const char *path;
        bool device;
        uint32_t flags;
        int video_index;
        int audio_index;
        const char *title;
    } cases[] = {
        {"screenlive", true, MEDIA_F_VIDEO | MEDIA_F_SCREEN | MEDIA_F_DEVICE, 0, 0, ""},
        {"ScreenLive3", true, MEDIA_F_VIDEO | MEDIA_F_SCREEN | MEDIA_F_DEVICE, 3, 0, ""},
        {"screenlive1+audiodevice", true, MEDIA_F_VIDEO | MEDIA_F_SCREEN | MEDIA_F_AUDIO | MEDIA_F_DEVICE, 1, 0, ""},
        {"audiodevice2", true, MEDIA_F_AUDIO | MEDIA_F_DEVICE, 0, 2, ""},
        {"audiodevice1+audiodevice2", true, MEDIA_F_AUDIO | MEDIA_F_DEVICE, 0, 2, ""},
        {"window=%22My%20Editor%22", true, MEDIA_F_VIDEO | MEDIA_F_WINDOW | MEDIA_F_DEVICE, 0, 0, "My Editor"},
        {"window='a%2Fb'", true, MEDIA_F_VIDEO | MEDIA_F_WINDOW | MEDIA_F_DEVICE, 0, 0, "a/b"},
        {"windowfoo", false, 0, 0, 0, ""},
        {"window=", false, 0, 0, 0, ""},
        {"screenlivex", false, 0, 0, 0, ""},
        {"clip.mp4", false, 0, 0, 0, ""},
        {"screenlive+clip.mp4", false, 0, 0, 0, ""},
    };
    for (const auto &c : cases) {
        Session s;
        EXPECT_EQ(rtsp_media_parse_device_path(s.get(), c.path), c.device) << c.path;
        // After a refusal the media fields are not checked, so callers should not rely on them.
        if (!c.device)
            continue;
        EXPECT_EQ(s->media.flags, c.flags) << c.path;
        EXPECT_EQ(s->media.video_index, c.video_index) << c.path;
        EXPECT_EQ(s->media.audio_index, c.audio_index) << c.path;
        EXPECT_STREQ(s->media.window_title, c.title) << c.path;
    }
}

TEST(RtspMedia, OverLongWindowTitleIsNoPath)
{
    // A title of 300 characters is refused, not cut short: a shortened title could match a
    // different window.
    std::string path = "window=" + std::string(300, 'a');
    Session s;
    EXPECT_FALSE(rtsp_media_parse_device_path(s.get(), path.c_str()));
}

// An unset rate comes from the source, and the codec then has the last word: AAC at 44000 moves to
// 44100 and at 192000 to 48000, G.722 ends at 16000 mono, and Opus at 48000 stereo whatever was
// asked. Six channels become two for AAC and one for G.711. G.726 also gets a bit rate, 16, and no
// codec at all becomes G711U.
TEST(RtspMedia, AudioRuleCompletion)
{
    struct Case {
        AUDIO_RULE rule;
        int src_codec, src_rate, src_channels;
        AUDIO_RULE want;
    } cases[] = {
        {{AUDIO_CODEC_AAC, 44000, 2, 0, 0}, 0, 0, 0, {AUDIO_CODEC_AAC, 44100, 2, 0, 0}},
        {{AUDIO_CODEC_G722, 8000, 2, 0, 0}, 0, 0, 0, {AUDIO_CODEC_G722, 16000, 1, 0, 0}},
        {{AUDIO_CODEC_G711A, 0, 0, 0, 0}, 0, 8000, 6, {AUDIO_CODEC_G711A, 8000, 1, 0, 0}},
        {{AUDIO_CODEC_AAC, 0, 6, 0, 0}, 0, 48000, 2, {AUDIO_CODEC_AAC, 48000, 2, 0, 0}},
        {{AUDIO_CODEC_G726, 16000, 2, 0, 0}, 0, 0, 0, {AUDIO_CODEC_G726, 8000, 1, 16, 0}},
        {{AUDIO_CODEC_OPUS, 8000, 1, 0, 0}, 0, 0, 0, {AUDIO_CODEC_OPUS, 48000, 2, 0, 0}},
        {{0, 0, 0, 0, 0}, 0, 8000, 1, {AUDIO_CODEC_G711U, 8000, 1, 0, 0}},
        {{AUDIO_CODEC_AAC, 192000, 2, 0, 0}, 0, 0, 0, {AUDIO_CODEC_AAC, 48000, 2, 0, 0}},
    };
    for (const auto &c : cases) {
        Session s;
        s->media.audio = c.rule;
        rtsp_media_fill_audio_rule(s.get(), c.src_codec, c.src_rate, c.src_channels);
        EXPECT_EQ(s->media.audio.codec, c.want.codec);
        EXPECT_EQ(s->media.audio.samplerate, c.want.samplerate) << c.rule.codec << " " << c.rule.samplerate;
        EXPECT_EQ(s->media.audio.channels, c.want.channels) << c.rule.codec;
        EXPECT_EQ(s->media.audio.bitrate, c.want.bitrate) << c.rule.codec;
    }
}

TEST(RtspMedia, QueryValuesHeldToConfigRanges)
{
    VIDEO_RULE v{VIDEO_CODEC_H264, 1920, 1080, 25, 2000, 0, 0};
    // A negative value ends as 0, not as the 1920, 25 or 2000 set before, while the valid height
    // in the same query is still taken.
    rtsp_query_video("w=-5&h=360&fps=-3&vb=-1", &v);
    EXPECT_EQ(v.width, 0);
    EXPECT_EQ(v.height, 360);
    EXPECT_EQ(v.framerate, 0);
    EXPECT_EQ(v.bitrate, 0);
    // NaN compares false with any bound, so a plain check for too small or too large would let it
    // through.
    rtsp_query_video("fps=nan", &v);
    EXPECT_EQ(v.framerate, 0);
    AUDIO_RULE a{AUDIO_CODEC_AAC, 44100, 2, 64, 0};
    rtsp_query_audio("sr=-8000&ch=6", &a);
    EXPECT_EQ(a.samplerate, 0);
    EXPECT_EQ(a.channels, 2);
}

// Only a plain name inside the media folder is opened as a file.
TEST(RtspMedia, FilePathsOutsideTheMediaFolderAreNoStream)
{
    oztest::TempDir dir;
    oztest::write_file(dir.file("clip.mp4"), "not really a movie");
    // The media folder is a global setting, so it is reset at the end; later tests would otherwise
    // look in this test's temporary folder.
    rtsp_media_set_dir(dir.path().c_str());
    const char *urls[] = {
        "rtsp://h/../etc/passwd", "rtsp://h/..%2Fclip.mp4", "rtsp://h/sub/clip.mp4", "rtsp://h/file:clip.mp4",
        "rtsp://h/http:clip.mp4", "rtsp://h/concat:clip.mp4|clip.mp4", "rtsp://h/missing.mp4",
        "rtsp://h/a\\b.mp4",
    };
    for (const char *u : urls) {
        Session s;
        strcpy(s->url, u);
        EXPECT_FALSE(rtsp_media_init(s.get())) << u;
        EXPECT_EQ(s->media.file, nullptr);
        // Called after a refused init too, so it has to cope with a session that never got a
        // source.
        rtsp_media_free(s.get());
    }
    rtsp_media_set_dir("");
}

TEST(RtspMedia, ReplayNeedsItsQuery)
{
    Session s;
    strcpy(s->url, "rtsp://h/replay");
    EXPECT_FALSE(rtsp_media_init(s.get()));
}

// ANNOUNCE cannot take over a device, the replay or an existing file.
TEST(RtspMedia, AnnounceCannotReplaceExistingStreams)
{
    oztest::TempDir dir;
    oztest::write_file(dir.file("clip.mp4"), "x");
    rtsp_media_set_dir(dir.path().c_str());
    for (const char *u : {"rtsp://h/screenlive", "rtsp://h/audiodevice", "rtsp://h/replay", "rtsp://h/clip.mp4"}) {
        Session s;
        strcpy(s->url, u);
        // The flags are set before the init because they make it treat the URL as a stream to be
        // published, not one to be played.
        s->media.flags = MEDIA_F_ANNOUNCED | MEDIA_F_VIDEO;
        EXPECT_FALSE(rtsp_media_init(s.get())) << u;
        // The refusal has to come before a capture is attached to the session, which matters for
        // the screenlive URL.
        EXPECT_EQ(s->media.screen_capture, nullptr);
    }
    rtsp_media_set_dir("");
}

// ANNOUNCE of a free path adds a pusher entry of its own (publishing
// itself is not served yet, so the source is still refused); a second
// ANNOUNCE of the same path finds that entry and is refused.
TEST(RtspMedia, AnnounceOfAFreePathTakesAPusherEntry)
{
    media_free_pusher_list();
    // Both rounds return false, so the result cannot tell them apart. The list can: the first
    // round adds the entry, and the second must add nothing, which the null next pointer below
    // shows.
    for (int round = 0; round < 2; round++) {
        Session s;
        strcpy(s->url, "rtsp://h/published?x=1");
        s->media.flags = MEDIA_F_ANNOUNCED | MEDIA_F_VIDEO;
        EXPECT_FALSE(rtsp_media_init(s.get()));
    }
    {
        // The block ends the lock before the list is freed below.
        std::lock_guard<std::mutex> guard(g_pusher_lock);
        ASSERT_NE(g_pusher_list, nullptr);
        const RTSP_PUSHER *node = g_pusher_list.get();
        EXPECT_EQ(node->kind, MEDIA_PUSHER_FROM_ANNOUNCE);
        // The query ?x=1 is not part of the name.
        EXPECT_STREQ(node->cfg.suffix, "published");
        EXPECT_EQ(node->cfg.transfer, RTSP_PUSH_RTSP);
        // The session's flags are translated into rule flags, and the announced flag is not
        // carried over.
        EXPECT_EQ(node->cfg.media.flags, (uint32_t)RTSP_RULE_VIDEO);
        EXPECT_EQ(node->next, nullptr);
    }
    media_free_pusher_list();
}

TEST(RtspMedia, MetadataDocumentIsUtcXml)
{
    char doc[1024];
    int n = rtsp_media_metadata_doc(doc, sizeof doc, "2026-12-17T01:02:03Z");
    ASSERT_GT(n, 0);
    EXPECT_EQ((int)strlen(doc), n);
    EXPECT_NE(strstr(doc, "UtcTime=\"2026-12-17T01:02:03Z\""), nullptr);
    EXPECT_EQ(strchr(doc, '\n'), nullptr);
    auto r = oztest::run({"xmllint", "--noout", "-"}, doc);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A buffer that is too small gives -1 and not the length of a cut document.
    EXPECT_EQ(rtsp_media_metadata_doc(doc, 100, "x"), -1);
}

} // namespace

namespace {

// A paused session takes nothing from its queue; a live source putting
// frames for it must never wait (that would stall the capture shared with
// every other session): the frames beyond the queue's room are dropped.
TEST(RtspMediaQueues, LivePutsNeverWaitOnAFullQueue)
{
    Session s;
    s->flags = RSUA_F_SENDING | RSUA_F_PAUSED;
    s->media.flags = MEDIA_F_VIDEO | MEDIA_F_DEVICE;
    s->media.video.framerate = 25;
    s->track[RSUA_TRACK_VIDEO].setup = 1;
    rtsp_media_video_start(s.get(), MEDIA_QUEUE_LIVE);
    ASSERT_NE(s->media.video_queue, nullptr);
    uint8_t frame[100] = {0, 0, 0, 1, 0x65};
    // More puts than the queue has room for. Nothing drains it, so a put that waited would hang
    // the test here; the count instead settles at one below the queue's size.
    for (int i = 0; i < 50; i++)
        rtsp_media_video_frame_cb(frame, sizeof frame, 1, s.get());
    EXPECT_EQ(zqueue_count(s->media.video_queue), MEDIA_QUEUE_LIVE - 1u);
    // Sending is switched off before the stop. Afterwards both the queue and the thread flag must
    // be gone.
    s->flags &= ~RSUA_F_SENDING;
    rtsp_media_video_stop(s.get());
    EXPECT_EQ(s->media.video_queue, nullptr);
    EXPECT_FALSE(s->media.flags & MEDIA_F_VIDEO_THREAD);
}

// A frame without a picture slice (SEI alone, parameter sets alone, a
// delimiter alone, as relay sources and encoders send them) is no picture:
// it goes into the queue in front of the next picture, as one access unit
// that shares its RTP time and ends with the marker once, on the picture.
TEST(RtspMediaQueues, UnitsWithoutASliceJoinTheNextPicture)
{
    using Bytes = std::vector<uint8_t>;
    static const struct {
        int codec;
        Bytes sei, param_sets, aud, key, inter;
    } rows[] = {
        {VIDEO_CODEC_H264, {0, 0, 0, 1, 0x06, 0x05, 0x01, 0xAA, 0x80},
         {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80},
         {0, 0, 0, 1, 0x09, 0xF0},
         {0, 0, 0, 1, 0x06, 0x05, 0x01, 0xBB, 0x80, 0, 0, 0, 1, 0x65, 0x88, 0x84},
         {0, 0, 0, 1, 0x41, 0x9A, 0x02}},
        {VIDEO_CODEC_H265, {0, 0, 0, 1, 0x4E, 0x01, 0x05, 0x01, 0xAA, 0x80},
         {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x42, 0x01, 0x01, 0, 0, 0, 1, 0x44, 0x01, 0xC1},
         {0, 0, 0, 1, 0x46, 0x01, 0x50},
         {0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x08},
         {0, 0, 0, 1, 0x02, 0x01, 0xD0, 0x09}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.codec);
        Session s;
        s->flags = RSUA_F_SENDING | RSUA_F_PAUSED;
        s->media.flags = MEDIA_F_VIDEO | MEDIA_F_DEVICE;
        // The unit type sits in different header bits for H.264 and H.265, so the codec has to be
        // set before frames are put.
        s->media.video.codec = row.codec;
        s->media.video.framerate = 25;
        s->track[RSUA_TRACK_VIDEO].setup = 1;
        rtsp_media_video_start(s.get(), MEDIA_QUEUE_LIVE);
        ASSERT_NE(s->media.video_queue, nullptr);
        // Six puts make two queue entries: the first four buffers join up to the key picture, and
        // the second SEI joins the inter picture. The paused session leaves both for the test to
        // take.
        for (const Bytes *f : {&row.sei, &row.param_sets, &row.aud, &row.key, &row.sei, &row.inter})
            rtsp_media_video_put(s.get(), f->data(), (int)f->size(), 0);
        Bytes first = row.sei;
        for (const Bytes *f : {&row.param_sets, &row.aud, &row.key})
            first.insert(first.end(), f->begin(), f->end());
        Bytes second = row.sei;
        second.insert(second.end(), row.inter.begin(), row.inter.end());
        const Bytes *want[] = {&first, &second};
        EXPECT_EQ(zqueue_count(s->media.video_queue), 2u);
        // The count is checked again so that a missing frame does not lead to a get on an empty
        // queue.
        for (int i = 0; i < 2 && zqueue_count(s->media.video_queue) > 0; i++) {
            MEDIA_FRAME f{};
            ASSERT_TRUE(zqueue_get(s->media.video_queue, &f));
            EXPECT_EQ(Bytes(f.data, f.data + f.length), *want[i]) << "frame " << i;
            // Whoever takes a frame from the queue frees it, through block and not data, which
            // marks where the frame's bytes begin.
            delete[] f.block;
        }
        s->flags &= ~RSUA_F_SENDING;
        rtsp_media_video_stop(s.get());
    }
}

// Frames for a medium whose track was not set up are not queued at all.
TEST(RtspMediaQueues, NoQueueWithoutSetup)
{
    // Both media are flagged but the video track alone is set up, so the missing audio queue is
    // due to the track.
    Session s;
    s->flags = RSUA_F_SENDING;
    s->media.flags = MEDIA_F_VIDEO | MEDIA_F_AUDIO;
    s->track[RSUA_TRACK_VIDEO].setup = 1;
    rtsp_media_audio_start(s.get(), MEDIA_QUEUE_LIVE);
    EXPECT_EQ(s->media.audio_queue, nullptr);
    uint8_t frame[10] = {1};
    // With no queue the callback has to return without touching one, and the stop after it has to
    // accept that nothing was started.
    rtsp_media_audio_frame_cb(frame, sizeof frame, 160, s.get());
    rtsp_media_audio_stop(s.get());
}

} // namespace
