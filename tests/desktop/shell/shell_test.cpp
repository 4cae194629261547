// The desktop program as a whole, under a private Xvfb: single instance,
// start-up failures, the hidden host window, arguments and kill-on-exit.

#include "shell/command_line.h"
#include "desktop_test.h"
#include "server_test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

using oztest::DesktopInstall;
using oztest::XvfbServer;

namespace {

const QString kSupportPath = QStringLiteral("/com.quorvale/Quorvale Sentrim/Quorvale/Tavrix");

class ShellTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(xvfb_.running()) << "Xvfb did not start"; }

    // Starts the program and leaves it running.
    void start(QProcess &p, const DesktopInstall &install, const QProcessEnvironment &env,
               const QStringList &args = {})
    {
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(install.program(), args);
        ASSERT_TRUE(p.waitForStarted(5000));
    }

    // Starts the stand-in module in `mode`; returns what it wrote to
    // FAKE_APP_OUT, or "" when it wrote nothing in time.
    QByteArray startFake(QProcess &p, const DesktopInstall &install, const QString &mode)
    {
        QProcessEnvironment env = install.environment(xvfb_.display());
        const QString out = install.folder() + QStringLiteral("/fake.out");
        env.insert(QStringLiteral("FAKE_APP_MODE"), mode);
        env.insert(QStringLiteral("FAKE_APP_OUT"), out);
        start(p, install, env);
        oztest::waitUntil([&] { return !oztest::readFile(out).isEmpty(); });
        return oztest::readFile(out);
    }

    static void stop(QProcess &p)
    {
        p.kill();
        p.waitForFinished();
    }

    // The crash.log entries, each "<date-time> <message>" (the first line).
    static QStringList crashEntries(const DesktopInstall &install)
    {
        const QRegularExpression entry(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3,6} (.+)$"));
        QStringList messages;
        for (const QString &line : QString::fromUtf8(oztest::readFile(install.crashLog())).split('\n')) {
            const auto m = entry.match(line);
            if (m.hasMatch())
                messages << m.captured(1);
        }
        return messages;
    }

    // xwininfo's report on the host window: "x,y wxh state". The window is
    // found by its class: Qt's client leader window, 1x1 and never mapped,
    // carries the application's name as its title too, and on some runs
    // comes first in the window tree.
    QString hostWindowInfo() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), xvfb_.display());
        const oztest::CommandOutput found = oztest::runCommand(
            QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("^quorvale-sentrim$")},
            std::chrono::seconds(10), env);
        const QList<QByteArray> ids = found.out.trimmed().split('\n');
        if (found.exitCode != 0 || ids.size() != 1 || ids.first().isEmpty())
            return QString();
        QProcess xwininfo;
        xwininfo.setProcessEnvironment(env);
        xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::fromLatin1(ids.first())});
        if (!xwininfo.waitForFinished(10000) || xwininfo.exitCode() != 0)
            return QString();
        const QString out = QString::fromUtf8(xwininfo.readAllStandardOutput());
        auto field = [&](const char *name) {
            const auto m = QRegularExpression(QLatin1String(name) + QStringLiteral(":\\s*(\\S+)")).match(out);
            return m.captured(1);
        };
        return QStringLiteral("%1,%2 %3x%4 %5")
            .arg(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                 field("Height"), field("Map State"));
    }

    XvfbServer xvfb_;
};

bool processGone(qint64 pid)
{
    // Gone, or a zombie waiting for a reaper that is not ours.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) == "Z";
}

} // namespace

TEST_F(ShellTest, SecondStartEndsAtOnceWithZero)
{
    DesktopInstall install(oztest::realModule());
    const QProcessEnvironment env = install.environment(xvfb_.display());
    QProcess first;
    start(first, install, env);
    // The module has run once its log folder exists.
    ASSERT_TRUE(oztest::waitUntil([&] { return QDir(install.dataHome() + kSupportPath).exists(); }))
        << first.readAll().constData();

    const oztest::ProgramRun second = install.runToEnd(env, {}, std::chrono::seconds(5));
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(first.state(), QProcess::Running) << first.readAll().constData();
    stop(first);

    // The lock went with the first instance.
    QProcess third;
    start(third, install, env);
    EXPECT_FALSE(third.waitForFinished(1500)) << third.readAll().constData();
    stop(third);
}

// A second start hands over to the running program, also while that one
// is still starting (its module has not taken handovers yet), and ends
// with 0 once it was heard.
TEST_F(ShellTest, SecondStartHandsOverToTheRunningProgramAndEnds)
{
    DesktopInstall install(QStringLiteral(OZ_FAKE_MODULE));
    QProcessEnvironment env = install.environment(xvfb_.display());
    const QString out = install.folder() + QStringLiteral("/fake.out");
    const QString args = install.folder() + QStringLiteral("/args.txt");
    env.insert(QStringLiteral("FAKE_APP_MODE"), QStringLiteral("activate"));
    env.insert(QStringLiteral("FAKE_APP_OUT"), out);
    env.insert(QStringLiteral("FAKE_APP_ARGS"), args);
    env.insert(QStringLiteral("FAKE_APP_DELAY_MS"), QStringLiteral("3000"));
    QProcess first;
    start(first, install, env);
    ASSERT_TRUE(oztest::waitUntil([&] { return QFile::exists(args); })) << first.readAll().constData();

    for (int n = 1; n <= 2; ++n) {
        const oztest::ProgramRun second = install.runToEnd(env, {}, std::chrono::seconds(20));
        EXPECT_TRUE(second.finished);
        EXPECT_EQ(second.exitCode, 0) << second.output.constData();
        const QByteArray expected = QByteArray("activated\n").repeated(n);
        EXPECT_TRUE(oztest::waitUntil([&] { return oztest::readFile(out) == expected; }))
            << oztest::readFile(out).constData();
    }
    EXPECT_EQ(first.state(), QProcess::Running) << first.readAll().constData();
    stop(first);
}

// Without $XDG_RUNTIME_DIR the lock is the user's own in the cache folder,
// so a second start still finds the first.
TEST_F(ShellTest, WithoutARuntimeFolderTheLockIsInTheCacheFolder)
{
    DesktopInstall install(QStringLiteral(OZ_FAKE_MODULE));
    QProcessEnvironment env = install.environment(xvfb_.display());
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), install.folder() + QStringLiteral("/cache"));
    const QString lock = install.folder() + QStringLiteral("/cache/quorvale-sentrim/Global_Tavrix_SingleInstance_Mutex.lock");
    QProcess first;
    start(first, install, env);
    const QString socket = QFileInfo(lock).path() + QStringLiteral("/Global_Tavrix_SingleInstance_Mutex.socket");
    ASSERT_TRUE(oztest::waitUntil([&] { return QFile::exists(lock) && QFile::exists(socket); }))
        << first.readAll().constData();
    EXPECT_EQ(QFileInfo(QFileInfo(lock).path()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    const oztest::ProgramRun second = install.runToEnd(env, {}, std::chrono::seconds(20));
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    stop(first);
}

TEST_F(ShellTest, StartUpFailuresEndTheProgramWithOne)
{
    // No module at all.
    DesktopInstall bare{QString()};
    const oztest::ProgramRun noModule = bare.runToEnd(bare.environment(xvfb_.display()));
    EXPECT_TRUE(noModule.finished);
    EXPECT_EQ(noModule.exitCode, 1) << noModule.output.constData();
    const QStringList bareEntries = crashEntries(bare);
    ASSERT_EQ(bareEntries.size(), 1);
    EXPECT_TRUE(bareEntries[0].startsWith(QStringLiteral("Desktop program start-up failed: cannot load the module")));

    // The real module failing in start-up (its data folder cannot be made)
    // ends the program instead of leaving it running invisibly.
    DesktopInstall install(oztest::realModule());
    QProcessEnvironment env = install.environment(xvfb_.display());
    oztest::writeFile(install.dataHome(), "a file where the data folder should be");
    const oztest::ProgramRun failed = install.runToEnd(env);
    EXPECT_TRUE(failed.finished);
    EXPECT_EQ(failed.exitCode, 1) << failed.output.constData();
    const QStringList entries = crashEntries(install);
    ASSERT_GE(entries.size(), 1);
    EXPECT_TRUE(entries[0].startsWith(QStringLiteral("PlatformError: FileSystemException: Cannot create folder")))
        << entries[0].toStdString();

    // The next start takes the lock and runs.
    QFile::remove(install.dataHome());
    QProcess next;
    start(next, install, env);
    EXPECT_FALSE(next.waitForFinished(1500)) << next.readAll().constData();
    stop(next);
}

TEST_F(ShellTest, HostWindowIsHiddenWithItsGeometryScaledByTheDpi)
{
    struct Case {
        int dpi;
        const char *expected;
    } cases[] = {
        {96, "10,10 1280x720 IsUnMapped"},
        {144, "15,15 1920x1080 IsUnMapped"},
    };
    DesktopInstall install(QStringLiteral(OZ_FAKE_MODULE));
    for (const Case &c : cases) {
        ASSERT_TRUE(xvfb_.setResource(QStringLiteral("Xft.dpi: %1").arg(c.dpi)));
        QProcess program;
        start(program, install, install.environment(xvfb_.display()));
        // The window is listed a moment before its size and place are set.
        QString info;
        oztest::waitUntil([&] {
            info = hostWindowInfo();
            return info == QLatin1String(c.expected);
        });
        EXPECT_EQ(info, QLatin1String(c.expected)) << c.dpi;
        EXPECT_EQ(program.state(), QProcess::Running);
        stop(program);
    }
}

TEST_F(ShellTest, ArgumentsAfterTheProgramNameReachTheModule)
{
    DesktopInstall install(QStringLiteral(OZ_FAKE_MODULE));
    QProcessEnvironment env = install.environment(xvfb_.display());
    const QString argsFile = install.folder() + QStringLiteral("/args.txt");
    env.insert(QStringLiteral("FAKE_APP_ARGS"), argsFile);
    QProcess program;
    // Qt's own options are handed over too.
    start(program, install, env, {QStringLiteral("--minimized"), QStringLiteral("two words"), QStringLiteral("-style"),
                                  QStringLiteral("fusion"), QStringLiteral("عربي")});
    // (The file exists a moment before its text is in it.)
    const QString expected = QStringLiteral("--minimized\ntwo words\n-style\nfusion\nعربي");
    EXPECT_TRUE(oztest::waitUntil([&] { return QString::fromUtf8(oztest::readFile(argsFile)) == expected; }))
        << oztest::readFile(argsFile).constData() << program.readAll().constData();
    stop(program);
}

TEST(ShellCommandLine, InvalidUtf8BecomesEmptyText)
{
    char name[] = "quorvale-sentrim";
    char good[] = "--minimized";
    char arabic[] = "\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a";
    char bad[] = "ab\xff\xfe";
    char cut[] = "\xd8";   // a sequence cut short
    char *argv[] = {name, good, arabic, bad, cut};
    EXPECT_EQ(collectCommandLineArgs(5, argv),
              QStringList({QStringLiteral("--minimized"), QStringLiteral("عربي"), QString(), QString()}));
    EXPECT_EQ(collectCommandLineArgs(1, argv), QStringList());
}

TEST_F(ShellTest, KillNineEndsTheChildren)
{
    DesktopInstall install(QStringLiteral(OZ_FAKE_MODULE));
    QProcess program;
    const qint64 child = startFake(program, install, QStringLiteral("child")).toLongLong();
    ASSERT_GT(child, 0) << program.readAll().constData();
    EXPECT_FALSE(processGone(child));

    ::kill((pid_t)program.processId(), SIGKILL);
    program.waitForFinished();
    EXPECT_TRUE(oztest::waitUntil([&] { return processGone(child); }, std::chrono::seconds(5)));
    if (!processGone(child))
        ::kill((pid_t)child, SIGKILL);
}

TEST_F(ShellTest, UncaughtErrorsAreLoggedOncePerTypeAndTheProgramGoesOn)
{
    DesktopInstall install(QStringLiteral(OZ_FAKE_MODULE));
    QProcess program;
    ASSERT_EQ(startFake(program, install, QStringLiteral("throw")), "done") << program.readAll().constData();
    EXPECT_EQ(program.state(), QProcess::Running);
    const QStringList entries = crashEntries(install);
    ASSERT_EQ(entries.size(), 2) << oztest::readFile(install.crashLog()).constData();
    EXPECT_EQ(entries[0], QStringLiteral("PlatformError: StateError: first"));
    EXPECT_EQ(entries[1], QStringLiteral("PlatformError: third"));
    stop(program);
}
