// The relay's timelines: source times of every kind (RTP, FLV milliseconds
// with composition offsets, 33-bit PES PTS) onto the output clock with one
// offset per stream; audio counted by its samples; starts over without
// running backwards.

#include <gtest/gtest.h>

#include <vector>

#include "relay/relay_clock.h"

namespace {

const uint64_t k_wall = 1700000000ULL * 1000000;    // a wall clock instant, us

struct Frame {
    uint64_t pts;
    int samples;
    uint64_t wall_ms;       // after k_wall
};

// Output times (64 bits, unwrapped from the clock's 32) of frames of one clock.
std::vector<int64_t> run(CRelayClock &c, uint32_t clock, int bits, uint32_t rate, const std::vector<Frame> &frames)
{
    std::vector<int64_t> out;
    for (const Frame &f : frames) {
        PULL_TIME t{f.pts, clock, bits};
        c.stamp(t, rate, f.samples, k_wall + f.wall_ms * 1000);
        out.push_back(c.last());
    }
    return out;
}

std::vector<int64_t> steps(const std::vector<int64_t> &v)
{
    std::vector<int64_t> d;
    for (size_t i = 1; i < v.size(); i++)
        d.push_back(v[i] - v[i - 1]);
    return d;
}

} // namespace

// Video of each source kind keeps the spacing and order of its source
// times: reordered B-frames stay reordered, a wrap of the source's counter
// is no jump, and the first frame lands on the wall clock of its arrival.
TEST(RelayClock, VideoKeepsTheSourcesOrderAndSpacing)
{
    const struct {
        const char *name;
        uint32_t clock;
        int bits;
        std::vector<uint64_t> pts;
        std::vector<int64_t> want_steps;
    } cases[] = {
        // RTP at 90 kHz, I P B B P in decode order.
        {"rtp b-frames", 90000, 32, {7200, 18000, 10800, 14400, 28800}, {10800, -7200, 3600, 14400}},
        // RTP counter wrapping between two frames 40 ms apart.
        {"rtp wrap", 90000, 32, {0xFFFFFF00ULL, 3344}, {3600}},
        // FLV: decode time plus composition offset, in ms.
        {"flv", 1000, 32, {80, 200, 120, 160, 320}, {10800, -7200, 3600, 14400}},
        // PES PTS wrapping at 33 bits.
        {"pes wrap", 90000, 33, {0x1FFFFFF00ULL, 3344}, {3600}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        CRelayClock c;
        std::vector<Frame> frames;
        for (size_t i = 0; i < k.pts.size(); i++)
            frames.push_back({k.pts[i], 0, 40 * i});
        std::vector<int64_t> out = run(c, k.clock, k.bits, 90000, frames);
        EXPECT_EQ(steps(out), k.want_steps);
        EXPECT_EQ(out[0], (int64_t)(k_wall / 1000000 * 90000));
    }
}

// Audio goes sample by sample: frames a source stamped alike (access units
// of one packet, ADTS frames of one PES) and millisecond rounding are
// counted on; a lost frame in the source leaves its gap.
TEST(RelayClock, AudioIsStampedByItsSamples)
{
    CRelayClock c;
    // AAC at 44.1 kHz in FLV milliseconds: 23, 23, 24 ms apart.
    std::vector<int64_t> flv = run(c, 1000, 32, 44100, {{0, 1024, 0}, {23, 1024, 23}, {46, 1024, 46}, {70, 1024, 70}});
    EXPECT_EQ(steps(flv), (std::vector<int64_t>{1024, 1024, 1024}));

    CRelayClock burst;
    // Three units of one RTP packet with one time, then a packet after a lost one.
    std::vector<int64_t> rtp = run(burst, 44100, 32, 44100,
                                   {{5000, 1024, 0}, {5000, 1024, 1}, {5000, 1024, 2}, {5000 + 4 * 1024, 1024, 90}});
    EXPECT_EQ(steps(rtp), (std::vector<int64_t>{1024, 1024, 2048}));

    CRelayClock g722;
    // G.722: an 8 kHz RTP clock for 16 kHz sound, 160-byte packets of 320 samples.
    std::vector<int64_t> g = run(g722, 8000, 32, 16000, {{100, 320, 0}, {260, 320, 20}, {420, 320, 40}});
    EXPECT_EQ(steps(g), (std::vector<int64_t>{320, 320}));
}

// A new start of the source (a restart, or its clock jumping back) takes
// a new offset: the output goes on from the wall clock of that moment, or
// one step past what went out when that lies further on. Frames without a
// source time are stamped by their arrival.
TEST(RelayClock, StartsOverWithoutRunningBackwards)
{
    CRelayClock c;
    std::vector<int64_t> a = run(c, 90000, 32, 90000, {{900000, 0, 0}, {903600, 0, 40}});
    c.restart();
    // Reconnected 5 s later, the source counting from 0 again.
    std::vector<int64_t> b = run(c, 90000, 32, 90000, {{0, 0, 5040}, {3600, 0, 5080}});
    EXPECT_EQ(b[0] - a[1], 5000 * 90);
    EXPECT_EQ(b[1] - b[0], 3600);

    // The source's clock jumps back ten seconds at once, without a restart.
    std::vector<int64_t> j = run(c, 90000, 32, 90000, {{3600 - 900000ULL, 0, 5120}});
    EXPECT_GT(j[0], b[1]);

    CRelayClock mjpeg;
    std::vector<int64_t> m = run(mjpeg, 0, 0, 90000, {{0, 0, 0}, {0, 0, 100}, {0, 0, 100}});
    EXPECT_EQ(m[1] - m[0], 9000);
    EXPECT_EQ(m[2] - m[1], 1);
}
