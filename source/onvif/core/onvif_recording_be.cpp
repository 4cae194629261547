// Recording back-ends: recordings, tracks and jobs of the device model, the
// recording configuration events and the replay address.

#include "onvif/core/onvif_recording_be.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/owned.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_addr.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_media_be.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

// Manages recordings, their tracks and the recording jobs as linked lists under the global
// configuration, and builds replay addresses from a recording's time span. A call typically finds
// its record by token, checks limits, makes the change and then raises an event that reads the
// stored values. Deleting a recording or a track reverses this, since the event needs tokens from
// memory about to be freed. Jobs are linked by rules of priority: creating an Active job or
// deleting one can change the mode of another. There is no locking here, so calls that touch the
// lists must not overlap.
const char k_active[] = "Active";
const char k_idle[] = "Idle";

// A limit the device announces; a model whose capabilities were never
// filled still takes the announced default.
int announced(int value) { return value > 0 ? value : 5; }

// The comparison is exact and case-sensitive, so any other text, including an empty mode, counts
// as not active.
bool is_active(const onvif_RecordingJob &j) { return strcmp(j.JobConfiguration.Mode, k_active) == 0; }

// The recording of a token: a non-empty token matches exactly, an empty
// one takes the first recording.
onvif_Recording *recording_of(const char *token) { return onvif_find_Recording(token ? token : ""); }

// The recording (-4043) and its track of an exact TrackToken (-4040).
int find_track(const char *rec_token, const char *track_token, onvif_Recording **rec, onvif_Track **track)
{
    *rec = recording_of(rec_token);
    // *rec is null on this path and *track has not been written, so callers may use the two only
    // after a return of 0.
    if (!*rec)
        return ONVIF_ERR_NoRecording;
    // The output itself is the loop variable: it stands on the match when 0 is returned and is
    // null when no track fits. A null track_token matches nothing.
    for (*track = (*rec)->Tracks; *track; *track = (*track)->next)
        if (track_token && strcmp((*track)->TrackToken, track_token) == 0)
            return 0;
    return ONVIF_ERR_NoTrack;
}

void raise(const char *topic, int op, const char *rec, const char *track)
{
    // Without a track both the name and the value of the second source item are null, so one
    // helper serves recording and track events.
    onvif_put_event(onvif_new_event_message(topic, op, "RecordingToken", rec, track ? "TrackToken" : nullptr, track,
                                            nullptr, nullptr, nullptr, nullptr));
}

// A configuration event whose Data holds one element item of XML, stamped
// one second ahead.
template <typename Body>
void raise_xml(const char *topic, const char *source_name, const char *token, int size, Body body)
{
    // The message is made before the XML, so when this fails no buffer is allocated and body is
    // never called.
    onvif_event_message *m = onvif_new_event_message(topic, onvif_PropertyOperation_Changed, source_name, token,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!m)
        return;
    m->Message.UtcTime += 1;
    owned_c<char> xml((char *)malloc(size));
    if (xml) {
        // One byte is held back from the writer so that the terminator at index n still fits into
        // the buffer.
        soap_out o = so_begin(xml.get(), size - 1);
        body(&o);
        // A negative length means the text could not be completed. The buffer is then released and
        // the event goes out with a null element instead of cut-off XML.
        int n = so_end(&o);
        if (n < 0)
            xml.reset();
        else
            xml.get()[n] = '\0';
    }
    onvif_event_add_element(m, "Configuration", xml.get());
    onvif_put_event(m);
}

void free_tracks(onvif_Track *t)
{
    while (t) {
        // The link is read before the node is freed, because it lies inside that node.
        onvif_Track *next = t->next;
        free(t);
        t = next;
    }
}

// Unlinks a node from a list whose nodes begin with their next link.
template <typename N>
void unlink(N **head, N *node)
{
    // Only the link is changed; freeing the node is left to the caller. A node that is not in the
    // list leaves it untouched.
    for (N **pp = head; *pp; pp = &(*pp)->next)
        if (*pp == node) {
            *pp = node->next;
            return;
        }
}

// The recording a job configuration names must exist; an empty token
// needs at least one recording.
bool job_recording_exists(const onvif_RecordingJobConfiguration &c)
{
    return recording_of(c.RecordingToken) != nullptr;
}

// Completes the sources of a job configuration: AutoCreateReceiver records
// the first media profile; with profile_tokens also a Profile source
// without a token gets the first profile's token.
void complete_sources(onvif_RecordingJobConfiguration &c, bool profile_tokens)
{
    // This is null while no media profile exists; the tokens are then left as they came.
    const onvif_profile *first = g_onvif_cfg.model.profiles;
    // The second bound limits the walk to five entries even if the request's count is larger.
    for (int i = 0; i < c.sizeSource && i < 5; i++) {
        onvif_RecordingJobSource &s = c.Source[i];
        // This case replaces a source token the client may have sent, and sets the presence bits
        // so that the filled-in token counts as given.
        if ((s.flags & 0x2) && s.AutoCreateReceiver) {
            s.flags |= 0x1;
            s.SourceToken.flags |= 0x1;
            str_copy(s.SourceToken.Type, ONVIF_PROFILE_SOURCE_TYPE);
            if (first)
                str_copy(s.SourceToken.Token, first->token);
        } else if (profile_tokens && (s.flags & 0x1) && (s.SourceToken.flags & 0x1) &&
                   strcmp(s.SourceToken.Type, ONVIF_PROFILE_SOURCE_TYPE) == 0 && !s.SourceToken.Token[0] && first) {
            str_copy(s.SourceToken.Token, first->token);
        }
    }
}

int count_type(const onvif_Recording *r, int type)
{
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const onvif_Track *t = r->Tracks; t; t = t->next)
        n += t->Configuration.TrackType == type;
    return n;
}

// Room for one more track of the type in the recording (the total and the
// per-type spares of GetRecordingOptions; Extended counts to the total only).
bool track_room(const onvif_Recording *r, int type)
{
    // The total is tested before the type, so a full recording refuses every type, even one whose
    // own limit is not reached.
    if (onvif_list_count(r->Tracks) >= ONVIF_MAX_TRACKS)
        return false;
    switch (type) {
    case TrackType_Video: return count_type(r, TrackType_Video) < ONVIF_MAX_VIDEO_TRACKS;
    case TrackType_Audio: return count_type(r, TrackType_Audio) < ONVIF_MAX_AUDIO_TRACKS;
    case TrackType_Metadata: return count_type(r, TrackType_Metadata) < ONVIF_MAX_METADATA_TRACKS;
    default: return true;
    }
}

} // namespace

/* Recordings and tracks ---------------------------------------------------- */

int onvif_trc_CreateRecording(onvif_RecordingRequest *req)
{
    // A MaxRecordings of 0 or less becomes 5 through announced(), so the sixth recording is
    // refused.
    if (onvif_list_count(g_onvif_cfg.Recordings) >= announced(g_onvif_cfg.model.capabilities.recording.MaxRecordings))
        return ONVIF_ERR_MaxRecordings;
    onvif_Recording *r = onvif_add_Recording();
    if (!r)
        return ONVIF_ERR_MaxRecordings;
    r->Configuration = req->Configuration;
    str_copy(req->RecordingToken, r->RecordingToken);
    // Raised before the tracks are made, so the event for the recording precedes those for its
    // tracks.
    raise("tns1:RecordingConfig/CreateRecording", onvif_PropertyOperation_Initialized, r->RecordingToken, nullptr);
    // These tokens repeat in each recording made here, so a track is identified only together with
    // its recording token.
    static const struct {
        const char *token;
        int type;
    } k_tracks[] = {{"VIDEO001", TrackType_Video}, {"AUDIO001", TrackType_Audio}, {"META001", TrackType_Metadata}};
    for (const auto &k : k_tracks) {
        onvif_Track *t = (onvif_Track *)calloc(1, sizeof(onvif_Track));
        // A track that cannot be allocated is left out and the recording is still created.
        if (!t)
            continue;
        str_copy(t->TrackToken, k.token);
        t->Configuration.TrackType = k.type;
        // Each track goes to the end of the list, which keeps the order video, audio, metadata.
        onvif_Track **tail = &r->Tracks;
        while (*tail)
            tail = &(*tail)->next;
        *tail = t;
        raise("tns1:RecordingConfig/CreateTrack", onvif_PropertyOperation_Initialized, r->RecordingToken,
              t->TrackToken);
    }
    return 0;
}

int onvif_trc_SetRecordingConfiguration(const onvif_RecordingRequest *req)
{
    onvif_Recording *r = recording_of(req->RecordingToken);
    if (!r)
        return ONVIF_ERR_NoRecording;
    r->Configuration = req->Configuration;
    // The new configuration has to be stored first, because the XML is built from the record and
    // not from the request. The lambda runs before raise_xml returns, so the captured pointer
    // stays valid.
    raise_xml("tns1:RecordingConfig/RecordingConfiguration", "RecordingToken", r->RecordingToken, 2048,
              [r](soap_out *o) {
                  so_raw(o, "<tt:RecordingConfiguration>");
                  SO_FRAG(o, build_tt_RecordingConfiguration, &r->Configuration);
                  so_raw(o, "</tt:RecordingConfiguration>");
              });
    return 0;
}

int onvif_trc_DeleteRecording(const char *token)
{
    // A null token is stopped here, since recording_of would turn it into an empty one and pick
    // the first recording.
    onvif_Recording *r = token ? recording_of(token) : nullptr;
    if (!r)
        return ONVIF_ERR_NoRecording;
    // The events go out while the records still exist, tracks first and then the recording, the
    // reverse of the order at creation.
    for (const onvif_Track *t = r->Tracks; t; t = t->next)
        raise("tns1:RecordingConfig/DeleteTrack", onvif_PropertyOperation_Deleted, r->RecordingToken, t->TrackToken);
    raise("tns1:RecordingConfig/DeleteRecording", onvif_PropertyOperation_Deleted, r->RecordingToken, nullptr);
    unlink(&g_onvif_cfg.Recordings, r);
    free_tracks(r->Tracks);
    free(r);
    return 0;
}

int onvif_trc_CreateTrack(const char *rec_token, const onvif_TrackConfiguration *cfg, char *token_out)
{
    // Cleared before any check, so a refused call leaves an empty token. The buffer must hold 100
    // bytes, the size used for the copy below.
    token_out[0] = '\0';
    onvif_Recording *r = recording_of(rec_token);
    if (!r)
        return ONVIF_ERR_NoRecording;
    if (!track_room(r, cfg->TrackType))
        return ONVIF_ERR_MaxTracks;
    onvif_Track *t = onvif_add_Track(&r->Tracks);
    if (!t)
        return ONVIF_ERR_MaxTracks;
    t->Configuration = *cfg;
    str_copy(token_out, 100, t->TrackToken);
    raise("tns1:RecordingConfig/CreateTrack", onvif_PropertyOperation_Initialized, r->RecordingToken, t->TrackToken);
    return 0;
}

int onvif_trc_DeleteTrack(const char *rec_token, const char *track_token)
{
    onvif_Recording *r;
    onvif_Track *t;
    // Any nonzero result is the error to return; r and t are usable only below this test.
    if (int code = find_track(rec_token, track_token, &r, &t))
        return code;
    raise("tns1:RecordingConfig/DeleteTrack", onvif_PropertyOperation_Deleted, r->RecordingToken, t->TrackToken);
    unlink(&r->Tracks, t);
    free(t);
    return 0;
}

int onvif_trc_SetTrackConfiguration(const char *rec_token, const char *track_token, const onvif_TrackConfiguration *cfg)
{
    onvif_Recording *r;
    onvif_Track *t;
    if (int code = find_track(rec_token, track_token, &r, &t))
        return code;
    t->Configuration = *cfg;
    onvif_event_TrackConfiguration(r, t);
    return 0;
}

void onvif_event_TrackConfiguration(const onvif_Recording *rec, const onvif_Track *track)
{
    onvif_event_message *m =
        onvif_new_event_message("tns1:RecordingConfig/TrackConfiguration", onvif_PropertyOperation_Changed,
                                "RecordingToken", rec->RecordingToken, "TrackToken", track->TrackToken, nullptr,
                                nullptr, nullptr, nullptr);
    if (!m)
        return;
    m->Message.UtcTime += 1;
    // Any type that is not audio, metadata or extended is reported as Video.
    const char *type = track->Configuration.TrackType == TrackType_Audio      ? "Audio"
                       : track->Configuration.TrackType == TrackType_Metadata ? "Metadata"
                       : track->Configuration.TrackType == TrackType_Extended ? "Extended"
                                                                              : "Video";
    char xml[2048];
    soap_out o = so_begin(xml, sizeof(xml) - 1);
    so_raw(&o, "<tt:TrackConfiguration>");
    so_fmt(&o, "<tt:TrackType>%s</tt:TrackType>\r\n", type);
    so_raw(&o, "<tt:Description>");
    so_text(&o, track->Configuration.Description);
    so_raw(&o, "</tt:Description>\r\n</tt:TrackConfiguration>");
    int n = so_end(&o);
    if (n >= 0)
        xml[n] = '\0';
    // If the XML did not fit, the event is still sent, with a null element in place of the text.
    onvif_event_add_element(m, "Configuration", n >= 0 ? xml : nullptr);
    onvif_put_event(m);
}

int onvif_trc_GetRecordingOptions(const char *token, onvif_RecordingOptions *opts)
{
    // Cleared before the lookup, so an unknown recording leaves all options at zero.
    memset(opts, 0, sizeof(*opts));
    const onvif_Recording *r = recording_of(token);
    if (!r)
        return ONVIF_ERR_NoRecording;
    int v = count_type(r, TrackType_Video), a = count_type(r, TrackType_Audio), m = count_type(r, TrackType_Metadata);
    opts->JobFlags = 0x3;
    opts->Spare = 2;
    // Each token with its blank, as long as whole tokens fit the field.
    size_t used = 0;
    for (const onvif_profile *p = g_onvif_cfg.model.profiles; p; p = p->next) {
        size_t len = strlen(p->token);
        // The extra 1 is the blank, and the >= keeps a byte for the terminator. In a field of 8
        // bytes, \"P1\" and \"P22\" would use 3 and then 7 bytes, leaving index 7 for the end. The
        // first token that does not fit ends the list, even if a shorter one follows.
        if (used + len + 1 >= sizeof(opts->CompatibleSources))
            break;
        memcpy(opts->CompatibleSources + used, p->token, len);
        opts->CompatibleSources[used + len] = ' ';
        used += len + 1;
    }
    opts->CompatibleSources[used] = '\0';
    opts->TrackFlags = 0xF;
    // Extended tracks take room too: the total counts every track.
    opts->SpareTotal = ONVIF_MAX_TRACKS - onvif_list_count(r->Tracks);
    // The per-type spares do not take the total into account, so one can be above zero while
    // SpareTotal is 0. track_room demands room in both.
    opts->SpareVideo = ONVIF_MAX_VIDEO_TRACKS - v;
    opts->SpareAudio = ONVIF_MAX_AUDIO_TRACKS - a;
    opts->SpareMetadata = ONVIF_MAX_METADATA_TRACKS - m;
    return 0;
}

/* Recording jobs ------------------------------------------------------------ */

int onvif_trc_CreateRecordingJob(onvif_RecordingJob *req)
{
    // Emptied first, so a refused request carries no job token back.
    req->JobToken[0] = '\0';
    if (!job_recording_exists(req->JobConfiguration))
        return ONVIF_ERR_NoRecording;
    if (onvif_list_count(g_onvif_cfg.RecordingJobs) >=
        announced(g_onvif_cfg.model.capabilities.recording.MaxRecordingJobs))
        return ONVIF_ERR_MaxRecordingJobs;
    onvif_RecordingJobNode *n = onvif_add_RecordingJob();
    if (!n)
        return ONVIF_ERR_MaxRecordingJobs;
    onvif_RecordingJob &job = n->RecordingJob;
    // The sources are completed in the request before it is copied, so the stored job and the
    // caller's answer show the same tokens.
    complete_sources(req->JobConfiguration, true);
    job.JobConfiguration = req->JobConfiguration;
    str_copy(req->JobToken, job.JobToken);
    // One Active job at a time: the higher priority wins, equal favours the new one.
    if (is_active(job)) {
        for (onvif_RecordingJobNode *o = g_onvif_cfg.RecordingJobs; o; o = o->next) {
            // The new job is already in the list and must not compete with itself.
            if (o == n || !is_active(o->RecordingJob))
                continue;
            // A new job of priority 3 against an active one of 5 becomes Idle. With 5 against 5
            // the test is false, so the older job becomes Idle and the new one keeps running.
            if (job.JobConfiguration.Priority < o->RecordingJob.JobConfiguration.Priority) {
                str_copy(job.JobConfiguration.Mode, k_idle);
            } else {
                str_copy(o->RecordingJob.JobConfiguration.Mode, k_idle);
                onvif_event_RecordingJobState(&o->RecordingJob, onvif_PropertyOperation_Changed);
            }
        }
        // The contest may have changed the mode, so the caller gets the final one back.
        str_copy(req->JobConfiguration.Mode, job.JobConfiguration.Mode);
    }
    // Sent last, when the mode is settled, and also for a job that starts Idle.
    onvif_event_RecordingJobState(&job, onvif_PropertyOperation_Changed);
    return 0;
}

int onvif_trc_SetRecordingJobConfiguration(onvif_RecordingJob *req)
{
    onvif_RecordingJobNode *n = onvif_find_RecordingJob(req->JobToken);
    if (!n)
        return ONVIF_ERR_NoRecordingJob;
    // The same missing recording is reported as a bad configuration here, but as no recording when
    // a job is created.
    if (!job_recording_exists(req->JobConfiguration))
        return ONVIF_ERR_BadConfiguration;
    // With false, a Profile source without a token stays empty; only sources asking for an
    // automatic receiver are filled in.
    complete_sources(req->JobConfiguration, false);
    onvif_RecordingJob &job = n->RecordingJob;
    job.JobConfiguration = req->JobConfiguration;
    raise_xml("tns1:RecordingConfig/RecordingJobConfiguration", "RecordingJobToken", job.JobToken, 2048,
              [&job](soap_out *o) {
                  // The start tag is left open so that the schedule token can be written as an
                  // attribute before the closing bracket.
                  so_raw(o, "<tt:RecordingJobConfiguration");
                  so_attr(o, "ScheduleToken", job.JobConfiguration.ScheduleToken);
                  so_raw(o, ">");
                  SO_FRAG(o, build_tt_RecordingJobConfiguration, &job.JobConfiguration);
                  so_raw(o, "</tt:RecordingJobConfiguration>");
              });
    return 0;
}

int onvif_trc_DeleteRecordingJob(const char *token)
{
    // A null or empty token is refused without a search, so a delete has to name its job.
    onvif_RecordingJobNode *n = token && token[0] ? onvif_find_RecordingJob(token) : nullptr;
    if (!n)
        return ONVIF_ERR_NoRecordingJob;
    if (is_active(n->RecordingJob)) {
        // The job of highest priority takes over (the later one on a tie).
        onvif_RecordingJobNode *best = nullptr;
        // Among priorities 2, 7 and 7 the >= lets the second 7 replace the first. The job being
        // deleted is still linked at this point and is skipped by the comparison with n.
        for (onvif_RecordingJobNode *o = g_onvif_cfg.RecordingJobs; o; o = o->next)
            if (o != n && (!best || o->RecordingJob.JobConfiguration.Priority >=
                                        best->RecordingJob.JobConfiguration.Priority))
                best = o;
        // Nothing takes over when the deleted job was the only one.
        if (best) {
            str_copy(best->RecordingJob.JobConfiguration.Mode, k_active);
            onvif_event_RecordingJobState(&best->RecordingJob, onvif_PropertyOperation_Changed);
        }
    }
    unlink(&g_onvif_cfg.RecordingJobs, n);
    free(n);
    return 0;
}

int onvif_trc_SetRecordingJobMode(const char *token, const char *mode)
{
    onvif_RecordingJobNode *n = token ? onvif_find_RecordingJob(token) : nullptr;
    if (!n)
        return ONVIF_ERR_NoRecordingJob;
    // Only the exact words Idle and Active are accepted, and the job is looked up first, so an
    // unknown token is reported before a bad mode.
    if (!mode || (strcmp(mode, k_idle) != 0 && strcmp(mode, k_active) != 0))
        return ONVIF_ERR_BadMode;
    char *cur = n->RecordingJob.JobConfiguration.Mode;
    // Setting the mode a job already has changes nothing and raises no event.
    if (strcmp(cur, mode) != 0) {
        str_copy(n->RecordingJob.JobConfiguration.Mode, mode);
        onvif_event_RecordingJobState(&n->RecordingJob, onvif_PropertyOperation_Changed);
    }
    return 0;
}

int onvif_trc_GetRecordingJobState(const char *token, onvif_RecordingJobStateInformation *info)
{
    // On a refused token *info is not written.
    onvif_RecordingJobNode *n = token && token[0] ? onvif_find_RecordingJob(token) : nullptr;
    if (!n)
        return ONVIF_ERR_NoRecordingJob;
    onvif_fill_RecordingJobState(&n->RecordingJob, info);
    return 0;
}

/* Replay ---------------------------------------------------------------------- */

int onvif_trp_GetReplayUri(HTTP_CLN *cln, const onvif_StreamSetup *setup, const char *token, char *uri, int size)
{
    // Emptied before the lookup, so uri holds a valid string on every return; the buffer needs at
    // least one byte.
    uri[0] = '\0';
    const onvif_Recording *r = recording_of(token);
    if (!r)
        return ONVIF_ERR_NoRecording;
    onvif_conn_info ci;
    onvif_conn_info_get(cln, &ci);
    char host[64];
    onvif_request_host(&ci, host);
    char path[96];
    // Two 20-digit numbers and the fixed text come to 65 characters, so the path fits its 96
    // bytes. The casts match the %llu format whatever type the times have.
    snprintf(path, sizeof(path), "/replay?earliest=%llu&latest=%llu", (unsigned long long)r->EarliestRecording,
             (unsigned long long)r->LatestRecording);
    int n;
    // Without a setup the address is an rtsp one. For HTTP the scheme and the port both follow the
    // TLS state of the requesting connection.
    if (setup && setup->Protocol == 3)   // HTTP: the RTSP tunnel of the ONVIF server
        n = onvif_format_url(uri, size, ci.tls ? "https" : "http", host, onvif_request_port(ci.tls), path);
    else
        n = onvif_format_url(uri, size, "rtsp", host, g_onvif_rt.rtsp_port, path);
    // A URL that could not be formatted is returned as an empty string with the code 0, so the
    // caller has to look at uri as well.
    if (n < 0)
        uri[0] = '\0';
    return 0;
}
