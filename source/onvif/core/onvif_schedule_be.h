#pragma once
// Back-ends of the access rules and schedule services: information and
// record pages of access profiles, schedules and special day groups,
// SetSchedule with the time-range check, and the configuration events of
// the three kinds. Everything runs on the ONVIF task; results are 0 or a
// negative device error code.

#include "onvif/core/onvif_credential_be.h"

enum {
    ONVIF_ERR_MaxAccessProfiles = -3986,
    ONVIF_ERR_MaxAccessPoliciesPerAccessProfile = -3985,
    ONVIF_ERR_MaxSchedules = -3982,
    ONVIF_ERR_MaxSpecialDaysSchedule = -3981,
    ONVIF_ERR_MaxTimePeriodsPerDay = -3980,
    ONVIF_ERR_MaxSpecialDayGroups = -3979,
};

// The three kinds, as the generic pages below name them.
enum onvif_rule_kind { ONVIF_KIND_ACCESS_PROFILE, ONVIF_KIND_SCHEDULE, ONVIF_KIND_SPECIAL_DAY_GROUP };

int onvif_tar_GetAccessProfileInfoList(const onvif_page_request *req, onvif_info_page<onvif_ItemInfo> *out);
int onvif_tsc_GetScheduleInfoList(const onvif_page_request *req, onvif_info_page<onvif_ItemInfo> *out);
int onvif_tsc_GetSpecialDayGroupInfoList(const onvif_page_request *req, onvif_info_page<onvif_ItemInfo> *out);

// Information items of the records the tokens name (at most 10, request
// order, unknown tokens skipped).
void onvif_rule_info_by_tokens(int kind, const onvif_TokenList *tokens, onvif_info_page<onvif_ItemInfo> *out);
// Whole records by tokens or by page.
void onvif_tar_GetAccessProfiles(const onvif_TokenList *tokens, onvif_info_page<onvif_AccessProfile> *out);
int onvif_tar_GetAccessProfileList(const onvif_page_request *req, onvif_info_page<onvif_AccessProfile> *out);
void onvif_tsc_GetSchedules(const onvif_TokenList *tokens, onvif_info_page<onvif_Schedule> *out);
int onvif_tsc_GetScheduleList(const onvif_page_request *req, onvif_info_page<onvif_Schedule> *out);
void onvif_tsc_GetSpecialDayGroups(const onvif_TokenList *tokens, onvif_info_page<onvif_SpecialDayGroup> *out);
int onvif_tsc_GetSpecialDayGroupList(const onvif_page_request *req, onvif_info_page<onvif_SpecialDayGroup> *out);

// Room for one more record of the kind (the announced maximum).
int onvif_rule_room(int kind);

// Every Until given must be greater than its From (compared as text):
// 0 or ONVIF_ERR_InvalidArgVal.
int onvif_tsc_check_time_ranges(const onvif_Schedule *s);
// Stores the schedule over the record; SpecialDay becomes present and true
// when it has special days.
void onvif_tsc_store(onvif_ScheduleNode *node, const onvif_Schedule *s);
// Replaces or adds the schedule under its own token (Active unchanged).
int onvif_tsc_SetSchedule(const onvif_Schedule *s);

// "tns1:Configuration/AccessProfile|Schedule|SpecialDays/Changed|Removed".
void onvif_rule_ConfigurationEvent(int kind, const char *token, bool removed);
