// ozsoak: ozsvc under a long mixed load, for leaks and growth.
//
// It starts its own Xvfb (320x240) and ozsvc with logins required on the
// ONVIF and the RTSP side, then for M minutes (30 by default) keeps
//   - four RTSP clients (ffmpeg with Digest; two over interleaved TCP, two
//     over UDP), each playing /screenlive for 2 to 12 s, then either ending
//     with TEARDOWN or being killed without one, and calling again at once;
//   - a SOAP loop: curl --digest, 20 requests per connection (device
//     information, profiles, services, date and time), a batch every half
//     second or so.
// Every 30 s it prints ozsvc's RSS, open descriptors, threads and CPU time
// with the clients' counts. At 5 minutes and at the end the load pauses
// until nothing is connected and the same figures are read at rest: RSS
// at the end within 10 % of the one at 5 minutes and no more descriptors
// or threads than then is what a server without leaks shows.
//
// Usage: ozsoak [-m minutes] [--ozsvc PATH]

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_proc.h"

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;
using namespace bench;

namespace {

const char kUser[] = "soak";
const char kPass[] = "s0ak-pw";

struct LOAD {
    std::atomic<bool> run{true};
    std::atomic<bool> quiet{false};     // clients finish what they do and wait
    std::atomic<int> busy{0};           // clients in the middle of a call
    std::atomic<long> plays{0}, play_fails{0}, killed{0};
    std::atomic<long> soap_ok{0}, soap_fail{0};
};

struct SAMPLE {
    double rss_mib = 0;
    int fds = 0;
    int threads = 0;
    double cpu_s = 0;
};

SAMPLE sample(pid_t pid)
{
    SAMPLE s;
    s.rss_mib = status_mib(pid, "VmRSS:");
    s.fds = fd_count(pid);
    s.threads = (int)status_value(pid, "Threads:", false);
    s.cpu_s = cpu_seconds(pid);
    return s;
}

void sleep_while(LOAD &load, std::chrono::milliseconds d)
{
    auto end = steady::now() + d;
    while (load.run && steady::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Waits while the load is paused; false once the soak ends.
bool wait_turn(LOAD &load)
{
    while (load.run && load.quiet)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return load.run;
}

void rtsp_client(LOAD &load, const std::string &url, bool udp, unsigned seed)
{
    std::mt19937 rng(seed);
    while (wait_turn(load)) {
        load.busy++;
        int secs = 2 + (int)(rng() % 11);
        bool kill_it = rng() % 3 == 0;
        // One that is cut off would play on well past the moment it is killed.
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", udp ? "udp" : "tcp",
                                         "-i", url, "-t", std::to_string(kill_it ? secs + 30 : secs), "-f", "null",
                                         "-"};
        if (kill_it) {
            pid_t pid = spawn(argv, "", {}, -1, -1);
            sleep_while(load, std::chrono::seconds(secs));
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                (WIFEXITED(st) && WEXITSTATUS(st) == 0 ? load.plays : load.play_fails)++;
            } else {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                load.killed++;
            }
        } else {
            (run_wait(argv, nullptr, secs + 20) == 0 ? load.plays : load.play_fails)++;
        }
        load.busy--;
    }
}

std::string envelope(const std::string &op)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\">"
           "<s:Body>" + op + "</s:Body></s:Envelope>";
}

void soap_loop(LOAD &load, int port)
{
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const struct {
        const char *path;
        const char *op;
    } ops[] = {
        {"/onvif/device_service", "<tds:GetDeviceInformation/>"},
        {"/onvif/media_service", "<trt:GetProfiles/>"},
        {"/onvif/device_service", "<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>"},
        {"/onvif/device_service", "<tds:GetSystemDateAndTime/>"},
    };
    size_t next = 0;
    while (wait_turn(load)) {
        load.busy++;
        const auto &o = ops[next++ % (sizeof(ops) / sizeof(ops[0]))];
        std::vector<std::string> argv = {"curl", "-s", "--max-time", "60", "-w", "%{http_code}\n", "--digest", "-u",
                                         std::string(kUser) + ":" + kPass, "-H", "Content-Type: application/soap+xml",
                                         "--data-binary", envelope(o.op)};
        for (int i = 0; i < 20; i++)
            argv.insert(argv.end(), {"-o", "/dev/null", base + o.path});
        std::string codes;
        run_wait(argv, &codes, 90);
        long ok = 0;
        for (size_t p = 0; (p = codes.find("200\n", p)) != std::string::npos; p += 4)
            ok++;
        load.soap_ok += ok;
        load.soap_fail += 20 - ok;
        load.busy--;
        sleep_while(load, std::chrono::milliseconds(500));
    }
}

// Pauses the load until no client is busy, then lets ozsvc end what its
// sessions and connections left behind.
SAMPLE at_rest(LOAD &load, pid_t oz)
{
    load.quiet = true;
    while (load.busy > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(12));
    SAMPLE s = sample(oz);
    load.quiet = false;
    return s;
}

void write_configs(const std::string &dir, int http_port, int rtsp_port)
{
    std::ofstream(dir + "/onvif.cfg")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config><server_ip>127.0.0.1</server_ip><http_port>"
        << http_port << "</http_port><need_auth>1</need_auth><log_enable>1</log_enable><log_level>3</log_level>"
        << "<network><DiscoveryMode>NonDiscoverable</DiscoveryMode></network>"
        << "<user><username>" << kUser << "</username><password>" << kPass
        << "</password><userlevel>Administrator</userlevel></user></config>\n";
    std::mt19937 rng((unsigned)getpid());
    std::ofstream(dir + "/rtsp.cfg") << "<config><serverip>127.0.0.1</serverip><rtsp_port>" << rtsp_port
                                     << "</rtsp_port><udp_base_port>" << 40000 + (rng() % 2000) * 8
                                     << "</udp_base_port><need_auth>1</need_auth><user><username>" << kUser
                                     << "</username><password>" << kPass << "</password></user>"
                                     << "<output><url>screenlive</url><video><codec>H264</codec>"
                                     << "<framerate>15</framerate></video></output></config>\n";
    fs::create_directories(dir + "/html");
}

} // namespace

int main(int argc, char **argv)
{
    int minutes = 30;
    std::string ozsvc = (fs::path(fs::read_symlink("/proc/self/exe")).parent_path() / "ozsvc").string();
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-m") && i + 1 < argc)
            minutes = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--ozsvc") && i + 1 < argc)
            ozsvc = argv[++i];
        else {
            fprintf(stderr, "Usage: %s [-m minutes] [--ozsvc PATH]\n", argv[0]);
            return 2;
        }
    }
    if (minutes < 6) {
        fprintf(stderr, "the soak needs at least 6 minutes (it compares the 5th with the last)\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    if (!enter_private_netns())
        fprintf(stderr, "ozsoak: no network namespace of its own (needs root): ozsvc's discovery is heard here\n");

    char tmpl[] = "/tmp/ozsoak-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    pid_t xvfb = -1, oz = -1;
    std::string display = start_xvfb("320x240x24", &xvfb);
    if (display.empty()) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    int http_port = free_tcp_port(), rtsp_port = free_tcp_port();
    write_configs(dir, http_port, rtsp_port);
    int log_fd = open((dir + "/ozsvc.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    oz = spawn({ozsvc}, dir, {"DISPLAY=" + display}, log_fd, log_fd);
    close(log_fd);
    for (int i = 0; i < 100 && !(port_open(http_port) && port_open(rtsp_port)); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!port_open(http_port) || !port_open(rtsp_port)) {
        fprintf(stderr, "ozsvc did not start (see %s/ozsvc.out)\n", dir.c_str());
        stop_child(oz);
        stop_child(xvfb);
        return 1;
    }

    printf("ozsoak: %d min, ozsvc %s in %s\n", minutes, ozsvc.c_str(), dir.c_str());
    const std::string url = "rtsp://" + std::string(kUser) + ":" + kPass + "@127.0.0.1:" + std::to_string(rtsp_port) +
                            "/screenlive";
    LOAD load;
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; i++)
        clients.emplace_back(rtsp_client, std::ref(load), url, i >= 2, 100u + (unsigned)i);
    clients.emplace_back(soap_loop, std::ref(load), http_port);

    printf("%6s %9s %5s %8s %8s %7s %7s %6s %9s %8s\n", "min", "RSS MiB", "fds", "threads", "CPU s", "plays",
           "failed", "killed", "soap ok", "failed");
    auto t0 = steady::now();
    auto minutes_now = [&] { return std::chrono::duration<double>(steady::now() - t0).count() / 60.0; };
    auto print = [&](const SAMPLE &s, const char *note) {
        printf("%6.1f %9.1f %5d %8d %8.1f %7ld %7ld %6ld %9ld %8ld %s\n", minutes_now(), s.rss_mib, s.fds, s.threads,
               s.cpu_s, load.plays.load(), load.play_fails.load(), load.killed.load(), load.soap_ok.load(),
               load.soap_fail.load(), note);
        fflush(stdout);
    };
    SAMPLE five, last;
    bool have_five = false;
    while (minutes_now() < minutes) {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        if (waitpid(oz, nullptr, WNOHANG) == oz) {
            printf("ozsvc ended during the soak (see %s/ozsvc.out)\n", dir.c_str());
            oz = -1;
            break;
        }
        if (!have_five && minutes_now() >= 5) {
            five = at_rest(load, oz);
            have_five = true;
            print(five, "at rest (5 min)");
            continue;
        }
        print(sample(oz), "");
    }
    if (oz > 0)
        last = at_rest(load, oz);
    load.run = false;
    for (auto &t : clients)
        t.join();
    if (oz > 0 && have_five) {
        print(last, "at rest (end)");
        double growth = five.rss_mib > 0 ? (last.rss_mib - five.rss_mib) * 100.0 / five.rss_mib : 0;
        printf("\nRSS at rest: %.1f MiB at 5 min, %.1f MiB at the end (%+.1f %%, limit 10 %%)\n", five.rss_mib,
               last.rss_mib, growth);
        printf("descriptors at rest: %d -> %d; threads at rest: %d -> %d\n", five.fds, last.fds, five.threads,
               last.threads);
        printf("RTSP plays %ld (failed %ld, cut off %ld); SOAP requests %ld (failed %ld)\n", load.plays.load(),
               load.play_fails.load(), load.killed.load(), load.soap_ok.load(), load.soap_fail.load());
        bool ok = growth <= 10.0 && last.fds <= five.fds && last.threads <= five.threads;
        printf("%s\n", ok ? "no growth" : "GROWTH");
    }
    stop_child(oz);
    stop_child(xvfb);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
