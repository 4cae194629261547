// The live screen's video encoder configurations over the default device
// model: which profiles are live, the RTSP side's report shown on each of
// their configurations, and a Set (media and media2) that goes to the
// stream first and stores what the stream then is, with a stand-in for the
// RTSP side.

#include "onvif/core/onvif_live.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "onvif/core/onvif_defaults.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_media2_be.h"
#include "onvif/core/onvif_media_be.h"

namespace {

std::vector<std::string> g_topics;

void observe(const onvif_event_message *m)
{
    std::string t = m->Topic;
    if (m->Message.Source.SimpleItem)
        t += std::string(" ") + m->Message.Source.SimpleItem->Value;
    g_topics.push_back(t);
}

// The RTSP side: takes what it is asked (its own profile when none is
// asked), or answers the error set.
std::vector<onvif_live_video> g_asked;
int g_error = 0;

int fake_apply(const onvif_live_video *want, onvif_live_video *now)
{
    g_asked.push_back(*want);
    if (g_error)
        return g_error;
    *now = *want;
    if (!now->profile[0] && strcmp(now->encoding, "H264") == 0)
        strcpy(now->profile, "Baseline");
    now->source_width = 1600;
    now->source_height = 900;
    return 0;
}

const onvif_live_ops k_fake = {fake_apply};

onvif_live_video video(const char *enc, int w, int h, float fps, int kbps, int gov, const char *profile)
{
    onvif_live_video v{};
    strcpy(v.encoding, enc);
    v.width = w;
    v.height = h;
    v.framerate = fps;
    v.bitrate = kbps;
    v.gov_length = gov;
    strcpy(v.profile, profile);
    v.source_width = 1600;
    v.source_height = 900;
    return v;
}

class Live : public ::testing::Test {
protected:
    void SetUp() override
    {
        onvif_free_cfg();
        onvif_reset_cfg();
        onvif_init_cfg();   // two profiles, each with its own H.264 encoder configuration
        g_onvif_rt.rtsp_port = 8554;
        g_onvif_rt.rtsps_port = 8322;
        p1 = M().profiles;
        p2 = p1->next;
        stream(p1, "rtsp://127.0.0.1:8554/screenlive");
        g_asked.clear();
        g_error = 0;
        g_topics.clear();
        onvif_set_live_ops(&k_fake);
        onvif_set_event_observer(observe);
    }
    void TearDown() override
    {
        onvif_set_event_observer(nullptr);
        onvif_set_live_ops(nullptr);
        onvif_free_cfg();
        onvif_reset_cfg();
        g_onvif_rt.rtsps_port = 0;
    }
    static onvif_model &M() { return g_onvif_cfg.model; }
    static void stream(onvif_profile *p, const char *uri)
    {
        onvif_profile_extra *e = onvif_profile_extra_get(p, true);
        strcpy(e->stream_uri, uri);
    }
    static void report(const onvif_live_video &v) { onvif_live_report(&v); }

    // A media Set request echoing a configuration with some changes.
    static onvif_VideoEncoderConfiguration media1(const onvif_VideoEncoder2ConfigurationNode *c, int w, int h,
                                                  int fps, int kbps, int gov, int profile)
    {
        onvif_VideoEncoderConfiguration r{};
        strcpy(r.token, c->Configuration.token);
        r.Encoding = 2;
        r.Width = w;
        r.Height = h;
        r.Quality = 4;
        r.flags = 0x1 | 0x4;
        r.FrameRateLimit = fps;
        r.EncodingInterval = 1;
        r.BitrateLimit = kbps;
        r.H264GovLength = gov;
        r.H264Profile = profile;
        r.SessionTimeout = 10;
        return r;
    }

    onvif_profile *p1 = nullptr, *p2 = nullptr;
};

void expect_shows(const onvif_VideoEncoder2Configuration &c, const onvif_live_video &v, const char *what)
{
    EXPECT_STREQ(c.Encoding, v.encoding) << what;
    EXPECT_EQ(c.Width, v.width) << what;
    EXPECT_EQ(c.Height, v.height) << what;
    EXPECT_FLOAT_EQ(c.FrameRateLimit, v.framerate) << what;
    EXPECT_EQ(c.BitrateLimit, v.bitrate) << what;
    EXPECT_EQ(c.GovLength, v.gov_length) << what;
    EXPECT_STREQ(c.Profile, v.profile) << what;
}

} // namespace

// A profile is live when its address names the live path on this
// machine's RTSP (or RTSPS) port; a relay, a file, a query, another port or
// another host is not.
TEST_F(Live, LiveProfilesStreamTheOwnLivePath)
{
    struct {
        const char *uri;
        bool live;
    } rows[] = {
        {"rtsp://127.0.0.1:8554/screenlive", true},
        {"rtsp://localhost:8554/screenlive", true},
        {"RTSP://user:pass@127.0.0.1:8554/screenlive", true},
        {"rtsp://[::1]:8554/screenlive", true},
        {"rtsps://127.0.0.1:8322/screenlive", true},
        {"rtsp://127.0.0.1:554/screenlive", false},
        {"rtsp://127.0.0.1/screenlive", false},
        {"rtsps://127.0.0.1:8554/screenlive", false},
        {"rtsp://192.0.2.200:8554/screenlive", false},
        {"rtsp://127.0.0.1:8554/screenlive1", false},
        {"rtsp://127.0.0.1:8554/screenlive?w=640", false},
        {"rtsp://127.0.0.1:8554/proxy1", false},
        {"rtsp://127.0.0.1:85x/screenlive", false},
        {"http://127.0.0.1:8554/screenlive", false},
        {"", false},
    };
    for (const auto &r : rows) {
        stream(p1, r.uri);
        EXPECT_EQ(onvif_profile_is_live(p1), r.live) << r.uri;
    }
    g_onvif_rt.rtsp_port = 554;
    stream(p1, "rtsp://127.0.0.1/screenlive");
    EXPECT_TRUE(onvif_profile_is_live(p1)) << "554 when none is written";
}

// The report shows on every live configuration (their options offering
// the source's size and the current one), not on another's; a
// configuration that joins a live profile later shows it too.
TEST_F(Live, ReportShowsOnEveryLiveConfiguration)
{
    onvif_VideoEncoder2Configuration p2_before = p2->v_enc_cfg->Configuration;
    const onvif_live_video now = video("H264", 1366, 768, 25, 4000, 25, "Baseline");
    report(now);
    expect_shows(p1->v_enc_cfg->Configuration, now, "the live profile");
    EXPECT_EQ(memcmp(&p2_before, &p2->v_enc_cfg->Configuration, sizeof(p2_before)), 0) << "a file profile";
    const onvif_VideoEncoderConfigurationOptions &o = p1->v_enc_cfg->Options;
    EXPECT_EQ(o.H264.ResolutionsAvailable[0].Width, 1600);
    EXPECT_EQ(o.H264.ResolutionsAvailable[6].Width, 1366) << "the current size after the common ones";
    EXPECT_EQ(o.H264.Profiles, 0x1u | 0x2u | 0x8u);
    EXPECT_TRUE(g_topics.empty()) << "a report raises no event";

    stream(p2, "rtsp://127.0.0.1:8554/screenlive");
    onvif_profile_set_cfg(p2, ONVIF_KIND_VIDEO_ENCODER, onvif_kind_first(ONVIF_KIND_VIDEO_ENCODER));
    onvif_profile_set_cfg(p2, ONVIF_KIND_VIDEO_ENCODER, onvif_kind_next(ONVIF_KIND_VIDEO_ENCODER, p1->v_enc_cfg));
    expect_shows(p2->v_enc_cfg->Configuration, now, "bound to a live profile");

    // Without a display the RTSP side knows no size: the configured one stays.
    report(video("H264", 0, 0, 25, 0, 25, "Baseline"));
    EXPECT_EQ(p1->v_enc_cfg->Configuration.Width, 1366);
    EXPECT_EQ(p1->v_enc_cfg->Configuration.BitrateLimit, 4000);
}

// A media Set of a live configuration asks the RTSP side first and stores
// what it then encodes on every live configuration, raising their events;
// the RTSP side's refusal leaves the model as it was; a configuration of
// no live profile is a record as before.
TEST_F(Live, MediaSetChangesTheStreamFirst)
{
    stream(p2, "rtsp://127.0.0.1:8554/screenlive");
    report(video("H264", 1920, 1080, 25, 4000, 25, "Baseline"));
    onvif_VideoEncoder2ConfigurationNode *c1 = p1->v_enc_cfg, *c2 = p2->v_enc_cfg;

    onvif_VideoEncoderConfiguration r = media1(c1, 1280, 720, 15, 1024, 30, 1);
    ASSERT_EQ(onvif_trt_SetVideoEncoderConfiguration(&r), 0);
    ASSERT_EQ(g_asked.size(), 1u);
    const onvif_live_video want = video("H264", 1280, 720, 15, 1024, 30, "Main");
    EXPECT_STREQ(g_asked[0].encoding, "H264");
    EXPECT_STREQ(g_asked[0].profile, "Main");
    EXPECT_EQ(g_asked[0].bitrate, 1024);
    expect_shows(c1->Configuration, want, "the configuration set");
    expect_shows(c2->Configuration, want, "the other live configuration");
    EXPECT_EQ(g_topics, (std::vector<std::string>{
                            std::string("tns1:Configuration/VideoEncoderConfiguration ") + c2->Configuration.token,
                            std::string("tns1:Configuration/VideoEncoderConfiguration ") + c1->Configuration.token}));
    EXPECT_EQ(c1->Options.H264.ResolutionsAvailable[0].Width, 1600) << "the source's size from the answer";

    // Refused (H.264 Extended, a full disk): nothing changes, no event.
    g_topics.clear();
    onvif_VideoEncoder2Configuration before = c1->Configuration;
    for (int err : {(int)ONVIF_ERR_ConfigModify, (int)ONVIF_ERR_ActionFailed}) {
        g_error = err;
        onvif_VideoEncoderConfiguration ext = media1(c1, 640, 480, 10, 512, 10, 2);
        EXPECT_EQ(onvif_trt_SetVideoEncoderConfiguration(&ext), err);
        EXPECT_EQ(memcmp(&before, &c1->Configuration, sizeof(before)), 0);
    }
    EXPECT_TRUE(g_topics.empty());
    EXPECT_STREQ(g_asked.back().profile, "Extended");

    // Not live: stored as asked, the stream not asked.
    g_error = 0;
    stream(p2, "rtsp://192.0.2.200:8554/screenlive");
    size_t asked = g_asked.size();
    onvif_VideoEncoderConfiguration other = media1(c2, 640, 480, 10, 512, 10, 2);
    ASSERT_EQ(onvif_trt_SetVideoEncoderConfiguration(&other), 0);
    EXPECT_EQ(g_asked.size(), asked);
    EXPECT_STREQ(c2->Configuration.Profile, "Extended");

    // Without the RTSP side (no operations) nothing is live.
    onvif_set_live_ops(nullptr);
    onvif_VideoEncoderConfiguration plain = media1(c1, 640, 480, 10, 512, 10, 2);
    ASSERT_EQ(onvif_trt_SetVideoEncoderConfiguration(&plain), 0);
    EXPECT_EQ(g_asked.size(), asked);
}

// Two live profiles share one stream: the first sets it, the second shows
// and follows it. A recorder setting its sub-stream lower is refused rather
// than taking the main stream down; an echo of what it read is taken.
TEST_F(Live, ALaterLiveProfileFollowsTheFirst)
{
    stream(p2, "rtsp://127.0.0.1:8554/screenlive");
    report(video("H264", 1920, 1080, 25, 4000, 25, "Baseline"));
    onvif_VideoEncoder2ConfigurationNode *c1 = p1->v_enc_cfg, *c2 = p2->v_enc_cfg;
    EXPECT_FALSE(onvif_live_follows(c1));
    EXPECT_TRUE(onvif_live_follows(c2));
    onvif_VideoResolution sizes[8];
    onvif_live_resolutions(sizes);
    onvif_live_follower_sizes(c2, sizes);
    EXPECT_EQ(sizes[0].Width, 1920);
    EXPECT_EQ(sizes[1].Width, 0) << "the stream's size only";
    onvif_live_resolutions(sizes);
    onvif_live_follower_sizes(c1, sizes);
    EXPECT_EQ(sizes[0].Width, 1600) << "the first profile's own list";
    onvif_VideoEncoder2ConfigurationOptions opts[4];
    ASSERT_EQ(onvif_tr2_video_encoder_options(c2, opts), 4);
    EXPECT_EQ(opts[2].ResolutionsAvailable[0].Height, 1080);
    EXPECT_EQ(opts[2].ResolutionsAvailable[1].Width, 0);

    onvif_VideoEncoder2Configuration main_before = c1->Configuration;
    for (auto [fps, kbps] : {std::pair{25, 512}, std::pair{10, 4000}}) {
        onvif_VideoEncoderConfiguration sub = media1(c2, 1920, 1080, fps, kbps, 25, 0);
        EXPECT_EQ(onvif_trt_SetVideoEncoderConfiguration(&sub), ONVIF_ERR_ConfigModify) << fps << " " << kbps;
    }
    onvif_VideoEncoder2Configuration r2 = c2->Configuration;
    r2.Width = 640;
    r2.Height = 480;
    EXPECT_EQ(onvif_tr2_SetVideoEncoderConfiguration(&r2), ONVIF_ERR_ConfigModify);
    onvif_VideoEncoderConfiguration echo = media1(c2, 1920, 1080, 25, 4000, 25, 0);
    echo.SessionTimeout = 30;
    EXPECT_EQ(onvif_trt_SetVideoEncoderConfiguration(&echo), 0);
    EXPECT_EQ(c2->Configuration.SessionTimeout, 30);
    EXPECT_TRUE(g_asked.empty()) << "the stream was never asked";
    EXPECT_EQ(memcmp(&main_before, &c1->Configuration, sizeof(main_before)), 0);

    // The first profile's Set moves both.
    onvif_VideoEncoderConfiguration main = media1(c1, 1280, 720, 15, 1024, 30, 0);
    ASSERT_EQ(onvif_trt_SetVideoEncoderConfiguration(&main), 0);
    expect_shows(c2->Configuration, video("H264", 1280, 720, 15, 1024, 30, "Baseline"), "the follower");
    onvif_live_follower_sizes(c2, sizes);
    EXPECT_EQ(sizes[0].Width, 1280);
}

// Media2: a live configuration offers its own sizes, wider bit rates and
// only the profiles the encoder makes; a new encoding without a profile
// leaves it to the encoder; what is outside its options is refused before
// the stream is asked.
TEST_F(Live, Media2SetAndOptions)
{
    report(video("H264", 1920, 1080, 25, 4000, 25, "Baseline"));
    onvif_VideoEncoder2ConfigurationNode *c1 = p1->v_enc_cfg, *c2 = p2->v_enc_cfg;
    onvif_VideoEncoder2ConfigurationOptions opts[4];
    ASSERT_EQ(onvif_tr2_video_encoder_options(c1, opts), 4);
    EXPECT_STREQ(opts[3].ProfilesSupported, "Main");
    EXPECT_EQ(opts[2].BitrateRange.Max, 16384);
    EXPECT_EQ(opts[2].ResolutionsAvailable[0].Width, 1600);
    ASSERT_EQ(onvif_tr2_video_encoder_options(c2, opts), 4);
    EXPECT_STREQ(opts[3].ProfilesSupported, "Main Main10") << "a file profile's options as before";

    onvif_VideoEncoder2Configuration r = c1->Configuration;
    strcpy(r.Encoding, "H265");
    r.Width = 1280;
    r.Height = 720;
    r.flags = 0x1;   // rate control, no profile, no GOV length
    r.FrameRateLimit = 15;
    r.BitrateLimit = 1024;
    ASSERT_EQ(onvif_tr2_SetVideoEncoderConfiguration(&r), 0);
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_STREQ(g_asked[0].profile, "") << "H.265 takes the encoder's own, not H.264's Baseline";
    EXPECT_EQ(g_asked[0].gov_length, 25);
    EXPECT_STREQ(c1->Configuration.Encoding, "H265");
    EXPECT_EQ(c1->Configuration.Width, 1280);

    struct {
        const char *what;
        const char *encoding;
        int w, h, kbps;
    } refused[] = {
        {"no such encoding", "H266", 1280, 720, 1024},
        {"a size not offered", "H264", 1000, 700, 1024},
        {"a bit rate beyond the range", "H264", 1280, 720, 20000},
    };
    for (const auto &x : refused) {
        onvif_VideoEncoder2Configuration b = r;
        strcpy(b.Encoding, x.encoding);
        b.Width = x.w;
        b.Height = x.h;
        b.BitrateLimit = x.kbps;
        EXPECT_EQ(onvif_tr2_SetVideoEncoderConfiguration(&b), ONVIF_ERR_ConfigModify) << x.what;
    }
    EXPECT_EQ(g_asked.size(), 1u);
}
