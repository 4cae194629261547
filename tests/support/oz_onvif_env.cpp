/*
 * Prepares what a test of ozsvc needs around it: a working folder, the running server, a curl
 * client and optionally a second network namespace to call from. A test fills the folder first,
 * then starts the server with the same port that went into the configuration, because start_ozsvc
 * waits on that port. The name of a Netns can be passed to curl() to send the request from inside
 * it.
 */
#include "oz_onvif_env.h"

#include <unistd.h>

#include <atomic>

namespace oztest {

void onvif_workdir(const TempDir &dir, const std::string &cfg, int port)
{
    run({"mkdir", "-p", dir.file("html")});
    write_file(dir.file("html/main.html"), "<html><body>ozsvc main page</body></html>\n");
    if (cfg.empty())
        return;
    std::string text = cfg;
    // Each search starts again at the front and ends once no marker is left; the digits put in
    // can't form a new one. 6 is the length of "@PORT@".
    for (size_t p; (p = text.find("@PORT@")) != std::string::npos;)
        text.replace(p, 6, std::to_string(port));
    write_file(dir.file("onvif.cfg"), text);
}

int quiet_onvif_cfg(const TempDir &dir)
{
    int port = free_port();
    onvif_workdir(dir, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config><server_ip>127.0.0.1</server_ip>"
                       "<http_port>@PORT@</http_port><network><DiscoveryMode>NonDiscoverable</DiscoveryMode>"
                       "</network></config>\n",
                  port);
    return port;
}

Child start_ozsvc(const TempDir &dir, int port)
{
    Child c({bin_dir() + "/ozsvc"}, dir.path());
    wait_for_port(port);
    return c;
}

RunResult curl(const std::vector<std::string> &args, const std::string &ns)
{
    std::vector<std::string> argv;
    if (!ns.empty())
        argv = {"ip", "netns", "exec", ns};
    // Curl's limit is half of run's, so curl normally gives up first and reports the timeout
    // itself. The caller's arguments follow, and curl uses the last --max-time given, but run's
    // limit still holds.
    argv.insert(argv.end(), {"curl", "-s", "-i", "--max-time", std::to_string(scaled_seconds(std::chrono::seconds(5)))});
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, "", scaled(std::chrono::seconds(10)));
}

Netns::Netns(const std::string &prefix, const std::string &host_ip, const std::string &ns_ip)
{
    static std::atomic<int> seq{0};
    std::string id = std::to_string(getpid()) + "_" + std::to_string(seq++);
    name_ = prefix + "_" + id;
    veth_ = "vo" + id;   // interface names are at most 15 characters
    std::string peer = veth_ + "p";
    // The peer gets its address only after the move, since changing namespace drops the addresses
    // of an interface. The host end stays in this namespace.
    ok_ = run({"ip", "netns", "add", name_}).exit_code == 0 &&
          run({"ip", "link", "add", veth_, "type", "veth", "peer", "name", peer}).exit_code == 0 &&
          run({"ip", "link", "set", peer, "netns", name_}).exit_code == 0 &&
          run({"ip", "addr", "add", host_ip, "dev", veth_}).exit_code == 0 &&
          run({"ip", "link", "set", veth_, "up"}).exit_code == 0 &&
          run({"ip", "netns", "exec", name_, "ip", "addr", "add", ns_ip, "dev", peer}).exit_code == 0 &&
          run({"ip", "netns", "exec", name_, "ip", "link", "set", peer, "up"}).exit_code == 0 &&
          run({"ip", "netns", "exec", name_, "ip", "link", "set", "lo", "up"}).exit_code == 0;
}

Netns::~Netns()
{
    // Deleting one end of a veth pair removes the other too, even inside the namespace.
    run({"ip", "link", "del", veth_});
    run({"ip", "netns", "del", name_});
}

} // namespace oztest
