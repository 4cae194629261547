// The first-run wizard and the settings page in real windows of an X
// server, driven by xdotool like a user would; then this build's ozsvc,
// started as a child in a network namespace of the test's own, is asked
// by the npm onvif client and played by ffprobe with the account entered.

#include "platform/server_processes.h"
#include "screens/app_settings_step.h"
#include "screens/busy_button.h"
#include "screens/form_field.h"
#include "screens/language_step.h"
#include "screens/network_step.h"
#include "screens/settings_page.h"
#include "screens/setup_wizard.h"
#include "screens/toggle_switch.h"
#include "screens/user_info_form.h"
#include "services/config_service.h"
#include "services/process_manager.h"
#include "services/settings_service.h"
#include "services/streaming_state.h"
#include "services/user_info_service.h"

#include "desktop_test.h"
#include "screen_test_env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

using app::StreamingStatus;
using oztest::waitForCondition;

namespace {

// xdotool, while this program's event loop keeps running.
bool xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    const bool ended = waitForCondition([&tool] { return tool.state() == QProcess::NotRunning; });
    if (tool.exitCode() != 0)
        qWarning() << "xdotool" << arguments << tool.readAllStandardError();
    return ended && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Notes that the X server's button release has reached this program: its
// handling (and so what the click does) is over by the time the event
// loop returns, however long a loaded machine takes to deliver it.
class ReleaseWatch : public QObject {
public:
    ReleaseWatch() { QCoreApplication::instance()->installEventFilter(this); }
    bool seen = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease)
            seen = true;
        return false;
    }
};

void click(QWidget *widget)
{
    QTest::qWait(50);   // the layout follows what the last step showed
    for (QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(w))
            scroll->ensureWidgetVisible(widget);
    }
    QTest::qWait(50);
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    // Without --sync: it would wait for a motion that does not come when
    // the pointer is already there.
    ReleaseWatch release;
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                         QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(waitForCondition([&release] { return release.seen; }));
    QTest::qWait(80);
}

// Clicks into the box, empties it and types `text` key by key.
void typeInto(app::FormField *field, const QString &text)
{
    click(field->lineEdit());
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")}));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text}));
    ASSERT_TRUE(waitForCondition([&] { return field->text() == text; }, std::chrono::seconds(5)))
        << field->text().toStdString() << " != " << text.toStdString();
}

bool standsUnder(QWidget *error, QWidget *box)
{
    return error->isVisible() && error->mapToGlobal(QPoint()).y() >= box->mapToGlobal(QPoint(0, box->height())).y();
}

class WizardDesktopTest : public oztest::ScreenTest {
protected:
    void SetUp() override
    {
        // Before anything listens: the server, the test's collector and the
        // probes all live in the namespace.
        if (!oztest::enterPrivateNetwork())
            GTEST_SKIP() << "needs root for a private network namespace";
        ScreenTest::SetUp();
        // The real tools, not the screen tests' stand-ins.
        qputenv("PATH", originalPath());
        config_ = std::make_unique<app::ConfigService>(server_.exeFolder());
        config_->initialize();
        oldAccount_ = config_->takeGeneratedCredentials().value_or(app::OnvifCredentials{});
        manager_.initialize(config_->serviceDirectory());
        state_.attachManagers(config_.get(), true, &manager_, nullptr, {});
    }
    void TearDown() override
    {
        if (config_) {
            app::killServerProcesses(manager_.executablePath());
            waitForCondition([this] { return app::findServerProcesses(manager_.executablePath()).isEmpty(); });
        }
        ScreenTest::TearDown();
    }
    static QByteArray originalPath()
    {
        const QByteArray path = qgetenv("PATH");
        return path.mid(path.indexOf(':') + 1);
    }
    bool startStreaming()
    {
        state_.startStreaming();
        return waitForCondition([this] { return state_.status() != StreamingStatus::stopped && !state_.isStarting(); },
                                std::chrono::seconds(20)) &&
               state_.status() == StreamingStatus::streaming;
    }
    bool restartStreaming()
    {
        state_.stopStreaming();
        return waitForCondition([this] { return state_.status() == StreamingStatus::stopped; }) && startStreaming();
    }
    // The stream address the device gives this account, or the error.
    QJsonObject askDevice(const app::OnvifCredentials &account) const
    {
        const auto r = oztest::runCommand(
            QStringLiteral("node"),
            {QStringLiteral(OZ_SOURCE_DIR "/tests/app/screens_x11/onvif_stream_uri.js"),
             QStringLiteral(OZ_SOURCE_DIR "/tests/node/node_modules"), QString::number(server_.httpPort()),
             account.username, account.password});
        return QJsonDocument::fromJson(r.out).object();
    }
    // ffprobe's codec for the address with the account in it, and what it
    // said on failure.
    std::pair<QString, QString> play(const QString &uri, const app::OnvifCredentials &account) const
    {
        QString url = uri;
        url.replace(QStringLiteral("rtsp://"), QStringLiteral("rtsp://%1:%2@").arg(account.username, account.password));
        const auto r = oztest::runCommand(QStringLiteral("ffprobe"),
                                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-rtsp_transport"),
                                           QStringLiteral("tcp"), QStringLiteral("-show_entries"),
                                           QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
                                           QStringLiteral("csv=p=0"), url},
                                          std::chrono::seconds(20));
        return {QString::fromUtf8(r.out).trimmed(), QString::fromUtf8(r.err)};
    }
    QString serverFile(const char *name) const
    {
        return QString::fromUtf8(oztest::readFile(server_.file(QLatin1String(name))));
    }
    QJsonObject appFile(const char *name) const
    {
        return QJsonDocument::fromJson(oztest::readFile(appDataFolder() + '/' + QLatin1String(name))).object();
    }

    std::unique_ptr<app::ConfigService> config_;
    app::OnvifCredentials oldAccount_;
    app::ProcessManager manager_;
    app::StreamingState state_;
};

} // namespace

TEST_F(WizardDesktopTest, WizardThenSettingsPageSetTheAccountTheServerChecks)
{
    bool completed = false;
    auto *wizard = new app::SetupWizard(
        app::UserInfoService::instance(), [&completed] { completed = true; },
        [this](const QString &code) {
            app::setAppLocalizations(window_.get(), app::AppLocalizations::load(code));
            app::SettingsService::instance().setLocale(code);
        },
        nullptr, {config_.get(), server_.exeFolder()});
    showInScope(wizard, app::AppLocalizations::arabic());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));

    // Language: English, at once.
    click(wizard->languageStep()->englishTile());
    ASSERT_EQ(wizard->nextButton()->text(), QStringLiteral("Next"));
    click(wizard->nextButton());
    ASSERT_EQ(wizard->stepIndex(), 1);

    // User information: the errors stand under their boxes until filled.
    click(wizard->nextButton());
    app::UserInfoForm *info = wizard->userInfoForm();
    EXPECT_EQ(info->nameField()->error(), QStringLiteral("Name is required"));
    EXPECT_TRUE(standsUnder(info->nameField()->errorLabel(), info->nameField()->lineEdit()));
    typeInto(info->nameField(), QStringLiteral("Mona Saleh"));
    typeInto(info->companyField(), QStringLiteral("Gulf Retail"));
    typeInto(info->phoneField(), QStringLiteral("+974 (44) 123-456"));
    typeInto(info->locationField(), QStringLiteral("West Bay, Doha"));
    click(wizard->nextButton());
    ASSERT_EQ(wizard->stepIndex(), 2);

    // App settings: a password for the app and the account of our own.
    app::AppSettingsStep *account = wizard->appSettingsStep();
    ASSERT_TRUE(waitForCondition([account] { return !account->onvifUsername().isEmpty(); }));
    EXPECT_EQ(account->onvifUsername(), oldAccount_.username);
    const app::OnvifCredentials entered{QStringLiteral("nvr_viewer"), QStringLiteral("View2024pass")};
    typeInto(account->usernameField(), QStringLiteral("nvr-viewer"));
    click(wizard->nextButton());
    EXPECT_EQ(account->usernameField()->error(),
              QStringLiteral("Username can only contain letters, numbers, and underscores"));
    EXPECT_TRUE(standsUnder(account->usernameField()->errorLabel(), account->usernameField()->lineEdit()));
    typeInto(account->usernameField(), entered.username);
    typeInto(account->passwordField(), entered.password);
    click(account->protectionSwitch());
    typeInto(account->appPasswordField(), QStringLiteral("lock1"));
    typeInto(account->confirmField(), QStringLiteral("lock1"));
    click(wizard->nextButton());
    ASSERT_EQ(wizard->stepIndex(), 3);

    // Network: only loopback in the namespace, so the address is typed.
    app::NetworkStep *network = wizard->networkStep();
    ASSERT_TRUE(waitForCondition([network] { return !network->isLoading(); }));
    ASSERT_TRUE(network->isManualEntry());
    click(wizard->nextButton());
    EXPECT_EQ(network->serverErrorLabel()->text(), QStringLiteral("Please enter an IP address"));
    typeInto(network->manualField(), QStringLiteral("127.0.0.1"));
    click(wizard->nextButton());
    ASSERT_TRUE(waitForCondition([&completed] { return completed; }));

    // What was entered is in the files.
    const QJsonObject settings = appFile("settings.json");
    EXPECT_EQ(settings.value("locale").toString(), QStringLiteral("en"));
    EXPECT_TRUE(settings.value("setupWizardCompleted").toBool());
    EXPECT_TRUE(settings.value("passwordEnabled").toBool());
    const QJsonObject user = appFile("user_info.json");
    EXPECT_EQ(user.value("name").toString(), QStringLiteral("Mona Saleh"));
    EXPECT_EQ(user.value("companyName").toString(), QStringLiteral("Gulf Retail"));
    EXPECT_EQ(user.value("phoneNumber").toString(), QStringLiteral("+974 (44) 123-456"));
    EXPECT_EQ(user.value("locationAddress").toString(), QStringLiteral("West Bay, Doha"));
    for (const char *name : {"onvif.cfg", "rtsp.cfg"}) {
        EXPECT_TRUE(serverFile(name).contains(QStringLiteral("<username>nvr_viewer</username>"))) << name;
        EXPECT_TRUE(serverFile(name).contains(QStringLiteral("<password>View2024pass</password>"))) << name;
    }
    EXPECT_TRUE(serverFile("onvif.cfg").contains(QStringLiteral("<server_ip>127.0.0.1</server_ip>")));

    // The server checks that account: ONVIF gives the stream, ffprobe
    // plays it; the generated account is refused.
    ASSERT_TRUE(startStreaming()) << state_.errorMessage().toStdString();
    const QJsonObject answer = askDevice(entered);
    const QString uri = answer.value("uri").toString();
    ASSERT_TRUE(uri.startsWith(QStringLiteral("rtsp://127.0.0.1:%1/screenlive").arg(server_.rtspPort())))
        << QJsonDocument(answer).toJson().toStdString();
    EXPECT_TRUE(askDevice(oldAccount_).contains("error"));
    EXPECT_EQ(play(uri, entered).first, QStringLiteral("h264"));

    // The settings page takes a new account; after the server's next start
    // it plays with the new one and answers the old one with 401.
    auto *page = new app::SettingsPage(nullptr, server_.exeFolder(), {});
    showInScope(page, app::AppLocalizations::english());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_TRUE(waitForCondition([page] { return !page->isLoadingCredentials(); }));
    EXPECT_EQ(page->usernameField()->text(), entered.username);
    const app::OnvifCredentials changed{QStringLiteral("viewer_two"), QStringLiteral("Second2pass")};
    typeInto(page->usernameField(), QStringLiteral("vt"));
    EXPECT_EQ(page->usernameField()->error(), QStringLiteral("Username must be at least 3 characters"));
    EXPECT_TRUE(standsUnder(page->usernameField()->errorLabel(), page->usernameField()->lineEdit()));
    typeInto(page->usernameField(), changed.username);
    typeInto(page->passwordField(), changed.password);
    click(page->saveCredentialsButton());
    ASSERT_TRUE(waitForCondition([&] { return page->savedUsername() == changed.username; }));
    ASSERT_TRUE(restartStreaming()) << state_.errorMessage().toStdString();
    EXPECT_EQ(play(uri, changed).first, QStringLiteral("h264"));
    const auto refused = play(uri, entered);
    EXPECT_EQ(refused.first, QString());
    EXPECT_TRUE(refused.second.contains(QStringLiteral("401"))) << refused.second.toStdString();
}
