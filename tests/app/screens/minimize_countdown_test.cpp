// The minimise countdown, on a clock the test moves by hand.

#include "screens/minimize_countdown.h"
#include "services/language.h"

#include "screen_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A countdown of 10 over an 800 x 600 view, counting its two outcomes.
class MinimizeCountdownTest : public testing::Test {
protected:
    void SetUp() override
    {
        view.resize(800, 600);
        app::setAppLocalizations(&view, app::AppLocalizations::english());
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
    // In the language and direction of the view's scope.
    EXPECT_EQ(countdown->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(countdown->cancelButton()->text(), QStringLiteral("I'm here - Cancel"));
    EXPECT_EQ(countdown->geometry(), view.rect());

    QStringList shown;
    QList<bool> red;
    for (int second = 0; second < 10; ++second) {
        shown << countdown->figures()->text();
        red << countdown->figures()->styleSheet().contains(QStringLiteral("#D32F2F"));
        clock.advance(1s);
    }
    EXPECT_EQ(shown, QStringList({"10", "9", "8", "7", "6", "5", "4", "3", "2", "1"}));
    EXPECT_EQ(red, QList<bool>({false, false, false, false, false, false, false, true, true, true}));
    EXPECT_EQ(completed, 1);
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
    clock.advance(20s);
    EXPECT_EQ(completed, 0);
}
