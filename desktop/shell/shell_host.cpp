/*
 * Forwards the module's requests to the part of the shell that carries them out: content to the
 * host window, error handling to the application object, activation to the instance handover. URLs
 * and screen queries go straight to Qt, and screens are read afresh on each call.
 */
#include "shell/shell_host.h"

#include "shell/host_window.h"
#include "shell/instance_handover.h"
#include "shell/shell_application.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>

bool ShellUrlLauncher::launchUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

namespace {
app::DisplayDescription describe(const QScreen *screen)
{
    // Without a screen the default-constructed description is returned, so primaryDisplay() has a
    // result even then.
    app::DisplayDescription d;
    if (!screen)
        return d;
    d.name = screen->name();
    // Qt gives both rectangles in device-independent pixels: a width of 1920 at scale factor 2
    // covers 3840 device pixels.
    d.geometry = screen->geometry();
    d.visibleArea = screen->availableGeometry();
    d.scaleFactor = screen->devicePixelRatio();
    return d;
}
} // namespace

QList<app::DisplayDescription> ShellDisplayInfo::displays() const
{
    QList<app::DisplayDescription> list;
    for (const QScreen *screen : QGuiApplication::screens())
        list.append(describe(screen));
    return list;
}

app::DisplayDescription ShellDisplayInfo::primaryDisplay() const
{
    return describe(QGuiApplication::primaryScreen());
}

ShellHost::ShellHost(HostWindow &window, ShellApplication &application, InstanceHandover &handover,
                     QStringList arguments)
    : window_(window), application_(application), handover_(handover), arguments_(std::move(arguments)),
      windowManager_(window)
{
}

void ShellHost::setContentView(QWidget *view)
{
    window_.attachChildView(view);
}

void ShellHost::setUncaughtErrorHandler(std::function<void(QObject *, std::exception_ptr)> handler)
{
    application_.setUncaughtErrorHandler(std::move(handler));
}

void ShellHost::setActivationHandler(std::function<void()> activate)
{
    handover_.setActivationHandler(std::move(activate));
}
