// The screen tests leave no folder behind, even when a test fails.

#include "services/password_service.h"

#include "desktop_test.h"
#include "screen_test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Run only by the test below, in a program of its own: it fills every folder
// the screen tests share or own, then fails.
class FailingScreenTest : public oztest::ScreenTest {};

TEST_F(FailingScreenTest, DISABLED_FailsAfterFillingItsFolders)
{
    app::PasswordService::instance().setPassword(QStringLiteral("Secret-1"));
    oztest::writeFile(appDataFolder() + QStringLiteral("/user_info.json"), "{}");
    setToolFile(QStringLiteral("links"), "[]");
    oztest::writeFile(configHome() + QStringLiteral("/file"), "x");
    ADD_FAILURE() << "fails on purpose";
}

// The test program runs the failing test with temporary folders of its own:
// they are empty once it ends.
TEST(ScreenTestFolders, NoneLeftAfterAFailedTest)
{
    QTemporaryDir base;
    const QString tmp = base.filePath(QStringLiteral("tmp"));
    const QString runtime = base.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(tmp) && QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_also_run_disabled_tests"),
                   QStringLiteral("--gtest_filter=FailingScreenTest.DISABLED_FailsAfterFillingItsFolders")});
    ASSERT_TRUE(program.waitForFinished(60000));
    const QByteArray output = program.readAll();
    ASSERT_EQ(program.exitCode(), 1) << output.constData();
    ASSERT_TRUE(output.contains("fails on purpose")) << output.constData();
    const QStringList left = QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_EQ(left.join(QStringLiteral(", ")).toStdString(), "");
}

} // namespace
