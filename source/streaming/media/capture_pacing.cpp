/*
 * Runs a capture object at its frame rate by keeping a time credit: each frame adds its interval
 * and the time elapsed is taken off. What remains is slept away.
 */
#include "streaming/media/capture_pacing.h"

#include <chrono>
#include <thread>

namespace {

constexpr int kRetryMs = 10;

int64_t tick_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int64_t capture_interval_us(double framerate)
{
    if (framerate <= 0)
        return 1000000;
    return (int64_t)(1000000 / framerate);
}

int64_t capture_pacing_step(CAPTURE_PACING *p, int64_t interval_us, int64_t now_ms)
{
    if (p->last_ms != 0) {
        // At 25 fps the first capture leaves 40000; if the next ends 55 ms later, 40000 + 40000 -
        // 55000 leaves a 25 ms sleep. Under 1 ms the credit restarts at zero, so lateness is not
        // carried over.
        p->credit_us += interval_us - (now_ms - p->last_ms) * 1000;
        if (p->credit_us < 1000) {
            p->credit_us = 0;
            p->last_ms = now_ms;
            return 0;
        }
    } else {
        p->credit_us = interval_us;
    }
    p->last_ms = now_ms;
    return p->credit_us / 1000;
}

void capture_pacing_thread(CPacedCapture *obj)
{
    // Read once, so a later rate change does not reach a running thread.
    double fps = obj->m_fFramerate;
    CAPTURE_PACING pacing = {0, 0};
    // The tick starts above 0 so that "no capture yet" stays distinguishable.
    const int64_t base = tick_ms() - 1;
    while (obj->m_bRunning.load() && !obj->isLost()) {
        int64_t interval = capture_interval_us(fps);
        int64_t sleep_ms = kRetryMs;
        if (obj->capture()) {
            sleep_ms = capture_pacing_step(&pacing, interval, tick_ms() - base);
            if (sleep_ms == 0)
                continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    }
}
