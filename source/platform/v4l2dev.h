#pragma once
// Video capture devices over V4L2: the device list, the formats a device
// offers, and mmap streaming of one device.

#include <cstddef>
#include <cstdint>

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
