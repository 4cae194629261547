// Analytics vocabulary: configuration entries (rules and modules) with their
// parameters, the video analytics configuration fragment, descriptions of
// supported rules and modules, and the analytics service replies.

#include "onvif/schema/onvif_schema_engine.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/str_util.h"

/*************************************************************************
 * Reading
 *************************************************************************/

int parse_tt_Config(XML_NODE *p_node, onvif_Config *p_req)
{
    // An absent node counts as an empty entry rather than an error: the function returns 0 and
    // leaves p_req as the caller passed it.
    if (!p_node)
        return 0;
    rd_text(p_node, "@Name", p_req->Name, sizeof(p_req->Name));
    rd_text(p_node, "@Type", p_req->Type, sizeof(p_req->Type));
    // Only a namespace declaration is kept (so the Type's prefix stays
    // declared when the entry is written back); other attributes are not
    // repeated.
    XML_NODE *last = p_node->l_attr;
    // Comparing five characters accepts both a default declaration (xmlns) and a prefixed one
    // (xmlns:ex). The null checks on name and text come before the calls that read them.
    if (last && last->name && strncmp(last->name, "xmlns", 5) == 0 && last->text) {
        char value[256];
        xml_decode_text(value, sizeof(value), last->text);
        // attr receives the whole declaration in name="value" form, so config_entry can later emit
        // it as one piece. Bit 0x1 is set only after a positive result from buf_printf; without
        // the bit the writer ignores attr.
        if (buf_printf(p_req->attr, sizeof(p_req->attr), "%s=\"%s\"", last->name, value) > 0)
            p_req->flags |= 0x1;
    }
    XML_NODE *params = xml_node_get(p_node, "Parameters");
    for (XML_NODE *n = xml_node_get(params, "SimpleItem"); n; n = xml_node_next_same(n)) {
        onvif_SimpleItem *s = (onvif_SimpleItem *)onvif_node_alloc(sizeof(*s));
        // An item that cannot be allocated is left out and the loop goes on, so the resulting list
        // may be shorter than the document's while the function still returns 0.
        if (!s)
            continue;
        rd_text(n, "@Name", s->Name, sizeof(s->Name));
        rd_text(n, "@Value", s->Value, sizeof(s->Value));
        onvif_list_append(&p_req->Parameters.SimpleItem, s);
    }
    for (XML_NODE *n = xml_node_get(params, "ElementItem"); n; n = xml_node_next_same(n)) {
        onvif_ElementItem *e = (onvif_ElementItem *)onvif_node_alloc(sizeof(*e));
        if (!e)
            continue;
        int named = rd_text(n, "@Name", e->Name, sizeof(e->Name));
        // The content is copied only for a named item that has a child, and bit 0x1 records that
        // the copy succeeded. In the other cases the item still joins the list, and
        // build_tt_ItemList writes it as an element without content.
        if (named && n->f_child && (e->Any = onvif_dup_fragment(n->f_child)))
            e->flags |= 0x1;
        onvif_list_append(&p_req->Parameters.ElementItem, e);
    }
    return 0;
}

// Shared reader behind the rule and module creation requests, which differ only in the name of the
// repeated element. It reads the configuration token, then turns each matching child into a node
// of p_req->Configs, which the caller owns afterwards.
static int parse_config_list(XML_NODE *p_node, const char *name, onvif_ConfigList_Request *p_req)
{
    if (!p_node)
        return 0;
    rd_text(p_node, "ConfigurationToken", p_req->ConfigurationToken, sizeof(p_req->ConfigurationToken));
    for (XML_NODE *n = xml_node_get(p_node, name); n; n = xml_node_next_same(n)) {
        onvif_Config *c = (onvif_Config *)onvif_node_alloc(sizeof(*c));
        if (!c)
            continue;
        // The node is linked before it is parsed, so the list already owns it if parsing fails.
        // Freeing the list then also releases the entry being read, together with the parameters
        // gathered so far.
        onvif_list_append(&p_req->Configs, c);
        int ret = parse_tt_Config(n, c);
        if (ret < 0) {
            onvif_free_Configs(&p_req->Configs);
            return ret;
        }
    }
    return 0;
}

// Entries are the "Rule" children; everything else is left to parse_config_list.
int parse_tan_CreateRules(XML_NODE *p_node, onvif_ConfigList_Request *p_req)
{
    return parse_config_list(p_node, "Rule", p_req);
}

// Same path as parse_tan_CreateRules, with "AnalyticsModule" children. Both fill the same record
// type, so the caller has to remember which kind of entry the list holds.
int parse_tan_CreateAnalyticsModules(XML_NODE *p_node, onvif_ConfigList_Request *p_req)
{
    return parse_config_list(p_node, "AnalyticsModule", p_req);
}

/*************************************************************************
 * Writing configuration entries
 *************************************************************************/

int build_tt_ItemList(char *p_buf, int mlen, const onvif_ItemList *p)
{
    // The pattern used by the writers here: so_begin ties the writer to the caller's buffer, the
    // so_ calls append through it, and the value of so_end is the function's result. Each nested
    // writer follows the same buffer and length form so that SO_FRAG can call it.
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tt:Parameters>\r\n");
    // Simple items come before element items, each group in list order. Two empty lists still give
    // the opening and closing Parameters tags.
    for (const onvif_SimpleItem *s = p->SimpleItem; s; s = s->next) {
        so_raw(&o, "<tt:SimpleItem");
        so_attr(&o, "Name", s->Name);
        so_attr(&o, "Value", s->Value);
        so_raw(&o, " />\r\n");
    }
    for (const onvif_ElementItem *e = p->ElementItem; e; e = e->next) {
        so_raw(&o, "<tt:ElementItem");
        so_attr(&o, "Name", e->Name);
        so_raw(&o, ">\r\n");
        // Any is already markup, copied from a request's child nodes, so it goes out through
        // so_raw; escaping it would turn its tags into plain text. Both the flag and the pointer
        // must be set.
        if ((e->flags & 0x1) && e->Any)
            so_raw(&o, e->Any);
        so_raw(&o, "</tt:ElementItem>\r\n");
    }
    so_raw(&o, "</tt:Parameters>\r\n");
    return so_end(&o);
}

// One entry as <tag Name Type [decl]>parameters</tag>, with or without line ends.
static void config_entry(soap_out *o, const char *tag, const onvif_Config *c, int crlf)
{
    so_fmt(o, "<%s", tag);
    so_attr(o, "Name", c->Name);
    so_attr(o, "Type", c->Type);
    // The declaration has to be inside the start tag, before the ">" below, so that a prefix used
    // in Type is declared on the element that uses it.
    if (c->flags & 0x1)
        so_attr_decl(o, c->attr);
    so_raw(o, crlf ? ">\r\n" : ">");
    // crlf governs only the line ends around the entry's own tags. The Parameters block keeps the
    // line ends build_tt_ItemList writes, even when crlf is 0.
    SO_FRAG(o, build_tt_ItemList, &c->Parameters);
    so_fmt(o, crlf ? "</%s>\r\n" : "</%s>", tag);
}

// Writes a run of sibling elements with no wrapper, so an empty list adds nothing and the caller
// provides the parent element.
int build_tt_AnalyticsModule(char *p_buf, int mlen, const onvif_Config *p_list)
{
    soap_out o = so_begin(p_buf, mlen);
    for (const onvif_Config *c = p_list; c; c = c->next)
        config_entry(&o, "tt:AnalyticsModule", c, 1);
    return so_end(&o);
}

int build_tt_Rule(char *p_buf, int mlen, const onvif_Config *p_list)
{
    soap_out o = so_begin(p_buf, mlen);
    for (const onvif_Config *c = p_list; c; c = c->next)
        config_entry(&o, "tt:Rule", c, 1);
    return so_end(&o);
}

// Writes only the children of the configuration; the enclosing element, and any token on it, is up
// to the caller. Modules go into the analytics engine part and rules into the rule engine part,
// and both parts are written even when their list is empty.
int build_tt_VideoAnalyticsConfiguration(char *p_buf, int mlen, const onvif_VideoAnalyticsConfiguration *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem(&o, "tt:Name", p->Name);
    so_fmt(&o, "\r\n<tt:UseCount>%d</tt:UseCount>\r\n", p->UseCount);
    so_raw(&o, "<tt:AnalyticsEngineConfiguration>\r\n");
    SO_FRAG(&o, build_tt_AnalyticsModule, p->AnalyticsModules);
    so_raw(&o, "</tt:AnalyticsEngineConfiguration>\r\n<tt:RuleEngineConfiguration>\r\n");
    SO_FRAG(&o, build_tt_Rule, p->Rules);
    so_raw(&o, "</tt:RuleEngineConfiguration>\r\n");
    return so_end(&o);
}

// argv is the head of the rule list itself, and null is valid: the reply is then an empty
// GetRulesResponse. The entries carry the tan prefix, which is why build_tt_Rule, with its fixed
// tt prefix, is not used here.
int build_tan_GetRules_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tan:GetRulesResponse>\r\n");
    for (const onvif_Config *c = (const onvif_Config *)argv; c; c = c->next)
        config_entry(&o, "tan:Rule", c, 1);
    so_raw(&o, "</tan:GetRulesResponse>");
    return so_end(&o);
}

int build_tan_GetAnalyticsModules_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tan:GetAnalyticsModulesResponse>");
    // Passing 0 leaves out the line ends around each entry, in contrast to the rules reply above.
    for (const onvif_Config *c = (const onvif_Config *)argv; c; c = c->next)
        config_entry(&o, "tan:AnalyticsModule", c, 0);
    so_raw(&o, "</tan:GetAnalyticsModulesResponse>");
    return so_end(&o);
}

/*************************************************************************
 * Descriptions
 *************************************************************************/

int build_tt_ItemListDescription(char *p_buf, int mlen, const onvif_ItemListDescription *p)
{
    soap_out o = so_begin(p_buf, mlen);
    // Both lists use the same node type and differ only in the tag, so one loop serves them. The
    // array order fixes the output order: simple items first, then element items. The tags include
    // their opening bracket because they go straight to so_raw.
    const struct { const char *tag; const onvif_ItemDescription *list; } kinds[] = {
        {"<tt:SimpleItemDescription", p->SimpleItemDescription},
        {"<tt:ElementItemDescription", p->ElementItemDescription}};
    for (const auto &k : kinds)
        for (const onvif_ItemDescription *d = k.list; d; d = d->next) {
            so_raw(&o, k.tag);
            so_attr(&o, "Name", d->Name);
            so_attr(&o, "Type", d->Type);
            so_raw(&o, " />");
        }
    return so_end(&o);
}

int build_tt_MessageDescription(char *p_buf, int mlen, const onvif_MessageDescription *p)
{
    soap_out o = so_begin(p_buf, mlen);
    // Each part is written only when its bit is set. With flags 0x5, for instance, Source and Data
    // appear and Key is skipped. ParentTopic has no bit and is handed to so_elem whatever the
    // flags are.
    const struct { uint32_t bit; const char *tag; const onvif_ItemListDescription *d; } parts[] = {
        {0x1, "Source", &p->Source}, {0x2, "Key", &p->Key}, {0x4, "Data", &p->Data}};
    for (const auto &part : parts) {
        if (!(p->flags & part.bit))
            continue;
        so_fmt(&o, "<tt:%s>", part.tag);
        SO_FRAG(&o, build_tt_ItemListDescription, part.d);
        so_fmt(&o, "</tt:%s>", part.tag);
    }
    so_elem(&o, "tt:ParentTopic", p->ParentTopic);
    return so_end(&o);
}

int build_tt_ConfigDescription(char *p_buf, int mlen, const onvif_ConfigDescription *p)
{
    soap_out o = so_begin(p_buf, mlen);
    // build_tt_ItemListDescription writes bare entries, so the wrapper is added here; the message
    // writer wraps the same kind of list in Source, Key or Data instead.
    so_raw(&o, "<tt:Parameters>");
    SO_FRAG(&o, build_tt_ItemListDescription, &p->Parameters);
    so_raw(&o, "</tt:Parameters>");
    for (const onvif_ConfigDescription_Messages *m = p->Messages; m; m = m->next) {
        so_raw(&o, "<tt:Messages");
        so_attr_bool(&o, "IsProperty", m->IsProperty);
        so_raw(&o, ">");
        SO_FRAG(&o, build_tt_MessageDescription, &m->MessageDescription);
        so_raw(&o, "</tt:Messages>");
    }
    return so_end(&o);
}

static void descriptions(soap_out *o, const char *tag, const onvif_ConfigDescription *list)
{
    for (const onvif_ConfigDescription *d = list; d; d = d->next) {
        so_fmt(o, "<%s", tag);
        so_attr(o, "Name", d->Name);
        so_attr_bool(o, "fixed", d->fixed);
        so_attr_int(o, "maxInstances", d->maxInstances);
        so_raw(o, ">");
        SO_FRAG(o, build_tt_ConfigDescription, d);
        so_fmt(o, "</%s>", tag);
    }
}

// argv points to the supported rules record itself and must not be null. The modules counterpart
// below takes a configuration token instead and looks the record up.
int build_tan_GetSupportedRules_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_SupportedRules *p = (const onvif_SupportedRules *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tan:GetSupportedRulesResponse><tan:SupportedRules>");
    // The count is capped at ten, so a size of 12 would write indexes 0 to 9 and no more.
    for (uint32_t i = 0; i < p->sizeRuleContentSchemaLocation && i < 10; i++)
        so_elem(&o, "tt:RuleContentSchemaLocation", p->RuleContentSchemaLocation[i]);
    descriptions(&o, "tt:RuleDescription", p->RuleDescription);
    so_raw(&o, "</tan:SupportedRules></tan:GetSupportedRulesResponse>");
    return so_end(&o);
}

// Finds the first analytics configuration whose token matches exactly. A null token matches
// nothing, so the callers need no check of their own and treat it as an unknown configuration.
static const onvif_VideoAnalyticsConfigurationNode *find_va(const onvif_model *m, const char *token)
{
    for (const onvif_VideoAnalyticsConfigurationNode *n = m->va_cfg; n; n = n->next)
        if (token && strcmp(n->Configuration.token, token) == 0)
            return n;
    return nullptr;
}

// argv is the configuration token as a string, and the record comes from the model in ctx, so ctx
// and its model must be set.
int build_tan_GetSupportedAnalyticsModules_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_VideoAnalyticsConfigurationNode *va = find_va(ctx->model, (const char *)argv);
    // Returning before so_begin means no partial reply is started for an unknown token; the caller
    // gets the error code instead of the writer's result.
    if (!va)
        return ONVIF_ERR_NoConfig;
    const onvif_SupportedAnalyticsModules *p = &va->SupportedAnalyticsModules;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tan:GetSupportedAnalyticsModulesResponse><tan:SupportedAnalyticsModules>");
    for (uint32_t i = 0; i < p->sizeAnalyticsModuleContentSchemaLocation && i < 10; i++)
        so_elem(&o, "tt:AnalyticsModuleContentSchemaLocation", p->AnalyticsModuleContentSchemaLocation[i]);
    descriptions(&o, "tt:AnalyticsModuleDescription", p->AnalyticsModuleDescription);
    so_raw(&o, "</tan:SupportedAnalyticsModules></tan:GetSupportedAnalyticsModulesResponse>");
    return so_end(&o);
}

// The option entries of the descriptions whose Name matches `type` (all
// when it is empty).
static void options(soap_out *o, const char *tag, const onvif_ConfigDescription *list, const char *type)
{
    for (const onvif_ConfigDescription *d = list; d; d = d->next) {
        // type must not be null, since its first character is read to detect the empty filter.
        // When no description matches, nothing is written and the reply stays a valid empty
        // element rather than an error.
        if (type[0] && xml_name_cmp(type, d->Name) != 0)
            continue;
        // One description can contribute several elements, or none when it has no options.
        // RuleType and AnalyticsModule are each bound to a flag bit, so flags of 0x3 give both
        // attributes and 0 gives only Name and Type.
        for (const onvif_ConfigOptions *op = d->Options; op; op = op->next) {
            so_fmt(o, "<%s", tag);
            if (op->flags & 0x1)
                so_attr(o, "RuleType", op->RuleType);
            so_attr(o, "Name", op->Name);
            so_attr(o, "Type", op->Type);
            if (op->flags & 0x2)
                so_attr(o, "AnalyticsModule", op->AnalyticsModule);
            so_raw(o, ">");
            // The option body is written unescaped, so any must hold well-formed markup.
            if (op->any)
                so_raw(o, op->any);
            so_fmt(o, "</%s>", tag);
        }
    }
}

// The configuration token picks the node, and the requested rule type then filters that node's
// supported rules. An unknown token is an error, while an unknown rule type gives an empty
// response.
int build_tan_GetRuleOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_GetRuleOptions_Request *r = (const onvif_GetRuleOptions_Request *)argv;
    const onvif_VideoAnalyticsConfigurationNode *va = find_va(ctx->model, r->ConfigurationToken);
    if (!va)
        return ONVIF_ERR_NoConfig;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tan:GetRuleOptionsResponse>");
    options(&o, "tan:RuleOptions", va->SupportedRules.RuleDescription, r->RuleType);
    so_raw(&o, "</tan:GetRuleOptionsResponse>");
    return so_end(&o);
}

// Module counterpart of build_tan_GetRuleOptions_rly: same lookup and filter, applied to the
// supported module descriptions with the request's Type.
int build_tan_GetAnalyticsModuleOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_GetAnalyticsModuleOptions_Request *r = (const onvif_GetAnalyticsModuleOptions_Request *)argv;
    const onvif_VideoAnalyticsConfigurationNode *va = find_va(ctx->model, r->ConfigurationToken);
    if (!va)
        return ONVIF_ERR_NoConfig;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tan:GetAnalyticsModuleOptionsResponse>");
    options(&o, "tan:Options", va->SupportedAnalyticsModules.AnalyticsModuleDescription, r->Type);
    so_raw(&o, "</tan:GetAnalyticsModuleOptionsResponse>");
    return so_end(&o);
}

int build_tan_GetSupportedMetadata_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_SupportedMetadata *p = (const onvif_SupportedMetadata *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tan:GetSupportedMetadataResponse>");
    // As with the schema locations, at most ten entries are written, and a count of zero or less
    // gives an empty response.
    for (int i = 0; i < p->count && i < 10; i++) {
        const onvif_SupportedMetadataEntry *e = &p->entries[i];
        so_raw(&o, "<tan:AnalyticsModule");
        so_attr(&o, "Type", e->Type);
        if (e->flags & 0x1)
            so_attr_decl(&o, e->attr);
        so_raw(&o, ">");
        // SampleFrame is optional markup placed inside the element as it stands; a null pointer
        // leaves the element empty.
        if (e->SampleFrame)
            so_raw(&o, e->SampleFrame);
        so_raw(&o, "</tan:AnalyticsModule>");
    }
    so_raw(&o, "</tan:GetSupportedMetadataResponse>");
    return so_end(&o);
}

// The tag text is passed to the macro without a closing bracket. Keep that form when adding a
// reply to this group.
ONVIF_EMPTY_RLY(build_tan_CreateRules_rly, "<tan:CreateRulesResponse")
ONVIF_EMPTY_RLY(build_tan_DeleteRules_rly, "<tan:DeleteRulesResponse")
ONVIF_EMPTY_RLY(build_tan_ModifyRules_rly, "<tan:ModifyRulesResponse")
ONVIF_EMPTY_RLY(build_tan_CreateAnalyticsModules_rly, "<tan:CreateAnalyticsModulesResponse")
ONVIF_EMPTY_RLY(build_tan_DeleteAnalyticsModules_rly, "<tan:DeleteAnalyticsModulesResponse")
ONVIF_EMPTY_RLY(build_tan_ModifyAnalyticsModules_rly, "<tan:ModifyAnalyticsModulesResponse")
