#include "relay/relay_clock.h"

#include "foundation/net_util.h"

// How far a source's time may move between two frames of a stream before
// the move counts as a new start rather than as the source's own timing:
// back by more than a second (reordered pictures move back by a few frame
// intervals), forward by more than the time after which a silent source is
// restarted anyway.
enum { RELAY_CLOCK_BACK_S = 1, RELAY_CLOCK_FORWARD_S = 10 };

uint64_t relay_wall_us()
{
    sys_timeval tv;
    sys_gettimeofday(&tv);
    return (uint64_t)tv.sec * 1000000 + tv.usec;
}

// v * num / den, rounded down, without overflow for any time a stream reaches.
static int64_t rescale(int64_t v, uint32_t num, uint32_t den)
{
    __int128 p = (__int128)v * num;
    __int128 q = p / den;
    if (p % den != 0 && p < 0)
        q -= 1;
    return (int64_t)q;
}

void CRelayClock::anchor(int64_t src_out, int64_t wall_out, int step)
{
    int64_t at = wall_out;
    if (m_started && at < m_max + step)
        at = m_max + step;
    m_base = at - src_out;
    m_based = true;
}

uint32_t CRelayClock::stamp(const PULL_TIME &t, uint32_t rate, int samples, uint64_t wall_us)
{
    if (rate == 0)
        rate = 90000;
    if (m_restart.exchange(false)) {
        m_src_seen = false;
        m_based = false;
    }
    if (rate != m_rate) {
        // The output clock changed (a new publisher, a re-encoding decided):
        // what went out is carried over to the new rate.
        if (m_started && m_rate) {
            m_last = rescale(m_last, rate, m_rate);
            m_max = rescale(m_max, rate, m_rate);
            m_next = rescale(m_next, rate, m_rate);
        }
        m_rate = rate;
        m_based = false;
    }
    const int64_t wall = (int64_t)(wall_us / 1000000) * rate + (int64_t)((wall_us % 1000000) * rate / 1000000);
    const int step = samples > 0 ? samples : (int)(rate / 25);
    int64_t out;

    if (t.clock == 0) {
        if (m_based) {
            // Untimed pieces of a timed stream (parameter sets sent on their
            // own) go with the frame before them.
            out = m_last;
        } else if (samples > 0 && m_started && wall - m_next < (int64_t)rate) {
            out = m_next;
        } else {
            out = m_started && wall <= m_last ? m_last + 1 : wall;
        }
    } else {
        int64_t u;
        if (!m_src_seen || t.clock != m_clock) {
            u = (int64_t)t.pts;
            m_clock = t.clock;
            m_based = false;
        } else {
            int bits = t.bits > 0 && t.bits < 63 ? t.bits : 63;
            uint64_t mask = (1ULL << bits) - 1;
            int64_t d = (int64_t)((t.pts - m_src_raw) & mask);
            if (d >= (int64_t)(1ULL << (bits - 1)))
                d -= (int64_t)(1ULL << bits);
            u = m_src_unwrapped + d;
        }
        m_src_raw = t.pts;
        m_src_unwrapped = u;
        m_src_seen = true;
        const int64_t src_out = rescale(u, rate, t.clock);
        if (!m_based)
            anchor(src_out, wall, step);
        out = src_out + m_base;
        if (m_started) {
            int64_t ref = samples > 0 ? m_next : m_last;
            int64_t dev = out - ref;
            if (dev < -(int64_t)rate * RELAY_CLOCK_BACK_S || dev > (int64_t)rate * RELAY_CLOCK_FORWARD_S) {
                anchor(src_out, wall, step);
                out = src_out + m_base;
            } else if (samples > 0 && dev <= samples / 2) {
                // Sample-exact after the frame before, also when the source
                // stamped several frames alike.
                out = m_next;
            }
        }
    }
    m_last = out;
    if (!m_started || out > m_max)
        m_max = out;
    m_next = out + (samples > 0 ? samples : 0);
    m_started = true;
    return (uint32_t)(uint64_t)out;
}
