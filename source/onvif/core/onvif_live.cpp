// The live screen's video encoder configurations (onvif_live.h).

#include "onvif/core/onvif_live.h"

#include <strings.h>

#include <cmath>
#include <cstring>

#include "foundation/str_util.h"
#include "onvif/core/onvif_addr.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_media_be.h"

namespace {

onvif_model &model() { return g_onvif_cfg.model; }

const onvif_live_ops *g_ops = nullptr;
onvif_live_video g_now{};
bool g_known = false;

// The path of the live screen on the RTSP port.
constexpr char k_live_path[] = "/screenlive";

// The common sizes every live configuration offers besides its own.
const onvif_VideoResolution k_common[] = {{1920, 1080}, {1280, 720}, {640, 480}, {352, 288}, {320, 240}};

// The ONVIF 1.0 code of an encoding (H.265 has none and counts as H.264).
int media1_code(const char *encoding)
{
    if (strcasecmp(encoding, "JPEG") == 0)
        return 0;
    return strcasecmp(encoding, "MP4V-ES") == 0 ? 1 : 2;
}

void add_resolution(onvif_VideoResolution out[8], int *n, int w, int h)
{
    if (w <= 0 || h <= 0 || *n >= 8)
        return;
    for (int i = 0; i < *n; i++)
        if (out[i].Width == w && out[i].Height == h)
            return;
    out[(*n)++] = {w, h};
}

// The configuration that sets the live stream: the first live profile's.
const onvif_VideoEncoder2ConfigurationNode *leader()
{
    for (const onvif_profile *p = model().profiles; p; p = p->next)
        if (p->v_enc_cfg && onvif_profile_is_live(p))
            return p->v_enc_cfg;
    return nullptr;
}

// Whether a Set's configuration asks for the encoding the stream has, as
// the configuration showing it says.
bool same_encoding(const onvif_VideoEncoder2Configuration &a, const onvif_VideoEncoder2Configuration &b)
{
    return strcasecmp(a.Encoding, b.Encoding) == 0 && a.Width == b.Width && a.Height == b.Height &&
           std::fabs(a.FrameRateLimit - b.FrameRateLimit) < 0.01f && a.BitrateLimit == b.BitrateLimit &&
           (strcasecmp(a.Encoding, "JPEG") == 0 ||
            (a.GovLength == b.GovLength && strcasecmp(a.Profile, b.Profile) == 0));
}

// A configuration shows the live stream; true when that changed it.
bool show_live(onvif_VideoEncoder2ConfigurationNode *c)
{
    onvif_VideoEncoder2Configuration v = c->Configuration;
    str_copy(v.Encoding, g_now.encoding);
    v.encoding = media1_code(g_now.encoding);
    // Without a display the RTSP side knows no size (nor the bit rate it
    // would compute from one): the configuration keeps its own.
    if (g_now.width > 0 && g_now.height > 0) {
        v.Width = g_now.width;
        v.Height = g_now.height;
    }
    v.FrameRateLimit = g_now.framerate;
    if (g_now.bitrate > 0)
        v.BitrateLimit = g_now.bitrate;
    v.flags |= 0x1;
    if (strcasecmp(g_now.encoding, "JPEG") == 0) {
        v.flags &= ~(onvif_record_flags)(0x4 | 0x8);
    } else {
        v.GovLength = g_now.gov_length;
        str_copy(v.Profile, g_now.profile);
        v.flags |= 0x4 | 0x8;
    }
    // What the options offer: the live sizes for every encoding, and the
    // H.264 profiles the encoder makes (Baseline, Main, High).
    onvif_VideoEncoderConfigurationOptions &o = c->Options;
    onvif_live_resolutions(o.H264.ResolutionsAvailable);
    memcpy(o.JPEG.ResolutionsAvailable, o.H264.ResolutionsAvailable, sizeof(o.JPEG.ResolutionsAvailable));
    memcpy(o.MPEG4.ResolutionsAvailable, o.H264.ResolutionsAvailable, sizeof(o.MPEG4.ResolutionsAvailable));
    o.H264.Profiles = 0x1 | 0x2 | 0x8;
    o.MPEG4.Profiles = 0x1;
    bool changed = memcmp(&v, &c->Configuration, sizeof(v)) != 0;
    c->Configuration = v;
    return changed;
}

// Every live configuration shows the stream; those that changed, other
// than `except`, raise their event when `notify` is set.
void show_everywhere(const onvif_VideoEncoder2ConfigurationNode *except, bool notify)
{
    if (!g_known)
        return;
    for (onvif_profile *p = model().profiles; p; p = p->next) {
        if (!p->v_enc_cfg || !onvif_profile_is_live(p))
            continue;
        if (show_live(p->v_enc_cfg) && notify && p->v_enc_cfg != except)
            onvif_event_VideoEncoderConfiguration(p->v_enc_cfg);
    }
}

} // namespace

void onvif_set_live_ops(const onvif_live_ops *ops)
{
    g_ops = ops;
    if (!ops)
        g_known = false;
}

void onvif_live_report(const onvif_live_video *now)
{
    g_now = *now;
    g_known = true;
    show_everywhere(nullptr, false);
}

const onvif_live_video *onvif_live_current()
{
    return g_known ? &g_now : nullptr;
}

void onvif_live_resolutions(onvif_VideoResolution out[8])
{
    memset(out, 0, sizeof(onvif_VideoResolution) * 8);
    int n = 0;
    if (g_known)
        add_resolution(out, &n, g_now.source_width, g_now.source_height);
    for (const onvif_VideoResolution &r : k_common)
        add_resolution(out, &n, r.Width, r.Height);
    if (g_known) {
        // The current size always: a client sets back what it read.
        if (n == 8)
            n--;
        add_resolution(out, &n, g_now.width, g_now.height);
    }
}

bool onvif_profile_is_live(const onvif_profile *p)
{
    const onvif_profile_extra *e = onvif_profile_extra_get(p, false);
    if (!e || !e->stream_uri[0])
        return false;
    char path[300];
    return onvif_own_stream_path(e->stream_uri, path, (int)sizeof(path)) && strcmp(path, k_live_path) == 0;
}

bool onvif_encoder_is_live(const onvif_VideoEncoder2ConfigurationNode *c)
{
    if (!c || !g_ops || !g_known)
        return false;
    for (const onvif_profile *p = model().profiles; p; p = p->next)
        if (p->v_enc_cfg == c && onvif_profile_is_live(p))
            return true;
    return false;
}

void onvif_live_from_config(const onvif_VideoEncoder2Configuration *c, onvif_live_video *v)
{
    *v = onvif_live_video{};
    str_copy(v->encoding, c->Encoding);
    v->width = c->Width;
    v->height = c->Height;
    v->framerate = c->FrameRateLimit;
    v->bitrate = c->BitrateLimit;
    v->gov_length = c->GovLength;
    str_copy(v->profile, c->Profile);
}

int onvif_live_change(const onvif_live_video *want, const onvif_VideoEncoder2ConfigurationNode *except)
{
    if (!g_ops || !g_ops->apply)
        return 0;
    onvif_live_video now = g_now;
    int err = g_ops->apply(want, &now);
    if (err)
        return err;
    g_now = now;
    g_known = true;
    show_everywhere(except, true);
    return 0;
}

void onvif_live_refresh()
{
    show_everywhere(nullptr, false);
}

bool onvif_live_follows(const onvif_VideoEncoder2ConfigurationNode *c)
{
    return onvif_encoder_is_live(c) && c != leader();
}

void onvif_live_follower_sizes(const onvif_VideoEncoder2ConfigurationNode *c, onvif_VideoResolution sizes[8])
{
    if (!onvif_live_follows(c))
        return;
    memset(sizes, 0, sizeof(onvif_VideoResolution) * 8);
    sizes[0] = {c->Configuration.Width, c->Configuration.Height};
}

int onvif_live_store(onvif_VideoEncoder2ConfigurationNode *c, const onvif_VideoEncoder2Configuration &v)
{
    if (!onvif_encoder_is_live(c)) {
        c->Configuration = v;
        return 0;
    }
    if (c != leader()) {
        if (!same_encoding(v, c->Configuration))
            return ONVIF_ERR_ConfigModify;
        c->Configuration = v;
        return 0;
    }
    onvif_live_video want;
    onvif_live_from_config(&v, &want);
    if (strcasecmp(v.Encoding, "JPEG") == 0)
        want.profile[0] = '\0';
    if (int err = onvif_live_change(&want, c))
        return err;
    c->Configuration = v;
    onvif_live_refresh();
    return 0;
}
