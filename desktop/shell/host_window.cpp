/*
 * Opens a top-level widget without showing it, loads a shared library into the process and calls
 * its entry function with a ShellHost. openWindow comes first: it settles screen and geometry,
 * forces the native window, then lets onWindowCreated start the module. After that Qt's events
 * drive the code, and event() and closeEvent() pass focus, blur, restore and prevented closes on
 * to the listeners.
 */
#include "shell/host_window.h"

#include "shell/shell_application.h"
#include "shell/shell_host.h"
#include "shell/system_theme.h"

#include "platform/host_interfaces.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLibrary>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

HostWindow::HostWindow(EngineProject project, ShellApplication &application, InstanceHandover &handover)
    : project_(std::move(project)), application_(application), handover_(handover)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

// Left to itself, ~QWidget would delete the child only after the members, host_ among them, were
// gone. child_ is a QPointer, so a child already destroyed reads as null here.
HostWindow::~HostWindow()
{
    // The module's content goes before the host it was given.
    delete child_;
    host_.reset();
}

bool HostWindow::openWindow(const QString &title, QPoint origin, QSize size)
{
    setWindowTitle(title);
    // The screen nearest to the origin decides the scale.
    QScreen *screen = QGuiApplication::screenAt(origin);
    // An origin that lies on no screen gives null.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        setScreen(screen);
    setGeometry(QRect(origin, size));
    // winId() makes the native window without mapping it.
    winId();
    if (!windowHandle()) {
        lastError_ = QStringLiteral("the host window could not be created");
        return false;
    }
    applySystemTheme();
    return onWindowCreated();
}

bool HostWindow::onWindowCreated()
{
    // Destroying the local QLibrary does not unload the library, so the module's code stays mapped
    // after this returns.
    QLibrary module(project_.modulePath);
    if (!module.load()) {
        lastError_ = QStringLiteral("cannot load the module %1: %2").arg(project_.modulePath, module.errorString());
        return false;
    }
    auto entry = reinterpret_cast<AppEntryFunction>(module.resolve(project_.entrypoint.toLatin1().constData()));
    if (!entry) {
        lastError_ = QStringLiteral("the module %1 has no entry %2").arg(project_.modulePath, project_.entrypoint);
        return false;
    }
    host_ = std::make_unique<ShellHost>(*this, application_, handover_, project_.entrypointArguments);
    if (entry(host_.get()) != 0) {
        lastError_ = QStringLiteral("the module's start-up failed");
        return false;
    }
    return true;
}

void HostWindow::attachChildView(QWidget *child)
{
    // Attaching the same child twice must not delete it; a different one replaces and destroys the
    // old.
    if (child_ && child_ != child)
        delete child_;
    child_ = child;
    layout()->addWidget(child);
    setFocusProxy(child);
    child->setFocus();
}

void HostWindow::addListener(app::WindowEventListener *listener)
{
    if (!listeners_.contains(listener))
        listeners_.append(listener);
}

void HostWindow::removeListener(app::WindowEventListener *listener)
{
    listeners_.removeAll(listener);
}

bool HostWindow::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ThemeChange:
        applySystemTheme();
        break;
    case QEvent::WindowActivate:
        // The content gets the focus unless a widget of its own has it
        // already (the lock screen's password box, a form's field).
        if (child_ && !(focusWidget() && child_->isAncestorOf(focusWidget())))
            child_->setFocus();
        // The loop runs over a copy, so a listener may add or remove entries while being called;
        // one removed midway still gets this round's call.
        for (auto *l : QList(listeners_))
            l->onWindowFocus();
        break;
    case QEvent::WindowStateChange:
        // Only leaving the minimized state counts: minimized to maximized notifies, normal to
        // maximized does not.
        if (static_cast<QWindowStateChangeEvent *>(event)->oldState().testFlag(Qt::WindowMinimized) &&
            !isMinimized()) {
            for (auto *l : QList(listeners_))
                l->onWindowRestore();
        }
        break;
    case QEvent::WindowDeactivate:
        for (auto *l : QList(listeners_))
            l->onWindowBlur();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void HostWindow::closeEvent(QCloseEvent *event)
{
    if (preventClose_) {
        event->ignore();
        for (auto *l : QList(listeners_))
            l->onWindowClose();
        return;
    }
    event->accept();
    if (exitOnClose_)
        QCoreApplication::quit();
}
