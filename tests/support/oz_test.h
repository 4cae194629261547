#pragma once
// Helpers shared by the test programs: temporary folders, child processes
// (argument lists, never a shell string), free loopback ports and files.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "oz_time.h"

namespace oztest {

// A folder below $TMPDIR removed (recursively) when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct RunResult {
    int exit_code = -1;     // -1 when the child was killed or could not start
    std::string out;        // standard output
    std::string err;        // standard error
};

// Runs argv[0] (looked up in PATH) with the arguments, optionally feeding
// stdin, and waits at most `timeout`; a child still running then is killed.
RunResult run(const std::vector<std::string> &argv, const std::string &stdin_data = "",
              std::chrono::milliseconds timeout = std::chrono::seconds(60),
              const std::string &cwd = "");

// A child process left running; killed (SIGTERM, then SIGKILL) on destruction.
class Child {
public:
    Child() = default;
    Child(const std::vector<std::string> &argv, const std::string &cwd = "",
          const std::vector<std::string> &env = {});
    ~Child();
    Child(Child &&o) noexcept;
    Child &operator=(Child &&o) noexcept;
    pid_t pid() const { return pid_; }
    bool running();
    // Sends sig and waits at most timeout for the exit; returns the exit
    // status as from waitpid (or -1 if it did not end).
    int stop(int sig, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Everything the child has written to stdout/stderr so far (both go to one file).
    std::string output() const;

private:
    pid_t pid_ = -1;
    std::string log_path_;
};

// A TCP (or UDP) port on 127.0.0.1 that is free, kept from every other
// test program until this one ends.
int free_port(bool udp = false);
// A TCP socket listening on 127.0.0.1 at a port the kernel chose (into
// *port); -1 when it cannot be made.
int listen_loopback(int backlog, int *port);
// Polls until something accepts TCP connections on 127.0.0.1:port, for at
// most scaled(timeout) (oz_time.h).
bool wait_for_port(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Polls until something has bound UDP 127.0.0.1:port (a listener such as
// ffmpeg's SRT one is up), for at most scaled(timeout).
bool wait_for_udp_bound(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Calls `ready` every `interval` until it holds (true) or `timeout` passed
// (false, after one last call). The caller scales a timeout it gives; the
// default is a scaled 15 s.
bool wait_until(const std::function<bool()> &ready,
                std::chrono::milliseconds timeout = scaled(std::chrono::seconds(15)),
                std::chrono::milliseconds interval = std::chrono::milliseconds(100));
// Runs argv (as run() does) again, `interval` after each run that ended
// without `done` holding for its result, until `timeout` passed (the caller
// scales it); each run may take all the time left. The last result. For a
// peer such as ffprobe that one window may fail on a loaded machine: a
// stream that starts late, a source still connecting, a first answer that
// comes slowly.
RunResult run_until(const std::vector<std::string> &argv, const std::function<bool(const RunResult &)> &done,
                    std::chrono::milliseconds timeout,
                    std::chrono::milliseconds interval = std::chrono::milliseconds(500));

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);
bool have_program(const std::string &name);   // found in PATH

std::string source_dir();    // repository root
std::string bin_dir();       // build/bin (ozsvc and the capture library)
std::string fixture(const std::string &name);  // tests/fixtures/<name>

} // namespace oztest
