// The provisioning service: its operation table and handlers. The device
// has no motor: every move and stop of an existing video source is accepted
// and nothing moves.

#include <cstring>

#include "foundation/log.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_fields.h"
#include "onvif/schema/onvif_schema_receiver.h"

namespace {

#define SOAP_ARGS HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header

// Stop and the moves: the VideoSource must name a video source (Direction
// and Timeout are not used).
int on_source(SOAP_ARGS, const char *op, soap_build_fn writer)
{
    char token[100];
    soap_op_field(body, op, "VideoSource", token);
    return soap_answer(cln, msg, header, onvif_find_VideoSource(token) ? 0 : ONVIF_ERR_NoSource, writer);
}

int soap_tpv_GetServiceCapabilities(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    return soap_service_capabilities(cln, msg, header, ONVIF_SVC_PROVISIONING);
}

int soap_tpv_Stop(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return on_source(cln, msg, body, header, "Stop", build_tpv_Stop_rly);
}

int soap_tpv_PanMove(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return on_source(cln, msg, body, header, "PanMove", build_tpv_PanMove_rly);
}

int soap_tpv_TiltMove(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return on_source(cln, msg, body, header, "TiltMove", build_tpv_TiltMove_rly);
}

int soap_tpv_ZoomMove(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return on_source(cln, msg, body, header, "ZoomMove", build_tpv_ZoomMove_rly);
}

int soap_tpv_RollMove(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return on_source(cln, msg, body, header, "RollMove", build_tpv_RollMove_rly);
}

int soap_tpv_FocusMove(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return on_source(cln, msg, body, header, "FocusMove", build_tpv_FocusMove_rly);
}

int soap_tpv_GetUsage(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "GetUsage", "VideoSource", token);
    onvif_Usage usage{}; // no counters: nothing ever moves
    return soap_answer(cln, msg, header, onvif_find_VideoSource(token) ? 0 : ONVIF_ERR_NoSource, build_tpv_GetUsage_rly,
                       &usage);
}

} // namespace

const soap_op soap_tpv_ops[] = {
    {"GetServiceCapabilities", soap_tpv_GetServiceCapabilities, 0},
    {"Stop", soap_tpv_Stop, 0},
    {"PanMove", soap_tpv_PanMove, 0},
    {"TiltMove", soap_tpv_TiltMove, 0},
    {"ZoomMove", soap_tpv_ZoomMove, 0},
    {"RollMove", soap_tpv_RollMove, 0},
    {"FocusMove", soap_tpv_FocusMove, 0},
    {"GetUsage", soap_tpv_GetUsage, 0},
    SOAP_OP_END,
};
