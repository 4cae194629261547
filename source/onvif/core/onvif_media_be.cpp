/*
 * Answers media requests from the one shared model in g_onvif_cfg. Address requests combine a
 * profile with what is known of the connection, while Set requests look up a configuration node by
 * token, check the request, store it and in many cases raise an event. A table of functions per
 * configuration kind lets a kind number and an untyped node pointer stand for a typed list entry.
 * Profile slots change through onvif_profile_set_cfg, which keeps the use counts in step; deleting
 * a profile lowers those counts itself. No lock is taken here, so calls must stay on one task.
 */
#include "onvif/core/onvif_media_be.h"

#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_addr.h"
#include "onvif/core/onvif_event.h"
#include "foundation/http.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_live.h"

namespace {

onvif_model &model() { return g_onvif_cfg.model; }

// The port of the ONVIF HTTP or HTTPS server in use (the configured one
// before the server runs).
unsigned onvif_port(int tls)
{
    if (tls)
        return g_onvif_rt.https_port ? g_onvif_rt.https_port : g_onvif_cfg.https_port;
    return g_onvif_rt.http_port ? g_onvif_rt.http_port : g_onvif_cfg.http_port;
}

// The host that addresses given to this peer carry.
void request_host(const onvif_conn_info *ci, char *host)
{
    // Emptied first so that the last test can tell whether a host was found. A valid connection
    // asks for the local address that suits the peer and does not try server_ip; whichever branch
    // ran, an empty result becomes loopback.
    host[0] = '\0';
    if (ci && ci->valid)
        onvif_get_local_ip((const sockaddr *)&ci->local, (const sockaddr *)&ci->peer, host);
    else if (g_onvif_cfg.server_ip[0])
        str_copy(host, 64, g_onvif_cfg.server_ip);
    if (!host[0])
        str_copy(host, 64, "127.0.0.1");
}

const char *back_channel_codec(const onvif_AudioDecoderConfigurationNode *d)
{
    // The order of the tests is the preference: flags 0x5 give AAC although the G726 bit is set
    // too. With neither bit set the answer is G711.
    if (d->Options.flags & 0x1)
        return "AAC";
    if (d->Options.flags & 0x4)
        return "G726";
    return "G711";
}

// Configuration kinds as one table: list, token, use count and profile slot.
template <typename N, N *onvif_model::*List, N *onvif_profile::*Slot>
struct kind_impl {
    // Walks the model's list of this kind and returns the first node whose token matches exactly;
    // a null token finds nothing.
    static void *find(const char *token)
    {
        if (!token)
            return nullptr;
        for (N *n = model().*List; n; n = n->next)
            if (strcmp(n->Configuration.token, token) == 0)
                return n;
        return nullptr;
    }
    static void *first() { return model().*List; }
    // Gives the address of the counter, not its value, so that callers can move it without knowing
    // the node type.
    static int *use_count(void *n) { return &((N *)n)->Configuration.UseCount; }
    static const char *token(const void *n) { return ((const N *)n)->Configuration.token; }
    static void *next(const void *n) { return ((const N *)n)->next; }
    static void *get(const onvif_profile *p) { return p->*Slot; }
    // Stores the pointer alone. Use counts are the caller's work, so a direct call outside
    // onvif_profile_set_cfg would leave them out of step.
    static void set(onvif_profile *p, void *n) { p->*Slot = (N *)n; }
};

// The typed functions of one kind behind untyped pointers. A node must go back to the functions of
// the kind it came from, because they cast it to their own node type without a check.
struct kind_ops {
    void *(*find)(const char *token);
    void *(*first)();
    int *(*use_count)(void *n);
    const char *(*token)(const void *n);
    void *(*next)(const void *n);
    void *(*get)(const onvif_profile *p);
    void (*set)(onvif_profile *p, void *n);
};

// Fills one table row from a kind_impl, in the member order of kind_ops. The initializer is
// positional, so a member added or moved there must be added or moved here too.
template <typename K>
constexpr kind_ops ops_of()
{
    return {K::find, K::first, K::use_count, K::token, K::next, K::get, K::set};
}

// Indexed directly by onvif_cfg_kind, so the rows must stand in the order of that enum. Two
// swapped rows would still compile, yet nodes would be cast to the wrong type and bound to the
// wrong profile slot.
const kind_ops k_kinds[ONVIF_KIND_COUNT] = {
    ops_of<kind_impl<onvif_VideoSourceConfigurationNode, &onvif_model::v_src_cfg, &onvif_profile::v_src_cfg>>(),
    ops_of<kind_impl<onvif_VideoEncoder2ConfigurationNode, &onvif_model::v_enc_cfg, &onvif_profile::v_enc_cfg>>(),
    ops_of<kind_impl<onvif_AudioSourceConfigurationNode, &onvif_model::a_src_cfg, &onvif_profile::a_src_cfg>>(),
    ops_of<kind_impl<onvif_AudioEncoder2ConfigurationNode, &onvif_model::a_enc_cfg, &onvif_profile::a_enc_cfg>>(),
    ops_of<kind_impl<onvif_AudioDecoderConfigurationNode, &onvif_model::a_dec_cfg, &onvif_profile::a_dec_cfg>>(),
    ops_of<kind_impl<onvif_AudioOutputConfigurationNode, &onvif_model::a_out_cfg, &onvif_profile::a_out_cfg>>(),
    ops_of<kind_impl<onvif_PTZConfigurationNode, &onvif_model::ptz_cfg, &onvif_profile::ptz_cfg>>(),
    ops_of<kind_impl<onvif_MetadataConfigurationNode, &onvif_model::metadata_cfg, &onvif_profile::metadata_cfg>>(),
    ops_of<kind_impl<onvif_VideoAnalyticsConfigurationNode, &onvif_model::va_cfg, &onvif_profile::va_cfg>>(),
};

bool kind_ok(int kind) { return kind >= 0 && kind < ONVIF_KIND_COUNT; }

// Does not check the kind; both callers pass one already known to be in range. A null node is
// accepted for an empty slot, and a count of 0 stays 0.
void use_count_down(int kind, void *node)
{
    if (!node)
        return;
    int *u = k_kinds[kind].use_count(node);
    if (*u > 0)
        (*u)--;
}

// The table must have 8 entries. An entry with a zero side counts as unused and is skipped, so a
// request for 0 x 0 matches nothing even when slots are empty.
bool resolution_in(const onvif_VideoResolution *table, int w, int h)
{
    for (int i = 0; i < 8; i++)
        if (table[i].Width && table[i].Height && table[i].Width == w && table[i].Height == h)
            return true;
    return false;
}

// Both ends belong to the range: with Min 1 and Max 5, the values 1 and 5 pass while 0 and 6 do
// not.
bool in_range(const onvif_IntRange &r, int v) { return v >= r.Min && v <= r.Max; }

} // namespace

void onvif_request_host(const onvif_conn_info *ci, char *host) { request_host(ci, host); }

unsigned onvif_request_port(int tls) { return onvif_port(tls); }

void onvif_conn_info_get(HTTP_CLN *cln, onvif_conn_info *ci)
{
    // Without a connection the zeroed record means valid 0 and tls 0, which later leads to plain
    // http addresses on the configured host.
    memset(ci, 0, sizeof(*ci));
    if (!cln)
        return;
    ci->tls = http_cln_is_tls(cln);
    ci->valid = http_cln_local_addr(cln, &ci->local, &ci->peer) ? 1 : 0;
}

// Writes up to two entries, so the caller's array needs that much room from n on. A profile
// without an encoder of a sort simply gets no entry for it.
int onvif_stream_codec_params(const onvif_profile *p, char (*params)[160], int n)
{
    if (const onvif_VideoEncoder2ConfigurationNode *v = p->v_enc_cfg)
        snprintf(params[n++], sizeof(params[0]), "&ve=%s&w=%d&h=%d", v->Configuration.Encoding,
                 v->Configuration.Width, v->Configuration.Height);
    // SampleRate is held in kHz and the address carries Hz: 8 becomes "&sr=8000".
    if (const onvif_AudioEncoder2ConfigurationNode *a = p->a_enc_cfg)
        snprintf(params[n++], sizeof(params[0]), "&ae=%s&sr=%d", a->Configuration.Encoding,
                 a->Configuration.SampleRate * 1000);
    return n;
}

int onvif_stream_query_append(const char (*params)[160], int n, char *out, int len, int room)
{
    int added = 0;
    for (int i = 0; i < n; i++) {
        int l = (int)strlen(params[i]);
        // Reaching room already counts as too long, since the terminator needs a byte. With room
        // 10 and len 4, one parameter of 4 characters fits (8), a second would make 12 and ends
        // the loop; shorter ones after it are not tried.
        if (len + added + l >= room)
            break;
        // The extra byte copies the terminator, so out is a complete string after each parameter
        // and the next one overwrites that terminator.
        memcpy(out + len + added, params[i], (size_t)l + 1);
        added += l;
    }
    return added;
}

int onvif_trt_stream_query(const onvif_GetStreamUri_req *req, const onvif_profile *p, char *out, int len,
                           int room)
{
    static const char *const k_protocols[] = {"udp", "tcp", "rtsp", "http"};
    // Five entries is the exact maximum: stream type and protocol, up to two from the codec
    // parameters, and the back channel. A new parameter needs a larger array.
    char params[5][160];
    int n = 0;
    snprintf(params[n++], sizeof(params[0]), "&t=%s", req->StreamSetup.Stream == 1 ? "multicast" : "unicast");
    // A protocol outside 0 to 3 is written as "udp" instead of indexing past the table.
    int proto = req->StreamSetup.Protocol;
    snprintf(params[n++], sizeof(params[0]), "&p=%s", k_protocols[proto >= 0 && proto < 4 ? proto : 0]);
    n = onvif_stream_codec_params(p, params, n);
    if (p->a_dec_cfg)
        snprintf(params[n++], sizeof(params[0]), "&bce=%s", back_channel_codec(p->a_dec_cfg));
    return onvif_stream_query_append(params, n, out, len, room);
}

int onvif_stream_base(const onvif_conn_info *ci, const onvif_profile *p, int scheme, char *out, int size)
{
    const onvif_profile_extra *e = onvif_profile_extra_get(p, false);
    char host[128];
    int tls = ci && ci->tls;
    char tmp[400];
    int n;
    // A configured stream_uri is answered before the RTSPS port is looked at, so the missing-port
    // error concerns default addresses alone.
    if (e && e->stream_uri[0]) {
        // A stream of this server's own RTSP listener tunnels through the
        // ONVIF port: the tunnel's address names that port, on the host the
        // client reached the service on (the RTSP port takes no tunnel).
        char path[300];
        bool tunnel = scheme == ONVIF_STREAM_HTTP && onvif_own_stream_path(e->stream_uri, path, (int)sizeof(path));
        if (tunnel)
            request_host(ci, host);
        // host and path are filled only for a tunnel, and the test of tunnel comes first so that
        // they are not read otherwise. If the tunnel address cannot be formatted, the stream_uri
        // is given unchanged.
        if (tunnel && onvif_format_url(tmp, sizeof(tmp), tls ? "https" : "http", host, onvif_port(tls), path) >= 0)
            str_copy(out, (size_t)size, tmp);
        else
            str_copy(out, (size_t)size, e->stream_uri);
        return e->append_params ? 1 : 0;
    }
    // Checked before anything is written, so out is untouched when this error is returned.
    if (scheme == ONVIF_STREAM_RTSPS && !g_onvif_rt.rtsps_port)
        return ONVIF_ERR_InvalidStreamSetup;
    request_host(ci, host);
    if (scheme == ONVIF_STREAM_HTTP)
        n = onvif_format_url(tmp, sizeof(tmp), tls ? "https" : "http", host, onvif_port(tls), "/test.mp4");
    else if (scheme == ONVIF_STREAM_RTSPS)
        n = onvif_format_url(tmp, sizeof(tmp), "rtsps", host, g_onvif_rt.rtsps_port, "/test.mp4");
    else
        n = onvif_format_url(tmp, sizeof(tmp), "rtsp", host, g_onvif_rt.rtsp_port, "/test.mp4");
    if (n < 0)
        tmp[0] = '\0';
    str_copy(out, (size_t)size, tmp);
    return 1;
}

int onvif_stream_uri(const onvif_conn_info *ci, const onvif_GetStreamUri_req *req, onvif_MediaUri *uri)
{
    // Cleared before the profile lookup, so an unknown token leaves an empty reply and no remains
    // of an earlier one.
    memset(uri, 0, sizeof(*uri));
    const onvif_profile *p = onvif_find_profile(req->ProfileToken);
    if (!p)
        return ONVIF_ERR_NoProfile;
    uri->Timeout = 60;
    // Protocol 3 selects the HTTP scheme and other values RTSP. The query goes on only for a
    // result above 0, which excludes both a stream_uri without append_params and an error code.
    if (onvif_stream_base(ci, p, req->StreamSetup.Protocol == 3 ? ONVIF_STREAM_HTTP : ONVIF_STREAM_RTSP, uri->Uri,
                          (int)sizeof(uri->Uri)) > 0)
        onvif_trt_stream_query(req, p, uri->Uri, (int)strlen(uri->Uri), (int)sizeof(uri->Uri));
    return 0;
}

int onvif_trt_GetStreamUri(HTTP_CLN *cln, const onvif_GetStreamUri_req *req, onvif_MediaUri *uri)
{
    onvif_conn_info ci;
    onvif_conn_info_get(cln, &ci);
    return onvif_stream_uri(&ci, req, uri);
}

int onvif_snapshot_uri(const onvif_conn_info *ci, const char *token, onvif_MediaUri *uri)
{
    memset(uri, 0, sizeof(*uri));
    const onvif_profile *p = onvif_find_profile(token);
    if (!p)
        return ONVIF_ERR_NoProfile;
    char host[128], path[128];
    request_host(ci, host);
    int tls = ci && ci->tls;
    // The path is built from the profile's stored token, and the scheme and port follow the
    // request: over HTTPS the client gets an https address on the HTTPS port.
    snprintf(path, sizeof(path), "/snapshot/%s", p->token);
    char tmp[400];
    if (onvif_format_url(tmp, sizeof(tmp), tls ? "https" : "http", host, onvif_port(tls), path) < 0)
        tmp[0] = '\0';
    str_copy(uri->Uri, tmp);
    uri->Timeout = 60;
    return 0;
}

int onvif_trt_GetSnapshotUri(HTTP_CLN *cln, const char *token, onvif_MediaUri *uri)
{
    onvif_conn_info ci;
    onvif_conn_info_get(cln, &ci);
    return onvif_snapshot_uri(&ci, token, uri);
}

void *onvif_kind_find(int kind, const char *token)
{
    return kind_ok(kind) ? k_kinds[kind].find(token) : nullptr;
}

void *onvif_kind_first(int kind)
{
    return kind_ok(kind) ? k_kinds[kind].first() : nullptr;
}

void *onvif_profile_cfg(const onvif_profile *p, int kind)
{
    return (p && kind_ok(kind)) ? k_kinds[kind].get(p) : nullptr;
}

const char *onvif_kind_token(int kind, const void *node)
{
    // A null node or unknown kind gives an empty string, not null, so the result can go straight
    // into text or a comparison.
    return (node && kind_ok(kind)) ? k_kinds[kind].token(node) : "";
}

void *onvif_kind_next(int kind, const void *node)
{
    return (node && kind_ok(kind)) ? k_kinds[kind].next(node) : nullptr;
}

void onvif_profile_set_cfg(onvif_profile *p, int kind, void *node)
{
    if (!p || !kind_ok(kind))
        return;
    const kind_ops &k = k_kinds[kind];
    void *old = k.get(p);
    // More than a shortcut: for a node whose count is 0, the lowering would stop at 0 and the
    // raising would then leave 1, although nothing changed.
    if (old == node)
        return;
    // Moving a profile from a node with count 2 to one with count 0 leaves both at 1. Clearing the
    // slot only lowers the old one.
    use_count_down(kind, old);
    if (node)
        (*k.use_count(node))++;
    // Stored before the live refresh below, so that the refresh runs with the new reference in
    // place.
    k.set(p, node);
    // A configuration that joins the live screen shows what it streams.
    if (kind == ONVIF_KIND_VIDEO_ENCODER && node && onvif_profile_is_live(p))
        onvif_live_refresh();
}

int onvif_profile_add_cfg(onvif_profile *p, int kind, const char *token)
{
    void *node = onvif_kind_find(kind, token);
    if (!node)
        return ONVIF_ERR_NoConfig;
    // The Changed event follows even when the profile already referenced this node, as the binding
    // step reports nothing back.
    onvif_profile_set_cfg(p, kind, node);
    onvif_event_ConfigurationProfile(p, onvif_PropertyOperation_Changed);
    return 0;
}

int onvif_profile_remove_cfg(onvif_profile *p, int kind)
{
    if (!kind_ok(kind))
        return ONVIF_ERR_NoConfig;
    // An encoder needs its source in the same profile, so the encoder has to be removed first and
    // the source after it. Other kinds can be removed in any order.
    if ((kind == ONVIF_KIND_VIDEO_SOURCE && p->v_enc_cfg) || (kind == ONVIF_KIND_AUDIO_SOURCE && p->a_enc_cfg))
        return ONVIF_ERR_ConfigurationConflict;
    onvif_profile_set_cfg(p, kind, nullptr);
    onvif_event_ConfigurationProfile(p, onvif_PropertyOperation_Changed);
    return 0;
}

int onvif_trt_CreateProfile(const char *name, const char *token, onvif_profile **out)
{
    // Tested before a profile is added, so a taken token leaves no half-made entry behind. A null
    // or empty token skips the test and keeps the token the new profile came with.
    if (token && token[0] && onvif_find_profile(token))
        return ONVIF_ERR_ProfileExists;
    onvif_profile *p = onvif_add_profile(0);
    if (!p)
        return ONVIF_ERR_MaxNVTProfiles;
    str_copy(p->Name, name ? name : "");
    if (token && token[0])
        str_copy(p->token, token);
    // Raised after name and token are stored, so that the event sees the profile under its final
    // identity.
    onvif_event_ConfigurationProfile(p, onvif_PropertyOperation_Initialized);
    if (out)
        *out = p;
    return 0;
}

int onvif_trt_DeleteProfile(const char *token)
{
    onvif_profile *p = onvif_find_profile(token);
    if (!p)
        return ONVIF_ERR_NoProfile;
    if (p->fixed)
        return ONVIF_ERR_DeletionOfFixedProfile;
    // Walks the links instead of the nodes, so removing the first profile needs no special case:
    // pp then points at the list head itself.
    for (onvif_profile **pp = &model().profiles; *pp; pp = &(*pp)->next) {
        if (*pp == p) {
            *pp = p->next;
            break;
        }
    }
    // The event, the use counts and the extra record all still need p, so the profile is freed
    // last. It has already left the list when the event is raised.
    onvif_event_ConfigurationProfile(p, onvif_PropertyOperation_Deleted);
    for (int kind = 0; kind < ONVIF_KIND_COUNT; kind++)
        use_count_down(kind, k_kinds[kind].get(p));
    onvif_profile_extra_drop(p);
    onvif_free_profile(p);
    return 0;
}

int onvif_trt_SetVideoSourceConfiguration(const onvif_VideoSourceConfiguration *req)
{
    auto *c = (onvif_VideoSourceConfigurationNode *)onvif_kind_find(ONVIF_KIND_VIDEO_SOURCE, req->token);
    // The configuration and the video source it is to use must both exist; either one missing
    // gives the same error.
    if (!c || !onvif_find_VideoSource(req->SourceToken))
        return ONVIF_ERR_NoConfig;
    const onvif_VideoSourceConfigurationOptions &o = c->Options;
    // Only the maxima bound the Bounds: a window may start left of the screen.
    if (req->Bounds.x > o.XRange.Max || req->Bounds.y > o.YRange.Max || req->Bounds.width > o.WidthRange.Max ||
        req->Bounds.height > o.HeightRange.Max)
        return ONVIF_ERR_ConfigModify;
    onvif_VideoSourceConfiguration &v = c->Configuration;
    v.Bounds.x = req->Bounds.x;
    v.Bounds.y = req->Bounds.y;
    v.Bounds.width = req->Bounds.width;
    v.Bounds.height = req->Bounds.height;
    str_copy(v.Name, req->Name);
    str_copy(v.SourceToken, req->SourceToken);
    onvif_event_VideoSourceConfiguration(c);
    return 0;
}

int onvif_trt_SetVideoEncoderConfiguration(const onvif_VideoEncoderConfiguration *req)
{
    auto *c = (onvif_VideoEncoder2ConfigurationNode *)onvif_kind_find(ONVIF_KIND_VIDEO_ENCODER, req->token);
    if (!c)
        return ONVIF_ERR_NoConfig;
    const onvif_VideoEncoderConfigurationOptions &o = c->Options;
    if (!in_range(o.QualityRange, req->Quality))
        return ONVIF_ERR_ConfigModify;
    // JPEG is the fallback: an Encoding other than 1 or 2 is checked against the JPEG sizes and
    // has no GovLength check.
    const onvif_VideoResolution *table = o.JPEG.ResolutionsAvailable;
    if (req->Encoding == 1) {
        if (!in_range(o.MPEG4.GovLengthRange, req->Mpeg4GovLength))
            return ONVIF_ERR_ConfigModify;
        table = o.MPEG4.ResolutionsAvailable;
    } else if (req->Encoding == 2) {
        if (!in_range(o.H264.GovLengthRange, req->H264GovLength))
            return ONVIF_ERR_ConfigModify;
        table = o.H264.ResolutionsAvailable;
    }
    if (!resolution_in(table, req->Width, req->Height))
        return ONVIF_ERR_ConfigModify;

    // The changes are made on a copy, so the node keeps its old values if onvif_live_store
    // refuses. The event is raised only after the store succeeded.
    onvif_VideoEncoder2Configuration v = c->Configuration;
    v.Width = req->Width;
    v.Height = req->Height;
    v.Quality = (float)req->Quality;
    v.SessionTimeout = req->SessionTimeout;
    v.encoding = req->Encoding;
    if (req->Encoding == 1) {
        str_copy(v.Encoding, "MP4V-ES");
        v.GovLength = req->Mpeg4GovLength;
        str_copy(v.Profile, req->Mpeg4Profile == 1 ? "ASP" : "SP");
        // Bits 0x4 and 0x8 go on where GovLength and Profile are given and off for JPEG, which has
        // neither.
        v.flags |= 0x4 | 0x8;
    } else if (req->Encoding == 2) {
        static const char *const k_h264[] = {"Baseline", "Main", "Extended", "High"};
        str_copy(v.Encoding, "H264");
        v.GovLength = req->H264GovLength;
        // A profile number outside 0 to 3 becomes Baseline.
        int prof = req->H264Profile;
        str_copy(v.Profile, k_h264[prof >= 0 && prof < 4 ? prof : 0]);
        v.flags |= 0x4 | 0x8;
    } else {
        // Replaces the raw number copied above, so an unknown value such as 7 is stored as 0 and
        // agrees with the JPEG name.
        v.encoding = 0;
        str_copy(v.Encoding, "JPEG");
        v.Profile[0] = '\0';
        v.flags &= ~(onvif_record_flags)(0x4 | 0x8);
    }
    // Without bit 0x1 in the request the stored limits and their flag stay as they were.
    if (req->flags & 0x1) {
        v.FrameRateLimit = (float)req->FrameRateLimit;
        v.EncodingInterval = req->EncodingInterval;
        v.BitrateLimit = req->BitrateLimit;
        v.flags |= 0x1;
    }
    v.Multicast = req->Multicast;
    if (int err = onvif_live_store(c, v))
        return err;
    onvif_event_VideoEncoderConfiguration(c);
    return 0;
}

int onvif_trt_SetAudioSourceConfiguration(const onvif_AudioSourceConfiguration *req)
{
    auto *c = (onvif_AudioSourceConfigurationNode *)onvif_kind_find(ONVIF_KIND_AUDIO_SOURCE, req->token);
    if (!c || !onvif_find_AudioSource(req->SourceToken))
        return ONVIF_ERR_NoConfig;
    str_copy(c->Configuration.Name, req->Name);
    // The source was checked; keeping it lets a later Get show what was set.
    str_copy(c->Configuration.SourceToken, req->SourceToken);
    onvif_event_AudioSourceConfiguration(c);
    return 0;
}

onvif_AudioEncoder2ConfigurationNode *onvif_audio_encoder_for_set(const char *token, int sample_rate, int *err)
{
    auto *c = (onvif_AudioEncoder2ConfigurationNode *)onvif_kind_find(ONVIF_KIND_AUDIO_ENCODER, token);
    *err = c ? 0 : ONVIF_ERR_NoConfig;
    // The rate decides only when the token was found: a known token with 44 gives ConfigModify, an
    // unknown one with 44 keeps NoConfig. In both cases the result is null.
    switch (sample_rate) {
    case 8: case 16: case 24: case 32: case 48:
        break;
    default:
        if (c)
            *err = ONVIF_ERR_ConfigModify;
        c = nullptr;
    }
    return c;
}

int onvif_trt_SetAudioEncoderConfiguration(const onvif_AudioEncoderConfiguration *req)
{
    static const char *const k_names[] = {"PCMU", "G726", "MP4A-LATM"};
    int err = 0;
    onvif_AudioEncoder2ConfigurationNode *c = onvif_audio_encoder_for_set(req->token, req->SampleRate, &err);
    if (!c)
        return err;
    onvif_AudioEncoder2Configuration &a = c->Configuration;
    a.Bitrate = req->Bitrate;
    a.SampleRate = req->SampleRate;
    a.SessionTimeout = req->SessionTimeout;
    // Brought into range before it indexes the names: 2 gives "MP4A-LATM", while 5 or -1 becomes 0
    // and "PCMU".
    a.encoding = (req->Encoding >= 0 && req->Encoding <= 2) ? req->Encoding : 0;
    str_copy(a.Encoding, k_names[a.encoding]);
    a.Multicast = req->Multicast;
    onvif_event_AudioEncoderConfiguration(c);
    return 0;
}

int onvif_trt_SetMetadataConfiguration(const onvif_MetadataConfiguration *req)
{
    auto *c = (onvif_MetadataConfigurationNode *)onvif_kind_find(ONVIF_KIND_METADATA, req->token);
    if (!c)
        return ONVIF_ERR_NoConfig;
    if (req->SessionTimeout <= 0)
        return ONVIF_ERR_ConfigModify;
    onvif_MetadataConfiguration &m = c->Configuration;
    str_copy(m.Name, req->Name);
    m.SessionTimeout = req->SessionTimeout;
    m.Analytics = req->Analytics;
    m.PTZStatusFlags = req->PTZStatusFlags;
    str_copy(m.Dialect, req->Dialect);
    str_copy(m.TopicExpression, req->TopicExpression);
    m.Multicast = req->Multicast;
    const onvif_record_flags presence = 0x1 | 0x2 | 0x4;
    // The three presence bits are replaced, not added, so a bit missing in the request is cleared
    // while higher bits survive: stored 0x9 with requested 0x2 gives 0xA.
    m.flags = (m.flags & ~presence) | (req->flags & presence);
    onvif_event_MetadataConfiguration(c);
    return 0;
}

int onvif_trt_SetVideoAnalyticsConfiguration(onvif_VideoAnalyticsConfiguration *req)
{
    auto *c = (onvif_VideoAnalyticsConfigurationNode *)onvif_kind_find(ONVIF_KIND_VIDEO_ANALYTICS, req->token);
    if (!c)
        return ONVIF_ERR_NoConfig;
    onvif_VideoAnalyticsConfiguration &v = c->Configuration;
    str_copy(v.Name, req->Name);
    // The old lists are freed before the new ones are taken, so the request must not carry the
    // node's own lists.
    onvif_free_Configs(&v.AnalyticsModules);
    onvif_free_Configs(&v.Rules);
    v.AnalyticsModules = req->AnalyticsModules;
    v.Rules = req->Rules;
    // Ownership has moved to the model. Clearing the request's pointers keeps a later release of
    // the request from freeing lists still in use.
    req->AnalyticsModules = nullptr;
    req->Rules = nullptr;
    onvif_event_VideoAnalyticsConfiguration(c);
    return 0;
}

int onvif_trt_SetAudioDecoderConfiguration(const onvif_AudioDecoderConfiguration *req)
{
    auto *n = (onvif_AudioDecoderConfigurationNode *)onvif_kind_find(ONVIF_KIND_AUDIO_DECODER, req->token);
    if (!n)
        return ONVIF_ERR_NoConfig;
    str_copy(n->Configuration.Name, req->Name);
    return 0;
}

int onvif_trt_SetAudioOutputConfiguration(const onvif_AudioOutputConfiguration *req)
{
    auto *n = (onvif_AudioOutputConfigurationNode *)onvif_kind_find(ONVIF_KIND_AUDIO_OUTPUT, req->token);
    // A missing configuration and a missing output share one error, unlike the other Set
    // operations, which answer NoConfig.
    if (!n || !onvif_find_AudioOutput(req->OutputToken))
        return ONVIF_ERR_NoAudioOutput;
    if (!in_range(n->Options.OutputLevelRange, req->OutputLevel))
        return ONVIF_ERR_ConfigModify;
    onvif_AudioOutputConfiguration &c = n->Configuration;
    str_copy(c.Name, req->Name);
    str_copy(c.OutputToken, req->OutputToken);
    // Without bit 0x1 the stored SendPrimacy and its flag are kept.
    if (req->flags & 0x1) {
        str_copy(c.SendPrimacy, req->SendPrimacy);
        c.flags |= 0x1;
    }
    c.OutputLevel = req->OutputLevel;
    return 0;
}

namespace {

// Returns the link that points at the matching OSD, so a caller can read the node or unlink it by
// writing through the link. When nothing matches, the link holds null. A null token is compared as
// an empty one.
onvif_OSDConfigurationNode **osd_link(const char *token)
{
    onvif_OSDConfigurationNode **pp = &model().OSDs;
    while (*pp && strcmp((*pp)->OSD.token, token ? token : "") != 0)
        pp = &(*pp)->next;
    return pp;
}

} // namespace

int onvif_trt_CreateOSD(const onvif_OSDConfiguration *req, char *token_out)
{
    // Emptied first, so the caller reads an empty token after a failure.
    token_out[0] = '\0';
    if (onvif_list_count(model().OSDs) >= model().OSDConfigurationOptions.Total)
        return ONVIF_ERR_MaxOSDs;
    onvif_OSDConfigurationNode *n = onvif_add_OSDConfiguration();
    if (!n)
        return ONVIF_ERR_MaxOSDs;
    // Copying the whole request also overwrites the token, so the generated one is saved and put
    // back; a token sent in the request has no effect.
    char token[sizeof(n->OSD.token)];
    str_copy(token, n->OSD.token);   // the generated token stands
    n->OSD = *req;
    str_copy(n->OSD.token, token);
    str_copy(token_out, 100, token);
    return 0;
}

int onvif_trt_SetOSD(const onvif_OSDConfiguration *req)
{
    onvif_OSDConfigurationNode *n = *osd_link(req->token);
    if (!n)
        return ONVIF_ERR_NoConfig;
    // The lookup matched this very token, so the copy leaves the OSD's identity as it was. Nothing
    // is merged: fields the request leaves empty become empty here.
    n->OSD = *req;
    return 0;
}

int onvif_trt_DeleteOSD(const char *token)
{
    onvif_OSDConfigurationNode **pp = osd_link(token);
    onvif_OSDConfigurationNode *n = *pp;
    if (!n)
        return ONVIF_ERR_NoConfig;
    *pp = n->next;
    free(n);
    return 0;
}

int onvif_trt_SetMulticastStreaming(const char *token, int on)
{
    onvif_profile *p = onvif_find_profile(token);
    if (!p)
        return ONVIF_ERR_NoProfile;
    // Unlike the address lookup, which passes false and copes with a missing record, this asks for
    // one to be made, so null here means there was no memory for it.
    onvif_profile_extra *e = onvif_profile_extra_get(p, true);
    if (!e)
        return ONVIF_ERR_OutofMemory;
    e->multicast_streaming = on ? 1 : 0;
    return 0;
}
