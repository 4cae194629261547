// Credential service: credentials with their identifiers, access profiles
// and attributes, credential states, and the white and black lists.

#include <stdlib.h>
#include <string.h>

#include "onvif/schema/onvif_schema_credential.h"
#include "onvif/schema/onvif_schema_engine.h"

// Converts credential data between C structs and the XML of the credential service. Reply builders
// open a writer on the caller's buffer, emit the response element and hand nested structs to the
// fragment builders, which fill a buffer in the same way and return the result of so_end. Readers
// go the other way, mostly through field tables passed to onvif_read_fields. Both sides share the
// flags bits: a reader sets a bit when an optional element is present, and the builder for that
// struct tests the same bit before writing it. White and black list identifiers travel as a linked
// list, which the function below releases and resets to empty.
void onvif_free_CredentialIdentifierItems(onvif_CredentialIdentifierItem **pp_head)
{
    // This guards the address of the head pointer. An empty list needs no test of its own, because
    // the loop then runs zero times.
    if (!pp_head)
        return;
    for (onvif_CredentialIdentifierItem *p = *pp_head; p;) {
        // The link has to be read before the node is freed, since p->next is gone afterwards.
        onvif_CredentialIdentifierItem *next = p->next;
        free(p);
        p = next;
    }
    *pp_head = nullptr;
}

/*************************************************************************
 * Fragments
 *************************************************************************/

// The leading members shared by a credential and its info entry.
static_assert(offsetof(onvif_Credential, ValidTo) == offsetof(onvif_CredentialInfo, ValidTo),
              "a credential begins with its info");

// Also called through write_info for rows that may really be onvif_CredentialInfo, so it may read
// nothing beyond ValidTo, the last member covered by the assertion above.
int build_tcr_CredentialInfo(char *p_buf, int mlen, const onvif_Credential *p)
{
    soap_out o = so_begin(p_buf, mlen);
    // Bits 0x1, 0x2 and 0x4 are the ones g_cr_fields sets while reading. With flags 0x5, for
    // example, Description and ValidTo are written and ValidFrom is left out, while the holder
    // reference does not depend on flags.
    if (p->flags & 0x1)
        so_elem(&o, "tcr:Description", p->Description);
    so_elem(&o, "tcr:CredentialHolderReference", p->CredentialHolderReference);
    if (p->flags & 0x2)
        so_elem(&o, "tcr:ValidFrom", p->ValidFrom);
    if (p->flags & 0x4)
        so_elem(&o, "tcr:ValidTo", p->ValidTo);
    return so_end(&o);
}

// Writes straight into the caller's open writer instead of starting its own, so it has no length
// to return.
static void write_identifier_type(soap_out *o, const onvif_CredentialIdentifierType *t)
{
    so_raw(o, "<tcr:Type>\r\n");
    so_elem_ln(o, "tcr:Name", t->Name);
    so_elem_ln(o, "tcr:FormatType", t->FormatType);
    so_raw(o, "</tcr:Type>\r\n");
}

// Does not look at the used mark. Skipping free slots is left to the caller, as
// build_tcr_Credential does.
int build_tcr_CredentialIdentifier(char *p_buf, int mlen, const onvif_CredentialIdentifier *p)
{
    soap_out o = so_begin(p_buf, mlen);
    write_identifier_type(&o, &p->Type);
    so_elem_ln(&o, "tcr:ExemptedFromAuthentication", so_bool_str(p->ExemptedFromAuthentication));
    so_elem_ln(&o, "tcr:Value", p->Value);
    return so_end(&o);
}

// A list entry carries just a type and a value, so unlike a credential's own identifier it has no
// exemption element.
int build_tcr_CredentialIdentifierItem(char *p_buf, int mlen, const onvif_CredentialIdentifierItem *p)
{
    soap_out o = so_begin(p_buf, mlen);
    write_identifier_type(&o, &p->Type);
    so_elem_ln(&o, "tcr:Value", p->Value);
    return so_end(&o);
}

int build_tcr_CredentialAccessProfile(char *p_buf, int mlen, const onvif_CredentialAccessProfile *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem_ln(&o, "tcr:AccessProfileToken", p->AccessProfileToken);
    // Bit 0x1 of an access profile marks its slot as occupied and stands for no element, which is
    // why the optional dates begin at 0x2.
    if (p->flags & 0x2)
        so_elem_ln(&o, "tcr:ValidFrom", p->ValidFrom);
    if (p->flags & 0x4)
        so_elem_ln(&o, "tcr:ValidTo", p->ValidTo);
    return so_end(&o);
}

// Writes the full credential, so p must point to a complete onvif_Credential and not to an info
// row.
int build_tcr_Credential(char *p_buf, int mlen, const onvif_Credential *p)
{
    soap_out o = so_begin(p_buf, mlen);
    if (p->flags & 0x1)
        so_elem_ln(&o, "tcr:Description", p->Description);
    so_elem_ln(&o, "tcr:CredentialHolderReference", p->CredentialHolderReference);
    if (p->flags & 0x2)
        so_elem_ln(&o, "tcr:ValidFrom", p->ValidFrom);
    if (p->flags & 0x4)
        so_elem_ln(&o, "tcr:ValidTo", p->ValidTo);
    // Slots are freed in place: the ones in use are listed, in slot order.
    for (int i = 0; i < 10; i++) {
        // All ten slots are visited and sizeCredentialIdentifier is not consulted. If slots 0 and
        // 2 are in use, a loop bounded by a count of 2 would stop before reaching slot 2.
        if (!p->CredentialIdentifier[i].used)
            continue;
        so_raw(&o, "<tcr:CredentialIdentifier>\r\n");
        SO_FRAG(&o, build_tcr_CredentialIdentifier, &p->CredentialIdentifier[i]);
        so_raw(&o, "</tcr:CredentialIdentifier>\r\n");
    }
    for (int i = 0; i < 10; i++) {
        // Access profiles have no separate used member; bit 0x1 of flags plays that part.
        if (!(p->CredentialAccessProfile[i].flags & 0x1))
            continue;
        so_raw(&o, "<tcr:CredentialAccessProfile>\r\n");
        SO_FRAG(&o, build_tcr_CredentialAccessProfile, &p->CredentialAccessProfile[i]);
        so_raw(&o, "</tcr:CredentialAccessProfile>\r\n");
    }
    so_elem_ln(&o, "tcr:ExtendedGrantTime", so_bool_str(p->ExtendedGrantTime));
    // Attributes have no slot mark, so they are taken as packed from index 0 and bounded by their
    // count. The second test keeps the index within ten even if the count is larger.
    for (int i = 0; i < p->sizeAttribute && i < 10; i++) {
        const onvif_CredentialAttribute *a = &p->Attribute[i];
        // The tag is left open here so that the attributes can be added, and is closed after the
        // optional Value.
        so_raw(&o, "<tcr:Attribute");
        so_attr(&o, "Name", a->Name);
        if (a->flags & 0x2)
            so_attr(&o, "Value", a->Value);
        so_raw(&o, "/>\r\n");
    }
    return so_end(&o);
}

int build_tcr_CredentialState(char *p_buf, int mlen, const onvif_CredentialState *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem_ln(&o, "tcr:Enabled", so_bool_str(p->Enabled));
    if (p->flags & 0x1)
        so_elem_ln(&o, "tcr:Reason", p->Reason);
    // Bit 0x2 covers the whole nested block. A state with the bit set and AntipassbackViolated at
    // zero still gets the block, which tells a known negative from no information.
    if (p->flags & 0x2)
        so_fmt(&o, "<tcr:AntipassbackState>\r\n<tcr:AntipassbackViolated>%s</tcr:AntipassbackViolated>\r\n"
                   "</tcr:AntipassbackState>\r\n",
               so_bool_str(p->AntipassbackViolated));
    return so_end(&o);
}

/*************************************************************************
 * Replies
 *************************************************************************/

static void write_info(soap_out *o, const void *item)
{
    // The row may be the shorter info struct, so the cast holds only while the code below stays
    // within the shared leading members.
    const onvif_Credential *c = (const onvif_Credential *)item;   // its leading members
    so_open_token(o, "tcr:CredentialInfo", c->token);
    SO_FRAG(o, build_tcr_CredentialInfo, c);
    so_raw(o, "</tcr:CredentialInfo>");
}

// Unlike write_info, this needs a row that is a whole onvif_Credential, since the fragment reads
// the identifier, profile and attribute arrays.
static void write_credential(soap_out *o, const void *item)
{
    const onvif_Credential *c = (const onvif_Credential *)item;
    so_open_token(o, "tcr:Credential", c->token);
    SO_FRAG(o, build_tcr_Credential, c);
    so_raw(o, "</tcr:Credential>");
}

// Shared by the lookup by token and the paged listing, which differ in the element name and in
// whether a next reference may be written. A null argv gives a response element with no content.
static int info_rly(char *p_buf, int mlen, const char *op, bool page, const void *argv)
{
    const onvif_CredentialInfoList *l = (const onvif_CredentialInfoList *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<tcr:%sResponse>", op);
    if (l) {
        if (page)
            onvif_write_next_ref(&o, "tcr", l->flags, l->NextStartReference);
        // The stride between rows is item_size when set, so info can be listed directly out of an
        // array of larger structs that begin with the same members. Zero means packed
        // onvif_CredentialInfo rows.
        onvif_write_row(&o, l->items, l->count, l->item_size ? l->item_size : sizeof(onvif_CredentialInfo),
                        write_info);
    }
    so_fmt(&o, "</tcr:%sResponse>", op);
    return so_end(&o);
}

int build_tcr_GetCredentialInfo_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    return info_rly(p_buf, mlen, "GetCredentialInfo", false, argv);
}

int build_tcr_GetCredentialInfoList_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    return info_rly(p_buf, mlen, "GetCredentialInfoList", true, argv);
}

// Same shape as info_rly, but with a fixed stride because the rows here are full credentials.
static int credentials_rly(char *p_buf, int mlen, const char *op, bool page, const void *argv)
{
    const onvif_CredentialList *l = (const onvif_CredentialList *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<tcr:%sResponse>", op);
    if (l) {
        if (page)
            onvif_write_next_ref(&o, "tcr", l->flags, l->NextStartReference);
        onvif_write_row(&o, l->items, l->count, sizeof(onvif_Credential), write_credential);
    }
    so_fmt(&o, "</tcr:%sResponse>", op);
    return so_end(&o);
}

int build_tcr_GetCredentials_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    return credentials_rly(p_buf, mlen, "GetCredentials", false, argv);
}

int build_tcr_GetCredentialList_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    return credentials_rly(p_buf, mlen, "GetCredentialList", true, argv);
}

// argv must point to a state. There is no empty form of this reply, as the fragment reads the
// struct straight away.
int build_tcr_GetCredentialState_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tcr:GetCredentialStateResponse><tcr:State>");
    SO_FRAG(&o, build_tcr_CredentialState, (const onvif_CredentialState *)argv);
    so_raw(&o, "</tcr:State></tcr:GetCredentialStateResponse>");
    return so_end(&o);
}

int build_tcr_GetSupportedFormatTypes_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_FormatTypeInfoList *l = (const onvif_FormatTypeInfoList *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tcr:GetSupportedFormatTypesResponse>");
    // The null test sits in the loop condition, so a null list yields an empty response element.
    for (int i = 0; l && i < l->count; i++) {
        so_raw(&o, "<tcr:FormatTypeInfo>");
        so_elem(&o, "tcr:FormatType", l->items[i].FormatType);
        so_elem(&o, "tcr:Description", l->items[i].Description);
        so_raw(&o, "</tcr:FormatTypeInfo>");
    }
    so_raw(&o, "</tcr:GetSupportedFormatTypesResponse>");
    return so_end(&o);
}

int build_tcr_GetCredentialIdentifiers_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_CredentialIdentifierList *l = (const onvif_CredentialIdentifierList *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tcr:GetCredentialIdentifiersResponse>");
    // The first count items are written as they stand, without testing used, so the list has to
    // arrive already packed.
    for (int i = 0; l && i < l->count; i++) {
        so_raw(&o, "<tcr:CredentialIdentifier>");
        SO_FRAG(&o, build_tcr_CredentialIdentifier, &l->items[i]);
        so_raw(&o, "</tcr:CredentialIdentifier>");
    }
    so_raw(&o, "</tcr:GetCredentialIdentifiersResponse>");
    return so_end(&o);
}

int build_tcr_GetCredentialAccessProfiles_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_CredentialAccessProfileList *l = (const onvif_CredentialAccessProfileList *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tcr:GetCredentialAccessProfilesResponse>");
    // As with identifiers, the slot bit 0x1 is not tested here; count alone decides what is
    // listed.
    for (int i = 0; l && i < l->count; i++) {
        so_raw(&o, "<tcr:CredentialAccessProfile>");
        SO_FRAG(&o, build_tcr_CredentialAccessProfile, &l->items[i]);
        so_raw(&o, "</tcr:CredentialAccessProfile>");
    }
    so_raw(&o, "</tcr:GetCredentialAccessProfilesResponse>");
    return so_end(&o);
}

static void write_identifier_item(soap_out *o, const void *node)
{
    so_raw(o, "<tcr:Identifier>");
    SO_FRAG(o, build_tcr_CredentialIdentifierItem, (const onvif_CredentialIdentifierItem *)node);
    so_raw(o, "</tcr:Identifier>");
}

// Both list replies come through here. The entries are linked nodes and not an array, so they go
// through onvif_write_nodes from the head, after the next reference.
static int identifier_page_rly(char *p_buf, int mlen, const char *op, const void *argv)
{
    const onvif_CredentialIdentifierPage *pg = (const onvif_CredentialIdentifierPage *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<tcr:%sResponse>", op);
    if (pg) {
        onvif_write_next_ref(&o, "tcr", pg->flags, pg->NextStartReference);
        onvif_write_nodes(&o, pg->head, write_identifier_item);
    }
    so_fmt(&o, "</tcr:%sResponse>", op);
    return so_end(&o);
}

int build_tcr_GetWhitelist_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    return identifier_page_rly(p_buf, mlen, "GetWhitelist", argv);
}

int build_tcr_GetBlacklist_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    return identifier_page_rly(p_buf, mlen, "GetBlacklist", argv);
}

// The text macro takes bare element names, while the empty one takes its name with the leading
// bracket included; a new entry has to follow the form of its macro.
ONVIF_TEXT_RLY(build_tcr_CreateCredential_rly, "tcr:CreateCredentialResponse", "tcr:Token")
ONVIF_EMPTY_RLY(build_tcr_ModifyCredential_rly, "<tcr:ModifyCredentialResponse")
ONVIF_EMPTY_RLY(build_tcr_DeleteCredential_rly, "<tcr:DeleteCredentialResponse")
ONVIF_EMPTY_RLY(build_tcr_EnableCredential_rly, "<tcr:EnableCredentialResponse")
ONVIF_EMPTY_RLY(build_tcr_DisableCredential_rly, "<tcr:DisableCredentialResponse")
ONVIF_EMPTY_RLY(build_tcr_SetCredential_rly, "<tcr:SetCredentialResponse")
ONVIF_EMPTY_RLY(build_tcr_ResetAntipassbackViolation_rly, "<tcr:ResetAntipassbackViolationResponse")
ONVIF_EMPTY_RLY(build_tcr_SetCredentialIdentifier_rly, "<tcr:SetCredentialIdentifierResponse")
ONVIF_EMPTY_RLY(build_tcr_DeleteCredentialIdentifier_rly, "<tcr:DeleteCredentialIdentifierResponse")
ONVIF_EMPTY_RLY(build_tcr_SetCredentialAccessProfiles_rly, "<tcr:SetCredentialAccessProfilesResponse")
ONVIF_EMPTY_RLY(build_tcr_DeleteCredentialAccessProfiles_rly, "<tcr:DeleteCredentialAccessProfilesResponse")
ONVIF_EMPTY_RLY(build_tcr_AddToWhitelist_rly, "<tcr:AddToWhitelistResponse")
ONVIF_EMPTY_RLY(build_tcr_RemoveFromWhitelist_rly, "<tcr:RemoveFromWhitelistResponse")
ONVIF_EMPTY_RLY(build_tcr_DeleteWhitelist_rly, "<tcr:DeleteWhitelistResponse")
ONVIF_EMPTY_RLY(build_tcr_AddToBlacklist_rly, "<tcr:AddToBlacklistResponse")
ONVIF_EMPTY_RLY(build_tcr_RemoveFromBlacklist_rly, "<tcr:RemoveFromBlacklistResponse")
ONVIF_EMPTY_RLY(build_tcr_DeleteBlacklist_rly, "<tcr:DeleteBlacklistResponse")

/*************************************************************************
 * Readers (never fail; lists are cut at 10)
 *************************************************************************/

typedef onvif_CredentialIdentifierType CIT;
// Each table pairs an element name with the member that receives it. F_END must stay last, because
// onvif_read_fields is given no entry count.
static const onvif_field g_cit_fields[] = {
    F_TEXT(CIT, "Name", Name),
    F_TEXT(CIT, "FormatType", FormatType),
    F_END};

int parse_tcr_CredentialIdentifierType(XML_NODE *p_node, onvif_CredentialIdentifierType *p_req)
{
    return onvif_read_fields(p_node, p_req, g_cit_fields);
}

typedef onvif_CredentialIdentifier CI;
// The Type element is read through the nested table, so g_cit_fields has to be defined first. The
// used mark is not part of the XML and is set by parse_tcr_Credential.
static const onvif_field g_ci_fields[] = {
    F_SUB(CI, "Type", Type, g_cit_fields),
    F_BOOL(CI, "ExemptedFromAuthentication", ExemptedFromAuthentication),
    F_TEXT(CI, "Value", Value),
    F_END};

int parse_tcr_CredentialIdentifier(XML_NODE *p_node, onvif_CredentialIdentifier *p_req)
{
    return onvif_read_fields(p_node, p_req, g_ci_fields);
}

typedef onvif_CredentialAccessProfile CAP;
// These entries leave bit 0x1 alone. A profile read on its own therefore lacks the slot mark until
// its caller sets it.
static const onvif_field g_cap_fields[] = {
    F_TEXT(CAP, "AccessProfileToken", AccessProfileToken),
    FB_TEXT(CAP, "ValidFrom", ValidFrom, flags, 0x2),
    FB_TEXT(CAP, "ValidTo", ValidTo, flags, 0x4),
    F_END};

int parse_tcr_CredentialAccessProfile(XML_NODE *p_node, onvif_CredentialAccessProfile *p_req)
{
    return onvif_read_fields(p_node, p_req, g_cap_fields);
}

typedef onvif_Credential CR;
// A name starting with @ refers to an attribute of the node, the others to child elements. The
// bits must match those tested in build_tcr_CredentialInfo and build_tcr_Credential.
static const onvif_field g_cr_fields[] = {
    F_TEXT(CR, "@token", token),
    FB_TEXT(CR, "Description", Description, flags, 0x1),
    F_TEXT(CR, "CredentialHolderReference", CredentialHolderReference),
    FB_TEXT(CR, "ValidFrom", ValidFrom, flags, 0x2),
    FB_TEXT(CR, "ValidTo", ValidTo, flags, 0x4),
    F_END};

// Expects p_req to be zeroed beforehand: the size members serve as the starting index and flags
// are added to, so old values would shift the slots or make absent elements appear present.
int parse_tcr_Credential(XML_NODE *p_node, onvif_Credential *p_req)
{
    if (!p_node)
        return 0;
    onvif_read_fields(p_node, p_req, g_cr_fields);
    // The size is tested before a slot is taken. With twelve elements, the first ten fill slots 0
    // to 9 and the last two are ignored.
    for (XML_NODE *n = xml_node_get(p_node, "CredentialIdentifier"); n && p_req->sizeCredentialIdentifier < 10;
         n = xml_node_next_same(n)) {
        onvif_CredentialIdentifier *ci = &p_req->CredentialIdentifier[p_req->sizeCredentialIdentifier++];
        parse_tcr_CredentialIdentifier(n, ci);
        // Without this mark build_tcr_Credential would treat the slot as free and leave the
        // identifier out.
        ci->used = 1;
    }
    for (XML_NODE *n = xml_node_get(p_node, "CredentialAccessProfile"); n && p_req->sizeCredentialAccessProfile < 10;
         n = xml_node_next_same(n)) {
        onvif_CredentialAccessProfile *ap = &p_req->CredentialAccessProfile[p_req->sizeCredentialAccessProfile++];
        parse_tcr_CredentialAccessProfile(n, ap);
        // Added with OR so the date bits just read survive: a profile with only ValidTo goes from
        // 0x4 to 0x5.
        ap->flags |= 0x1;
    }
    for (XML_NODE *n = xml_node_get(p_node, "Attribute"); n && p_req->sizeAttribute < 10; n = xml_node_next_same(n)) {
        onvif_CredentialAttribute *a = &p_req->Attribute[p_req->sizeAttribute++];
        rd_text(n, "@Name", a->Name, sizeof(a->Name));
        // The result of rd_text decides the bit, so an attribute without a Value is later written
        // with its Name alone.
        if (rd_text(n, "@Value", a->Value, sizeof(a->Value)))
            a->flags |= 0x2;
    }
    return 0;
}

typedef onvif_CredentialState CS;
// The presence of AntipassbackState is recorded apart from its content, and the path with a slash
// then reaches the child inside it.
static const onvif_field g_cs_fields[] = {
    F_BOOL(CS, "Enabled", Enabled),
    FB_TEXT(CS, "Reason", Reason, flags, 0x1),
    FB_PRESENT(CS, "AntipassbackState", flags, 0x2),
    F_BOOL(CS, "AntipassbackState/AntipassbackViolated", AntipassbackViolated),
    F_END};

int parse_tcr_CredentialState(XML_NODE *p_node, onvif_CredentialState *p_req)
{
    return onvif_read_fields(p_node, p_req, g_cs_fields);
}

// Appends to whatever *pp_head already holds, so it must be null or a valid list on entry. The
// caller owns the nodes and releases them with onvif_free_CredentialIdentifierItems.
int parse_tcr_CredentialIdentifierItem(XML_NODE *p_node, onvif_CredentialIdentifierItem **pp_head)
{
    // No limit of ten applies here, since entries are linked and not stored in fixed slots.
    for (XML_NODE *n = p_node ? xml_node_get(p_node, "Identifier") : nullptr; n; n = xml_node_next_same(n)) {
        auto *item = (onvif_CredentialIdentifierItem *)onvif_node_alloc(sizeof(onvif_CredentialIdentifierItem));
        // A failed allocation drops this identifier and moves on to the next; the return value is
        // still 0.
        if (!item)
            continue;
        // If Type is missing, the lookup result is passed on as it is, so the table reader has to
        // accept a null node.
        parse_tcr_CredentialIdentifierType(xml_node_get(n, "Type"), &item->Type);
        rd_text(n, "Value", item->Value, sizeof(item->Value));
        onvif_list_append(pp_head, item);
    }
    return 0;
}

typedef onvif_GetWhitelist GW;
// Every field is optional and has its own bit, so a Limit of 0 can be told from no Limit. A
// request with just Limit and Value ends up with flags 0x11.
static const onvif_field g_gw_fields[] = {
    FB_INT(GW, "Limit", Limit, flags, 0x1),
    FB_TEXT(GW, "StartReference", StartReference, flags, 0x2),
    FB_TEXT(GW, "IdentifierType", IdentifierType, flags, 0x4),
    FB_TEXT(GW, "FormatType", FormatType, flags, 0x8),
    FB_TEXT(GW, "Value", Value, flags, 0x10),
    F_END};

int parse_tcr_GetWhitelist(XML_NODE *p_node, onvif_GetWhitelist *p_req)
{
    return onvif_read_fields(p_node, p_req, g_gw_fields);
}
