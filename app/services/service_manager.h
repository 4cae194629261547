#pragma once
// The streaming server as the system service "TavrixService": a systemd
// user unit of that name (TavrixService.service), which runs the server
// program with the server folder as its working folder. Before every start
// the manager puts the unit in place for the server folder and the screen
// of this session (~/.config/systemd/user, then a reload of the user
// manager when it changed). It asks systemd for the unit's state
// (platform/user_units.h), starts and stops it, and while streaming polls
// it every 5 s: a change from running to stopped that nobody asked for
// counts as a crash and is answered with a restart, at most three per
// start of monitoring. Each step is published as a ServiceEvent and
// written to the app log with the prefix "[ServiceManager] ".

#include "services/app_exception.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace app {

class UserUnits;
struct UnitState;

enum class ServiceStatus { unknown, notInstalled, stopped, startPending, stopPending, running };
enum class ServiceEventType {
    crashed,
    restartInitiated,
    restartSucceeded,
    restartFailed,
    maxRestartsReached,
    monitoringStarted,
    monitoringStopped
};

QString serviceStatusText(ServiceStatus status);         // "ServiceStatus.running"
QString serviceEventTypeName(ServiceEventType type);     // "crashed"
QString serviceEventTypeText(ServiceEventType type);     // "ServiceEventType.crashed"

struct ServiceEvent {
    ServiceEventType type = ServiceEventType::crashed;
    std::optional<QString> message;
    std::optional<int> attempt;
    QString toString() const;
};

class ServiceException : public AppException {
public:
    ServiceException(const QString &message, std::optional<int> exitCode = std::nullopt,
                     const QString &details = QString());
    const QString &errorMessage() const { return errorMessage_; }
    std::optional<int> exitCode() const { return exitCode_; }
    const QString &details() const { return details_; }

protected:
    ServiceException(const char *typeName, const QString &message, std::optional<int> exitCode,
                     const QString &details);

private:
    QString errorMessage_;
    std::optional<int> exitCode_;
    QString details_;
};

// systemctl refused for lack of rights.
class AdminRightsRequiredException : public ServiceException {
public:
    explicit AdminRightsRequiredException(const QString &message, std::optional<int> exitCode = std::nullopt,
                                          const QString &details = QString());
};

// No systemd user manager answers for this session: the server cannot run
// as a service at all.
class NoUserManagerException : public ServiceException {
public:
    NoUserManagerException();
};

class ServiceManager : public QObject {
    Q_OBJECT
public:
    static constexpr char kServiceName[] = "TavrixService";
    static constexpr int kMaxRestartAttempts = 3;
    static constexpr std::chrono::milliseconds kDefaultMonitorInterval{5000};
    static constexpr std::chrono::milliseconds kDefaultRestartDelay{5000};
    static constexpr std::chrono::milliseconds kStatusWaitLimit{30000};
    static constexpr std::chrono::milliseconds kStatusWaitInterval{500};

    using Done = std::function<void(std::exception_ptr error)>;

    // The instance the streaming state uses, created on first use.
    static ServiceManager &instance();

    explicit ServiceManager(QObject *parent = nullptr);
    ~ServiceManager() override;

    void initialize(const QString &serverFolder);
    // The unit file for the server folder.
    QByteArray unitText() const;
    bool isInitialized() const { return initialized_; }

    // Operations that need initialize() throw StateError before it; their
    // own failures reach `done`.
    void queryServiceStatus(std::function<void(ServiceStatus)> done);
    void startService(Done done = {});
    void stopService(Done done = {});
    void startWithMonitoring(Done done = {});
    void stopWithMonitoring(Done done = {});
    void startMonitoring(std::function<void()> done = {});
    void stopMonitoring();
    void disposeServiceManager();

    // The status of the unit in the state systemd reports.
    static ServiceStatus serviceStatusOf(const UnitState &state);

    bool isMonitoring() const { return monitoring_; }
    int restartAttempts() const { return restartAttempts_; }
    ServiceStatus lastStatus() const { return lastStatus_; }
    void setMonitorInterval(std::chrono::milliseconds interval) { monitorInterval_ = interval; }
    void setRestartDelay(std::chrono::milliseconds delay) { restartDelay_ = delay; }

signals:
    void serviceEvent(const app::ServiceEvent &event);

private:
    void changeState(bool start, Done done);
    void waitForServiceStatus(ServiceStatus wanted, std::chrono::steady_clock::time_point deadline, Done done);
    void checkServiceHealth();
    void handleServiceCrash();
    void restartService();
    void logServiceEvent(ServiceEventType type, const QString &message);
    void publish(const ServiceEvent &event);

    bool initialized_ = false;
    QString serverFolder_;
    int restartAttempts_ = 0;
    QTimer monitorTimer_;
    QTimer restartTimer_;
    bool monitoring_ = false;
    ServiceStatus lastStatus_ = ServiceStatus::unknown;
    bool stopping_ = false;
    bool pollInFlight_ = false;
    // Moved on by each start that sees the service running: a poll asked
    // before it answers for the service as it was, and is dropped.
    quint64 statusEpoch_ = 0;
    bool closed_ = false;
    std::chrono::milliseconds monitorInterval_ = kDefaultMonitorInterval;
    bool startSawRunning_ = false;
    std::chrono::milliseconds restartDelay_ = kDefaultRestartDelay;
    UserUnits *units_;
};

} // namespace app

Q_DECLARE_METATYPE(app::ServiceEvent)
