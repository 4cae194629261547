// The settings gate and page on a portable install, with the password
// dialogs answered by the test and a stand-in systemctl on PATH for the
// service the page restarts.

#include "screens/admin_rights_dialog.h"
#include "screens/busy_button.h"
#include "screens/form_field.h"
#include "screens/info_bar.h"
#include "screens/settings_gate.h"
#include "screens/settings_page.h"
#include "screens/static_ip_card.h"
#include "screens/static_ip_form.h"
#include "screens/toggle_switch.h"
#include "services/app_folders.h"
#include "services/config_service.h"
#include "services/password_service.h"
#include "services/service_manager.h"
#include "services/settings_service.h"
#include "services/streaming_state.h"

#include "desktop_test.h"
#include "qt_printers.h"
#include "screen_test_env.h"

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>


using app::SettingsGate;
using app::SettingsPage;
using oztest::waitForCondition;

namespace {

// Every page here is built with dialogs_, whose functions note their name in asked_ and take their
// reply from answers_, so no modal dialog holds up a test. The other helpers read the files on
// disk and the recorded tool calls, so a test can compare what the page shows with what it did
// outside.
class SettingsPageTest : public oztest::ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        setServiceState("inactive");
        // Each dialog answers at once; the set-password one stores a
        // password as the real one does.
        auto ask = [this](const char *dialog) {
            // The dialog name is captured by value because ask has long returned when the page
            // calls this function. The names are string literals, so the pointer stays valid.
            return [this, dialog](QWidget *, QObject *, std::function<void(bool)> answered) {
                // The question is recorded whatever the reply is, so cancelled dialogs show up in
                // asked_ too.
                bool yes = answer(dialog);
                // With consent given, the reply becomes whether the password was really stored, so
                // the page is not told yes when there is no password behind it.
                if (yes && QLatin1String(dialog) == QLatin1String("setPassword"))
                    yes = app::PasswordService::instance().setPassword(QStringLiteral("abcd"));
                // The reply comes before the dialog function returns. That is why tests can check
                // the page on the line after a click, without waiting.
                answered(yes);
            };
        };
        dialogs_.passwordRequired = ask("passwordRequired");
        dialogs_.setPassword = ask("setPassword");
        dialogs_.changePassword = ask("changePassword");
    }
    void TearDown() override
    {
        // The manager is one shared instance that outlives the test. Monitoring left on would go
        // on polling while the next test sets up its own tools.
        ServiceManager::instance().stopMonitoring();
        ScreenTest::TearDown();
    }
    bool answer(const char *dialog)
    {
        asked_.append(QLatin1String(dialog));
        // A name missing from the hash gives false, so a dialog for which the test sets no answer
        // counts as cancelled.
        return answers_.value(QLatin1String(dialog));
    }
    void setServiceState(const QByteArray &state) { setToolFile(QStringLiteral("state"), state + '\n'); }
    QStringList systemctlCalls() const { return toolCalls(QStringLiteral("systemctl_calls")); }
    // Returns a page that is ready to be checked. The bitrate is loaded after construction, so
    // without the wait a test could read the box before its value is there.
    SettingsPage *open(const app::AppLocalizations &language = app::AppLocalizations::english())
    {
        auto *page = new SettingsPage(nullptr, server_.exeFolder(), dialogs_);
        showInScope(page, language);
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and cannot stand
        // in a function that returns a pointer.
        EXPECT_TRUE(waitForCondition([page] { return !page->isLoadingBitrate(); }));
        return page;
    }
    // Reads the file anew at each call, so a test sees what is on disk at that moment and not what
    // the page remembers.
    QString file(const char *name) const { return QString::fromUtf8(oztest::readFile(server_.file(QLatin1String(name)))); }
    // True means that saving has ended, not that it succeeded: a refused service start ends with
    // true as well. Callers look at savedUsername() or the info bars for the outcome. The 20
    // seconds have to cover a stop and a start of the service besides the writing.
    bool saveAccount(SettingsPage *page, const QString &user, const QString &password)
    {
        oztest::typeInto(page->usernameField(), user);
        oztest::typeInto(page->passwordField(), password);
        page->saveCredentialsButton()->click();
        return waitForCondition([page] { return !page->isSavingCredentials(); }, std::chrono::seconds(20));
    }

    using ServiceManager = app::ServiceManager;
    // Filled in SetUp, so it is complete before a test builds its first gate or page.
    app::SettingsDialogs dialogs_;
    QHash<QString, bool> answers_;
    QStringList asked_;
};

} // namespace

// Two gates are built, one before a password exists and one after. Both are checked straight after
// being shown, so the password must be stored before the second is made.
TEST_F(SettingsPageTest, GateOpensAtOnceWithoutAPasswordAndOnlyAfterTheDialogWithOne)
{
    auto *open = new SettingsGate(nullptr, server_.exeFolder(), dialogs_);
    showInScope(open, app::AppLocalizations::english());
    EXPECT_TRUE(open->isUnlocked());
    EXPECT_NE(open->page(), nullptr);

    ASSERT_TRUE(app::PasswordService::instance().setPassword(QStringLiteral("secret")));
    auto *gate = new SettingsGate(nullptr, server_.exeFolder(), dialogs_);
    showInScope(gate, app::AppLocalizations::english());
    EXPECT_FALSE(gate->isUnlocked());
    // While the gate is locked the page does not exist at all, rather than being hidden.
    EXPECT_EQ(gate->page(), nullptr);
    EXPECT_EQ(gate->unlockButton()->text(), QStringLiteral("Unlock Settings"));
    // No answer is set yet, so this click counts as a cancelled dialog and must leave the gate
    // locked.
    gate->unlockButton()->click();
    EXPECT_EQ(gate->page(), nullptr);
    answers_["passwordRequired"] = true;
    gate->unlockButton()->click();
    EXPECT_TRUE(gate->isUnlocked());
    ASSERT_NE(gate->page(), nullptr);
    // Two entries, one for each click on the second gate: a cancelled dialog is asked again, and
    // the gate without a password asked nothing.
    EXPECT_EQ(asked_, (QStringList{"passwordRequired", "passwordRequired"}));
}

// Works through typing alone: the errors are read right after each text, and Save is not clicked
// at any point. The later part checks when Save and Cancel are available and what Cancel puts
// back.
TEST_F(SettingsPageTest, AccountErrorsFollowEveryKeystrokeUnderTheirFields)
{
    SettingsPage *page = open();
    const QString savedUser = page->savedUsername();
    ASSERT_FALSE(savedUser.isEmpty());   // the generated account
    EXPECT_EQ(page->usernameField()->text(), savedUser);
    EXPECT_FALSE(page->saveCredentialsButton()->isEnabled());

    // The two long names have 26 letters and then six or five digits, so 32 characters fail and 31
    // pass. The loop ends on a valid name, which leaves the password as the one field in error
    // below.
    const struct {
        const char *user;
        const char *error;
    } users[] = {
        {"", "Username is required"},
        {"ab", "Username must be at least 3 characters"},
        {"a b c", "Username can only contain letters, numbers, and underscores"},
        {"abc-", "Username can only contain letters, numbers, and underscores"},
        {"abcdefghijklmnopqrstuvwxyz123456", "Username must be at most 31 characters"},
        {"abcdefghijklmnopqrstuvwxyz12345", ""},
        {"a_1", ""},
    };
    for (const auto &c : users) {
        oztest::typeInto(page->usernameField(), QLatin1String(c.user));
        EXPECT_EQ(page->usernameField()->error(), QLatin1String(c.error)) << c.user;
    }
    // The limit is in bytes of UTF-8: 31 times "x" is 31 bytes and passes, while 16 Arabic letters
    // at two bytes each make 32 and fail although there are far fewer characters.
    const struct {
        QString password;
        const char *error;
    } passwords[] = {
        {QStringLiteral("abc"), "Password must be at least 4 characters"},
        {QStringLiteral("    "), ""},
        {QString(31, 'x'), ""},
        {QString(32, 'x'), "Password must be at most 31 characters (letters outside English count as two or more)"},
        // 16 Arabic letters are 32 bytes, more than rtsp.cfg keeps.
        {QString(16, QChar(0x0628)), "Password must be at most 31 characters (letters outside English count as two or more)"},
    };
    for (const auto &c : passwords) {
        oztest::typeInto(page->passwordField(), c.password);
        EXPECT_EQ(page->passwordField()->error(), QLatin1String(c.error)) << c.password.toStdString();
    }
    // The password error stands under the password box.
    EXPECT_GT(page->passwordField()->errorLabel()->mapTo(page, QPoint()).y(),
              page->passwordField()->lineEdit()->mapTo(page, QPoint()).y());
    // The buttons follow the difference from the saved pair, not whether the fields are valid: the
    // last password typed is over the limit and Save is enabled all the same.
    EXPECT_TRUE(page->saveCredentialsButton()->isEnabled());
    EXPECT_TRUE(page->cancelCredentialsButton()->isEnabled());

    // Back to the saved pair: nothing to save or cancel.
    oztest::typeInto(page->usernameField(), savedUser);
    // Both fields must match again. The user name alone would still leave a changed pair.
    oztest::typeInto(page->passwordField(), page->savedPassword());
    EXPECT_FALSE(page->saveCredentialsButton()->isEnabled());
    EXPECT_FALSE(page->cancelCredentialsButton()->isEnabled());

    // "zz" is both different from the saved name and too short, so Cancel has to restore the text
    // and clear the error as well.
    oztest::typeInto(page->usernameField(), QStringLiteral("zz"));
    page->cancelCredentialsButton()->click();
    EXPECT_EQ(page->usernameField()->text(), savedUser);
    EXPECT_EQ(page->usernameField()->error(), QString());
}

TEST_F(SettingsPageTest, SavedAccountRestartsTheStreamingServiceAroundTheChange)
{
    // Streaming in service mode: the application-wide manager watches.
    setServiceState("inactive");
    // The page and the streaming state must work on this same instance, since a stop made through
    // another manager would look like a crash to the one that is watching.
    ServiceManager &shared = ServiceManager::instance();
    shared.initialize(server_.path());
    // A check every 50 ms makes the 200 ms wait further down span about four checks.
    shared.setMonitorInterval(std::chrono::milliseconds(50));
    // Ends the connection when the test ends. The manager lives on, and the lambda refers to the
    // local list of events.
    QObject context;
    QList<app::ServiceEvent> events;
    QObject::connect(&shared, &ServiceManager::serviceEvent, &context,
                     [&events](const app::ServiceEvent &e) { events.append(e); });
    app::StreamingState &streaming = app::StreamingState::instance();
    streaming.attachManagers(nullptr, false, nullptr, &shared, [] { return QStringLiteral("windowsService"); });
    streaming.startStreaming();
    ASSERT_TRUE(waitForCondition([&] { return streaming.status() == app::StreamingStatus::streaming; }));
    // Monitoring has to be on before the account is saved, otherwise the later check that no crash
    // was seen would prove nothing.
    ASSERT_TRUE(shared.isMonitoring());

    SettingsPage *page = open();
    ASSERT_TRUE(saveAccount(page, QStringLiteral("viewer_1"), QStringLiteral("s3cret pass")));
    EXPECT_EQ(page->savedUsername(), QStringLiteral("viewer_1"));
    EXPECT_FALSE(page->saveCredentialsButton()->isEnabled());
    EXPECT_TRUE(oztest::infoBarTexts(window_.get())
                    .contains(QStringLiteral("ONVIF credentials saved | Configuration has been updated successfully.")));
    // The account is kept in two files, and both must receive the same pair.
    for (const char *name : {"rtsp.cfg", "onvif.cfg"}) {
        EXPECT_TRUE(file(name).contains(QStringLiteral("<username>viewer_1</username>"))) << name;
        EXPECT_TRUE(file(name).contains(QStringLiteral("<password>s3cret pass</password>"))) << name;
    }
    // startStreaming has already logged a "start", so that entry alone says little. It is the
    // "stop", together with the state being "active" at the end, that shows the service was
    // stopped and then started again.
    const QStringList calls = systemctlCalls();
    EXPECT_TRUE(calls.contains(QStringLiteral("stop")));
    EXPECT_TRUE(calls.contains(QStringLiteral("start")));
    EXPECT_EQ(oztest::readFile(tools() + "/state").trimmed(), "active");
    // The streaming manager stopped and started it itself: it watches again
    // and never saw a crash.
    EXPECT_TRUE(shared.isMonitoring());
    // Gives the monitor time for several checks after the restart, so that a stop it took for a
    // crash would have been reported by now.
    QTest::qWait(200);
    // Other kinds of event are allowed, since a restart may well report a stop and a start.
    for (const app::ServiceEvent &e : events)
        EXPECT_NE(e.type, app::ServiceEventType::crashed) << e.toString().toStdString();

    // A refused start: the files keep the new pair, the page says why and
    // Save stays available for a retry.
    setToolFile(QStringLiteral("start_denied"), "");
    setServiceState("active");
    ASSERT_TRUE(saveAccount(page, QStringLiteral("viewer_2"), QStringLiteral("another")));
    EXPECT_TRUE(file("rtsp.cfg").contains(QStringLiteral("<username>viewer_2</username>")));
    // The page still counts viewer_1 as saved although the files hold viewer_2. That difference
    // between form and saved pair is what keeps Save enabled.
    EXPECT_EQ(page->savedUsername(), QStringLiteral("viewer_1"));
    EXPECT_TRUE(page->saveCredentialsButton()->isEnabled());
    EXPECT_TRUE(oztest::infoBarTexts(window_.get())
                    .contains(QStringLiteral("Error saving ONVIF credentials | "
                                             "ServiceException: Administrator privileges required to start service")));
    // The service stayed stopped: streaming says so rather than go on as
    // if it ran.
    ASSERT_TRUE(waitForCondition([&] { return streaming.status() == app::StreamingStatus::error; }));
    // Streaming carries the same error text as the second part of the info bar above, so both
    // places give one reason.
    EXPECT_EQ(streaming.errorMessage(), QStringLiteral("ServiceException: Administrator privileges required to start service"));
}

// Save and Cancel of the account are disabled once the form holds the
// saved pair: one that was clicked hands the focus to the form's password
// box, not on to the next control, the bitrate box, where the next arrow
// key would choose a rate and restart the server.
TEST_F(SettingsPageTest, AccountButtonsLeaveTheFocusInTheForm)
{
    SettingsPage *page = open();
    // A widget has keyboard focus only in the active window, so the hasFocus() checks below need
    // this.
    QApplication::setActiveWindow(window_.get());
    QLineEdit *password = page->passwordField()->lineEdit();
    oztest::typeInto(page->usernameField(), QStringLiteral("viewer_9"));
    // A real mouse event and not click(), because click() does not move the focus to the button,
    // and the hand-over of the focus is what is tested.
    QTest::mouseClick(page->saveCredentialsButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForCondition([page] { return !page->isSavingCredentials(); }, std::chrono::seconds(20)));
    EXPECT_EQ(page->savedUsername(), QStringLiteral("viewer_9"));
    EXPECT_TRUE(password->hasFocus()) << QApplication::focusWidget();
    // With the text selected, the next key typed would replace the whole password.
    EXPECT_FALSE(password->hasSelectedText());

    oztest::typeInto(page->usernameField(), QStringLiteral("viewer_10"));
    // Cancel does its work within the click, so unlike Save it needs no wait before the checks.
    QTest::mouseClick(page->cancelCredentialsButton(), Qt::LeftButton);
    EXPECT_EQ(page->usernameField()->text(), QStringLiteral("viewer_9"));
    EXPECT_TRUE(password->hasFocus()) << QApplication::focusWidget();
    EXPECT_FALSE(page->bitrateBox()->hasFocus());
}

// The counterpart of the restart test: streaming was not started here, so saving must neither
// touch the service nor start streaming.
TEST_F(SettingsPageTest, WithoutARunningServerOnlyTheFilesChange)
{
    SettingsPage *page = open();
    ASSERT_TRUE(saveAccount(page, QStringLiteral("viewer_3"), QStringLiteral("pass")));
    EXPECT_EQ(page->savedUsername(), QStringLiteral("viewer_3"));
    EXPECT_TRUE(file("rtsp.cfg").contains(QStringLiteral("<username>viewer_3</username>")));
    // No call at all, so the service is not even asked for its state.
    EXPECT_TRUE(systemctlCalls().isEmpty());
    EXPECT_EQ(app::StreamingState::instance().status(), app::StreamingStatus::stopped);
}

// The default configuration's own rate is among the choices and the one
// marked as the default; the four fixed rates keep their names.
TEST_F(SettingsPageTest, StreamQualityMarksTheDefaultConfigurationsRate)
{
    // Read from the source tree and not from the test server's folder, so the comparison is with
    // the file as it is kept there.
    const QByteArray config = oztest::readFile(QStringLiteral(OZ_SOURCE_DIR "/config/rtsp.cfg"));
    // The dot also matches line breaks, so the pattern reaches across lines, and the lazy ".*?"
    // stops at the first bitrate after "<video>". A bitrate that stands before that tag is not
    // picked up.
    const QRegularExpressionMatch shipped =
        QRegularExpression(QStringLiteral("<video>.*?<bitrate>(\\d+)</bitrate>"), QRegularExpression::DotMatchesEverythingOption)
            .match(QString::fromUtf8(config));
    ASSERT_TRUE(shipped.hasMatch());
    EXPECT_EQ(app::ConfigService::defaultStreamBitrate(), shipped.captured(1).toInt());
    // The labels below have 4000 written out. If the default changes, the test stops here and
    // points at the number instead of at a list of labels.
    ASSERT_EQ(app::ConfigService::defaultStreamBitrate(), 4000);

    SettingsPage *page = open();
    QStringList labels;
    for (int i = 0; i < page->bitrateBox()->count(); ++i)
        labels << page->bitrateBox()->itemText(i);
    // The default is added as a fifth choice after the four fixed rates, because 4000 is none of
    // them.
    EXPECT_EQ(labels, (QStringList{"512 Kbps (Low)", "1024 Kbps (Standard)", "1536 Kbps (Medium)", "2048 Kbps (High)",
                                   "4000 Kbps (Default)"}));
    EXPECT_EQ(page->bitrateBox()->currentText(), QStringLiteral("4000 Kbps (Default)"));
    EXPECT_EQ(app::bitrateLabel(512, app::AppLocalizations::arabic()), QStringLiteral("512 كيلوبت/ثانية (منخفض)"));
    EXPECT_EQ(app::bitrateLabel(4000, app::AppLocalizations::arabic()), QStringLiteral("4000 كيلوبت/ثانية (افتراضي)"));
    // 3000 is neither a fixed rate nor the default, so it has no name and shows the plain number
    // and unit even in Arabic.
    EXPECT_EQ(app::bitrateLabel(3000, app::AppLocalizations::arabic()), QStringLiteral("3000 Kbps"));
}

// saveStreamQuality is called directly, without going through the box, so the box showing the new
// rate afterwards proves that the page updates it. Saving goes on after the call returns, hence
// the wait on isSavingBitrate() each time.
TEST_F(SettingsPageTest, StreamQualityChangesTheStreamAndReportsOnlyAStoredChange)
{
    SettingsPage *page = open();
    EXPECT_EQ(page->bitrate(), 4000);   // the default configuration's stream
    page->saveStreamQuality(1024);
    ASSERT_TRUE(waitForCondition([page] { return !page->isSavingBitrate(); }));
    EXPECT_EQ(page->bitrate(), 1024);
    EXPECT_EQ(page->bitrateBox()->currentText(), QStringLiteral("1024 Kbps (Standard)"));
    // One rate is stored in two files under different tags, and both must change.
    EXPECT_TRUE(file("onvif.cfg").contains(QStringLiteral("<bitrate_limit>1024</bitrate_limit>")));
    EXPECT_TRUE(file("rtsp.cfg").contains(QStringLiteral("<bitrate>1024</bitrate>")));
    EXPECT_TRUE(oztest::infoBarTexts(window_.get())
                    .contains(QStringLiteral("Stream quality saved | Video bitrate has been updated.")));
    // The usage event may arrive after saving has ended, so it is waited for as well.
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events().last().value("name").toString(), QStringLiteral("bitrate_changed"));

    // Nowhere to put it: said as such, the box keeps its value.
    QString onvif = file("onvif.cfg");
    // Each bitrate_limit element is removed here and the stream outputs below, so neither file has
    // a place left for the rate.
    onvif.remove(QRegularExpression(QStringLiteral("<bitrate_limit>\\d+</bitrate_limit>")));
    oztest::writeFile(server_.file(QStringLiteral("onvif.cfg")), onvif.toUtf8());
    QString rtsp = file("rtsp.cfg");
    // The greedy ".*" reaches to the last closing tag, so everything from the first output to the
    // last goes at once.
    rtsp.remove(QRegularExpression(QStringLiteral("<output>.*</output>"), QRegularExpression::DotMatchesEverythingOption));
    oztest::writeFile(server_.file(QStringLiteral("rtsp.cfg")), rtsp.toUtf8());
    page->saveStreamQuality(512);
    ASSERT_TRUE(waitForCondition([page] { return !page->isSavingBitrate(); }));
    EXPECT_EQ(page->bitrate(), 1024);
    // The refused 512 must not stay selected: the box's data has to agree with bitrate(), which is
    // still 1024.
    EXPECT_EQ(page->bitrateBox()->currentData().toInt(), 1024);
    EXPECT_TRUE(oztest::infoBarTexts(window_.get())
                    .contains(QStringLiteral("Stream quality not saved | "
                                             "The server's configuration has no video bitrate to change.")));

    // A page opened on such files shows the default configuration's rate.
    page = open();
    EXPECT_EQ(page->bitrate(), app::ConfigService::defaultStreamBitrate());
}

// Goes through the four cases in order: switching on with the dialog cancelled and then accepted,
// switching off with it cancelled and then accepted. Each case builds on the state left by the one
// before.
TEST_F(SettingsPageTest, ProtectionSwitchFollowsTheDialogs)
{
    SettingsPage *page = open();
    EXPECT_FALSE(page->changePasswordButton()->isEnabled());
    page->protectionSwitch()->click();   // set-password dialog cancelled
    EXPECT_FALSE(page->protectionSwitch()->isChecked());
    EXPECT_FALSE(app::PasswordService::instance().hasPassword());

    answers_["setPassword"] = true;
    page->protectionSwitch()->click();
    EXPECT_TRUE(page->protectionSwitch()->isChecked());
    // The switch, the stored password and this setting have to move together. A setting left on
    // without a password, or the reverse, would leave the page and the gate at odds.
    EXPECT_TRUE(app::SettingsService::instance().currentSettings().passwordEnabled);
    EXPECT_TRUE(page->changePasswordButton()->isEnabled());

    // passwordRequired has no answer yet, which counts as refused, so the switch must go back to
    // on and the password must stay.
    page->protectionSwitch()->click();   // wrong password in the dialog
    EXPECT_TRUE(page->protectionSwitch()->isChecked());
    EXPECT_TRUE(app::PasswordService::instance().hasPassword());

    answers_["passwordRequired"] = true;
    page->protectionSwitch()->click();
    EXPECT_FALSE(page->protectionSwitch()->isChecked());
    EXPECT_FALSE(app::PasswordService::instance().hasPassword());
    EXPECT_FALSE(app::SettingsService::instance().currentSettings().passwordEnabled);
    // Changing a password makes sense only while there is one, so the button goes off again
    // together with the protection.
    EXPECT_FALSE(page->changePasswordButton()->isEnabled());
}

TEST_F(SettingsPageTest, RunOnStartupFlipsBackWhenTheEntryCannotBeWritten)
{
    app::SettingsService &settings = app::SettingsService::instance();
    // Starts from a known value, so that the first click on the switch turns it on.
    settings.setRunOnStartup(false);
    SettingsPage *page = open();
    EXPECT_FALSE(page->runOnStartupSwitch()->isChecked());
    page->runOnStartupSwitch()->click();
    EXPECT_TRUE(page->runOnStartupSwitch()->isChecked());
    EXPECT_TRUE(QFile::exists(configHome() + QStringLiteral("/autostart/Quorvale Sentrim.desktop")));

    // The autostart folder cannot be made: the switch and the setting go
    // back.
    page->runOnStartupSwitch()->click();
    EXPECT_FALSE(settings.currentSettings().runOnStartup);
    // Three steps block the autostart folder: the config home is removed, its parent is made sure
    // of, and a plain file takes its path. No folder can be made below a file, whoever runs the
    // test, whereas missing permissions would not stop root.
    QDir(configHome()).removeRecursively();
    QDir().mkpath(QFileInfo(configHome()).path());
    oztest::writeFile(configHome(), "");   // a file where the folder should be
    page->runOnStartupSwitch()->click();
    EXPECT_FALSE(page->runOnStartupSwitch()->isChecked());
    EXPECT_FALSE(settings.currentSettings().runOnStartup);
    // Makes the config home a folder again before the test ends.
    QFile::remove(configHome());
    QDir().mkpath(configHome());
}

// Covers the texts that mix Arabic with numbers or a path, where the order on screen depends on
// direction marks. The marks are removed for comparing, and the direction is checked separately.
TEST_F(SettingsPageTest, ArabicPageReadsRightToLeftWithItsVersionLine)
{
    SettingsPage *page = open(app::AppLocalizations::arabic());
    EXPECT_EQ(page->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(page->bitrateBox()->currentText(), QStringLiteral("4000 كيلوبت/ثانية (افتراضي)"));
    EXPECT_EQ(oztest::withoutBidiMarks(page->versionLine()), QStringLiteral("الإصدار 1.0.81 (البناء 85)"));
    QStringList labels;
    // findChildren searches all levels below the page, so the test does not depend on where in the
    // layout a label stands.
    for (QLabel *label : page->findChildren<QLabel *>())
        labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("البدء مصغراً في علبة النظام")));   // the tray, not the taskbar
    // Taken from the settings service, because the folder differs from run to run.
    const QString folder = QFileInfo(app::SettingsService::instance().settingsFilePath()).path();
    // (The path may break after each "/".)
    EXPECT_EQ(oztest::withoutBidiMarks(page->storageLabel()->text()).remove(QChar(0x200B)),
              QStringLiteral("الإعدادات مخزنة مع البرنامج (") + folder + ')');
    // Checked on the text as shown, marks included: the Latin path inside must not turn the line
    // to left-to-right.
    EXPECT_TRUE(page->storageLabel()->text().isRightToLeft());
}

namespace {

// The administrator dialog once it is shown.
app::AdminRightsDialog *shownAdminDialog()
{
    // Stays null when no dialog appears before the wait runs out, so the caller has to check the
    // result before using it.
    app::AdminRightsDialog *found = nullptr;
    oztest::waitForCondition([&found] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<app::AdminRightsDialog *>(w);
            // The list of top-level widgets also holds hidden ones, so a dialog that is built but
            // not yet shown is passed over until it is visible.
            if (dialog && dialog->isVisible())
                found = dialog;
        }
        return found != nullptr;
    });
    return found;
}

} // namespace

// Follows one form through reading an adapter, errors in the fields, a refusal by the tool, a
// successful change and missing rights. The parts depend on each other: later steps change the
// values that the adapter filled in at the start.
TEST_F(SettingsPageTest, StaticIpCardReadsAnAdapterAndAppliesTheCheckedForm)
{
    // The adapters have to be set up before the page is opened, since the page reads the list by
    // itself.
    useTwoAdapters();
    SettingsPage *page = open();
    app::StaticIpCard *card = page->staticIpCard();
    app::StaticIpForm *form = card->form();
    ASSERT_TRUE(waitForCondition([form] { return form->adapters().size() == 2; }));
    EXPECT_EQ(form->adapterBox()->itemText(0), QStringLiteral("eth0 (192.0.2.10)"));
    EXPECT_EQ(form->adapterBox()->itemText(1), QStringLiteral("wlan0"));
    // Before an adapter is loaded there is nothing to apply, so the button is not shown.
    EXPECT_FALSE(form->applyButton()->isVisible());

    form->loadAdapterConfig(form->adapters()[0]);
    ASSERT_TRUE(waitForCondition([card] { return !card->isLoading(); }));
    EXPECT_EQ(form->statusLabel()->text(), QStringLiteral("Currently using DHCP (automatic)"));
    EXPECT_FALSE(form->staticSwitch()->isChecked());
    EXPECT_EQ(form->addressField()->text(), QStringLiteral("192.0.2.10"));
    EXPECT_EQ(form->maskField()->text(), QStringLiteral("255.255.255.0"));
    EXPECT_EQ(form->gatewayField()->text(), QStringLiteral("192.0.2.1"));
    EXPECT_EQ(form->primaryDnsField()->text(), QStringLiteral("198.51.100.53"));
    EXPECT_EQ(form->secondaryDnsField()->text(), QStringLiteral("1.1.1.1"));

    // Static: the form is checked first; errors stand under their fields
    // and stop Apply before any change.
    form->staticSwitch()->click();
    // 300 is above the 255 that one part can hold, and the gateway below has three parts instead
    // of four. The mask still holds the adapter's own value, so it must show no error.
    oztest::typeInto(form->addressField(), QStringLiteral("192.0.2.300"));
    oztest::typeInto(form->gatewayField(), QStringLiteral("192.0.2"));
    form->applyButton()->click();
    EXPECT_EQ(form->addressField()->error(), QStringLiteral("Invalid IP address format"));
    EXPECT_EQ(form->gatewayField()->error(), QStringLiteral("Invalid gateway format"));
    EXPECT_EQ(form->maskField()->error(), QString());
    // No "modify" among the recorded calls means that the form stopped before changing the
    // connection, although nmcli was already used for reading.
    EXPECT_TRUE(toolCalls(QStringLiteral("nmcli_calls")).filter(QStringLiteral("modify")).isEmpty());

    // A mask of the right form but not contiguous is refused by the tool.
    oztest::typeInto(form->addressField(), QStringLiteral("192.0.2.20"));
    EXPECT_EQ(form->addressField()->error(), QString());
    // An empty gateway is allowed, unlike one of the wrong form, and goes through to the tool as
    // an empty value.
    oztest::typeInto(form->gatewayField(), QString());
    // Each part lies within 0 to 255, so the field accepts it. In bits it is eight ones, eight
    // zeros, eight ones and eight zeros, which no prefix length can express.
    oztest::typeInto(form->maskField(), QStringLiteral("255.0.255.0"));
    form->applyButton()->click();
    ASSERT_TRUE(waitForCondition([form] { return !form->isApplying(); }));
    EXPECT_TRUE(oztest::infoBarTexts(window_.get())
                    .contains(QStringLiteral("Failed to apply network configuration | Invalid subnet mask")));

    oztest::typeInto(form->maskField(), QStringLiteral("255.255.255.0"));
    oztest::typeInto(form->primaryDnsField(), QString());
    form->applyButton()->click();
    ASSERT_TRUE(waitForCondition([form] { return !form->isApplying(); }));
    EXPECT_TRUE(oztest::infoBarTexts(window_.get())
                    .contains(QStringLiteral("Network configuration saved | "
                                             "Static IP configuration has been applied successfully.")));
    const QStringList calls = toolCalls(QStringLiteral("nmcli_calls"));
    EXPECT_TRUE(calls.contains(QStringLiteral("connection modify id Wired connection 1 ipv4.method manual "
                                              "ipv4.addresses 192.0.2.20/24 ipv4.gateway ")))
        << calls.join('\n').toStdString();
    EXPECT_TRUE(calls.contains(QStringLiteral("connection modify id Wired connection 1 ipv4.dns 8.8.8.8")));
    // The adapter of the same name is read again afterwards.
    ASSERT_TRUE(waitForCondition([card] { return !card->isLoading(); }));
    EXPECT_EQ(form->selectedAdapter()->interfaceName, QStringLiteral("eth0"));

    // Without the rights: the administrator dialog, nothing else.
    setToolFile(QStringLiteral("nmcli_denied"), "");
    // The adapter reads as DHCP again (the stand-in keeps its lease).
    EXPECT_FALSE(form->staticSwitch()->isChecked());
    // Two clicks, to static and back, leave the switch on DHCP, where it was.
    form->staticSwitch()->click();
    form->staticSwitch()->click();   // DHCP, applied without looking at the fields
    oztest::typeInto(form->addressField(), QStringLiteral("not checked"));
    form->applyButton()->click();
    // The click on Apply has returned before the dialog is looked for, so the helper waits until
    // it is visible.
    app::AdminRightsDialog *dialog = shownAdminDialog();
    ASSERT_TRUE(dialog);
    // Copied before accept(), as the dialog may be gone once it is closed.
    const QString message = dialog->message();
    dialog->accept();
    EXPECT_TRUE(message.startsWith(QStringLiteral("To static ip configuration, the application needs administrator "
                                                  "rights, which were not granted.")))
        << message.toStdString();
}

// The launcher layout's executable path: the running program by default,
// a path that names no program refused under the field, a good one saved
// and written into the autostart entry at once.
TEST_F(SettingsPageTest, ExecutablePathMustNameAProgramAndGoesIntoTheAutostartEntry)
{
    QTemporaryDir exe;
    // The empty marker file in the program's folder is what makes this a launcher layout, which
    // has the row for the executable path.
    oztest::writeFile(exe.filePath(QStringLiteral("launcher.marker")), "");
    const QString saved = app::appSupportFolder() + QStringLiteral("/launcher.path");
    // A path left over from earlier would be shown in place of the running program's.
    QFile::remove(saved);
    auto *page = new SettingsPage(nullptr, exe.path(), dialogs_);
    showInScope(page, app::AppLocalizations::english());
    ASSERT_TRUE(waitForCondition([page] { return page->executablePathRow()->isVisible(); }));
    EXPECT_EQ(page->executablePathField()->text(), QCoreApplication::applicationFilePath());

    const QString entry = configHome() + QStringLiteral("/autostart/Quorvale Sentrim.desktop");
    const QString notExecutable = exe.filePath(QStringLiteral("launcher.marker"));
    // One path for each way to fail: no such file, a file without the right to execute, a relative
    // path, and a folder, which does carry execute permission but is no program.
    for (const QString &bad : {QStringLiteral("/no/such/quorvale-sentrim"), notExecutable, QStringLiteral("bin/true"),
                               exe.path()}) {
        oztest::typeInto(page->executablePathField(), bad);
        page->saveExecutablePathButton()->click();
        EXPECT_EQ(page->executablePathField()->error(),
                  QStringLiteral("No executable file at this path. Enter the full path of the program."))
            << bad.toStdString();
        // A refused path must not reach the disk, so this is checked for each one and not once at
        // the end.
        EXPECT_FALSE(QFile::exists(saved)) << bad.toStdString();
    }
    oztest::typeInto(page->executablePathField(), QStringLiteral("/usr/bin/true"));
    EXPECT_EQ(page->executablePathField()->error(), QString());   // typing clears it
    // The focus stays on the button that was clicked: the ONVIF user name
    // does not take it, with its text selected.
    QApplication::setActiveWindow(window_.get());
    // A mouse event, because the check on the next line is about where the focus goes.
    QTest::mouseClick(page->saveExecutablePathButton(), Qt::LeftButton);
    EXPECT_TRUE(page->saveExecutablePathButton()->hasFocus()) << QApplication::focusWidget();
    EXPECT_FALSE(page->usernameField()->lineEdit()->hasSelectedText());
    EXPECT_EQ(page->executablePathField()->error(), QString());
    // A saved path takes effect in three places, checked in turn: the running process, the file
    // that keeps it for the next start, and the autostart entry.
    EXPECT_EQ(app::SettingsService::startupExecutablePath(), QStringLiteral("/usr/bin/true"));
    EXPECT_EQ(oztest::readFile(saved), "/usr/bin/true");
    // The line breaks on both sides pin the whole Exec line: the path in quotes, then --minimized
    // and nothing more.
    EXPECT_TRUE(QString::fromUtf8(oztest::readFile(entry)).contains(QStringLiteral("\nExec=\"/usr/bin/true\" --minimized\n")))
        << oztest::readFile(entry).constData();
    // The override is static and would outlast the page, so it is dropped before the next part and
    // for later tests.
    app::SettingsService::setStartupExecutableOverride(std::nullopt);

    // A saved path that no longer names a program gives the running one.
    oztest::writeFile(saved, "/gone/quorvale-sentrim\n");
    page = new SettingsPage(nullptr, exe.path(), dialogs_);
    showInScope(page, app::AppLocalizations::english());
    ASSERT_TRUE(waitForCondition([page] { return page->executablePathRow()->isVisible(); }));
    // The saved path is checked again on loading, not just when it is entered, so a program that
    // was moved or removed does not stay in the field.
    EXPECT_EQ(page->executablePathField()->text(), QCoreApplication::applicationFilePath());
}
