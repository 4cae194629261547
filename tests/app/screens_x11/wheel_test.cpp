// The mouse wheel over the drop-downs and spin boxes of the settings and
// network pages and the wizard, as a user scrolls the page with the pointer
// resting on one, with the focus in it or elsewhere: real wheel events of
// an X server (xdotool's buttons 4 and 5). The page scrolls; no choice
// changes, nothing is written and a running server is not restarted.

#include "screens/app_settings_step.h"
#include "screens/form_field.h"
#include "screens/language_step.h"
#include "screens/network_page.h"
#include "screens/network_step.h"
#include "screens/onvif_connection_card.h"
#include "screens/settings_page.h"
#include "screens/setup_wizard.h"
#include "screens/static_ip_card.h"
#include "screens/static_ip_form.h"
#include "screens/toggle_switch.h"
#include "screens/user_info_form.h"
#include "services/config_service.h"
#include "services/service_manager.h"
#include "services/settings_service.h"
#include "services/streaming_state.h"
#include "services/user_info_service.h"

#include "desktop_test.h"
#include "screen_test_env.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using oztest::waitForCondition;

namespace {

// Each test brings its screen to a settled state and hands it to wheelOverEveryControl(), which
// notes files, recorded tool calls, control values and focus before the wheel turns and compares
// them afterwards. Where a restart of the server has to be noticed, streamAsAService() runs before
// the screen is made.
class WheelTest : public oztest::ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        useTwoAdapters();
        // The wizard test passes this object on as a raw pointer, so the fixture owns it while the
        // test runs.
        config_ = std::make_unique<app::ConfigService>(server_.exeFolder());
        config_->initialize();
    }

    // The files a changed setting would write, as they are now.
    QList<QByteArray> files() const
    {
        // The order is fixed, so two results can be compared as whole lists: one changed byte in
        // one file makes them differ.
        QList<QByteArray> all;
        for (const char *name : {"onvif.cfg", "rtsp.cfg", "onvifrun.cfg"})
            all << oztest::readFile(server_.file(QLatin1String(name)));
        all << oztest::readFile(app::SettingsService::instance().settingsFilePath());
        return all;
    }

    // Streaming in service mode (the stand-in systemctl): a change of the
    // server's files would stop and start the service.
    void streamAsAService()
    {
        // Set before the manager is initialized, so that streaming begins from a stopped service.
        setToolFile(QStringLiteral("state"), "inactive\n");
        app::ServiceManager &services = app::ServiceManager::instance();
        services.initialize(server_.path());
        app::StreamingState &streaming = app::StreamingState::instance();
        // Only the service manager is handed over, and the callback gives the mode by its name,
        // "windowsService", whatever the platform.
        streaming.attachManagers(nullptr, false, nullptr, &services, [] { return QStringLiteral("windowsService"); });
        streaming.startStreaming();
        ASSERT_TRUE(waitForCondition([&] { return streaming.status() == app::StreamingStatus::streaming; }));
        streaming_ = true;
    }
    void TearDown() override
    {
        // The manager is a single shared instance that outlives the fixture, so monitoring started
        // by this test has to end here, before the base class takes its part down.
        if (streaming_)
            app::ServiceManager::instance().stopMonitoring();
        ScreenTest::TearDown();
    }

    // Rolls the wheel, both ways, over every shown drop-down and spin box
    // of `screen`, inside the scroll area `page`: first with the focus
    // elsewhere, then with the focus put in the control (a click or Tab
    // would have put it there).
    void wheelOverEveryControl(QWidget *screen, QScrollArea *page)
    {
        // The height is kept low on purpose: if the whole page fitted, the scroll bar's minimum
        // and maximum would be equal and the scroll check below would pass without a movement.
        window_->resize(977, 460);   // the page scrolls
        QTest::qWait(300);
        QList<QWidget *> controls;
        // isVisibleTo() leaves out controls hidden within the screen, such as those of other
        // wizard steps, but keeps those merely scrolled out of view.
        for (QWidget *w : screen->findChildren<QWidget *>())
            if ((qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractSpinBox *>(w)) && w->isVisibleTo(screen))
                controls << w;
        // With an empty list the loops below would check nothing and the test would still pass.
        ASSERT_FALSE(controls.isEmpty());
        // Taken only now, so that whatever opening and filling the screen has written or called
        // does not count as a change.
        const QList<QByteArray> before = files();
        const QStringList calls = toolCalls(QStringLiteral("nmcli_calls"));
        // Only calls beginning with "st", as stop and start do, are compared; other calls may come
        // in between without failing the test.
        const QStringList serviceCalls = toolCalls(QStringLiteral("systemctl_calls")).filter(QRegularExpression("^st"));
        // A widget has the focus only while its window is the active one, so the focused round
        // depends on this.
        QApplication::setActiveWindow(window_.get());
        app::StreamingState &streaming = app::StreamingState::instance();
        // The connection ends with this object, so the shared streaming state cannot call the
        // lambda after the local counter is gone.
        QObject context;
        int statusChanges = 0;
        QObject::connect(&streaming, &app::StreamingState::statusChanged, &context, [&] { ++statusChanges; });
        for (const bool focused : {false, true}) {
            for (QWidget *control : controls) {
                for (const char *button : {"5", "4"}) {   // down, then up
                    const std::string what = control->objectName().toStdString() + (focused ? " focused" : "") +
                                             " button " + button;
                    // This may itself move the scroll bar, so the starting position is read after
                    // it. The margin of 60 keeps the control off the upper and lower edge, where
                    // possible.
                    page->ensureWidgetVisible(control, 0, 60);
                    if (focused) {
                        control->setFocus(Qt::TabFocusReason);
                        ASSERT_TRUE(waitForCondition([control] { return control->hasFocus(); })) << what;
                    } else {
                        control->clearFocus();
                    }
                    QTest::qWait(200);
                    auto *box = qobject_cast<QComboBox *>(control);
                    auto *spin = qobject_cast<QAbstractSpinBox *>(control);
                    // A control is one kind or the other; -1 and the empty text are placeholders
                    // for the kind it is not, and are not compared.
                    const int index = box ? box->currentIndex() : -1;
                    const QString value = spin ? spin->text() : QString();
                    QScrollBar *bar = page->verticalScrollBar();
                    const int scrolled = bar->value();
                    const QPoint at = control->mapToGlobal(control->rect().center());
                    // The real pointer is moved, so the X server picks the window that gets the
                    // wheel, as it does for a user.
                    oztest::runCommand(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()),
                                                                   QString::number(at.y())});
                    QTest::qWait(150);
                    oztest::runCommand(QStringLiteral("xdotool"),
                                       {QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                        QStringLiteral("--delay"), QStringLiteral("60"), QLatin1String(button)});
                    // The page takes them: it scrolls, unless it stands at
                    // its end that way.
                    const bool atEnd = scrolled == (button[0] == '5' ? bar->maximum() : bar->minimum());
                    // With a maximum of 400, a bar standing at 400 passes at once for button 5,
                    // but for button 4 it must leave 400 within five seconds.
                    EXPECT_TRUE(waitForCondition([&] { return atEnd || bar->value() != scrolled; },
                                                 std::chrono::seconds(5)))
                        << what;
                    // The wait above ends at the first movement; this gives the second click and
                    // any late change of the control time to arrive.
                    QTest::qWait(300);
                    if (box) {
                        EXPECT_EQ(box->currentIndex(), index) << what;
                    }
                    if (spin) {
                        EXPECT_EQ(spin->text(), value) << what;
                    }
                    // Checked both ways: the wheel must not bring the focus into a control that
                    // lacked it, nor take it from one that had it.
                    EXPECT_EQ(control->hasFocus(), focused) << what;
                }
            }
        }
        QTest::qWait(300);   // a save would have begun by now
        EXPECT_EQ(files(), before);
        EXPECT_EQ(toolCalls(QStringLiteral("nmcli_calls")).size(), calls.size());
        EXPECT_EQ(toolCalls(QStringLiteral("systemctl_calls")).filter(QRegularExpression("^st")), serviceCalls);
        // Counting the signals also catches a stop followed by a start, after which the status
        // would read the same as before.
        EXPECT_EQ(statusChanges, 0);
    }

    bool streaming_ = false;
    std::unique_ptr<app::ConfigService> config_;
};

} // namespace

TEST_F(WheelTest, SettingsPageScrollsAndKeepsEveryChoice)
{
    streamAsAService();
    auto *page = new app::SettingsPage(nullptr, server_.exeFolder());
    showInScope(page, app::AppLocalizations::english());
    // Loading may set the drop-downs itself, which would look like a change by the wheel, so it
    // has to be over first.
    ASSERT_TRUE(waitForCondition([page] { return !page->isLoadingBitrate(); }));
    app::StaticIpForm *form = page->staticIpCard()->form();
    ASSERT_TRUE(waitForCondition([form] { return form->adapters().size() == 2; }));
    wheelOverEveryControl(page, page->findChild<QScrollArea *>());
}

TEST_F(WheelTest, WizardNetworkStepScrollsAndKeepsEveryChoice)
{
    streamAsAService();
    auto *wizard = new app::SetupWizard(app::UserInfoService::instance(), [] {}, [](const QString &) {}, nullptr,
                                        {config_.get(), server_.exeFolder()});
    showInScope(wizard, app::AppLocalizations::english());
    wizard->nextStep();
    app::UserInfoForm *info = wizard->userInfoForm();
    // All four fields are filled because the wizard does not leave this step while they are empty.
    oztest::typeInto(info->nameField(), QStringLiteral("Mona Saleh"));
    oztest::typeInto(info->companyField(), QStringLiteral("Gulf Retail"));
    oztest::typeInto(info->phoneField(), QStringLiteral("+974 (44) 123-456"));
    oztest::typeInto(info->locationField(), QStringLiteral("West Bay, Doha"));
    wizard->nextStep();
    app::AppSettingsStep *step = wizard->appSettingsStep();
    // The user name arrives some time after the step opens; going on earlier would submit an empty
    // one.
    ASSERT_TRUE(waitForCondition([step] { return !step->onvifUsername().isEmpty(); }));
    wizard->nextStep();
    app::NetworkStep *network = wizard->networkStep();
    ASSERT_NE(network, nullptr);
    ASSERT_TRUE(waitForCondition([network] { return !network->isLoading(); }));
    network->panelToggle()->click();
    app::StaticIpForm *form = network->staticIpForm();
    form->loadAdapterConfig(network->adapters()[0]);
    ASSERT_TRUE(waitForCondition([form] { return !form->isReading(); }));
    // The static settings are switched on but not applied, so the form is open for the wheel with
    // nothing saved from it.
    form->staticSwitch()->click();
    wheelOverEveryControl(wizard, wizard->findChild<QScrollArea *>());
}

TEST_F(WheelTest, NetworkPageScrollsAndKeepsItsChoice)
{
    auto *page = new app::NetworkPage(nullptr, server_.exeFolder());
    // Two addresses are needed: with a single entry the wheel could not change the choice even if
    // the drop-down took it.
    page->setAdapterSource([] {
        return QList<app::AdapterAddress>{{"eth0", "192.0.2.10"}, {"wlan0", "198.51.100.7"}};
    });
    showInScope(page, app::AppLocalizations::english());
    ASSERT_TRUE(waitForCondition([page] { return page->isLoaded() && !page->connectionCard()->isLoading(); }));
    wheelOverEveryControl(page, page->findChild<QScrollArea *>());
}
