#pragma once
// What the benchmarks share: child processes, /proc readings of a process
// and of the machine, loopback ports and a private Xvfb.

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// Starts argv (looked up in PATH) in its own process group, in cwd when
// given, with env added; stdin from /dev/null, stdout/stderr to the given
// descriptors (-1: /dev/null).
pid_t spawn(const std::vector<std::string> &argv, const std::string &cwd, const std::vector<std::string> &env,
            int out_fd, int err_fd);
// SIGTERM, up to 5 s, then SIGKILL; sets pid to -1.
void stop_child(pid_t &pid);
// Runs argv to its end (killed after timeout_s) and gives its exit code
// (-1 when it did not exit by itself) and, when out is given, its stdout.
int run_wait(const std::vector<std::string> &argv, std::string *out, int timeout_s);

// utime + stime of a process, in seconds.
double cpu_seconds(pid_t pid);
// A "Vm...:" (or other kB) value of /proc/PID/status in MiB; a plain count
// ("Threads:") as it stands when kib is false.
double status_value(pid_t pid, const char *key, bool kib = true);
inline double status_mib(pid_t pid, const char *key) { return status_value(pid, key); }
// Open descriptors of a process.
int fd_count(pid_t pid);
// Busy and total jiffies of the whole machine.
void machine_jiffies(unsigned long long *busy, unsigned long long *total);
std::string loadavg();

int free_tcp_port();
bool port_open(int port);

// Moves this process into a network namespace of its own with only the
// loopback up (multicast routed to it), so that the ozsvc it starts is
// heard by nobody else (ozsvc always announces itself by WS-Discovery);
// false when that needs privileges this process lacks.
bool enter_private_netns();

// Xvfb of the given screen ("WxHx24") on a display number it picks
// itself; "" when it did not start.
std::string start_xvfb(const std::string &screen, pid_t *pid);

} // namespace bench
