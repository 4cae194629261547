#include "services/streaming_state.h"

#include "services/analytics_sink.h"
#include "services/config_service.h"
#include "services/error_hooks.h"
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
    disconnect(processSubscription_);
    disconnect(serviceSubscription_);
    if (processes_)
        processSubscription_ = connect(processes_, &ProcessManager::processEvent, this, &StreamingState::onProcessEvent);
    if (services_)
        serviceSubscription_ = connect(services_, &ServiceManager::serviceEvent, this, &StreamingState::onServiceEvent);
}

bool StreamingState::usesChildProcess() const
{
    if (portable_)
        return true;
    const QString mode = executionMode_ ? executionMode_() : QString();
    return mode != QLatin1String("windowsService");
}

void StreamingState::setStatus(StreamingStatus status, const QString &error)
{
    status_ = status;
    errorMessage_ = status == StreamingStatus::error ? error : QString();
    if (!closed_)
        emit statusChanged(status_);
}

void StreamingState::failWith(const QString &text)
{
    setStatus(StreamingStatus::error, text);
    trackStreamError(text);
}

void StreamingState::startStreaming()
{
    // A start that is under way already answers this one too.
    if (starting_)
        return;
    try {
        if (config_)
            config_->syncConfigFiles();
        const bool child = usesChildProcess();
        if (child) {
            if (!processes_)
                throw StateError(QStringLiteral("ProcessManager not initialized. Call initialize() first."));
            refreshHealthCheckTarget();
            starting_ = true;
            processes_->startProcess([this](ProcessManager::StartOutcome outcome, std::exception_ptr error) {
                starting_ = false;
                if (error) {
                    failWith(ErrorHooks::errorText(error));
                } else if (outcome == ProcessManager::StartOutcome::running) {
                    setStatus(StreamingStatus::streaming);
                    trackStreamStart(QStringLiteral("child_process"));
                }
                // A start that a stop gave up changes nothing: the stop
                // has set the status.
            });
        } else {
            if (!services_)
                throw StateError(QStringLiteral("ServiceManager not initialized. Call initialize() first."));
            starting_ = true;
            services_->startWithMonitoring([this](std::exception_ptr error) {
                starting_ = false;
                if (error) {
                    failWith(ErrorHooks::errorText(error));
                    return;
                }
                setStatus(StreamingStatus::streaming);
                trackStreamStart(QStringLiteral("windows_service"));
            });
        }
    } catch (const std::exception &e) {
        starting_ = false;
        failWith(QString::fromUtf8(e.what()));
    }
}

void StreamingState::stopStreaming()
{
    try {
        if (usesChildProcess()) {
            if (!processes_)
                throw StateError(QStringLiteral("ProcessManager not initialized. Call initialize() first."));
            processes_->stopProcess([this] {
                setStatus(StreamingStatus::stopped);
                trackStreamStop();
            });
        } else {
            if (!services_)
                throw StateError(QStringLiteral("ServiceManager not initialized. Call initialize() first."));
            services_->stopWithMonitoring([this](std::exception_ptr error) {
                if (error) {
                    failWith(ErrorHooks::errorText(error));
                    return;
                }
                setStatus(StreamingStatus::stopped);
                trackStreamStop();
            });
        }
    } catch (const std::exception &e) {
        failWith(QString::fromUtf8(e.what()));
    }
}

void StreamingState::toggleStreaming()
{
    if (status_ == StreamingStatus::streaming)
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
    closed_ = true;
}

void StreamingState::onProcessEvent(const ProcessEvent &event)
{
    switch (event.type) {
    case ProcessEventType::started:
    case ProcessEventType::restartSucceeded:
        setStatus(StreamingStatus::streaming);
        break;
    case ProcessEventType::stopped:
        setStatus(StreamingStatus::stopped);
        trackStreamStop();
        break;
    case ProcessEventType::crashed:
    case ProcessEventType::maxRestartsReached:
        failWith(event.message);
        break;
    case ProcessEventType::restartInitiated:
    case ProcessEventType::restartFailed:
        break;
    }
}

void StreamingState::onServiceEvent(const ServiceEvent &event)
{
    switch (event.type) {
    case ServiceEventType::restartSucceeded:
        setStatus(StreamingStatus::streaming);
        break;
    case ServiceEventType::crashed:
    case ServiceEventType::maxRestartsReached:
        failWith(event.message.value_or(QStringLiteral("Service crashed")));
        break;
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
    if (!streamStartTime_) {
        sendAnalyticsEvent(QStringLiteral("stream_stop"));
        return;
    }
    const qint64 duration = streamStartTime_->secsTo(QDateTime::currentDateTime());
    streamStartTime_.reset();
    sendAnalyticsEvent(QStringLiteral("stream_stop"), {{QStringLiteral("duration_seconds"), QString::number(duration)}});
}

void StreamingState::trackStreamError(const QString &message)
{
    streamStartTime_.reset();
    sendAnalyticsEvent(QStringLiteral("stream_error"), {{QStringLiteral("error_message"), message.left(100)}});
}

} // namespace app
