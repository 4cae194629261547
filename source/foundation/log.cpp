#include "foundation/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "foundation/fixed_text.h"
#include "foundation/str_util.h"

namespace {

// The single process-wide log. `mutex` guards file, bytes and the names;
// `level` and `open` are read without it on the fast path of log_print.
struct LOG_CTX {
    FILE *file = nullptr;
    std::mutex mutex;
    std::atomic<bool> open{false};
    std::atomic<int> level{LOG_LVL_ERROR};
    std::atomic<uint32_t> bytes{0};
    uint32_t size_limit_kb = 1024;
    int file_count = 3;
    int numbered = 1;
    char base_name[256] = "";
    std::atomic<uint32_t> openings{0};     // log_init calls (LOG_LIMIT::opening)
};

LOG_CTX g_log;

const char *const k_level_names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

// The log shows requests and the device's settings: it is readable by the
// owner only, also when an earlier run (or another umask) left the file
// with a wider mode.
FILE *open_private(const char *path)
{
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE *f = fchmod(fd, 0600) == 0 ? fdopen(fd, "w+") : nullptr;
    if (!f) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

// Makes room for a new first file of `name`: each numbered file moves one
// number up and the last one is dropped, so the newest lines are always in
// the first file and the files before it (an earlier run's included)
// survive. A first file that is still empty (a run that logged nothing) is
// simply reused. The caller holds the mutex (or is log_init).
void shift_files(const char *name)
{
    char from[256], to[256];
    log_numbered_name(name, 1, from);
    struct stat st;
    if (stat(from, &st) == 0 && st.st_size == 0)
        return;
    for (int n = g_log.file_count - 1; n >= 1; n--) {
        log_numbered_name(name, n, from);
        log_numbered_name(name, n + 1, to);
        if (rename(from, to) == 0)
            chmod(to, 0600);   // a file left with a wider mode stays private
    }
}

// Opens a new first file of `name`; the caller holds the mutex (or is log_init).
int open_next(const char *name)
{
    char path[256];
    if (g_log.numbered) {
        shift_files(name);
        log_numbered_name(name, 1, path);
    } else {
        str_copy(path, name);
    }
    g_log.file = open_private(path);
    g_log.bytes = 0;
    if (g_log.file == nullptr) {
        printf(FIXED_CON_LOG_OPEN_FAILED, path, strerror(errno));
        return -1;
    }
    if (name != g_log.base_name && strcmp(name, g_log.base_name) != 0)
        str_copy(g_log.base_name, name);
    return 0;
}

} // namespace

void log_numbered_name(const char *base, int n, char *dst)
{
    const char *dot = strrchr(base, '.');
    if (dot != nullptr) {
        size_t stem = (size_t)(dot - base);
        if (stem > 255)
            stem = 255;
        const char *ext = dot[1] != '\0' ? dot + 1 : "log";
        snprintf(dst, 256, "%.*s-%d.%s", (int)stem, base, n, ext);
    } else {
        snprintf(dst, 256, "%s-%d.log", base, n);
    }
}

int log_init()
{
    log_close();
    std::lock_guard<std::mutex> guard(g_log.mutex);
    if (open_next(LOG_BASE_NAME) != 0)
        return -1;
    g_log.openings.fetch_add(1);
    g_log.open = true;
    return 0;
}

void log_close()
{
    std::lock_guard<std::mutex> guard(g_log.mutex);
    g_log.open = false;
    if (g_log.file != nullptr) {
        fclose(g_log.file);
        g_log.file = nullptr;
    }
}

int log_reopen(const char *name)
{
    std::lock_guard<std::mutex> guard(g_log.mutex);
    if (!g_log.open)
        return -1;
    if (g_log.file != nullptr) {
        fclose(g_log.file);
        g_log.file = nullptr;
    }
    char keep[256];
    str_copy(keep, name);
    return open_next(keep);
}

void log_rotate_check()
{
    if (g_log.bytes < g_log.size_limit_kb * 1024u)
        return;
    // Two threads may both see the limit; only the one that still finds the
    // file full under the mutex rotates, so a line is never written twice
    // into a fresh file's count nor to a closed file.
    std::unique_lock<std::mutex> guard(g_log.mutex);
    if (!g_log.open || g_log.bytes < g_log.size_limit_kb * 1024u)
        return;
    if (g_log.file != nullptr) {
        fclose(g_log.file);
        g_log.file = nullptr;
    }
    char keep[256];
    str_copy(keep, g_log.base_name);
    open_next(keep);
}

// Writes one line: "func, " (when func is given), then the message.
static int log_vline(int level, const char *func, const char *fmt, va_list ap)
{
    if (level < g_log.level || level > LOG_LVL_FATAL || level < 0 || !g_log.open)
        return 0;

    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);

    // Formatted outside the mutex. A message longer than LOG_LINE_MAX is cut
    // and its full length noted, so that one line (a whole request body,
    // say) cannot carry a file far past its size limit.
    char text[LOG_LINE_MAX + 1];
    int head = func ? snprintf(text, sizeof(text), "%s, ", func) : 0;
    if (head < 0)
        return 0;
    if (head > LOG_LINE_MAX)
        head = LOG_LINE_MAX;
    int body = vsnprintf(text + head, sizeof(text) - head, fmt, ap);
    if (body < 0)
        return 0;
    int full = head + body;

    int written = 0;
    {
        std::lock_guard<std::mutex> guard(g_log.mutex);
        if (g_log.file == nullptr)
            return 0;
        int p = fprintf(g_log.file, "[%04d-%02d-%02d %02d:%02d:%02d] : [%s] ", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                        k_level_names[level]);
        int m = full <= LOG_LINE_MAX ? fprintf(g_log.file, "%s", text)
                                     : fprintf(g_log.file, "%s" FIXED_LOG_CUT_NOTE, text, full);
        fflush(g_log.file);
        if (p > 0)
            g_log.bytes += (uint32_t)p;
        if (m > 0) {
            g_log.bytes += (uint32_t)m;
            written = m;
        }
    }
    log_rotate_check();
    return written;
}

int log_print(int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = log_vline(level, nullptr, fmt, ap);
    va_end(ap);
    return n;
}

int log_func(int level, const char *func, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = log_vline(level, func, fmt, ap);
    va_end(ap);
    return n;
}

uint64_t log_now_ms()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int log_func_limited(LOG_LIMIT *lim, uint64_t now_ms, int level, const char *func, const char *fmt, ...)
{
    if (level < g_log.level)
        return 0;
    // The first occurrence of a window writes (after the count of the
    // window before, when it held any); the others are only counted.
    const uint32_t opening = g_log.openings.load(std::memory_order_relaxed);
    if (lim->opening.exchange(opening, std::memory_order_relaxed) != opening) {
        lim->window_ms.store(0, std::memory_order_relaxed);
        lim->held.store(0, std::memory_order_relaxed);
    }
    uint64_t start = lim->window_ms.load(std::memory_order_relaxed);
    if (start != 0 && now_ms - start < LOG_LIMIT_MS) {
        lim->held.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    if (!lim->window_ms.compare_exchange_strong(start, now_ms ? now_ms : 1, std::memory_order_relaxed)) {
        lim->held.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    uint32_t held = lim->held.exchange(0, std::memory_order_relaxed);
    if (held > 0)
        log_func(level, func, "the message below came %u more times in the last %u s\r\n", held,
                 (unsigned)((now_ms - start) / 1000));
    va_list ap;
    va_start(ap, fmt);
    int n = log_vline(level, func, fmt, ap);
    va_end(ap);
    return n;
}

void log_set_level(int level)
{
    g_log.level = level;
}

int log_get_level()
{
    return g_log.level;
}
