// Search service: recording information, media attributes and result pages.

#include <string.h>

#include "onvif/schema/onvif_schema_search.h"
#include "onvif/schema/onvif_schema_engine.h"

// Names by value; values outside the table take the last name.
static const char *name_or(const char *const *names, int n, int v)
{
    // The last entry serves as the fallback, so the direct range ends one before it. With 3 names,
    // 0 and 1 are looked up directly, while 2, 3 and -1 all give names[2].
    return (v >= 0 && v < n - 1) ? names[v] : names[n - 1];
}

// The position is the status value, so the order must not change. There are 7 names: status 5
// gives Unknown, while 6 and anything outside the table give Initialized.
static const char *const k_recording_status[] = {"Initiated", "Recording", "Stopped", "Removing",
                                                 "Removed", "Unknown", "Initialized"};
// Queued is repeated at the end as the fallback: 3 still gives Unknown, but 4 or -1 gives Queued.
static const char *const k_search_state[] = {"Queued", "Searching", "Completed", "Unknown", "Queued"};
// The last name does double duty here: H264 is both value 2 and the answer for unlisted values. A
// new codec added at the end would become the fallback.
static const char *const k_video_encoding[] = {"JPEG", "MPEG4", "H264"};
// G711 is repeated as the fallback, so that AAC stays reserved for value 2.
static const char *const k_audio_encoding[] = {"G711", "G726", "AAC", "G711"};

// Takes the length from the array itself, so tab must be a real array; a pointer would give a
// wrong count.
#define NAME_OF(tab, v) name_or(tab, (int)(sizeof(tab) / sizeof(tab[0])), (v))

// Formats the time on the stack and writes it as a text element. There is no notion of an unset
// time here, so callers test their presence bit first where a time is optional.
static void elem_time(soap_out *o, const char *tag, int64_t t)
{
    char buf[64];
    onvif_format_utc(t, buf, sizeof(buf));
    so_elem(o, tag, buf);
}

// Writes the children of one track; the caller supplies the enclosing element, whose name differs
// between recording information and track attributes. Both times are written in every case, as
// they have no presence bits.
int build_tt_TrackInformation(char *p_buf, int mlen, const onvif_TrackInformation *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem(&o, "tt:TrackToken", p->TrackToken);
    so_elem(&o, "tt:TrackType", onvif_TrackTypeToString(p->TrackType));
    so_elem(&o, "tt:Description", p->Description);
    elem_time(&o, "tt:DataFrom", p->DataFrom);
    elem_time(&o, "tt:DataTo", p->DataTo);
    return so_end(&o);
}

// Writes the contents of one recording, used both for a single recording and for each entry of a
// search result page. The element order is fixed by the order of the calls, so new elements must
// be put in at their place in the schema.
int build_tt_RecordingInformation(char *p_buf, int mlen, const onvif_RecordingInformation *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem(&o, "tt:RecordingToken", p->RecordingToken);
    onvif_write_recording_source(&o, &p->Source);
    // The two times have separate bits, so flags 0x2 writes only LatestRecording.
    if (p->flags & 0x1)
        elem_time(&o, "tt:EarliestRecording", p->EarliestRecording);
    if (p->flags & 0x2)
        elem_time(&o, "tt:LatestRecording", p->LatestRecording);
    so_elem(&o, "tt:Content", p->Content);
    // The loop is held to the 5 slots of the array: a sizeTrack of 7 writes 5 tracks, and 0 writes
    // none.
    for (int i = 0; i < p->sizeTrack && i < 5; i++) {
        so_raw(&o, "<tt:Track>");
        SO_FRAG(&o, build_tt_TrackInformation, &p->Track[i]);
        so_raw(&o, "</tt:Track>");
    }
    so_elem(&o, "tt:RecordingStatus", NAME_OF(k_recording_status, p->RecordingStatus));
    return so_end(&o);
}

// Writes the track information and then one block for each attribute kind whose bit is set. The
// kinds are independent of the track type: flags 0x5 gives video and metadata blocks and no audio.
int build_tt_TrackAttributes(char *p_buf, int mlen, const onvif_TrackAttributes *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tt:TrackInformation>");
    SO_FRAG(&o, build_tt_TrackInformation, &p->TrackInformation);
    so_raw(&o, "</tt:TrackInformation>");
    if (p->flags & 0x1) {
        const onvif_VideoAttributes *v = &p->VideoAttributes;
        so_raw(&o, "<tt:VideoAttributes>");
        // This is the flags word of the video attributes, not that of the track, so the same 0x1
        // now means Bitrate.
        if (v->flags & 0x1)
            so_elem_int(&o, "tt:Bitrate", v->Bitrate);
        so_elem_int(&o, "tt:Width", v->Width);
        so_elem_int(&o, "tt:Height", v->Height);
        so_elem(&o, "tt:Encoding", NAME_OF(k_video_encoding, v->Encoding));
        // One decimal place: 12.5 stays 12.5, and 29.97 goes out as 30.0.
        so_elem_float(&o, "tt:Framerate", "%0.1f", v->Framerate);
        so_raw(&o, "</tt:VideoAttributes>");
    }
    if (p->flags & 0x2) {
        const onvif_AudioAttributes *a = &p->AudioAttributes;
        so_raw(&o, "<tt:AudioAttributes>");
        if (a->flags & 0x1)
            so_elem_int(&o, "tt:Bitrate", a->Bitrate);
        so_elem(&o, "tt:Encoding", NAME_OF(k_audio_encoding, a->Encoding));
        so_elem_int(&o, "tt:Samplerate", a->Samplerate);
        so_raw(&o, "</tt:AudioAttributes>");
    }
    if (p->flags & 0x4) {
        const onvif_MetadataAttributes *m = &p->MetadataAttributes;
        // The tag is left open because PtzSpaces is an attribute; it has to be written before the
        // closing bracket that follows.
        so_raw(&o, "<tt:MetadataAttributes");
        if (m->flags & 0x1)
            so_attr(&o, "PtzSpaces", m->PtzSpaces);
        so_raw(&o, ">");
        so_elem_bool(&o, "tt:CanContainPTZ", m->CanContainPTZ);
        so_elem_bool(&o, "tt:CanContainAnalytics", m->CanContainAnalytics);
        so_elem_bool(&o, "tt:CanContainNotifications", m->CanContainNotifications);
        so_raw(&o, "</tt:MetadataAttributes>");
    }
    return so_end(&o);
}

// Nests three levels of writers: media attributes call the track attributes, which call the track
// information, all into the same output.
int build_tt_MediaAttributes(char *p_buf, int mlen, const onvif_MediaAttributes *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem(&o, "tt:RecordingToken", p->RecordingToken);
    // At most 4 tracks are written here, while recording information allows 5.
    for (int i = 0; i < p->sizeTrackAttributes && i < 4; i++) {
        so_raw(&o, "<tt:TrackAttributes>");
        SO_FRAG(&o, build_tt_TrackAttributes, &p->TrackAttributes[i]);
        so_raw(&o, "</tt:TrackAttributes>");
    }
    elem_time(&o, "tt:From", p->From);
    elem_time(&o, "tt:Until", p->Until);
    return so_end(&o);
}

/*************************************************************************
 * Replies
 *************************************************************************/

ONVIF_TEXT_RLY(build_tse_FindRecordings_rly, "tse:FindRecordingsResponse", "tse:SearchToken")
ONVIF_TEXT_RLY(build_tse_FindEvents_rly, "tse:FindEventsResponse", "tse:SearchToken")
ONVIF_TEXT_RLY(build_tse_FindMetadata_rly, "tse:FindMetadataResponse", "tse:SearchToken")
ONVIF_TEXT_RLY(build_tse_FindPTZPosition_rly, "tse:FindPTZPositionResponse", "tse:SearchToken")

int build_tse_GetRecordingInformation_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    // argv goes straight to the record writer, which reads it at once, so it must point to a
    // filled record.
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tse:GetRecordingInformationResponse><tse:RecordingInformation>");
    SO_FRAG(&o, build_tt_RecordingInformation, (const onvif_RecordingInformation *)argv);
    so_raw(&o, "</tse:RecordingInformation></tse:GetRecordingInformationResponse>");
    return so_end(&o);
}

// The summary has no presence bits, so both times and the count are written even when there are no
// recordings.
int build_tse_GetRecordingSummary_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_RecordingSummary *p = (const onvif_RecordingSummary *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tse:GetRecordingSummaryResponse><tse:Summary>");
    elem_time(&o, "tt:DataFrom", p->DataFrom);
    elem_time(&o, "tt:DataUntil", p->DataUntil);
    so_elem_int(&o, "tt:NumberRecordings", p->NumberRecordings);
    so_raw(&o, "</tse:Summary></tse:GetRecordingSummaryResponse>");
    return so_end(&o);
}

int build_tse_GetMediaAttributes_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_MediaAttributesList *l = (const onvif_MediaAttributesList *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tse:GetMediaAttributesResponse>");
    // A null list gives an empty response. The loop trusts count alone, so it must match the
    // number of records in items.
    for (int i = 0; l && i < l->count; i++) {
        so_raw(&o, "<tse:MediaAttributes>");
        SO_FRAG(&o, build_tt_MediaAttributes, &l->items[i]);
        so_raw(&o, "</tse:MediaAttributes>");
    }
    so_raw(&o, "</tse:GetMediaAttributesResponse>");
    return so_end(&o);
}

// Opens the response and its result list and writes the search state, which comes before any
// result. Each call needs a page_end with the same resp, or the tags will not match.
static void page_begin(soap_out *o, const char *resp, int state)
{
    so_fmt(o, "<%s><tse:ResultList>", resp);
    so_elem(o, "tt:SearchState", NAME_OF(k_search_state, state));
}

// Closes in reverse order what page_begin opened.
static void page_end(soap_out *o, const char *resp)
{
    so_fmt(o, "</tse:ResultList></%s>", resp);
}

// The three leading elements shared by event, metadata and position results. The caller has
// already opened the Result element, adds its own parts afterwards and closes it.
static void result_head(soap_out *o, const char *rec, const char *track, int64_t t)
{
    so_elem(o, "tt:RecordingToken", rec);
    so_elem(o, "tt:TrackToken", track);
    elem_time(o, "tt:Time", t);
}

// Writes one page of found recordings. The name is kept in one static text, so the start and end
// tags cannot drift apart.
int build_tse_GetRecordingSearchResults_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    static const char resp[] = "tse:GetRecordingSearchResultsResponse";
    const onvif_RecordingSearchResults *p = (const onvif_RecordingSearchResults *)argv;
    soap_out o = so_begin(p_buf, mlen);
    page_begin(&o, resp, p->SearchState);
    // Follows the chain to its null end; an empty one gives a page that holds only the search
    // state. The nodes are only read, so they still belong to the caller.
    for (const onvif_RecordingSearchResultNode *n = p->RecordInformation; n; n = n->next) {
        so_raw(&o, "<tt:RecordingInformation>");
        SO_FRAG(&o, build_tt_RecordingInformation, &n->RecordingInformation);
        so_raw(&o, "</tt:RecordingInformation>");
    }
    page_end(&o, resp);
    return so_end(&o);
}

// Same page frame as the recordings, but each result also carries the notification message and
// StartStateEvent.
int build_tse_GetEventSearchResults_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    static const char resp[] = "tse:GetEventSearchResultsResponse";
    const onvif_EventSearchResults *p = (const onvif_EventSearchResults *)argv;
    soap_out o = so_begin(p_buf, mlen);
    page_begin(&o, resp, p->SearchState);
    for (const onvif_FindEventResultNode *n = p->Result; n; n = n->next) {
        so_raw(&o, "<tt:Result>");
        result_head(&o, n->RecordingToken, n->TrackToken, n->Time);
        so_raw(&o, "<tt:Event>");
        SO_FRAG(&o, build_wsnt_NotificationMessageHolderType, &n->Event);
        so_raw(&o, "</tt:Event>");
        so_elem_bool(&o, "tt:StartStateEvent", n->StartStateEvent);
        so_raw(&o, "</tt:Result>");
    }
    page_end(&o, resp);
    return so_end(&o);
}

// Metadata results consist of the shared head alone: they tell where and when something was found,
// not the metadata itself.
int build_tse_GetMetadataSearchResults_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    static const char resp[] = "tse:GetMetadataSearchResultsResponse";
    const onvif_MetadataSearchResults *p = (const onvif_MetadataSearchResults *)argv;
    soap_out o = so_begin(p_buf, mlen);
    page_begin(&o, resp, p->SearchState);
    for (const onvif_FindMetadataResultNode *n = p->Result; n; n = n->next) {
        so_raw(&o, "<tt:Result>");
        result_head(&o, n->RecordingToken, n->TrackToken, n->Time);
        so_raw(&o, "</tt:Result>");
    }
    page_end(&o, resp);
    return so_end(&o);
}

// Position results add a Position element to the shared head. It is written even when the node has
// neither pan and tilt nor zoom, and is then empty.
int build_tse_GetPTZPositionSearchResults_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    static const char resp[] = "tse:GetPTZPositionSearchResultsResponse";
    const onvif_PTZPositionSearchResults *p = (const onvif_PTZPositionSearchResults *)argv;
    soap_out o = so_begin(p_buf, mlen);
    page_begin(&o, resp, p->SearchState);
    for (const onvif_FindPTZPositionResultNode *n = p->Result; n; n = n->next) {
        so_raw(&o, "<tt:Result>");
        result_head(&o, n->RecordingToken, n->TrackToken, n->Time);
        so_raw(&o, "<tt:Position>");
        // Values are written with one decimal, so a pan of 0.34 goes out as 0.3. The space is
        // fixed to the generic position space and does not come from the record.
        if (n->Position.flags & 0x1)
            so_fmt(&o, "<tt:PanTilt x=\"%0.1f\" y=\"%0.1f\" space=\"http://www.onvif.org/ver10/tptz/PanTiltSpaces/"
                       "PositionGenericSpace\" />",
                   n->Position.PanTilt.x, n->Position.PanTilt.y);
        if (n->Position.flags & 0x2)
            so_fmt(&o, "<tt:Zoom x=\"%0.1f\" space=\"http://www.onvif.org/ver10/tptz/ZoomSpaces/"
                       "PositionGenericSpace\" />",
                   n->Position.Zoom.x);
        so_raw(&o, "</tt:Position></tt:Result>");
    }
    page_end(&o, resp);
    return so_end(&o);
}

int build_tse_EndSearch_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tse:EndSearchResponse>");
    // argv points to a 64-bit time, not to a record; a null pointer writes time 0 instead.
    elem_time(&o, "tse:Endpoint", argv ? *(const int64_t *)argv : 0);
    so_raw(&o, "</tse:EndSearchResponse>");
    return so_end(&o);
}

int build_tse_GetSearchState_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    // Here argv points to an int. A null pointer counts as state 0, so the answer is Queued.
    return soap_text_rly(p_buf, mlen, "tse:GetSearchStateResponse", "tse:State",
                         NAME_OF(k_search_state, argv ? *(const int *)argv : 0));
}

/*************************************************************************
 * Readers. EndPoint, MaxMatches and KeepAliveTime are present whenever
 * their element has text, whether or not the value converts.
 *************************************************************************/

struct find_common {
    // Pointers into one request record, so the shared readers can fill requests of different
    // types. Nothing is copied, and the record must outlive this helper.
    onvif_record_flags *flags;
    int64_t *start, *end;
    onvif_SearchScope *scope;
    int *max_matches, *keep_alive;
};

// Reads StartPoint, EndPoint and Scope. StartPoint has no presence bit, so the caller learns
// nothing here about whether it was given.
static void read_find_head(XML_NODE *p_node, const find_common &c)
{
    parse_xs_dateTime(xml_path_text(p_node, "StartPoint"), c.start);
    const char *end = xml_path_text(p_node, "EndPoint");
    // The bit is set before the conversion, so bit 0x1 says that the element had text, not that
    // the stored time is valid.
    if (end) {
        *c.flags |= 0x1;
        parse_xs_dateTime(end, c.end);
    }
    parse_tt_SearchScope(xml_node_get(p_node, "Scope"), c.scope);
}

// Reads the limits at the end of a request. Its bits are added to the same flags word that
// read_find_head uses, so the two do not disturb each other: a request with EndPoint and
// KeepAliveTime but no MaxMatches ends with flags 0x5.
static void read_find_tail(XML_NODE *p_node, const find_common &c)
{
    if (rd_int(p_node, "MaxMatches", c.max_matches))
        *c.flags |= 0x2;
    const char *ka = xml_path_text(p_node, "KeepAliveTime");
    if (ka) {
        *c.flags |= 0x4;
        // The text is a duration such as PT10S, not a plain number, hence the separate parser and
        // no rd_int.
        parse_xs_duration(ka, c.keep_alive);
    }
}

// Works for any request type that has these members under these names. The initialisers are
// positional and must follow the member order of find_common.
#define FIND_COMMON(p) \
    find_common{&(p)->flags, &(p)->StartPoint, &(p)->EndPoint, &(p)->Scope, &(p)->MaxMatches, &(p)->KeepAliveTime}

// The frame shared by the three readers: shared head, own fields, shared tail. Bits are only added
// to flags, so the record must come in zeroed; a null node leaves it as it was.
int parse_tse_FindEvents(XML_NODE *p_node, onvif_FindEvents *p_req)
{
    if (!p_node)
        return 0;
    const find_common c = FIND_COMMON(p_req);
    read_find_head(p_node, c);
    rd_bool(p_node, "IncludeStartState", &p_req->IncludeStartState);
    read_find_tail(p_node, c);
    return 0;
}

// Differs from the event request only in its filter text.
int parse_tse_FindMetadata(XML_NODE *p_node, onvif_FindMetadata *p_req)
{
    if (!p_node)
        return 0;
    const find_common c = FIND_COMMON(p_req);
    read_find_head(p_node, c);
    // The path goes down two levels, and the text is limited by the size of the field. The filter
    // has no bit, so a missing one leaves the field to the value the caller put there.
    rd_text(p_node, "MetadataFilter/MetadataStreamFilter", p_req->MetadataStreamFilter,
            sizeof(p_req->MetadataStreamFilter));
    read_find_tail(p_node, c);
    return 0;
}

int parse_tse_FindPTZPosition(XML_NODE *p_node, onvif_FindPTZPosition *p_req)
{
    if (!p_node)
        return 0;
    const find_common c = FIND_COMMON(p_req);
    read_find_head(p_node, c);
    XML_NODE *f = xml_node_get(p_node, "SearchFilter");
    // Without a SearchFilter, both positions and EnterOrExit keep the values the caller put into
    // the record, so these should be set to suitable defaults beforehand.
    if (f) {
        parse_tt_PTZVector(xml_node_get(f, "MinPosition"), &p_req->MinPosition);
        parse_tt_PTZVector(xml_node_get(f, "MaxPosition"), &p_req->MaxPosition);
        rd_bool(f, "EnterOrExit", &p_req->EnterOrExit);
    }
    read_find_tail(p_node, c);
    return 0;
}
