// Device IO back-ends: relay outputs and digital inputs.

#include "onvif/core/onvif_deviceio_be.h"

#include <cstdint>

#include "foundation/log.h"
#include "onvif/core/onvif_core.h"
#include "onvif/core/onvif_event.h"

namespace {

// Each scheduled return carries a generation number of its own; the relay
// remembers the one that still counts, and the timer callback
// (onvif_relay_timeout_cb) acts only when it finds a relay holding it.
uint32_t g_relay_generation;

uint32_t next_generation()
{
    if (++g_relay_generation == 0)
        ++g_relay_generation;
    return g_relay_generation;
}

} // namespace

void onvif_relay_set_state(onvif_RelayOutputNode *r, int state)
{
    r->ReturnGeneration = 0;
    if (r->RelayLogicalState != state) {
        r->RelayLogicalState = state;
        onvif_event_RelayTrigger(r);
    }
    if (state != 0)
        return;
    uint32_t gen = next_generation();
    if (onvif_timer_add(ONVIF_RELAY_RETURN_SECS, 0, onvif_relay_timeout_cb, (void *)(uintptr_t)gen))
        r->ReturnGeneration = gen;
    else
        log_fn(LOG_LVL_WARN, "no free timer entry\r\n");
}

void onvif_digital_input_set_idle(onvif_DigitalInputNode *d, int idle)
{
    if (d->DigitalInput.IdleState == idle)
        return;
    d->DigitalInput.IdleState = idle;
    if (onvif_event_message *m = onvif_new_event_message(
            "tns1:Device/Trigger/DigitalInput", onvif_PropertyOperation_Changed, "InputToken", d->DigitalInput.token,
            nullptr, nullptr, "LogicalState", idle == 1 ? "false" : "true", nullptr, nullptr))
        onvif_put_event(m);
}
