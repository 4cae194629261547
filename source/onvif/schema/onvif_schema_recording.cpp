// Recording and replay services: recordings, tracks, jobs and exports.

#include <string.h>

#include "onvif/schema/onvif_schema_recording.h"
#include "onvif/schema/onvif_schema_engine.h"

// The last row gives unknown text the value -1, which parse_tt_TrackConfiguration tests for to
// reject a configuration. That works only while the real track types are not negative. For
// writing, the first row is the fallback, so a value outside the map is named Video.
static const onvif_enum_map k_track_types[] = {
    {"Video", TrackType_Video},
    {"Audio", TrackType_Audio},
    {"Metadata", TrackType_Metadata},
    {"Extended", TrackType_Extended},
    {nullptr, -1},
};

// Gives other sources access to the names while the map itself stays private to this one.
const char *onvif_TrackTypeToString(int type)
{
    return onvif_enum_name(k_track_types, type);
}


/*************************************************************************
 * Fragments (those shared with the configuration file end lines with CRLF)
 *************************************************************************/

static void elem_crlf(soap_out *o, const char *tag, const char *text)
{
    so_elem(o, tag, text);
    so_raw(o, "\r\n");
}

// Storage and Format are written unconditionally, while the four optional elements each depend on
// a bit of flags: 0x1 Prefix, 0x2 Postfix, 0x4 SpanDuration, 0x8 SegmentDuration. The enclosing
// Target element is left to the caller.
int build_tt_RecordingTargetConfiguration(char *p_buf, int mlen, const onvif_RecordingTargetConfiguration *p)
{
    soap_out o = so_begin(p_buf, mlen);
    elem_crlf(&o, "tt:Storage", p->Storage);
    elem_crlf(&o, "tt:Format", p->Format);
    if (p->flags & 0x1)
        elem_crlf(&o, "tt:Prefix", p->Prefix);
    if (p->flags & 0x2)
        elem_crlf(&o, "tt:Postfix", p->Postfix);
    // Durations are held as whole seconds and written as an xs:duration with a seconds part only,
    // so 3600 becomes PT3600S and not PT1H.
    if (p->flags & 0x4)
        so_fmt(&o, "<tt:SpanDuration>PT%uS</tt:SpanDuration>\r\n", p->SpanDuration);
    if (p->flags & 0x8)
        so_fmt(&o, "<tt:SegmentDuration>PT%uS</tt:SegmentDuration>\r\n", p->SegmentDuration);
    // The loop stops at the stored count or at 4, whichever comes first, so a count that is too
    // large cannot run past the array. A count of 6 writes four entries.
    for (int i = 0; i < p->sizeEncryption && i < 4; i++) {
        const onvif_RecordingEncryption *e = &p->Encryption[i];
        // The start tag is left open so that Mode can be added as an attribute. The bracket
        // written after it ends the tag, so further attributes have to go in between.
        so_raw(&o, "<tt:Encryption");
        so_attr(&o, "Mode", e->Mode);
        so_raw(&o, ">\r\n");
        elem_crlf(&o, "tt:KID", e->KID);
        if (e->flags & 0x1)
            elem_crlf(&o, "tt:Key", e->Key);
        // The track list of one encryption entry is bounded in the same way, by its own count and
        // by 4.
        for (int j = 0; j < e->sizeTrack && j < 4; j++)
            elem_crlf(&o, "tt:Track", e->Track[j]);
        so_raw(&o, "</tt:Encryption>\r\n");
    }
    return so_end(&o);
}

// Takes the caller's writer instead of a buffer and a length, so it appends in place and has no
// result of its own. It writes the Source element together with its enclosing tags, unlike the
// build functions here, which leave the outer element to the caller.
void onvif_write_recording_source(soap_out *o, const onvif_RecordingSourceInformation *s)
{
    so_raw(o, "<tt:Source>\r\n");
    elem_crlf(o, "tt:SourceId", s->SourceId);
    elem_crlf(o, "tt:Name", s->Name);
    elem_crlf(o, "tt:Location", s->Location);
    elem_crlf(o, "tt:Description", s->Description);
    elem_crlf(o, "tt:Address", s->Address);
    so_raw(o, "</tt:Source>\r\n");
}

// Writes the content of a recording configuration without an outer element, because it is placed
// under tt:Configuration in a recording item and under trc:RecordingConfiguration in a reply. Bit
// 0x1 of flags controls the retention time and bit 0x2 the target.
int build_tt_RecordingConfiguration(char *p_buf, int mlen, const onvif_RecordingConfiguration *p)
{
    soap_out o = so_begin(p_buf, mlen);
    onvif_write_recording_source(&o, &p->Source);
    elem_crlf(&o, "tt:Content", p->Content);
    // The value is in seconds and is not broken into days or hours: 86400 is written as PT86400S.
    if (p->flags & 0x1)
        so_fmt(&o, "<tt:MaximumRetentionTime>PT%dS</tt:MaximumRetentionTime>\r\n", p->MaximumRetentionTime);
    if (p->flags & 0x2) {
        so_raw(&o, "<tt:Target>\r\n");
        SO_FRAG(&o, build_tt_RecordingTargetConfiguration, &p->Target);
        so_raw(&o, "</tt:Target>\r\n");
    }
    return so_end(&o);
}

// Shared by the recording item and the track configuration reply. It always ends its lines with
// CRLF, even inside the reply, whose own tags have no line breaks.
static void write_track_configuration(soap_out *o, const onvif_TrackConfiguration *c)
{
    elem_crlf(o, "tt:TrackType", onvif_TrackTypeToString(c->TrackType));
    elem_crlf(o, "tt:Description", c->Description);
}

// Writes one recording with its tracks in the form that parse_tt_GetRecordingsResponseItem reads
// back. An element renamed or moved here has to change there as well, or the reader will no longer
// find it.
int build_tt_GetRecordingsResponseItem(char *p_buf, int mlen, const onvif_Recording *p)
{
    soap_out o = so_begin(p_buf, mlen);
    elem_crlf(&o, "tt:RecordingToken", p->RecordingToken);
    so_raw(&o, "<tt:Configuration>\r\n");
    SO_FRAG(&o, build_tt_RecordingConfiguration, &p->Configuration);
    so_raw(&o, "</tt:Configuration>\r\n<tt:Tracks>\r\n");
    // The Tracks element is written around the loop, so a recording without tracks still has an
    // empty one.
    for (const onvif_Track *t = p->Tracks; t; t = t->next) {
        so_raw(&o, "<tt:Track>\r\n");
        elem_crlf(&o, "tt:TrackToken", t->TrackToken);
        so_raw(&o, "<tt:Configuration>\r\n");
        write_track_configuration(&o, &t->Configuration);
        so_raw(&o, "</tt:Configuration>\r\n</tt:Track>\r\n");
    }
    so_raw(&o, "</tt:Tracks>\r\n");
    return so_end(&o);
}

// Leaves the SourceToken element open: the caller writes the Token and then the closing tag. The
// last argument is the text that follows the start tag, CRLF for the line-based fragments and
// empty for the job state.
static void write_source_token_open(soap_out *o, int has_type, const char *type, const char *end)
{
    so_raw(o, "<tt:SourceToken");
    if (has_type)
        so_attr(o, "Type", type);
    so_raw(o, ">");
    so_raw(o, end);
}

// Writes the content of a job configuration. ScheduleToken is missing here because it is an
// attribute of the enclosing element, which write_job_configuration opens.
int build_tt_RecordingJobConfiguration(char *p_buf, int mlen, const onvif_RecordingJobConfiguration *p)
{
    soap_out o = so_begin(p_buf, mlen);
    elem_crlf(&o, "tt:RecordingToken", p->RecordingToken);
    elem_crlf(&o, "tt:Mode", p->Mode);
    so_fmt(&o, "<tt:Priority>%d</tt:Priority>\r\n", p->Priority);
    // At most five sources are written, and at most five tracks in each, whatever the counts say.
    // The reader in parse_tt_RecordingJobConfiguration stops at the same limits, so all three
    // places must change together if the arrays grow.
    for (int i = 0; i < p->sizeSource && i < 5; i++) {
        const onvif_RecordingJobSource *s = &p->Source[i];
        so_raw(&o, "<tt:Source>\r\n");
        // Two separate flag words are used here. Bit 0x1 of the source says that there is a
        // SourceToken at all, and bit 0x1 of the token says that it has a Type attribute.
        if (s->flags & 0x1) {
            write_source_token_open(&o, s->SourceToken.flags & 0x1, s->SourceToken.Type, "\r\n");
            elem_crlf(&o, "tt:Token", s->SourceToken.Token);
            so_raw(&o, "</tt:SourceToken>\r\n");
        }
        for (int j = 0; j < s->sizeTracks && j < 5; j++) {
            so_raw(&o, "<tt:Tracks>\r\n");
            elem_crlf(&o, "tt:SourceTag", s->Tracks[j].SourceTag);
            elem_crlf(&o, "tt:Destination", s->Tracks[j].Destination);
            so_raw(&o, "</tt:Tracks>\r\n");
        }
        so_raw(&o, "</tt:Source>\r\n");
    }
    return so_end(&o);
}

// Wraps the job configuration in an element named by tag, which is tt:JobConfiguration in a job
// item and trc:JobConfiguration in the replies. The end text follows only the two outer tags, so
// the fragment inside keeps its CRLF lines even when end is empty.
static void write_job_configuration(soap_out *o, const char *tag, const onvif_RecordingJobConfiguration *c,
                                    const char *end)
{
    so_raw(o, "<");
    so_raw(o, tag);
    so_attr(o, "ScheduleToken", c->ScheduleToken);
    so_raw(o, ">");
    so_raw(o, end);
    SO_FRAG(o, build_tt_RecordingJobConfiguration, c);
    so_raw(o, "</");
    so_raw(o, tag);
    so_raw(o, ">");
    so_raw(o, end);
}

// The job item is written with CRLF after the outer tags as well, unlike the two replies that use
// the same configuration writer with an empty end.
int build_tt_GetRecordingJobsResponseItem(char *p_buf, int mlen, const onvif_RecordingJob *p)
{
    soap_out o = so_begin(p_buf, mlen);
    elem_crlf(&o, "tt:JobToken", p->JobToken);
    write_job_configuration(&o, "tt:JobConfiguration", &p->JobConfiguration, "\r\n");
    return so_end(&o);
}

// Writes the running state of a job: one entry for each source, and inside it one for each track.
// It uses so_elem directly, so no line breaks are added. Sources and tracks are both capped at
// five.
int build_tt_RecordingJobStateInformation(char *p_buf, int mlen, const onvif_RecordingJobStateInformation *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem(&o, "tt:RecordingToken", p->RecordingToken);
    so_elem(&o, "tt:State", p->State);
    for (int i = 0; i < p->sizeSources && i < 5; i++) {
        const onvif_RecordingJobStateSource *s = &p->Sources[i];
        so_raw(&o, "<tt:Sources>");
        // In this record the Type flag sits on the source entry itself. The SourceToken element is
        // written whether or not a Type is present.
        write_source_token_open(&o, s->flags & 0x1, s->Type, "");
        so_elem(&o, "tt:Token", s->Token);
        so_raw(&o, "</tt:SourceToken>");
        so_elem(&o, "tt:State", s->State);
        // One Tracks element encloses all Track entries of the source, whereas a job configuration
        // repeats Tracks for each track.
        so_raw(&o, "<tt:Tracks>");
        for (int j = 0; j < s->sizeTrack && j < 5; j++) {
            const onvif_RecordingJobStateTrack *t = &s->Track[j];
            so_raw(&o, "<tt:Track>");
            so_elem(&o, "tt:SourceTag", t->SourceTag);
            so_elem(&o, "tt:Destination", t->Destination);
            // Error is optional and comes before State, so the order of these steps is the order
            // of the elements in the reply.
            if (t->flags & 0x1)
                so_elem(&o, "tt:Error", t->Error);
            so_elem(&o, "tt:State", t->State);
            so_raw(&o, "</tt:Track>");
        }
        so_raw(&o, "</tt:Tracks></tt:Sources>");
    }
    return so_end(&o);
}

// Takes the whole export state because the file count and the file array are both members of it.
// The overall progress is not written here but by write_export_state. No more than ten files are
// listed.
int build_tt_ArrayOfFileProgress(char *p_buf, int mlen, const onvif_ExportState *p)
{
    soap_out o = so_begin(p_buf, mlen);
    for (int i = 0; i < p->sizeFileProgress && i < 10; i++) {
        so_raw(&o, "<tt:FileProgress>");
        so_elem(&o, "tt:FileName", p->FileProgress[i].FileName);
        // The format gives six decimals, so a progress of 0.5 is written as 0.500000.
        so_fmt(&o, "<tt:Progress>%f</tt:Progress>", p->FileProgress[i].Progress);
        so_raw(&o, "</tt:FileProgress>");
    }
    return so_end(&o);
}

/*************************************************************************
 * Replies
 *************************************************************************/

ONVIF_TEXT_RLY(build_trc_CreateRecording_rly, "trc:CreateRecordingResponse", "trc:RecordingToken")
ONVIF_TEXT_RLY(build_trc_CreateTrack_rly, "trc:CreateTrackResponse", "trc:TrackToken")
ONVIF_TEXT_RLY(build_trp_GetReplayUri_rly, "trp:GetReplayUriResponse", "trp:Uri")
ONVIF_EMPTY_RLY(build_trc_DeleteRecording_rly, "<trc:DeleteRecordingResponse")
ONVIF_EMPTY_RLY(build_trc_SetRecordingConfiguration_rly, "<trc:SetRecordingConfigurationResponse")
ONVIF_EMPTY_RLY(build_trc_DeleteTrack_rly, "<trc:DeleteTrackResponse")
ONVIF_EMPTY_RLY(build_trc_SetTrackConfiguration_rly, "<trc:SetTrackConfigurationResponse")
ONVIF_EMPTY_RLY(build_trc_DeleteRecordingJob_rly, "<trc:DeleteRecordingJobResponse")
ONVIF_EMPTY_RLY(build_trc_SetRecordingJobMode_rly, "<trc:SetRecordingJobModeResponse")
ONVIF_EMPTY_RLY(build_trp_SetReplayConfiguration_rly, "<trp:SetReplayConfigurationResponse")

// An absent or empty token takes the first recording; otherwise an exact match.
static const onvif_Recording *find_recording(const onvif_codec_ctx *ctx, const char *token)
{
    // With no recordings the head is null, so even the request for the first recording yields
    // null. Callers turn that into ONVIF_ERR_NoRecording.
    const onvif_Recording *r = ctx->recordings;
    if (!token || !token[0])
        return r;
    for (; r; r = r->next)
        if (strcmp(r->RecordingToken, token) == 0)
            return r;
    return nullptr;
}

// argv is the recording token itself, as text, and may be null. The lookup is done before the
// writer is started, so when there is no match the error code is returned with nothing written to
// the buffer.
int build_trc_GetRecordingConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_Recording *r = find_recording(ctx, (const char *)argv);
    if (!r)
        return ONVIF_ERR_NoRecording;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trc:GetRecordingConfigurationResponse><trc:RecordingConfiguration>");
    SO_FRAG(&o, build_tt_RecordingConfiguration, &r->Configuration);
    so_raw(&o, "</trc:RecordingConfiguration></trc:GetRecordingConfigurationResponse>");
    return so_end(&o);
}

// Looks up the recording first and then the track inside it, so an unknown recording is reported
// as ONVIF_ERR_NoRecording even if the track token is wrong too. Both checks come before any
// output.
int build_trc_GetTrackConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_GetTrackConfiguration *req = (const onvif_GetTrackConfiguration *)argv;
    const onvif_Recording *r = find_recording(ctx, req ? req->RecordingToken : nullptr);
    if (!r)
        return ONVIF_ERR_NoRecording;
    const onvif_Track *t = r->Tracks;
    // The track token has no default, unlike the recording token. With a null request the first
    // recording is chosen, but this loop then passes over all of its tracks and the result is
    // ONVIF_ERR_NoTrack.
    while (t && (!req || strcmp(t->TrackToken, req->TrackToken) != 0))
        t = t->next;
    if (!t)
        return ONVIF_ERR_NoTrack;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trc:GetTrackConfigurationResponse><trc:TrackConfiguration>");
    write_track_configuration(&o, &t->Configuration);
    so_raw(&o, "</trc:TrackConfiguration></trc:GetTrackConfigurationResponse>");
    return so_end(&o);
}

// Returns the new job's token followed by the configuration held in the job record, so the caller
// has to fill in both before building the reply. argv must not be null.
int build_trc_CreateRecordingJob_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_RecordingJob *j = (const onvif_RecordingJob *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trc:CreateRecordingJobResponse>");
    so_elem(&o, "trc:JobToken", j->JobToken);
    write_job_configuration(&o, "trc:JobConfiguration", &j->JobConfiguration, "");
    so_raw(&o, "</trc:CreateRecordingJobResponse>");
    return so_end(&o);
}

// Takes the same job record as the create reply, but sends back only the configuration and not the
// token.
int build_trc_SetRecordingJobConfiguration_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_RecordingJob *j = (const onvif_RecordingJob *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trc:SetRecordingJobConfigurationResponse>");
    write_job_configuration(&o, "trc:JobConfiguration", &j->JobConfiguration, "");
    so_raw(&o, "</trc:SetRecordingJobConfigurationResponse>");
    return so_end(&o);
}

// Only adds the response envelope. The content comes from build_tt_RecordingJobStateInformation,
// which needs a non-null record.
int build_trc_GetRecordingJobState_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trc:GetRecordingJobStateResponse><trc:State>");
    SO_FRAG(&o, build_tt_RecordingJobStateInformation, (const onvif_RecordingJobStateInformation *)argv);
    so_raw(&o, "</trc:State></trc:GetRecordingJobStateResponse>");
    return so_end(&o);
}

// Everything reported here is an attribute, so the Job and Track start tags are left open until
// their optional values have been added. Job and Track have separate flag words, and an element
// with no bits set is still written, without attributes.
int build_trc_GetRecordingOptions_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_RecordingOptions *p = (const onvif_RecordingOptions *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trc:GetRecordingOptionsResponse><trc:Options><trc:Job");
    if (p->JobFlags & 0x1)
        so_fmt(&o, " Spare=\"%d\" ", p->Spare);
    if (p->JobFlags & 0x2)
        so_attr(&o, "CompatibleSources", p->CompatibleSources);
    so_raw(&o, "></trc:Job><trc:Track");
    // The names, the values and the bits of TrackFlags run in the same order. With TrackFlags 0x5,
    // entries 0 and 2 are written, that is SpareTotal and SpareAudio. A new attribute needs the
    // same position in both arrays and a matching bit.
    static const char *const names[4] = {"SpareTotal", "SpareVideo", "SpareAudio", "SpareMetadata"};
    const int values[4] = {p->SpareTotal, p->SpareVideo, p->SpareAudio, p->SpareMetadata};
    for (int i = 0; i < 4; i++)
        if (p->TrackFlags & (1u << i))
            so_attr_int(&o, names[i], values[i]);
    so_raw(&o, "></trc:Track></trc:Options></trc:GetRecordingOptionsResponse>");
    return so_end(&o);
}

// Each file name gets its own FileNames element, with no list element around them. At most ten are
// written, and a count of zero leaves just the operation token.
int build_trc_ExportRecordedData_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_ExportRecordedDataResult *p = (const onvif_ExportRecordedDataResult *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trc:ExportRecordedDataResponse>");
    so_elem(&o, "trc:OperationToken", p->OperationToken);
    for (int i = 0; i < p->sizeFileNames && i < 10; i++)
        so_elem(&o, "trc:FileNames", p->FileNames[i]);
    so_raw(&o, "</trc:ExportRecordedDataResponse>");
    return so_end(&o);
}

// Common body of the stop and the state replies, which differ only in the response element. The
// name is passed with its prefix but without brackets, because it is used in both the opening and
// the closing tag. Overall progress comes first, then the progress of the files.
static int write_export_state(char *p_buf, int mlen, const char *resp, const onvif_ExportState *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<%s><trc:Progress>%f</trc:Progress><trc:FileProgressStatus>", resp, p->Progress);
    SO_FRAG(&o, build_tt_ArrayOfFileProgress, p);
    so_fmt(&o, "</trc:FileProgressStatus></%s>", resp);
    return so_end(&o);
}

int build_trc_StopExportRecordedData_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    return write_export_state(p_buf, mlen, "trc:StopExportRecordedDataResponse", (const onvif_ExportState *)argv);
}

int build_trc_GetExportRecordedDataState_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    return write_export_state(p_buf, mlen, "trc:GetExportRecordedDataStateResponse", (const onvif_ExportState *)argv);
}

// argv points to the session timeout as an int, in seconds. A null pointer is accepted and gives
// PT0S, while a value of 60 gives PT60S.
int build_trp_GetReplayConfiguration_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<trp:GetReplayConfigurationResponse><trp:Configuration><tt:SessionTimeout>PT%dS</tt:SessionTimeout>"
               "</trp:Configuration></trp:GetReplayConfigurationResponse>",
           argv ? *(const int *)argv : 0);
    return so_end(&o);
}

/*************************************************************************
 * Readers
 *************************************************************************/

static const onvif_field k_recording_source[] = {
    F_TEXT(onvif_RecordingSourceInformation, "SourceId", SourceId),
    F_TEXT(onvif_RecordingSourceInformation, "Name", Name),
    F_TEXT(onvif_RecordingSourceInformation, "Location", Location),
    F_TEXT(onvif_RecordingSourceInformation, "Description", Description),
    F_TEXT(onvif_RecordingSourceInformation, "Address", Address),
    F_END,
};

// Reads into an existing record and always returns 0, which is why
// parse_tt_GetRecordingsResponseItem can ignore its result. A missing node changes nothing.
int parse_tt_RecordingConfiguration(XML_NODE *p_node, onvif_RecordingConfiguration *p_req)
{
    if (!p_node)
        return 0;
    onvif_read_fields(xml_node_get(p_node, "Source"), &p_req->Source, k_recording_source);
    rd_text(p_node, "Content", p_req->Content, sizeof(p_req->Content));
    // The flag follows the input in both directions, so a record that is reused does not keep the
    // presence bit of an earlier retention time. The mask leaves the other bits alone: flags 0x3
    // becomes 0x2 when the element is absent.
    if (rd_dur(p_node, "MaximumRetentionTime", &p_req->MaximumRetentionTime))
        p_req->flags |= 0x1;
    else
        p_req->flags &= ~0x1u;
    return 0;
}

// An absent node or an absent TrackType is accepted, and the type already in the record is then
// kept. Only a TrackType whose text is not in the map is refused.
int parse_tt_TrackConfiguration(XML_NODE *p_node, onvif_TrackConfiguration *p_req)
{
    if (!p_node)
        return 0;
    const char *type = xml_path_text(p_node, "TrackType");
    if (type) {
        // The raw node text is decoded into a local buffer first, so the comparison with the map
        // is made on plain characters and not on XML escapes.
        char buf[32];
        xml_decode_text(buf, sizeof(buf), type);
        p_req->TrackType = onvif_enum_parse(k_track_types, buf);
        // On this return the record already holds -1 as its type and the description has not been
        // read, so a caller that sees the error should not use the record.
        if (p_req->TrackType < 0)
            return ONVIF_ERR_BadConfiguration;
    }
    rd_text(p_node, "Description", p_req->Description, sizeof(p_req->Description));
    return 0;
}

// Reads back one recording as written by build_tt_GetRecordingsResponseItem. Tracks are obtained
// through the context's add_track and go on the recording's own list, so that list should be empty
// at the start unless the new tracks are meant to join existing ones.
int parse_tt_GetRecordingsResponseItem(const onvif_codec_ctx *ctx, XML_NODE *p_node, onvif_Recording *p_req)
{
    if (!p_node)
        return 0;
    rd_text(p_node, "RecordingToken", p_req->RecordingToken, sizeof(p_req->RecordingToken));
    parse_tt_RecordingConfiguration(xml_node_get(p_node, "Configuration"), &p_req->Configuration);
    XML_NODE *tracks = xml_node_get(p_node, "Tracks");
    // Both a missing Tracks element and one without any Track leave the loop unentered and count
    // as success.
    for (XML_NODE *t = tracks ? xml_node_get(tracks, "Track") : nullptr; t; t = xml_node_next_same(t)) {
        onvif_Track *track = ctx->add_track(&p_req->Tracks);
        // Tracks added before the failure are not taken off the list, so the owner of the
        // recording still has to release them.
        if (!track)
            return ONVIF_ERR_OutofMemory;
        rd_text(t, "TrackToken", track->TrackToken, sizeof(track->TrackToken));
        parse_tt_TrackConfiguration(xml_node_get(t, "Configuration"), &track->Configuration);
    }
    return 0;
}

// The record should come in with its counts and flags at zero. Sources and tracks are added after
// the existing counts, and flag bits are set but not cleared, so a reused record would mix old and
// new content. The function always returns 0.
int parse_tt_RecordingJobConfiguration(XML_NODE *p_node, onvif_RecordingJobConfiguration *p_req)
{
    if (!p_node)
        return 0;
    rd_text(p_node, "RecordingToken", p_req->RecordingToken, sizeof(p_req->RecordingToken));
    rd_text(p_node, "Mode", p_req->Mode, sizeof(p_req->Mode));
    rd_int(p_node, "Priority", &p_req->Priority);
    // A sixth or later source is left unread without an error, because the loop ends when the
    // array is full.
    for (XML_NODE *s = xml_node_get(p_node, "Source"); s && p_req->sizeSource < 5; s = xml_node_next_same(s)) {
        // The slot is counted before its content is read, so a Source element with nothing inside
        // still takes one of the five places.
        onvif_RecordingJobSource *src = &p_req->Source[p_req->sizeSource++];
        XML_NODE *st = xml_node_get(s, "SourceToken");
        if (st) {
            // The bit records that the element was present, even if it holds no Token. The writer
            // uses it to decide whether to write SourceToken at all.
            src->flags |= 0x1;
            if (rd_text(st, "@Type", src->SourceToken.Type, sizeof(src->SourceToken.Type)))
                src->SourceToken.flags |= 0x1;
            rd_text(st, "Token", src->SourceToken.Token, sizeof(src->SourceToken.Token));
        }
        if (rd_bool(s, "AutoCreateReceiver", &src->AutoCreateReceiver))
            src->flags |= 0x2;
        // The track count belongs to each source, so every source can take up to five tracks of
        // its own.
        for (XML_NODE *t = xml_node_get(s, "Tracks"); t && src->sizeTracks < 5; t = xml_node_next_same(t)) {
            onvif_RecordingJobTrack *tr = &src->Tracks[src->sizeTracks++];
            rd_text(t, "SourceTag", tr->SourceTag, sizeof(tr->SourceTag));
            rd_text(t, "Destination", tr->Destination, sizeof(tr->Destination));
        }
    }
    return 0;
}

// Always returns 0. The results of the readers called here are not passed on, so a caller that
// needs a start point, an end point or a destination has to check the record itself.
int parse_trc_ExportRecordedData(XML_NODE *p_node, onvif_ExportRecordedData *p_req)
{
    if (!p_node)
        return 0;
    parse_xs_dateTime(xml_path_text(p_node, "StartPoint"), &p_req->StartPoint);
    parse_xs_dateTime(xml_path_text(p_node, "EndPoint"), &p_req->EndPoint);
    parse_tt_SearchScope(xml_node_get(p_node, "SearchScope"), &p_req->SearchScope);
    rd_text(p_node, "FileFormat", p_req->FileFormat, sizeof(p_req->FileFormat));
    // The storage token and the relative path are children of StorageDestination, so they are read
    // from that node and not from the request node.
    XML_NODE *dest = xml_node_get(p_node, "StorageDestination");
    rd_text(dest, "StorageToken", p_req->StorageToken, sizeof(p_req->StorageToken));
    rd_text(dest, "RelativePath", p_req->RelativePath, sizeof(p_req->RelativePath));
    return 0;
}

// Adds to the counts already in the record, so the caller must start them at zero. Each list holds
// at most ten entries, and further elements are skipped without an error. An absent scope leaves
// the record as it was.
int parse_tt_SearchScope(XML_NODE *p_node, onvif_SearchScope *p_req)
{
    if (!p_node)
        return 0;
    for (XML_NODE *s = xml_node_get(p_node, "IncludedSources"); s && p_req->sizeIncludedSources < 10;
         s = xml_node_next_same(s)) {
        onvif_SearchScopeSource *e = &p_req->IncludedSources[p_req->sizeIncludedSources++];
        // Type is an optional attribute, and bit 0x1 tells an absent one from one that was given.
        if (rd_text(s, "@Type", e->Type, sizeof(e->Type)))
            e->flags |= 0x1;
        rd_text(s, "Token", e->Token, sizeof(e->Token));
    }
    for (XML_NODE *r = xml_node_get(p_node, "IncludedRecordings"); r && p_req->sizeIncludedRecordings < 10;
         r = xml_node_next_same(r)) {
        // The text is read into the next free slot and the count goes up only if the read
        // succeeds. An element without usable text therefore takes no place: if the second of
        // three fails, the third is stored at index 1. IncludedSources above differs, since it
        // counts each element before reading it.
        if (rd_text(r, "", p_req->IncludedRecordings[p_req->sizeIncludedRecordings],
                    sizeof(p_req->IncludedRecordings[0])))
            p_req->sizeIncludedRecordings++;
    }
    rd_text(p_node, "RecordingInformationFilter", p_req->RecordingInformationFilter,
            sizeof(p_req->RecordingInformationFilter));
    return 0;
}
