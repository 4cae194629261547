// The recording list of the device model. Recordings are not kept in the
// configuration yet; the list starts empty.

#include <stdio.h>

#include "onvif/schema/onvif_schema_b.h"
#include "onvif/schema/onvif_schema_engine.h"

onvif_Recording **onvif_get_recordings(void)
{
    static onvif_Recording *head;
    return &head;
}

onvif_Track *onvif_add_Track(onvif_Track **pp_head)
{
    onvif_Track *t = (onvif_Track *)onvif_node_alloc(sizeof(onvif_Track));
    if (!t)
        return nullptr;
    int n = 0;
    for (onvif_Track *p = *pp_head; p; p = p->next)
        n++;
    snprintf(t->TrackToken, sizeof(t->TrackToken), "TRACK%03d", n + 1);
    onvif_list_append(pp_head, t);
    return t;
}
