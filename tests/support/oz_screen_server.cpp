/*
 * Builds a complete test scene in its constructor: a painted virtual screen, two reserved ports,
 * configuration files in a temporary folder, then the server started in that folder. The files
 * come first because the server process is launched right after them. Members are destroyed in
 * reverse order, so the server stops before its screen and folder go.
 */
#include "oz_screen_server.h"

#include <random>

namespace oztest {

ScreenServer::ScreenServer(const ScreenServerOptions &opt)
{
    if (opt.screen) {
        xvfb_ = std::make_unique<Xvfb>("320x240x24");
        // An early return leaves ok_ false and no server started.
        if (!xvfb_->ok())
            return;
        painter_ = std::make_unique<XPainter>(xvfb_->display());
        if (!painter_->ok())
            return;
        painter_->rect(0, 0, 160, 240, 0xFF0000);
        painter_->rect(160, 0, 160, 240, 0x0000FF);
    }
    rtsp_port_ = free_port();
    http_port_ = free_port();
    // Each session uses 8 UDP ports from the base; a random base keeps
    // parallel servers apart.
    std::random_device rd;
    // Steps of 8 keep two different bases from sharing ports within one session's block; the
    // highest base is 30000 + 2999 * 8 = 53992.
    int udp_base = 30000 + (int)(rd() % 3000) * 8;
    run({"mkdir", "-p", dir_.file("html")});
    write_file(dir_.file("onvif.cfg"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config><server_ip>127.0.0.1</server_ip><http_port>" +
                                           std::to_string(http_port_) + "</http_port><http_max_users>" +
                                           std::to_string(opt.http_max_users) +
                                           "</http_max_users><need_auth>0</need_auth><log_enable>1</log_enable><log_level>3</log_level>"
                                           "</config>\n");
    write_file(dir_.file("rtsp.cfg"), "<config><serverip>127.0.0.1</serverip><rtsp_port>" +
                                          std::to_string(rtsp_port_) + "</rtsp_port><udp_base_port>" +
                                          std::to_string(udp_base) + "</udp_base_port>" + opt.rtsp_extra +
                                          "<output><url>screenlive</url><video><codec>H264</codec>"
                                          "<framerate>25</framerate></video></output></config>\n");
    std::vector<std::string> env = opt.env;
    // Added last, so it replaces a DISPLAY given in opt.env.
    if (xvfb_)
        env.push_back("DISPLAY=" + xvfb_->display());
    server_ = Child({bin_dir() + "/ozsvc"}, dir_.path(), env);
    ok_ = wait_for_port(http_port_) && wait_for_port(rtsp_port_);
}

std::string ScreenServer::url(const std::string &path, bool on_http_port) const
{
    return "rtsp://127.0.0.1:" + std::to_string(on_http_port ? http_port_ : rtsp_port_) + "/" + path;
}

std::string ScreenServer::log() const
{
    std::string all;
    // A log file that does not exist reads as empty text and adds nothing.
    for (int i = 1; i <= 3; i++)
        all += read_file(dir_.file("vestrel-" + std::to_string(i) + ".log"));
    return all;
}

} // namespace oztest
