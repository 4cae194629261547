#pragma once
// The streaming server as a child process: started with no arguments in
// the server folder, reported running once it answers HTTP, restarted
// after a crash (at most three times in one run of the program) and
// stopped on request, together with every other copy of this server
// program that this user runs. A stop asks the server to end (SIGTERM, its
// console stop: it ends its sessions and saves its ONVIF state into
// onvifrun.cfg) and ends it by force only when it has not ended within
// kStopLimit. Each step is published as a ProcessEvent and written to the
// app log with the prefix "[ProcessManager] ".

#include "services/app_exception.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

class QProcess;

namespace app {

enum class ProcessStatus { stopped, starting, running, stopping };
enum class ProcessEventType {
    started,
    stopped,
    crashed,
    restartInitiated,
    restartSucceeded,
    restartFailed,
    maxRestartsReached
};

QString processStatusText(ProcessStatus status);        // "ProcessStatus.running"
QString processEventTypeName(ProcessEventType type);    // "started"
QString processEventTypeText(ProcessEventType type);    // "ProcessEventType.started"

struct ProcessEvent {
    ProcessEventType type = ProcessEventType::started;
    QString message;
    std::optional<int> attempt;
    std::optional<int> exitCode;
    // "ProcessEvent: crashed [exit: 137] - Process terminated unexpectedly"
    QString toString() const;
};

class ProcessException : public AppException {
public:
    explicit ProcessException(const QString &message, const QString &details = QString());
    const QString &errorMessage() const { return errorMessage_; }
    const QString &details() const { return details_; }

private:
    QString errorMessage_;
    QString details_;
};

class ProcessManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRestartAttempts = 3;
    static constexpr std::chrono::milliseconds kDefaultRestartDelay{5000};
    static constexpr std::chrono::milliseconds kReadinessLimit{10000};
    static constexpr std::chrono::milliseconds kReadinessInterval{500};
    static constexpr std::chrono::milliseconds kProbeTimeout{2000};
    // How long a server asked to stop may take before it is ended by force.
    static constexpr std::chrono::milliseconds kStopLimit{10000};

    // How a start ended when it raised nothing: the server runs, or a stop
    // came first and the start was given up.
    enum class StartOutcome { running, abandoned };
    using StartCallback = std::function<void(StartOutcome outcome, std::exception_ptr error)>;

    // The application-wide instance, created on first use.
    static ProcessManager &instance();

    explicit ProcessManager(QObject *parent = nullptr);
    ~ProcessManager() override;

    void initialize(const QString &serviceDirectory);
    bool isInitialized() const { return initialized_; }

    // Starts the server and calls `done` once it runs, once a stop gave the
    // start up, or with a ProcessException. A call while a start is under
    // way joins it. Throws StateError before initialize().
    void startProcess(StartCallback done = {});
    // Stops the server (and ends any left-over copy), cancels a pending
    // restart and calls `done` once the server has ended; never fails for
    // a kill that did not work. A start asked for while the server stops
    // begins once it has ended.
    void stopProcess(std::function<void()> done = {});
    void disposeProcessManager();

    ProcessStatus status() const { return status_; }
    QString executablePath() const { return executablePath_; }
    QString workingDirectory() const { return workingDirectory_; }
    int probePort() const { return probePort_; }
    void setProbePort(int port) { probePort_ = port; }
    QString probeHost() const { return probeHost_; }
    void setProbeHost(const QString &host) { probeHost_ = host; }
    int restartAttempts() const { return restartAttempts_; }
    std::chrono::milliseconds restartDelay() const { return restartDelay_; }
    void setRestartDelay(std::chrono::milliseconds delay) { restartDelay_ = delay; }
    // Whether a restart waits for its delay.
    bool restartPending() const { return restartTimer_.isActive(); }

signals:
    void processEvent(const app::ProcessEvent &event);

private:
    void logProcessEvent(ProcessEventType type, const QString &message);
    void publish(const ProcessEvent &event);
    void finishStart(StartOutcome outcome, std::exception_ptr error);
    void readinessStep(quint64 generation);
    void readinessDone(quint64 generation, bool ready);
    void onChildFinished(QProcess *child, int exitCode, bool crashed);
    void onProcessExit(int exitCode);
    void restartProcess();
    void killLeftoverServers(int pass, std::function<void()> done);
    void endChild(QProcess *child, std::function<void()> ended);

    QString executablePath_;
    QString workingDirectory_;
    bool initialized_ = false;
    int probePort_ = 80;
    QString probeHost_ = QStringLiteral("127.0.0.1");
    QPointer<QProcess> process_;
    std::chrono::milliseconds restartDelay_ = kDefaultRestartDelay;
    int restartAttempts_ = 0;
    bool stopRequested_ = false;
    ProcessStatus status_ = ProcessStatus::stopped;
    bool closed_ = false;

    // The start under way: its number (a stop moves it on, so late answers
    // of the readiness wait are dropped), the callers waiting for it, and
    // the exit code of a server that ended while it was waited for.
    quint64 startGeneration_ = 0;
    QList<StartCallback> pendingStarts_;
    // Starts asked for while the server stops.
    QList<StartCallback> startsAfterStop_;
    std::optional<int> exitDuringStart_;
    // Whether the server has said that every side of it started (its
    // console line pointing at the log), and the end of its output so far,
    // where that line may begin in one read and end in the next.
    bool sidesStarted_ = false;
    QByteArray outputTail_;
    QElapsedTimer readinessClock_;
    QTimer restartTimer_;
};

} // namespace app

Q_DECLARE_METATYPE(app::ProcessEvent)
