/*
 * Starts and ends the desktop program around a host object. app_main calls runAppMain, which
 * records the host, brings up the services in a fixed order, and leaves a callback that prepares
 * the window, hides it and installs the root view. quitApplication works the other way: it gives
 * streaming a bounded time to stop, disposes of the managers and leaves the event loop. The
 * services are shared instances, so later steps rely on what earlier ones have loaded.
 */
#include "screens/app_main.h"

#include "platform/current_host.h"
#include "screens/root_app.h"
#include "services/analytics_service.h"
#include "services/analytics_sink.h"
#include "services/app_state.h"
#include "services/app_version.h"
#include "services/cloud_service.h"
#include "services/config_service.h"
#include "services/error_hooks.h"
#include "services/language.h"
#include "services/log_service.h"
#include "services/password_service.h"
#include "services/process_manager.h"
#include "services/server_services.h"
#include "services/service_manager.h"
#include "services/session_lock_state.h"
#include "services/settings_service.h"
#include "services/streaming_state.h"
#include "services/tray_service.h"
#include "services/update_service.h"
#include "services/user_info_service.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace app {

namespace {
constexpr char kWindowTitle[] = "Quorvale Sentrim";
const QSize kWindowSize(977, 700);
const QSize kWindowMinimumSize(600, 500);
} // namespace

bool hasMinimizedArgument(const QStringList &arguments)
{
    // The whole argument must match, case included: "--Minimized" and "--minimized=1" both give
    // false.
    return arguments.contains(QStringLiteral("--minimized"), Qt::CaseSensitive);
}

void applyWindowOptions(WindowManager &window)
{
    window.setTitleBarStyle(TitleBarStyle::normal);
    // Full screen, maximised and minimised states are left first, so that the size and centring
    // below apply to a normal window.
    if (window.isFullScreen())
        window.setFullScreen(false);
    if (window.isMaximized())
        window.unmaximize();
    if (window.isMinimized())
        window.restore();
    // The size comes before the centring, because the centred position depends on it.
    window.setSize(kWindowSize);
    window.center();
    window.setMinimumSize(kWindowMinimumSize);
    window.setBackgroundColor(QColor(0, 0, 0, 0));
    window.setSkipTaskbar(true);
    window.setTitle(QLatin1String(kWindowTitle));
}

void windowReadyCallback(WindowManager &window)
{
    window.setPreventClose(true);
    window.setSkipTaskbar(true);
    window.hide();
}

namespace {

// The usage events of the services and screens go to the analytics
// service.
void routeAnalyticsEvents()
{
    // runAppMain installs this sink after AnalyticsService has been initialised, so no event
    // reaches the service through it before then. Each key and value becomes one pair of the list,
    // in the map's iteration order.
    setAnalyticsSink([](const QString &name, const AnalyticsParameters &parameters) {
        AnalyticsParams list;
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            list.append({it.key(), it.value()});
        AnalyticsService::instance().sendAnalyticsEvent(name, list);
    });
}

AnalyticsUserProfile userProfile(const AppSettings &settings, bool portable)
{
    AnalyticsUserProfile profile;
    // Without stored user details these four fields keep their defaults; the fields below are
    // filled in either case.
    if (const std::optional<UserInfo> info = UserInfoService::instance().userInfo()) {
        profile.userName = info->name;
        profile.companyName = info->companyName;
        profile.phoneNumber = info->phoneNumber;
        profile.locationAddress = info->locationAddress;
    }
    profile.appVersion = QLatin1String(kAppVersion);
    profile.executionMode = executionModeName(settings.executionMode);
    profile.locale = settings.locale;
    profile.isPortable = portable;
    return profile;
}

// The longest wait for streaming to stop when the program ends.
constexpr int kStopWaitMs = 15000;

} // namespace

void runAppMain(AppHost &host)
{
    // The host and the error handler are set before any service starts, so that uncaught errors
    // during the rest of start-up already have a route to ErrorHooks.
    setCurrentHost(&host);
    host.setUncaughtErrorHandler([](QObject *receiver, std::exception_ptr error) {
        ErrorHooks::instance().handleUncaught(receiver, error);
    });

    // The program goes on without the cloud.
    try {
        // A throw here also skips the ready mark, so the cloud is never marked ready after a
        // failed initialisation.
        CloudService::instance().initializeCloud();
        CloudService::instance().markCloudReady();
    } catch (...) {
    }

    AppState &state = appState();
    state.startedMinimized = hasMinimizedArgument(host.arguments());

    initializeServerConfiguration();
    ConfigService &config = ConfigService::instance();
    const bool portable = config.isPortable();
    LogService::instance().initialize();
    if (portable)
        state.runOnStartupSupported = false;
    // The launcher path is set before the settings are initialised and before registerRunAtStartup
    // is called below. Without a readable path no override is made.
    if (config.isLauncherLayout()) {
        if (const std::optional<QString> path = config.readLauncherPath())
            SettingsService::setStartupExecutableOverride(*path);
    }

    SettingsService &settings = SettingsService::instance();
    // A first run speaks the session's language until the wizard's choice.
    settings.setFirstRunLocale(sessionLanguageCode());
    settings.initialize();
    // A portable copy has had runOnStartupSupported cleared above, so it does not register here
    // even when its settings ask for it.
    if (state.runOnStartupSupported && settings.currentSettings().runOnStartup)
        settings.registerRunAtStartup();
    UserInfoService::instance().initialize(config.dataDirectory());
    PasswordService &passwords = PasswordService::instance();
    passwords.initialize();
    SessionLockState::instance().initialize();
    // A stored password switches the protection setting back on if it is off. The opposite case,
    // the setting on with no password, is left as it is. Both services must be initialised before
    // this comparison.
    if (passwords.hasPassword() && !settings.currentSettings().passwordEnabled)
        settings.setPasswordEnabled(true);
    // Until the setup wizard has been completed, the update service is not started here.
    if (settings.currentSettings().setupWizardCompleted)
        UpdateService::instance().initialize();

    // The mode is passed as a function rather than a value, so each call reads the setting as it
    // stands at that moment, including changes made after start-up.
    initializeServerManagers([&settings] { return executionModeName(settings.currentSettings().executionMode); });

    AnalyticsService::instance().initialize();
    routeAnalyticsEvents();
    AnalyticsService::instance().setUserProfile(userProfile(settings.currentSettings(), portable));

    WindowManager &window = host.windowManager();
    window.ensureInitialized();
    // The callback holds references to the host and its window, so both must still exist when it
    // runs.
    window.waitUntilReadyToShow([&host, &window] {
        applyWindowOptions(window);
        windowReadyCallback(window);
        // The root view comes after the window has been hidden: the shell
        // may put the window on screen at once (the first-run wizard, or no
        // tray host), and that must last.
        host.setContentView(new RootApp(appState().startedMinimized, ShellServices::appWide()));
        // A second start of the program asks for the window.
        host.setActivationHandler([] { TrayService::instance().showMainWindow(); });
    });
}

void quitApplication()
{
    // Sent first, while the services are still up.
    sendAnalyticsEvent(QStringLiteral("app_exit"));

    StreamingState &streaming = StreamingState::instance();
    if (streaming.status() == StreamingStatus::streaming) {
        QEventLoop wait;
        bool answered = false;
        // Connected before stopStreaming is called, so a status change delivered during that call
        // is caught too. answered is then already true and the loop is not entered; a quit sent to
        // a loop that is not yet running would be lost, and the wait would last until the timer.
        QObject::connect(&streaming, &StreamingState::statusChanged, &wait, [&] {
            answered = true;
            wait.quit();
        });
        // Bounds the wait at 15000 ms, or 15 seconds, so a stop that never reports back cannot
        // keep the program open. The loop is the timer's context, so a late timeout does nothing
        // once the loop is gone.
        QTimer::singleShot(kStopWaitMs, &wait, &QEventLoop::quit);
        streaming.stopStreaming();
        if (!answered)
            wait.exec();
    }
    streaming.disposeStreamingState();
    if (ProcessManager::instance().isInitialized())
        ProcessManager::instance().disposeProcessManager();
    ServiceManager::instance().disposeServiceManager();
    if (currentHost())
        TrayService::instance().destroyTray();
    QCoreApplication::exit(0);
}

} // namespace app

extern "C" int app_main(app::AppHost *host)
{
    using app::ErrorHooks;
    // No exception may leave this C entry point, so a failure in any start-up step is reported to
    // ErrorHooks and becomes the return value 1.
    try {
        app::runAppMain(*host);
        return 0;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        ErrorHooks::instance().onPlatformError(ErrorHooks::errorTypeName(error),
                                               ErrorHooks::errorText(error), QString());
        return 1;
    }
}
