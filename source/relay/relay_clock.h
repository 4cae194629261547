#pragma once
// The timeline of one relayed stream (video, audio or metadata of a proxy
// or pusher): every frame's source time, as its source numbered it (RTP
// timestamps, FLV milliseconds, MPEG-TS PTS), is mapped onto the output
// clock (90 kHz for video and metadata, the sample rate for audio) with one
// offset per stream, so the spacing and the order of presentation times
// that the source gave stay as they were: B-frames keep their reordered
// times, a source that paused keeps its gap.
//
// The offset is chosen when the stream starts and again after a
// discontinuity (the source started over, its clock jumped): the frame
// then gets the wall clock of its arrival, never less than one step past
// what went out before, so the output never runs backwards across a
// restart. RTSP sessions use this same wall clock for their RTP-Info and
// sender reports, so every session of a relay sees one consistent clock.
//
// Audio is stamped by the samples it carries: frames follow one another
// sample-exactly while the source's time agrees to within half a frame, a
// gap in the source moves them on, and frames that a source stamped alike
// (several access units of one packet or PES) are counted on instead of
// colliding. A frame without source time (a JPEG from an HTTP camera, a
// re-encoded frame) is stamped by its arrival, or audio by counting.
//
// One thread stamps a stream (the relay's receive thread); restart() may
// come from another and takes effect at the next frame.

#include <atomic>
#include <cstdint>

#include "relay/pull_client.h"

class CRelayClock {
public:
    // Output time of a frame, cut to 32 bits. rate: the output clock;
    // samples: the audio frame's length at that rate (0 for video, or
    // audio whose length is unknown); wall_us: now, on sys_gettimeofday's
    // clock (microseconds since 1970).
    uint32_t stamp(const PULL_TIME &t, uint32_t rate, int samples, uint64_t wall_us);
    // The source starts over (a new connection, a new publisher): the next
    // frame takes a new offset.
    void restart() { m_restart = true; }

    // The last output time, 64 bits (tests).
    int64_t last() const { return m_last; }

private:
    void anchor(int64_t src_out, int64_t wall_out, int step);

    std::atomic<bool> m_restart{false};
    bool m_started = false;         // some frame went out
    bool m_src_seen = false;        // m_src_raw/m_src_unwrapped hold a source time
    uint64_t m_src_raw = 0;
    int64_t m_src_unwrapped = 0;
    uint32_t m_clock = 0;           // the source clock of m_src_*
    uint32_t m_rate = 0;            // the output clock of everything below
    bool m_based = false;           // m_base maps source time
    int64_t m_base = 0;             // output = source time at rate + m_base
    int64_t m_last = 0;             // last output time
    int64_t m_max = 0;              // largest output time
    int64_t m_next = 0;             // audio: where the next frame would start
};

// The wall clock (sys_gettimeofday) in microseconds.
uint64_t relay_wall_us();
