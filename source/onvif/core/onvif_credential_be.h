#pragma once
// Back-ends of the credential service: credential information by tokens and
// by pages, SetCredential, the credential state event and the white-list
// and black-list queries. Everything runs on the ONVIF task; results are 0
// or a negative device error code.

#include <vector>

#include "onvif/core/onvif_access_paging.h"
#include "onvif/core/onvif_device.h"

enum {
    ONVIF_ERR_MaxAccessProfilesPerCredential = -4000,
    ONVIF_ERR_MaxCredentials = -3990,
    ONVIF_ERR_MinIdentifiersPerCredential = -3988,
    ONVIF_ERR_InvalidArgs = -3987,
};

// Identifier and access-profile slots of one credential.
#define ONVIF_CREDENTIAL_SLOTS 10

// A page or selection of items: NextStartReference (pages only) and the items.
template <class T>
struct onvif_info_page {
    onvif_page_next next;
    std::vector<T>  items;
};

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
