/*
 * Declares the plain structs that carry search requests and replies, and the functions that turn
 * them into XML or fill them from it. Requests come in through the parse_tse functions, which fill
 * a Find record from an XML node. Replies go out through the build_tse functions, which take their
 * record as an untyped argv and write into a caller's buffer. Search results are linked lists
 * whose head sits beside the state of the search, while tracks and track attributes are fixed
 * arrays with a count. Where a record has a flags member, its bits tell which optional members
 * hold a value.
 */
#pragma once
// Records, readers and writers of the search service of the schema codec.
// The conventions (text rules, writer and reader contracts) are those of
// onvif_schema.h.

#include "onvif/schema/onvif_schema_recording.h"

typedef struct onvif_TrackInformation {
    char TrackToken[100];
    int TrackType;
    char Description[100];
    int64_t DataFrom;
    int64_t DataTo;
} onvif_TrackInformation;

// The two times are optional, and zero cannot stand for "not given", so read each one only when
// its bit in flags is set.
typedef struct onvif_RecordingInformation {
    onvif_record_flags flags;   // 0x1 EarliestRecording, 0x2 LatestRecording
    char RecordingToken[100];
    onvif_RecordingSourceInformation Source;
    int64_t EarliestRecording;
    int64_t LatestRecording;
    char Content[256];
    // Number of used entries in Track, from 0 to 5; entries past it carry no meaning.
    int sizeTrack;
    onvif_TrackInformation Track[5];
    int RecordingStatus;
} onvif_RecordingInformation;

typedef struct onvif_VideoAttributes {
    onvif_record_flags flags;   // 0x1 Bitrate
    int Bitrate;
    int Width;
    int Height;
    int Encoding;
    float Framerate;
} onvif_VideoAttributes;

typedef struct onvif_AudioAttributes {
    onvif_record_flags flags;   // 0x1 Bitrate
    int Bitrate;
    int Encoding;
    int Samplerate;
} onvif_AudioAttributes;

typedef struct onvif_MetadataAttributes {
    onvif_record_flags flags;   // 0x1 PtzSpaces
    int CanContainPTZ;
    int CanContainAnalytics;
    int CanContainNotifications;
    char PtzSpaces[256];
} onvif_MetadataAttributes;

// The three attribute records lie side by side and not in a union, so flags alone tells which of
// them apply, and more than one bit can be set.
typedef struct onvif_TrackAttributes {
    onvif_record_flags flags;   // 0x1 Video, 0x2 Audio, 0x4 Metadata
    onvif_TrackInformation TrackInformation;
    onvif_VideoAttributes VideoAttributes;
    onvif_AudioAttributes AudioAttributes;
    onvif_MetadataAttributes MetadataAttributes;
} onvif_TrackAttributes;

typedef struct onvif_MediaAttributes {
    char RecordingToken[100];
    int sizeTrackAttributes;
    onvif_TrackAttributes TrackAttributes[4];
    int64_t From;
    int64_t Until;
} onvif_MediaAttributes;

// The list only points at its records and cannot change them, so the array behind items must stay
// alive until the reply has been written.
typedef struct onvif_MediaAttributesList {
    int count;
    const onvif_MediaAttributes *items;
} onvif_MediaAttributesList;

typedef struct onvif_RecordingSummary {
    int64_t DataFrom;
    int64_t DataUntil;
    int NumberRecordings;
} onvif_RecordingSummary;

// The result records below store this state as a plain int, so the compiler does not check that a
// value is one of these four.
enum onvif_SearchState { SearchState_Queued = 0, SearchState_Searching = 1, SearchState_Completed = 2, SearchState_Unknown = 3 };

// The whole recording is held by value, so a node is large: with 8-byte alignment a track takes
// 224 bytes, and the five slots 1120 even when sizeTrack is 0.
typedef struct onvif_RecordingSearchResultNode {
    struct onvif_RecordingSearchResultNode *next;
    onvif_RecordingInformation RecordingInformation;
} onvif_RecordingSearchResultNode;

typedef struct onvif_RecordingSearchResults {
    int SearchState;
    onvif_RecordingSearchResultNode *RecordInformation;
} onvif_RecordingSearchResults;

typedef struct onvif_FindEventResultNode {
    struct onvif_FindEventResultNode *next;
    char RecordingToken[100];
    char TrackToken[100];
    int64_t Time;
    onvif_NotificationMessageHolder Event;
    int StartStateEvent;
} onvif_FindEventResultNode;

typedef struct onvif_EventSearchResults {
    int SearchState;
    onvif_FindEventResultNode *Result;
} onvif_EventSearchResults;

typedef struct onvif_FindMetadataResultNode {
    struct onvif_FindMetadataResultNode *next;
    char RecordingToken[100];
    char TrackToken[100];
    int64_t Time;
} onvif_FindMetadataResultNode;

typedef struct onvif_MetadataSearchResults {
    int SearchState;
    onvif_FindMetadataResultNode *Result;
} onvif_MetadataSearchResults;

typedef struct onvif_FindPTZPositionResultNode {
    struct onvif_FindPTZPositionResultNode *next;
    char RecordingToken[100];
    char TrackToken[100];
    int64_t Time;
    onvif_PTZVector Position;
} onvif_FindPTZPositionResultNode;

typedef struct onvif_PTZPositionSearchResults {
    int SearchState;
    onvif_FindPTZPositionResultNode *Result;
} onvif_PTZPositionSearchResults;

// StartPoint, Scope and IncludeStartState have no bit in flags, so a reader of this record cannot
// tell a missing one from one sent as zero.
typedef struct onvif_FindEvents {
    onvif_record_flags flags;   // 0x1 EndPoint, 0x2 MaxMatches, 0x4 KeepAliveTime
    int64_t StartPoint;
    int64_t EndPoint;
    onvif_SearchScope Scope;
    int IncludeStartState;
    int MaxMatches;
    int KeepAliveTime;
} onvif_FindEvents;

typedef struct onvif_FindMetadata {
    onvif_record_flags flags;   // as onvif_FindEvents
    int64_t StartPoint;
    int64_t EndPoint;
    onvif_SearchScope Scope;
    char MetadataStreamFilter[100];
    int MaxMatches;
    int KeepAliveTime;
} onvif_FindMetadata;

// MinPosition and MaxPosition have no presence bit either; only the three members shared with the
// other Find requests do.
typedef struct onvif_FindPTZPosition {
    onvif_record_flags flags;   // as onvif_FindEvents
    int64_t StartPoint;
    int64_t EndPoint;
    onvif_SearchScope Scope;
    onvif_PTZVector MinPosition;
    onvif_PTZVector MaxPosition;
    int EnterOrExit;
    int MaxMatches;
    int KeepAliveTime;
} onvif_FindPTZPosition;

// These four take a typed record and no codec context, unlike the reply writers below.
int build_tt_TrackInformation(char *p_buf, int mlen, const onvif_TrackInformation *p);
int build_tt_RecordingInformation(char *p_buf, int mlen, const onvif_RecordingInformation *p);
int build_tt_TrackAttributes(char *p_buf, int mlen, const onvif_TrackAttributes *p);
int build_tt_MediaAttributes(char *p_buf, int mlen, const onvif_MediaAttributes *p);

// The reply writers share one signature, so they can be called through a single function pointer
// type. The price is that argv is unchecked: the caller must pass exactly the record type that the
// chosen writer casts to.
int build_tse_GetRecordingInformation_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tse_GetRecordingSummary_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
// argv: onvif_MediaAttributesList
int build_tse_GetMediaAttributes_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tse_FindRecordings_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tse_FindEvents_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tse_FindMetadata_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tse_FindPTZPosition_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tse_GetRecordingSearchResults_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tse_GetEventSearchResults_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tse_GetMetadataSearchResults_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tse_GetPTZPositionSearchResults_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
// argv: const int64_t * (Endpoint time)
int build_tse_EndSearch_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
// argv: const int * (onvif_SearchState)
int build_tse_GetSearchState_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);

// The caller supplies the record to be filled, and the int result is separate from it.
int parse_tse_FindEvents(XML_NODE *p_node, onvif_FindEvents *p_req);
int parse_tse_FindMetadata(XML_NODE *p_node, onvif_FindMetadata *p_req);
int parse_tse_FindPTZPosition(XML_NODE *p_node, onvif_FindPTZPosition *p_req);
