#pragma once
// Video capture devices over V4L2: the device list, the formats a device
// offers, and mmap streaming of one device.

#include <cstddef>
#include <cstdint>

// The pixel formats the capture understands, by their V4L2 four-character
// codes (the same values as videodev2.h's V4L2_PIX_FMT_* macros).
constexpr uint32_t v4l_fourcc(char a, char b, char c, char d)
{
    return (uint32_t)(uint8_t)a | ((uint32_t)(uint8_t)b << 8) | ((uint32_t)(uint8_t)c << 16) |
           ((uint32_t)(uint8_t)d << 24);
}
enum : uint32_t {
    V4L_FMT_YUV420 = v4l_fourcc('Y', 'U', '1', '2'),
    V4L_FMT_YUYV = v4l_fourcc('Y', 'U', 'Y', 'V'),
    V4L_FMT_YVYU = v4l_fourcc('Y', 'V', 'Y', 'U'),
    V4L_FMT_UYVY = v4l_fourcc('U', 'Y', 'V', 'Y'),
    V4L_FMT_NV12 = v4l_fourcc('N', 'V', '1', '2'),
    V4L_FMT_NV21 = v4l_fourcc('N', 'V', '2', '1'),
    V4L_FMT_RGB24 = v4l_fourcc('R', 'G', 'B', '3'),
    V4L_FMT_BGR24 = v4l_fourcc('B', 'G', 'R', '3'),
    V4L_FMT_XBGR32 = v4l_fourcc('X', 'R', '2', '4'),
    V4L_FMT_BGR32 = v4l_fourcc('B', 'G', 'R', '4'),
    V4L_FMT_ABGR32 = v4l_fourcc('A', 'R', '2', '4'),
    V4L_FMT_ARGB32 = v4l_fourcc('B', 'A', '2', '4'),
    V4L_FMT_RGBA32 = v4l_fourcc('A', 'B', '2', '4'),
    V4L_FMT_YUV422P = v4l_fourcc('4', '2', '2', 'P'),
    V4L_FMT_MJPEG = v4l_fourcc('M', 'J', 'P', 'G'),
    V4L_FMT_JPEG = v4l_fourcc('J', 'P', 'E', 'G'),
};

struct V4L_DEVICE {
    char path[64];      // /dev/videoN
    char name[256];     // the driver's card name
};

// One frame size of one pixel format, with the frame-rate range it allows.
struct V4L_FORMAT {
    uint32_t fourcc;
    int width, height;
    double fps_min, fps_max;   // 0 when the device does not say
    double fps;                // the rate a fresh open gives (the fastest)
};

struct V4L_STREAM;

// Capture devices (video capture capability), ordered by node number.
// At most max written; the full count returned.
int v4l_list(V4L_DEVICE *out, int max);

// Formats of a device in its own order. Returns the count written (<= max), -1 when
// the device cannot be opened.
int v4l_formats(const char *path, V4L_FORMAT *out, int max);

// Opens the device with the format and size and starts streaming; asks for
// rate_n / 1001 frames per second when rate_n is above 0. The rate it runs
// at is written to *actual_fps.
V4L_STREAM *v4l_open(const char *path, uint32_t fourcc, int width, int height, int rate_n,
                     double *actual_fps);
// Waits (at most timeout_ms) for the next frame; points *data at it until the
// next call. Returns its length, 0 on time-out, -1 on error.
int v4l_read(V4L_STREAM *s, const uint8_t **data, int timeout_ms);
void v4l_close(V4L_STREAM *s);
