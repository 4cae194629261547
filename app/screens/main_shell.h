#pragma once
// The main shell decides on every rebuild what fills the window: the
// first-run wizard while it has not been completed, else the lock screen
// while a password is set and the session is locked, else the navigation
// view. It joins the long-lived services to the window: the streaming
// status goes to the tray icon, the session lock is followed, streaming
// starts by itself after launch when the settings ask for it, the password
// set-up is offered once per run, the tray gets the show and hide steps,
// the close button hides the window to the tray, and the inactivity timer
// leads to the minimise countdown (nothing counts behind the lock screen,
// nor in a window left in the tray at start). The first-run wizard is put on screen at start, tray host or
// not: a new user must see something happen. Without a tray host the close
// button asks whether to end the program, as the Exit item does, and a
// window that comes back from the taskbar is opened as the tray would open
// it.

#include "platform/host_interfaces.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace app {

class InactivityService;
class LogService;
class NavigationView;
class PasswordService;
class SessionLockState;
class SettingsService;
class StreamingState;
class TrayService;
class UpdateService;

// The services the shell works with: the application-wide ones, or a
// test's own.
struct ShellServices {
    SettingsService *settings = nullptr;
    PasswordService *passwords = nullptr;
    SessionLockState *sessionLock = nullptr;
    StreamingState *streaming = nullptr;
    TrayService *tray = nullptr;
    InactivityService *inactivity = nullptr;
    UpdateService *updates = nullptr;
    LogService *log = nullptr;
    WindowManager *window = nullptr;
    UrlLauncher *urlLauncher = nullptr;
    // Ends the program (quitApplication).
    std::function<void()> quit;

    static ShellServices appWide();
};

class MainShell : public QWidget, public WindowEventListener {
    Q_OBJECT
public:
    enum class Content { wizard, locked, navigation };
    static constexpr int kCountdownSeconds = 10;
    static constexpr int kAutoStartDelayMs = 500;
    // The screen names of the pages, as the usage events report them.
    static QString screenName(int index);

    // Runs the start sequence.
    MainShell(bool startedMinimized, std::function<void(const QString &)> onLocaleChanged, ShellServices services,
              QWidget *parent = nullptr);
    ~MainShell() override;

    bool shouldShowSetupWizard() const;
    bool isAppLocked() const;
    void unlockApp();
    void onSetupCompleted();
    void applyLockAfterSetup();
    void promptPasswordSetup();
    void onPaneChanged(int index);
    void confirmExit();
    void onInactivityTimeout();
    void cancelCountdown();
    void hideAfterCountdown();
    // A downloaded update that was not installed, and why.
    void showUpdateFailure(const QString &reason);

    // State.
    Content content() const { return contentKind_; }
    QWidget *contentWidget() const { return content_; }
    NavigationView *navigationView() const;
    int selectedPaneIndex() const { return selectedPaneIndex_; }
    bool isUnlocked() const { return unlocked_; }
    bool passwordPromptShown() const { return passwordPromptShown_; }
    bool showSetupWizard() const { return showSetupWizard_; }
    bool countdownVisible() const { return countdownVisible_; }

    // The window's close button.
    void onWindowClose() override;
    void onWindowRestore() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild(bool remake = false);
    void applyAutoStart();
    QWidget *makeContent(Content kind);
    QWidget *makePage(int index, QWidget *parent);

    bool startedMinimized_;
    std::function<void(const QString &)> onLocaleChanged_;
    ShellServices services_;
    // The steps of every opening of the window (the tray's onShow).
    std::function<void()> onOpened_;

    int selectedPaneIndex_ = 0;
    bool unlocked_ = false;
    bool passwordPromptShown_ = false;
    bool showSetupWizard_ = false;
    bool countdownVisible_ = false;

    QPointer<QWidget> exitDialog_;

    Content contentKind_ = Content::navigation;
    QPointer<QWidget> content_;
};

} // namespace app
