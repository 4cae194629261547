#pragma once
// The server log: one text file in the working folder, rotating over
// vestrel-1.log .. vestrel-3.log (1024 KB each). The current file is always
// vestrel-1.log; at each start and each time it is full the files move one
// number up (the third is dropped), so the previous run's log survives as
// vestrel-2.log.
// Every line starts "[YYYY-MM-DD hh:mm:ss] : [LEVEL] ", then, for lines
// written through log_fn(), the calling function's name and ", "; formats
// end with "\r\n".

#include <atomic>
#include <cstdint>

// Levels of the server log. The names avoid syslog.h's LOG_DEBUG/LOG_INFO
// macros, which would silently change the values in any unit that sees both.
enum LOG_LEVEL {
    LOG_LVL_TRACE = 0,
    LOG_LVL_DEBUG = 1,
    LOG_LVL_INFO = 2,
    LOG_LVL_WARN = 3,
    LOG_LVL_ERROR = 4,
    LOG_LVL_FATAL = 5,
};

#define LOG_BASE_NAME "vestrel.log"
// The longest message part of one line. A longer one is cut here and ends
// with FIXED_LOG_CUT_NOTE (its full length), so a file passes its size
// limit by one line of at most this much.
#define LOG_LINE_MAX 4096

// Closes any open log, moves the numbered files of "vestrel.log" in the
// working folder one number up and opens a new first one, mode 0600. 0, or
// -1 (printed on the console).
int log_init();
// Writes one line when level >= the current level, level <= FATAL and the
// log is open. Returns the characters of the message part written, else 0.
int log_print(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// log_print() with "<func>, " in front of the message. A helper that logs
// on behalf of its caller takes the caller's __func__ and passes it here.
int log_func(int level, const char *func, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// The usual way to log: the line names the function it is written from, so
// a moved or renamed function can never be misnamed in the log.
#define log_fn(level, ...) log_func((level), __func__, __VA_ARGS__)
// A message that a peer can make repeat (one per damaged packet, per read
// of garbage, per refused connection) is written the first time and then,
// while it keeps coming, as one count line every LOG_LIMIT_MS, so no peer
// can flood the log. Each call site keeps its own LOG_LIMIT
// (log_fn_limited makes a static one). A log opened afresh (log_init)
// starts every limit afresh: its first occurrence is written.
#define LOG_LIMIT_MS 10000
struct LOG_LIMIT {
    std::atomic<uint64_t> window_ms{0};     // when the current window began; 0: none yet
    std::atomic<uint32_t> held{0};          // occurrences not written in it
    std::atomic<uint32_t> opening{0};       // the log_init the window belongs to
};
// log_func() under the limit; now_ms is the monotonic clock (log_now_ms()).
// Returns the characters written (0 for a held occurrence).
int log_func_limited(LOG_LIMIT *lim, uint64_t now_ms, int level, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
uint64_t log_now_ms();
#define log_fn_limited(level, ...)                                                                         \
    do {                                                                                                   \
        static LOG_LIMIT log_limit_;                                                                       \
        log_func_limited(&log_limit_, log_now_ms(), (level), __func__, __VA_ARGS__);                       \
    } while (0)
// The same for a helper that logs on behalf of its caller (func).
#define log_func_limit(level, func, ...)                                                                   \
    do {                                                                                                   \
        static LOG_LIMIT log_limit_;                                                                       \
        log_func_limited(&log_limit_, log_now_ms(), (level), (func), __VA_ARGS__);                         \
    } while (0)
// Closes the file; later log_print calls write nothing.
void log_close();
// Moves the numbered files of `name` one number up and reopens the first. 0 or -1.
int log_reopen(const char *name);
// Rotates when the current file holds the size limit or more.
void log_rotate_check();
// Writes "<stem>-<n>.<ext>" of base into dst (256 bytes).
void log_numbered_name(const char *base, int n, char *dst);

// The current level (start: ERROR); set by the ONVIF start from its configuration.
void log_set_level(int level);
int log_get_level();
