#pragma once
// Imaging back-end: the picture settings of a video source, checked against
// the source's imaging options and stored in the device model (nothing
// changes the captured picture). Runs on the ONVIF task.

#include "onvif/core/onvif_device.h"

enum {
    ONVIF_ERR_SettingsInvalid = -4058,
    ONVIF_ERR_NotSupported = -4019,
};

struct onvif_SetImagingSettings_req {
    char VideoSourceToken[100];
    int  ForcePersistenceGiven;
    int  ForcePersistence;      // read, without effect
    onvif_ImagingSettings20 ImagingSettings;
};

// Every given value must lie within its option range (0.01 tolerance);
// then what the request carries is stored, the rest kept.
// 0, -4060 no such source, -4058 a value outside its range (nothing stored).
int onvif_img_SetImagingSettings(const onvif_SetImagingSettings_req *req);
