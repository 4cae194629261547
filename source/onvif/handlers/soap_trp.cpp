// The replay service: the RTSP address from which a recorder plays a
// recording back (the RTSP server's replay path, with the recording's time
// span in its query) and the replay session time-out of the device model.

#include <cstring>

#include "foundation/log.h"
#include "foundation/xs_time.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_recording_be.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_fields.h"
#include "onvif/schema/onvif_schema_engine.h"
#include "onvif/schema/onvif_schema_recording.h"

namespace {

#define SOAP_ARGS HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header

int send(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *header, int code, soap_build_fn writer, const void *argv = nullptr)
{
    return soap_send_rly(cln, msg, code, writer, argv, nullptr, header);
}

int soap_trp_GetServiceCapabilities(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    static const int svc = ONVIF_SVC_REPLAY;
    return send(cln, msg, header, 0, build_GetServiceCapabilities_rly, &svc);
}

int soap_trp_GetReplayUri(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    XML_NODE *op = soap_op_node(body, "GetReplayUri");
    onvif_StreamSetup setup{};   // RTP-Unicast over UDP without a StreamSetup
    int code = 0;
    if (XML_NODE *s = op ? xml_node_get(op, "StreamSetup") : nullptr)
        code = parse_tt_StreamSetup(s, &setup);
    char token[100], uri[256] = "";
    soap_op_field(body, "GetReplayUri", "RecordingToken", token);
    if (!code)
        code = onvif_trp_GetReplayUri(cln, &setup, token, uri, sizeof(uri));
    return send(cln, msg, header, code, build_trp_GetReplayUri_rly, uri);
}

int soap_trp_GetReplayConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    return send(cln, msg, header, 0, build_trp_GetReplayConfiguration_rly, &g_onvif_cfg.replay_session_timeout);
}

// The time-out is taken as given (0 when the request carries none); the
// RTSP server does not read it.
int soap_trp_SetReplayConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    XML_NODE *op = soap_op_node(body, "SetReplayConfiguration");
    const char *text = op ? xml_path_text(op, "Configuration/SessionTimeout") : nullptr;
    int32_t secs = 0;
    if (text)
        parse_xs_duration(text, &secs);
    g_onvif_cfg.replay_session_timeout = secs;
    return send(cln, msg, header, 0, build_trp_SetReplayConfiguration_rly);
}

} // namespace

const soap_op soap_trp_ops[] = {
    {"GetServiceCapabilities", soap_trp_GetServiceCapabilities, 0},
    {"GetReplayUri", soap_trp_GetReplayUri, 0},
    {"GetReplayConfiguration", soap_trp_GetReplayConfiguration, 0},
    {"SetReplayConfiguration", soap_trp_SetReplayConfiguration, 0},
    SOAP_OP_END,
};
