#pragma once
// Back-ends of the credential service: credential information by tokens and
// by pages, SetCredential, the credential state event and the white-list
// and black-list queries. Everything runs on the ONVIF task; results are 0
// or a negative device error code.

#include <cstdint>
#include <vector>

#include "onvif/core/onvif_access_paging.h"
#include "onvif/core/onvif_device.h"

enum {
    ONVIF_ERR_MaxAccessProfilesPerCredential = -4000,
    ONVIF_ERR_MaxCredentials = -3990,
    ONVIF_ERR_MinIdentifiersPerCredential = -3988,
};

// Identifier and access-profile slots of one credential.
#define ONVIF_CREDENTIAL_SLOTS 10

// The continuation of a page: NextStartReference when flags bit 0.
struct onvif_page_next {
    uint32_t flags;
    char     NextStartReference[100];
};

// A page or selection of items: NextStartReference (pages only) and copies
// of the items.
template <class T>
struct onvif_info_page {
    onvif_page_next next;
    std::vector<T>  items;
};

// One page of a list by reference, at most ONVIF_AC_MAX_LIMIT items, each
// node handed to take(node, out).
template <class T, class Take>
int onvif_info_page_fill(const void *head, size_t token_off, const onvif_page_request *req, onvif_info_page<T> *out,
                         Take take)
{
    out->next = onvif_page_next{};
    out->items.clear();
    onvif_page_span span;
    if (int err = onvif_page_by_reference(head, token_off, req, ONVIF_AC_MAX_LIMIT, &span))
        return err;
    const void *n = span.first;
    for (int i = 0; i < span.count && n; i++, n = *(const void *const *)n)
        take(n, out);
    onvif_page_next_reference(&span, token_off, &out->next.flags, 0x1, out->next.NextStartReference,
                              sizeof(out->next.NextStartReference));
    return 0;
}

// The nodes the tokens name, in request order, at most ONVIF_AC_MAX_LIMIT.
template <class T, class Take>
void onvif_info_page_select(const void *head, size_t token_off, const onvif_TokenList *tokens,
                            onvif_info_page<T> *out, Take take)
{
    out->next = onvif_page_next{};
    out->items.clear();
    const void *nodes[ONVIF_AC_MAX_LIMIT];
    int n = onvif_select_by_tokens(tokens, head, token_off, nodes, ONVIF_AC_MAX_LIMIT);
    for (int i = 0; i < n; i++)
        take(nodes[i], out);
}

void onvif_tcr_GetCredentialInfo(const onvif_TokenList *tokens, onvif_info_page<onvif_CredentialInfo> *out);
int onvif_tcr_GetCredentialInfoList(const onvif_page_request *req, onvif_info_page<onvif_CredentialInfo> *out);
// Whole credentials, named by tokens or paged (at most 10 each).
void onvif_tcr_GetCredentials(const onvif_TokenList *tokens, onvif_info_page<onvif_Credential> *out);
int onvif_tcr_GetCredentialList(const onvif_page_request *req, onvif_info_page<onvif_Credential> *out);

// Room for one more credential (the announced MaxCredentials).
int onvif_tcr_credential_room();
// The counts of a credential as the request gave them (the reader keeps 10
// of each): too many access profiles or identifiers for one credential.
int onvif_tcr_check_sizes(int identifiers, int access_profiles);
// Stores cred over the record: slots below the counts marked in use.
void onvif_tcr_store(onvif_CredentialNode *node, const onvif_Credential *cred);

// Replaces or adds the credential under its own token with its state;
// raises the state event for a replaced one, then the Changed event.
int onvif_tcr_SetCredential(const onvif_Credential *cred, const onvif_CredentialState *state);
// "tns1:Credential/State/Enabled" from the record's current state.
void onvif_tcr_SetCredentialState(const onvif_CredentialNode *node);
// "tns1:Credential/State/ApbViolation" from the record's current state.
void onvif_tcr_ApbViolationEvent(const onvif_CredentialNode *node);
// "tns1:Configuration/Credential/Changed" or ".../Removed" for a token.
void onvif_tcr_ConfigurationEvent(const char *token, bool removed);

// The white or black list query: paging by position with the filters. The
// page's items are copies owned by the caller (onvif_free_CredentialIdentifierItems).
int onvif_tcr_GetWhitelist(const onvif_GetWhitelist *req, onvif_CredentialIdentifierPage *out);
int onvif_tcr_GetBlacklist(const onvif_GetWhitelist *req, onvif_CredentialIdentifierPage *out);
// Appends the items (taken over) to the list, or refuses them all with
// ONVIF_ERR_TooManyItems when the list would pass its announced size.
int onvif_tcr_add_identifiers(onvif_CredentialIdentifierItem **list, onvif_CredentialIdentifierItem *items, int max);
// Removes the first entry equal to each item.
void onvif_tcr_remove_identifiers(onvif_CredentialIdentifierItem **list, const onvif_CredentialIdentifierItem *items);
