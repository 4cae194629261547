/*
 * Keeps one content widget in the window and picks it from a few flags: showSetupWizard_,
 * unlocked_, selectedPaneIndex_ and countdownVisible_. User actions, service signals and time-outs
 * arrive at handlers that change a flag and then call rebuild(), which compares the wanted content
 * with what stands there and replaces it only when the kind differs. Content widgets report back
 * through callbacks built in makeContent(), so they know nothing of the shell. Code that changes a
 * flag has to do so before rebuild(), since rebuild() reads the flags and is not told what
 * changed.
 */
#include "screens/main_shell.h"

#include "platform/current_host.h"
#include "screens/about_page.h"
#include "screens/app_main.h"
#include "screens/busy_button.h"
#include "screens/home_page.h"
#include "screens/lock_screen.h"
#include "screens/logs_page.h"
#include "screens/navigation_view.h"
#include "screens/password_dialogs.h"
#include "screens/screen_dialog.h"
#include "screens/screen_errors.h"
#include "screens/screen_factories.h"
#include "services/analytics_sink.h"
#include "services/inactivity_service.h"
#include "services/log_service.h"
#include "services/password_service.h"
#include "services/screen_clock.h"
#include "services/session_lock_state.h"
#include "services/settings_service.h"
#include "services/streaming_state.h"
#include "services/tray_service.h"
#include "services/update_service.h"

#include <QEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

namespace {

// Indexed by page number, in the same order as the switch in makePage(); a page moved in one has
// to move in the other. These names go into usage events and are not translated.
const char *const kScreenNames[NavigationView::kPageCount] = {"Home", "Network", "Logs", "Settings", "About"};

const TextTable kTexts{
    {"update.failedTitle", "Update not installed", "لم يتم تثبيت التحديث"},
    {"update.keepsVersion", "The program goes on with the installed version.", "يستمر البرنامج بالإصدار المثبت."},
    {"update.ok", "OK", "موافق"},
    {"exit.title", "Close Application", "إغلاق التطبيق"},
    {"exit.text", "The application will be closed completely. Do you want to continue?",
     "سيتم إغلاق التطبيق بالكامل. هل تريد المتابعة؟"},
    {"exit.cancel", "Cancel", "إلغاء"},
    {"exit.confirm", "Close", "إغلاق"},
};

// An index outside the pages would be sent with an empty name. The callers pass 0 or an index that
// onPaneChanged() has already checked.
void sendScreenView(int index)
{
    sendAnalyticsEvent(QStringLiteral("screen_view_cust"), {{QStringLiteral("screen_name"), MainShell::screenName(index)}});
}

} // namespace

// Without a current host, window and urlLauncher stay null. The shell tests window before each use
// and hands urlLauncher on to the About page as it is.
ShellServices ShellServices::appWide()
{
    ShellServices s;
    s.settings = &SettingsService::instance();
    s.passwords = &PasswordService::instance();
    s.sessionLock = &SessionLockState::instance();
    s.streaming = &StreamingState::instance();
    s.tray = &TrayService::instance();
    s.inactivity = &InactivityService::instance();
    s.updates = &UpdateService::instance();
    s.log = &LogService::instance();
    if (AppHost *host = currentHost()) {
        s.window = &host->windowManager();
        s.urlLauncher = &host->urlLauncher();
    }
    s.quit = [] { quitApplication(); };
    return s;
}

// Gives an empty string for an index outside the array, so -1 is harmless here and 2 gives "Logs".
QString MainShell::screenName(int index)
{
    return index >= 0 && index < NavigationView::kPageCount ? QLatin1String(kScreenNames[index]) : QString();
}

// The order matters: the wizard flag and the lock state are settled first, rebuild() then makes
// the content from them, and the tray presents the window last. The settings, passwords,
// sessionLock, streaming, tray and inactivity pointers are used without a test and must not be
// null; updates and window may be.
MainShell::MainShell(bool startedMinimized, std::function<void(const QString &)> onLocaleChanged,
                     ShellServices services, QWidget *parent)
    : QWidget(parent), startedMinimized_(startedMinimized), onLocaleChanged_(std::move(onLocaleChanged)),
      services_(std::move(services))
{
    setObjectName(QStringLiteral("mainShell"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // Read once for this run. Only onSetupCompleted() clears it, so a later change of the setting
    // does not swap the content by itself.
    showSetupWizard_ = shouldShowSetupWizard();
    // The start page is reported here because onPaneChanged() ignores an index that is already
    // selected, and 0 is the initial one.
    sendScreenView(0);
    if (services_.window)
        services_.window->addListener(this);

    // The tray keeps these for the whole run; they outlive no service but
    // may outlive the shell.
    QPointer<MainShell> self(this);
    // A copy of the pointers, so that the steps below can still lock the session and start the
    // timer when self has become null.
    const ShellServices s = services_;
    // With a password set, every opening locks again. The flag is cleared directly as well, so the
    // lock screen does not depend on a signal from sessionLock; if one comes too, the second
    // rebuild() finds the right content already there.
    onOpened_ = [self, s] {
        if (s.passwords->hasPassword()) {
            s.sessionLock->endUnlockedSession();
            if (self) {
                self->unlocked_ = false;
                self->rebuild();
            }
        }
        s.inactivity->startInactivityTimer();
    };
    services_.tray->setLanguage(languageFor(this));
    // The second function is the hide step: the inactivity timer stops with the window hidden, and
    // the opening steps above start it again.
    services_.tray->initializeTray(onOpened_, [s] { s.inactivity->stopInactivityTimer(); });

    if (services_.updates)
        connect(services_.updates, &UpdateService::installFailed, this, &MainShell::showUpdateFailure);

    connect(services_.streaming, &StreamingState::statusChanged, this,
            [tray = services_.tray](StreamingStatus status) { tray->updateTrayStatus(trayIconStateFor(status)); });

    // The current state is read here because the signal connected next reports later changes only.
    unlocked_ = services_.sessionLock->isUnlocked();
    connect(services_.sessionLock, &SessionLockState::unlockedChanged, this, [this](bool unlocked) {
        unlocked_ = unlocked;
        rebuild();
    });

    // This only schedules the start, so no stream begins while the constructor is still running.
    applyAutoStart();
    // While the wizard is wanted, the lock decision waits for onSetupCompleted(), since the user
    // may still choose a password there.
    if (!showSetupWizard_)
        applyLockAfterSetup();

    services_.inactivity->setOnTimeout([self] {
        if (self)
            self->onInactivityTimeout();
    });
    services_.inactivity->startInactivityTimer();
    rebuild();
    // Comes after rebuild() so that a window shown now already has its content.
    services_.tray->presentAtStart(showSetupWizard_, startedMinimized_);
}

// The window manager was given a plain pointer to the shell, so it has to be taken off the list
// here. The functions held by the tray need no such step, as they test a QPointer first.
MainShell::~MainShell()
{
    services_.inactivity->dispose();
    if (services_.window)
        services_.window->removeListener(this);
}

// Asks the settings afresh on each call, while showSetupWizard_ holds the answer from the start of
// the run.
bool MainShell::shouldShowSetupWizard() const
{
    return !services_.settings->currentSettings().setupWizardCompleted;
}

// Without a password the answer is false whatever unlocked_ says, so nobody can face a lock screen
// that has no password to open it.
bool MainShell::isAppLocked() const
{
    return services_.passwords->hasPassword() && !unlocked_;
}

// Three conditions must hold: a minimised start (by argument or by setting), automatic streaming
// switched on, and a completed wizard. For example, startedMinimized_ false with startMinimized
// true still passes the first test.
void MainShell::applyAutoStart()
{
    const AppSettings settings = services_.settings->currentSettings();
    if (!startedMinimized_ && !settings.startMinimized)
        return;
    if (!settings.autoStartStreaming)
        return;
    // A first run streams only once the wizard has been completed (and the
    // account and address are the user's); the home page can start it.
    if (!settings.setupWizardCompleted)
        return;
    // Reports that a start was scheduled; it is sent even if the check after the delay finds a
    // stream already running.
    sendAnalyticsEvent(QStringLiteral("stream_auto_start"));
    // The status is read after the 500 ms and not before, because the user may have started
    // streaming by hand in between.
    runLater(std::chrono::milliseconds(kAutoStartDelayMs), this, [this] {
        if (services_.streaming->status() != StreamingStatus::streaming)
            services_.streaming->startStreaming();
    });
}

// Settles one of three cases. With no password and no offer made yet, the offer is queued and
// unlocked_ stays as it is; with no password after an offer, the session counts as unlocked; with
// a password, the shell is locked. It does not call rebuild() itself: both callers do so
// afterwards.
void MainShell::applyLockAfterSetup()
{
    const bool hasPassword = services_.passwords->hasPassword();
    if (!hasPassword && !passwordPromptShown_) {
        // After the view has been drawn.
        QTimer::singleShot(0, this, [this] {
            // Tested again when the timer fires, since another queued call may have made the offer
            // meanwhile.
            if (!passwordPromptShown_)
                promptPasswordSetup();
        });
    } else if (!hasPassword) {
        unlocked_ = true;
        services_.sessionLock->markSessionUnlocked();
    } else {
        unlocked_ = false;
    }
}

// The flag is set before the dialog opens, so declining also counts as the one offer of this run.
// A refusal needs nothing more: without a password isAppLocked() is false.
void MainShell::promptPasswordSetup()
{
    passwordPromptShown_ = true;
    auto *dialog = new PasswordSetupDialog(*services_.passwords, *services_.settings, this);
    askWithDialog(dialog, this, [this](bool done) {
        if (!done)
            return;
        // Must come before rebuild(): a password exists now, and with unlocked_ still false the
        // user who just chose it would meet the lock screen.
        unlocked_ = true;
        rebuild();
        services_.sessionLock->markSessionUnlocked();
    });
}

// Called from the lock screen's own callback, which works because rebuild() only hides the old
// content and deletes it later. With unlocked_ set first, a signal from markSessionUnlocked()
// finds nothing left to change.
void MainShell::unlockApp()
{
    unlocked_ = true;
    rebuild();
    services_.sessionLock->markSessionUnlocked();
}

// The wizard flag goes first, as rebuild() and onInactivityTimeout() both read it. When no
// password was chosen, the queued offer appears only after the rebuild() at the end has put the
// navigation view up.
void MainShell::onSetupCompleted()
{
    showSetupWizard_ = false;
    if (services_.updates)
        services_.updates->initialize();
    if (!services_.passwords->hasPassword()) {
        applyLockAfterSetup();
    } else {
        // The password was chosen in the wizard: no lock, no offer.
        unlocked_ = true;
        services_.sessionLock->markSessionUnlocked();
        passwordPromptShown_ = true;
    }
    rebuild();
}

// A click on the page already shown ends here, so it neither rebuilds nor sends a second screen
// view. The range test keeps selectedPaneIndex_ valid for makePage() and screenName().
void MainShell::onPaneChanged(int index)
{
    if (index == selectedPaneIndex_ || index < 0 || index >= NavigationView::kPageCount)
        return;
    selectedPaneIndex_ = index;
    rebuild();
    sendScreenView(index);
}

void MainShell::confirmExit()
{
    // One question at a time (the close button may be pressed again).
    if (exitDialog_) {
        exitDialog_->raise();
        exitDialog_->activateWindow();
        return;
    }
    auto *dialog = new ConfirmDialog(textFor(this, "exit.title"), textFor(this, "exit.text"),
                                     textFor(this, "exit.cancel"), textFor(this, "exit.confirm"), colors::error, this);
    // Held in a QPointer, which turns null when the dialog is destroyed; from then on a new
    // question can be asked.
    exitDialog_ = dialog;
    dialog->setObjectName(QStringLiteral("exitConfirmDialog"));
    // The function is copied into the answer, so it does not reach back into the shell's members.
    askWithDialog(dialog, this, [quit = services_.quit](bool confirmed) {
        if (confirmed && quit)
            quit();
    });
}

void MainShell::onWindowClose()
{
    // Hidden without a tray host, the window could not be found again.
    if (services_.tray->isTrayAvailable())
        services_.tray->minimizeToTray();
    else
        confirmExit();
}

// The user answered polkit's question a moment ago, or waits for the
// update: the dialog waits for them (also in a hidden window).
void MainShell::showUpdateFailure(const QString &reason)
{
    auto *dialog = new ScreenDialog(textFor(this, "update.failedTitle"), this);
    dialog->setObjectName(QStringLiteral("updateFailedDialog"));
    dialog->addSentence(errorTextFor(reason, languageFor(this)) + QStringLiteral("\n\n") +
                        dialog->textOf("update.keepsVersion"));
    QPushButton *ok = dialog->addFilledButton(dialog->textOf("update.ok"), colors::accent);
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    // There is only the OK button and nothing to decide, so the answer is dropped.
    askWithDialog(dialog, this, [](bool) {});
}

// The test of onOpened_ covers a restore that arrives early: the constructor registers the
// listener before it fills in that function.
void MainShell::onWindowRestore()
{
    // From the taskbar: the tray's opening steps (the lock, a fresh
    // inactivity period). With a tray host, minimising is the user's own
    // business and changes nothing here.
    if (!services_.tray->isTrayAvailable() && onOpened_)
        onOpened_();
}

// Ignored while a countdown runs, so a second time-out cannot disturb it, and during the wizard,
// which has no navigation view to lay the countdown over.
void MainShell::onInactivityTimeout()
{
    if (countdownVisible_ || showSetupWizard_)
        return;
    sendAnalyticsEvent(QStringLiteral("inactivity_timeout"));
    services_.inactivity->markInactivityFired();
    countdownVisible_ = true;
    rebuild();
}

// The overlay is removed before the timer resumes, so the new period starts with countdownVisible_
// false and its time-out is not ignored.
void MainShell::cancelCountdown()
{
    countdownVisible_ = false;
    rebuild();
    services_.inactivity->resumeInactivityTimer();
}

// The flag is cleared before the window hides; otherwise the next opening would still show the
// countdown.
void MainShell::hideAfterCountdown()
{
    countdownVisible_ = false;
    rebuild();
    sendAnalyticsEvent(QStringLiteral("app_minimized_to_tray"));
    services_.tray->hideToTray();
}

// Null while the wizard or the lock screen is up, and also before the first content exists.
NavigationView *MainShell::navigationView() const
{
    return contentKind_ == Content::navigation ? qobject_cast<NavigationView *>(content_.data()) : nullptr;
}

// Cheap to call after any change: content of the same kind stays, along with the state of its
// page. The wizard takes precedence over the lock. With remake set, content of the same kind is
// made anew, except the wizard.
void MainShell::rebuild(bool remake)
{
    const Content wanted = showSetupWizard_ ? Content::wizard : isAppLocked() ? Content::locked : Content::navigation;
    // The test for no content is needed on the first call: contentKind_ starts as navigation, so a
    // wanted navigation view would otherwise look as if it were already there.
    if (!content_ || wanted != contentKind_ || (remake && wanted != Content::wizard)) {
        if (content_) {
            // Asked while contentKind_ still names the old content, because navigationView() goes
            // by it.
            if (NavigationView *old = navigationView())
                old->setCountdownVisible(false);
            // The old content may be what called us (its button, its
            // callback): it goes after this event.
            content_->hide();
            content_->deleteLater();
        }
        contentKind_ = wanted;
        content_ = makeContent(wanted);
        layout()->addWidget(content_);
        content_->show();
        content_->setFocus();
    }
    // Runs for kept content too; this is how a new page index or countdown flag reaches a view
    // that is not replaced. A view remade during a countdown gets a new one, which starts again
    // from 10.
    if (NavigationView *view = navigationView()) {
        view->showPage(selectedPaneIndex_);
        view->setCountdownVisible(countdownVisible_);
    }
    // Nobody can be active behind the lock screen: no period runs there.
    services_.inactivity->setSuspended(contentKind_ == Content::locked);
}

// The widget returned is a child of the shell, and rebuild() adds it to the layout. The callbacks
// that reach the shell's handlers test self first.
QWidget *MainShell::makeContent(Content kind)
{
    QPointer<MainShell> self(this);
    switch (kind) {
    case Content::wizard: {
        ScreenCallbacks callbacks;
        callbacks.onCompleted = [self] {
            if (self)
                self->onSetupCompleted();
        };
        callbacks.onLocaleChanged = [self](const QString &code) {
            if (self && self->onLocaleChanged_)
                self->onLocaleChanged_(code);
        };
        return createScreen(ScreenKind::setupWizard, this, callbacks);
    }
    case Content::locked:
        return new AppLockedScreen(*services_.passwords, [self] {
            if (self)
                self->unlockApp();
        }, this);
    case Content::navigation:
        break;
    }
    NavigationView::Callbacks callbacks;
    // Uses this without a guard because it has to return a page, and it runs inside showPage(),
    // which rebuild() calls on a living shell.
    callbacks.makePage = [this](int index, QWidget *parent) { return makePage(index, parent); };
    callbacks.paneChanged = [self](int index) {
        if (self)
            self->onPaneChanged(index);
    };
    callbacks.exitChosen = [self] {
        if (self)
            self->confirmExit();
    };
    callbacks.activity = [inactivity = services_.inactivity] { inactivity->onUserActivity(); };
    callbacks.countdownComplete = [self] {
        if (self)
            self->hideAfterCountdown();
    };
    callbacks.countdownCancel = [self] {
        if (self)
            self->cancelCountdown();
    };
    return new NavigationView(callbacks, this);
}

// Pages are made when first shown and belong to the given parent. Index 4 and anything unexpected
// give the About page.
QWidget *MainShell::makePage(int index, QWidget *parent)
{
    switch (index) {
    case 0: return new HomePage(*services_.streaming, parent);
    case 1: return createScreen(ScreenKind::networkPage, parent);
    case 2: return new LogsPage(*services_.log, parent);
    case 3: return createScreen(ScreenKind::settingsPage, parent);
    default: return new AboutPage(parent, services_.urlLauncher);
    }
}

// The test of content_ skips language events that arrive before the first rebuild().
// selectedPaneIndex_ survives the remake, so the same page comes back, but as a new widget.
void MainShell::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new language: the pages and the lock screen are made again in it
    // (the wizard keeps its state and follows by itself).
    if (event->type() == QEvent::LanguageChange && content_) {
        services_.tray->setLanguage(languageFor(this));
        rebuild(true);
    }
}

} // namespace app
