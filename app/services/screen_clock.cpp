/*
 * Supplies the current time and Qt timers through one replaceable clock. screenClock() reads the
 * installed pointer at each call and falls back to a built-in clock, so setScreenClock() affects
 * timers started afterwards, while running ones stay with the clock that made them. The pointer is
 * only borrowed: an installed clock must live until another pointer replaces it.
 */
#include "services/screen_clock.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace app {

namespace {

// The QTimer goes through deleteLater: a handle may be dropped from inside
// its own timer's signal.
class QtScreenTimer : public ScreenTimer {
public:
    QtScreenTimer(std::chrono::milliseconds interval, bool repeat, QObject *context, std::function<void()> fire)
        : timer_(new QTimer)
    {
        timer_->setSingleShot(!repeat);
        timer_->setTimerType(Qt::PreciseTimer);
        // Without a context the timer is its own receiver; with one, destroying the context cuts
        // the connection.
        QObject::connect(timer_, &QTimer::timeout, context ? context : timer_, std::move(fire));
        timer_->start(interval);
    }
    ~QtScreenTimer() override
    {
        timer_->stop();
        timer_->deleteLater();
    }

private:
    QTimer *timer_;
};

class SystemScreenClock : public ScreenClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    std::unique_ptr<ScreenTimer> start(std::chrono::milliseconds interval, bool repeat, QObject *context,
                                       std::function<void()> fire) override
    {
        return std::make_unique<QtScreenTimer>(interval, repeat, context, std::move(fire));
    }
};

ScreenClock *&installedClock()
{
    static ScreenClock *clock = nullptr;
    return clock;
}

// Keeps a handle-less timer alive as a child of its context.
class TimerHolder : public QObject {
public:
    using QObject::QObject;
    std::unique_ptr<ScreenTimer> timer;
};

} // namespace

ScreenClock &screenClock()
{
    static SystemScreenClock system;
    ScreenClock *clock = installedClock();
    return clock ? *clock : system;
}

void setScreenClock(ScreenClock *clock)
{
    installedClock() = clock;
}

void runLater(std::chrono::milliseconds interval, QObject *context, std::function<void()> fire)
{
    auto *holder = new TimerHolder(context);
    QPointer<TimerHolder> guard(holder);
    // The holder is both owner and context of the timer, so deleting the outer context ends all
    // three.
    holder->timer = screenClock().start(interval, false, holder, [guard, fire = std::move(fire)] {
        if (!guard)
            return;
        // Scheduled before fire(), which may itself destroy the context and the holder with it.
        guard->deleteLater();
        fire();
    });
}

} // namespace app
