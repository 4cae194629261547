#include "oz_test.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>

namespace {
// Under ThreadSanitizer a test program's own reports go to its standard
// error, beside the test that met the race, whatever log_path the
// environment names: that path is for the programs the tests start (ozsvc
// among them), whose reports fail the run as a whole, not the test.
struct ReportsToStderr {
    ReportsToStderr() { __sanitizer_set_report_path("stderr"); }
} g_reports_to_stderr;
} // namespace
#endif

namespace oztest {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/oztest-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

static std::vector<char *> c_argv(const std::vector<std::string> &argv)
{
    std::vector<char *> v;
    for (auto &a : argv)
        v.push_back(const_cast<char *>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

static pid_t spawn(const std::vector<std::string> &argv, const std::string &cwd,
                   const std::vector<std::string> &env, int in_fd, int out_fd, int err_fd)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    setpgid(0, 0);
    if (in_fd >= 0) dup2(in_fd, 0);
    if (out_fd >= 0) dup2(out_fd, 1);
    if (err_fd >= 0) dup2(err_fd, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        _exit(127);
    for (auto &e : env)
        putenv(const_cast<char *>(e.c_str()));
    signal(SIGPIPE, SIG_DFL);
    auto v = c_argv(argv);
    execvp(v[0], v.data());
    _exit(127);
}

RunResult run(const std::vector<std::string> &argv, const std::string &stdin_data,
              std::chrono::milliseconds timeout, const std::string &cwd)
{
    RunResult r;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        return r;
    pid_t pid = spawn(argv, cwd, {}, in[0], out[1], err[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(in[1]); close(out[0]); close(err[0]);
        return r;
    }
    size_t written = 0;
    if (stdin_data.empty()) { close(in[1]); in[1] = -1; }
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(-pid, SIGKILL);
            break;
        }
        pollfd p[3] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0},
                       {in[1], POLLOUT, 0}};
        if (poll(p, 3, (int)std::min<long>(left.count(), 1000)) < 0)
            continue;
        if (p[0].revents) { ssize_t n = read(out[0], buf, sizeof buf); if (n > 0) r.out.append(buf, n); else out_open = false; }
        if (p[1].revents) { ssize_t n = read(err[0], buf, sizeof buf); if (n > 0) r.err.append(buf, n); else err_open = false; }
        if (in[1] >= 0 && p[2].revents) {
            ssize_t n = write(in[1], stdin_data.data() + written, stdin_data.size() - written);
            if (n > 0) written += n;
            if (n < 0 || written == stdin_data.size()) { close(in[1]); in[1] = -1; }
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

Child::Child(const std::vector<std::string> &argv, const std::string &cwd,
             const std::vector<std::string> &env)
{
    char tmpl[] = "/tmp/oztest-child-XXXXXX";
    int fd = mkstemp(tmpl);
    log_path_ = tmpl;
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = spawn(argv, cwd, env, devnull, fd, fd);
    close(devnull);
    close(fd);
}

Child::~Child()
{
    if (pid_ > 0)
        stop(SIGTERM, std::chrono::seconds(5));
    if (!log_path_.empty())
        unlink(log_path_.c_str());
}

Child::Child(Child &&o) noexcept : pid_(o.pid_), log_path_(std::move(o.log_path_))
{
    o.pid_ = -1;
    o.log_path_.clear();
}

Child &Child::operator=(Child &&o) noexcept
{
    if (this != &o) {
        // What the destructor does, without ending the members' lifetime.
        if (pid_ > 0)
            stop(SIGTERM, std::chrono::seconds(5));
        if (!log_path_.empty())
            unlink(log_path_.c_str());
        pid_ = o.pid_;
        log_path_ = std::move(o.log_path_);
        o.pid_ = -1;
        o.log_path_.clear();
    }
    return *this;
}

// A child that ended is left a zombie (WNOWAIT) until stop() reaps it:
// until then its pid, which also names its process group, cannot be handed
// to another process, so signalling the group never reaches a stranger.
bool Child::running()
{
    if (pid_ <= 0)
        return false;
    siginfo_t info{};
    return waitid(P_PID, (id_t)pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

int Child::stop(int sig, std::chrono::milliseconds timeout)
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, sig);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool ended = false;
    while (!(ended = !running()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(-pid_, SIGKILL);   // anything it left in its group, or itself if it did not end
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    return ended ? st : -1;
}

std::string Child::output() const { return read_file(log_path_); }

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Whether a socket of that kind can bind 127.0.0.1:port right now.
bool bindable(int port, bool udp)
{
    int fd = socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a = loopback(port);
    bool ok = bind(fd, (sockaddr *)&a, sizeof a) == 0;
    close(fd);
    return ok;
}

} // namespace

// A port the kernel hands out (bind to port 0) lies in the ephemeral range,
// where any outgoing connection of any test may take it as its local port
// before the server meant to listen there binds it, and where a test
// running beside this one may be handed the same port. So ports come from
// below the ephemeral range instead, and each is reserved for the life of
// this test program by a lock on a file named after it, in a folder all
// test programs share; other test programs skip a port whose lock is held.
int free_port(bool udp)
{
    static std::mutex mu;
    static int next = -1;
    std::lock_guard<std::mutex> lock(mu);
    constexpr int lo = 10000, hi = 21999;    // below 32768 and ozsvc's default UDP ports (22000 up)
    const std::string dir = "/tmp/oztest-ports";
    if (next < 0) {
        mkdir(dir.c_str(), 0777);
        chmod(dir.c_str(), 01777);
        next = lo + (int)(std::random_device{}() % (hi - lo + 1));
    }
    for (int tries = 0; tries <= hi - lo; tries++) {
        int port = next;
        next = next == hi ? lo : next + 1;
        std::string path = dir + "/" + std::to_string(port) + (udp ? "u" : "t");
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !bindable(port, udp)) {
            close(fd);
            continue;
        }
        return port;    // fd stays open: the lock holds until this program ends
    }
    throw std::runtime_error("no free port left to reserve");
}

int listen_loopback(int backlog, int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof(a);
    if (bind(fd, (sockaddr *)&a, sizeof(a)) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, (sockaddr *)&a, &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

bool wait_for_port(int port, std::chrono::milliseconds timeout)
{
    return wait_until(
        [port] {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = loopback(port);
            bool ok = connect(fd, (sockaddr *)&a, sizeof a) == 0;
            close(fd);
            return ok;
        },
        scaled(timeout), std::chrono::milliseconds(50));
}

bool wait_for_udp_bound(int port, std::chrono::milliseconds timeout)
{
    return wait_until([port] { return !bindable(port, true); }, scaled(timeout), std::chrono::milliseconds(50));
}

bool wait_until(const std::function<bool()> &ready, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready())
            return true;
        std::this_thread::sleep_for(interval);
    }
    return ready();
}

RunResult run_until(const std::vector<std::string> &argv, const std::function<bool(const RunResult &)> &done,
                    std::chrono::milliseconds timeout, std::chrono::milliseconds interval)
{
    using namespace std::chrono;
    auto deadline = steady_clock::now() + timeout;
    for (;;) {
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        RunResult r = run(argv, "", std::max(left, milliseconds(1000)));
        if (done(r) || steady_clock::now() + interval >= deadline)
            return r;
        std::this_thread::sleep_for(interval);
    }
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
}

bool have_program(const std::string &name)
{
    return run({"sh", "-c", "command -v \"$0\" >/dev/null", name}, "", std::chrono::seconds(5)).exit_code == 0;
}

std::string source_dir() { return OZ_SOURCE_DIR; }
std::string bin_dir() { return OZ_BIN_DIR; }
std::string fixture(const std::string &name) { return std::string(OZ_FIXTURES_DIR) + "/" + name; }

} // namespace oztest
