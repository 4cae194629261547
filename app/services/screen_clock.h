#pragma once
// The time source of the inactivity watch and the screens: the current
// local time and the timers of the inactivity watch, the countdown, info
// bars and delayed steps. The system clock runs them on Qt timers; tests
// install a clock of their own and move it forward by hand.

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace app {

// A running timer; destroying it cancels it.
class ScreenTimer {
public:
    virtual ~ScreenTimer() = default;
};

class ScreenClock {
public:
    virtual ~ScreenClock() = default;
    virtual QDateTime now() const = 0;
    // Runs `fire` once after `interval`, or every `interval` when `repeat`,
    // until the handle is destroyed or `context` is gone.
    virtual std::unique_ptr<ScreenTimer> start(std::chrono::milliseconds interval, bool repeat, QObject *context,
                                               std::function<void()> fire) = 0;
};

// The installed clock; the system clock unless a test installed another.
ScreenClock &screenClock();
// nullptr puts the system clock back.
void setScreenClock(ScreenClock *clock);

// A one-shot step that needs no handle: runs `fire` after `interval` as
// long as `context` lives.
void runLater(std::chrono::milliseconds interval, QObject *context, std::function<void()> fire);

} // namespace app
