/*
 * Declares the data that passes between the XML codec and the recording, replay and search
 * services: readers fill request records from XML nodes, and writers turn records into reply text
 * in a caller's buffer. Optional values are marked by bits in a flags member, bounded collections
 * are fixed arrays beside a size count, and open-ended ones are linked lists. The reply writers
 * share one signature and take their record as an untyped argv, so caller and writer must agree on
 * its type. Recording, track and job tokens have room for 100 characters throughout, terminator
 * included, so they can be copied between records without being cut.
 */
#pragma once
// Records, readers and writers of the recording, replay and search services
// of the schema codec. The conventions (text rules, writer and reader
// contracts) are those of onvif_schema.h.

#include "onvif/schema/onvif_schema.h"

/*************************************************************************
 * Recording and replay
 *************************************************************************/

enum { ONVIF_ERR_NoTrack = -4040, ONVIF_ERR_NoRecording = -4043 };

// Video is 0, so a zeroed track, such as a new one from onvif_add_Track, counts as video until its
// type is set. A failed read is stored as -1, outside this range, and must not be used as an
// index.
enum onvif_TrackType { TrackType_Video = 0, TrackType_Audio = 1, TrackType_Metadata = 2, TrackType_Extended = 3 };

typedef struct onvif_RecordingSourceInformation {
    char SourceId[128];
    char Name[100];
    char Location[100];
    char Description[128];
    char Address[128];
} onvif_RecordingSourceInformation;

// Presence of Key is told by its bit, not by its text. Only the first sizeTrack entries of Track
// are meaningful, and the count must stay within 0 to 4.
typedef struct onvif_RecordingEncryption {
    onvif_record_flags flags;   // 0x1 Key
    char KID[64];
    char Key[1024];
    int sizeTrack;
    char Track[4][32];
    char Mode[32];
} onvif_RecordingEncryption;

// The optional members count only when their bit is set, so a SpanDuration of 0 with bit 0x4 is a
// given value, while 0 without the bit means none was given.
typedef struct onvif_RecordingTargetConfiguration {
    onvif_record_flags flags;   // 0x1 Prefix, 0x2 Postfix, 0x4 SpanDuration, 0x8 SegmentDuration
    char Storage[100];
    char Format[32];
    char Prefix[64];
    char Postfix[64];
    uint32_t SpanDuration;
    uint32_t SegmentDuration;
    int sizeEncryption;
    // Held by value, so a configuration is copied or dropped without freeing anything, at the
    // price of size: the text arrays of one entry take 64 + 1024 + 128 + 32 = 1248 bytes, and the
    // four entries 4992. Think of this before placing many configurations on the stack.
    onvif_RecordingEncryption Encryption[4];
} onvif_RecordingTargetConfiguration;

typedef struct onvif_RecordingConfiguration {
    // The bit for Target covers the whole nested record; Target has flags of its own for its
    // optional members. Test the outer bit first.
    onvif_record_flags flags;   // 0x1 MaximumRetentionTime, 0x2 Target
    onvif_RecordingSourceInformation Source;
    char Content[256];
    int MaximumRetentionTime;
    onvif_RecordingTargetConfiguration Target;
} onvif_RecordingConfiguration;

typedef struct onvif_TrackConfiguration {
    int TrackType;              // onvif_TrackType, -1 after a failed read
    char Description[100];
} onvif_TrackConfiguration;

typedef struct onvif_Track {
    // The link is the first member in each list node of this header, so a node's address is also
    // the address of its link. Keep it first, so that code handling nodes generically can depend
    // on it.
    struct onvif_Track *next;
    char TrackToken[100];
    onvif_TrackConfiguration Configuration;
    int64_t DataFrom;           // UTC seconds of the track's first and last data
    int64_t DataTo;
} onvif_Track;

// Tracks is the head of a separate list of nodes. A plain struct copy shares that list with the
// original, so only one of the two may release it.
typedef struct onvif_Recording {
    struct onvif_Recording *next;
    char RecordingToken[100];
    onvif_RecordingConfiguration Configuration;
    onvif_Track *Tracks;
    // These times have no presence bits here, unlike in onvif_RecordingInformation, where bits 0x1
    // and 0x2 say whether each one is given.
    int64_t EarliestRecording;  // UTC seconds
    int64_t LatestRecording;
    int RecordingStatus;        // 0 Initiated .. 4 Removed, 5 Unknown
} onvif_Recording;

typedef struct onvif_SourceReference {
    onvif_record_flags flags;   // 0x1 Type
    char Token[100];
    char Type[100];
} onvif_SourceReference;

typedef struct onvif_RecordingJobTrack {
    char SourceTag[64];
    char Destination[100];
} onvif_RecordingJobTrack;

typedef struct onvif_RecordingJobSource {
    // For AutoCreateReceiver the bit and the value are separate facts: bit 0x2 with value 0 is an
    // explicit false, while a clear bit means the element was not given.
    onvif_record_flags flags;   // 0x1 SourceToken, 0x2 AutoCreateReceiver
    onvif_SourceReference SourceToken;
    int AutoCreateReceiver;
    int sizeTracks;
    onvif_RecordingJobTrack Tracks[5];
} onvif_RecordingJobSource;

// The limits nest: 5 sources with 5 tracks each allow 25 tracks in a job. Each level has its own
// count, and both must be respected when walking or filling the arrays.
typedef struct onvif_RecordingJobConfiguration {
    char RecordingToken[100];
    char Mode[16];
    int Priority;
    int sizeSource;
    onvif_RecordingJobSource Source[5];
    // No flag goes with this member, so an empty string is the only way the record can show that
    // there is no schedule.
    char ScheduleToken[100];
} onvif_RecordingJobConfiguration;

typedef struct onvif_RecordingJob {
    char JobToken[100];
    onvif_RecordingJobConfiguration JobConfiguration;
} onvif_RecordingJob;

typedef struct onvif_RecordingJobStateTrack {
    onvif_record_flags flags;   // 0x1 Error
    char SourceTag[64];
    char Destination[100];
    char Error[100];
    char State[16];
} onvif_RecordingJobStateTrack;

// Token and Type are held directly here, whereas a job's configuration nests them in an
// onvif_SourceReference. Copying from configuration to state therefore goes member by member,
// including the Type bit.
typedef struct onvif_RecordingJobStateSource {
    onvif_record_flags flags;   // 0x1 Type
    char Token[100];
    char Type[100];
    char State[16];
    int sizeTrack;
    onvif_RecordingJobStateTrack Track[5];
} onvif_RecordingJobStateSource;

// State occurs at three levels: the whole job, each source and each track. They are separate
// strings, so a change at one level has to be carried to the others by whoever fills the record.
typedef struct onvif_RecordingJobStateInformation {
    char RecordingToken[100];
    char State[16];
    int sizeSources;
    onvif_RecordingJobStateSource Sources[5];
} onvif_RecordingJobStateInformation;

// Two flag words share one record, and the same bit differs between them: 0x1 is Spare in JobFlags
// but SpareTotal in TrackFlags. Check each member against its own word.
typedef struct onvif_RecordingOptions {
    onvif_record_flags JobFlags;    // 0x1 Spare, 0x2 CompatibleSources
    int Spare;
    char CompatibleSources[160];
    onvif_record_flags TrackFlags;  // 0x1 SpareTotal, 0x2 SpareVideo, 0x4 SpareAudio, 0x8 SpareMetadata
    int SpareTotal;
    int SpareVideo;
    int SpareAudio;
    int SpareMetadata;
} onvif_RecordingOptions;

typedef struct onvif_SearchScopeSource {
    onvif_record_flags flags;   // 0x1 Type
    char Token[100];
    char Type[100];
} onvif_SearchScopeSource;

// Both arrays have room for ten entries and count separately. The recordings are stored as bare
// tokens, while a source needs a record because it may carry a type.
typedef struct onvif_SearchScope {
    int sizeIncludedSources;
    onvif_SearchScopeSource IncludedSources[10];
    int sizeIncludedRecordings;
    char IncludedRecordings[10][100];
    char RecordingInformationFilter[128];
} onvif_SearchScope;

// There are no flags, so both time points are plain values; the search requests below, by
// contrast, mark their EndPoint as optional.
typedef struct onvif_ExportRecordedData {
    int64_t StartPoint;
    int64_t EndPoint;
    onvif_SearchScope SearchScope;
    char FileFormat[32];
    char StorageToken[100];
    char RelativePath[256];
} onvif_ExportRecordedData;

typedef struct onvif_ExportRecordedDataResult {
    char OperationToken[100];
    int sizeFileNames;
    // Ten names of 256 characters, the same limits as the file list in onvif_ExportState, so each
    // name returned at the start of an export has room in its progress report.
    char FileNames[10][256];
} onvif_ExportRecordedDataResult;

typedef struct onvif_FileProgress {
    char FileName[256];
    float Progress;
} onvif_FileProgress;

typedef struct onvif_ExportState {
    float Progress;
    int sizeFileProgress;
    onvif_FileProgress FileProgress[10];
} onvif_ExportState;

// Tracks belong to the list of one recording, so finding a track takes the recording token first
// and the track token second.
typedef struct onvif_GetTrackConfiguration {
    char RecordingToken[100];
    char TrackToken[100];
} onvif_GetTrackConfiguration;

const char *onvif_TrackTypeToString(int type);

// Services of the device model: the head of its recording list, and a new
// zeroed track with a generated token appended to a recording's track list
// (null when memory runs out).
onvif_Recording **onvif_get_recordings(void);
// Takes the address of the head, not the head itself, because the first track added to an empty
// list has to be stored there. For a recording r that is &r->Tracks.
onvif_Track *onvif_add_Track(onvif_Track **pp_head);

int build_tt_RecordingTargetConfiguration(char *p_buf, int mlen, const onvif_RecordingTargetConfiguration *p);
int build_tt_RecordingConfiguration(char *p_buf, int mlen, const onvif_RecordingConfiguration *p);
int build_tt_GetRecordingsResponseItem(char *p_buf, int mlen, const onvif_Recording *p);
int build_tt_RecordingJobConfiguration(char *p_buf, int mlen, const onvif_RecordingJobConfiguration *p);
int build_tt_GetRecordingJobsResponseItem(char *p_buf, int mlen, const onvif_RecordingJob *p);
int build_tt_RecordingJobStateInformation(char *p_buf, int mlen, const onvif_RecordingJobStateInformation *p);
// Takes the whole export state although it writes only the file list's type by name, because the
// array's count, sizeFileProgress, is kept in the state.
int build_tt_ArrayOfFileProgress(char *p_buf, int mlen, const onvif_ExportState *p);

int build_trc_CreateRecording_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trc_GetRecordingConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trc_CreateTrack_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trc_GetTrackConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trc_CreateRecordingJob_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trc_SetRecordingJobConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trc_GetRecordingJobState_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trc_GetRecordingOptions_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trc_ExportRecordedData_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trc_StopExportRecordedData_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trc_GetExportRecordedDataState_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trp_GetReplayUri_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trp_GetReplayConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trc_DeleteRecording_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trc_SetRecordingConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trc_DeleteTrack_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trc_SetTrackConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trc_DeleteRecordingJob_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trc_SetRecordingJobMode_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_trp_SetReplayConfiguration_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);

int parse_tt_RecordingConfiguration(XML_NODE *p_node, onvif_RecordingConfiguration *p_req);
int parse_tt_TrackConfiguration(XML_NODE *p_node, onvif_TrackConfiguration *p_req);
// Of the five targets in this group, only onvif_Recording contains a list head (Tracks). The
// others are flat records and need no walk through nodes when they are discarded.
int parse_tt_GetRecordingsResponseItem(XML_NODE *p_node, onvif_Recording *p_req);
int parse_tt_RecordingJobConfiguration(XML_NODE *p_node, onvif_RecordingJobConfiguration *p_req);
int parse_trc_ExportRecordedData(XML_NODE *p_node, onvif_ExportRecordedData *p_req);

// The scope of searches and exports.
int parse_tt_SearchScope(XML_NODE *p_node, onvif_SearchScope *p_req);

/*************************************************************************
 * Search
 *************************************************************************/

typedef struct onvif_TrackInformation {
    // Flat counterpart of onvif_Track: no link, and the type and description are stored directly
    // instead of in a nested configuration. That lets it be kept in arrays.
    char TrackToken[100];
    int TrackType;
    char Description[100];
    int64_t DataFrom;
    int64_t DataTo;
} onvif_TrackInformation;

typedef struct onvif_RecordingInformation {
    onvif_record_flags flags;   // 0x1 EarliestRecording, 0x2 LatestRecording
    char RecordingToken[100];
    onvif_RecordingSourceInformation Source;
    int64_t EarliestRecording;
    int64_t LatestRecording;
    char Content[256];
    int sizeTrack;
    // The track list of an onvif_Recording has no limit, but this array holds five. Code filling
    // it must stop there: for seven tracks, sizeTrack is 5 and two are left out.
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

// Says which attribute sets apply; flags of 0x5, for example, mean video and metadata but no
// audio. The sets have flags of their own, so a bitrate counts only when both the outer bit and
// the set's bit 0x1 are present.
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
    // Room for four tracks, one fewer than in onvif_RecordingInformation, so the two arrays cannot
    // be assumed to match index by index.
    onvif_TrackAttributes TrackAttributes[4];
    int64_t From;
    int64_t Until;
} onvif_MediaAttributes;

typedef struct onvif_MediaAttributesList {
    int count;
    // A pointer to const records, not a copy: the array must hold at least count items and stay
    // alive until the reply has been written.
    const onvif_MediaAttributes *items;
} onvif_MediaAttributesList;

typedef struct onvif_RecordingSummary {
    int64_t DataFrom;
    int64_t DataUntil;
    int NumberRecordings;
} onvif_RecordingSummary;

// Queued is 0, so a zeroed result record reports a queued search until its state is set.
enum onvif_SearchState { SearchState_Queued = 0, SearchState_Searching = 1, SearchState_Completed = 2, SearchState_Unknown = 3 };

// The recording information is embedded in the node, including its five track slots, so one
// allocation covers a whole result.
typedef struct onvif_RecordingSearchResultNode {
    struct onvif_RecordingSearchResultNode *next;
    onvif_RecordingInformation RecordingInformation;
} onvif_RecordingSearchResultNode;

// The state travels with the matches because an empty list alone is ambiguous: it can belong to a
// search still running or to one that completed without a match. The other three result records
// are built the same way.
typedef struct onvif_RecordingSearchResults {
    int SearchState;
    onvif_RecordingSearchResultNode *RecordInformation;
} onvif_RecordingSearchResults;

typedef struct onvif_FindEventResultNode {
    struct onvif_FindEventResultNode *next;
    char RecordingToken[100];
    char TrackToken[100];
    int64_t Time;
    // Embedded by value, so the event's lifetime is that of its node; anything the message itself
    // points to has to be considered when the node is released.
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

// StartPoint has no bit and is a plain value, while EndPoint, MaxMatches and KeepAliveTime count
// only when flagged. An EndPoint of 0 with bit 0x1 clear therefore means that no end was given,
// not time zero.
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
    // Not covered by the flags, which keep the same three meanings as in onvif_FindEvents; an
    // empty string is the only sign of a missing filter.
    char MetadataStreamFilter[100];
    int MaxMatches;
    int KeepAliveTime;
} onvif_FindMetadata;

typedef struct onvif_FindPTZPosition {
    onvif_record_flags flags;   // as onvif_FindEvents
    int64_t StartPoint;
    int64_t EndPoint;
    onvif_SearchScope Scope;
    // The two vectors together describe the range of positions looked for. Neither has a flag in
    // this record.
    onvif_PTZVector MinPosition;
    onvif_PTZVector MaxPosition;
    int EnterOrExit;
    int MaxMatches;
    int KeepAliveTime;
} onvif_FindPTZPosition;

int build_tt_TrackInformation(char *p_buf, int mlen, const onvif_TrackInformation *p);
int build_tt_RecordingInformation(char *p_buf, int mlen, const onvif_RecordingInformation *p);
int build_tt_TrackAttributes(char *p_buf, int mlen, const onvif_TrackAttributes *p);
int build_tt_MediaAttributes(char *p_buf, int mlen, const onvif_MediaAttributes *p);

// As with the other reply writers, argv is untyped and the compiler cannot catch a wrong record.
// Where the type is not evident from the name, it is noted above the declaration.
int build_tse_GetRecordingInformation_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tse_GetRecordingSummary_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
// argv: onvif_MediaAttributesList
int build_tse_GetMediaAttributes_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tse_FindRecordings_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tse_FindEvents_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tse_FindMetadata_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tse_FindPTZPosition_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tse_GetRecordingSearchResults_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tse_GetEventSearchResults_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tse_GetMetadataSearchResults_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
int build_tse_GetPTZPositionSearchResults_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
// argv: const int64_t * (Endpoint time)
int build_tse_EndSearch_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);
// argv: const int * (onvif_SearchState)
int build_tse_GetSearchState_rly(HTTP_CLN *cln, char *p_buf, int mlen, const void *argv);

// The three search requests share their flag layout, so a change to the bits for EndPoint,
// MaxMatches or KeepAliveTime must be made in all three readers and in the code that tests them.
int parse_tse_FindEvents(XML_NODE *p_node, onvif_FindEvents *p_req);
int parse_tse_FindMetadata(XML_NODE *p_node, onvif_FindMetadata *p_req);
int parse_tse_FindPTZPosition(XML_NODE *p_node, onvif_FindPTZPosition *p_req);

// The Source element of a recording (recording configuration and recording
// information write it alike).
struct soap_out;
// Takes an open soap_out rather than a buffer and length, so it appends in the middle of the
// caller's output and leaves finishing it to the caller. Only a pointer is used, which is why the
// forward declaration is enough here.
void onvif_write_recording_source(soap_out *o, const onvif_RecordingSourceInformation *s);
