/*
 * Shows the tray icon and turns its activations into named events for one handler. initialize()
 * makes the icon and starts a timer, whose ticks compare the tray host's presence with the last
 * known answer and report a change. The context menu is not attached to the icon: it opens through
 * popUpContextMenu(). destroy() drops icon and menu but keeps both handlers for a later
 * initialize().
 */
#include "shell/shell_tray_icon.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

ShellTrayIcon::ShellTrayIcon()
{
    connect(&watch_, &QTimer::timeout, this, &ShellTrayIcon::checkAvailability);
}

ShellTrayIcon::~ShellTrayIcon() = default;

bool ShellTrayIcon::initialize(const QString &id, const QString &title, const QString &iconPath,
                               const QString &toolTip, bool)
{
    // A repeated call reuses the icon, so the signal is connected once and an activation is not
    // reported twice.
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>();
        connect(icon_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (!handler_)
                        return;
                    switch (reason) {
                    case QSystemTrayIcon::Trigger: handler_(QStringLiteral("click")); break;
                    case QSystemTrayIcon::DoubleClick: handler_(QStringLiteral("double-click")); break;
                    case QSystemTrayIcon::Context: handler_(QStringLiteral("right-click")); break;
                    default: break;
                    }
                });
    }
    icon_->setObjectName(id.isEmpty() ? title : id);
    icon_->setIcon(QIcon(iconPath));
    icon_->setToolTip(toolTip);
    icon_->show();
    // Set before the watch starts, so the first tick reports only a change from the value returned
    // here.
    available_ = QSystemTrayIcon::isSystemTrayAvailable();
    watch_.start(kWatchIntervalMs);
    return available_;
}

bool ShellTrayIcon::isAvailable() const
{
    return available_;
}

void ShellTrayIcon::setAvailabilityHandler(std::function<void(bool)> handler)
{
    availabilityHandler_ = std::move(handler);
}

void ShellTrayIcon::checkAvailability()
{
    const bool now = QSystemTrayIcon::isSystemTrayAvailable();
    if (now == available_)
        return;
    // Stored before the handler runs, so isAvailable() already agrees with the value passed to it.
    available_ = now;
    // Shown again, the icon docks in the new host.
    if (now && icon_) {
        icon_->hide();
        icon_->show();
    }
    if (availabilityHandler_)
        availabilityHandler_(now);
}

void ShellTrayIcon::setIcon(const QString &iconPath)
{
    if (icon_)
        icon_->setIcon(QIcon(iconPath));
}

void ShellTrayIcon::setToolTip(const QString &toolTip)
{
    if (icon_)
        icon_->setToolTip(toolTip);
}

void ShellTrayIcon::setContextMenu(const QList<app::TrayMenuItem> &items)
{
    auto menu = std::make_unique<QMenu>();
    for (const app::TrayMenuItem &item : items) {
        QAction *action = menu->addAction(item.label);
        action->setEnabled(item.enabled);
        // The callback is copied into the lambda, which outlives this call. An entry without one
        // is not connected, since calling an empty std::function throws.
        if (item.action)
            connect(action, &QAction::triggered, this, [fn = item.action] { fn(); });
    }
    menu_ = std::move(menu);
}

void ShellTrayIcon::popUpContextMenu()
{
    if (menu_)
        menu_->popup(QCursor::pos());
}

void ShellTrayIcon::destroy()
{
    watch_.stop();
    if (icon_)
        icon_->hide();
    icon_.reset();
    menu_.reset();
}

void ShellTrayIcon::setEventHandler(std::function<void(const QString &)> handler)
{
    handler_ = std::move(handler);
}
