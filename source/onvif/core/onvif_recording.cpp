// The recording list of the device model as the codec's writers see it.

#include "onvif/core/onvif_device.h"

onvif_Recording **onvif_get_recordings(void)
{
    return &g_onvif_cfg.Recordings;
}
