// Fallbacks for the device core's services that the codec's writers call.
// They are weak definitions: the device core's own definitions replace them
// when it is linked, and the codec still links and runs alone (tests).

#include <stdlib.h>
#include <string.h>

#include "onvif_schema.h"
#include "foundation/str_util.h"

__attribute__((weak)) onvif_model *onvif_get_model(void)
{
    static onvif_model model;
    return &model;
}

__attribute__((weak)) char *onvif_cln_service_xaddr(HTTP_CLN *, int svc, char *out)
{
    static const char *const words[ONVIF_SVC_COUNT + 1] = {
        "device", "analytics", "device", "event", "image", "media", "ptz", "recording", "search",
        "replay", "accesscontrol", "doorcontrol", "deviceio", "media2", "thermal", "credential",
        "accessrules", "schedule", "receiver", "provisioning", "security"};
    const char *w = (svc >= 1 && svc <= ONVIF_SVC_COUNT) ? words[svc] : "device";
    buf_printf(out, 256, "http://127.0.0.1:8000/onvif/%s_service", w);
    return out;
}

__attribute__((weak)) void onvif_free_event_message(onvif_event_message *p_msg)
{
    if (!p_msg || --p_msg->refcnt > 0)
        return;
    onvif_free_ItemList(&p_msg->Message.Source);
    onvif_free_ItemList(&p_msg->Message.Key);
    onvif_free_ItemList(&p_msg->Message.Data);
    free(p_msg);
}

__attribute__((weak)) int onvif_event_filter_match(const onvif_event_message *, const onvif_subscription *)
{
    return 1;
}

__attribute__((weak)) onvif_subscription *onvif_get_subscription_by_index(int)
{
    return nullptr;
}
