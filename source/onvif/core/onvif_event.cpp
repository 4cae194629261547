// Event messages and subscriptions as the reply writers see them. The
// event machinery (producers, subscriptions, pull points) is not built yet:
// there are no subscriptions, so every filter question is moot.

#include <stdlib.h>

#include "onvif/schema/onvif_schema.h"

void onvif_free_event_message(onvif_event_message *p_msg)
{
    if (!p_msg || --p_msg->refcnt > 0)
        return;
    onvif_free_ItemList(&p_msg->Message.Source);
    onvif_free_ItemList(&p_msg->Message.Key);
    onvif_free_ItemList(&p_msg->Message.Data);
    free(p_msg);
}

int onvif_event_filter_match(const onvif_event_message *, const onvif_subscription *)
{
    return 1;
}

onvif_subscription *onvif_get_subscription_by_index(int)
{
    return nullptr;
}
