// Device IO service: video and audio outputs, relays, digital inputs and
// serial ports.

#include <stdlib.h>
#include <string.h>

#include "onvif/schema/onvif_schema_deviceio.h"
#include "onvif/schema/onvif_schema_engine.h"

static const onvif_enum_map k_parity[] = {
    {"None", ParityBit_None}, {"Even", ParityBit_Even}, {"Odd", ParityBit_Odd}, {"Mark", ParityBit_Mark},
    {"Space", ParityBit_Space}, {"Extended", ParityBit_Extended}, {nullptr, ParityBit_None},
};

static const onvif_enum_map k_port_types[] = {
    {"RS232", SerialPortType_RS232},
    {"RS422HalfDuplex", SerialPortType_RS422HalfDuplex},
    {"RS422FullDuplex", SerialPortType_RS422FullDuplex},
    {"RS485HalfDuplex", SerialPortType_RS485HalfDuplex},
    {"RS485FullDuplex", SerialPortType_RS485FullDuplex},
    {"Generic", SerialPortType_Generic},
    {nullptr, SerialPortType_RS232},
};

const char *onvif_ParityBitToString(int parity)
{
    return onvif_enum_name(k_parity, parity);
}

const char *onvif_SerialPortTypeToString(int type)
{
    return onvif_enum_name(k_port_types, type);
}

void onvif_free_PaneLayouts(onvif_PaneLayout **pp_head)
{
    if (!pp_head)
        return;
    for (onvif_PaneLayout *p = *pp_head; p;) {
        onvif_PaneLayout *next = p->next;
        free(p);
        p = next;
    }
    *pp_head = nullptr;
}

void onvif_free_SendReceiveSerialCommand(onvif_SendReceiveSerialCommand *p)
{
    if (!p)
        return;
    free(p->SerialData);
    p->SerialData = nullptr;
}

/*************************************************************************
 * Fragments (shared with the configuration file)
 *************************************************************************/

int build_tt_VideoOutput(char *p_buf, int mlen, const onvif_VideoOutput *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tt:Layout>\r\n");
    for (const onvif_PaneLayout *l = p->Layout; l; l = l->next) {
        so_raw(&o, "<tt:PaneLayout>\r\n");
        so_elem_ln(&o, "tt:Pane", l->Pane);
        so_fmt(&o, "<tt:Area bottom=\"%0.1f\" top=\"%0.1f\" right=\"%0.1f\" left=\"%0.1f\">\r\n</tt:Area>\r\n",
               l->Area.bottom, l->Area.top, l->Area.right, l->Area.left);
        so_raw(&o, "</tt:PaneLayout>\r\n");
    }
    so_raw(&o, "</tt:Layout>\r\n");
    if (p->flags & 0x1)
        so_fmt(&o, "<tt:Resolution>\r\n<tt:Width>%d</tt:Width>\r\n<tt:Height>%d</tt:Height>\r\n</tt:Resolution>\r\n",
               p->Resolution.Width, p->Resolution.Height);
    if (p->flags & 0x2)
        so_fmt(&o, "<tt:RefreshRate>%0.2f</tt:RefreshRate>\r\n", p->RefreshRate);
    if (p->flags & 0x4)
        so_fmt(&o, "<tt:AspectRatio>%0.2f</tt:AspectRatio>\r\n", p->AspectRatio);
    return so_end(&o);
}

int build_tmd_RelayOutputOptions(char *p_buf, int mlen, const onvif_RelayOutputOptions *p)
{
    soap_out o = so_begin(p_buf, mlen);
    if (p->flags & 0x2)
        so_raw(&o, "<tmd:Mode>Monostable</tmd:Mode>\r\n");
    if (p->flags & 0x1)
        so_raw(&o, "<tmd:Mode>Bistable</tmd:Mode>\r\n");
    if (p->flags & 0x4)
        so_elem_ln(&o, "tmd:DelayTimes", p->DelayTimes);
    if (p->flags & 0x8)
        so_elem_ln(&o, "tmd:Discrete", so_bool_str(p->Discrete));
    return so_end(&o);
}

int build_tmd_SerialPortConfiguration(char *p_buf, int mlen, const onvif_SerialPortConfiguration *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<tmd:BaudRate>%d</tmd:BaudRate>\r\n<tmd:ParityBit>%s</tmd:ParityBit>\r\n"
               "<tmd:CharacterLength>%d</tmd:CharacterLength>\r\n<tmd:StopBit>%0.1f</tmd:StopBit>\r\n",
           p->BaudRate, onvif_ParityBitToString(p->ParityBit), p->CharacterLength, p->StopBit);
    return so_end(&o);
}

int build_tmd_SerialPortConfigurationOptions(char *p_buf, int mlen, const onvif_SerialPortConfigurationOptions *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tmd:BaudRateList>\r\n");
    for (uint32_t i = 0; i < p->BaudRateList.count && i < 10; i++)
        so_fmt(&o, "<tt:Items>%d</tt:Items>\r\n", p->BaudRateList.Items[i]);
    so_raw(&o, "</tmd:BaudRateList>\r\n<tmd:ParityBitList>\r\n");
    for (int i = 0; i < p->ParityBitList.count && i < 10; i++)
        so_fmt(&o, "<tt:Items>%s</tt:Items>\r\n", onvif_ParityBitToString(p->ParityBitList.Items[i]));
    so_raw(&o, "</tmd:ParityBitList>\r\n<tmd:CharacterLengthList>\r\n");
    for (uint32_t i = 0; i < p->CharacterLengthList.count && i < 10; i++)
        so_fmt(&o, "<tt:Items>%d</tt:Items>\r\n", p->CharacterLengthList.Items[i]);
    so_raw(&o, "</tmd:CharacterLengthList>\r\n<tmd:StopBitList>\r\n");
    for (int i = 0; i < p->StopBitList.count && i < 10; i++)
        so_fmt(&o, "<tt:Items>%0.2f</tt:Items>\r\n", p->StopBitList.Items[i]);
    so_raw(&o, "</tmd:StopBitList>\r\n");
    return so_end(&o);
}

/*************************************************************************
 * Replies
 *************************************************************************/

int build_tmd_GetVideoOutputConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_VideoOutputConfigurationNode *n =
        ONVIF_FIND(onvif_VideoOutputConfigurationNode, ctx->model->v_out_cfg, Configuration.OutputToken,
             (const char *)argv);
    if (!n)
        return ONVIF_ERR_NoVideoOutput;
    const onvif_VideoOutputConfiguration *c = &n->Configuration;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tmd:GetVideoOutputConfigurationResponse>\r\n<tmd:VideoOutputConfiguration");
    so_attr(&o, "token", c->token);
    so_raw(&o, ">\r\n");
    so_elem_ln(&o, "tt:Name", c->Name);
    so_fmt(&o, "<tt:UseCount>%d</tt:UseCount>\r\n", c->UseCount);
    so_elem_ln(&o, "tt:OutputToken", c->OutputToken);
    so_raw(&o, "</tmd:VideoOutputConfiguration>\r\n</tmd:GetVideoOutputConfigurationResponse>\r\n");
    return so_end(&o);
}

int build_tmd_GetVideoOutputConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen,
                                                     const void *argv)
{
    if (!ONVIF_FIND(onvif_VideoOutputNode, ctx->model->v_out, VideoOutput.token, (const char *)argv))
        return ONVIF_ERR_NoVideoOutput;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tmd:GetVideoOutputConfigurationOptionsResponse><tt:VideoOutputConfigurationOptions />"
               "</tmd:GetVideoOutputConfigurationOptionsResponse>");
    return so_end(&o);
}

static const onvif_AudioOutputConfigurationNode *find_audio_output(const onvif_codec_ctx *ctx, const void *argv)
{
    return ONVIF_FIND(onvif_AudioOutputConfigurationNode, ctx->model->a_out_cfg, Configuration.OutputToken,
                (const char *)argv);
}

int build_tmd_GetAudioOutputConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_AudioOutputConfigurationNode *n = find_audio_output(ctx, argv);
    if (!n)
        return ONVIF_ERR_NoAudioOutput;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tmd:GetAudioOutputConfigurationResponse>\r\n<tmd:AudioOutputConfiguration");
    so_attr(&o, "token", n->Configuration.token);
    so_raw(&o, ">\r\n");
    SO_FRAG(&o, build_tt_AudioOutputConfiguration, &n->Configuration);
    so_raw(&o, "</tmd:AudioOutputConfiguration>\r\n</tmd:GetAudioOutputConfigurationResponse>\r\n");
    return so_end(&o);
}

int build_tmd_GetAudioOutputConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen,
                                                     const void *argv)
{
    const onvif_AudioOutputConfigurationNode *n = find_audio_output(ctx, argv);
    if (!n)
        return ONVIF_ERR_NoAudioOutput;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tmd:GetAudioOutputConfigurationOptionsResponse><tmd:AudioOutputOptions>");
    SO_FRAG(&o, build_tt_AudioOutputConfigurationOptions, &n->Options);
    so_raw(&o, "</tmd:AudioOutputOptions></tmd:GetAudioOutputConfigurationOptionsResponse>");
    return so_end(&o);
}

int build_tmd_GetRelayOutputOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_GetRelayOutputOptions *req = (const onvif_GetRelayOutputOptions *)argv;
    const onvif_RelayOutputNode *n = ctx->model->relay_outputs;
    if (req && (req->flags & 0x1))
        n = ONVIF_FIND(onvif_RelayOutputNode, n, RelayOutput.token, req->RelayOutputToken);
    if (!n)
        return ONVIF_ERR_NoConfig;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tmd:GetRelayOutputOptionsResponse><tmd:RelayOutputOptions");
    so_attr(&o, "token", n->Options.token);
    so_raw(&o, ">");
    SO_FRAG(&o, build_tmd_RelayOutputOptions, &n->Options);
    so_raw(&o, "</tmd:RelayOutputOptions></tmd:GetRelayOutputOptionsResponse>");
    return so_end(&o);
}

int build_tmd_GetDigitalInputConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen,
                                                      const void *argv)
{
    const onvif_GetDigitalInputConfigurationOptions *req = (const onvif_GetDigitalInputConfigurationOptions *)argv;
    const onvif_DigitalInputNode *n = ctx->model->digital_inputs;
    if (req && (req->flags & 0x1))
        n = ONVIF_FIND(onvif_DigitalInputNode, n, DigitalInput.token, req->Token);
    if (!n)
        return ONVIF_ERR_NoConfig;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tmd:GetDigitalInputConfigurationOptionsResponse><tmd:DigitalInputOptions>");
    if (n->Options & 0x1)
        so_raw(&o, "<tmd:IdleState>closed</tmd:IdleState>\r\n");
    if (n->Options & 0x2)
        so_raw(&o, "<tmd:IdleState>open</tmd:IdleState>\r\n");
    so_raw(&o, "</tmd:DigitalInputOptions></tmd:GetDigitalInputConfigurationOptionsResponse>");
    return so_end(&o);
}

static const onvif_SerialPortNode *find_serial_port(const onvif_codec_ctx *ctx, const void *argv)
{
    return ONVIF_FIND(onvif_SerialPortNode, ctx->model->serial_ports, token, (const char *)argv);
}

int build_tmd_GetSerialPortConfiguration_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_SerialPortNode *n = find_serial_port(ctx, argv);
    if (!n)
        return ONVIF_ERR_InvalidSerialPort;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tmd:GetSerialPortConfigurationResponse>\r\n<tmd:SerialPortConfiguration");
    so_attr(&o, "token", n->Configuration.token);
    so_attr(&o, "type", onvif_SerialPortTypeToString(n->Configuration.type));
    so_raw(&o, ">\r\n");
    SO_FRAG(&o, build_tmd_SerialPortConfiguration, &n->Configuration);
    so_raw(&o, "</tmd:SerialPortConfiguration>\r\n</tmd:GetSerialPortConfigurationResponse>\r\n");
    return so_end(&o);
}

int build_tmd_GetSerialPortConfigurationOptions_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_SerialPortNode *n = find_serial_port(ctx, argv);
    if (!n)
        return ONVIF_ERR_InvalidSerialPort;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tmd:GetSerialPortConfigurationOptionsResponse>\r\n<tmd:SerialPortOptions");
    so_attr(&o, "token", n->Options.token);
    so_raw(&o, ">\r\n");
    SO_FRAG(&o, build_tmd_SerialPortConfigurationOptions, &n->Options);
    so_raw(&o, "</tmd:SerialPortOptions>\r\n</tmd:GetSerialPortConfigurationOptionsResponse>\r\n");
    return so_end(&o);
}

int build_tmd_SendReceiveSerialCommand_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    const onvif_SerialData *d = (const onvif_SerialData *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tmd:SendReceiveSerialCommandResponse>");
    if (d && (d->flags & 0x1)) {
        so_raw(&o, "<tmd:SerialData>");
        so_elem(&o, d->kind == SerialData_Binary ? "tmd:Binary" : "tmd:String", d->text);
        so_raw(&o, "</tmd:SerialData>");
    }
    so_raw(&o, "</tmd:SendReceiveSerialCommandResponse>");
    return so_end(&o);
}

ONVIF_EMPTY_RLY(build_tmd_SetVideoOutputConfiguration_rly, "<tmd:SetVideoOutputConfigurationResponse")
ONVIF_EMPTY_RLY(build_tmd_SetRelayOutputSettings_rly, "<tmd:SetRelayOutputSettingsResponse")
ONVIF_EMPTY_RLY(build_tmd_SetRelayOutputState_rly, "<tmd:SetRelayOutputStateResponse")
ONVIF_EMPTY_RLY(build_tmd_SetDigitalInputConfigurations_rly, "<tmd:SetDigitalInputConfigurationsResponse")
ONVIF_EMPTY_RLY(build_tmd_SetSerialPortConfiguration_rly, "<tmd:SetSerialPortConfigurationResponse")

/*************************************************************************
 * Readers (none of them fails)
 *************************************************************************/

typedef onvif_PaneLayout PL;
static const onvif_field g_pane_fields[] = {
    F_TEXT(PL, "Pane", Pane),
    F_FLOAT(PL, "Area/@bottom", Area.bottom),
    F_FLOAT(PL, "Area/@top", Area.top),
    F_FLOAT(PL, "Area/@right", Area.right),
    F_FLOAT(PL, "Area/@left", Area.left),
    F_END};

int parse_tt_PaneLayout(XML_NODE *p_node, onvif_PaneLayout *p_req)
{
    return onvif_read_fields(p_node, p_req, g_pane_fields);
}

typedef onvif_VideoOutput VO;
static const onvif_field g_vo_fields[] = {
    F_TEXT(VO, "@token", token),
    FB_PRESENT(VO, "Resolution", flags, 0x1),
    F_INT(VO, "Resolution/Width", Resolution.Width),
    F_INT(VO, "Resolution/Height", Resolution.Height),
    FB_FLOAT(VO, "RefreshRate", RefreshRate, flags, 0x2),
    FB_FLOAT(VO, "AspectRatio", AspectRatio, flags, 0x4),
    F_END};

int parse_tt_VideoOutput(XML_NODE *p_node, onvif_VideoOutput *p_req)
{
    if (!p_node)
        return 0;
    for (XML_NODE *n = xml_node_get(xml_node_get(p_node, "Layout"), "PaneLayout"); n; n = xml_node_next_same(n)) {
        onvif_PaneLayout *pane = (onvif_PaneLayout *)onvif_node_alloc(sizeof(onvif_PaneLayout));
        if (!pane)
            continue;
        parse_tt_PaneLayout(n, pane);
        onvif_list_append(&p_req->Layout, pane);
    }
    return onvif_read_fields(p_node, p_req, g_vo_fields);
}

typedef onvif_VideoOutputConfiguration VOC;
static const onvif_field g_voc_fields[] = {
    F_TEXT(VOC, "@token", token),
    F_TEXT(VOC, "Name", Name),
    F_INT(VOC, "UseCount", UseCount),
    F_TEXT(VOC, "OutputToken", OutputToken),
    F_END};

int parse_tt_VideoOutputConfiguration(XML_NODE *p_node, onvif_VideoOutputConfiguration *p_req)
{
    return onvif_read_fields(p_node, p_req, g_voc_fields);
}

static const onvif_enum_map k_relay_mode[] = {{"Monostable", RelayMode_Monostable}, {nullptr, RelayMode_Bistable}};
static const onvif_enum_map k_idle_state[] = {{"open", RelayIdleState_open}, {nullptr, RelayIdleState_closed}};

typedef onvif_RelayOutputSettings ROS;
static const onvif_field g_ros_fields[] = {
    F_ENUM(ROS, "Mode", Mode, k_relay_mode),
    F_DUR(ROS, "DelayTime", DelayTime),
    F_ENUM(ROS, "IdleState", IdleState, k_idle_state),
    F_END};

int parse_tt_RelayOutputSettings(XML_NODE *p_node, onvif_RelayOutputSettings *p_req)
{
    return onvif_read_fields(p_node, p_req, g_ros_fields);
}

typedef onvif_RelayOutput RO;
static const onvif_field g_ro_fields[] = {
    F_TEXT(RO, "@token", token),
    F_SUB(RO, "Properties", Properties, g_ros_fields),
    F_END};

int parse_tt_RelayOutput(XML_NODE *p_node, onvif_RelayOutput *p_req)
{
    return onvif_read_fields(p_node, p_req, g_ro_fields);
}

typedef onvif_RelayOutputOptions ROO;
static const onvif_field g_roo_fields[] = {
    F_TEXT(ROO, "@token", token),
    FB_TEXT(ROO, "DelayTimes", DelayTimes, flags, 0x4),
    FB_BOOL(ROO, "Discrete", Discrete, flags, 0x8),
    F_END};

int parse_tmd_RelayOutputOptions(XML_NODE *p_node, onvif_RelayOutputOptions *p_req)
{
    if (!p_node)
        return 0;
    for (XML_NODE *n = xml_node_get(p_node, "Mode"); n; n = xml_node_next_same(n)) {
        if (onvif_value_is(n->text, "Bistable"))
            p_req->flags |= 0x1;
        else if (onvif_value_is(n->text, "Monostable"))
            p_req->flags |= 0x2;
    }
    return onvif_read_fields(p_node, p_req, g_roo_fields);
}

typedef onvif_DigitalInput DI;
static const onvif_field g_di_fields[] = {
    F_TEXT(DI, "@token", token),
    FB_ENUM(DI, "@IdleState", IdleState, flags, 0x1, k_idle_state),
    F_END};

int parse_tt_DigitalInput(XML_NODE *p_node, onvif_DigitalInput *p_req)
{
    return onvif_read_fields(p_node, p_req, g_di_fields);
}

int parse_tmd_DigitalInputConfigurationOptions(XML_NODE *p_node, onvif_DigitalInputConfigurationOptions *p_req)
{
    for (XML_NODE *n = p_node ? xml_node_get(p_node, "IdleState") : nullptr; n; n = xml_node_next_same(n)) {
        if (onvif_value_is(n->text, "closed"))
            *p_req |= 0x1;
        else if (onvif_value_is(n->text, "open"))
            *p_req |= 0x2;
    }
    return 0;
}

typedef onvif_SerialPortConfiguration SPC;
static const onvif_field g_spc_fields[] = {
    F_TEXT(SPC, "@token", token),
    F_ENUM(SPC, "@type", type, k_port_types),
    F_INT(SPC, "BaudRate", BaudRate),
    F_ENUM(SPC, "ParityBit", ParityBit, k_parity),
    F_INT(SPC, "CharacterLength", CharacterLength),
    F_FLOAT(SPC, "StopBit", StopBit),
    F_END};

int parse_tmd_SerialPortConfiguration(XML_NODE *p_node, onvif_SerialPortConfiguration *p_req)
{
    return onvif_read_fields(p_node, p_req, g_spc_fields);
}

int parse_tmd_SerialPortConfigurationOptions(XML_NODE *p_node, onvif_SerialPortConfigurationOptions *p_req)
{
    if (!p_node)
        return 0;
    rd_text(p_node, "@token", p_req->token, sizeof(p_req->token));
    parse_tt_IntList(xml_node_get(p_node, "BaudRateList"), &p_req->BaudRateList);
    p_req->ParityBitList.count = 0;
    for (XML_NODE *n = xml_node_get(xml_node_get(p_node, "ParityBitList"), "Items"); n && p_req->ParityBitList.count < 10;
         n = xml_node_next_same(n))
        p_req->ParityBitList.Items[p_req->ParityBitList.count++] = onvif_enum_parse(k_parity, n->text);
    parse_tt_IntList(xml_node_get(p_node, "CharacterLengthList"), &p_req->CharacterLengthList);
    p_req->StopBitList.count = 0;
    for (XML_NODE *n = xml_node_get(xml_node_get(p_node, "StopBitList"), "Items"); n && p_req->StopBitList.count < 10;
         n = xml_node_next_same(n))
        p_req->StopBitList.Items[p_req->StopBitList.count++] = (float)onvif_atof(n->text);
    return 0;
}

typedef onvif_SendReceiveSerialCommand SRSC;
static const onvif_field g_srsc_fields[] = {
    F_TEXT(SRSC, "Token", Token),
    FB_PRESENT(SRSC, "SerialData", flags, 0x1),
    FB_DUR(SRSC, "TimeOut", TimeOut, flags, 0x2),
    FB_INT(SRSC, "DataLength", DataLength, flags, 0x4),
    FB_TEXT(SRSC, "Delimiter", Delimiter, flags, 0x8),
    F_END};

int parse_tmd_SendReceiveSerialCommand(XML_NODE *p_node, onvif_SendReceiveSerialCommand *p_req)
{
    if (!p_node)
        return 0;
    onvif_read_fields(p_node, p_req, g_srsc_fields);
    XML_NODE *data = xml_node_get(p_node, "SerialData");
    // String wins when both are present.
    static const struct { const char *name; int kind; } kinds[] = {
        {"Binary", SerialData_Binary}, {"String", SerialData_String}};
    for (const auto &k : kinds) {
        onvif_heap_text t = {nullptr, 0};
        if (data && rd_heap_text(data, k.name, &t)) {
            free(p_req->SerialData);
            p_req->SerialData = t.text;
            p_req->SerialDataKind = k.kind;
        }
    }
    return 0;
}
