// Console stop on a sigwait thread.

#include "platform/console_stop.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

static std::atomic<bool> console_stop_started{false};

static void console_stop_set(sigset_t *set)
{
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGHUP);
    sigaddset(set, SIGQUIT);
}

static int console_event_of(int sig)
{
    switch (sig) {
    case SIGINT: return CONSOLE_EVENT_CTRL_C;
    case SIGQUIT: return CONSOLE_EVENT_BREAK;
    case SIGHUP: return CONSOLE_EVENT_CLOSE;
    default: return CONSOLE_EVENT_SHUTDOWN;
    }
}

void platform_console_stop_reset(void)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) {
            sa.sa_handler = SIG_DFL;
            sigaction(sig, &sa, nullptr);
        }
    }
}

int platform_console_stop_init(void)
{
    signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    console_stop_set(&set);
    int ok = pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
    // An ignored signal is thrown away even while it waits blocked for the
    // stop thread. Blocked first, so that a signal arriving now stays
    // pending rather than taking its default action.
    platform_console_stop_reset();
    return ok;
}

static int console_stop_sigwait(void)
{
    sigset_t set;
    console_stop_set(&set);
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    return sig;
}

int platform_console_stop_wait(void)
{
    return console_event_of(console_stop_sigwait());
}

// Ends the process the way the signal would have: by the signal itself
// (the parent sees it), except SIGQUIT, whose default would dump core.
static void console_stop_default(int sig)
{
    fflush(stdout);
    fflush(stderr);
    if (sig == SIGQUIT)
        _exit(128 + sig);
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _exit(128 + sig);
}

static void console_stop_thread(console_stop_cb cb)
{
    int sig = console_stop_sigwait();
    // The stop runs once; signals that arrive meanwhile stay blocked and
    // pending, so they neither run it again nor cut it short.
    if (console_stop_started.exchange(true))
        return;
    if (cb(console_event_of(sig)) == 0)
        console_stop_default(sig);
}

int platform_console_stop_start(console_stop_cb cb)
{
    try {
        std::thread(console_stop_thread, cb).detach();
    } catch (...) {
        return 0;
    }
    return 1;
}
