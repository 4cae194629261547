// The main shell with real services in a temporary folder, a stand-in host
// window and tray icon, and a clock the test moves by hand.

#include "screens/home_page.h"
#include "screens/lock_screen.h"
#include "screens/main_shell.h"
#include "screens/minimize_countdown.h"
#include "screens/navigation_view.h"
#include "screens/password_dialogs.h"
#include "screens/password_field.h"
#include "screens/root_app.h"
#include "screens/busy_button.h"
#include "screens/screen_dialog.h"
#include "screens/screen_factories.h"
#include "services/inactivity_service.h"
#include "services/language.h"
#include "services/log_service.h"
#include "services/password_service.h"
#include "services/process_manager.h"
#include "services/session_lock_state.h"
#include "services/settings_service.h"
#include "services/streaming_state.h"
#include "services/tray_service.h"
#include "services/update_service.h"

#include "screen_test_support.h"

#include "screens/info_bar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using app::AppSettings;
using app::MainShell;
using app::StreamingStatus;
using namespace std::chrono_literals;

namespace {

// Keeps the update service out of the way. The first check is due after 3600 * 1000 ms, an hour,
// while the tests move the clock by minutes at most. The log is dropped, and exitProgram does
// nothing, so an update cannot end the test process.
app::UpdateOptions quietUpdates()
{
    app::UpdateOptions o;
    o.firstCheckDelayMs = 3600 * 1000;
    o.log = [](const QString &) {};
    o.exitProgram = [] {};
    return o;
}

// The shell's tests see its placeholders for the wizard and the Network and
// Settings pages: the real screens work on the application-wide services.
class PlaceholderScreens {
public:
    // Remembers the registered factories and puts empty ones in their place, which makes the shell
    // fall back on its placeholders. The object must therefore exist before a shell is built.
    PlaceholderScreens()
    {
        for (int i = 0; i < 3; ++i) {
            saved_[i] = app::screenFactory(kKinds[i]);
            app::registerScreenFactory(kKinds[i], {});
        }
    }
    // The registry outlives the fixture, so the factories go back for tests that want the real
    // screens.
    ~PlaceholderScreens()
    {
        for (int i = 0; i < 3; ++i)
            app::registerScreenFactory(kKinds[i], saved_[i]);
    }

private:
    static constexpr app::ScreenKind kKinds[3] = {app::ScreenKind::setupWizard, app::ScreenKind::networkPage,
                                                  app::ScreenKind::settingsPage};
    app::ScreenFactory saved_[3];
};

// The defaults are an ordinary start: wizard done, no password, English, not started minimised.
// FirstScreenTest fills the first five fields by position, so a changed order would silently give
// its values to other fields.
struct StartOptions {
    bool wizardCompleted = true;
    bool startMinimized = false;
    // On its own this starts no stream; the launch must also be a minimised one, by flag or by
    // setting.
    bool autoStart = true;
    bool startedMinimized = false;
    QString password{};     // none when empty
    bool arabic = false;
};

// The members are destroyed in reverse order. root_, which owns the shell, is declared after the
// services, so the shell goes first and its pointers to them stay valid to the end.
class ShellTest : public testing::Test {
protected:
    // The services on the temporary folder, with their defaults.
    void initializeServices()
    {
        settings_.initialize(dir_.path());
        QDir().mkpath(dir_.filePath("support"));
        passwords_.initialize(dir_.filePath("exe"), dir_.filePath("support"));
        lock_.initialize();
    }

    // Stores settings and password first and builds the shell afterwards, since the shell chooses
    // its first screen from them. The root takes the place of the host window, and the last step
    // lets queued work finish. To start a second time in one test, reset root_ first.
    void start(const StartOptions &o)
    {
        initializeServices();
        AppSettings s = settings_.currentSettings();
        s.setupWizardCompleted = o.wizardCompleted;
        s.startMinimized = o.startMinimized;
        s.autoStartStreaming = o.autoStart;
        s.locale = QLatin1String(o.arabic ? "ar" : "en");
        settings_.updateSettings(s);
        if (!o.password.isEmpty()) {
            // A failed assertion leaves start() but not the calling test, which would go on
            // without a new shell.
            ASSERT_TRUE(passwords_.setPassword(o.password));
        }

        root_ = std::make_unique<QWidget>();
        root_->resize(977, 700);
        app::setAppLocalizations(root_.get(), o.arabic ? app::AppLocalizations::arabic() : app::AppLocalizations::english());
        window_.widget = root_.get();
        auto *layout = new QVBoxLayout(root_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The root owns the shell through the parent link; shell_ is a plain pointer that dangles
        // once root_ is reset.
        shell_ = new MainShell(o.startedMinimized, [](const QString &) {}, services(), root_.get());
        layout->addWidget(shell_);
        clock_.settle();
    }

    // Hands out pointers to the fixture's members, so a shell or root view built with them must
    // not outlive the fixture.
    app::ShellServices services()
    {
        app::ShellServices s;
        s.settings = &settings_;
        s.passwords = &passwords_;
        s.sessionLock = &lock_;
        s.streaming = &streaming_;
        s.tray = &tray_;
        s.inactivity = &inactivity_;
        s.updates = &updates_;
        s.log = &log_;
        s.window = &window_;
        // A request to quit is counted instead of carried out, so a test can go on after the
        // program would have ended.
        s.quit = [this] { ++quits_; };
        return s;
    }

    // The tray's double-click: the window opens.
    void openFromTray()
    {
        trayIcon_.send(QStringLiteral("double-click"));
        clock_.settle();
    }

    // The first visible descendant of the type, or null. This differs from findChild, which also
    // returns a dialog still waiting in a hidden window. Some tests use the result unchecked and
    // so rely on the window being open.
    template <typename T>
    T *shown() const
    {
        for (T *w : root_->findChildren<T *>())
            if (w->isVisible())
                return w;
        return nullptr;
    }

    // Works on the screen shown at the moment and fails if that is not the lock screen. The
    // settling at the end lets the shell exchange the screens, after which the old lock screen
    // must not be used.
    void unlockWith(const QString &password)
    {
        auto *lock = qobject_cast<app::AppLockedScreen *>(shell_->contentWidget());
        ASSERT_NE(lock, nullptr);
        lock->passwordField()->lineEdit()->setText(password);
        QTest::mouseClick(lock->unlockButton(), Qt::LeftButton);
        clock_.settle();
    }

    QTemporaryDir dir_;
    PlaceholderScreens placeholders_;
    screentest::FakeClock clock_;
    screentest::EventRecorder events_;
    app::SettingsService settings_;
    app::PasswordService passwords_;
    app::SessionLockState lock_;
    app::StreamingState streaming_;
    screentest::FakeTray trayIcon_;
    screentest::FakeWindow window_;
    app::TrayService tray_{trayIcon_, window_};
    app::InactivityService inactivity_;
    app::UpdateService updates_{nullptr, quietUpdates()};
    app::LogService log_;
    int quits_ = 0;
    std::unique_ptr<QWidget> root_;
    MainShell *shell_ = nullptr;
};

} // namespace

// An empty password stands for none being set.
struct FirstScreenCase {
    bool wizardCompleted;
    const char *password;
    MainShell::Content content;
};

class FirstScreenTest : public ShellTest, public testing::WithParamInterface<FirstScreenCase> {};

TEST_P(FirstScreenTest, WizardThenLockThenNavigation)
{
    const FirstScreenCase &c = GetParam();
    // By position: wizardCompleted, startMinimized, autoStart, startedMinimized, password. No
    // stream start is wanted here.
    start({c.wizardCompleted, false, false, false, QString::fromUtf8(c.password)});
    EXPECT_EQ(shell_->content(), c.content);
    // The wizard wins over the lock.
    EXPECT_EQ(shell_->isAppLocked(), *c.password != '\0');
}

// The second row tells the two checks apart: the wizard is on screen while isAppLocked() is
// already true, so the content alone does not say whether the program is locked.
INSTANTIATE_TEST_SUITE_P(Shell, FirstScreenTest,
                         testing::Values(FirstScreenCase{false, "", MainShell::Content::wizard},
                                         FirstScreenCase{false, "s3cret", MainShell::Content::wizard},
                                         FirstScreenCase{true, "s3cret", MainShell::Content::locked},
                                         FirstScreenCase{true, "", MainShell::Content::navigation}));

// What the user has on screen as the program starts: a first run shows its
// wizard whatever the tray host and the autostart switch; otherwise the
// window waits in the tray, or without a tray host stays on the taskbar,
// minimised when the autostart entry started it.
struct StartScreenCase {
    bool trayHost;
    bool wizardCompleted;
    bool startedMinimized;
    // hidden is in the tray with no taskbar entry, shown is open on screen, minimised is on the
    // taskbar only.
    enum { hidden, shown, minimised } window;
};

class StartScreenTest : public ShellTest, public testing::WithParamInterface<StartScreenCase> {};

TEST_P(StartScreenTest, FirstRunShowsTheWizardAndTheAutostartStaysMinimised)
{
    const StartScreenCase &c = GetParam();
    // Set before start(), because the shell looks for a tray host while it decides how the window
    // first appears.
    trayIcon_.available = c.trayHost;
    StartOptions o;
    o.wizardCompleted = c.wizardCompleted;
    o.startedMinimized = c.startedMinimized;
    o.autoStart = false;
    start(o);
    // A minimised window still counts as visible in Qt, so only the tray case gives false here;
    // the next check tells the other two apart.
    EXPECT_EQ(root_->isVisible(), c.window != StartScreenCase::hidden);
    EXPECT_EQ(window_.minimized, c.window == StartScreenCase::minimised);
    // The minimised window gets to the taskbar without a counted show.
    EXPECT_EQ(window_.shows, c.window == StartScreenCase::shown ? 1 : 0);
    EXPECT_EQ(window_.skipTaskbar, c.window == StartScreenCase::hidden);
    // Inactivity counts only in a window the user has on screen.
    EXPECT_EQ(inactivity_.isArmed(), c.window == StartScreenCase::shown);
    if (c.window == StartScreenCase::minimised) {
        // The password offer waits until the user opens it from the
        // taskbar.
        clock_.settle();
        // findChild and not shown(), because the dialog already exists but is not visible yet.
        auto *offer = root_->findChild<app::PasswordSetupDialog *>();
        ASSERT_NE(offer, nullptr);
        EXPECT_FALSE(offer->isVisible());
        window_.minimized = false;
        root_->showNormal();
        window_.listeners.first()->onWindowRestore();
        clock_.settle();
        EXPECT_TRUE(inactivity_.isCounting());
        EXPECT_TRUE(offer->isVisible());
    }
}

// The first three rows are first runs and end up shown, with or without a tray host. Of the
// others, only the last is minimised: it has no tray host and was started by the autostart entry.
INSTANTIATE_TEST_SUITE_P(
    Shell, StartScreenTest,
    testing::Values(StartScreenCase{true, false, false, StartScreenCase::shown},
                    StartScreenCase{true, false, true, StartScreenCase::shown},
                    StartScreenCase{false, false, true, StartScreenCase::shown},
                    StartScreenCase{true, true, false, StartScreenCase::hidden},
                    StartScreenCase{true, true, true, StartScreenCase::hidden},
                    StartScreenCase{false, true, false, StartScreenCase::shown},
                    StartScreenCase{false, true, true, StartScreenCase::minimised}));

// Nothing counts inactivity in the window that waits in the tray after
// start: opened late, it gives the user a whole period, not the end of a
// countdown that ran unseen.
TEST_F(ShellTest, WindowOpenedLongAfterStartGetsAWholePeriod)
{
    start({});
    // Longer than a whole period of 35 s, yet nothing may have been counted.
    clock_.advance(40s);
    EXPECT_FALSE(shell_->countdownVisible());
    EXPECT_EQ(events_.count("inactivity_timeout"), 0);
    openFromTray();
    // The password offer appears with the window and is declined here, as in many tests below, to
    // get it out of the way.
    shown<app::PasswordSetupDialog>()->reject();
    // The period starts at the opening: nothing after 34 s, the countdown at the 35th. Had the
    // hidden 40 s counted, it would be here long before.
    clock_.advance(34s);
    EXPECT_FALSE(shell_->countdownVisible());
    EXPECT_TRUE(root_->isVisible());
    clock_.advance(1s);
    EXPECT_TRUE(shell_->countdownVisible());
}

// A single click on the icon opens the window, as Linux desktops open a
// tray program; a double-click (which X delivers as two clicks and a
// double-click) still does, and once open, more clicks change nothing.
TEST_F(ShellTest, SingleTrayClickOpensAndRaisesTheWindow)
{
    start({});
    ASSERT_FALSE(root_->isVisible());
    trayIcon_.send(QStringLiteral("click"));
    clock_.settle();
    EXPECT_TRUE(root_->isVisible());
    EXPECT_FALSE(window_.skipTaskbar);
    EXPECT_TRUE(inactivity_.isCounting());
    shown<app::PasswordSetupDialog>()->reject();
    clock_.settle();

    // Back to the tray, to try the series of events that X sends for a double-click.
    window_.listeners.first()->onWindowClose();
    ASSERT_FALSE(root_->isVisible());
    for (const char *event : {"click", "click", "double-click"})
        trayIcon_.send(QLatin1String(event));
    clock_.settle();
    EXPECT_TRUE(root_->isVisible());
    EXPECT_EQ(shell_->content(), MainShell::Content::navigation);
    // The offer declined above does not return with the second opening.
    EXPECT_EQ(root_->findChildren<app::PasswordSetupDialog *>().size(), 0);
}

TEST_F(ShellTest, LockScreenOpensOnlyWithTheStoredPasswordAndComesBackOnEveryOpening)
{
    // The blank at the end is part of the password, so the wrong tries below can show that nothing
    // is trimmed.
    start({.password = QStringLiteral("Pass word ")});
    openFromTray();
    ASSERT_EQ(shell_->content(), MainShell::Content::locked);
    auto *lock = qobject_cast<app::AppLockedScreen *>(shell_->contentWidget());

    // Empty: asked for it, the password service is not consulted.
    QTest::mouseClick(lock->unlockButton(), Qt::LeftButton);
    EXPECT_EQ(lock->passwordField()->error(), QStringLiteral("Please enter your password"));
    // One without the blank, one in another case and one unrelated. Return submits just as the
    // button does, and the field is emptied after each failure.
    for (const QString &wrong : {QStringLiteral("Pass word"), QStringLiteral("pass word "), QStringLiteral("x")}) {
        lock->passwordField()->lineEdit()->setText(wrong);
        QTest::keyClick(lock->passwordField()->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(lock->passwordField()->error(), QStringLiteral("Incorrect password"));
        EXPECT_TRUE(lock->passwordField()->text().isEmpty());
        EXPECT_EQ(shell_->content(), MainShell::Content::locked);
    }
    unlockWith(QStringLiteral("Pass word "));
    ASSERT_EQ(shell_->content(), MainShell::Content::navigation);
    EXPECT_TRUE(lock_.isUnlocked());

    // The page chosen survives the next lock.
    QTest::mouseClick(shell_->navigationView()->itemButton(4), Qt::LeftButton);
    clock_.settle();
    // Hiding does not need a lock call from the test; the next opening must bring the lock screen
    // by itself.
    window_.hide();
    openFromTray();
    EXPECT_EQ(shell_->content(), MainShell::Content::locked);
    EXPECT_FALSE(lock_.isUnlocked());
    EXPECT_NE(shell_->contentWidget(), lock);   // a fresh lock screen
    unlockWith(QStringLiteral("Pass word "));
    ASSERT_NE(shell_->navigationView(), nullptr);
    // Index 4 was chosen before the window was hidden and is still the page shown after the second
    // unlock.
    EXPECT_EQ(shell_->navigationView()->shownIndex(), 4);
}

// In the rows below, starts is true when autoStart and wizardCompleted hold together with at least
// one of the two minimised flags.
struct AutoStartCase {
    bool startedMinimized;
    bool startMinimizedSetting;
    bool autoStart;
    bool wizardCompleted;
    bool starts;
};

class AutoStartTest : public ShellTest, public testing::WithParamInterface<AutoStartCase> {};

TEST_P(AutoStartTest, StartsHalfASecondAfterLaunchOnlyWhenTheSettingsSaySo)
{
    const AutoStartCase &c = GetParam();
    StartOptions o;
    o.startedMinimized = c.startedMinimized;
    o.startMinimized = c.startMinimizedSetting;
    o.autoStart = c.autoStart;
    o.wizardCompleted = c.wizardCompleted;
    start(o);
    // The event is reported during the launch itself, before the half second has passed; the
    // stream is tried later.
    EXPECT_EQ(events_.count("stream_auto_start"), c.starts ? 1 : 0);
    // One millisecond short of the delay: nothing has been tried yet. The next step completes the
    // 500 ms.
    clock_.advance(499ms);
    EXPECT_EQ(streaming_.status(), StreamingStatus::stopped);
    clock_.advance(1ms);
    // No server manager here: a start that was tried ends in its error.
    EXPECT_EQ(streaming_.status(), c.starts ? StreamingStatus::error : StreamingStatus::stopped);
    if (c.starts) {
        EXPECT_TRUE(streaming_.errorMessage().contains("ProcessManager not initialized"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shell, AutoStartTest,
    testing::Values(AutoStartCase{true, false, true, true, true},    // --minimized
                    AutoStartCase{false, true, true, true, true},    // the startMinimized setting
                    AutoStartCase{false, false, true, true, false},  // neither
                    AutoStartCase{true, true, false, true, false},   // auto-start off
                    AutoStartCase{true, true, true, false, false})); // first run: the wizard comes first

TEST_F(ShellTest, AutoStartLeavesARunningStreamAlone)
{
    start({.startedMinimized = true});
    // The stream comes up while the automatic start is still waiting for its half second.
    streaming_.onProcessEvent({app::ProcessEventType::started, QStringLiteral("up"), {}, {}});
    clock_.advance(500ms);
    // Without a server manager a second start would have ended in an error, so a status that is
    // still streaming shows that none was tried. The launch event counts all the same, as it was
    // reported earlier.
    EXPECT_EQ(streaming_.status(), StreamingStatus::streaming);
    EXPECT_EQ(events_.count("stream_auto_start"), 1);
}

TEST_F(ShellTest, AutoStartAfterTheShellIsGoneDoesNothing)
{
    start({.startedMinimized = true});
    // Deletes the shell while its delayed start is pending. If that still ran, the status would be
    // error and not stopped.
    root_.reset();
    clock_.advance(1s);
    EXPECT_EQ(streaming_.status(), StreamingStatus::stopped);
}

TEST_F(ShellTest, PasswordIsOfferedOnceAfterTheWizard)
{
    start({.wizardCompleted = false});
    ASSERT_EQ(shell_->content(), MainShell::Content::wizard);
    ASSERT_TRUE(root_->isVisible());   // the wizard is on screen
    // The wizard stores its values, then finishes.
    settings_.markSetupWizardCompleted();
    // The button belongs to the placeholder for the wizard, so the settings have to be marked as
    // completed by hand first.
    QTest::mouseClick(shell_->contentWidget()->findChild<QPushButton *>("finishSetup"), Qt::LeftButton);
    clock_.settle();
    EXPECT_EQ(shell_->content(), MainShell::Content::navigation);
    EXPECT_TRUE(updates_.isInitialized());
    EXPECT_TRUE(shell_->passwordPromptShown());
    auto *offer = root_->findChild<app::PasswordSetupDialog *>();
    ASSERT_NE(offer, nullptr);
    ASSERT_TRUE(offer->isVisible());
    // Three characters where four are needed, and a different confirmation: both fields must show
    // their own error from one press.
    offer->passwordField()->lineEdit()->setText("abc");
    offer->confirmationField()->lineEdit()->setText("abd");
    QTest::mouseClick(offer->setButton(), Qt::LeftButton);
    EXPECT_EQ(offer->passwordField()->error(), "Password must be at least 4 characters");
    EXPECT_EQ(offer->confirmationField()->error(), "Passwords do not match");
    offer->reject();   // closed without a password
    clock_.settle();
    // Declining the offer stores nothing and does not lock the user out.
    EXPECT_FALSE(passwords_.hasPassword());
    EXPECT_EQ(shell_->content(), MainShell::Content::navigation);

    // Not again in this run.
    shell_->applyLockAfterSetup();
    clock_.settle();
    // Null shows two things: the declined dialog has been deleted, and no new one was made.
    EXPECT_EQ(root_->findChild<app::PasswordSetupDialog *>(), nullptr);
}

// Follows the password from the dialog into the service, the settings and the lock state. Whoever
// has just set it must not be sent to the lock screen.
TEST_F(ShellTest, PasswordSetAtTheOfferUnlocksAndSwitchesProtectionOn)
{
    start({});
    // The offer waits in the window, which waits in the tray.
    ASSERT_NE(root_->findChild<app::PasswordSetupDialog *>(), nullptr);
    EXPECT_FALSE(root_->findChild<app::PasswordSetupDialog *>()->isVisible());
    openFromTray();
    auto *offer = shown<app::PasswordSetupDialog>();
    ASSERT_NE(offer, nullptr);
    // Four characters, the shortest password that is accepted.
    offer->passwordField()->lineEdit()->setText("abcd");
    offer->confirmationField()->lineEdit()->setText("abcd");
    // Return in the second field submits the dialog, as its button would.
    QTest::keyClick(offer->confirmationField()->lineEdit(), Qt::Key_Return);
    clock_.settle();
    EXPECT_TRUE(passwords_.verifyPassword("abcd"));
    EXPECT_TRUE(settings_.currentSettings().passwordEnabled);
    EXPECT_TRUE(shell_->isUnlocked());
    EXPECT_EQ(shell_->content(), MainShell::Content::navigation);
}

TEST_F(ShellTest, PasswordChosenInTheWizardNeedsNoUnlockAndNoOffer)
{
    start({.wizardCompleted = false});
    // Same order as in the wizard: the values are stored first, and then the shell is told that
    // the setup is over.
    settings_.markSetupWizardCompleted();
    ASSERT_TRUE(passwords_.setPassword("chosen"));
    shell_->onSetupCompleted();
    clock_.settle();
    EXPECT_EQ(shell_->content(), MainShell::Content::navigation);
    // A password exists now, but the session counts as unlocked because the user chose it a moment
    // ago.
    EXPECT_TRUE(lock_.isUnlocked());
    EXPECT_EQ(root_->findChild<app::PasswordSetupDialog *>(), nullptr);
}

// One period is 35 s without a press, followed by a countdown of 10 s that ends in the tray. The
// test walks through both, then opens the window again and cancels the second countdown.
TEST_F(ShellTest, InactivityLeadsToTheCountdownAndTheTray)
{
    start({});
    openFromTray();
    shown<app::PasswordSetupDialog>()->reject();
    clock_.settle();
    app::NavigationView *view = shell_->navigationView();
    ASSERT_NE(view, nullptr);

    // Presses count as activity, hovering does not.
    clock_.advance(30s);
    QTest::mouseClick(view->itemButton(0), Qt::LeftButton);
    // 60 s since the opening but only 30 since the press, so there is no countdown yet.
    clock_.advance(30s);
    EXPECT_FALSE(shell_->countdownVisible());
    QTest::mouseMove(view->page(), QPoint(40, 40));
    // 35 s since the press. If the mouse move had counted as activity, only 5 s would have passed.
    clock_.advance(5s);
    ASSERT_TRUE(shell_->countdownVisible());
    EXPECT_EQ(events_.count("inactivity_timeout"), 1);
    app::MinimizeCountdown *countdown = view->countdown();
    ASSERT_NE(countdown, nullptr);
    EXPECT_EQ(countdown->remainingSeconds(), 10);

    // Typing and clicking elsewhere do not cancel it.
    QTest::keyClick(view, Qt::Key_A);
    // A point in the corner of the countdown, away from its cancel button.
    QTest::mouseClick(countdown, Qt::LeftButton, {}, QPoint(3, 3));
    clock_.advance(9s);
    EXPECT_EQ(countdown->remainingSeconds(), 1);
    EXPECT_TRUE(root_->isVisible());
    // The tenth second: the countdown disappears and the window goes to the tray in the same step.
    clock_.advance(1s);
    EXPECT_FALSE(shell_->countdownVisible());
    EXPECT_FALSE(root_->isVisible());
    EXPECT_EQ(events_.count("app_minimized_to_tray"), 1);
    EXPECT_FALSE(inactivity_.isArmed());   // the tray's hide step stopped it

    // Opened again: a fresh 35 s; the button cancels the next countdown.
    openFromTray();
    // If time had been left over from before the hiding, the countdown would have come earlier and
    // could already be over.
    clock_.advance(35s);
    ASSERT_NE(shell_->navigationView()->countdown(), nullptr);
    QTest::mouseClick(shell_->navigationView()->countdown()->cancelButton(), Qt::LeftButton);
    clock_.settle();
    EXPECT_FALSE(shell_->countdownVisible());
    EXPECT_EQ(shell_->navigationView()->countdown(), nullptr);
    EXPECT_TRUE(inactivity_.isCounting());
    // Cancelling starts a whole period again, so 34 s later nothing is shown.
    clock_.advance(34s);
    EXPECT_FALSE(shell_->countdownVisible());
    EXPECT_TRUE(root_->isVisible());
}

TEST_F(ShellTest, TimeOutIsRefusedWhileTheWizardIsShown)
{
    start({.wizardCompleted = false});
    openFromTray();
    // More than three periods of 35 s. The wizard keeps even the timeout event from being
    // reported.
    clock_.advance(120s);
    EXPECT_FALSE(shell_->countdownVisible());
    EXPECT_EQ(events_.count("inactivity_timeout"), 0);
    EXPECT_TRUE(root_->isVisible());
}

// Nobody can be active behind the lock screen: however long it shows, the
// unlocked window gets a whole period before the countdown.
TEST_F(ShellTest, LockScreenHoldsTheInactivityTimerAndUnlockingStartsAFreshPeriod)
{
    start({.password = QStringLiteral("open")});
    clock_.advance(60s);   // hidden in the tray, locked
    openFromTray();
    ASSERT_EQ(shell_->content(), MainShell::Content::locked);
    // Far beyond one period, with the window open but the lock screen in front.
    clock_.advance(120s);
    EXPECT_FALSE(shell_->countdownVisible());
    EXPECT_EQ(events_.count("inactivity_timeout"), 0);
    EXPECT_TRUE(root_->isVisible());

    unlockWith(QStringLiteral("open"));
    ASSERT_NE(shell_->navigationView(), nullptr);
    EXPECT_EQ(shell_->navigationView()->countdown(), nullptr);
    // Counted from the unlock: 34 s are not enough, and the next second brings the countdown with
    // its full 10 s.
    clock_.advance(34s);
    EXPECT_FALSE(shell_->countdownVisible());
    clock_.advance(1s);
    ASSERT_TRUE(shell_->countdownVisible());
    ASSERT_NE(shell_->navigationView()->countdown(), nullptr);
    EXPECT_EQ(shell_->navigationView()->countdown()->remainingSeconds(), 10);

    // Hidden by the countdown and opened again: locked, and held again.
    clock_.advance(10s);
    ASSERT_FALSE(root_->isVisible());
    openFromTray();
    ASSERT_EQ(shell_->content(), MainShell::Content::locked);
    clock_.advance(120s);
    EXPECT_FALSE(shell_->countdownVisible());
    // Still the one timeout from before the second lock.
    EXPECT_EQ(events_.count("inactivity_timeout"), 1);
}

TEST_F(ShellTest, CloseButtonHidesTheWindowToTheTray)
{
    start({.password = QStringLiteral("open")});
    openFromTray();
    ASSERT_TRUE(root_->isVisible());
    // The tests send window events to the first listener, so there must be exactly one.
    ASSERT_EQ(window_.listeners.size(), 1);
    window_.listeners.first()->onWindowClose();
    EXPECT_FALSE(root_->isVisible());
    EXPECT_TRUE(window_.skipTaskbar);
    EXPECT_EQ(events_.count("app_minimized_to_tray"), 1);
    // The tray gives no reason to count inactivity, so hiding also disarms the timer.
    EXPECT_FALSE(inactivity_.isArmed());
    EXPECT_EQ(quits_, 0);
}

TEST_F(ShellTest, LockScreenHasTheFocusWheneverTheWindowOpens)
{
    start({.password = QStringLiteral("open")});
    // Twice, because the second opening brings a fresh lock screen that has to take the focus
    // anew.
    for (int opening = 0; opening < 2; ++opening) {
        openFromTray();
        QApplication::setActiveWindow(root_.get());
        clock_.settle();
        auto *lock = qobject_cast<app::AppLockedScreen *>(shell_->contentWidget());
        ASSERT_NE(lock, nullptr);
        // Asks the window for its own focus widget, which is the field that receives the keys as
        // soon as the window is active.
        EXPECT_EQ(root_->focusWidget(), lock->passwordField()->lineEdit()) << opening;
        window_.hide();
    }
}

// Without a tray host there is nothing to click to get a hidden window
// back: inactivity minimises it, the close button asks to exit, and coming
// back from the taskbar opens it as the tray would.
TEST_F(ShellTest, WithoutATrayHostTheWindowIsMinimisedNeverHidden)
{
    // Must be set before start(), which otherwise would leave the window waiting in the tray.
    trayIcon_.available = false;
    start({.password = QStringLiteral("open")});
    EXPECT_TRUE(root_->isVisible());   // shown at start
    EXPECT_FALSE(window_.skipTaskbar);
    unlockWith(QStringLiteral("open"));
    ASSERT_NE(shell_->navigationView(), nullptr);

    // 35 s of inactivity and the 10 s of the countdown. Without a tray host they end in a
    // minimised window, once.
    clock_.advance(45s);
    EXPECT_EQ(window_.minimizes, 1);
    EXPECT_TRUE(window_.minimized);
    // A long wait on the taskbar must not lead to a later hide, and nothing counts there.
    clock_.advance(120s);
    EXPECT_EQ(window_.hides, 0);
    EXPECT_TRUE(root_->isVisible());
    EXPECT_FALSE(window_.skipTaskbar);
    EXPECT_FALSE(inactivity_.isArmed());

    // Back from the taskbar: locked again, the inactivity timer armed and
    // held behind the lock screen until the unlock starts a fresh period.
    window_.minimized = false;
    // Does by hand what a click on the taskbar would do; the listener hears of it through the next
    // call.
    root_->showNormal();
    window_.listeners.first()->onWindowRestore();
    clock_.settle();
    EXPECT_EQ(shell_->content(), MainShell::Content::locked);
    EXPECT_TRUE(inactivity_.isArmed());
    EXPECT_FALSE(inactivity_.isCounting());

    // The close button asks, as the Exit item does; one question at a time.
    window_.listeners.first()->onWindowClose();
    window_.listeners.first()->onWindowClose();
    clock_.settle();
    // Two presses of the close button, but a single question.
    ASSERT_EQ(root_->findChildren<app::ConfirmDialog *>().size(), 1);
    auto *dialog = shown<app::ConfirmDialog>();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    clock_.settle();
    EXPECT_EQ(window_.hides, 0);
    EXPECT_EQ(quits_, 0);
    // A cancelled question does not block the next one: closing again asks again, and confirming
    // quits once.
    window_.listeners.first()->onWindowClose();
    clock_.settle();
    QTest::mouseClick(shown<app::ConfirmDialog>()->confirmButton(), Qt::LeftButton);
    clock_.settle();
    EXPECT_EQ(quits_, 1);
}

TEST_F(ShellTest, TrayHostThatGoesAwayLeavesTheWindowOnTheTaskbar)
{
    start({});
    openFromTray();
    shown<app::PasswordSetupDialog>()->reject();
    window_.listeners.first()->onWindowClose();
    ASSERT_FALSE(root_->isVisible());

    // Unlike setting the available field before a start, this announces the change. The checks
    // follow without settling, so the window must be back at once.
    trayIcon_.setAvailable(false);
    // Visible and minimised together mean that it is on the taskbar, where the user can reach it,
    // without jumping in front of other work.
    EXPECT_TRUE(root_->isVisible());
    EXPECT_TRUE(window_.minimized);
    EXPECT_FALSE(window_.skipTaskbar);

    // With a host again, the window goes to the tray as before.
    trayIcon_.setAvailable(true);
    window_.listeners.first()->onWindowRestore();   // the user's own business now
    // With a tray host present, this event alone does not arm the timer; the opening from the tray
    // below does.
    EXPECT_FALSE(inactivity_.isArmed());
    openFromTray();
    // The period of 35 s and the countdown of 10 s, which ends in the tray again now that there is
    // a host.
    clock_.advance(45s);
    EXPECT_FALSE(root_->isVisible());
    EXPECT_TRUE(window_.skipTaskbar);
}

// A downloaded update that polkit did not let in: the user is told why,
// and the program goes on.
TEST_F(ShellTest, UpdateThatWasNotInstalledIsExplained)
{
    start({});
    openFromTray();
    shown<app::PasswordSetupDialog>()->reject();
    // The test raises the service's signal itself, so that no download or installation has to take
    // place.
    emit updates_.installFailed(QStringLiteral("The administrator password was not given."));
    clock_.settle();
    auto *dialog = root_->findChild<app::ScreenDialog *>(QStringLiteral("updateFailedDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Update not installed"));
    // Gathers the text of each label, because the reason and the closing sentence must stand
    // together in one label with a blank line between them.
    const QStringList sentences = [&] {
        QStringList texts;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            texts << label->text();
        return texts;
    }();
    EXPECT_TRUE(sentences.contains(QStringLiteral("The administrator password was not given.\n\n"
                                                  "The program goes on with the installed version.")))
        << sentences.join('|').toStdString();
    dialog->accept();
    clock_.settle();
    // Accepting the message only closes it; the program is not asked to quit.
    EXPECT_EQ(quits_, 0);
}

// The question that ends the streaming, the inactivity countdown and the
// tray menu speak the program's language.
TEST_F(ShellTest, ExitQuestionCountdownAndTrayMenuSpeakTheProgramsLanguage)
{
    // One row per language, with the direction the dialog and the countdown must take.
    const struct {
        bool arabic;
        const char *title, *text, *cancel, *confirm, *countdownButton, *openItem;
        Qt::LayoutDirection direction;
    } cases[] = {
        {false, "Close Application", "The application will be closed completely. Do you want to continue?", "Cancel",
         "Close", "I'm here - Cancel", "Open Quorvale Sentrim", Qt::LeftToRight},
        {true, "إغلاق التطبيق", "سيتم إغلاق التطبيق بالكامل. هل تريد المتابعة؟", "إلغاء", "إغلاق",
         "أنا هنا - إلغاء", "فتح Quorvale Sentrim", Qt::RightToLeft},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arabic ? "ar" : "en");
        // Removes the shell of the previous round before start() initialises the services again;
        // in the first round there is nothing to remove.
        root_.reset();
        quits_ = 0;
        start({.arabic = c.arabic});
        openFromTray();
        shown<app::PasswordSetupDialog>()->reject();
        clock_.settle();
        ASSERT_EQ(trayIcon_.menu.size(), 1);
        EXPECT_EQ(trayIcon_.menu.first().label, QString::fromUtf8(c.openItem));
        // Cancel first, then confirm, so quits_ goes from 0 to 1. As quitting is only counted, the
        // shell lives on and its countdown can be checked afterwards.
        for (const bool confirm : {false, true}) {
            QTest::mouseClick(shell_->navigationView()->exitButton(), Qt::LeftButton);
            clock_.settle();
            auto *dialog = shown<app::ConfirmDialog>();
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(c.title));
            const QStringList labels = [&] {
                QStringList texts;
                for (QLabel *label : dialog->findChildren<QLabel *>())
                    texts << label->text();
                return texts;
            }();
            EXPECT_TRUE(labels.contains(QString::fromUtf8(c.text))) << labels.join('|').toStdString();
            EXPECT_EQ(dialog->cancelButton()->text(), QString::fromUtf8(c.cancel));
            EXPECT_EQ(dialog->confirmButton()->text(), QString::fromUtf8(c.confirm));
            EXPECT_EQ(dialog->layoutDirection(), c.direction);
            QTest::mouseClick(confirm ? dialog->confirmButton() : dialog->cancelButton(), Qt::LeftButton);
            clock_.settle();
            EXPECT_EQ(quits_, confirm ? 1 : 0);
        }
        EXPECT_EQ(shell_->selectedPaneIndex(), 0);   // Exit selects no page

        // A whole period after the last press, which brings up the countdown whose button text is
        // compared.
        clock_.advance(35s);
        ASSERT_NE(shell_->navigationView()->countdown(), nullptr);
        EXPECT_EQ(shell_->navigationView()->countdown()->cancelButton()->text(), QString::fromUtf8(c.countdownButton));
        EXPECT_EQ(shell_->navigationView()->countdown()->layoutDirection(), c.direction);
    }
}

// The root view's language change reaches the tray menu.
TEST_F(ShellTest, TrayMenuFollowsALanguageChange)
{
    // RootApp makes its own shell, so start() is not used and the language is the default one,
    // Arabic.
    initializeServices();
    app::RootApp root(false, services());
    ASSERT_EQ(trayIcon_.menu.size(), 1);
    EXPECT_EQ(trayIcon_.menu.first().label, QStringLiteral("فتح Quorvale Sentrim"));
    root.changeLocale(QStringLiteral("en"));
    EXPECT_EQ(trayIcon_.menu.first().label, QStringLiteral("Open Quorvale Sentrim"));
    // Remembers the count, because opening the program may already have shown the window; the menu
    // item must add exactly one.
    const int shows = window_.shows;
    trayIcon_.menu.first().action();
    EXPECT_EQ(window_.shows, shows + 1);
    // The root view changes the direction of the whole application, so it is set back for the
    // tests that follow.
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST_F(ShellTest, EachPaneChangeMakesThePageAfreshAndReportsIt)
{
    start({});
    clock_.settle();
    app::NavigationView *view = shell_->navigationView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(events_.params.first().value("screen_name"), "Home");
    // A QPointer becomes null when its widget is deleted, which is how the test later sees that
    // the page was not kept.
    QPointer<QWidget> home = view->page();
    EXPECT_NE(qobject_cast<app::HomePage *>(home.data()), nullptr);
    // Index 3 is pressed twice on purpose: the second press changes no page, and so the list below
    // has "Settings" only once.
    for (int index : {3, 3, 2, 0}) {
        QTest::mouseClick(view->itemButton(index), Qt::LeftButton);
        clock_.settle();
        EXPECT_EQ(view->shownIndex(), index);
        EXPECT_TRUE(view->itemButton(index)->isChecked());
    }
    EXPECT_TRUE(home.isNull());   // the first home page is gone
    // names and params run in parallel, one entry per event, so the same index gives an event and
    // its values.
    QStringList views;
    for (int i = 0; i < events_.names.size(); ++i)
        if (events_.names[i] == "screen_view_cust")
            views << events_.params[i].value("screen_name");
    // The first "Home" comes from the start, the others from the presses of 3, 2 and 0.
    EXPECT_EQ(views, QStringList({"Home", "Settings", "Logs", "Home"}));
}

// Process events reach the tooltip through the streaming state at once, so no settling is needed
// between an event and its check.
TEST_F(ShellTest, TrayFollowsTheStreamingStatus)
{
    start({});
    EXPECT_EQ(trayIcon_.toolTip, "Quorvale Sentrim - Stopped");
    streaming_.onProcessEvent({app::ProcessEventType::started, {}, {}, {}});
    EXPECT_EQ(trayIcon_.toolTip, "Quorvale Sentrim - Streaming");
    streaming_.onProcessEvent({app::ProcessEventType::crashed, QStringLiteral("Process terminated unexpectedly"), {}, 9});
    EXPECT_EQ(trayIcon_.toolTip, "Quorvale Sentrim - Error");
}

TEST_F(ShellTest, HomePageFollowsTheStatusAndIsBusyUntilItsAnswer)
{
    start({});
    // The window still waits in the tray, but its page exists and follows the status there.
    auto *home = qobject_cast<app::HomePage *>(shell_->navigationView()->page());
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->statusTitle()->text(), "Stopped");
    EXPECT_EQ(home->startStopButton()->label(), "Start Streaming");
    streaming_.onProcessEvent({app::ProcessEventType::started, {}, {}, {}});
    EXPECT_EQ(home->statusTitle()->text(), "Streaming");
    EXPECT_EQ(home->statusSentence()->text(), "Your desktop is being streamed");
    EXPECT_EQ(home->startStopButton()->label(), "Stop Streaming");
    streaming_.onProcessEvent({app::ProcessEventType::crashed, QStringLiteral("Process terminated unexpectedly"), {}, 9});
    EXPECT_EQ(home->statusTitle()->text(), "Error");
    // isHidden() asks whether the bar itself was hidden. isVisible() would be false in any case
    // while the window is in the tray.
    EXPECT_FALSE(home->errorBar()->isHidden());
    EXPECT_EQ(home->errorBar()->text(), "Process terminated unexpectedly");
    EXPECT_EQ(home->startStopButton()->label(), "Start Streaming");

    // Without a server manager the start fails at once: the press ends
    // with the error and the button enabled again.
    home->onStartStopPressed();
    // Checked straight after the press: the failure arrives within the call, so the page may not
    // stay busy.
    EXPECT_FALSE(home->isBusy());
    EXPECT_TRUE(home->startStopButton()->isEnabled());
    EXPECT_TRUE(home->errorBar()->text().startsWith("StateError: ProcessManager not initialized"));
}

// While the server is being restarted after a crash the home page says so
// instead of inviting a start, and once it runs again it says, once, that
// it was restarted.
TEST_F(ShellTest, HomePageSaysARestartIsUnderWayAndOnceThatItHappened)
{
    using app::ProcessEventType;
    start({});
    openFromTray();
    shown<app::PasswordSetupDialog>()->reject();
    clock_.settle();
    // Looks the page up on each use, since changing the pane or locking replaces it and a stored
    // pointer would dangle.
    const auto home = [this] { return qobject_cast<app::HomePage *>(shell_->navigationView()->page()); };
    // A crash is followed by the announcement of the restart, which carries the number of the
    // attempt that the sentence shows.
    const auto crashAndRestart = [this](int attempt) {
        streaming_.onProcessEvent({ProcessEventType::crashed, QStringLiteral("Process terminated unexpectedly"), {}, 9});
        streaming_.onProcessEvent({ProcessEventType::restartInitiated, QStringLiteral("Attempting restart"), attempt, {}});
    };
    // A started event alone looks like an ordinary start; it is the second event that says the
    // restart worked.
    const auto restarted = [this](int attempt) {
        streaming_.onProcessEvent({ProcessEventType::started, QStringLiteral("Process started"), {}, {}});
        streaming_.onProcessEvent({ProcessEventType::restartSucceeded, QStringLiteral("Restart successful"), attempt, {}});
    };
    // An ordinary first start, after which the bar about a restart must stay away.
    streaming_.onProcessEvent({ProcessEventType::started, QStringLiteral("Process started"), {}, {}});
    EXPECT_TRUE(home()->restartedBar()->isHidden());

    crashAndRestart(1);
    EXPECT_EQ(home()->statusTitle()->text(), "Restarting");
    EXPECT_EQ(home()->statusSentence()->text(), "Restarting the server after it stopped unexpectedly (attempt 1 of 3)");
    EXPECT_TRUE(home()->errorBar()->isHidden());
    EXPECT_EQ(home()->startStopButton()->label(), "Stop Streaming");   // a stop ends the restart
    // The tray goes on showing the error during the restart, although the home page already says
    // "Restarting".
    EXPECT_EQ(trayIcon_.toolTip, "Quorvale Sentrim - Error");

    restarted(1);
    EXPECT_EQ(home()->statusTitle()->text(), "Streaming");
    EXPECT_FALSE(home()->restartedBar()->isHidden());
    EXPECT_EQ(home()->restartedBar()->title(), "The server was restarted after it stopped unexpectedly.");
    // Said once: the next home page has it no more.
    app::NavigationView *view = shell_->navigationView();
    // To another page and back, which makes a new home page.
    QTest::mouseClick(view->itemButton(2), Qt::LeftButton);
    clock_.settle();
    QTest::mouseClick(view->itemButton(0), Qt::LeftButton);
    clock_.settle();
    EXPECT_TRUE(home()->restartedBar()->isHidden());

    // A restart while the window is in the tray waits for the next look.
    window_.listeners.first()->onWindowClose();
    crashAndRestart(2);
    restarted(2);
    openFromTray();
    // Nobody could see the bar while the window was in the tray, so it still counts as unsaid and
    // is there at the opening.
    EXPECT_FALSE(home()->restartedBar()->isHidden());

    // The restarts used up: the error and a start again.
    crashAndRestart(3);
    streaming_.onProcessEvent({ProcessEventType::started, QStringLiteral("Process started"), {}, {}});
    streaming_.onProcessEvent({ProcessEventType::crashed, QStringLiteral("Process terminated unexpectedly"), {}, 9});
    // The third attempt got the server up, but it crashed again; the event that ends the attempts
    // comes after that crash.
    streaming_.onProcessEvent({ProcessEventType::maxRestartsReached, QStringLiteral("Maximum restart attempts reached"), 3, {}});
    EXPECT_EQ(home()->statusTitle()->text(), "Error");
    EXPECT_EQ(home()->statusSentence()->text(), "Click Start to begin streaming");
    // The text of the last event replaces the one of the crash.
    EXPECT_EQ(home()->errorBar()->text(), "Maximum restart attempts reached");
    EXPECT_TRUE(home()->restartedBar()->isHidden());
    EXPECT_EQ(home()->startStopButton()->label(), "Start Streaming");

    // The same in Arabic.
    root_.reset();
    // Only the shell is new. The streaming state belongs to the fixture and carries over, so the
    // next crash starts from the error above.
    start({.arabic = true});
    openFromTray();
    crashAndRestart(2);
    ASSERT_NE(home(), nullptr);
    EXPECT_EQ(home()->statusSentence()->text(), "جارٍ إعادة تشغيل الخادم بعد توقفه بشكل غير متوقع (المحاولة 2 من 3)");
    restarted(2);
    EXPECT_EQ(home()->restartedBar()->title(), "تمت إعادة تشغيل الخادم بعد توقفه بشكل غير متوقع.");
}

TEST_F(ShellTest, RootLanguageChangeSwitchesTextsAndDirectionAndIsSaved)
{
    initializeServices();
    {
        // In a block of its own, so that the root view is gone before the direction of the
        // application is reset below.
        app::RootApp root(false, services());
        EXPECT_EQ(root.localeCode(), "ar");   // the default
        EXPECT_EQ(root.layoutDirection(), Qt::RightToLeft);
        root.changeLocale("en");
        EXPECT_EQ(root.layoutDirection(), Qt::LeftToRight);
        // The change applies to the whole application and not just to this widget tree.
        EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
        EXPECT_EQ(app::appLocalizationsOf(root.shell()), &app::AppLocalizations::english());
        // Stored by the change itself, without a separate step to save.
        EXPECT_EQ(settings_.currentSettings().locale, "en");
        root.changeLocale("ar");
        // Back again, this time read from the shell, to show that the widgets below the root
        // follow.
        EXPECT_EQ(root.shell()->layoutDirection(), Qt::RightToLeft);
    }
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}
