// ozsvc's process start-up and console stop.

#include "program/server_main.h"

#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstring>

#include "foundation/fixed_text.h"
#include "program/capture_list.h"
#include "program/live_link.h"
#include "platform/console_stop.h"
#include "foundation/http.h"
#include "foundation/log.h"
#include "foundation/pps.h"
#include "onvif/core/onvif_core.h"
#include "onvif/handlers/onvif_http.h"
#include "relay/relay_ops.h"
#include "streaming/rtsp/rtsp_cfg.h"
#include "streaming/rtsp/rtsp_srv.h"

// The server sides in start order; the console stop stops them in reverse
// order (RTSP before ONVIF). Each side adds its row here. A start returns 0
// when the side cannot serve at all (a listener that cannot open): the
// process then stops what it started and ends with exit code 1, so that
// whoever watches it sees the failure instead of a live process that
// serves nothing.
struct server_side {
    const char *name;
    int (*start)(void);
    void (*stop)(void);
};

// The RTSP ports the ONVIF device carries in its stream addresses, handed
// to the ONVIF task, which already answers requests (the device model is
// changed on that thread only). The RTSP start hands them over before its
// listeners open, so a request from a client that saw the port open is
// queued behind the handover.
static uint16_t rtsp_ports[2];

static void rtsp_ports_apply(void *)
{
    onvif_set_rtsp_port(rtsp_ports[0]);
    onvif_set_rtsps_port(rtsp_ports[1]);
}

static void rtsp_ports_known(uint16_t rtsp_port, uint16_t rtsps_port)
{
    rtsp_ports[0] = rtsp_port;
    rtsp_ports[1] = rtsps_port;
    onvif_task_call(rtsp_ports_apply, nullptr);
    // With the ports the device knows its live profiles, which report the
    // live screen's encoding from then on.
    live_link_report();
}

// rtsp.cfg in the working folder; without it there is no RTSP server and
// the rest runs on, and the stream addresses carry port 0.
static int rtsp_side_start()
{
    relay_install();
    rtsp_set_ports_hook(rtsp_ports_known);
    return rtsp_start() >= 0;
}

// The ONVIF side answers its HTTP ports through the front door of the
// request handlers.
static int onvif_side_start()
{
    onvif_set_front_door(onvif_http_front_door());
    live_link_install();
    return onvif_start_default();
}

static const server_side server_sides[] = {
    {"onvif", onvif_side_start, onvif_stop},
    {"rtsp", rtsp_side_start, rtsp_stop},
    {nullptr, nullptr, nullptr},
};

static const int server_side_count = (int)(sizeof(server_sides) / sizeof(server_sides[0])) - 1;

// -1 when an option was handled (the process ends), 0 to start the server.
static int server_options(int argc, char **argv)
{
    if (argc < 2)
        return 0;
    const char *a = argv[1];
    if ((a[0] != '-' && a[0] != '/') || a[1] == '\0' || strcmp(a, "--") == 0)
        return 0;
    if (a[1] == 'l') {
        const char *value = a[2] ? a + 2 : (argc > 2 ? argv[2] : nullptr);
        if (value) {
            list_capture_devices(value);
            return -1;
        }
    }
    printf(FIXED_CON_USAGE, argv[0]);
    return -1;
}

void av_log_bridge(void *avcl, int level, const char *fmt, va_list vl)
{
    (void)avcl;
    if (level > av_log_get_level())
        return;
    char text[4096];
    vsnprintf(text, sizeof(text), fmt, vl);
    int lvl;
    switch (level) {
    case AV_LOG_TRACE:
    case AV_LOG_VERBOSE: lvl = LOG_LVL_TRACE; break;
    case AV_LOG_DEBUG: lvl = LOG_LVL_DEBUG; break;
    case AV_LOG_WARNING: lvl = LOG_LVL_WARN; break;
    case AV_LOG_ERROR: lvl = LOG_LVL_ERROR; break;
    case AV_LOG_FATAL:
    case AV_LOG_PANIC: lvl = LOG_LVL_FATAL; break;
    default: lvl = LOG_LVL_INFO; break;
    }
    log_print(lvl, "%s", text);
}

int sig_handler(int event)
{
    switch (event) {
    case CONSOLE_EVENT_CTRL_C: log_fn(LOG_LVL_DEBUG, FIXED_CONSOLE_CTRL_C); break;
    case CONSOLE_EVENT_BREAK: log_fn(LOG_LVL_DEBUG, FIXED_CONSOLE_CTRL_BREAK); break;
    case CONSOLE_EVENT_CLOSE: log_fn(LOG_LVL_DEBUG, FIXED_CONSOLE_CLOSING); break;
    default: break;
    }
    for (int i = server_side_count - 1; i >= 0; i--)
        if (server_sides[i].stop)
            server_sides[i].stop();
    return 0;
}

int server_main(int argc, char **argv)
{
    if (server_options(argc, argv) < 0)
        return -1;

    // Before any thread exists, so that every thread inherits the mask and
    // the stop signals reach only the stop thread.
    platform_console_stop_init();

    av_log_set_callback(av_log_bridge);
    av_log_set_level(AV_LOG_QUIET);

    sys_buf_init();
    http_msg_buf_init(HTTP_MSG_POOL_NUM);

    for (int i = 0; i < server_side_count; i++) {
        if (!server_sides[i].start || server_sides[i].start())
            continue;
        printf(FIXED_CON_SIDE_FAILED, server_sides[i].name, LOG_BASE_NAME);
        fflush(stdout);
        log_fn(LOG_LVL_FATAL, "the %s side cannot serve, the server ends\r\n", server_sides[i].name);
        for (int j = i; j >= 0; j--)
            if (server_sides[j].stop)
                server_sides[j].stop();
        fflush(nullptr);
        // Not exit(): nothing of the process is torn down behind the
        // threads a side may have left (the stop signals stay blocked).
        _exit(1);
    }

    printf(FIXED_CON_SEE_LOG_FILE, LOG_BASE_NAME);
    fflush(stdout);

    // Only now: a stop signal that came during the start waited for it,
    // pending, so the stop never meets a side half started. The stop thread
    // ends the process; this thread only waits (the stop signals stay
    // blocked here).
    platform_console_stop_start(sig_handler);

    for (;;)
        pause();
}
