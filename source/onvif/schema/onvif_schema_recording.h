/*
 * Defines flat C records for recordings, tracks, jobs and exports, with the functions that turn
 * them into XML and back. Parse functions fill a record from a request's XML node, and build
 * functions print a record into a buffer that the caller supplies together with its size. Texts
 * and short lists sit inside the records in fixed arrays, a list next to its count, while
 * recordings and tracks are chained through next pointers. Where a record has a flags word, its
 * bits tell which optional elements are present, so a value must be read together with its bit.
 */
#pragma once
// Records, readers and writers of the recording and replay services of the
// schema codec. The conventions (text rules, writer and reader contracts)
// are those of onvif_schema.h.

#include "onvif/schema/onvif_schema.h"

// Both codes are negative and distinct, so a caller can tell them from zero and from each other.
enum { ONVIF_ERR_NoTrack = -4040, ONVIF_ERR_NoRecording = -4043 };

// Records keep the value in a plain int, since onvif_TrackConfiguration must also be able to hold
// -1, which is no member here.
enum onvif_TrackType { TrackType_Video = 0, TrackType_Audio = 1, TrackType_Metadata = 2, TrackType_Extended = 3 };

// There is no flags word, so an empty text is the only sign that a value was not given.
typedef struct onvif_RecordingSourceInformation {
    char SourceId[128];
    char Name[100];
    char Location[100];
    char Description[128];
    char Address[128];
} onvif_RecordingSourceInformation;

// Only Key has a presence bit. The first sizeTrack rows of Track are in use, at most 4, each with
// room for 31 characters and the terminator.
typedef struct onvif_RecordingEncryption {
    onvif_record_flags flags;   // 0x1 Key
    char KID[64];
    char Key[1024];
    int sizeTrack;
    char Track[4][32];
    char Mode[32];
} onvif_RecordingEncryption;

// Zero is a value the durations can hold, so test bits 0x4 and 0x8 rather than the numbers to
// learn whether they were given. For example, flags 0x5 means that Prefix and SpanDuration are
// present and the other two are not.
typedef struct onvif_RecordingTargetConfiguration {
    onvif_record_flags flags;   // 0x1 Prefix, 0x2 Postfix, 0x4 SpanDuration, 0x8 SegmentDuration
    char Storage[100];
    char Format[32];
    char Prefix[64];
    char Postfix[64];
    uint32_t SpanDuration;
    uint32_t SegmentDuration;
    int sizeEncryption;
    onvif_RecordingEncryption Encryption[4];
} onvif_RecordingTargetConfiguration;

// Target is held by value and takes its full space even when bit 0x2 is clear, so check the bit
// before using it. Target has its own flags word, where 0x1 means Prefix and not
// MaximumRetentionTime.
typedef struct onvif_RecordingConfiguration {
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

// One link of the chain that starts at onvif_Recording.Tracks. A plain struct copy also copies
// next and so shares the rest of the chain.
typedef struct onvif_Track {
    struct onvif_Track *next;
    char TrackToken[100];
    onvif_TrackConfiguration Configuration;
    int64_t DataFrom;           // UTC seconds of the track's first and last data
    int64_t DataTo;
} onvif_Track;

// Configuration is part of the record, but Tracks points to a separate chain. Assigning one
// recording to another therefore duplicates the configuration and shares the tracks, which matters
// to whoever frees them.
typedef struct onvif_Recording {
    struct onvif_Recording *next;
    char RecordingToken[100];
    onvif_RecordingConfiguration Configuration;
    onvif_Track *Tracks;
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

// Presence is kept at two levels: bit 0x1 here says whether SourceToken exists at all, and the 0x1
// inside SourceToken only whether its Type does. Bit 0x2 with AutoCreateReceiver 0 is an explicit
// false, which differs from a clear bit.
typedef struct onvif_RecordingJobSource {
    onvif_record_flags flags;   // 0x1 SourceToken, 0x2 AutoCreateReceiver
    onvif_SourceReference SourceToken;
    int AutoCreateReceiver;
    int sizeTracks;
    onvif_RecordingJobTrack Tracks[5];
} onvif_RecordingJobSource;

// All sources and their tracks are stored inline: 5 sources of 5 tracks each give room for 25 job
// tracks.
typedef struct onvif_RecordingJobConfiguration {
    char RecordingToken[100];
    char Mode[16];
    int Priority;
    int sizeSource;
    onvif_RecordingJobSource Source[5];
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

typedef struct onvif_RecordingJobStateSource {
    onvif_record_flags flags;   // 0x1 Type
    char Token[100];
    char Type[100];
    char State[16];
    int sizeTrack;
    onvif_RecordingJobStateTrack Track[5];
} onvif_RecordingJobStateSource;

// State appears at three levels, for the job, for each source and for each track of a source. Each
// has room for 15 characters and the terminator.
typedef struct onvif_RecordingJobStateInformation {
    char RecordingToken[100];
    char State[16];
    int sizeSources;
    onvif_RecordingJobStateSource Sources[5];
} onvif_RecordingJobStateInformation;

// Two groups with separate flag words: 0x1 means Spare in JobFlags but SpareTotal in TrackFlags. A
// spare count of 0 differs from an absent one, so test the bit and not the number.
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

// Each list has room for 10 entries, and its count must stay within 0 to 10 because the arrays
// cannot grow.
typedef struct onvif_SearchScope {
    int sizeIncludedSources;
    onvif_SearchScopeSource IncludedSources[10];
    int sizeIncludedRecordings;
    char IncludedRecordings[10][100];
    char RecordingInformationFilter[128];
} onvif_SearchScope;

// The scope is embedded by value, so its lists and filter alone add more than 3,100 bytes to each
// request record.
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

typedef struct onvif_GetTrackConfiguration {
    char RecordingToken[100];
    char TrackToken[100];
} onvif_GetTrackConfiguration;

// Takes an int and not the enum, so the TrackType field of a record can be passed as it stands.
// The track information writer of the search service uses it too.
const char *onvif_TrackTypeToString(int type);

// These writers take a typed record, unlike the reply writers below, so the compiler checks the
// argument.
int build_tt_RecordingTargetConfiguration(char *p_buf, int mlen, const onvif_RecordingTargetConfiguration *p);
int build_tt_RecordingConfiguration(char *p_buf, int mlen, const onvif_RecordingConfiguration *p);
int build_tt_GetRecordingsResponseItem(char *p_buf, int mlen, const onvif_Recording *p);
int build_tt_RecordingJobConfiguration(char *p_buf, int mlen, const onvif_RecordingJobConfiguration *p);
int build_tt_GetRecordingJobsResponseItem(char *p_buf, int mlen, const onvif_RecordingJob *p);
int build_tt_RecordingJobStateInformation(char *p_buf, int mlen, const onvif_RecordingJobStateInformation *p);
int build_tt_ArrayOfFileProgress(char *p_buf, int mlen, const onvif_ExportState *p);

// The reply writers share one signature, so a single function pointer type can hold them. The
// price is that argv is untyped: the caller must pass the very record type that the chosen writer
// casts it to.
int build_trc_CreateRecording_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trc_GetRecordingConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trc_CreateTrack_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trc_GetTrackConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trc_CreateRecordingJob_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trc_SetRecordingJobConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trc_GetRecordingJobState_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trc_GetRecordingOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trc_ExportRecordedData_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trc_StopExportRecordedData_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trc_GetExportRecordedDataState_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trp_GetReplayUri_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trp_GetReplayConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trc_DeleteRecording_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trc_SetRecordingConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trc_DeleteTrack_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trc_SetTrackConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trc_DeleteRecordingJob_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trc_SetRecordingJobMode_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_trp_SetReplayConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);

int parse_tt_RecordingConfiguration(XML_NODE *p_node, onvif_RecordingConfiguration *p_req);
int parse_tt_TrackConfiguration(XML_NODE *p_node, onvif_TrackConfiguration *p_req);
// Each track is made by the context's add_track (which gives it its token
// until the element's own TrackToken replaces it).
int parse_tt_GetRecordingsResponseItem(const onvif_codec_ctx *ctx, XML_NODE *p_node, onvif_Recording *p_req);
int parse_tt_RecordingJobConfiguration(XML_NODE *p_node, onvif_RecordingJobConfiguration *p_req);
int parse_trc_ExportRecordedData(XML_NODE *p_node, onvif_ExportRecordedData *p_req);

// The scope of searches and exports.
int parse_tt_SearchScope(XML_NODE *p_node, onvif_SearchScope *p_req);

// The Source element of a recording (recording configuration and recording
// information write it alike).
struct soap_out;
// Takes an output that is already open, not a buffer and size, so the element lands in the middle
// of what the caller is writing. The forward declaration is enough for the pointer and keeps the
// engine header out of this one.
void onvif_write_recording_source(soap_out *o, const onvif_RecordingSourceInformation *s);
