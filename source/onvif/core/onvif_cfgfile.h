#pragma once
// onvif.cfg / onvifrun.cfg: the reader that fills the device model from the
// file and the writer that saves the whole model into onvifrun.cfg.

#define ONVIF_RUN_CFG "onvifrun.cfg"
#define ONVIF_CFG "onvif.cfg"

// Reads the file whole and parses it. 1 success; 0 when the file is
// missing, empty, unreadable or not well-formed (nothing taken then).
int onvif_load_cfg(const char *path);
// Parses a whole file text (len bytes, terminated; parsed in place).
// 1 when the text was XML and its elements were taken, else 0.
int onvif_parse_cfg(char *text, int len);

// Writes the model to onvifrun.cfg in the working folder. 1 when the whole
// file was written; a failed save leaves any earlier file as it was.
int onvif_save_cfg();
int onvif_save_cfg_to(const char *path);

// Saving while the server runs. Every ONVIF change that the configuration
// holds reaches onvifrun.cfg shortly after it was made, so that a crash or
// a power cut loses at most the last second:
//  - the ONVIF task marks the model changed (onvif_cfg_changed) after every
//    request that may have changed it;
//  - then, or at the next one-second tick (onvif_cfg_saver_tick) when the
//    last save was handed on less than a second before, the whole file
//    text is composed on the task; when it differs from what was last
//    handed on, a writer thread writes it through the same atomic writer
//    (temporary file, sync, rename), so the task never waits on the disk;
//  - onvif_cfg_saver_stop, the first step of the stop once the task has
//    ended, lets the writer finish the write it holds and ends it; after it
//    only the stop's own final save writes the file, and once the process
//    has ended nothing writes it again.
// The text read at start is composed as the baseline at the first tick, so
// a server that changes nothing writes nothing before its stop.
void onvif_cfg_saver_start();
void onvif_cfg_saver_stop();
void onvif_cfg_changed();
void onvif_cfg_saver_tick();
// Writes done by the writer thread (tests and diagnostics).
unsigned onvif_cfg_saver_writes();
