#pragma once
// Whether this PC is streaming: starts and stops the server as a child
// process or as the system service on behalf of the home page and the
// auto-start, folds the two managers' events into one StreamingStatus with
// an error text, publishes every change, and sends the stream usage events.
//
// It is also the one way the program edits the server's configuration
// files (changeServerFiles): the server reads them at its start and saves
// its own ONVIF changes into onvifrun.cfg while it runs and as it stops,
// so an edit made while it runs would be ignored, and could be written
// over. A running server is therefore stopped, the files edited and the
// server started again, with the status shown as for any stop and start.

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace app {

class ConfigService;
class ProcessManager;
class ServiceManager;
struct ProcessEvent;
struct ServiceEvent;

enum class StreamingStatus { stopped, streaming, error };
QString streamingStatusText(StreamingStatus status);   // "StreamingStatus.streaming"

class StreamingState : public QObject {
    Q_OBJECT
public:
    // The executionMode setting: "childProcess", "windowsService", or empty
    // when unset.
    using ExecutionModeReader = std::function<QString()>;
    // Told once an operation has ended; null: it went well.
    using Done = std::function<void(std::exception_ptr error)>;

    // The application-wide instance, created on first use.
    static StreamingState &instance();

    explicit StreamingState(QObject *parent = nullptr);

    void attachManagers(ConfigService *config, bool portable, ProcessManager *processes, ServiceManager *services,
                        ExecutionModeReader executionMode);
    bool usesChildProcess() const;

    // Never throw: failures end in status error. `done` hears the end:
    // the server runs (or a stop gave the start up), or it has stopped.
    void startStreaming(Done done = {});
    void stopStreaming(Done done = {});
    void toggleStreaming();

    // Runs `edit` on the server's configuration files with no server of
    // this program running from them: a running one is stopped first and
    // started again afterwards (unless streaming was stopped meanwhile).
    // `done` gets the edit's error, else the error of the new start.
    // Changes run one after the other, in the order asked.
    void changeServerFiles(std::function<void()> edit, Done done);
    bool isChangingServerFiles() const { return changing_; }
    void refreshHealthCheckTarget();
    void disposeStreamingState();

    StreamingStatus status() const { return status_; }
    QString errorMessage() const { return errorMessage_; }
    // Why the server does not run the way the settings ask (no systemd
    // user manager for the service mode), or empty.
    QString notice() const { return notice_; }
    // Whether a start is under way (a second start then does nothing).
    bool isStarting() const { return starting_; }
    // While the server is being restarted after it crashed (the status is
    // error meanwhile): the attempt under way, counted from 1, and the most
    // there will be; 0 when no restart is under way.
    int restartAttempt() const { return restartAttempt_; }
    int restartLimit() const { return restartLimit_; }
    // The server runs again after an automatic restart. Said once: it holds
    // until the user dismisses it or the next change of status.
    bool restartedAfterCrash() const { return restartedAfterCrash_; }
    void acknowledgeRestart();

    void onProcessEvent(const ProcessEvent &event);
    void onServiceEvent(const ServiceEvent &event);

    void trackStreamStart(const QString &mode);
    void trackStreamStop();
    void trackStreamError(const QString &message);

signals:
    // Every assignment of the status, also of the same value.
    void statusChanged(app::StreamingStatus status);
    // A restart after a crash began, or its notice was dismissed.
    void restartChanged();

private:
    void setStatus(StreamingStatus status, const QString &error = QString(), bool restarted = false);
    void noteRestart(std::optional<int> attempt, int limit);
    void failWith(const QString &text);
    void finishStart(std::exception_ptr error);
    void startChild();
    void startService();
    void stopServer(Done done);
    struct FileChange {
        std::function<void()> edit;
        Done done;
    };
    void runFileChange(FileChange change);
    void fileChangeDone(const Done &done, std::exception_ptr error);
    void restartAround(const FileChange &change, std::function<void(Done)> stop, std::function<void(Done)> start);

    StreamingStatus status_ = StreamingStatus::stopped;
    QString errorMessage_;
    ProcessManager *processes_ = nullptr;
    ServiceManager *services_ = nullptr;
    ConfigService *config_ = nullptr;
    ExecutionModeReader executionMode_;
    bool portable_ = false;
    bool serviceUnavailable_ = false;
    QString notice_;
    bool starting_ = false;
    int restartAttempt_ = 0;
    int restartLimit_ = 0;
    bool restartedAfterCrash_ = false;
    QList<Done> startWaiters_;
    bool closed_ = false;
    bool changing_ = false;
    bool stopAskedDuringChange_ = false;
    QList<FileChange> pendingChanges_;
    QMetaObject::Connection processSubscription_;
    QMetaObject::Connection serviceSubscription_;
    std::optional<QDateTime> streamStartTime_;
};

} // namespace app

Q_DECLARE_METATYPE(app::StreamingStatus)
