#pragma once
// Device IO back-ends: the logical state of a relay output with its timed
// return to inactive, and the idle state of a digital input. Nothing drives
// hardware; the changes are records of the device model and their events.
// Runs on the ONVIF task.

#include "onvif/core/onvif_device.h"

// Seconds after which a relay set active returns to inactive.
#define ONVIF_RELAY_RETURN_SECS 5

// Sets the relay's logical state (0 active, 1 inactive). A change raises
// the relay event. Setting it active (again) schedules the return to
// inactive anew; any earlier pending return is dropped, so an old return
// never undoes a newer state. Without a free timer entry the relay stays
// active.
void onvif_relay_set_state(onvif_RelayOutputNode *r, int state);

// Sets a digital input's idle state (0 closed, 1 open); a change raises
// the digital input event (LogicalState "false" for open, "true" for closed).
void onvif_digital_input_set_idle(onvif_DigitalInputNode *d, int idle);
