// Access control service: access points and areas, their pages, selections
// by token and states.

#include <stdio.h>
#include <string.h>

#include "foundation/str_util.h"
#include "onvif/schema/onvif_schema_access.h"
#include "onvif/schema/onvif_schema_engine.h"

// Capability attributes in writing order with their bits.
static const struct { const char *name; uint32_t bit; } k_ap_caps[] = {
    {"DisableAccessPoint", 0x1}, {"Duress", 0x2}, {"AnonymousAccess", 0x4}, {"AccessTaken", 0x8},
    {"ExternalAuthorization", 0x10}, {"IdentifierAccess", 0x20},
};

// Writes only the child elements, with no enclosing element and no token, so that
// write_access_point and write_access_point_info can each put their own tag around the same body.
// Optional members are written by their bit in flags, not by whether the text is empty.
int build_tac_AccessPointInfo(char *p_buf, int mlen, const onvif_AccessPoint *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem_ln(&o, "tac:Name", p->Name);
    if (p->flags & 0x1)
        so_elem_ln(&o, "tac:Description", p->Description);
    if (p->flags & 0x2)
        so_elem_ln(&o, "tac:AreaFrom", p->AreaFrom);
    if (p->flags & 0x4)
        so_elem_ln(&o, "tac:AreaTo", p->AreaTo);
    // Bit 0x10 counts only inside this branch: flags 0x18 give the declaration and the value, 0x08
    // the value alone, and 0x10 by itself writes nothing.
    if (p->flags & 0x8) {
        so_raw(&o, "<tac:EntityType");
        // The element's own declaration goes back into its start tag so
        // that the prefix of the qualified name stays resolvable.
        if (p->flags & 0x10)
            so_attr_decl(&o, p->EntityTypeAttr);
        so_raw(&o, ">");
        so_text(&o, p->EntityType);
        so_raw(&o, "</tac:EntityType>\r\n");
    }
    so_elem_ln(&o, "tac:Entity", p->Entity);
    const onvif_AccessPointCapabilities *c = &p->Capabilities;
    so_raw(&o, "<tac:Capabilities");
    // All six booleans go through here whether set or not, while the two text attributes below
    // need their own bit. With flags 0x22, Duress and IdentifierAccess are passed as true and the
    // other four as false.
    for (const auto &k : k_ap_caps)
        so_attr_bool(&o, k.name, c->flags & k.bit);
    if (c->flags & 0x40)
        so_attr(&o, "SupportedRecognitionTypes", c->SupportedRecognitionTypes);
    if (c->flags & 0x80)
        so_attr(&o, "SupportedFeedbackTypes", c->SupportedFeedbackTypes);
    so_raw(&o, " />\r\n");
    return so_end(&o);
}

// The node arrives untyped to fit onvif_node_writer, so the cast is right only for nodes of the
// access point list.
static void write_access_point(soap_out *o, const void *node)
{
    const onvif_AccessPoint *p = &((const onvif_AccessPointNode *)node)->AccessPoint;
    so_open_token(o, "tac:AccessPoint", p->token);
    // The body builder takes a buffer and a length instead of a soap_out, which is why it is
    // spliced in through SO_FRAG and not called directly as write_area_body is.
    SO_FRAG(o, build_tac_AccessPointInfo, p);
    so_elem(o, "tac:AuthenticationProfileToken", p->AuthenticationProfileToken);
    so_raw(o, "</tac:AccessPoint>");
}

// Differs from write_access_point in the tag name and in leaving out the authentication profile
// token.
static void write_access_point_info(soap_out *o, const void *node)
{
    const onvif_AccessPoint *p = &((const onvif_AccessPointNode *)node)->AccessPoint;
    so_open_token(o, "tac:AccessPointInfo", p->token);
    SO_FRAG(o, build_tac_AccessPointInfo, p);
    so_raw(o, "</tac:AccessPointInfo>");
}

// Shared by both area writers, which differ only in the element they put around it.
static void write_area_body(soap_out *o, const onvif_Area *a)
{
    so_elem_ln(o, "tac:Name", a->Name);
    if (a->flags & 0x1)
        so_elem_ln(o, "tac:Description", a->Description);
}

static void write_area(soap_out *o, const void *node)
{
    const onvif_Area *a = &((const onvif_AreaNode *)node)->Area;
    so_open_token(o, "tac:Area", a->token);
    write_area_body(o, a);
    so_raw(o, "</tac:Area>");
}

static void write_area_info(soap_out *o, const void *node)
{
    const onvif_Area *a = &((const onvif_AreaNode *)node)->Area;
    so_open_token(o, "tac:AreaInfo", a->token);
    write_area_body(o, a);
    so_raw(o, "</tac:AreaInfo>");
}

// The list replies of this service: a page or a token selection, each entry
// written by its node writer.
struct list_reply {
    // Operation name without prefix or suffix; list_rly builds both the opening and the closing
    // response tag from it, so the two always match.
    const char *op;
    // Must fit the areas member: the writer casts each node without a check, so an area writer
    // combined with areas false would read access point nodes with the wrong layout.
    onvif_node_writer fn;
    // Also decides what argv has to point to: an onvif_TokenList when true, an
    // onvif_AccessControlPage when false.
    bool by_tokens;
    bool areas;
};

// The model list and the token offset are chosen together, because the offset tells the untyped
// walk where the token lies inside a node of that list.
static int list_rly(const onvif_model *m, char *p_buf, int mlen, const list_reply &r, const void *argv)
{
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<tac:%sResponse>", r.op);
    if (r.areas)
        onvif_write_page_or_tokens(&o, "tac", r.by_tokens, argv, m->areas, offsetof(onvif_AreaNode, Area.token), r.fn);
    else
        onvif_write_page_or_tokens(&o, "tac", r.by_tokens, argv, m->access_points,
                                   offsetof(onvif_AccessPointNode, AccessPoint.token), r.fn);
    so_fmt(&o, "</tac:%sResponse>", r.op);
    return so_end(&o);
}

// Each generated function owns one constant list_reply and passes only the model from the context
// on to list_rly.
#define TAC_LIST_RLY(fn, op, writer, by_tokens, areas) \
    int fn(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv) \
    { \
        static const list_reply r = {op, writer, by_tokens, areas}; \
        return list_rly(ctx->model, p_buf, mlen, r, argv); \
    }

TAC_LIST_RLY(build_tac_GetAccessPointList_rly, "GetAccessPointList", write_access_point, false, false)
TAC_LIST_RLY(build_tac_GetAccessPoints_rly, "GetAccessPoints", write_access_point, true, false)
TAC_LIST_RLY(build_tac_GetAccessPointInfoList_rly, "GetAccessPointInfoList", write_access_point_info, false, false)
TAC_LIST_RLY(build_tac_GetAccessPointInfo_rly, "GetAccessPointInfo", write_access_point_info, true, false)
TAC_LIST_RLY(build_tac_GetAreaList_rly, "GetAreaList", write_area, false, true)
TAC_LIST_RLY(build_tac_GetAreas_rly, "GetAreas", write_area, true, true)
TAC_LIST_RLY(build_tac_GetAreaInfoList_rly, "GetAreaInfoList", write_area_info, false, true)
TAC_LIST_RLY(build_tac_GetAreaInfo_rly, "GetAreaInfo", write_area_info, true, true)

int build_tac_GetAccessPointState_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_AccessPointNode *n = ONVIF_FIND(onvif_AccessPointNode, ctx->model->access_points,
                                                AccessPoint.token, (const char *)argv);
    // The lookup comes before so_begin, so an unknown token returns the error with nothing written
    // to the buffer.
    if (!n)
        return ONVIF_ERR_NotFound;
    soap_out o = so_begin(p_buf, mlen);
    // The enabled bit is kept in the node's state, outside the onvif_AccessPoint record, so
    // parsing into a record cannot change it.
    so_fmt(&o, "<tac:GetAccessPointStateResponse><tac:AccessPointState><tac:Enabled>%s</tac:Enabled>"
               "</tac:AccessPointState></tac:GetAccessPointStateResponse>",
           so_bool_str(n->state & 0x1));
    return so_end(&o);
}

// The text form takes the response name bare, while the empty form takes it with its opening
// bracket; keep to this when adding a reply.
ONVIF_TEXT_RLY(build_tac_CreateAccessPoint_rly, "tac:CreateAccessPointResponse", "tac:Token")
ONVIF_TEXT_RLY(build_tac_CreateArea_rly, "tac:CreateAreaResponse", "tac:Token")
ONVIF_EMPTY_RLY(build_tac_SetAccessPoint_rly, "<tac:SetAccessPointResponse")
ONVIF_EMPTY_RLY(build_tac_ModifyAccessPoint_rly, "<tac:ModifyAccessPointResponse")
ONVIF_EMPTY_RLY(build_tac_DeleteAccessPoint_rly, "<tac:DeleteAccessPointResponse")
ONVIF_EMPTY_RLY(build_tac_SetArea_rly, "<tac:SetAreaResponse")
ONVIF_EMPTY_RLY(build_tac_ModifyArea_rly, "<tac:ModifyAreaResponse")
ONVIF_EMPTY_RLY(build_tac_DeleteArea_rly, "<tac:DeleteAreaResponse")
ONVIF_EMPTY_RLY(build_tac_EnableAccessPoint_rly, "<tac:EnableAccessPointResponse")
ONVIF_EMPTY_RLY(build_tac_DisableAccessPoint_rly, "<tac:DisableAccessPointResponse")

/*************************************************************************
 * Readers (never fail)
 *************************************************************************/

int parse_tac_AccessPointCapabilities(XML_NODE *p_node, onvif_AccessPointCapabilities *p_req)
{
    // A missing Capabilities element ends here and leaves the record as it was.
    if (!p_node)
        return 0;
    for (const auto &k : k_ap_caps) {
        // The longest name, ExternalAuthorization, needs 23 bytes with the leading @ and the
        // terminator.
        char path[64];
        snprintf(path, sizeof(path), "@%s", k.name);
        int v = 0;
        if (!rd_bool(p_node, path, &v))
            continue;
        // An attribute that is read as false clears its bit, while one that rd_bool does not
        // deliver keeps the earlier value. Starting from flags 0x3, Duress="false" gives 0x1, and
        // no Duress at all leaves 0x3.
        if (v)
            p_req->flags |= k.bit;
        else
            p_req->flags &= ~k.bit;
    }
    // Unlike the booleans, the text bits are only ever set here; when no text is read, a bit set
    // earlier stays.
    if (rd_text(p_node, "@SupportedRecognitionTypes", p_req->SupportedRecognitionTypes,
                sizeof(p_req->SupportedRecognitionTypes)))
        p_req->flags |= 0x40;
    if (rd_text(p_node, "@SupportedFeedbackTypes", p_req->SupportedFeedbackTypes,
                sizeof(p_req->SupportedFeedbackTypes)))
        p_req->flags |= 0x80;
    return 0;
}

typedef onvif_AccessPoint AP;
// The bits must agree with those build_tac_AccessPointInfo tests, or a value that was read would
// not be written back. The EntityType declaration and the capabilities do not fit a plain text row
// and are handled in parse_tac_AccessPoint.
static const onvif_field g_ap_fields[] = {
    F_TEXT(AP, "@token", token),
    F_TEXT(AP, "Name", Name),
    FB_TEXT(AP, "Description", Description, flags, 0x1),
    FB_TEXT(AP, "AreaFrom", AreaFrom, flags, 0x2),
    FB_TEXT(AP, "AreaTo", AreaTo, flags, 0x4),
    FB_TEXT(AP, "EntityType", EntityType, flags, 0x8),
    F_TEXT(AP, "Entity", Entity),
    F_END};

// Fills the record in three steps: the table of text fields, the namespace declaration of
// EntityType, then the nested capabilities. Flags are added to what the record already holds, so
// the caller decides its starting state.
int parse_tac_AccessPoint(XML_NODE *p_node, onvif_AccessPoint *p_req)
{
    if (!p_node)
        return 0;
    onvif_read_fields(p_node, p_req, g_ap_fields);
    // Only a namespace declaration is kept: it is what makes the prefix of
    // the qualified name resolvable when the value is written back.
    XML_NODE *et = xml_node_get(p_node, "EntityType");
    // Without an EntityType element the loop does not run, and neither the stored declaration nor
    // bit 0x10 is touched.
    for (XML_NODE *attr = et ? et->f_attr : nullptr; attr; attr = attr->next) {
        // Comparing five characters accepts both a default declaration, xmlns, and a prefixed one
        // such as xmlns:pt.
        if (!attr->text || strncmp(attr->name, "xmlns", 5) != 0)
            continue;
        // As large as the whole stored declaration, which also has to hold the name, the equals
        // sign and two quotes. With xmlns:pt that leaves 244 characters for the value, so a value
        // that fills this buffer cannot pass the check below.
        char value[256];
        xml_decode_text(value, sizeof(value), attr->text);
        // A cut declaration would be wrong: kept only whole.
        if (buf_printf(p_req->EntityTypeAttr, sizeof(p_req->EntityTypeAttr), "%s=\"%s\"", attr->name, value) > 0)
            p_req->flags |= 0x10;
        // The record has room for one declaration, so the search ends at the first one that has
        // text.
        break;
    }
    // The lookup result needs no test, as the callee accepts a null node.
    parse_tac_AccessPointCapabilities(xml_node_get(p_node, "Capabilities"), &p_req->Capabilities);
    return 0;
}

typedef onvif_Area AR;
// Bit 0x1 is the one write_area_body tests before it writes the description.
static const onvif_field g_area_fields[] = {
    F_TEXT(AR, "@token", token),
    F_TEXT(AR, "Name", Name),
    FB_TEXT(AR, "Description", Description, flags, 0x1),
    F_END};

// An area has only flat text members, so the table does all the work and its result is passed on.
int parse_tac_Area(XML_NODE *p_node, onvif_Area *p_req)
{
    return onvif_read_fields(p_node, p_req, g_area_fields);
}
