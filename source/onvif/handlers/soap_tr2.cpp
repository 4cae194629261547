// The media2 service: its operation table and handlers for profiles by
// type, configurations and their options, stream and snapshot addresses,
// video source modes, OSDs, privacy masks, multicast switches and the audio
// configurations. Handlers read the operation element, call the media2 and
// media back-ends (onvif_media2_be.h, onvif_media_be.h), raise the media2
// change notices of what they changed and answer once through soap_send_rly
// with a codec writer. No media2 reply carries a wsa:Action.

#include <cstring>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_media2_be.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_fields.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

// Each handler turns one SOAP request into one reply. The rows of soap_tr2_ops pair an operation
// name with its handler, which reads its fields from the body into stack locals, gets a code (0
// for success, otherwise an error code) from a parser, a lookup or a back-end, and ends in send().
// Where a request is parsed into a configuration with a checked result, the back-end runs only if
// that result is 0, and a notice follows only a successful change. Results reach the writer as an
// untyped pointer, often to a local of the handler, so the writer must be done with it before
// send() returns.
#define SOAP_ARGS HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header
// Forwards the four parameters by name in the order SOAP_ARGS declares them, so the two macros
// must change together and ARGS works only in functions declared with SOAP_ARGS.
#define ARGS cln, msg, body, header

// Takes the full handler argument list so that callers can pass ARGS whole; body is dropped here.
// argv is untyped, so the compiler can't check that it points to the type the given writer
// expects: change a handler's result type and its writer together.
int send(SOAP_ARGS, int code, soap_build_fn writer, const void *argv)
{
    (void)body;
    return soap_send_rly(cln, msg, code, writer, argv, nullptr, header);
}

// The child element of the operation element (Configuration, OSD, Mask).
XML_NODE *op_child(XML_NODE *body, const char *op, const char *child)
{
    // Null comes back both when the operation element is missing and when only its child is. The
    // Set, Create and mask handlers hand this result straight to a parser, so a missing element is
    // the parser's case to deal with.
    XML_NODE *n = soap_op_node(body, op);
    return n ? xml_node_get(n, child) : nullptr;
}

// A successful Set raises the media2 notice of the configuration.
int changed(int code, const char *token, const char *type)
{
    // The back-end call is written as the code argument and has therefore finished before this
    // test: the notice describes a change already made. The code passes through untouched, which
    // lets a handler wrap the call in a single expression.
    if (!code)
        onvif_event_MediaConfigurationChanged(token, type);
    return code;
}

/* Token selectors: the writer picks and checks -------------------------- */

int by_selector(const char *fn, const char *op, soap_build_fn writer, SOAP_ARGS)
{
    // fn is the __func__ of the generated handler. Using __func__ here would log "by_selector" for
    // all the operations that share this function.
    log_print(LOG_LVL_DEBUG, "%s\r\n", fn);
    // The reply code is fixed at 0 below, so an unknown token in r doesn't become an error here.
    onvif_ConfigurationRequest r = soap_cfg_request(body, op);
    return send(ARGS, 0, writer, &r);
}

// One name yields three: TR2_SELECT(GetMetadataConfigurations) defines
// soap_tr2_GetMetadataConfigurations, reads the element "GetMetadataConfigurations" and replies
// through build_tr2_GetMetadataConfigurations_rly. The argument must therefore be spelled exactly
// as the request element, and a writer of the matching name must exist.
#define TR2_SELECT(op) \
    int soap_tr2_##op(SOAP_ARGS) { return by_selector(__func__, #op, build_tr2_##op##_rly, ARGS); }

// GetVideoEncoderConfigurationOptions is absent from this list because it resolves its tokens
// itself, in a handler further down.
TR2_SELECT(GetVideoEncoderConfigurations)
TR2_SELECT(GetVideoSourceConfigurations)
TR2_SELECT(GetAudioEncoderConfigurations)
TR2_SELECT(GetAudioSourceConfigurations)
TR2_SELECT(GetAudioDecoderConfigurations)
TR2_SELECT(GetAudioOutputConfigurations)
TR2_SELECT(GetMetadataConfigurations)
TR2_SELECT(GetAnalyticsConfigurations)
TR2_SELECT(GetVideoSourceConfigurationOptions)
TR2_SELECT(GetMetadataConfigurationOptions)
TR2_SELECT(GetAudioSourceConfigurationOptions)
TR2_SELECT(GetAudioEncoderConfigurationOptions)
TR2_SELECT(GetAudioDecoderConfigurationOptions)
TR2_SELECT(GetAudioOutputConfigurationOptions)

int soap_tr2_GetServiceCapabilities(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // The writer takes a pointer, so the service number needs an object with an address; static
    // const gives it one that outlives the call.
    static const int svc = ONVIF_SVC_MEDIA2;
    return send(ARGS, 0, build_GetServiceCapabilities_rly, &svc);
}

int soap_tr2_GetOSDOptions(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return send(ARGS, 0, build_tr2_GetOSDOptions_rly, nullptr);
}

int soap_tr2_GetMaskOptions(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return send(ARGS, 0, build_tr2_GetMaskOptions_rly, nullptr);
}

// Settles on one encoder configuration before asking for its options. Flag 0x1 marks a
// configuration token and 0x2 a profile token, and either, both or neither may be given. The
// encoder of a named profile comes first, then the named configuration, then the first
// configuration of the device model.
int soap_tr2_GetVideoEncoderConfigurationOptions(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_ConfigurationRequest r = soap_cfg_request(body, "GetVideoEncoderConfigurationOptions");
    const onvif_VideoEncoder2ConfigurationNode *c = nullptr;
    const onvif_profile *p = nullptr;
    int code = 0;
    // The configuration token is checked first. If it is unknown the profile is not looked up at
    // all, so a request with two unknown tokens answers ONVIF_ERR_NoConfig and not
    // ONVIF_ERR_NoProfile.
    if ((r.flags & 0x1) &&
        !(c = (const onvif_VideoEncoder2ConfigurationNode *)onvif_kind_find(ONVIF_KIND_VIDEO_ENCODER,
                                                                               r.ConfigurationToken)))
        code = ONVIF_ERR_NoConfig;
    else if ((r.flags & 0x2) && !(p = onvif_find_profile(r.ProfileToken)))
        code = ONVIF_ERR_NoProfile;
    // With both tokens valid the profile decides: a request naming configuration A and a profile
    // that uses encoder B gets the options of B. A profile without an encoder leaves c as it was,
    // either the named configuration or null.
    if (p && p->v_enc_cfg)
        c = p->v_enc_cfg;
    // Reached with c null when no configuration was named and no profile supplied one. The test of
    // code comes first so that an earlier ONVIF_ERR_NoProfile is kept and not hidden by the
    // fallback. An error arises here only if the model has no encoder configuration.
    if (!code && !c && !(c = g_onvif_cfg.model.v_enc_cfg))
        code = ONVIF_ERR_NoConfig;
    // The back-end gets no array size, so it must fill at most four entries. Its count only
    // chooses between the array and null; the writer isn't told the number.
    onvif_VideoEncoder2ConfigurationOptions opts[4];
    int n = code ? 0 : onvif_tr2_video_encoder_options(c, opts);
    return send(ARGS, code, build_tr2_GetVideoEncoderConfigurationOptions_rly, n ? opts : nullptr);
}

/* Profiles ----------------------------------------------------------- */

int soap_tr2_GetProfiles(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // Value initialisation clears the request, so fields the parser doesn't set read as zero or
    // empty.
    onvif_GetProfilesRequest r{};
    parse_tr2_GetProfiles(soap_op_node(body, "GetProfiles"), &r);
    return send(ARGS, 0, build_tr2_GetProfiles_rly, &r);
}

int soap_tr2_CreateProfile(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // Creation borrows the request type and parser of AddConfiguration, as it also carries a name
    // and a list of configurations. A change to that parser therefore affects three operations:
    // create, add and remove.
    onvif_AddConfigurationRequest r{};
    parse_tr2_AddConfiguration(soap_op_node(body, "CreateProfile"), &r);
    char token[100];
    int code = onvif_tr2_CreateProfile(r.Name, r.Configuration, (int)r.sizeConfiguration, token);
    return send(ARGS, code, build_tr2_CreateProfile_rly, token);
}

int soap_tr2_DeleteProfile(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "DeleteProfile", "Token", token);
    int code = ONVIF_ERR_NoProfile;
    // The notice is raised before the deletion, while the token still names an existing profile.
    // The lookup around both calls keeps an unknown token from causing a notice and leaves the
    // code at ONVIF_ERR_NoProfile.
    if (onvif_find_profile(token)) {
        onvif_event_MediaProfileChanged(token);
        code = onvif_trt_DeleteProfile(token);
    }
    return send(ARGS, code, build_tr2_DeleteProfile_rly, nullptr);
}

int soap_tr2_AddConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_AddConfigurationRequest r{};
    parse_tr2_AddConfiguration(soap_op_node(body, "AddConfiguration"), &r);
    // The back-end gets the whole request here, while removal is given just the profile token and
    // the configuration list. This handler raises no notice itself.
    return send(ARGS, onvif_tr2_AddConfiguration(&r), build_tr2_AddConfiguration_rly, nullptr);
}

int soap_tr2_RemoveConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_AddConfigurationRequest r{};
    parse_tr2_AddConfiguration(soap_op_node(body, "RemoveConfiguration"), &r);
    int code = onvif_tr2_RemoveConfiguration(r.ProfileToken, r.Configuration, (int)r.sizeConfiguration);
    return send(ARGS, code, build_tr2_RemoveConfiguration_rly, nullptr);
}

/* Addresses ---------------------------------------------------------- */

int soap_tr2_GetStreamUri(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // The back-end is told the size of uri because it receives a bare pointer; keep the sizeof
    // argument tied to this array.
    char protocol[32], token[100], uri[300];
    soap_op_field(body, "GetStreamUri", "Protocol", protocol);
    soap_op_field(body, "GetStreamUri", "ProfileToken", token);
    int code = onvif_tr2_GetStreamUri(cln, protocol, token, uri, (int)sizeof(uri));
    return send(ARGS, code, build_tr2_GetStreamUri_rly, uri);
}

int soap_tr2_GetSnapshotUri(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "GetSnapshotUri", "ProfileToken", token);
    // The snapshot address comes from the media back-end, which fills a whole onvif_MediaUri. The
    // media2 writer is given its Uri string alone.
    onvif_MediaUri uri;
    int code = onvif_trt_GetSnapshotUri(cln, token, &uri);
    return send(ARGS, code, build_tr2_GetSnapshotUri_rly, uri.Uri);
}

int soap_tr2_SetSynchronizationPoint(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "SetSynchronizationPoint", "ProfileToken", token);
    // The only work is checking that the profile exists; no call is made to an encoder from here.
    int code = onvif_find_profile(token) ? 0 : ONVIF_ERR_NoProfile;
    return send(ARGS, code, build_tr2_SetSynchronizationPoint_rly, nullptr);
}

int multicast(const char *op, int on, soap_build_fn writer, SOAP_ARGS)
{
    char token[100];
    soap_op_field(body, op, "ProfileToken", token);
    // Both switches share this path and differ in on: 1 starts, 0 stops. The back-end's result is
    // used directly as the reply code.
    return send(ARGS, onvif_trt_SetMulticastStreaming(token, on), writer, nullptr);
}

int soap_tr2_StartMulticastStreaming(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return multicast("StartMulticastStreaming", 1, build_tr2_StartMulticastStreaming_rly, ARGS);
}

int soap_tr2_StopMulticastStreaming(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return multicast("StopMulticastStreaming", 0, build_tr2_StopMulticastStreaming_rly, ARGS);
}

/* Video sources ------------------------------------------------------ */

int soap_tr2_GetVideoSourceModes(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "GetVideoSourceModes", "VideoSourceToken", token);
    // The token isn't checked here: the code is 0 even for an unknown source, and the writer
    // receives the token as it was read.
    return send(ARGS, 0, build_tr2_GetVideoSourceModes_rly, token);
}

int soap_tr2_SetVideoSourceMode(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char source[100], mode[100];
    soap_op_field(body, "SetVideoSourceMode", "VideoSourceToken", source);
    soap_op_field(body, "SetVideoSourceMode", "VideoSourceModeToken", mode);
    const onvif_VideoSource *s = onvif_find_VideoSource(source);
    // The source is tested first because s must not be dereferenced when null. The mode comparison
    // is exact and case-sensitive: for a source whose mode token is "Mode1", "Mode1" gives 0 while
    // "mode1" or an empty token gives -4004.
    int code = !s ? ONVIF_ERR_NoVideoSource : strcmp(s->VideoSourceMode.token, mode) != 0 ? -4004 : 0;
    static const int reboot = 0;   // a source has one mode: nothing changes
    return send(ARGS, code, build_tr2_SetVideoSourceMode_rly, &reboot);
}

int soap_tr2_GetVideoEncoderInstances(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "GetVideoEncoderInstances", "ConfigurationToken", token);
    onvif_VideoEncoderInstances info;
    int code = onvif_tr2_GetVideoEncoderInstances(token, &info);
    return send(ARGS, code, build_tr2_GetVideoEncoderInstances_rly, &info);
}

/* Set operations ------------------------------------------------------- */

int soap_tr2_SetVideoSourceConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_VideoSourceConfiguration r{};
    int code = parse_tt_VideoSourceConfiguration(op_child(body, "SetVideoSourceConfiguration", "Configuration"), &r);
    // r.token is used for the notice after the back-end has accepted the configuration, so a
    // failed parse or a refused change raises none.
    if (!code)
        code = changed(onvif_trt_SetVideoSourceConfiguration(&r), r.token, "VideoSource");
    return send(ARGS, code, build_tr2_SetVideoSourceConfiguration_rly, nullptr);
}

int soap_tr2_SetVideoEncoderConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_VideoEncoder2Configuration r{};
    int code =
        parse_tt_VideoEncoder2Configuration(op_child(body, "SetVideoEncoderConfiguration", "Configuration"), &r);
    // Unlike the video source setter, this result doesn't go through changed(), so the handler
    // raises no notice of its own. Look at the back-end before adding one here, or a change could
    // be announced twice.
    if (!code)
        code = onvif_tr2_SetVideoEncoderConfiguration(&r);
    return send(ARGS, code, build_tr2_SetVideoEncoderConfiguration_rly, nullptr);
}

int soap_tr2_SetMetadataConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_MetadataConfiguration r{};
    int code = parse_tt_MetadataConfiguration(op_child(body, "SetMetadataConfiguration", "Configuration"), &r);
    if (!code)
        code = changed(onvif_trt_SetMetadataConfiguration(&r), r.token, "Metadata");
    // Runs on success and on failure, since a parse that fails part way may already have attached
    // entries to the list. It has to stay after the back-end call, which still reads r, and it
    // relies on r starting out cleared so that an untouched list is empty.
    onvif_free_Configs(&r.AnalyticsEngineConfiguration);   // not taken
    return send(ARGS, code, build_tr2_SetMetadataConfiguration_rly, nullptr);
}

int soap_tr2_SetAudioSourceConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_AudioSourceConfiguration r{};
    int code = parse_tt_AudioSourceConfiguration(op_child(body, "SetAudioSourceConfiguration", "Configuration"), &r);
    if (!code)
        code = changed(onvif_trt_SetAudioSourceConfiguration(&r), r.token, "AudioSource");
    return send(ARGS, code, build_tr2_SetAudioSourceConfiguration_rly, nullptr);
}

int soap_tr2_SetAudioEncoderConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_AudioEncoder2Configuration r{};
    int code =
        parse_tt_AudioEncoder2Configuration(op_child(body, "SetAudioEncoderConfiguration", "Configuration"), &r);
    // As with the video encoder, the audio encoder result is returned without changed(), while the
    // audio source, decoder and output setters do use it.
    if (!code)
        code = onvif_tr2_SetAudioEncoderConfiguration(&r);
    return send(ARGS, code, build_tr2_SetAudioEncoderConfiguration_rly, nullptr);
}

int soap_tr2_SetAudioDecoderConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_AudioDecoderConfiguration r{};
    int code =
        parse_tt_AudioDecoderConfiguration(op_child(body, "SetAudioDecoderConfiguration", "Configuration"), &r);
    if (!code)
        code = changed(onvif_trt_SetAudioDecoderConfiguration(&r), r.token, "AudioDecoder");
    return send(ARGS, code, build_tr2_SetAudioDecoderConfiguration_rly, nullptr);
}

int soap_tr2_SetAudioOutputConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_AudioOutputConfiguration r{};
    int code =
        parse_tt_AudioOutputConfiguration(op_child(body, "SetAudioOutputConfiguration", "Configuration"), &r);
    if (!code)
        code = changed(onvif_trt_SetAudioOutputConfiguration(&r), r.token, "AudioOutput");
    return send(ARGS, code, build_tr2_SetAudioOutputConfiguration_rly, nullptr);
}

/* OSDs and masks ------------------------------------------------------- */

// The filter of GetOSDs and GetMasks (the writer checks the tokens).
int objects(const char *op, const char *token_field, soap_build_fn writer, SOAP_ARGS)
{
    // One request type serves OSDs and masks, so r.token holds an OSD token or a mask token
    // depending on the caller. The flags record which filters were present: a ConfigurationToken
    // alone gives 0x2, both fields give 0x3, and neither leaves 0, meaning no filter was sent.
    onvif_GetOSDs_Request r{};
    if (soap_op_field(body, op, token_field, r.token))
        r.flags |= 0x1;
    if (soap_op_field(body, op, "ConfigurationToken", r.ConfigurationToken))
        r.flags |= 0x2;
    return send(ARGS, 0, writer, &r);
}

int soap_tr2_GetOSDs(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // The two callers differ in the field name: OSDs are selected by "OSDToken", masks by plain
    // "Token".
    return objects("GetOSDs", "OSDToken", build_tr2_GetOSDs_rly, ARGS);
}

int soap_tr2_GetMasks(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return objects("GetMasks", "Token", build_tr2_GetMasks_rly, ARGS);
}

int soap_tr2_SetOSD(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_OSDConfiguration r{};
    int code = parse_tt_OSDConfiguration(op_child(body, "SetOSD", "OSD"), &r);
    if (!code)
        code = onvif_trt_SetOSD(&r);
    return send(ARGS, code, build_tr2_SetOSD_rly, nullptr);
}

int soap_tr2_CreateOSD(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_OSDConfiguration r{};
    // Starts empty because a failed parse skips the back-end, and the array is passed to send() in
    // that case too.
    char token[100] = "";
    int code = parse_tt_OSDConfiguration(op_child(body, "CreateOSD", "OSD"), &r);
    if (!code)
        code = onvif_trt_CreateOSD(&r, token);
    return send(ARGS, code, build_tr2_CreateOSD_rly, token);
}

int soap_tr2_DeleteOSD(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "DeleteOSD", "OSDToken", token);
    return send(ARGS, onvif_trt_DeleteOSD(token), build_tr2_DeleteOSD_rly, nullptr);
}

int soap_tr2_CreateMask(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_Mask r{};
    // No parse result is tested for masks, so the back-end is called even if the Mask element is
    // missing. It then sees the cleared r, which makes the initialisation above necessary.
    parse_tr2_Mask(op_child(body, "CreateMask", "Mask"), &r);
    char token[100];
    int code = onvif_tr2_CreateMask(&r, token);
    return send(ARGS, code, build_tr2_CreateMask_rly, token);
}

int soap_tr2_SetMask(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_Mask r{};
    parse_tr2_Mask(op_child(body, "SetMask", "Mask"), &r);
    // The mask to change is identified by what the parser put into r; no separate token field is
    // read.
    return send(ARGS, onvif_tr2_SetMask(&r), build_tr2_SetMask_rly, nullptr);
}

int soap_tr2_DeleteMask(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "DeleteMask", "Token", token);
    return send(ARGS, onvif_tr2_DeleteMask(token), build_tr2_DeleteMask_rly, nullptr);
}

} // namespace

// The media2 service's operations in the order of comparison.
const soap_op soap_tr2_ops[] = {
    {"GetServiceCapabilities", soap_tr2_GetServiceCapabilities, 0},
    {"GetProfiles", soap_tr2_GetProfiles, 0},
    {"CreateProfile", soap_tr2_CreateProfile, 0},
    {"DeleteProfile", soap_tr2_DeleteProfile, 0},
    {"GetVideoSourceModes", soap_tr2_GetVideoSourceModes, 0},
    {"SetVideoSourceMode", soap_tr2_SetVideoSourceMode, 0},
    {"GetStreamUri", soap_tr2_GetStreamUri, 0},
    {"GetVideoEncoderConfigurations", soap_tr2_GetVideoEncoderConfigurations, 0},
    {"GetVideoSourceConfigurations", soap_tr2_GetVideoSourceConfigurations, 0},
    {"GetVideoSourceConfigurationOptions", soap_tr2_GetVideoSourceConfigurationOptions, 0},
    {"SetVideoSourceConfiguration", soap_tr2_SetVideoSourceConfiguration, 0},
    {"SetVideoEncoderConfiguration", soap_tr2_SetVideoEncoderConfiguration, 0},
    {"GetVideoEncoderConfigurationOptions", soap_tr2_GetVideoEncoderConfigurationOptions, 0},
    {"GetSnapshotUri", soap_tr2_GetSnapshotUri, 0},
    {"SetSynchronizationPoint", soap_tr2_SetSynchronizationPoint, 0},
    {"GetOSDs", soap_tr2_GetOSDs, 0},
    {"SetOSD", soap_tr2_SetOSD, 0},
    {"GetOSDOptions", soap_tr2_GetOSDOptions, 0},
    {"CreateOSD", soap_tr2_CreateOSD, 0},
    {"DeleteOSD", soap_tr2_DeleteOSD, 0},
    {"GetMetadataConfigurations", soap_tr2_GetMetadataConfigurations, 0},
    {"GetMetadataConfigurationOptions", soap_tr2_GetMetadataConfigurationOptions, 0},
    {"SetMetadataConfiguration", soap_tr2_SetMetadataConfiguration, 0},
    {"AddConfiguration", soap_tr2_AddConfiguration, 0},
    {"RemoveConfiguration", soap_tr2_RemoveConfiguration, 0},
    {"GetVideoEncoderInstances", soap_tr2_GetVideoEncoderInstances, 0},
    {"CreateMask", soap_tr2_CreateMask, 0},
    {"DeleteMask", soap_tr2_DeleteMask, 0},
    {"GetMasks", soap_tr2_GetMasks, 0},
    {"SetMask", soap_tr2_SetMask, 0},
    {"GetMaskOptions", soap_tr2_GetMaskOptions, 0},
    {"StartMulticastStreaming", soap_tr2_StartMulticastStreaming, 0},
    {"StopMulticastStreaming", soap_tr2_StopMulticastStreaming, 0},
    {"GetAudioEncoderConfigurations", soap_tr2_GetAudioEncoderConfigurations, 0},
    {"GetAudioSourceConfigurations", soap_tr2_GetAudioSourceConfigurations, 0},
    {"GetAudioSourceConfigurationOptions", soap_tr2_GetAudioSourceConfigurationOptions, 0},
    {"SetAudioSourceConfiguration", soap_tr2_SetAudioSourceConfiguration, 0},
    {"SetAudioEncoderConfiguration", soap_tr2_SetAudioEncoderConfiguration, 0},
    {"GetAudioEncoderConfigurationOptions", soap_tr2_GetAudioEncoderConfigurationOptions, 0},
    {"GetAudioDecoderConfigurations", soap_tr2_GetAudioDecoderConfigurations, 0},
    {"SetAudioDecoderConfiguration", soap_tr2_SetAudioDecoderConfiguration, 0},
    {"GetAudioDecoderConfigurationOptions", soap_tr2_GetAudioDecoderConfigurationOptions, 0},
    {"GetAudioOutputConfigurations", soap_tr2_GetAudioOutputConfigurations, 0},
    {"SetAudioOutputConfiguration", soap_tr2_SetAudioOutputConfiguration, 0},
    {"GetAudioOutputConfigurationOptions", soap_tr2_GetAudioOutputConfigurationOptions, 0},
    {"GetAnalyticsConfigurations", soap_tr2_GetAnalyticsConfigurations, 0},
    SOAP_OP_END,
};
