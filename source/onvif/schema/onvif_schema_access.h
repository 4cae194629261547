#pragma once
// Records, readers and writers of the access control service of the schema
// codec. The conventions (text rules, writer and reader contracts) are those
// of onvif_schema.h.

#include "onvif/schema/onvif_schema.h"

enum { ONVIF_ERR_NotFound = -4020 };

typedef struct onvif_AccessPointCapabilities {
    onvif_record_flags flags;   // 0x1 DisableAccessPoint, 0x2 Duress, 0x4 AnonymousAccess, 0x8 AccessTaken,
                                // 0x10 ExternalAuthorization, 0x20 IdentifierAccess,
                                // 0x40 SupportedRecognitionTypes, 0x80 SupportedFeedbackTypes
    char SupportedRecognitionTypes[200];
    char SupportedFeedbackTypes[200];
} onvif_AccessPointCapabilities;

typedef struct onvif_AccessPoint {
    onvif_record_flags flags;   // 0x1 Description, 0x2 AreaFrom, 0x4 AreaTo, 0x8 EntityType, 0x10 EntityType attribute
    char token[100];
    char Name[100];
    char Description[1024];
    char AreaFrom[100];
    char AreaTo[100];
    char EntityType[100];
    char EntityTypeAttr[256];   // name="value" as read (decoded)
    char Entity[100];
    onvif_AccessPointCapabilities Capabilities;
    char AuthenticationProfileToken[100];
} onvif_AccessPoint;

typedef struct onvif_Area {
    onvif_record_flags flags;   // 0x1 Description
    char token[100];
    char Name[100];
    char Description[1024];
} onvif_Area;

typedef struct onvif_AccessPointNode {
    struct onvif_AccessPointNode *next;
    onvif_record_flags state;   // 0x1 Enabled
    onvif_AccessPoint AccessPoint;
} onvif_AccessPointNode;

typedef struct onvif_AreaNode {
    struct onvif_AreaNode *next;
    onvif_Area Area;
} onvif_AreaNode;

// A page of a list reply: the head of a list of access point, area or door
// nodes in page order (the model's nodes or a copy the core owns).
typedef struct onvif_AccessControlPage {
    onvif_record_flags flags;   // 0x1 NextStartReference
    char NextStartReference[100];
    const void *head;
} onvif_AccessControlPage;

// Tokens of a request, in a row; an empty token ends the list.
typedef struct onvif_TokenList {
    char Token[10][100];
} onvif_TokenList;

int build_tac_AccessPointInfo(char *p_buf, int mlen, const onvif_AccessPoint *p);

int build_tac_GetAccessPointList_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);     // onvif_AccessControlPage
int build_tac_GetAccessPoints_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);        // onvif_TokenList
int build_tac_GetAccessPointInfoList_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // onvif_AccessControlPage
int build_tac_GetAccessPointInfo_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);     // onvif_TokenList
int build_tac_GetAreaList_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);            // onvif_AccessControlPage
int build_tac_GetAreas_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);               // onvif_TokenList
int build_tac_GetAreaInfoList_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);        // onvif_AccessControlPage
int build_tac_GetAreaInfo_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);            // onvif_TokenList
int build_tac_GetAccessPointState_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);    // token text
int build_tac_CreateAccessPoint_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);      // token text
int build_tac_CreateArea_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);             // token text
int build_tac_SetAccessPoint_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tac_ModifyAccessPoint_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tac_DeleteAccessPoint_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tac_SetArea_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tac_ModifyArea_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tac_DeleteArea_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tac_EnableAccessPoint_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tac_DisableAccessPoint_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);

int parse_tac_AccessPointCapabilities(XML_NODE *p_node, onvif_AccessPointCapabilities *p_req);
int parse_tac_AccessPoint(XML_NODE *p_node, onvif_AccessPoint *p_req);
int parse_tac_Area(XML_NODE *p_node, onvif_Area *p_req);
