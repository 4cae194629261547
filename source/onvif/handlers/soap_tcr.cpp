// The credential service: credentials with their identifiers, access
// profiles and state, and the white and black lists of identifiers. All of
// it is records of the device model (onvif_credential_be.h); nothing reads
// a card.

#include <cstring>
#include <memory>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_credential_be.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_rules_fields.h"
#include "onvif/schema/onvif_schema_credential.h"

namespace {

// The credential a single-token field of the operation names (null: none).
onvif_CredentialNode *credential_of(XML_NODE *body, const char *op, const char *field)
{
    // A failed field read and a token that matches no credential both end as null, so the callers
    // below answer NotFound for either case.
    char token[100];
    return soap_op_field(body, op, field, token) ? onvif_find_Credential(token) : nullptr;
}

// The Credential element of op read whole, with its run lengths checked
// against what one credential holds.
int read_credential(XML_NODE *node, onvif_Credential *c)
{
    // Zeroed first, so that a field the parser does not fill reads as empty. CreateCredential
    // depends on this when it takes an empty token to mean that none was sent.
    memset(c, 0, sizeof(*c));
    parse_tcr_Credential(node, c);
    // The counts come from the request's XML, because the struct has a fixed number of slots and
    // could not show that more elements were sent. The parse has already run, so c is filled in
    // even when a nonzero code is returned.
    return onvif_tcr_check_sizes(soap_run_length(node, "CredentialIdentifier"),
                                 soap_run_length(node, "CredentialAccessProfile"));
}

int soap_tcr_GetServiceCapabilities(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    // The writer receives the service id by pointer. The door control service uses the same writer
    // with its own id.
    static const int svc = ONVIF_SVC_CREDENTIAL;
    return soap_reply(cln, msg, header, 0, build_GetServiceCapabilities_rly, &svc);
}

int soap_tcr_GetCredentialInfo(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // The template argument, the query and the writer have to agree on one result type. All
    // writers share one function type, so a mismatched writer would still compile.
    return soap_page_by_tokens<onvif_CredentialInfoList>(SOAP_PASS, onvif_tcr_GetCredentialInfo, "GetCredentialInfo",
                                                         build_tcr_GetCredentialInfo_rly);
}

int soap_tcr_GetCredentialInfoList(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_page<onvif_CredentialInfoList>(SOAP_PASS, onvif_tcr_GetCredentialInfoList, "GetCredentialInfoList",
                                               build_tcr_GetCredentialInfoList_rly);
}

int soap_tcr_GetCredentials(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_page_by_tokens<onvif_CredentialList>(SOAP_PASS, onvif_tcr_GetCredentials, "GetCredentials",
                                                     build_tcr_GetCredentials_rly);
}

int soap_tcr_GetCredentialList(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_page<onvif_CredentialList>(SOAP_PASS, onvif_tcr_GetCredentialList, "GetCredentialList",
                                           build_tcr_GetCredentialList_rly);
}

int soap_tcr_CreateCredential(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    XML_NODE *op = soap_op_node(body, "CreateCredential");
    auto cred = std::make_unique<onvif_Credential>();
    onvif_CredentialState state{};
    int code = read_credential(op ? xml_node_get(op, "Credential") : nullptr, cred.get());
    parse_tcr_CredentialState(op ? xml_node_get(op, "State") : nullptr, &state);
    onvif_CredentialNode *n = nullptr;
    // The device gives out the token, so a request that brings its own is refused. A size error
    // found earlier is kept.
    if (!code && cred->token[0])
        code = ONVIF_ERR_InvalidArgVal;
    // The order matters: the node is added only after the other checks have passed, so a refused
    // request leaves no empty credential behind. A failed add gives the same code as a full store.
    if (!code && (!onvif_tcr_credential_room() || !(n = onvif_add_Credential())))
        code = ONVIF_ERR_MaxCredentials;
    if (!code) {
        // The copy goes from the new node into cred, whose token is empty here, so that both carry
        // the same token when cred is stored over the node.
        str_copy(cred->token, n->Credential.token);
        onvif_tcr_store(n, cred.get());
        // The store is handed just the credential, so the state is set separately. Both are in
        // place before the event goes out.
        n->State = state;
        onvif_tcr_ConfigurationEvent(n->Credential.token, false);
    }
    // On every error path n is still null, and the writer then gets an empty token.
    return soap_reply(cln, msg, header, code, build_tcr_CreateCredential_rly, n ? n->Credential.token : "");
}

int soap_tcr_ModifyCredential(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    XML_NODE *op = soap_op_node(body, "ModifyCredential");
    auto cred = std::make_unique<onvif_Credential>();
    int code = read_credential(op ? xml_node_get(op, "Credential") : nullptr, cred.get());
    // The lookup also runs after a failed size check, so an unknown token is answered with
    // NotFound rather than with the size error. Past this test, a zero code implies that n is not
    // null.
    onvif_CredentialNode *n = onvif_find_Credential(cred->token);
    if (!n)
        code = ONVIF_ERR_NotFound;
    if (!code) {
        onvif_tcr_store(n, cred.get());
        onvif_tcr_ConfigurationEvent(n->Credential.token, false);
    }
    return soap_reply(cln, msg, header, code, build_tcr_ModifyCredential_rly);
}

int soap_tcr_DeleteCredential(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_CredentialNode *n = credential_of(body, "DeleteCredential", "Token");
    if (n) {
        // Raised before the node is unlinked and freed, because the event takes its token from the
        // node's own memory. The true marks a removal; the create and change paths pass false.
        onvif_tcr_ConfigurationEvent(n->Credential.token, true);
        // pp points at the link that leads to a node, either the list head or the previous node's
        // next, so the first node needs no special case. With A, B, C and B to be deleted, pp
        // stops at A's next, which then receives C.
        for (onvif_CredentialNode **pp = &g_onvif_cfg.Credentials; *pp; pp = &(*pp)->next) {
            if (*pp == n) {
                *pp = n->next;
                // From here on n serves just as a found mark for the reply code and must not be
                // dereferenced.
                free(n);
                break;
            }
        }
    }
    return soap_reply(cln, msg, header, n ? 0 : ONVIF_ERR_NotFound, build_tcr_DeleteCredential_rly);
}

int soap_tcr_GetCredentialState(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_CredentialNode *n = credential_of(body, "GetCredentialState", "Token");
    // The writer gets a pointer into the node itself, or null together with NotFound.
    return soap_reply(cln, msg, header, n ? 0 : ONVIF_ERR_NotFound, build_tcr_GetCredentialState_rly,
                      n ? &n->State : nullptr);
}

// Common body of EnableCredential and DisableCredential. The op string selects the request element
// that both Token and Reason are read from, so it has to match the operation being served.
int set_enabled(SOAP_ARGS, const char *op, int enabled, soap_build_fn writer)
{
    onvif_CredentialNode *n = credential_of(body, op, "Token");
    if (n) {
        n->State.Enabled = enabled;
        char reason[100];
        // Bit 0x1 marks Reason as present. When no Reason can be read, the old text and its bit
        // stay: a credential disabled with "lost" and then enabled without a reason still carries
        // "lost".
        if (soap_op_field(body, op, "Reason", reason)) {
            str_copy(n->State.Reason, reason);
            n->State.flags |= 0x1;
        }
        // Called last, so that it works on a node that already has the new Enabled and Reason.
        onvif_tcr_SetCredentialState(n);
    }
    return soap_reply(cln, msg, header, n ? 0 : ONVIF_ERR_NotFound, writer);
}

int soap_tcr_EnableCredential(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return set_enabled(SOAP_PASS, "EnableCredential", 1, build_tcr_EnableCredential_rly);
}

int soap_tcr_DisableCredential(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return set_enabled(SOAP_PASS, "DisableCredential", 0, build_tcr_DisableCredential_rly);
}

int soap_tcr_SetCredential(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    XML_NODE *op = soap_op_node(body, "SetCredential");
    // Both parts sit one level deeper than in CreateCredential, and the state element is named
    // CredentialState here, not State.
    XML_NODE *data = op ? xml_node_get(op, "CredentialData") : nullptr;
    auto cred = std::make_unique<onvif_Credential>();
    onvif_CredentialState state{};
    int code = read_credential(data ? xml_node_get(data, "Credential") : nullptr, cred.get());
    parse_tcr_CredentialState(data ? xml_node_get(data, "CredentialState") : nullptr, &state);
    // Unlike ModifyCredential, this handler does not look the token up itself; the code returned
    // here goes straight into the reply.
    if (!code)
        code = onvif_tcr_SetCredential(cred.get(), &state);
    return soap_reply(cln, msg, header, code, build_tcr_SetCredential_rly);
}

int soap_tcr_ResetAntipassbackViolation(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_CredentialNode *n = credential_of(body, "ResetAntipassbackViolation", "CredentialToken");
    if (n) {
        // Bit 0x2 tells whether the state carries AntipassbackViolated at all. Without it the
        // field is left alone, yet the event is raised in both cases.
        if (n->State.flags & 0x2)
            n->State.AntipassbackViolated = 0;
        onvif_tcr_ApbViolationEvent(n);
    }
    return soap_reply(cln, msg, header, n ? 0 : ONVIF_ERR_NotFound, build_tcr_ResetAntipassbackViolation_rly);
}

int soap_tcr_GetSupportedFormatTypes(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    static const onvif_FormatTypeInfo types[] = {{"GUID", "test"}, {"CHUID", "test1"}};
    // The 2 is a hand-written count and must follow the entries of types. Since l is static and
    // keeps a pointer to types, types has to be static too.
    static const onvif_FormatTypeInfoList l{2, types};
    return soap_reply(cln, msg, header, 0, build_tcr_GetSupportedFormatTypes_rly, &l);
}

int soap_tcr_GetCredentialIdentifiers(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_CredentialNode *n = credential_of(body, "GetCredentialIdentifiers", "CredentialToken");
    std::vector<onvif_CredentialIdentifier> used;
    // Deleting clears a slot in place, so used slots can have gaps between them and all slots are
    // scanned. Slots marked 1, 0, 1 give a list of two. With no credential the loop does not run
    // and the list is empty.
    for (int i = 0; n && i < ONVIF_CREDENTIAL_SLOTS; i++)
        if (n->Credential.CredentialIdentifier[i].used)
            used.push_back(n->Credential.CredentialIdentifier[i]);
    // l borrows the vector's storage, so used must stay alive and unchanged until the reply has
    // been built.
    onvif_CredentialIdentifierList l{(int)used.size(), used.data()};
    return soap_reply(cln, msg, header, n ? 0 : ONVIF_ERR_NotFound, build_tcr_GetCredentialIdentifiers_rly, &l);
}

int soap_tcr_SetCredentialIdentifier(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    XML_NODE *op = soap_op_node(body, "SetCredentialIdentifier");
    onvif_CredentialNode *n = credential_of(body, "SetCredentialIdentifier", "CredentialToken");
    auto id = std::make_unique<onvif_CredentialIdentifier>();
    parse_tcr_CredentialIdentifier(op ? xml_node_get(op, "CredentialIdentifier") : nullptr, id.get());
    int code = n ? 0 : ONVIF_ERR_NotFound;
    onvif_CredentialIdentifier *slot = nullptr;
    // This pass looks for a slot with the same type name, which is then overwritten with the count
    // unchanged. It has to come before the search for a free slot; otherwise a second identifier
    // of the same type could be stored.
    for (int i = 0; n && i < ONVIF_CREDENTIAL_SLOTS && !slot; i++) {
        onvif_CredentialIdentifier &s = n->Credential.CredentialIdentifier[i];
        if (s.used && strcmp(s.Type.Name, id->Type.Name) == 0)
            slot = &s;
    }
    for (int i = 0; n && i < ONVIF_CREDENTIAL_SLOTS && !slot; i++) {
        if (!n->Credential.CredentialIdentifier[i].used) {
            slot = &n->Credential.CredentialIdentifier[i];
            // The count grows only when a free slot is taken. DeleteCredentialIdentifier relies on
            // it to recognise the last identifier.
            n->Credential.sizeCredentialIdentifier++;
        }
    }
    if (n && !slot)
        code = ONVIF_ERR_TooManyItems;   // every slot holds another type
    if (slot) {
        *slot = *id;
        // Set after the copy, which has just overwritten the mark with whatever the parsed
        // identifier held.
        slot->used = 1;
        onvif_tcr_ConfigurationEvent(n->Credential.token, false);
    }
    return soap_reply(cln, msg, header, code, build_tcr_SetCredentialIdentifier_rly);
}

int soap_tcr_DeleteCredentialIdentifier(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_CredentialNode *n = credential_of(body, "DeleteCredentialIdentifier", "CredentialToken");
    char type[100];
    soap_op_field(body, "DeleteCredentialIdentifier", "CredentialIdentifierTypeName", type);
    int code = n ? 0 : ONVIF_ERR_NotFound;
    for (int i = 0; n && i < ONVIF_CREDENTIAL_SLOTS; i++) {
        onvif_CredentialIdentifier &s = n->Credential.CredentialIdentifier[i];
        if (!s.used || strcmp(s.Type.Name, type) != 0)
            continue;
        // A credential keeps at least one identifier. With two, a delete brings the count to 1;
        // the next matching delete finds 1 <= 1 and is refused, leaving the slot as it was.
        if (n->Credential.sizeCredentialIdentifier <= 1) {
            code = ONVIF_ERR_MinIdentifiersPerCredential;
            break;
        }
        n->Credential.sizeCredentialIdentifier--;
        // This only marks the slot as free. Its old contents stay until another identifier is
        // copied over them, so readers must test used first.
        s.used = 0;
        onvif_tcr_ConfigurationEvent(n->Credential.token, false);
    }
    return soap_reply(cln, msg, header, code, build_tcr_DeleteCredentialIdentifier_rly);
}

int soap_tcr_GetCredentialAccessProfiles(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_CredentialNode *n = credential_of(body, "GetCredentialAccessProfiles", "CredentialToken");
    std::vector<onvif_CredentialAccessProfile> used;
    // Bit 0x1 of flags is the in-use mark of an access profile slot, the counterpart of used in an
    // identifier.
    for (int i = 0; n && i < ONVIF_CREDENTIAL_SLOTS; i++)
        if (n->Credential.CredentialAccessProfile[i].flags & 0x1)
            used.push_back(n->Credential.CredentialAccessProfile[i]);
    onvif_CredentialAccessProfileList l{(int)used.size(), used.data()};
    return soap_reply(cln, msg, header, n ? 0 : ONVIF_ERR_NotFound, build_tcr_GetCredentialAccessProfiles_rly, &l);
}

// Stores one access profile in the credential: over the slot holding its
// token, else in the first free slot. false when no slot is left.
bool put_access_profile(onvif_Credential *c, const onvif_CredentialAccessProfile *ap)
{
    onvif_CredentialAccessProfile *slot = nullptr;
    for (int i = 0; i < ONVIF_CREDENTIAL_SLOTS && !slot; i++)
        if ((c->CredentialAccessProfile[i].flags & 0x1) &&
            strcmp(c->CredentialAccessProfile[i].AccessProfileToken, ap->AccessProfileToken) == 0)
            slot = &c->CredentialAccessProfile[i];
    for (int i = 0; i < ONVIF_CREDENTIAL_SLOTS && !slot; i++) {
        if (!(c->CredentialAccessProfile[i].flags & 0x1)) {
            // The announced maximum applies to new tokens only. With a maximum of 2 and two
            // profiles stored, a third token is refused even if slots are free, while a token
            // already held was matched by the first loop and is simply replaced.
            if (c->sizeCredentialAccessProfile >= g_onvif_cfg.model.capabilities.credential.MaxAccessProfilesPerCredential)
                return false;
            slot = &c->CredentialAccessProfile[i];
            c->sizeCredentialAccessProfile++;
        }
    }
    if (!slot)
        return false;
    *slot = *ap;
    // Set after the copy, because the flags of *ap replace those of the slot.
    slot->flags |= 0x1;
    return true;
}

int soap_tcr_SetCredentialAccessProfiles(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    XML_NODE *op = soap_op_node(body, "SetCredentialAccessProfiles");
    onvif_CredentialNode *n = credential_of(body, "SetCredentialAccessProfiles", "CredentialToken");
    int code = n ? 0 : ONVIF_ERR_NotFound;
    // Worked on a copy, so that a run the credential cannot hold changes nothing.
    auto work = std::make_unique<onvif_Credential>();
    int stored = 0;
    // The copy starts from the present profiles, so the request adds or replaces but does not
    // remove. A credential with A and B that is sent B and C ends with A, B and C, if the limit
    // allows three.
    if (n) {
        *work = n->Credential;
        for (XML_NODE *c = op ? xml_node_get(op, "CredentialAccessProfile") : nullptr; c && !code;
             c = xml_node_next_same(c)) {
            onvif_CredentialAccessProfile ap{};
            parse_tcr_CredentialAccessProfile(c, &ap);
            // The first refusal ends the loop through its !code test. stored has then counted the
            // refused profile as well, which does no harm because it is read only when code is 0.
            if (!put_access_profile(work.get(), &ap))
                code = ONVIF_ERR_MaxAccessProfilesPerCredential;
            stored++;
        }
    }
    if (n && !code) {
        n->Credential = *work;
        // One event goes out for each profile in the request, after the new credential is in
        // place.
        for (int i = 0; i < stored; i++)
            onvif_tcr_ConfigurationEvent(n->Credential.token, false);
    }
    return soap_reply(cln, msg, header, code, build_tcr_SetCredentialAccessProfiles_rly);
}

int soap_tcr_DeleteCredentialAccessProfiles(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    XML_NODE *op = soap_op_node(body, "DeleteCredentialAccessProfiles");
    onvif_CredentialNode *n = credential_of(body, "DeleteCredentialAccessProfiles", "CredentialToken");
    char tokens[10][100];
    // 100 and 10 repeat the dimensions of tokens and must change together with them.
    int count = op ? rd_text_list(op, "AccessProfileToken", &tokens[0][0], 100, 10) : 0;
    // A token that no slot holds is passed over without an error; the reply code depends only on
    // whether the credential was found.
    for (int t = 0; n && t < count; t++) {
        for (int i = 0; i < ONVIF_CREDENTIAL_SLOTS; i++) {
            onvif_CredentialAccessProfile &s = n->Credential.CredentialAccessProfile[i];
            if ((s.flags & 0x1) && strcmp(s.AccessProfileToken, tokens[t]) == 0) {
                // Clears the in-use bit along with the other flags, so the slot becomes free for
                // put_access_profile. The count must drop with it, as that function checks it
                // against the maximum.
                s.flags = 0;
                n->Credential.sizeCredentialAccessProfile--;
                onvif_tcr_ConfigurationEvent(n->Credential.token, false);
            }
        }
    }
    return soap_reply(cln, msg, header, n ? 0 : ONVIF_ERR_NotFound, build_tcr_DeleteCredentialAccessProfiles_rly);
}

/* White and black lists ------------------------------------------------- */

struct id_list {
    const char *op;              // "Whitelist" or "Blacklist"
    // The address of the model's head pointer, so that adding and removing can change the head
    // itself.
    onvif_CredentialIdentifierItem **head;
    // Both lists share the request type of the whitelist, which lets get_list parse either request
    // with the same function.
    int (*query)(const onvif_GetWhitelist *, onvif_CredentialIdentifierPage *);
    int max;                     // announced size
    soap_build_fn get, add, remove, del;
};

// Built anew for each request, so max follows the capability's current value. The initialisers are
// positional and must keep the field order of id_list.
id_list whitelist()
{
    const onvif_CredentialCapabilities &c = g_onvif_cfg.model.capabilities.credential;
    return {"Whitelist", &g_onvif_cfg.CredentialWhitelist, onvif_tcr_GetWhitelist, c.MaxWhitelistedItems,
            build_tcr_GetWhitelist_rly, build_tcr_AddToWhitelist_rly, build_tcr_RemoveFromWhitelist_rly,
            build_tcr_DeleteWhitelist_rly};
}

id_list blacklist()
{
    const onvif_CredentialCapabilities &c = g_onvif_cfg.model.capabilities.credential;
    return {"Blacklist", &g_onvif_cfg.CredentialBlacklist, onvif_tcr_GetBlacklist, c.MaxBlacklistedItems,
            build_tcr_GetBlacklist_rly, build_tcr_AddToBlacklist_rly, build_tcr_RemoveFromBlacklist_rly,
            build_tcr_DeleteBlacklist_rly};
}

// Joins verb and list name into the request element's name: "RemoveFrom" and "Blacklist" give
// "RemoveFromBlacklist".
std::string op_name(const char *verb, const id_list &l) { return std::string(verb) + l.op; }

int get_list(SOAP_ARGS, const id_list &l)
{
    onvif_GetWhitelist q;
    memset(&q, 0, sizeof(q));
    // The temporary string from op_name lives until the end of this statement, so its c_str() is
    // valid for the call. Keeping the pointer in a variable would leave it dangling.
    parse_tcr_GetWhitelist(soap_op_node(body, op_name("Get", l).c_str()), &q);
    onvif_CredentialIdentifierPage page;
    int code = l.query(&q, &page);
    // The reply is built before the page's items are freed, because the writer reads them through
    // page.
    int r = soap_reply(cln, msg, header, code, l.get, &page);
    auto *head = const_cast<onvif_CredentialIdentifierItem *>(page.head);
    onvif_free_CredentialIdentifierItems(&head);
    return r;
}

int add_to_list(SOAP_ARGS, const id_list &l)
{
    onvif_CredentialIdentifierItem *items = nullptr;
    parse_tcr_CredentialIdentifierItem(soap_op_node(body, op_name("AddTo", l).c_str()), &items);
    // The model's list is changed through l.head, and l.max passes on the announced size as the
    // limit.
    int code = onvif_tcr_add_identifiers(l.head, items, l.max);
    return soap_reply(cln, msg, header, code, l.add);
}

int remove_from_list(SOAP_ARGS, const id_list &l)
{
    onvif_CredentialIdentifierItem *items = nullptr;
    parse_tcr_CredentialIdentifierItem(soap_op_node(body, op_name("RemoveFrom", l).c_str()), &items);
    onvif_tcr_remove_identifiers(l.head, items);
    // The parsed items serve only to name what is to be removed. They belong to this function and
    // are freed once the removal is done.
    onvif_free_CredentialIdentifierItems(&items);
    return soap_reply(cln, msg, header, 0, l.remove);
}

int delete_list(SOAP_ARGS, const id_list &l)
{
    (void)body;
    // This passes the model's own list, whereas get_list and remove_from_list free a local one.
    onvif_free_CredentialIdentifierItems(l.head);
    return soap_reply(cln, msg, header, 0, l.del);
}

// In these eight handlers the id_list is a temporary that lives until the call returns, so the
// helpers may use the reference but must not keep it.
int soap_tcr_GetWhitelist(SOAP_ARGS) { SOAP_LOG_ENTRY(); return get_list(SOAP_PASS, whitelist()); }
int soap_tcr_AddToWhitelist(SOAP_ARGS) { SOAP_LOG_ENTRY(); return add_to_list(SOAP_PASS, whitelist()); }
int soap_tcr_RemoveFromWhitelist(SOAP_ARGS) { SOAP_LOG_ENTRY(); return remove_from_list(SOAP_PASS, whitelist()); }
int soap_tcr_DeleteWhitelist(SOAP_ARGS) { SOAP_LOG_ENTRY(); return delete_list(SOAP_PASS, whitelist()); }
int soap_tcr_GetBlacklist(SOAP_ARGS) { SOAP_LOG_ENTRY(); return get_list(SOAP_PASS, blacklist()); }
int soap_tcr_AddToBlacklist(SOAP_ARGS) { SOAP_LOG_ENTRY(); return add_to_list(SOAP_PASS, blacklist()); }
int soap_tcr_RemoveFromBlacklist(SOAP_ARGS) { SOAP_LOG_ENTRY(); return remove_from_list(SOAP_PASS, blacklist()); }
int soap_tcr_DeleteBlacklist(SOAP_ARGS) { SOAP_LOG_ENTRY(); return delete_list(SOAP_PASS, blacklist()); }

} // namespace

// The handlers have internal linkage, so other source files reach them through this table. It
// carries no count: SOAP_OP_END marks the end and has to stay last. A new operation needs its row
// here.
const soap_op soap_tcr_ops[] = {
    {"GetServiceCapabilities", soap_tcr_GetServiceCapabilities, 0},
    {"GetCredentialInfo", soap_tcr_GetCredentialInfo, 0},
    {"GetCredentialInfoList", soap_tcr_GetCredentialInfoList, 0},
    {"GetCredentials", soap_tcr_GetCredentials, 0},
    {"GetCredentialList", soap_tcr_GetCredentialList, 0},
    {"CreateCredential", soap_tcr_CreateCredential, 0},
    {"ModifyCredential", soap_tcr_ModifyCredential, 0},
    {"DeleteCredential", soap_tcr_DeleteCredential, 0},
    {"GetCredentialState", soap_tcr_GetCredentialState, 0},
    {"EnableCredential", soap_tcr_EnableCredential, 0},
    {"DisableCredential", soap_tcr_DisableCredential, 0},
    {"SetCredential", soap_tcr_SetCredential, 0},
    {"ResetAntipassbackViolation", soap_tcr_ResetAntipassbackViolation, 0},
    {"GetSupportedFormatTypes", soap_tcr_GetSupportedFormatTypes, 0},
    {"GetCredentialIdentifiers", soap_tcr_GetCredentialIdentifiers, 0},
    {"SetCredentialIdentifier", soap_tcr_SetCredentialIdentifier, 0},
    {"DeleteCredentialIdentifier", soap_tcr_DeleteCredentialIdentifier, 0},
    {"GetCredentialAccessProfiles", soap_tcr_GetCredentialAccessProfiles, 0},
    {"SetCredentialAccessProfiles", soap_tcr_SetCredentialAccessProfiles, 0},
    {"DeleteCredentialAccessProfiles", soap_tcr_DeleteCredentialAccessProfiles, 0},
    {"GetWhitelist", soap_tcr_GetWhitelist, 0},
    {"AddToWhitelist", soap_tcr_AddToWhitelist, 0},
    {"RemoveFromWhitelist", soap_tcr_RemoveFromWhitelist, 0},
    {"DeleteWhitelist", soap_tcr_DeleteWhitelist, 0},
    {"GetBlacklist", soap_tcr_GetBlacklist, 0},
    {"AddToBlacklist", soap_tcr_AddToBlacklist, 0},
    {"RemoveFromBlacklist", soap_tcr_RemoveFromBlacklist, 0},
    {"DeleteBlacklist", soap_tcr_DeleteBlacklist, 0},
    SOAP_OP_END};
