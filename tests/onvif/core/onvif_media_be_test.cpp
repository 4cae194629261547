// Media back-ends over the default device model: stream and snapshot
// addresses, profile composition and deletion, the Set checks and the
// configuration events they raise.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "onvif/core/onvif_defaults.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"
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

class MediaBackEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        onvif_free_cfg();
        onvif_reset_cfg();
        onvif_init_cfg();   // two fixed profiles: H264 1280x720 / 640x480, PCMU 8 kHz
        g_onvif_rt.rtsp_port = 8554;
        g_onvif_rt.http_port = 8000;
        g_onvif_rt.https_port = 8443;
        p1 = M().profiles;
        g_topics.clear();
        onvif_set_event_observer(observe);
    }
    void TearDown() override
    {
        onvif_set_event_observer(nullptr);
        onvif_free_cfg();
        onvif_reset_cfg();
    }
    static onvif_model &M() { return g_onvif_cfg.model; }

    static onvif_conn_info conn(const char *local, const char *peer, int tls = 0)
    {
        onvif_conn_info ci{};
        ci.valid = 1;
        ci.tls = tls;
        int fam = strchr(local, ':') ? AF_INET6 : AF_INET;
        for (auto [ss, text] : {std::pair{&ci.local, local}, std::pair{&ci.peer, peer}}) {
            if (fam == AF_INET) {
                auto *a = (sockaddr_in *)ss;
                a->sin_family = AF_INET;
                inet_pton(AF_INET, text, &a->sin_addr);
            } else {
                auto *a = (sockaddr_in6 *)ss;
                a->sin6_family = AF_INET6;
                inet_pton(AF_INET6, text, &a->sin6_addr);
            }
        }
        return ci;
    }

    std::string stream_uri(const onvif_conn_info &ci, int stream, int protocol, int *rc = nullptr)
    {
        onvif_GetStreamUri_req req{};
        strcpy(req.ProfileToken, p1->token);
        req.StreamSetup.Stream = stream;
        req.StreamSetup.Protocol = protocol;
        onvif_MediaUri uri;
        int r = onvif_stream_uri(&ci, &req, &uri);
        if (rc)
            *rc = r;
        EXPECT_TRUE(r != 0 || (uri.Timeout == 60 && !uri.InvalidAfterConnect && !uri.InvalidAfterReboot));
        return uri.Uri;
    }

    void configure(const char *uri, int append)
    {
        onvif_profile_extra *e = onvif_profile_extra_get(p1, true);
        strcpy(e->stream_uri, uri);
        e->append_params = append;
    }

    onvif_profile *p1 = nullptr;
};

TEST_F(MediaBackEnd, StreamAddressRules)
{
    const char *q = "&ve=H264&w=1280&h=720&ae=PCMU&sr=8000";
    onvif_conn_info v4 = conn("192.0.2.7", "192.0.2.9");
    struct {
        const char *stream_uri;
        int append, tls, stream, protocol;
        const char *want;
    } cases[] = {
        {"", 0, 0, 0, 0, "rtsp://192.0.2.7:8554/test.mp4&t=unicast&p=udp"},
        {"", 0, 0, 1, 2, "rtsp://192.0.2.7:8554/test.mp4&t=multicast&p=rtsp"},
        {"", 0, 0, 0, 1, "rtsp://192.0.2.7:8554/test.mp4&t=unicast&p=tcp"},
        {"", 0, 0, 0, 3, "http://192.0.2.7:8000/test.mp4&t=unicast&p=http"},
        {"", 0, 1, 0, 3, "https://192.0.2.7:8443/test.mp4&t=unicast&p=http"},
        {"rtsp://10.0.0.5:554/screenlive", 0, 0, 1, 2, "rtsp://10.0.0.5:554/screenlive"},
        {"rtsp://10.0.0.5:554/screenlive", 1, 0, 1, 2, "rtsp://10.0.0.5:554/screenlive&t=multicast&p=rtsp"},
        // A stream of this server's RTSP port tunnels through the ONVIF port
        // the client reached; another host's or port's address stays.
        {"rtsp://127.0.0.1:8554/screenlive", 0, 0, 0, 3, "http://192.0.2.7:8000/screenlive"},
        {"rtsp://127.0.0.1:8554/screenlive", 0, 1, 0, 3, "https://192.0.2.7:8443/screenlive"},
        {"rtsp://127.0.0.1:8554/proxy1", 1, 0, 0, 3, "http://192.0.2.7:8000/proxy1&t=unicast&p=http"},
        {"rtsp://127.0.0.1:8554/screenlive", 0, 0, 0, 2, "rtsp://127.0.0.1:8554/screenlive"},
        {"rtsp://127.0.0.1:554/screenlive", 0, 0, 0, 3, "rtsp://127.0.0.1:554/screenlive"},
        {"rtsp://10.0.0.5:8554/screenlive", 0, 0, 0, 3, "rtsp://10.0.0.5:8554/screenlive"},
    };
    for (const auto &c : cases) {
        configure(c.stream_uri, c.append);
        onvif_conn_info ci = v4;
        ci.tls = c.tls;
        std::string want = c.want;
        if (!(c.stream_uri[0] && !c.append))
            want += q;
        EXPECT_EQ(stream_uri(ci, c.stream, c.protocol), want) << c.stream_uri << " " << c.protocol;
    }

    configure("", 0);
    EXPECT_EQ(stream_uri(conn("2001:db8::7", "2001:db8::9"), 0, 0),
              std::string("rtsp://[2001:db8::7]:8554/test.mp4&t=unicast&p=udp") + q);
    g_onvif_rt.rtsp_port = 0;   // no RTSP server runs
    EXPECT_EQ(stream_uri(v4, 0, 0).rfind("rtsp://192.0.2.7:0/test.mp4&", 0), 0u);

    strcpy(p1->token, "renamed");
    onvif_GetStreamUri_req req{};
    strcpy(req.ProfileToken, "ProfileToken_1");
    onvif_MediaUri uri;
    EXPECT_EQ(onvif_stream_uri(&v4, &req, &uri), ONVIF_ERR_NoProfile);
}

TEST_F(MediaBackEnd, BackChannelAndCutQuery)
{
    onvif_conn_info ci = conn("192.0.2.7", "192.0.2.9");
    // Decoder options choose the back-channel codec: AAC, else G726, else G711.
    struct { uint32_t flags; const char *bce; } decs[] = {{0x1 | 0x4, "AAC"}, {0x4 | 0x2, "G726"}, {0x2, "G711"}};
    for (const auto &d : decs) {
        M().a_dec_cfg->Options.flags = d.flags;
        ASSERT_EQ(onvif_profile_add_cfg(p1, ONVIF_KIND_AUDIO_DECODER, M().a_dec_cfg->Configuration.token), 0);
        std::string u = stream_uri(ci, 0, 0);
        EXPECT_EQ(u.substr(u.rfind('&')), std::string("&bce=") + d.bce);
    }

    // A configured address near the limit keeps whole parameters only.
    std::string longest(274, 'a');   // leaves room for "&t=unicast&p=udp" and no more
    configure(("rtsp://h/" + longest).c_str(), 1);
    std::string u = stream_uri(ci, 0, 0);
    EXPECT_EQ(u, "rtsp://h/" + longest + "&t=unicast&p=udp");
    EXPECT_LT(u.size(), 300u);
}

TEST_F(MediaBackEnd, ReplyWriterEscapesTheQuery)
{
    onvif_conn_info ci = conn("192.0.2.7", "192.0.2.9");
    onvif_GetStreamUri_req req{};
    strcpy(req.ProfileToken, p1->token);
    onvif_MediaUri uri;
    ASSERT_EQ(onvif_stream_uri(&ci, &req, &uri), 0);
    char out[2048];
    int n = build_trt_GetStreamUri_rly(nullptr, out, sizeof(out) - 1, &uri);
    ASSERT_GT(n, 0);
    out[n] = '\0';
    EXPECT_NE(strstr(out, "<tt:Uri>rtsp://192.0.2.7:8554/test.mp4&amp;t=unicast&amp;p=udp&amp;ve=H264"), nullptr)
        << out;
    EXPECT_NE(strstr(out, "<tt:Timeout>PT60S</tt:Timeout>"), nullptr);
}

TEST_F(MediaBackEnd, SnapshotAddress)
{
    onvif_MediaUri uri;
    onvif_conn_info ci = conn("192.0.2.7", "192.0.2.9");
    ASSERT_EQ(onvif_snapshot_uri(&ci, "ProfileToken_1", &uri), 0);
    EXPECT_STREQ(uri.Uri, "http://192.0.2.7:8000/snapshot/ProfileToken_1");
    ci = conn("2001:db8::7", "2001:db8::9", 1);
    ASSERT_EQ(onvif_snapshot_uri(&ci, "ProfileToken_2", &uri), 0);
    EXPECT_STREQ(uri.Uri, "https://[2001:db8::7]:8443/snapshot/ProfileToken_2");
    EXPECT_EQ(onvif_snapshot_uri(&ci, "nope", &uri), ONVIF_ERR_NoProfile);
}

TEST_F(MediaBackEnd, ProfileCompositionMovesUseCounts)
{
    auto *enc1 = M().v_enc_cfg, *enc2 = enc1->next;
    ASSERT_EQ(enc1->Configuration.UseCount, 1);
    ASSERT_EQ(enc2->Configuration.UseCount, 1);

    EXPECT_EQ(onvif_profile_add_cfg(p1, ONVIF_KIND_VIDEO_ENCODER, enc1->Configuration.token), 0);
    EXPECT_EQ(enc1->Configuration.UseCount, 1) << "the same configuration again counts once";
    EXPECT_EQ(onvif_profile_add_cfg(p1, ONVIF_KIND_VIDEO_ENCODER, enc2->Configuration.token), 0);
    EXPECT_EQ(enc1->Configuration.UseCount, 0);
    EXPECT_EQ(enc2->Configuration.UseCount, 2);
    EXPECT_EQ(onvif_profile_add_cfg(p1, ONVIF_KIND_VIDEO_ENCODER, "nope"), ONVIF_ERR_NoConfig);
    EXPECT_EQ(p1->v_enc_cfg, enc2);

    // A source stays while its encoder needs it.
    EXPECT_EQ(onvif_profile_remove_cfg(p1, ONVIF_KIND_VIDEO_SOURCE), ONVIF_ERR_ConfigurationConflict);
    EXPECT_EQ(onvif_profile_remove_cfg(p1, ONVIF_KIND_AUDIO_SOURCE), ONVIF_ERR_ConfigurationConflict);
    EXPECT_EQ(onvif_profile_remove_cfg(p1, ONVIF_KIND_VIDEO_ENCODER), 0);
    EXPECT_EQ(enc2->Configuration.UseCount, 1);
    EXPECT_EQ(onvif_profile_remove_cfg(p1, ONVIF_KIND_VIDEO_SOURCE), 0);
    EXPECT_EQ(M().v_src_cfg->Configuration.UseCount, 1);
    EXPECT_EQ(onvif_profile_remove_cfg(p1, ONVIF_KIND_VIDEO_SOURCE), 0) << "nothing to remove is accepted";
    EXPECT_EQ(M().v_src_cfg->Configuration.UseCount, 1);

    ASSERT_FALSE(g_topics.empty());
    EXPECT_EQ(g_topics.back(), std::string("tns1:Configuration/Profile ") + p1->token);
}

TEST_F(MediaBackEnd, CreateAndDeleteProfiles)
{
    EXPECT_EQ(onvif_trt_DeleteProfile(p1->token), ONVIF_ERR_DeletionOfFixedProfile);
    EXPECT_EQ(M().v_src_cfg->Configuration.UseCount, 2);
    EXPECT_EQ(onvif_trt_DeleteProfile("nope"), ONVIF_ERR_NoProfile);

    onvif_profile *p = nullptr;
    EXPECT_EQ(onvif_trt_CreateProfile("x", p1->token, &p), ONVIF_ERR_ProfileExists);
    ASSERT_EQ(onvif_trt_CreateProfile("Mine", "", &p), 0);
    EXPECT_STREQ(p->token, "ProfileToken_3");
    EXPECT_STREQ(p->Name, "Mine");
    EXPECT_FALSE(p->fixed);

    // The first configuration of each kind that exists, then delete.
    for (int kind = 0; kind < ONVIF_KIND_COUNT; kind++) {
        if (void *c = onvif_kind_first(kind)) {
            ASSERT_EQ(onvif_profile_add_cfg(p, kind, onvif_kind_token(kind, c)), 0) << kind;
        }
    }
    // Its PTZ presets go with it (a leak an ASan build reports otherwise).
    ASSERT_NE(onvif_add_PTZPreset(p), nullptr);
    ASSERT_NE(onvif_add_PTZPreset(p), nullptr);
    int before_vsc = M().v_src_cfg->Configuration.UseCount, before_dec = M().a_dec_cfg->Configuration.UseCount;
    int before_meta = M().metadata_cfg->Configuration.UseCount;
    g_topics.clear();
    ASSERT_EQ(onvif_trt_DeleteProfile("ProfileToken_3"), 0);
    EXPECT_EQ(M().v_src_cfg->Configuration.UseCount, before_vsc - 1);
    EXPECT_EQ(M().a_dec_cfg->Configuration.UseCount, before_dec - 1);
    EXPECT_EQ(M().metadata_cfg->Configuration.UseCount, before_meta - 1);
    EXPECT_EQ(onvif_find_profile("ProfileToken_3"), nullptr);
    EXPECT_EQ(g_topics, std::vector<std::string>{"tns1:Configuration/Profile ProfileToken_3"});
}

TEST_F(MediaBackEnd, SetVideoEncoderChecksBeforeStoring)
{
    auto *c = M().v_enc_cfg;
    c->Options.JPEG.ResolutionsAvailable[7] = {333, 222};   // in the JPEG table only
    onvif_VideoEncoderConfiguration ok{};
    strcpy(ok.token, c->Configuration.token);
    ok.Encoding = 2;
    ok.Width = 640;
    ok.Height = 480;
    ok.Quality = c->Options.QualityRange.Max;
    ok.H264GovLength = 50;
    ok.H264Profile = 3;
    ok.flags = 0x1;
    ok.FrameRateLimit = 15;
    ok.EncodingInterval = 2;
    ok.BitrateLimit = 900;
    ok.SessionTimeout = 30;

    struct {
        const char *what;
        void (*change)(onvif_VideoEncoderConfiguration &);
        int want;
    } bad[] = {
        {"unknown token", [](onvif_VideoEncoderConfiguration &r) { strcpy(r.token, "nope"); }, ONVIF_ERR_NoConfig},
        {"quality above", [](onvif_VideoEncoderConfiguration &r) { r.Quality++; }, ONVIF_ERR_ConfigModify},
        {"gov length", [](onvif_VideoEncoderConfiguration &r) { r.H264GovLength = 61; }, ONVIF_ERR_ConfigModify},
        {"JPEG-only size", [](onvif_VideoEncoderConfiguration &r) { r.Width = 333, r.Height = 222; },
         ONVIF_ERR_ConfigModify},
    };
    onvif_VideoEncoder2Configuration before = c->Configuration;
    for (const auto &b : bad) {
        onvif_VideoEncoderConfiguration r = ok;
        b.change(r);
        EXPECT_EQ(onvif_trt_SetVideoEncoderConfiguration(&r), b.want) << b.what;
        EXPECT_EQ(memcmp(&before, &c->Configuration, sizeof(before)), 0) << b.what;
    }
    EXPECT_TRUE(g_topics.empty());

    ASSERT_EQ(onvif_trt_SetVideoEncoderConfiguration(&ok), 0);
    const onvif_VideoEncoder2Configuration &v = c->Configuration;
    EXPECT_EQ(v.Width, 640);
    EXPECT_EQ(v.Height, 480);
    EXPECT_EQ(v.GovLength, 50);
    EXPECT_STREQ(v.Profile, "High");
    EXPECT_FLOAT_EQ(v.FrameRateLimit, 15.0f);
    EXPECT_EQ(v.BitrateLimit, 900);
    EXPECT_EQ(v.SessionTimeout, 30);
    EXPECT_STREQ(v.Name, before.Name) << "the name is not taken";
    EXPECT_EQ(g_topics, std::vector<std::string>{std::string("tns1:Configuration/VideoEncoderConfiguration ") +
                                                 v.token});

    onvif_VideoEncoderConfiguration jpeg = ok;
    jpeg.Encoding = 0;
    jpeg.Width = 333, jpeg.Height = 222;
    ASSERT_EQ(onvif_trt_SetVideoEncoderConfiguration(&jpeg), 0);
    EXPECT_STREQ(v.Encoding, "JPEG");
    EXPECT_EQ(v.encoding, 0);
}

TEST_F(MediaBackEnd, OtherSetChecks)
{
    auto *vsc = M().v_src_cfg;
    onvif_VideoSourceConfiguration vs{};
    strcpy(vs.token, vsc->Configuration.token);
    strcpy(vs.SourceToken, M().v_src->token);
    strcpy(vs.Name, "left");
    vs.Bounds = {-10, 0, vsc->Options.WidthRange.Max, 100};
    EXPECT_EQ(onvif_trt_SetVideoSourceConfiguration(&vs), 0) << "only the maxima bound the Bounds";
    EXPECT_EQ(vsc->Configuration.Bounds.x, -10);
    EXPECT_STREQ(vsc->Configuration.Name, "left");
    vs.Bounds.width++;
    EXPECT_EQ(onvif_trt_SetVideoSourceConfiguration(&vs), ONVIF_ERR_ConfigModify);
    vs.Bounds.width--;
    strcpy(vs.SourceToken, "nope");
    EXPECT_EQ(onvif_trt_SetVideoSourceConfiguration(&vs), ONVIF_ERR_NoConfig);

    onvif_AudioEncoderConfiguration ae{};
    strcpy(ae.token, M().a_enc_cfg->Configuration.token);
    ae.Encoding = 2;
    ae.SampleRate = 44;
    ae.Bitrate = 96;
    EXPECT_EQ(onvif_trt_SetAudioEncoderConfiguration(&ae), ONVIF_ERR_ConfigModify);
    EXPECT_STREQ(M().a_enc_cfg->Configuration.Encoding, "PCMU");
    ae.SampleRate = 16;
    ASSERT_EQ(onvif_trt_SetAudioEncoderConfiguration(&ae), 0);
    EXPECT_STREQ(M().a_enc_cfg->Configuration.Encoding, "MP4A-LATM");
    EXPECT_EQ(M().a_enc_cfg->Configuration.SampleRate, 16);

    onvif_AudioSourceConfiguration as{};
    strcpy(as.token, M().a_src_cfg->Configuration.token);
    strcpy(as.SourceToken, "nope");
    EXPECT_EQ(onvif_trt_SetAudioSourceConfiguration(&as), ONVIF_ERR_NoConfig);

    onvif_MetadataConfiguration md{};
    strcpy(md.token, M().metadata_cfg->Configuration.token);
    md.SessionTimeout = 0;
    EXPECT_EQ(onvif_trt_SetMetadataConfiguration(&md), ONVIF_ERR_ConfigModify);
    md.SessionTimeout = 30;
    md.flags = 0x1;
    md.Analytics = 1;
    ASSERT_EQ(onvif_trt_SetMetadataConfiguration(&md), 0);
    EXPECT_EQ(M().metadata_cfg->Configuration.flags & 0x7, 0x1u) << "presence bits come from the request";

    EXPECT_EQ(onvif_trt_SetMulticastStreaming("nope", 1), ONVIF_ERR_NoProfile);
    ASSERT_EQ(onvif_trt_SetMulticastStreaming(p1->token, 1), 0);
    EXPECT_EQ(onvif_profile_extra_get(p1, false)->multicast_streaming, 1);
}

} // namespace
