// Back-ends of the access rules and schedule services.

#include "onvif/core/onvif_schedule_be.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "foundation/str_util.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

const onvif_capabilities &caps() { return g_onvif_cfg.model.capabilities; }

// Where each kind keeps its list, its records and the names of its events.
template <class Node, class Rec>
struct kind_def {
    Node *const *head;
    Rec Node::*rec;
    size_t token_off;    // of the record's token within the node
    const char *topic;   // "tns1:Configuration/<topic>/Changed|Removed"
    const char *source;  // the token's source item
};

const kind_def<onvif_AccessProfileNode, onvif_AccessProfile> k_profiles{
    &g_onvif_cfg.AccessProfiles, &onvif_AccessProfileNode::AccessProfile,
    offsetof(onvif_AccessProfileNode, AccessProfile) + offsetof(onvif_AccessProfile, token), "AccessProfile", "AccessProfileToken"};
const kind_def<onvif_ScheduleNode, onvif_Schedule> k_schedules{
    &g_onvif_cfg.Schedules, &onvif_ScheduleNode::Schedule,
    offsetof(onvif_ScheduleNode, Schedule) + offsetof(onvif_Schedule, token), "Schedule", "ScheduleToken"};
const kind_def<onvif_SpecialDayGroupNode, onvif_SpecialDayGroup> k_groups{
    &g_onvif_cfg.SpecialDayGroups, &onvif_SpecialDayGroupNode::SpecialDayGroup,
    offsetof(onvif_SpecialDayGroupNode, SpecialDayGroup) + offsetof(onvif_SpecialDayGroup, token), "SpecialDays", "SpecialDaysToken"};

template <class Rec>
onvif_ItemInfo info_of(const Rec &r)
{
    onvif_ItemInfo i;
    memset(&i, 0, sizeof(i));
    i.flags = r.flags & 0x1;
    str_copy(i.token, r.token);
    str_copy(i.Name, r.Name);
    str_copy(i.Description, r.Description);
    return i;
}

// Hands each node to the page as an information item or a whole record.
template <class Node, class Rec, class Item>
auto taker(const kind_def<Node, Rec> &k)
{
    return [&k](const void *node, onvif_info_page<Item> *out) {
        const Rec &r = static_cast<const Node *>(node)->*(k.rec);
        if constexpr (std::is_same_v<Item, onvif_ItemInfo>)
            out->items.push_back(info_of(r));
        else
            out->items.push_back(r);
    };
}

template <class Node, class Rec, class Item>
int page(const kind_def<Node, Rec> &k, const onvif_page_request *req, onvif_info_page<Item> *out)
{
    return onvif_info_page_fill(*k.head, k.token_off, req, out, taker<Node, Rec, Item>(k));
}

template <class Node, class Rec, class Item>
void by_tokens(const kind_def<Node, Rec> &k, const onvif_TokenList *tokens, onvif_info_page<Item> *out)
{
    onvif_info_page_select(*k.head, k.token_off, tokens, out, taker<Node, Rec, Item>(k));
}

template <class Node, class Rec>
void config_event(const kind_def<Node, Rec> &k, const char *token, bool removed)
{
    char topic[96];
    snprintf(topic, sizeof(topic), "tns1:Configuration/%s/%s", k.topic, removed ? "Removed" : "Changed");
    onvif_put_event(onvif_new_event_message(topic,
                                            removed ? onvif_PropertyOperation_Deleted : onvif_PropertyOperation_Changed,
                                            k.source, token, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

} // namespace

int onvif_tar_GetAccessProfileInfoList(const onvif_page_request *req, onvif_info_page<onvif_ItemInfo> *out)
{
    return page(k_profiles, req, out);
}

int onvif_tsc_GetScheduleInfoList(const onvif_page_request *req, onvif_info_page<onvif_ItemInfo> *out)
{
    return page(k_schedules, req, out);
}

int onvif_tsc_GetSpecialDayGroupInfoList(const onvif_page_request *req, onvif_info_page<onvif_ItemInfo> *out)
{
    return page(k_groups, req, out);
}

void onvif_rule_info_by_tokens(int kind, const onvif_TokenList *tokens, onvif_info_page<onvif_ItemInfo> *out)
{
    switch (kind) {
    case ONVIF_KIND_ACCESS_PROFILE: by_tokens(k_profiles, tokens, out); break;
    case ONVIF_KIND_SCHEDULE: by_tokens(k_schedules, tokens, out); break;
    default: by_tokens(k_groups, tokens, out); break;
    }
}

void onvif_tar_GetAccessProfiles(const onvif_TokenList *tokens, onvif_info_page<onvif_AccessProfile> *out)
{
    by_tokens(k_profiles, tokens, out);
}

int onvif_tar_GetAccessProfileList(const onvif_page_request *req, onvif_info_page<onvif_AccessProfile> *out)
{
    return page(k_profiles, req, out);
}

void onvif_tsc_GetSchedules(const onvif_TokenList *tokens, onvif_info_page<onvif_Schedule> *out)
{
    by_tokens(k_schedules, tokens, out);
}

int onvif_tsc_GetScheduleList(const onvif_page_request *req, onvif_info_page<onvif_Schedule> *out)
{
    return page(k_schedules, req, out);
}

void onvif_tsc_GetSpecialDayGroups(const onvif_TokenList *tokens, onvif_info_page<onvif_SpecialDayGroup> *out)
{
    by_tokens(k_groups, tokens, out);
}

int onvif_tsc_GetSpecialDayGroupList(const onvif_page_request *req, onvif_info_page<onvif_SpecialDayGroup> *out)
{
    return page(k_groups, req, out);
}

int onvif_rule_room(int kind)
{
    switch (kind) {
    case ONVIF_KIND_ACCESS_PROFILE:
        return onvif_list_count(g_onvif_cfg.AccessProfiles) < caps().accessrules.MaxAccessProfiles;
    case ONVIF_KIND_SCHEDULE: return onvif_list_count(g_onvif_cfg.Schedules) < caps().schedule.MaxSchedules;
    default: return onvif_list_count(g_onvif_cfg.SpecialDayGroups) < caps().schedule.MaxSpecialDayGroups;
    }
}

int onvif_tsc_check_time_ranges(const onvif_Schedule *s)
{
    for (int i = 0; i < s->sizeSpecialDays && i < 10; i++) {
        const onvif_SpecialDaysSchedule &d = s->SpecialDays[i];
        for (int j = 0; j < d.sizeTimeRange && j < 10; j++) {
            const onvif_TimeRange &r = d.TimeRange[j];
            if ((r.flags & 0x1) && strcmp(r.Until, r.From) <= 0)   // strcmp compares as unsigned char
                return ONVIF_ERR_InvalidArgVal;
        }
    }
    return 0;
}

void onvif_tsc_store(onvif_ScheduleNode *node, const onvif_Schedule *s)
{
    node->Schedule = *s;
    if (s->sizeSpecialDays > 0) {
        node->State.flags |= 0x1;
        node->State.SpecialDay = 1;
    }
}

int onvif_tsc_SetSchedule(const onvif_Schedule *s)
{
    if (!s->token[0])
        return ONVIF_ERR_InvalidArgs;
    if (int err = onvif_tsc_check_time_ranges(s))
        return err;
    onvif_ScheduleNode *n = onvif_find_Schedule(s->token);
    if (!n && (!onvif_rule_room(ONVIF_KIND_SCHEDULE) || !(n = onvif_add_Schedule())))
        return ONVIF_ERR_MaxSchedules;
    onvif_tsc_store(n, s);
    onvif_rule_ConfigurationEvent(ONVIF_KIND_SCHEDULE, n->Schedule.token, false);
    return 0;
}

void onvif_rule_ConfigurationEvent(int kind, const char *token, bool removed)
{
    switch (kind) {
    case ONVIF_KIND_ACCESS_PROFILE: config_event(k_profiles, token, removed); break;
    case ONVIF_KIND_SCHEDULE: config_event(k_schedules, token, removed); break;
    default: config_event(k_groups, token, removed); break;
    }
}
