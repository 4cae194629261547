/*
 * Drives the server through one of two managers and reduces their callbacks and events to a single
 * status. A start syncs the configuration, then goes to the child process or the service; callers
 * that ask meanwhile wait in startWaiters_ and are answered together by finishStart(). Outcomes
 * pass through setStatus(), which also resets the restart fields. File changes run one at a time
 * under changing_, wrapping the edit in a stop and a start when a server runs, and the rest wait
 * in pendingChanges_. attachManagers() has to come before starts and stops, which otherwise end in
 * an error status.
 */
#include "services/streaming_state.h"

#include "services/analytics_sink.h"
#include "services/config_service.h"
#include "services/error_hooks.h"
#include "services/log_service.h"
#include "services/process_manager.h"
#include "services/service_manager.h"

namespace app {

QString streamingStatusText(StreamingStatus status)
{
    switch (status) {
    case StreamingStatus::stopped: return QStringLiteral("StreamingStatus.stopped");
    case StreamingStatus::streaming: return QStringLiteral("StreamingStatus.streaming");
    case StreamingStatus::error: return QStringLiteral("StreamingStatus.error");
    }
    return QString();
}

StreamingState &StreamingState::instance()
{
    static StreamingState state;
    return state;
}

StreamingState::StreamingState(QObject *parent) : QObject(parent)
{
    // Lets the status type travel through queued connections, which need to copy signal arguments
    // by registered type.
    qRegisterMetaType<StreamingStatus>();
}

void StreamingState::attachManagers(ConfigService *config, bool portable, ProcessManager *processes,
                                    ServiceManager *services, ExecutionModeReader executionMode)
{
    config_ = config;
    portable_ = portable;
    processes_ = processes;
    services_ = services;
    executionMode_ = std::move(executionMode);
    // Dropping the old subscriptions first keeps a second attach from delivering each event twice.
    // A null manager simply leaves no subscription behind.
    disconnect(processSubscription_);
    disconnect(serviceSubscription_);
    if (processes_)
        processSubscription_ = connect(processes_, &ProcessManager::processEvent, this, &StreamingState::onProcessEvent);
    if (services_)
        serviceSubscription_ = connect(services_, &ServiceManager::serviceEvent, this, &StreamingState::onServiceEvent);
}

bool StreamingState::usesChildProcess() const
{
    // These two conditions override the setting. Otherwise the reader is asked on each call, so a
    // changed setting is seen by the next operation; an empty or unknown mode means the child
    // process.
    if (portable_ || serviceUnavailable_)
        return true;
    const QString mode = executionMode_ ? executionMode_() : QString();
    return mode != QLatin1String("windowsService");
}

// Every new status ends a restart under way (it succeeded, failed, or a
// stop ended it) and the notice of an earlier one.
void StreamingState::setStatus(StreamingStatus status, const QString &error, bool restarted)
{
    // The fields are settled before the signal goes out, because directly connected slots read
    // them back through the getters.
    status_ = status;
    errorMessage_ = status == StreamingStatus::error ? error : QString();
    restartAttempt_ = 0;
    restartedAfterCrash_ = restarted;
    // After disposal the fields still change, but nobody is told.
    if (!closed_)
        emit statusChanged(status_);
}

void StreamingState::noteRestart(std::optional<int> attempt, int limit)
{
    // Zero means that no restart is under way, so a missing or zero attempt is raised to 1, while
    // 3 stays 3. The status is left alone here: a later setStatus() would clear the attempt again.
    restartAttempt_ = qMax(1, attempt.value_or(1));
    restartLimit_ = limit;
    if (!closed_)
        emit restartChanged();
}

void StreamingState::acknowledgeRestart()
{
    if (!restartedAfterCrash_)
        return;
    restartedAfterCrash_ = false;
    if (!closed_)
        emit restartChanged();
}

void StreamingState::failWith(const QString &text)
{
    setStatus(StreamingStatus::error, text);
    trackStreamError(text);
}

void StreamingState::finishStart(std::exception_ptr error)
{
    starting_ = false;
    // The flag is cleared and the list emptied before the first callback runs. A callback may thus
    // call startStreaming() again: it begins a new start, and its waiter goes into the fresh list
    // and not the one being walked.
    for (const Done &done : std::exchange(startWaiters_, {}))
        if (done)
            done(error);
}

void StreamingState::startStreaming(Done done)
{
    // A start that is under way already answers this one too.
    if (starting_) {
        startWaiters_.append(std::move(done));
        return;
    }
    // Queued before anything can throw, so that a failing sync or a missing manager is also
    // reported to this caller through finishStart().
    startWaiters_.append(std::move(done));
    try {
        if (config_)
            config_->syncConfigFiles();
        // Set before the manager is called, so that an answer arriving from inside that call is
        // not followed by the flag being set again with nothing left to clear it.
        starting_ = true;
        if (usesChildProcess())
            startChild();
        else
            startService();
    } catch (const std::exception &e) {
        failWith(QString::fromUtf8(e.what()));
        finishStart(std::current_exception());
    }
}

void StreamingState::startChild()
{
    if (!processes_)
        throw StateError(QStringLiteral("ProcessManager not initialized. Call initialize() first."));
    // Done at each start, after the configuration sync, so the health probe follows a port or host
    // that was edited since the last start.
    refreshHealthCheckTarget();
    // Errors delivered here do not reach the catch in startStreaming(), so the callback reports
    // them itself. With neither an error nor the running outcome the waiters still get null, so
    // null alone does not prove that the server runs.
    processes_->startProcess([this](ProcessManager::StartOutcome outcome, std::exception_ptr error) {
        if (error) {
            failWith(ErrorHooks::errorText(error));
        } else if (outcome == ProcessManager::StartOutcome::running) {
            setStatus(StreamingStatus::streaming);
            trackStreamStart(QStringLiteral("child_process"));
        }
        // A start that a stop gave up changes nothing: the stop has set the
        // status.
        finishStart(error);
    });
}

// Without a systemd user manager the service mode cannot work at all: the
// server runs as a child process for the rest of the run, and the notice
// says so.
void StreamingState::startService()
{
    if (!services_)
        throw StateError(QStringLiteral("ServiceManager not initialized. Call initialize() first."));
    services_->startWithMonitoring([this](std::exception_ptr error) {
        try {
            // Rethrowing lets the catch clauses below sort the failure by type: only
            // NoUserManagerException leads to the child process, anything else ends the start.
            if (error)
                std::rethrow_exception(error);
            setStatus(StreamingStatus::streaming);
            trackStreamStart(QStringLiteral("windows_service"));
            finishStart(nullptr);
        } catch (const NoUserManagerException &e) {
            // Set before the fallback starts, so that later stops and file changes go to the child
            // process too. starting_ stays true across the switch, and the waiters are answered by
            // the child's callback.
            serviceUnavailable_ = true;
            notice_ = e.message();
            logQuietly(LogLevel::error, QStringLiteral("[ServiceManager] ") + e.message());
            // This runs in the service manager's callback, outside the try of startStreaming(), so
            // a missing process manager has to be caught here or the waiters would never be
            // answered.
            try {
                startChild();
            } catch (const std::exception &e) {
                failWith(QString::fromUtf8(e.what()));
                finishStart(std::current_exception());
            }
        } catch (...) {
            failWith(ErrorHooks::errorText(error));
            finishStart(error);
        }
    });
}

void StreamingState::stopStreaming(Done done)
{
    // Streaming stopped by the user during a change stays stopped.
    if (changing_)
        stopAskedDuringChange_ = true;
    // The stop inside a file change calls stopServer() directly. Going through stopStreaming()
    // would set the flag above, and the server would not be started again after the edit.
    stopServer(std::move(done));
}

void StreamingState::stopServer(Done done)
{
    auto complete = [done](std::exception_ptr error) {
        if (done)
            done(error);
    };
    try {
        if (usesChildProcess()) {
            if (!processes_)
                throw StateError(QStringLiteral("ProcessManager not initialized. Call initialize() first."));
            processes_->stopProcess([this, complete] {
                // The status is set before the caller hears of the end, so a start made from that
                // callback has its own status come after this one.
                setStatus(StreamingStatus::stopped);
                trackStreamStop();
                complete(nullptr);
            });
        } else {
            if (!services_)
                throw StateError(QStringLiteral("ServiceManager not initialized. Call initialize() first."));
            services_->stopWithMonitoring([this, complete](std::exception_ptr error) {
                // A stop that failed is passed on as an error, which makes restartAround() give up
                // before it touches the files.
                if (error) {
                    failWith(ErrorHooks::errorText(error));
                    complete(error);
                    return;
                }
                setStatus(StreamingStatus::stopped);
                trackStreamStop();
                complete(nullptr);
            });
        }
    } catch (const std::exception &e) {
        failWith(QString::fromUtf8(e.what()));
        complete(std::current_exception());
    }
}

void StreamingState::changeServerFiles(std::function<void()> edit, Done done)
{
    FileChange change{std::move(edit), std::move(done)};
    // Requests that arrive during a change, even from inside its edit, wait here; fileChangeDone()
    // takes them up.
    if (changing_) {
        pendingChanges_.append(std::move(change));
        return;
    }
    runFileChange(std::move(change));
}

void StreamingState::fileChangeDone(const Done &done, std::exception_ptr error)
{
    changing_ = false;
    if (done)
        done(error);
    // The callback may have begun another change, in which case changing_ is true again and the
    // end of that change continues the queue.
    if (!changing_ && !pendingChanges_.isEmpty())
        runFileChange(pendingChanges_.takeFirst());
}

namespace {

// Turns an exception from the edit into a value, so that a failed edit does not skip the new
// start. An empty edit counts as success.
std::exception_ptr runEdit(const std::function<void()> &edit)
{
    try {
        if (edit)
            edit();
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

} // namespace

// Stop, edit, start. The server saves its own state as it stops and
// nothing of it writes the files afterwards, so the edit goes over what it
// saved and neither side's change is lost.
void StreamingState::restartAround(const FileChange &change, std::function<void(Done)> stop,
                                   std::function<void(Done)> start)
{
    // Cleared for each change, so a stop asked for during an earlier one does not keep this server
    // down.
    stopAskedDuringChange_ = false;
    // The change and the start function are captured by copy, since the callback may run after
    // this function has returned.
    stop([this, change, start](std::exception_ptr stopError) {
        if (stopError)
            return fileChangeDone(change.done, stopError);
        const std::exception_ptr editError = runEdit(change.edit);
        // Tested after the edit: the files are still changed when the user has stopped streaming,
        // only the new start is left out.
        if (stopAskedDuringChange_)
            return fileChangeDone(change.done, editError);
        start([this, change, editError](std::exception_ptr startError) {
            // The server is started even when the edit failed, and the edit's error takes
            // precedence over one from the start.
            fileChangeDone(change.done, editError ? editError : startError);
        });
    });
}

void StreamingState::runFileChange(FileChange change)
{
    changing_ = true;
    const bool streamingNow = status_ == StreamingStatus::streaming || starting_;
    if (usesChildProcess()) {
        // Asks the process manager and not status_, because the status can be error while a
        // process is being restarted. starting_ covers a start that has been asked for as well.
        const bool serverRuns = processes_ && (processes_->status() == ProcessStatus::running ||
                                               processes_->status() == ProcessStatus::starting);
        if (!serverRuns && !starting_)
            return fileChangeDone(change.done, runEdit(change.edit));
        // Starting through startStreaming() syncs the configuration again and refreshes the probe
        // target, so an edited port takes effect for both server and probe.
        restartAround(change, [this](Done done) { stopServer(std::move(done)); },
                      [this](Done done) { startStreaming(std::move(done)); });
        return;
    }
    if (!services_)
        return fileChangeDone(change.done, runEdit(change.edit));
    if (streamingNow) {
        restartAround(change, [this](Done done) { stopServer(std::move(done)); },
                      [this](Done done) { startStreaming(std::move(done)); });
        return;
    }
    // Not streaming, yet the service may run (started outside the
    // program): it is restarted alone, the status stays as it is.
    try {
        services_->queryServiceStatus([this, change](ServiceStatus status) {
            // The answer comes by callback, and changing_ stays true until then, so later requests
            // queue up. A service that is still starting counts as running, as it may have read
            // the old files already.
            if (status != ServiceStatus::running && status != ServiceStatus::startPending)
                return fileChangeDone(change.done, runEdit(change.edit));
            restartAround(change, [this](Done done) { services_->stopService(std::move(done)); },
                          [this](Done done) { services_->startService(std::move(done)); });
        });
    } catch (...) {
        // Ends the change when the query throws; otherwise changing_ would stay true and later
        // changes would wait for good.
        fileChangeDone(change.done, std::current_exception());
    }
}

void StreamingState::toggleStreaming()
{
    // A restart under way is stopped, not joined by a start of its own.
    if (status_ == StreamingStatus::streaming || restartAttempt_ > 0)
        stopStreaming();
    else
        startStreaming();
}

void StreamingState::refreshHealthCheckTarget()
{
    if (!config_ || !processes_)
        return;
    // The port the server really listens on and a host it answers on.
    processes_->setProbePort(config_->serverHttpPort());
    processes_->setProbeHost(config_->serverProbeHost());
}

void StreamingState::disposeStreamingState()
{
    disconnect(processSubscription_);
    disconnect(serviceSubscription_);
    // Disconnecting stops the managers' events, but callbacks from a start or stop already asked
    // for can still arrive; this flag keeps them from emitting signals.
    closed_ = true;
}

void StreamingState::onProcessEvent(const ProcessEvent &event)
{
    switch (event.type) {
    case ProcessEventType::started:
        setStatus(StreamingStatus::streaming);
        break;
    case ProcessEventType::restartSucceeded:
        // The last argument raises the restart notice. A plain started event leaves it out, and
        // would also clear a notice that was showing.
        setStatus(StreamingStatus::streaming, QString(), true);
        break;
    case ProcessEventType::stopped:
        setStatus(StreamingStatus::stopped);
        trackStreamStop();
        break;
    case ProcessEventType::crashed:
    case ProcessEventType::maxRestartsReached:
    // A restart that failed is the last word on this crash (no other
    // attempt follows): the status says why, not only that it crashed.
    case ProcessEventType::restartFailed:
        failWith(event.message);
        break;
    case ProcessEventType::restartInitiated:
        noteRestart(event.attempt, ProcessManager::kMaxRestartAttempts);
        break;
    }
}

void StreamingState::onServiceEvent(const ServiceEvent &event)
{
    switch (event.type) {
    case ServiceEventType::restartSucceeded:
        setStatus(StreamingStatus::streaming, QString(), true);
        break;
    case ServiceEventType::crashed:
    case ServiceEventType::maxRestartsReached:
    case ServiceEventType::restartFailed:
        // The message is optional for service events, so a fixed text stands in when none is
        // given.
        failWith(event.message.value_or(QStringLiteral("Service crashed")));
        break;
    case ServiceEventType::restartInitiated:
        noteRestart(event.attempt, ServiceManager::kMaxRestartAttempts);
        break;
    // Other service events leave the status alone; starts and stops asked for through this class
    // set it in their own callbacks.
    default:
        break;
    }
}

void StreamingState::trackStreamStart(const QString &mode)
{
    streamStartTime_ = QDateTime::currentDateTime();
    sendAnalyticsEvent(QStringLiteral("stream_start"), {{QStringLiteral("execution_mode"), mode}});
}

void StreamingState::trackStreamStop()
{
    // No start time is known when streaming never started or an error has cleared it, also if an
    // automatic restart followed; the event then goes out without a duration.
    if (!streamStartTime_) {
        sendAnalyticsEvent(QStringLiteral("stream_stop"));
        return;
    }
    // Whole seconds: a start at 10:00:00 and a stop at 10:01:30 send "90".
    const qint64 duration = streamStartTime_->secsTo(QDateTime::currentDateTime());
    streamStartTime_.reset();
    sendAnalyticsEvent(QStringLiteral("stream_stop"), {{QStringLiteral("duration_seconds"), QString::number(duration)}});
}

void StreamingState::trackStreamError(const QString &message)
{
    streamStartTime_.reset();
    // Only the first 100 characters are sent; errorMessage() keeps the full text.
    sendAnalyticsEvent(QStringLiteral("stream_error"), {{QStringLiteral("error_message"), message.left(100)}});
}

} // namespace app
