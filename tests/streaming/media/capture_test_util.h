#pragma once
// Helpers of the capture tests: collecting what a capture object delivers
// and decoding it with ffmpeg.

#include "oz_test.h"

#include "streaming/media/media_codec.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace captest {

// Everything delivered through a media_data_cb: the byte stream as written
// (parameter sets and packets in order) and the last packet alone.
struct Sink {
    std::mutex m;
    std::string stream;
    std::string last_packet;
    std::vector<int64_t> instants;   // capture instant of every packet
    std::atomic<int> packets{0};
    std::atomic<int> param_sets{0};

    static void cb(uint8_t *data, int len, int info, void *user)
    {
        Sink *s = (Sink *)user;
        std::lock_guard<std::mutex> lock(s->m);
        s->stream.append((const char *)data, (size_t)len);
        if (info == 0) {
            s->param_sets++;
        } else {
            s->last_packet.assign((const char *)data, (size_t)len);
            s->instants.push_back(media_capture_instant());
            s->packets++;
        }
    }
    std::vector<int64_t> take_instants()
    {
        std::lock_guard<std::mutex> lock(m);
        return instants;
    }
    std::string take_stream()
    {
        std::lock_guard<std::mutex> lock(m);
        return stream;
    }
    std::string take_last()
    {
        std::lock_guard<std::mutex> lock(m);
        return last_packet;
    }
};

// A decoded RGB picture.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const
    {
        const uint8_t *p = rgb.data() + ((size_t)y * width + x) * 3;
        return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    }
};

// Decodes `data` (format given to ffmpeg's -f, e.g. "h264" or "mjpeg") and
// returns its last picture; width 0 when ffmpeg failed.
inline Picture decode_last(const std::string &data, const std::string &format)
{
    Picture pic;
    oztest::TempDir dir;
    oztest::write_file(dir.file("in"), data);
    oztest::RunResult probe = oztest::run({"ffprobe", "-v", "error", "-f", format, "-select_streams",
                                           "v:0", "-show_entries", "stream=width,height", "-of",
                                           "csv=p=0", dir.file("in")});
    if (probe.exit_code != 0 || sscanf(probe.out.c_str(), "%d,%d", &pic.width, &pic.height) != 2)
        return Picture();
    oztest::RunResult r = oztest::run({"ffmpeg", "-v", "error", "-f", format, "-i", dir.file("in"),
                                       "-f", "rawvideo", "-pix_fmt", "rgb24", dir.file("out")});
    std::string raw = oztest::read_file(dir.file("out"));
    size_t one = (size_t)pic.width * pic.height * 3;
    if (r.exit_code != 0 || one == 0 || raw.size() < one)
        return Picture();
    pic.rgb.assign(raw.end() - (long)one, raw.end());
    return pic;
}

// True when every channel of a and b is within tol (lossy codecs).
inline bool near_colour(uint32_t a, uint32_t b, int tol = 40)
{
    for (int s = 0; s < 24; s += 8) {
        int d = (int)((a >> s) & 0xff) - (int)((b >> s) & 0xff);
        if (d > tol || d < -tol)
            return false;
    }
    return true;
}

} // namespace captest
