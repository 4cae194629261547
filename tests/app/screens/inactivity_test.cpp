// The inactivity timer's states and the minimise countdown, on a clock the
// test moves by hand.

#include "screens/inactivity_service.h"
#include "screens/minimize_countdown.h"

#include "screen_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using app::InactivityService;
using namespace std::chrono_literals;

namespace {

class InactivityTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Plays the part of the shell. Accepting a time-out means calling markInactivityFired from
        // within the callback; with accept_ false the time-out is only counted, and the service is
        // left unfired.
        service_.setOnTimeout([this] {
            ++timeouts_;
            if (accept_)
                service_.markInactivityFired();
        });
    }
    // The service's state by the table's names.
    QString state() const
    {
        // The order of these checks matters: off wins over the rest, then fired. Waiting is what
        // remains, an armed service that has neither fired nor is counting.
        if (!service_.isArmed())
            return QStringLiteral("off");
        if (service_.isFired())
            return QStringLiteral("fired");
        return service_.isCounting() ? QStringLiteral("counting") : QStringLiteral("waiting");
    }

    // Declared before the service, so the clock is in place when the service is built and is
    // destroyed after it.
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
    // One second short of the 35 second limit. The activity restarts the count, so after another
    // 34 seconds, 68 in all, nothing has fired; one second more completes 35 since the activity.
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
    // Resuming is what leaves the fired state, and it starts a full new 35 seconds rather than
    // firing at once for the 100 that have passed.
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
    // A refused time-out is not retried by itself, however long the idle time; only the next
    // activity starts the count again.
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
    // Only 15 seconds were left when the timer was stopped, so 60 would reveal a count that was
    // still running.
    clock_.advance(60s);
    EXPECT_EQ(timeouts_, 0);
    service_.startInactivityTimer();
    service_.dispose();
    clock_.advance(60s);
    EXPECT_EQ(timeouts_, 0);
    // Beyond not firing, dispose must leave nothing scheduled on the clock.
    EXPECT_EQ(clock_.pending(), 0);
}

namespace {

// A countdown of 10 over an 800 x 600 view, counting its two outcomes.
class MinimizeCountdownTest : public testing::Test {
protected:
    void SetUp() override
    {
        view.resize(800, 600);
        // The first callback is for running out and the second for cancelling. Each has its own
        // counter, so a test can tell which one ran and how often.
        countdown = new app::MinimizeCountdown(10, [this] { ++completed; }, [this] { ++cancelled; }, &view);
        view.show();
    }

    screentest::FakeClock clock;
    QWidget view;
    app::MinimizeCountdown *countdown = nullptr;
    int completed = 0;
    int cancelled = 0;
};

} // namespace

TEST_F(MinimizeCountdownTest, CountsDownTurnsRedAtThreeAndEndsTenSecondsAfterItAppeared)
{
    // Arabic and right to left whatever the language.
    EXPECT_EQ(countdown->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(countdown->cancelButton()->text(), QStringLiteral("أنا هنا - إلغاء"));
    // The countdown must cover the whole view, which was sized before the countdown was created.
    EXPECT_EQ(countdown->geometry(), view.rect());

    QStringList shown;
    QList<bool> red;
    // Each pass samples before it moves the clock, so "10" is read at 0 seconds and "1" at 9. The
    // tenth advance then ends the countdown, and zero is never sampled.
    for (int second = 0; second < 10; ++second) {
        shown << countdown->figures()->text();
        // The colour is read from the style sheet. The samples at positions 7, 8 and 9 are the
        // figures 3, 2 and 1, so red starts exactly at three.
        red << countdown->figures()->styleSheet().contains(QStringLiteral("#D32F2F"));
        clock.advance(1s);
    }
    EXPECT_EQ(shown, QStringList({"10", "9", "8", "7", "6", "5", "4", "3", "2", "1"}));
    EXPECT_EQ(red, QList<bool>({false, false, false, false, false, false, false, true, true, true}));
    EXPECT_EQ(completed, 1);
    // Moves past the end to show that completion is reported once and that no tick follows it.
    clock.advance(5s);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(cancelled, 0);
}

TEST_F(MinimizeCountdownTest, ButtonCancelsAndStopsTheTicks)
{
    clock.advance(4s);
    // A click on the backdrop does nothing.
    QTest::mouseClick(countdown, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(cancelled, 0);
    QTest::mouseClick(countdown->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancelled, 1);
    // This brings the clock to 24 seconds, well past the ten at which an uncancelled countdown
    // would have completed.
    clock.advance(20s);
    EXPECT_EQ(completed, 0);
}
