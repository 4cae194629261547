#pragma once
// What the screen tests share: a clock the test moves by hand, stand-ins
// for the host window and the tray icon, and a recorder of usage events.

#include "platform/host_interfaces.h"
#include "screens/screen_clock.h"
#include "services/analytics_sink.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <list>
#include <memory>

namespace screentest {

// Timers run only when the test advances the clock; each fires at its own
// due time, in order, and the posted events of the screens (deleteLater,
// queued calls) are delivered after each.
class FakeClock : public app::ScreenClock {
public:
    FakeClock() : start_(QDateTime(QDate(2024, 3, 4), QTime(12, 0))) { app::setScreenClock(this); }
    ~FakeClock() override { app::setScreenClock(nullptr); }

    void setNow(const QDateTime &now)
    {
        start_ = now;
        elapsed_ = 0;
    }
    QDateTime now() const override { return start_.addMSecs(elapsed_); }

    std::unique_ptr<app::ScreenTimer> start(std::chrono::milliseconds interval, bool repeat, QObject *context,
                                            std::function<void()> fire) override
    {
        auto entry = std::make_shared<Entry>();
        entry->due = elapsed_ + interval.count();
        entry->interval = interval.count();
        entry->repeat = repeat;
        entry->context = context;
        entry->hasContext = context != nullptr;
        entry->fire = std::move(fire);
        entries_.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    void advance(std::chrono::milliseconds span)
    {
        const qint64 target = elapsed_ + span.count();
        for (;;) {
            std::shared_ptr<Entry> next;
            for (const auto &e : entries_)
                if (e->alive && e->due <= target && (!next || e->due < next->due))
                    next = e;
            if (!next)
                break;
            elapsed_ = next->due;
            if (next->hasContext && !next->context) {
                next->alive = false;
                continue;
            }
            if (next->repeat)
                next->due += qMax<qint64>(1, next->interval);
            else
                next->alive = false;
            auto fire = next->fire;   // the handle may go inside
            fire();
            settle();
        }
        elapsed_ = target;
        entries_.remove_if([](const std::shared_ptr<Entry> &e) { return !e->alive; });
        settle();
    }

    // Posted events, deferred deletes included.
    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Timers still waiting.
    int pending() const
    {
        int n = 0;
        for (const auto &e : entries_)
            n += e->alive && (!e->hasContext || e->context);
        return n;
    }

private:
    struct Entry {
        qint64 due = 0;
        qint64 interval = 0;
        bool repeat = false;
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void()> fire;
        bool alive = true;
    };
    class Handle : public app::ScreenTimer {
    public:
        explicit Handle(std::weak_ptr<Entry> entry) : entry_(std::move(entry)) {}
        ~Handle() override
        {
            if (auto e = entry_.lock())
                e->alive = false;
        }

    private:
        std::weak_ptr<Entry> entry_;
    };

    QDateTime start_;
    qint64 elapsed_ = 0;
    std::list<std::shared_ptr<Entry>> entries_;
};

// The usage events sent while it lives, by name with their parameters.
class EventRecorder {
public:
    EventRecorder()
    {
        app::setAnalyticsSink([this](const QString &name, const app::AnalyticsParameters &parameters) {
            names << name;
            params << parameters;
        });
    }
    ~EventRecorder() { app::setAnalyticsSink({}); }
    int count(const QString &name) const { return int(names.count(name)); }

    QStringList names;
    QList<app::AnalyticsParameters> params;
};

class FakeWindow : public app::WindowManager {
public:
    void ensureInitialized() override {}
    void waitUntilReadyToShow(std::function<void()> ready) override { ready(); }
    void setTitleBarStyle(app::TitleBarStyle) override {}
    bool isFullScreen() const override { return false; }
    void setFullScreen(bool) override {}
    bool isMaximized() const override { return false; }
    void unmaximize() override {}
    bool isMinimized() const override { return false; }
    void restore() override {}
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
        if (widget)
            widget->show();
    }
    void hide() override
    {
        ++hides;
        if (widget)
            widget->hide();
    }
    void focus() override {}
    bool isVisible() const override { return widget && widget->isVisible(); }
    void addListener(app::WindowEventListener *listener) override { listeners.append(listener); }
    void removeListener(app::WindowEventListener *listener) override { listeners.removeAll(listener); }

    // The top-level widget that stands for the host window.
    QPointer<QWidget> widget;
    QList<app::WindowEventListener *> listeners;
    bool skipTaskbar = true;
    int shows = 0;
    int hides = 0;
};

class FakeTray : public app::TrayIcon {
public:
    bool initialize(const QString &, const QString &, const QString &, const QString &tip, bool) override
    {
        toolTip = tip;
        return true;
    }
    void setIcon(const QString &) override {}
    void setToolTip(const QString &tip) override { toolTip = tip; }
    void setContextMenu(const QList<app::TrayMenuItem> &items) override { menu = items; }
    void popUpContextMenu() override {}
    void destroy() override {}
    void setEventHandler(std::function<void(const QString &)> handler) override { this->handler = std::move(handler); }

    void send(const QString &eventName) { handler(eventName); }

    QString toolTip;
    QList<app::TrayMenuItem> menu;
    std::function<void(const QString &)> handler;
};

} // namespace screentest
