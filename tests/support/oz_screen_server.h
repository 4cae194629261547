#pragma once
// A real ozsvc in a temporary working folder serving the screen of its own
// Xvfb (320x240, red left, blue right) at "screenlive" (H.264) on 127.0.0.1,
// with the ONVIF HTTP port open for the carriers that ride on it and the
// log at WARN.

#include <memory>
#include <string>
#include <vector>

#include "oz_desktop.h"
#include "oz_test.h"

namespace oztest {

struct ScreenServerOptions {
    bool screen = true;             // start an Xvfb for the server
    int http_max_users = 16;        // ONVIF HTTP connection units
    std::vector<std::string> env;   // more NAME=VALUE for the server
    std::string rtsp_extra;         // more rtsp.cfg elements, e.g. "<multicast>1</multicast>"
};

class ScreenServer {
public:
    // Check ok() afterwards: the server answers on both ports.
    explicit ScreenServer(const ScreenServerOptions &opt = {});
    bool ok() const { return ok_; }
    int rtsp_port() const { return rtsp_port_; }
    int http_port() const { return http_port_; }
    // The server's working folder (media files go here).
    const std::string &folder() const { return dir_.path(); }
    pid_t pid() const { return server_.pid(); }
    std::string output() const { return server_.output(); }
    // The server's log files so far.
    std::string log() const;
    // rtsp://127.0.0.1:PORT/path on the RTSP port, or on the HTTP port.
    std::string url(const std::string &path, bool on_http_port = false) const;

private:
    TempDir dir_;
    std::unique_ptr<Xvfb> xvfb_;
    std::unique_ptr<XPainter> painter_;
    Child server_;
    int rtsp_port_ = 0;
    int http_port_ = 0;
    bool ok_ = false;
};

} // namespace oztest
