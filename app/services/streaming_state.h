#pragma once
// Whether this PC is streaming: starts and stops the server as a child
// process or as the system service on behalf of the home page and the
// auto-start, folds the two managers' events into one StreamingStatus with
// an error text, publishes every change, and sends the stream usage events.

#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QString>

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

    // The application-wide instance, created on first use.
    static StreamingState &instance();

    explicit StreamingState(QObject *parent = nullptr);

    void attachManagers(ConfigService *config, bool portable, ProcessManager *processes, ServiceManager *services,
                        ExecutionModeReader executionMode);
    bool usesChildProcess() const;

    // Never throw: failures end in status error.
    void startStreaming();
    void stopStreaming();
    void toggleStreaming();
    void refreshHealthCheckTarget();
    void disposeStreamingState();

    StreamingStatus status() const { return status_; }
    QString errorMessage() const { return errorMessage_; }
    // Whether a start is under way (a second start then does nothing).
    bool isStarting() const { return starting_; }

    void onProcessEvent(const ProcessEvent &event);
    void onServiceEvent(const ServiceEvent &event);

    void trackStreamStart(const QString &mode);
    void trackStreamStop();
    void trackStreamError(const QString &message);

signals:
    // Every assignment of the status, also of the same value.
    void statusChanged(app::StreamingStatus status);

private:
    void setStatus(StreamingStatus status, const QString &error = QString());
    void failWith(const QString &text);

    StreamingStatus status_ = StreamingStatus::stopped;
    QString errorMessage_;
    ProcessManager *processes_ = nullptr;
    ServiceManager *services_ = nullptr;
    ConfigService *config_ = nullptr;
    ExecutionModeReader executionMode_;
    bool portable_ = false;
    bool starting_ = false;
    bool closed_ = false;
    QMetaObject::Connection processSubscription_;
    QMetaObject::Connection serviceSubscription_;
    std::optional<QDateTime> streamStartTime_;
};

} // namespace app

Q_DECLARE_METATYPE(app::StreamingStatus)
