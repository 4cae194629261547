// The recording search service: the Find operations open a search session
// and answer at once with its token; the result operations make their page
// from the recording model on every call (onvif_search_be.h) and always
// report the search Completed; EndSearch closes a session. The summary,
// information and media-attribute operations read the recordings directly.

#include <cstring>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/xs_time.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_recording_be.h"
#include "onvif/core/onvif_search_be.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_fields.h"
#include "onvif/schema/onvif_schema_engine.h"
#include "onvif/schema/onvif_schema_search.h"

namespace {

// Handlers receive the request through these four parameters and answer through send. A Find
// handler turns its operation element into a request record, and open_search trades that record
// for a session token. A result handler sends the token back with its paging limits, gets a page
// from the back-end and frees it after the reply. Optional request fields are paired with bits in
// flags, so that the back-end can tell an absent field from one sent as zero.
#define SOAP_ARGS HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header

// Fixes the one argument of soap_send_rly that this service leaves null. argv may be null for
// replies without data.
int send(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *header, int code, soap_build_fn writer, const void *argv = nullptr)
{
    return soap_send_rly(cln, msg, code, writer, argv, nullptr, header);
}

int soap_tse_GetServiceCapabilities(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    // Passed by address to a writer shared between services, which reads from it which service to
    // describe.
    static const int svc = ONVIF_SVC_SEARCH;
    return send(cln, msg, header, 0, build_GetServiceCapabilities_rly, &svc);
}

int soap_tse_GetRecordingSummary(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    onvif_RecordingSummary s;
    // Fills the local record, which only has to live until send has returned.
    onvif_tse_GetRecordingSummary(&s);
    return send(cln, msg, header, 0, build_tse_GetRecordingSummary_rly, &s);
}

int soap_tse_GetRecordingInformation(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "GetRecordingInformation", "RecordingToken", token);
    const onvif_Recording *r = onvif_find_Recording(token);
    onvif_RecordingInformation info;
    if (r)
        onvif_tse_fill_RecordingInformation(r, &info);
    return send(cln, msg, header, r ? 0 : ONVIF_ERR_InvalidToken, build_tse_GetRecordingInformation_rly, &info);
}

int soap_tse_GetMediaAttributes(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    XML_NODE *op = soap_op_node(body, "GetMediaAttributes");
    // Consecutive RecordingTokens children with text, at most 10.
    char tokens[10][100];
    int ntok = 0;
    // A child without text ends the run and is not skipped: of the tokens A, empty, B only A is
    // kept. The ntok test guards the array and drops tokens after the tenth.
    for (XML_NODE *n = op ? xml_node_get(op, "RecordingTokens") : nullptr; n && ntok < 10 && n->text;
         n = xml_node_next_same(n))
        xml_decode_text(tokens[ntok++], 100, n->text);
    // Stays 0 when the operation element is missing. It matters only in the branch without tokens.
    int64_t at = 0;
    if (op)
        parse_xs_dateTime(xml_path_text(op, "Time"), &at);
    static onvif_MediaAttributes items[10];   // on the ONVIF task only
    onvif_MediaAttributesList list{0, items};
    int code = 0;
    if (ntok > 0) {
        // One unknown token fails the whole request with ONVIF_ERR_NoRecording, even if earlier
        // tokens were found. At most ten tokens were kept, so list.count cannot run past items.
        for (int i = 0; i < ntok; i++) {
            const onvif_Recording *r = onvif_find_Recording(tokens[i]);
            if (!r) {
                code = ONVIF_ERR_NoRecording;
                break;
            }
            onvif_tse_GetMediaAttributes(r, &items[list.count++]);
        }
    } else {
        // Without tokens, the recordings whose span contains the requested time are taken in list
        // order, up to ten. Both ends count: a recording from 100 to 200 matches 100 and 200 but
        // not 201.
        for (const onvif_Recording *r = g_onvif_cfg.Recordings; r && list.count < 10; r = r->next)
            if (r->EarliestRecording <= at && r->LatestRecording >= at)
                onvif_tse_GetMediaAttributes(r, &items[list.count++]);
    }
    return send(cln, msg, header, code, build_tse_GetMediaAttributes_rly, &list);
}

/* Opening searches ------------------------------------------------------------- */

int open_search(SOAP_ARGS, int kind, const void *req, soap_build_fn writer)
{
    (void)body;
    char token[100];
    // The caller's name and level go into the session as it is opened. EndSearch hands the same
    // pair to its back-end.
    const soap_caller *who = soap_current_caller();
    // On success the back-end has written the new session's token, which is all the writer needs
    // for the reply.
    int code = onvif_search_open(kind, req, token, onvif_search_caller{who->name, who->level});
    return send(cln, msg, header, code, writer, token);
}

int soap_tse_FindRecordings(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_FindRecordings req;
    memset(&req, 0, sizeof(req));
    // The fields are read one by one here, not through find. Without an operation element the
    // request stays zeroed with no flags, and the search is still opened.
    if (XML_NODE *op = soap_op_node(body, "FindRecordings")) {
        parse_tt_SearchScope(xml_node_get(op, "Scope"), &req.Scope);
        // Bit 0x2 records that MaxMatches was present, so a value of 0 in the request differs from
        // no value.
        if (rd_int(op, "MaxMatches", &req.MaxMatches))
            req.flags |= 0x2;
        // Bit 0x4 marks the presence of KeepAliveTime and is set before the duration is parsed.
        if (const char *ka = xml_path_text(op, "KeepAliveTime")) {
            req.flags |= 0x4;
            parse_xs_duration(ka, &req.KeepAliveTime);
        }
    }
    return open_search(cln, msg, body, header, ONVIF_SEARCH_RECORDINGS, &req, build_tse_FindRecordings_rly);
}

// A Find operation whose request its codec reader takes.
template <typename Req>
int find(SOAP_ARGS, const char *op, int (*parse)(XML_NODE *, Req *), int kind, soap_build_fn writer)
{
    Req req;
    // Optional fields the reader does not touch must read as zero, with their flags clear.
    memset(&req, 0, sizeof(req));
    int code = parse(soap_op_node(body, op), &req);
    // A request the reader refuses is answered here, before a session exists. There is nothing to
    // report but the code, hence the null writer.
    if (code)
        return send(cln, msg, header, code, nullptr);
    return open_search(cln, msg, body, header, kind, &req, writer);
}

int soap_tse_FindEvents(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return find(cln, msg, body, header, "FindEvents", parse_tse_FindEvents, ONVIF_SEARCH_EVENTS,
                build_tse_FindEvents_rly);
}

int soap_tse_FindMetadata(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return find(cln, msg, body, header, "FindMetadata", parse_tse_FindMetadata, ONVIF_SEARCH_METADATA,
                build_tse_FindMetadata_rly);
}

int soap_tse_FindPTZPosition(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return find(cln, msg, body, header, "FindPTZPosition", parse_tse_FindPTZPosition, ONVIF_SEARCH_PTZ_POSITION,
                build_tse_FindPTZPosition_rly);
}

/* Result pages ---------------------------------------------------------------- */

onvif_GetSearchResults results_request(XML_NODE *body, const char *op_name)
{
    onvif_GetSearchResults req;
    memset(&req, 0, sizeof(req));
    XML_NODE *op = soap_op_node(body, op_name);
    // A missing operation element yields a zeroed request, so the back-end sees an empty
    // SearchToken.
    if (!op)
        return req;
    rd_text(op, "SearchToken", req.SearchToken, sizeof(req.SearchToken));
    // The bits 0x1, 0x2 and 0x4 stand for MinResults, MaxResults and WaitTime being present. A
    // request with just MaxResults and WaitTime ends with flags 0x6.
    if (rd_int(op, "MinResults", &req.MinResults))
        req.flags |= 0x1;
    if (rd_int(op, "MaxResults", &req.MaxResults))
        req.flags |= 0x2;
    if (const char *w = xml_path_text(op, "WaitTime")) {
        req.flags |= 0x4;
        parse_xs_duration(w, &req.WaitTime);
    }
    return req;
}

// One result operation: the back-end fills the page, the reply carries it,
// then the page is freed.
template <typename Results>
int results(SOAP_ARGS, const char *op, int (*backend)(const onvif_GetSearchResults *, Results *),
            soap_build_fn writer)
{
    onvif_GetSearchResults req = results_request(body, op);
    Results res;
    // The page is freed below whatever the code is, so a back-end has to leave res in a state that
    // can be freed even when it fails.
    int code = backend(&req, &res);
    // The reply's result is kept in rc because the page may be freed only after the writer has
    // read it.
    int rc = send(cln, msg, header, code, writer, &res);
    onvif_free_search_results(&res);
    return rc;
}

int soap_tse_GetRecordingSearchResults(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return results(cln, msg, body, header, "GetRecordingSearchResults", onvif_tse_GetRecordingSearchResults,
                   build_tse_GetRecordingSearchResults_rly);
}

int soap_tse_GetEventSearchResults(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return results(cln, msg, body, header, "GetEventSearchResults", onvif_tse_GetEventSearchResults,
                   build_tse_GetEventSearchResults_rly);
}

int soap_tse_GetMetadataSearchResults(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return results(cln, msg, body, header, "GetMetadataSearchResults", onvif_tse_GetMetadataSearchResults,
                   build_tse_GetMetadataSearchResults_rly);
}

int soap_tse_GetPTZPositionSearchResults(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return results(cln, msg, body, header, "GetPTZPositionSearchResults", onvif_tse_GetPTZPositionSearchResults,
                   build_tse_GetPTZPositionSearchResults_rly);
}

int soap_tse_EndSearch(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "EndSearch", "SearchToken", token);
    int64_t endpoint = 0;
    const soap_caller *who = soap_current_caller();
    // Takes the identity of the present caller along with the token. endpoint is filled by the
    // back-end and starts at 0.
    int code = onvif_tse_EndSearch(token, &endpoint, onvif_search_caller{who->name, who->level});
    return send(cln, msg, header, code, build_tse_EndSearch_rly, &endpoint);
}

int soap_tse_GetSearchState(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "GetSearchState", "SearchToken", token);
    static const int completed = SearchState_Completed;
    // Only the existence of the session is examined. The state itself is constant, since results
    // are computed when they are asked for and no search runs in the background.
    int code = onvif_find_search_session(token) ? 0 : ONVIF_ERR_InvalidToken;
    return send(cln, msg, header, code, build_tse_GetSearchState_rly, &completed);
}

} // namespace

// Each Find operation needs its result operation listed too, or its token could not be used to
// fetch a page. SOAP_OP_END closes the table.
const soap_op soap_tse_ops[] = {
    {"GetServiceCapabilities", soap_tse_GetServiceCapabilities, 0},
    {"GetRecordingSummary", soap_tse_GetRecordingSummary, 0},
    {"GetRecordingInformation", soap_tse_GetRecordingInformation, 0},
    {"GetMediaAttributes", soap_tse_GetMediaAttributes, 0},
    {"FindRecordings", soap_tse_FindRecordings, 0},
    {"GetRecordingSearchResults", soap_tse_GetRecordingSearchResults, 0},
    {"FindEvents", soap_tse_FindEvents, 0},
    {"GetEventSearchResults", soap_tse_GetEventSearchResults, 0},
    {"FindMetadata", soap_tse_FindMetadata, 0},
    {"GetMetadataSearchResults", soap_tse_GetMetadataSearchResults, 0},
    {"EndSearch", soap_tse_EndSearch, SOAP_ACC_USER},   // whoever may search may end a search
    {"GetSearchState", soap_tse_GetSearchState, 0},
    {"FindPTZPosition", soap_tse_FindPTZPosition, 0},
    {"GetPTZPositionSearchResults", soap_tse_GetPTZPositionSearchResults, 0},
    SOAP_OP_END,
};
