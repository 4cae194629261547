#pragma once
// Back-ends of the access control and door control services: access points,
// areas and doors of the device model, created, replaced, changed and
// deleted with their events; access points switched on and off; doors
// commanded (DoorMode and its event, AccessDoor's timed return to Locked);
// and the list pages both services answer from. No access point, area or
// door exists behind these records. Everything runs on the ONVIF task.

#include <cstddef>

#include "onvif/core/onvif_access_paging.h"
#include "onvif/schema/onvif_schema_door.h"

// The counts the access control service announces (MaxAccessPoints, MaxAreas).
#define ONVIF_MAX_ACCESS_POINTS 10
#define ONVIF_MAX_AREAS 10
// The count the door control service announces (MaxDoors).
#define ONVIF_MAX_DOORS 10
// Seconds after AccessDoor until the door returns to Locked.
#define ONVIF_DOOR_ACCESS_SECONDS 3

enum {
    ONVIF_ERR_MaxAccessPoints = -3946,
    ONVIF_ERR_MaxAreas = -3945,
    ONVIF_ERR_MaxDoors = -3965,
    ONVIF_ERR_DoorFailure = -4018,
};

// A page of a list for the list replies: copies of at most MaxLimit nodes
// in page.head, NextStartReference when more follow. 0,
// ONVIF_ERR_InvalidStartReference or ONVIF_ERR_OutofMemory (page empty).
// Free the copies with onvif_page_free_copies(page.head).
int onvif_ac_list_page(const void *head, size_t token_off, size_t node_size, const onvif_page_request *req,
                       onvif_AccessControlPage *page);

// Create: the request carries no token (ONVIF_ERR_InvalidArgVal when it
// does); the new record gets a generated token (token_out, 100 bytes) and the
// request's other fields; a new access point starts disabled. At the count
// limit or without memory: ONVIF_ERR_MaxAccessPoints / ONVIF_ERR_MaxAreas.
// Set: stores under the request's token (empty: ONVIF_ERR_InvalidArgVal),
// replacing an existing record (an access point keeps its enabled bit) or
// adding one (the same limits as Create). Modify: replaces an existing
// record only (ONVIF_ERR_NotFound). Each raises the Configuration Changed
// event of its kind. Delete: ONVIF_ERR_InvalidArgs for an empty token,
// ONVIF_ERR_NotFound for an unknown one; raises Removed, then frees.
int onvif_tac_CreateAccessPoint(const onvif_AccessPoint *req, char *token_out);
int onvif_tac_SetAccessPoint(const onvif_AccessPoint *req);
int onvif_tac_ModifyAccessPoint(const onvif_AccessPoint *req);
int onvif_tac_DeleteAccessPoint(const char *token);
// Sets or clears the enabled bit and raises the AccessPoint state event,
// also when the bit already was so. 0 or ONVIF_ERR_NotFound.
int onvif_tac_SetAccessPointEnabled(const char *token, bool enabled);

int onvif_tac_CreateArea(const onvif_Area *req, char *token_out);
int onvif_tac_SetArea(const onvif_Area *req);
int onvif_tac_ModifyArea(const onvif_Area *req);
int onvif_tac_DeleteArea(const char *token);

// Doors: as access points, with ONVIF_ERR_MaxDoors; Set and Modify replace
// the onvif_Door and keep the door's state; a new door's DoorMode is 0.
int onvif_tdc_CreateDoor(const onvif_Door *req, char *token_out);
int onvif_tdc_SetDoor(const onvif_Door *req);
int onvif_tdc_ModifyDoor(const onvif_Door *req);
int onvif_tdc_DeleteDoor(const char *token);

// The door commands, each allowed by one capability flag of the door.
enum onvif_door_command {
    ONVIF_DOOR_ACCESS,
    ONVIF_DOOR_LOCK,
    ONVIF_DOOR_UNLOCK,
    ONVIF_DOOR_DOUBLE_LOCK,
    ONVIF_DOOR_BLOCK,
    ONVIF_DOOR_LOCK_DOWN,
    ONVIF_DOOR_LOCK_DOWN_RELEASE,
    ONVIF_DOOR_LOCK_OPEN,
    ONVIF_DOOR_LOCK_OPEN_RELEASE,
};
// Sets the door's DoorMode for the command and raises the DoorMode event,
// whatever the mode was. ONVIF_ERR_NotFound for an unknown door,
// ONVIF_ERR_DoorFailure when the door lacks the command's capability or
// (AccessDoor) no return to Locked can be scheduled; the door is then
// unchanged. AccessDoor returns to Locked ONVIF_DOOR_ACCESS_SECONDS later
// unless the door was deleted or another command set its mode meanwhile.
int onvif_tdc_door_command(const char *token, onvif_door_command command);
// Applies the returns to Locked that are still pending, without events:
// called at the stop, before the configuration is written, so that no door
// is saved in the momentary Accessed mode with nothing left to end it.
void onvif_tdc_settle_returns();

// Unlinks a node from a list whose nodes begin with their next link;
// 1 when it was listed.
template <typename Node>
int onvif_unlink_node(Node **head, const Node *n)
{
    for (Node **pp = head; *pp; pp = &(*pp)->next)
        if (*pp == n) {
            *pp = n->next;
            return 1;
        }
    return 0;
}
