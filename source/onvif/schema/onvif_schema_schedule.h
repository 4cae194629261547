/*
 * Holds the records that travel between XML and the rest of the program for access profiles,
 * schedules and special day groups. Parse functions fill them from request nodes, build functions
 * print their contents, and list replies take a row of them through onvif_ItemInfoList. The three
 * whole records start with the same fields as onvif_ItemInfo, and the list writer relies on this
 * to read any entry's token. Lists are inline arrays of 10 with a count beside them, so the
 * records hold no pointers and can be copied by assignment.
 */
#pragma once
// Records, readers and writers of the access rules and schedule services of
// the schema codec. The conventions (text rules, writer and reader contracts)
// are those of onvif_schema.h.

#include "onvif/schema/onvif_schema.h"

// Without bit 0x1 no EntityType element is written, whatever the text holds.
typedef struct onvif_AccessPolicy {
    onvif_record_flags flags;   // 0x1 EntityType
    char ScheduleToken[100];
    char Entity[100];
    char EntityType[64];
} onvif_AccessPolicy;

// Keep flags, token, Name and Description first and in this order; the reply code reads them
// through onvif_ItemInfo.
typedef struct onvif_AccessProfile {
    onvif_record_flags flags;   // 0x1 Description
    char token[100];
    char Name[100];
    char Description[1024];
    int sizeAccessPolicy;
    onvif_AccessPolicy AccessPolicy[10];
} onvif_AccessProfile;

// From and Until are kept as texts and are neither converted nor compared by the reader or the
// writer.
typedef struct onvif_TimeRange {
    onvif_record_flags flags;   // 0x1 Until
    char From[32];
    char Until[32];
} onvif_TimeRange;

// Ties a special day group, named by its token, to the time ranges that apply on its days.
typedef struct onvif_SpecialDaysSchedule {
    char GroupToken[100];
    int sizeTimeRange;
    onvif_TimeRange TimeRange[10];
} onvif_SpecialDaysSchedule;

// The beginning must match onvif_ItemInfo, as in onvif_AccessProfile. With its long texts and
// nested lists one record takes well over 16,000 bytes, which counts when it is placed on a stack
// or in a row.
typedef struct onvif_Schedule {
    onvif_record_flags flags;   // 0x1 Description
    char token[100];
    char Name[100];
    char Description[1024];
    char Standard[8192];        // iCalendar text
    int sizeSpecialDays;
    onvif_SpecialDaysSchedule SpecialDays[10];
} onvif_Schedule;

// The beginning must match onvif_ItemInfo here as well. Days comes after the shared part, so its
// size can change without breaking the layout.
typedef struct onvif_SpecialDayGroup {
    onvif_record_flags flags;   // 0x1 Description, 0x2 Days
    char token[100];
    char Name[100];
    char Description[1024];
    char Days[4096];            // iCalendar text
} onvif_SpecialDayGroup;

// SpecialDay has a meaning only with bit 0x1; the reply leaves the element out otherwise. Active
// is always written.
typedef struct onvif_ScheduleState {
    onvif_record_flags flags;   // 0x1 SpecialDay
    int Active;
    int SpecialDay;
} onvif_ScheduleState;

// An access profile, schedule or special day group as its Info element shows it.
typedef struct onvif_ItemInfo {
    // This bit has the same meaning in the whole records, which is why the Info writer can test it
    // on either kind.
    onvif_record_flags flags;   // 0x1 Description
    char token[100];
    char Name[100];
    char Description[1024];
} onvif_ItemInfo;

// Reply arguments prepared by the back-ends: copies in a row. Selections
// leave flags 0; items are onvif_ItemInfo for the info replies, else the
// whole records of the reply.
typedef struct onvif_ItemInfoList {
    onvif_record_flags flags;   // 0x1 NextStartReference (pages only)
    char NextStartReference[100];
    // Number of entries in items; with 0 the reply is still complete but has no entries.
    int count;
    // The type is not recorded here, so it must fit the reply chosen: whole onvif_Schedule records
    // passed to an Info reply would be stepped through with the wrong size. The writers only read
    // the entries and do not free them.
    const void *items;
} onvif_ItemInfoList;

// These print the contents without the enclosing element and without the token, which the caller
// adds.
int build_tar_AccessProfile(char *p_buf, int mlen, const onvif_AccessProfile *p);
int build_tsc_Schedule(char *p_buf, int mlen, const onvif_Schedule *p);
int build_tsc_SpecialDayGroup(char *p_buf, int mlen, const onvif_SpecialDayGroup *p);

// argv: onvif_ItemInfoList
int build_tar_GetAccessProfileInfo_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tar_GetAccessProfileInfoList_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tar_GetAccessProfiles_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tar_GetAccessProfileList_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tsc_GetScheduleInfo_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tsc_GetScheduleInfoList_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tsc_GetSchedules_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tsc_GetScheduleList_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tsc_GetSpecialDayGroupInfo_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tsc_GetSpecialDayGroupInfoList_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tsc_GetSpecialDayGroups_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tsc_GetSpecialDayGroupList_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
// argv: token text
int build_tar_CreateAccessProfile_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tsc_CreateSchedule_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tsc_CreateSpecialDayGroup_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tsc_GetScheduleState_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);   // onvif_ScheduleState
// From here on the replies are empty elements that only confirm the request.
int build_tar_ModifyAccessProfile_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tar_DeleteAccessProfile_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tar_SetAccessProfile_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tsc_ModifySchedule_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tsc_DeleteSchedule_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tsc_ModifySpecialDayGroup_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tsc_DeleteSpecialDayGroup_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tsc_SetSchedule_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);
int build_tsc_SetSpecialDayGroup_rly(const onvif_codec_ctx *ctx, char *p_buf, int mlen, const void *argv);

// These readers add to counts and flags already in the record, so pass a zeroed one.
int parse_tar_AccessProfile(XML_NODE *p_node, onvif_AccessProfile *p_req);
int parse_tsc_SpecialDaysSchedule(XML_NODE *p_node, onvif_SpecialDaysSchedule *p_req);
int parse_tsc_Schedule(XML_NODE *p_node, onvif_Schedule *p_req);
int parse_tsc_SpecialDayGroup(XML_NODE *p_node, onvif_SpecialDayGroup *p_req);
