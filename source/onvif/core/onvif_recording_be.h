#pragma once
// Recording back-ends: recordings with their tracks and recording jobs as
// records of the device model (no media is stored; making a job Active
// starts nothing), the recording configuration events, the job mode rules
// and the replay address. Everything runs on the ONVIF task; every check
// precedes its change, so a fault leaves the model as it was.
//
// The device announces how many recordings and jobs it takes (the recording
// capabilities) and how many tracks a recording holds (GetRecordingOptions):
// those limits are kept, so no client can grow the lists without bound.

#include "onvif/core/onvif_device.h"
#include "onvif/schema/onvif_schema_recording.h"

struct HTTP_CLN;

enum {
    ONVIF_ERR_InvalidToken = -4035,
    ONVIF_ERR_BadMode = -4036,
    ONVIF_ERR_NoRecordingJob = -4037,
    ONVIF_ERR_MaxRecordingJobs = -4039,
    ONVIF_ERR_MaxTracks = -4041,
    ONVIF_ERR_MaxRecordings = -4044,
};

// Tracks a recording holds at most, and of each type (the spares that
// GetRecordingOptions reports count down from these).
#define ONVIF_MAX_TRACKS 5
#define ONVIF_MAX_VIDEO_TRACKS 2
#define ONVIF_MAX_AUDIO_TRACKS 2
#define ONVIF_MAX_METADATA_TRACKS 1

#define ONVIF_PROFILE_SOURCE_TYPE "http://www.onvif.org/ver10/schema/Profile"

// The request records of CreateRecording and SetRecordingConfiguration:
// the token (output of Create, input of Set) and the configuration.
struct onvif_RecordingRequest {
    char                         RecordingToken[100];
    onvif_RecordingConfiguration Configuration;
};

// Recordings and tracks.
int onvif_trc_CreateRecording(onvif_RecordingRequest *req);               // 0, -4044
int onvif_trc_SetRecordingConfiguration(const onvif_RecordingRequest *req); // 0, -4043
int onvif_trc_DeleteRecording(const char *token);                         // 0, -4043
// A new track of the recording (TrackToken_%u) into token_out (100 bytes).
int onvif_trc_CreateTrack(const char *rec_token, const onvif_TrackConfiguration *cfg,
                          char *token_out);                              // 0, -4043, -4041
int onvif_trc_DeleteTrack(const char *rec_token, const char *track_token);  // 0, -4043, -4040
int onvif_trc_SetTrackConfiguration(const char *rec_token, const char *track_token,
                                    const onvif_TrackConfiguration *cfg);    // 0, -4043, -4040
int onvif_trc_GetRecordingOptions(const char *token, onvif_RecordingOptions *opts); // 0, -4043

// Recording jobs. The request record is the job: JobToken (output of
// Create, input of Set) and the configuration, completed in place.
int onvif_trc_CreateRecordingJob(onvif_RecordingJob *req);                // 0, -4043, -4039
int onvif_trc_SetRecordingJobConfiguration(onvif_RecordingJob *req);      // 0, -4037, -4045
int onvif_trc_DeleteRecordingJob(const char *token);                      // 0, -4037
int onvif_trc_SetRecordingJobMode(const char *token, const char *mode);   // 0, -4037, -4036
int onvif_trc_GetRecordingJobState(const char *token, onvif_RecordingJobStateInformation *info); // 0, -4037

// "tns1:RecordingConfig/TrackConfiguration" of a track, operation Changed.
void onvif_event_TrackConfiguration(const onvif_Recording *rec, const onvif_Track *track);

// The replay address of a recording (empty token: the first) for the
// request connection into uri (256 bytes; plain text, the reply writer
// escapes it). 0, -4043.
int onvif_trp_GetReplayUri(HTTP_CLN *cln, const onvif_StreamSetup *setup, const char *token, char *uri, int size);
