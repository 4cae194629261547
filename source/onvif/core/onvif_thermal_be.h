#pragma once
// Back-ends of the thermal service: the thermal and radiometry settings of a
// video source are only stored and reported (the device makes no thermal
// picture). Every check precedes the store. Runs on the ONVIF task.

#include "onvif/core/onvif_device.h"

enum { ONVIF_ERR_InvalidConfiguration = -4001 };

// Stores palette, polarity and, when the request has them, the NUC table and
// the cooler switch (options are not compared). 0, -4060 no such source,
// -4003 no thermal support.
int onvif_tth_SetConfiguration(const char *token, const onvif_ThermalConfiguration *req);
// 0, -4060, -4002 no thermal support, -4001 a parameter outside its option
// range. Without parameters in the request or options on the source it
// stores nothing and succeeds.
int onvif_tth_SetRadiometryConfiguration(const char *token, const onvif_RadiometryConfiguration *req);
