#pragma once
// Search back-ends: the open search sessions (FindRecordings, FindEvents,
// FindPTZPosition, FindMetadata) and the results made up from the
// recording model whenever a client asks for them (every search completes
// at once), the recording summary, information and media attributes.
//
// The session list has a mutex of its own (a leaf: no other lock is taken
// while it is held); everything else runs on the ONVIF task. A session
// found under the lock is used after it is released: every user of the
// list runs on the task, and the list is freed only after the task ended.
//
// Sessions are bounded: at most ONVIF_SEARCH_MAX_SESSIONS are open, and
// one whose Find request gave no KeepAliveTime ends after
// ONVIF_SEARCH_DEFAULT_KEEPALIVE seconds, so no client can grow the list.
// A client may ask for at most ONVIF_SEARCH_MAX_KEEPALIVE seconds, and when
// every slot is taken an Administrator's Find ends the oldest search of a
// lower level, so no User can keep the searches to itself.
//
// Search tokens are random (they are the only key to a session) and a
// session belongs to the account that opened it: only that account or an
// Administrator may end it. While authentication is off there are no
// accounts, and every caller is the same one.

#include <cstdint>
#include <memory>

#include "onvif/schema/onvif_schema_search.h"

#define ONVIF_SEARCH_MAX_SESSIONS 16
#define ONVIF_SEARCH_DEFAULT_KEEPALIVE 60
#define ONVIF_SEARCH_MAX_KEEPALIVE 3600

enum onvif_search_kind {
    ONVIF_SEARCH_EVENTS = 1,
    ONVIF_SEARCH_RECORDINGS = 2,
    ONVIF_SEARCH_PTZ_POSITION = 3,
    ONVIF_SEARCH_METADATA = 4,
};

typedef struct onvif_FindRecordings {
    onvif_record_flags flags;   // 0x2 MaxMatches, 0x4 KeepAliveTime
    onvif_SearchScope Scope;
    int MaxMatches;
    int KeepAliveTime;
} onvif_FindRecordings;

// The request of the four result operations.
typedef struct onvif_GetSearchResults {
    onvif_record_flags flags;   // 0x1 MinResults, 0x2 MaxResults, 0x4 WaitTime
    char SearchToken[100];
    int MinResults;
    int MaxResults;
    int WaitTime;
} onvif_GetSearchResults;

struct onvif_search_session {
    int      kind;              // onvif_search_kind
    char     SearchToken[100];  // "SearchToken_" and 32 random hexadecimal digits
    char     owner[100];        // the account that opened it ("" without authentication)
    int32_t  owner_level;       // its onvif_user_level, -1 without authentication
    int64_t  created;           // monotonic seconds
    int32_t  keep_alive;        // seconds of life from creation
    union {
        onvif_FindEvents      events;
        onvif_FindRecordings  recordings;
        onvif_FindPTZPosition ptz;
        onvif_FindMetadata    metadata;
    } request;                  // the session's own copy of its Find request
};

// Who opens or ends a search: the account name ("" and level -1 while
// authentication is off).
struct onvif_search_caller {
    const char *name;
    int         level;   // onvif_user_level, -1 none
};

// Opens a session of the kind with a copy of its Find request (an
// onvif_FindEvents, onvif_FindRecordings, onvif_FindPTZPosition or
// onvif_FindMetadata) for the caller and writes its SearchToken into token
// (100 bytes). 0; -4095 when ONVIF_SEARCH_MAX_SESSIONS are open (and the
// caller may not take one); -4094 out of memory.
int onvif_search_open(int kind, const void *request, char *token,
                      onvif_search_caller caller = onvif_search_caller{"", -1});
// Appends a session to the list (made at the first use). 1 added, 0 when
// the list is full or out of memory (the session is then freed).
int onvif_add_search_session(std::unique_ptr<onvif_search_session> s);
// The open session of a SearchToken (exact), or null.
onvif_search_session *onvif_find_search_session(const char *token);
// Closes a session: the Endpoint (the Find request's EndPoint for event,
// PTZ and metadata searches, else now) into *endpoint. 0; -4035 when no
// session has the token or it belongs to another account and the caller is
// no Administrator (the two are not told apart).
int onvif_tse_EndSearch(const char *token, int64_t *endpoint,
                        onvif_search_caller caller = onvif_search_caller{"", -1});
// Ends every session whose keep-alive time has passed (the one-second tick).
void onvif_search_sweep();
// Ends every session (stop).
void onvif_search_free_all();
// Number of open sessions.
int onvif_search_count();

// Result pages; the result lists belong to the caller, who frees them with
// onvif_free_search_results.
int onvif_tse_GetRecordingSearchResults(const onvif_GetSearchResults *req, onvif_RecordingSearchResults *res);
int onvif_tse_GetEventSearchResults(const onvif_GetSearchResults *req, onvif_EventSearchResults *res);
int onvif_tse_GetMetadataSearchResults(const onvif_GetSearchResults *req, onvif_MetadataSearchResults *res);
int onvif_tse_GetPTZPositionSearchResults(const onvif_GetSearchResults *req, onvif_PTZPositionSearchResults *res);
void onvif_free_search_results(onvif_RecordingSearchResults *res);
void onvif_free_search_results(onvif_EventSearchResults *res);
void onvif_free_search_results(onvif_MetadataSearchResults *res);
void onvif_free_search_results(onvif_PTZPositionSearchResults *res);

// 1 when the metadata filter (boolean(//Track[TrackToken = "..."]) terms
// joined by not, and, or) takes the result's track; 0 also when the text
// does not parse.
int onvif_tse_match_metadata_filter(const char *filter, const onvif_FindMetadataResultNode *result);

// The recording information of one recording (its first 5 tracks).
void onvif_tse_fill_RecordingInformation(const onvif_Recording *r, onvif_RecordingInformation *info);
// The media attributes of one recording (its first 4 tracks).
void onvif_tse_GetMediaAttributes(const onvif_Recording *r, onvif_MediaAttributes *attr);
void onvif_tse_GetRecordingSummary(onvif_RecordingSummary *summary);
