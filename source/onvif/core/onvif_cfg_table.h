#pragma once
// The rows of onvif.cfg / onvifrun.cfg (foundation/xml_option.h), shared by
// the reader (onvif_cfg_read.cpp) and the writer (onvif_cfg_write.cpp). The
// rows stand in the order the writer writes the elements; the reader takes
// them in the same order, so every configuration exists before the first
// profile refers to it. The record of the root rows is g_onvif_cfg.

#include "foundation/xml_option.h"

extern const xml_option onvif_cfg_rows[];
