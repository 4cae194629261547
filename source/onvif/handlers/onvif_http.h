#pragma once
// The HTTP front door of the ONVIF ports: tunnel hand-off and queueing on
// the receive threads, and routing by URL on the ONVIF task (plain routes,
// SOAP, static files). The program installs it into the ONVIF core.

#include "foundation/http.h"
#include "onvif/core/onvif_core.h"

// Receive-thread callbacks.
int onvif_http_msg_cb(HTTP_CLN *cln, HTTP_MSG *msg);
int onvif_http_data_cb(HTTP_CLN *cln, char *data, int len);

// Routes one request on the ONVIF task; every route answers by itself.
void onvif_http_msg_process(HTTP_CLN *cln, HTTP_MSG *msg);

// The callbacks above, in the form the ONVIF core takes them.
const onvif_front_door *onvif_http_front_door();
