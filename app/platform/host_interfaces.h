#pragma once
// What the desktop program hands to the module `app` at start: the host
// window's manager, the tray icon, the URL launcher and display information.
// They are header-only abstract classes: the shell implements them without
// linking the module, and the module's tests give fakes.

#include <QColor>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <functional>

class QObject;
class QWidget;

namespace app {

// Events of the host window that the module listens to.
class WindowEventListener {
public:
    virtual ~WindowEventListener() = default;
    // The user asked to close the window while closing is intercepted.
    virtual void onWindowClose() {}
    virtual void onWindowFocus() {}
    virtual void onWindowBlur() {}
    // The window came back from the minimised state (the user opened it
    // from the taskbar).
    virtual void onWindowRestore() {}
};

enum class TitleBarStyle { normal, hidden };

// The host window. It starts hidden and is shown only through show().
class WindowManager {
public:
    virtual ~WindowManager() = default;
    virtual void ensureInitialized() = 0;
    // Runs `ready` on the event loop once the window can be shown.
    virtual void waitUntilReadyToShow(std::function<void()> ready) = 0;

    virtual void setTitleBarStyle(TitleBarStyle style) = 0;
    virtual bool isFullScreen() const = 0;
    virtual void setFullScreen(bool on) = 0;
    virtual bool isMaximized() const = 0;
    virtual void unmaximize() = 0;
    virtual bool isMinimized() const = 0;
    virtual void restore() = 0;
    // Iconifies the window: it stays on the taskbar (or the window
    // manager's list of windows), unlike a hidden one.
    virtual void minimize() = 0;
    virtual void setSize(QSize logicalSize) = 0;
    virtual void center() = 0;
    virtual void setMinimumSize(QSize logicalSize) = 0;
    virtual void setBackgroundColor(QColor color) = 0;
    virtual void setSkipTaskbar(bool skip) = 0;
    virtual void setTitle(const QString &title) = 0;
    // With prevent on, the close button only raises onWindowClose.
    virtual void setPreventClose(bool prevent) = 0;

    // Maps the window, also out of the minimised state.
    virtual void show() = 0;
    virtual void hide() = 0;
    // Raises the window and asks for the input focus.
    virtual void focus() = 0;
    virtual bool isVisible() const = 0;

    virtual void addListener(WindowEventListener *listener) = 0;
    virtual void removeListener(WindowEventListener *listener) = 0;
};

struct TrayMenuItem {
    QString label;
    bool enabled = true;
    std::function<void()> action;
};

// The system-tray icon. Events are delivered by name: "click",
// "right-click" or "double-click". A desktop may have no tray host (no
// notification area), or lose it and get it back while the program runs:
// the icon is then nowhere to be clicked.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // True when a tray host shows the icon now.
    virtual bool initialize(const QString &id, const QString &title, const QString &iconPath,
                            const QString &toolTip, bool isTemplate) = 0;
    // Whether a tray host is there now.
    virtual bool isAvailable() const = 0;
    // Called on the event loop whenever the tray host comes or goes.
    virtual void setAvailabilityHandler(std::function<void(bool available)> handler) = 0;
    virtual void setIcon(const QString &iconPath) = 0;
    virtual void setToolTip(const QString &toolTip) = 0;
    virtual void setContextMenu(const QList<TrayMenuItem> &items) = 0;
    virtual void popUpContextMenu() = 0;
    virtual void destroy() = 0;
    virtual void setEventHandler(std::function<void(const QString &eventName)> handler) = 0;
};

// Opens an address with the system's default handler.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    virtual bool launchUrl(const QUrl &url) = 0;
};

struct DisplayDescription {
    QString name;
    QRect geometry;       // logical pixels
    QRect visibleArea;    // without panels and docks
    double scaleFactor = 1.0;
};

class DisplayInfo {
public:
    virtual ~DisplayInfo() = default;
    virtual QList<DisplayDescription> displays() const = 0;
    virtual DisplayDescription primaryDisplay() const = 0;
};

// Everything together, as the module's entry receives it.
class AppHost {
public:
    virtual ~AppHost() = default;
    // The command-line arguments after the program name, in order.
    virtual QStringList arguments() const = 0;
    virtual WindowManager &windowManager() = 0;
    virtual TrayIcon &trayIcon() = 0;
    virtual UrlLauncher &urlLauncher() = 0;
    virtual DisplayInfo &displayInfo() = 0;
    // Makes `view` fill the host window; the window takes ownership.
    virtual void setContentView(QWidget *view) = 0;
    // Called on the event loop with every error that escaped an event
    // handler; the program goes on afterwards.
    virtual void setUncaughtErrorHandler(
        std::function<void(QObject *receiver, std::exception_ptr error)> handler) = 0;
    // Called on the event loop whenever another start of the program hands
    // over to this one: the user wants the window.
    virtual void setActivationHandler(std::function<void()> activate) = 0;
};

} // namespace app

// The module's entry, which the program finds by this name once it has
// loaded the module: 0 once the module runs, 1 when its start failed.
using AppEntryFunction = int (*)(app::AppHost *host);
inline constexpr char kAppEntrySymbol[] = "app_main";
