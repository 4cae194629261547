/*
 * Stands in for the platform behind the application's own interfaces, in memory, so that screens
 * run without a real host window or tray. Calls from the code under test end up in public fields,
 * such as counters, the listener list and the last menu, which a test reads afterwards. In the
 * other direction a test plays the host by calling the handlers that the application registered.
 * Usage events are caught by a sink that is installed for the recorder's lifetime.
 */
#pragma once
// What the screen tests share: a clock the test moves by hand
// (fake_screen_clock.h), stand-ins for the host window and the tray icon,
// and a recorder of usage events.

#include "platform/host_interfaces.h"
#include "services/analytics_sink.h"

#include "fake_screen_clock.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace screentest {

// The usage events sent while it lives, by name with their parameters.
class EventRecorder {
public:
    EventRecorder()
    {
        // The sink keeps a pointer to this recorder, so the object has to stay where it is until
        // its destructor clears the sink.
        app::setAnalyticsSink([this](const QString &name, const app::AnalyticsParameters &parameters) {
            names << name;
            params << parameters;
        });
    }
    // Leaves an empty sink, not the one that was set before, so recorders should not be nested.
    ~EventRecorder() { app::setAnalyticsSink({}); }
    int count(const QString &name) const { return int(names.count(name)); }

    // Filled in step with params: the parameters of names[i] are params[i].
    QStringList names;
    QList<app::AnalyticsParameters> params;
};

class FakeWindow : public app::WindowManager {
public:
    void ensureInitialized() override {}
    // Runs the callback before returning, not later from an event loop.
    void waitUntilReadyToShow(std::function<void()> ready) override { ready(); }
    void setTitleBarStyle(app::TitleBarStyle) override {}
    bool isFullScreen() const override { return false; }
    void setFullScreen(bool) override {}
    bool isMaximized() const override { return false; }
    void unmaximize() override {}
    bool isMinimized() const override { return minimized; }
    void restore() override { minimized = false; }
    void minimize() override
    {
        // The flag changes before the widget does, so code that reacts to the widget already sees
        // isMinimized() as true. Without a widget only the flag and the counter change.
        ++minimizes;
        minimized = true;
        if (widget)
            widget->showMinimized();
    }
    void setSize(QSize) override {}
    void center() override {}
    void setMinimumSize(QSize) override {}
    void setBackgroundColor(QColor) override {}
    void setSkipTaskbar(bool skip) override { skipTaskbar = skip; }
    void setTitle(const QString &) override {}
    void setPreventClose(bool) override {}
    void show() override
    {
        ++shows;
        minimized = false;
        if (widget)
            widget->showNormal();
    }
    void hide() override
    {
        ++hides;
        if (widget)
            widget->hide();
    }
    void focus() override {}
    // Follows the real widget and not the counters, so it stays false while no widget is set.
    bool isVisible() const override { return widget && widget->isVisible(); }
    void addListener(app::WindowEventListener *listener) override { listeners.append(listener); }
    void removeListener(app::WindowEventListener *listener) override { listeners.removeAll(listener); }

    // The top-level widget that stands for the host window.
    QPointer<QWidget> widget;
    QList<app::WindowEventListener *> listeners;
    bool skipTaskbar = true;
    bool minimized = false;
    int shows = 0;
    int hides = 0;
    int minimizes = 0;
};

class FakeTray : public app::TrayIcon {
public:
    // Set available to false beforehand to play a desktop without a tray.
    bool initialize(const QString &, const QString &, const QString &, const QString &tip, bool) override
    {
        toolTip = tip;
        return available;
    }
    bool isAvailable() const override { return available; }
    void setAvailabilityHandler(std::function<void(bool)> handler) override { availability = std::move(handler); }
    // The tray host comes or goes.
    void setAvailable(bool on)
    {
        // Stored before the handler runs, so that a handler asking isAvailable() gets the new
        // value.
        available = on;
        if (availability)
            availability(on);
    }
    void setIcon(const QString &) override {}
    void setToolTip(const QString &tip) override { toolTip = tip; }
    void setContextMenu(const QList<app::TrayMenuItem> &items) override { menu = items; }
    void popUpContextMenu() override {}
    void destroy() override {}
    void setEventHandler(std::function<void(const QString &)> handler) override { this->handler = std::move(handler); }

    // Needs setEventHandler to have been called first: an empty std::function throws when it is
    // called.
    void send(const QString &eventName) { handler(eventName); }

    QString toolTip;
    QList<app::TrayMenuItem> menu;
    std::function<void(const QString &)> handler;
    std::function<void(bool)> availability;
    bool available = true;
};

} // namespace screentest
