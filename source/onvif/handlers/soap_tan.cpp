// The analytics service: its operation table and handlers for the supported
// rules and modules with their options and sample metadata, and the rule and
// module edits of a video analytics configuration (onvif_analytics.h).

#include <cstring>

#include "foundation/log.h"
#include "onvif/core/onvif_analytics.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_fields.h"

namespace {

// Answers the analytics operations on the rules and modules of a video analytics configuration.
// Reads of stored data look up the configuration by its token and hand a part of it straight to a
// writer; option requests pass the request's own fields to the writer instead. Edits go through
// one routine for create and modify and another for delete, with the kind telling rules from
// modules. Where a request or an answer owns heap data, the handler releases it itself, after the
// last use. The table at the end makes the handlers reachable by operation name.
#define SOAP_ARGS HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header

int soap_tan_GetServiceCapabilities(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    return soap_service_capabilities(cln, msg, header, ONVIF_SVC_ANALYTICS);
}

// The configuration named by the request's ConfigurationToken, or null.
onvif_VideoAnalyticsConfigurationNode *requested_cfg(XML_NODE *body, const char *op)
{
    char token[100];
    // The result points into the device model, so the caller must not free it.
    soap_op_field(body, op, "ConfigurationToken", token);
    return onvif_find_VideoAnalyticsConfiguration(token);
}

// Get operations answered from one list or record of the configuration.
template <typename Pick>
int from_cfg(SOAP_ARGS, const char *op, soap_build_fn writer, Pick pick)
{
    onvif_VideoAnalyticsConfigurationNode *c = requested_cfg(body, op);
    // pick runs only when a configuration was found. For an unknown token the code becomes
    // ONVIF_ERR_NoConfig and the writer's argument is null.
    return soap_answer(cln, msg, header, c ? 0 : ONVIF_ERR_NoConfig, writer, c ? pick(c) : nullptr);
}

int soap_tan_GetSupportedRules(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // SupportedRules is a record inside the node, so its address is handed over and is not null
    // once the configuration exists.
    return from_cfg(cln, msg, body, header, "GetSupportedRules", build_tan_GetSupportedRules_rly,
                    [](onvif_VideoAnalyticsConfigurationNode *c) -> const void * { return &c->SupportedRules; });
}

int soap_tan_GetRules(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // Here the list pointer itself is passed. A configuration whose rule list is null therefore
    // reaches the writer as a null argument with code 0, which differs from the unknown
    // configuration by the code alone.
    return from_cfg(cln, msg, body, header, "GetRules", build_tan_GetRules_rly,
                    [](onvif_VideoAnalyticsConfigurationNode *c) -> const void * { return c->Configuration.Rules; });
}

int soap_tan_GetAnalyticsModules(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // As with the rules, a null module list together with code 0 is a valid answer and not an
    // error.
    return from_cfg(
        cln, msg, body, header, "GetAnalyticsModules", build_tan_GetAnalyticsModules_rly,
        [](onvif_VideoAnalyticsConfigurationNode *c) -> const void * { return c->Configuration.AnalyticsModules; });
}

// Create and Modify: the entries of the request go to the back-end; what
// it did not take is freed here.
int edit(SOAP_ARGS, const char *op, int kind, bool create, soap_build_fn writer)
{
    onvif_ConfigList_Request req;
    // Clearing the request first keeps the release below valid when the parser fails before it has
    // stored an entry.
    memset(&req, 0, sizeof(req));
    XML_NODE *node = soap_op_node(body, op);
    // Create and Modify share the Create parsers, and the operation's name has already been used
    // to find the node. A kind other than ONVIF_ANALYTICS_RULES is read as modules.
    int code = kind == ONVIF_ANALYTICS_RULES ? parse_tan_CreateRules(node, &req)
                                             : parse_tan_CreateAnalyticsModules(node, &req);
    if (!code)
        code = create ? onvif_tan_CreateConfigs(req.ConfigurationToken, kind, &req.Configs)
                      : onvif_tan_ModifyConfigs(req.ConfigurationToken, kind, &req.Configs);
    // The back-end gets the address of the list head, so it can unlink the entries it keeps. This
    // line must run on each path, including a failed parse, so an early return above it would leak
    // the entries.
    onvif_free_Configs(&req.Configs);
    return soap_answer(cln, msg, header, code, writer);
}

int soap_tan_CreateRules(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return edit(cln, msg, body, header, "CreateRules", ONVIF_ANALYTICS_RULES, true, build_tan_CreateRules_rly);
}

int soap_tan_ModifyRules(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return edit(cln, msg, body, header, "ModifyRules", ONVIF_ANALYTICS_RULES, false, build_tan_ModifyRules_rly);
}

int soap_tan_CreateAnalyticsModules(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return edit(cln, msg, body, header, "CreateAnalyticsModules", ONVIF_ANALYTICS_MODULES, true,
                build_tan_CreateAnalyticsModules_rly);
}

int soap_tan_ModifyAnalyticsModules(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return edit(cln, msg, body, header, "ModifyAnalyticsModules", ONVIF_ANALYTICS_MODULES, false,
                build_tan_ModifyAnalyticsModules_rly);
}

// Delete: the first child named `field` and its directly following
// siblings of that name, up to one without text or the tenth name.
int drop_named(SOAP_ARGS, const char *op, const char *field, int kind, soap_build_fn writer)
{
    char token[100];
    soap_op_field(body, op, "ConfigurationToken", token);
    // Only the first count rows are filled; the rest stay uninitialised, so count must travel with
    // the array.
    char names[10][100];
    int count = 0;
    XML_NODE *node = soap_op_node(body, op);
    // The loop stops at the first sibling with another name and does not search on. With RuleName
    // a, RuleName b, Other, RuleName c it collects a and b, and count is 2. Without a request
    // node, or without a first match, count stays 0 and the back-end is still called.
    for (XML_NODE *n = node ? xml_node_get(node, field) : nullptr;
         n && count < 10 && xml_name_cmp(n->name, field) == 0 && n->text; n = n->next)
        xml_decode_text(names[count++], sizeof(names[0]), n->text);
    return soap_answer(cln, msg, header, onvif_tan_DeleteConfigs(token, kind, names, count), writer);
}

int soap_tan_DeleteRules(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return drop_named(cln, msg, body, header, "DeleteRules", "RuleName", ONVIF_ANALYTICS_RULES,
                      build_tan_DeleteRules_rly);
}

int soap_tan_DeleteAnalyticsModules(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return drop_named(cln, msg, body, header, "DeleteAnalyticsModules", "AnalyticsModuleName", ONVIF_ANALYTICS_MODULES,
                      build_tan_DeleteAnalyticsModules_rly);
}

// The option requests: a type (empty: every description) and the
// configuration, answered by the codec's writer.
template <typename Req, size_t N>
int options_of(SOAP_ARGS, const char *op, const char *type_field, char (Req::*type)[N], soap_build_fn writer)
{
    // The member pointer lets one body serve request types whose type field has a different name.
    // Its array type also carries the length N, which a plain char pointer would lose.
    Req req;
    memset(&req, 0, sizeof(req));
    soap_op_field(body, op, type_field, req.*type);
    soap_op_field(body, op, "ConfigurationToken", req.ConfigurationToken);
    // The code is fixed at 0: no configuration is looked up here, so an unknown token is left for
    // the writer to deal with.
    return soap_answer(cln, msg, header, 0, writer, &req);
}

int soap_tan_GetRuleOptions(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return options_of(cln, msg, body, header, "GetRuleOptions", "RuleType", &onvif_GetRuleOptions_Request::RuleType,
                      build_tan_GetRuleOptions_rly);
}

int soap_tan_GetSupportedAnalyticsModules(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "GetSupportedAnalyticsModules", "ConfigurationToken", token);
    // The bare token is the writer's argument, unlike from_cfg, where the writer receives data
    // from a configuration already found.
    return soap_answer(cln, msg, header, 0, build_tan_GetSupportedAnalyticsModules_rly, token);
}

int soap_tan_GetAnalyticsModuleOptions(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return options_of(cln, msg, body, header, "GetAnalyticsModuleOptions", "Type",
                      &onvif_GetAnalyticsModuleOptions_Request::Type, build_tan_GetAnalyticsModuleOptions_rly);
}

int soap_tan_GetSupportedMetadata(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char type[128];
    soap_op_field(body, "GetSupportedMetadata", "Type", type);
    onvif_SupportedMetadata md;
    // md is not initialised here and is released below whatever the code is, so the back-end has
    // to fill it on its error paths as well.
    int code = onvif_tan_GetSupportedMetadata(type, &md);
    // The reply is built from md and must go out before the release; r carries the result past it.
    int r = soap_answer(cln, msg, header, code, build_tan_GetSupportedMetadata_rly, &md);
    onvif_free_SupportedMetadata(&md);
    return r;
}

} // namespace

// Request names and their handlers. SOAP_OP_END must remain the last row.
const soap_op soap_tan_ops[] = {
    {"GetServiceCapabilities", soap_tan_GetServiceCapabilities, 0},
    {"GetSupportedRules", soap_tan_GetSupportedRules, 0},
    {"CreateRules", soap_tan_CreateRules, 0},
    {"DeleteRules", soap_tan_DeleteRules, 0},
    {"GetRules", soap_tan_GetRules, 0},
    {"ModifyRules", soap_tan_ModifyRules, 0},
    {"CreateAnalyticsModules", soap_tan_CreateAnalyticsModules, 0},
    {"DeleteAnalyticsModules", soap_tan_DeleteAnalyticsModules, 0},
    {"GetAnalyticsModules", soap_tan_GetAnalyticsModules, 0},
    {"ModifyAnalyticsModules", soap_tan_ModifyAnalyticsModules, 0},
    {"GetRuleOptions", soap_tan_GetRuleOptions, 0},
    {"GetSupportedAnalyticsModules", soap_tan_GetSupportedAnalyticsModules, 0},
    {"GetAnalyticsModuleOptions", soap_tan_GetAnalyticsModuleOptions, 0},
    {"GetSupportedMetadata", soap_tan_GetSupportedMetadata, 0},
    SOAP_OP_END,
};
