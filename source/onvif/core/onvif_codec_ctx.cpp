/*
 * Ties the schema codec to the single global device model by handing out its address and a
 * by-value context of pointers and core callbacks.
 */
#include "onvif/core/onvif_codec_ctx.h"

#include "onvif/core/onvif_addr.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_subscription.h"

onvif_model *onvif_get_model(void)
{
    return &g_onvif_cfg.model;
}

onvif_codec_ctx onvif_codec_context(HTTP_CLN *cln)
{
    // Declared without an initializer, so a field added to the struct needs its own assignment
    // below.
    onvif_codec_ctx ctx;
    ctx.model = &g_onvif_cfg.model;
    ctx.recordings = g_onvif_cfg.Recordings;
    ctx.cln = cln;
    // Callbacks are only stored here, so a null cln is not touched yet.
    ctx.service_xaddr = onvif_cln_service_xaddr;
    ctx.add_track = onvif_add_Track;
    ctx.event_filter_match = onvif_event_filter_match;
    ctx.free_event_message = onvif_free_event_message;
    ctx.subscription_by_index = onvif_get_subscription_by_index;
    return ctx;
}
