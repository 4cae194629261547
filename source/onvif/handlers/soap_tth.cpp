// The thermal service: its operation table and handlers for the thermal and
// radiometry settings of the video sources that declare thermal support
// (onvif_thermal_be.h).

#include <cstring>

#include "foundation/log.h"
#include "onvif/core/onvif_thermal_be.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_fields.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

// Handlers take the request through these four parameters and answer through soap_answer. The read
// operations pass the VideoSourceToken straight to a reply writer, and the write operations parse
// a Configuration and hand it to a store function whose code decides the answer. The list of all
// configurations has its own writer here, which walks the video sources of the model.
#define SOAP_ARGS HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header

int soap_tth_GetServiceCapabilities(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    return soap_service_capabilities(cln, msg, header, ONVIF_SVC_THERMAL);
}

int wr_configurations(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *)
{
    // The output goes through o, which keeps track of the buffer of mlen bytes; so_end turns it
    // into the return value.
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tth:GetConfigurationsResponse>");
    for (const onvif_VideoSource *s = ctx->model->v_src; s; s = s->next) {
        // Sources that declare no thermal support or have no thermal record are left out. With
        // three sources of which two qualify, two elements are written; with none, the response
        // element is empty.
        if (!s->thermal_support || !s->thermal)
            continue;
        // The tag is left open so that so_attr can add the token, and the next raw text begins
        // with the closing bracket. These three calls must stay in this order.
        so_raw(&o, "<tth:Configurations");
        so_attr(&o, "token", s->token);
        so_raw(&o, "><tth:Configuration>");
        // The codec writer supplies the content only, so the surrounding tth:Configuration tags
        // are written here.
        SO_FRAG(&o, build_tth_Configuration, &s->thermal->Configuration);
        so_raw(&o, "</tth:Configuration></tth:Configurations>");
    }
    so_raw(&o, "</tth:GetConfigurationsResponse>");
    return so_end(&o);
}

int soap_tth_GetConfigurations(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    return soap_answer(cln, msg, header, 0, wr_configurations);
}

// Operations answered by a codec writer from the VideoSourceToken.
int by_source(SOAP_ARGS, const char *op, soap_build_fn writer)
{
    char token[100];
    soap_op_field(body, op, "VideoSourceToken", token);
    // The code is 0 because no lookup happens here; the writer receives the token and finds the
    // source itself.
    return soap_answer(cln, msg, header, 0, writer, token);
}

int soap_tth_GetConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return by_source(cln, msg, body, header, "GetConfiguration", build_tth_GetConfiguration_rly);
}

int soap_tth_GetConfigurationOptions(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return by_source(cln, msg, body, header, "GetConfigurationOptions", build_tth_GetConfigurationOptions_rly);
}

int soap_tth_GetRadiometryConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return by_source(cln, msg, body, header, "GetRadiometryConfiguration", build_tth_GetRadiometryConfiguration_rly);
}

int soap_tth_GetRadiometryConfigurationOptions(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return by_source(cln, msg, body, header, "GetRadiometryConfigurationOptions",
                     build_tth_GetRadiometryConfigurationOptions_rly);
}

// The Set operations: the VideoSourceToken and the Configuration read by
// the codec's reader, stored by the back-end.
template <typename Rec>
int set_on_source(SOAP_ARGS, const char *op, int (*parse)(XML_NODE *, Rec *), int (*store)(const char *, const Rec *),
                  soap_build_fn writer)
{
    char token[100];
    soap_op_field(body, op, "VideoSourceToken", token);
    Rec req;
    // Rec must be a plain record for this memset to be valid. Fields that the request leaves out
    // then read as zero.
    memset(&req, 0, sizeof(req));
    XML_NODE *node = soap_op_node(body, op);
    parse(node ? xml_node_get(node, "Configuration") : nullptr, &req);
    // store runs while the arguments are being evaluated, so the change is made before the reply
    // is built, and its code becomes the answer's code.
    return soap_answer(cln, msg, header, store(token, &req), writer);
}

int soap_tth_SetConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return set_on_source(cln, msg, body, header, "SetConfiguration", parse_tth_Configuration,
                         onvif_tth_SetConfiguration, build_tth_SetConfiguration_rly);
}

int soap_tth_SetRadiometryConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return set_on_source(cln, msg, body, header, "SetRadiometryConfiguration", parse_tth_RadiometryConfiguration,
                         onvif_tth_SetRadiometryConfiguration, build_tth_SetRadiometryConfiguration_rly);
}

} // namespace

// SetConfiguration and SetRadiometryConfiguration share set_on_source, and the four single-source
// Get rows share by_source. SOAP_OP_END must remain the last row.
const soap_op soap_tth_ops[] = {
    {"GetServiceCapabilities", soap_tth_GetServiceCapabilities, 0},
    {"GetConfigurations", soap_tth_GetConfigurations, 0},
    {"GetConfiguration", soap_tth_GetConfiguration, 0},
    {"SetConfiguration", soap_tth_SetConfiguration, 0},
    {"GetConfigurationOptions", soap_tth_GetConfigurationOptions, 0},
    {"GetRadiometryConfiguration", soap_tth_GetRadiometryConfiguration, 0},
    {"SetRadiometryConfiguration", soap_tth_SetRadiometryConfiguration, 0},
    {"GetRadiometryConfigurationOptions", soap_tth_GetRadiometryConfigurationOptions, 0},
    SOAP_OP_END,
};
