// Access points, areas and doors of the default model (two doors, four
// areas, two access points): the count limits and their faults, what Set
// keeps, the events of each change, the door commands and AccessDoor's
// return to Locked, which acts only on the door it was scheduled for.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "onvif/core/onvif_access_be.h"
#include "onvif/core/onvif_core.h"
#include "onvif/core/onvif_defaults.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"

#include "event_log.h"

namespace {

using evlog::g_events;
using evlog::observe;

// The model, the timers and the event observer are global, so each test rebuilds them and puts
// them back afterwards. Tests may therefore fill lists, use up timers or write into nodes directly
// without affecting the next one.
class AccessBackEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old configuration goes first, so that onvif_init_access_control starts from a reset
        // model. The observer is installed last and the log emptied before it, so a test sees only
        // the events it causes itself.
        onvif_free_cfg();
        onvif_reset_cfg();
        onvif_timer_reset();
        onvif_init_access_control();
        g_events.clear();
        onvif_set_event_observer(observe);
    }
    void TearDown() override
    {
        onvif_set_event_observer(nullptr);
        onvif_timer_reset();
        onvif_free_cfg();
        onvif_reset_cfg();
    }
    static onvif_model &m() { return g_onvif_cfg.model; }
};

// Fields other than the two names stay zero, so a test has to set whatever else it wants in the
// request.
onvif_AccessPoint access_point(const char *token, const char *name)
{
    onvif_AccessPoint ap;
    memset(&ap, 0, sizeof(ap));
    strcpy(ap.token, token);
    strcpy(ap.Name, name);
    return ap;
}

// Fires the pending return that AccessDoor left on the door, as the timer would.
void fire_return(uint32_t mark) { onvif_door_timeout_cb((void *)(uintptr_t)mark); }

} // namespace

TEST_F(AccessBackEnd, AccessPointsAreCreatedUpToTheLimitAndStartDisabled)
{
    onvif_AccessPoint ap = access_point("", "Gate");
    strcpy(ap.AuthenticationProfileToken, "Auth1");
    // Create hands out the token itself, so a request that brings one is refused.
    const onvif_AccessPoint with_token = access_point("mine", "x");
    EXPECT_EQ(onvif_tac_CreateAccessPoint(&with_token, nullptr), ONVIF_ERR_InvalidArgVal);
    char token[100] = "";
    ASSERT_EQ(onvif_tac_CreateAccessPoint(&ap, token), 0);
    // The default model already has two access points, so the new one is numbered 3.
    EXPECT_STREQ(token, "AccessPointToken_3");
    onvif_AccessPointNode *n = onvif_find_AccessPoint(token);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->AccessPoint.Name, "Gate");
    EXPECT_STREQ(n->AccessPoint.AuthenticationProfileToken, "Auth1");
    // Bit 0x1 of state is the enabled bit.
    EXPECT_EQ(n->state & 0x1, 0u);
    EXPECT_EQ(g_events, std::vector<std::string>{"tns1:Configuration/AccessPoint/Changed|AccessPointToken_3"});

    while (onvif_list_count(m().access_points) < ONVIF_MAX_ACCESS_POINTS)
        ASSERT_EQ(onvif_tac_CreateAccessPoint(&ap, token), 0);
    g_events.clear();
    EXPECT_EQ(onvif_tac_CreateAccessPoint(&ap, token), ONVIF_ERR_MaxAccessPoints);
    // Set with an unknown token would add an entry, so it meets the same limit as Create. The log
    // was cleared above to show that neither refusal raises an event.
    const onvif_AccessPoint fresh = access_point("new-one", "x");
    EXPECT_EQ(onvif_tac_SetAccessPoint(&fresh), ONVIF_ERR_MaxAccessPoints);
    EXPECT_EQ(onvif_list_count(m().access_points), ONVIF_MAX_ACCESS_POINTS);
    EXPECT_TRUE(g_events.empty());
    // An existing one can still be replaced: it keeps its enabled bit, and
    // an AuthenticationProfileToken the request leaves out is cleared.
    const onvif_AccessPoint renamed = access_point("AccessPointToken_1", "Renamed");
    EXPECT_EQ(onvif_tac_SetAccessPoint(&renamed), 0);
    n = onvif_find_AccessPoint("AccessPointToken_1");
    EXPECT_STREQ(n->AccessPoint.Name, "Renamed");
    EXPECT_EQ(n->state & 0x1, 0x1u);
}

TEST_F(AccessBackEnd, SetAddsUnderTheClientTokenModifyOnlyChanges)
{
    onvif_Area a{};
    // The area is all zero here, so its token is empty, and Set has nothing to file it under.
    EXPECT_EQ(onvif_tac_SetArea(&a), ONVIF_ERR_InvalidArgVal);
    strcpy(a.token, "Lobby");
    strcpy(a.Name, "Lobby area");
    EXPECT_EQ(onvif_tac_ModifyArea(&a), ONVIF_ERR_NotFound);
    ASSERT_EQ(onvif_tac_SetArea(&a), 0);
    ASSERT_NE(onvif_find_Area("Lobby"), nullptr);
    strcpy(a.Name, "Hall");
    ASSERT_EQ(onvif_tac_ModifyArea(&a), 0);
    EXPECT_STREQ(onvif_find_Area("Lobby")->Area.Name, "Hall");
    // Four default areas plus Lobby; the Modify calls added none.
    EXPECT_EQ(onvif_list_count(m().areas), 5);

    EXPECT_EQ(onvif_tac_DeleteArea(""), ONVIF_ERR_InvalidArgs);
    EXPECT_EQ(onvif_tac_DeleteArea("nope"), ONVIF_ERR_NotFound);
    ASSERT_EQ(onvif_tac_DeleteArea("AreaToken_2"), 0);
    EXPECT_EQ(onvif_find_Area("AreaToken_2"), nullptr);
    // Set and Modify raise the same Changed topic, which is why Lobby appears twice. The refused
    // calls leave no entry.
    EXPECT_EQ(g_events, (std::vector<std::string>{"tns1:Configuration/Area/Changed|Lobby",
                                                  "tns1:Configuration/Area/Changed|Lobby",
                                                  "tns1:Configuration/Area/Removed|AreaToken_2"}));
}

TEST_F(AccessBackEnd, EnableAndDisableRaiseEveryTime)
{
    EXPECT_EQ(onvif_tac_SetAccessPointEnabled("nope", true), ONVIF_ERR_NotFound);
    ASSERT_EQ(onvif_tac_SetAccessPointEnabled("AccessPointToken_1", true), 0);
    ASSERT_EQ(onvif_tac_SetAccessPointEnabled("AccessPointToken_1", false), 0);
    EXPECT_EQ(onvif_find_AccessPoint("AccessPointToken_1")->state & 0x1, 0u);
    // The refused call for the unknown token is missing from the log, and the state follows the
    // token as text.
    EXPECT_EQ(g_events, (std::vector<std::string>{"tns1:AccessPoint/State/Enabled|AccessPointToken_1|true",
                                                  "tns1:AccessPoint/State/Enabled|AccessPointToken_1|false"}));
}

TEST_F(AccessBackEnd, ListPagesHoldAtMostMaxLimitCopies)
{
    for (int i = 0; i < 8; i++)   // 12 areas, as a configuration file may hold
        ASSERT_NE(onvif_add_Area(), nullptr);
    // No flag is set, so the request gives neither a limit nor a start, and the page size comes
    // from the reply maximum alone. The twelve areas then split after the tenth, and AreaToken_11
    // becomes the next reference.
    onvif_page_request req{};
    onvif_AccessControlPage page;
    ASSERT_EQ(onvif_ac_list_page(m().areas, offsetof(onvif_AreaNode, Area.token), sizeof(onvif_AreaNode), &req, &page),
              0);
    EXPECT_EQ(onvif_list_count(page.head), ONVIF_AC_MAX_LIMIT);
    EXPECT_EQ(page.flags, 0x1u);
    EXPECT_STREQ(page.NextStartReference, "AreaToken_11");
    // The page is made of copies that belong to the caller, so they are freed here and the model's
    // own areas stay.
    onvif_page_free_copies((void *)page.head);

    // Flag 0x2 marks StartReference as given; without it the text would not count. After the
    // failure head is null, so there is nothing to free.
    req.flags = 0x2;
    strcpy(req.StartReference, "gone");
    EXPECT_EQ(onvif_ac_list_page(m().areas, offsetof(onvif_AreaNode, Area.token), sizeof(onvif_AreaNode), &req, &page),
              ONVIF_ERR_InvalidStartReference);
    EXPECT_EQ(page.head, nullptr);
}

TEST_F(AccessBackEnd, DoorCommandsNeedTheirCapability)
{
    onvif_DoorNode *d = m().doors;
    const std::string t = d->Door.token;
    // The rows run in order on one door, so each starts from the mode the row before it left. That
    // is why each release directly follows its own command: lock-down 5 then goes to Locked 1, and
    // lock-open 6 to Unlocked 2. Reordering rows changes what is being tested.
    struct { onvif_door_command cmd; int mode; const char *name; } rows[] = {
        {ONVIF_DOOR_UNLOCK, 2, "Unlocked"},         {ONVIF_DOOR_BLOCK, 4, "Blocked"},
        {ONVIF_DOOR_LOCK_DOWN, 5, "LockedDown"},    {ONVIF_DOOR_LOCK_DOWN_RELEASE, 1, "Locked"},
        {ONVIF_DOOR_LOCK_OPEN, 6, "LockedOpen"},    {ONVIF_DOOR_LOCK_OPEN_RELEASE, 2, "Unlocked"},
        {ONVIF_DOOR_DOUBLE_LOCK, 7, "DoubleLocked"}, {ONVIF_DOOR_LOCK, 1, "Locked"},
        {ONVIF_DOOR_LOCK, 1, "Locked"},   // the same mode again still raises
    };
    for (const auto &r : rows) {
        // Emptied for each row, so the comparison below demands exactly one event per command.
        g_events.clear();
        ASSERT_EQ(onvif_tdc_door_command(t.c_str(), r.cmd), 0) << r.name;
        EXPECT_EQ(d->DoorState.DoorMode, r.mode);
        EXPECT_EQ(g_events, std::vector<std::string>{"tns1:Door/State/DoorMode|" + t + "|" + r.name});
    }
    g_events.clear();
    d->Door.Capabilities.Access = 0;
    d->Door.Capabilities.LockOpen = 0;
    EXPECT_EQ(onvif_tdc_door_command(t.c_str(), ONVIF_DOOR_ACCESS), ONVIF_ERR_DoorFailure);
    EXPECT_EQ(onvif_tdc_door_command(t.c_str(), ONVIF_DOOR_LOCK_OPEN_RELEASE), ONVIF_ERR_DoorFailure);
    EXPECT_EQ(onvif_tdc_door_command("nope", ONVIF_DOOR_LOCK), ONVIF_ERR_NotFound);
    // The mode is still the Locked (1) left by the last row. No timer is pending either, so the
    // refused access command scheduled no return.
    EXPECT_EQ(d->DoorState.DoorMode, 1);
    EXPECT_EQ(onvif_timer_count(), 0);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(AccessBackEnd, AccessDoorReturnsToLockedUnlessReplacedOrDeleted)
{
    onvif_DoorNode *d = m().doors;
    // A copy, because the door node is deleted further down while its token is still needed.
    const std::string t = d->Door.token;

    // Left alone: the return locks the door and says so.
    ASSERT_EQ(onvif_tdc_door_command(t.c_str(), ONVIF_DOOR_ACCESS), 0);
    EXPECT_EQ(onvif_timer_count(), 1);
    EXPECT_EQ(d->DoorState.DoorMode, 3);
    // ReturnGeneration is the mark that tells one scheduled return from another. Calling the
    // callback directly with it avoids waiting for the timer.
    fire_return(d->ReturnGeneration);
    EXPECT_EQ(d->DoorState.DoorMode, 1);
    EXPECT_EQ(g_events, (std::vector<std::string>{"tns1:Door/State/DoorMode|" + t + "|Accessed",
                                                  "tns1:Door/State/DoorMode|" + t + "|Locked"}));

    // A later command replaces the pending return, whatever mode it sets.
    for (onvif_door_command later : {ONVIF_DOOR_UNLOCK, ONVIF_DOOR_LOCK, ONVIF_DOOR_ACCESS}) {
        ASSERT_EQ(onvif_tdc_door_command(t.c_str(), ONVIF_DOOR_ACCESS), 0);
        // Read before the later command, so that fire_return passes the outdated mark. When the
        // later command is another access, the mode is 3 both times and only the mark tells the
        // old return from the new one. When it is a lock, the mode would be 1 either way, so the
        // empty log is what shows that nothing ran.
        uint32_t mark = d->ReturnGeneration;
        ASSERT_EQ(onvif_tdc_door_command(t.c_str(), later), 0);
        int mode = d->DoorState.DoorMode;
        g_events.clear();
        fire_return(mark);
        EXPECT_EQ(d->DoorState.DoorMode, mode);
        EXPECT_TRUE(g_events.empty());
    }

    // A deleted door is left alone, also when a new door took its token.
    ASSERT_EQ(onvif_tdc_door_command(t.c_str(), ONVIF_DOOR_ACCESS), 0);
    // Taken while the door still exists; the new door with the same token must not answer to it.
    uint32_t mark = d->ReturnGeneration;
    ASSERT_EQ(onvif_tdc_DeleteDoor(t.c_str()), 0);
    onvif_Door again{};
    strcpy(again.token, t.c_str());
    ASSERT_EQ(onvif_tdc_SetDoor(&again), 0);
    // Drops the events of the access, delete and set, leaving only what the return might raise.
    g_events.clear();
    fire_return(mark);
    // A door added by Set starts in mode 0. Had the return acted on it, the mode would be 1.
    EXPECT_EQ(onvif_find_Door(t.c_str())->DoorState.DoorMode, 0);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(AccessBackEnd, AccessDoorWithoutATimerFailsAndChangesNothing)
{
    onvif_DoorNode *d = m().doors;
    // Adds timers that do nothing until onvif_timer_add reports that no more fit. The access
    // command then cannot schedule its return, and it must fail before it changes the mode, or the
    // door would stay accessed with nothing to lock it.
    while (onvif_timer_add(60, 0, [](void *) {}, nullptr))
        ;
    g_events.clear();
    EXPECT_EQ(onvif_tdc_door_command(d->Door.token, ONVIF_DOOR_ACCESS), ONVIF_ERR_DoorFailure);
    EXPECT_EQ(d->DoorState.DoorMode, 1);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(AccessBackEnd, DoorsKeepTheirStateWhenReplaced)
{
    onvif_Door door{};
    EXPECT_EQ(onvif_tdc_CreateDoor(&door, nullptr), 0);
    // New doors go to the end of the list, so the third node is the one just created after the two
    // defaults.
    onvif_DoorNode *made = m().doors->next->next;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->DoorState.DoorMode, 0);

    onvif_DoorNode *d = m().doors;
    // Written straight into the node, so no command or event is involved. ModifyDoor must replace
    // only the Door part: Name changes, while mode 6 and the physical state survive.
    d->DoorState.DoorMode = 6;
    strcpy(door.token, d->Door.token);
    strcpy(door.Name, "Front");
    ASSERT_EQ(onvif_tdc_ModifyDoor(&door), 0);
    EXPECT_STREQ(d->Door.Name, "Front");
    EXPECT_EQ(d->DoorState.DoorMode, 6);
    EXPECT_EQ(d->DoorState.DoorPhysicalState, 2);

    const onvif_Door blank{};
    while (onvif_list_count(m().doors) < ONVIF_MAX_DOORS)
        ASSERT_EQ(onvif_tdc_CreateDoor(&blank, nullptr), 0);
    EXPECT_EQ(onvif_tdc_CreateDoor(&blank, nullptr), ONVIF_ERR_MaxDoors);
    // An unknown token would make Set add a door, so a full list refuses it just as it refuses
    // Create.
    strcpy(door.token, "brand-new");
    EXPECT_EQ(onvif_tdc_SetDoor(&door), ONVIF_ERR_MaxDoors);
}
