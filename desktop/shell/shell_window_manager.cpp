#include "shell/shell_window_manager.h"

#include "shell/host_window.h"
#include "shell/x11_window_state.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

ShellWindowManager::ShellWindowManager(HostWindow &window) : window_(window) {}

void ShellWindowManager::waitUntilReadyToShow(std::function<void()> ready)
{
    // The native window exists before the module runs; what is left is to
    // let the entry return first.
    QTimer::singleShot(0, &window_, std::move(ready));
}

void ShellWindowManager::setTitleBarStyle(app::TitleBarStyle style)
{
    const bool frameless = style == app::TitleBarStyle::hidden;
    if (window_.windowFlags().testFlag(Qt::FramelessWindowHint) != frameless)
        window_.setWindowFlag(Qt::FramelessWindowHint, frameless);
}

bool ShellWindowManager::isFullScreen() const
{
    return window_.isFullScreen();
}

void ShellWindowManager::setFullScreen(bool on)
{
    window_.setWindowState(on ? (window_.windowState() | Qt::WindowFullScreen)
                              : (window_.windowState() & ~Qt::WindowFullScreen));
}

bool ShellWindowManager::isMaximized() const
{
    return window_.isMaximized();
}

void ShellWindowManager::unmaximize()
{
    window_.setWindowState(window_.windowState() & ~Qt::WindowMaximized);
}

bool ShellWindowManager::isMinimized() const
{
    return window_.isMinimized();
}

void ShellWindowManager::restore()
{
    window_.setWindowState(window_.windowState() & ~Qt::WindowMinimized);
}

void ShellWindowManager::minimize()
{
    // A hidden window is mapped iconified; a shown one is iconified by the
    // window manager. Qt gives the iconic state up when it must bring the
    // native window to the widget's size as it maps it (it sets the window
    // state again, as normal, on the way): the sizes are made equal first.
    if (!window_.isVisible() && window_.windowHandle()) {
        if (!window_.testAttribute(Qt::WA_Resized))
            window_.adjustSize();
        window_.windowHandle()->setGeometry(window_.geometry());
    }
    window_.showMinimized();
    setX11SkipTaskbar(window_.windowHandle(), skipTaskbar_);
}

void ShellWindowManager::setSize(QSize logicalSize)
{
    window_.resize(logicalSize);
}

void ShellWindowManager::center()
{
    QScreen *screen = window_.screen() ? window_.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window_.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window_.move(frame.topLeft());
}

void ShellWindowManager::setMinimumSize(QSize logicalSize)
{
    window_.setMinimumSize(logicalSize);
}

void ShellWindowManager::setBackgroundColor(QColor color)
{
    // A transparent background means "the content paints everything"; a
    // window without a compositor would show black, so it keeps the
    // palette's colour behind the content instead.
    QPalette palette = window_.palette();
    palette.setColor(QPalette::Window, color.alpha() == 0 ? QApplication::palette().color(QPalette::Window) : color);
    window_.setPalette(palette);
}

void ShellWindowManager::setSkipTaskbar(bool skip)
{
    skipTaskbar_ = skip;
    setX11SkipTaskbar(window_.windowHandle(), skip);
}

void ShellWindowManager::setTitle(const QString &title)
{
    window_.setWindowTitle(title);
}

void ShellWindowManager::setPreventClose(bool prevent)
{
    window_.setPreventClose(prevent);
}

void ShellWindowManager::show()
{
    if (window_.isMinimized())
        window_.setWindowState(window_.windowState() & ~Qt::WindowMinimized);
    window_.show();
    // Mapping the window resets its state with the window manager.
    setX11SkipTaskbar(window_.windowHandle(), skipTaskbar_);
}

void ShellWindowManager::hide()
{
    window_.hide();
}

void ShellWindowManager::focus()
{
    window_.raise();
    window_.activateWindow();
}

bool ShellWindowManager::isVisible() const
{
    return window_.isVisible();
}

void ShellWindowManager::addListener(app::WindowEventListener *listener)
{
    window_.addListener(listener);
}

void ShellWindowManager::removeListener(app::WindowEventListener *listener)
{
    window_.removeListener(listener);
}
