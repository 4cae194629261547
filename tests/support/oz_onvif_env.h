#pragma once
// A working folder for ozsvc with an ONVIF configuration, and a network
// namespace joined to this one by a veth pair (removed on destruction).

#include <string>

#include "oz_test.h"

namespace oztest {

// Writes html/main.html and, when cfg is not empty, onvif.cfg into dir; the
// text "@PORT@" in cfg becomes port.
void onvif_workdir(const TempDir &dir, const std::string &cfg, int port);

// For tests whose subject is another side of ozsvc: an onvif.cfg that puts
// the ONVIF device on a free port of 127.0.0.1 and keeps discovery silent
// (a server whose ONVIF port is taken ends at once). Returns the port.
int quiet_onvif_cfg(const TempDir &dir);

// Starts ozsvc in dir and waits until its ONVIF port accepts connections.
Child start_ozsvc(const TempDir &dir, int port);

// curl's reply (headers and body) for a request, given scaled(5 s); extra
// arguments (a --max-time of their own among them) are passed as they are.
// ns: run inside that network namespace.
RunResult curl(const std::vector<std::string> &args, const std::string &ns = "");

class Netns {
public:
    // host_ip/ns_ip with their prefix, e.g. "198.51.100.1/24".
    Netns(const std::string &prefix, const std::string &host_ip, const std::string &ns_ip);
    ~Netns();
    Netns(const Netns &) = delete;
    Netns &operator=(const Netns &) = delete;
    bool ok() const { return ok_; }
    const std::string &name() const { return name_; }

private:
    std::string name_, veth_;
    bool ok_ = false;
};

} // namespace oztest
