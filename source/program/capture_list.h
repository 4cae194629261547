#pragma once
// The "-l" lister: prints the capture devices, audio endpoints or window
// titles on standard output, numbered and named as the device and window
// stream paths take them.

// value: "device", "videodevice", "audiodevice" or "window" (any case).
void list_capture_devices(const char *value);
