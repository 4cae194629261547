// Media2 back-ends over the default device model: profiles made and
// composed by type with their use counts and change notices, the media2
// encoder check, stream address parameters by protocol, and masks.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "onvif/core/onvif_defaults.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_media2_be.h"

namespace {

std::vector<std::string> g_notices;

void observe(const onvif_event_message *m)
{
    std::string t = m->Topic;
    for (const onvif_SimpleItem *i = m->Message.Source.SimpleItem; i; i = i->next)
        t += std::string(" ") + i->Value;
    g_notices.push_back(t);
}

onvif_ConfigurationRef ref(const char *type, const char *token = nullptr)
{
    onvif_ConfigurationRef r{};
    strcpy(r.Type, type);
    if (token) {
        strcpy(r.Token, token);
        r.flags = 0x1;
    }
    return r;
}

class Media2BackEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        onvif_free_cfg();
        onvif_reset_cfg();
        onvif_init_cfg();   // two fixed profiles on the first video source configuration
        g_onvif_rt.rtsp_port = 8554;
        g_notices.clear();
        onvif_set_event_observer(observe);
    }
    void TearDown() override
    {
        onvif_set_event_observer(nullptr);
        onvif_free_cfg();
        onvif_reset_cfg();
    }
    static onvif_model &M() { return g_onvif_cfg.model; }
    static int vsc_uses() { return M().v_src_cfg->Configuration.UseCount; }
};

TEST_F(Media2BackEnd, CreateProfileBindsReferencesAndTakesTheFirstStreamUri)
{
    onvif_profile_extra *e = onvif_profile_extra_get(M().profiles, true);
    strcpy(e->stream_uri, "rtsp://cam/live");
    e->append_params = 1;
    const int uses = vsc_uses();
    const int profiles = onvif_list_count(M().profiles);
    // A token that names no configuration of its type makes no profile.
    onvif_ConfigurationRef refs[] = {ref("videosource"), ref("Bogus"), ref("AudioEncoder", "nope")};
    char t1[100], t2[100];
    EXPECT_EQ(onvif_tr2_CreateProfile("R", refs, 3, t1), ONVIF_ERR_NoConfig);
    EXPECT_EQ(onvif_list_count(M().profiles), profiles);
    EXPECT_EQ(vsc_uses(), uses);
    ASSERT_EQ(onvif_tr2_CreateProfile("R", refs, 2, t1), 0);   // a type the device lacks is skipped
    ASSERT_EQ(onvif_tr2_CreateProfile(nullptr, refs, 1, t2), 0);
    EXPECT_EQ(vsc_uses(), uses + 2);
    const onvif_profile *p = onvif_find_profile(t1);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->Name, "R");
    EXPECT_EQ(p->v_src_cfg, M().v_src_cfg);
    EXPECT_EQ(p->a_enc_cfg, nullptr);
    const onvif_profile_extra *pe = onvif_profile_extra_get(p, false);
    ASSERT_NE(pe, nullptr);
    EXPECT_STREQ(pe->stream_uri, "rtsp://cam/live");
    EXPECT_EQ(pe->append_params, 0);
    EXPECT_EQ(g_notices.back(), std::string("tns1:Media/ProfileChanged ") + t2);
}

TEST_F(Media2BackEnd, AllCopiesAFirstProfileAndRemoveReleasesOnce)
{
    char t[100];
    ASSERT_EQ(onvif_tr2_CreateProfile("x", nullptr, 0, t), 0);
    onvif_profile *p = onvif_find_profile(t);
    const int venc_uses = M().profiles->v_enc_cfg->Configuration.UseCount;
    onvif_AddConfigurationRequest add{};
    strcpy(add.ProfileToken, t);
    add.Configuration[0] = ref("All");
    add.sizeConfiguration = 1;
    // A reference to nothing fails the whole request before any change.
    add.flags = 0x1;
    strcpy(add.Name, "renamed");
    add.Configuration[1] = ref("Metadata", "nope");
    add.sizeConfiguration = 2;
    EXPECT_EQ(onvif_tr2_AddConfiguration(&add), ONVIF_ERR_NoConfig);
    EXPECT_STREQ(p->Name, "x");
    EXPECT_EQ(p->v_enc_cfg, nullptr);
    add.flags = 0;
    add.sizeConfiguration = 1;
    ASSERT_EQ(onvif_tr2_AddConfiguration(&add), 0);
    for (int k = 0; k < ONVIF_KIND_COUNT; k++)
        EXPECT_EQ(onvif_profile_cfg(p, k), onvif_profile_cfg(M().profiles, k)) << k;
    EXPECT_EQ(M().profiles->v_enc_cfg->Configuration.UseCount, venc_uses + 1);

    onvif_ConfigurationRef rm[] = {ref("VideoEncoder")};
    ASSERT_EQ(onvif_tr2_RemoveConfiguration(t, rm, 1), 0);
    ASSERT_EQ(onvif_tr2_RemoveConfiguration(t, rm, 1), 0);
    EXPECT_EQ(p->v_enc_cfg, nullptr);
    EXPECT_EQ(M().profiles->v_enc_cfg->Configuration.UseCount, venc_uses);
    EXPECT_EQ(onvif_tr2_RemoveConfiguration("nope", rm, 1), ONVIF_ERR_NoProfile);
}

TEST_F(Media2BackEnd, VideoEncoderChecksTheOptionsOfItsEncoding)
{
    onvif_VideoEncoder2ConfigurationNode *c = M().v_enc_cfg;
    onvif_VideoEncoder2Configuration req{};
    strcpy(req.token, c->Configuration.token);
    strcpy(req.Encoding, "H264");
    req.Width = 1280;
    req.Height = 720;
    req.Quality = 101;
    const onvif_VideoEncoder2Configuration before = c->Configuration;
    EXPECT_EQ(onvif_tr2_SetVideoEncoderConfiguration(&req), ONVIF_ERR_ConfigModify);
    req.Quality = 50;
    req.Width = 1000;
    EXPECT_EQ(onvif_tr2_SetVideoEncoderConfiguration(&req), ONVIF_ERR_ConfigModify);
    EXPECT_EQ(memcmp(&before, &c->Configuration, sizeof(before)), 0) << "a refused change stores nothing";
    EXPECT_TRUE(g_notices.empty());

    strcpy(req.Encoding, "H265");
    req.Width = 1920;
    req.Height = 1080;
    ASSERT_EQ(onvif_tr2_SetVideoEncoderConfiguration(&req), 0);
    EXPECT_STREQ(c->Configuration.Encoding, "H265");
    EXPECT_EQ(c->Configuration.encoding, 2);
    EXPECT_EQ(g_notices.back(), std::string("tns1:Media/ConfigurationChanged ") + req.token + " VideoEncoder");
    strcpy(req.token, "nope");
    EXPECT_EQ(onvif_tr2_SetVideoEncoderConfiguration(&req), ONVIF_ERR_NoConfig);
}

TEST_F(Media2BackEnd, StreamParametersFollowTheProtocol)
{
    const onvif_profile *p = M().profiles;
    struct {
        const char *protocol;
        const char *query;
    } rows[] = {
        {"RtspMulticast", "&t=multicast&p=udp&ve=H264&w=1280&h=720&ae=PCMU&sr=8000"},
        {"rtspoverhttp", "&t=unicast&p=http&ve=H264&w=1280&h=720&ae=PCMU&sr=8000"},
        {"Unknown", "&ve=H264&w=1280&h=720&ae=PCMU&sr=8000"},
    };
    for (const auto &r : rows) {
        char out[300] = "";
        onvif_tr2_stream_uri_params(r.protocol, p, out, 0, (int)sizeof(out));
        EXPECT_STREQ(out, r.query) << r.protocol;
    }
    char small[40] = "rtsp://h/x";
    onvif_tr2_stream_uri_params("RTSP", p, small, (int)strlen(small), (int)sizeof(small));
    EXPECT_STREQ(small, "rtsp://h/x&t=unicast&p=rtsp") << "a parameter that does not fit ends the query";

    char uri[300];
    // RTSP over HTTP of the server's own stream: on the ONVIF HTTP port.
    g_onvif_rt.http_port = 8000;
    strcpy(onvif_profile_extra_get(p, true)->stream_uri, "rtsp://127.0.0.1:8554/screenlive");
    ASSERT_EQ(onvif_tr2_stream_uri(nullptr, "RtspOverHttp", p->token, uri, (int)sizeof(uri)), 0);
    EXPECT_STREQ(uri, "http://127.0.0.1:8000/screenlive");
    onvif_profile_extra_get(p, true)->stream_uri[0] = '\0';
    EXPECT_EQ(onvif_tr2_stream_uri(nullptr, "RtspsUnicast", p->token, uri, (int)sizeof(uri)),
              ONVIF_ERR_InvalidStreamSetup);
    g_onvif_rt.rtsps_port = 8322;
    ASSERT_EQ(onvif_tr2_stream_uri(nullptr, "RtspsUnicast", p->token, uri, (int)sizeof(uri)), 0);
    EXPECT_EQ(std::string(uri).rfind("rtsps://127.0.0.1:8322/test.mp4&ve=H264", 0), 0u) << uri;
    g_onvif_rt.rtsps_port = 0;
}

TEST_F(Media2BackEnd, MasksKeepToTheirMaxima)
{
    onvif_Mask m{};
    strcpy(m.ConfigurationToken, M().v_src_cfg->Configuration.token);
    strcpy(m.token, "mine");
    char token[100];
    EXPECT_EQ(onvif_tr2_CreateMask(&m, token), ONVIF_ERR_InvalidPolygon);
    m.sizePolygon = M().MaskOptions.MaxPoints + 1;
    EXPECT_EQ(onvif_tr2_CreateMask(&m, token), ONVIF_ERR_InvalidPolygon);
    m.sizePolygon = 4;
    for (uint32_t i = 0; i < M().MaskOptions.MaxMasks; i++)
        ASSERT_EQ(onvif_tr2_CreateMask(&m, token), 0);
    EXPECT_EQ(onvif_tr2_CreateMask(&m, token), ONVIF_ERR_MaxMasks);
    EXPECT_EQ(onvif_list_count(M().masks), (int)M().MaskOptions.MaxMasks);
    EXPECT_EQ(onvif_find_Mask("mine"), nullptr) << "the request's token is ignored";
    EXPECT_EQ(onvif_tr2_DeleteMask(M().masks->Mask.token), 0);
    EXPECT_EQ(onvif_tr2_CreateMask(&m, token), 0);
}

} // namespace
