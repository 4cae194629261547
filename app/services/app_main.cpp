/*
 * Starts the desktop program on a given host and ends it again. app_main wraps runAppMain, which
 * installs the error handler, starts the services in order and leaves the window set-up to a
 * callback for when the window is ready.
 */
#include "services/app_main.h"

#include "platform/current_host.h"
#include "services/error_hooks.h"
#include "services/log_service.h"
#include "services/server_services.h"

#include <QCoreApplication>

namespace app {

namespace {
constexpr char kWindowTitle[] = "Quorvale Sentrim";
const QSize kWindowSize(977, 700);
const QSize kWindowMinimumSize(600, 500);
} // namespace

AppState &appState()
{
    static AppState state;
    return state;
}

// Matches a whole argument in exact case: "--minimized=1" does not count.
bool hasMinimizedArgument(const QStringList &arguments)
{
    return arguments.contains(QStringLiteral("--minimized"), Qt::CaseSensitive);
}

// Leaves full-screen, maximized and minimized states first, so that the size and centring apply to
// a normal window.
void applyWindowOptions(WindowManager &window)
{
    window.setTitleBarStyle(TitleBarStyle::normal);
    if (window.isFullScreen())
        window.setFullScreen(false);
    if (window.isMaximized())
        window.unmaximize();
    if (window.isMinimized())
        window.restore();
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

void runAppMain(AppHost &host)
{
    // The host and the error handler come before the services, so errors during their start-up
    // already have somewhere to go.
    setCurrentHost(&host);
    host.setUncaughtErrorHandler([](QObject *receiver, std::exception_ptr error) {
        ErrorHooks::instance().handleUncaught(receiver, error);
    });

    AppState &state = appState();
    state.startedMinimized = hasMinimizedArgument(host.arguments());

    initializeServerConfiguration();
    LogService::instance().initialize();
    initializeServerManagers();

    WindowManager &window = host.windowManager();
    window.ensureInitialized();
    window.waitUntilReadyToShow([&window] {
        applyWindowOptions(window);
        windowReadyCallback(window);
    });
}

// Removes the tray icon while the host is still there, then ends the event loop. Without a host
// only the exit is requested.
void quitApplication()
{
    if (AppHost *host = currentHost())
        host->trayIcon().destroy();
    QCoreApplication::exit(0);
}

} // namespace app

// Returns 0 when start-up went through and 1 after reporting an exception, so none crosses the C
// boundary. host must not be null.
extern "C" int app_main(app::AppHost *host)
{
    using app::ErrorHooks;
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
