#pragma once
// Records, readers and writers of the credential service of the schema codec.
// The conventions (text rules, writer and reader contracts) are those of
// onvif_schema.h.

#include "onvif/schema/onvif_schema.h"

typedef struct onvif_CredentialIdentifierType {
    char Name[100];
    char FormatType[100];
} onvif_CredentialIdentifierType;

typedef struct onvif_CredentialIdentifier {
    uint32_t used;              // 1 when the entry was read
    onvif_CredentialIdentifierType Type;
    int ExemptedFromAuthentication;
    char Value[2048];
} onvif_CredentialIdentifier;

typedef struct onvif_CredentialAccessProfile {
    onvif_record_flags flags;   // 0x1 read, 0x2 ValidFrom, 0x4 ValidTo
    char AccessProfileToken[100];
    char ValidFrom[64];
    char ValidTo[64];
} onvif_CredentialAccessProfile;

typedef struct onvif_CredentialAttribute {
    onvif_record_flags flags;   // 0x2 Value
    char Name[100];
    char Value[100];
} onvif_CredentialAttribute;

// The leading members of a credential: what its Info element shows.
typedef struct onvif_CredentialInfo {
    onvif_record_flags flags;   // 0x1 Description, 0x2 ValidFrom, 0x4 ValidTo
    char token[100];
    char Description[1024];
    char CredentialHolderReference[100];
    char ValidFrom[64];
    char ValidTo[64];
} onvif_CredentialInfo;

typedef struct onvif_Credential {
    onvif_record_flags flags;   // 0x1 Description, 0x2 ValidFrom, 0x4 ValidTo
    char token[100];
    char Description[1024];
    char CredentialHolderReference[100];
    char ValidFrom[64];
    char ValidTo[64];
    int sizeCredentialIdentifier;
    onvif_CredentialIdentifier CredentialIdentifier[10];
    int sizeCredentialAccessProfile;
    onvif_CredentialAccessProfile CredentialAccessProfile[10];
    int ExtendedGrantTime;
    int sizeAttribute;
    onvif_CredentialAttribute Attribute[10];
} onvif_Credential;

typedef struct onvif_CredentialState {
    onvif_record_flags flags;   // 0x1 Reason, 0x2 AntipassbackState
    int Enabled;
    char Reason[100];
    int AntipassbackViolated;
} onvif_CredentialState;

typedef struct onvif_CredentialIdentifierItem {
    struct onvif_CredentialIdentifierItem *next;
    onvif_CredentialIdentifierType Type;
    char Value[2048];
} onvif_CredentialIdentifierItem;

typedef struct onvif_GetWhitelist {
    onvif_record_flags flags;   // 0x1 Limit, 0x2 StartReference, 0x4 IdentifierType, 0x8 FormatType, 0x10 Value
    int Limit;
    char StartReference[100];
    char IdentifierType[128];
    char FormatType[128];
    char Value[2048];
} onvif_GetWhitelist;

typedef struct onvif_FormatTypeInfo {
    char FormatType[100];
    char Description[1024];
} onvif_FormatTypeInfo;

// Reply arguments prepared by the credential back-end: copies in a row.
// A credential's info is written from its leading members, so a selection
// of info entries may hold onvif_CredentialInfo or onvif_Credential records
// (item_size says which).
typedef struct onvif_CredentialInfoList {
    onvif_record_flags flags;   // 0x1 NextStartReference (pages only)
    char NextStartReference[100];
    int count;
    const void *items;
    int item_size;              // 0: sizeof(onvif_CredentialInfo)
} onvif_CredentialInfoList;

typedef struct onvif_CredentialList {
    onvif_record_flags flags;   // 0x1 NextStartReference (pages only)
    char NextStartReference[100];
    int count;
    const onvif_Credential *items;
} onvif_CredentialList;

typedef struct onvif_CredentialIdentifierList {
    int count;
    const onvif_CredentialIdentifier *items;
} onvif_CredentialIdentifierList;

typedef struct onvif_CredentialAccessProfileList {
    int count;
    const onvif_CredentialAccessProfile *items;
} onvif_CredentialAccessProfileList;

typedef struct onvif_CredentialIdentifierPage {
    onvif_record_flags flags;   // 0x1 NextStartReference
    char NextStartReference[100];
    const onvif_CredentialIdentifierItem *head;
} onvif_CredentialIdentifierPage;

typedef struct onvif_FormatTypeInfoList {
    int count;
    const onvif_FormatTypeInfo *items;
} onvif_FormatTypeInfoList;

// Frees every item of a white or black list and sets the head to none.
void onvif_free_CredentialIdentifierItems(onvif_CredentialIdentifierItem **pp_head);

int build_tcr_CredentialInfo(char *p_buf, int mlen, const onvif_Credential *p);
int build_tcr_CredentialIdentifier(char *p_buf, int mlen, const onvif_CredentialIdentifier *p);
int build_tcr_CredentialIdentifierItem(char *p_buf, int mlen, const onvif_CredentialIdentifierItem *p);
int build_tcr_CredentialAccessProfile(char *p_buf, int mlen, const onvif_CredentialAccessProfile *p);
int build_tcr_Credential(char *p_buf, int mlen, const onvif_Credential *p);
int build_tcr_CredentialState(char *p_buf, int mlen, const onvif_CredentialState *p);

int build_tcr_GetCredentialInfo_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);     // onvif_CredentialInfoList
int build_tcr_GetCredentialInfoList_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // onvif_CredentialInfoList
int build_tcr_GetCredentials_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);        // onvif_CredentialList
int build_tcr_GetCredentialList_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);     // onvif_CredentialList
int build_tcr_CreateCredential_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);      // token text
int build_tcr_GetCredentialState_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);    // onvif_CredentialState
int build_tcr_GetSupportedFormatTypes_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // onvif_FormatTypeInfoList
int build_tcr_GetCredentialIdentifiers_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // onvif_CredentialIdentifierList
int build_tcr_GetCredentialAccessProfiles_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // onvif_CredentialAccessProfileList
int build_tcr_GetWhitelist_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);          // onvif_CredentialIdentifierPage
int build_tcr_GetBlacklist_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);          // onvif_CredentialIdentifierPage
int build_tcr_ModifyCredential_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tcr_DeleteCredential_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tcr_EnableCredential_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tcr_DisableCredential_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tcr_SetCredential_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tcr_ResetAntipassbackViolation_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tcr_SetCredentialIdentifier_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tcr_DeleteCredentialIdentifier_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tcr_SetCredentialAccessProfiles_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tcr_DeleteCredentialAccessProfiles_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tcr_AddToWhitelist_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tcr_RemoveFromWhitelist_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tcr_DeleteWhitelist_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tcr_AddToBlacklist_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tcr_RemoveFromBlacklist_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tcr_DeleteBlacklist_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);

int parse_tcr_CredentialIdentifierType(XML_NODE *p_node, onvif_CredentialIdentifierType *p_req);
int parse_tcr_CredentialIdentifier(XML_NODE *p_node, onvif_CredentialIdentifier *p_req);
int parse_tcr_CredentialAccessProfile(XML_NODE *p_node, onvif_CredentialAccessProfile *p_req);
int parse_tcr_Credential(XML_NODE *p_node, onvif_Credential *p_req);
int parse_tcr_CredentialState(XML_NODE *p_node, onvif_CredentialState *p_req);
// Appends one item per Identifier child of the holder at the tail of *pp_head.
int parse_tcr_CredentialIdentifierItem(XML_NODE *p_node, onvif_CredentialIdentifierItem **pp_head);
int parse_tcr_GetWhitelist(XML_NODE *p_node, onvif_GetWhitelist *p_req);
