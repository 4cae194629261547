#pragma once
// The inactivity watch of the main window: a one-shot timer of 35 seconds
// that the user's activity in the navigation view restarts. When it runs
// out the main shell shows the minimise countdown; from then on ("fired")
// activity no longer counts until the countdown is cancelled. The tray
// arms it whenever it opens the window and disarms it whenever the window
// goes to the tray. While the lock screen shows, nobody can be active in the
// window, so no period runs ("suspended"): an unlocked window gets a fresh
// period, never the end of one that ran behind the lock screen.
//
//   state     armed fired timer          left by
//   off       no    no    none           start: counting
//   counting  yes   no    35 s running   activity: counting anew; time-out
//                                        accepted: fired; refused: waiting;
//                                        stop: off
//   waiting   yes   no    none (refused) activity or start: counting; stop: off
//   fired     yes   yes   none           resume or start: counting; stop: off
//
// Suspension lies across the table: while suspended no timer runs whatever
// the state, and the end of it restarts the period of an armed, unfired
// service.

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace app {

class ScreenTimer;

class InactivityService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kTimeout{35};

    static InactivityService &instance();
    explicit InactivityService(QObject *parent = nullptr);
    ~InactivityService() override;

    // Run when the time-out passes while armed and not fired.
    void setOnTimeout(std::function<void()> onTimeout) { onTimeout_ = std::move(onTimeout); }

    void startInactivityTimer();
    void restartInactivityTimer();
    void onUserActivity();
    void markInactivityFired();
    void resumeInactivityTimer();
    void stopInactivityTimer();
    // The shell's end: stopped, and the callback forgotten.
    void dispose();
    // The lock screen shows (true) or has gone (false).
    void setSuspended(bool suspended);

    bool isArmed() const { return armed_; }
    bool isFired() const { return fired_; }
    bool isSuspended() const { return suspended_; }
    bool isCounting() const { return timer_ != nullptr; }

private:
    void onExpired();

    std::unique_ptr<ScreenTimer> timer_;
    bool armed_ = false;
    bool fired_ = false;
    bool suspended_ = false;
    std::function<void()> onTimeout_;
};

} // namespace app
