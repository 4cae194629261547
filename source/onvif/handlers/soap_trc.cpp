// The recording service: recordings with their tracks and recording jobs,
// kept as records of the device model by the recording back-ends
// (onvif_recording_be.h). Nothing is stored or exported: the export
// operations answer with empty results.

#include <cstring>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_recording_be.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_fields.h"
#include "onvif/schema/onvif_schema_engine.h"
#include "onvif/schema/onvif_schema_recording.h"

namespace {

// Requests are read into cleared structures or token buffers, passed to a recording back-end, and
// answered with its code through send(). Recording and job lists, and the configuration of a
// single job, are written by functions in this code that append XML to the reply buffer; the other
// replies use schema writers. The lists are read while the reply is being written, from the codec
// context for recordings and from g_onvif_cfg for jobs. Some get operations send code 0 and leave
// finding the object to the writer, so an unknown token isn't rejected in those handlers.
#define SOAP_ARGS HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header

// Has no body parameter, so SOAP_ARGS can't be forwarded whole. argv defaults to null for replies
// that carry no data, and otherwise must point to the type the writer expects.
int send(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *header, int code, soap_build_fn writer, const void *argv = nullptr)
{
    return soap_send_rly(cln, msg, code, writer, argv, nullptr, header);
}

// The child of the operation element, or null.
XML_NODE *child(XML_NODE *body, const char *op, const char *name)
{
    // A missing operation element and a missing child look the same to the caller. The recording
    // handlers turn null into ONVIF_ERR_BadConfiguration, while the track and job handlers pass it
    // on to their parsers.
    XML_NODE *o = soap_op_node(body, op);
    return o ? xml_node_get(o, name) : nullptr;
}

// A token field: 1 when the element is there (with or without text).
int token_field(XML_NODE *body, const char *op, const char *name, char (&out)[100])
{
    // Cleared first so that an element without text gives an empty string along with the result 1.
    // An empty RecordingToken element thus counts as present, and only a missing element returns
    // 0.
    out[0] = '\0';
    XML_NODE *n = child(body, op, name);
    if (!n)
        return 0;
    // out is a reference to an array, so sizeof(out) is 100. With a plain pointer parameter it
    // would be the size of a pointer and cut tokens short.
    if (n->text)
        xml_decode_text(out, sizeof(out), n->text);
    return 1;
}

// The TrackConfiguration of a request (a Video track with an empty
// Description without one); -4045 for a TrackType none of the four.
int track_configuration(XML_NODE *body, const char *op, onvif_TrackConfiguration *cfg)
{
    // Clears the structure even when the element is missing, so a caller's uninitialised local is
    // in a defined state before the parser sets anything.
    memset(cfg, 0, sizeof(*cfg));
    return parse_tt_TrackConfiguration(child(body, op, "TrackConfiguration"), cfg);
}

int soap_trc_GetServiceCapabilities(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    static const int svc = ONVIF_SVC_RECORDING;
    return send(cln, msg, header, 0, build_GetServiceCapabilities_rly, &svc);
}

/* Recordings ---------------------------------------------------------------- */

int soap_trc_CreateRecording(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_RecordingRequest req;
    memset(&req, 0, sizeof(req));
    XML_NODE *cfg = child(body, "CreateRecording", "RecordingConfiguration");
    // A missing configuration is refused before the parser runs, so a recording can't be created
    // from an all-zero request.
    int code = cfg ? parse_tt_RecordingConfiguration(cfg, &req.Configuration) : ONVIF_ERR_BadConfiguration;
    if (!code)
        code = onvif_trc_CreateRecording(&req);
    // The request carries no RecordingToken for this operation: the back-end puts the new one into
    // req, from where the writer takes it. If parsing fails it is still the empty string left by
    // memset.
    return send(cln, msg, header, code, build_trc_CreateRecording_rly, req.RecordingToken);
}

int soap_trc_DeleteRecording(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    // Without a token field the back-end isn't called, and the answer is the error for an unknown
    // recording.
    int code = soap_op_field(body, "DeleteRecording", "RecordingToken", token)
                   ? onvif_trc_DeleteRecording(token)
                   : ONVIF_ERR_NoRecording;
    return send(cln, msg, header, code, build_trc_DeleteRecording_rly);
}

// "<trc:resp>", each node of the list inside "<trc:item>" as write puts
// it, the closing tag.
template <typename N, typename Write>
int wr_list(char *p_buf, int mlen, const char *resp, const char *item, const N *head, Write write)
{
    // Works on any list linked through next whose nodes write can turn into XML. An empty list
    // still gives a complete reply, the opening tag followed directly by the closing one. Opening
    // and closing tags are formatted from the same strings, so they match.
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<trc:%s>", resp);
    for (const N *n = head; n; n = n->next) {
        so_fmt(&o, "<trc:%s>", item);
        // write puts its text directly into the free part of the buffer, and so_add accounts for
        // the length it returns. Once o has failed, write is skipped and -1 is passed on instead,
        // so nothing is written at a position that no longer holds.
        so_add(&o, o.fail ? -1 : write(so_pos(&o), so_left(&o), n));
        so_fmt(&o, "</trc:%s>", item);
    }
    so_fmt(&o, "</trc:%s>", resp);
    return so_end(&o);
}

int wr_recordings(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *)
{
    // The item builder takes the list node itself, so it can be passed without a wrapper.
    return wr_list(p_buf, mlen, "GetRecordingsResponse", "RecordingItem", ctx->recordings,
                   build_tt_GetRecordingsResponseItem);
}

int soap_trc_GetRecordings(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    return send(cln, msg, header, 0, wr_recordings);
}

int soap_trc_SetRecordingConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_RecordingRequest req;
    memset(&req, 0, sizeof(req));
    // The token goes straight into the request. Whether it names a recording is for the back-end
    // to find out, so a missing or malformed configuration is reported before an unknown
    // recording.
    soap_op_field(body, "SetRecordingConfiguration", "RecordingToken", req.RecordingToken);
    XML_NODE *cfg = child(body, "SetRecordingConfiguration", "RecordingConfiguration");
    int code = cfg ? parse_tt_RecordingConfiguration(cfg, &req.Configuration) : ONVIF_ERR_BadConfiguration;
    if (!code)
        code = onvif_trc_SetRecordingConfiguration(&req);
    return send(cln, msg, header, code, build_trc_SetRecordingConfiguration_rly);
}

int soap_trc_GetRecordingConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    // Checks for the presence of the element only. An empty or unknown token passes with code 0
    // and reaches the writer.
    int code = token_field(body, "GetRecordingConfiguration", "RecordingToken", token) ? 0 : ONVIF_ERR_NoRecording;
    return send(cln, msg, header, code, build_trc_GetRecordingConfiguration_rly, token);
}

/* Tracks ----------------------------------------------------------------------- */

int soap_trc_CreateTrack(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char rec[100], track[100] = "";
    onvif_TrackConfiguration cfg;
    // The track configuration is parsed before the recording is looked at, so a bad TrackType
    // answers -4045 even if the recording is unknown too. The back-end is then skipped, and track
    // keeps its initial empty string for the reply.
    int code = track_configuration(body, "CreateTrack", &cfg);
    soap_op_field(body, "CreateTrack", "RecordingToken", rec);
    if (!code)
        code = onvif_trc_CreateTrack(rec, &cfg, track);
    return send(cln, msg, header, code, build_trc_CreateTrack_rly, track);
}

int soap_trc_DeleteTrack(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char rec[100], track[100];
    soap_op_field(body, "DeleteTrack", "RecordingToken", rec);
    soap_op_field(body, "DeleteTrack", "TrackToken", track);
    // A track is addressed by the pair of recording and track token, and the back-end judges both;
    // its result is the reply code.
    return send(cln, msg, header, onvif_trc_DeleteTrack(rec, track), build_trc_DeleteTrack_rly);
}

int soap_trc_GetTrackConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_GetTrackConfiguration req;
    soap_op_field(body, "GetTrackConfiguration", "RecordingToken", req.RecordingToken);
    soap_op_field(body, "GetTrackConfiguration", "TrackToken", req.TrackToken);
    // Sends code 0 without a lookup. The writer gets both tokens and has to find the track by
    // itself.
    return send(cln, msg, header, 0, build_trc_GetTrackConfiguration_rly, &req);
}

int soap_trc_SetTrackConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char rec[100], track[100];
    onvif_TrackConfiguration cfg;
    int code = track_configuration(body, "SetTrackConfiguration", &cfg);
    soap_op_field(body, "SetTrackConfiguration", "RecordingToken", rec);
    soap_op_field(body, "SetTrackConfiguration", "TrackToken", track);
    if (!code)
        code = onvif_trc_SetTrackConfiguration(rec, track, &cfg);
    return send(cln, msg, header, code, build_trc_SetTrackConfiguration_rly);
}

/* Recording jobs -------------------------------------------------------------- */

int soap_trc_CreateRecordingJob(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_RecordingJob req;
    memset(&req, 0, sizeof(req));
    // The parser's result isn't examined, and a missing JobConfiguration reaches it as null. The
    // back-end therefore decides on whatever req holds, which is why req is cleared beforehand.
    parse_tt_RecordingJobConfiguration(child(body, "CreateRecordingJob", "JobConfiguration"), &req.JobConfiguration);
    int code = onvif_trc_CreateRecordingJob(&req);
    // The reply is written from the same req the back-end worked on, so the token and any values
    // it adjusted there appear in the answer.
    return send(cln, msg, header, code, build_trc_CreateRecordingJob_rly, &req);
}

int soap_trc_DeleteRecordingJob(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "DeleteRecordingJob", "JobToken", token);
    return send(cln, msg, header, onvif_trc_DeleteRecordingJob(token), build_trc_DeleteRecordingJob_rly);
}

int wr_jobs(const onvif_codec_ctx *, char *p_buf, int mlen, const void *)
{
    return wr_list(p_buf, mlen, "GetRecordingJobsResponse", "JobItem", g_onvif_cfg.RecordingJobs,
                   [](char *b, int m, const onvif_RecordingJobNode *j) {
                       // The item builder expects the job and not the list node, so the lambda
                       // unwraps it. It captures nothing and adapts the signature to what wr_list
                       // calls.
                       return build_tt_GetRecordingJobsResponseItem(b, m, &j->RecordingJob);
                   });
}

int soap_trc_GetRecordingJobs(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    return send(cln, msg, header, 0, wr_jobs);
}

int soap_trc_SetRecordingJobConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_RecordingJob req;
    memset(&req, 0, sizeof(req));
    soap_op_field(body, "SetRecordingJobConfiguration", "JobToken", req.JobToken);
    parse_tt_RecordingJobConfiguration(child(body, "SetRecordingJobConfiguration", "JobConfiguration"),
                                       &req.JobConfiguration);
    // Here too req serves as both input and reply: the back-end gets a pointer to it and the
    // writer reads it afterwards, so the reply must stay behind this call.
    int code = onvif_trc_SetRecordingJobConfiguration(&req);
    return send(cln, msg, header, code, build_trc_SetRecordingJobConfiguration_rly, &req);
}

int wr_job_configuration(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    // c is dereferenced without a test. The handler passes null only together with
    // ONVIF_ERR_NoRecordingJob, so this writer must run for code 0 alone.
    const onvif_RecordingJobConfiguration *c = (const onvif_RecordingJobConfiguration *)argv;
    soap_out o = so_begin(p_buf, mlen);
    // The JobConfiguration tag is left open on purpose: the attribute has to be added before the
    // ">" that follows. Moving either step would break the XML.
    so_raw(&o, "<trc:GetRecordingJobConfigurationResponse><trc:JobConfiguration");
    so_attr(&o, "ScheduleToken", c->ScheduleToken);
    so_raw(&o, ">");
    SO_FRAG(&o, build_tt_RecordingJobConfiguration, c);
    so_raw(&o, "</trc:JobConfiguration></trc:GetRecordingJobConfigurationResponse>");
    return so_end(&o);
}

int soap_trc_GetRecordingJobConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    // j points to the node in the job list and not to a copy, so the reply shows the job as it is
    // when the writer runs, and the node must stay in place until then.
    const onvif_RecordingJobNode *j = soap_op_field(body, "GetRecordingJobConfiguration", "JobToken", token)
                                          ? onvif_find_RecordingJob(token)
                                          : nullptr;
    return send(cln, msg, header, j ? 0 : ONVIF_ERR_NoRecordingJob, wr_job_configuration,
                j ? &j->RecordingJob.JobConfiguration : nullptr);
}

int soap_trc_SetRecordingJobMode(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // Seventeen bytes hold a mode of up to sixteen characters with its terminator. The text isn't
    // checked against known modes here; the back-end receives it as read.
    char token[100], mode[17];
    soap_op_field(body, "SetRecordingJobMode", "JobToken", token);
    soap_op_field(body, "SetRecordingJobMode", "Mode", mode);
    return send(cln, msg, header, onvif_trc_SetRecordingJobMode(token, mode), build_trc_SetRecordingJobMode_rly);
}

int soap_trc_GetRecordingJobState(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "GetRecordingJobState", "JobToken", token);
    onvif_RecordingJobStateInformation info;
    int code = onvif_trc_GetRecordingJobState(token, &info);
    return send(cln, msg, header, code, build_trc_GetRecordingJobState_rly, &info);
}

int soap_trc_GetRecordingOptions(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    onvif_RecordingOptions opts;
    // An empty token still reaches the back-end, as token_field reports presence and not content.
    // Only a missing element is answered here.
    int code = token_field(body, "GetRecordingOptions", "RecordingToken", token)
                   ? onvif_trc_GetRecordingOptions(token, &opts)
                   : ONVIF_ERR_NoRecording;
    return send(cln, msg, header, code, build_trc_GetRecordingOptions_rly, &opts);
}

/* Export (nothing is stored to export) --------------------------------------- */

int soap_trc_ExportRecordedData(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_ExportRecordedData req;
    memset(&req, 0, sizeof(req));
    // The parsed request isn't used for the answer: res stays zeroed, and code 0 is sent whatever
    // recording or range was asked for.
    parse_trc_ExportRecordedData(soap_op_node(body, "ExportRecordedData"), &req);
    onvif_ExportRecordedDataResult res;
    memset(&res, 0, sizeof(res));
    return send(cln, msg, header, 0, build_trc_ExportRecordedData_rly, &res);
}

int export_state(SOAP_ARGS, soap_build_fn writer)
{
    (void)body;
    // Shared by the stop and the state query, which differ in their writer. No operation token is
    // read, so any token gets the same zeroed state and success.
    onvif_ExportState st;
    memset(&st, 0, sizeof(st));
    return send(cln, msg, header, 0, writer, &st);
}

int soap_trc_StopExportRecordedData(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return export_state(cln, msg, body, header, build_trc_StopExportRecordedData_rly);
}

int soap_trc_GetExportRecordedDataState(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return export_state(cln, msg, body, header, build_trc_GetExportRecordedDataState_rly);
}

} // namespace

// The names are the same operation elements the handlers look up in the body, so renaming one
// means changing both places. New rows belong before SOAP_OP_END, which closes the list.
const soap_op soap_trc_ops[] = {
    {"GetServiceCapabilities", soap_trc_GetServiceCapabilities, 0},
    {"CreateRecording", soap_trc_CreateRecording, 0},
    {"DeleteRecording", soap_trc_DeleteRecording, 0},
    {"GetRecordings", soap_trc_GetRecordings, 0},
    {"SetRecordingConfiguration", soap_trc_SetRecordingConfiguration, 0},
    {"GetRecordingConfiguration", soap_trc_GetRecordingConfiguration, 0},
    {"CreateTrack", soap_trc_CreateTrack, 0},
    {"DeleteTrack", soap_trc_DeleteTrack, 0},
    {"GetTrackConfiguration", soap_trc_GetTrackConfiguration, 0},
    {"SetTrackConfiguration", soap_trc_SetTrackConfiguration, 0},
    {"CreateRecordingJob", soap_trc_CreateRecordingJob, 0},
    {"DeleteRecordingJob", soap_trc_DeleteRecordingJob, 0},
    {"GetRecordingJobs", soap_trc_GetRecordingJobs, 0},
    {"SetRecordingJobConfiguration", soap_trc_SetRecordingJobConfiguration, 0},
    {"GetRecordingJobConfiguration", soap_trc_GetRecordingJobConfiguration, 0},
    {"SetRecordingJobMode", soap_trc_SetRecordingJobMode, 0},
    {"GetRecordingJobState", soap_trc_GetRecordingJobState, 0},
    {"GetRecordingOptions", soap_trc_GetRecordingOptions, 0},
    {"ExportRecordedData", soap_trc_ExportRecordedData, 0},
    {"StopExportRecordedData", soap_trc_StopExportRecordedData, 0},
    {"GetExportRecordedDataState", soap_trc_GetExportRecordedDataState, 0},
    SOAP_OP_END,
};
