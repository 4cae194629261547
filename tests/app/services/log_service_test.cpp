/*
 * Checks the application log end to end: the format of a line, the failure of calls made before
 * initialize(), the cycle of writing, reading and clearing, and the rotation of an oversized log
 * at start. The fixture points XDG_DATA_HOME at a temporary directory before the test body runs,
 * so the log path falls inside it and the tests can look at the files directly. A test that needs
 * a service makes a local LogService, which starts out uninitialized.
 */
#include "services/app_exception.h"
#include "services/log_service.h"

#include "desktop_test.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using app::LogLevel;
using app::LogService;

namespace {

// A private XDG data home, so appSupportFolder() lands in a fresh folder.
class LogServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Read before the override, because TearDown() needs the earlier value to put back for
        // later tests in the same process.
        oldDataHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dir_.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", oldDataHome_); }
    QString supportFolder() const
    {
        // Has to agree with the path the service builds itself; the rotation test plants its files
        // here before a service exists.
        return dir_.path() + QStringLiteral("/com.quorvale/Quorvale Sentrim/Quorvale/Tavrix");
    }

    QTemporaryDir dir_;
    QByteArray oldDataHome_;
};

} // namespace

TEST_F(LogServiceTest, LinesCarryTimeLevelAndMessage)
{
    // The logs page reads lines back with this pattern.
    const QRegularExpression page(QStringLiteral("^\\[([^\\]]+)\\]\\s+(\\w+)\\s+(.*)$"));
    // Takes three fraction digits or six, so both .123 and .123456 pass.
    const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}(\\d{3})?$"));
    // The level is padded to eight characters so that messages line up: INFO gets four spaces,
    // ERROR three and WARNING one.
    struct Case {
        LogLevel level;
        const char *prefix;
    } cases[] = {
        {LogLevel::info, "INFO    "},
        {LogLevel::error, "ERROR   "},
        {LogLevel::warning, "WARNING "},
    };
    for (const Case &c : cases) {
        const QString line = LogService::formatLogLine(c.level, QStringLiteral("[ProcessManager] started"));
        // The message has a bracketed tag of its own, but indexOf() finds the earlier bracket,
        // which ends the time.
        const int close = line.indexOf(QStringLiteral("] "));
        ASSERT_GT(close, 0) << line.toStdString();
        EXPECT_TRUE(stamp.match(line.mid(1, close - 1)).hasMatch()) << line.toStdString();
        EXPECT_EQ(line.mid(close + 2).toStdString(),
                  std::string(c.prefix) + "[ProcessManager] started");
        const auto m = page.match(line);
        ASSERT_TRUE(m.hasMatch());
        EXPECT_EQ(m.captured(2), app::logLevelName(c.level));
        EXPECT_EQ(m.captured(3), QStringLiteral("[ProcessManager] started"));
    }
}

TEST_F(LogServiceTest, OperationsBeforeInitializeFail)
{
    LogService log;
    const std::string expected = "StateError: LogService not initialized. Call initialize() first.";
    try {
        log.writeLogLine(LogLevel::info, QStringLiteral("x"));
        FAIL() << "writeLogLine did not fail";
    } catch (const app::StateError &e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_THROW(log.readLog(), app::StateError);
    EXPECT_THROW(log.clearLog(), app::StateError);
    app::logQuietly(LogLevel::info, QStringLiteral("swallowed"));   // never throws
}

TEST_F(LogServiceTest, WritesReadsAndClears)
{
    LogService log;
    log.initialize();
    EXPECT_EQ(log.logFilePath(), supportFolder() + QStringLiteral("/tavrix.log"));
    EXPECT_EQ(log.readLog(), QString());

    log.clearLog();   // no log yet: nothing is created
    EXPECT_FALSE(QFile::exists(log.logFilePath()));

    log.writeLogLine(LogLevel::info, QStringLiteral("first"));
    log.writeLogLine(LogLevel::error, QStringLiteral("zweite ثانية"));
    const QStringList lines = log.readLog().split('\n');
    // Each line ends in a newline, so two lines split into three parts, the last one empty.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] INFO    first")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] ERROR   zweite ثانية")));
    EXPECT_EQ(lines[2], QString());

    log.clearLog();
    // Clearing an existing log empties the file and keeps it.
    EXPECT_TRUE(QFile::exists(log.logFilePath()));
    EXPECT_EQ(log.readLog(), QString());
}

TEST_F(LogServiceTest, RotatesOnlyPastFiveMebibytesAtStart)
{
    struct Case {
        qint64 size;
        bool withOld;
        bool rotated;
    } cases[] = {
        {LogService::kRotateSize, false, false},
        {LogService::kRotateSize + 1, false, true},
        {LogService::kRotateSize + 1, true, true},   // replaces the old one
    };
    for (const Case &c : cases) {
        // Removes what the previous case left, so an .old file exists beforehand only where
        // withOld asks for one.
        QDir(supportFolder()).removeRecursively();
        QDir().mkpath(supportFolder());
        const QString current = supportFolder() + QStringLiteral("/tavrix.log");
        const QString old = current + QStringLiteral(".old");
        oztest::writeFile(current, QByteArray(c.size, 'x'));
        if (c.withOld)
            oztest::writeFile(old, "older");

        LogService log;
        log.initialize();
        if (c.rotated) {
            // Rotation moves the file away without starting a new one; the next write creates it.
            EXPECT_FALSE(QFile::exists(current));
            EXPECT_EQ(QFileInfo(old).size(), c.size);
            log.writeLogLine(LogLevel::info, QStringLiteral("fresh"));
            EXPECT_TRUE(log.readLog().endsWith(QStringLiteral("INFO    fresh\n")));
        } else {
            EXPECT_EQ(QFileInfo(current).size(), c.size);
            EXPECT_FALSE(QFile::exists(old));
        }
    }
}
