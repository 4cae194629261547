// The inactivity timer's states, on a clock the test moves by hand.

#include "services/inactivity_service.h"

#include "fake_screen_clock.h"

#include <gtest/gtest.h>

using app::InactivityService;
using namespace std::chrono_literals;

namespace {

class InactivityTest : public testing::Test {
protected:
    void SetUp() override
    {
        service_.setOnTimeout([this] {
            ++timeouts_;
            if (accept_)
                service_.markInactivityFired();
        });
    }
    // The service's state by the table's names.
    QString state() const
    {
        if (!service_.isArmed())
            return QStringLiteral("off");
        if (service_.isFired())
            return QStringLiteral("fired");
        return service_.isCounting() ? QStringLiteral("counting") : QStringLiteral("waiting");
    }

    screentest::FakeClock clock_;
    InactivityService service_;
    int timeouts_ = 0;
    bool accept_ = true;
};

} // namespace

TEST_F(InactivityTest, FollowsTheStateTable)
{
    EXPECT_EQ(state(), "off");
    clock_.advance(60s);
    EXPECT_EQ(timeouts_, 0);
    service_.onUserActivity();   // off: activity arms nothing
    EXPECT_EQ(state(), "off");

    service_.startInactivityTimer();
    EXPECT_EQ(state(), "counting");
    clock_.advance(34s);
    service_.onUserActivity();   // counting anew from 35 s
    clock_.advance(34s);
    EXPECT_EQ(timeouts_, 0);
    clock_.advance(1s);
    EXPECT_EQ(timeouts_, 1);
    EXPECT_EQ(state(), "fired");

    service_.onUserActivity();   // fired: activity no longer counts
    clock_.advance(100s);
    EXPECT_EQ(timeouts_, 1);
    service_.resumeInactivityTimer();
    EXPECT_EQ(state(), "counting");
    clock_.advance(35s);
    EXPECT_EQ(timeouts_, 2);

    service_.stopInactivityTimer();   // the window went to the tray
    EXPECT_EQ(state(), "off");
    service_.resumeInactivityTimer();   // not armed: nothing counts
    clock_.advance(100s);
    EXPECT_EQ(timeouts_, 2);
}

TEST_F(InactivityTest, RefusedTimeOutWaitsForTheNextActivity)
{
    accept_ = false;   // the shell refuses (wizard shown)
    service_.startInactivityTimer();
    clock_.advance(35s);
    EXPECT_EQ(timeouts_, 1);
    EXPECT_EQ(state(), "waiting");
    clock_.advance(100s);
    EXPECT_EQ(timeouts_, 1);
    service_.onUserActivity();
    EXPECT_EQ(state(), "counting");
    clock_.advance(35s);
    EXPECT_EQ(timeouts_, 2);
}

TEST_F(InactivityTest, StopAndDisposeCancelTheRunningTimer)
{
    service_.startInactivityTimer();
    clock_.advance(20s);
    service_.stopInactivityTimer();
    clock_.advance(60s);
    EXPECT_EQ(timeouts_, 0);
    service_.startInactivityTimer();
    service_.dispose();
    clock_.advance(60s);
    EXPECT_EQ(timeouts_, 0);
    EXPECT_EQ(clock_.pending(), 0);
}

// Behind the lock screen no period runs, whatever arms or restarts it;
// the end of the lock gives a fresh one, and a fired countdown is left to
// its cancel.
TEST_F(InactivityTest, NoPeriodRunsWhileSuspendedAndTheEndOfItStartsAFreshOne)
{
    service_.startInactivityTimer();
    clock_.advance(30s);
    service_.setSuspended(true);
    EXPECT_FALSE(service_.isCounting());
    service_.startInactivityTimer();   // the tray opened the window
    service_.onUserActivity();
    clock_.advance(300s);
    EXPECT_EQ(timeouts_, 0);
    EXPECT_TRUE(service_.isArmed());

    service_.setSuspended(false);
    clock_.advance(34s);
    EXPECT_EQ(timeouts_, 0);
    clock_.advance(1s);
    EXPECT_EQ(timeouts_, 1);

    // Fired, then locked and unlocked: still the countdown's.
    service_.setSuspended(true);
    service_.setSuspended(false);
    clock_.advance(100s);
    EXPECT_EQ(timeouts_, 1);
    EXPECT_EQ(state(), "fired");

    // Disarmed while locked: unlocking arms nothing.
    service_.stopInactivityTimer();
    service_.setSuspended(true);
    service_.setSuspended(false);
    clock_.advance(100s);
    EXPECT_EQ(state(), "off");
    EXPECT_EQ(timeouts_, 1);
}
