// The imaging service: its operation table and handlers. Settings are
// checked and stored by onvif_img_SetImagingSettings (onvif_img_be.h);
// the focus has no motor, so moves are only checked and the status is
// always position 0.0, IDLE.

#include <cstring>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_img_be.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_fields.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

// All handlers share this signature because the operation table stores them as one function type.
#define SOAP_ARGS HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header

// The continuous focus speeds GetMoveOptions announces and Move accepts.
const float k_focus_speed_min = 1.0f, k_focus_speed_max = 5.0f;

// The record defaults to null for replies that carry no data, such as those of Move and Stop.
int send(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *header, int code, soap_build_fn writer, const void *argv = nullptr)
{
    return soap_send_rly(cln, msg, code, writer, argv, nullptr, header);
}

// The VideoSourceToken of the operation and the source it names. The code
// is -4085 for a missing or empty token when that is required, else
// missing_source when no source has the token.
onvif_VideoSource *source_of(XML_NODE *body, const char *op, onvif_VideoSourceTokenRequest *r, bool required,
                             int missing_source, int *code)
{
    // An empty token counts as not given, the same as a missing one. When the token is optional,
    // this result is ignored and the lookup alone decides the code.
    int given = soap_op_field(body, op, "VideoSourceToken", r->VideoSourceToken) && r->VideoSourceToken[0];
    onvif_VideoSource *v = onvif_find_VideoSource(r->VideoSourceToken);
    *code = required && !given ? ONVIF_ERR_MissingAttr : !v ? missing_source : 0;
    // A code of 0 guarantees a non-null source, so callers may use the pointer after testing the
    // code alone.
    return v;
}

int soap_img_GetServiceCapabilities(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    static const int svc = ONVIF_SVC_IMAGING;
    return send(cln, msg, header, 0, build_GetServiceCapabilities_rly, &svc);
}

// GetImagingSettings and GetOptions: a required token and -4060.
int source_reply(SOAP_ARGS, const char *op, soap_build_fn writer)
{
    onvif_VideoSourceTokenRequest r;
    int code;
    source_of(body, op, &r, true, ONVIF_ERR_NoSource, &code);
    // The writer gets the token request and not the source that was found, so it works from the
    // token. The code tells whether that token was accepted.
    return send(cln, msg, header, code, writer, &r);
}

int soap_img_GetImagingSettings(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return source_reply(cln, msg, body, header, "GetImagingSettings", build_timg_GetImagingSettings_rly);
}

int soap_img_GetOptions(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return source_reply(cln, msg, body, header, "GetOptions", build_timg_GetOptions_rly);
}

int soap_img_SetImagingSettings(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_SetImagingSettings_req req;
    // Cleared so that settings missing from the request, and the ForcePersistence pair, start at
    // zero.
    memset(&req, 0, sizeof(req));
    XML_NODE *op = soap_op_node(body, "SetImagingSettings");
    XML_NODE *settings = op ? xml_node_get(op, "ImagingSettings") : nullptr;
    int code = 0;
    // A missing token, an empty token and a missing ImagingSettings element all lead to the same
    // code. Past this test op is known to be non-null, since settings can only come from it.
    if (!soap_op_field(body, "SetImagingSettings", "VideoSourceToken", req.VideoSourceToken) ||
        !req.VideoSourceToken[0] || !settings) {
        code = ONVIF_ERR_MissingAttr;
    } else {
        parse_tt_ImagingSettings20(settings, &req.ImagingSettings);
        if (const char *fp = xml_child_text(op, "ForcePersistence")) {
            // Records that the element was present, so the back end can tell an explicit false
            // from no ForcePersistence at all.
            req.ForcePersistenceGiven = 1;
            req.ForcePersistence = strcasecmp(fp, "true") == 0;
        }
        code = onvif_img_SetImagingSettings(&req);
    }
    return send(cln, msg, header, code, build_timg_SetImagingSettings_rly);
}

int soap_img_GetMoveOptions(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_VideoSourceTokenRequest r;
    int code;
    source_of(body, "GetMoveOptions", &r, true, ONVIF_ERR_NoVideoSource, &code);
    onvif_MoveOptions20 opt;
    memset(&opt, 0, sizeof(opt));
    // Announces continuous moves only. The bit matches the one Move tests with 0x4, and the speed
    // limits are the constants Move checks against, so the options and the check stay in step.
    opt.flags = 0x4;
    opt.ContinuousSpeed.Min = k_focus_speed_min;
    opt.ContinuousSpeed.Max = k_focus_speed_max;
    return send(cln, msg, header, code, build_timg_GetMoveOptions_rly, &opt);
}

int soap_img_Move(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_FocusMove m;
    memset(&m, 0, sizeof(m));
    XML_NODE *op = soap_op_node(body, "Move");
    // Checks run from general to specific and the first failure wins, because each later branch
    // requires code to be still 0. The order is parse error, empty token, unknown source,
    // unsupported kind of move, then speed. A request with a bit of 0x3 and also 0x4 is thus
    // refused as unsupported before its speed is looked at. Speeds 1.0 and 5.0 pass, while 0.5 and
    // 5.5 give ONVIF_ERR_SettingsInvalid.
    int code = parse_timg_Move(op, &m);
    if (!code && !m.VideoSourceToken[0])
        code = ONVIF_ERR_MissingAttr;
    else if (!code && !onvif_find_VideoSource(m.VideoSourceToken))
        code = ONVIF_ERR_NoSource;
    else if (!code && (m.flags & 0x3))
        code = ONVIF_ERR_NotSupported;
    else if (!code && (m.flags & 0x4) &&
             (m.ContinuousSpeed < k_focus_speed_min || m.ContinuousSpeed > k_focus_speed_max))
        code = ONVIF_ERR_SettingsInvalid;
    // An accepted move ends here with a plain reply; no state is stored, which is why GetStatus
    // can answer with constants.
    return send(cln, msg, header, code, build_timg_Move_rly);
}

int soap_img_GetStatus(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_VideoSourceTokenRequest r;
    int code;
    source_of(body, "GetStatus", &r, true, ONVIF_ERR_NoVideoSource, &code);
    onvif_ImagingStatus20 st;
    // The zeroed record already holds the reported position and state, so only the flag has to be
    // set.
    memset(&st, 0, sizeof(st));
    st.flags = 0x1;   // position 0.0, IDLE
    return send(cln, msg, header, code, build_timg_GetStatus_rly, &st);
}

int soap_img_Stop(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_VideoSourceTokenRequest r;
    int code;
    // With no motion to end, checking the token is all this does.
    source_of(body, "Stop", &r, true, ONVIF_ERR_NoSource, &code);
    return send(cln, msg, header, code, build_timg_Stop_rly);
}

int soap_img_GetPresets(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_VideoSourceTokenRequest r;
    int code;
    // The token is not required here, so a missing one gives no ONVIF_ERR_MissingAttr. If the
    // lookup then finds no source, the answer is ONVIF_ERR_NoVideoSource. The two current-preset
    // operations follow the same rule.
    source_of(body, "GetPresets", &r, false, ONVIF_ERR_NoVideoSource, &code);
    return send(cln, msg, header, code, build_timg_GetPresets_rly, &r);
}

int soap_img_GetCurrentPreset(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_VideoSourceTokenRequest r;
    int code;
    source_of(body, "GetCurrentPreset", &r, false, ONVIF_ERR_NoVideoSource, &code);
    return send(cln, msg, header, code, build_timg_GetCurrentPreset_rly, &r);
}

int soap_img_SetCurrentPreset(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_VideoSourceTokenRequest r;
    int code;
    // The source is kept this time, because the preset is stored in it and not merely reported.
    onvif_VideoSource *v = source_of(body, "SetCurrentPreset", &r, false, ONVIF_ERR_NoVideoSource, &code);
    char preset[100];
    soap_op_field(body, "SetCurrentPreset", "PresetToken", preset);
    // This test also protects the pointer: v may be null whenever code is not 0. The stored token
    // is part of the live video source.
    if (!code)
        str_copy(v->CurrentPresetToken, preset);
    return send(cln, msg, header, code, build_timg_SetCurrentPreset_rly);
}

} // namespace

// Each name must equal the literal its handler passes when it reads the request, or the fields of
// that operation would not be found. SOAP_OP_END marks the end and has to stay last.
const soap_op soap_timg_ops[] = {
    {"GetServiceCapabilities", soap_img_GetServiceCapabilities, 0},
    {"GetImagingSettings", soap_img_GetImagingSettings, 0},
    {"SetImagingSettings", soap_img_SetImagingSettings, 0},
    {"GetOptions", soap_img_GetOptions, 0},
    {"GetMoveOptions", soap_img_GetMoveOptions, 0},
    {"Move", soap_img_Move, 0},
    {"GetStatus", soap_img_GetStatus, 0},
    {"Stop", soap_img_Stop, 0},
    {"GetPresets", soap_img_GetPresets, 0},
    {"GetCurrentPreset", soap_img_GetCurrentPreset, 0},
    {"SetCurrentPreset", soap_img_SetCurrentPreset, 0},
    SOAP_OP_END,
};
