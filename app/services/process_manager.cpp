/*
 * Runs one server process as a small state machine on the Qt event loop. startProcess spawns the
 * child, readinessStep polls until the HTTP probe and the console line agree, and readinessDone
 * settles the result and answers the waiting callers through finishStart. An end while running
 * goes through onProcessExit to a delayed restart; a stop goes through endChild and
 * killLeftoverServers. startGeneration_ ties the asynchronous steps together: a new spawn and each
 * stop raise it, and a late readiness answer with an older number is dropped.
 */
#include "services/process_manager.h"

#include "platform/command_runner.h"
#include "platform/http_probe.h"
#include "platform/server_processes.h"
#include "services/error_hooks.h"
#include "services/log_service.h"

#include <QFileInfo>
#include <QProcess>

namespace app {

namespace {

constexpr char kExecutableName[] = "ozsvc";
constexpr int kLeftoverKillPasses = 5;
constexpr std::chrono::milliseconds kLeftoverKillInterval{200};

const char *eventTypeName(ProcessEventType type)
{
    switch (type) {
    case ProcessEventType::started: return "started";
    case ProcessEventType::stopped: return "stopped";
    case ProcessEventType::crashed: return "crashed";
    case ProcessEventType::restartInitiated: return "restartInitiated";
    case ProcessEventType::restartSucceeded: return "restartSucceeded";
    case ProcessEventType::restartFailed: return "restartFailed";
    case ProcessEventType::maxRestartsReached: return "maxRestartsReached";
    }
    return "";
}

QString composeProcessError(const QString &message, const QString &details)
{
    return details.isEmpty() ? message : message + QStringLiteral("\nDetails: ") + details;
}

} // namespace

QString processStatusText(ProcessStatus status)
{
    const char *name = "";
    switch (status) {
    case ProcessStatus::stopped: name = "stopped"; break;
    case ProcessStatus::starting: name = "starting"; break;
    case ProcessStatus::running: name = "running"; break;
    case ProcessStatus::stopping: name = "stopping"; break;
    }
    return QStringLiteral("ProcessStatus.") + QLatin1String(name);
}

QString processEventTypeName(ProcessEventType type)
{
    return QLatin1String(eventTypeName(type));
}

QString processEventTypeText(ProcessEventType type)
{
    return QStringLiteral("ProcessEventType.") + processEventTypeName(type);
}

QString ProcessEvent::toString() const
{
    QString text = QStringLiteral("ProcessEvent: ") + processEventTypeName(type);
    if (attempt)
        text += QStringLiteral(" (attempt %1)").arg(*attempt);
    if (exitCode)
        text += QStringLiteral(" [exit: %1]").arg(*exitCode);
    return text + QStringLiteral(" - ") + message;
}

// The base class gets the joined text, while errorMessage() and details() keep the two parts apart
// for callers that show them separately.
ProcessException::ProcessException(const QString &message, const QString &details)
    : AppException("ProcessException", composeProcessError(message, details)), errorMessage_(message),
      details_(details)
{
}

ProcessManager &ProcessManager::instance()
{
    static ProcessManager manager;
    return manager;
}

ProcessManager::ProcessManager(QObject *parent) : QObject(parent)
{
    // Queued connections can carry a ProcessEvent only if its type is registered.
    qRegisterMetaType<ProcessEvent>();
    restartTimer_.setSingleShot(true);
    connect(&restartTimer_, &QTimer::timeout, this, [this] {
        // Copied here so that the callback names the attempt that began this start.
        const int attempt = restartAttempts_;
        startProcess([this, attempt](StartOutcome outcome, std::exception_ptr error) {
            // A start given up by a stop arrives with no error and the outcome abandoned, and
            // reports neither event. A failed restart leads to no further attempt, since only an
            // end in the running state calls restartProcess.
            if (error) {
                const QString text = ErrorHooks::errorText(error);
                logProcessEvent(ProcessEventType::restartFailed,
                                QStringLiteral("Process restart failed (attempt %1): %2").arg(attempt).arg(text));
                publish({ProcessEventType::restartFailed, QStringLiteral("Restart failed: ") + text, attempt, {}});
            } else if (outcome == StartOutcome::running) {
                logProcessEvent(ProcessEventType::restartSucceeded,
                                QStringLiteral("Process restart successful (attempt %1)").arg(attempt));
                publish({ProcessEventType::restartSucceeded, QStringLiteral("Restart successful"), attempt, {}});
            }
        });
    });
}

ProcessManager::~ProcessManager()
{
    if (process_) {
        // waitForFinished can deliver the child's finished signal; without the disconnect it would
        // call onChildFinished on an object that is being destroyed.
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(2000);
    }
}

void ProcessManager::initialize(const QString &serviceDirectory)
{
    executablePath_ = serviceDirectory + '/' + QLatin1String(kExecutableName);
    workingDirectory_ = serviceDirectory;
    // The probe address is set back here, so setProbePort and setProbeHost take effect only when
    // called after initialize().
    probePort_ = 80;
    probeHost_ = QStringLiteral("127.0.0.1");
    initialized_ = true;
}

void ProcessManager::logProcessEvent(ProcessEventType type, const QString &message)
{
    const bool isError = type == ProcessEventType::crashed || type == ProcessEventType::restartFailed ||
                         type == ProcessEventType::maxRestartsReached;
    logQuietly(isError ? LogLevel::error : LogLevel::info, QStringLiteral("[ProcessManager] ") + message);
}

void ProcessManager::publish(const ProcessEvent &event)
{
    // Once closed_ is set, events are no longer emitted, but log lines are still written.
    if (!closed_)
        emit processEvent(event);
}

void ProcessManager::finishStart(StartOutcome outcome, std::exception_ptr error)
{
    // The list is emptied before the first callback runs. A callback may call startProcess again,
    // and that request must wait for the new start instead of being answered with this result.
    const QList<StartCallback> waiting = std::exchange(pendingStarts_, {});
    for (const StartCallback &done : waiting)
        if (done)
            done(outcome, error);
}

void ProcessManager::startProcess(StartCallback done)
{
    requireInitialized(initialized_, "ProcessManager");
    // Here the callback runs before startProcess returns, so a caller must be ready for its answer
    // at once.
    if (status_ == ProcessStatus::running) {
        if (done)
            done(StartOutcome::running, nullptr);
        return;
    }
    if (status_ == ProcessStatus::stopping) {
        // Two servers on one folder and its ports would fight: this one
        // waits for the other's end.
        startsAfterStop_.append(std::move(done));
        return;
    }
    // Queued before the checks below, so that a missing executable or a failed spawn reaches this
    // caller through finishStart too. Those failures come as an exception_ptr and are not thrown.
    pendingStarts_.append(std::move(done));
    if (status_ == ProcessStatus::starting)
        return;   // joins the start under way
    if (!QFileInfo::exists(executablePath_)) {
        finishStart(StartOutcome::abandoned,
                    std::make_exception_ptr(ProcessException(QStringLiteral("Process executable not found"),
                                                             QStringLiteral("Expected at: ") + executablePath_)));
        return;
    }
    status_ = ProcessStatus::starting;
    stopRequested_ = false;
    exitDuringStart_.reset();
    // Readiness steps carry this number by value and compare it with the member, which tells them
    // whether their start is still the current one.
    const quint64 generation = ++startGeneration_;

    QProcess *child = CommandRunner::startChild(executablePath_, {}, workingDirectory_, this);
    // This blocks the calling thread for up to 5 seconds. process_ is set and the signals are
    // connected only afterwards, so a child that fails here cannot be taken for a crash.
    if (!child->waitForStarted(5000)) {
        const QString reason = child->errorString();
        child->deleteLater();
        status_ = ProcessStatus::stopped;
        finishStart(StartOutcome::abandoned,
                    std::make_exception_ptr(ProcessException(QStringLiteral("Failed to start process"), reason)));
        return;
    }
    process_ = child;
    // The server's console output is not kept: unread, it would pile up in
    // memory for as long as the server runs. It is only looked at for the
    // line the server prints once all its sides have started: the ONVIF side
    // answers before the RTSP side has opened its port, and a server that
    // cannot open it ends then.
    sidesStarted_ = false;
    outputTail_.clear();
    connect(child, &QProcess::readyReadStandardOutput, this, [this, child] {
        // Reading comes before the test because the buffer has to be drained even when the text is
        // no longer of interest.
        const QByteArray out = child->readAllStandardOutput();
        if (sidesStarted_ || child != process_)
            return;
        static const QByteArray kStarted = QByteArrayLiteral("See the log file ");
        outputTail_ += out;
        sidesStarted_ = outputTail_.contains(kStarted);
        // The marker is 17 bytes long, so the last 17 bytes are enough to join a split one: "See
        // the l" stays in the tail, and the next read's "og file " completes it.
        outputTail_ = outputTail_.right(kStarted.size());
    });
    connect(child, &QProcess::readyReadStandardError, child, [child] { child->readAllStandardError(); });
    connect(child, &QProcess::finished, this, [this, child](int exitCode, QProcess::ExitStatus exitStatus) {
        onChildFinished(child, exitCode, exitStatus == QProcess::CrashExit);
    });
    logProcessEvent(ProcessEventType::started,
                    QStringLiteral("Process spawned (PID: %1), waiting for server readiness...").arg(child->processId()));
    // The clock starts after the spawn, so the time spent in waitForStarted does not count towards
    // kReadinessLimit.
    readinessClock_.start();
    readinessStep(generation);
}

void ProcessManager::readinessStep(quint64 generation)
{
    if (generation != startGeneration_)
        return;
    if (!process_) {   // ended by a stop, or by itself
        readinessDone(generation, false);
        return;
    }
    // The limit is looked at only between probes. A step at 9.9 s still begins one; if that takes
    // its full 2 s and the 0.5 s pause follows, the timeout is noticed at about 12.4 s.
    if (readinessClock_.elapsed() >= kReadinessLimit.count()) {
        logProcessEvent(ProcessEventType::started, QStringLiteral("Server readiness check timed out after 10s"));
        readinessDone(generation, false);
        return;
    }
    probeHttpServer(probeHost_, probePort_, kProbeTimeout, this, [this, generation](bool answered) {
        // A stop may have come while the probe was out; its answer then belongs to a start that
        // has already been settled.
        if (generation != startGeneration_)
            return;
        // An HTTP answer alone could come from another program on that port. The other two
        // conditions tie it to this child, which must be alive and have printed its line.
        if (answered && process_ && sidesStarted_) {
            logProcessEvent(ProcessEventType::started,
                            QStringLiteral("Server ready after %1ms").arg(readinessClock_.elapsed()));
            readinessDone(generation, true);
            return;
        }
        QTimer::singleShot(kReadinessInterval, this, [this, generation] { readinessStep(generation); });
    });
}

void ProcessManager::readinessDone(quint64 generation, bool ready)
{
    if (generation != startGeneration_)
        return;
    // This case has to come before the next one: process_ is null here as well, and the test below
    // would report the failure as an abandoned start without an error.
    if (exitDuringStart_ && !stopRequested_) {
        // The server ended on its own before it was ready: a failed start.
        const int code = *exitDuringStart_;
        status_ = ProcessStatus::stopped;
        process_ = nullptr;
        const QString details = QStringLiteral("Process exited during startup (exit code: %1)").arg(code);
        logProcessEvent(ProcessEventType::started, details);
        finishStart(StartOutcome::abandoned,
                    std::make_exception_ptr(ProcessException(QStringLiteral("Failed to start process"), details)));
        return;
    }
    if (status_ == ProcessStatus::stopped || stopRequested_ || !process_) {
        logProcessEvent(ProcessEventType::started, QStringLiteral("Process terminated during startup, aborting"));
        finishStart(StartOutcome::abandoned, nullptr);
        return;
    }
    // A child that is still alive at the time limit counts as running, with only this warning, so
    // StartOutcome::running does not prove that the server answers.
    if (!ready)
        logProcessEvent(ProcessEventType::started,
                        QStringLiteral("Warning: Server may not be fully ready, continuing anyway"));
    // The status changes first so that listeners and callbacks already read running. The event
    // goes out before the callbacks, which puts "started" ahead of "restartSucceeded" after a
    // restart.
    status_ = ProcessStatus::running;
    publish({ProcessEventType::started, QStringLiteral("Process started"), {}, {}});
    finishStart(StartOutcome::running, nullptr);
}

void ProcessManager::onChildFinished(QProcess *child, int exitCode, bool crashed)
{
    child->deleteLater();
    if (child != process_)
        return;   // a server this manager already let go of
    // A server ended by a signal reports 128 + the signal, as a shell does.
    const int code = crashed ? 128 + exitCode : exitCode;
    process_ = nullptr;
    if (stopRequested_)
        return;
    if (status_ == ProcessStatus::starting) {
        exitDuringStart_ = code;
        return;   // the readiness wait reports it at its next step
    }
    if (status_ == ProcessStatus::running)
        onProcessExit(code);
}

void ProcessManager::onProcessExit(int exitCode)
{
    status_ = ProcessStatus::stopped;
    process_ = nullptr;
    logProcessEvent(ProcessEventType::crashed,
                    QStringLiteral("Process crashed unexpectedly (exit code: %1)").arg(exitCode));
    publish({ProcessEventType::crashed, QStringLiteral("Process terminated unexpectedly"), {}, exitCode});
    // Nothing in this class lowers the count, so it covers the manager's whole life. The first
    // three crashes find 0, 1 and 2 and restart; a fourth finds 3 and gives up.
    if (restartAttempts_ < kMaxRestartAttempts) {
        restartProcess();
        return;
    }
    logProcessEvent(ProcessEventType::maxRestartsReached,
                    QStringLiteral("Maximum restart attempts (%1) reached, giving up").arg(kMaxRestartAttempts));
    publish({ProcessEventType::maxRestartsReached, QStringLiteral("Maximum restart attempts reached"),
             restartAttempts_, {}});
}

void ProcessManager::restartProcess()
{
    // Counted before the delay, so a restart that a stop cancels while it waits has still used up
    // an attempt.
    const int attempt = ++restartAttempts_;
    logProcessEvent(ProcessEventType::restartInitiated,
                    QStringLiteral("Attempting process restart (attempt %1 of %2)").arg(attempt).arg(kMaxRestartAttempts));
    publish({ProcessEventType::restartInitiated, QStringLiteral("Attempting restart"), attempt, {}});
    restartTimer_.start(restartDelay_);
}

void ProcessManager::stopProcess(std::function<void()> done)
{
    requireInitialized(initialized_, "ProcessManager");
    restartTimer_.stop();   // a stop also ends a restart that waits for its delay
    stopRequested_ = true;
    ++startGeneration_;     // a start still waiting for readiness is given up
    const bool hadChild = status_ != ProcessStatus::stopped && process_;
    // This also covers a child that exited during startup before the next readiness step: the
    // status is still starting but process_ is already null. Its waiting callers are told the
    // start was abandoned, and no stopped event is published on this path.
    if (!hadChild) {
        status_ = ProcessStatus::stopped;
        finishStart(StartOutcome::abandoned, nullptr);
        if (!isServerRunning(executablePath_)) {
            if (done)
                done();
            return;
        }
        killServerProcesses(executablePath_);
        killLeftoverServers(0, std::move(done));
        return;
    }
    const bool wasStarting = status_ == ProcessStatus::starting;
    status_ = ProcessStatus::stopping;
    QProcess *child = process_;
    // Let go before the child is asked to end, so that onChildFinished sees a process that is no
    // longer the current one and neither records an exit nor schedules a restart.
    process_ = nullptr;
    if (wasStarting)
        logProcessEvent(ProcessEventType::started, QStringLiteral("Process terminated during startup, aborting"));
    finishStart(StartOutcome::abandoned, nullptr);
    endChild(child, [this, done = std::move(done)]() mutable {
        // Copies this manager did not start are ended by force.
        killServerProcesses(executablePath_);
        killLeftoverServers(0, [this, done = std::move(done)] {
            // The status must be stopped before the queued starts run below, or startProcess would
            // put them back on the waiting list.
            status_ = ProcessStatus::stopped;
            logProcessEvent(ProcessEventType::stopped, QStringLiteral("Process stopped"));
            publish({ProcessEventType::stopped, QStringLiteral("Process stopped"), {}, {}});
            if (done)
                done();
            // The first of these spawns the new server and the others join that start. They run
            // after done, so the stop is answered before a new start begins.
            for (StartCallback &start : std::exchange(startsAfterStop_, {}))
                startProcess(std::move(start));
        });
    });
}

// Asks the child to end and calls `ended` once it has; a child that is
// still there after kStopLimit is ended by force.
void ProcessManager::endChild(QProcess *child, std::function<void()> ended)
{
    // A process that has already ended will not emit finished again, so waiting for the signal
    // would leave the stop hanging.
    if (child->state() == QProcess::NotRunning) {
        ended();
        return;
    }
    // The function is shared by the copies of the slot and emptied before it is called, so it runs
    // at most once and releases what it captured.
    auto once = std::make_shared<std::function<void()>>(std::move(ended));
    auto finish = [once] {
        if (*once)
            std::exchange(*once, nullptr)();
    };
    connect(child, &QProcess::finished, this, finish);
    // With the child as its context the timer dies with it, so it cannot fire on a deleted
    // process. After kill() the finished signal still arrives and completes the stop in the usual
    // way.
    QTimer::singleShot(kStopLimit, child, [this, child] {
        if (child->state() == QProcess::NotRunning)
            return;
        logProcessEvent(ProcessEventType::stopped,
                        QStringLiteral("Warning: Process did not stop within %1s, ending it").arg(kStopLimit.count() / 1000));
        child->kill();
    });
    child->terminate();
}

void ProcessManager::killLeftoverServers(int pass, std::function<void()> done)
{
    // Checked before any kill or delay, so that the usual case with no copies left calls done at
    // once.
    if (!isServerRunning(executablePath_)) {
        if (done)
            done();
        return;
    }
    // Passes 0 to 4 each kill and then wait 200 ms, so the call with pass 5 gives up after about
    // one second. It calls done all the same, because a stop must complete even when a copy
    // survives.
    if (pass >= kLeftoverKillPasses) {
        logProcessEvent(ProcessEventType::stopped,
                        QStringLiteral("Warning: Process may still be running after multiple kill attempts"));
        if (done)
            done();
        return;
    }
    killServerProcesses(executablePath_);
    QTimer::singleShot(kLeftoverKillInterval, this, [this, pass, done = std::move(done)]() mutable {
        killLeftoverServers(pass + 1, std::move(done));
    });
}

void ProcessManager::disposeProcessManager()
{
    if (status_ == ProcessStatus::running || status_ == ProcessStatus::starting) {
        // closed_ is set in the callback, which runs after the stopped event has been published;
        // set any earlier, it would swallow that event.
        stopProcess([this] { closed_ = true; });
        return;
    }
    closed_ = true;
}

} // namespace app
