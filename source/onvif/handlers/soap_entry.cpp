// The door of every SOAP request: envelope, operation, authentication, and
// the service chosen by a substring of the URL, whose operation tables name
// the handler.

#include <strings.h>

#include <cstring>

#include "foundation/log.h"
#include "foundation/owned.h"
#include "onvif/core/onvif_cfgfile.h"
#include "onvif/core/onvif_device.h"
#include "onvif/handlers/soap_entry.h"

namespace {

// Services by URL substring, tested in this order: "event" first of all
// (subscription addresses carry it), "deviceio" before "device", "media2"
// before "media".
const struct {
    const char *substring;
    int         service;
} k_routes[] = {
    {"event", ONVIF_SVC_EVENT},
    {"deviceio", ONVIF_SVC_DEVICEIO},
    {"device", ONVIF_SVC_DEVICE},
    {"image", ONVIF_SVC_IMAGING},
    {"media2", ONVIF_SVC_MEDIA2},
    {"media", ONVIF_SVC_MEDIA},
    {"ptz", ONVIF_SVC_PTZ},
    {"thermal", ONVIF_SVC_THERMAL},
    {"analytics", ONVIF_SVC_ANALYTICS},
    {"recording", ONVIF_SVC_RECORDING},
    {"search", ONVIF_SVC_SEARCH},
    {"replay", ONVIF_SVC_REPLAY},
    {"accesscontrol", ONVIF_SVC_ACCESSCONTROL},
    {"doorcontrol", ONVIF_SVC_DOORCONTROL},
    {"credential", ONVIF_SVC_CREDENTIAL},
    {"accessrules", ONVIF_SVC_ACCESSRULES},
    {"schedule", ONVIF_SVC_SCHEDULE},
    {"receiver", ONVIF_SVC_RECEIVER},
    {"provisioning", ONVIF_SVC_PROVISIONING},
    {"security", ONVIF_SVC_SECURITY},
};

// The operation tables of each service. A service without a table answers
// every operation with the not-implemented fault.
const struct {
    int            service;
    const soap_op *ops;
} k_op_tables[] = {
    {ONVIF_SVC_DEVICE, soap_tds_ops},
    {ONVIF_SVC_DEVICE, soap_tds_cfg_ops},
    {ONVIF_SVC_DEVICE, soap_tds_net_ops},
    {ONVIF_SVC_MEDIA, soap_trt_ops},
    {ONVIF_SVC_MEDIA2, soap_tr2_ops},
    {ONVIF_SVC_PTZ, soap_tptz_ops},
    {ONVIF_SVC_IMAGING, soap_timg_ops},
    {ONVIF_SVC_DEVICEIO, soap_tmd_ops},
    {ONVIF_SVC_EVENT, soap_tev_ops},
    {ONVIF_SVC_RECORDING, soap_trc_ops},
    {ONVIF_SVC_SEARCH, soap_tse_ops},
    {ONVIF_SVC_REPLAY, soap_trp_ops},
    {ONVIF_SVC_CREDENTIAL, soap_tcr_ops},
    {ONVIF_SVC_ACCESSRULES, soap_tar_ops},
    {ONVIF_SVC_SCHEDULE, soap_tsc_ops},
    {ONVIF_SVC_ANALYTICS, soap_tan_ops},
    {ONVIF_SVC_RECEIVER, soap_trv_ops},
    {ONVIF_SVC_PROVISIONING, soap_tpv_ops},
    {ONVIF_SVC_THERMAL, soap_tth_ops},
    {ONVIF_SVC_ACCESSCONTROL, soap_tac_ops},
    {ONVIF_SVC_DOORCONTROL, soap_tdc_ops},
    {ONVIF_SVC_SECURITY, soap_tas_ops},
};

const char *const k_device_ns = "http://www.onvif.org/ver10/device/wsdl";

const soap_op *find_op(int service, const char *name)
{
    for (const auto &t : k_op_tables) {
        if (t.service != service || !t.ops)
            continue;
        for (const soap_op *op = t.ops; op->name; op++)
            if (xml_name_cmp(name, op->name) == 0)
                return op;
    }
    return nullptr;
}

// The onvif_user_level the operation needs (-1 open).
int required_level(const soap_op *op, const char *name, int service)
{
    switch (op ? op->access : SOAP_ACC_BY_NAME) {
    case SOAP_ACC_OPEN: return -1;
    case SOAP_ACC_USER: return ONVIF_LEVEL_USER;
    case SOAP_ACC_OPERATOR: return ONVIF_LEVEL_OPERATOR;
    case SOAP_ACC_ADMIN: return ONVIF_LEVEL_ADMINISTRATOR;
    default: return soap_auth_level(name, service);
    }
}

bool attr_declares(XML_NODE *node, const char *prefix)
{
    for (XML_NODE *a = node->f_attr; a; a = a->next) {
        const char *c = strchr(a->name, ':');
        if (!c || !a->text)
            continue;
        if ((!prefix || strcasecmp(c + 1, prefix) == 0) && strcasecmp(a->text, k_device_ns) == 0)
            return true;
    }
    return false;
}

} // namespace

XML_NODE *soap_op_node(XML_NODE *body, const char *op)
{
    return body ? xml_node_get(body, op) : nullptr;
}

int soap_route_service(const char *target)
{
    if (!target)
        return 0;
    for (const auto &r : k_routes)
        if (strstr(target, r.substring))
            return r.service;
    return 0;
}

int soap_is_device_ns(XML_NODE *body)
{
    XML_NODE *op = body ? body->f_child : nullptr;
    if (!op || !op->name)
        return 0;
    const char *c = strchr(op->name, ':');
    if (!c) {
        for (XML_NODE *a = op->f_attr; a; a = a->next)
            if (a->text && strcasecmp(a->text, k_device_ns) == 0)
                return 1;
        return 0;
    }
    char prefix[64];
    size_t n = (size_t)(c - op->name);
    if (n >= sizeof(prefix))
        return 0;
    memcpy(prefix, op->name, n);
    prefix[n] = '\0';
    for (XML_NODE *p = op; p; p = p->parent)
        if (attr_declares(p, prefix))
            return 1;
    return 0;
}

void soap_process_request(HTTP_CLN *cln, HTTP_MSG *msg)
{
    char *text = http_get_ctt(msg);
    if (!text || !text[0]) {
        log_fn_limited(LOG_LVL_ERROR, "http_get_ctt ret null!!!\r\n");
        // Digest clients (curl --digest) first send the request without a
        // body to learn the challenge: they get it rather than silence.
        if (onvif_flag(ONVIF_CFG_NEED_AUTH) && !soap_http_digest_check(msg, ONVIF_LEVEL_USER))
            soap_auth_check(cln, msg, nullptr, "", ONVIF_LEVEL_ADMINISTRATOR);
        return;
    }
    owned_by<XML_NODE, xml_node_free> root(xxx_zxml_parse(text, (int)strlen(text)));
    if (!root) {
        log_fn_limited(LOG_LVL_ERROR, "xxx_zxml_parse ret null!!!\r\n");
        soap_err_rly(cln, msg, "s:Sender", "ter:WellFormed", nullptr, "XML Well-formed violation", nullptr, 400,
                     "Bad Request");
        return;
    }
    XML_NODE *body = nullptr, *op = nullptr;
    if (!root->name || xml_name_cmp(root->name, "Envelope") != 0) {
        log_fn_limited(LOG_LVL_ERROR, "node name[%s] != [Envelope]!!!\r\n", root->name ? root->name : "");
    } else if (!(body = xml_node_get(root.get(), "Body"))) {
        log_fn_limited(LOG_LVL_ERROR, "xml_node_soap_get[Body] ret null!!!\r\n");
    } else if (!(op = body->f_child)) {
        log_fn_limited(LOG_LVL_ERROR, "body first child node is null!!!\r\n");
    } else if (!op->name || !op->name[0]) {
        log_fn_limited(LOG_LVL_ERROR, "body first child node name is null!!!\r\n");
        op = nullptr;
    }
    if (!op) {
        // Not a SOAP request: the client learns it rather than waiting for
        // an answer that never comes.
        soap_err_rly(cln, msg, "s:Sender", "ter:TagMismatch", nullptr, "There was a tag name or namespace mismatch",
                     nullptr, 400, "Bad Request");
        return;
    }
    log_fn(LOG_LVL_INFO, "body first child node name[%s]\r\n", op->name);

    soap_caller_reset();
    int service = soap_route_service(msg->request_target);
    const soap_op *row = service ? find_op(service, op->name) : nullptr;
    if (!onvif_flag(ONVIF_CFG_NEED_AUTH))
        soap_auth_note(cln, msg, root.get());
    else if (!soap_auth_check(cln, msg, root.get(), op->name, required_level(row, op->name, service)))
        return;
    XML_NODE *header = xml_node_get(root.get(), "Header");
    if (row) {
        // A value the device cannot keep as sent is refused before anything
        // changes.
        if (int code = soap_check_text_limits(op)) {
            soap_send_rly(cln, msg, code, nullptr, nullptr, nullptr, header);
            return;
        }
        row->fn(cln, msg, body, header);
        // What is not a read may have changed what the configuration holds:
        // the saver composes the file and writes it when it differs.
        const char *colon = strchr(op->name, ':');
        if (strncasecmp(colon ? colon + 1 : op->name, "Get", 3) != 0)
            onvif_cfg_changed();
    } else {
        log_print(LOG_LVL_DEBUG, "%s\r\n", op->name);
        soap_not_implemented_rly(cln, msg);
    }
}
