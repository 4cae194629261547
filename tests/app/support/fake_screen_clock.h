#pragma once
// A screen clock the test moves by hand, for the inactivity watch and the
// screens.

#include "services/screen_clock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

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

} // namespace screentest
