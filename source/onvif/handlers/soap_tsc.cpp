// The schedule service: schedules (an iCalendar week plus special-days
// entries with their time ranges) with their state, and special day groups.
// Records of the device model; no clock evaluates them, so a schedule's
// state changes only as these operations set it.

#include "onvif/handlers/soap_entry.h"
#include "onvif/handlers/soap_rules_crud.h"

namespace {

// The reader keeps ten special-days entries and ten time ranges in each;
// a schedule with more is refused rather than cut.
int check_special_days(XML_NODE *e)
{
    // Ten entries pass and eleven are refused. This limit is tested before the time ranges, so a
    // request that breaks both reports ONVIF_ERR_MaxSpecialDaysSchedule.
    if (soap_run_length(e, "SpecialDays") > 10)
        return ONVIF_ERR_MaxSpecialDaysSchedule;
    // A null e skips the loop. The ranges are counted for each entry by itself: two entries with
    // ten ranges each pass, although they hold twenty together, while one entry with eleven is
    // refused.
    for (XML_NODE *d = e ? xml_node_get(e, "SpecialDays") : nullptr; d; d = xml_node_next_same(d))
        if (soap_run_length(d, "TimeRange") > 10)
            return ONVIF_ERR_MaxTimePeriodsPerDay;
    return 0;
}

// Describes schedules to the generic create, modify and delete helpers. The values are positional
// and must keep the field order of soap_rule_kind. check_special_days works on the XML node
// instead of the parsed record, because the reader keeps only ten entries and the surplus could
// not be counted afterwards.
const soap_rule_kind<onvif_ScheduleNode, onvif_Schedule> k_schedule{
    ONVIF_KIND_SCHEDULE, "Schedule", &g_onvif_cfg.Schedules, &onvif_ScheduleNode::Schedule, parse_tsc_Schedule,
    onvif_add_Schedule, onvif_find_Schedule, ONVIF_ERR_MaxSchedules, check_special_days,
    onvif_tsc_check_time_ranges, onvif_tsc_store};

// The three null pointers stand where k_schedule has its XML check, its time range check and its
// store function, so special day groups go without these steps.
const soap_rule_kind<onvif_SpecialDayGroupNode, onvif_SpecialDayGroup> k_group{
    ONVIF_KIND_SPECIAL_DAY_GROUP, "SpecialDayGroup", &g_onvif_cfg.SpecialDayGroups,
    &onvif_SpecialDayGroupNode::SpecialDayGroup, parse_tsc_SpecialDayGroup, onvif_add_SpecialDayGroup,
    onvif_find_SpecialDayGroup, ONVIF_ERR_MaxSpecialDayGroups, nullptr, nullptr, nullptr};

int soap_tsc_GetServiceCapabilities(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    (void)body;
    // The writer is shared with other services, and svc tells it which one to describe.
    static const int svc = ONVIF_SVC_SCHEDULE;
    return soap_reply(cln, msg, header, 0, build_GetServiceCapabilities_rly, &svc);
}

int soap_tsc_GetScheduleInfo(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // Takes the kind constant where the create, modify and delete handlers take the whole
    // k_schedule description.
    return soap_rule_info(SOAP_PASS, ONVIF_KIND_SCHEDULE, "GetScheduleInfo", build_tsc_GetScheduleInfo_rly);
}

int soap_tsc_GetScheduleInfoList(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // A paged list: the back-end function fills an onvif_ItemInfoList and the writer turns it into
    // the reply.
    return soap_page<onvif_ItemInfoList>(SOAP_PASS, onvif_tsc_GetScheduleInfoList, "GetScheduleInfoList",
                          build_tsc_GetScheduleInfoList_rly);
}

int soap_tsc_GetSchedules(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // Selects by the tokens in the request, while GetScheduleList below uses the plain paging
    // helper. Both fill the same list type.
    return soap_page_by_tokens<onvif_ItemInfoList>(SOAP_PASS, onvif_tsc_GetSchedules, "GetSchedules", build_tsc_GetSchedules_rly);
}

int soap_tsc_GetScheduleList(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_page<onvif_ItemInfoList>(SOAP_PASS, onvif_tsc_GetScheduleList, "GetScheduleList", build_tsc_GetScheduleList_rly);
}

// Hook for soap_rule_create that sets the state of a new schedule to active. No clock does this
// later, so without the hook the create path here would not set it.
void make_active(onvif_ScheduleNode *n) { n->State.Active = 1; }

int soap_tsc_CreateSchedule(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_rule_create(SOAP_PASS, k_schedule, "CreateSchedule", build_tsc_CreateSchedule_rly, make_active);
}

int soap_tsc_ModifySchedule(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // No hook is passed here, so make_active is not applied when an existing schedule is modified.
    return soap_rule_modify(SOAP_PASS, k_schedule, "ModifySchedule", build_tsc_ModifySchedule_rly);
}

int soap_tsc_SetSchedule(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    int code = 0;
    // Reads the request through k_schedule but stores it through onvif_tsc_SetSchedule, where the
    // special day group's Set operation leaves both steps to soap_rule_set. code carries the
    // reader's refusal, in which case the back-end is not called. s keeps ownership of the record
    // and lends out a pointer.
    auto s = soap_rule_read(k_schedule, body, "SetSchedule", &code);
    if (!code)
        code = onvif_tsc_SetSchedule(s.get());
    return soap_reply(cln, msg, header, code, build_tsc_SetSchedule_rly);
}

int soap_tsc_DeleteSchedule(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_rule_delete(SOAP_PASS, k_schedule, "DeleteSchedule", build_tsc_DeleteSchedule_rly);
}

int soap_tsc_GetScheduleState(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    char token[100];
    // The lookup runs only if the Token field was read. A missing field and an unknown token
    // therefore end alike, as ONVIF_ERR_NotFound with a null writer argument.
    onvif_ScheduleNode *n =
        soap_op_field(body, "GetScheduleState", "Token", token) ? onvif_find_Schedule(token) : nullptr;
    return soap_reply(cln, msg, header, n ? 0 : ONVIF_ERR_NotFound, build_tsc_GetScheduleState_rly,
                      n ? &n->State : nullptr);
}

int soap_tsc_GetSpecialDayGroupInfo(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_rule_info(SOAP_PASS, ONVIF_KIND_SPECIAL_DAY_GROUP, "GetSpecialDayGroupInfo",
                          build_tsc_GetSpecialDayGroupInfo_rly);
}

int soap_tsc_GetSpecialDayGroupInfoList(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // Same paging helper as for schedules; only the back-end function and the writer differ.
    return soap_page<onvif_ItemInfoList>(SOAP_PASS, onvif_tsc_GetSpecialDayGroupInfoList, "GetSpecialDayGroupInfoList",
                          build_tsc_GetSpecialDayGroupInfoList_rly);
}

int soap_tsc_GetSpecialDayGroups(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_page_by_tokens<onvif_ItemInfoList>(SOAP_PASS, onvif_tsc_GetSpecialDayGroups, "GetSpecialDayGroups",
                               build_tsc_GetSpecialDayGroups_rly);
}

int soap_tsc_GetSpecialDayGroupList(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_page<onvif_ItemInfoList>(SOAP_PASS, onvif_tsc_GetSpecialDayGroupList, "GetSpecialDayGroupList",
                          build_tsc_GetSpecialDayGroupList_rly);
}

int soap_tsc_CreateSpecialDayGroup(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // Unlike CreateSchedule this passes no hook, since make_active works on schedule nodes.
    return soap_rule_create(SOAP_PASS, k_group, "CreateSpecialDayGroup", build_tsc_CreateSpecialDayGroup_rly);
}

int soap_tsc_ModifySpecialDayGroup(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_rule_modify(SOAP_PASS, k_group, "ModifySpecialDayGroup", build_tsc_ModifySpecialDayGroup_rly);
}

int soap_tsc_SetSpecialDayGroup(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    // One helper covers both the create and the replace case of Set for this kind, driven by
    // k_group.
    return soap_rule_set(SOAP_PASS, k_group, "SetSpecialDayGroup", build_tsc_SetSpecialDayGroup_rly);
}

int soap_tsc_DeleteSpecialDayGroup(SOAP_ARGS)
{
    SOAP_LOG_ENTRY();
    return soap_rule_delete(SOAP_PASS, k_group, "DeleteSpecialDayGroup", build_tsc_DeleteSpecialDayGroup_rly);
}

} // namespace

// The names must match the operation elements the handlers look for in the body. The table sits
// outside the anonymous namespace so that other source files can link to it, and SOAP_OP_END marks
// its end.
const soap_op soap_tsc_ops[] = {
    {"GetServiceCapabilities", soap_tsc_GetServiceCapabilities, 0},
    {"GetScheduleInfo", soap_tsc_GetScheduleInfo, 0},
    {"GetScheduleInfoList", soap_tsc_GetScheduleInfoList, 0},
    {"GetSchedules", soap_tsc_GetSchedules, 0},
    {"GetScheduleList", soap_tsc_GetScheduleList, 0},
    {"CreateSchedule", soap_tsc_CreateSchedule, 0},
    {"ModifySchedule", soap_tsc_ModifySchedule, 0},
    {"SetSchedule", soap_tsc_SetSchedule, 0},
    {"DeleteSchedule", soap_tsc_DeleteSchedule, 0},
    {"GetScheduleState", soap_tsc_GetScheduleState, 0},
    {"GetSpecialDayGroupInfo", soap_tsc_GetSpecialDayGroupInfo, 0},
    {"GetSpecialDayGroupInfoList", soap_tsc_GetSpecialDayGroupInfoList, 0},
    {"GetSpecialDayGroups", soap_tsc_GetSpecialDayGroups, 0},
    {"GetSpecialDayGroupList", soap_tsc_GetSpecialDayGroupList, 0},
    {"CreateSpecialDayGroup", soap_tsc_CreateSpecialDayGroup, 0},
    {"ModifySpecialDayGroup", soap_tsc_ModifySpecialDayGroup, 0},
    {"SetSpecialDayGroup", soap_tsc_SetSpecialDayGroup, 0},
    {"DeleteSpecialDayGroup", soap_tsc_DeleteSpecialDayGroup, 0},
    SOAP_OP_END};
