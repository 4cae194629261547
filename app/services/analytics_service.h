#pragma once
// Usage events, each posted once (without waiting and without retries) to
// an analytics collection endpoint in the Measurement Protocol's shape:
// POST <endpoint>/mp/collect?measurement_id=..&api_secret=.. with
// {"client_id":..,"user_id":..,"events":[{"name":..,"params":{..}}]}.
// Nothing is sent before initialize, and nothing ever fails the caller.

#include "services/outside_services.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <optional>

class QNetworkAccessManager;

namespace app {

using AnalyticsParams = QList<QPair<QString, QString>>;

// The user's profile as "user_profile" reports it; empty user texts and
// unset values are left out.
struct AnalyticsUserProfile {
    QString userName;
    QString companyName;
    QString phoneNumber;
    QString locationAddress;
    std::optional<QString> appVersion;
    std::optional<QString> executionMode;
    std::optional<QString> locale;
    std::optional<bool> isPortable;
};

class AnalyticsService : public QObject {
    Q_OBJECT
public:
    static AnalyticsService &instance();
    explicit AnalyticsService(QObject *parent = nullptr);

    // Once: takes the endpoint and keys, starts the session and sends
    // "app_launch". A failure leaves the service silent for the run.
    void initialize(const AnalyticsOptions &options = OutsideServices::current().analytics);
    bool isInitialized() const { return initialized_; }
    QString userId() const { return userId_; }
    QString sessionId() const { return sessionId_; }

    // SHA-256 of the machine's identifier, 32 hex digits; a random UUID's
    // 32 hex digits when the machine has none.
    static QString deriveAnalyticsUserId();

    void sendAnalyticsEvent(const QString &name, const AnalyticsParams &params = {});

    void setUserProfile(const AnalyticsUserProfile &profile);
    void trackAppExit();
    void trackMinimizedToTray();
    void trackScreenView(const QString &screenName);
    void trackInactivityTimeout();
    // executionMode: "child_process" or "windows_service".
    void trackStreamStart(const QString &executionMode);
    void trackStreamAutoStart();
    void trackStreamStop();
    void trackStreamError(const QString &errorMessage);
    void trackSettingChanged(const QString &settingName, bool value);
    void trackBitrateChanged(int kbps);
    void trackOnvifCredentialsChanged();
    void trackWizardStarted();
    void trackWizardLocaleChanged(const QString &locale);
    void trackWizardStepCompleted(const QString &stepName, int stepIndex);
    void trackWizardCompleted(const QString &locale);

private:
    bool initialized_ = false;
    AnalyticsOptions options_;
    QString userId_;
    QString sessionId_;
    QElapsedTimer sessionClock_;
    std::optional<QElapsedTimer> streamClock_;
    QNetworkAccessManager *network_;
};

} // namespace app
