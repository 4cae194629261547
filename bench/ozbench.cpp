// ozbench: what streaming the screen costs, next to ffmpeg doing the same
// capture and encode.
//
// It starts its own Xvfb, paints a scrolling picture on it at the stream's
// frame rate, runs ozsvc on /screenlive with one RTSP client (decoding here,
// over interleaved TCP) and, at the same time on the same screen,
//   ffmpeg -f x11grab -framerate F -i :N -pix_fmt yuv420p -c:v libx264
//          -preset ultrafast -tune zerolatency -threads 1 -profile:v main
//          -g F -qmin 3 -qmax 31 -qcomp 0.5 -b:v B -f h264 /dev/null
// The same encode as ozsvc's: 4:2:0 (left to itself ffmpeg would encode
// screen pictures as 4:4:4), a key frame every second, the same bit rate
// and quantiser limits (they decide how many bits x264 writes).
// Both run under the same machine load, so their ratio is what counts.
//
// Two screens, one after the other in the same run (-m picks one): a
// changing screen, and a still one (the picture stops scrolling; only the
// latency square changes, when it flips). For each: ozsvc's CPU seconds per
// streamed second and per frame beside ffmpeg's, the packets per second on
// the wire and the steps of their RTP timestamps, the key-frame interval,
// and the glass-to-glass latency: a square on the screen flips between
// black and white; the time from the flip (when the X server has confirmed
// it drawn) until the client decodes a picture showing it, on
// CLOCK_MONOTONIC, median and p95 over the flips. Then ozsvc's peak RSS
// (VmHWM), and with --idle, its voluntary context switches (all threads)
// over that many seconds with no client, before the client starts.
//
// Usage: ozbench [-s seconds] [-n flips] [-r fps] [-b kbit/s] [-W width] [-H height]
//                [-m changing|still|both] [--idle seconds] [--no-ffmpeg] [--ozsvc PATH]

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_proc.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

using namespace bench;

namespace {

struct OPTIONS {
    int seconds = 20;
    int flips = 30;
    int fps = 25;
    int kbps = 4000;          // the default rtsp.cfg's screenlive bit rate
    int width = 1920;
    int height = 1080;
    bool changing = true;     // measure a changing screen
    bool still = true;        // and a still one
    int idle = 0;             // seconds of the idle measurement, 0 none
    bool ffmpeg = true;
    std::string ozsvc;
};

// The latency square: top left, away from the pointer (Xvfb puts it in the
// middle) and wholly inside one macroblock-aligned area.
constexpr int kMarkX = 64, kMarkY = 64, kMarkSide = 256;
constexpr int kFlipMs = 600;          // between flips; far above any latency

int64_t now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(steady::now().time_since_epoch()).count();
}

// ---- the changing screen ---------------------------------------------------------

struct FLIPS {
    std::mutex lock;
    int colour = 0;           // 0 black, 1 white: what the square shows now
    int64_t asked_us = 0;     // when the flip was asked of the X server
    int64_t shown_us = 0;     // when the X server confirmed it done (XSync)
    bool seen = true;
    int missed = 0;
    std::vector<double> ms;        // latency of every flip seen, from shown_us
    std::vector<double> ms_asked;  // the same from asked_us
};

// A picture twice the screen's width, scrolled across the screen by 16
// pixels per frame: every frame changes everywhere, as a video playing full
// screen does, while motion search still finds its matches.
class Painter {
public:
    Painter(const std::string &display, const OPTIONS &o, FLIPS *flips) : o_(o), flips_(flips)
    {
        dpy_ = XOpenDisplay(display.c_str());
    }
    ~Painter()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (dpy_)
            XCloseDisplay(dpy_);
    }
    bool start()
    {
        if (!dpy_)
            return false;
        int scr = DefaultScreen(dpy_);
        XSetWindowAttributes a = {};
        a.override_redirect = True;
        a.background_pixel = 0;
        win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, (unsigned)o_.width, (unsigned)o_.height, 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        pix_ = XCreatePixmap(dpy_, win_, (unsigned)o_.width * 2, (unsigned)o_.height,
                             (unsigned)DefaultDepth(dpy_, scr));
        gc_ = XCreateGC(dpy_, win_, 0, nullptr);
        // The picture is made in rows of tiles so that the X request stays small.
        int tw = 2 * o_.width, th = 60;
        std::vector<uint32_t> px((size_t)tw * th);
        XImage *img = XCreateImage(dpy_, DefaultVisual(dpy_, scr), (unsigned)DefaultDepth(dpy_, scr), ZPixmap, 0,
                                   (char *)px.data(), (unsigned)tw, (unsigned)th, 32, 0);
        std::mt19937 rng(7);
        for (int y0 = 0; y0 < o_.height; y0 += th) {
            for (int y = 0; y < th; y++)
                for (int x = 0; x < tw; x++) {
                    int Y = y0 + y;
                    uint32_t r = (uint32_t)((x * 255) / tw), g = (uint32_t)((Y * 255) / o_.height);
                    uint32_t b = (uint32_t)(((x / 32 + Y / 32) & 1) ? 200 : 40);
                    // Some fine texture in blocks, as text and icons have.
                    if (((x / 64) * 7 + (Y / 64) * 3) % 5 == 0)
                        b = (uint32_t)(rng() & 0xff);
                    px[(size_t)y * tw + x] = (r << 16) | (g << 8) | b;
                }
            XPutImage(dpy_, pix_, gc_, img, 0, 0, 0, y0, (unsigned)tw,
                      (unsigned)std::min(th, o_.height - y0));
        }
        img->data = nullptr;
        XDestroyImage(img);
        XMapRaised(dpy_, win_);
        XSync(dpy_, False);
        thread_ = std::thread([this] { run(); });
        return true;
    }
    void flips_on(bool on) { flipping_ = on; }
    // Off: the picture stands still (flips still paint the square).
    void scroll_on(bool on) { scrolling_ = on; }
    int64_t frames() const { return frames_; }

private:
    void square(int colour)
    {
        XSetForeground(dpy_, gc_, colour ? 0xFFFFFF : 0x000000);
        XFillRectangle(dpy_, win_, gc_, kMarkX, kMarkY, kMarkSide, kMarkSide);
    }
    void run()
    {
        std::mt19937 rng(11);
        auto frame = std::chrono::microseconds(1000000 / o_.fps);
        auto next_paint = steady::now();
        auto next_flip = steady::now() + std::chrono::milliseconds(kFlipMs);
        int colour = 0;
        while (!stop_) {
            auto wake = std::min(next_paint, next_flip);
            std::this_thread::sleep_until(wake);
            auto now = steady::now();
            if (now >= next_flip) {
                // Flips fall at random phases against the frame clock.
                next_flip = now + std::chrono::milliseconds(kFlipMs + (int)(rng() % (1000 / o_.fps)));
                if (flipping_) {
                    int64_t asked = now_us();
                    square(colour ^ 1);
                    XSync(dpy_, False);
                    int64_t shown = now_us();
                    std::lock_guard<std::mutex> g(flips_->lock);
                    if (!flips_->seen)
                        flips_->missed++;
                    colour ^= 1;
                    flips_->colour = colour;
                    flips_->asked_us = asked;
                    flips_->shown_us = shown;
                    flips_->seen = false;
                }
            }
            if (now >= next_paint && !scrolling_) {
                next_paint = now + frame;
            } else if (now >= next_paint) {
                int off = (int)((frames_ * 16) % o_.width);
                XCopyArea(dpy_, pix_, win_, gc_, off, 0, (unsigned)o_.width, (unsigned)o_.height, 0, 0);
                square(colour);
                XSync(dpy_, False);
                frames_++;
                next_paint += frame;
                if (next_paint < now)
                    next_paint = now + frame;
            }
        }
    }

    OPTIONS o_;
    FLIPS *flips_;
    Display *dpy_ = nullptr;
    Window win_ = 0;
    Pixmap pix_ = 0;
    GC gc_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> flipping_{false};
    std::atomic<bool> scrolling_{true};
    std::atomic<int64_t> frames_{0};
};

// ---- the RTSP client ------------------------------------------------------------

// Plays the stream over interleaved TCP and decodes every picture on one
// thread with no reordering delay, so a picture counts as seen when a
// low-latency player would show it.
class Client {
public:
    Client(const std::string &url, FLIPS *flips) : url_(url), flips_(flips) {}
    ~Client()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    void start() { thread_ = std::thread([this] { run(); }); }
    int64_t frames() const { return frames_; }
    // A video packet as it arrived: when, its RTP time (s), key frame or not.
    struct PACKET {
        int64_t arrived_us;
        double pts;
        bool key;
    };
    std::vector<PACKET> packets_between(int64_t from_us, int64_t to_us)
    {
        std::lock_guard<std::mutex> g(packets_lock_);
        std::vector<PACKET> out;
        for (const PACKET &p : packets_)
            if (p.arrived_us >= from_us && p.arrived_us < to_us)
                out.push_back(p);
        return out;
    }
    int64_t bytes() const { return bytes_; }
    bool failed() const { return failed_; }
    std::string error() const { return error_; }

private:
    static int interrupt(void *self) { return ((Client *)self)->stop_ ? 1 : 0; }

    void fail(const std::string &what)
    {
        error_ = what;
        failed_ = true;
    }

    void run()
    {
        AVFormatContext *fmt = avformat_alloc_context();
        fmt->interrupt_callback = {interrupt, this};
        AVDictionary *opts = nullptr;
        av_dict_set(&opts, "rtsp_transport", "tcp", 0);
        av_dict_set(&opts, "fflags", "nobuffer", 0);
        av_dict_set(&opts, "max_delay", "0", 0);
        av_dict_set(&opts, "timeout", "10000000", 0);
        int ret = avformat_open_input(&fmt, url_.c_str(), nullptr, &opts);
        av_dict_free(&opts);
        if (ret < 0) {
            fail("cannot open " + url_);
            return;
        }
        int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec *codec = vs >= 0 ? avcodec_find_decoder(fmt->streams[vs]->codecpar->codec_id) : nullptr;
        AVCodecContext *dec = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!dec || avcodec_parameters_to_context(dec, fmt->streams[vs]->codecpar) < 0) {
            fail("no video stream");
            avformat_close_input(&fmt);
            return;
        }
        dec->thread_count = 1;
        dec->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(dec, codec, nullptr) < 0) {
            fail("decoder does not open");
            avcodec_free_context(&dec);
            avformat_close_input(&fmt);
            return;
        }
        AVPacket *pkt = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        double tb = av_q2d(fmt->streams[vs]->time_base);
        while (!stop_ && av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == vs) {
                bytes_ += pkt->size;
                if (pkt->pts != AV_NOPTS_VALUE) {
                    std::lock_guard<std::mutex> g(packets_lock_);
                    packets_.push_back({now_us(), (double)pkt->pts * tb, (pkt->flags & AV_PKT_FLAG_KEY) != 0});
                }
            }
            if (pkt->stream_index == vs && avcodec_send_packet(dec, pkt) >= 0)
                while (avcodec_receive_frame(dec, frame) >= 0) {
                    picture(frame);
                    av_frame_unref(frame);
                }
            av_packet_unref(pkt);
        }
        if (!stop_)
            fail("stream ended");
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }

    // The square's colour from the mean luma of its middle: 0 black, 1 white,
    // -1 neither (not painted yet, or a picture in between).
    static int square_colour(const AVFrame *f)
    {
        int cx = kMarkX + kMarkSide / 2, cy = kMarkY + kMarkSide / 2;
        if (f->width < cx + 32 || f->height < cy + 32)
            return -1;
        long sum = 0;
        for (int y = cy - 32; y < cy + 32; y++)
            for (int x = cx - 32; x < cx + 32; x++)
                sum += f->data[0][(size_t)y * f->linesize[0] + x];
        long mean = sum / (64 * 64);
        return mean > 200 ? 1 : mean < 50 ? 0 : -1;
    }

    void picture(const AVFrame *f)
    {
        int64_t t = now_us();
        frames_++;
        int c = square_colour(f);
        std::lock_guard<std::mutex> g(flips_->lock);
        if (!flips_->seen && c == flips_->colour) {
            flips_->ms.push_back((double)(t - flips_->shown_us) / 1000.0);
            flips_->ms_asked.push_back((double)(t - flips_->asked_us) / 1000.0);
            flips_->seen = true;
        }
    }

    std::string url_;
    FLIPS *flips_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::string error_;
    std::atomic<int64_t> frames_{0};
    std::atomic<int64_t> bytes_{0};
    std::mutex packets_lock_;
    std::vector<PACKET> packets_;
};

// ffmpeg's frame count, read from its -progress lines.
class Progress {
public:
    explicit Progress(int fd) : fd_(fd) { thread_ = std::thread([this] { run(); }); }
    ~Progress()
    {
        if (thread_.joinable())
            thread_.join();
        close(fd_);
    }
    int64_t frames() const { return frames_; }
    int64_t bytes() const { return bytes_; }

private:
    void run()
    {
        std::string buf;
        char tmp[4096];
        ssize_t n;
        while ((n = read(fd_, tmp, sizeof(tmp))) > 0) {
            buf.append(tmp, (size_t)n);
            size_t nl;
            while ((nl = buf.find('\n')) != std::string::npos) {
                std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                if (line.rfind("frame=", 0) == 0)
                    frames_ = std::atoll(line.c_str() + 6);
                else if (line.rfind("total_size=", 0) == 0)
                    bytes_ = std::atoll(line.c_str() + 11);
            }
        }
    }
    int fd_;
    std::thread thread_;
    std::atomic<int64_t> frames_{0};
    std::atomic<int64_t> bytes_{0};
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    double idx = p * (double)(v.size() - 1);
    size_t lo = (size_t)idx;
    size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (idx - (double)lo);
}

std::string self_dir()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return ".";
    buf[n] = '\0';
    return fs::path(buf).parent_path().string();
}

bool parse_options(int argc, char **argv, OPTIONS *o)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](int *out) {
            if (i + 1 >= argc)
                return false;
            *out = std::atoi(argv[++i]);
            return *out > 0;
        };
        bool ok = true;
        if (a == "-s")
            ok = value(&o->seconds);
        else if (a == "-n")
            ok = value(&o->flips);
        else if (a == "-r")
            ok = value(&o->fps);
        else if (a == "-b")
            ok = value(&o->kbps);
        else if (a == "-W")
            ok = value(&o->width);
        else if (a == "-H")
            ok = value(&o->height);
        else if (a == "--idle")
            ok = value(&o->idle);
        else if (a == "-m" && i + 1 < argc) {
            std::string m = argv[++i];
            o->changing = m == "changing" || m == "both";
            o->still = m == "still" || m == "both";
            ok = o->changing || o->still;
        } else if (a == "--no-ffmpeg")
            o->ffmpeg = false;
        else if (a == "--ozsvc" && i + 1 < argc)
            o->ozsvc = argv[++i];
        else
            ok = false;
        if (!ok) {
            fprintf(stderr,
                    "usage: ozbench [-s seconds] [-n flips] [-r fps] [-b kbit/s] [-W width] [-H height] "
                    "[-m changing|still|both] [--idle seconds] [--no-ffmpeg] [--ozsvc PATH]\n");
            return false;
        }
    }
    if (o->ozsvc.empty())
        o->ozsvc = self_dir() + "/ozsvc";
    return true;
}

struct SAMPLE {
    int64_t us;
    double oz_cpu, ff_cpu;
    int64_t oz_frames, ff_frames, oz_bytes, ff_bytes;
    int64_t painted;
    unsigned long long busy, total;
};

// Everything the run needs to sample.
struct RIG {
    const OPTIONS &o;
    pid_t oz, ff;
    Painter &painter;
    Client &client;
    Progress *progress;
    FLIPS &flips;

    SAMPLE sample()
    {
        SAMPLE s;
        s.us = now_us();
        s.oz_cpu = cpu_seconds(oz);
        s.ff_cpu = ff > 0 ? cpu_seconds(ff) : 0;
        s.oz_frames = client.frames();
        s.oz_bytes = client.bytes();
        s.ff_bytes = progress ? progress->bytes() : 0;
        s.ff_frames = progress ? progress->frames() : 0;
        s.painted = painter.frames();
        machine_jiffies(&s.busy, &s.total);
        return s;
    }
};

// Voluntary context switches of every thread of a process.
long voluntary_switches(pid_t pid)
{
    long total = 0;
    std::string base = "/proc/" + std::to_string(pid) + "/task";
    for (const auto &t : fs::directory_iterator(base)) {
        std::ifstream f(t.path() / "status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::atol(line.c_str() + 24);
    }
    return total;
}

// The packets on the wire over a stretch: their rate, the steps of their
// RTP times against the frame interval, and the key-frame interval.
void print_wire(const OPTIONS &o, const std::vector<Client::PACKET> &pk, double wall)
{
    std::vector<double> steps, keys;
    for (size_t i = 1; i < pk.size(); i++)
        steps.push_back((pk[i].pts - pk[i - 1].pts) * 1000.0);
    for (const Client::PACKET &p : pk)
        if (p.key)
            keys.push_back(p.pts);
    double want = 1000.0 / o.fps, dev = 0, sum = 0;
    for (double st : steps) {
        dev = std::max(dev, std::fabs(st - want));
        sum += st;
    }
    printf("  packets on the wire/s        %8.2f  (%zu in %.1f s)\n", (double)pk.size() / wall, pk.size(), wall);
    if (!steps.empty())
        printf("  RTP time step ms            mean %.2f, min %.2f, max %.2f; largest deviation from %.2f: %.2f\n",
               sum / (double)steps.size(), *std::min_element(steps.begin(), steps.end()),
               *std::max_element(steps.begin(), steps.end()), want, dev);
    if (keys.size() > 1)
        printf("  key frames                  %zu, %.2f s apart on average\n", keys.size(),
               (keys.back() - keys.front()) / (double)(keys.size() - 1));
}

// One screen: the CPU over o.seconds with the picture scrolling (or not),
// then the latency over o.flips flips of the square. Returns the CPU
// seconds per second of ozsvc and of ffmpeg.
std::pair<double, double> phase(RIG &r, const char *name, bool scrolling)
{
    const OPTIONS &o = r.o;
    r.painter.scroll_on(scrolling);
    std::this_thread::sleep_for(std::chrono::seconds(2));   // settle into the new picture
    {
        std::lock_guard<std::mutex> g(r.flips.lock);
        r.flips.ms.clear();
        r.flips.ms_asked.clear();
        r.flips.missed = 0;
        r.flips.seen = true;
    }
    SAMPLE a = r.sample();
    std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
    SAMPLE b = r.sample();
    r.painter.flips_on(true);
    auto flips_end = steady::now() + std::chrono::milliseconds((int64_t)(o.flips + 2) * (kFlipMs + 1000 / o.fps));
    while (steady::now() < flips_end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard<std::mutex> g(r.flips.lock);
        if ((int)r.flips.ms.size() + r.flips.missed >= o.flips)
            break;
    }
    r.painter.flips_on(false);
    SAMPLE c = r.sample();

    double wall = (double)(b.us - a.us) / 1e6;
    double oz_cpu = b.oz_cpu - a.oz_cpu, ff_cpu = b.ff_cpu - a.ff_cpu;
    int64_t oz_n = b.oz_frames - a.oz_frames, ff_n = b.ff_frames - a.ff_frames;
    double busy = b.total > a.total ? 100.0 * (double)(b.busy - a.busy) / (double)(b.total - a.total) : 0;
    printf("[%s screen] all cores %.0f%% busy\n", name, busy);
    printf("  painted frames/s            %8.2f\n", (double)(b.painted - a.painted) / wall);
    print_wire(o, r.client.packets_between(a.us, b.us), wall);
    printf("  ozsvc  streamed kbit/s      %8.0f\n", 8.0 * (double)(b.oz_bytes - a.oz_bytes) / wall / 1000.0);
    printf("  ozsvc  CPU s per s          %8.3f\n", oz_cpu / wall);
    printf("  ozsvc  CPU ms per frame     %8.2f\n", oz_n > 0 ? 1000.0 * oz_cpu / (double)oz_n : 0.0);
    if (r.ff > 0) {
        printf("  ffmpeg encoded frames/s     %8.2f\n", (double)ff_n / wall);
        printf("  ffmpeg encoded kbit/s       %8.0f\n", 8.0 * (double)(b.ff_bytes - a.ff_bytes) / wall / 1000.0);
        printf("  ffmpeg CPU s per s          %8.3f\n", ff_cpu / wall);
        printf("  ffmpeg CPU ms per frame     %8.2f\n", ff_n > 0 ? 1000.0 * ff_cpu / (double)ff_n : 0.0);
        printf("  CPU ratio ozsvc/ffmpeg      %8.3f per second, %.3f per frame\n", ff_cpu > 0 ? oz_cpu / ff_cpu : 0.0,
               (ff_cpu > 0 && oz_n > 0 && ff_n > 0) ? (oz_cpu / (double)oz_n) / (ff_cpu / (double)ff_n) : 0.0);
    }
    std::vector<double> lat, lat_asked;
    int missed;
    {
        std::lock_guard<std::mutex> g(r.flips.lock);
        lat = r.flips.ms;
        lat_asked = r.flips.ms_asked;
        missed = r.flips.missed;
    }
    double lo = lat.empty() ? 0 : *std::min_element(lat.begin(), lat.end());
    double hi = lat.empty() ? 0 : *std::max_element(lat.begin(), lat.end());
    double lat_wall = (double)(c.us - b.us) / 1e6;
    printf("  glass-to-glass latency ms   median %.1f, p95 %.1f, min %.1f, max %.1f over %zu flips (%d missed)\n",
           percentile(lat, 0.5), percentile(lat, 0.95), lo, hi, lat.size(), missed);
    printf("    from the flip's request (X server queue included): median %.1f, p95 %.1f\n",
           percentile(lat_asked, 0.5), percentile(lat_asked, 0.95));
    printf("    while flipping: ozsvc %.2f frames/s, %.3f CPU s/s; ffmpeg %.3f CPU s/s\n",
           (double)(c.oz_frames - b.oz_frames) / lat_wall, (c.oz_cpu - b.oz_cpu) / lat_wall,
           (c.ff_cpu - b.ff_cpu) / lat_wall);
    return {oz_cpu / wall, ff_cpu / wall};
}

// The screens one after the other, while both capturers run. In each, the
// CPU is measured first without flips (they would add pictures that only
// a change-driven capture sees), then the latency.
void measure(const OPTIONS &o, const std::string &display, pid_t oz, pid_t ff, Painter &painter, Client &client,
             Progress *progress, FLIPS &flips)
{
    RIG r{o, oz, ff, painter, client, progress, flips};
    printf("ozbench: %dx%d at %d fps, H.264 %d kbit/s, CPU over %d s, then latency over %d flips per screen, on %s\n",
           o.width, o.height, o.fps, o.kbps, o.seconds, o.flips, display.c_str());
    printf("machine: %ld cores, load average %s\n", sysconf(_SC_NPROCESSORS_ONLN), loadavg().c_str());
    std::pair<double, double> changing{0, 0}, still{0, 0};
    if (o.changing)
        changing = phase(r, "changing", true);
    if (o.still)
        still = phase(r, "still", false);
    if (o.changing && o.still && changing.first > 0)
        printf("still/changing CPU: ozsvc %.3f, ffmpeg %.3f\n", still.first / changing.first,
               changing.second > 0 ? still.second / changing.second : 0.0);
    printf("ozsvc  peak RSS (VmHWM) MiB   %8.1f\n", status_mib(oz, "VmHWM:"));
    if (ff > 0)
        printf("ffmpeg peak RSS (VmHWM) MiB   %8.1f\n", status_mib(ff, "VmHWM:"));
    printf("load average after: %s\n", loadavg().c_str());
}

} // namespace

int main(int argc, char **argv)
{
    OPTIONS o;
    if (!parse_options(argc, argv, &o))
        return 2;
    signal(SIGPIPE, SIG_IGN);
    if (!enter_private_netns())
        fprintf(stderr, "ozbench: no network namespace of its own (needs root): ozsvc's discovery is heard here\n");
    av_log_set_level(AV_LOG_QUIET);
    avformat_network_init();

    char tmpl[] = "/tmp/ozbench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    std::string dir = tmpl;
    pid_t xvfb = -1, oz = -1, ff = -1;
    int rc = 1;
    bool keep_dir = false;
    {
        std::string display = start_xvfb(std::to_string(o.width) + "x" + std::to_string(o.height) + "x24", &xvfb);
        if (display.empty()) {
            fprintf(stderr, "ozbench: Xvfb did not start\n");
            stop_child(xvfb);
            fs::remove_all(dir);
            return 1;
        }
        FLIPS flips;
        Painter painter(display, o, &flips);
        if (!painter.start()) {
            fprintf(stderr, "ozbench: cannot paint on %s\n", display.c_str());
            stop_child(xvfb);
            fs::remove_all(dir);
            return 1;
        }

        int port = free_tcp_port();
        std::random_device rd;
        int udp_base = 30000 + (int)(rd() % 3000) * 8;
        std::ofstream(dir + "/rtsp.cfg")
            << "<config><serverip>127.0.0.1</serverip><rtsp_port>" << port << "</rtsp_port><udp_base_port>"
            << udp_base << "</udp_base_port><need_auth>0</need_auth><log_enable>0</log_enable>"
            << "<metadata>0</metadata><output><url>screenlive</url><video><codec>H264</codec><width>" << o.width
            << "</width><height>" << o.height << "</height><framerate>" << o.fps << "</framerate><bitrate>"
            << o.kbps << "</bitrate></video></output></config>\n";
        // The ONVIF side on a free port and silent: ozsvc ends when its port is taken.
        std::ofstream(dir + "/onvif.cfg")
            << "<config><server_ip>127.0.0.1</server_ip><http_port>" << free_tcp_port()
            << "</http_port><log_enable>0</log_enable><network><DiscoveryMode>NonDiscoverable</DiscoveryMode>"
            << "</network></config>\n";
        int log_fd = open((dir + "/ozsvc.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        oz = spawn({o.ozsvc}, dir, {"DISPLAY=" + display}, log_fd, log_fd);
        close(log_fd);
        for (int i = 0; i < 100 && !port_open(port); i++)
            usleep(100 * 1000);
        if (o.idle > 0 && oz > 0) {
            // Before any client: what the server does at rest.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            long before = voluntary_switches(oz);
            std::this_thread::sleep_for(std::chrono::seconds(o.idle));
            printf("idle ozsvc: %ld voluntary context switches (all threads) in %d s, no client\n",
                   voluntary_switches(oz) - before, o.idle);
        }

        std::unique_ptr<Progress> progress;
        if (o.ffmpeg) {
            int fds[2];
            if (pipe(fds) == 0) {
                std::string fps = std::to_string(o.fps);
                ff = spawn({"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-f", "x11grab",
                            "-framerate", fps, "-video_size", std::to_string(o.width) + "x" + std::to_string(o.height),
                            "-i", display, "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
                            "-tune", "zerolatency", "-threads", "1", "-profile:v", "main", "-g", fps, "-qmin",
                            "3", "-qmax", "31", "-qcomp", "0.5", "-b:v", std::to_string(o.kbps) + "k", "-f", "h264",
                            "-y", "/dev/null", "-progress", "pipe:1", "-stats_period", "0.1"},
                           dir, {"DISPLAY=" + display}, fds[1], -1);
                close(fds[1]);
                progress = std::make_unique<Progress>(fds[0]);
            }
        }

        Client client("rtsp://127.0.0.1:" + std::to_string(port) + "/screenlive", &flips);
        client.start();
        // Warm up: both encoders running and the client decoding for 3 s.
        auto ready_by = steady::now() + std::chrono::seconds(30);
        while (steady::now() < ready_by && !client.failed() &&
               (client.frames() < 1 || (progress && progress->frames() < 1)))
            usleep(50 * 1000);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        if (client.frames() < 1 || client.failed() || (o.ffmpeg && (!progress || progress->frames() < 1))) {
            fprintf(stderr, "ozbench: no stream (client: %s, ffmpeg frames %lld); ozsvc output kept in %s\n",
                    client.failed() ? client.error().c_str() : "no pictures",
                    (long long)(progress ? progress->frames() : 0), dir.c_str());
            keep_dir = true;
        } else {
            measure(o, display, oz, ff, painter, client, progress.get(), flips);
            rc = 0;
        }
        // ffmpeg's end closes the pipe that the progress reader waits on.
        stop_child(ff);
    }
    stop_child(ff);
    stop_child(oz);
    stop_child(xvfb);
    if (!keep_dir)
        fs::remove_all(dir);
    return rc;
}

