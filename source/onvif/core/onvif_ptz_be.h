#pragma once
// PTZ back-ends of a device without a motor: move requests are checked
// against the node's spaces and the position stays zero; presets and the
// PTZ configurations are kept in the device model. Runs on the ONVIF task;
// every check precedes the change.

#include "onvif/core/onvif_device.h"

enum {
    ONVIF_ERR_PTZ_ConfigModify = -4068,
    ONVIF_ERR_NoEntity = -4071,
    ONVIF_ERR_TooManyPresets = -4073,
    ONVIF_ERR_InvalidPosition = -4066,
    ONVIF_ERR_CannotOverwriteHome = -4059,
    ONVIF_ERR_TooManyPresetTours = -3969,
    ONVIF_ERR_GeoMoveNotSupported = -3963,
    ONVIF_ERR_InvalidTranslation = -3958,
    ONVIF_ERR_InvalidVelocity = -3957,
};

struct onvif_SetPreset_req {
    onvif_record_flags flags;   // 0x1 PresetToken given, 0x2 PresetName given
    char ProfileToken[100];
    char PresetToken[100];      // out: the preset's token (given or generated)
    char PresetName[100];
};

// Stores the current (zero) position under a preset of the profile: the
// given one, renamed when a name is given, or a new one. 0, -4080, -4077,
// -4075 no such preset, -4073 the node's preset maximum reached or no memory.
int onvif_ptz_SetPreset(onvif_SetPreset_req *req);

// Stores the parts the request carries into the configuration named by its
// token and marks them present; raises the configuration-changed event.
// 0, -4078 no such configuration, -4068 unknown node or time-out outside
// the configuration's range.
int onvif_ptz_SetConfiguration(const onvif_PTZConfiguration *req);

// The spaces a move is checked against.
enum onvif_ptz_move { ONVIF_PTZ_ABSOLUTE, ONVIF_PTZ_RELATIVE, ONVIF_PTZ_CONTINUOUS };

// The profile, its PTZ configuration and that configuration's node:
// 0, -4080, -4077 (no configuration, or no node when need_node is set).
int onvif_ptz_chain(const char *profile_token, int need_node, onvif_profile **pp, onvif_PTZNodeNode **node);

// A move on the profile: the chain, then each value of the vector against
// the node's space for the move with a tolerance of 0.01. 0 or the move's
// fault (-4066 absolute, -3958 relative, -3957 continuous).
int onvif_ptz_check_move(const char *profile_token, int move, const onvif_PTZVector *v);
