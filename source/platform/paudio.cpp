#include "platform/paudio.h"


#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

struct PAUD_STREAM {
    pa_simple *s;
};

namespace {

const char kClientName[] = "ozsvc";

struct LIST_STATE {
    PAUD_ENDPOINT *out;
    int max;
    int count;
    bool done;
};

int format_of(pa_sample_format_t f)
{
    switch (f) {
    case PA_SAMPLE_S16LE: return PAUD_S16;
    case PA_SAMPLE_S32LE: return PAUD_S32;
    case PA_SAMPLE_FLOAT32LE: return PAUD_FLOAT;
    default: return 0;
    }
}

pa_sample_format_t pulse_format(int f)
{
    switch (f) {
    case PAUD_S32: return PA_SAMPLE_S32LE;
    case PAUD_FLOAT: return PA_SAMPLE_FLOAT32LE;
    default: return PA_SAMPLE_S16LE;
    }
}

void on_source(pa_context *, const pa_source_info *info, int eol, void *user)
{
    LIST_STATE *st = (LIST_STATE *)user;
    if (eol) {
        st->done = true;
        return;
    }
    if (st->count < st->max) {
        PAUD_ENDPOINT *e = &st->out[st->count];
        snprintf(e->name, sizeof e->name, "%s", info->name);
        snprintf(e->description, sizeof e->description, "%s", info->description ? info->description : info->name);
        e->is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        e->rate = (int)info->sample_spec.rate;
        e->channels = info->sample_spec.channels;
        e->format = format_of(info->sample_spec.format);
    }
    st->count++;
}

// The stream record around a connected simple stream; frees it on failure.
PAUD_STREAM *wrap(pa_simple *s)
{
    if (!s)
        return nullptr;
    PAUD_STREAM *st = new (std::nothrow) PAUD_STREAM{};
    if (!st) {
        pa_simple_free(s);
        return nullptr;
    }
    st->s = s;
    return st;
}

} // namespace

int paud_list(PAUD_ENDPOINT *out, int max)
{
    pa_mainloop *ml = pa_mainloop_new();
    if (!ml)
        return -1;
    pa_context *ctx = pa_context_new(pa_mainloop_get_api(ml), kClientName);
    int result = -1;
    if (ctx && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // Wait for the connection, then for the end of the source list.
        for (;;) {
            pa_context_state_t st = pa_context_get_state(ctx);
            if (st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st))
                break;
            if (pa_mainloop_iterate(ml, 1, nullptr) < 0)
                break;
        }
        if (pa_context_get_state(ctx) == PA_CONTEXT_READY) {
            LIST_STATE st = {out, max, 0, false};
            pa_operation *op = pa_context_get_source_info_list(ctx, on_source, &st);
            while (op && !st.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
                   PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx)))
                if (pa_mainloop_iterate(ml, 1, nullptr) < 0)
                    break;
            if (op)
                pa_operation_unref(op);
            if (st.done)
                result = st.count;
        }
        pa_context_disconnect(ctx);
    }
    if (ctx)
        pa_context_unref(ctx);
    pa_mainloop_free(ml);
    return result;
}

PAUD_STREAM *paud_record_open(const char *name, int rate, int channels, int format)
{
    pa_sample_spec ss = {pulse_format(format), (uint32_t)rate, (uint8_t)channels};
    if (!pa_sample_spec_valid(&ss))
        return nullptr;
    // Small fragments keep the capture latency near the 10 ms the reader asks for.
    pa_buffer_attr ba;
    memset(&ba, 0xff, sizeof(ba));
    ba.fragsize = (uint32_t)pa_usec_to_bytes(10 * 1000, &ss);
    int err = 0;
    pa_simple *s = pa_simple_new(nullptr, kClientName, PA_STREAM_RECORD, name, "capture", &ss,
                                 nullptr, &ba, &err);
    return wrap(s);
}

int paud_read(PAUD_STREAM *s, void *buf, size_t len)
{
    int err = 0;
    return s && pa_simple_read(s->s, buf, len, &err) >= 0 ? 1 : 0;
}

int paud_flush(PAUD_STREAM *s)
{
    int err = 0;
    return s && pa_simple_flush(s->s, &err) >= 0 ? 1 : 0;
}

PAUD_STREAM *paud_play_open(int rate, int channels, int buffer_bytes)
{
    pa_sample_spec ss = {PA_SAMPLE_S16LE, (uint32_t)rate, (uint8_t)channels};
    if (!pa_sample_spec_valid(&ss))
        return nullptr;
    pa_buffer_attr ba;
    memset(&ba, 0xff, sizeof(ba));
    if (buffer_bytes > 0) {
        ba.tlength = (uint32_t)buffer_bytes;
        ba.prebuf = (uint32_t)buffer_bytes / 2;
    }
    int err = 0;
    pa_simple *s = pa_simple_new(nullptr, kClientName, PA_STREAM_PLAYBACK, nullptr, "backchannel",
                                 &ss, nullptr, &ba, &err);
    return wrap(s);
}

int paud_write(PAUD_STREAM *s, const void *buf, size_t len)
{
    int err = 0;
    return s && pa_simple_write(s->s, buf, len, &err) >= 0 ? 1 : 0;
}

int paud_drain(PAUD_STREAM *s)
{
    int err = 0;
    return s && pa_simple_drain(s->s, &err) >= 0 ? 1 : 0;
}

void paud_close(PAUD_STREAM *s)
{
    if (!s)
        return;
    pa_simple_free(s->s);
    delete s;
}
