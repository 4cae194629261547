// The live screen's encoding between the ONVIF and the RTSP side (live_link.h).

#include "program/live_link.h"

#include <strings.h>

#include <cstring>

#include "foundation/str_util.h"
#include "onvif/core/onvif_core.h"
#include "onvif/core/onvif_media_be.h"
#include "streaming/rtsp/rtsp_live.h"

namespace {

const struct {
    const char *name;
    VIDEO_CODEC codec;
} k_codecs[] = {
    {"H264", VIDEO_CODEC_H264}, {"H265", VIDEO_CODEC_H265}, {"JPEG", VIDEO_CODEC_JPEG}, {"MP4V-ES", VIDEO_CODEC_MP4},
};

// The profile names of each codec, both ways; the first name of a profile
// is the one reported. "" asks for the encoder's own.
const struct {
    VIDEO_CODEC codec;
    const char *name;
    int profile;
} k_profiles[] = {
    {VIDEO_CODEC_H264, "Baseline", VIDEO_PROFILE_BASELINE}, {VIDEO_CODEC_H264, "Main", VIDEO_PROFILE_MAIN},
    {VIDEO_CODEC_H264, "High", VIDEO_PROFILE_HIGH},         {VIDEO_CODEC_H265, "Main", VIDEO_PROFILE_MAIN},
    {VIDEO_CODEC_MP4, "SP", VIDEO_PROFILE_DEFAULT},         {VIDEO_CODEC_MP4, "Simple", VIDEO_PROFILE_DEFAULT},
};

// What the live screen is encoded to now, in ONVIF names, with the size
// of the picture it is scaled from; false before the RTSP side read its
// configuration.
bool live_now(onvif_live_video *v)
{
    VIDEO_RULE r;
    if (!rtsp_live_video(&r))
        return false;
    live_video_of(&r, v);
    rtsp_live_source_size(&v->source_width, &v->source_height);
    return true;
}

int live_apply(const onvif_live_video *want, onvif_live_video *now)
{
    VIDEO_RULE rule;
    if (!live_rule_of(want, &rule))
        return ONVIF_ERR_ConfigModify;
    switch (rtsp_set_live_video(&rule)) {
    case RTSP_LIVE_DONE:
        break;
    case RTSP_LIVE_REFUSED:
        return ONVIF_ERR_ConfigModify;
    default:
        return ONVIF_ERR_ActionFailed;
    }
    live_now(now);
    return 0;
}

const onvif_live_ops k_ops = {live_apply};

onvif_live_video g_report;

void report_on_task(void *)
{
    onvif_live_report(&g_report);
}

} // namespace

bool live_rule_of(const onvif_live_video *v, VIDEO_RULE *rule)
{
    *rule = VIDEO_RULE{};
    for (const auto &c : k_codecs)
        if (strcasecmp(v->encoding, c.name) == 0)
            rule->codec = c.codec;
    if (rule->codec == VIDEO_CODEC_NONE)
        return false;
    rule->width = v->width;
    rule->height = v->height;
    rule->framerate = v->framerate;
    rule->bitrate = v->bitrate;
    rule->gop = v->gov_length;
    if (!v->profile[0] || rule->codec == VIDEO_CODEC_JPEG)
        return true;
    for (const auto &p : k_profiles)
        if (p.codec == rule->codec && strcasecmp(v->profile, p.name) == 0) {
            rule->profile = p.profile;
            return true;
        }
    return false;
}

void live_video_of(const VIDEO_RULE *rule, onvif_live_video *v)
{
    *v = onvif_live_video{};
    for (const auto &c : k_codecs)
        if (rule->codec == c.codec)
            str_copy(v->encoding, c.name);
    v->width = rule->width;
    v->height = rule->height;
    v->framerate = (float)rule->framerate;
    v->bitrate = rule->bitrate;
    v->gov_length = rule->gop;
    for (const auto &p : k_profiles)
        if (p.codec == rule->codec && (p.profile == rule->profile || p.codec == VIDEO_CODEC_MP4)) {
            str_copy(v->profile, p.name);
            break;
        }
}

void live_link_install()
{
    onvif_set_live_ops(&k_ops);
}

void live_link_report()
{
    if (live_now(&g_report))
        onvif_task_call(report_on_task, nullptr);
}
