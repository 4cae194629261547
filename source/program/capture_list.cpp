#include "program/capture_list.h"

#include "foundation/fixed_text.h"
#include "platform/v4l2dev.h"
#include "platform/xscreen.h"
#include "streaming/media/capture_enum.h"

#include <strings.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kMaxVideoDevices = 8;
constexpr int kMaxWindows = 512;

void list_video_devices()
{
    printf(FIXED_CON_VIDEO_DEVICES);
    V4L_DEVICE devs[kMaxVideoDevices];
    int n = v4l_list(devs, kMaxVideoDevices);
    for (int i = 0; i < n && i < kMaxVideoDevices; i++)
        if (devs[i].name[0])
            printf(FIXED_CON_DEVICE_ENTRY, i, devs[i].name);
}

void list_windows()
{
    printf(FIXED_CON_WINDOW_NAMES);
    std::vector<XS_WINDOW> wins(kMaxWindows);
    int n = xs_open() ? xs_window_list(wins.data(), kMaxWindows) : 0;
    for (int i = 0; i < n; i++)
        if (window_qualifies(&wins[i]))
            printf("%s\r\n", wins[i].title);
}

} // namespace

void list_capture_devices(const char *value)
{
    if (!strcasecmp(value, "device")) {
        list_video_devices();
        audio_list_devices();
    } else if (!strcasecmp(value, "videodevice")) {
        list_video_devices();
    } else if (!strcasecmp(value, "audiodevice")) {
        audio_list_devices();
    } else if (!strcasecmp(value, "window")) {
        list_windows();
    } else {
        printf(FIXED_CON_INVALID_OPTIONS, value);
    }
    fflush(stdout);
}
