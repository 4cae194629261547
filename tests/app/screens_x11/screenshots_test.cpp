// Pictures of every page, step and dialog of the settings, network and
// wizard screens, in English and in Arabic, for checking by eye. Runs only
// when OZ_SCREENSHOT_DIR names the folder for the pictures:
//   OZ_SCREENSHOT_DIR=/tmp/shots ctest --test-dir build -L app_screens_x11 -R Screenshots
// What the eye would check of the Arabic texts' order, and whether the
// settings page fits its window, is also checked here on every run, from
// the glyphs' places as Qt lays the texts out and from the widgets'
// geometry.

#include "screens/admin_rights_dialog.h"
#include "screens/app_settings_step.h"
#include "screens/busy_button.h"
#include "screens/form_field.h"
#include "screens/language_step.h"
#include "screens/logs_page.h"
#include "screens/navigation_view.h"
#include "screens/network_page.h"
#include "screens/network_step.h"
#include "screens/onvif_connection_card.h"
#include "screens/password_dialogs.h"
#include "screens/password_field.h"
#include "screens/screen_dialog.h"
#include "screens/screen_style.h"
#include "screens/settings_gate.h"
#include "screens/settings_page.h"
#include "screens/setup_wizard.h"
#include "screens/static_ip_card.h"
#include "screens/static_ip_form.h"
#include "screens/toggle_switch.h"
#include "screens/user_info_form.h"
#include "services/config_service.h"
#include "services/log_service.h"
#include "services/password_service.h"
#include "services/settings_service.h"
#include "services/user_info_service.h"

#include "desktop_test.h"
#include "screen_test_env.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using oztest::waitForCondition;

namespace {

class ScreenshotsTest : public oztest::ScreenTest {
protected:
    void SetUp() override
    {
        folder_ = qEnvironmentVariable("OZ_SCREENSHOT_DIR");
        if (folder_.isEmpty())
            GTEST_SKIP() << "set OZ_SCREENSHOT_DIR to take the pictures";
        ScreenTest::SetUp();
        app::applyLightTheme();   // as the root view does
        QDir().mkpath(folder_);
        useTwoAdapters();
        config_ = std::make_unique<app::ConfigService>(server_.exeFolder());
        config_->initialize();
    }
    void save(QWidget *widget, const QString &name)
    {
        QTest::qWait(300);   // animations and rings
        EXPECT_TRUE(widget->grab().save(folder_ + '/' + name + QStringLiteral(".png"))) << name.toStdString();
    }
    // The whole content of the screen's scroll area, also what it hides.
    void saveWhole(QWidget *screen, const QString &name) { save(screen->findChild<QScrollArea *>()->widget(), name); }
    static QString suffix(const app::AppLocalizations &language) { return '_' + language.localeName(); }

    QString folder_;
    std::unique_ptr<app::ConfigService> config_;
};

const app::AppLocalizations *const kLanguages[] = {&app::AppLocalizations::english(), &app::AppLocalizations::arabic()};

// Where the cursor stands before each character of `text`, laid out in one
// line in `direction`, as x positions.
QList<qreal> cursorPlaces(const QString &text, const QFont &font, Qt::LayoutDirection direction)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setTextDirection(direction);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(10000);
    layout.endLayout();
    QList<qreal> places;
    for (int i = 0; i < text.size(); ++i)
        places << line.cursorToX(i);
    return places;
}

} // namespace

// The Exit item in Arabic reads "الخروج (وايقاف البث)" from the right: the
// word first, then the parenthesis that opens, the words inside, and the
// closing one at the far left, in the pane's direction and in any other.
TEST(ArabicTextOrder, ExitItemReadsFromTheRightWithItsParenthesesInPlace)
{
    app::NavigationView::Callbacks callbacks;
    callbacks.makePage = [](int, QWidget *parent) { return new QWidget(parent); };
    QWidget scope;
    app::setAppLocalizations(&scope, app::AppLocalizations::arabic());
    auto *view = new app::NavigationView(callbacks, &scope);
    const QString label = view->exitButton()->text();
    EXPECT_EQ(oztest::withoutBidiMarks(label), QStringLiteral("الخروج (وايقاف البث)"));
    const qsizetype open = label.indexOf('(');
    const qsizetype close = label.indexOf(')');
    for (const Qt::LayoutDirection direction : {Qt::RightToLeft, Qt::LeftToRight, Qt::LayoutDirectionAuto}) {
        const QList<qreal> x = cursorPlaces(label, view->exitButton()->font(), direction);
        EXPECT_GT(x[0], x[open]) << direction;          // the word right of the parentheses
        EXPECT_GT(x[open], x[open + 1]) << direction;   // the words inside run leftwards
        EXPECT_GT(x[open + 1], x[close]) << direction;  // the closing one leftmost
        for (int i = 0; i < close; ++i)
            EXPECT_GT(x[i], x[close]) << direction << ' ' << i;
    }
}

// An Arabic line that begins with a Latin word ("IP الحالي: ...") still
// reads from the right: the word at the right end, the address at the left.
TEST(ArabicTextOrder, CurrentIpLineReadsFromTheRight)
{
    QWidget scope;
    app::setAppLocalizations(&scope, app::AppLocalizations::arabic());
    const QString line = app::textFor(&scope, "network.currentIp") + QStringLiteral("192.168.77.10");
    ASSERT_EQ(oztest::withoutBidiMarks(line), QStringLiteral("IP الحالي: 192.168.77.10"));
    const QList<qreal> x = cursorPlaces(line, QApplication::font(), Qt::LayoutDirectionAuto);
    const qsizetype word = line.indexOf(QStringLiteral("IP"));
    const qsizetype arabic = line.indexOf(QChar(0x0627));
    const qsizetype address = line.indexOf(QStringLiteral("192"));
    // (Places inside each run: at a run's edge the cursor may stand for
    // either side.)
    EXPECT_GT(x[word + 1], x[arabic + 1]);         // "IP" right of the Arabic word
    EXPECT_GT(x[arabic + 1], x[address + 1]);      // the address at the left end
    EXPECT_LT(x[address + 1], x[address + 2]);     // read left to right itself
}

TEST_F(ScreenshotsTest, WizardSteps)
{
    for (const app::AppLocalizations *language : kLanguages) {
        app::SettingsService::instance().setLocale(language->localeName());
        auto *wizard = new app::SetupWizard(app::UserInfoService::instance(), [] {}, [](const QString &) {}, nullptr,
                                            {config_.get(), server_.exeFolder()});
        showInScope(wizard, *language);
        const QString s = suffix(*language);
        save(window_.get(), "wizard_1_language" + s);
        wizard->nextStep();
        wizard->nextStep();   // empty: every error under its box
        save(window_.get(), "wizard_2_user_info_errors" + s);
        app::UserInfoForm *info = wizard->userInfoForm();
        oztest::typeInto(info->nameField(), QStringLiteral("Mona Saleh"));
        oztest::typeInto(info->companyField(), QStringLiteral("Gulf Retail"));
        oztest::typeInto(info->phoneField(), QStringLiteral("+974 (44) 123-456"));
        oztest::typeInto(info->locationField(), QStringLiteral("West Bay, Doha"));
        wizard->nextStep();
        app::AppSettingsStep *step = wizard->appSettingsStep();
        ASSERT_TRUE(waitForCondition([step] { return !step->onvifUsername().isEmpty(); }));
        step->protectionSwitch()->click();
        oztest::typeInto(step->appPasswordField(), QStringLiteral("abc"));
        oztest::typeInto(step->confirmField(), QStringLiteral("abd"));
        oztest::typeInto(step->usernameField(), QStringLiteral("no-dash"));
        wizard->nextStep();
        save(window_.get(), "wizard_3_app_settings_errors" + s);
        step->protectionSwitch()->click();
        oztest::typeInto(step->usernameField(), QStringLiteral("nvr_viewer"));
        wizard->nextStep();
        app::NetworkStep *network = wizard->networkStep();
        ASSERT_TRUE(waitForCondition([network] { return !network->isLoading(); }));
        network->validateNetworkStep();
        save(window_.get(), "wizard_4_network" + s);
        network->panelToggle()->click();
        app::StaticIpForm *form = network->staticIpForm();
        form->loadAdapterConfig(network->adapters()[0]);
        ASSERT_TRUE(waitForCondition([form] { return !form->isReading(); }));
        form->staticSwitch()->click();
        form->dnsToggle()->click();
        oztest::typeInto(form->gatewayField(), QStringLiteral("192.0.2"));
        form->applyButton()->click();
        saveWhole(wizard, "wizard_4_network_static_panel" + s);
        oztest::typeInto(form->gatewayField(), QStringLiteral("192.0.2.1"));
        form->applyButton()->click();
        ASSERT_TRUE(waitForCondition([form] { return !form->isApplying(); }));
        save(window_.get(), "wizard_4_network_applied" + s);
        network->manualButton()->click();
        oztest::typeInto(network->manualField(), QStringLiteral("10.0.0.300"));
        network->validateNetworkStep();
        save(window_.get(), "wizard_4_network_manual_error" + s);
    }
}

TEST_F(ScreenshotsTest, NetworkPage)
{
    for (const app::AppLocalizations *language : kLanguages) {
        auto *page = new app::NetworkPage(nullptr, server_.exeFolder());
        page->setAdapterSource([] { return QList<app::AdapterAddress>{{"eth0", "192.0.2.10"}}; });
        showInScope(page, *language);
        ASSERT_TRUE(waitForCondition([page] { return page->isLoaded() && !page->connectionCard()->isLoading(); }));
        page->connectionCard()->copyButton(app::OnvifConnectionCard::Row::port)->click();
        oztest::typeInto(page->manualField(), QStringLiteral("192.168.01.5"));
        saveWhole(page, "network_page" + suffix(*language));
        page->onInterfaceSelected(QStringLiteral("192.0.2.10"));
        page->saveServerIpSelection();
        save(window_.get(), "network_page_saved" + suffix(*language));
    }
}

TEST_F(ScreenshotsTest, SettingsPageGateAndDialogs)
{
    for (const app::AppLocalizations *language : kLanguages) {
        const QString s = suffix(*language);
        auto *page = new app::SettingsPage(nullptr, server_.exeFolder());
        showInScope(page, *language);
        ASSERT_TRUE(waitForCondition([page] { return !page->isLoadingBitrate(); }));
        app::StaticIpForm *form = page->staticIpCard()->form();
        ASSERT_TRUE(waitForCondition([form] { return form->adapters().size() == 2; }));
        form->loadAdapterConfig(form->adapters()[0]);
        ASSERT_TRUE(waitForCondition([form] { return !form->isReading(); }));
        form->staticSwitch()->click();
        oztest::typeInto(form->addressField(), QStringLiteral("192.0.2.300"));
        form->applyButton()->click();
        oztest::typeInto(page->usernameField(), QStringLiteral("ab"));
        oztest::typeInto(page->passwordField(), QStringLiteral("abc"));
        saveWhole(page, "settings_page_errors" + s);
        page->revertOnvifCredentials();
        page->saveStreamQuality(1024);
        save(window_.get(), "settings_page_bitrate_saved" + s);

        app::PasswordService::instance().setPassword(QStringLiteral("secret"));
        auto *gate = new app::SettingsGate(nullptr, server_.exeFolder());
        showInScope(gate, *language);
        save(gate, "settings_gate_locked" + s);
        app::PasswordService::instance().clearPassword();

        // The password offer with its errors shown: the boxes keep their
        // height, the dialog grows.
        auto *offer = new app::PasswordSetupDialog(app::PasswordService::instance(), app::SettingsService::instance(),
                                                   window_.get());
        offer->show();
        save(offer, "password_setup_dialog" + s);
        QTest::keyClicks(offer->passwordField()->lineEdit(), QStringLiteral("abc"));
        offer->setButton()->click();
        save(offer, "password_setup_dialog_errors" + s);
        offer->close();

        auto *dialog = new app::AdminRightsDialog(
            language->isEnglish() ? QStringLiteral("static ip configuration") : QStringLiteral("إعدادات ip الثابت"),
            window_.get());
        dialog->show();
        save(dialog, "admin_rights_dialog" + s);
        dialog->close();
    }
}

// The logs page at the smallest window's width (600, less the 220 of the
// navigation pane) and at a common one.
TEST_F(ScreenshotsTest, LogsPage)
{
    app::LogService log;
    log.initialize();
    oztest::writeFile(log.logFilePath(), oztest::readFile(QStringLiteral(OZ_SOURCE_DIR "/tests/fixtures/app/tavrix_odd_lines.log")));
    for (const app::AppLocalizations *language : kLanguages) {
        // The page takes its texts when it is made, inside its scope.
        auto *scope = new QWidget;
        app::setAppLocalizations(scope, *language);
        auto *page = new app::LogsPage(log, scope);
        auto *column = new QVBoxLayout(scope);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(page);
        showInScope(scope, *language);
        ASSERT_TRUE(waitForCondition([page] { return page->listState() == app::LogsPage::ListState::list; }));
        window_->resize(380, 500);
        save(window_.get(), "logs_page_narrow" + suffix(*language));
        window_->resize(760, 500);
        save(window_.get(), "logs_page" + suffix(*language));
    }
}

namespace {

// The settings page as the window shows it, beside the navigation pane,
// with every part of it out: the executable path (launcher layout), the
// static IP form with its DNS servers, and errors under the fields.
class SettingsFitTest : public oztest::ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        app::applyLightTheme();   // as the root view does
        // The longest name Linux gives an adapter, with a long address.
        setToolFile(QStringLiteral("links"), R"([{"ifname":"lo","link_type":"loopback"},)"
                                             R"({"ifname":"enx00e04c680a1b","link_type":"ether"},)"
                                             R"({"ifname":"wlan0","link_type":"ether"}])");
        setToolFile(QStringLiteral("addr_enx00e04c680a1b"),
                    R"([{"ifname":"enx00e04c680a1b","addr_info":[{"family":"inet","local":"192.168.100.123",)"
                    R"("prefixlen":24,"dynamic":true}]}])");
        oztest::writeFile(exe_.filePath(QStringLiteral("launcher.marker")), "");
        folder_ = qEnvironmentVariable("OZ_SCREENSHOT_DIR", QDir::cleanPath(QStringLiteral(OZ_BIN_DIR "/../screenshots")));
        QDir().mkpath(folder_);
    }

    app::SettingsPage *openInWindow(const app::AppLocalizations &language)
    {
        window_ = std::make_unique<QWidget>();
        app::setAppLocalizations(window_.get(), language);
        QGuiApplication::setLayoutDirection(language.layoutDirection());
        auto *layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        app::NavigationView::Callbacks callbacks;
        const QString exe = exe_.path();
        callbacks.makePage = [exe](int, QWidget *parent) { return new app::SettingsGate(parent, exe); };
        auto *view = new app::NavigationView(callbacks, window_.get());
        layout->addWidget(view);
        view->showPage(3);
        window_->resize(977, 700);
        window_->show();
        app::SettingsPage *page = qobject_cast<app::SettingsGate *>(view->page())->page();
        EXPECT_TRUE(waitForCondition([page] { return page->executablePathRow()->isVisible(); }));
        app::StaticIpForm *form = page->staticIpCard()->form();
        EXPECT_TRUE(waitForCondition([form] { return form->adapters().size() == 2; }));
        form->loadAdapterConfig(form->adapters()[0]);
        EXPECT_TRUE(waitForCondition([form] { return !form->isReading(); }));
        form->staticSwitch()->click();
        form->dnsToggle()->click();
        oztest::typeInto(form->addressField(), QStringLiteral("192.0.2.300"));
        form->applyButton()->click();
        oztest::typeInto(page->usernameField(), QStringLiteral("ab"));
        oztest::typeInto(page->passwordField(), QStringLiteral("abc"));
        oztest::typeInto(page->executablePathField(), QStringLiteral("/no/such/folder/quorvale-sentrim"));
        page->saveExecutablePathButton()->click();
        return page;
    }

    QTemporaryDir exe_;
    QString folder_;
};

} // namespace

// At the window's default size and at its smallest, in both languages, the
// page needs no horizontal scroll: every switch, button, box and label lies
// within the page's width, and a label that does not wrap shows its whole
// text. The pictures, of the window and of the whole page:
// settings_fit_977x700_en.png, settings_fit_977x700_en_page.png, the same
// for 600x500 and for _ar, in $OZ_SCREENSHOT_DIR or screenshots/ of the
// build folder.
TEST_F(SettingsFitTest, EveryControlIsWithinThePageAtTheDefaultAndTheSmallestWindow)
{
    for (const app::AppLocalizations *language : kLanguages) {
        app::SettingsPage *page = openInWindow(*language);
        ASSERT_NE(page, nullptr);
        auto *scroll = page->findChild<QScrollArea *>();
        QList<QWidget *> named{page->saveCredentialsButton(), page->cancelCredentialsButton(),
                               page->saveExecutablePathButton(), page->changePasswordButton(),
                               page->staticIpCard()->form()->applyButton()};
        for (app::ToggleSwitch *toggle : page->findChildren<app::ToggleSwitch *>())
            named << toggle;
        ASSERT_EQ(named.size(), 10);
        for (const QSize size : {QSize(977, 700), QSize(600, 500)}) {
            window_->resize(size);
            QTest::qWait(300);
            const std::string where = QStringLiteral("%1x%2 %3")
                                          .arg(size.width())
                                          .arg(size.height())
                                          .arg(language->localeName())
                                          .toStdString();
            ASSERT_EQ(window_->size(), size) << where;
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << where;
            EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << where;
            const int width = scroll->viewport()->width();
            for (QWidget *w : scroll->widget()->findChildren<QWidget *>()) {
                if (!w->isVisible())
                    continue;
                const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) ||
                                     qobject_cast<QComboBox *>(w);
                auto *label = qobject_cast<QLabel *>(w);
                if (!control && !label)
                    continue;
                const int left = w->mapTo(scroll->viewport(), QPoint(0, 0)).x();
                const std::string what = where + ' ' + w->metaObject()->className() + " \"" +
                                         (label ? label->text() : w->objectName()).toStdString() + '"';
                EXPECT_GE(left, 0) << what;
                EXPECT_LE(left + w->width(), width) << what;
                if (label && !label->wordWrap() && label->pixmap().isNull() && !label->text().isEmpty()) {
                    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
                        << what;
                }
            }
            for (QWidget *w : named)
                EXPECT_TRUE(w->isVisible()) << where << ' ' << w->objectName().toStdString();
            const QString name = QStringLiteral("settings_fit_%1x%2_%3")
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(language->localeName());
            EXPECT_TRUE(window_->grab().save(folder_ + '/' + name + QStringLiteral(".png"))) << name.toStdString();
            EXPECT_TRUE(scroll->widget()->grab().save(folder_ + '/' + name + QStringLiteral("_page.png")))
                << name.toStdString();
        }
    }
}
