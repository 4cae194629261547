#pragma once
// The system-tray icon over QSystemTrayIcon. Its events reach the module by
// name: "click", "right-click" and "double-click". Whether a tray host is
// there is watched for as long as the icon exists: Qt says when one is,
// not when it comes or goes.

#include "platform/host_interfaces.h"

#include <QObject>
#include <QTimer>

#include <memory>

class QMenu;
class QSystemTrayIcon;

class ShellTrayIcon : public QObject, public app::TrayIcon {
    Q_OBJECT
public:
    ShellTrayIcon();
    ~ShellTrayIcon() override;

    bool initialize(const QString &id, const QString &title, const QString &iconPath,
                    const QString &toolTip, bool isTemplate) override;
    void setIcon(const QString &iconPath) override;
    void setToolTip(const QString &toolTip) override;
    void setContextMenu(const QList<app::TrayMenuItem> &items) override;
    void popUpContextMenu() override;
    void destroy() override;
    void setEventHandler(std::function<void(const QString &eventName)> handler) override;
    bool isAvailable() const override;
    void setAvailabilityHandler(std::function<void(bool available)> handler) override;

    // How often the tray host is looked for.
    static constexpr int kWatchIntervalMs = 1000;

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> menu_;
    void checkAvailability();

    std::function<void(const QString &)> handler_;
    std::function<void(bool)> availabilityHandler_;
    QTimer watch_;
    bool available_ = false;
};
