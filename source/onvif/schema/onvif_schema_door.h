/*
 * Declares the door records and the functions that turn them into XML and back. A door node joins
 * the door's description, its current state and the marker of a pending relock. The list replies
 * write the doors found in the model, the state reply picks one by token, and the change and
 * command replies only confirm. The readers fill a record supplied by the caller, set bits in its
 * flags for optional members that were found, and return 0 even when nothing was there.
 */
#pragma once
// Records, readers and writers of the door control service of the schema
// codec. The conventions (text rules, writer and reader contracts) are those
// of onvif_schema.h.

#include "onvif/schema/onvif_schema_access.h"

// Times are whole seconds. ReleaseTime and OpenTime have no bit, so they are always written, even
// when 0.
typedef struct onvif_Timings {
    onvif_record_flags flags;   // 0x1 ExtendedReleaseTime, 0x2 DelayTimeBeforeRelock, 0x4 ExtendedOpenTime,
                                // 0x8 PreAlarmTime
    int ReleaseTime;
    int OpenTime;
    int ExtendedReleaseTime;
    int DelayTimeBeforeRelock;
    int ExtendedOpenTime;
    int PreAlarmTime;
} onvif_Timings;

// The members must stay int and keep their names: k_door_caps in the door unit reaches them by
// offset and uses the names as XML attributes. A new member needs a row there as well.
typedef struct onvif_DoorCapabilities {
    int Access, AccessTimingOverride, Lock, Unlock, Block, DoubleLock, LockDown, LockOpen;
    int DoorMonitor, LockMonitor, DoubleLockMonitor, Alarm, Tamper, Fault;
} onvif_DoorCapabilities;

typedef struct onvif_Door {
    onvif_record_flags flags;   // 0x1 Description
    char token[100];
    char Name[100];
    char Description[1024];
    onvif_DoorCapabilities Capabilities;
    char DoorType[64];
    onvif_Timings Timings;
} onvif_Door;

// Used for both Tamper and Fault. What State means depends on which it is, as each has its own
// name map.
typedef struct onvif_DoorTamper {
    onvif_record_flags flags;   // 0x1 Reason
    char Reason[100];
    int State;
} onvif_DoorTamper;

typedef struct onvif_DoorState {
    onvif_record_flags flags;   // 0x1 DoorPhysicalState, 0x2 LockPhysicalState, 0x4 DoubleLockPhysicalState,
                                // 0x8 Alarm, 0x10 Tamper, 0x20 Fault
    int DoorPhysicalState;
    int LockPhysicalState;
    int DoubleLockPhysicalState;
    int Alarm;
    onvif_DoorTamper Tamper;
    onvif_DoorTamper Fault;
    // Has no presence bit, so it is written in each state reply, with 0 shown as Unknown.
    int DoorMode;
} onvif_DoorState;

typedef struct onvif_AccessDoor {
    onvif_record_flags flags;   // 0x1 UseExtendedTime, 0x2 AccessTime, 0x8 PreAlarmTime
    char Token[100];
    int UseExtendedTime;
    int AccessTime;
    int PreAlarmTime;
} onvif_AccessDoor;

// The next link must stay first for the shared list helpers. Door.token is the key that the
// replies search by, compared byte for byte, so two tokens that differ only in case are different
// doors.
typedef struct onvif_DoorNode {
    struct onvif_DoorNode *next;
    onvif_Door Door;
    onvif_DoorState DoorState;
    // A real pending return needs a number other than 0.
    uint32_t ReturnGeneration;  // the pending return to Locked after AccessDoor (0: none)
} onvif_DoorNode;

// The three fragment writers return the length written, or ONVIF_ERR_OutofMemory when the buffer
// is too small. The text has no terminating NUL, so use the length.
int build_tdc_DoorInfo(char *p_buf, int mlen, const onvif_Door *p);
int build_tdc_Door(char *p_buf, int mlen, const onvif_Door *p);
int build_tdc_DoorState(char *p_buf, int mlen, const onvif_DoorState *p);

int build_tdc_GetDoorList_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);      // onvif_AccessControlPage
int build_tdc_GetDoors_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);         // onvif_TokenList
int build_tdc_GetDoorInfoList_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);  // onvif_AccessControlPage
int build_tdc_GetDoorInfo_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);      // onvif_TokenList
int build_tdc_GetDoorState_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);     // token text
// The argument is the token of the created door, which goes into the reply's only child element.
int build_tdc_CreateDoor_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);       // token text
int build_tdc_SetDoor_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tdc_ModifyDoor_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tdc_DeleteDoor_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tdc_AccessDoor_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tdc_LockDoor_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tdc_UnlockDoor_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tdc_DoubleLockDoor_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tdc_BlockDoor_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tdc_LockDownDoor_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tdc_LockDownReleaseDoor_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tdc_LockOpenDoor_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tdc_LockOpenReleaseDoor_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);

int parse_tdc_DoorInfo(XML_NODE *p_node, onvif_Door *p_req);
// Reads the content of a Timings element, not of the door around it; parse_tdc_Door finds that
// element and calls this.
int parse_tdc_Timings(XML_NODE *p_node, onvif_Timings *p_req);
int parse_tdc_Door(XML_NODE *p_node, onvif_Door *p_req);
int parse_tdc_DoorState(XML_NODE *p_node, onvif_DoorState *p_req);
int parse_tdc_AccessDoor(XML_NODE *p_node, onvif_AccessDoor *p_req);
