/*
 * Tests the start-up path against a fake host that stands in for the desktop. The check for the
 * minimized argument runs alone over a table of cases. The other test runs app_main once with a
 * host whose window writes the requests it gets into a single list. The window-ready callback is
 * stored rather than called, so the test triggers that second stage itself, after which the root
 * view must be the host's content. The list is then compared as a whole, which fixes the order of
 * the calls and not just their presence.
 */
#include "screens/app_main.h"
#include "screens/root_app.h"
#include "services/app_state.h"
#include "services/log_service.h"
#include "services/settings_service.h"

#include "desktop_test.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using app::hasMinimizedArgument;

namespace {

// Records what start-up asks of the window, in order.
class RecordingWindow : public app::WindowManager {
public:
    QStringList calls;
    // Filled by waitUntilReadyToShow and called by the test, which keeps the calls made before and
    // after the window is ready clearly apart.
    std::function<void()> ready;
    // Starts out true so that start-up has a reason to ask for unmaximize. The fake only records
    // that request, so this value stays true afterwards.
    bool maximized = true;

    void ensureInitialized() override { calls << "init"; }
    void waitUntilReadyToShow(std::function<void()> r) override
    {
        calls << "wait";
        ready = std::move(r);
    }
    void setTitleBarStyle(app::TitleBarStyle s) override
    {
        calls << (s == app::TitleBarStyle::normal ? "titleBar:normal" : "titleBar:hidden");
    }
    bool isFullScreen() const override { return false; }
    void setFullScreen(bool) override { calls << "fullScreen"; }
    bool isMaximized() const override { return maximized; }
    void unmaximize() override { calls << "unmaximize"; }
    bool isMinimized() const override { return false; }
    void restore() override { calls << "restore"; }
    void minimize() override { calls << "minimize"; }
    void setSize(QSize s) override { calls << QStringLiteral("size:%1x%2").arg(s.width()).arg(s.height()); }
    void center() override { calls << "center"; }
    void setMinimumSize(QSize s) override
    {
        calls << QStringLiteral("minimum:%1x%2").arg(s.width()).arg(s.height());
    }
    // Records the alpha value alone, so "background:0" in the expected list means a fully
    // transparent colour, whatever its red, green and blue.
    void setBackgroundColor(QColor c) override { calls << QStringLiteral("background:%1").arg(c.alpha()); }
    void setSkipTaskbar(bool skip) override { calls << (skip ? "skipTaskbar" : "taskbar"); }
    void setTitle(const QString &t) override { calls << "title:" + t; }
    void setPreventClose(bool p) override { calls << (p ? "preventClose" : "allowClose"); }
    void show() override { calls << "show"; }
    void hide() override { calls << "hide"; }
    void focus() override { calls << "focus"; }
    bool isVisible() const override { return false; }
    void addListener(app::WindowEventListener *) override {}
    void removeListener(app::WindowEventListener *) override {}
};

// Reports a tray that is available and initialises successfully, so start-up can take the path
// where the window waits in the tray. Event and availability handlers are discarded, so no tray
// event ever comes back.
class NullTray : public app::TrayIcon {
public:
    bool initialize(const QString &, const QString &, const QString &, const QString &, bool) override
    {
        return true;
    }
    bool isAvailable() const override { return true; }
    void setAvailabilityHandler(std::function<void(bool)>) override {}
    void setIcon(const QString &) override {}
    void setToolTip(const QString &) override {}
    void setContextMenu(const QList<app::TrayMenuItem> &) override {}
    void popUpContextMenu() override {}
    void destroy() override {}
    void setEventHandler(std::function<void(const QString &)>) override {}
};

class NullLauncher : public app::UrlLauncher {
public:
    bool launchUrl(const QUrl &) override { return false; }
};

class FakeHost : public app::AppHost {
public:
    QStringList args;
    RecordingWindow window;
    NullTray tray;
    NullLauncher launcher;
    // Owns the view handed to setContentView. A second view would delete the first.
    std::unique_ptr<QWidget> content;
    bool errorHandlerSet = false;

    QStringList arguments() const override { return args; }
    app::WindowManager &windowManager() override { return window; }
    app::TrayIcon &trayIcon() override { return tray; }
    app::UrlLauncher &urlLauncher() override { return launcher; }
    // There is no fake display to return a reference to, so a start-up path that asks for one ends
    // the test process at once.
    app::DisplayInfo &displayInfo() override { std::abort(); }
    void setContentView(QWidget *view) override { content.reset(view); }
    void setUncaughtErrorHandler(std::function<void(QObject *, std::exception_ptr)> h) override
    {
        // Only whether a callable handler was given is kept; the handler itself is dropped and
        // cannot be invoked from here.
        errorHandlerSet = bool(h);
    }
    void setActivationHandler(std::function<void()> h) override { activate = std::move(h); }
    std::function<void()> activate;
};

} // namespace

TEST(AppMain, MinimizedIsRecognisedOnlyAsTheExactWholeArgument)
{
    // The near misses differ in letter case, an added value, a single dash and a prefix, which
    // rules out matching by case-folding or by substring. The third case shows that position does
    // not matter.
    struct Case {
        QStringList args;
        bool minimized;
    } cases[] = {
        {{}, false},
        {{"--minimized"}, true},
        {{"--other", "--minimized"}, true},
        {{"--Minimized"}, false},
        {{"--minimized=1"}, false},
        {{"-minimized"}, false},
        {{"x--minimized"}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hasMinimizedArgument(c.args), c.minimized) << c.args.join(' ').toStdString();
}

TEST(AppMain, StartsServicesAndPreparesTheHiddenWindow)
{
    QTemporaryDir data;
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    const QByteArray oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    // Both variables must be set before app_main, because the services it starts may look up their
    // directories then. Qt takes the standard data and config locations from them on Linux, so the
    // run stays inside the temporary directory.
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (data.path() + "/config").toLocal8Bit());

    // The application-wide services keep the host for the run.
    static FakeHost host;
    // The host is static and outlives this test, so the arguments are assigned here rather than
    // passed at construction.
    host.args = {"--minimized"};
    EXPECT_EQ(app_main(&host), 0);
    EXPECT_TRUE(app::appState().startedMinimized);
    EXPECT_TRUE(host.errorHandlerSet);
    EXPECT_TRUE(app::LogService::instance().isInitialized());
    // Stops the test here if no callback was stored, since calling an empty std::function throws.
    ASSERT_TRUE(host.window.ready);
    host.window.ready();
    // Then the root view is the window's content.
    EXPECT_NE(dynamic_cast<app::RootApp *>(host.content.get()), nullptr);
    // The order is part of the check. Size and centring come after unmaximize, and the second
    // "init" comes from the root view, not from app_main's first stage.
    QStringList expected = {
        "init", "wait", "titleBar:normal", "unmaximize", "size:977x700", "center",
        "minimum:600x500", "background:0", "skipTaskbar", "title:Quorvale Sentrim",
        // the window-ready step
        "preventClose", "skipTaskbar", "hide",
        // the root view's tray
        "init"};
    // The first-run wizard is shown; otherwise the window waits in the tray.
    if (!app::SettingsService::instance().currentSettings().setupWizardCompleted)
        expected << "taskbar" << "show" << "focus";
    else
        expected << "skipTaskbar" << "hide";
    // Compares the complete list, so an extra recorded call, a repeated one or a swapped pair
    // fails just as a missing one does.
    EXPECT_EQ(host.window.calls, expected);
    // Deletes the root view now; the static host would otherwise keep the widget until the program
    // exits.
    host.content.reset();
    // The environment is shared by the whole process, so later tests need the earlier values back.
    qputenv("XDG_DATA_HOME", oldDataHome);
    qputenv("XDG_CONFIG_HOME", oldConfigHome);
}
