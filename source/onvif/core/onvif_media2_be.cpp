/*
 * Answers Media2 requests by editing or reading the shared model in g_onvif_cfg. Typed references
 * are turned into kind numbers through k_types, checked as a batch by check_refs and only then
 * bound one by one by resolve_ref. A video encoder Set is validated against the same option
 * entries that clients are told, builds its result in a copy and hands that to onvif_live_store,
 * which may have to change the live stream first. Profile and encoder changes end by raising an
 * event, while mask changes raise none. Stream addresses are built in two steps, a base by scheme
 * and then a query.
 */
#include "onvif/core/onvif_media2_be.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/str_util.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_live.h"

namespace {

onvif_model &model() { return g_onvif_cfg.model; }

// Media2 configuration types; "All" stands for every kind at once.
const struct {
    const char *type;
    // ONVIF_KIND_COUNT is one past the last real kind, so "All" can share this column without
    // clashing with one. Code that loops over or looks up kinds has to treat it separately.
    int         kind;
} k_types[] = {
    {"VideoSource", ONVIF_KIND_VIDEO_SOURCE},   {"VideoEncoder", ONVIF_KIND_VIDEO_ENCODER},
    {"AudioSource", ONVIF_KIND_AUDIO_SOURCE},   {"AudioEncoder", ONVIF_KIND_AUDIO_ENCODER},
    {"AudioOutput", ONVIF_KIND_AUDIO_OUTPUT},   {"AudioDecoder", ONVIF_KIND_AUDIO_DECODER},
    {"Metadata", ONVIF_KIND_METADATA},          {"Analytics", ONVIF_KIND_VIDEO_ANALYTICS},
    {"PTZ", ONVIF_KIND_PTZ},                    {"All", ONVIF_KIND_COUNT},
};

// The encoder option entries media2 announces for every video encoder
// configuration, in the order clients see them.
struct venc_option {
    const char *encoding;
    const char *gov_length;      // null: none
    const char *profiles;
    const char *live_profiles;   // what the live screen's encoder makes
};
const venc_option k_venc_options[] = {
    {"JPEG", nullptr, nullptr, nullptr},
    {"MP4V-ES", "1 60", "Simple AdvancedSimple", "Simple"},
    {"H264", "1 60", "Baseline Main High", "Baseline Main High"},
    {"H265", "1 60", "Main Main10", "Main"},
};
// The live screen's bit rates reach a detailed 1080p screen's (kbit/s).
constexpr int k_live_max_bitrate = 16384;
// Copied entry by entry into the 8 slots of ResolutionsAvailable, so this table may not grow
// beyond 8 sizes.
const onvif_VideoResolution k_venc_resolutions[] = {{1920, 1080}, {1280, 720}, {640, 480}, {352, 288}, {320, 240}};

// The ONVIF 1.0 code of an encoding name, -1 for a name without one.
int video_code(const char *name)
{
    // H264 and H265 share code 2, so the code alone does not tell them apart; the Encoding text
    // does.
    static const struct { const char *name; int code; } k[] = {
        {"JPEG", 0}, {"MP4V-ES", 1}, {"H264", 2}, {"H265", 2}};
    for (const auto &e : k)
        if (strcasecmp(name, e.name) == 0)
            return e.code;
    return -1;
}

// The position in the list is the code: "G726" gives 1 and "MP4A-LATM" gives 2. A name that is not
// listed gets 0, the same as PCMU.
int audio_code(const char *name)
{
    static const char *const k[] = {"PCMU", "G726", "MP4A-LATM"};
    for (int i = 0; i < 3; i++)
        if (strcasecmp(name, k[i]) == 0)
            return i;
    return 0;
}

// Binds one reference of a CreateProfile or AddConfiguration request: the
// entry with the token (the first of the list without one); "All" copies
// every reference of the named (or first) profile, and one that names no
// profile is skipped.
void resolve_ref(onvif_profile *p, const onvif_ConfigurationRef *r)
{
    int kind = onvif_tr2_kind(r->Type);
    bool has_token = (r->flags & 0x1) != 0;
    if (kind == ONVIF_KIND_COUNT) {
        // An "All" without a token takes the head of the profile list, which can be p itself;
        // there is then nothing to copy.
        const onvif_profile *src = has_token ? onvif_find_profile(r->Token) : model().profiles;
        if (!src || src == p)
            return;
        // Goes through every kind, so p ends up with the references of src and does not merge them
        // with its own. Configurations are shared, not duplicated: both profiles then point at the
        // same nodes.
        for (int k = 0; k < ONVIF_KIND_COUNT; k++)
            onvif_profile_set_cfg(p, k, onvif_profile_cfg(src, k));
    } else if (kind >= 0) {
        // No node means an empty list here, or a token that was not found; p then keeps the
        // reference it had.
        void *node = has_token ? onvif_kind_find(kind, r->Token) : onvif_kind_first(kind);
        if (node)
            onvif_profile_set_cfg(p, kind, node);
    }
}

// A reference that names a configuration of its kind that does not exist
// cannot be bound: the request fails with NoConfig before anything changes
// (types the device does not keep are skipped, as the untyped "All" that
// names a profile).
int check_refs(const onvif_ConfigurationRef *refs, int count)
{
    for (int i = 0; i < count; i++) {
        int kind = onvif_tr2_kind(refs[i].Type);
        // The order of the tests matters: onvif_kind_find is reached only with a real kind, never
        // with -1 or "All". A reference without a token passes, since resolve_ref falls back to
        // the first entry of the list.
        if (kind >= 0 && kind != ONVIF_KIND_COUNT && (refs[i].flags & 0x1) && !onvif_kind_find(kind, refs[i].Token))
            return ONVIF_ERR_NoConfig;
    }
    return 0;
}

bool has_resolution(const onvif_VideoResolution *table, int w, int h)
{
    // The table must have 8 slots, with the unused ones zeroed. Testing Width first keeps a
    // request for 0x0 from matching an empty slot.
    for (int i = 0; i < 8; i++)
        if (table[i].Width && table[i].Width == w && table[i].Height == h)
            return true;
    return false;
}

// Counts the masks on a video source configuration. `except` leaves out the mask being changed, so
// that it does not count against its own limit; null counts them all.
int masks_on(const char *cfg_token, const onvif_MaskNode *except)
{
    int n = 0;
    for (const onvif_MaskNode *m = model().masks; m; m = m->next)
        if (m != except && strcmp(m->Mask.ConfigurationToken, cfg_token) == 0)
            n++;
    return n;
}

} // namespace

const char *onvif_tr2_type_name(int kind)
{
    for (const auto &t : k_types)
        if (t.kind == kind)
            return t.type;
    return "";
}

// A null type gives -1, as an unknown text does, so callers can pass on a request's type without
// testing it.
int onvif_tr2_kind(const char *type)
{
    for (const auto &t : k_types)
        if (type && strcasecmp(type, t.type) == 0)
            return t.kind;
    return -1;
}

int onvif_tr2_CreateProfile(const char *name, const onvif_ConfigurationRef *refs, int count, char *token_out)
{
    // Cleared first, so that the caller finds an empty token after any error return.
    token_out[0] = '\0';
    // Has to come before onvif_add_profile: a bad reference found later would leave a half-bound
    // profile in the model.
    if (int rc = check_refs(refs, count))
        return rc;
    onvif_profile *p = onvif_add_profile(0);
    if (!p)
        return ONVIF_ERR_MaxNVTProfiles;
    str_copy(p->Name, name ? name : "");
    str_copy(token_out, 100, p->token);
    for (int i = 0; i < count; i++)
        resolve_ref(p, &refs[i]);
    const onvif_profile_extra *first = onvif_profile_extra_get(model().profiles, false);
    if (first && first->stream_uri[0]) {
        if (onvif_profile_extra *e = onvif_profile_extra_get(p, true)) {
            str_copy(e->stream_uri, first->stream_uri);
            e->append_params = 0;
        }
        // The copied address may make the new profile a live one. Its encoder configuration was
        // bound above, so it can now be made to show what the stream is encoded to; before the
        // address was set the refresh would have passed this profile over.
        onvif_live_refresh();
    }
    onvif_event_MediaProfileChanged(p->token);
    return 0;
}

int onvif_tr2_AddConfiguration(const onvif_AddConfigurationRequest *req)
{
    onvif_profile *p = onvif_find_profile(req->ProfileToken);
    if (!p)
        return ONVIF_ERR_NoProfile;
    // At most 10 references are used: a request that counts 12 has its first 10 checked and bound.
    int count = req->sizeConfiguration < 10 ? (int)req->sizeConfiguration : 10;
    if (int rc = check_refs(req->Configuration, count))
        return rc;
    if (req->flags & 0x1)
        str_copy(p->Name, req->Name);
    for (int i = 0; i < count; i++)
        resolve_ref(p, &req->Configuration[i]);
    onvif_event_MediaProfileChanged(p->token);
    return 0;
}

int onvif_tr2_RemoveConfiguration(const char *profile_token, const onvif_ConfigurationRef *refs, int count)
{
    onvif_profile *p = onvif_find_profile(profile_token);
    if (!p)
        return ONVIF_ERR_NoProfile;
    for (int i = 0; i < count; i++) {
        int kind = onvif_tr2_kind(refs[i].Type);
        // A named type matches one k, "All" matches each of them, and an unknown type (-1) matches
        // none and so clears nothing. Passing null to onvif_profile_set_cfg is what removes the
        // reference.
        for (int k = 0; k < ONVIF_KIND_COUNT; k++)
            if (kind == k || kind == ONVIF_KIND_COUNT)
                onvif_profile_set_cfg(p, k, nullptr);
    }
    onvif_event_MediaProfileChanged(p->token);
    return 0;
}

int onvif_tr2_video_encoder_options(const onvif_VideoEncoder2ConfigurationNode *c,
                                    onvif_VideoEncoder2ConfigurationOptions out[4])
{
    if (!c)
        return 0;
    // The live screen's encoder offers its own sizes and the profiles it
    // makes; the bit rate it may be given reaches further.
    const bool live = onvif_encoder_is_live(c);
    // Filled only for a live configuration. For one that follows another, the list is then cut
    // down to the single size the stream has.
    onvif_VideoResolution live_sizes[8];
    if (live) {
        onvif_live_resolutions(live_sizes);
        onvif_live_follower_sizes(c, live_sizes);
    }
    int n = 0;
    for (const venc_option &v : k_venc_options) {
        onvif_VideoEncoder2ConfigurationOptions &o = out[n];
        // Clearing the entry also zeroes the unused resolution slots, which has_resolution relies
        // on, and leaves next null, so the last entry ends the chain.
        o = {};
        str_copy(o.Encoding, v.encoding);
        o.QualityRange = {0, 100};
        o.BitrateRange = {64, live ? k_live_max_bitrate : 4096};
        if (live)
            memcpy(o.ResolutionsAvailable, live_sizes, sizeof(live_sizes));
        else
            for (size_t i = 0; i < sizeof(k_venc_resolutions) / sizeof(k_venc_resolutions[0]); i++)
                o.ResolutionsAvailable[i] = k_venc_resolutions[i];
        o.flags = 0x2;
        str_copy(o.FrameRatesSupported, "30 29 25 23 20 19 18 15 12 10 8 5");
        // JPEG has null texts here, so it skips the copies and goes without flags 0x1 and 0x4. For
        // H265 the profiles become "Main" when live and "Main Main10" otherwise.
        if (v.gov_length) {
            o.flags |= 0x1 | 0x4;
            str_copy(o.GovLengthRange, v.gov_length);
            str_copy(o.ProfilesSupported, live ? v.live_profiles : v.profiles);
        }
        // The links point into the caller's own array. They hold only while that array stays in
        // place; a copy of it would still be chained to the old one.
        if (n > 0)
            out[n - 1].next = &o;
        n++;
    }
    return n;
}

int onvif_tr2_SetVideoEncoderConfiguration(const onvif_VideoEncoder2Configuration *req)
{
    auto *c = (onvif_VideoEncoder2ConfigurationNode *)onvif_kind_find(ONVIF_KIND_VIDEO_ENCODER, req->token);
    if (!c)
        return ONVIF_ERR_NoConfig;
    const bool live = onvif_encoder_is_live(c);
    onvif_VideoEncoder2ConfigurationOptions opts[4];
    int n = onvif_tr2_video_encoder_options(c, opts);
    bool offered = false;
    for (int i = 0; i < n; i++) {
        if (strcmp(opts[i].Encoding, req->Encoding) != 0)
            continue;
        // Sizes are compared as pairs: with the common sizes, 1280x720 passes but 1280x480 does
        // not, although both numbers occur in the list.
        if (req->Quality < opts[i].QualityRange.Min || req->Quality > opts[i].QualityRange.Max ||
            !has_resolution(opts[i].ResolutionsAvailable, req->Width, req->Height))
            return ONVIF_ERR_ConfigModify;
        // The bit rate matters here because a live configuration's value goes on to the encoder:
        // 16384 is accepted, 16385 refused. Without flag 0x1 the request carries no rate control
        // and the stored limits stay, so there is nothing to test.
        if (live && (req->flags & 0x1) &&
            (req->BitrateLimit < opts[i].BitrateRange.Min || req->BitrateLimit > opts[i].BitrateRange.Max))
            return ONVIF_ERR_ConfigModify;
        offered = true;
        break;
    }
    // The live encoder can be asked only for an encoding from the list. The comparison above is
    // exact, so "h264" is refused here too.
    if (live && !offered)
        return ONVIF_ERR_ConfigModify;

    // Work on a copy: parts the request leaves out keep their stored values, and if
    // onvif_live_store refuses, the configuration in the model is untouched.
    onvif_VideoEncoder2Configuration v = c->Configuration;
    // A new encoding without a profile of its own takes the encoder's.
    if (live && !(req->flags & 0x8) && strcmp(v.Encoding, req->Encoding) != 0)
        v.Profile[0] = '\0';
    v.Width = req->Width;
    v.Height = req->Height;
    v.Quality = req->Quality;
    int code = video_code(req->Encoding);
    // A name without a code leaves the old number in place; the Encoding text below still takes
    // the new name.
    if (code >= 0)
        v.encoding = code;
    str_copy(v.Encoding, req->Encoding);
    str_copy(v.Name, req->Name);
    if (req->flags & 0x4)
        v.GovLength = req->GovLength;
    // These flags mark GovLength and Profile as present. JPEG has neither, so both are cleared
    // even if the request set them; show_live in onvif_live.cpp keeps the same rule.
    if (strcasecmp(req->Encoding, "JPEG") == 0)
        v.flags &= ~(onvif_record_flags)(0x4 | 0x8);
    else
        v.flags |= 0x4 | 0x8;
    if (req->flags & 0x8)
        str_copy(v.Profile, req->Profile);
    // The frame rate and bit rate limits travel together under flag 0x1, while ConstantBitRate has
    // a flag of its own within the group, so a request can set the limits and leave it alone.
    if (req->flags & 0x1) {
        v.FrameRateLimit = req->FrameRateLimit;
        v.BitrateLimit = req->BitrateLimit;
        if (req->RateControlFlags & 0x1) {
            v.ConstantBitRate = req->ConstantBitRate;
            v.RateControlFlags |= 0x1;
        }
        v.flags |= 0x1;
    }
    if (req->flags & 0x2) {
        v.Multicast = req->Multicast;
        v.flags |= 0x2;
    }
    // For a live configuration the stored result may differ from v, because it then shows what the
    // encoder really took. Read c->Configuration, not v, if the final values are needed after this
    // point.
    if (int err = onvif_live_store(c, v))
        return err;
    // When the stream changes, onvif_live_store raises events for the other live configurations
    // but leaves out c, so the event for c is raised here.
    onvif_event_MediaConfigurationChanged(v.token, "VideoEncoder");
    return 0;
}

int onvif_tr2_SetAudioEncoderConfiguration(const onvif_AudioEncoder2Configuration *req)
{
    int err = 0;
    // Finds the configuration and checks the sample rate in one call. On null, err holds the
    // reason.
    onvif_AudioEncoder2ConfigurationNode *c = onvif_audio_encoder_for_set(req->token, req->SampleRate, &err);
    if (!c)
        return err;
    // A reference into the model, so each assignment below takes effect at once. That works
    // because nothing after this point can fail.
    onvif_AudioEncoder2Configuration &a = c->Configuration;
    str_copy(a.Name, req->Name);
    str_copy(a.Encoding, req->Encoding);
    a.encoding = audio_code(req->Encoding);
    if (req->flags & 0x1) {
        a.Multicast = req->Multicast;
        a.flags |= 0x1;
    }
    a.Bitrate = req->Bitrate;
    a.SampleRate = req->SampleRate;
    a.SessionTimeout = req->SessionTimeout;
    onvif_event_MediaConfigurationChanged(a.token, "AudioEncoder");
    return 0;
}

int onvif_tr2_stream_uri_params(const char *protocol, const onvif_profile *p, char *out, int len, int room)
{
    static const struct { const char *protocol, *t, *p; } k_transport[] = {
        {"RtspUnicast", "unicast", "udp"},
        {"RtspMulticast", "multicast", "udp"},
        {"RTSP", "unicast", "rtsp"},
        {"RtspOverHttp", "unicast", "http"},
    };
    char params[5][160];
    int n = 0;
    // "RtspMulticast", for example, gives "&t=multicast&p=udp". A protocol that is not in the
    // table adds neither parameter, but the codec parameters still follow.
    for (const auto &t : k_transport) {
        if (strcasecmp(protocol, t.protocol) == 0) {
            snprintf(params[n++], sizeof(params[0]), "&t=%s", t.t);
            snprintf(params[n++], sizeof(params[0]), "&p=%s", t.p);
            break;
        }
    }
    // Adds its entries after the n already there and returns the new count, so the transport
    // parameters stay first.
    n = onvif_stream_codec_params(p, params, n);
    if (p->a_dec_cfg && p->a_dec_cfg->Options2)
        snprintf(params[n++], sizeof(params[0]), "&bce=%s", p->a_dec_cfg->Options2->Encoding);
    return onvif_stream_query_append(params, n, out, len, room);
}

int onvif_tr2_stream_uri(const onvif_conn_info *ci, const char *protocol, const char *token, char *uri, int size)
{
    uri[0] = '\0';
    const onvif_profile *p = onvif_find_profile(token);
    if (!p)
        return ONVIF_ERR_NoProfile;
    // Plain RTSP is the default, also for unknown names. Five characters are compared so that
    // "RtspsUnicast" selects RTSPS while "RtspUnicast", which differs at the fifth, stays RTSP.
    int scheme = ONVIF_STREAM_RTSP;
    if (strcasecmp(protocol, "RtspOverHttp") == 0)
        scheme = ONVIF_STREAM_HTTP;
    else if (strncasecmp(protocol, "Rtsps", 5) == 0)
        scheme = ONVIF_STREAM_RTSPS;
    // The result has three cases: negative is an error to return, zero means the address is used
    // as it stands, and positive means the query is still to be appended.
    int ret = onvif_stream_base(ci, p, scheme, uri, size);
    if (ret < 0)
        return ret;
    if (ret)
        onvif_tr2_stream_uri_params(protocol, p, uri, (int)strlen(uri), size);
    return 0;
}

int onvif_tr2_GetStreamUri(HTTP_CLN *cln, const char *protocol, const char *token, char *uri, int size)
{
    onvif_conn_info ci;
    onvif_conn_info_get(cln, &ci);
    return onvif_tr2_stream_uri(&ci, protocol, token, uri, size);
}

int onvif_tr2_CreateMask(const onvif_Mask *req, char *token_out)
{
    token_out[0] = '\0';
    const onvif_MaskOptions &o = model().MaskOptions;
    if (!onvif_kind_find(ONVIF_KIND_VIDEO_SOURCE, req->ConfigurationToken))
        return ONVIF_ERR_NoConfig;
    if (req->sizePolygon < 1 || req->sizePolygon > o.MaxPoints)
        return ONVIF_ERR_InvalidPolygon;
    // The new mask is not in the list yet, so nothing is left out. With MaxMasks 4, a
    // configuration that has 3 may get one more and one that has 4 is refused.
    if (masks_on(req->ConfigurationToken, nullptr) >= (int)o.MaxMasks)
        return ONVIF_ERR_MaxMasks;
    onvif_MaskNode *m = onvif_add_Mask();
    if (!m)
        return ONVIF_ERR_MaxMasks;
    // The token onvif_add_Mask gave the node is saved, because the assignment of the whole Mask
    // overwrites it. The list link lies outside Mask and survives.
    char token[sizeof(m->Mask.token)];
    str_copy(token, m->Mask.token);   // a token in the request is ignored
    m->Mask = *req;
    str_copy(m->Mask.token, token);
    str_copy(token_out, 100, token);
    return 0;
}

int onvif_tr2_SetMask(const onvif_Mask *req)
{
    onvif_MaskNode *m = onvif_find_Mask(req->token);
    if (!m)
        return ONVIF_ERR_NoConfig;
    if (!req->ConfigurationToken[0] || req->sizePolygon < 1 || req->sizePolygon > model().MaskOptions.MaxPoints)
        return ONVIF_ERR_InvalidArgVal;
    // Leaving out m lets a mask be edited when its configuration is full: with MaxMasks 4 and 4
    // masks there, 3 are counted and the Set goes through.
    if (masks_on(req->ConfigurationToken, m) >= (int)model().MaskOptions.MaxMasks)
        return ONVIF_ERR_MaxMasks;
    // The token is the one the mask was found by, kept as stored across the assignment.
    char token[sizeof(m->Mask.token)];
    str_copy(token, m->Mask.token);
    m->Mask = *req;
    str_copy(m->Mask.token, token);
    return 0;
}

int onvif_tr2_DeleteMask(const char *token)
{
    // pp points at the link that leads to the current node, which for the first node is
    // model().masks itself. Unlinking is then the same assignment for the head as for any other
    // node.
    for (onvif_MaskNode **pp = &model().masks; *pp; pp = &(*pp)->next) {
        if (strcmp((*pp)->Mask.token, token) == 0) {
            onvif_MaskNode *m = *pp;
            *pp = m->next;
            free(m);
            return 0;
        }
    }
    return ONVIF_ERR_NoConfig;
}

int onvif_tr2_GetVideoEncoderInstances(const char *vsc_token, onvif_VideoEncoderInstances *out)
{
    memset(out, 0, sizeof(*out));
    // Tells a configuration that does not exist (an error) from one that no profile uses (0 with a
    // Total of 0).
    if (!onvif_kind_find(ONVIF_KIND_VIDEO_SOURCE, vsc_token))
        return ONVIF_ERR_NoConfig;
    // Counts profiles, not distinct encoders: two profiles on the same video source configuration
    // give a Total of 2, whether or not they have a video encoder bound.
    for (const onvif_profile *p = model().profiles; p; p = p->next)
        if (p->v_src_cfg && strcmp(p->v_src_cfg->Configuration.token, vsc_token) == 0)
            out->Total++;
    return 0;
}
