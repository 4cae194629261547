// Access rules service (access profiles and their policies) and schedule
// service (schedules with their iCalendar texts, special day groups).

#include <string.h>

#include "onvif/schema/onvif_schema_schedule.h"
#include "onvif/schema/onvif_schema_engine.h"

/*************************************************************************
 * Fragments (shared with the configuration file)
 *************************************************************************/

int build_tar_AccessProfile(char *p_buf, int mlen, const onvif_AccessProfile *p)
{
    // Writes only the children of the profile. The token is not among them: write_item puts it
    // into the start tag around this text, so any other caller has to write it as well.
    soap_out o = so_begin(p_buf, mlen);
    so_elem_ln(&o, "tar:Name", p->Name);
    if (p->flags & 0x1)
        so_elem_ln(&o, "tar:Description", p->Description);
    // The second bound is the size of the array, so a count above 10 cannot lead past its end; a
    // count of 12 writes 10 policies.
    for (int i = 0; i < p->sizeAccessPolicy && i < 10; i++) {
        const onvif_AccessPolicy *a = &p->AccessPolicy[i];
        so_raw(&o, "<tar:AccessPolicy>\r\n");
        so_elem_ln(&o, "tar:ScheduleToken", a->ScheduleToken);
        so_elem_ln(&o, "tar:Entity", a->Entity);
        if (a->flags & 0x1)
            so_elem_ln(&o, "tar:EntityType", a->EntityType);
        so_raw(&o, "</tar:AccessPolicy>\r\n");
    }
    return so_end(&o);
}

int build_tsc_Schedule(char *p_buf, int mlen, const onvif_Schedule *p)
{
    // As with the access profile, the token is left to the caller, which writes the enclosing
    // element.
    soap_out o = so_begin(p_buf, mlen);
    so_elem_ln(&o, "tsc:Name", p->Name);
    if (p->flags & 0x1)
        so_elem_ln(&o, "tsc:Description", p->Description);
    so_elem_ln(&o, "tsc:Standard", p->Standard);
    // Both loops stop at the array sizes, so one schedule yields at most 10 groups of 10 time
    // ranges, 100 in all.
    for (int i = 0; i < p->sizeSpecialDays && i < 10; i++) {
        const onvif_SpecialDaysSchedule *s = &p->SpecialDays[i];
        so_raw(&o, "<tsc:SpecialDays>\r\n");
        so_elem_ln(&o, "tsc:GroupToken", s->GroupToken);
        for (int j = 0; j < s->sizeTimeRange && j < 10; j++) {
            so_raw(&o, "<tsc:TimeRange>\r\n");
            so_elem_ln(&o, "tsc:From", s->TimeRange[j].From);
            // A range without the bit gets no Until element at all, so a reader can tell an open
            // end from an empty text.
            if (s->TimeRange[j].flags & 0x1)
                so_elem_ln(&o, "tsc:Until", s->TimeRange[j].Until);
            so_raw(&o, "</tsc:TimeRange>\r\n");
        }
        so_raw(&o, "</tsc:SpecialDays>\r\n");
    }
    return so_end(&o);
}

int build_tsc_SpecialDayGroup(char *p_buf, int mlen, const onvif_SpecialDayGroup *p)
{
    // Description and Days have separate bits, so flags 0x2 writes Name and Days without a
    // Description.
    soap_out o = so_begin(p_buf, mlen);
    so_elem(&o, "tsc:Name", p->Name);
    if (p->flags & 0x1)
        so_elem(&o, "tsc:Description", p->Description);
    if (p->flags & 0x2)
        so_elem(&o, "tsc:Days", p->Days);
    return so_end(&o);
}

/*************************************************************************
 * Replies: one table row per list reply
 *************************************************************************/

typedef int (*record_writer)(char *p_buf, int mlen, const void *rec);

// Describes one list reply, so that item_rly can serve them all. When info is true, size and write
// are not used and may be 0 and null; when it is false, both must belong to the same record type,
// because size is the step from one entry to the next.
struct item_reply {
    const char *prefix;         // "tar" or "tsc"
    const char *op;
    const char *item;           // element of each entry
    bool page;                  // NextStartReference after the start tag
    bool info;                  // entries are onvif_ItemInfo
    size_t size;                // size of a whole record
    record_writer write;        // writer of a whole record
};

// Writes one entry: the start tag with the token, then either Name and Description or the whole
// record, then the end tag. The cast holds for whole records too, which is what the LAYOUT_CHECK
// lines guard.
static void write_item(soap_out *o, const item_reply &r, const void *rec)
{
    // Every record begins with its presence word, token, Name and Description,
    // in the layout of onvif_ItemInfo.
    const onvif_ItemInfo *info = (const onvif_ItemInfo *)rec;
    // The start tag stays open here so that the token can be added as an attribute before the
    // closing bracket.
    so_fmt(o, "<%s:%s", r.prefix, r.item);
    so_attr(o, "token", info->token);
    so_raw(o, ">");
    if (r.info) {
        so_fmt(o, "<%s:Name>", r.prefix);
        so_text(o, info->Name);
        so_fmt(o, "</%s:Name>", r.prefix);
        if (info->flags & 0x1) {
            so_fmt(o, "<%s:Description>", r.prefix);
            so_text(o, info->Description);
            so_fmt(o, "</%s:Description>", r.prefix);
        }
    } else {
        // The record writer prints straight into the free rest of the buffer, and so_add is given
        // its result. After an earlier failure the writer is not called and -1 is passed on
        // instead, so nothing is written through a position that no longer counts.
        so_add(o, o->fail ? -1 : r.write(so_pos(o), so_left(o), rec));
    }
    so_fmt(o, "</%s:%s>", r.prefix, r.item);
}

// Common body of the list replies. A null argv, null items or a count of 0 still gives a complete
// response element, just without entries.
static int item_rly(char *p_buf, int mlen, const item_reply &r, const void *argv)
{
    const onvif_ItemInfoList *l = (const onvif_ItemInfoList *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<%s:%sResponse>", r.prefix, r.op);
    if (l) {
        if (r.page)
            onvif_write_next_ref(&o, r.prefix, l->flags, l->NextStartReference);
        // The entries lie in a row as untyped bytes, so the step must equal the real record size:
        // entry 2 starts at 2 * size. A wrong size would read from the middle of a record.
        size_t size = r.info ? sizeof(onvif_ItemInfo) : r.size;
        // Stops at the first failure, so a long list is not formatted in vain once the output has
        // failed.
        for (int i = 0; l->items && i < l->count && !o.fail; i++)
            write_item(&o, r, (const char *)l->items + size * i);
    }
    so_fmt(&o, "</%s:%sResponse>", r.prefix, r.op);
    return so_end(&o);
}

// Stops the build when a field before Description is added, removed or resized in one record and
// not in the other. Only the offset is compared, so the order of token and Name, both 100 bytes
// long, has to be kept by hand.
#define LAYOUT_CHECK(T) \
    static_assert(offsetof(T, Description) == offsetof(onvif_ItemInfo, Description), #T " begins as its info")
LAYOUT_CHECK(onvif_AccessProfile);
LAYOUT_CHECK(onvif_Schedule);
LAYOUT_CHECK(onvif_SpecialDayGroup);

// Expands to two initialisers, the size and the writer, which fill the last two members of
// item_reply. Both come from one use, so keep T the type that fn really takes.
#define RECORD(T, fn) sizeof(T), (record_writer)(int (*)(char *, int, const T *))fn
#define NO_RECORD 0, nullptr
// Defines one reply function with its own constant row. RECORD and NO_RECORD can stand as the
// single argument rec, because their commas appear only after the arguments have been split.
#define ITEM_RLY(name, prefix, op, item, page, info, rec) \
    int name(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv) \
    { \
        static const item_reply r = {prefix, op, item, page, info, rec}; \
        return item_rly(p_buf, mlen, r, argv); \
    }

// The two booleans are page and info, in that order. The List replies are the paged ones, and the
// Info replies pass NO_RECORD. For example, GetScheduleList is true, false: a next reference
// followed by whole schedules.
ITEM_RLY(build_tar_GetAccessProfileInfo_rly, "tar", "GetAccessProfileInfo", "AccessProfileInfo", false, true, NO_RECORD)
ITEM_RLY(build_tar_GetAccessProfileInfoList_rly, "tar", "GetAccessProfileInfoList", "AccessProfileInfo", true, true,
         NO_RECORD)
ITEM_RLY(build_tar_GetAccessProfiles_rly, "tar", "GetAccessProfiles", "AccessProfile", false, false,
         RECORD(onvif_AccessProfile, build_tar_AccessProfile))
ITEM_RLY(build_tar_GetAccessProfileList_rly, "tar", "GetAccessProfileList", "AccessProfile", true, false,
         RECORD(onvif_AccessProfile, build_tar_AccessProfile))
ITEM_RLY(build_tsc_GetScheduleInfo_rly, "tsc", "GetScheduleInfo", "ScheduleInfo", false, true, NO_RECORD)
ITEM_RLY(build_tsc_GetScheduleInfoList_rly, "tsc", "GetScheduleInfoList", "ScheduleInfo", true, true, NO_RECORD)
ITEM_RLY(build_tsc_GetSchedules_rly, "tsc", "GetSchedules", "Schedule", false, false,
         RECORD(onvif_Schedule, build_tsc_Schedule))
ITEM_RLY(build_tsc_GetScheduleList_rly, "tsc", "GetScheduleList", "Schedule", true, false,
         RECORD(onvif_Schedule, build_tsc_Schedule))
ITEM_RLY(build_tsc_GetSpecialDayGroupInfo_rly, "tsc", "GetSpecialDayGroupInfo", "SpecialDayGroupInfo", false, true,
         NO_RECORD)
ITEM_RLY(build_tsc_GetSpecialDayGroupInfoList_rly, "tsc", "GetSpecialDayGroupInfoList", "SpecialDayGroupInfo", true,
         true, NO_RECORD)
ITEM_RLY(build_tsc_GetSpecialDayGroups_rly, "tsc", "GetSpecialDayGroups", "SpecialDayGroup", false, false,
         RECORD(onvif_SpecialDayGroup, build_tsc_SpecialDayGroup))
ITEM_RLY(build_tsc_GetSpecialDayGroupList_rly, "tsc", "GetSpecialDayGroupList", "SpecialDayGroup", true, false,
         RECORD(onvif_SpecialDayGroup, build_tsc_SpecialDayGroup))

int build_tsc_GetScheduleState_rly(const onvif_codec_ctx *, char *p_buf, int mlen, const void *argv)
{
    // argv is used without a null check, so the caller must pass a state record.
    const onvif_ScheduleState *s = (const onvif_ScheduleState *)argv;
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, "<tsc:GetScheduleStateResponse><tsc:ScheduleState>");
    so_elem_bool(&o, "tsc:Active", s->Active);
    if (s->flags & 0x1)
        so_elem_bool(&o, "tsc:SpecialDay", s->SpecialDay);
    so_raw(&o, "</tsc:ScheduleState></tsc:GetScheduleStateResponse>");
    return so_end(&o);
}

// The Create replies carry the new token, passed as argv, and the others have no content. The two
// macros take the name differently: the empty replies begin with the opening bracket, the text
// replies give the bare name.
ONVIF_TEXT_RLY(build_tar_CreateAccessProfile_rly, "tar:CreateAccessProfileResponse", "tar:Token")
ONVIF_TEXT_RLY(build_tsc_CreateSchedule_rly, "tsc:CreateScheduleResponse", "tsc:Token")
ONVIF_TEXT_RLY(build_tsc_CreateSpecialDayGroup_rly, "tsc:CreateSpecialDayGroupResponse", "tsc:Token")
ONVIF_EMPTY_RLY(build_tar_ModifyAccessProfile_rly, "<tar:ModifyAccessProfileResponse")
ONVIF_EMPTY_RLY(build_tar_DeleteAccessProfile_rly, "<tar:DeleteAccessProfileResponse")
ONVIF_EMPTY_RLY(build_tar_SetAccessProfile_rly, "<tar:SetAccessProfileResponse")
ONVIF_EMPTY_RLY(build_tsc_ModifySchedule_rly, "<tsc:ModifyScheduleResponse")
ONVIF_EMPTY_RLY(build_tsc_DeleteSchedule_rly, "<tsc:DeleteScheduleResponse")
ONVIF_EMPTY_RLY(build_tsc_ModifySpecialDayGroup_rly, "<tsc:ModifySpecialDayGroupResponse")
ONVIF_EMPTY_RLY(build_tsc_DeleteSpecialDayGroup_rly, "<tsc:DeleteSpecialDayGroupResponse")
ONVIF_EMPTY_RLY(build_tsc_SetSchedule_rly, "<tsc:SetScheduleResponse")
ONVIF_EMPTY_RLY(build_tsc_SetSpecialDayGroup_rly, "<tsc:SetSpecialDayGroupResponse")

/*************************************************************************
 * Readers (never fail; lists are cut at 10, long texts cut)
 *************************************************************************/

typedef onvif_AccessPolicy APO;
// The rows with a bit mark that bit in flags when the element is present, and
// build_tar_AccessProfile tests the same bit before writing the element. Change both together.
static const onvif_field g_policy_fields[] = {
    F_TEXT(APO, "ScheduleToken", ScheduleToken),
    F_TEXT(APO, "Entity", Entity),
    FB_TEXT(APO, "EntityType", EntityType, flags, 0x1),
    F_END};

typedef onvif_AccessProfile APR;
// The leading @ reads an attribute of the element itself, while plain names are its children. This
// matches write_item, which writes the token as an attribute.
static const onvif_field g_profile_fields[] = {
    F_TEXT(APR, "@token", token),
    F_TEXT(APR, "Name", Name),
    FB_TEXT(APR, "Description", Description, flags, 0x1),
    F_END};

// Fills the record in place: the count goes up from its present value and bits are only added, so
// the caller must hand in a zeroed record. A null node leaves it untouched.
int parse_tar_AccessProfile(XML_NODE *p_node, onvif_AccessProfile *p_req)
{
    if (!p_node)
        return 0;
    onvif_read_fields(p_node, p_req, g_profile_fields);
    // The bound is tested before the count is raised, so the highest index used is 9 and further
    // policies are dropped. An entry counts even if it has none of the known children.
    for (XML_NODE *n = xml_node_get(p_node, "AccessPolicy"); n && p_req->sizeAccessPolicy < 10; n = xml_node_next_same(n))
        onvif_read_fields(n, &p_req->AccessPolicy[p_req->sizeAccessPolicy++], g_policy_fields);
    return 0;
}

typedef onvif_TimeRange TR;
static const onvif_field g_range_fields[] = {
    F_TEXT(TR, "From", From),
    FB_TEXT(TR, "Until", Until, flags, 0x1),
    F_END};

// Also called by parse_tsc_Schedule for each SpecialDays element. It appends to TimeRange, so the
// record must start with sizeTimeRange 0.
int parse_tsc_SpecialDaysSchedule(XML_NODE *p_node, onvif_SpecialDaysSchedule *p_req)
{
    if (!p_node)
        return 0;
    rd_text(p_node, "GroupToken", p_req->GroupToken, sizeof(p_req->GroupToken));
    for (XML_NODE *n = xml_node_get(p_node, "TimeRange"); n && p_req->sizeTimeRange < 10; n = xml_node_next_same(n))
        onvif_read_fields(n, &p_req->TimeRange[p_req->sizeTimeRange++], g_range_fields);
    return 0;
}

// Needs a zeroed record, as its count and flags are only added to.
int parse_tsc_Schedule(XML_NODE *p_node, onvif_Schedule *p_req)
{
    if (!p_node)
        return 0;
    rd_text(p_node, "@token", p_req->token, sizeof(p_req->token));
    rd_text(p_node, "Name", p_req->Name, sizeof(p_req->Name));
    if (rd_text(p_node, "Description", p_req->Description, sizeof(p_req->Description)))
        p_req->flags |= 0x1;
    rd_text(p_node, "Standard", p_req->Standard, sizeof(p_req->Standard));
    // The slot is counted first and then filled by the nested reader, which cannot fail, so no
    // count has to be taken back.
    for (XML_NODE *n = xml_node_get(p_node, "SpecialDays"); n && p_req->sizeSpecialDays < 10; n = xml_node_next_same(n))
        parse_tsc_SpecialDaysSchedule(n, &p_req->SpecialDays[p_req->sizeSpecialDays++]);
    return 0;
}

typedef onvif_SpecialDayGroup SDG;
static const onvif_field g_group_fields[] = {
    F_TEXT(SDG, "@token", token),
    F_TEXT(SDG, "Name", Name),
    FB_TEXT(SDG, "Description", Description, flags, 0x1),
    FB_TEXT(SDG, "Days", Days, flags, 0x2),
    F_END};

// A group has no repeated children, so the field table covers the whole record and no loop is
// needed.
int parse_tsc_SpecialDayGroup(XML_NODE *p_node, onvif_SpecialDayGroup *p_req)
{
    return onvif_read_fields(p_node, p_req, g_group_fields);
}
