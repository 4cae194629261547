// ozbench: what streaming the screen costs, next to ffmpeg doing the same
// capture and encode.
//
// It starts its own Xvfb, paints a scrolling picture on it at the stream's
// frame rate, runs ozsvc on /screenlive with one RTSP client (decoding here,
// over interleaved TCP) and, at the same time on the same screen,
//   ffmpeg -f x11grab -framerate F -i :N -pix_fmt yuv420p -c:v libx264
//          -preset ultrafast -tune zerolatency -threads 1 -profile:v main
//          -g F -qmin 3 -qmax 51 -qcomp 0.5 -b:v B -maxrate B -bufsize B -f h264 /dev/null
// The same encode as ozsvc's: 4:2:0 (left to itself ffmpeg would encode
// screen pictures as 4:4:4), a key frame every second, the same bit rate,
// one second of rate buffer and the same quantiser limits (they decide how
// many bits x264 writes).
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
    int step = 24;            // pixels the picture scrolls per frame
    bool ffmpeg = true;
    bool gst = true;          // GStreamer's RTSP server beside, where it runs
    int starts = 3;           // fresh starts timed per server, 0 none
    std::string ozsvc;
    std::string gst_script;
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
    Painter(const std::string &display, const OPTIONS &o, std::vector<FLIPS *> flips)
        : o_(o), flips_(flips), display_(display)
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
                    // Fine texture in two blocks of five, as text, icons and
                    // photographs have: what makes a screen costly to encode.
                    if (((x / 64) * 7 + (Y / 64) * 3) % 5 < 2) {
                        uint32_t n = rng();
                        r = n & 0xff;
                        g = (n >> 8) & 0xff;
                        b = (n >> 16) & 0xff;
                    }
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
    // The screen's luma as the stream carries it (BT.601, limited range),
    // read back from the X server.
    std::vector<uint8_t> grab_luma()
    {
        std::vector<uint8_t> out;
        // A connection of its own: the painting thread uses the other one.
        Display *dpy = XOpenDisplay(display_.c_str());
        if (!dpy)
            return out;
        XImage *img = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, (unsigned)o_.width, (unsigned)o_.height,
                                AllPlanes, ZPixmap);
        if (!img) {
            XCloseDisplay(dpy);
            return out;
        }
        out.resize((size_t)o_.width * o_.height);
        for (int y = 0; y < o_.height; y++)
            for (int x = 0; x < o_.width; x++) {
                unsigned long p = XGetPixel(img, x, y);
                unsigned r = (p >> 16) & 0xff, gr = (p >> 8) & 0xff, b = p & 0xff;
                out[(size_t)y * o_.width + x] = (uint8_t)((66 * r + 129 * gr + 25 * b + 0x1080) >> 8);
            }
        XDestroyImage(img);
        XCloseDisplay(dpy);
        return out;
    }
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
                    colour ^= 1;
                    for (FLIPS *fl : flips_) {
                        std::lock_guard<std::mutex> g(fl->lock);
                        if (!fl->seen)
                            fl->missed++;
                        fl->colour = colour;
                        fl->asked_us = asked;
                        fl->shown_us = shown;
                        fl->seen = false;
                    }
                }
            }
            if (now >= next_paint && !scrolling_) {
                next_paint = now + frame;
            } else if (now >= next_paint) {
                int off = (int)((frames_ * o_.step) % o_.width);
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
    std::vector<FLIPS *> flips_;
    std::string display_;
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
    // Pictures equal to the one decoded before them, and pictures or
    // packets the decoder found faults in.
    int64_t identical() const { return identical_; }
    int64_t errors() const { return errors_; }
    // The luma of the last decoded picture.
    std::vector<uint8_t> last_luma(int *w, int *h)
    {
        std::lock_guard<std::mutex> g(luma_lock_);
        *w = luma_w_;
        *h = luma_h_;
        return luma_;
    }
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
            if (pkt->stream_index == vs) {
                if (avcodec_send_packet(dec, pkt) < 0)
                    errors_++;
                while (avcodec_receive_frame(dec, frame) >= 0) {
                    picture(frame);
                    av_frame_unref(frame);
                }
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
        if (f->decode_error_flags || (f->flags & AV_FRAME_FLAG_CORRUPT))
            errors_++;
        {
            // The luma of every picture: whether it equals the one before,
            // and the last one for the comparison with the screen.
            std::lock_guard<std::mutex> g(luma_lock_);
            size_t w = (size_t)f->width, h = (size_t)f->height;
            bool same = luma_.size() == w * h;
            if (!same)
                luma_.assign(w * h, 0);
            for (size_t y = 0; y < h; y++) {
                const uint8_t *row = f->data[0] + y * (size_t)f->linesize[0];
                uint8_t *mine = luma_.data() + y * w;
                if (same && memcmp(row, mine, w) != 0)
                    same = false;
                memcpy(mine, row, w);
            }
            luma_w_ = (int)w;
            luma_h_ = (int)h;
            if (same)
                identical_++;
        }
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
    std::mutex luma_lock_;
    std::vector<uint8_t> luma_;
    int luma_w_ = 0, luma_h_ = 0;
    std::atomic<int64_t> identical_{0};
    std::atomic<int64_t> errors_{0};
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
        else if (a == "--step")
            ok = value(&o->step);
        else if (a == "-m" && i + 1 < argc) {
            std::string m = argv[++i];
            o->changing = m == "changing" || m == "both";
            o->still = m == "still" || m == "both";
            ok = o->changing || o->still;
        } else if (a == "--no-ffmpeg")
            o->ffmpeg = false;
        else if (a == "--no-gst")
            o->gst = false;
        else if (a == "--starts" && i + 1 < argc)
            o->starts = std::atoi(argv[++i]);
        else if (a == "--gst-script" && i + 1 < argc)
            o->gst_script = argv[++i];
        else if (a == "--ozsvc" && i + 1 < argc)
            o->ozsvc = argv[++i];
        else
            ok = false;
        if (!ok) {
            fprintf(stderr,
                    "usage: ozbench [-s seconds] [-n flips] [-r fps] [-b kbit/s] [-W width] [-H height] "
                    "[-m changing|still|both] [--step px] [--idle seconds] [--starts n] [--no-ffmpeg] "
                    "[--no-gst] [--gst-script PATH] [--ozsvc PATH]\n");
            return false;
        }
    }
    if (o->ozsvc.empty())
        o->ozsvc = self_dir() + "/ozsvc";
    if (o->gst_script.empty())
        o->gst_script = std::string(OZ_BENCH_DIR) + "/gst_rtsp_server.py";
    return true;
}

struct SAMPLE {
    int64_t us;
    double oz_cpu, ff_cpu, gst_cpu;
    int64_t oz_frames, ff_frames, oz_bytes, ff_bytes, gst_bytes;
    int64_t painted;
    unsigned long long busy, total;
};

// Everything the run needs to sample. gst and its client are there when
// GStreamer's server runs beside.
struct RIG {
    const OPTIONS &o;
    pid_t oz, ff, gst;
    Painter &painter;
    Client &client;
    Client *gst_client;
    Progress *progress;
    FLIPS &flips;
    FLIPS &gst_flips;

    SAMPLE sample()
    {
        SAMPLE s;
        s.us = now_us();
        s.oz_cpu = cpu_seconds(oz);
        s.ff_cpu = ff > 0 ? cpu_seconds(ff) : 0;
        s.gst_cpu = gst > 0 ? cpu_seconds(gst) : 0;
        s.oz_frames = client.frames();
        s.oz_bytes = client.bytes();
        s.gst_bytes = gst_client ? gst_client->bytes() : 0;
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

void reset_flips(FLIPS &f)
{
    std::lock_guard<std::mutex> g(f.lock);
    f.ms.clear();
    f.ms_asked.clear();
    f.missed = 0;
    f.seen = true;
}

void print_latency(const char *who, FLIPS &f)
{
    std::vector<double> lat, lat_asked;
    int missed;
    {
        std::lock_guard<std::mutex> g(f.lock);
        lat = f.ms;
        lat_asked = f.ms_asked;
        missed = f.missed;
    }
    double lo = lat.empty() ? 0 : *std::min_element(lat.begin(), lat.end());
    double hi = lat.empty() ? 0 : *std::max_element(lat.begin(), lat.end());
    printf("  %-6s glass-to-glass ms    median %.1f, p95 %.1f, min %.1f, max %.1f over %zu flips (%d missed)\n", who,
           percentile(lat, 0.5), percentile(lat, 0.95), lo, hi, lat.size(), missed);
    printf("    from the flip's request (X server queue included): median %.1f, p95 %.1f\n",
           percentile(lat_asked, 0.5), percentile(lat_asked, 0.95));
}

// Luma PSNR of the client's last picture against the screen's.
double luma_psnr(const std::vector<uint8_t> &screen, Client &client)
{
    int w, h;
    std::vector<uint8_t> pic = client.last_luma(&w, &h);
    if (screen.empty() || pic.size() != screen.size())
        return 0;
    double se = 0;
    for (size_t i = 0; i < pic.size(); i++) {
        double d = (double)pic[i] - (double)screen[i];
        se += d * d;
    }
    double mse = se / (double)pic.size();
    return mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

struct PHASE {
    double oz_cpu = 0, ff_cpu = 0, gst_cpu = 0;   // CPU seconds per second
};

// One screen: the CPU and the wire over o.seconds with the picture
// scrolling (or not), then the latency over o.flips flips of the square.
PHASE phase(RIG &r, const char *name, bool scrolling)
{
    const OPTIONS &o = r.o;
    r.painter.scroll_on(scrolling);
    std::this_thread::sleep_for(std::chrono::seconds(2));   // settle into the new picture
    reset_flips(r.flips);
    reset_flips(r.gst_flips);
    int64_t identical0 = r.client.identical(), errors0 = r.client.errors(), frames0 = r.client.frames();
    SAMPLE a = r.sample();
    std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
    SAMPLE b = r.sample();
    int64_t identical = r.client.identical() - identical0, errors = r.client.errors() - errors0,
            decoded = r.client.frames() - frames0;
    double psnr = scrolling ? 0 : luma_psnr(r.painter.grab_luma(), r.client);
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
    PHASE out;
    out.oz_cpu = (b.oz_cpu - a.oz_cpu) / wall;
    out.ff_cpu = (b.ff_cpu - a.ff_cpu) / wall;
    out.gst_cpu = (b.gst_cpu - a.gst_cpu) / wall;
    double oz_cpu = b.oz_cpu - a.oz_cpu, ff_cpu = b.ff_cpu - a.ff_cpu;
    int64_t oz_n = b.oz_frames - a.oz_frames, ff_n = b.ff_frames - a.ff_frames;
    double busy = b.total > a.total ? 100.0 * (double)(b.busy - a.busy) / (double)(b.total - a.total) : 0;
    printf("[%s screen] all cores %.0f%% busy\n", name, busy);
    printf("  painted frames/s            %8.2f\n", (double)(b.painted - a.painted) / wall);
    print_wire(o, r.client.packets_between(a.us, b.us), wall);
    double oz_kbps = 8.0 * (double)(b.oz_bytes - a.oz_bytes) / wall / 1000.0;
    printf("  ozsvc  on the wire kbit/s   %8.0f  (%.2f x the %d configured)\n", oz_kbps, oz_kbps / o.kbps, o.kbps);
    printf("  ozsvc  CPU s per s          %8.3f\n", out.oz_cpu);
    printf("  ozsvc  CPU ms per frame     %8.2f\n", oz_n > 0 ? 1000.0 * oz_cpu / (double)oz_n : 0.0);
    if (r.ff > 0) {
        double ff_kbps = 8.0 * (double)(b.ff_bytes - a.ff_bytes) / wall / 1000.0;
        printf("  ffmpeg encoded frames/s     %8.2f\n", (double)ff_n / wall);
        printf("  ffmpeg encoded kbit/s       %8.0f  (%.2f x)\n", ff_kbps, ff_kbps / o.kbps);
        printf("  ffmpeg CPU s per s          %8.3f\n", out.ff_cpu);
        printf("  ffmpeg CPU ms per frame     %8.2f\n", ff_n > 0 ? 1000.0 * ff_cpu / (double)ff_n : 0.0);
        printf("  CPU ratio ozsvc/ffmpeg      %8.3f per second, %.3f per frame\n", ff_cpu > 0 ? oz_cpu / ff_cpu : 0.0,
               (ff_cpu > 0 && oz_n > 0 && ff_n > 0) ? (oz_cpu / (double)oz_n) / (ff_cpu / (double)ff_n) : 0.0);
    }
    if (r.gst > 0 && r.gst_client) {
        double gst_kbps = 8.0 * (double)(b.gst_bytes - a.gst_bytes) / wall / 1000.0;
        printf("  gst    on the wire kbit/s   %8.0f  (%.2f x)\n", gst_kbps, gst_kbps / o.kbps);
        printf("  gst    CPU s per s          %8.3f\n", out.gst_cpu);
        printf("  CPU ratio ozsvc/gst         %8.3f per second\n", out.gst_cpu > 0 ? out.oz_cpu / out.gst_cpu : 0.0);
    }
    printf("  ozsvc  decoded pictures     %8lld, %lld equal to the picture before, %lld with decoder faults\n",
           (long long)decoded, (long long)identical, (long long)errors);
    if (!scrolling)
        printf("  ozsvc  last picture against a grab of the screen: luma PSNR %.1f dB\n", psnr);
    print_latency("ozsvc", r.flips);
    if (r.gst > 0 && r.gst_client)
        print_latency("gst", r.gst_flips);
    double lat_wall = (double)(c.us - b.us) / 1e6;
    printf("    while flipping: ozsvc %.2f frames/s, %.3f CPU s/s; ffmpeg %.3f CPU s/s\n",
           (double)(c.oz_frames - b.oz_frames) / lat_wall, (c.oz_cpu - b.oz_cpu) / lat_wall,
           (c.ff_cpu - b.ff_cpu) / lat_wall);
    return out;
}

// The screens one after the other, while the capturers run. In each, the
// CPU is measured first without flips (they would add pictures that only
// a change-driven capture sees), then the latency.
void measure(RIG &r, const std::string &display)
{
    const OPTIONS &o = r.o;
    printf("ozbench: %dx%d at %d fps, H.264 %d kbit/s, CPU over %d s, then latency over %d flips per screen, on %s\n",
           o.width, o.height, o.fps, o.kbps, o.seconds, o.flips, display.c_str());
    printf("machine: %ld cores, load average %s\n", sysconf(_SC_NPROCESSORS_ONLN), loadavg().c_str());
    PHASE changing, still;
    if (o.changing)
        changing = phase(r, "changing", true);
    if (o.still)
        still = phase(r, "still", false);
    if (o.changing && o.still && changing.oz_cpu > 0)
        printf("still/changing CPU: ozsvc %.3f, ffmpeg %.3f, gst %.3f\n", still.oz_cpu / changing.oz_cpu,
               changing.ff_cpu > 0 ? still.ff_cpu / changing.ff_cpu : 0.0,
               changing.gst_cpu > 0 ? still.gst_cpu / changing.gst_cpu : 0.0);
    double oz_rss = status_mib(r.oz, "VmHWM:");
    printf("ozsvc  peak RSS (VmHWM) MiB   %8.1f\n", oz_rss);
    if (r.ff > 0)
        printf("ffmpeg peak RSS (VmHWM) MiB   %8.1f\n", status_mib(r.ff, "VmHWM:"));
    if (r.gst > 0) {
        double gst_rss = status_mib(r.gst, "VmHWM:");
        printf("gst    peak RSS (VmHWM) MiB   %8.1f  (ozsvc/gst %.2f)\n", gst_rss, gst_rss > 0 ? oz_rss / gst_rss : 0.0);
    }
    printf("load average after: %s\n", loadavg().c_str());
}

// ---- fresh starts ---------------------------------------------------------------

// One RTSP exchange over a plain TCP connection, timed: connects (again
// and again until the server listens), DESCRIBE, SETUP of the first track
// interleaved, PLAY, then waits for the first RTP packet on channel 0.
struct START_TIMES {
    bool ok = false;
    double listen_ms = 0;      // exec -> first accepted connection
    double play_ms = 0;        // PLAY sent -> answered
    double first_rtp_ms = 0;   // PLAY answered -> first RTP packet
    double total_ms = 0;       // exec -> first RTP packet
};

class RawRtsp {
public:
    explicit RawRtsp(int fd) : fd_(fd) {}
    // The answer to one request: headers and body; "" on failure.
    bool request(const std::string &req, std::string *head, std::string *body, int64_t deadline_us)
    {
        if (send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != (ssize_t)req.size())
            return false;
        size_t end;
        while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
            if (!fill(deadline_us))
                return false;
        *head = buf_.substr(0, end + 4);
        size_t clen = 0;
        std::string lower = *head;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        size_t cl = lower.find("content-length:");
        if (cl != std::string::npos)
            clen = (size_t)std::atol(head->c_str() + cl + 15);
        while (buf_.size() < end + 4 + clen)
            if (!fill(deadline_us))
                return false;
        *body = buf_.substr(end + 4, clen);
        buf_.erase(0, end + 4 + clen);
        return head->rfind("RTSP/1.0 200", 0) == 0;
    }
    // Waits for the first interleaved packet on channel 0.
    bool first_rtp(int64_t deadline_us)
    {
        for (;;) {
            while (buf_.size() >= 4 && buf_[0] == '$') {
                size_t len = ((size_t)(uint8_t)buf_[2] << 8) | (uint8_t)buf_[3];
                if (buf_[1] == 0)
                    return true;
                if (buf_.size() < 4 + len)
                    break;
                buf_.erase(0, 4 + len);
            }
            if (!buf_.empty() && buf_[0] != '$')
                return false;   // an RTSP message from the server: not expected here
            if (!fill(deadline_us))
                return false;
        }
    }

private:
    bool fill(int64_t deadline_us)
    {
        int64_t left = (deadline_us - now_us()) / 1000;
        pollfd p = {fd_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, (int)left) <= 0)
            return false;
        char tmp[65536];
        ssize_t n = recv(fd_, tmp, sizeof(tmp), 0);
        if (n <= 0)
            return false;
        buf_.append(tmp, (size_t)n);
        return true;
    }
    int fd_;
    std::string buf_;
};

std::string header_value(const std::string &head, const char *name)
{
    std::string lower = head, key = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    size_t at = lower.find("\r\n" + key + ":");
    if (at == std::string::npos)
        return "";
    size_t v = at + 3 + key.size();
    size_t e = head.find("\r\n", v);
    std::string out = head.substr(v, e - v);
    out.erase(0, out.find_first_not_of(' '));
    return out;
}

// The control URL of the first media of an SDP against its base.
std::string track_url(const std::string &sdp, const std::string &base)
{
    size_t m = sdp.find("m=");
    size_t c = sdp.find("a=control:", m == std::string::npos ? 0 : m);
    if (c == std::string::npos)
        return base;
    size_t e = sdp.find_first_of("\r\n", c);
    std::string ctl = sdp.substr(c + 10, e - c - 10);
    if (ctl.rfind("rtsp://", 0) == 0)
        return ctl;
    if (ctl == "*")
        return base;
    return base + (base.empty() || base.back() == '/' ? "" : "/") + ctl;
}

START_TIMES time_start(int64_t exec_us, int port, const std::string &path)
{
    START_TIMES t;
    int64_t deadline = exec_us + 20 * 1000000LL;
    int fd = -1;
    while (now_us() < deadline) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, (sockaddr *)&a, sizeof(a)) == 0)
            break;
        close(fd);
        fd = -1;
        usleep(2000);
    }
    if (fd < 0)
        return t;
    t.listen_ms = (double)(now_us() - exec_us) / 1000.0;
    RawRtsp c(fd);
    std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/" + path, head, body;
    bool ok = c.request("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n", &head, &body,
                        deadline);
    std::string base = ok ? header_value(head, "Content-Base") : "";
    if (base.empty())
        base = url;
    ok = ok && c.request("SETUP " + track_url(body, base) +
                             " RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n",
                         &head, &body, deadline);
    std::string session = ok ? header_value(head, "Session") : "";
    session = session.substr(0, session.find(';'));
    int64_t play_sent = now_us();
    ok = ok && c.request("PLAY " + base + " RTSP/1.0\r\nCSeq: 3\r\nSession: " + session + "\r\nRange: npt=0.000-\r\n\r\n",
                         &head, &body, deadline);
    int64_t answered = now_us();
    ok = ok && c.first_rtp(deadline);
    int64_t rtp = now_us();
    close(fd);
    if (!ok)
        return t;
    t.ok = true;
    t.play_ms = (double)(answered - play_sent) / 1000.0;
    t.first_rtp_ms = (double)(rtp - answered) / 1000.0;
    t.total_ms = (double)(rtp - exec_us) / 1000.0;
    return t;
}

std::string rtsp_cfg(const OPTIONS &o, int port)
{
    std::random_device rd;
    int udp_base = 30000 + (int)(rd() % 3000) * 8;
    std::ostringstream c;
    c << "<config><serverip>127.0.0.1</serverip><rtsp_port>" << port << "</rtsp_port><udp_base_port>" << udp_base
      << "</udp_base_port><need_auth>0</need_auth><log_enable>0</log_enable>"
      << "<metadata>0</metadata><output><url>screenlive</url><video><codec>H264</codec><width>" << o.width
      << "</width><height>" << o.height << "</height><framerate>" << o.fps << "</framerate><bitrate>" << o.kbps
      << "</bitrate></video></output></config>\n";
    return c.str();
}

// The ONVIF side on a free port and silent: ozsvc ends when its port is taken.
std::string onvif_cfg()
{
    std::ostringstream c;
    c << "<config><server_ip>127.0.0.1</server_ip><http_port>" << free_tcp_port()
      << "</http_port><log_enable>0</log_enable><network><DiscoveryMode>NonDiscoverable</DiscoveryMode>"
      << "</network></config>\n";
    return c.str();
}

pid_t start_gst(const OPTIONS &o, const std::string &display, int port)
{
    return spawn({"/usr/bin/python3", o.gst_script, "--port", std::to_string(port), "--screen", display, "--fps",
                  std::to_string(o.fps), "--bitrate", std::to_string(o.kbps)},
                 "", {"DISPLAY=" + display}, -1, -1);
}

bool gst_available(const OPTIONS &o)
{
    return o.gst && fs::exists(o.gst_script) &&
           run_wait({"/usr/bin/python3", "-c",
                     "import gi; gi.require_version('GstRtspServer', '1.0'); from gi.repository import GstRtspServer"},
                    nullptr, 30) == 0;
}

// o.starts fresh starts of each server on the painted screen, one after the
// other: exec -> first RTP packet, and PLAY answered -> first RTP packet.
void time_starts(const OPTIONS &o, const std::string &display, const std::string &dir, bool gst)
{
    struct SERVER {
        const char *name;
        bool on;
    } servers[] = {{"ozsvc", true}, {"gst", gst}};
    std::vector<double> totals[2], firsts[2];
    for (int run = 0; run < o.starts; run++) {
        for (int k = 0; k < 2; k++) {
            if (!servers[k].on)
                continue;
            int port = free_tcp_port();
            pid_t pid;
            int64_t exec_us;
            std::string path;
            if (k == 0) {
                std::string d = dir + "/start" + std::to_string(run);
                fs::create_directories(d);
                std::ofstream(d + "/rtsp.cfg") << rtsp_cfg(o, port);
                std::ofstream(d + "/onvif.cfg") << onvif_cfg();
                exec_us = now_us();
                pid = spawn({o.ozsvc}, d, {"DISPLAY=" + display}, -1, -1);
                path = "screenlive";
            } else {
                exec_us = now_us();
                pid = start_gst(o, display, port);
                path = "stream";
            }
            START_TIMES t = time_start(exec_us, port, path);
            stop_child(pid);
            if (!t.ok) {
                printf("  %-6s start %d: no stream\n", servers[k].name, run + 1);
                continue;
            }
            printf("  %-6s start %d: listening after %.0f ms, PLAY answered in %.1f ms, first RTP %.1f ms after "
                   "PLAY's answer, %.0f ms after exec\n",
                   servers[k].name, run + 1, t.listen_ms, t.play_ms, t.first_rtp_ms, t.total_ms);
            totals[k].push_back(t.total_ms);
            firsts[k].push_back(t.first_rtp_ms);
        }
    }
    for (int k = 0; k < 2; k++) {
        if (totals[k].empty())
            continue;
        printf("%-6s exec -> first RTP ms       median %.0f (%.0f..%.0f); PLAY answered -> first RTP ms median %.1f "
               "(%.1f..%.1f)\n",
               servers[k].name, percentile(totals[k], 0.5), *std::min_element(totals[k].begin(), totals[k].end()),
               *std::max_element(totals[k].begin(), totals[k].end()), percentile(firsts[k], 0.5),
               *std::min_element(firsts[k].begin(), firsts[k].end()),
               *std::max_element(firsts[k].begin(), firsts[k].end()));
    }
    if (!totals[0].empty() && !totals[1].empty())
        printf("exec -> first RTP, ozsvc/gst (medians): %.2f\n", percentile(totals[0], 0.5) / percentile(totals[1], 0.5));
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
    pid_t xvfb = -1, oz = -1, ff = -1, gst = -1;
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
        FLIPS flips, gst_flips;
        Painter painter(display, o, {&flips, &gst_flips});
        if (!painter.start()) {
            fprintf(stderr, "ozbench: cannot paint on %s\n", display.c_str());
            stop_child(xvfb);
            fs::remove_all(dir);
            return 1;
        }
        bool with_gst = gst_available(o);
        if (o.gst && !with_gst)
            fprintf(stderr, "ozbench: GStreamer's RTSP server does not run here (%s): left out\n",
                    o.gst_script.c_str());
        if (o.starts > 0) {
            printf("fresh starts on the changing screen, %d per server:\n", o.starts);
            time_starts(o, display, dir, with_gst);
        }

        int port = free_tcp_port();
        std::ofstream(dir + "/rtsp.cfg") << rtsp_cfg(o, port);
        std::ofstream(dir + "/onvif.cfg") << onvif_cfg();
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
                            "3", "-qmax", "51", "-qcomp", "0.5", "-b:v", std::to_string(o.kbps) + "k", "-maxrate",
                            std::to_string(o.kbps) + "k", "-bufsize", std::to_string(o.kbps) + "k", "-f", "h264",
                            "-y", "/dev/null", "-progress", "pipe:1", "-stats_period", "0.1"},
                           dir, {"DISPLAY=" + display}, fds[1], -1);
                close(fds[1]);
                progress = std::make_unique<Progress>(fds[0]);
            }
        }
        std::unique_ptr<Client> gst_client;
        if (with_gst) {
            int gst_port = free_tcp_port();
            gst = start_gst(o, display, gst_port);
            for (int i = 0; i < 100 && !port_open(gst_port); i++)
                usleep(100 * 1000);
            gst_client = std::make_unique<Client>("rtsp://127.0.0.1:" + std::to_string(gst_port) + "/stream", &gst_flips);
            gst_client->start();
        }

        Client client("rtsp://127.0.0.1:" + std::to_string(port) + "/screenlive", &flips);
        client.start();
        // Warm up: every encoder running and the clients decoding for 3 s.
        auto ready_by = steady::now() + std::chrono::seconds(30);
        while (steady::now() < ready_by && !client.failed() &&
               (client.frames() < 1 || (progress && progress->frames() < 1) || (gst_client && gst_client->frames() < 1)))
            usleep(50 * 1000);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        if (gst_client && gst_client->frames() < 1) {
            fprintf(stderr, "ozbench: no stream from GStreamer (%s): left out\n", gst_client->error().c_str());
            gst_client.reset();
            stop_child(gst);
        }
        if (client.frames() < 1 || client.failed() || (o.ffmpeg && (!progress || progress->frames() < 1))) {
            fprintf(stderr, "ozbench: no stream (client: %s, ffmpeg frames %lld); ozsvc output kept in %s\n",
                    client.failed() ? client.error().c_str() : "no pictures",
                    (long long)(progress ? progress->frames() : 0), dir.c_str());
            keep_dir = true;
        } else {
            RIG r{o, oz, ff, gst, painter, client, gst_client.get(), progress.get(), flips, gst_flips};
            measure(r, display);
            rc = 0;
        }
        gst_client.reset();
        stop_child(gst);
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
