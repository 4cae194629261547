// PTZ and device IO back-ends on the default model: the events they raise,
// the relay's timed return (an old return never undoes a newer state) and
// the PTZ configuration a Set leaves behind.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "onvif/core/onvif_core.h"
#include "onvif/core/onvif_defaults.h"
#include "onvif/core/onvif_device.h"
#include "onvif/core/onvif_deviceio_be.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_ptz_be.h"

#include "event_log.h"

namespace {

using evlog::g_events;
using evlog::observe;

// Gives each test a freshly reset model, reset timers and an empty event log. The model, the
// timers and g_events are global, so without this a relay return or event left by one test would
// show up in the next.
class PtzDeviceIoBackEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        onvif_free_cfg();
        onvif_reset_cfg();
        onvif_timer_reset();
        onvif_init_ptz();
        onvif_init_device_io();
        // The log is emptied and the observer attached only after the init calls, so nothing
        // raised during set-up can end up in a test's expected list.
        g_events.clear();
        onvif_set_event_observer(observe);
    }
    void TearDown() override
    {
        // Detached first, so the resets below cannot write to the log.
        onvif_set_event_observer(nullptr);
        onvif_timer_reset();
        onvif_free_cfg();
        onvif_reset_cfg();
    }
};

} // namespace

TEST_F(PtzDeviceIoBackEnd, RelayReturnsOnceAndOnlyForItsLatestActivation)
{
    onvif_RelayOutputNode *r1 = g_onvif_cfg.model.relay_outputs;
    ASSERT_NE(r1, nullptr);
    onvif_RelayOutputNode *r2 = onvif_add_RelayOutput();
    ASSERT_NE(r2, nullptr);
    // Both relays start at 1, so the first set to 0 is a real change whatever the default state
    // was.
    r1->RelayLogicalState = r2->RelayLogicalState = 1;
    const std::string t1 = r1->RelayOutput.token, t2 = r2->RelayOutput.token;

    onvif_relay_set_state(r1, 0);
    onvif_relay_set_state(r1, 0);   // again before the return: the time starts anew, no second event
    onvif_relay_set_state(r2, 0);
    onvif_relay_set_state(r2, 1);   // set back by hand: its pending return is dropped
    // Four calls give three events: the repeat on r1 adds none. State 0 is reported as active,
    // state 1 as inactive.
    EXPECT_EQ(g_events, (std::vector<std::string>{"tns1:Device/Trigger/Relay|" + t1 + "|active",
                                                  "tns1:Device/Trigger/Relay|" + t2 + "|active",
                                                  "tns1:Device/Trigger/Relay|" + t2 + "|inactive"}));
    g_events.clear();
    onvif_relay_set_state(r2, 0);   // r2 active again: only this activation returns
    g_events.clear();

    // This is a real wait, one second past the return time, so both returns are due when the
    // timers are run by hand on the next line.
    sleep(ONVIF_RELAY_RETURN_SECS + 1);
    onvif_timer_process();
    EXPECT_EQ(r1->RelayLogicalState, 1);
    EXPECT_EQ(r2->RelayLogicalState, 1);
    // One event per relay, r1 first; the comparison is exact, so an extra return or a swapped
    // order fails.
    EXPECT_EQ(g_events, (std::vector<std::string>{"tns1:Device/Trigger/Relay|" + t1 + "|inactive",
                                                  "tns1:Device/Trigger/Relay|" + t2 + "|inactive"}));
}

TEST_F(PtzDeviceIoBackEnd, DigitalInputRaisesOnChangeOnly)
{
    onvif_DigitalInputNode *d = g_onvif_cfg.model.digital_inputs;
    ASSERT_NE(d, nullptr);
    d->DigitalInput.IdleState = 0;
    onvif_digital_input_set_idle(d, 1);
    onvif_digital_input_set_idle(d, 1);
    onvif_digital_input_set_idle(d, 0);
    const std::string t = d->DigitalInput.token;
    // Three calls give two events: 0 to 1 reports false, 1 to 1 nothing, 1 to 0 true. The reported
    // value is the inverse of the idle state.
    EXPECT_EQ(g_events, (std::vector<std::string>{"tns1:Device/Trigger/DigitalInput|" + t + "|false",
                                                  "tns1:Device/Trigger/DigitalInput|" + t + "|true"}));
}

TEST_F(PtzDeviceIoBackEnd, SetConfigurationMarksWhatItStoresAndRaisesOnSuccessOnly)
{
    onvif_PTZConfigurationNode *c = g_onvif_cfg.model.ptz_cfg;
    ASSERT_NE(c, nullptr);
    onvif_PTZConfiguration req;
    memset(&req, 0, sizeof(req));
    strcpy(req.token, c->Configuration.token);
    strcpy(req.NodeToken, c->Configuration.NodeToken);
    strcpy(req.Name, "Moved");
    req.flags = 0x2 | 0x20 | 0x80;
    // The two Set calls differ only in this timeout: 101 is refused and 5 accepted. The refusal
    // must come before anything is stored, so the name stays and no event is raised.
    req.DefaultPTZTimeout = 101;
    req.MoveRamp = 3;
    req.PresetTourRamp = 4;
    EXPECT_EQ(onvif_ptz_SetConfiguration(&req), ONVIF_ERR_PTZ_ConfigModify);
    EXPECT_STRNE(c->Configuration.Name, "Moved");
    EXPECT_TRUE(g_events.empty());

    req.DefaultPTZTimeout = 5;
    // Clears the three ramp bits (0x20, 0x40, 0x80) in the stored flags, so those found after the
    // Set come from the request: 0x20 and 0x80 make 0xA0, and 0x40 stays clear.
    c->Configuration.flags &= ~0xE0u;
    ASSERT_EQ(onvif_ptz_SetConfiguration(&req), 0);
    EXPECT_EQ(c->Configuration.flags & 0xE0u, 0xA0u) << "ramps given are marked, the one not given is not";
    EXPECT_EQ(c->Configuration.MoveRamp, 3);
    EXPECT_EQ(g_events, (std::vector<std::string>{"tns1:Media/ConfigurationChanged|" +
                                                  std::string(c->Configuration.token) + "|PTZ"}));
}

TEST_F(PtzDeviceIoBackEnd, MoveRangesAllowOneHundredthOfSlack)
{
    onvif_profile *p = onvif_add_profile(0);
    ASSERT_NE(p, nullptr);
    onvif_PTZVector v;
    memset(&v, 0, sizeof(v));
    v.flags = 0x1;
    // Against a limit of 1, this is 0.005 over and passes once the profile has a PTZ
    // configuration; 1.02 further down is 0.02 over and fails.
    v.PanTilt.x = 1.005f;
    EXPECT_EQ(onvif_ptz_check_move(p->token, ONVIF_PTZ_ABSOLUTE, &v), ONVIF_ERR_NoPTZProfile);
    p->ptz_cfg = g_onvif_cfg.model.ptz_cfg;
    EXPECT_EQ(onvif_ptz_check_move(p->token, ONVIF_PTZ_ABSOLUTE, &v), 0);
    v.PanTilt.x = 1.02f;
    EXPECT_EQ(onvif_ptz_check_move(p->token, ONVIF_PTZ_ABSOLUTE, &v), ONVIF_ERR_InvalidPosition);
    EXPECT_EQ(onvif_ptz_check_move(p->token, ONVIF_PTZ_RELATIVE, &v), ONVIF_ERR_InvalidTranslation);
    EXPECT_EQ(onvif_ptz_check_move(p->token, ONVIF_PTZ_CONTINUOUS, &v), ONVIF_ERR_InvalidVelocity);
    // The flags choose which part is checked. PanTilt.x is still 1.02, yet the relative move
    // passes, because only Zoom is looked at now. A zoom of -0.5 is refused as a position but
    // valid as a translation.
    v.flags = 0x2;
    v.Zoom.x = -0.5f;
    EXPECT_EQ(onvif_ptz_check_move(p->token, ONVIF_PTZ_ABSOLUTE, &v), ONVIF_ERR_InvalidPosition);
    EXPECT_EQ(onvif_ptz_check_move(p->token, ONVIF_PTZ_RELATIVE, &v), 0);
    EXPECT_EQ(onvif_ptz_check_move("nope", ONVIF_PTZ_RELATIVE, &v), ONVIF_ERR_NoProfile);
}
