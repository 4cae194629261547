// The tray service on a real X server: the shell's tray icon (a
// QSystemTrayIcon) docked in trayer, driven with xdotool.

#include "services/process_manager.h"
#include "services/streaming_state.h"
#include "services/tray_service.h"
#include "shell/shell_tray_icon.h"

#include "server_test_env.h"

#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolTip>
#include <QUuid>
#include <QWidget>

#include <gtest/gtest.h>

using app::StreamingState;
using app::StreamingStatus;
using app::TrayIconState;
using app::TrayService;
using oztest::waitForCondition;

namespace {

// The host window as the module sees it, over a plain widget.
class TestWindow : public app::WindowManager {
public:
    TestWindow() { widget.setWindowTitle(QStringLiteral("Quorvale Sentrim")); widget.resize(300, 200); }
    void ensureInitialized() override {}
    // Runs the callback at once, inside the call, so no test has to wait for the window to become
    // ready.
    void waitUntilReadyToShow(std::function<void()> ready) override { ready(); }
    void setTitleBarStyle(app::TitleBarStyle) override {}
    bool isFullScreen() const override { return false; }
    void setFullScreen(bool) override {}
    bool isMaximized() const override { return false; }
    void unmaximize() override {}
    bool isMinimized() const override { return false; }
    void restore() override {}
    void minimize() override { widget.showMinimized(); }
    void setSize(QSize) override {}
    void center() override {}
    void setMinimumSize(QSize) override {}
    void setBackgroundColor(QColor) override {}
    void setSkipTaskbar(bool skip) override { skipTaskbar = skip; }
    void setTitle(const QString &) override {}
    void setPreventClose(bool) override {}
    // showMinimized() leaves the minimised bit in the window state, so it is cleared first;
    // otherwise the window would come back minimised.
    void show() override
    {
        widget.setWindowState(widget.windowState() & ~Qt::WindowMinimized);
        widget.show();
    }
    void hide() override { widget.hide(); }
    void focus() override { widget.activateWindow(); }
    bool isVisible() const override { return widget.isVisible(); }
    void addListener(app::WindowEventListener *) override {}
    void removeListener(app::WindowEventListener *) override {}

    QWidget widget;
    // Starts as true so that a later false proves the service itself put the window on the
    // taskbar.
    bool skipTaskbar = true;
};

// The docked icon's own window, as an X window id.
QWidget *trayIconWidget();
QString iconWindow();

// Blocks without running the event loop: the clicks and moves it sends reach this program's
// widgets only when a later wait processes events.
bool xdotool(const QStringList &arguments)
{
    return oztest::runCommand(QStringLiteral("xdotool"), arguments).exitCode == 0;
}

// Whether X shows a window of that title (as a user would see it).
bool windowShownByX(const QString &title)
{
    // The title goes into a regular expression, anchored at both ends so that a longer title
    // starting with the same text does not count. Characters special to such expressions would
    // need escaping.
    const auto r = oztest::runCommand(QStringLiteral("xdotool"),
                                      {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                       QLatin1Char('^') + title + QLatin1Char('$')});
    return r.exitCode == 0 && !r.out.trimmed().isEmpty();
}

// The docked icon's own window.
QWidget *trayIconWidget()
{
    // QSystemTrayIconSys is a private class of Qt, so it can be recognised only by its class name.
    // While no icon is docked the result is null, which the tests poll for.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (QByteArray(w->metaObject()->className()) == "QSystemTrayIconSys" && w->isVisible())
            return w;
    return nullptr;
}

QString iconWindow()
{
    QWidget *icon = trayIconWidget();
    return icon ? QString::number(icon->winId()) : QStringLiteral("0");
}

class TrayServiceTest : public testing::Test {
protected:
    // Wires the parts as the tests need them: a status change of state_ is turned into an icon
    // state and passed to the service. The service is also the connection's context, so the
    // connection ends with it.
    void SetUp() override
    {
        tray_ = std::make_unique<ShellTrayIcon>();
        service_ = std::make_unique<TrayService>(*tray_, window_);
        QObject::connect(&state_, &StreamingState::statusChanged, service_.get(),
                         [this](StreamingStatus s) { service_->updateTrayStatus(app::trayIconStateFor(s)); });
    }
    void startTrayHost()
    {
        trayer_.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                 QStringLiteral("left"), QStringLiteral("--widthtype"),
                                                 QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("32")});
        // A started process is not yet a tray: the host still has to announce itself on the X
        // server, and the second wait runs the event loop until Qt sees that.
        ASSERT_TRUE(trayer_.waitForStarted());
        ASSERT_TRUE(waitForCondition([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    }
    void TearDown() override
    {
        // The icon is taken down while its host still runs. A test may have called destroyTray()
        // already or never started trayer_, so this must also work a second time and without a
        // host.
        service_->destroyTray();
        trayer_.kill();
        trayer_.waitForFinished();
    }
    // Rests the pointer on the icon until its tooltip reads `expected`.
    bool toolTipReads(const QString &expected)
    {
        // Each round starts afresh: it hides the tooltip, moves the pointer off the icon, moves it
        // back on and compares the text. A tooltip with an old status therefore only costs another
        // round. The 12 seconds are checked between rounds, so the last one may run past them.
        return waitForCondition(
            [&] {
                QToolTip::hideText();
                waitForCondition([] { return !QToolTip::isVisible(); }, std::chrono::seconds(1));
                // The panel is 32 pixels high at the top edge, so y = 300 lies outside it and the
                // next move enters the icon anew.
                xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("300")});
                for (const char *at : {"4", "8", "10"}) {
                    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), iconWindow(), QLatin1String(at),
                             QLatin1String(at)});
                    QTest::qWait(150);
                }
                waitForCondition([] { return QToolTip::isVisible(); }, std::chrono::seconds(3));
                return QToolTip::text() == expected;
            },
            std::chrono::seconds(12));
    }

    // Members are destroyed in reverse order, so the service goes before the icon and the window
    // it was built on. Keep service_ below both.
    QProcess trayer_;
    TestWindow window_;
    std::unique_ptr<ShellTrayIcon> tray_;
    std::unique_ptr<TrayService> service_;
    StreamingState state_;
};

} // namespace

TEST_F(TrayServiceTest, IconFollowsStreamingAndItsMenuItemOpensTheWindow)
{
    startTrayHost();
    int shown = 0;
    service_->initializeTray([&] { ++shown; }, [] {});
    ASSERT_TRUE(waitForCondition([&] { return trayIconWidget() != nullptr; }));
    // Nothing signals that a window stays hidden, so the test gives a wrongly shown one half a
    // second to appear.
    QTest::qWait(500);
    EXPECT_FALSE(windowShownByX(QStringLiteral("Quorvale Sentrim")));   // only the tray shows it
    EXPECT_TRUE(toolTipReads(QStringLiteral("Quorvale Sentrim - Stopped")));

    state_.onProcessEvent({app::ProcessEventType::started, QStringLiteral("Process started"), {}, {}});
    EXPECT_EQ(service_->iconState(), TrayIconState::streaming);
    EXPECT_TRUE(toolTipReads(QStringLiteral("Quorvale Sentrim - Streaming")));
    state_.onProcessEvent({app::ProcessEventType::crashed, QStringLiteral("Process terminated unexpectedly"), {}, 137});
    EXPECT_TRUE(toolTipReads(QStringLiteral("Quorvale Sentrim - Error")));
    QToolTip::hideText();

    // A single click opens the window, as Linux desktops open a tray program.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), iconWindow(), QStringLiteral("6"),
             QStringLiteral("6"), QStringLiteral("click"), QStringLiteral("1")});
    // Asks X rather than Qt, so the window must really be mapped. The wait also runs the event
    // loop that delivers the click.
    ASSERT_TRUE(waitForCondition([&] { return windowShownByX(QStringLiteral("Quorvale Sentrim")); }));
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(window_.skipTaskbar);
    service_->hideToTray();
    ASSERT_TRUE(waitForCondition([&] { return !windowShownByX(QStringLiteral("Quorvale Sentrim")); }));
    EXPECT_TRUE(window_.skipTaskbar);

    // The right button opens the one-item menu, whose item opens it too.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), iconWindow(), QStringLiteral("6"),
             QStringLiteral("6"), QStringLiteral("click"), QStringLiteral("3")});
    // The popup opens only once the event loop has handled the click. The condition stores the
    // menu as it tests it; the cast gives null while no popup, or one that is not a menu, is
    // active.
    QMenu *menu = nullptr;
    ASSERT_TRUE(waitForCondition([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr; }));
    ASSERT_EQ(menu->actions().size(), 1);
    QAction *open = menu->actions().first();
    EXPECT_EQ(open->text(), QStringLiteral("Open Quorvale Sentrim"));
    QTest::qWait(200);
    // The item's rectangle is relative to the menu, while xdotool moves in screen coordinates. The
    // waits around the move let the menu settle and notice the pointer before the click.
    const QPoint item = menu->mapToGlobal(menu->actionGeometry(open).center());
    xdotool({QStringLiteral("mousemove"), QString::number(item.x()), QString::number(item.y())});
    QTest::qWait(200);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(waitForCondition([&] { return windowShownByX(QStringLiteral("Quorvale Sentrim")); }));
    EXPECT_EQ(shown, 2);
    EXPECT_FALSE(window_.skipTaskbar);

    // Back to the tray; a double-click opens it again.
    service_->hideToTray();
    ASSERT_TRUE(waitForCondition([&] { return !windowShownByX(QStringLiteral("Quorvale Sentrim")); }));
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), iconWindow(), QStringLiteral("6"),
             QStringLiteral("6"), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
             QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")});
    ASSERT_TRUE(waitForCondition([&] { return windowShownByX(QStringLiteral("Quorvale Sentrim")); }));
    // Only a lower bound, since the two clicks may run the callback once or more.
    EXPECT_GT(shown, 2);
}

// The tray host can go and come back while the program runs: a window
// hidden to the tray comes back minimised when the host goes, and the icon
// docks again in a new host.
TEST_F(TrayServiceTest, TrayHostThatGoesAwayBringsTheHiddenWindowBack)
{
    startTrayHost();
    service_->initializeTray({}, {});
    ASSERT_TRUE(waitForCondition([&] { return trayIconWidget() != nullptr; }));
    EXPECT_TRUE(service_->isTrayAvailable());
    service_->hideToTray();
    ASSERT_FALSE(window_.widget.isVisible());

    trayer_.kill();
    trayer_.waitForFinished();
    // Qt notices the lost host only in the event loop, which this wait runs. The checks below
    // follow without a further wait, so the window must be back by the time the service reports
    // the tray as unavailable.
    ASSERT_TRUE(waitForCondition([&] { return !service_->isTrayAvailable(); }));
    EXPECT_TRUE(window_.widget.isVisible());
    // Qt counts a minimised window as visible, so both this check and the one before it hold.
    EXPECT_TRUE(window_.widget.isMinimized());
    EXPECT_FALSE(window_.skipTaskbar);
    // Nothing to hide to now.
    service_->hideToTray();
    EXPECT_TRUE(window_.widget.isVisible());

    startTrayHost();
    // The service's view of the host and the docking of the icon are awaited separately, as the
    // second may come later.
    ASSERT_TRUE(waitForCondition([&] { return service_->isTrayAvailable(); }));
    EXPECT_TRUE(waitForCondition([&] { return trayIconWidget() != nullptr; }));
    service_->hideToTray();
    EXPECT_FALSE(window_.widget.isVisible());
}

// Without a tray host the window is on the taskbar from the start: shown,
// or minimised for the autostart entry's start.
TEST_F(TrayServiceTest, WithoutATrayHostTheWindowIsOnTheTaskbarFromTheStart)
{
    // (A tray host of an earlier test in this program has gone.)
    ASSERT_TRUE(waitForCondition([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
    service_->initializeTray({}, {});
    // The two starts in this test differ only in the second argument: false shows the window
    // normally, true minimises it.
    service_->presentAtStart(false, false);
    EXPECT_TRUE(waitForCondition([&] { return windowShownByX(QStringLiteral("Quorvale Sentrim")); }));
    EXPECT_FALSE(window_.skipTaskbar);
    service_->destroyTray();

    // A second, separate set of objects, so the window begins hidden and off the taskbar again and
    // nothing carries over from the first start.
    TestWindow autostarted;
    ShellTrayIcon icon;
    TrayService service(icon, autostarted);
    service.initializeTray({}, {});
    service.presentAtStart(false, true);
    EXPECT_TRUE(autostarted.widget.isMinimized());
    EXPECT_FALSE(autostarted.skipTaskbar);
    service.destroyTray();
}

TEST(TrayServiceText, StatesToolTipsAndTrayId)
{
    EXPECT_EQ(TrayService::toolTipFor(TrayIconState::stopped), QStringLiteral("Quorvale Sentrim - Stopped"));
    EXPECT_EQ(app::trayIconStateText(TrayIconState::error), QStringLiteral("TrayIconState.error"));
    // A text that is no UUID would parse to a null one, whose version is not Time, so this also
    // checks the format.
    const QUuid id(TrayService::newTimeBasedUuid());
    EXPECT_EQ(id.version(), QUuid::Time);
    EXPECT_EQ(id.variant(), QUuid::DCE);
    // Two calls in immediate succession must differ even when the clock has not visibly moved
    // between them.
    EXPECT_NE(TrayService::newTimeBasedUuid(), TrayService::newTimeBasedUuid());
    EXPECT_TRUE(TrayService::trayIconPath().endsWith(QStringLiteral("/data/app_assets/assets/images/app_logo_icon.ico")));
}
