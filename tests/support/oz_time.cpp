#include "oz_time.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace oztest {

namespace {

double seconds_of(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// The wall time a busy loop took over the CPU time it got: 1 on a free
// core, about N when N runnable tasks share this one. The loop runs until
// it got 15 ms of CPU, several of the scheduler's slices, so that one wait
// for a slice at the start does not count as the whole share; it stops at
// 150 ms of wall time, where the factor reaches its cap anyway.
double cpu_share_ratio()
{
    double wall0 = seconds_of(CLOCK_MONOTONIC), cpu0 = seconds_of(CLOCK_THREAD_CPUTIME_ID);
    double wall = 0, cpu = 0;
    volatile unsigned sink = 0;
    while (cpu < 0.015 && wall < 0.150) {
        for (int i = 0; i < 10000; i++)
            sink = sink + (unsigned)i;
        wall = seconds_of(CLOCK_MONOTONIC) - wall0;
        cpu = seconds_of(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    }
    return wall / std::max(cpu, 0.0015);
}

double load_per_cpu()
{
    double load = 0;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    if (getloadavg(&load, 1) != 1 || cpus < 1)
        return 1;
    return load / (double)cpus;
}

#if defined(__SANITIZE_THREAD__)
constexpr double k_build_factor = 2;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr double k_build_factor = 2;
#else
constexpr double k_build_factor = 1;
#endif
#else
constexpr double k_build_factor = 1;
#endif

double measure()
{
    double from_env = 0;
    if (const char *e = getenv("OZ_TEST_TIME_SCALE"); e && *e) {
        char *end = nullptr;
        double v = strtod(e, &end);
        if (end != e && *end == '\0' && std::isfinite(v) && v > 0)
            from_env = v;
        else
            fprintf(stderr, "oztest: OZ_TEST_TIME_SCALE=\"%s\" is not a positive number; ignored\n", e);
    }
    double load = load_per_cpu(), share = cpu_share_ratio();
    double f = std::clamp(std::max({1.0, load, share}), 1.0, 10.0);
    f = std::max(f, from_env) * k_build_factor;
    f = std::ceil(f * 10) / 10;
    fprintf(stderr, "oztest: time scale %.1f (OZ_TEST_TIME_SCALE %s, load per CPU %.2f, CPU share %.2f)\n", f,
            from_env > 0 ? getenv("OZ_TEST_TIME_SCALE") : "unset", load, share);
    return f;
}

} // namespace

double time_scale()
{
    static std::once_flag once;
    static double factor = 1;
    std::call_once(once, [] { factor = measure(); });
    return factor;
}

} // namespace oztest
