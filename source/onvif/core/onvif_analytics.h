#pragma once
// Video analytics: the default analytics configuration, the fixed
// descriptions of the rules and modules the device supports (with their
// option ranges), the sample metadata of GetSupportedMetadata and the
// back-ends that create, modify and delete configured rules and modules.
// Nothing is analysed: configured rules and modules are data that clients
// edit and the sample event producer reads. Everything runs on the ONVIF task.

#include "onvif/core/onvif_device.h"

enum {
    ONVIF_ERR_TypeNotExistent = -3944,
    ONVIF_ERR_InvalidModule = -4028,
    ONVIF_ERR_TooManyModules = -4029,
    ONVIF_ERR_NameAlreadyExistent = -4030,
    ONVIF_ERR_RuleNotExistent = -4031,
    ONVIF_ERR_TooManyRules = -4032,
    ONVIF_ERR_RuleAlreadyExistent = -4033,
    ONVIF_ERR_InvalidRule = -4034,
};

// Makes the default configuration when the list is empty, then describes
// the supported rules and modules on the first configuration only.
void onvif_init_analytics();
void onvif_init_rules_description(onvif_VideoAnalyticsConfigurationNode *c);
void onvif_init_modules_description(onvif_VideoAnalyticsConfigurationNode *c);
// Frees every description with its items, messages and options; empties the head.
void onvif_free_ConfigDescriptions(onvif_ConfigDescription **pp_head);

// The first rule of type "tt:LineCounting" (prefix-blind), or null.
const onvif_Config *onvif_find_Config_LineCounting(const onvif_Config *rules);

// The sample metadata of the configured modules: with a Type, the first
// module of any configuration that matches it (-3944 when none does);
// without, each module of the first configuration (at most 10). The caller
// frees the frames with onvif_free_SupportedMetadata.
int onvif_tan_GetSupportedMetadata(const char *type, onvif_SupportedMetadata *out);
void onvif_free_SupportedMetadata(onvif_SupportedMetadata *md);

// Which list of a configuration an edit works on.
enum onvif_analytics_kind { ONVIF_ANALYTICS_RULES, ONVIF_ANALYTICS_MODULES };

// Appends the entries (the model takes the list on success; on failure the
// caller still owns it). 0; -4078 no configuration; -4034/-4028 no entry;
// -4033/-4030 a name configured already or given twice; -4032/-4029 more
// entries of a type (or in all) than the device announces.
int onvif_tan_CreateConfigs(const char *token, int kind, onvif_Config **entries);
// Replaces configured entries by name, in request order; the entries used
// pass to the model and are taken off the list, the rest stay the caller's.
// 0; -4078; -4034 no entry; -4031 (rules) or -4028 (modules) for a name not
// configured (the ones replaced before it stay replaced); -4032/-4029 when
// the result would exceed what the device announces (nothing replaced).
int onvif_tan_ModifyConfigs(const char *token, int kind, onvif_Config **entries);
// Removes the named entries in order; 0, -4078, -4031 (rules) or -4028
// (modules) at the first name not configured (the names before it stay removed).
int onvif_tan_DeleteConfigs(const char *token, int kind, const char (*names)[100], int count);
