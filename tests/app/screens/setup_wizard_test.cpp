// The first-run wizard and its four steps on a portable install: language
// switching, validation before Next, the generated account, the network
// step with stand-in adapters, and the finish sequence.

#include "screens/app_settings_step.h"
#include "screens/form_field.h"
#include "screens/language_step.h"
#include "screens/network_step.h"
#include "screens/busy_button.h"
#include "screens/info_bar.h"
#include "screens/setup_wizard.h"
#include "screens/static_ip_form.h"
#include "screens/toggle_switch.h"
#include "screens/user_info_form.h"
#include "services/config_service.h"
#include "services/password_service.h"
#include "services/settings_service.h"
#include "services/user_info_service.h"

#include "desktop_test.h"
#include "screen_test_env.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

using app::AppLocalizations;
using app::SetupWizard;
using oztest::waitForCondition;

namespace {

// Fixture shared by the wizard tests. It builds a real ConfigService on the test server's folder
// and opens the wizard with two callbacks in place of the root view: one counts hand-backs, the
// other switches the window's language and saves it. Results are then checked through widgets,
// services, events and the files on disk.
class SetupWizardTest : public oztest::ScreenTest {
protected:
    void SetUp() override
    {
        // server_ is inherited, so the base set-up runs before ConfigService is built on its
        // folder.
        ScreenTest::SetUp();
        config_ = std::make_unique<app::ConfigService>(server_.exeFolder());
        config_->initialize();
    }
    SetupWizard *open()
    {
        auto *wizard = new SetupWizard(
            app::UserInfoService::instance(), [this] { ++completed_; },
            [this](const QString &code) {
                // What the root view does: the whole window switches, and
                // the choice is saved.
                app::setAppLocalizations(window_.get(), AppLocalizations::load(code));
                app::SettingsService::instance().setLocale(code);
            },
            nullptr, {config_.get(), server_.exeFolder()});
        // The language comes from the saved settings, so a test picks it by calling setLocale()
        // before open(). Without that call the wizard starts in Arabic.
        const QString locale = app::SettingsService::instance().currentSettings().locale;
        showInScope(wizard, AppLocalizations::load(locale));
        return wizard;
    }
    // Needs the user step to be the current one. The spaces around the name are there to be
    // trimmed to "Mona Saleh", while the phone's brackets and hyphen must be stored unchanged.
    // typeInto replaces what a field held, so this also works over earlier input.
    void fillUserInfo(SetupWizard *wizard)
    {
        app::UserInfoForm *form = wizard->userInfoForm();
        oztest::typeInto(form->nameField(), QStringLiteral("  Mona Saleh "));
        oztest::typeInto(form->companyField(), QStringLiteral("Gulf Retail"));
        oztest::typeInto(form->phoneField(), QStringLiteral("+974 (44) 123-456"));
        oztest::typeInto(form->locationField(), QStringLiteral("West Bay, Doha"));
    }
    // From the language step to the network step with valid values.
    void reachNetworkStep(SetupWizard *wizard, bool protection)
    {
        wizard->nextStep();
        fillUserInfo(wizard);
        wizard->nextStep();
        app::AppSettingsStep *step = wizard->appSettingsStep();
        // A fatal assertion returns from this helper only, not from the test that called it, and
        // it compiles only in a function returning void.
        ASSERT_TRUE(step);
        // The step fills in the stored account some time after it appears. Typing before that
        // could be overwritten by the late load.
        ASSERT_TRUE(waitForCondition([step] { return !step->usernameField()->text().isEmpty(); }));
        oztest::typeInto(step->usernameField(), QStringLiteral("nvr_viewer"));
        oztest::typeInto(step->passwordField(), QStringLiteral("view 2024"));
        // Both fields get the same text, since the step refuses a mismatch. Without protection no
        // app password is typed, and the failed-finish test relies on none being stored.
        if (protection) {
            step->protectionSwitch()->click();
            oztest::typeInto(step->appPasswordField(), QStringLiteral("lock1"));
            oztest::typeInto(step->confirmField(), QStringLiteral("lock1"));
        }
        wizard->nextStep();
        // Index 3 is the fourth and last step. Reaching it shows that the typed account passed
        // validation.
        ASSERT_EQ(wizard->stepIndex(), 3);
        app::NetworkStep *network = wizard->networkStep();
        // The adapters are read in the background, and callers look at the adapter choice straight
        // after this helper returns.
        ASSERT_TRUE(waitForCondition([network] { return !network->isLoading(); }));
    }
    // Reads from the app data folder afresh on each call. Text that does not parse gives an empty
    // object, so a value looked up in it comes out as an empty string or false instead of failing
    // here.
    QJsonObject jsonFile(const QString &name) const
    {
        return QJsonDocument::fromJson(oztest::readFile(appDataFolder() + '/' + name)).object();
    }
    // Gives a config file from the server's folder as plain text for substring checks, unlike
    // jsonFile(), which reads the app data folder.
    QString file(const char *name) const { return QString::fromUtf8(oztest::readFile(server_.file(QLatin1String(name)))); }

    // Owned here; the wizard only receives the bare pointer.
    std::unique_ptr<app::ConfigService> config_;
    // A count and not a flag, so that a second hand-back would show up as 2.
    int completed_ = 0;
};

} // namespace

TEST_F(SetupWizardTest, LanguageTileSwitchesTheWholeWizardAtOnce)
{
    SetupWizard *wizard = open();
    // No locale was set in this test, so these checks also pin Arabic, right to left, as the
    // starting language.
    EXPECT_EQ(wizard->locale(), QStringLiteral("ar"));
    EXPECT_EQ(wizard->positionLabel()->text(), QStringLiteral("الخطوة 1 من 4"));
    EXPECT_EQ(wizard->layoutDirection(), Qt::RightToLeft);
    EXPECT_FALSE(wizard->backButton()->isVisible());
    EXPECT_TRUE(wizard->languageStep()->arabicTile()->isSelected());

    wizard->languageStep()->englishTile()->click();
    // Checked without waiting: the click runs the locale callback, and the wizard has to have its
    // new texts and direction by the time the click returns.
    EXPECT_EQ(wizard->locale(), QStringLiteral("en"));
    EXPECT_EQ(wizard->positionLabel()->text(), QStringLiteral("Step 1 of 4"));
    EXPECT_EQ(wizard->nextButton()->text(), QStringLiteral("Next"));
    EXPECT_EQ(wizard->layoutDirection(), Qt::LeftToRight);
    EXPECT_TRUE(wizard->languageStep()->englishTile()->isSelected());
    EXPECT_EQ(jsonFile(QStringLiteral("settings.json")).value("locale").toString(), QStringLiteral("en"));
    // The selected tile again: sent and saved again.
    wizard->languageStep()->englishTile()->click();
    // Events arrive later than the clicks. Three are due: the start, then one for each press of
    // the English tile, even though the second press changes nothing.
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(eventNames(),
              (QStringList{"wizard_started", "wizard_locale_changed", "wizard_locale_changed"}));
    EXPECT_EQ(events()[1].value("params").toObject().value("locale").toString(), QStringLiteral("en"));

    // The next steps come in English.
    wizard->nextStep();
    EXPECT_EQ(wizard->userInfoForm()->nameField()->lineEdit()->placeholderText(), QStringLiteral("Enter your full name"));
}

TEST_F(SetupWizardTest, NextValidatesEachStepAndBackKeepsTheTrimmedValues)
{
    app::SettingsService::instance().setLocale(QStringLiteral("en"));
    SetupWizard *wizard = open();
    wizard->nextStep();
    ASSERT_EQ(wizard->stepIndex(), 1);
    wizard->nextStep();   // empty form
    EXPECT_EQ(wizard->stepIndex(), 1);
    app::UserInfoForm *form = wizard->userInfoForm();
    EXPECT_EQ(form->nameField()->error(), QStringLiteral("Name is required"));
    EXPECT_EQ(form->phoneField()->error(), QStringLiteral("Phone number is required"));
    oztest::typeInto(form->nameField(), QStringLiteral(" A "));
    EXPECT_EQ(form->nameField()->error(), QString());   // an edit clears its own error
    // Editing one field leaves the other errors from the refused Next standing.
    EXPECT_EQ(form->companyField()->error(), QStringLiteral("Company name is required"));
    wizard->nextStep();
    // The length is taken after trimming: " A " is three characters as typed but only one that
    // counts, below the minimum of 2.
    EXPECT_EQ(form->nameField()->error(), QStringLiteral("Name must be at least 2 characters"));

    fillUserInfo(wizard);
    wizard->nextStep();
    ASSERT_EQ(wizard->stepIndex(), 2);
    wizard->previousStep();
    // The form is fetched from the wizard again instead of through the earlier pointer, as going
    // back may have built a new one.
    EXPECT_EQ(wizard->userInfoForm()->nameField()->text(), QStringLiteral("Mona Saleh"));
    wizard->nextStep();
    // Four events: wizard_started and three completed steps.
    ASSERT_TRUE(waitForEvents(4));
    QStringList steps;
    for (const QJsonObject &e : events()) {
        // step_index is sent as text. A JSON number would come out of toString() empty and the
        // entry would read "language/".
        if (e.value("name") == QLatin1String("wizard_step_completed"))
            steps.append(e.value("params").toObject().value("step_name").toString() + '/' +
                         e.value("params").toObject().value("step_index").toString());
    }
    // The two refused presses of Next leave no entry, and neither does Back. user_info is listed
    // twice because Next passed it once before going back and once after.
    EXPECT_EQ(steps, (QStringList{"language/0", "user_info/1", "user_info/1"}));
}

TEST_F(SetupWizardTest, AppSettingsStepShowsTheAccountAndChecksEveryField)
{
    app::SettingsService::instance().setLocale(QStringLiteral("en"));
    // The account still carries the placeholder: the step's own
    // initialisation generates one and says so.
    QString rtsp = file("rtsp.cfg");
    // The pattern matches whatever name the file holds now, so the test does not depend on the
    // initial account.
    rtsp.replace(QRegularExpression(QStringLiteral("<username>[^<]*</username>")),
                 QStringLiteral("<username>__GENERATE_ON_FIRST_RUN__</username>"));
    // config_ was initialised in SetUp(), before this edit, so the placeholder is found only when
    // the step does its own initialisation.
    oztest::writeFile(server_.file(QStringLiteral("rtsp.cfg")), rtsp.toUtf8());
    SetupWizard *wizard = open();
    wizard->nextStep();
    fillUserInfo(wizard);
    wizard->nextStep();
    app::AppSettingsStep *step = wizard->appSettingsStep();
    ASSERT_TRUE(waitForCondition([step] { return !step->usernameField()->text().isEmpty(); }));
    EXPECT_TRUE(step->isGenerated());
    EXPECT_TRUE(step->generatedNotice()->isVisible());
    EXPECT_NE(step->onvifUsername(), QStringLiteral("__GENERATE_ON_FIRST_RUN__"));
    EXPECT_FALSE(step->appPasswordField()->isVisible());

    step->protectionSwitch()->click();
    oztest::typeInto(step->appPasswordField(), QStringLiteral("lock1"));
    oztest::typeInto(step->confirmField(), QStringLiteral("lock2"));
    // One character over the limit of 31; the password "abc" below is one short of the minimum of
    // 4.
    oztest::typeInto(step->usernameField(), QString(32, 'u'));
    oztest::typeInto(step->passwordField(), QStringLiteral("abc"));
    // A single press has to report all three faults together. The mismatch is shown on the
    // confirmation field only, so the app password itself keeps an empty error.
    wizard->nextStep();
    EXPECT_EQ(wizard->stepIndex(), 2);
    EXPECT_EQ(step->appPasswordField()->error(), QString());
    EXPECT_EQ(step->confirmField()->error(), QStringLiteral("Passwords do not match"));
    EXPECT_EQ(step->usernameField()->error(), QStringLiteral("Username must be at most 31 characters"));
    EXPECT_EQ(step->passwordField()->error(), QStringLiteral("Password must be at least 4 characters"));
    EXPECT_EQ(step->confirmField()->toggleAction(), nullptr);   // no show button on the confirmation

    // Coming back makes the step anew: protection off, the stored account.
    wizard->previousStep();
    wizard->nextStep();
    step = wizard->appSettingsStep();
    // The rebuilt step loads the account again, so the wait is needed a second time.
    ASSERT_TRUE(waitForCondition([step] { return !step->usernameField()->text().isEmpty(); }));
    EXPECT_FALSE(step->protectionEnabled());
    // The first visit already replaced the placeholder in the stored account, so this load finds a
    // real name and generates nothing.
    EXPECT_FALSE(step->isGenerated());
}

TEST_F(SetupWizardTest, NetworkStepTakesAnAdapterWithAnAddressOrATypedOne)
{
    useTwoAdapters();
    app::SettingsService::instance().setLocale(QStringLiteral("en"));
    SetupWizard *wizard = open();
    reachNetworkStep(wizard, false);
    app::NetworkStep *step = wizard->networkStep();
    EXPECT_EQ(step->serverAdapterBox()->count(), 2);
    EXPECT_FALSE(step->serverAdapter());   // 127.0.0.1 is no adapter's
    EXPECT_FALSE(step->validateNetworkStep());
    EXPECT_EQ(step->serverErrorLabel()->text(), QStringLiteral("Please select a network adapter"));
    // An adapter without an address would store an empty address.
    step->chooseServerAdapter(1);
    EXPECT_FALSE(step->validateNetworkStep());
    EXPECT_TRUE(step->serverErrorLabel()->text().startsWith(QStringLiteral("This adapter has no IPv4 address")));
    step->chooseServerAdapter(0);
    EXPECT_TRUE(step->validateNetworkStep());
    EXPECT_EQ(step->serverAddress(), QStringLiteral("192.0.2.10"));

    step->manualButton()->click();
    EXPECT_TRUE(step->manualField()->isVisible());
    EXPECT_TRUE(step->selectInterfaceButton()->isVisible());
    // Refused in turn: nothing typed, a leading zero in the last part, and only three parts.
    for (const char *bad : {"", "10.0.0.07", "10.0.0"}) {
        oztest::typeInto(step->manualField(), QLatin1String(bad));
        EXPECT_FALSE(step->validateNetworkStep()) << bad;
    }
    oztest::typeInto(step->manualField(), QStringLiteral(" 10.0.0.7 "));
    EXPECT_TRUE(step->validateNetworkStep());
    EXPECT_EQ(step->serverAddress(), QStringLiteral("10.0.0.7"));
    step->selectInterfaceButton()->click();
    // The adapter chosen before manual entry is still selected, so its address counts again.
    EXPECT_EQ(step->serverAddress(), QStringLiteral("192.0.2.10"));

    // The optional panel: DHCP now, static applied at once, refusals in
    // the result bar.
    step->panelToggle()->click();
    app::StaticIpForm *form = step->staticIpForm();
    form->loadAdapterConfig(step->adapters()[0]);
    // The current configuration is read in the background; its result decides the status text
    // checked next.
    ASSERT_TRUE(waitForCondition([form] { return !form->isReading(); }));
    EXPECT_EQ(form->statusLabel()->text(), QStringLiteral("Currently using DHCP (automatic)"));
    // No address is typed here, so Apply works with what the form already holds.
    form->staticSwitch()->click();
    form->applyButton()->click();
    ASSERT_TRUE(waitForCondition([form] { return !form->isApplying(); }));
    EXPECT_EQ(step->resultBar()->title(), QStringLiteral("Static IP configuration has been applied successfully."));
    EXPECT_EQ(step->resultBar()->severity(), app::InfoBarSeverity::success);
    setToolFile(QStringLiteral("nmcli_denied"), "");
    form->applyButton()->click();
    ASSERT_TRUE(waitForCondition([form] { return !form->isApplying(); }));
    EXPECT_EQ(step->resultBar()->title(), QStringLiteral("Administrator Privileges Required"));
    EXPECT_EQ(step->resultBar()->severity(), app::InfoBarSeverity::error);
}

// A first run (no server address saved yet) starts on an adapter that has
// an address, not on one that has none; choosing one without says so at
// once. The Apply result, far down the open panel, is scrolled into sight.
TEST_F(SetupWizardTest, NetworkStepStartsOnAnAdapterWithAnAddressAndShowsTheApplyResult)
{
    QByteArray onvif = oztest::readFile(server_.file(QStringLiteral("onvif.cfg")));
    // An empty server_ip is what makes this a first run. The replacement needs this exact text;
    // with a saved address left in place, the step would look for that address's adapter instead.
    onvif.replace("<server_ip>127.0.0.1</server_ip>", "<server_ip></server_ip>");
    oztest::writeFile(server_.file(QStringLiteral("onvif.cfg")), onvif);
    // wlan0 is listed first and gets no address; eth0 comes second with one. Simply taking the
    // first entry would therefore fail the checks on index 1.
    setToolFile(QStringLiteral("links"), R"([{"ifname":"wlan0","link_type":"ether"},{"ifname":"eth0","link_type":"ether"}])");
    setToolFile(QStringLiteral("addr_eth0"),
                R"([{"ifname":"eth0","addr_info":[{"family":"inet","local":"192.0.2.10","prefixlen":24,"dynamic":true}]}])");
    app::SettingsService::instance().setLocale(QStringLiteral("en"));
    SetupWizard *wizard = open();
    reachNetworkStep(wizard, false);
    app::NetworkStep *step = wizard->networkStep();
    ASSERT_EQ(step->adapters().size(), 2);
    ASSERT_TRUE(step->serverAdapter());
    EXPECT_EQ(step->serverAdapter()->interfaceName, QStringLiteral("eth0"));
    EXPECT_EQ(step->serverAdapterBox()->currentIndex(), 1);
    EXPECT_FALSE(step->serverErrorLabel()->isVisible());
    step->chooseServerAdapter(0);
    EXPECT_TRUE(step->serverErrorLabel()->isVisible());
    EXPECT_TRUE(step->serverErrorLabel()->text().startsWith(QStringLiteral("This adapter has no IPv4 address")));
    step->chooseServerAdapter(1);
    // Picking an adapter that has an address takes the message away at once, without waiting for
    // Next.
    EXPECT_FALSE(step->serverErrorLabel()->isVisible());

    // A low window, so that the result bar lies outside the visible part once the panel is open.
    window_->resize(977, 460);
    step->panelToggle()->click();
    app::StaticIpForm *form = step->staticIpForm();
    form->loadAdapterConfig(step->adapters()[1]);
    ASSERT_TRUE(waitForCondition([form] { return !form->isReading(); }));
    form->staticSwitch()->click();
    form->applyButton()->click();
    ASSERT_TRUE(waitForCondition([form] { return !form->isApplying(); }));
    app::InfoBar *result = step->resultBar();
    ASSERT_TRUE(result->isVisible());
    QWidget *viewport = wizard->findChild<QScrollArea *>()->viewport();
    const auto inSight = [&] {
        // isVisible() stays true for a widget that is merely scrolled out of view, so the bar's
        // rectangle is mapped into the viewport and has to fit there whole.
        const QRect place(result->mapTo(viewport, QPoint(0, 0)), result->size());
        return viewport->rect().contains(place);
    };
    // Scrolling may follow the result with a delay, hence the wait. On failure the bar's top and
    // the viewport's height are printed.
    EXPECT_TRUE(waitForCondition(inSight)) << result->mapTo(viewport, QPoint(0, 0)).y() << " in "
                                           << viewport->height();
}

TEST_F(SetupWizardTest, WithoutAdaptersTheTypedAddressIsTheOnlyWay)
{
    app::SettingsService::instance().setLocale(QStringLiteral("en"));
    SetupWizard *wizard = open();
    reachNetworkStep(wizard, false);
    app::NetworkStep *step = wizard->networkStep();
    // No adapters were set up, so the step opens in manual entry by itself and offers no button
    // back to a list that would be empty.
    EXPECT_TRUE(step->isManualEntry());
    EXPECT_TRUE(step->manualField()->isVisible());
    EXPECT_FALSE(step->selectInterfaceButton()->isVisible());
}

TEST_F(SetupWizardTest, FinishStoresEverythingOnceAndHandsBack)
{
    app::SettingsService::instance().setLocale(QStringLiteral("en"));
    SetupWizard *wizard = open();
    reachNetworkStep(wizard, true);
    oztest::typeInto(wizard->networkStep()->manualField(), QStringLiteral(" 10.0.0.7 "));
    // On the last step the Next button starts the finish sequence.
    wizard->nextButton()->click();
    ASSERT_TRUE(waitForCondition([this] { return completed_ == 1; }));
    // A second press does nothing.
    wizard->finishSetup();
    wizard->nextButton()->click();
    // Something that must not happen cannot be waited for by condition, so a fixed pause gives a
    // wrong second hand-back time to arrive.
    QTest::qWait(100);
    EXPECT_EQ(completed_, 1);

    const QJsonObject settings = jsonFile(QStringLiteral("settings.json"));
    EXPECT_TRUE(settings.value("setupWizardCompleted").toBool());
    EXPECT_TRUE(settings.value("passwordEnabled").toBool());
    EXPECT_EQ(settings.value("locale").toString(), QStringLiteral("en"));
    const QJsonObject user = jsonFile(QStringLiteral("user_info.json"));
    EXPECT_EQ(user.value("name").toString(), QStringLiteral("Mona Saleh"));
    EXPECT_EQ(user.value("phoneNumber").toString(), QStringLiteral("+974 (44) 123-456"));
    EXPECT_TRUE(app::PasswordService::instance().verifyPassword(QStringLiteral("lock1")));
    // The one account typed in the wizard goes into both files, with the space inside the password
    // kept.
    for (const char *name : {"rtsp.cfg", "onvif.cfg"}) {
        EXPECT_TRUE(file(name).contains(QStringLiteral("<username>nvr_viewer</username>"))) << name;
        EXPECT_TRUE(file(name).contains(QStringLiteral("<password>view 2024</password>"))) << name;
    }
    // The address was typed with spaces around it and is stored without them.
    EXPECT_TRUE(file("onvif.cfg").contains(QStringLiteral("<server_ip>10.0.0.7</server_ip>")));
    ASSERT_TRUE(waitForCondition([this] { return eventNames().contains(QStringLiteral("wizard_completed")); }));
    // Leaves time for a duplicate event to come in before the counts are taken.
    QTest::qWait(100);
    EXPECT_EQ(eventNames().count(QStringLiteral("wizard_completed")), 1);
    EXPECT_EQ(eventNames().count(QStringLiteral("user_profile")), 1);
}

TEST_F(SetupWizardTest, FailedFinishKeepsTheWizardAndCanRunAgain)
{
    app::SettingsService::instance().setLocale(QStringLiteral("en"));
    SetupWizard *wizard = open();
    reachNetworkStep(wizard, false);
    oztest::typeInto(wizard->networkStep()->manualField(), QStringLiteral("10.0.0.8"));
    // user_info.json cannot be written.
    const QString blocker = appDataFolder() + QStringLiteral("/user_info.json");
    // A folder standing where the file belongs makes the write fail, and the child inside it keeps
    // a plain delete from clearing the way.
    QDir().mkpath(blocker + QStringLiteral("/x"));
    wizard->finishSetup();
    // Read straight after the call, so the failure has to be known before finishSetup() returns.
    // The checks below make sure that the finishing state is dropped, as it would otherwise block
    // the second try.
    EXPECT_EQ(completed_, 0);
    EXPECT_EQ(wizard->stepIndex(), 3);
    EXPECT_FALSE(wizard->isFinishing());
    EXPECT_TRUE(wizard->nextButton()->isEnabled());
    EXPECT_FALSE(app::SettingsService::instance().currentSettings().setupWizardCompleted);
    // The failed run must not leave the new address behind in the server's config.
    EXPECT_FALSE(file("onvif.cfg").contains(QStringLiteral("10.0.0.8")));
    // No password was asked for: none is stored.
    EXPECT_FALSE(app::PasswordService::instance().hasPassword());

    QDir(blocker).removeRecursively();
    // The same wizard runs again with the values it still holds; nothing is typed anew.
    wizard->finishSetup();
    ASSERT_TRUE(waitForCondition([this] { return completed_ == 1; }));
    EXPECT_TRUE(app::SettingsService::instance().currentSettings().setupWizardCompleted);
    EXPECT_FALSE(app::SettingsService::instance().currentSettings().passwordEnabled);
    EXPECT_FALSE(app::PasswordService::instance().hasPassword());
}

// A phone number reads as typed in the Arabic wizard: "+1 555 0100" with
// its plus at the left end, not "1 555 0100+", in a box that keeps it on
// the right, the start side of the Arabic screen; what is stored is what
// was typed.
TEST_F(SetupWizardTest, ArabicPhoneNumberReadsAsTyped)
{
    app::SettingsService::instance().setLocale(QStringLiteral("ar"));
    SetupWizard *wizard = open();
    wizard->nextStep();
    app::UserInfoForm *form = wizard->userInfoForm();
    const QString number = QStringLiteral("+1 555 0100");
    oztest::typeInto(form->phoneField(), number);
    QLineEdit *edit = form->phoneField()->lineEdit();
    // Where the cursor stands before each character, as drawn (the box
    // places its text when it paints).
    QList<int> x;
    // Goes one past the last character: 11 characters have 12 cursor positions, and the comparison
    // below needs both sides of each character.
    for (int i = 0; i <= number.size(); ++i) {
        edit->setCursorPosition(i);
        edit->repaint();
        x << edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    }
    // Each position must lie to the right of the one before, which holds only if the number is
    // drawn left to right from its plus. A plus moved to the far end would break the order.
    for (int i = 0; i < number.size(); ++i)
        EXPECT_LT(x[i], x[i + 1]) << i;
    // Even the leftmost position is in the right half of the box, so the text as a whole is
    // aligned to the right.
    EXPECT_GT(x.first(), edit->width() / 2);
    // An exact comparison, so any direction mark added for display would fail it if it reached the
    // stored value.
    EXPECT_EQ(form->currentUserInfo().phoneNumber, number);
}
