/*
 * Translates the module's window requests into calls on the one HostWindow it borrows. Queries
 * read the window's present state; only the taskbar choice is stored here, because mapping the
 * window loses it, and show() and minimize() must set it again afterwards.
 */
#pragma once
// The window manager the module drives: options, show, hide, focus, the
// taskbar button and the interception of the close button.

#include "platform/host_interfaces.h"

class HostWindow;

class ShellWindowManager : public app::WindowManager {
public:
    explicit ShellWindowManager(HostWindow &window);

    void ensureInitialized() override {}
    // The callback is queued with a zero timer, so it runs from the event loop and not inside this
    // call.
    void waitUntilReadyToShow(std::function<void()> ready) override;
    void setTitleBarStyle(app::TitleBarStyle style) override;
    bool isFullScreen() const override;
    void setFullScreen(bool on) override;
    bool isMaximized() const override;
    void unmaximize() override;
    bool isMinimized() const override;
    void restore() override;
    void minimize() override;
    void setSize(QSize logicalSize) override;
    void center() override;
    void setMinimumSize(QSize logicalSize) override;
    // A fully transparent colour is replaced by the application palette's window colour.
    void setBackgroundColor(QColor color) override;
    void setSkipTaskbar(bool skip) override;
    void setTitle(const QString &title) override;
    void setPreventClose(bool prevent) override;
    void show() override;
    void hide() override;
    void focus() override;
    bool isVisible() const override;
    void addListener(app::WindowEventListener *listener) override;
    void removeListener(app::WindowEventListener *listener) override;

private:
    HostWindow &window_;
    bool skipTaskbar_ = false;
};
