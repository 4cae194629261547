// The receiver service: its operation table and handlers. Receivers are
// records of the device model (onvif_receiver_be.h); nothing connects.

#include <cstring>

#include "foundation/log.h"
#include "onvif/core/onvif_addr.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_receiver_be.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_fields.h"

namespace {

// Handlers share this parameter list, and each ends in one call that sends the answer. A handler
// takes its fields from the operation element in body, looks a receiver up by token or calls the
// receiver back-end, and passes the resulting code together with a reply writer. A code of 0 means
// success. The table at the end binds the operation names to the handlers.
#define SOAP_ARGS HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header

// The Configuration of the operation element (an absent one reads as an
// empty AutoConnect configuration); the reader's code.
int read_configuration(XML_NODE *body, const char *op, onvif_ReceiverConfiguration *cfg)
{
    // Zeroed first, because the reader is also run with a null node when the operation element is
    // absent.
    memset(cfg, 0, sizeof(*cfg));
    XML_NODE *node = soap_op_node(body, op);
    return parse_tt_ReceiverConfiguration(node ? xml_node_get(node, "Configuration") : nullptr, cfg);
}

int soap_trv_GetServiceCapabilities(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    return soap_service_capabilities(cln, msg, header, ONVIF_SVC_RECEIVER);
}

int soap_trv_GetReceivers(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    return soap_answer(cln, msg, header, 0, build_trv_GetReceivers_rly, g_onvif_cfg.model.receivers);
}

int soap_trv_GetReceiver(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "GetReceiver", "ReceiverToken", token);
    // r is borrowed from the lookup and nothing here frees it. An unknown token leaves it null,
    // which becomes ONVIF_ERR_UnknownToken and a null writer argument.
    const onvif_ReceiverNode *r = onvif_find_Receiver(token);
    return soap_answer(cln, msg, header, r ? 0 : ONVIF_ERR_UnknownToken, build_trv_GetReceiver_rly,
                       r ? &r->Receiver : nullptr);
}

int soap_trv_CreateReceiver(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_ReceiverConfiguration cfg;
    int code = read_configuration(body, "CreateReceiver", &cfg);
    onvif_ReceiverNode *r = nullptr;
    // A refused configuration never reaches the back-end and leaves r null, so the answer below
    // has to test r before taking the address of its Receiver.
    if (!code)
        code = onvif_trv_CreateReceiver(&cfg, &r);
    return soap_answer(cln, msg, header, code, build_trv_CreateReceiver_rly, r ? &r->Receiver : nullptr);
}

int soap_trv_DeleteReceiver(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "DeleteReceiver", "ReceiverToken", token);
    return soap_answer(cln, msg, header, onvif_trv_DeleteReceiver(token), build_trv_DeleteReceiver_rly);
}

int soap_trv_ConfigureReceiver(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_ReceiverConfiguration cfg;
    int code = read_configuration(body, "ConfigureReceiver", &cfg);
    // The token is read only after the configuration has parsed, so a request with a bad
    // configuration and an unknown token reports the configuration's code.
    if (!code) {
        char token[100];
        soap_op_field(body, "ConfigureReceiver", "ReceiverToken", token);
        code = onvif_trv_ConfigureReceiver(token, &cfg);
    }
    return soap_answer(cln, msg, header, code, build_trv_ConfigureReceiver_rly);
}

int soap_trv_SetReceiverMode(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100], mode[32];
    soap_op_field(body, "SetReceiverMode", "ReceiverToken", token);
    // A request without Mode selects AutoConnect, the same default an absent Configuration gets.
    int m = soap_op_field(body, "SetReceiverMode", "Mode", mode) ? onvif_parse_receiver_mode(mode)
                                                                 : ReceiverMode_AutoConnect;
    return soap_answer(cln, msg, header, onvif_trv_SetReceiverMode(token, m), build_trv_SetReceiverMode_rly);
}

int soap_trv_GetReceiverState(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "GetReceiverState", "ReceiverToken", token);
    const onvif_ReceiverNode *r = onvif_find_Receiver(token);
    // Without a receiver both values are 0 and the code is ONVIF_ERR_UnknownToken.
    onvif_ReceiverState st{r ? r->State : 0, r ? r->AutoCreated : 0};
    return soap_answer(cln, msg, header, r ? 0 : ONVIF_ERR_UnknownToken, build_trv_GetReceiverState_rly, &st);
}

} // namespace

// A handler is reachable only through a row here. SOAP_OP_END must stay last, as the table carries
// no length.
const soap_op soap_trv_ops[] = {
    {"GetServiceCapabilities", soap_trv_GetServiceCapabilities, 0},
    {"GetReceivers", soap_trv_GetReceivers, 0},
    {"GetReceiver", soap_trv_GetReceiver, 0},
    {"CreateReceiver", soap_trv_CreateReceiver, 0},
    {"DeleteReceiver", soap_trv_DeleteReceiver, 0},
    {"ConfigureReceiver", soap_trv_ConfigureReceiver, 0},
    {"SetReceiverMode", soap_trv_SetReceiverMode, 0},
    {"GetReceiverState", soap_trv_GetReceiverState, 0},
    SOAP_OP_END,
};
