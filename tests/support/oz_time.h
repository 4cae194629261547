#pragma once
// How long a test may wait. A test waits on what it observes and gives up
// at a deadline; on a loaded machine (a 2-core CI running the suite in
// parallel, or a developer's machine building beside it) everything it
// waits for takes longer, so deadlines, and keep-alives a test sets for a
// session it keeps using, are multiplied by one factor.
//
// The factor is taken once per test program, on first use: the largest of
//   - OZ_TEST_TIME_SCALE from the environment (a CI or a developer that
//     knows its machine is slow sets it; a floor, never a ceiling),
//   - the 1-minute load average per online CPU (how many runnable tasks
//     share each core lately), and
//   - the wall time over the CPU time of a busy loop that gets 15 ms of CPU
//     (how many tasks share the core this process runs on right now, which
//     also sees a run confined to a few cores by taskset or a cgroup),
// never below 1 and at most 10, then doubled in a ThreadSanitizer build,
// whose programs (ozsvc among them) run several times slower.
// Scale what bounds a wait, never a sleep: a larger factor then only makes
// a failing test fail later, and never lengthens one that passes.

#include <chrono>

namespace oztest {

double time_scale();

// d times the factor, in milliseconds.
template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> d)
{
    auto ms = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(d);
    return std::chrono::milliseconds((long long)(ms.count() * time_scale() + 0.5));
}

// Whole seconds of d times the factor, rounded up (for values such as an
// xs:duration keep-alive or an ffmpeg -timeout written into a request).
template <class Rep, class Period>
long long scaled_seconds(std::chrono::duration<Rep, Period> d)
{
    return (scaled(d).count() + 999) / 1000;
}

} // namespace oztest
