#pragma once
// Helpers of the relay tests: a sink that records what a pull client
// delivers, the GStreamer RTSP server as a source, and a scripted RTSP
// peer for the dialogue's corner cases.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oz_test.h"

namespace reltest {

using namespace std::chrono_literals;

// Records events and frames; video frames are appended to `video` (the
// first `keep` bytes) so that ffprobe can read them back.
struct Sink {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> events;
    int video_frames = 0;
    int audio_frames = 0;
    std::string video;
    std::string audio;
    size_t keep = 4 * 1024 * 1024;
    uint8_t audio_cfg[2] = {};      // AudioSpecificConfig for tests that rebuild ADTS

    static void on_notify(int evt, void *u)
    {
        Sink *s = static_cast<Sink *>(u);
        std::lock_guard<std::mutex> g(s->m);
        s->events.push_back(evt);
        s->cv.notify_all();
    }
    static void on_video(uint8_t *d, int len, void *u)
    {
        Sink *s = static_cast<Sink *>(u);
        std::lock_guard<std::mutex> g(s->m);
        s->video_frames++;
        if (s->video.size() < s->keep)
            s->video.append(reinterpret_cast<char *>(d), (size_t)len);
        s->cv.notify_all();
    }
    static void on_audio(uint8_t *d, int len, void *u)
    {
        Sink *s = static_cast<Sink *>(u);
        std::lock_guard<std::mutex> g(s->m);
        s->audio_frames++;
        if (s->audio.size() < s->keep)
            s->audio.append(reinterpret_cast<char *>(d), (size_t)len);
        s->cv.notify_all();
    }
    // The frame counts while the client may still deliver.
    int video_count()
    {
        std::lock_guard<std::mutex> g(m);
        return video_frames;
    }
    int audio_count()
    {
        std::lock_guard<std::mutex> g(m);
        return audio_frames;
    }
    bool has_event(int e)
    {
        for (int x : events)
            if (x == e)
                return true;
        return false;
    }
    // (Both wait at most scaled(t).)
    bool wait_event(int e, std::chrono::milliseconds t = 15s)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, oztest::scaled(t), [&] { return has_event(e); });
    }
    bool wait_frames(int v, int a = 0, std::chrono::milliseconds t = 20s)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, oztest::scaled(t), [&] { return video_frames >= v && audio_frames >= a; });
    }
    std::vector<int> snapshot_events()
    {
        std::lock_guard<std::mutex> g(m);
        return events;
    }
};

// The GStreamer RTSP server of gst_rtsp_server.py on a free port.
class GstRtspServer {
public:
    explicit GstRtspServer(const std::vector<std::string> &args)
    {
        port_ = oztest::free_port();
        std::vector<std::string> argv = {"/usr/bin/python3", oztest::source_dir() + "/tests/relay/gst_rtsp_server.py",
                                         "--port", std::to_string(port_)};
        argv.insert(argv.end(), args.begin(), args.end());
        child_ = oztest::Child(argv);
        ok_ = oztest::wait_for_port(port_, 15s);
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }
    std::string url(const std::string &scheme = "rtsp") const
    {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + "/test";
    }
    std::string output() const { return child_.output(); }

private:
    int port_ = 0;
    bool ok_ = false;
    oztest::Child child_;
};

// nginx with Debian's RTMP module: a live application on a free port of
// 127.0.0.1, its files in the test's folder d.
class NginxRtmp {
public:
    explicit NginxRtmp(const oztest::TempDir &d)
    {
        port_ = oztest::free_port();
        oztest::write_file(d.file("nginx.conf"),
                           "daemon off;\nmaster_process off;\npid " + d.file("nginx.pid") + ";\nerror_log " +
                               d.file("error.log") +
                               ";\nload_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\nevents {}\nrtmp {\n"
                               "  server {\n    listen 127.0.0.1:" + std::to_string(port_) +
                               ";\n    application live {\n      live on;\n    }\n  }\n}\n");
        child_ = oztest::Child({"nginx", "-c", d.file("nginx.conf"), "-p", d.path(), "-e", d.file("error.log")});
        ok_ = oztest::wait_for_port(port_);
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }
    std::string url(const std::string &stream = "cam") const
    {
        return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + stream;
    }

private:
    int port_ = 0;
    bool ok_ = false;
    oztest::Child child_;
};

// A listening socket on 127.0.0.1 whose one connection is served by a
// script: for every request received, reply(request) gives the text to
// send back ("" sends nothing). Requests are kept in `requests`.
class ScriptedRtsp {
public:
    using Reply = std::function<std::string(const std::string &req, int index)>;
    explicit ScriptedRtsp(Reply r) : reply_(std::move(r))
    {
        fd_ = oztest::listen_loopback(4, &port_);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedRtsp()
    {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        if (cfd_ >= 0)
            shutdown(cfd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
        if (cfd_ >= 0)
            close(cfd_);
    }
    int port() const { return port_; }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/cam"; }
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> g(m_);
        return reqs_;
    }
    // Bytes the peer sent that were not requests (answers to the server's own requests).
    std::string others()
    {
        std::lock_guard<std::mutex> g(m_);
        return others_;
    }
    void send_raw(const std::string &s)
    {
        if (cfd_ >= 0)
            ::send(cfd_, s.data(), s.size(), MSG_NOSIGNAL);
    }

private:
    void run()
    {
        cfd_ = accept(fd_, nullptr, nullptr);
        if (cfd_ < 0)
            return;
        std::string buf;
        char tmp[4096];
        while (!stop_) {
            ssize_t n = recv(cfd_, tmp, sizeof(tmp), 0);
            if (n <= 0)
                return;
            buf.append(tmp, (size_t)n);
            for (;;) {
                size_t end = buf.find("\r\n\r\n");
                if (end == std::string::npos)
                    break;
                std::string msg = buf.substr(0, end + 4);
                buf.erase(0, end + 4);
                int idx;
                {
                    std::lock_guard<std::mutex> g(m_);
                    if (msg.rfind("RTSP/1.0", 0) == 0) {
                        others_ += msg;
                        continue;
                    }
                    reqs_.push_back(msg);
                    idx = (int)reqs_.size() - 1;
                }
                std::string r = reply_(msg, idx);
                if (!r.empty())
                    ::send(cfd_, r.data(), r.size(), MSG_NOSIGNAL);
            }
        }
    }
    Reply reply_;
    int fd_ = -1;
    std::atomic<int> cfd_{-1};
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::vector<std::string> reqs_;
    std::string others_;
};

// The CSeq value of a request text.
inline std::string cseq_of(const std::string &req)
{
    size_t p = req.find("CSeq: ");
    if (p == std::string::npos)
        return "0";
    return req.substr(p + 6, req.find("\r\n", p) - p - 6);
}

// ffprobe's view of a file: "codec_name=..., width=..., ..." lines.
inline std::string probe(const std::string &file, const std::string &format)
{
    auto r = oztest::run({"ffprobe", "-v", "error", "-f", format, "-show_entries",
                          "stream=codec_name,width,height,sample_rate,channels", "-of", "default=nw=1", file},
                         "", 30s);
    return r.out;
}

// Frames that decode without error (ffmpeg -v error ... -f null), or -1.
inline int decoded_frames(const std::string &file, const std::string &format)
{
    auto r = oztest::run({"ffmpeg", "-v", "error", "-f", format, "-i", file, "-f", "null", "-"}, "", 60s);
    if (r.exit_code != 0)
        return -1;
    auto c = oztest::run({"ffprobe", "-v", "error", "-f", format, "-count_frames", "-select_streams", "0",
                          "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file},
                         "", 60s);
    return c.exit_code == 0 ? atoi(c.out.c_str()) : -1;
}

} // namespace reltest
