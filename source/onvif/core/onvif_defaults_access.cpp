// Start-up defaults of physical access control (doors, areas, access points)
// and of the access rules, credential and schedule services.

#include "onvif/core/onvif_defaults.h"

#include <cstdio>

#include "foundation/str_util.h"
#include "onvif/core/onvif_lists.h"

namespace {

// Creates linked sample objects for access control and for the access rules, credential and
// schedule services. A list that already holds anything is left alone, so configured objects are
// not mixed with samples. Objects refer to each other by token: access points name areas and a
// door, the access profile names an access point, and the credential names the access profile. For
// that reason onvif_init_access_control has to run before onvif_init_access_rules, and the blocks
// inside each function keep their order.
onvif_model &model() { return g_onvif_cfg.model; }

} // namespace

// Access-control demonstration objects: two doors, four areas and two
// access points, each between two consecutive areas through one door.
void onvif_init_access_control()
{
    if (!model().doors) {
        for (int i = 0; i < 2; i++) {
            onvif_DoorNode *d = onvif_add_Door();
            if (!d)
                continue;
            onvif_Door &door = d->Door;
            str_copy(door.DoorType, "pt:Door");
            door.flags |= 0x1;
            // The number is the door token counter, read after the add, and not the loop index.
            snprintf(door.Description, sizeof(door.Description), "Door %u", g_onvif_tokens.value[ONVIF_TOK_DOOR]);
            onvif_DoorCapabilities &c = door.Capabilities;
            // Goes through the addresses of the capability fields, so one assignment switches on
            // each one listed.
            for (int *sw : {&c.Access, &c.AccessTimingOverride, &c.Lock, &c.Unlock, &c.Block, &c.DoubleLock, &c.LockDown,
                            &c.LockOpen, &c.DoorMonitor, &c.LockMonitor, &c.DoubleLockMonitor, &c.Alarm, &c.Tamper,
                            &c.Fault})
                *sw = 1;
            onvif_DoorState &st = d->DoorState;
            // Six bits for the six optional states set below, from the door's physical state to
            // Fault. DoorMode has no bit among them.
            st.flags = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20;
            st.DoorPhysicalState = 2;        // Closed
            st.LockPhysicalState = 1;        // Locked
            st.DoubleLockPhysicalState = 1;  // Locked
            st.Alarm = 0;                    // Normal
            st.Tamper.State = 1;             // NotInTamper
            st.Fault.State = 1;              // NotInFault
            st.DoorMode = 1;                 // Locked
        }
    }
    if (!model().areas) {
        for (int i = 0; i < 4; i++) {
            onvif_AreaNode *a = onvif_add_Area();
            if (!a)
                continue;
            a->Area.flags |= 0x1;
            snprintf(a->Area.Description, sizeof(a->Area.Description), "Area %u", g_onvif_tokens.value[ONVIF_TOK_AREA]);
        }
    }
    if (!model().access_points) {
        // Counts from zero and gives null when the list is too short: nth_area(0) is the first
        // area, and nth_area(3) needs four of them.
        auto nth_area = [](int n) {
            onvif_AreaNode *a = model().areas;
            while (a && n--)
                a = a->next;
            return a;
        };
        onvif_DoorNode *door = model().doors;
        // The door advances together with i, even when an access point could not be added. If
        // there is only one door, the second access point gets none.
        for (int i = 0; i < 2; i++, door = door ? door->next : nullptr) {
            onvif_AccessPointNode *ap = onvif_add_AccessPoint();
            if (!ap)
                continue;
            onvif_AccessPoint &p = ap->AccessPoint;
            p.flags |= 0x1;
            snprintf(p.Description, sizeof(p.Description), "Access point %u",
                     g_onvif_tokens.value[ONVIF_TOK_ACCESS_POINT]);
            // Access point 0 leads from area 0 to area 1, and access point 1 from area 2 to area
            // 3. The flag is set only along with the token, so a missing area is reported as not
            // given instead of as an empty name.
            if (onvif_AreaNode *from = nth_area(2 * i)) {
                str_copy(p.AreaFrom, from->Area.token);
                p.flags |= 0x2;
            }
            if (onvif_AreaNode *to = nth_area(2 * i + 1)) {
                str_copy(p.AreaTo, to->Area.token);
                p.flags |= 0x4;
            }
            // Entity and its type are filled together under one flag, since the token alone does
            // not tell what kind of object it names.
            if (door) {
                str_copy(p.Entity, door->Door.token);
                str_copy(p.EntityType, "tdc:Door");
                p.flags |= 0x8;
            }
            p.Capabilities.flags = 0x1 | 0x2 | 0x4 | 0x8;
            ap->state |= 0x1;
        }
    }
}

// Demonstration records of the access rules, credential and schedule
// services, so that their Get operations answer something from the start.
void onvif_init_access_rules()
{
    onvif_cfg &c = g_onvif_cfg;
    if (!c.AccessProfiles) {
        if (onvif_AccessProfileNode *n = onvif_add_AccessProfile()) {
            onvif_AccessProfile &p = n->AccessProfile;
            p.flags |= 0x1;
            str_copy(p.Description, "test");
            p.sizeAccessPolicy = 1;
            str_copy(p.AccessPolicy[0].ScheduleToken, "test");
            // Uses the first access point in the list, whether configured or made above; the fixed
            // text stands in only when there is none.
            str_copy(p.AccessPolicy[0].Entity, model().access_points ? model().access_points->AccessPoint.token : "test");
        }
    }
    if (!c.Credentials) {
        if (onvif_CredentialNode *n = onvif_add_Credential()) {
            onvif_Credential &cr = n->Credential;
            cr.flags |= 0x1;
            str_copy(cr.Description, "Credentia");
            str_copy(cr.CredentialHolderReference, "testuser");
            cr.sizeCredentialIdentifier = 1;
            onvif_CredentialIdentifier &id = cr.CredentialIdentifier[0];
            // Set by hand because this record is filled directly and does not pass through
            // onvif_tcr_store, which otherwise derives the mark from the count.
            id.used = 1;
            str_copy(id.Type.Name, "pt:Card");
            str_copy(id.Type.FormatType, "GUID");
            str_copy(id.Value, "9E5AB7C2F1D8A6E4B9C7D2F5A8E1B6C3");
            // The profile may be missing if its add failed; the credential is then kept without a
            // profile reference.
            if (c.AccessProfiles) {
                cr.sizeCredentialAccessProfile = 1;
                cr.CredentialAccessProfile[0].flags |= 0x1;
                str_copy(cr.CredentialAccessProfile[0].AccessProfileToken, c.AccessProfiles->AccessProfile.token);
            }
            n->State.flags |= 0x2;   // AntipassbackState given, not violated; disabled
        }
    }
    if (!c.Schedules) {
        if (onvif_ScheduleNode *n = onvif_add_Schedule()) {
            onvif_Schedule &sc = n->Schedule;
            sc.flags |= 0x1;
            snprintf(sc.Description, sizeof(sc.Description), "Schedule %u", g_onvif_tokens.value[ONVIF_TOK_SCHEDULE]);
            // An iCalendar text, whose lines end in CR LF. Its one event runs from 20:00 to 02:00
            // the next day, six hours, and has no repeat rule.
            str_copy(sc.Standard, "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20171125T200000\r\n"
                                  "DTEND:20171126T020000\r\nEND:VEVENT\r\nEND:VCALENDAR");
        }
    }
}
