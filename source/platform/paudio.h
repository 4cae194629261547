#pragma once
// Audio endpoints and streams as the capture classes need them, over the
// PulseAudio client API (also served by PipeWire's Pulse server). Capture
// endpoints are sources; render endpoints are the sinks' monitor sources,
// so recording one of them records what the PC plays.

#include <cstddef>

enum PAUD_FORMAT {
    PAUD_S16 = 1,
    PAUD_S32 = 2,
    PAUD_FLOAT = 3,
};

struct PAUD_ENDPOINT {
    char name[256];          // the server's source name (what streams open)
    char description[256];   // the friendly name shown to users
    int is_monitor;          // 1: the monitor of a sink (a render endpoint)
    int rate, channels;      // the source's own sample rate and channels
    int format;              // PAUD_FORMAT of the source, 0 for any other
};

struct PAUD_STREAM;

// Every source of the server in its order; -1 when the server cannot be
// reached. At most max are written, but the full count is returned.
int paud_list(PAUD_ENDPOINT *out, int max);

// Records from the source named `name` in the given format (the server
// converts from the source's own format when they differ).
PAUD_STREAM *paud_record_open(const char *name, int rate, int channels, int format);
// Reads exactly len bytes (blocking). 1 on success.
int paud_read(PAUD_STREAM *s, void *buf, size_t len);

// Drops what a record stream has gathered so far (sound from before a start).
int paud_flush(PAUD_STREAM *s);

// Plays 16-bit signed samples on the default sink, keeping at most
// buffer_bytes queued in the server so that writes pace the caller.
PAUD_STREAM *paud_play_open(int rate, int channels, int buffer_bytes);
// Writes len bytes; blocks while the server's buffer is full. 1 on success.
int paud_write(PAUD_STREAM *s, const void *buf, size_t len);
// Waits until everything written has been played.
int paud_drain(PAUD_STREAM *s);

void paud_close(PAUD_STREAM *s);
