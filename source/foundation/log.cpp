#include "foundation/log.h"

#include <atomic>
#include <cerrno>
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
    int counter = 0;
    int file_count = 3;
    int numbered = 1;
    char base_name[256] = "";
};

LOG_CTX g_log;

const char *const k_level_names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

// Opens the next file of `name`; the caller holds the mutex (or is log_init).
int open_next(const char *name)
{
    char path[256];
    if (g_log.numbered)
        log_numbered_name(name, path);
    else
        str_copy(path, name);
    g_log.file = fopen(path, "w+");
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

int log_numbered_name(const char *base, char *dst)
{
    int n = g_log.counter + 1;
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
    g_log.counter = n >= g_log.file_count ? 0 : n;
    return g_log.counter;
}

int log_init()
{
    log_close();
    std::lock_guard<std::mutex> guard(g_log.mutex);
    g_log.counter = 0;
    if (open_next(LOG_BASE_NAME) != 0)
        return -1;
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

int log_print(int level, const char *fmt, ...)
{
    if (level < g_log.level || level > LOG_LVL_FATAL || level < 0 || !g_log.open)
        return 0;

    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);

    int written = 0;
    {
        std::lock_guard<std::mutex> guard(g_log.mutex);
        if (g_log.file == nullptr)
            return 0;
        int p = fprintf(g_log.file, "[%04d-%02d-%02d %02d:%02d:%02d] : [%s] ", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                        k_level_names[level]);
        va_list ap;
        va_start(ap, fmt);
        int m = vfprintf(g_log.file, fmt, ap);
        va_end(ap);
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

void log_set_level(int level)
{
    g_log.level = level;
}

int log_get_level()
{
    return g_log.level;
}
