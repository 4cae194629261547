// Receiver and provisioning services: receivers (remote media sources the
// device would pull from) and the provisioning replies.

#include "onvif/schema/onvif_schema_receiver.h"
#include "onvif/schema/onvif_schema_engine.h"

// The first row names every value outside the map.
static const onvif_enum_map k_receiver_mode[] = {
    {"Unknown", ReceiverMode_Unknown},
    {"AutoConnect", ReceiverMode_AutoConnect},
    {"AlwaysConnect", ReceiverMode_AlwaysConnect},
    {"NeverConnect", ReceiverMode_NeverConnect},
    {nullptr, ReceiverMode_Unknown},
};

// Same layout as the receiver mode map: the Unknown row comes first, so a state outside the map is
// reported as Unknown instead of borrowing a real state's name.
static const onvif_enum_map k_receiver_state[] = {
    {"Unknown", ReceiverState_Unknown},
    {"NotConnected", ReceiverState_NotConnected},
    {"Connecting", ReceiverState_Connecting},
    {"Connected", ReceiverState_Connected},
    {nullptr, ReceiverState_Unknown},
};

// A stream other than 0 or 1 is only left by a refused stream setup.
static const onvif_enum_map k_stream[] = {{"RTP-Unicast", 0}, {"RTP-Multicast", 1}, {nullptr, 0}};
// There is no Unknown row here, so a protocol outside 0 to 3 is written under the first row's
// name, UDP. Protocol 2, for example, is written as RTSP.
static const onvif_enum_map k_protocol[] = {{"UDP", 0}, {"TCP", 1}, {"RTSP", 2}, {"HTTP", 3}, {nullptr, 0}};

// Writes only the token and the configuration. State and AutoCreated are kept on the list node,
// outside onvif_Receiver, and go out through build_trv_GetReceiverState_rly. The caller supplies
// the enclosing element, which lets the list reply and the single receiver replies share this
// fragment.
int build_tt_Receiver(char *p_buf, int mlen, const onvif_Receiver *p)
{
    const onvif_ReceiverConfiguration *c = &p->Configuration;
    soap_out o = so_begin(p_buf, mlen);
    so_elem_ln(&o, "tt:Token", p->Token);
    so_raw(&o, "<tt:Configuration>\r\n");
    so_elem_ln(&o, "tt:Mode", onvif_enum_name(k_receiver_mode, c->Mode));
    so_elem_ln(&o, "tt:MediaUri", c->MediaUri);
    so_raw(&o, "<tt:StreamSetup>\r\n");
    so_elem_ln(&o, "tt:Stream", onvif_enum_name(k_stream, c->StreamSetup.Stream));
    so_raw(&o, "<tt:Transport>\r\n");
    so_elem_ln(&o, "tt:Protocol", onvif_enum_name(k_protocol, c->StreamSetup.Protocol));
    so_raw(&o, "</tt:Transport>\r\n</tt:StreamSetup>\r\n</tt:Configuration>\r\n");
    return so_end(&o);
}

// argv is the head of the receiver list, not a single receiver. A null head is valid and gives a
// response element with no Receivers inside.
int build_trv_GetReceivers_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<trv:GetReceiversResponse>");
    for (const onvif_ReceiverNode *n = (const onvif_ReceiverNode *)argv; n; n = n->next) {
        so_raw(&o, "<trv:Receivers>");
        SO_FRAG(&o, build_tt_Receiver, &n->Receiver);
        so_raw(&o, "</trv:Receivers>");
    }
    so_raw(&o, "</trv:GetReceiversResponse>");
    return so_end(&o);
}

// Common body of the replies that return one receiver. The operation name is placed in both the
// opening and the closing tag, so "CreateReceiver" gives trv:CreateReceiverResponse at each end.
// argv must point to a receiver, because the fragment writer reads through it without a null
// check.
static int receiver_rly(char *p_buf, int mlen, const char *op, const void *argv)
{
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<trv:%sResponse><trv:Receiver>", op);
    SO_FRAG(&o, build_tt_Receiver, (const onvif_Receiver *)argv);
    so_fmt(&o, "</trv:Receiver></trv:%sResponse>", op);
    return so_end(&o);
}

int build_trv_GetReceiver_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    return receiver_rly(p_buf, mlen, "GetReceiver", argv);
}

int build_trv_CreateReceiver_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    return receiver_rly(p_buf, mlen, "CreateReceiver", argv);
}

// Takes the small onvif_ReceiverState record, so the caller copies State and AutoCreated out of
// its list node first. argv must not be null.
int build_trv_GetReceiverState_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_ReceiverState *s = (const onvif_ReceiverState *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<trv:GetReceiverStateResponse><trv:ReceiverState><tt:State>%s</tt:State>"
               "<tt:AutoCreated>%s</tt:AutoCreated></trv:ReceiverState></trv:GetReceiverStateResponse>",
           onvif_enum_name(k_receiver_state, s->State), so_bool_str(s->AutoCreated));
    return so_end(&o);
}

int build_tpv_GetUsage_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_Usage *u = (const onvif_Usage *)argv;
    // The row order is tied to the bits of flags: row i is present when bit 1 << i is set. A new
    // axis needs a row in the position of its bit and a higher loop bound below.
    const struct { const char *tag; int v; } k_usage[] = {
        {"tpv:Pan", u->Pan}, {"tpv:Tilt", u->Tilt}, {"tpv:Zoom", u->Zoom}, {"tpv:Roll", u->Roll},
        {"tpv:Focus", u->Focus}};
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tpv:GetUsageResponse><tpv:Usage>");
    // Only axes whose bit is set are written. With flags 0x5, rows 0 and 2 pass the test, so the
    // reply holds Pan and Zoom and leaves out the rest.
    for (int i = 0; i < 5; i++)
        if (u->flags & (1u << i))
            so_elem_int(&o, k_usage[i].tag, k_usage[i].v);
    so_raw(&o, "</tpv:Usage></tpv:GetUsageResponse>");
    return so_end(&o);
}

// Replies that carry no data, so only the element name differs between them. The name is passed
// with its leading bracket but without a closing one, and a new entry must keep that form.
ONVIF_EMPTY_RLY(build_trv_DeleteReceiver_rly, "<trv:DeleteReceiverResponse")
ONVIF_EMPTY_RLY(build_trv_ConfigureReceiver_rly, "<trv:ConfigureReceiverResponse")
ONVIF_EMPTY_RLY(build_trv_SetReceiverMode_rly, "<trv:SetReceiverModeResponse")
ONVIF_EMPTY_RLY(build_tpv_PanMove_rly, "<tpv:PanMoveResponse")
ONVIF_EMPTY_RLY(build_tpv_TiltMove_rly, "<tpv:TiltMoveResponse")
ONVIF_EMPTY_RLY(build_tpv_ZoomMove_rly, "<tpv:ZoomMoveResponse")
ONVIF_EMPTY_RLY(build_tpv_RollMove_rly, "<tpv:RollMoveResponse")
ONVIF_EMPTY_RLY(build_tpv_FocusMove_rly, "<tpv:FocusMoveResponse")
ONVIF_EMPTY_RLY(build_tpv_Stop_rly, "<tpv:StopResponse")

int parse_tt_ReceiverConfiguration(XML_NODE *p_node, onvif_ReceiverConfiguration *p_req)
{
    // A missing configuration node counts as success and leaves the record untouched.
    if (!p_node)
        return 0;
    // An absent Mode keeps the value already in the record. Text that is not in the map takes the
    // value of the last row, ReceiverMode_Unknown, and is not reported as an error here.
    if (const char *t = xml_path_text(p_node, "Mode"))
        p_req->Mode = onvif_enum_parse(k_receiver_mode, t);
    rd_text(p_node, "MediaUri", p_req->MediaUri, sizeof(p_req->MediaUri));
    // This is the only step whose result reaches the caller.
    return parse_tt_StreamSetup(xml_node_get(p_node, "StreamSetup"), &p_req->StreamSetup);
}
