// Sound endpoints and streams on a private PulseAudio null sink.

#include "platform/paudio.h"

#include "oz_desktop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Finds a null sink's monitor in the endpoint list, then plays a tone into the sink from one
// thread while the test thread records the monitor until it hears it. A second test gives the same
// calls requests they must refuse. Recording is opened before the player starts, so the tone
// cannot be over before anyone listens.
TEST(PAudio, SinkMonitorIsListedAndRecordsWhatIsPlayed)
{
    oztest::PulseSink sink("ozcap_pa_");
    ASSERT_TRUE(sink.ok());
    std::vector<PAUD_ENDPOINT> eps(64);
    int n = paud_list(eps.data(), 64);
    ASSERT_GT(n, 0);
    int found = -1;
    // The count is bounded by the array size as well, so a larger n could not lead past eps.
    for (int i = 0; i < n && i < 64; i++)
        if (sink.monitor() == eps[i].name)
            found = i;
    ASSERT_GE(found, 0);
    EXPECT_EQ(eps[found].is_monitor, 1);
    EXPECT_GT(eps[found].rate, 0);
    EXPECT_GT(eps[found].channels, 0);

    // Playback of a 1 kHz tone to the sink (as default for this process),
    // recorded back from the monitor.
    setenv("PULSE_SINK", sink.name().c_str(), 1);
    PAUD_STREAM *rec = paud_record_open(sink.monitor().c_str(), 8000, 1, PAUD_S16);
    ASSERT_NE(rec, nullptr);
    std::thread player([] {
        PAUD_STREAM *play = paud_play_open(8000, 1, 4096);
        ASSERT_NE(play, nullptr);
        std::vector<int16_t> tone(8000);
        // At 8000 samples a second, 1 kHz takes 8 samples per cycle, so sample 2 already reaches
        // the full 12000.
        for (size_t i = 0; i < tone.size(); i++)
            tone[i] = (int16_t)(12000 * sin(2 * M_PI * 1000 * i / 8000.0));
        for (int k = 0; k < 2; k++)
            paud_write(play, tone.data(), tone.size() * 2);
        paud_drain(play);
        paud_close(play);
    });
    std::vector<int16_t> got(8000);
    int peak = 0;
    for (int k = 0; k < 15 && peak < 5000; k++) {
        // Each read is 1600 samples, 200 ms; 15 reads cover 3 s against 2 s of tone.
        ASSERT_EQ(paud_read(rec, got.data(), 1600 * 2), 1);
        for (int i = 0; i < 1600; i++)
            peak = std::max(peak, std::abs((int)got[i]));
    }
    player.join();
    paud_close(rec);
    EXPECT_GT(peak, 5000);
}

TEST(PAudio, BadRequestsFailCleanly)
{
    // With the server known to answer, the failures below come from the requests themselves.
    ASSERT_TRUE(oztest::pulse_ready());
    EXPECT_EQ(paud_record_open("ozcap_no_such_source", 8000, 1, PAUD_S16), nullptr);
    EXPECT_EQ(paud_play_open(0, 1, 0), nullptr);
    EXPECT_EQ(paud_read(nullptr, nullptr, 0), 0);
    paud_close(nullptr);
}

} // namespace
