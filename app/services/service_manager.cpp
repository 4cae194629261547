/*
 * Runs the server as a systemd user unit and restarts it when it ends unasked. Work is
 * asynchronous: a request asks UserUnits for the unit's state and carries on in callbacks, and its
 * outcome reaches the caller through Done. A start installs the unit, then goes through
 * changeState to waitForServiceStatus, which polls until the wanted state or a deadline. While
 * monitoring, checkServiceHealth compares each poll with lastStatus_; a crash arms restartTimer_,
 * whose handler calls startService again. initialize() has to come before any query, start or
 * stop.
 */
#include "services/service_manager.h"

#include "platform/user_units.h"
#include "services/error_hooks.h"
#include "services/log_service.h"

namespace app {

namespace {

const char *eventTypeName(ServiceEventType type)
{
    switch (type) {
    case ServiceEventType::crashed: return "crashed";
    case ServiceEventType::restartInitiated: return "restartInitiated";
    case ServiceEventType::restartSucceeded: return "restartSucceeded";
    case ServiceEventType::restartFailed: return "restartFailed";
    case ServiceEventType::maxRestartsReached: return "maxRestartsReached";
    case ServiceEventType::monitoringStarted: return "monitoringStarted";
    case ServiceEventType::monitoringStopped: return "monitoringStopped";
    }
    // Reached only by a value outside the enum; with no default label, a compiler can warn when a
    // new event type lacks its case.
    return "";
}

QString unitName()
{
    return QLatin1String(ServiceManager::kServiceName) + QStringLiteral(".service");
}

// Exit code and details are added only when present: "Failed to start service" with code 1 and
// details "x" becomes "Failed to start service (exit code: 1)", then "Details: x" on a second
// line.
QString composeServiceError(const QString &message, std::optional<int> exitCode, const QString &details)
{
    QString text = message;
    if (exitCode)
        text += QStringLiteral(" (exit code: %1)").arg(*exitCode);
    if (!details.isEmpty())
        text += QStringLiteral("\nDetails: ") + details;
    return text;
}

} // namespace

QString serviceStatusText(ServiceStatus status)
{
    const char *name = "";
    switch (status) {
    case ServiceStatus::unknown: name = "unknown"; break;
    case ServiceStatus::notInstalled: name = "notInstalled"; break;
    case ServiceStatus::stopped: name = "stopped"; break;
    case ServiceStatus::startPending: name = "startPending"; break;
    case ServiceStatus::stopPending: name = "stopPending"; break;
    case ServiceStatus::running: name = "running"; break;
    }
    return QStringLiteral("ServiceStatus.") + QLatin1String(name);
}

QString serviceEventTypeName(ServiceEventType type)
{
    return QLatin1String(eventTypeName(type));
}

QString serviceEventTypeText(ServiceEventType type)
{
    return QStringLiteral("ServiceEventType.") + serviceEventTypeName(type);
}

// A restartFailed event with attempt 2 and message "Restart failed: x" reads "ServiceEvent:
// restartFailed (attempt 2) - Restart failed: x"; an absent attempt or message drops its part.
QString ServiceEvent::toString() const
{
    QString text = QStringLiteral("ServiceEvent: ") + serviceEventTypeName(type);
    if (attempt)
        text += QStringLiteral(" (attempt %1)").arg(*attempt);
    if (message)
        text += QStringLiteral(" - ") + *message;
    return text;
}

ServiceException::ServiceException(const QString &message, std::optional<int> exitCode, const QString &details)
    : ServiceException("ServiceException", message, exitCode, details)
{
}

// The base class gets the composed text, while errorMessage_ keeps the bare message for callers
// that show the exit code and details separately.
ServiceException::ServiceException(const char *typeName, const QString &message, std::optional<int> exitCode,
                                   const QString &details)
    : AppException(typeName, composeServiceError(message, exitCode, details)), errorMessage_(message),
      exitCode_(exitCode), details_(details)
{
}

// Same text form as its base, so the screens show "ServiceException: ...".
AdminRightsRequiredException::AdminRightsRequiredException(const QString &message, std::optional<int> exitCode,
                                                           const QString &details)
    : ServiceException("ServiceException", message, exitCode, details)
{
}

NoUserManagerException::NoUserManagerException()
    : ServiceException("ServiceException",
                       QStringLiteral("No systemd user manager runs for this session, so the server cannot run as a "
                                      "service. It runs as a child process of the program instead."),
                       std::nullopt, QString())
{
}

ServiceManager &ServiceManager::instance()
{
    static ServiceManager manager;
    return manager;
}

ServiceManager::ServiceManager(QObject *parent) : QObject(parent), units_(new UserUnits(this))
{
    // Lets a ServiceEvent travel through queued signal connections, which need a registered type.
    qRegisterMetaType<ServiceEvent>();
    connect(&monitorTimer_, &QTimer::timeout, this, &ServiceManager::checkServiceHealth);
    restartTimer_.setSingleShot(true);
    connect(&restartTimer_, &QTimer::timeout, this, [this] {
        // Copied now because the start finishes later, and a new startMonitoring may have reset
        // the counter by then.
        const int attempt = restartAttempts_;
        startService([this, attempt](std::exception_ptr error) {
            if (!error) {
                // Seen running by the start: an end after it is a crash
                // again for the next poll, and a poll asked before it
                // (which may have seen the crashed service) says nothing.
                ++statusEpoch_;
                lastStatus_ = ServiceStatus::running;
                logServiceEvent(ServiceEventType::restartSucceeded,
                                QStringLiteral("Service restart successful (attempt %1)").arg(attempt));
                publish({ServiceEventType::restartSucceeded, QStringLiteral("Restart successful"), attempt});
                return;
            }
            // A failed start arms no new restart here: the next one needs a poll that again sees
            // the service go from running to stopped.
            const QString text = ErrorHooks::errorText(error);
            logServiceEvent(ServiceEventType::restartFailed,
                            QStringLiteral("Service restart failed (attempt %1): %2").arg(attempt).arg(text));
            publish({ServiceEventType::restartFailed, QStringLiteral("Restart failed: ") + text, attempt});
        });
    });
}

ServiceManager::~ServiceManager() = default;

// Only stores the folder; the unit is written by the next startService.
void ServiceManager::initialize(const QString &serverFolder)
{
    serverFolder_ = serverFolder;
    initialized_ = true;
}

// The server captures this session's screen: the unit names its display
// (and the X authority file), as a user manager started before the
// session may not know them.
QByteArray ServiceManager::unitText() const
{
    QString text = QStringLiteral("# Written by Quorvale Sentrim for its service mode, again whenever the\n"
                                  "# server folder or the session's display changes.\n"
                                  "[Unit]\n"
                                  "Description=Quorvale Sentrim streaming server\n"
                                  "After=graphical-session.target\n"
                                  "\n"
                                  "[Service]\n");
    text += QStringLiteral("WorkingDirectory=") + UserUnits::unitValue(serverFolder_, false) + '\n';
    text += QStringLiteral("ExecStart=") + UserUnits::unitValue(serverFolder_ + QStringLiteral("/ozsvc"), true) + '\n';
    // An unset or empty variable gets no line, so the unit does not override the user manager's
    // own value with an empty one.
    for (const char *name : {"DISPLAY", "XAUTHORITY"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            text += QStringLiteral("Environment=") +
                    UserUnits::unitValue(QLatin1String(name) + '=' + value, true) + '\n';
    }
    // Restart=no leaves restarts to handleServiceCrash. If systemd restarted the server too, it
    // could be back between two polls, with the crash neither seen nor counted.
    text += QStringLiteral("# The server's console stop: it ends its sessions and saves onvifrun.cfg.\n"
                           "KillSignal=SIGINT\n"
                           "Restart=no\n");
    return text.toUtf8();
}

void ServiceManager::logServiceEvent(ServiceEventType type, const QString &message)
{
    const bool isError = type == ServiceEventType::crashed || type == ServiceEventType::restartFailed ||
                         type == ServiceEventType::maxRestartsReached;
    logQuietly(isError ? LogLevel::error : LogLevel::info, QStringLiteral("[ServiceManager] ") + message);
}

// After disposeServiceManager events are no longer emitted, though logServiceEvent still writes
// its lines.
void ServiceManager::publish(const ServiceEvent &event)
{
    if (!closed_)
        emit serviceEvent(event);
}

// The load state is checked first because systemd reports a unit it cannot find as inactive, which
// would otherwise read as stopped. "failed" counts as stopped, so a server that ended with an
// error still shows the change the crash check looks for. Any state not named here gives unknown.
ServiceStatus ServiceManager::serviceStatusOf(const UnitState &unit)
{
    if (unit.loadState == QLatin1String("not-found"))
        return ServiceStatus::notInstalled;
    const QString &state = unit.activeState;
    if (state == QLatin1String("active") || state == QLatin1String("reloading"))
        return ServiceStatus::running;
    if (state == QLatin1String("inactive") || state == QLatin1String("failed"))
        return ServiceStatus::stopped;
    if (state == QLatin1String("activating"))
        return ServiceStatus::startPending;
    if (state == QLatin1String("deactivating"))
        return ServiceStatus::stopPending;
    return ServiceStatus::unknown;
}

void ServiceManager::queryServiceStatus(std::function<void(ServiceStatus)> done)
{
    requireInitialized(initialized_, "ServiceManager");
    units_->queryState(unitName(), this, [done = std::move(done)](const std::optional<UnitState> &state) {
        // A systemd that cannot answer (no user manager) gives unknown,
        // never a crash.
        done(state ? serviceStatusOf(*state) : ServiceStatus::unknown);
    });
}

// The unit is put in place first; without a user manager there is
// nothing to start.
void ServiceManager::startService(Done done)
{
    requireInitialized(initialized_, "ServiceManager");
    // The status is asked first only to tell install whether the unit is missing; every other
    // status, unknown included, passes false.
    queryServiceStatus([this, done = std::move(done)](ServiceStatus status) mutable {
        units_->install(unitName(), unitText(), status == ServiceStatus::notInstalled, this,
                        [this, done = std::move(done)](const UnitChange &installed) mutable {
                            switch (installed.outcome) {
                            case UnitChange::Outcome::done:
                                // changeState asks for the status again, since the first answer
                                // dates from before the install. A server already running then
                                // completes with success and gets no second start.
                                changeState(true, std::move(done));
                                return;
                            case UnitChange::Outcome::noManager:
                                logQuietly(LogLevel::error,
                                           QStringLiteral("[ServiceManager] No systemd user manager: ") + installed.details);
                                if (done)
                                    done(std::make_exception_ptr(NoUserManagerException()));
                                return;
                            // Every other outcome, a denied one included, is reported as a plain
                            // ServiceException with the exit code and details of the install.
                            default:
                                if (done)
                                    done(std::make_exception_ptr(ServiceException(
                                        QStringLiteral("Cannot install the service unit: ") + installed.details,
                                        installed.exitCode)));
                                return;
                            }
                        });
    });
}

void ServiceManager::stopService(Done done)
{
    changeState(false, std::move(done));
}

// Common path of start and stop. A missing unit is an error in both directions, and a unit already
// in the target state succeeds without a call to systemd. Pending and unknown states still send
// the request, so the reply decides which error the caller gets.
void ServiceManager::changeState(bool start, Done done)
{
    requireInitialized(initialized_, "ServiceManager");
    queryServiceStatus([this, start, done = std::move(done)](ServiceStatus status) {
        // Wraps the optional callback, so the code below and waitForServiceStatus can call it
        // without testing for an empty one.
        auto complete = [done](std::exception_ptr error) {
            if (done)
                done(error);
        };
        if (status == ServiceStatus::notInstalled) {
            complete(std::make_exception_ptr(ServiceException(QStringLiteral("Service is not installed"))));
            return;
        }
        const ServiceStatus target = start ? ServiceStatus::running : ServiceStatus::stopped;
        if (status == target) {
            complete(nullptr);
            return;
        }
        auto changed = [this, start, target, complete](const UnitChange &change) {
            if (change.outcome == UnitChange::Outcome::done) {
                // The deadline is a fixed point in time handed from poll to poll, so retries do
                // not extend it. With a limit of 30 s and pauses of 500 ms that allows about 60
                // polls, fewer when the queries themselves take time.
                waitForServiceStatus(target, std::chrono::steady_clock::now() + kStatusWaitLimit, complete);
                return;
            }
            if (change.outcome == UnitChange::Outcome::noManager) {
                complete(std::make_exception_ptr(NoUserManagerException()));
                return;
            }
            if (change.outcome == UnitChange::Outcome::denied) {
                complete(std::make_exception_ptr(AdminRightsRequiredException(
                    start ? QStringLiteral("Administrator privileges required to start service")
                          : QStringLiteral("Administrator privileges required to stop service"))));
                return;
            }
            complete(std::make_exception_ptr(ServiceException(
                start ? QStringLiteral("Failed to start service") : QStringLiteral("Failed to stop service"),
                change.exitCode, change.details)));
        };
        if (start)
            units_->start(unitName(), this, std::move(changed));
        else
            units_->stop(unitName(), this, std::move(changed));
    });
}

// `done` must be callable here; changeState passes its wrapper. The deadline is checked only
// before a query, so an answer that arrives shortly after it can still succeed.
void ServiceManager::waitForServiceStatus(ServiceStatus wanted, std::chrono::steady_clock::time_point deadline,
                                          Done done)
{
    if (std::chrono::steady_clock::now() >= deadline) {
        done(std::make_exception_ptr(ServiceException(QStringLiteral("Timeout waiting for service to reach ") +
                                                      serviceStatusText(wanted) + QStringLiteral(" status"))));
        return;
    }
    units_->queryState(unitName(), this, [this, wanted, deadline, done](const std::optional<UnitState> &unit) {
        const ServiceStatus status = unit ? serviceStatusOf(*unit) : ServiceStatus::unknown;
        if (status == wanted) {
            done(nullptr);
            return;
        }
        // A start returns once the server runs: found stopped after it, the
        // server ended at once (a port it cannot open, a missing display)
        // and waiting longer would not bring it back.
        if (wanted == ServiceStatus::running && status == ServiceStatus::stopped) {
            // `unit` holds a value here: a missing answer gives unknown, so stopped can only come
            // from a real state. The crash is logged but not published; the caller learns of it
            // through `done`, and during a restart that leads to a restartFailed event. The -1
            // stands in for an absent exit status in the log only, the exception keeps it absent.
            logServiceEvent(ServiceEventType::crashed,
                            QStringLiteral("Service ended right after it started (exit code: %1)")
                                .arg(unit->exitStatus.value_or(-1)));
            done(std::make_exception_ptr(ServiceException(QStringLiteral("Failed to start service"), unit->exitStatus)));
            return;
        }
        // The timer is tied to the manager: if the manager is destroyed during the pause, the wait
        // ends without calling `done`.
        QTimer::singleShot(kStatusWaitInterval, this,
                           [this, wanted, deadline, done] { waitForServiceStatus(wanted, deadline, done); });
    });
}

// Monitoring begins only after a successful start. On an error `done` gets it at once; otherwise
// `done` runs when startMonitoring has its first status.
void ServiceManager::startWithMonitoring(Done done)
{
    stopping_ = false;
    startService([this, done = std::move(done)](std::exception_ptr error) {
        if (error) {
            if (done)
                done(error);
            return;
        }
        // The start saw the server running: should it have ended since,
        // the first poll takes that for a crash.
        startSawRunning_ = true;
        startMonitoring([done] {
            if (done)
                done(nullptr);
        });
    });
}

void ServiceManager::stopWithMonitoring(Done done)
{
    // Both steps come before the stop request: otherwise a poll could see the service go from
    // running to stopped and take the wanted stop for a crash. A poll still in flight finds
    // monitoring_ false and drops its answer.
    stopping_ = true;
    stopMonitoring();
    stopService(std::move(done));
}

void ServiceManager::startMonitoring(std::function<void()> done)
{
    requireInitialized(initialized_, "ServiceManager");
    // Already monitoring: the restart count and last status stay as they are. The flag is cleared
    // because a later fresh start of monitoring would otherwise take it for its own.
    if (monitoring_) {
        startSawRunning_ = false;
        if (done)
            done();
        return;
    }
    // Set before the query answers, so a second call takes the early return above. The poll timer
    // starts only with the answer, and not at all if stopMonitoring ran in between; `done` is
    // called either way.
    monitoring_ = true;
    stopping_ = false;
    restartAttempts_ = 0;
    pollInFlight_ = true;
    queryServiceStatus([this, done = std::move(done)](ServiceStatus status) {
        pollInFlight_ = false;
        // The flag is used once. If the start saw the server running but this query already says
        // stopped, running is stored, and the next poll that finds it stopped sees a change.
        // Storing stopped would hide that crash, as stopped followed by stopped is no change.
        lastStatus_ = std::exchange(startSawRunning_, false) ? ServiceStatus::running : status;
        if (monitoring_) {
            logServiceEvent(ServiceEventType::monitoringStarted, QStringLiteral("Service monitoring started"));
            monitorTimer_.start(monitorInterval_);
            publish({ServiceEventType::monitoringStarted, std::nullopt, std::nullopt});
        }
        if (done)
            done();
    });
}

// Publishes monitoringStopped only if monitoring was on, so repeated calls stay silent. The
// restart count is kept until monitoring starts afresh.
void ServiceManager::stopMonitoring()
{
    // A restart that waits for its delay belongs to the monitoring.
    restartTimer_.stop();
    if (!monitoring_)
        return;
    monitorTimer_.stop();
    monitoring_ = false;
    logServiceEvent(ServiceEventType::monitoringStopped, QStringLiteral("Service monitoring stopped"));
    publish({ServiceEventType::monitoringStopped, std::nullopt, std::nullopt});
}

void ServiceManager::checkServiceHealth()
{
    // One poll at a time: a slow systemctl must not stack queries.
    if (!monitoring_ || pollInFlight_)
        return;
    pollInFlight_ = true;
    // Example: a poll asked at epoch 4 is still open when a restart succeeds and moves the epoch
    // to 5. Its late "stopped" is dropped; compared with the lastStatus_ the restart set to
    // running, it would count as a new crash.
    const quint64 epoch = statusEpoch_;
    queryServiceStatus([this, epoch](ServiceStatus status) {
        pollInFlight_ = false;
        if (!monitoring_ || epoch != statusEpoch_)
            return;
        const ServiceStatus previous = lastStatus_;
        lastStatus_ = status;
        // Neighbouring polls are compared, so one crash is handled once: the poll after it finds
        // stopped following stopped and does nothing.
        if (previous == ServiceStatus::running && status == ServiceStatus::stopped && !stopping_)
            handleServiceCrash();
    });
}

// Crashes one to three raise restartAttempts_ from 0 to 3, each with a restart; the fourth finds 3
// < 3 false and gives up. A successful restart does not reset the count, only a fresh
// startMonitoring does. Polling goes on after giving up.
void ServiceManager::handleServiceCrash()
{
    logServiceEvent(ServiceEventType::crashed, QStringLiteral("Service crashed unexpectedly"));
    publish({ServiceEventType::crashed, QStringLiteral("Service terminated unexpectedly"), std::nullopt});
    if (restartAttempts_ < kMaxRestartAttempts) {
        restartService();
        return;
    }
    logServiceEvent(ServiceEventType::maxRestartsReached,
                    QStringLiteral("Maximum restart attempts (%1) reached, giving up").arg(kMaxRestartAttempts));
    publish({ServiceEventType::maxRestartsReached, QStringLiteral("Maximum restart attempts reached"),
             restartAttempts_});
}

void ServiceManager::restartService()
{
    // Counted when the restart is planned, not when it succeeds, so failed attempts use up the
    // limit too.
    const int attempt = ++restartAttempts_;
    logServiceEvent(ServiceEventType::restartInitiated,
                    QStringLiteral("Attempting service restart (attempt %1 of %2)").arg(attempt).arg(kMaxRestartAttempts));
    publish({ServiceEventType::restartInitiated, QStringLiteral("Attempting restart"), attempt});
    // The start itself happens in the constructor's timeout handler; until the delay is over,
    // stopMonitoring can still cancel it.
    restartTimer_.start(restartDelay_);
}

// Stops both timers and mutes serviceEvent for good, as nothing here sets closed_ back to false.
// The unit is not stopped, so a running server keeps running.
void ServiceManager::disposeServiceManager()
{
    monitorTimer_.stop();
    restartTimer_.stop();
    closed_ = true;
}

} // namespace app
