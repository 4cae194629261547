#pragma once
// Console stop for a server process: the stop signals (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT) are taken on one dedicated thread with sigwait, never in
// a signal handler, and mapped to console events. SIGPIPE is ignored so
// that a peer that went away shows up as a send error.

// Console events, numbered as the console control events they stand for.
enum {
    CONSOLE_EVENT_CTRL_C = 0,    // SIGINT
    CONSOLE_EVENT_BREAK = 1,     // SIGQUIT
    CONSOLE_EVENT_CLOSE = 2,     // SIGHUP: the terminal went away
    CONSOLE_EVENT_SHUTDOWN = 6,  // SIGTERM
};

// Runs once, on the stop thread, for the first stop signal. A zero result
// ("not handled") ends the process as the signal would have.
typedef int (*console_stop_cb)(int event);

// Gives back their default action to the stop signals that the process
// inherited as ignored (a program started in the background by a shell
// inherits SIGINT and SIGQUIT so), so that a stop signal that comes before
// the server is up ends it rather than being thrown away. Only sigaction:
// safe to call before the C++ runtime and the libraries are set up.
void platform_console_stop_reset(void);
// Blocks the stop signals in the calling thread (and so in every thread it
// starts afterwards), gives back their default action to those inherited
// as ignored, and ignores SIGPIPE. Call before any thread exists: from
// then on a stop signal waits, pending, for the stop thread.
int platform_console_stop_init(void);
// Starts the stop thread, which takes the signals that arrived since
// platform_console_stop_init as well. 1, or 0 when the thread cannot be made.
int platform_console_stop_start(console_stop_cb cb);
// Waits for one stop signal in the calling thread and returns its event
// (for programs that have nothing else to do on their main thread).
int platform_console_stop_wait(void);
