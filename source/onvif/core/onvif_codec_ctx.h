#pragma once
// The codec context of the server's own device model: what the schema
// codec's writers and readers get from the core (the model, the recordings
// and the core's lookups), filled by whoever runs a writer or a reader.

#include "onvif/schema/onvif_schema.h"

struct HTTP_CLN;

// The device model the writers read (the model of g_onvif_cfg).
onvif_model *onvif_get_model(void);

// A context over the device model for a request connection (null outside a
// request: discovery, configuration files, notifications). The recording
// list is taken as it is now: fill a new context after changing it.
onvif_codec_ctx onvif_codec_context(HTTP_CLN *cln);
