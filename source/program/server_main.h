#pragma once
// The server program's entry: scans the options, makes the shared pools,
// starts the ONVIF and RTSP sides and runs until a console stop.

#include <stdarg.h>

// Returns the process exit code after an option (-1); otherwise it never
// returns: the process ends after the console stop.
int server_main(int argc, char **argv);

// The console stop: stops the server sides once; returns 0 so that the
// process then ends as the stop signal asks.
int sig_handler(int event);

// FFmpeg's log callback: FFmpeg lines go to the server log.
void av_log_bridge(void *avcl, int level, const char *fmt, va_list vl);
