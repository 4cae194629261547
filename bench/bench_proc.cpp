// What the benchmarks share (bench_proc.h).

#include "bench_proc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

namespace bench {

// Only the child runs past the fork check; the caller gets the pid, or -1 when fork fails. A
// failed chdir or exec shows up later, as exit code 127 from the child.
pid_t spawn(const std::vector<std::string> &argv, const std::string &cwd, const std::vector<std::string> &env,
            int out_fd, int err_fd)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Signals the terminal sends to the foreground group, such as Ctrl-C, then do not reach the
    // child, so it has to be ended through its pid.
    setpgid(0, 0);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    // dup2 leaves close-on-exec off on the copy, so a pipe end opened with O_CLOEXEC still reaches
    // the new program as its stdout.
    dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    dup2(err_fd >= 0 ? err_fd : null_fd, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        _exit(127);
    // putenv keeps the pointer instead of copying the text; env lives in the child's memory until
    // exec replaces it.
    for (const std::string &e : env)
        putenv(const_cast<char *>(e.c_str()));
    std::vector<char *> v;
    for (const std::string &a : argv)
        v.push_back(const_cast<char *>(a.c_str()));
    v.push_back(nullptr);
    execvp(v[0], v.data());
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise be flushed twice.
    _exit(127);
}

void stop_child(pid_t &pid)
{
    // kill with 0 or -1 would signal a whole group or every process it may reach. As pid becomes
    // -1 below, a second call does nothing.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // 50 tries 100 ms apart make the 5 s; a successful waitpid also reaps the child, leaving no
    // zombie.
    for (int i = 0; i < 50; i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        usleep(100 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// Reads fd into text until it ends (true), until text holds `stop` when
// given (true), or until the time is up (false).
static bool read_until(int fd, std::string &text, int timeout_s, char stop)
{
    // The deadline is fixed once, so output that trickles in does not extend it.
    auto end = steady::now() + std::chrono::seconds(timeout_s);
    while (!stop || text.find(stop) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady::now()).count();
        struct pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, (int)left) <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof(buf));
        // A read error counts as the end, like a closed pipe.
        if (n <= 0)
            return true;
        text.append(buf, (size_t)n);
    }
    return true;
}

int run_wait(const std::vector<std::string> &argv, std::string *out, int timeout_s)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = spawn(argv, "", {}, fds[1], -1);
    // While the parent held this write end, the read below would never see the end of the output.
    close(fds[1]);
    std::string text;
    bool timed_out = !read_until(fds[0], text, timeout_s, '\0');
    close(fds[0]);
    int st = 0;
    if (timed_out)
        kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    if (timed_out)
        st = -1;
    if (out)
        *out = text;
    // An exit code of 3 gives 3; a timeout or death by a signal gives -1.
    return st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

double cpu_seconds(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or ')', so fields are
    // counted from the last one.
    size_t p = s.rfind(')');
    if (p == std::string::npos)
        return 0;
    std::istringstream in(s.substr(p + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && in >> field; i++) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    // The kernel counts in clock ticks: 250 ticks at 100 per second give 2.5 s.
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

double status_value(pid_t pid, const char *key, bool kib)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            return std::atof(line.c_str() + strlen(key)) / (kib ? 1024.0 : 1.0);
    return 0;
}

int fd_count(pid_t pid)
{
    std::error_code ec;
    int n = 0;
    // The error_code overloads keep a process that has gone from throwing; the count is then 0.
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        n++;
    return n;
}

// The counters run from boot, so a load figure needs the difference of two readings.
void machine_jiffies(unsigned long long *busy, unsigned long long *total)
{
    std::ifstream f("/proc/stat");
    std::string cpu;
    unsigned long long v[10] = {};
    f >> cpu;
    for (auto &x : v)
        f >> x;
    *total = 0;
    for (auto x : v)
        *total += x;
    *busy = *total - v[3] - v[4];   // idle, iowait
}

std::string loadavg()
{
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

int free_tcp_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    int port = -1;
    // Port 0 in the bind lets the kernel choose, and getsockname tells which. The port is not held
    // after the return.
    if (bind(fd, (sockaddr *)&a, sizeof(a)) == 0 && getsockname(fd, (sockaddr *)&a, &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool port_open(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This is a real connection, which the server sees opened and closed again.
    bool ok = connect(fd, (sockaddr *)&a, sizeof(a)) == 0;
    close(fd);
    return ok;
}

bool enter_private_netns()
{
    // unshare moves only the calling thread, so this belongs before other threads start; later
    // children inherit the namespace. Its loopback begins down and must be up before the route is
    // added.
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
        return false;
    for (const std::vector<std::string> &c : {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
                                              {"ip", "link", "set", "lo", "multicast", "on"},
                                              {"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}})
        if (run_wait(c, nullptr, 10) != 0)
            return false;
    return true;
}

std::string start_xvfb(const std::string &screen, pid_t *pid)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    *pid = spawn({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"}, "", {}, fds[1], -1);
    close(fds[1]);
    std::string num;
    // Xvfb writes its display number and a newline once it is ready: "99\n" becomes ":99". Without
    // the newline within 20 s the result is "", but pid is already set and the caller still has to
    // stop it.
    read_until(fds[0], num, 20, '\n');
    close(fds[0]);
    if (num.empty() || num.find('\n') == std::string::npos)
        return "";
    return ":" + num.substr(0, num.find('\n'));
}

} // namespace bench
