/*
 * Bundles what the module may use of the shell into one object. The accessors hand out references
 * to members of ShellHost, so those references last only as long as the host does. The setters
 * pass their argument on to the window, the application or the handover.
 */
#pragma once
// What the shell hands to the module: the window manager over the host
// window, the tray icon, the URL launcher and display information.

#include "platform/host_interfaces.h"
#include "shell/shell_tray_icon.h"
#include "shell/shell_window_manager.h"

class HostWindow;
class InstanceHandover;
class ShellApplication;

class ShellUrlLauncher : public app::UrlLauncher {
public:
    bool launchUrl(const QUrl &url) override;
};

class ShellDisplayInfo : public app::DisplayInfo {
public:
    QList<app::DisplayDescription> displays() const override;
    app::DisplayDescription primaryDisplay() const override;
};

class ShellHost : public app::AppHost {
public:
    ShellHost(HostWindow &window, ShellApplication &application, InstanceHandover &handover, QStringList arguments);

    QStringList arguments() const override { return arguments_; }
    app::WindowManager &windowManager() override { return windowManager_; }
    app::TrayIcon &trayIcon() override { return trayIcon_; }
    app::UrlLauncher &urlLauncher() override { return urlLauncher_; }
    app::DisplayInfo &displayInfo() override { return displayInfo_; }
    void setContentView(QWidget *view) override;
    void setUncaughtErrorHandler(
        std::function<void(QObject *receiver, std::exception_ptr error)> handler) override;
    void setActivationHandler(std::function<void()> activate) override;

private:
    // Borrowed, not owned: the window, the application and the handover must outlive the host.
    HostWindow &window_;
    ShellApplication &application_;
    InstanceHandover &handover_;
    QStringList arguments_;
    // Built over the same window as window_, so its calls act on the window that carries the
    // content view.
    ShellWindowManager windowManager_;
    ShellTrayIcon trayIcon_;
    ShellUrlLauncher urlLauncher_;
    ShellDisplayInfo displayInfo_;
};
