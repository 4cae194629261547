// ozbench: what streaming the screen costs, and the picture it gives, next
// to GStreamer's RTSP server and ffmpeg doing the same capture and encode.
//
// It starts its own Xvfb and paints on it at the stream's frame rate, runs
// ozsvc on /screenlive as shipped (authentication on: its client answers a
// Digest challenge) with one RTSP client (decoding here, over interleaved
// TCP) and, at the same time on the same screen, GStreamer's RTSP server
// (bench/gst_rtsp_server.py --screen) with a client of its own, and
//   ffmpeg -f x11grab -framerate F -i :N -pix_fmt yuv420p -c:v libx264
//          -preset ultrafast -tune zerolatency -threads 1 -profile:v main
//          -g F -qmin 3 -qmax 51 -qcomp 0.5 -b:v B -maxrate B -bufsize B -f h264 PIPE
// The same encode as ozsvc's: 4:2:0 (left to itself ffmpeg would encode
// screen pictures as 4:4:4), a key frame every second, the same bit rate,
// one second of rate buffer and the same quantiser limits (they decide how
// many bits x264 writes). ffmpeg writes into a pipe (where /dev/null would
// do for its CPU alone) that ozbench decodes: it serves no RTSP and sends
// no packets, which its figures leave out.
// All run under the same machine load, so their ratios are what counts.
//
// Two screens, one after the other in the same run (-m picks one): a
// changing screen (a detailed picture scrolling), and a still one (text
// beside a photograph; only the latency square changes, when it flips).
// For each: the CPU seconds per streamed second and per frame of each, the
// bit rate on the wire, the packets per second and the steps of their RTP
// timestamps, the key-frame interval, the picture quality of every server
// (RGB PSNR of the pictures its client decodes against a lossless grab of
// the screen, taken at the same instants: each second of the changing
// screen; 8 s after the still screen stood still and at the end), and the
// glass-to-glass latency: a square on the screen flips between black and
// white; the time from the flip (when the X server has confirmed it drawn)
// until the client decodes a picture showing it, on CLOCK_MONOTONIC, median
// and p95 over the flips. Then the peak RSS (VmHWM) of each, and with
// --idle, the voluntary context switches (all threads) and CPU of ozsvc and
// GStreamer's server over that many seconds with no client, before the
// clients start.
//
// Usage: ozbench [-s seconds] [-n flips] [-r fps] [-b kbit/s] [-W width] [-H height]
//                [-m changing|still|both] [--step px] [--idle seconds] [--starts n] [--no-ffmpeg]
//                [--no-gst] [--gst-script PATH] [--ozsvc PATH]

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <libavutil/md5.h>
#include <libswscale/swscale.h>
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
    std::string user = "admin";
    std::string password;     // made at every run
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
        paint_still(scr);
        XMapRaised(dpy_, win_);
        XSync(dpy_, False);
        Window root, child;
        int wx, wy;
        unsigned mask;
        XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &pointer_x_, &pointer_y_, &wx, &wy, &mask);
        thread_ = std::thread([this] { run(); });
        return true;
    }
    void flips_on(bool on) { flipping_ = on; }
    // RGB24 of a drawable (the screen, or the scrolled picture), read back
    // from the X server: a lossless grab.
    std::vector<uint8_t> grab_rgb(bool screen, int *w)
    {
        std::vector<uint8_t> out;
        // A connection of its own: the painting thread uses the other one.
        Display *dpy = XOpenDisplay(display_.c_str());
        if (!dpy)
            return out;
        *w = screen ? o_.width : 2 * o_.width;
        XImage *img = XGetImage(dpy, screen ? DefaultRootWindow(dpy) : pix_, 0, 0, (unsigned)*w, (unsigned)o_.height,
                                AllPlanes, ZPixmap);
        if (!img) {
            XCloseDisplay(dpy);
            return out;
        }
        out.resize((size_t)*w * o_.height * 3);
        for (int y = 0; y < o_.height; y++)
            for (int x = 0; x < *w; x++) {
                unsigned long p = XGetPixel(img, x, y);
                uint8_t *o = &out[((size_t)y * *w + x) * 3];
                o[0] = (uint8_t)(p >> 16);
                o[1] = (uint8_t)(p >> 8);
                o[2] = (uint8_t)p;
            }
        XDestroyImage(img);
        XCloseDisplay(dpy);
        return out;
    }
    // Where the pointer stands (every capture draws it; a grab does not).
    void pointer(int *x, int *y) const
    {
        *x = pointer_x_;
        *y = pointer_y_;
    }
    // Off: the still screen, text beside a photograph, stands (flips still
    // paint the square); on: the detailed picture scrolls.
    void scroll_on(bool on) { scrolling_ = on; }
    int64_t frames() const { return frames_; }

private:
    // The still screen: a page of text in a proportional font on the left,
    // a photograph-like picture on the right (colour at every scale, as
    // natural pictures have: several octaves of smooth noise, and grain).
    void paint_still(int scr)
    {
        still_ = XCreatePixmap(dpy_, win_, (unsigned)o_.width, (unsigned)o_.height, (unsigned)DefaultDepth(dpy_, scr));
        int text_w = o_.width * 52 / 100;
        XSetForeground(dpy_, gc_, 0xFFFFFF);
        XFillRectangle(dpy_, still_, gc_, 0, 0, (unsigned)text_w, (unsigned)o_.height);
        XFontStruct *font = XLoadQueryFont(dpy_, "-*-helvetica-medium-r-normal--14-*-*-*-p-*-iso8859-1");
        if (!font)
            font = XLoadQueryFont(dpy_, "fixed");
        if (font)
            XSetFont(dpy_, gc_, font->fid);
        XSetForeground(dpy_, gc_, 0x000000);
        static const char *const words[] = {"the", "screen", "of", "a", "camera", "stream", "recorder", "network",
                                            "picture", "and", "to", "is", "settings", "with", "profile", "address",
                                            "device", "every", "second", "key", "frame", "still", "text", "on"};
        std::mt19937 rng(5);
        int line_h = font ? font->ascent + font->descent + 3 : 16;
        for (int y = line_h; y < o_.height - 4; y += line_h) {
            std::string line;
            while (true) {
                std::string next = line + (line.empty() ? "" : " ") + words[rng() % (sizeof(words) / sizeof(*words))];
                if (font && XTextWidth(font, next.c_str(), (int)next.size()) > text_w - 24)
                    break;
                if (!font && next.size() * 6 > (size_t)text_w - 24)
                    break;
                line = next;
            }
            XDrawString(dpy_, still_, gc_, 12, y, line.c_str(), (int)line.size());
        }
        if (font)
            XFreeFont(dpy_, font);

        int pw = o_.width - text_w, th = 60;
        std::vector<uint32_t> px((size_t)pw * th);
        XImage *img = XCreateImage(dpy_, DefaultVisual(dpy_, scr), (unsigned)DefaultDepth(dpy_, scr), ZPixmap, 0,
                                   (char *)px.data(), (unsigned)pw, (unsigned)th, 32, 0);
        // Value noise: random values on a lattice of the given cell size,
        // smoothly interpolated; one lattice per channel and octave.
        auto lattice = [](uint32_t seed, int ix, int iy) {
            uint32_t h = seed ^ ((uint32_t)ix * 73856093u) ^ ((uint32_t)iy * 19349663u);
            h = (h ^ (h >> 13)) * 1274126177u;
            return (double)((h ^ (h >> 16)) & 0xffff) / 65535.0;
        };
        auto noise = [&](uint32_t seed, double x, double y) {
            int ix = (int)std::floor(x), iy = (int)std::floor(y);
            double fx = x - ix, fy = y - iy;
            fx = fx * fx * (3 - 2 * fx);
            fy = fy * fy * (3 - 2 * fy);
            double a = lattice(seed, ix, iy), b = lattice(seed, ix + 1, iy);
            double c = lattice(seed, ix, iy + 1), d = lattice(seed, ix + 1, iy + 1);
            return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
        };
        for (int y0 = 0; y0 < o_.height; y0 += th) {
            for (int y = 0; y < th; y++)
                for (int x = 0; x < pw; x++) {
                    int Y = y0 + y;
                    uint32_t rgb = 0;
                    for (int c = 0; c < 3; c++) {
                        double v = 0, amp = 0.5, sum = 0;
                        for (int oct = 0; oct < 6; oct++) {
                            double cell = 256.0 / (1 << oct);
                            v += amp * noise((uint32_t)(c * 131 + oct * 7 + 1), x / cell, Y / cell);
                            sum += amp;
                            amp *= 0.55;
                        }
                        int grain = (int)(rng() % 13) - 6;
                        int level = std::clamp((int)(v / sum * 300.0 - 22.0) + grain, 0, 255);
                        rgb |= (uint32_t)level << (16 - 8 * c);
                    }
                    px[(size_t)y * pw + x] = rgb;
                }
            XPutImage(dpy_, still_, gc_, img, 0, 0, text_w, y0, (unsigned)pw, (unsigned)std::min(th, o_.height - y0));
        }
        img->data = nullptr;
        XDestroyImage(img);
    }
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
        bool showing_still = false;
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
                if (!showing_still) {
                    XCopyArea(dpy_, still_, win_, gc_, 0, 0, (unsigned)o_.width, (unsigned)o_.height, 0, 0);
                    square(colour);
                    XSync(dpy_, False);
                    showing_still = true;
                }
                next_paint = now + frame;
            } else if (now >= next_paint) {
                showing_still = false;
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
    Pixmap still_ = 0;
    GC gc_ = nullptr;
    int pointer_x_ = 0, pointer_y_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> flipping_{false};
    std::atomic<bool> scrolling_{true};
    std::atomic<int64_t> frames_{0};
};

// ---- the RTSP client ------------------------------------------------------------

// Plays the stream over interleaved TCP and decodes every picture on one
// thread with no reordering delay, so a picture counts as seen when a
// low-latency player would show it. With a format, url is a file (a pipe)
// of that format instead.
class Client {
public:
    Client(const std::string &url, FLIPS *flips, const char *format = nullptr)
        : url_(url), flips_(flips), format_(format)
    {
    }
    ~Client()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        av_frame_free(&last_);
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
    // The last decoded picture (a new reference, or null before the first).
    AVFrame *last_picture()
    {
        std::lock_guard<std::mutex> g(luma_lock_);
        return last_ ? av_frame_clone(last_) : nullptr;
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
        av_dict_set(&opts, "fflags", "nobuffer", 0);
        const AVInputFormat *in = format_ ? av_find_input_format(format_) : nullptr;
        if (!format_) {
            av_dict_set(&opts, "rtsp_transport", "tcp", 0);
            av_dict_set(&opts, "max_delay", "0", 0);
            av_dict_set(&opts, "timeout", "10000000", 0);
        }
        int ret = avformat_open_input(&fmt, url_.c_str(), in, &opts);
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
            if (same)
                identical_++;
            av_frame_free(&last_);
            last_ = av_frame_clone(f);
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
    AVFrame *last_ = nullptr;     // under luma_lock_
    const char *format_;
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
    // It runs in a folder of its own.
    o->ozsvc = fs::absolute(o->ozsvc).string();
    std::random_device rd;
    char pw[17];
    snprintf(pw, sizeof(pw), "%08x%08x", rd(), rd());
    o->password = pw;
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
    Client *ff_client;        // the ffmpeg peer's stream, read from its pipe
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

// ---- picture quality ---------------------------------------------------------------

// A rectangle left out of a comparison.
struct BOX {
    int x, y, w, h;
};

// RGB24 of a decoded picture, converted as its stream says it was made
// (BT.709 or BT.601 colours, limited or full range), as a player shows it.
std::vector<uint8_t> picture_rgb(const AVFrame *f)
{
    std::vector<uint8_t> out((size_t)f->width * f->height * 3);
    SwsContext *sws = sws_getContext(f->width, f->height, (AVPixelFormat)f->format, f->width, f->height,
                                     AV_PIX_FMT_RGB24, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                     nullptr, nullptr);
    if (!sws)
        return {};
    int cs = f->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    bool full = f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P;
    sws_setColorspaceDetails(sws, sws_getCoefficients(cs), full ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
    uint8_t *dst[1] = {out.data()};
    int dst_stride[1] = {f->width * 3};
    sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dst_stride);
    sws_freeContext(sws);
    return out;
}

// Squared error over RGB of a w x h picture against a reference whose rows
// are ref_w pixels wide, from column ref_x; every step-th pixel of every
// step-th row, boxes left out. count gets the samples compared.
double rgb_sse(const uint8_t *pic, int w, int h, const uint8_t *ref, int ref_w, int ref_x, const std::vector<BOX> &skip,
               int step, double *count)
{
    double se = 0;
    *count = 0;
    for (int y = 0; y < h; y += step)
        for (int x = 0; x < w; x += step) {
            bool out = false;
            for (const BOX &b : skip)
                out = out || (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h);
            if (out)
                continue;
            const uint8_t *a = pic + ((size_t)y * w + x) * 3, *r = ref + ((size_t)y * ref_w + ref_x + x) * 3;
            for (int c = 0; c < 3; c++) {
                double d = (double)a[c] - (double)r[c];
                se += d * d;
            }
            *count += 3;
        }
    return se;
}

double psnr_of(double se, double count)
{
    if (count <= 0)
        return 0;
    return se > 0 ? 10.0 * std::log10(255.0 * 255.0 * count / se) : 99.0;
}

// RGB PSNR of a decoded picture against a lossless grab: the screen itself
// (a still one), or, for the scrolled picture, the window of it at the
// scroll position that matches best (found on a sparse grid first).
// offsets lists the positions to try; 0 alone for the screen.
double picture_psnr(const AVFrame *f, const std::vector<uint8_t> &ref, int ref_w, const std::vector<int> &offsets,
                    const std::vector<BOX> &skip)
{
    std::vector<uint8_t> rgb = picture_rgb(f);
    if (rgb.empty() || (size_t)ref_w * f->height * 3 != ref.size())
        return 0;
    int best = offsets.empty() ? 0 : offsets[0];
    double best_se = -1, n;
    if (offsets.size() > 1)
        for (int off : offsets) {
            if (off + f->width > ref_w)
                continue;
            double se = rgb_sse(rgb.data(), f->width, f->height, ref.data(), ref_w, off, skip, 8, &n);
            if (best_se < 0 || se < best_se) {
                best_se = se;
                best = off;
            }
        }
    if (best + f->width > ref_w)
        return 0;
    double se = rgb_sse(rgb.data(), f->width, f->height, ref.data(), ref_w, best, skip, 1, &n);
    return psnr_of(se, n);
}

// Pictures of every server taken at the same instants, and their PSNR.
struct QUALITY {
    std::vector<AVFrame *> pictures[3];   // ozsvc, gst, ffmpeg
    std::vector<double> psnr[3];

    ~QUALITY()
    {
        for (auto &v : pictures)
            for (AVFrame *f : v)
                av_frame_free(&f);
    }
    void take(Client *clients[3])
    {
        for (int k = 0; k < 3; k++)
            if (clients[k])
                if (AVFrame *f = clients[k]->last_picture())
                    pictures[k].push_back(f);
    }
    void rate(const std::vector<uint8_t> &ref, int ref_w, const std::vector<int> &offsets, const std::vector<BOX> &skip)
    {
        for (int k = 0; k < 3; k++)
            for (AVFrame *f : pictures[k])
                psnr[k].push_back(picture_psnr(f, ref, ref_w, offsets, skip));
    }
    static double mean(const std::vector<double> &v)
    {
        double sum = 0;
        for (double x : v)
            sum += x;
        return v.empty() ? 0 : sum / (double)v.size();
    }
    void print(const char *what) const
    {
        static const char *const names[3] = {"ozsvc", "gst", "ffmpeg"};
        printf("  picture RGB PSNR dB, %s:", what);
        for (int k = 0; k < 3; k++) {
            if (psnr[k].empty())
                continue;
            printf("  %s %.1f (%.1f..%.1f)", names[k], mean(psnr[k]), *std::min_element(psnr[k].begin(), psnr[k].end()),
                   *std::max_element(psnr[k].begin(), psnr[k].end()));
        }
        printf("\n");
        for (int k = 1; k < 3; k++)
            if (!psnr[0].empty() && !psnr[k].empty())
                printf("    ozsvc - %s: %+.1f dB\n", names[k], mean(psnr[0]) - mean(psnr[k]));
    }
};

struct PHASE {
    double oz_cpu = 0, ff_cpu = 0, gst_cpu = 0;   // CPU seconds per second
};

// One screen: the CPU and the wire over o.seconds with the picture
// scrolling (or not), then the latency over o.flips flips of the square.
PHASE phase(RIG &r, const char *name, bool scrolling)
{
    const OPTIONS &o = r.o;
    r.painter.scroll_on(scrolling);
    auto shown = steady::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));   // settle into the new picture
    reset_flips(r.flips);
    reset_flips(r.gst_flips);
    int64_t identical0 = r.client.identical(), errors0 = r.client.errors(), frames0 = r.client.frames();
    SAMPLE a = r.sample();
    // The pictures every server shows, taken at the same instants while
    // the CPU is measured (taking one costs a reference): each second of a
    // scrolling screen; on a still one, five 200 ms apart (a key-frame
    // interval, over which a stream's quality may rise and fall) from 8 s
    // after it stood still, and five more at the end.
    auto end = steady::now() + std::chrono::seconds(o.seconds);
    QUALITY early, late;
    std::vector<std::pair<steady::time_point, QUALITY *>> takes;
    for (int i = 0; i < 5; i++) {
        auto at = shown + std::chrono::milliseconds(8000 + 200 * i);
        if (!scrolling && at < end)
            takes.push_back({at, &early});
        takes.push_back({end - std::chrono::milliseconds(1000 - 200 * i), &late});
    }
    for (int i = 1; scrolling && i < o.seconds; i++)
        takes.push_back({end - std::chrono::seconds(i), &late});
    std::sort(takes.begin(), takes.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    Client *clients[3] = {&r.client, r.gst_client, r.ff_client};
    for (const auto &t : takes) {
        std::this_thread::sleep_until(t.first);
        t.second->take(clients);
    }
    std::this_thread::sleep_until(end);
    SAMPLE b = r.sample();
    int64_t identical = r.client.identical() - identical0, errors = r.client.errors() - errors0,
            decoded = r.client.frames() - frames0;
    // Against a lossless grab: of the screen when still, of the scrolled
    // picture when scrolling. The latency square and the pointer (drawn by
    // the captures, not by a grab) are left out.
    int ref_w = 0;
    std::vector<uint8_t> ref = r.painter.grab_rgb(!scrolling, &ref_w);
    std::vector<int> offsets = {0};
    for (int k = 1; scrolling && k * o.step % o.width != 0 && k <= o.width; k++)
        offsets.push_back(k * o.step % o.width);
    int px, py;
    r.painter.pointer(&px, &py);
    std::vector<BOX> skip = {{kMarkX, kMarkY, kMarkSide, kMarkSide}, {px - 32, py - 32, 64, 64}};
    early.rate(ref, ref_w, offsets, skip);
    late.rate(ref, ref_w, offsets, skip);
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
    if (scrolling) {
        late.print("each second, at the scroll position it shows");
    } else {
        if (!early.psnr[0].empty())
            early.print("8 s after the screen stood still");
        late.print(("at the end, " + std::to_string(o.seconds + 2) + " s after").c_str());
    }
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
    printf("ozsvc: RTSP over TCP with Digest authentication on, as shipped; gst: GStreamer's RTSP server, no "
           "authentication\n");
    if (r.ff > 0)
        printf("ffmpeg peer: x11grab and libx264 only, encoding into a pipe that ozbench decodes for its picture, "
               "as it would into /dev/null: no RTSP server, no packets, no client of its own\n");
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

std::string header_value(const std::string &head, const char *name);

std::string md5_hex(const std::string &text)
{
    uint8_t sum[16];
    av_md5_sum(sum, (const uint8_t *)text.data(), (int)text.size());
    char hex[33];
    for (int i = 0; i < 16; i++)
        snprintf(hex + 2 * i, 3, "%02x", sum[i]);
    return hex;
}

// A quoted parameter of an authentication challenge.
std::string challenge_param(const std::string &value, const std::string &name)
{
    size_t at = value.find(name + "=\"");
    if (at == std::string::npos)
        return "";
    at += name.size() + 2;
    return value.substr(at, value.find('"', at) - at);
}

class RawRtsp {
public:
    RawRtsp(int fd, const std::string &user, const std::string &password) : fd_(fd), user_(user), password_(password)
    {
    }
    // One request (headers given end in CRLF) and its answer; true for 200.
    // A Digest challenge is answered once, as a player does, and the
    // requests after it carry the answer from the start.
    bool request(const std::string &method, const std::string &uri, const std::string &headers, std::string *head,
                 std::string *body, int64_t deadline_us)
    {
        for (int attempt = 0; attempt < 2; attempt++) {
            std::string req = method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\n" +
                              authorization(method, uri) + headers + "\r\n";
            if (!exchange(req, head, body, deadline_us))
                return false;
            if (head->rfind("RTSP/1.0 401", 0) != 0 || attempt > 0 || user_.empty())
                break;
            std::string challenge = header_value(*head, "WWW-Authenticate");
            realm_ = challenge_param(challenge, "realm");
            nonce_ = challenge_param(challenge, "nonce");
        }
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
    std::string authorization(const std::string &method, const std::string &uri) const
    {
        if (nonce_.empty())
            return "";
        std::string response = md5_hex(md5_hex(user_ + ":" + realm_ + ":" + password_) + ":" + nonce_ + ":" +
                                        md5_hex(method + ":" + uri));
        return "Authorization: Digest username=\"" + user_ + "\", realm=\"" + realm_ + "\", nonce=\"" + nonce_ +
               "\", uri=\"" + uri + "\", response=\"" + response + "\"\r\n";
    }
    bool exchange(const std::string &req, std::string *head, std::string *body, int64_t deadline_us)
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
        return true;
    }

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
    std::string user_, password_;
    std::string realm_, nonce_;   // of the challenge answered
    int cseq_ = 0;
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

START_TIMES time_start(int64_t exec_us, int port, const std::string &path, const std::string &user,
                       const std::string &password)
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
    RawRtsp c(fd, user, password);
    std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/" + path, head, body;
    bool ok = c.request("DESCRIBE", url, "Accept: application/sdp\r\n", &head, &body, deadline);
    std::string base = ok ? header_value(head, "Content-Base") : "";
    if (base.empty())
        base = url;
    ok = ok && c.request("SETUP", track_url(body, base), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", &head,
                         &body, deadline);
    std::string session = ok ? header_value(head, "Session") : "";
    session = session.substr(0, session.find(';'));
    int64_t play_sent = now_us();
    ok = ok && c.request("PLAY", base, "Session: " + session + "\r\nRange: npt=0.000-\r\n", &head, &body, deadline);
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

// As shipped, with authentication on: players answer a Digest challenge.
std::string rtsp_cfg(const OPTIONS &o, int port)
{
    std::random_device rd;
    int udp_base = 30000 + (int)(rd() % 3000) * 8;
    std::ostringstream c;
    c << "<config><serverip>127.0.0.1</serverip><rtsp_port>" << port << "</rtsp_port><udp_base_port>" << udp_base
      << "</udp_base_port><need_auth>1</need_auth><log_enable>0</log_enable><user><username>" << o.user
      << "</username><password>" << o.password << "</password></user>"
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
            START_TIMES t = k == 0 ? time_start(exec_us, port, path, o.user, o.password)
                                   : time_start(exec_us, port, path, "", "");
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
        int gst_port = -1;
        if (with_gst) {
            gst_port = free_tcp_port();
            gst = start_gst(o, display, gst_port);
        }
        for (int i = 0; i < 100 && (!port_open(port) || (gst > 0 && !port_open(gst_port))); i++)
            usleep(100 * 1000);
        if (o.idle > 0 && oz > 0) {
            // Before any client: what each server does at rest.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            long oz0 = voluntary_switches(oz), gst0 = gst > 0 ? voluntary_switches(gst) : 0;
            double oz_cpu0 = cpu_seconds(oz), gst_cpu0 = gst > 0 ? cpu_seconds(gst) : 0;
            std::this_thread::sleep_for(std::chrono::seconds(o.idle));
            printf("idle, no client, %d s: ozsvc %ld voluntary context switches (all threads), %.3f CPU s", o.idle,
                   voluntary_switches(oz) - oz0, cpu_seconds(oz) - oz_cpu0);
            if (gst > 0)
                printf("; gst %ld, %.3f CPU s", voluntary_switches(gst) - gst0, cpu_seconds(gst) - gst_cpu0);
            printf("\n");
        }

        // The ffmpeg peer writes its stream into a pipe that a reader here
        // decodes, for its picture. A writer of our own keeps the pipe open
        // until the end, so the reader neither waits for ffmpeg to open it
        // nor sees an end before ffmpeg writes.
        std::unique_ptr<Progress> progress;
        std::unique_ptr<Client> ff_client;
        FLIPS ff_flips;
        std::string fifo = dir + "/ffmpeg.h264";
        int fifo_hold = -1;
        if (o.ffmpeg && mkfifo(fifo.c_str(), 0600) == 0 && (fifo_hold = open(fifo.c_str(), O_RDWR)) >= 0) {
            int fds[2];
            if (pipe(fds) == 0) {
                std::string fps = std::to_string(o.fps);
                ff = spawn({"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-f", "x11grab",
                            "-framerate", fps, "-video_size", std::to_string(o.width) + "x" + std::to_string(o.height),
                            "-i", display, "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
                            "-tune", "zerolatency", "-threads", "1", "-profile:v", "main", "-g", fps, "-qmin",
                            "3", "-qmax", "51", "-qcomp", "0.5", "-b:v", std::to_string(o.kbps) + "k", "-maxrate",
                            std::to_string(o.kbps) + "k", "-bufsize", std::to_string(o.kbps) + "k", "-f", "h264",
                            "-y", fifo, "-progress", "pipe:1", "-stats_period", "0.1"},
                           dir, {"DISPLAY=" + display}, fds[1], -1);
                close(fds[1]);
                progress = std::make_unique<Progress>(fds[0]);
                ff_client = std::make_unique<Client>(fifo, &ff_flips, "h264");
                ff_client->start();
            }
        }
        std::unique_ptr<Client> gst_client;
        if (gst > 0) {
            gst_client = std::make_unique<Client>("rtsp://127.0.0.1:" + std::to_string(gst_port) + "/stream", &gst_flips);
            gst_client->start();
        }

        Client client("rtsp://" + o.user + ":" + o.password + "@127.0.0.1:" + std::to_string(port) + "/screenlive",
                      &flips);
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
            RIG r{o, oz, ff, gst, painter, client, gst_client.get(), ff_client.get(), progress.get(), flips, gst_flips};
            measure(r, display);
            rc = 0;
        }
        if (fifo_hold >= 0)
            close(fifo_hold);
        ff_client.reset();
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
