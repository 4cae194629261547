#pragma once
// Loading the capture library libpelorix.so by its full path beside the
// running executable (never by bare name, so no search path can swap it).

#include "platform/pelorix.h"

struct PELORIX_LIB {
    void *handle;
    wgc_init_monitor_fn init_monitor;
    wgc_init_window_fn init_window;
    wgc_uninit_fn uninit;
    wgc_start_fn start;
    wgc_set_callback_fn set_callback;
    wgc_set_event_callback_fn set_event_callback;
    wgc_set_frame_rate_fn set_frame_rate;
    wgc_frame_instant_fn frame_instant;
};

// The library is used only when the display offers MIT-SHM and the file
// loads; any entry point may still be missing (null). 1 when loaded.
int pelorix_load(PELORIX_LIB *lib);
// Unloads and clears every field.
void pelorix_unload(PELORIX_LIB *lib);

void *pelorix_monitor_handle(int index);
void *pelorix_window_handle(unsigned long id);
