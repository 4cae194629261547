// The device IO service: its operation table and handlers for video and
// audio outputs and sources, relay outputs, digital inputs and serial
// ports. Everything is a record of the device model; relays and digital
// inputs change through onvif_deviceio_be.h. GetRelayOutputs and
// SetRelayOutputState in the device service's namespace are answered by
// the device service's own handlers.

#include <cstddef>
#include <cstring>
#include <vector>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_deviceio_be.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_fields.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

enum { ONVIF_ERR_RelayToken = -4015 };

// Parameter list of the handlers and of the helpers they delegate to. body and header have the
// same type, so the compiler can't catch the two being swapped. send takes the header alone, in
// third place.
#define SOAP_ARGS HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header

// Every answer in this group of handlers ends here, except a relay request passed to the device
// service. A nonzero code makes the reply an error. argv often points at a local of the caller, so
// the writer has to be finished with it by the time soap_send_rly returns.
int send(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *header, int code, soap_build_fn writer, const void *argv = nullptr)
{
    return soap_send_rly(cln, msg, code, writer, argv, nullptr, header);
}

// Returned by reference, so handlers that write through it change the live configuration. The
// writers read the same kind of data through ctx->model instead.
onvif_model &model() { return g_onvif_cfg.model; }

// The device service's handler of an operation it shares with this one.
soap_handler_fn device_handler(const char *op)
{
    // The table has no length. The row with a null name ends it, and the loop test keeps that null
    // away from strcmp.
    for (const soap_op *row = soap_tds_cfg_ops; row->name; row++)
        if (strcmp(row->name, op) == 0)
            return row->fn;
    // Both callers invoke the result directly, so "GetRelayOutputs" and "SetRelayOutputState" must
    // stay in soap_tds_cfg_ops under exactly these spellings.
    return nullptr;
}

/* Token lists ----------------------------------------------------------- */

// "<tmd:<op>Response>", one "<tmd:Token>" per record, the closing tag.
struct token_list {
    // Bare operation name. With "GetAudioSources" the writer produces the element
    // tmd:GetAudioSourcesResponse.
    const char *op;
    // First record of a linked list of any type, or null for an empty list.
    const void *head;
    size_t      token_off;   // offset of the token text in a record
};

// Serves several record types without knowing them: it needs just the link and the place of the
// token. An empty list still gives the opening and closing Response tags with nothing between.
int wr_tokens(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const token_list *l = (const token_list *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<tmd:%sResponse>", l->op);
    // The link is read from the first bytes of the record, so a type passed here must have its
    // next pointer as its first member. Moving that member would compile and then walk through
    // garbage.
    for (const char *n = (const char *)l->head; n; n = *(const char *const *)n)
        so_elem(&o, "tmd:Token", n + l->token_off);
    so_fmt(&o, "</tmd:%sResponse>", l->op);
    return so_end(&o);
}

// token_off must come from offsetof on the same type that head points to. Both lose their type
// here, so a mismatch goes unnoticed by the compiler.
int tokens(SOAP_ARGS, const char *op, const void *head, size_t token_off)
{
    (void)body;
    token_list l{op, head, token_off};
    return send(cln, msg, header, 0, wr_tokens, &l);
}

int soap_tmd_GetServiceCapabilities(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    // Static, so its address stays valid whenever the writer reads it. The writer is shared
    // between services and learns from this number which one is asking.
    static const int svc = ONVIF_SVC_DEVICEIO;
    return send(cln, msg, header, 0, build_GetServiceCapabilities_rly, &svc);
}

int soap_tmd_GetVideoSources(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return tokens(cln, msg, body, header, "GetVideoSources", model().v_src, offsetof(onvif_VideoSource, token));
}

int soap_tmd_GetAudioSources(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return tokens(cln, msg, body, header, "GetAudioSources", model().a_src, offsetof(onvif_AudioSource, token));
}

int soap_tmd_GetAudioOutputs(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // This list hangs directly off g_onvif_cfg, whereas the video and audio sources come from the
    // model inside it.
    return tokens(cln, msg, body, header, "GetAudioOutputs", g_onvif_cfg.AudioOutputs,
                  offsetof(onvif_AudioOutputNode, token));
}

/* Video and audio outputs ---------------------------------------------- */

int wr_video_outputs(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tmd:GetVideoOutputsResponse>");
    // Unlike the plain token lists, an output carries a body, so each record gets its own element
    // with a token attribute and the fragment built by build_tt_VideoOutput inside it.
    for (const onvif_VideoOutputNode *n = ctx->model->v_out; n; n = n->next) {
        so_open_token(&o, "tmd:VideoOutputs", n->VideoOutput.token);
        SO_FRAG(&o, build_tt_VideoOutput, &n->VideoOutput);
        so_raw(&o, "</tmd:VideoOutputs>");
    }
    so_raw(&o, "</tmd:GetVideoOutputsResponse>");
    return so_end(&o);
}

int soap_tmd_GetVideoOutputs(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    return send(cln, msg, header, 0, wr_video_outputs);
}

// Operations answered by a codec writer from one token of the request.
int by_token(SOAP_ARGS, const char *op, const char *field, soap_build_fn writer)
{
    char token[100];
    soap_op_field(body, op, field, token);
    return send(cln, msg, header, 0, writer, token);
}

int soap_tmd_GetVideoOutputConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return by_token(cln, msg, body, header, "GetVideoOutputConfiguration", "VideoOutputToken",
                    build_tmd_GetVideoOutputConfiguration_rly);
}

int soap_tmd_GetVideoOutputConfigurationOptions(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return by_token(cln, msg, body, header, "GetVideoOutputConfigurationOptions", "VideoOutputToken",
                    build_tmd_GetVideoOutputConfigurationOptions_rly);
}

int soap_tmd_GetAudioOutputConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return by_token(cln, msg, body, header, "GetAudioOutputConfiguration", "AudioOutputToken",
                    build_tmd_GetAudioOutputConfiguration_rly);
}

int soap_tmd_GetAudioOutputConfigurationOptions(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return by_token(cln, msg, body, header, "GetAudioOutputConfigurationOptions", "AudioOutputToken",
                    build_tmd_GetAudioOutputConfigurationOptions_rly);
}

int soap_tmd_GetSerialPortConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return by_token(cln, msg, body, header, "GetSerialPortConfiguration", "SerialPortToken",
                    build_tmd_GetSerialPortConfiguration_rly);
}

int soap_tmd_GetSerialPortConfigurationOptions(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return by_token(cln, msg, body, header, "GetSerialPortConfigurationOptions", "SerialPortToken",
                    build_tmd_GetSerialPortConfigurationOptions_rly);
}

// Changes an existing configuration and never creates one. The request is parsed into a local copy
// first, so a refused request leaves the model as it was.
int soap_tmd_SetVideoOutputConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_VideoOutputConfiguration req;
    // Cleared before parsing, so members the parser doesn't write are 0 or empty rather than stack
    // contents.
    memset(&req, 0, sizeof(req));
    XML_NODE *op = soap_op_node(body, "SetVideoOutputConfiguration");
    parse_tt_VideoOutputConfiguration(op ? xml_node_get(op, "Configuration") : nullptr, &req);
    onvif_VideoOutputConfigurationNode *c = onvif_find_VideoOutputConfiguration(req.token);
    // Two lookups must succeed: the configuration by its own token and the output it is to point
    // at. Either failure gives the same error. The && binds tighter than the ?:, so code is 0 just
    // when both were found.
    int code = c && onvif_find_VideoOutput(req.OutputToken) ? 0 : ONVIF_ERR_NoVideoOutput;
    // A zero code also proves that c isn't null. Name and OutputToken are the members taken over;
    // the token stays, so references to this configuration remain valid.
    if (!code) {
        str_copy(c->Configuration.Name, req.Name);
        str_copy(c->Configuration.OutputToken, req.OutputToken);
    }
    return send(cln, msg, header, code, build_tmd_SetVideoOutputConfiguration_rly);
}

/* Relay outputs ---------------------------------------------------------- */

int soap_tmd_GetRelayOutputs(SOAP_ARGS)
{
    // Tested before anything else, because the same operation name arrives in two namespaces and
    // the reply must use the prefix of the one that asked. The device handler gets the untouched
    // arguments and sends the reply itself.
    if (soap_is_device_ns(body))
        return device_handler("GetRelayOutputs")(cln, msg, body, header);
    SOAP_LOG_ENTRY();
    // The argument is the element prefix, which makes the shared writer emit
    // tmd:GetRelayOutputsResponse.
    return send(cln, msg, header, 0, soap_relay_outputs_rly, "tmd");
}

int soap_tmd_GetRelayOutputOptions(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_GetRelayOutputOptions req;
    memset(&req, 0, sizeof(req));
    // Bit 0x1 tells the writer that a token was given. Without the field the bit stays clear, so
    // the writer can tell "no token" from a token that is present.
    if (soap_op_field(body, "GetRelayOutputOptions", "RelayOutputToken", req.RelayOutputToken))
        req.flags |= 0x1;
    return send(cln, msg, header, 0, build_tmd_GetRelayOutputOptions_rly, &req);
}

int soap_tmd_SetRelayOutputSettings(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_RelayOutput req;
    memset(&req, 0, sizeof(req));
    XML_NODE *op = soap_op_node(body, "SetRelayOutputSettings");
    parse_tt_RelayOutput(op ? xml_node_get(op, "RelayOutput") : nullptr, &req);
    onvif_RelayOutputNode *r = onvif_find_RelayOutput(req.token);
    // Properties is replaced as a whole, not merged: a setting absent from the request ends up as
    // the parser left it in the cleared req, not at its former value. The relay's present state
    // isn't touched here.
    if (r)
        r->RelayOutput.Properties = req.Properties;
    return send(cln, msg, header, r ? 0 : ONVIF_ERR_RelayToken, build_tmd_SetRelayOutputSettings_rly);
}

int soap_tmd_SetRelayOutputState(SOAP_ARGS)
{
    if (soap_is_device_ns(body))
        return device_handler("SetRelayOutputState")(cln, msg, body, header);
    SOAP_LOG_ENTRY();
    onvif_SetRelayOutputState_Request req;
    memset(&req, 0, sizeof(req));
    // Parsed with the device service's parser, since both services carry the same two fields. The
    // state change then goes through onvif_relay_set_state rather than a direct write to the
    // record.
    parse_tds_SetRelayOutputState(soap_op_node(body, "SetRelayOutputState"), &req);
    onvif_RelayOutputNode *r = onvif_find_RelayOutput(req.RelayOutputToken);
    if (r)
        onvif_relay_set_state(r, req.LogicalState);
    return send(cln, msg, header, r ? 0 : ONVIF_ERR_RelayToken, build_tmd_SetRelayOutputState_rly);
}

/* Digital inputs ----------------------------------------------------------- */

int wr_digital_inputs(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tmd:GetDigitalInputsResponse>");
    for (const onvif_DigitalInputNode *d = ctx->model->digital_inputs; d; d = d->next) {
        so_raw(&o, "<tmd:DigitalInputs");
        so_attr(&o, "token", d->DigitalInput.token);
        // This also closes the start tag left open above. IdleState 1 is written as "open", and
        // any other value, 0 included, as "closed".
        so_fmt(&o, " IdleState=\"%s\"></tmd:DigitalInputs>", d->DigitalInput.IdleState == 1 ? "open" : "closed");
    }
    so_raw(&o, "</tmd:GetDigitalInputsResponse>");
    return so_end(&o);
}

int soap_tmd_GetDigitalInputs(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    return send(cln, msg, header, 0, wr_digital_inputs);
}

int soap_tmd_GetDigitalInputConfigurationOptions(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_GetDigitalInputConfigurationOptions req;
    memset(&req, 0, sizeof(req));
    // Same convention as in GetRelayOutputOptions: bit 0x1 says that a token came with the
    // request.
    if (soap_op_field(body, "GetDigitalInputConfigurationOptions", "Token", req.Token))
        req.flags |= 0x1;
    return send(cln, msg, header, 0, build_tmd_GetDigitalInputConfigurationOptions_rly, &req);
}

int soap_tmd_SetDigitalInputConfigurations(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // Read whole before anything changes; unknown tokens are skipped.
    std::vector<onvif_DigitalInput> inputs;
    XML_NODE *op = soap_op_node(body, "SetDigitalInputConfigurations");
    for (XML_NODE *n = op ? xml_node_get(op, "DigitalInputs") : nullptr; n; n = xml_node_next_same(n)) {
        // Declared inside the loop and cleared for each element, so an input without IdleState
        // can't inherit the value or the flag of the one before it.
        onvif_DigitalInput in;
        memset(&in, 0, sizeof(in));
        parse_tt_DigitalInput(n, &in);
        inputs.push_back(in);
    }
    // Bit 0x1 guards IdleState: an entry without it is skipped like an unknown token, and the
    // answer is still success. Entries apply in request order, so if one token appears twice with
    // different states, the later one wins.
    for (const onvif_DigitalInput &in : inputs)
        if (onvif_DigitalInputNode *d = onvif_find_DigitalInput(in.token); d && (in.flags & 0x1))
            onvif_digital_input_set_idle(d, in.IdleState);
    return send(cln, msg, header, 0, build_tmd_SetDigitalInputConfigurations_rly);
}

/* Serial ports ------------------------------------------------------------- */

int wr_serial_ports(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tmd:GetSerialPortsResponse>");
    // The element carries nothing but the token. A port's settings are fetched with
    // GetSerialPortConfiguration.
    for (const onvif_SerialPortNode *s = ctx->model->serial_ports; s; s = s->next) {
        so_open_token(&o, "tmd:SerialPort", s->token);
        so_raw(&o, "</tmd:SerialPort>");
    }
    so_raw(&o, "</tmd:GetSerialPortsResponse>");
    return so_end(&o);
}

int soap_tmd_GetSerialPorts(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    return send(cln, msg, header, 0, wr_serial_ports);
}

int soap_tmd_SetSerialPortConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_SerialPortConfiguration req;
    memset(&req, 0, sizeof(req));
    XML_NODE *op = soap_op_node(body, "SetSerialPortConfiguration");
    parse_tmd_SerialPortConfiguration(op ? xml_node_get(op, "SerialPortConfiguration") : nullptr, &req);
    onvif_SerialPortNode *s = model().serial_ports;
    // The search compares the token of the configuration, not that of the port, which is a
    // separate member of the same node.
    while (s && strcmp(s->Configuration.token, req.token) != 0)
        s = s->next;
    // s is null if the walk ran off the end. On a match the whole configuration is overwritten;
    // its token stays the same because it was the search key.
    if (s)
        s->Configuration = req;
    return send(cln, msg, header, s ? 0 : ONVIF_ERR_InvalidSerialPort, build_tmd_SetSerialPortConfiguration_rly);
}

int soap_tmd_SendReceiveSerialCommand(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_SendReceiveSerialCommand req;
    memset(&req, 0, sizeof(req));
    parse_tmd_SendReceiveSerialCommand(soap_op_node(body, "SendReceiveSerialCommand"), &req);
    // Nothing is sent anywhere: the answer carries no data.
    int code = onvif_find_SerialPort(req.Token) ? 0 : ONVIF_ERR_InvalidSerialPort;
    int r = send(cln, msg, header, code, build_tmd_SendReceiveSerialCommand_rly);
    // The parsed request owns memory of its own, so it is released on both the success and the
    // error path, and after send, whose result is kept in r for that reason.
    onvif_free_SendReceiveSerialCommand(&req);
    return r;
}

} // namespace

// The relay list, the same for both services but for the element prefix.
int soap_relay_outputs_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    // argv is the bare prefix without a colon. It goes into the format strings, so it must be a
    // plain name such as "tmd".
    const char *svc = (const char *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<%s:GetRelayOutputsResponse>", svc);
    for (const onvif_RelayOutputNode *r = ctx->model->relay_outputs; r; r = r->next) {
        const onvif_RelayOutputSettings &p = r->RelayOutput.Properties;
        so_fmt(&o, "<%s:RelayOutputs", svc);
        so_attr(&o, "token", r->RelayOutput.token);
        // DelayTime is an integer count of seconds written as an XML duration: 5 becomes PT5S.
        // Mode and IdleState each have one tested value, and anything else falls to "Monostable"
        // or "closed". The prefix is passed last because the closing tag is at the end of the
        // format.
        so_fmt(&o, "><tt:Properties>\r\n<tt:Mode>%s</tt:Mode>\r\n<tt:DelayTime>PT%dS</tt:DelayTime>\r\n"
                   "<tt:IdleState>%s</tt:IdleState>\r\n</tt:Properties>\r\n</%s:RelayOutputs>",
               p.Mode == RelayMode_Bistable ? "Bistable" : "Monostable", p.DelayTime,
               p.IdleState == RelayIdleState_open ? "open" : "closed", svc);
    }
    so_fmt(&o, "</%s:GetRelayOutputsResponse>", svc);
    return so_end(&o);
}

// The handlers have internal linkage, so this table is the way to reach them: a new handler stays
// unreachable until it has a row. SOAP_OP_END must remain last, as tables of this type are walked
// to their end row and not by length.
const soap_op soap_tmd_ops[] = {
    {"GetServiceCapabilities", soap_tmd_GetServiceCapabilities, 0},
    {"GetVideoSources", soap_tmd_GetVideoSources, 0},
    {"GetVideoOutputs", soap_tmd_GetVideoOutputs, 0},
    {"GetVideoOutputConfiguration", soap_tmd_GetVideoOutputConfiguration, 0},
    {"SetVideoOutputConfiguration", soap_tmd_SetVideoOutputConfiguration, 0},
    {"GetVideoOutputConfigurationOptions", soap_tmd_GetVideoOutputConfigurationOptions, 0},
    {"GetAudioOutputs", soap_tmd_GetAudioOutputs, 0},
    {"GetAudioOutputConfiguration", soap_tmd_GetAudioOutputConfiguration, 0},
    {"GetAudioOutputConfigurationOptions", soap_tmd_GetAudioOutputConfigurationOptions, 0},
    {"GetRelayOutputs", soap_tmd_GetRelayOutputs, 0},
    {"GetRelayOutputOptions", soap_tmd_GetRelayOutputOptions, 0},
    {"SetRelayOutputSettings", soap_tmd_SetRelayOutputSettings, 0},
    {"SetRelayOutputState", soap_tmd_SetRelayOutputState, 0},
    {"GetDigitalInputs", soap_tmd_GetDigitalInputs, 0},
    {"GetDigitalInputConfigurationOptions", soap_tmd_GetDigitalInputConfigurationOptions, 0},
    {"SetDigitalInputConfigurations", soap_tmd_SetDigitalInputConfigurations, 0},
    {"GetSerialPorts", soap_tmd_GetSerialPorts, 0},
    {"GetSerialPortConfiguration", soap_tmd_GetSerialPortConfiguration, 0},
    {"GetSerialPortConfigurationOptions", soap_tmd_GetSerialPortConfigurationOptions, 0},
    {"SetSerialPortConfiguration", soap_tmd_SetSerialPortConfiguration, 0},
    {"SendReceiveSerialCommand", soap_tmd_SendReceiveSerialCommand, 0},
    {"GetAudioSources", soap_tmd_GetAudioSources, 0},
    SOAP_OP_END,
};
