/*
 * Gives screen tests a controlled surrounding: shell scripts that take the place of system tools,
 * a private configuration folder, and app services whose analytics go to a local server. The
 * services are built once per program and reused, so SetUp() resets their stored state and notes
 * where the current test's events begin. A test writes tool files to steer the scripts, shows a
 * screen with showInScope(), and then reads back tool calls, events and info bars. TearDown()
 * removes the widgets and restores the environment for the next test.
 */
#include "screen_test_env.h"

#include "desktop_test.h"

#include "screens/form_field.h"
#include "screens/info_bar.h"
#include "services/analytics_service.h"
#include "services/password_service.h"
#include "services/settings_service.h"
#include "services/user_info_service.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <QLineEdit>
#include <QTest>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace oztest {

namespace {

// Every stand-in logs its arguments and answers from the folder's files.
const char kFakeIp[] = R"SH(#!/bin/sh
d="$FAKE_TOOLS_DIR"
case "$*" in
"-j link show") cat "$d/links" 2>/dev/null || echo "[]" ;;
"-j -4 addr show dev "*) cat "$d/addr_$6" 2>/dev/null || echo "[]" ;;
"-j -4 route show default dev "*) cat "$d/route_$7" 2>/dev/null || echo "[]" ;;
*) exit 1 ;;
esac
)SH";

// The call is logged before it is judged, so refused calls show up in nmcli_calls too. A file
// named nmcli_denied makes "connection modify" fail with exit code 1.
const char kFakeNmcli[] = R"SH(#!/bin/sh
d="$FAKE_TOOLS_DIR"
echo "$*" >> "$d/nmcli_calls"
case "$*" in
"-t -f IP4.DNS device show "*) cat "$d/dns_$6" 2>/dev/null ;;
"-t -f GENERAL.CONNECTION device show "*) echo "GENERAL.CONNECTION:Wired connection 1" ;;
"connection modify "*) [ -f "$d/nmcli_denied" ] && { echo "Error: Insufficient privileges." >&2; exit 1; }; exit 0 ;;
"device reapply "*) exit 0 ;;
*) exit 1 ;;
esac
)SH";

// The state file carries over between calls: after "start" it holds "active", which the next
// "show" reports, and without the file the answer is "inactive". With start_denied present,
// "start" exits with 4 and leaves the state as it was.
const char kFakeSystemctl[] = R"SH(#!/bin/sh
d="$FAKE_TOOLS_DIR"
echo "$2" >> "$d/systemctl_calls"
case "$2" in
show) echo "LoadState=loaded"; echo "ActiveState=$(cat "$d/state" 2>/dev/null || echo inactive)" ;;
start) [ -f "$d/start_denied" ] && { echo "Access denied" >&2; exit 4; }; echo active > "$d/state" ;;
stop) echo inactive > "$d/state" ;;
esac
)SH";

// The services' folder, removed when the program ends (the services, the
// application's children, are gone by then).
QTemporaryDir &servicesFolder()
{
    static QTemporaryDir folder;
    return folder;
}

// Members are initialized in the order they are declared: the path needs the folder, and the
// collector must be listening before the constructor body asks for its address.
struct SharedServices {
    QTemporaryDir &folder = servicesFolder();
    // As deep as a user's own data folder, so that screens show a path of
    // a real length.
    const QString path =
        folder.path() + QStringLiteral("/home/test.user/.local/share/com.quorvale/Quorvale Sentrim/Quorvale/Tavrix");
    LocalHttpServer collector;
    SharedServices()
    {
        QDir().mkpath(path);
        app::SettingsService::instance().initialize(path);
        app::PasswordService::instance().initialize(path, path);
        app::UserInfoService::instance().initialize(path);
        // Set before analytics starts, so that its first event already gets a 204 instead of the
        // default 404.
        collector.setFallback([](const HttpRequest &) { return HttpResponse{204, "text/plain", {}}; });
        app::AnalyticsService::instance().initialize(
            {collector.baseUrl(), QStringLiteral("G-SCREENS"), QStringLiteral("secret")});
    }
};

// Kept to the program's end without being destroyed: its server must not
// outlive the application object's teardown order. Its folder is not its
// own, so that the folder still goes.
SharedServices &shared()
{
    static SharedServices *services = new SharedServices;
    return *services;
}

} // namespace

QString ScreenTest::appDataFolder()
{
    return shared().path;
}

void ScreenTest::SetUp()
{
    SharedServices &s = shared();
    // Each test gets its scripts written anew. writeFile() doesn't make them executable, and
    // without that permission the PATH search would pass them over.
    for (const auto &[name, script] : {std::pair{"ip", kFakeIp}, {"nmcli", kFakeNmcli}, {"systemctl", kFakeSystemctl}}) {
        const QString path = tools_.path() + '/' + QLatin1String(name);
        writeFile(path, script);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    oldPath_ = qgetenv("PATH");
    // The scripts' folder goes in front, so they win over the real tools. The old entries stay
    // because the scripts themselves need cat.
    qputenv("PATH", tools_.path().toLocal8Bit() + ':' + oldPath_);
    qputenv("FAKE_TOOLS_DIR", tools_.path().toLocal8Bit());
    oldConfigHome_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", configHome_.path().toLocal8Bit());
    // The services outlive the test, so whatever an earlier one stored is put back to defaults
    // here.
    app::SettingsService::instance().updateSettings(app::AppSettings{});
    app::PasswordService::instance().clearPassword();
    QFile::remove(s.path + QStringLiteral("/user_info.json"));
    // Events of the test before may still be on their way: count from the
    // moment none has come for a while (the first test: after the launch
    // event).
    s.collector.waitForRequests(1, 2000);
    // Ends after ten passes of 20 ms, about 200 ms, counted from the last change. The -1 makes the
    // first pass count as a change, and any new request starts the count again.
    for (int quiet = 0, seen = -1; quiet < 10; ++quiet) {
        const int now = (int)s.collector.requests().size();
        if (now != seen)
            quiet = 0;
        seen = now;
        QTest::qWait(20);
    }
    // The collector's list is never emptied; events() skips everything before this index.
    firstEvent_ = s.collector.requests().size();
}

void ScreenTest::TearDown()
{
    // The window goes first, while the scripts are still on PATH, in case a closing screen calls a
    // tool.
    window_.reset();
    // The direction is application-wide, so a right-to-left test would otherwise affect the next
    // one.
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    // A test skipped in its SetUp changed nothing.
    if (!oldPath_.isEmpty()) {
        qputenv("XDG_CONFIG_HOME", oldConfigHome_);
        qputenv("PATH", oldPath_);
    }
    for (QWidget *w : QApplication::topLevelWidgets())
        w->deleteLater();
    QCoreApplication::processEvents();
}

QString withoutBidiMarks(QString text)
{
    // These are Unicode's invisible direction marks and isolates. Removing them lets a test
    // compare only the characters a reader sees.
    for (const QChar mark : {QChar(0x200E), QChar(0x200F), QChar(0x2066), QChar(0x2067), QChar(0x2068), QChar(0x2069)})
        text.remove(mark);
    return text;
}

QWidget *ScreenTest::showInScope(QWidget *screen, const app::AppLocalizations &language)
{
    // Replacing the window also destroys the previous one together with the screen inside it.
    window_ = std::make_unique<QWidget>();
    app::setAppLocalizations(window_.get(), language);
    // As the root view does: dialogs and painters take the direction too.
    QGuiApplication::setLayoutDirection(language.layoutDirection());
    auto *layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the window the screen's parent, so the caller must not delete the screen.
    layout->addWidget(screen);
    window_->resize(977, 700);
    window_->show();
    QCoreApplication::processEvents();
    return window_.get();
}

void ScreenTest::setToolFile(const QString &name, const QByteArray &content)
{
    writeFile(tools_.path() + '/' + name, content);
}

QStringList ScreenTest::toolCalls(const QString &log) const
{
    // One entry per logged line, oldest first; a tool that was never called has no log and gives
    // an empty list.
    return QString::fromUtf8(readFile(tools_.path() + '/' + log)).split('\n', Qt::SkipEmptyParts);
}

void ScreenTest::useTwoAdapters()
{
    // The loopback link is there to be left out of the two. Only eth0 gets address, route and DNS
    // files, so for wlan0 the ip script answers "[]" and the DNS query prints nothing.
    setToolFile(QStringLiteral("links"), R"([{"ifname":"lo","link_type":"loopback"},{"ifname":"eth0","link_type":"ether"},)"
                                         R"({"ifname":"wlan0","link_type":"ether"}])");
    setToolFile(QStringLiteral("addr_eth0"),
                R"([{"ifname":"eth0","addr_info":[{"family":"inet","local":"192.0.2.10","prefixlen":24,"dynamic":true}]}])");
    setToolFile(QStringLiteral("route_eth0"), R"([{"dst":"default","gateway":"192.0.2.1"}])");
    setToolFile(QStringLiteral("dns_eth0"), "IP4.DNS[1]:198.51.100.53\n");
}

QList<QJsonObject> ScreenTest::events() const
{
    QList<QJsonObject> list;
    const QList<HttpRequest> &requests = shared().collector.requests();
    // Parsed again on each call, so the result includes requests that came since. One body may
    // hold several events, and a body that isn't JSON adds none.
    for (int i = firstEvent_; i < requests.size(); ++i) {
        const QJsonArray events = QJsonDocument::fromJson(requests[i].body).object().value("events").toArray();
        for (const QJsonValue &e : events)
            list.append(e.toObject());
    }
    return list;
}

QStringList ScreenTest::eventNames() const
{
    QStringList names;
    for (const QJsonObject &e : events())
        names.append(e.value("name").toString());
    return names;
}

bool ScreenTest::waitForEvents(int n)
{
    // More than n events also satisfy this, so a test that needs an exact number has to check the
    // list itself.
    return waitForCondition([&] { return events().size() >= n; }, std::chrono::seconds(5));
}

void typeInto(app::FormField *field, const QString &text)
{
    QLineEdit *edit = field->lineEdit();
    edit->setFocus();
    edit->selectAll();
    // Clears the old text as a user would, which also completes the job when the new text is
    // empty.
    QTest::keyClick(edit, Qt::Key_Delete);
    if (text.isEmpty())
        return;
    // An input method commit can enter letters that have no key, such as Arabic ones, and still
    // counts as user editing, which setText() would not.
    QInputMethodEvent input;
    input.setCommitString(text);
    QCoreApplication::sendEvent(edit, &input);
}

QStringList infoBarTexts(QWidget *window)
{
    QStringList texts;
    for (app::InfoBar *bar : app::shownInfoBars(window))
        texts.append(bar->text().isEmpty() ? bar->title() : bar->title() + QStringLiteral(" | ") + bar->text());
    return texts;
}

} // namespace oztest
