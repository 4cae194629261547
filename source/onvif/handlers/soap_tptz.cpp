// The PTZ service of a device without a motor: its operation table and
// handlers. Moves are checked against the node's spaces and change nothing;
// presets, preset tours and configurations live in the device model
// (back-ends in onvif_ptz_be.h). Every handler answers once through
// soap_send_rly.

#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_ptz_be.h"
#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_fields.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

// Handlers and helpers share this order: client, message, body, header. The last two have the same
// type, so a swap compiles silently.
#define SOAP_ARGS HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *body, XML_NODE *header

// A handler puts its verdict in code and its data in argv, and this call turns them into the one
// reply. Several handlers pass a null argv along with a nonzero code, which relies on the writer
// not being run for an error.
int send(HTTP_CLN *cln, HTTP_MSG *msg, XML_NODE *header, int code, soap_build_fn writer, const void *argv = nullptr)
{
    return soap_send_rly(cln, msg, code, writer, argv, nullptr, header);
}

// A token field that must be given: 0, or -4085 when missing or empty.
template <int N>
int need_field(XML_NODE *body, const char *op, const char *field, char (&out)[N])
{
    // out is examined only after the field was found. This tests presence alone; whether the token
    // names something in the model is for the caller to look up.
    return soap_op_field(body, op, field, out) && out[0] ? 0 : ONVIF_ERR_MissingAttr;
}

/* Replies built from the model -------------------------------------- */

void node_elem(soap_out *o, const onvif_PTZNode *n)
{
    so_raw(o, "<tptz:PTZNode");
    so_attr(o, "token", n->token);
    so_fmt(o, " FixedHomePosition=\"%s\" GeoMove=\"%s\">\r\n", so_bool_str(n->FixedHomePosition),
           so_bool_str(n->GeoMove));
    SO_FRAG(o, build_tt_PTZNode, n);
    so_raw(o, "</tptz:PTZNode>\r\n");
}

int wr_nodes(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tptz:GetNodesResponse>\r\n");
    for (const onvif_PTZNodeNode *n = ctx->model->ptz_node; n; n = n->next)
        node_elem(&o, &n->PTZNode);
    so_raw(&o, "</tptz:GetNodesResponse>\r\n");
    (void)argv;
    return so_end(&o);
}

// argv is the list node that GetNode found, so this must run only after a successful lookup.
int wr_node(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tptz:GetNodeResponse>\r\n");
    node_elem(&o, &((const onvif_PTZNodeNode *)argv)->PTZNode);
    so_raw(&o, "</tptz:GetNodeResponse>\r\n");
    return so_end(&o);
}

// One configuration; GetConfiguration writes a ramp that was never given as 0.
void cfg_elem(soap_out *o, const onvif_PTZConfiguration *c, bool honour_marks)
{
    so_raw(o, "<tptz:PTZConfiguration");
    so_attr(o, "token", c->token);
    // Bits 0x20, 0x40 and 0x80 of flags mark MoveRamp, PresetRamp and PresetTourRamp as given.
    // Take MoveRamp 5 with just 0x40 set: with honour_marks it is written as 0, without it as 5.
    // The attributes themselves are present either way.
    so_fmt(o, " MoveRamp=\"%d\" PresetRamp=\"%d\" PresetTourRamp=\"%d\">\r\n",
           !honour_marks || (c->flags & 0x20) ? c->MoveRamp : 0, !honour_marks || (c->flags & 0x40) ? c->PresetRamp : 0,
           !honour_marks || (c->flags & 0x80) ? c->PresetTourRamp : 0);
    SO_FRAG(o, build_tt_PTZConfiguration, c);
    so_raw(o, "</tptz:PTZConfiguration>\r\n");
}

int wr_cfgs(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tptz:GetConfigurationsResponse>\r\n");
    // Passes false, so the list shows the stored ramp numbers whether or not their marks are set.
    // GetConfiguration passes true and can therefore show 0 for the same record.
    for (const onvif_PTZConfigurationNode *c = ctx->model->ptz_cfg; c; c = c->next)
        cfg_elem(&o, &c->Configuration, false);
    so_raw(&o, "</tptz:GetConfigurationsResponse>\r\n");
    return so_end(&o);
}

int wr_cfg(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tptz:GetConfigurationResponse>\r\n");
    cfg_elem(&o, &((const onvif_PTZConfigurationNode *)argv)->Configuration, true);
    so_raw(&o, "</tptz:GetConfigurationResponse>\r\n");
    return so_end(&o);
}

int wr_presets(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tptz:GetPresetsResponse>");
    // Presets belong to a profile, so argv is the profile and not a preset. A profile without
    // presets gives an empty response element, which is a success.
    for (const onvif_PTZPresetNode *p = ((const onvif_profile *)argv)->Presets; p; p = p->next) {
        so_raw(&o, "<tptz:Preset");
        so_attr(&o, "token", p->PTZPreset.token);
        so_raw(&o, ">\r\n");
        SO_FRAG(&o, build_tt_PTZPreset, &p->PTZPreset);
        so_raw(&o, "</tptz:Preset>\r\n");
    }
    so_raw(&o, "</tptz:GetPresetsResponse>");
    return so_end(&o);
}

/* Handlers ------------------------------------------------------------ */

int soap_ptz_GetServiceCapabilities(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    // Static for a stable address; the shared capabilities writer reads the service number through
    // it.
    static const int svc = ONVIF_SVC_PTZ;
    return send(cln, msg, header, 0, build_GetServiceCapabilities_rly, &svc);
}

int soap_ptz_GetNodes(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    return send(cln, msg, header, 0, wr_nodes);
}

// Two failures are kept apart: a missing token is ONVIF_ERR_MissingAttr, and a token that matches
// no node is ONVIF_ERR_NoEntity.
int soap_ptz_GetNode(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    int code = need_field(body, "GetNode", "NodeToken", token);
    // The lookup is skipped when the token was missing, so n is null on both error paths and the
    // next test must ask for !code to avoid replacing the first error.
    onvif_PTZNodeNode *n = code ? nullptr : onvif_find_PTZNode(token);
    if (!code && !n)
        code = ONVIF_ERR_NoEntity;
    return send(cln, msg, header, code, wr_node, n);
}

int soap_ptz_GetConfigurations(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    return send(cln, msg, header, 0, wr_cfgs);
}

// Works like GetNode, but an unknown token is answered with ONVIF_ERR_NoConfig.
int soap_ptz_GetConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    int code = need_field(body, "GetConfiguration", "PTZConfigurationToken", token);
    onvif_PTZConfigurationNode *c = code ? nullptr : onvif_find_PTZConfiguration(token);
    if (!code && !c)
        code = ONVIF_ERR_NoConfig;
    return send(cln, msg, header, code, wr_cfg, c);
}

// Checks just that a token was given. The token itself goes to the writer, so this handler doesn't
// report an unknown configuration.
int soap_ptz_GetConfigurationOptions(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    int code = need_field(body, "GetConfigurationOptions", "ConfigurationToken", token);
    return send(cln, msg, header, code, build_tptz_GetConfigurationOptions_rly, token);
}

// Here not even the presence of the token is checked; the code is always 0 and the writer works
// from whatever the field held.
int soap_ptz_GetCompatibleConfigurations(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "GetCompatibleConfigurations", "ProfileToken", token);
    return send(cln, msg, header, 0, build_tptz_GetCompatibleConfigurations_rly, token);
}

int soap_ptz_SetConfiguration(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    auto req = std::make_unique<onvif_PTZConfiguration>();
    // make_unique already gives an owned object; the memset also fixes the bytes the parser
    // doesn't write, flags included, at zero before the back-end reads them.
    memset(req.get(), 0, sizeof(*req));
    XML_NODE *op = soap_op_node(body, "SetConfiguration");
    parse_tt_PTZConfiguration(op ? xml_node_get(op, "PTZConfiguration") : nullptr, req.get());
    // The back-end runs while the arguments are evaluated, so the change is made or refused before
    // the reply is built. Its return value becomes the reply code unchanged, and req is released
    // when the handler returns.
    return send(cln, msg, header, onvif_ptz_SetConfiguration(req.get()), build_tptz_SetConfiguration_rly);
}

int soap_ptz_GetStatus(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    int code = need_field(body, "GetStatus", "ProfileToken", token);
    return send(cln, msg, header, code, build_tptz_GetStatus_rly, token);
}

// The three moves: the vector element of each and its check.
int move(SOAP_ARGS, const char *op, const char *vector, int kind, soap_build_fn writer)
{
    char token[100];
    soap_op_field(body, op, "ProfileToken", token);
    onvif_PTZVector v;
    memset(&v, 0, sizeof(v));
    XML_NODE *n = soap_op_node(body, op);
    // Without the vector element v stays zeroed and still goes to the check, so a missing vector
    // isn't a separate error here.
    if (XML_NODE *vec = n ? xml_node_get(n, vector) : nullptr)
        parse_tt_PTZVector(vec, &v);
    return send(cln, msg, header, onvif_ptz_check_move(token, kind, &v), writer);
}

// The vector element differs by move: a continuous move gives Velocity, an absolute one Position
// and a relative one Translation. The name must match the kind passed with it, or the check would
// judge an empty vector.
int soap_ptz_ContinuousMove(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return move(cln, msg, body, header, "ContinuousMove", "Velocity", ONVIF_PTZ_CONTINUOUS,
                build_tptz_ContinuousMove_rly);
}

int soap_ptz_AbsoluteMove(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return move(cln, msg, body, header, "AbsoluteMove", "Position", ONVIF_PTZ_ABSOLUTE, build_tptz_AbsoluteMove_rly);
}

int soap_ptz_RelativeMove(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return move(cln, msg, body, header, "RelativeMove", "Translation", ONVIF_PTZ_RELATIVE,
                build_tptz_RelativeMove_rly);
}

// Operations that only need the profile and its PTZ configuration.
int chain_only(SOAP_ARGS, const char *op, soap_build_fn writer)
{
    char token[100];
    soap_op_field(body, op, "ProfileToken", token);
    return send(cln, msg, header, onvif_ptz_chain(token, 0, nullptr, nullptr), writer, "");
}

// With no motor there is no movement to end, so a valid profile is enough and the other fields of
// the request aren't read.
int soap_ptz_Stop(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return chain_only(cln, msg, body, header, "Stop", build_tptz_Stop_rly);
}

int soap_ptz_GotoHomePosition(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return chain_only(cln, msg, body, header, "GotoHomePosition", build_tptz_GotoHomePosition_rly);
}

// The command text isn't read either: any command gets the same answer for the same profile.
int soap_ptz_SendAuxiliaryCommand(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return chain_only(cln, msg, body, header, "SendAuxiliaryCommand", build_tptz_SendAuxiliaryCommand_rly);
}

int soap_ptz_SetHomePosition(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    onvif_PTZNodeNode *n = nullptr;
    int code = need_field(body, "SetHomePosition", "ProfileToken", token);
    // The 1 asks the chain to reach as far as the node. The next test uses n without a null check,
    // so a zero code has to guarantee that n was set.
    if (!code)
        code = onvif_ptz_chain(token, 1, nullptr, &n);
    // A node with a fixed home position refuses. Otherwise the answer is success, and no position
    // is stored.
    if (!code && n->PTZNode.FixedHomePosition)
        code = ONVIF_ERR_CannotOverwriteHome;
    return send(cln, msg, header, code, build_tptz_SetHomePosition_rly);
}

int soap_ptz_SetPreset(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_SetPreset_req req;
    memset(&req, 0, sizeof(req));
    soap_op_field(body, "SetPreset", "ProfileToken", req.ProfileToken);
    // Bit 0x2 marks a name and 0x1 a token. An empty element counts as not given, so it reaches
    // the back-end the same way as an absent one.
    if (soap_op_field(body, "SetPreset", "PresetName", req.PresetName) && req.PresetName[0])
        req.flags |= 0x2;
    if (soap_op_field(body, "SetPreset", "PresetToken", req.PresetToken) && req.PresetToken[0])
        req.flags |= 0x1;
    int code = onvif_ptz_SetPreset(&req);
    // The reply takes the token out of req after the back-end has run, so it reflects what
    // onvif_ptz_SetPreset left there. The call must therefore stay ahead of send.
    return send(cln, msg, header, code, build_tptz_SetPreset_rly, req.PresetToken);
}

int soap_ptz_GetPresets(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    int code = need_field(body, "GetPresets", "ProfileToken", token);
    // Looks up the profile directly and not through onvif_ptz_chain, so presets can be listed for
    // a profile that has no PTZ configuration.
    onvif_profile *p = code ? nullptr : onvif_find_profile(token);
    if (!code && !p)
        code = ONVIF_ERR_NoProfile;
    return send(cln, msg, header, code, wr_presets, p);
}

// The profile (with its PTZ configuration) and the preset a request names:
// 0, -4080, -4077, -4075.
int find_preset(XML_NODE *body, const char *op, onvif_profile **pp, onvif_PTZPresetNode **preset)
{
    char token[100], preset_token[100];
    soap_op_field(body, op, "ProfileToken", token);
    soap_op_field(body, op, "PresetToken", preset_token);
    int code = onvif_ptz_chain(token, 0, pp, nullptr);
    // The assignment inside the test runs only if the chain succeeded, so *preset isn't written on
    // an earlier error. Callers start it at null for that reason. pp can't be null here, as it is
    // read back at once.
    if (!code && !(*preset = onvif_find_PTZPreset(*pp, preset_token)))
        code = ONVIF_ERR_NoToken;
    return code;
}

int soap_ptz_RemovePreset(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_profile *p = nullptr;
    onvif_PTZPresetNode *preset = nullptr;
    int code = find_preset(body, "RemovePreset", &p, &preset);
    if (!code) {
        // pp points at the link that leads to the current node, so removing the first preset needs
        // no special case. The loop has no end test: it relies on find_preset having taken the
        // preset from this same profile's list.
        onvif_PTZPresetNode **pp = &p->Presets;
        while (*pp != preset)
            pp = &(*pp)->next;
        *pp = preset->next;
        free(preset);
    }
    return send(cln, msg, header, code, build_tptz_RemovePreset_rly);
}

int soap_ptz_GotoPreset(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_profile *p = nullptr;
    onvif_PTZPresetNode *preset = nullptr;
    // Going to a preset comes down to finding it. The lookup code is the whole result, and the two
    // pointers are discarded.
    return send(cln, msg, header, find_preset(body, "GotoPreset", &p, &preset), build_tptz_GotoPreset_rly);
}

/* Preset tours -------------------------------------------------------- */

int soap_ptz_GetPresetTours(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "GetPresetTours", "ProfileToken", token);
    // Unlike GetPresets, the profile isn't looked up here; the writer gets the token.
    return send(cln, msg, header, 0, build_tptz_GetPresetTours_rly, token);
}

int soap_ptz_GetPresetTour(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // Both members are filled by the two calls that follow, so nothing is cleared beforehand. A
    // member added to this struct would need its own initial value.
    onvif_GetPresetTour_Request r;
    soap_op_field(body, "GetPresetTour", "ProfileToken", r.ProfileToken);
    soap_op_field(body, "GetPresetTour", "PresetTourToken", r.PresetTourToken);
    return send(cln, msg, header, 0, build_tptz_GetPresetTour_rly, &r);
}

// The profile (with its PTZ configuration) and the tour a request names:
// 0, -4080, -4077, -4075. With optional set a missing token names no tour.
int find_tour(XML_NODE *body, const char *op, const char *tour_token, onvif_profile **pp, onvif_PresetTourNode **tour,
              bool optional = false)
{
    char token[100];
    soap_op_field(body, op, "ProfileToken", token);
    int code = onvif_ptz_chain(token, 0, pp, nullptr);
    *tour = nullptr;
    // Read left to right: a chain error skips the lookup, and so does an empty token when optional
    // is set, leaving code 0 and *tour null. A token that is given but unknown is
    // ONVIF_ERR_NoToken even when optional.
    if (!code && !(optional && !tour_token[0]) && !(*tour = onvif_find_PresetTour(*pp, tour_token)))
        code = ONVIF_ERR_NoToken;
    return code;
}

int soap_ptz_GetPresetTourOptions(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char tour_token[100];
    soap_op_field(body, "GetPresetTourOptions", "PresetTourToken", tour_token);
    onvif_profile *p = nullptr;
    onvif_PresetTourNode *t = nullptr;
    // The final true makes the tour token optional, so t may be null after success. It isn't used
    // below: the options are the same for any tour of the profile.
    int code = find_tour(body, "GetPresetTourOptions", tour_token, &p, &t, true);
    auto opt = std::make_unique<onvif_PTZPresetTourOptions>();
    memset(opt.get(), 0, sizeof(*opt));
    if (!code) {
        opt->StartingConditionFlags = 0x1 | 0x2 | 0x4 | 0x8;
        opt->RecurringTimeMin = opt->RecurringDurationMin = 10;
        opt->RecurringTimeMax = opt->RecurringDurationMax = 100;
        opt->PresetDetailFlags = 0x1;
        opt->Home = 1;
        opt->StayTimeMin = 0;
        opt->StayTimeMax = 100;
        // sizePresetToken is both the count and the next free index, starting at 0 from the
        // memset. The bound of 100 keeps the writes within the token array: with 130 presets the
        // first 100 are listed and the rest are left out without an error.
        for (const onvif_PTZPresetNode *n = p->Presets; n && opt->sizePresetToken < 100; n = n->next)
            str_copy(opt->PresetToken[opt->sizePresetToken++], n->PTZPreset.token);
    }
    return send(cln, msg, header, code, build_tptz_GetPresetTourOptions_rly, opt.get());
}

int soap_ptz_CreatePresetTour(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    soap_op_field(body, "CreatePresetTour", "ProfileToken", token);
    onvif_profile *p = nullptr;
    onvif_PTZNodeNode *n = nullptr;
    int code = onvif_ptz_chain(token, 1, &p, &n);
    // The limit applies only if flag 0x1 says the node states one. With a maximum of 4, a profile
    // holding 3 tours may add another, while at 4 the test 4 >= 4 refuses. Without the flag the
    // number isn't looked at.
    if (!code && (n->PTZNode.PresetTourFlags & 0x1) &&
        onvif_list_count(p->PresetTours) >= n->PTZNode.MaximumNumberOfPresetTours)
        code = ONVIF_ERR_TooManyPresetTours;
    // Adding comes after the limit check, so a refused request leaves no half-made tour. A null
    // from onvif_add_PresetTour gets the same error as the limit.
    onvif_PresetTourNode *t = code ? nullptr : onvif_add_PresetTour(p);
    if (!code && !t)
        code = ONVIF_ERR_TooManyPresetTours;
    return send(cln, msg, header, code, build_tptz_CreatePresetTour_rly, t ? t->PresetTour.token : "");
}

int soap_ptz_ModifyPresetTour(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_PresetTour req;
    memset(&req, 0, sizeof(req));
    XML_NODE *op = soap_op_node(body, "ModifyPresetTour");
    parse_tt_PresetTour(op ? xml_node_get(op, "PresetTour") : nullptr, &req);
    onvif_profile *p = nullptr;
    onvif_PresetTourNode *t = nullptr;
    // The tour token comes from the parsed PresetTour element rather than a field of the
    // operation, which is why find_tour takes it as an argument.
    int code = find_tour(body, "ModifyPresetTour", req.token, &p, &t);
    if (code) {
        // req owns the spot list built by the parser. With no tour to hand it to, it has to be
        // freed here or it would leak.
        onvif_free_PresetTourSpots(&req);
    } else {
        onvif_PresetTour &tour = t->PresetTour;
        str_copy(tour.Name, req.Name);
        tour.StartingCondition = req.StartingCondition;
        // The old spots are freed before the pointer is replaced, since afterwards nothing would
        // refer to them. The next line moves the new list into the model, so req's spots must not
        // be freed on this path.
        onvif_free_PresetTourSpots(&tour);
        tour.TourSpot = req.TourSpot;
    }
    return send(cln, msg, header, code, build_tptz_ModifyPresetTour_rly);
}

int soap_ptz_OperatePresetTour(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char tour_token[100], operation[32];
    soap_op_field(body, "OperatePresetTour", "PresetTourToken", tour_token);
    soap_op_field(body, "OperatePresetTour", "Operation", operation);
    onvif_profile *p = nullptr;
    onvif_PresetTourNode *t = nullptr;
    int code = find_tour(body, "OperatePresetTour", tour_token, &p, &t);
    if (!code) {
        int &state = t->PresetTour.State;   // 0 Idle, 1 Touring, 2 Paused, 3 Extended
        // No operation or "Start" gives 1, and "Pause" gives 2. "Extended" leaves the state as it
        // is, and any other word, "Stop" for instance, gives 0. The former state isn't considered,
        // so a paused tour goes back to 1 with "Start".
        if (!operation[0] || strcmp(operation, "Start") == 0)
            state = 1;
        else if (strcmp(operation, "Pause") == 0)
            state = 2;
        else if (strcmp(operation, "Extended") != 0)
            state = 0;
    }
    return send(cln, msg, header, code, build_tptz_OperatePresetTour_rly);
}

int soap_ptz_RemovePresetTour(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char tour_token[100];
    soap_op_field(body, "RemovePresetTour", "PresetTourToken", tour_token);
    onvif_profile *p = nullptr;
    onvif_PresetTourNode *t = nullptr;
    int code = find_tour(body, "RemovePresetTour", tour_token, &p, &t);
    if (!code) {
        // Unlinks as in RemovePreset, relying on find_tour having found t in this profile's list.
        onvif_PresetTourNode **pp = &p->PresetTours;
        while (*pp != t)
            pp = &(*pp)->next;
        *pp = t->next;
        // The spots are a separate allocation reached through the tour, so they go first; after
        // free(t) their pointer would be gone.
        onvif_free_PresetTourSpots(&t->PresetTour);
        free(t);
    }
    return send(cln, msg, header, code, build_tptz_RemovePresetTour_rly);
}

int soap_ptz_GeoMove(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    onvif_GeoMove req;
    memset(&req, 0, sizeof(req));
    parse_tptz_GeoMove(soap_op_node(body, "GeoMove"), &req);
    onvif_PTZNodeNode *n = nullptr;
    int code = onvif_ptz_chain(req.ProfileToken, 0, nullptr, &n);
    // The chain was asked with 0, which doesn't insist on a node, so n may be null even when code
    // is 0. That case and a node without GeoMove get the same error. On success the target isn't
    // used and nothing moves.
    if (!code && (!n || !n->PTZNode.GeoMove))
        code = ONVIF_ERR_GeoMoveNotSupported;
    return send(cln, msg, header, code, build_tptz_GeoMove_rly);
}

} // namespace

// The handlers are local to this source, so a row here is what makes an operation reachable.
// SOAP_OP_END has to stay last because the table carries no length.
const soap_op soap_tptz_ops[] = {
    {"GetServiceCapabilities", soap_ptz_GetServiceCapabilities, 0},
    {"GetNodes", soap_ptz_GetNodes, 0},
    {"GetNode", soap_ptz_GetNode, 0},
    {"GetConfigurations", soap_ptz_GetConfigurations, 0},
    {"GetConfiguration", soap_ptz_GetConfiguration, 0},
    {"GetConfigurationOptions", soap_ptz_GetConfigurationOptions, 0},
    {"GetCompatibleConfigurations", soap_ptz_GetCompatibleConfigurations, 0},
    {"SetConfiguration", soap_ptz_SetConfiguration, 0},
    {"GetStatus", soap_ptz_GetStatus, 0},
    {"ContinuousMove", soap_ptz_ContinuousMove, 0},
    {"AbsoluteMove", soap_ptz_AbsoluteMove, 0},
    {"RelativeMove", soap_ptz_RelativeMove, 0},
    {"Stop", soap_ptz_Stop, 0},
    {"SetPreset", soap_ptz_SetPreset, 0},
    {"GetPresets", soap_ptz_GetPresets, 0},
    {"RemovePreset", soap_ptz_RemovePreset, 0},
    {"GotoPreset", soap_ptz_GotoPreset, 0},
    {"GotoHomePosition", soap_ptz_GotoHomePosition, 0},
    {"SetHomePosition", soap_ptz_SetHomePosition, 0},
    {"GetPresetTours", soap_ptz_GetPresetTours, 0},
    {"GetPresetTour", soap_ptz_GetPresetTour, 0},
    {"GetPresetTourOptions", soap_ptz_GetPresetTourOptions, 0},
    {"CreatePresetTour", soap_ptz_CreatePresetTour, 0},
    {"ModifyPresetTour", soap_ptz_ModifyPresetTour, 0},
    {"OperatePresetTour", soap_ptz_OperatePresetTour, 0},
    {"RemovePresetTour", soap_ptz_RemovePresetTour, 0},
    {"SendAuxiliaryCommand", soap_ptz_SendAuxiliaryCommand, 0},
    {"GeoMove", soap_ptz_GeoMove, 0},
    SOAP_OP_END,
};
