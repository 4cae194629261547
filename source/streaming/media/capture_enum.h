#pragma once
// What the device lister and the stream paths need to know about capture
// sources without pulling in the encoders: the endpoint listing and the
// rule that decides which windows are offered.

#include "platform/paudio.h"
#include "platform/xscreen.h"

#include <vector>

// Every audio endpoint in the sound server's order (which is the numbering
// of the audio stream paths); -1 when the server cannot be reached.
int audio_endpoints(std::vector<PAUD_ENDPOINT> &list);
// Prints every audio endpoint on standard output (CWAudioCapture::listDevice).
void audio_list_devices();

// Monitors the screen stream paths can use (at most 8); 0 without a display.
int screen_monitor_count();
// The size of a monitor (index 0..7); false without a display or such a monitor.
bool screen_monitor_size(int index, int *width, int *height);

// 1 when a window may be offered for capture or listed: visible, not
// minimised, a normal or dialog window on the current desktop, with an
// area and a title.
int window_qualifies(const XS_WINDOW *w);
// Index of the first qualifying window whose title begins with `title`
// (case-insensitive over the length of `title`); -1 when none.
int window_find(const XS_WINDOW *list, int n, const char *title);
