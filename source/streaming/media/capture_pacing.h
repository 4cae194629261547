#pragma once
// The pacing thread shared by the screen, window and video-device captures:
// it calls the object's capture() at the object's frame rate, catching up
// at once when a grab took longer than its share of time, and ends when
// the object stops running or has lost its source.

#include "streaming/media/capture_table.h"

#include <atomic>
#include <cstdint>

// What the pacing thread needs of a capture object.
class CPacedCapture : public CCaptureLost {
public:
    virtual ~CPacedCapture() = default;
    // Grabs and encodes one picture; nonzero when a frame was accepted.
    virtual int capture() = 0;
    // The source went away for good: say so (once) and retire the object
    // from its table. Called once, from the capture's own thread.
    virtual void sourceLost() {}

    std::atomic<int> m_bRunning{0};
    double m_fFramerate = 15.0;
};

// Credit bookkeeping of the pacing loop, kept apart so its arithmetic can
// be checked without a clock.
struct CAPTURE_PACING {
    int64_t credit_us;   // time left of the frame budget
    int64_t last_ms;     // tick of the last successful capture, 0 none
};

// Interval of one frame in microseconds (25 fps: 40000).
int64_t capture_interval_us(double framerate);

// After a successful capture at tick now_ms: returns 0 when the next capture
// is to start at once (behind schedule), else the sleep in milliseconds.
int64_t capture_pacing_step(CAPTURE_PACING *p, int64_t interval_us, int64_t now_ms);

// Thread body; returns when the object's running flag drops.
void capture_pacing_thread(CPacedCapture *obj);
