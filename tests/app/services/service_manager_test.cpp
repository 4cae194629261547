// The service manager and the streaming state in service mode, against a
// stand-in systemctl on PATH that keeps the unit's state in a file.

#include "platform/user_units.h"
#include "services/process_manager.h"
#include "services/service_manager.h"
#include "services/streaming_state.h"

#include "desktop_test.h"
#include "server_test_env.h"
#include "oz_time.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>

using app::ServiceEvent;
using app::ServiceEventType;
using app::ServiceManager;
using app::ServiceStatus;
using app::StreamingState;
using app::StreamingStatus;
using oztest::waitForCondition;

namespace {

// Answers "systemctl --user show|start|stop TavrixService.service" and
// "systemctl --user daemon-reload" from the files in $FAKE_SYSTEMCTL_DIR:
// state (ActiveState), status (ExecMainStatus), missing (no unit), denied
// (start refused), slow (show takes a second), lagging (show of a
// service that is not active answers a second after it looked), nobus (no user manager, as
// systemctl says it), dies (the server ends with 1 before the start
// returns), fades (it ends with 1 once it was seen running); calls logs
// each call.
const char kFakeSystemctl[] = R"SH(#!/bin/sh
d="$FAKE_SYSTEMCTL_DIR"
echo "$*" >> "$d/calls"
if [ -f "$d/nobus" ]; then echo "Failed to connect to bus: No medium found" >&2; exit 1; fi
[ "$*" = "--user daemon-reload" ] && exit 0
[ "$1" = "--user" ] && [ "$3" = "TavrixService.service" ] || exit 64
case "$2" in
show)
  [ -f "$d/slow" ] && sleep 1
  if [ -f "$d/missing" ]; then echo "LoadState=not-found"; echo "ActiveState=inactive"; exit 0; fi
  s=$(cat "$d/state")
  echo "LoadState=loaded"; echo "ActiveState=$s"; echo "ExecMainStatus=$(cat "$d/status" 2>/dev/null || echo 0)"
  [ -f "$d/lagging" ] && [ "$s" != active ] && sleep 1
  if [ -f "$d/fades" ] && [ "$s" = active ]; then echo failed > "$d/state"; echo 1 > "$d/status"; fi ;;
start)
  if [ -f "$d/denied" ]; then echo "Failed to start TavrixService.service: Access denied" >&2; exit 4; fi
  if [ -f "$d/dies" ]; then echo failed > "$d/state"; echo 1 > "$d/status"; exit 0; fi
  echo active > "$d/state" ;;
stop) echo inactive > "$d/state" ;;
*) exit 1 ;;
esac
)SH";

class ServiceManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        oldPath_ = qgetenv("PATH");
        oztest::writeFile(dir_.path() + QStringLiteral("/systemctl"), kFakeSystemctl);
        ::chmod(QFile::encodeName(dir_.path() + QStringLiteral("/systemctl")).constData(), 0755);
        qputenv("PATH", dir_.path().toLocal8Bit() + ':' + oldPath_);
        qputenv("FAKE_SYSTEMCTL_DIR", dir_.path().toLocal8Bit());
        setState("inactive");
        manager_.initialize(QString());
        manager_.setMonitorInterval(std::chrono::milliseconds(200));
        manager_.setRestartDelay(std::chrono::milliseconds(300));
        QObject::connect(&manager_, &ServiceManager::serviceEvent, [this](const ServiceEvent &e) { events_.append(e); });
        state_.attachManagers(nullptr, false, nullptr, &manager_, [] { return QStringLiteral("windowsService"); });
        QObject::connect(&state_, &StreamingState::statusChanged, [this](StreamingStatus s) { statuses_.append(s); });
    }
    void TearDown() override
    {
        manager_.disposeServiceManager();
        qputenv("PATH", oldPath_);
    }
    void setState(const QByteArray &state) { oztest::writeFile(dir_.path() + QStringLiteral("/state"), state + '\n'); }
    void flag(const char *name) { oztest::writeFile(dir_.path() + '/' + QLatin1String(name), ""); }
    QByteArray state() const { return oztest::readFile(dir_.path() + QStringLiteral("/state")).trimmed(); }
    int count(ServiceEventType type) const
    {
        return (int)std::count_if(events_.begin(), events_.end(), [type](const ServiceEvent &e) { return e.type == type; });
    }
    QStringList eventTexts() const
    {
        QStringList texts;
        for (const ServiceEvent &e : events_)
            texts << e.toString();
        return texts;
    }
    // Only a change from running to stopped between two polls is a crash:
    // a poll must have seen the service running first.
    bool crashAndRecover(int attempt)
    {
        if (!waitForCondition([&] { return manager_.lastStatus() == ServiceStatus::running; }))
            return false;
        setState("inactive");
        return waitForCondition([&] { return count(ServiceEventType::crashed) == attempt; }) &&
               (attempt > ServiceManager::kMaxRestartAttempts ||
                waitForCondition([&] { return count(ServiceEventType::restartSucceeded) == attempt; }));
    }

    oztest::PrivateUserFolders folders_;
    QTemporaryDir dir_;
    QByteArray oldPath_;
    ServiceManager manager_;
    StreamingState state_;
    QList<ServiceEvent> events_;
    QList<StreamingStatus> statuses_;
};

} // namespace

// A poll that looked at the service before a restart brought it back, and
// answers after, speaks of the service as it was: it is no second crash.
TEST_F(ServiceManagerTest, APollOlderThanTheRestartIsNotASecondCrash)
{
    state_.startStreaming();
    ASSERT_TRUE(waitForCondition([&] { return state_.status() == StreamingStatus::streaming; }))
        << state_.errorMessage().toStdString();
    flag("lagging");
    ASSERT_TRUE(crashAndRecover(1));
    // The polls asked while the service was down answer a second late.
    QTest::qWait(int(oztest::scaled(std::chrono::milliseconds(2500)).count()));
    EXPECT_EQ(count(ServiceEventType::crashed), 1) << eventTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(count(ServiceEventType::restartInitiated), 1);
    EXPECT_EQ(state(), "active");
}

TEST_F(ServiceManagerTest, CrashesAreRestartedThreeTimesPerStartOfMonitoring)
{
    state_.startStreaming();
    ASSERT_TRUE(waitForCondition([&] { return state_.status() == StreamingStatus::streaming; }))
        << state_.errorMessage().toStdString();
    EXPECT_EQ(state(), "active");
    EXPECT_TRUE(manager_.isMonitoring());

    ASSERT_TRUE(crashAndRecover(1));
    EXPECT_EQ(state(), "active");
    EXPECT_EQ(eventTexts(), (QStringList{QStringLiteral("ServiceEvent: monitoringStarted"),
                                         QStringLiteral("ServiceEvent: crashed - Service terminated unexpectedly"),
                                         QStringLiteral("ServiceEvent: restartInitiated (attempt 1) - Attempting restart"),
                                         QStringLiteral("ServiceEvent: restartSucceeded (attempt 1) - Restart successful")}));
    ASSERT_TRUE(waitForCondition([&] { return state_.status() == StreamingStatus::streaming; }));
    EXPECT_TRUE(statuses_.contains(StreamingStatus::error));
    // The restart was told while under way, and once it had succeeded.
    EXPECT_EQ(state_.restartLimit(), 3);
    EXPECT_EQ(state_.restartAttempt(), 0);
    EXPECT_TRUE(state_.restartedAfterCrash());

    ASSERT_TRUE(crashAndRecover(2));
    ASSERT_TRUE(crashAndRecover(3));
    ASSERT_TRUE(crashAndRecover(4));
    ASSERT_TRUE(waitForCondition([&] { return count(ServiceEventType::maxRestartsReached) == 1; }));
    EXPECT_EQ(events_.last().toString(),
              QStringLiteral("ServiceEvent: maxRestartsReached (attempt 3) - Maximum restart attempts reached"));
    EXPECT_EQ(state_.status(), StreamingStatus::error);
    EXPECT_EQ(state_.errorMessage(), QStringLiteral("Maximum restart attempts reached"));

    // A new start of streaming has three restarts again; a requested stop
    // is no crash.
    state_.stopStreaming();
    ASSERT_TRUE(waitForCondition([&] { return state_.status() == StreamingStatus::stopped; }));
    state_.startStreaming();
    ASSERT_TRUE(waitForCondition([&] { return state_.status() == StreamingStatus::streaming; }));
    EXPECT_EQ(manager_.restartAttempts(), 0);
    const int crashes = count(ServiceEventType::crashed);
    state_.stopStreaming();
    ASSERT_TRUE(waitForCondition([&] { return state_.status() == StreamingStatus::stopped; }));
    QTest::qWait(600);
    EXPECT_EQ(count(ServiceEventType::crashed), crashes);
    EXPECT_EQ(state(), "inactive");
    EXPECT_EQ(events_.last().type, ServiceEventType::monitoringStopped);
}

TEST_F(ServiceManagerTest, StartFailuresEndInAnErrorStatus)
{
    struct Case {
        const char *flag;
        const char *text;
        bool adminRights;
    } cases[] = {
        {"missing", "ServiceException: Service is not installed", false},
        {"denied", "ServiceException: Administrator privileges required to start service", true},
    };
    for (const Case &c : cases) {
        flag(c.flag);
        std::exception_ptr error;
        bool done = false;
        manager_.startService([&](std::exception_ptr e) {
            error = e;
            done = true;
        });
        ASSERT_TRUE(waitForCondition([&] { return done; }));
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const app::AdminRightsRequiredException &e) {
            EXPECT_TRUE(c.adminRights);
            EXPECT_EQ(e.text(), QLatin1String(c.text));
        } catch (const app::ServiceException &e) {
            EXPECT_FALSE(c.adminRights);
            EXPECT_EQ(e.text(), QLatin1String(c.text));
        }
        statuses_.clear();
        state_.startStreaming();
        ASSERT_TRUE(waitForCondition([&] { return !statuses_.isEmpty(); }));
        EXPECT_EQ(state_.status(), StreamingStatus::error);
        EXPECT_EQ(state_.errorMessage(), QLatin1String(c.text));
        EXPECT_FALSE(manager_.isMonitoring());
        QFile::remove(dir_.path() + '/' + QLatin1String(c.flag));
    }
}

// A server that ends at once (exit code 1: a port it cannot open) is a
// failed start that says so, not a service streaming forever in the status;
// one that ends right after it was seen running is a crash, restarted three
// times after the restart delay and then left in the error status.
TEST_F(ServiceManagerTest, ServerThatEndsAtOnceFailsOrCrashesAndIsNotStartedOverAndOver)
{
    flag("dies");
    state_.startStreaming();
    ASSERT_TRUE(waitForCondition([&] { return !statuses_.isEmpty() && !state_.isStarting(); }));
    EXPECT_EQ(state_.status(), StreamingStatus::error);
    EXPECT_EQ(state_.errorMessage(), QStringLiteral("ServiceException: Failed to start service (exit code: 1)"));
    EXPECT_FALSE(manager_.isMonitoring());
    const auto starts = [this] {
        return (int)oztest::readFile(dir_.path() + QStringLiteral("/calls")).count("--user start ");
    };
    EXPECT_EQ(starts(), 1);

    QFile::remove(dir_.path() + QStringLiteral("/dies"));
    flag("fades");
    setState("inactive");
    state_.startStreaming();
    ASSERT_TRUE(waitForCondition([&] { return count(ServiceEventType::maxRestartsReached) == 1; },
                                 std::chrono::seconds(30)))
        << eventTexts().join('\n').toStdString();
    EXPECT_EQ(count(ServiceEventType::crashed), 4);
    EXPECT_EQ(starts(), 1 + 4);
    EXPECT_EQ(state_.status(), StreamingStatus::error);
    EXPECT_EQ(state_.errorMessage(), QStringLiteral("Maximum restart attempts reached"));
    QTest::qWait(int(oztest::scaled(std::chrono::milliseconds(1000)).count()));   // five polls
    EXPECT_EQ(starts(), 1 + 4);
    EXPECT_EQ(state_.status(), StreamingStatus::error);
}

// The unit is written for the server folder and this session's display
// before the start, the user manager reloaded only when it changed.
TEST_F(ServiceManagerTest, UnitIsPutInPlaceBeforeEveryStart)
{
    const QByteArray oldDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":7");
    manager_.initialize(QStringLiteral("/srv/quorvale 100%/svc"));
    const QString unitFile = folders_.configHome() + QStringLiteral("/systemd/user/TavrixService.service");
    for (int start = 0; start < 2; ++start) {
        bool done = false;
        std::exception_ptr error;
        manager_.startService([&](std::exception_ptr e) {
            error = e;
            done = true;
        });
        ASSERT_TRUE(waitForCondition([&] { return done; }));
        EXPECT_FALSE(error);
        setState("inactive");
    }
    qputenv("DISPLAY", oldDisplay);
    const QString unit = QString::fromUtf8(oztest::readFile(unitFile));
    EXPECT_TRUE(unit.contains(QStringLiteral("\nWorkingDirectory=/srv/quorvale 100%%/svc\n"))) << unit.toStdString();
    EXPECT_TRUE(unit.contains(QStringLiteral("\nExecStart=\"/srv/quorvale 100%%/svc/ozsvc\"\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("\nEnvironment=\"DISPLAY=:7\"\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("\nKillSignal=SIGINT\n")));
    const QStringList calls = QString::fromUtf8(oztest::readFile(dir_.path() + QStringLiteral("/calls"))).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(calls.count(QStringLiteral("--user daemon-reload")), 1) << calls.join('\n').toStdString();
    EXPECT_LT(calls.indexOf(QStringLiteral("--user daemon-reload")), calls.indexOf(QStringLiteral("--user start TavrixService.service")));
}

// Without a systemd user manager there is no service mode: the program
// says so and runs the server as its child process instead.
TEST_F(ServiceManagerTest, WithoutAUserManagerTheServerRunsAsAChildProcess)
{
    QTemporaryDir emptyFolder;
    app::ProcessManager processes;
    processes.initialize(emptyFolder.path());
    state_.attachManagers(nullptr, false, &processes, &manager_, [] { return QStringLiteral("windowsService"); });
    flag("nobus");
    EXPECT_FALSE(state_.usesChildProcess());
    state_.startStreaming();
    ASSERT_TRUE(waitForCondition([&] { return !statuses_.isEmpty() && !state_.isStarting(); }));
    // The child process was tried: this folder has no server program.
    EXPECT_EQ(state_.status(), StreamingStatus::error);
    EXPECT_TRUE(state_.errorMessage().startsWith(QStringLiteral("ProcessException: Process executable not found")))
        << state_.errorMessage().toStdString();
    EXPECT_TRUE(state_.usesChildProcess());
    EXPECT_EQ(state_.notice(), QStringLiteral("No systemd user manager runs for this session, so the server cannot "
                                              "run as a service. It runs as a child process of the program instead."));
}

TEST_F(ServiceManagerTest, PollsNeverOverlap)
{
    setState("active");
    bool started = false;
    manager_.startMonitoring([&] { started = true; });
    ASSERT_TRUE(waitForCondition([&] { return started; }));
    flag("slow");   // each query now takes a second, five poll intervals
    QFile::remove(dir_.path() + QStringLiteral("/calls"));
    QTest::qWait(2600);
    const int queries = (int)oztest::readFile(dir_.path() + QStringLiteral("/calls")).count("show");
    EXPECT_GE(queries, 1);
    EXPECT_LE(queries, 3);
    manager_.stopMonitoring();
}

TEST(ServiceManagerState, SystemctlStatesMapOntoServiceStatus)
{
    struct Case {
        const char *output;
        ServiceStatus status;
    } cases[] = {
        {"LoadState=loaded\nActiveState=active\n", ServiceStatus::running},
        {"LoadState=loaded\nActiveState=reloading\n", ServiceStatus::running},
        {"LoadState=loaded\nActiveState=inactive\n", ServiceStatus::stopped},
        {"LoadState=loaded\nActiveState=failed\n", ServiceStatus::stopped},
        {"LoadState=loaded\nActiveState=activating\n", ServiceStatus::startPending},
        {"LoadState=loaded\nActiveState=deactivating\n", ServiceStatus::stopPending},
        {"LoadState=loaded\nActiveState=maintenance\n", ServiceStatus::unknown},
        {"LoadState=not-found\nActiveState=inactive\n", ServiceStatus::notInstalled},
        {"", ServiceStatus::unknown},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ServiceManager::serviceStatusOf(app::parseUnitState(QLatin1String(c.output))), c.status) << c.output;
    EXPECT_EQ(app::serviceStatusText(ServiceStatus::running), QStringLiteral("ServiceStatus.running"));
}

TEST(ServiceManagerState, NeedsInitialize)
{
    ServiceManager manager;
    try {
        manager.startService();
        FAIL() << "no error";
    } catch (const app::StateError &e) {
        EXPECT_EQ(e.text(), QStringLiteral("StateError: ServiceManager not initialized. Call initialize() first."));
    }
}

// Where a systemd user manager runs, the manager puts its unit in the
// user's units and it really starts and stops (a stand-in server program,
// so that no server of the user is touched).
TEST(ServiceManagerSystemd, RealUserUnitIsInstalledStartsAndStops)
{
    const auto running = oztest::runCommand(QStringLiteral("systemctl"),
                                            {QStringLiteral("--user"), QStringLiteral("is-system-running")});
    const QByteArray state = running.out.trimmed();
    if (state != "running" && state != "degraded")
        GTEST_SKIP() << "no systemd user manager (" << state.constData() << ")";
    const QString unitFile = app::UserUnits::unitFolder() + QStringLiteral("/TavrixService.service");
    const auto loaded = oztest::runCommand(QStringLiteral("systemctl"),
                                           {QStringLiteral("--user"), QStringLiteral("cat"), QStringLiteral("TavrixService.service")});
    if (loaded.exitCode == 0 || QFile::exists(unitFile))
        GTEST_SKIP() << "this user has a TavrixService unit of its own";
    QTemporaryDir dir;
    oztest::writeFile(dir.path() + QStringLiteral("/ozsvc"), "#!/bin/sh\nexec sleep 600\n");
    ::chmod(QFile::encodeName(dir.path() + QStringLiteral("/ozsvc")).constData(), 0755);
    ServiceManager manager;
    manager.initialize(dir.path());
    bool started = false, stopped = false;
    std::exception_ptr error;
    manager.startService([&](std::exception_ptr e) { error = e; started = true; });
    EXPECT_TRUE(waitForCondition([&] { return started; }, std::chrono::seconds(40)));
    EXPECT_FALSE(error);
    EXPECT_EQ(oztest::readFile(unitFile), manager.unitText());
    ServiceStatus status = ServiceStatus::unknown;
    manager.queryServiceStatus([&](ServiceStatus s) { status = s; });
    EXPECT_TRUE(waitForCondition([&] { return status == ServiceStatus::running; }));
    manager.stopService([&](std::exception_ptr e) { error = e; stopped = true; });
    EXPECT_TRUE(waitForCondition([&] { return stopped; }, std::chrono::seconds(40)));
    EXPECT_FALSE(error);
    QFile::remove(unitFile);
    oztest::runCommand(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("daemon-reload")});
}
