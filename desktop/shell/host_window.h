#pragma once
// The desktop program's one top-level window. It is created hidden, with
// its geometry in logical pixels (Qt scales them by the screen's DPI), and
// carries the module's content view. Once its native window exists it loads
// the module and runs its entry; the shell itself never shows it.

#include "shell/engine_project.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace app {
class WindowEventListener;
}
class InstanceHandover;
class ShellApplication;
class ShellHost;

class HostWindow : public QWidget {
    Q_OBJECT
public:
    HostWindow(EngineProject project, ShellApplication &application, InstanceHandover &handover);
    ~HostWindow() override;

    // Creates the native window (not shown) and starts the module. False
    // when the window, the module or its entry failed.
    bool openWindow(const QString &title, QPoint origin, QSize size);
    // Leave the event loop when the window is really closed.
    void setExitOnClose(bool on) { exitOnClose_ = on; }
    // Makes `child` fill the window and take the focus.
    void attachChildView(QWidget *child);
    // With prevent on, the close button only tells the listeners.
    void setPreventClose(bool on) { preventClose_ = on; }
    void addListener(app::WindowEventListener *listener);
    void removeListener(app::WindowEventListener *listener);

    // Why openWindow failed.
    QString lastError() const { return lastError_; }

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    bool onWindowCreated();

    EngineProject project_;
    ShellApplication &application_;
    InstanceHandover &handover_;
    std::unique_ptr<ShellHost> host_;
    QPointer<QWidget> child_;
    QList<app::WindowEventListener *> listeners_;
    bool exitOnClose_ = false;
    bool preventClose_ = false;
    QString lastError_;
};
