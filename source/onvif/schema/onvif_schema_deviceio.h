/*
 * Declares the records that device IO messages are read into and written from, together with their
 * readers and writers. Most optional members are marked by bits in a record's flags word, and
 * members without a bit carry only their plain value. The node types link such records into the
 * lists of the device model. Fragment writers take a single record. The reply writers, whose names
 * end in _rly, share one signature with a codec context and an untyped argument. Two kinds of
 * record hold list or heap memory and have their own free functions here.
 */
#pragma once
// Records, readers and writers of the device IO service of the schema codec.
// The conventions (text rules, writer and reader contracts) are those of
// onvif_schema.h.

#include "onvif/schema/onvif_schema.h"

// The codes are negative so that a reply writer can return them through the same int that
// otherwise carries the length written.
enum {
    ONVIF_ERR_InvalidSerialPort = -4013,
    ONVIF_ERR_NoAudioOutput = -4016,
    ONVIF_ERR_NoVideoOutput = -4017,
};

// The next link has to stay the first member, because the list helpers onvif_list_append and
// onvif_find_by_token take it to be at the start of a node. Area is ordered bottom, top, right,
// left, so a positional initialiser must follow that order.
typedef struct onvif_PaneLayout {
    struct onvif_PaneLayout *next;
    char Pane[100];
    struct { float bottom, top, right, left; } Area;
} onvif_PaneLayout;

// Layout is the head of a pane list and has no presence bit, a null head meaning no panes.
// Assigning one record to another copies only the head, so both then share the panes and only one
// of them may be given to onvif_free_PaneLayouts.
typedef struct onvif_VideoOutput {
    onvif_record_flags flags;   // 0x1 Resolution, 0x2 RefreshRate, 0x4 AspectRatio
    char token[100];
    onvif_PaneLayout *Layout;
    onvif_VideoResolution Resolution;
    float RefreshRate;
    float AspectRatio;
} onvif_VideoOutput;

typedef struct onvif_VideoOutputConfiguration {
    char Name[100];
    int UseCount;
    char token[100];
    char OutputToken[100];
} onvif_VideoOutputConfiguration;

// The zero values matter: a zeroed onvif_RelayOutputSettings means Monostable, closed when idle,
// with a delay of 0 seconds.
enum { RelayMode_Monostable = 0, RelayMode_Bistable = 1 };
enum { RelayIdleState_closed = 0, RelayIdleState_open = 1 };

typedef struct onvif_RelayOutputSettings {
    int Mode;
    int DelayTime;              // seconds
    int IdleState;
} onvif_RelayOutputSettings;

typedef struct onvif_RelayOutput {
    char token[100];
    onvif_RelayOutputSettings Properties;
} onvif_RelayOutput;

// The mode bits do not follow the RelayMode values. Bistable is mode 1 but bit 0x1, and Monostable
// is mode 0 but bit 0x2, so shifting 1 by the mode picks the wrong bit. As an example, flags 0x5
// means Bistable is offered and DelayTimes is filled, while Monostable and Discrete are not there.
typedef struct onvif_RelayOutputOptions {
    onvif_record_flags flags;   // 0x1 Bistable offered, 0x2 Monostable offered, 0x4 DelayTimes, 0x8 Discrete
    char DelayTimes[100];
    int Discrete;
    char token[100];
} onvif_RelayOutputOptions;

// Test bit 0x1 before using IdleState, since the value 0 stands for closed and also for a member
// that was never filled in a zeroed record.
typedef struct onvif_DigitalInput {
    onvif_record_flags flags;   // 0x1 IdleState
    char token[100];
    int IdleState;              // 0 closed, 1 open
} onvif_DigitalInput;

// 0x1 closed offered, 0x2 open offered
typedef uint32_t onvif_DigitalInputConfigurationOptions;

// A zeroed onvif_SerialPortConfiguration has parity None, as None is 0.
enum onvif_ParityBit {
    ParityBit_None = 0, ParityBit_Even = 1, ParityBit_Odd = 2, ParityBit_Mark = 3, ParityBit_Space = 4,
    ParityBit_Extended = 5
};
enum onvif_SerialPortType {
    SerialPortType_RS232 = 0, SerialPortType_RS422HalfDuplex = 1, SerialPortType_RS422FullDuplex = 2,
    SerialPortType_RS485HalfDuplex = 3, SerialPortType_RS485FullDuplex = 4, SerialPortType_Generic = 5
};

typedef struct onvif_SerialPortConfiguration {
    int BaudRate;
    int CharacterLength;
    // A float, so that a fractional number of stop bits such as 1.5 can be held.
    float StopBit;
    char token[100];
    int ParityBit;
    int type;
} onvif_SerialPortConfiguration;

// The two inline lists have room for ten entries each. Their count tells how many leading Items
// are in use and must stay between 0 and 10, or a loop over the list leaves the array.
typedef struct onvif_SerialPortConfigurationOptions {
    onvif_IntList BaudRateList;
    struct { int count; int Items[10]; } ParityBitList;
    onvif_IntList CharacterLengthList;
    struct { int count; float Items[10]; } StopBitList;
    char token[100];
} onvif_SerialPortConfigurationOptions;

enum { SerialData_Binary = 0, SerialData_String = 1 };

// The record owns heap memory, so each one that was filled has to end in
// onvif_free_SendReceiveSerialCommand. A plain struct copy duplicates the SerialData pointer and
// not the text, so only one of the two copies may be freed.
typedef struct onvif_SendReceiveSerialCommand {
    char Token[100];
    onvif_record_flags flags;   // 0x1 SerialData, 0x2 TimeOut, 0x4 DataLength, 0x8 Delimiter
    // Holds SerialData_Binary or SerialData_String. Binary is 0, so only bit 0x1 of flags tells
    // binary data from no data at all.
    int SerialDataKind;
    char *SerialData;           // heap copy owned by the record
    int TimeOut;
    int DataLength;
    char Delimiter[100];
} onvif_SendReceiveSerialCommand;

// Frees the serial data copy of the request record.
void onvif_free_SendReceiveSerialCommand(onvif_SendReceiveSerialCommand *p);

// The reply's counterpart of the request data. Here text is a borrowed const pointer, so the
// caller has to keep it alive until the reply has been built.
typedef struct onvif_SerialData {
    onvif_record_flags flags;   // 0x1 SerialData
    int kind;                   // 0 Binary, any other String
    const char *text;
} onvif_SerialData;

// The presence bit keeps a request that named no token apart from one that did, which the text
// alone would not show if it were empty.
typedef struct onvif_GetRelayOutputOptions {
    onvif_record_flags flags;   // 0x1 RelayOutputToken
    char RelayOutputToken[100];
} onvif_GetRelayOutputOptions;

typedef struct onvif_GetDigitalInputConfigurationOptions {
    onvif_record_flags flags;   // 0x1 Token
    char Token[100];
} onvif_GetDigitalInputConfigurationOptions;

// List nodes of the device model.
typedef struct onvif_VideoOutputNode {
    // The node embeds the output by value, and with it the head of its pane list. Freeing the node
    // alone would lose the panes, so they have to be released first.
    struct onvif_VideoOutputNode *next;
    onvif_VideoOutput VideoOutput;
} onvif_VideoOutputNode;

typedef struct onvif_VideoOutputConfigurationNode {
    struct onvif_VideoOutputConfigurationNode *next;
    onvif_VideoOutputConfiguration Configuration;
} onvif_VideoOutputConfigurationNode;

// Options and RelayOutput each carry a token of their own, and nothing in the types keeps the two
// equal, so code that changes one must consider the other.
typedef struct onvif_RelayOutputNode {
    struct onvif_RelayOutputNode *next;
    onvif_RelayOutputOptions Options;
    onvif_RelayOutput RelayOutput;
    // Active is 0, so a node fresh from onvif_node_alloc, which zeroes it, counts as active until
    // this is set.
    int RelayLogicalState;      // current state: 0 active, 1 inactive
    // As 0 means that nothing is pending, it cannot serve as the number of a real pending return.
    uint32_t ReturnGeneration;  // the pending return to inactive (0: none)
} onvif_RelayOutputNode;

typedef struct onvif_DigitalInputNode {
    struct onvif_DigitalInputNode *next;
    // Here the bits do follow the state values: closed is state 0 and bit 0x1, open is state 1 and
    // bit 0x2, so 1 shifted left by IdleState gives the matching bit.
    onvif_DigitalInputConfigurationOptions Options;
    onvif_DigitalInput DigitalInput;
} onvif_DigitalInputNode;

// A port's token can appear three times: in Configuration, in Options and in the node itself.
typedef struct onvif_SerialPortNode {
    struct onvif_SerialPortNode *next;
    onvif_SerialPortConfiguration Configuration;
    onvif_SerialPortConfigurationOptions Options;
    char token[100];
} onvif_SerialPortNode;

// Frees every pane node of a layout list and sets the head to none.
void onvif_free_PaneLayouts(onvif_PaneLayout **pp_head);

const char *onvif_ParityBitToString(int parity);
const char *onvif_SerialPortTypeToString(int type);

// These four have the shape that SO_FRAG calls (buffer, space left, record), so they can be nested
// inside a larger writer.
int build_tt_VideoOutput(char *p_buf, int mlen, const onvif_VideoOutput *p);
int build_tmd_RelayOutputOptions(char *p_buf, int mlen, const onvif_RelayOutputOptions *p);
int build_tmd_SerialPortConfiguration(char *p_buf, int mlen, const onvif_SerialPortConfiguration *p);
int build_tmd_SerialPortConfigurationOptions(char *p_buf, int mlen, const onvif_SerialPortConfigurationOptions *p);

// The argument is untyped, so passing the wrong record compiles without a warning. The note beside
// each declaration that uses one names the type to pass.
int build_tmd_GetVideoOutputConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);          // token text
int build_tmd_GetVideoOutputConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);   // token text
int build_tmd_GetAudioOutputConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);          // token text
int build_tmd_GetAudioOutputConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);   // token text
int build_tmd_GetRelayOutputOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);    // onvif_GetRelayOutputOptions
int build_tmd_GetDigitalInputConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // onvif_GetDigitalInputConfigurationOptions
int build_tmd_GetSerialPortConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);           // token text
int build_tmd_GetSerialPortConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);    // token text
int build_tmd_SendReceiveSerialCommand_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv); // onvif_SerialData
int build_tmd_SetVideoOutputConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tmd_SetRelayOutputSettings_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tmd_SetRelayOutputState_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tmd_SetDigitalInputConfigurations_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tmd_SetSerialPortConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);

int parse_tt_PaneLayout(XML_NODE *p_node, onvif_PaneLayout *p_req);
int parse_tt_VideoOutput(XML_NODE *p_node, onvif_VideoOutput *p_req);
int parse_tt_VideoOutputConfiguration(XML_NODE *p_node, onvif_VideoOutputConfiguration *p_req);
int parse_tt_RelayOutputSettings(XML_NODE *p_node, onvif_RelayOutputSettings *p_req);
int parse_tt_RelayOutput(XML_NODE *p_node, onvif_RelayOutput *p_req);
int parse_tmd_RelayOutputOptions(XML_NODE *p_node, onvif_RelayOutputOptions *p_req);
int parse_tt_DigitalInput(XML_NODE *p_node, onvif_DigitalInput *p_req);
int parse_tmd_DigitalInputConfigurationOptions(XML_NODE *p_node, onvif_DigitalInputConfigurationOptions *p_req);
int parse_tmd_SerialPortConfiguration(XML_NODE *p_node, onvif_SerialPortConfiguration *p_req);
int parse_tmd_SerialPortConfigurationOptions(XML_NODE *p_node, onvif_SerialPortConfigurationOptions *p_req);
// May leave a heap copy in SerialData, which the caller then has to release.
int parse_tmd_SendReceiveSerialCommand(XML_NODE *p_node, onvif_SendReceiveSerialCommand *p_req);
