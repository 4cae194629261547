// Back-ends of the credential service.

#include "onvif/core/onvif_credential_be.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "foundation/str_util.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

// Answers queries on the credential records and on the white and black identifier lists held in
// g_onvif_cfg, and changes them. A credential query pairs a header template (selection by tokens
// or paging by reference) with a take function that copies out either the short information or the
// whole record. SetCredential finds or adds a node, passes it through onvif_tcr_store, and then
// raises events from the stored data. The two identifier queries share identifier_page, which
// pages by position and returns heap copies. The add and remove functions for identifiers work on
// whichever list the caller passes.
const onvif_CredentialCapabilities &caps() { return g_onvif_cfg.model.capabilities.credential; }

// Byte distance from the start of a list node to its token. The paging helpers see nodes only as
// untyped pointers and reach the token through this offset.
const size_t k_token_off = offsetof(onvif_CredentialNode, Credential) + offsetof(onvif_Credential, token);

onvif_CredentialInfo info_of(const onvif_Credential &c)
{
    onvif_CredentialInfo i;
    memset(&i, 0, sizeof(i));
    // Only the low three bits pass into the short form: flags of 0xD become 0x5.
    i.flags = c.flags & 0x7;
    str_copy(i.token, c.token);
    str_copy(i.Description, c.Description);
    str_copy(i.CredentialHolderReference, c.CredentialHolderReference);
    str_copy(i.ValidFrom, c.ValidFrom);
    str_copy(i.ValidTo, c.ValidTo);
    return i;
}

void take_info(const void *node, onvif_info_page<onvif_CredentialInfo> *out)
{
    out->items.push_back(info_of(static_cast<const onvif_CredentialNode *>(node)->Credential));
}

void take_whole(const void *node, onvif_info_page<onvif_Credential> *out)
{
    out->items.push_back(static_cast<const onvif_CredentialNode *>(node)->Credential);
}

// Equality takes the type name, the format type and the value together, with case significant. The
// next link plays no part, so entries of different lists can be compared.
bool same_item(const onvif_CredentialIdentifierItem *a, const onvif_CredentialIdentifierItem *b)
{
    return strcmp(a->Type.Name, b->Type.Name) == 0 && strcmp(a->Type.FormatType, b->Type.FormatType) == 0 &&
           strcmp(a->Value, b->Value) == 0;
}

// A filter whose flag bit is clear accepts every entry, and those given must all match. With flags
// 0x14 the type name and the value are compared while the format type is ignored.
bool passes(const onvif_GetWhitelist *q, const onvif_CredentialIdentifierItem *e)
{
    return (!(q->flags & 0x4) || strcmp(q->IdentifierType, e->Type.Name) == 0) &&
           (!(q->flags & 0x8) || strcmp(q->FormatType, e->Type.FormatType) == 0) &&
           (!(q->flags & 0x10) || strcmp(q->Value, e->Value) == 0);
}

// Paging by position with the filters that are given; the page holds
// copies of the entries.
int identifier_page(const onvif_CredentialIdentifierItem *list, const onvif_GetWhitelist *q,
                    onvif_CredentialIdentifierPage *out)
{
    memset(out, 0, sizeof(*out));
    onvif_page_request req;
    memset(&req, 0, sizeof(req));
    // Only the two low bits belong to the paging request. Bits 0x4 to 0x10 select the filters and
    // are read by passes() from q itself.
    req.flags = q->flags & 0x3;
    req.Limit = q->Limit;
    str_copy(req.StartReference, q->StartReference);
    onvif_CredentialIdentifierItem *head = nullptr;
    auto pass = [q](const void *n) { return passes(q, static_cast<const onvif_CredentialIdentifierItem *>(n)); };
    auto take = [&head](const void *n) {
        // A copy that cannot be made is missing from the reply; the entry still counts.
        if (auto *copy = (onvif_CredentialIdentifierItem *)malloc(sizeof(onvif_CredentialIdentifierItem))) {
            *copy = *static_cast<const onvif_CredentialIdentifierItem *>(n);
            // The struct copy also brought along the link into the device's own list. Left in
            // place, it would chain live entries behind the copy, and freeing the page would then
            // free them too.
            copy->next = nullptr;
            onvif_list_append(&head, copy);
        }
        return 0;
    };
    onvif_page_by_position(list, &req, pass, take, &out->flags, 0x1, out->NextStartReference,
                           sizeof(out->NextStartReference));
    // From here the copies belong to the page, and the caller has to free them.
    out->head = head;
    return 0;
}

} // namespace

void onvif_tcr_GetCredentialInfo(const onvif_TokenList *tokens, onvif_info_page<onvif_CredentialInfo> *out)
{
    onvif_info_page_select(g_onvif_cfg.Credentials, k_token_off, tokens, out, take_info);
}

int onvif_tcr_GetCredentialInfoList(const onvif_page_request *req, onvif_info_page<onvif_CredentialInfo> *out)
{
    // If the start reference is refused, the error comes back with the page already emptied, so no
    // items of an earlier call remain in out.
    return onvif_info_page_fill(g_onvif_cfg.Credentials, k_token_off, req, out, take_info);
}

void onvif_tcr_GetCredentials(const onvif_TokenList *tokens, onvif_info_page<onvif_Credential> *out)
{
    onvif_info_page_select(g_onvif_cfg.Credentials, k_token_off, tokens, out, take_whole);
}

int onvif_tcr_GetCredentialList(const onvif_page_request *req, onvif_info_page<onvif_Credential> *out)
{
    return onvif_info_page_fill(g_onvif_cfg.Credentials, k_token_off, req, out, take_whole);
}

// The comparison is strict because it asks about one more record: with MaxCredentials 100, a count
// of 99 gives 1 and a count of 100 gives 0.
int onvif_tcr_credential_room()
{
    return onvif_list_count(g_onvif_cfg.Credentials) < caps().MaxCredentials;
}

int onvif_tcr_check_sizes(int identifiers, int access_profiles)
{
    // Profiles are bound by the announced capability and by the fixed array as well: with 20
    // announced, 11 profiles are still refused because a record has 10 slots. This test comes
    // first, so a request over both limits reports the profile error.
    if (access_profiles > caps().MaxAccessProfilesPerCredential || access_profiles > ONVIF_CREDENTIAL_SLOTS)
        return ONVIF_ERR_MaxAccessProfilesPerCredential;
    if (identifiers > ONVIF_CREDENTIAL_SLOTS)
        return ONVIF_ERR_TooManyItems;
    return 0;
}

// Only the Credential part is overwritten; the node's list link and its State stay as they were,
// so the caller sets State separately.
void onvif_tcr_store(onvif_CredentialNode *node, const onvif_Credential *cred)
{
    node->Credential = *cred;
    onvif_Credential &c = node->Credential;
    // The in-use marks are derived from the counts, whatever cred carried in them. With two
    // identifiers, slots 0 and 1 get used = 1 and slots 2 to 9 get 0. Access profiles below their
    // count keep their other flag bits, while those from the count on lose them all.
    for (int i = 0; i < ONVIF_CREDENTIAL_SLOTS; i++) {
        c.CredentialIdentifier[i].used = i < c.sizeCredentialIdentifier ? 1 : 0;
        if (i < c.sizeCredentialAccessProfile)
            c.CredentialAccessProfile[i].flags |= 0x1;
        else
            c.CredentialAccessProfile[i].flags = 0;
    }
}

int onvif_tcr_SetCredential(const onvif_Credential *cred, const onvif_CredentialState *state)
{
    if (!cred->token[0])
        return ONVIF_ERR_InvalidArgs;
    onvif_CredentialNode *n = onvif_find_Credential(cred->token);
    // Noted before n may be replaced by a new node, because the state event below depends on
    // whether the record was there already.
    bool existed = n != nullptr;
    if (!n) {
        // Room is tested before the add, so a full list gains no node. A failed add is reported
        // with the same error as a full list.
        if (!onvif_tcr_credential_room() || !(n = onvif_add_Credential()))
            return ONVIF_ERR_MaxCredentials;
    }
    onvif_tcr_store(n, cred);
    // State has to be stored before the event call, which reads it back from the node.
    n->State = *state;
    if (existed)
        onvif_tcr_SetCredentialState(n);
    onvif_tcr_ConfigurationEvent(n->Credential.token, false);
    return 0;
}

void onvif_tcr_SetCredentialState(const onvif_CredentialNode *node)
{
    const onvif_CredentialState &s = node->State;
    onvif_event_message *m = onvif_new_event_message(
        "tns1:Credential/State/Enabled", onvif_PropertyOperation_Changed, "CredentialToken", node->Credential.token,
        nullptr, nullptr, "State", s.Enabled ? "true" : "false", "Reason", (s.flags & 0x1) ? s.Reason : "");
    if (!m)
        return;
    // State and Reason already fill both data pairs of the creating call, so ClientUpdated is
    // attached by a second one.
    onvif_event_message_set(m, -1, nullptr, nullptr, nullptr, nullptr, "ClientUpdated", "true", nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr);
    m->Message.UtcTime += 1;
    onvif_put_event(m);
}

void onvif_tcr_ApbViolationEvent(const onvif_CredentialNode *node)
{
    onvif_put_event(onvif_new_event_message("tns1:Credential/State/ApbViolation", onvif_PropertyOperation_Changed,
                                            "CredentialToken", node->Credential.token, nullptr, nullptr,
                                            "ApbViolation", node->State.AntipassbackViolated ? "true" : "false",
                                            "ClientUpdated", "true"));
}

// Takes the token text instead of a node, so a removal can be announced without a record to point
// at.
void onvif_tcr_ConfigurationEvent(const char *token, bool removed)
{
    onvif_put_event(onvif_new_event_message(
        removed ? "tns1:Configuration/Credential/Removed" : "tns1:Configuration/Credential/Changed",
        removed ? onvif_PropertyOperation_Deleted : onvif_PropertyOperation_Changed, "CredentialToken", token,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

int onvif_tcr_GetWhitelist(const onvif_GetWhitelist *req, onvif_CredentialIdentifierPage *out)
{
    return identifier_page(g_onvif_cfg.CredentialWhitelist, req, out);
}

int onvif_tcr_GetBlacklist(const onvif_GetWhitelist *req, onvif_CredentialIdentifierPage *out)
{
    return identifier_page(g_onvif_cfg.CredentialBlacklist, req, out);
}

// All or nothing, and items is given up in both cases: it is either linked into the list or freed,
// so the caller must not touch it afterwards. With max 100 and 98 entries present, two items fit,
// while three are all refused and the list stays unchanged. Duplicates are not looked for.
int onvif_tcr_add_identifiers(onvif_CredentialIdentifierItem **list, onvif_CredentialIdentifierItem *items, int max)
{
    if (onvif_list_count(*list) + onvif_list_count(items) > max) {
        onvif_free_CredentialIdentifierItems(&items);
        return ONVIF_ERR_TooManyItems;
    }
    if (items)
        onvif_list_append(list, items);
    return 0;
}

// The items are only read and stay with the caller. They must not be nodes of the same list, since
// a matching node is freed before the outer loop reads the item's next link. Items without a match
// are passed over.
void onvif_tcr_remove_identifiers(onvif_CredentialIdentifierItem **list, const onvif_CredentialIdentifierItem *items)
{
    for (const onvif_CredentialIdentifierItem *it = items; it; it = it->next) {
        // Walking the address of each link lets the first entry be unlinked in the same way as a
        // later one.
        for (onvif_CredentialIdentifierItem **pp = list; *pp; pp = &(*pp)->next) {
            if (same_item(*pp, it)) {
                onvif_CredentialIdentifierItem *gone = *pp;
                *pp = gone->next;
                free(gone);
                // One item removes one entry, so two equal entries need the item twice.
                break;
            }
        }
    }
}
