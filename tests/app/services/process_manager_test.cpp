// The child-process server manager and the streaming state against this
// build's ozsvc, each test in a network namespace of its own, the server
// capturing an Xvfb screen of its own.

#include "platform/server_processes.h"
#include "services/config_service.h"
#include "services/error_hooks.h"
#include "services/log_service.h"
#include "services/process_manager.h"
#include "services/streaming_state.h"

#include "desktop_test.h"
#include "server_test_env.h"
#include "oz_time.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using app::ConfigService;
using app::ProcessEvent;
using app::ProcessEventType;
using app::ProcessManager;
using app::ProcessStatus;
using app::StreamingState;
using app::StreamingStatus;
using oztest::waitForCondition;

namespace {

// Every process on the machine (any user) whose program is `executable`.
QList<int> everyServerProcess(const QString &executable)
{
    QList<int> pids;
    // The exe links in /proc hold resolved paths, so the wanted path is resolved too; a symbolic
    // link on the way to it would otherwise prevent every match.
    const QString wanted = QFileInfo(executable).canonicalFilePath();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // /proc also has folders that are not processes; only a name that reads as a number is a
        // process id.
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (ok && QFile::symLinkTarget(QStringLiteral("/proc/") + entry + QStringLiteral("/exe")) == wanted)
            pids.append(pid);
    }
    return pids;
}

// Signals one process; refuses the values that kill(2) would take as a
// group or as every process.
bool signalProcess(qint64 pid, int signal)
{
    // serverPid() answers -1 when it does not find exactly one server. That value ends here as
    // false, and the assertion around the call fails instead of a signal going out.
    return pid > 1 && ::kill((pid_t)pid, signal) == 0;
}

// The app log of this test program (its folder is made again when an
// earlier test of the same run removed it).
QString appLog()
{
    app::LogService &log = app::LogService::instance();
    log.initialize();
    return QString::fromUtf8(oztest::readFile(log.logFilePath()));
}

void prepareAppLog()
{
    // The log object is shared by the whole program, so lines of earlier tests would still be in
    // its file. Some tests count lines, and removing the file lets them start from zero.
    app::LogService &log = app::LogService::instance();
    log.initialize();
    QDir().mkpath(QFileInfo(log.logFilePath()).path());
    QFile::remove(log.logFilePath());
}

QString nodeModules()
{
    return QStringLiteral(OZ_SOURCE_DIR "/tests/node/node_modules");
}

// Drives a real server through StreamingState, which works on top of ProcessManager, and collects
// the manager's events in events_ for the tests to count. The private folders, the display and the
// server folder are declared before the manager and the state, so they are built first and outlive
// both.
class ProcessManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        prepareAppLog();
        // GTEST_SKIP() returns from SetUp() while config_ is still null, which tells TearDown()
        // that there is no server to end.
        if (!oztest::enterPrivateNetwork())
            GTEST_SKIP() << "needs root for a private network namespace";
        ASSERT_TRUE(xvfb_.running());
        // A server started from here inherits this variable and so captures the Xvfb screen, not
        // the display of the machine.
        qputenv("DISPLAY", xvfb_.display().toLocal8Bit());
        config_ = std::make_unique<ConfigService>(server_.exeFolder());
        config_->initialize();
        ASSERT_TRUE(config_->isPortable());
        // Without a generated account this stays empty, and the next check stops the test before
        // it could try to log in with nothing.
        account_ = config_->takeGeneratedCredentials().value_or(app::OnvifCredentials{});
        ASSERT_FALSE(account_.username.isEmpty());
        manager_.initialize(config_->serviceDirectory());
        // Each restart waits this long first, and one test goes through three of them, so the
        // delay is kept at half a second.
        manager_.setRestartDelay(std::chrono::milliseconds(500));
        QObject::connect(&manager_, &ProcessManager::processEvent, [this](const ProcessEvent &e) { events_.append(e); });
        state_.attachManagers(config_.get(), true, &manager_, nullptr, {});
    }
    void TearDown() override
    {
        if (config_) {
            // A failed assertion can leave a server running. It is ended here, and the wait lets
            // it disappear before the members remove its folder and display.
            app::killServerProcesses(manager_.executablePath());
            waitForCondition([this] { return everyServerProcess(manager_.executablePath()).isEmpty(); });
        }
    }
    int count(ProcessEventType type) const
    {
        return (int)std::count_if(events_.begin(), events_.end(), [type](const ProcessEvent &e) { return e.type == type; });
    }
    // The state only begins a start when asked, so this waits until the start has settled: the
    // status has left stopped and no start is under way. An error settles it as well, so a failed
    // start returns false without using up the 20 seconds.
    bool startStreaming()
    {
        state_.startStreaming();
        return waitForCondition([this] { return state_.status() != StreamingStatus::stopped && !state_.isStarting(); },
                                std::chrono::seconds(20)) &&
               state_.status() == StreamingStatus::streaming;
    }
    // Gives -1 for no server and also for several, so a test does not go on with an arbitrary one
    // of them.
    int serverPid() const
    {
        const auto pids = app::findServerProcesses(manager_.executablePath());
        return pids.size() == 1 ? pids.first() : -1;
    }
    QString streamUrl(const QString &user, const QString &password) const
    {
        return QStringLiteral("rtsp://%1:%2@127.0.0.1:%3/screenlive").arg(user, password).arg(server_.rtspPort());
    }
    // Asks for the codec name and nothing else. A refused login or a dead stream leaves standard
    // output empty, so an empty result means that no stream could be read.
    QString probeCodec(const QString &url) const
    {
        const auto r = oztest::runCommand(QStringLiteral("ffprobe"),
                                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-rtsp_transport"),
                                           QStringLiteral("tcp"), QStringLiteral("-show_entries"),
                                           QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
                                           QStringLiteral("csv=p=0"), url},
                                          std::chrono::seconds(20));
        return QString::fromUtf8(r.out).trimmed();
    }

    oztest::PrivateUserFolders folders_;
    oztest::XvfbServer xvfb_{QStringLiteral("320x240x24")};
    oztest::ServerFolder server_;
    std::unique_ptr<ConfigService> config_;
    app::OnvifCredentials account_;
    ProcessManager manager_;
    StreamingState state_;
    QList<ProcessEvent> events_;
};

} // namespace

TEST_F(ProcessManagerTest, StreamsWithTheGeneratedAccountRestartsAfterKillsAndStopsClean)
{
    ASSERT_TRUE(startStreaming()) << state_.errorMessage().toStdString();
    // The test sets no probe port, so the manager must have arrived at the server's own HTTP port
    // by itself.
    EXPECT_EQ(manager_.probePort(), server_.httpPort());
    EXPECT_EQ(count(ProcessEventType::started), 1);
    EXPECT_EQ(probeCodec(streamUrl(account_.username, account_.password)), QStringLiteral("h264"));
    // An account other than the generated one gets no stream.
    EXPECT_EQ(probeCodec(streamUrl(QStringLiteral("admin"), QStringLiteral("qerbo"))), QString());
    const QString log = appLog();
    EXPECT_TRUE(log.contains(QLatin1String("[ProcessManager] Server ready after"))) << log.toStdString();

    // Three forced ends are answered with restarts, the fourth is not; the
    // state tells each restart as it begins, and once it has succeeded.
    QStringList restarts;
    // Declared after the list it fills, so it is destroyed first and takes the connection with it.
    QObject listening;
    QObject::connect(&state_, &StreamingState::restartChanged, &listening, [&] {
        restarts << QStringLiteral("%1 of %2").arg(state_.restartAttempt()).arg(state_.restartLimit());
    });
    for (int attempt = 1; attempt <= ProcessManager::kMaxRestartAttempts; ++attempt) {
        // Read anew in each round, since the restart made a new process. Waiting for the matching
        // number of successes keeps the next kill from hitting a server that is still starting.
        const int pid = serverPid();
        ASSERT_GT(pid, 0) << app::findServerProcesses(manager_.executablePath()).size() << " "
                          << everyServerProcess(manager_.executablePath()).size();
        ASSERT_TRUE(signalProcess(pid, SIGKILL));
        ASSERT_TRUE(waitForCondition([&] { return count(ProcessEventType::restartSucceeded) == attempt; },
                                     std::chrono::seconds(20)))
            << "attempt " << attempt;
        EXPECT_EQ(state_.status(), StreamingStatus::streaming);
        // The state goes back to attempt 0 after each success, but the manager keeps its own
        // count. That is why the third success below still says attempt 3 and the next kill goes
        // past the limit.
        EXPECT_EQ(state_.restartAttempt(), 0);
        EXPECT_TRUE(state_.restartedAfterCrash());
    }
    // One entry for each attempt: the return to 0 after a success adds none.
    EXPECT_EQ(restarts, QStringList({"1 of 3", "2 of 3", "3 of 3"}));
    EXPECT_EQ(count(ProcessEventType::crashed), 3);
    // crashed, restartInitiated, started, restartSucceeded
    EXPECT_EQ(events_.at(events_.size() - 4).toString().toStdString(),
              "ProcessEvent: crashed [exit: 137] - Process terminated unexpectedly");
    EXPECT_EQ(events_.last().toString().toStdString(), "ProcessEvent: restartSucceeded (attempt 3) - Restart successful");
    ASSERT_TRUE(signalProcess(serverPid(), SIGKILL));
    ASSERT_TRUE(waitForCondition([&] { return count(ProcessEventType::maxRestartsReached) == 1; }));
    EXPECT_EQ(state_.status(), StreamingStatus::error);
    EXPECT_EQ(state_.errorMessage(), QStringLiteral("Maximum restart attempts reached"));
    // The sign of a recovered crash is taken back once the manager gives up, so an error does not
    // look like a stream that came back.
    EXPECT_FALSE(state_.restartedAfterCrash());
    EXPECT_EQ(state_.restartAttempt(), 0);
    const QString after = appLog();
    EXPECT_TRUE(after.contains(QLatin1String("ERROR   [ProcessManager] Maximum restart attempts (3) reached, giving up")))
        << after.toStdString();
    EXPECT_TRUE(after.contains(QLatin1String("INFO    [ProcessManager] Attempting process restart (attempt 3 of 3)")));

    // A later start runs again, and a stop leaves no server behind.
    ASSERT_TRUE(startStreaming());
    state_.stopStreaming();
    ASSERT_TRUE(waitForCondition([&] { return state_.status() == StreamingStatus::stopped; }));
    EXPECT_EQ(manager_.status(), ProcessStatus::stopped);
    // Looks at the processes of every user, so a server that the manager had lost sight of would
    // show up too.
    EXPECT_TRUE(everyServerProcess(manager_.executablePath()).isEmpty());
}

// A server that cannot open its listeners ends at once with 1. A start
// fails with the server's exit code in the status; a restart after a crash
// is tried once, fails the same way and says so; neither is tried again
// and again.
TEST_F(ProcessManagerTest, ServerThatCannotOpenItsPortFailsOnceAndSaysWhy)
{
    QTcpServer holder;   // something else holds the RTSP port
    ASSERT_TRUE(holder.listen(QHostAddress::Any, quint16(server_.rtspPort())));
    EXPECT_FALSE(startStreaming());
    EXPECT_EQ(state_.status(), StreamingStatus::error);
    EXPECT_TRUE(state_.errorMessage().contains(QLatin1String("(exit code: 1)"))) << state_.errorMessage().toStdString();
    // Three times the fixture's delay of 500 ms before scaling, so a restart that was wrongly
    // planned would have begun by now.
    QTest::qWait(int(oztest::scaled(std::chrono::milliseconds(1500)).count()));
    EXPECT_EQ(count(ProcessEventType::restartInitiated), 0);
    // The log line counts processes that were created, including one that ended before it was
    // ready, for which no started event is sent.
    EXPECT_EQ(appLog().count(QLatin1String("Process spawned")), 1);
    EXPECT_EQ(manager_.status(), ProcessStatus::stopped);

    holder.close();
    // The longer delay leaves the test time to take the port back between the end of the server
    // and the restart.
    manager_.setRestartDelay(oztest::scaled(std::chrono::milliseconds(3000)));
    ASSERT_TRUE(startStreaming()) << state_.errorMessage().toStdString();
    const int pid = serverPid();
    ASSERT_TRUE(signalProcess(pid, SIGKILL));
    // The port is taken again before the restart.
    ASSERT_TRUE(waitForCondition([&] { return holder.listen(QHostAddress::Any, quint16(server_.rtspPort())); }));
    ASSERT_TRUE(waitForCondition([&] { return count(ProcessEventType::restartFailed) == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(state_.status(), StreamingStatus::error);
    EXPECT_TRUE(state_.errorMessage().startsWith(QLatin1String("Restart failed: "))) << state_.errorMessage().toStdString();
    EXPECT_TRUE(state_.errorMessage().contains(QLatin1String("(exit code: 1)"))) << state_.errorMessage().toStdString();
    QTest::qWait(int(oztest::scaled(std::chrono::milliseconds(1500)).count()));
    EXPECT_EQ(count(ProcessEventType::restartInitiated), 1);
    // Three in all: the first start that failed, the second that worked, and the one restart.
    EXPECT_EQ(appLog().count(QLatin1String("Process spawned")), 3);
    EXPECT_TRUE(everyServerProcess(manager_.executablePath()).isEmpty());
}

TEST_F(ProcessManagerTest, StopDuringTheRestartDelayCancelsTheRestart)
{
    // Leaves time to see the pending restart and stop it before the delay runs out.
    manager_.setRestartDelay(std::chrono::milliseconds(1500));
    ASSERT_TRUE(startStreaming());
    ASSERT_TRUE(signalProcess(serverPid(), SIGKILL));
    // The stop has to fall into the delay, so the test goes on only when the manager says that a
    // restart is waiting.
    ASSERT_TRUE(waitForCondition([&] { return manager_.restartPending(); }));
    EXPECT_EQ(state_.restartAttempt(), 1);
    state_.toggleStreaming();   // the home page's button stops a restart under way
    ASSERT_TRUE(waitForCondition([&] { return state_.status() == StreamingStatus::stopped; }));
    // A second longer than the delay, so a restart that had not been cancelled would have added a
    // second started event.
    QTest::qWait(2500);
    EXPECT_EQ(count(ProcessEventType::started), 1);
    EXPECT_EQ(manager_.status(), ProcessStatus::stopped);
    EXPECT_TRUE(everyServerProcess(manager_.executablePath()).isEmpty());
}

TEST_F(ProcessManagerTest, OnlyThisUsersServersAreEnded)
{
    // A copy run by another user, and a left-over copy of this user that
    // the manager never started.
    QTemporaryDir otherHome;
    // Qt's flags take one hex digit each for owner, user, group and other, so this opens the
    // folder to everyone. The copy below runs in it under another user id.
    QFile::setPermissions(otherHome.path(), QFile::Permissions(0x7777));
    QProcess other;
    other.setWorkingDirectory(otherHome.path());
    // setpriv changes the ids and then executes the server in its own process, so `other` is the
    // server itself and not a parent of it.
    other.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                             QStringLiteral("--clear-groups"), manager_.executablePath()});
    QProcess leftover;
    leftover.setWorkingDirectory(server_.path());
    leftover.start(manager_.executablePath(), {});
    // Until setpriv has executed the server, the exe link of that process still names setpriv.
    // Waiting for two matches makes sure that both copies are there to be found.
    ASSERT_TRUE(waitForCondition([&] { return everyServerProcess(manager_.executablePath()).size() == 2; }));
    // The manager's search sees one of the two, the copy of this user.
    EXPECT_EQ(app::findServerProcesses(manager_.executablePath()).size(), 1);

    bool stopped = false;
    // This manager started no child, so it can reach the left-over copy only by looking for the
    // program. The callback tells when the stop is finished.
    manager_.stopProcess([&] { stopped = true; });
    ASSERT_TRUE(waitForCondition([&] { return stopped; }));
    // Already reaped while the stop ran, waitForFinished() would say false.
    EXPECT_TRUE(waitForCondition([&] { return leftover.state() == QProcess::NotRunning; }));
    EXPECT_EQ(leftover.exitStatus(), QProcess::CrashExit);   // killed, not ended by itself
    // Gives a stray signal time to take effect before the other user's copy is found still
    // running.
    QTest::qWait(300);
    EXPECT_EQ(other.state(), QProcess::Running);
    EXPECT_EQ(everyServerProcess(manager_.executablePath()).size(), 1);
    EXPECT_EQ(count(ProcessEventType::stopped), 0);   // no child was known
    other.kill();
    other.waitForFinished();
}

TEST_F(ProcessManagerTest, PatchedRuntimeCopyStillLoadsWithTheNewAccount)
{
    // The server writes onvifrun.cfg when it is asked to stop.
    QProcess first;
    first.setWorkingDirectory(server_.path());
    first.start(manager_.executablePath(), {});
    // The server has to be up before it is asked to stop. Without an option to fail on error
    // codes, curl exits with 0 for an HTTP answer of whatever status, so this tests only that
    // something answers.
    ASSERT_TRUE(waitForCondition([&] {
        bool answered = false;
        const auto r = oztest::runCommand(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"),
                                                                   QStringLiteral("/dev/null"),
                                                                   QStringLiteral("http://127.0.0.1:%1/").arg(server_.httpPort())});
        answered = r.exitCode == 0;
        return answered;
    }));
    // SIGTERM lets the server run its shutdown, which writes the file; SIGKILL would end it before
    // it could.
    ASSERT_TRUE(signalProcess(first.processId(), SIGTERM));
    ASSERT_TRUE(first.waitForFinished(10000));
    ASSERT_TRUE(QFileInfo::exists(config_->onvifRunConfigFile()));

    // The password has an ampersand, which must be escaped in XML; written as it is, it would make
    // the file unreadable to a parser.
    config_->saveCredentials(QStringLiteral("night_guard"), QStringLiteral("Pw&123456"));
    // An independent parser reads the patched file. If the file were malformed, the output would
    // be empty and the comparison would fail.
    const auto xpath = oztest::runCommand(QStringLiteral("xmllint"),
                                          {QStringLiteral("--xpath"), QStringLiteral("string(/config/user[1]/username)"),
                                           config_->onvifRunConfigFile()});
    EXPECT_EQ(QString::fromUtf8(xpath.out).trimmed(), QStringLiteral("night_guard"));

    // Starts from the patched file, so the requests below show what the server made of it, not
    // just what was written.
    ASSERT_TRUE(startStreaming());
    const auto users = oztest::runCommand(
        QStringLiteral("node"), {QStringLiteral(OZ_SOURCE_DIR "/tests/app/services/onvif_get_users.js"), nodeModules(),
                                 QString::number(server_.httpPort()), QStringLiteral("night_guard"),
                                 QStringLiteral("Pw&123456")});
    EXPECT_EQ(users.exitCode, 0) << users.out.constData() << users.err.constData();
    EXPECT_TRUE(users.out.contains("\"night_guard\"")) << users.out.constData();
    // The old account no longer gets in.
    const auto refused = oztest::runCommand(
        QStringLiteral("node"), {QStringLiteral(OZ_SOURCE_DIR "/tests/app/services/onvif_get_users.js"), nodeModules(),
                                 QString::number(server_.httpPort()), account_.username, account_.password});
    EXPECT_NE(refused.exitCode, 0) << refused.out.constData();
}

namespace {

// The scripts take the folder of the node modules as their first argument; the caller's arguments
// follow it.
oztest::CommandOutput onvifScript(const char *script, const QStringList &arguments)
{
    return oztest::runCommand(QStringLiteral("node"),
                              QStringList{QStringLiteral(OZ_SOURCE_DIR "/tests/app/services/") + QLatin1String(script),
                                          nodeModules()} + arguments);
}

// What ffprobe reads of the stream for `seconds` after its first second
// and a half: its bitrate in kbit/s from the packets' sizes and times, or
// -1 when it read too little.
double streamKbits(const QString &url, int seconds)
{
    // "%+" with a number reads that many seconds from the start. Two are added to cover the second
    // and a half that is thrown away: for 4 seconds, 6 are read and about 4.5 are measured.
    const auto r = oztest::runCommand(QStringLiteral("ffprobe"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-rtsp_transport"),
                                       QStringLiteral("tcp"), QStringLiteral("-show_entries"),
                                       QStringLiteral("packet=pts_time,size"), QStringLiteral("-of"),
                                       QStringLiteral("csv=p=0"), QStringLiteral("-read_intervals"),
                                       QStringLiteral("%+") + QString::number(seconds + 2), url},
                                      std::chrono::seconds(60));
    QList<std::pair<double, qint64>> packets;
    for (const QByteArray &line : r.out.split('\n')) {
        // A packet line reads "time,size". value() gives an empty field where one is missing, so a
        // blank line or a time that is not a number is passed over without an index error.
        const QList<QByteArray> fields = line.trimmed().split(',');
        bool timed = false, sized = false;
        const double time = fields.value(0).toDouble(&timed);
        const qint64 size = fields.value(1).toLongLong(&sized);
        if (timed && sized)
            packets.append({time, size});
    }
    // The callers compare the result with lower bounds above zero, so -1 makes their checks fail.
    if (packets.size() < 20)
        return -1;
    const double from = packets.first().first + 1.5;
    double first = -1, last = 0;
    qint64 bytes = 0;
    for (const auto &[time, size] : packets) {
        if (time < from)
            continue;
        // The first counted packet only sets the start time, and its bytes are left out, because n
        // packets span n - 1 intervals. Eleven packets of 2000 bytes at 0.1 s steps span 1 s: 10 x
        // 2000 x 8 = 160000 bits, or 160 kbit/s; counting the first one too would give 176.
        if (first < 0)
            first = time;
        else
            bytes += size;
        last = time;
    }
    // With one packet in the range, last equals first, and the check keeps the division from
    // having a zero divisor. With none, first is still -1.
    return last > first && first >= 0 ? bytes * 8.0 / (last - first) / 1000.0 : -1;
}

} // namespace

// The program's edits of the server's files while it streams: the server
// is stopped (it saves what ONVIF clients changed), the files edited, and
// the server started again, so the edit takes effect and neither side's
// change is lost.
TEST_F(ProcessManagerTest, AccountChangeWhileStreamingKeepsAClientsChangeAndOnlyTheNewAccountGetsIn)
{
    ASSERT_TRUE(startStreaming());
    // Kept to compare later: a different process id proves that the server was really started
    // again.
    const int before = serverPid();
    const QString port = QString::number(server_.httpPort());
    // An ONVIF client adds an account just before the program's change.
    const auto created = onvifScript("onvif_create_user.js", {port, account_.username, account_.password,
                                                               QStringLiteral("operator7"), QStringLiteral("Op7pass")});
    ASSERT_EQ(created.exitCode, 0) << created.out.constData() << created.err.constData();
    bool changed = false;
    std::exception_ptr error;
    // The edit is handed over as a function because it has to wait until the server has stopped
    // and saved; made earlier, it would be overwritten by that save. The second function reports
    // the end, with a null error for success.
    state_.changeServerFiles(
        [this] { config_->saveCredentials(QStringLiteral("night_guard"), QStringLiteral("N1ght pass")); },
        [&](std::exception_ptr e) {
            error = e;
            changed = true;
        });
    // The change includes a stop and a full start, so it gets more time than a start alone.
    ASSERT_TRUE(waitForCondition([&] { return changed; }, std::chrono::seconds(40)));
    ASSERT_FALSE(error) << app::ErrorHooks::errorText(error).toStdString();
    EXPECT_EQ(state_.status(), StreamingStatus::streaming);
    EXPECT_NE(serverPid(), before);

    const auto users = onvifScript("onvif_get_users.js", {port, QStringLiteral("night_guard"), QStringLiteral("N1ght pass")});
    EXPECT_EQ(users.exitCode, 0) << users.out.constData() << users.err.constData();
    EXPECT_TRUE(users.out.contains("\"night_guard\"")) << users.out.constData();
    // This account was made inside the running server. It is still there only if the server saved
    // it before the edit and the edit kept the other users.
    EXPECT_TRUE(users.out.contains("\"operator7\"")) << users.out.constData();
    const auto refused = onvifScript("onvif_get_users.js", {port, account_.username, account_.password});
    EXPECT_NE(refused.exitCode, 0) << refused.out.constData();
    // Over HTTP Digest, as a recorder asks: 401 for the old account only.
    const auto digestStatus = [&](const QString &user, const QString &password) {
        // With --digest, curl answers the server's challenge by repeating the request with
        // credentials, and %{http_code} gives the status of the last response. A right account
        // therefore reads 200, while a refused one stays at 401.
        const auto r = oztest::runCommand(
            QStringLiteral("curl"),
            {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
             QStringLiteral("%{http_code}"), QStringLiteral("--digest"), QStringLiteral("-u"), user + ':' + password,
             QStringLiteral("-H"), QStringLiteral("Content-Type: application/soap+xml"), QStringLiteral("--data"),
             QStringLiteral("<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
                            "<GetUsers xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/></s:Body></s:Envelope>"),
             QStringLiteral("http://127.0.0.1:%1/onvif/device_service").arg(port)},
            std::chrono::seconds(20));
        return QString::fromUtf8(r.out).trimmed();
    };
    EXPECT_EQ(digestStatus(account_.username, account_.password), QStringLiteral("401"));
    EXPECT_EQ(digestStatus(QStringLiteral("night_guard"), QStringLiteral("N1ght pass")), QStringLiteral("200"));
    EXPECT_EQ(probeCodec(streamUrl(QStringLiteral("night_guard"), QStringLiteral("N1ght pass"))), QStringLiteral("h264"));
    // Called directly, since probeCodec() returns standard output only. The error text must name
    // 401, so a stream that is merely down does not pass for a refused login.
    const auto oldStream = oztest::runCommand(QStringLiteral("ffprobe"),
                                              {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-rtsp_transport"),
                                               QStringLiteral("tcp"), streamUrl(account_.username, account_.password)},
                                              std::chrono::seconds(20));
    EXPECT_NE(oldStream.exitCode, 0);
    EXPECT_TRUE(oldStream.err.contains("401")) << oldStream.err.constData();
}

TEST_F(ProcessManagerTest, StreamQualityReachesTheRunningStream)
{
    // A moving picture the encoder needs its whole budget for.
    QProcess picture;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), xvfb_.display());
    picture.setProcessEnvironment(env);
    // The picture is as large as the Xvfb screen and sits in its corner without a border, so the
    // whole captured image keeps changing.
    picture.start(QStringLiteral("ffplay"), {QStringLiteral("-loglevel"), QStringLiteral("quiet"), QStringLiteral("-f"),
                                             QStringLiteral("lavfi"), QStringLiteral("-i"),
                                             QStringLiteral("testsrc2=s=320x240:r=25"), QStringLiteral("-noborder"),
                                             QStringLiteral("-left"), QStringLiteral("0"), QStringLiteral("-top"),
                                             QStringLiteral("0"), QStringLiteral("-x"), QStringLiteral("320"),
                                             QStringLiteral("-y"), QStringLiteral("240")});
    ASSERT_TRUE(picture.waitForStarted());
    // Saved before the first start, so that server runs with the lower limit from the beginning
    // and needs no restart for it.
    ASSERT_TRUE(config_->saveBitrateLimit(512));
    ASSERT_TRUE(startStreaming());
    const QString url = streamUrl(account_.username, account_.password);
    // Measured before the change, while the server with the lower limit is still running.
    const double low = streamKbits(url, 4);
    const int before = serverPid();

    bool changed = false;
    std::exception_ptr error;
    QElapsedTimer clock;
    clock.start();
    state_.changeServerFiles([this] { config_->saveBitrateLimit(1024); }, [&](std::exception_ptr e) {
        error = e;
        changed = true;
    });
    ASSERT_TRUE(waitForCondition([&] { return changed; }, std::chrono::seconds(40)));
    ASSERT_FALSE(error);
    EXPECT_NE(serverPid(), before);
    // Looks at the file apart from the stream, which tells a limit that was not saved from one
    // that the server did not follow.
    EXPECT_TRUE(oztest::readFile(config_->rtspConfigFile()).contains("<bitrate>1024</bitrate>"));
    const double high = streamKbits(url, 4);
    RecordProperty("restart_ms", QString::number(clock.elapsed()).toStdString());
    picture.kill();
    picture.waitForFinished();
    // An encoder only comes near its limit, so each measurement gets a range: 250 to 800 for 512
    // kbit/s and 700 to 1450 for 1024.
    EXPECT_GT(low, 250);
    EXPECT_LT(low, 800) << "at 512 kbit/s";
    EXPECT_GT(high, 700) << "at 1024 kbit/s";
    EXPECT_LT(high, 1450) << "at 1024 kbit/s";
}

// Stand-in server programs for the start's failure paths.
class ProcessManagerScriptTest : public testing::Test {
protected:
    // Installs the script as ozsvc in a temporary folder and connects the manager and the state to
    // it, in place of a SetUp(). There is no config service here, so the state gets null and the
    // probe port is set by hand; a free port keeps an unrelated program from answering the
    // readiness probe.
    void useProgram(const QByteArray &script)
    {
        prepareAppLog();
        oztest::writeFile(dir_.path() + QStringLiteral("/ozsvc"), "#!/bin/sh\n" + script + "\n");
        ::chmod(QFile::encodeName(dir_.path() + QStringLiteral("/ozsvc")).constData(), 0755);
        manager_.initialize(dir_.path());
        manager_.setProbePort(oztest::freeLocalPort());
        QObject::connect(&manager_, &ProcessManager::processEvent, [this](const ProcessEvent &e) { events_.append(e); });
        state_.attachManagers(nullptr, true, &manager_, nullptr, {});
    }
    oztest::PrivateUserFolders folders_;
    QTemporaryDir dir_;
    ProcessManager manager_;
    StreamingState state_;
    QList<ProcessEvent> events_;
};

TEST_F(ProcessManagerScriptTest, ServerEndingDuringTheReadinessWaitIsAFailedStart)
{
    useProgram("exit 3");
    state_.startStreaming();
    ASSERT_TRUE(waitForCondition([&] { return state_.status() == StreamingStatus::error; }));
    EXPECT_EQ(state_.errorMessage(), QStringLiteral("ProcessException: Failed to start process\n"
                                                    "Details: Process exited during startup (exit code: 3)"));
    EXPECT_EQ(manager_.status(), ProcessStatus::stopped);
    // A start that fails before the server is ready sends no event, not even crashed; the failure
    // arrives through the state alone.
    EXPECT_TRUE(events_.isEmpty());
}

// A server whose HTTP side answers and which then ends with 1 (its RTSP
// port was taken) has not started: the start waits for the server's line
// saying every side started, not only for the first HTTP answer.
TEST_F(ProcessManagerScriptTest, AnHttpAnswerBeforeTheServerEndsIsNotAStart)
{
    const int port = oztest::freeLocalPort();
    // exec puts Python in the place of the shell, so the exit code 1 is that of the process the
    // manager watches. The script answers requests for three seconds and then ends. Its accept()
    // gives up after 0.2 seconds, so the loop looks at the clock even when no request comes.
    useProgram(QByteArrayLiteral("exec python3 -c '\n"
                                 "import socket, sys, time\n"
                                 "s = socket.socket()\n"
                                 "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                 "s.bind((\"127.0.0.1\", ") +
               QByteArray::number(port) +
               QByteArrayLiteral("))\n"
                                 "s.listen()\n"
                                 "s.settimeout(0.2)\n"
                                 "end = time.monotonic() + 3\n"
                                 "while time.monotonic() < end:\n"
                                 "    try:\n"
                                 "        c, _ = s.accept()\n"
                                 "        c.recv(4096)\n"
                                 "        c.sendall(b\"HTTP/1.1 200 OK\\r\\nContent-Length: 0\\r\\n\\r\\n\")\n"
                                 "        c.close()\n"
                                 "    except socket.timeout:\n"
                                 "        pass\n"
                                 "sys.exit(1)\n"
                                 "'"));
    // useProgram() has just set another free port, so this has to come after it; the probe must
    // reach the port on which the script listens.
    manager_.setProbePort(port);
    state_.startStreaming();
    // The script lives for three seconds before it fails, so the wait is set well above that.
    ASSERT_TRUE(waitForCondition([&] { return state_.status() == StreamingStatus::error; }, std::chrono::seconds(20)))
        << state_.errorMessage().toStdString();
    EXPECT_TRUE(state_.errorMessage().contains(QLatin1String("(exit code: 1)"))) << state_.errorMessage().toStdString();
    EXPECT_EQ(manager_.status(), ProcessStatus::stopped);
}

TEST_F(ProcessManagerScriptTest, StopDuringTheReadinessWaitAbandonsTheStartWithoutAStatus)
{
    // sleep opens no port, so the readiness wait goes on until the stop ends it.
    useProgram("exec sleep 30");
    QList<StreamingStatus> statuses;
    QObject::connect(&state_, &StreamingState::statusChanged, [&](StreamingStatus s) { statuses.append(s); });
    state_.startStreaming();
    ASSERT_TRUE(waitForCondition([&] { return manager_.status() == ProcessStatus::starting; }));
    // Lets the wait run for a while, so the stop meets a start that is in the middle of it.
    QTest::qWait(700);
    state_.stopStreaming();
    // Both parts are needed: the start that was given up has to unwind, and the stop has to
    // publish its status. Checking after only one of them could miss a late, wrong status.
    ASSERT_TRUE(waitForCondition([&] { return !state_.isStarting() && !statuses.isEmpty(); }));
    // The stop's event and the stop itself each publish stopped; the start
    // that was given up publishes nothing.
    EXPECT_FALSE(statuses.isEmpty());
    EXPECT_FALSE(statuses.contains(StreamingStatus::streaming));
    EXPECT_FALSE(statuses.contains(StreamingStatus::error));
    // The stop is the only event: the server was not ready, so there is no started, and its end
    // was asked for, so there is no crashed.
    ASSERT_EQ(events_.size(), 1);
    EXPECT_EQ(events_.first().type, ProcessEventType::stopped);
    const QString log = appLog();
    EXPECT_TRUE(log.contains(QLatin1String("Process terminated during startup, aborting"))) << log.toStdString();
}

TEST_F(ProcessManagerScriptTest, MissingProgramFailsAtOnceAndNeedsInitialize)
{
    ProcessManager fresh;
    // Without initialize() the call itself throws; after it, a failure comes through the callback,
    // as the next start shows.
    EXPECT_THROW(fresh.startProcess(), app::StateError);
    // useProgram() is not called in this test, so the folder is empty and holds no ozsvc.
    manager_.initialize(dir_.path());
    std::exception_ptr error;
    manager_.startProcess([&](ProcessManager::StartOutcome, std::exception_ptr e) { error = e; });
    // Checked without running the event loop: a missing program is reported before startProcess()
    // returns.
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const app::ProcessException &e) {
        EXPECT_EQ(e.text(), QStringLiteral("ProcessException: Process executable not found\nDetails: Expected at: ") +
                                dir_.path() + QStringLiteral("/ozsvc"));
    }
    EXPECT_EQ(manager_.status(), ProcessStatus::stopped);
}
