#pragma once
// The events a back-end raised, as "topic|source values|data values", for
// the back-end tests (installed with onvif_set_event_observer).

#include <string>
#include <vector>

#include "onvif/core/onvif_event.h"

namespace evlog {

inline std::vector<std::string> g_events;

inline void observe(const onvif_event_message *m)
{
    std::string e = m->Topic;
    for (const onvif_SimpleItem *i = m->Message.Source.SimpleItem; i; i = i->next)
        e += std::string("|") + i->Value;
    for (const onvif_SimpleItem *i = m->Message.Data.SimpleItem; i; i = i->next)
        e += std::string("|") + i->Value;
    g_events.push_back(e);
}

} // namespace evlog
