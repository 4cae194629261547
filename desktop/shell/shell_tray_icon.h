#pragma once
// The system-tray icon over QSystemTrayIcon. Its events reach the module by
// name: "click", "right-click" and "double-click".

#include "platform/host_interfaces.h"

#include <QObject>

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

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> menu_;
    std::function<void(const QString &)> handler_;
};
