// Door control service: doors, their timings and states, and AccessDoor.

#include <stdio.h>
#include <string.h>

#include "onvif/schema/onvif_schema_door.h"
#include "onvif/schema/onvif_schema_engine.h"

// Each map's first row names 0 and every value outside the map.
static const onvif_enum_map k_door_physical[] = {
    {"Unknown", 0}, {"Open", 1}, {"Closed", 2}, {"Fault", 3}, {nullptr, 0}};
// Serves both the lock and the double lock state, in the writer and in the reader.
static const onvif_enum_map k_lock_physical[] = {
    {"Unknown", 0}, {"Locked", 1}, {"Unlocked", 2}, {"Fault", 3}, {nullptr, 0}};
// Has no Unknown row, so an alarm text that matches no name reads as Normal, and an alarm value
// outside 0 to 2 is written as Normal.
static const onvif_enum_map k_alarm[] = {{"Normal", 0}, {"DoorForcedOpen", 1}, {"DoorOpenTooLong", 2}, {nullptr, 0}};
static const onvif_enum_map k_tamper[] = {{"Unknown", 0}, {"NotInTamper", 1}, {"TamperDetected", 2}, {nullptr, 0}};
static const onvif_enum_map k_fault[] = {{"Unknown", 0}, {"NotInFault", 1}, {"FaultDetected", 2}, {nullptr, 0}};
// A mode outside 0 to 7, such as 8, is written as Unknown.
static const onvif_enum_map k_door_mode[] = {
    {"Unknown", 0}, {"Locked", 1}, {"Unlocked", 2}, {"Accessed", 3}, {"Blocked", 4},
    {"LockedDown", 5}, {"LockedOpen", 6}, {"DoubleLocked", 7}, {nullptr, 0}};

// The member name doubles as the XML attribute name, so renaming a member of
// onvif_DoorCapabilities also changes what is written and what is recognised on reading.
#define DOOR_CAP(m) {#m, offsetof(onvif_DoorCapabilities, m)}
// Drives both build_tdc_DoorInfo and parse_tdc_DoorInfo, which reach the members through the
// offset as int. A capability of another type would be misread, and one without a row here is
// neither written nor read. The row order is the attribute order.
static const struct { const char *name; size_t off; } k_door_caps[] = {
    DOOR_CAP(Access), DOOR_CAP(AccessTimingOverride), DOOR_CAP(Lock), DOOR_CAP(Unlock), DOOR_CAP(Block),
    DOOR_CAP(DoubleLock), DOOR_CAP(LockDown), DOOR_CAP(LockOpen), DOOR_CAP(DoorMonitor), DOOR_CAP(LockMonitor),
    DOOR_CAP(DoubleLockMonitor), DOOR_CAP(Alarm), DOOR_CAP(Tamper), DOOR_CAP(Fault),
};

// The optional timings in writing order with their bits.
#define TIMING(m, bit) {#m, offsetof(onvif_Timings, m), bit}
// Bit 0 marks a timing that has no presence bit and is always written. The other bits must match
// those listed at onvif_Timings, because writer and reader both take them from here.
static const struct { const char *name; size_t off; uint32_t bit; } k_timings[] = {
    TIMING(ReleaseTime, 0), TIMING(OpenTime, 0), TIMING(ExtendedReleaseTime, 0x1),
    TIMING(DelayTimeBeforeRelock, 0x2), TIMING(ExtendedOpenTime, 0x4), TIMING(PreAlarmTime, 0x8),
};

// Writes only the inner elements. The surrounding element and its token come from the caller,
// which lets build_tdc_Door reuse this for the part that a full door shares with its info.
int build_tdc_DoorInfo(char *p_buf, int mlen, const onvif_Door *p)
{
    soap_out o = so_begin(p_buf, mlen);
    so_elem_ln(&o, "tdc:Name", p->Name);
    if (p->flags & 0x1)
        so_elem_ln(&o, "tdc:Description", p->Description);
    so_raw(&o, "<tdc:Capabilities");
    // All fourteen capabilities are written, the missing ones as false, so the receiver need not
    // assume a default.
    for (const auto &k : k_door_caps)
        so_attr_bool(&o, k.name, *(const int *)((const char *)&p->Capabilities + k.off));
    so_raw(&o, " />\r\n");
    return so_end(&o);
}

// The info part goes first, straight into the space left in the same buffer. Once the output has
// failed, SO_FRAG no longer calls the nested writer and passes on -1 instead.
int build_tdc_Door(char *p_buf, int mlen, const onvif_Door *p)
{
    soap_out o = so_begin(p_buf, mlen);
    SO_FRAG(&o, build_tdc_DoorInfo, p);
    so_elem_ln(&o, "tdc:DoorType", p->DoorType);
    so_raw(&o, "<tdc:Timings>\r\n");
    // With flags 0x5 this writes ReleaseTime, OpenTime, ExtendedReleaseTime and ExtendedOpenTime.
    // Durations are given in seconds only, so 90 becomes PT90S and not PT1M30S.
    for (const auto &t : k_timings)
        if (t.bit == 0 || (p->Timings.flags & t.bit))
            so_fmt(&o, "<tdc:%s>PT%uS</tdc:%s>\r\n", t.name,
                   *(const unsigned *)((const char *)&p->Timings + t.off), t.name);
    so_raw(&o, "</tdc:Timings>\r\n");
    return so_end(&o);
}

// Tamper and Fault have the same layout and differ in tag and state names, so the map is passed
// in: state 2 gives TamperDetected with k_tamper but FaultDetected with k_fault.
static void write_tamper(soap_out *o, const char *tag, const onvif_DoorTamper *t, const onvif_enum_map *states)
{
    so_fmt(o, "<tdc:%s>\r\n", tag);
    if (t->flags & 0x1)
        so_elem_ln(o, "tdc:Reason", t->Reason);
    so_elem_ln(o, "tdc:State", onvif_enum_name(states, t->State));
    so_fmt(o, "</tdc:%s>\r\n", tag);
}

// Each state with a presence bit is written only when its bit is set, while DoorMode has none and
// is always written. Flags 0x9, for instance, gives DoorPhysicalState, Alarm and DoorMode.
int build_tdc_DoorState(char *p_buf, int mlen, const onvif_DoorState *p)
{
    soap_out o = so_begin(p_buf, mlen);
    if (p->flags & 0x1)
        so_elem_ln(&o, "tdc:DoorPhysicalState", onvif_enum_name(k_door_physical, p->DoorPhysicalState));
    if (p->flags & 0x2)
        so_elem_ln(&o, "tdc:LockPhysicalState", onvif_enum_name(k_lock_physical, p->LockPhysicalState));
    if (p->flags & 0x4)
        so_elem_ln(&o, "tdc:DoubleLockPhysicalState", onvif_enum_name(k_lock_physical, p->DoubleLockPhysicalState));
    if (p->flags & 0x8)
        so_elem_ln(&o, "tdc:Alarm", onvif_enum_name(k_alarm, p->Alarm));
    if (p->flags & 0x10)
        write_tamper(&o, "Tamper", &p->Tamper, k_tamper);
    if (p->flags & 0x20)
        write_tamper(&o, "Fault", &p->Fault, k_fault);
    so_elem_ln(&o, "tdc:DoorMode", onvif_enum_name(k_door_mode, p->DoorMode));
    return so_end(&o);
}

// Called through onvif_node_writer, which hands over an untyped node, so the list passed along
// with it must consist of onvif_DoorNode. The token is written here as an attribute, since
// build_tdc_Door leaves it out.
static void write_door(soap_out *o, const void *node)
{
    const onvif_Door *d = &((const onvif_DoorNode *)node)->Door;
    so_open_token(o, "tdc:Door", d->token);
    SO_FRAG(o, build_tdc_Door, d);
    so_raw(o, "</tdc:Door>");
}

static void write_door_info(soap_out *o, const void *node)
{
    const onvif_Door *d = &((const onvif_DoorNode *)node)->Door;
    so_open_token(o, "tdc:DoorInfo", d->token);
    SO_FRAG(o, build_tdc_DoorInfo, d);
    so_raw(o, "</tdc:DoorInfo>");
}

// Shared body of the four list replies. op names both the opening and the closing response
// element, and by_tokens decides how argv is read: as onvif_TokenList when true, as
// onvif_AccessControlPage when false. The flag and the caller's argument therefore have to agree.
// With tokens A, X and B, where no door is called X, the reply holds A and B and is not an error.
static int door_list_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const char *op,
                         onvif_node_writer fn, bool by_tokens, const void *argv)
{
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<tdc:%sResponse>", op);
    onvif_write_page_or_tokens(&o, "tdc", by_tokens, argv, ctx->model->doors,
                               offsetof(onvif_DoorNode, Door.token), fn);
    so_fmt(&o, "</tdc:%sResponse>", op);
    return so_end(&o);
}

int build_tdc_GetDoorList_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    return door_list_rly(ctx, p_buf, mlen, "GetDoorList", write_door, false, argv);
}

// Selecting by tokens means that no NextStartReference is written, unlike in the paged GetDoorList
// reply.
int build_tdc_GetDoors_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    return door_list_rly(ctx, p_buf, mlen, "GetDoors", write_door, true, argv);
}

int build_tdc_GetDoorInfoList_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    return door_list_rly(ctx, p_buf, mlen, "GetDoorInfoList", write_door_info, false, argv);
}

int build_tdc_GetDoorInfo_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    return door_list_rly(ctx, p_buf, mlen, "GetDoorInfo", write_door_info, true, argv);
}

// Looks the door up before writing anything, so an unknown or null token returns
// ONVIF_ERR_NotFound with the buffer untouched. The node found still belongs to the model and must
// stay in place until the reply is done.
int build_tdc_GetDoorState_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv)
{
    const onvif_DoorNode *n = ONVIF_FIND(onvif_DoorNode, ctx->model->doors, Door.token, (const char *)argv);
    if (!n)
        return ONVIF_ERR_NotFound;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tdc:GetDoorStateResponse><tdc:DoorState>");
    SO_FRAG(&o, build_tdc_DoorState, &n->DoorState);
    so_raw(&o, "</tdc:DoorState></tdc:GetDoorStateResponse>");
    return so_end(&o);
}

// The text reply takes bare element names and expects the new door's token as argv. The empty
// replies below ignore context and argument, and their names start with the opening bracket but
// lack the closing part, which the macro appends.
ONVIF_TEXT_RLY(build_tdc_CreateDoor_rly, "tdc:CreateDoorResponse", "tdc:Token")
ONVIF_EMPTY_RLY(build_tdc_SetDoor_rly, "<tdc:SetDoorResponse")
ONVIF_EMPTY_RLY(build_tdc_ModifyDoor_rly, "<tdc:ModifyDoorResponse")
ONVIF_EMPTY_RLY(build_tdc_DeleteDoor_rly, "<tdc:DeleteDoorResponse")
ONVIF_EMPTY_RLY(build_tdc_AccessDoor_rly, "<tdc:AccessDoorResponse")
ONVIF_EMPTY_RLY(build_tdc_LockDoor_rly, "<tdc:LockDoorResponse")
ONVIF_EMPTY_RLY(build_tdc_UnlockDoor_rly, "<tdc:UnlockDoorResponse")
ONVIF_EMPTY_RLY(build_tdc_DoubleLockDoor_rly, "<tdc:DoubleLockDoorResponse")
ONVIF_EMPTY_RLY(build_tdc_BlockDoor_rly, "<tdc:BlockDoorResponse")
ONVIF_EMPTY_RLY(build_tdc_LockDownDoor_rly, "<tdc:LockDownDoorResponse")
ONVIF_EMPTY_RLY(build_tdc_LockDownReleaseDoor_rly, "<tdc:LockDownReleaseDoorResponse")
ONVIF_EMPTY_RLY(build_tdc_LockOpenDoor_rly, "<tdc:LockOpenDoorResponse")
ONVIF_EMPTY_RLY(build_tdc_LockOpenReleaseDoor_rly, "<tdc:LockOpenReleaseDoorResponse")

/*************************************************************************
 * Readers (never fail; unknown names read as 0)
 *************************************************************************/

typedef onvif_Door DR;
// A path that starts with @ names an attribute, otherwise a child element. The presence bit of
// Description is set only when the element is found.
static const onvif_field g_door_info_fields[] = {
    F_TEXT(DR, "@token", token),
    F_TEXT(DR, "Name", Name),
    FB_TEXT(DR, "Description", Description, flags, 0x1),
    F_END};

// A null node leaves the record as it was and still returns 0, so the result does not tell whether
// anything was read.
int parse_tdc_DoorInfo(XML_NODE *p_node, onvif_Door *p_req)
{
    if (!p_node)
        return 0;
    onvif_read_fields(p_node, p_req, g_door_info_fields);
    XML_NODE *caps = xml_node_get(p_node, "Capabilities");
    for (const auto &k : k_door_caps) {
        char path[64];
        // The table holds bare names, so the attribute mark is put in front here. The longest
        // result, @AccessTimingOverride, takes 22 bytes with its end and fits well within path.
        snprintf(path, sizeof(path), "@%s", k.name);
        rd_bool(caps, path, (int *)((char *)&p_req->Capabilities + k.off));
    }
    return 0;
}

// Uses the same table as the writer, with offsets counted from the start of onvif_Timings. PT1M30S
// is stored as 90 and would be written back as PT90S.
int parse_tdc_Timings(XML_NODE *p_node, onvif_Timings *p_req)
{
    if (!p_node)
        return 0;
    for (const auto &t : k_timings) {
        const char *text = xml_path_text(p_node, t.name);
        // An element that is absent or has no text leaves both its member and its bit as they
        // were, so the caller decides the defaults by how it prepares the record.
        if (!text)
            continue;
        // For ReleaseTime and OpenTime the bit is 0 and this changes nothing.
        p_req->flags |= t.bit;
        parse_xs_duration(text, (int32_t *)((char *)p_req + t.off));
    }
    return 0;
}

// The info members are direct children of the door element, so the same node is given to
// parse_tdc_DoorInfo. A missing Timings element gives a null node, which parse_tdc_Timings
// accepts.
int parse_tdc_Door(XML_NODE *p_node, onvif_Door *p_req)
{
    if (!p_node)
        return 0;
    parse_tdc_DoorInfo(p_node, p_req);
    rd_text(p_node, "DoorType", p_req->DoorType, sizeof(p_req->DoorType));
    return parse_tdc_Timings(xml_node_get(p_node, "Timings"), &p_req->Timings);
}

typedef onvif_DoorState DS;
// Tamper and Fault use two presence words. The outer bit (0x10 or 0x20) is set as soon as the
// element exists, even if it is empty, while a Reason sets 0x1 in the nested flags. The bits
// mirror those tested in build_tdc_DoorState.
static const onvif_field g_door_state_fields[] = {
    FB_ENUM(DS, "DoorPhysicalState", DoorPhysicalState, flags, 0x1, k_door_physical),
    FB_ENUM(DS, "LockPhysicalState", LockPhysicalState, flags, 0x2, k_lock_physical),
    FB_ENUM(DS, "DoubleLockPhysicalState", DoubleLockPhysicalState, flags, 0x4, k_lock_physical),
    FB_ENUM(DS, "Alarm", Alarm, flags, 0x8, k_alarm),
    FB_PRESENT(DS, "Tamper", flags, 0x10),
    FB_TEXT(DS, "Tamper/Reason", Tamper.Reason, Tamper.flags, 0x1),
    F_ENUM(DS, "Tamper/State", Tamper.State, k_tamper),
    FB_PRESENT(DS, "Fault", flags, 0x20),
    FB_TEXT(DS, "Fault/Reason", Fault.Reason, Fault.flags, 0x1),
    F_ENUM(DS, "Fault/State", Fault.State, k_fault),
    F_ENUM(DS, "DoorMode", DoorMode, k_door_mode),
    F_END};

int parse_tdc_DoorState(XML_NODE *p_node, onvif_DoorState *p_req)
{
    return onvif_read_fields(p_node, p_req, g_door_state_fields);
}

typedef onvif_AccessDoor AD;
// The bits let the caller tell a time of 0 seconds from one that was not sent. They go from 0x2 to
// 0x8, so they cannot be derived from the row position.
static const onvif_field g_access_door_fields[] = {
    F_TEXT(AD, "Token", Token),
    FB_BOOL(AD, "UseExtendedTime", UseExtendedTime, flags, 0x1),
    FB_DUR(AD, "AccessTime", AccessTime, flags, 0x2),
    FB_DUR(AD, "PreAlarmTime", PreAlarmTime, flags, 0x8),
    F_END};

int parse_tdc_AccessDoor(XML_NODE *p_node, onvif_AccessDoor *p_req)
{
    return onvif_read_fields(p_node, p_req, g_access_door_fields);
}
