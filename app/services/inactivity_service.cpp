/*
 * Keeps a single one-shot timer in step with three flags: armed, fired and suspended. Starting,
 * activity and resuming go through restartInactivityTimer(), which replaces the timer or, while
 * suspended, drops it. Expiry only runs the callback; the time-out counts as accepted once
 * markInactivityFired() is called.
 */
#include "services/inactivity_service.h"

#include "services/app_wide.h"
#include "services/screen_clock.h"

namespace app {

InactivityService &InactivityService::instance()
{
    return appWideInstance<InactivityService>();
}

InactivityService::InactivityService(QObject *parent) : QObject(parent) {}

InactivityService::~InactivityService() = default;

void InactivityService::startInactivityTimer()
{
    armed_ = true;
    fired_ = false;
    restartInactivityTimer();
}

void InactivityService::restartInactivityTimer()
{
    if (suspended_) {
        timer_.reset();
        return;
    }
    timer_ = screenClock().start(kTimeout, false, this, [this] { onExpired(); });
}

void InactivityService::onExpired()
{
    // Cleared before the callback runs, so a timer that the callback starts is kept.
    timer_.reset();
    // A stop or a fired countdown may have overtaken this time-out.
    if (armed_ && !fired_ && onTimeout_)
        onTimeout_();
}

void InactivityService::onUserActivity()
{
    if (armed_ && !fired_)
        restartInactivityTimer();
}

void InactivityService::markInactivityFired()
{
    fired_ = true;
    timer_.reset();
}

void InactivityService::resumeInactivityTimer()
{
    fired_ = false;
    if (armed_)
        restartInactivityTimer();
}

void InactivityService::stopInactivityTimer()
{
    armed_ = false;
    fired_ = false;
    timer_.reset();
}

void InactivityService::setSuspended(bool suspended)
{
    // A repeated call must not pass: a second "false" would give a running period a fresh 35
    // seconds.
    if (suspended == suspended_)
        return;
    suspended_ = suspended;
    if (suspended_)
        timer_.reset();
    else if (armed_ && !fired_)
        restartInactivityTimer();
}

void InactivityService::dispose()
{
    stopInactivityTimer();
    onTimeout_ = nullptr;
}

} // namespace app
