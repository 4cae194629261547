/*
 * Holds the locked or unlocked flag in memory and announces its transitions through a queued
 * signal. The flag changes first, so a slot may find that isUnlocked() has already moved past the
 * value it was sent.
 */
#include "services/session_lock_state.h"

#include "services/app_wide.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace app {

SessionLockState &SessionLockState::instance()
{
    return appWideInstance<SessionLockState>();
}

SessionLockState::SessionLockState(QObject *parent) : QObject(parent) {}

void SessionLockState::initialize()
{
    if (initialized_)
        return;
    initialized_ = true;
    unlocked_ = false;
}

void SessionLockState::publish(bool unlocked)
{
    QMetaObject::invokeMethod(this, [this, unlocked] { emit unlockedChanged(unlocked); },
                              Qt::QueuedConnection);
}

void SessionLockState::markSessionUnlocked()
{
    // A repeated unlock returns here, so listeners get no second signal.
    if (unlocked_)
        return;
    unlocked_ = true;
    publish(true);
}

void SessionLockState::endUnlockedSession()
{
    if (!unlocked_)
        return;
    unlocked_ = false;
    publish(false);
}

} // namespace app
