/*
 * Turns app events into JSON posts to the analytics endpoint. The track methods and setUserProfile
 * only gather string parameters; sendAnalyticsEvent adds the session values, builds the body and
 * posts it. Until initialize has set the options, session and user id, that method returns at
 * once, so callers need no check of their own. Two clocks are kept: sessionClock_ runs from
 * initialize, and streamClock_ exists only between a stream's start and its stop or error.
 */
#include "services/analytics_service.h"

#include "services/app_wide.h"
#include "services/ordered_json.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>

namespace app {

namespace {
// The program's platform as the events name it.
constexpr char kPlatformName[] = "linux";
constexpr int kErrorMessageLength = 100;

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

// Call this once the application object exists: the service takes it as parent, and before that
// the parent would be null.
AnalyticsService &AnalyticsService::instance()
{
    return appWideInstance<AnalyticsService>();
}

AnalyticsService::AnalyticsService(QObject *parent)
    : QObject(parent), network_(new QNetworkAccessManager(this))
{
}

// The hash keeps the id the same from run to run on one machine without sending the machine's
// identifier itself; 32 of its 64 hex digits are kept. The UUID fallback differs on each call,
// which is why initialize stores the result in userId_ instead of deriving it for each event.
QString AnalyticsService::deriveAnalyticsUserId()
{
    const QByteArray machine = QSysInfo::machineUniqueId();
    if (!machine.isEmpty())
        return QString::fromLatin1(QCryptographicHash::hash(machine, QCryptographicHash::Sha256).toHex().left(32));
    return QUuid::createUuid().toString(QUuid::Id128).left(32);
}

// Once it has succeeded, further calls return at once and their options are ignored.
void AnalyticsService::initialize(const AnalyticsOptions &options)
{
    if (initialized_)
        return;
    try {
        options_ = options;
        sessionClock_.start();
        sessionId_ = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        userId_ = deriveAnalyticsUserId();
        // Must be set before the launch event, which sendAnalyticsEvent would otherwise drop. The
        // clock and both ids are ready by now because that event reads them.
        initialized_ = true;
        sendAnalyticsEvent(QStringLiteral("app_launch"),
                           {{QStringLiteral("platform"), QLatin1String(kPlatformName)}});
    } catch (...) {
        // Sending stays a silent no-op unless a later initialize succeeds.
        initialized_ = false;
    }
}

void AnalyticsService::sendAnalyticsEvent(const QString &name, const AnalyticsParams &params)
{
    if (!initialized_)
        return;
    try {
        OrderedJsonObject eventParams;
        // This is the time since initialize, not since the previous event. It goes out as a JSON
        // number, while the caller's parameters are all strings.
        eventParams.insert(QStringLiteral("engagement_time_msec"), QJsonValue(sessionClock_.elapsed()))
            .insert(QStringLiteral("session_id"), sessionId_);
        for (const auto &param : params)
            eventParams.insert(param.first, param.second);
        OrderedJsonObject event;
        event.insert(QStringLiteral("name"), name).insert(QStringLiteral("params"), eventParams);
        OrderedJsonObject body;
        body.insert(QStringLiteral("client_id"), QLatin1String(kPlatformName))
            .insert(QStringLiteral("user_id"), userId_)
            .insert(QStringLiteral("events"), QList<OrderedJsonObject>{event});

        QUrl url(options_.endpoint + QStringLiteral("/mp/collect"));
        // Both values are percent-encoded so that a reserved character cannot split the query:
        // "a&b" becomes "a%26b".
        url.setQuery(QStringLiteral("measurement_id=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(options_.measurementId)) +
                     QStringLiteral("&api_secret=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(options_.apiSecret)));
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // Locale names use an underscore where the header wants a hyphen: "en_US" becomes "en-US".
        request.setRawHeader("Accept-Language", QLocale::system().name().replace('_', '-').toLatin1());
        // Nobody waits for the answer: the reply only has to be freed.
        QNetworkReply *reply = network_->post(request, body.toJson());
        // finished also follows a failed request, so the reply is freed either way. deleteLater is
        // needed because the reply is still emitting the signal.
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    } catch (...) {
        // A lost event is not the caller's concern.
    }
}

void AnalyticsService::setUserProfile(const AnalyticsUserProfile &profile)
{
    AnalyticsParams params;
    // Skips empty texts. The optional values further down are tested only for being set, so one
    // that holds an empty string is still sent.
    const auto addText = [&params](const char *key, const QString &value) {
        if (!value.isEmpty())
            params.append({QLatin1String(key), value});
    };
    addText("user_name", profile.userName);
    addText("company_name", profile.companyName);
    addText("phone_number", profile.phoneNumber);
    addText("location_address", profile.locationAddress);
    if (profile.appVersion)
        params.append({QStringLiteral("app_version"), *profile.appVersion});
    if (profile.executionMode)
        params.append({QStringLiteral("execution_mode"), *profile.executionMode});
    if (profile.locale)
        params.append({QStringLiteral("locale"), *profile.locale});
    if (profile.isPortable)
        params.append({QStringLiteral("is_portable"), boolText(*profile.isPortable)});
    sendAnalyticsEvent(QStringLiteral("user_profile"), params);
}

void AnalyticsService::trackAppExit() { sendAnalyticsEvent(QStringLiteral("app_exit")); }
void AnalyticsService::trackMinimizedToTray() { sendAnalyticsEvent(QStringLiteral("app_minimized_to_tray")); }
void AnalyticsService::trackInactivityTimeout() { sendAnalyticsEvent(QStringLiteral("inactivity_timeout")); }
void AnalyticsService::trackOnvifCredentialsChanged()
{
    sendAnalyticsEvent(QStringLiteral("onvif_credentials_changed"));
}
void AnalyticsService::trackWizardStarted() { sendAnalyticsEvent(QStringLiteral("wizard_started")); }

void AnalyticsService::trackScreenView(const QString &screenName)
{
    sendAnalyticsEvent(QStringLiteral("screen_view_cust"), {{QStringLiteral("screen_name"), screenName}});
}

// Starts a fresh stream clock, replacing one that is still running, so the duration counts from
// the latest start. The clock starts even when the event itself is dropped before initialize.
void AnalyticsService::trackStreamStart(const QString &executionMode)
{
    streamClock_.emplace();
    streamClock_->start();
    sendAnalyticsEvent(QStringLiteral("stream_start"), {{QStringLiteral("execution_mode"), executionMode}});
}

void AnalyticsService::trackStreamAutoStart()
{
    streamClock_.emplace();
    streamClock_->start();
    sendAnalyticsEvent(QStringLiteral("stream_auto_start"));
}

// Whole seconds, rounded down: 90500 ms gives "90". Without a running clock, as after an error or
// a second stop, the event goes out with no duration.
void AnalyticsService::trackStreamStop()
{
    AnalyticsParams params;
    if (streamClock_)
        params.append({QStringLiteral("duration_seconds"), QString::number(streamClock_->elapsed() / 1000)});
    streamClock_.reset();
    sendAnalyticsEvent(QStringLiteral("stream_stop"), params);
}

// Ends the timing without reporting a duration, so a stop that follows has none either. The
// message is cut to its first kErrorMessageLength characters.
void AnalyticsService::trackStreamError(const QString &errorMessage)
{
    streamClock_.reset();
    sendAnalyticsEvent(QStringLiteral("stream_error"),
                       {{QStringLiteral("error_message"), errorMessage.left(kErrorMessageLength)}});
}

void AnalyticsService::trackSettingChanged(const QString &settingName, bool value)
{
    sendAnalyticsEvent(QStringLiteral("setting_changed"),
                       {{QStringLiteral("setting_name"), settingName}, {QStringLiteral("setting_value"), boolText(value)}});
}

void AnalyticsService::trackBitrateChanged(int kbps)
{
    sendAnalyticsEvent(QStringLiteral("bitrate_changed"), {{QStringLiteral("bitrate"), QString::number(kbps)}});
}

void AnalyticsService::trackWizardLocaleChanged(const QString &locale)
{
    sendAnalyticsEvent(QStringLiteral("wizard_locale_changed"), {{QStringLiteral("locale"), locale}});
}

void AnalyticsService::trackWizardStepCompleted(const QString &stepName, int stepIndex)
{
    sendAnalyticsEvent(QStringLiteral("wizard_step_completed"),
                       {{QStringLiteral("step_name"), stepName}, {QStringLiteral("step_index"), QString::number(stepIndex)}});
}

void AnalyticsService::trackWizardCompleted(const QString &locale)
{
    sendAnalyticsEvent(QStringLiteral("wizard_completed"), {{QStringLiteral("locale"), locale}});
}

} // namespace app
