/*
 * Drives the error hooks with a hand-set clock and a list that collects the written messages.
 * Platform errors are limited by type and time, while UI errors skip that limit; an uncaught
 * exception takes one of these two paths depending on the object that received the event. The last
 * test checks the timestamp formatter on its own.
 */
#include "services/error_hooks.h"
#include "services/side_log.h"
#include "services/app_exception.h"

#include <QObject>
#include <QRegularExpression>
#include <QWidget>

#include <gtest/gtest.h>

#include <ctime>

using app::ErrorHooks;
using namespace std::chrono;

namespace {

struct HooksFixture {
    // Both lambdas capture this, so a copied or moved fixture would still use the old object's
    // clock and list.
    steady_clock::time_point now{};
    QStringList written;
    ErrorHooks hooks{[this] { return now; }, [this](const QString &m) { written.append(m); }};
};

} // namespace

TEST(ErrorHooks, PlatformErrorsAreWrittenOncePerMinutePerType)
{
    HooksFixture f;
    struct Step {
        int atSeconds;
        const char *type;
        bool written;
    } steps[] = {
        {0, "StateError", true},
        {59, "StateError", false},     // less than a minute after the written one
        {30, "FormatException", true}, // another type has its own minute
        {60, "StateError", true},      // 60 s after the written one
        {119, "StateError", false},
        {120, "StateError", true},
    };
    // One hooks object serves all steps, so their order matters. The dropped report at 59 s must
    // not restart the minute, or the one at 60 s would be lost; 119 s is 59 s after that one and
    // still dropped. The call returns true for dropped reports too.
    for (const Step &s : steps) {
        f.now = steady_clock::time_point(seconds(s.atSeconds));
        const qsizetype before = f.written.size();
        EXPECT_TRUE(f.hooks.onPlatformError(QLatin1String(s.type), QStringLiteral("boom"), QStringLiteral("#0 f")));
        EXPECT_EQ(f.written.size() - before, s.written ? 1 : 0) << s.atSeconds << " " << s.type;
    }
    EXPECT_EQ(f.written.first(), QStringLiteral("PlatformError: boom\n#0 f"));
}

TEST(ErrorHooks, UiErrorsAreAllWritten)
{
    HooksFixture f;
    f.hooks.onUiError(QStringLiteral("Label"), QStringLiteral("bad paint"), QStringLiteral("#0 paint"));
    f.hooks.onUiError(QStringLiteral("Label"), QStringLiteral("bad paint"), QStringLiteral("#0 paint"));
    EXPECT_EQ(f.written, QStringList(2, QStringLiteral("Label: bad paint\n#0 paint")));
}

TEST(ErrorHooks, UncaughtErrorsAreSortedByReceiver)
{
    HooksFixture f;
    QObject timerOwner;
    QWidget widget;
    auto error = std::make_exception_ptr(app::StateError(QStringLiteral("not ready")));
    f.hooks.handleUncaught(&timerOwner, error);
    f.hooks.handleUncaught(&timerOwner, error);   // same type within the minute
    // A widget as receiver takes the UI path, so this message lacks the PlatformError prefix.
    f.hooks.handleUncaught(&widget, std::make_exception_ptr(std::runtime_error("in paint")));
    ASSERT_EQ(f.written.size(), 2);
    EXPECT_TRUE(f.written[0].startsWith(QStringLiteral("PlatformError: StateError: not ready\n")));
    EXPECT_TRUE(f.written[1].contains(QStringLiteral(": in paint\n")));
    EXPECT_FALSE(f.written[1].startsWith(QStringLiteral("PlatformError")));

    EXPECT_EQ(ErrorHooks::errorTypeName(error), QStringLiteral("StateError"));
    EXPECT_EQ(ErrorHooks::errorTypeName(std::make_exception_ptr(std::out_of_range("x"))),
              QStringLiteral("std::out_of_range"));
    EXPECT_EQ(ErrorHooks::errorTypeName(std::make_exception_ptr(42)), QStringLiteral("UnknownError"));
}

TEST(SideLog, TimestampShowsMicrosecondsOnlyWhenThereAreAny)
{
    struct tm tm = {};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 14;
    tm.tm_hour = 14;
    tm.tm_min = 18;
    tm.tm_sec = 15;
    // With -1, mktime works out daylight saving itself. The fields are local time, as the expected
    // texts are.
    tm.tm_isdst = -1;
    const auto base = system_clock::from_time_t(std::mktime(&tm));
    struct Case {
        microseconds offset;
        const char *text;
    } cases[] = {
        {microseconds(123000), "2026-12-14T14:18:15.123"},
        {microseconds(123456), "2026-12-14T14:18:15.123456"},
        {microseconds(0), "2026-12-14T14:18:15.000"},
        {microseconds(7), "2026-12-14T14:18:15.000007"},
    };
    // 123456 µs leaves 456 past the whole milliseconds, so six digits appear; 123000 and 0 leave
    // nothing and stop at three.
    for (const Case &c : cases)
        EXPECT_EQ(app::formatLogTimestamp(base + c.offset), QLatin1String(c.text));
}
