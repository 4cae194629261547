// Audio capture and playback on a private PulseAudio null sink: a tone
// played into the sink is captured from its monitor, encoded and decodes
// to the same pitch; PCM given to the player is recorded back.
// Captures name their endpoint by its index in the sound server's source
// list, which the null sinks of tests running beside these come and go
// in: the capture tests therefore run on a sound server of their own.

#include "streaming/media/audio_capture.h"

#include "platform/paudio.h"

#include "capture_test_util.h"
#include "oz_desktop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

std::string tone_s16(int rate, double seconds, double freq)
{
    std::string pcm;
    int n = (int)(rate * seconds);
    pcm.resize((size_t)n * 2);
    int16_t *s = (int16_t *)pcm.data();
    for (int i = 0; i < n; i++)
        s[i] = (int16_t)(12000 * sin(2 * M_PI * freq * i / rate));
    return pcm;
}

std::string wav_header(int rate, size_t bytes)
{
    std::string h = "RIFF";
    auto u32 = [&](uint32_t v) { h.append((const char *)&v, 4); };
    auto u16 = [&](uint16_t v) { h.append((const char *)&v, 2); };
    u32((uint32_t)(36 + bytes));
    h += "WAVEfmt ";
    u32(16); u16(1); u16(1); u32((uint32_t)rate); u32((uint32_t)rate * 2); u16(2); u16(16);
    h += "data";
    u32((uint32_t)bytes);
    return h;
}

// Frequency of a mono S16 signal from its rising zero crossings, over the
// samples louder than a quarter of the peak (leading and trailing silence
// left out). 0 when there is no sound.
double pitch(const int16_t *s, size_t n, int rate, double *sounding_seconds = nullptr)
{
    int peak = 0;
    for (size_t i = 0; i < n; i++)
        peak = std::max(peak, std::abs((int)s[i]));
    if (peak < 1000)
        return 0;
    size_t first = n, last = 0;
    for (size_t i = 0; i < n; i++)
        if (std::abs((int)s[i]) > peak / 4) {
            first = std::min(first, i);
            last = i;
        }
    int crossings = 0;
    size_t c0 = 0, c1 = 0;
    for (size_t i = first + 1; i <= last; i++)
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (!crossings)
                c0 = i;
            c1 = i;
            crossings++;
        }
    if (sounding_seconds)
        *sounding_seconds = (double)(last - first) / rate;
    return crossings > 1 ? (crossings - 1) * (double)rate / (double)(c1 - c0) : 0;
}

int endpoint_index(const std::string &source)
{
    std::vector<PAUD_ENDPOINT> eps(64);
    int n = paud_list(eps.data(), 64);
    for (int i = 0; i < n && i < 64; i++)
        if (source == eps[i].name)
            return i;
    return -1;
}

// This process's sound server while it lives: a private one whose only
// source is the monitor of its null sink, so endpoint indexes stay put.
class OwnSoundServer {
public:
    OwnSoundServer()
    {
        if (pulse_.ok())
            setenv("PULSE_SERVER", pulse_.server().c_str(), 1);
    }
    ~OwnSoundServer() { unsetenv("PULSE_SERVER"); }
    bool ok() const { return pulse_.ok(); }
    oztest::PrivatePulse &pulse() { return pulse_; }
    std::string env() const { return "PULSE_SERVER=" + pulse_.server(); }
    static std::string sink() { return "ozsink"; }
    static std::string monitor() { return "ozsink.monitor"; }

private:
    oztest::PrivatePulse pulse_;
};

TEST(AudioCapture, ToneFromASinkMonitorIsCapturedEncodedAndKeepsItsPitch)
{
    OwnSoundServer sound;
    ASSERT_TRUE(sound.ok());
    int index = endpoint_index(sound.monitor());
    ASSERT_GE(index, 0);
    EXPECT_EQ(CWAudioCapture::getDeviceIndex(("Monitor of " + sound.sink()).c_str()), index);

    oztest::TempDir dir;
    std::string pcm = tone_s16(8000, 6, 1000);
    oztest::write_file(dir.file("tone.wav"), wav_header(8000, pcm.size()) + pcm);
    oztest::Child player({"paplay", "-d", sound.sink(), dir.file("tone.wav")}, "", {sound.env()});

    CAudioCapture *cap = CAudioCapture::getInstance(index);
    ASSERT_NE(cap, nullptr);
    ASSERT_TRUE(cap->initCapture(AUDIO_CODEC_G711U, 8000, 1, 0));
    captest::Sink out;
    cap->addCallback(captest::Sink::cb, &out);
    ASSERT_TRUE(cap->startCapture());
    EXPECT_EQ(cap->isCapturing(), 1);
    // Two seconds of mu-law at 8000 Hz.
    ASSERT_TRUE(oztest::wait_until([&] { return out.take_stream().size() >= 16000; },
                                   oztest::scaled(std::chrono::seconds(8))));
    cap->delCallback(captest::Sink::cb, &out);
    cap->freeInstance(index);

    oztest::write_file(dir.file("a.ulaw"), out.take_stream());
    oztest::RunResult r = oztest::run({"ffmpeg", "-v", "error", "-f", "mulaw", "-ar", "8000", "-ac",
                                       "1", "-i", dir.file("a.ulaw"), "-f", "s16le", dir.file("a.raw")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string raw = oztest::read_file(dir.file("a.raw"));
    double f = pitch((const int16_t *)raw.data(), raw.size() / 2, 8000);
    EXPECT_NEAR(f, 1000, 20);
}

TEST(AudioCapture, AacAnnouncesItsConfigurationOtherCodecsNothing)
{
    OwnSoundServer sound;
    ASSERT_TRUE(sound.ok());
    int index = endpoint_index(sound.monitor());
    ASSERT_GE(index, 0);
    CAudioCapture *cap = CAudioCapture::getInstance(index);
    ASSERT_TRUE(cap->initCapture(AUDIO_CODEC_AAC, 44100, 2, 0));
    char line[256] = "";
    cap->getAuxSDPLine(line, sizeof(line), 97);
    EXPECT_EQ(std::string(line).rfind("a=fmtp:97 ", 0), 0u) << line;
    EXPECT_NE(std::string(line).find("config=1210"), std::string::npos) << line;
    cap->freeInstance(index);

    cap = CAudioCapture::getInstance(index);
    ASSERT_TRUE(cap->initCapture(AUDIO_CODEC_G711A, 8000, 1, 0));
    line[0] = '\0';
    cap->getAuxSDPLine(line, sizeof(line), 8);
    EXPECT_STREQ(line, "");
    cap->freeInstance(index);
}

TEST(AudioCapture, EndpointOutOfRangeFailsInit)
{
    OwnSoundServer sound;
    ASSERT_TRUE(sound.ok());
    EXPECT_EQ(CAudioCapture::getInstance(8), nullptr);
    EXPECT_EQ(CWAudioCapture::getDeviceIndex("Oz no such endpoint"), 0);
    EXPECT_EQ(CWAudioCapture::getDeviceNums(), 1);
    CAudioCapture *cap = CAudioCapture::getInstance(7);
    ASSERT_NE(cap, nullptr);
    EXPECT_FALSE(cap->initCapture(AUDIO_CODEC_G711A, 8000, 1, 0));
    EXPECT_FALSE(cap->startCapture()) << "not initialised";
    cap->freeInstance(7);
}

TEST(AudioPlay, TwoSecondsOfPcmAreRecordedBackFromTheSinkMonitor)
{
    oztest::PulseSink sink("ozcap_ap_");
    ASSERT_TRUE(sink.ok());
    setenv("PULSE_SINK", sink.name().c_str(), 1);
    struct SinkUnset {
        ~SinkUnset() { unsetenv("PULSE_SINK"); }   // the sink goes with the test
    } sink_unset;

    PAUD_STREAM *rec = paud_record_open(sink.monitor().c_str(), 8000, 1, PAUD_S16);
    ASSERT_NE(rec, nullptr);
    std::string recorded;
    std::atomic<bool> stop{false};
    std::thread recorder([&] {
        std::vector<char> buf(800);
        while (!stop.load() && paud_read(rec, buf.data(), buf.size()))
            recorded.append(buf.data(), buf.size());
    });

    CWAudioPlay play;
    EXPECT_FALSE(play.setVolume(255)) << "no stream before the start";
    ASSERT_TRUE(play.startPlay(8000, 1));
    EXPECT_EQ(play.getChunkSize(), 2048);
    ASSERT_TRUE(play.setVolume(255));
    std::string pcm = tone_s16(8000, 2, 1000);
    auto t0 = std::chrono::steady_clock::now();
    for (size_t off = 0; off < pcm.size(); off += 3000)
        play.playAudio((const uint8_t *)pcm.data() + off,
                       (unsigned)std::min<size_t>(3000, pcm.size() - off));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    play.stopPlay();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    recorder.join();
    paud_close(rec);

    EXPECT_GT(took, 1.2) << "writes are paced by the playback";
    double seconds = 0;
    double f = pitch((const int16_t *)recorded.data(), recorded.size() / 2, 8000, &seconds);
    EXPECT_NEAR(f, 1000, 20);
    EXPECT_NEAR(seconds, 2.0, 0.3);
}

// On a sound server of its own: the shared one's default sink may be a
// null sink of another test, unloaded under the stream at any moment.
TEST(AudioPlay, ChunkingAndVolumeScale)
{
    OwnSoundServer sound;
    ASSERT_TRUE(sound.ok());
    CWAudioPlay play;
    ASSERT_TRUE(play.startPlay(8000, 1));
    std::string quiet(3000, '\0');
    play.playAudio((const uint8_t *)quiet.data(), 3000);
    EXPECT_EQ(play.getHeldBytes(), 952) << "one chunk written, the rest kept";
    ASSERT_TRUE(play.setVolume(128));
    EXPECT_EQ(play.getAttenuation(), -4980);
    EXPECT_EQ(play.getVolume(), 128);
    ASSERT_TRUE(play.setVolume(0));
    EXPECT_EQ(play.getAttenuation(), -10000);
    play.stopPlay();
    EXPECT_EQ(play.getVolume(), 0) << "no stream after the stop";
}

// The sound server going away under a capture: the object is lost and
// leaves the table, and a new one records again once a server is back.
TEST(AudioCapture, ALostSoundServerRetiresTheCaptureAndTheNextOneRecordsAgain)
{
    OwnSoundServer sound;
    ASSERT_TRUE(sound.ok());
    oztest::PrivatePulse &pulse = sound.pulse();
    CAudioCapture *cap = CWAudioCapture::getInstance(0);
    ASSERT_NE(cap, nullptr);
    ASSERT_TRUE(cap->initCapture(AUDIO_CODEC_G711U, 8000, 1, 0));
    captest::Sink sink;
    cap->addCallback(captest::Sink::cb, &sink);
    ASSERT_TRUE(cap->startCapture());
    ASSERT_TRUE(oztest::wait_until([&] { return sink.packets.load() >= 3; }));

    pulse.kill();
    ASSERT_TRUE(oztest::wait_until([&] { return cap->isLost(); }));
    CAudioCapture *next = CWAudioCapture::getInstance(0);
    EXPECT_NE(next, cap);
    ASSERT_TRUE(pulse.restart());
    ASSERT_TRUE(next->initCapture(AUDIO_CODEC_G711U, 8000, 1, 0));
    captest::Sink again;
    next->addCallback(captest::Sink::cb, &again);
    ASSERT_TRUE(next->startCapture());
    EXPECT_TRUE(oztest::wait_until([&] { return again.packets.load() >= 3; }));
    next->delCallback(captest::Sink::cb, &again);
    cap->delCallback(captest::Sink::cb, &sink);
    cap->freeInstance(0);
    next->freeInstance(0);
}

} // namespace
