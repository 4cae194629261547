// The media service: its operation table and handlers for profiles, their
// composition, stream and snapshot addresses, sources, configurations,
// options, OSDs and video source modes. Handlers read the operation
// element, call the media back-ends (onvif_media_be.h) and answer once
// through soap_send_rly with a codec writer or one of the writers below.

#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_defaults.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_live.h"
#include "onvif/core/onvif_media_be.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_fields.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

// Answers each media request in one pass: a handler picks tokens or a configuration element out of
// the request body, works out a result code, and hands that code, a writer and the writer's
// argument to send. The simple list, get, add and remove operations differ only in name and kind,
// so macros stamp out their handlers around shared helpers. The Set operations parse into a zeroed
// local structure and call the back-end only when parsing succeeded. Profiles, sources and
// configurations live in the global g_onvif_cfg, which list writers walk while the reply is being
// written. Handlers keep no state between requests, and writer arguments are often locals of the
// handler.
enum {
    // Used here only as the not-found code of GetAudioDecoderConfiguration; the other single
    // lookups made through cfg_get answer ONVIF_ERR_NoConfig.
    ONVIF_ERR_InvalidToken = -4035,
    // Answered by SetVideoSourceMode when the source exists but the requested mode token is not
    // the one it holds.
    ONVIF_ERR_NoVideoSourceMode = -4004,
};

// The parameter list shared by the handlers, which must match the function pointer stored in
// soap_trt_ops. Helpers put their own parameters before or after it, and calls pass the four names
// in this order: cln, msg, body, header.
#define SOAP_ARGS HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header
// Has to stand in the handler itself, because __func__ names the function in which the macro is
// expanded. Shared helpers that log take the name as a parameter instead.
#define LOG_ENTRY() log_print(LOG_LVL_DEBUG, "%s\r\n", __func__)

// Takes the full SOAP_ARGS list so that handlers can forward their parameters unchanged, although
// body is not needed for a reply. Handlers pass the writer along with a nonzero code as well; its
// argument may then be unusable, such as the null node from cfg_get, so a writer must not be run
// for a failed request.
int send(SOAP_ARGS, int code, soap_build_fn writer, const void *argv)
{
    (void)body;
    // argv frequently points into the calling handler's stack frame, so it may be used during this
    // call but must not be kept after it returns.
    return soap_send_rly(cln, msg, code, writer, argv, nullptr, header);
}

// The empty response element "<trt:<op>Response />".
int wr_empty(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    // argv is the operation name itself, not a structure: "AddPTZConfiguration" produces the
    // element trt:AddPTZConfigurationResponse.
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<trt:%sResponse />", (const char *)argv);
    return so_end(&o);
}

/* Configurations of every kind as one element ------------------------ */

void write_cfg(soap_out *o, const char *tag, int kind, const void *node)
{
    // The start tag is left open here so that attributes can still be appended; the ">" that ends
    // it is written only after them. The kind decides how the untyped node is cast, so a kind that
    // does not match the node would read the wrong structure.
    so_fmt(o, "<%s", tag);
    // Metadata configurations have their own attribute writer, which replaces the plain token
    // attribute that the other kinds get.
    if (kind == ONVIF_KIND_METADATA)
        onvif_write_metadata_attrs(o, &((const onvif_MetadataConfigurationNode *)node)->Configuration);
    else
        so_attr(o, "token", onvif_kind_token(kind, node));
    so_raw(o, ">");
    // Each case writes only the children of the element. The enclosing tag and its attributes are
    // the same for the list and the single reply, which is why they stay outside the switch.
    switch (kind) {
    case ONVIF_KIND_VIDEO_SOURCE:
        onvif_write_vsc_body(o, &((const onvif_VideoSourceConfigurationNode *)node)->Configuration);
        break;
    // The node type is the Encoder2 one, yet its Configuration goes through the
    // VideoEncoderConfiguration builder, so this service writes its own form of the element from
    // the shared stored configuration. Audio encoders below are treated the same way.
    case ONVIF_KIND_VIDEO_ENCODER:
        SO_FRAG(o, build_tt_VideoEncoderConfiguration, &((const onvif_VideoEncoder2ConfigurationNode *)node)->Configuration);
        break;
    case ONVIF_KIND_AUDIO_SOURCE:
        onvif_write_asc_body(o, &((const onvif_AudioSourceConfigurationNode *)node)->Configuration);
        break;
    case ONVIF_KIND_AUDIO_ENCODER:
        SO_FRAG(o, build_tt_AudioEncoderConfiguration, &((const onvif_AudioEncoder2ConfigurationNode *)node)->Configuration);
        break;
    // Written out by hand with just the name and use count; the braces are needed because a
    // reference is declared inside the case.
    case ONVIF_KIND_AUDIO_DECODER: {
        const onvif_AudioDecoderConfiguration &d = ((const onvif_AudioDecoderConfigurationNode *)node)->Configuration;
        so_elem(o, "tt:Name", d.Name);
        so_elem_int(o, "tt:UseCount", d.UseCount);
        break;
    }
    case ONVIF_KIND_AUDIO_OUTPUT:
        SO_FRAG(o, build_tt_AudioOutputConfiguration, &((const onvif_AudioOutputConfigurationNode *)node)->Configuration);
        break;
    case ONVIF_KIND_METADATA:
        SO_FRAG(o, build_tt_MetadataConfiguration, &((const onvif_MetadataConfigurationNode *)node)->Configuration);
        break;
    case ONVIF_KIND_VIDEO_ANALYTICS:
        SO_FRAG(o, build_tt_VideoAnalyticsConfiguration, &((const onvif_VideoAnalyticsConfigurationNode *)node)->Configuration);
        break;
    // A kind without a case, for example ONVIF_KIND_PTZ, gives an element with its token attribute
    // and no children. The list and get handlers in use do not pass such a kind.
    default:
        break;
    }
    so_fmt(o, "</%s>", tag);
}

// Argument bundle for the two configuration writers. The op string forms the response element's
// name, and kind selects both the list to walk and the cast in write_cfg. List replies leave node
// null.
struct cfg_arg {
    const char *op;
    int         kind;
    const void *node;   // single lookups: the configuration
};

// Lists every configuration of one kind. The list is walked while writing, so the reply shows the
// configurations as they are at that moment; a kind with none gives a response element without
// children.
int wr_cfg_list(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const cfg_arg *a = (const cfg_arg *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<trt:%sResponse>", a->op);
    // The next step needs the kind too, because the nodes are untyped pointers and the link sits
    // in a structure that depends on the kind.
    for (void *n = onvif_kind_first(a->kind); n; n = onvif_kind_next(a->kind, n))
        write_cfg(&o, "trt:Configurations", a->kind, n);
    so_fmt(&o, "</trt:%sResponse>", a->op);
    return so_end(&o);
}

// Writes one configuration under the singular tag. It needs a node that was found: cfg_get leaves
// node null only together with a nonzero code.
int wr_cfg_one(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const cfg_arg *a = (const cfg_arg *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<trt:%sResponse>", a->op);
    write_cfg(&o, "trt:Configuration", a->kind, a->node);
    so_fmt(&o, "</trt:%sResponse>", a->op);
    return so_end(&o);
}

// Get<Kind>Configurations (compat 0) and GetCompatible<Kind>Configurations
// (compat 1: ProfileToken required, every configuration listed).
int cfg_list(const char *fn, const char *op, int kind, int compat, SOAP_ARGS)
{
    // The handler's name arrives as fn because __func__ would give "cfg_list" here, making the
    // operations indistinguishable in the log.
    log_print(LOG_LVL_DEBUG, "%s\r\n", fn);
    int code = 0;
    // The profile is only checked for existence. Its token is not passed to the writer, so it has
    // no influence on which configurations are listed.
    if (compat) {
        char token[100];
        if (!soap_op_field(body, op, "ProfileToken", token))
            code = ONVIF_ERR_MissingAttr;
        else if (!onvif_find_profile(token))
            code = ONVIF_ERR_NoProfile;
    }
    // The same argument serves both variants; op is what makes the response element carry the name
    // of the operation that was asked for.
    cfg_arg a{op, kind, nullptr};
    return send(cln, msg, body, header, code, wr_cfg_list, &a);
}

// Get<Kind>Configuration: ConfigurationToken required.
int cfg_get(const char *fn, const char *op, int kind, int not_found, SOAP_ARGS)
{
    // A missing token and an unknown one are kept apart: the first gives ONVIF_ERR_MissingAttr
    // without a lookup, the second the caller's not_found code.
    log_print(LOG_LVL_DEBUG, "%s\r\n", fn);
    char token[100];
    // Node starts as null and is filled by the assignment inside the condition below, so the
    // lookup result is tested and stored in one step.
    cfg_arg a{op, kind, nullptr};
    int code = 0;
    if (!soap_op_field(body, op, "ConfigurationToken", token))
        code = ONVIF_ERR_MissingAttr;
    else if (!(a.node = onvif_kind_find(kind, token)))
        code = not_found;
    return send(cln, msg, body, header, code, wr_cfg_one, &a);
}

// Add<Kind>Configuration; strict: a missing token element is -4085 rather
// than a lookup of the empty token.
int cfg_add(const char *fn, const char *op, int kind, int strict, SOAP_ARGS)
{
    // Both tokens are read before anything is judged, so in strict mode either one missing gives
    // ONVIF_ERR_MissingAttr even when the other names an unknown profile.
    log_print(LOG_LVL_DEBUG, "%s\r\n", fn);
    char ptoken[100], ctoken[100];
    int has_p = soap_op_field(body, op, "ProfileToken", ptoken);
    int has_c = soap_op_field(body, op, "ConfigurationToken", ctoken);
    int code;
    onvif_profile *p = nullptr;
    // The order of the tests sets which error wins: missing element, then unknown profile, then
    // whatever onvif_profile_add_cfg returns. That call gets the configuration token unchecked, so
    // judging it is the back-end's task, and it is reached only with a profile that was found.
    if (strict && (!has_p || !has_c))
        code = ONVIF_ERR_MissingAttr;
    else if (!(p = onvif_find_profile(ptoken)))
        code = ONVIF_ERR_NoProfile;
    else
        code = onvif_profile_add_cfg(p, kind, ctoken);
    return send(cln, msg, body, header, code, wr_empty, op);
}

// Detaches the configuration of one kind from a profile. Only the profile token is read from the
// request; the kind alone tells the back-end what to remove, so a ConfigurationToken in the
// request has no effect.
int cfg_remove(const char *fn, const char *op, int kind, int strict, SOAP_ARGS)
{
    log_print(LOG_LVL_DEBUG, "%s\r\n", fn);
    char ptoken[100];
    int has_p = soap_op_field(body, op, "ProfileToken", ptoken);
    int code;
    onvif_profile *p = nullptr;
    // Without strict, an absent token goes on to the profile lookup and ends as
    // ONVIF_ERR_NoProfile if nothing matches; with strict it stops here as ONVIF_ERR_MissingAttr.
    if (strict && !has_p)
        code = ONVIF_ERR_MissingAttr;
    else if (!(p = onvif_find_profile(ptoken)))
        code = ONVIF_ERR_NoProfile;
    else
        code = onvif_profile_remove_cfg(p, kind);
    return send(cln, msg, body, header, code, wr_empty, op);
}

// Defines a complete handler from an operation name. The name is pasted onto soap_trt_ and also
// turned into the string used to find the request element and name the response, so it must be
// spelled exactly as in the request. The row in soap_trt_ops is not generated and has to be added
// separately.
#define TRT_LIST(op, kind) \
    int soap_trt_##op(SOAP_ARGS) { return cfg_list(__func__, #op, kind, 0, cln, msg, body, header); }
// Same helper as TRT_LIST with compat set to 1, which adds the check of the ProfileToken.
#define TRT_COMPAT(op, kind) \
    int soap_trt_##op(SOAP_ARGS) { return cfg_list(__func__, #op, kind, 1, cln, msg, body, header); }
// The extra parameter is the code answered when the token names no configuration of this kind.
#define TRT_GET(op, kind, not_found) \
    int soap_trt_##op(SOAP_ARGS) { return cfg_get(__func__, #op, kind, not_found, cln, msg, body, header); }
// A strict value of 1 demands both tokens in the request. The value is chosen for each operation
// in the lines below, so changing one alters the error code clients see.
#define TRT_ADD(op, kind, strict) \
    int soap_trt_##op(SOAP_ARGS) { return cfg_add(__func__, #op, kind, strict, cln, msg, body, header); }
// Strict is chosen separately from the matching add operation: metadata, for instance, is added
// with 0 and removed with 1.
#define TRT_REMOVE(op, kind, strict) \
    int soap_trt_##op(SOAP_ARGS) { return cfg_remove(__func__, #op, kind, strict, cln, msg, body, header); }

// GetVideoAnalyticsConfigurations and GetAnalyticsConfigurations list the same kind and differ
// only in the name of the response element. Audio outputs and video analytics have no TRT_COMPAT
// or TRT_GET line; their handlers stand further down and give the token to a codec writer.
TRT_LIST(GetVideoSourceConfigurations, ONVIF_KIND_VIDEO_SOURCE)
TRT_LIST(GetVideoEncoderConfigurations, ONVIF_KIND_VIDEO_ENCODER)
TRT_LIST(GetAudioSourceConfigurations, ONVIF_KIND_AUDIO_SOURCE)
TRT_LIST(GetAudioEncoderConfigurations, ONVIF_KIND_AUDIO_ENCODER)
TRT_LIST(GetAudioDecoderConfigurations, ONVIF_KIND_AUDIO_DECODER)
TRT_LIST(GetAudioOutputConfigurations, ONVIF_KIND_AUDIO_OUTPUT)
TRT_LIST(GetMetadataConfigurations, ONVIF_KIND_METADATA)
TRT_LIST(GetVideoAnalyticsConfigurations, ONVIF_KIND_VIDEO_ANALYTICS)
TRT_LIST(GetAnalyticsConfigurations, ONVIF_KIND_VIDEO_ANALYTICS)

TRT_COMPAT(GetCompatibleVideoSourceConfigurations, ONVIF_KIND_VIDEO_SOURCE)
TRT_COMPAT(GetCompatibleVideoEncoderConfigurations, ONVIF_KIND_VIDEO_ENCODER)
TRT_COMPAT(GetCompatibleAudioSourceConfigurations, ONVIF_KIND_AUDIO_SOURCE)
TRT_COMPAT(GetCompatibleAudioEncoderConfigurations, ONVIF_KIND_AUDIO_ENCODER)
TRT_COMPAT(GetCompatibleAudioDecoderConfigurations, ONVIF_KIND_AUDIO_DECODER)
TRT_COMPAT(GetCompatibleMetadataConfigurations, ONVIF_KIND_METADATA)

TRT_GET(GetVideoSourceConfiguration, ONVIF_KIND_VIDEO_SOURCE, ONVIF_ERR_NoConfig)
TRT_GET(GetVideoEncoderConfiguration, ONVIF_KIND_VIDEO_ENCODER, ONVIF_ERR_NoConfig)
TRT_GET(GetAudioSourceConfiguration, ONVIF_KIND_AUDIO_SOURCE, ONVIF_ERR_NoConfig)
TRT_GET(GetAudioEncoderConfiguration, ONVIF_KIND_AUDIO_ENCODER, ONVIF_ERR_NoConfig)
TRT_GET(GetAudioDecoderConfiguration, ONVIF_KIND_AUDIO_DECODER, ONVIF_ERR_InvalidToken)
TRT_GET(GetMetadataConfiguration, ONVIF_KIND_METADATA, ONVIF_ERR_NoConfig)

TRT_ADD(AddVideoSourceConfiguration, ONVIF_KIND_VIDEO_SOURCE, 0)
TRT_ADD(AddVideoEncoderConfiguration, ONVIF_KIND_VIDEO_ENCODER, 0)
TRT_ADD(AddAudioSourceConfiguration, ONVIF_KIND_AUDIO_SOURCE, 1)
TRT_ADD(AddAudioEncoderConfiguration, ONVIF_KIND_AUDIO_ENCODER, 1)
TRT_ADD(AddAudioDecoderConfiguration, ONVIF_KIND_AUDIO_DECODER, 0)
TRT_ADD(AddAudioOutputConfiguration, ONVIF_KIND_AUDIO_OUTPUT, 0)
TRT_ADD(AddPTZConfiguration, ONVIF_KIND_PTZ, 1)
TRT_ADD(AddMetadataConfiguration, ONVIF_KIND_METADATA, 0)
TRT_ADD(AddVideoAnalyticsConfiguration, ONVIF_KIND_VIDEO_ANALYTICS, 0)

TRT_REMOVE(RemoveVideoSourceConfiguration, ONVIF_KIND_VIDEO_SOURCE, 0)
TRT_REMOVE(RemoveVideoEncoderConfiguration, ONVIF_KIND_VIDEO_ENCODER, 0)
TRT_REMOVE(RemoveAudioSourceConfiguration, ONVIF_KIND_AUDIO_SOURCE, 1)
TRT_REMOVE(RemoveAudioEncoderConfiguration, ONVIF_KIND_AUDIO_ENCODER, 1)
TRT_REMOVE(RemoveAudioDecoderConfiguration, ONVIF_KIND_AUDIO_DECODER, 0)
TRT_REMOVE(RemoveAudioOutputConfiguration, ONVIF_KIND_AUDIO_OUTPUT, 0)
TRT_REMOVE(RemovePTZConfiguration, ONVIF_KIND_PTZ, 1)
TRT_REMOVE(RemoveMetadataConfiguration, ONVIF_KIND_METADATA, 1)
TRT_REMOVE(RemoveVideoAnalyticsConfiguration, ONVIF_KIND_VIDEO_ANALYTICS, 0)

/* Profiles ----------------------------------------------------------- */

int wr_profiles(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    // Walks the linked list of profiles in the device model; with no profiles the reply is an
    // empty response element.
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trt:GetProfilesResponse>");
    for (const onvif_profile *p = g_onvif_cfg.model.profiles; p; p = p->next) {
        // The tag stays open until both attributes are in. The token and fixed attributes are
        // written here, so build_tt_Profile supplies what goes between the tags.
        so_raw(&o, "<trt:Profiles");
        so_attr(&o, "token", p->token);
        so_attr_bool(&o, "fixed", p->fixed);
        so_raw(&o, ">");
        SO_FRAG(&o, build_tt_Profile, p);
        so_raw(&o, "</trt:Profiles>");
    }
    so_raw(&o, "</trt:GetProfilesResponse>");
    return so_end(&o);
}

// The writer is shared between services, the replay service included, and learns from the integer
// behind argv which service's capabilities to write.
int soap_trt_GetServiceCapabilities(SOAP_ARGS)
{
    LOG_ENTRY();
    static const int svc = ONVIF_SVC_MEDIA;
    return send(cln, msg, body, header, 0, build_GetServiceCapabilities_rly, &svc);
}

int soap_trt_GetProfiles(SOAP_ARGS)
{
    LOG_ENTRY();
    return send(cln, msg, body, header, 0, wr_profiles, nullptr);
}

// Makes no lookup of its own: the code is 0 for any token, and the token goes to the codec writer
// as its argument.
int soap_trt_GetProfile(SOAP_ARGS)
{
    LOG_ENTRY();
    char token[100];
    soap_op_field(body, "GetProfile", "ProfileToken", token);
    return send(cln, msg, body, header, 0, build_trt_GetProfile_rly, token);
}

// Name and token are both read without a check for presence; accepting or refusing them is left to
// onvif_trt_CreateProfile.
int soap_trt_CreateProfile(SOAP_ARGS)
{
    LOG_ENTRY();
    char name[100], token[100];
    soap_op_field(body, "CreateProfile", "Name", name);
    soap_op_field(body, "CreateProfile", "Token", token);
    // Set by the back-end through the pointer. The reply argument is the token stored in the new
    // profile, not the one from the request, and an empty string if no profile came back.
    onvif_profile *p = nullptr;
    int code = onvif_trt_CreateProfile(name, token, &p);
    return send(cln, msg, body, header, code, build_trt_CreateProfile_rly, p ? p->token : "");
}

int soap_trt_DeleteProfile(SOAP_ARGS)
{
    LOG_ENTRY();
    char token[100];
    soap_op_field(body, "DeleteProfile", "ProfileToken", token);
    // The deletion runs while the arguments are evaluated, so it is finished, and its code known,
    // before send starts.
    return send(cln, msg, body, header, onvif_trt_DeleteProfile(token), build_trt_DeleteProfile_rly, nullptr);
}

/* Addresses ---------------------------------------------------------- */

int soap_trt_GetStreamUri(SOAP_ARGS)
{
    LOG_ENTRY();
    // Zeroed first, so a request without a StreamSetup element goes to the back-end with a
    // zero-valued setup instead of being refused.
    onvif_GetStreamUri_req req{};
    XML_NODE *op = soap_op_node(body, "GetStreamUri");
    int code = 0;
    if (XML_NODE *setup = op ? xml_node_get(op, "StreamSetup") : nullptr)
        code = parse_tt_StreamSetup(setup, &req.StreamSetup);
    // A StreamSetup that fails to parse ends the request here, before the profile token is read.
    // No writer is given because only the error code is answered.
    if (code)
        return send(cln, msg, body, header, code, nullptr, nullptr);
    soap_op_field(body, "GetStreamUri", "ProfileToken", req.ProfileToken);
    onvif_MediaUri uri;
    // cln is passed as well as the request, so the address can depend on the client connection
    // that asks for it.
    code = onvif_trt_GetStreamUri(cln, &req, &uri);
    return send(cln, msg, body, header, code, build_trt_GetStreamUri_rly, &uri);
}

int soap_trt_GetSnapshotUri(SOAP_ARGS)
{
    LOG_ENTRY();
    char token[100];
    soap_op_field(body, "GetSnapshotUri", "ProfileToken", token);
    onvif_MediaUri uri;
    // Like the stream address, this is built for the asking client; the back-end judges the token
    // and returns the code.
    int code = onvif_trt_GetSnapshotUri(cln, token, &uri);
    return send(cln, msg, body, header, code, build_trt_GetSnapshotUri_rly, &uri);
}

int soap_trt_SetSynchronizationPoint(SOAP_ARGS)
{
    LOG_ENTRY();
    char token[100];
    soap_op_field(body, "SetSynchronizationPoint", "ProfileToken", token);
    // The outcome rests only on whether the profile exists; the reply has no data, hence the null
    // argument.
    int code = onvif_find_profile(token) ? 0 : ONVIF_ERR_NoProfile;
    return send(cln, msg, body, header, code, build_trt_SetSynchronizationPoint_rly, nullptr);
}

// Common part of start and stop, told apart by on (1 or 0). It does not log, since the two callers
// have already logged under their own names. A missing ProfileToken is refused without calling the
// back-end.
int multicast_streaming(const char *op, int on, SOAP_ARGS)
{
    char token[100];
    int code = soap_op_field(body, op, "ProfileToken", token) ? onvif_trt_SetMulticastStreaming(token, on)
                                                         : ONVIF_ERR_MissingAttr;
    return send(cln, msg, body, header, code, wr_empty, op);
}

int soap_trt_StartMulticastStreaming(SOAP_ARGS)
{
    LOG_ENTRY();
    return multicast_streaming("StartMulticastStreaming", 1, cln, msg, body, header);
}

int soap_trt_StopMulticastStreaming(SOAP_ARGS)
{
    LOG_ENTRY();
    return multicast_streaming("StopMulticastStreaming", 0, cln, msg, body, header);
}

/* Sources ------------------------------------------------------------ */

int wr_video_sources(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    // Frame rate and size come from accessor functions rather than from fields of the source,
    // whereas the imaging settings are written from the source itself.
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trt:GetVideoSourcesResponse>");
    for (const onvif_VideoSource *s = g_onvif_cfg.model.v_src; s; s = s->next) {
        so_raw(&o, "<trt:VideoSources");
        so_attr(&o, "token", s->token);
        // The leading ">" closes the start tag opened above, so an attribute must be added before
        // this call. The rate is rounded to one decimal: 25 is written as 25.0 and 29.97 as 30.0.
        so_fmt(&o, "><tt:Framerate>%0.1f</tt:Framerate><tt:Resolution><tt:Width>%d</tt:Width>"
                   "<tt:Height>%d</tt:Height></tt:Resolution><tt:Imaging>",
               onvif_vs_framerate(s), onvif_vs_width(s), onvif_vs_height(s));
        SO_FRAG(&o, build_tt_ImagingSettings20, &s->ImagingSettings);
        so_raw(&o, "</tt:Imaging></trt:VideoSources>");
    }
    so_raw(&o, "</trt:GetVideoSourcesResponse>");
    return so_end(&o);
}

int wr_audio_sources(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trt:GetAudioSourcesResponse>");
    for (const onvif_AudioSource *s = g_onvif_cfg.model.a_src; s; s = s->next) {
        so_raw(&o, "<trt:AudioSources");
        so_attr(&o, "token", s->token);
        // Here too the format string begins with the ">" that ends the start tag. The line breaks
        // between elements are whitespace only.
        so_fmt(&o, ">\r\n<tt:Channels>%d</tt:Channels>\r\n</trt:AudioSources>\r\n", onvif_as_channels(s));
    }
    so_raw(&o, "</trt:GetAudioSourcesResponse>");
    return so_end(&o);
}

int soap_trt_GetVideoSources(SOAP_ARGS)
{
    LOG_ENTRY();
    return send(cln, msg, body, header, 0, wr_video_sources, nullptr);
}

int soap_trt_GetAudioSources(SOAP_ARGS)
{
    LOG_ENTRY();
    return send(cln, msg, body, header, 0, wr_audio_sources, nullptr);
}

int wr_audio_outputs(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    // Audio outputs hang directly on g_onvif_cfg, unlike video and audio sources, which are in its
    // model member. Only the token is reported, so each element closes itself.
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trt:GetAudioOutputsResponse>");
    for (const onvif_AudioOutputNode *a = g_onvif_cfg.AudioOutputs; a; a = a->next) {
        so_raw(&o, "<trt:AudioOutputs");
        so_attr(&o, "token", a->token);
        so_raw(&o, " />");
    }
    so_raw(&o, "</trt:GetAudioOutputsResponse>");
    return so_end(&o);
}

int soap_trt_GetAudioOutputs(SOAP_ARGS)
{
    LOG_ENTRY();
    return send(cln, msg, body, header, 0, wr_audio_outputs, nullptr);
}

// Does not go through cfg_list: the ProfileToken is neither required nor looked up here, but
// passed to the codec writer with code 0.
int soap_trt_GetCompatibleAudioOutputConfigurations(SOAP_ARGS)
{
    LOG_ENTRY();
    char token[100];
    soap_op_field(body, "GetCompatibleAudioOutputConfigurations", "ProfileToken", token);
    return send(cln, msg, body, header, 0, build_trt_GetCompatibleAudioOutputConfigurations_rly, token);
}

// Built like the audio output variant above, with the profile token as the writer's whole
// argument.
int soap_trt_GetCompatibleVideoAnalyticsConfigurations(SOAP_ARGS)
{
    LOG_ENTRY();
    char token[100];
    soap_op_field(body, "GetCompatibleVideoAnalyticsConfigurations", "ProfileToken", token);
    return send(cln, msg, body, header, 0, build_trt_GetCompatibleVideoAnalyticsConfigurations_rly, token);
}

// Differs from the cfg_get handlers in that the configuration is not looked up before the reply;
// the writer gets the token rather than a node.
int soap_trt_GetAudioOutputConfiguration(SOAP_ARGS)
{
    LOG_ENTRY();
    char token[100];
    soap_op_field(body, "GetAudioOutputConfiguration", "ConfigurationToken", token);
    return send(cln, msg, body, header, 0, build_trt_GetAudioOutputConfiguration_rly, token);
}

int soap_trt_GetVideoAnalyticsConfiguration(SOAP_ARGS)
{
    LOG_ENTRY();
    char token[100];
    soap_op_field(body, "GetVideoAnalyticsConfiguration", "ConfigurationToken", token);
    return send(cln, msg, body, header, 0, build_trt_GetVideoAnalyticsConfiguration_rly, token);
}

/* Options ------------------------------------------------------------ */

int soap_trt_GetVideoEncoderConfigurationOptions(SOAP_ARGS)
{
    LOG_ENTRY();
    // The use below shows the flag bits: 0x2 says the request has a profile token, 0x1 that it has
    // a configuration token.
    onvif_ConfigurationRequest r = soap_cfg_request(body, "GetVideoEncoderConfigurationOptions");
    const onvif_VideoEncoder2ConfigurationNode *c = nullptr;
    int code = 0;
    const onvif_profile *p = nullptr;
    // The profile is checked first, so an unknown one fails even beside a good configuration
    // token. With flags 0x3 the profile must exist but the configuration token decides; with 0x2
    // the profile's own encoder is used; with 0, or a profile without an encoder, the first
    // encoder configuration of the device.
    if ((r.flags & 0x2) && !(p = onvif_find_profile(r.ProfileToken)))
        code = ONVIF_ERR_NoProfile;
    else if (r.flags & 0x1)
        c = (const onvif_VideoEncoder2ConfigurationNode *)onvif_kind_find(ONVIF_KIND_VIDEO_ENCODER,
                                                                            r.ConfigurationToken);
    else
        c = p && p->v_enc_cfg ? p->v_enc_cfg : g_onvif_cfg.model.v_enc_cfg;
    // The test of code keeps an earlier ONVIF_ERR_NoProfile from being replaced, since c is null
    // in that case as well.
    if (!code && !c)
        code = ONVIF_ERR_NoConfig;
    onvif_VideoEncoderConfigurationOptions opts{};
    if (c) {
        // Options are copied to a local first, and the three resolution lists of that copy are
        // passed on together with the configuration, as the sizes on offer can depend on more than
        // the stored options.
        opts = c->Options;
        for (onvif_VideoResolution *sizes : {opts.JPEG.ResolutionsAvailable, opts.MPEG4.ResolutionsAvailable,
                                             opts.H264.ResolutionsAvailable})
            onvif_live_follower_sizes(c, sizes);
    }
    return send(cln, msg, body, header, code, build_trt_GetVideoEncoderConfigurationOptions_rly, &opts);
}

// The option replies whose codec writer selects from the request itself.
int options_by_writer(const char *fn, const char *op, soap_build_fn writer, SOAP_ARGS)
{
    // Has no failure path of its own: the code is always 0, and the parsed request, with its flags
    // and tokens, is passed whole to the writer.
    log_print(LOG_LVL_DEBUG, "%s\r\n", fn);
    onvif_ConfigurationRequest r = soap_cfg_request(body, op);
    return send(cln, msg, body, header, 0, writer, &r);
}

// The name is used three times: for the handler, for the request element and for the codec writer
// build_trt_<op>_rly. A new line therefore needs a writer with exactly that name in the schema
// code.
#define TRT_OPTIONS(op) \
    int soap_trt_##op(SOAP_ARGS) { return options_by_writer(__func__, #op, build_trt_##op##_rly, cln, msg, body, header); }

// GetVideoEncoderConfigurationOptions is absent because it has the handler of its own above, which
// chooses the configuration and adjusts its sizes before writing.
TRT_OPTIONS(GetVideoSourceConfigurationOptions)
TRT_OPTIONS(GetAudioSourceConfigurationOptions)
TRT_OPTIONS(GetAudioEncoderConfigurationOptions)
TRT_OPTIONS(GetAudioDecoderConfigurationOptions)
TRT_OPTIONS(GetAudioOutputConfigurationOptions)
TRT_OPTIONS(GetMetadataConfigurationOptions)
TRT_OPTIONS(GetOSDOptions)

/* Set ---------------------------------------------------------------- */

XML_NODE *configuration(XML_NODE *body, const char *op)
{
    // Gives null when either the operation element or its Configuration child is absent. Most Set
    // handlers pass that null straight to their parser, so the parser has to handle it.
    XML_NODE *n = soap_op_node(body, op);
    return n ? xml_node_get(n, "Configuration") : nullptr;
}

int soap_trt_SetVideoSourceConfiguration(SOAP_ARGS)
{
    LOG_ENTRY();
    // Zeroed so that fields the parser does not fill have a defined value when the back-end sees
    // them. The other Set handlers start in the same way.
    onvif_VideoSourceConfiguration r{};
    int code = parse_tt_VideoSourceConfiguration(configuration(body, "SetVideoSourceConfiguration"), &r);
    // One variable carries both outcomes: a parse error skips the back-end and is answered as it
    // is, so a request that failed to parse changes nothing.
    if (!code)
        code = onvif_trt_SetVideoSourceConfiguration(&r);
    return send(cln, msg, body, header, code, build_trt_SetVideoSourceConfiguration_rly, nullptr);
}

int soap_trt_SetVideoEncoderConfiguration(SOAP_ARGS)
{
    LOG_ENTRY();
    // Uses the VideoEncoderConfiguration type, not the Encoder2 form in which configurations are
    // stored; bringing the two together is up to the back-end.
    onvif_VideoEncoderConfiguration r{};
    int code = parse_tt_VideoEncoderConfiguration(configuration(body, "SetVideoEncoderConfiguration"), &r);
    if (!code)
        code = onvif_trt_SetVideoEncoderConfiguration(&r);
    return send(cln, msg, body, header, code, build_trt_SetVideoEncoderConfiguration_rly, nullptr);
}

int soap_trt_SetAudioSourceConfiguration(SOAP_ARGS)
{
    LOG_ENTRY();
    onvif_AudioSourceConfiguration r{};
    int code = parse_tt_AudioSourceConfiguration(configuration(body, "SetAudioSourceConfiguration"), &r);
    if (!code)
        code = onvif_trt_SetAudioSourceConfiguration(&r);
    return send(cln, msg, body, header, code, build_trt_SetAudioSourceConfiguration_rly, nullptr);
}

int soap_trt_SetAudioEncoderConfiguration(SOAP_ARGS)
{
    LOG_ENTRY();
    onvif_AudioEncoderConfiguration r{};
    int code = parse_tt_AudioEncoderConfiguration(configuration(body, "SetAudioEncoderConfiguration"), &r);
    if (!code)
        code = onvif_trt_SetAudioEncoderConfiguration(&r);
    return send(cln, msg, body, header, code, build_trt_SetAudioEncoderConfiguration_rly, nullptr);
}

int soap_trt_SetMetadataConfiguration(SOAP_ARGS)
{
    LOG_ENTRY();
    onvif_MetadataConfiguration r{};
    int code = parse_tt_MetadataConfiguration(configuration(body, "SetMetadataConfiguration"), &r);
    if (!code)
        code = onvif_trt_SetMetadataConfiguration(&r);
    // Runs whatever the code is, and must stay after the back-end call, which is still given the
    // whole structure including this list.
    onvif_free_Configs(&r.AnalyticsEngineConfiguration);   // not taken
    return send(cln, msg, body, header, code, build_trt_SetMetadataConfiguration_rly, nullptr);
}

int soap_trt_SetVideoAnalyticsConfiguration(SOAP_ARGS)
{
    LOG_ENTRY();
    onvif_VideoAnalyticsConfiguration r{};
    XML_NODE *c = configuration(body, "SetVideoAnalyticsConfiguration");
    // Here a missing Configuration is caught before parsing and answered as ONVIF_ERR_MissingAttr.
    // The structure is then still all zero when the two frees below run, so onvif_free_Configs has
    // to accept an empty list.
    int code = c ? parse_tt_VideoAnalyticsConfiguration(c, &r) : ONVIF_ERR_MissingAttr;
    if (!code)
        code = onvif_trt_SetVideoAnalyticsConfiguration(&r);
    // Ownership passes through r: when the back-end keeps the lists it must clear these two
    // members, or the frees would release configurations that are now in use. After a parse error
    // or a refusal, whatever was read is released here.
    onvif_free_Configs(&r.AnalyticsModules);   // left here only when not taken
    onvif_free_Configs(&r.Rules);
    return send(cln, msg, body, header, code, build_trt_SetVideoAnalyticsConfiguration_rly, nullptr);
}

int soap_trt_SetAudioDecoderConfiguration(SOAP_ARGS)
{
    LOG_ENTRY();
    onvif_AudioDecoderConfiguration r{};
    int code = parse_tt_AudioDecoderConfiguration(configuration(body, "SetAudioDecoderConfiguration"), &r);
    if (!code)
        code = onvif_trt_SetAudioDecoderConfiguration(&r);
    return send(cln, msg, body, header, code, build_trt_SetAudioDecoderConfiguration_rly, nullptr);
}

int soap_trt_SetAudioOutputConfiguration(SOAP_ARGS)
{
    LOG_ENTRY();
    onvif_AudioOutputConfiguration r{};
    int code = parse_tt_AudioOutputConfiguration(configuration(body, "SetAudioOutputConfiguration"), &r);
    if (!code)
        code = onvif_trt_SetAudioOutputConfiguration(&r);
    return send(cln, msg, body, header, code, build_trt_SetAudioOutputConfiguration_rly, nullptr);
}

/* OSD ---------------------------------------------------------------- */

int soap_trt_GetOSDs(SOAP_ARGS)
{
    LOG_ENTRY();
    onvif_GetOSDs_Request r{};
    // The flag records that a ConfigurationToken was present, so the writer can tell a request for
    // one configuration's OSDs from a request without a token.
    if (soap_op_field(body, "GetOSDs", "ConfigurationToken", r.token))
        r.flags |= 0x1;
    return send(cln, msg, body, header, 0, build_trt_GetOSDs_rly, &r);
}

int soap_trt_GetOSD(SOAP_ARGS)
{
    LOG_ENTRY();
    char token[100];
    // The token is not checked here; the codec writer receives it with code 0, as in GetProfile.
    soap_op_field(body, "GetOSD", "OSDToken", token);
    return send(cln, msg, body, header, 0, build_trt_GetOSD_rly, token);
}

// Counterpart of configuration() for requests whose payload is an OSD element, with the same null
// result when the operation or the child is missing.
XML_NODE *osd_element(XML_NODE *body, const char *op)
{
    XML_NODE *n = soap_op_node(body, op);
    return n ? xml_node_get(n, "OSD") : nullptr;
}

int soap_trt_SetOSD(SOAP_ARGS)
{
    LOG_ENTRY();
    onvif_OSDConfiguration r{};
    // The OSD to change is identified by what the parser puts into r; no separate token is read
    // from the request.
    int code = parse_tt_OSDConfiguration(osd_element(body, "SetOSD"), &r);
    if (!code)
        code = onvif_trt_SetOSD(&r);
    return send(cln, msg, body, header, code, build_trt_SetOSD_rly, nullptr);
}

int soap_trt_CreateOSD(SOAP_ARGS)
{
    LOG_ENTRY();
    onvif_OSDConfiguration r{};
    // Filled by onvif_trt_CreateOSD and returned in the reply. It starts empty so that it is a
    // valid string even if the back-end is never called. The buffer's size is not passed along, so
    // a token must fit in 100 bytes with its terminator.
    char token[100] = "";
    int code = parse_tt_OSDConfiguration(osd_element(body, "CreateOSD"), &r);
    if (!code)
        code = onvif_trt_CreateOSD(&r, token);
    return send(cln, msg, body, header, code, build_trt_CreateOSD_rly, token);
}

int soap_trt_DeleteOSD(SOAP_ARGS)
{
    LOG_ENTRY();
    char token[100];
    soap_op_field(body, "DeleteOSD", "OSDToken", token);
    // As with DeleteProfile, the back-end call is an argument of send and so completes before the
    // reply is written.
    return send(cln, msg, body, header, onvif_trt_DeleteOSD(token), build_trt_DeleteOSD_rly, nullptr);
}

/* Video source modes and encoder instances --------------------------- */

int soap_trt_GetVideoSourceModes(SOAP_ARGS)
{
    LOG_ENTRY();
    char token[100];
    // The token read is that of the video source, not of a configuration; it goes to the writer
    // without a lookup.
    soap_op_field(body, "GetVideoSourceModes", "VideoSourceToken", token);
    return send(cln, msg, body, header, 0, build_trt_GetVideoSourceModes_rly, token);
}

int soap_trt_SetVideoSourceMode(SOAP_ARGS)
{
    LOG_ENTRY();
    char source[100], mode[100];
    soap_op_field(body, "SetVideoSourceMode", "VideoSourceToken", source);
    soap_op_field(body, "SetVideoSourceMode", "VideoSourceModeToken", mode);
    const onvif_VideoSource *s = onvif_find_VideoSource(source);
    // The source is tested first, which also keeps the null pointer from being followed. An
    // unknown source gives ONVIF_ERR_NoVideoSource whatever the mode; a known one with another
    // mode token gives ONVIF_ERR_NoVideoSourceMode. The comparison is exact, including case.
    int code = !s ? ONVIF_ERR_NoVideoSource : strcmp(s->VideoSourceMode.token, mode) != 0 ? ONVIF_ERR_NoVideoSourceMode : 0;
    static const int reboot = 0;   // each source has exactly one mode: nothing changes
    return send(cln, msg, body, header, code, build_trt_SetVideoSourceMode_rly, &reboot);
}

// The figures are fixed text, not derived from the encoder configurations or from the token in the
// request, so a change in encoder limits has to be made here by hand.
int wr_encoder_instances(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trt:GetGuaranteedNumberOfVideoEncoderInstancesResponse><trt:TotalNumber>2</trt:TotalNumber>"
               "<trt:JPEG>1</trt:JPEG><trt:H264>4</trt:H264><trt:MPEG4>2</trt:MPEG4>"
               "</trt:GetGuaranteedNumberOfVideoEncoderInstancesResponse>");
    return so_end(&o);
}

int soap_trt_GetGuaranteedNumberOfVideoEncoderInstances(SOAP_ARGS)
{
    LOG_ENTRY();
    char token[100];
    int code = 0;
    // The token must name a video source configuration, not an encoder one. It only decides
    // between success and error; the writer gets no argument, so every valid token receives the
    // same answer.
    if (!soap_op_field(body, "GetGuaranteedNumberOfVideoEncoderInstances", "ConfigurationToken", token))
        code = ONVIF_ERR_MissingAttr;
    else if (!onvif_kind_find(ONVIF_KIND_VIDEO_SOURCE, token))
        code = ONVIF_ERR_NoConfig;
    return send(cln, msg, body, header, code, wr_encoder_instances, nullptr);
}

} // namespace

// The media service's operations in the order of comparison.
const soap_op soap_trt_ops[] = {
    {"GetServiceCapabilities", soap_trt_GetServiceCapabilities, 0},
    {"GetProfiles", soap_trt_GetProfiles, 0},
    {"GetProfile", soap_trt_GetProfile, 0},
    {"CreateProfile", soap_trt_CreateProfile, 0},
    {"DeleteProfile", soap_trt_DeleteProfile, 0},
    {"GetVideoSourceModes", soap_trt_GetVideoSourceModes, 0},
    {"SetVideoSourceMode", soap_trt_SetVideoSourceMode, 0},
    {"AddVideoSourceConfiguration", soap_trt_AddVideoSourceConfiguration, 0},
    {"RemoveVideoSourceConfiguration", soap_trt_RemoveVideoSourceConfiguration, 0},
    {"AddVideoEncoderConfiguration", soap_trt_AddVideoEncoderConfiguration, 0},
    {"RemoveVideoEncoderConfiguration", soap_trt_RemoveVideoEncoderConfiguration, 0},
    {"GetStreamUri", soap_trt_GetStreamUri, 0},
    {"GetVideoSources", soap_trt_GetVideoSources, 0},
    {"GetVideoEncoderConfigurations", soap_trt_GetVideoEncoderConfigurations, 0},
    {"GetCompatibleVideoEncoderConfigurations", soap_trt_GetCompatibleVideoEncoderConfigurations, 0},
    {"GetVideoSourceConfigurations", soap_trt_GetVideoSourceConfigurations, 0},
    {"GetVideoSourceConfiguration", soap_trt_GetVideoSourceConfiguration, 0},
    {"GetVideoSourceConfigurationOptions", soap_trt_GetVideoSourceConfigurationOptions, 0},
    {"SetVideoSourceConfiguration", soap_trt_SetVideoSourceConfiguration, 0},
    {"GetVideoEncoderConfiguration", soap_trt_GetVideoEncoderConfiguration, 0},
    {"SetVideoEncoderConfiguration", soap_trt_SetVideoEncoderConfiguration, 0},
    {"GetVideoEncoderConfigurationOptions", soap_trt_GetVideoEncoderConfigurationOptions, 0},
    {"GetCompatibleVideoSourceConfigurations", soap_trt_GetCompatibleVideoSourceConfigurations, 0},
    {"GetSnapshotUri", soap_trt_GetSnapshotUri, 0},
    {"SetSynchronizationPoint", soap_trt_SetSynchronizationPoint, 0},
    {"GetGuaranteedNumberOfVideoEncoderInstances", soap_trt_GetGuaranteedNumberOfVideoEncoderInstances, 0},
    {"GetOSDs", soap_trt_GetOSDs, 0},
    {"GetOSD", soap_trt_GetOSD, 0},
    {"SetOSD", soap_trt_SetOSD, 0},
    {"GetOSDOptions", soap_trt_GetOSDOptions, 0},
    {"CreateOSD", soap_trt_CreateOSD, 0},
    {"DeleteOSD", soap_trt_DeleteOSD, 0},
    {"StartMulticastStreaming", soap_trt_StartMulticastStreaming, 0},
    {"StopMulticastStreaming", soap_trt_StopMulticastStreaming, 0},
    {"GetMetadataConfigurations", soap_trt_GetMetadataConfigurations, 0},
    {"GetMetadataConfiguration", soap_trt_GetMetadataConfiguration, 0},
    {"GetCompatibleMetadataConfigurations", soap_trt_GetCompatibleMetadataConfigurations, 0},
    {"GetMetadataConfigurationOptions", soap_trt_GetMetadataConfigurationOptions, 0},
    {"SetMetadataConfiguration", soap_trt_SetMetadataConfiguration, 0},
    {"AddMetadataConfiguration", soap_trt_AddMetadataConfiguration, 0},
    {"RemoveMetadataConfiguration", soap_trt_RemoveMetadataConfiguration, 0},
    {"AddAudioSourceConfiguration", soap_trt_AddAudioSourceConfiguration, 0},
    {"RemoveAudioSourceConfiguration", soap_trt_RemoveAudioSourceConfiguration, 0},
    {"AddAudioEncoderConfiguration", soap_trt_AddAudioEncoderConfiguration, 0},
    {"RemoveAudioEncoderConfiguration", soap_trt_RemoveAudioEncoderConfiguration, 0},
    {"GetAudioSources", soap_trt_GetAudioSources, 0},
    {"GetAudioEncoderConfigurations", soap_trt_GetAudioEncoderConfigurations, 0},
    {"GetCompatibleAudioEncoderConfigurations", soap_trt_GetCompatibleAudioEncoderConfigurations, 0},
    {"GetAudioSourceConfigurations", soap_trt_GetAudioSourceConfigurations, 0},
    {"GetCompatibleAudioSourceConfigurations", soap_trt_GetCompatibleAudioSourceConfigurations, 0},
    {"GetAudioSourceConfigurationOptions", soap_trt_GetAudioSourceConfigurationOptions, 0},
    {"GetAudioSourceConfiguration", soap_trt_GetAudioSourceConfiguration, 0},
    {"SetAudioSourceConfiguration", soap_trt_SetAudioSourceConfiguration, 0},
    {"GetAudioEncoderConfiguration", soap_trt_GetAudioEncoderConfiguration, 0},
    {"SetAudioEncoderConfiguration", soap_trt_SetAudioEncoderConfiguration, 0},
    {"GetAudioEncoderConfigurationOptions", soap_trt_GetAudioEncoderConfigurationOptions, 0},
    {"AddAudioDecoderConfiguration", soap_trt_AddAudioDecoderConfiguration, 0},
    {"GetAudioDecoderConfigurations", soap_trt_GetAudioDecoderConfigurations, 0},
    {"GetAudioDecoderConfiguration", soap_trt_GetAudioDecoderConfiguration, 0},
    {"RemoveAudioDecoderConfiguration", soap_trt_RemoveAudioDecoderConfiguration, 0},
    {"SetAudioDecoderConfiguration", soap_trt_SetAudioDecoderConfiguration, 0},
    {"GetAudioDecoderConfigurationOptions", soap_trt_GetAudioDecoderConfigurationOptions, 0},
    {"GetCompatibleAudioDecoderConfigurations", soap_trt_GetCompatibleAudioDecoderConfigurations, 0},
    {"GetAudioOutputs", soap_trt_GetAudioOutputs, 0},
    {"GetAudioOutputConfigurations", soap_trt_GetAudioOutputConfigurations, 0},
    {"SetAudioOutputConfiguration", soap_trt_SetAudioOutputConfiguration, 0},
    {"GetAudioOutputConfigurationOptions", soap_trt_GetAudioOutputConfigurationOptions, 0},
    {"AddAudioOutputConfiguration", soap_trt_AddAudioOutputConfiguration, 0},
    {"RemoveAudioOutputConfiguration", soap_trt_RemoveAudioOutputConfiguration, 0},
    {"GetCompatibleAudioOutputConfigurations", soap_trt_GetCompatibleAudioOutputConfigurations, 0},
    {"GetAudioOutputConfiguration", soap_trt_GetAudioOutputConfiguration, 0},
    {"AddPTZConfiguration", soap_trt_AddPTZConfiguration, 0},
    {"RemovePTZConfiguration", soap_trt_RemovePTZConfiguration, 0},
    {"GetVideoAnalyticsConfigurations", soap_trt_GetVideoAnalyticsConfigurations, 0},
    {"AddVideoAnalyticsConfiguration", soap_trt_AddVideoAnalyticsConfiguration, 0},
    {"GetVideoAnalyticsConfiguration", soap_trt_GetVideoAnalyticsConfiguration, 0},
    {"RemoveVideoAnalyticsConfiguration", soap_trt_RemoveVideoAnalyticsConfiguration, 0},
    {"SetVideoAnalyticsConfiguration", soap_trt_SetVideoAnalyticsConfiguration, 0},
    {"GetAnalyticsConfigurations", soap_trt_GetAnalyticsConfigurations, 0},
    {"GetCompatibleVideoAnalyticsConfigurations", soap_trt_GetCompatibleVideoAnalyticsConfigurations, 0},
    SOAP_OP_END,
};
