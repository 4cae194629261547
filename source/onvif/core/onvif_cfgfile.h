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
