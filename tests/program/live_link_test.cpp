// The ONVIF names of the live encoding and the RTSP side's rule, both ways:
// what the encoder makes maps across, what it does not is refused.

#include "program/live_link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Converts ONVIF encoding settings to the RTSP side's rule and back, row by row from a table.
// named() fills a settings struct with fixed picture values, so rows differ only in encoding and
// profile. Each accepted row is checked in the rule first and then in the settings rebuilt from
// it.
onvif_live_video named(const char *encoding, const char *profile)
{
    onvif_live_video v{};
    strcpy(v.encoding, encoding);
    strcpy(v.profile, profile);
    v.width = 1280;
    v.height = 720;
    v.framerate = 15;
    v.bitrate = 1024;
    v.gov_length = 30;
    return v;
}

} // namespace

TEST(LiveLink, NamesToRuleAndBack)
{
    struct {
        const char *encoding, *profile;
        // When false, live_rule_of must refuse the pair, and the remaining columns are
        // placeholders that are not compared.
        bool ok;
        uint32_t codec;
        int rule_profile;
        const char *reported;   // the profile name the rule reports back
    } rows[] = {
        {"H264", "Baseline", true, VIDEO_CODEC_H264, VIDEO_PROFILE_BASELINE, "Baseline"},
        {"h264", "main", true, VIDEO_CODEC_H264, VIDEO_PROFILE_MAIN, "Main"},
        {"H264", "High", true, VIDEO_CODEC_H264, VIDEO_PROFILE_HIGH, "High"},
        {"H264", "", true, VIDEO_CODEC_H264, VIDEO_PROFILE_DEFAULT, ""},
        {"H264", "Extended", false, 0, 0, nullptr},
        {"H265", "Main", true, VIDEO_CODEC_H265, VIDEO_PROFILE_MAIN, "Main"},
        {"H265", "Main10", false, 0, 0, nullptr},
        {"MP4V-ES", "SP", true, VIDEO_CODEC_MP4, VIDEO_PROFILE_DEFAULT, "SP"},
        {"MP4V-ES", "Simple", true, VIDEO_CODEC_MP4, VIDEO_PROFILE_DEFAULT, "SP"},
        {"MP4V-ES", "ASP", false, 0, 0, nullptr},
        {"JPEG", "Main", true, VIDEO_CODEC_JPEG, VIDEO_PROFILE_DEFAULT, ""},
        {"MPV", "", false, 0, 0, nullptr},
    };
    for (const auto &r : rows) {
        std::string what = std::string(r.encoding) + " " + r.profile;
        onvif_live_video v = named(r.encoding, r.profile);
        VIDEO_RULE rule;
        ASSERT_EQ(live_rule_of(&v, &rule), r.ok) << what;
        // Refused rows stop here: their rule is not to be read, and their reported name is null,
        // which the string comparison could not match.
        if (!r.ok)
            continue;
        EXPECT_EQ(rule.codec, r.codec) << what;
        EXPECT_EQ(rule.profile, r.rule_profile) << what;
        EXPECT_EQ(rule.width, 1280);
        EXPECT_EQ(rule.height, 720);
        EXPECT_EQ(rule.framerate, 15);
        EXPECT_EQ(rule.bitrate, 1024);
        EXPECT_EQ(rule.gop, 30);

        onvif_live_video back;
        live_video_of(&rule, &back);
        // Case is ignored here, as a row may spell the encoding "h264". The profile below must
        // match exactly: "main" comes back as "Main", "Simple" as "SP", and JPEG's "Main" as an
        // empty name.
        EXPECT_STRCASEEQ(back.encoding, r.encoding) << what;
        EXPECT_STREQ(back.profile, r.reported) << what;
        EXPECT_EQ(back.gov_length, 30);
        EXPECT_FLOAT_EQ(back.framerate, 15);
    }
}
