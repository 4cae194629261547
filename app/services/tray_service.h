#pragma once
// The tray icon: shows the streaming status in its tooltip, offers the one
// menu item "Open Quorvale Sentrim" (in the program's language), shows the
// main window (a click, a double-click or the menu item: a single click is
// how Linux desktops open a tray program, and a StatusNotifier host knows
// no double-click) and hides it back to the tray.
//
// Without a tray host (no notification area on this desktop, or the host
// went away while the program runs) there is nothing to click: the program
// never hides its window then. The window is on the taskbar from the start,
// "hiding to the tray" minimises it there instead, and a window that was
// hidden when the host went away comes back minimised. A second start of
// the program shows the window too (showMainWindow).

#include "platform/host_interfaces.h"
#include "services/streaming_state.h"

#include <QObject>
#include <QString>

#include <functional>

namespace app {

enum class TrayIconState { stopped, streaming, error };
QString trayIconStateText(TrayIconState state);   // "TrayIconState.streaming"
// The icon's state for a streaming status (the main shell feeds every
// status event of the streaming state through it).
TrayIconState trayIconStateFor(StreamingStatus status);

class AppLocalizations;

class TrayService : public QObject {
    Q_OBJECT
public:
    static constexpr char kMenuItemLabel[] = "Open Quorvale Sentrim";

    // The application-wide instance over the current host's tray and window.
    static TrayService &instance();

    TrayService(TrayIcon &tray, WindowManager &window, QObject *parent = nullptr);

    void initializeTray(std::function<void()> onShow, std::function<void()> onHide);
    // The window as the program starts: shown when `show` (the first-run
    // wizard, which a new user must see) or when no tray host can give it
    // back, else hidden to the tray (the hide step runs); without a tray
    // host `minimized` (the autostart entry's start) leaves it minimised on
    // the taskbar instead.
    void presentAtStart(bool show, bool minimized);
    // The language of the menu.
    void setLanguage(const AppLocalizations &language);
    bool isInitialized() const { return initialized_; }
    // Whether a tray host shows the icon now.
    bool isTrayAvailable() const { return trayAvailable_; }
    void updateTrayStatus(TrayIconState state);
    void showMainWindow();
    // To the tray, or without a tray host to the taskbar.
    void hideToTray();
    void minimizeToTray();
    void destroyTray();

    TrayIconState iconState() const { return iconState_; }
    static QString toolTipFor(TrayIconState state);
    // <exe folder>/data/app_assets/assets/images/app_logo_icon.ico
    static QString trayIconPath();
    // A time-based (version 1) UUID with a random node, as text.
    static QString newTimeBasedUuid();

private:
    void onTrayEvent(const QString &eventName);
    void onTrayAvailability(bool available);
    void buildTrayMenu();

    TrayIcon &tray_;
    WindowManager &window_;
    const AppLocalizations *language_;
    TrayIconState iconState_ = TrayIconState::stopped;
    bool initialized_ = false;
    bool trayAvailable_ = false;
    std::function<void()> onShow_;
    std::function<void()> onHide_;
};

} // namespace app
