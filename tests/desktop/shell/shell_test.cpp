// The desktop program as a whole, under a private Xvfb: single instance,
// start-up failures, the hidden host window, arguments and kill-on-exit.

#include "desktop_test.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

using oztest::DesktopInstall;
using oztest::XvfbServer;

namespace {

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

    XvfbServer xvfb_;
};

} // namespace

TEST_F(ShellTest, SecondStartEndsAtOnceWithZero)
{
    DesktopInstall install(DesktopInstall::Module::real);
    const QProcessEnvironment env = install.environment(xvfb_.display());
    QProcess first;
    start(first, install, env);
    // The first instance holds the lock once its log folder exists.
    ASSERT_TRUE(oztest::waitUntil([&] {
        return QDir(install.dataHome() + QStringLiteral("/com.quorvale/Quorvale Sentrim/Quorvale/Tavrix")).exists();
    })) << first.readAll().constData();

    const oztest::ProgramRun second = install.runToEnd(env, {}, std::chrono::seconds(5));
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(first.state(), QProcess::Running) << first.readAll().constData();

    first.kill();
    first.waitForFinished();
}
