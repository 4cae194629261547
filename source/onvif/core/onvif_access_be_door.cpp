// Door commands: the DoorMode each sets, the capability that allows it, and
// AccessDoor's timed return to Locked.

#include <cstddef>
#include <cstdint>

#include "onvif/core/onvif_access_be.h"
#include "onvif/core/onvif_core.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"

namespace {

struct door_command {
    size_t capability;   // offset of the flag in onvif_DoorCapabilities
    int    mode;         // DoorMode set: 1 Locked ... 7 DoubleLocked
};

#define CAP(m) offsetof(onvif_DoorCapabilities, m)
const door_command k_commands[] = {
    [ONVIF_DOOR_ACCESS] = {CAP(Access), 3},
    [ONVIF_DOOR_LOCK] = {CAP(Lock), 1},
    [ONVIF_DOOR_UNLOCK] = {CAP(Unlock), 2},
    [ONVIF_DOOR_DOUBLE_LOCK] = {CAP(DoubleLock), 7},
    [ONVIF_DOOR_BLOCK] = {CAP(Block), 4},
    [ONVIF_DOOR_LOCK_DOWN] = {CAP(LockDown), 5},
    [ONVIF_DOOR_LOCK_DOWN_RELEASE] = {CAP(LockDown), 1},
    [ONVIF_DOOR_LOCK_OPEN] = {CAP(LockOpen), 6},
    [ONVIF_DOOR_LOCK_OPEN_RELEASE] = {CAP(LockOpen), 2},
};
#undef CAP

// Marks of pending returns; never 0, so that 0 means none.
uint32_t g_return_generation;

uint32_t next_generation()
{
    if (++g_return_generation == 0)
        ++g_return_generation;
    return g_return_generation;
}

} // namespace

int onvif_tdc_door_command(const char *token, onvif_door_command command)
{
    onvif_DoorNode *d = onvif_find_Door(token);
    if (!d)
        return ONVIF_ERR_NotFound;
    const door_command &c = k_commands[command];
    if (!*(const int *)((const char *)&d->Door.Capabilities + c.capability))
        return ONVIF_ERR_DoorFailure;
    // A later command replaces the pending return: only the mark of the
    // latest AccessDoor lets a return act.
    uint32_t mark = 0;
    if (command == ONVIF_DOOR_ACCESS) {
        mark = next_generation();
        if (!onvif_timer_add(ONVIF_DOOR_ACCESS_SECONDS, 0, onvif_door_timeout_cb, (void *)(uintptr_t)mark))
            return ONVIF_ERR_DoorFailure;
    }
    d->ReturnGeneration = mark;
    d->DoorState.DoorMode = c.mode;
    onvif_event_DoorMode(d);
    return 0;
}

void onvif_tdc_settle_returns()
{
    for (onvif_DoorNode *d = g_onvif_cfg.model.doors; d; d = d->next)
        if (d->ReturnGeneration) {
            d->ReturnGeneration = 0;
            d->DoorState.DoorMode = 1;   // Locked
        }
}
