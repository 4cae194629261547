#pragma once
// Records, readers and writers of the receiver and provisioning services of
// the schema codec. The conventions (text rules, writer and reader contracts)
// are those of onvif_schema.h.

#include "onvif/schema/onvif_schema.h"

enum { ReceiverMode_AutoConnect = 0, ReceiverMode_AlwaysConnect = 1, ReceiverMode_NeverConnect = 2,
       ReceiverMode_Unknown = 3 };
enum { ReceiverState_NotConnected = 0, ReceiverState_Connecting = 1, ReceiverState_Connected = 2,
       ReceiverState_Unknown = 3 };

typedef struct onvif_ReceiverConfiguration {
    int Mode;
    char MediaUri[256];
    onvif_StreamSetup StreamSetup;
} onvif_ReceiverConfiguration;

typedef struct onvif_Receiver {
    char Token[100];
    onvif_ReceiverConfiguration Configuration;
} onvif_Receiver;

typedef struct onvif_ReceiverNode {
    struct onvif_ReceiverNode *next;
    onvif_Receiver Receiver;
    int State;         // ReceiverState_*; a new receiver is NotConnected
    int AutoCreated;
} onvif_ReceiverNode;

typedef struct onvif_ReceiverState {
    int State;
    int AutoCreated;
} onvif_ReceiverState;

typedef struct onvif_Usage {
    onvif_record_flags flags;   // 0x1 Pan, 0x2 Tilt, 0x4 Zoom, 0x8 Roll, 0x10 Focus
    int Pan, Tilt, Zoom, Roll, Focus;
} onvif_Usage;

int build_tt_Receiver(char *p_buf, int mlen, const onvif_Receiver *p);

int build_trv_GetReceivers_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);     // const onvif_ReceiverNode * head
int build_trv_GetReceiver_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);      // onvif_Receiver
int build_trv_CreateReceiver_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);   // onvif_Receiver
int build_trv_GetReceiverState_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // onvif_ReceiverState
int build_tpv_GetUsage_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);         // onvif_Usage
int build_trv_DeleteReceiver_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trv_ConfigureReceiver_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trv_SetReceiverMode_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tpv_PanMove_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tpv_TiltMove_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tpv_ZoomMove_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tpv_RollMove_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tpv_FocusMove_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tpv_Stop_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);

// 0, or ONVIF_ERR_InvalidStreamSetup from the stream setup (Mode and
// MediaUri are then already stored).
int parse_tt_ReceiverConfiguration(XML_NODE *p_node, onvif_ReceiverConfiguration *p_req);
