// onvifrun.cfg writing: the rows of onvif_cfg_table.cpp walked over the
// model. Each element is written "<name attributes>", a line end, its
// content and "</name>" with a line end (XO_INLINE: without line ends); an
// element whose only content is its own text keeps it on the line, and one
// without content rows is "<name attributes></name>" (XO_EMPTY_TAG:
// "<name attributes />").

#include "onvif/core/onvif_cfgfile.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/log.h"
#include "foundation/net_util.h"
#include "foundation/xml_option.h"
#include "foundation/xs_time.h"
#include "onvif/core/onvif_cfg_table.h"
#include "onvif/core/onvif_device.h"
#include "onvif/schema/onvif_schema_engine.h"

namespace {

const char *line_end(uint32_t flags) { return (flags & XO_INLINE) ? "" : "\r\n"; }

bool writable(const void *rec, const xml_option *row)
{
    if (row->flags & XO_READ_ONLY)
        return false;
    if ((row->flags & XO_IF_GIVEN) && !xml_given(rec, row))
        return false;
    if ((row->flags & XO_IF_TEXT) && !static_cast<const char *>(xml_field(rec, row))[0])
        return false;
    return true;
}

// A row holding one value (not a record, list, codec or reference).
bool is_value(xml_opt_type t)
{
    return t != XO_CHILD && t != XO_LIST && t != XO_CODEC && t != XO_REF;
}

const char *bool_text(bool v, uint32_t flags)
{
    if (flags & XO_UPPER)
        return v ? "TRUE" : "FALSE";
    return so_bool_str(v);
}

// The value of a leaf row: escaped text, a number or a name.
void put_value(soap_out *o, const void *rec, const xml_option *row)
{
    const void *f = xml_field(rec, row);
    char utc[32];
    switch (row->type) {
    case XO_TEXT:
        so_text(o, static_cast<const char *>(f));
        break;
    case XO_INT:
        so_fmt(o, "%d", *static_cast<const int32_t *>(f));
        break;
    case XO_U16:
        so_fmt(o, "%d", *static_cast<const uint16_t *>(f));
        break;
    case XO_DOUBLE:
        so_fmt(o, "%g", *static_cast<const double *>(f));
        break;
    case XO_FLOAT:
        so_fmt(o, "%g", (double)*static_cast<const float *>(f));
        break;
    case XO_BOOL:
        so_raw(o, bool_text(*static_cast<const int32_t *>(f) != 0, row->flags));
        break;
    case XO_FLAG:
        so_raw(o, bool_text((*static_cast<const uint32_t *>(f) & row->bit) != 0, row->flags));
        break;
    case XO_SWITCH:
        so_fmt(o, "%d", (*static_cast<const uint32_t *>(f) & row->bit) ? 1 : 0);
        break;
    case XO_ENUM:
        so_text(o, xml_enum_text(static_cast<const xml_enum *>(row->aux), *static_cast<const int32_t *>(f)));
        break;
    case XO_DURATION:
        so_fmt(o, "PT%dS", *static_cast<const int32_t *>(f));
        break;
    case XO_DATETIME:
        onvif_format_utc(*static_cast<const int64_t *>(f), utc, (int)sizeof(utc));
        so_raw(o, utc);
        break;
    default:
        break;
    }
}

void write_rows(soap_out *o, const void *rec, const xml_option *rows);

void write_element(soap_out *o, const char *name, const xml_option *rows, const void *rec, uint32_t flags)
{
    so_fmt(o, "<%s", name);
    bool content = false, text_only = true;
    for (const xml_option *r = rows; r->name; r++) {
        if (!(r->flags & XO_ATTR)) {
            if (!(r->flags & XO_READ_ONLY)) {
                content = true;
                text_only = text_only && r->name[0] == '\0' && is_value(r->type);
            }
            continue;
        }
        if (!writable(rec, r))
            continue;
        so_fmt(o, " %s=\"", r->name);
        put_value(o, rec, r);
        so_raw(o, "\"");
    }
    if (!content) {
        if (flags & XO_EMPTY_TAG)
            so_raw(o, " />");
        else
            so_fmt(o, "></%s>", name);
        so_raw(o, line_end(flags));
        return;
    }
    so_raw(o, ">");
    if (!text_only)
        so_raw(o, line_end(flags));
    write_rows(o, rec, rows);
    so_fmt(o, "</%s>", name);
    so_raw(o, line_end(flags));
}

void write_row(soap_out *o, const void *rec, const xml_option *row)
{
    const void *field = xml_field(rec, row);
    switch (row->type) {
    case XO_CHILD:
        if (row->name[0])
            write_element(o, row->name, static_cast<const xml_option *>(row->aux), field, row->flags);
        else
            write_rows(o, field, static_cast<const xml_option *>(row->aux));
        return;
    case XO_LIST: {
        const xml_list *list = static_cast<const xml_list *>(row->aux);
        for (const void *item = list->first(rec); item; item = list->next(rec, item))
            write_element(o, row->name, list->rows, item, row->flags);
        return;
    }
    case XO_CODEC: {
        const xml_codec *codec = static_cast<const xml_codec *>(row->aux);
        if (row->name[0]) {
            so_fmt(o, "<%s>", row->name);
            so_raw(o, line_end(row->flags));
        }
        so_add(o, o->fail ? -1 : codec->write(so_pos(o), so_left(o), field));
        if (row->name[0]) {
            so_fmt(o, "</%s>", row->name);
            so_raw(o, line_end(row->flags));
        }
        return;
    }
    case XO_REF: {
        const void *target = *static_cast<const void *const *>(field);
        if (!target)
            return;
        so_fmt(o, "<%s", row->name);
        so_attr(o, "token", static_cast<const xml_ref *>(row->aux)->token(target));
        so_fmt(o, "></%s>", row->name);
        so_raw(o, line_end(row->flags));
        return;
    }
    default:
        break;
    }
    if (!row->name[0]) {
        put_value(o, rec, row);   // the element's own text
        return;
    }
    so_fmt(o, "<%s>", row->name);
    put_value(o, rec, row);
    so_fmt(o, "</%s>", row->name);
    so_raw(o, line_end(row->flags));
}

void write_rows(soap_out *o, const void *rec, const xml_option *rows)
{
    for (const xml_option *r = rows; r->name; r++)
        if (!(r->flags & XO_ATTR) && writable(rec, r))
            write_row(o, rec, r);
}

// Composes one element of the root (or one item of a list of the root) in
// a bounded buffer and appends it to the file text. The buffer doubles
// until the element fits; one that does not fit even then is a failure of
// the save, never a cut record.
struct cfg_writer {
    static constexpr size_t k_max = 64 * 1024 * 1024;
    std::string       text;
    std::vector<char> scratch = std::vector<char>(256 * 1024);
    bool              ok = true;

    void section(const char *name, const std::function<void(soap_out *)> &fn)
    {
        while (ok) {
            soap_out o = so_begin(scratch.data(), (int)scratch.size());
            fn(&o);
            int n = so_end(&o);
            if (n >= 0) {
                text.append(scratch.data(), (size_t)n);
                return;
            }
            if (scratch.size() * 2 > k_max) {
                log_fn(LOG_LVL_ERROR, "%s does not fit\r\n", name[0] ? name : "config");
                ok = false;
                return;
            }
            scratch.resize(scratch.size() * 2);
        }
    }
};

bool compose(cfg_writer &w)
{
    const void *cfg = &g_onvif_cfg;
    w.text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<config>\r\n";
    for (const xml_option *row = onvif_cfg_rows; row->name; row++) {
        if (!writable(cfg, row))
            continue;
        if (row->type != XO_LIST) {
            w.section(row->name, [&](soap_out *o) { write_row(o, cfg, row); });
            continue;
        }
        const xml_list *list = static_cast<const xml_list *>(row->aux);
        for (const void *item = list->first(cfg); item; item = list->next(cfg, item))
            w.section(row->name, [&](soap_out *o) { write_element(o, row->name, list->rows, item, row->flags); });
    }
    w.text += "</config>\r\n";
    return w.ok;
}

} // namespace

namespace {

// The writer thread and what it was handed (lock: g_saver.lock, a leaf).
struct cfg_saver {
    std::mutex              lock;
    std::condition_variable wake;
    std::string             pending;        // the text to write next
    bool                    has_pending = false;
    bool                    stop = false;
    bool                    failed = false; // the last write failed: hand it again
    std::thread             thread;
    std::atomic<unsigned>   writes{0};
    // The task's side (the ONVIF task only):
    bool                    dirty = false;
    bool                    have_baseline = false;
    uint64_t                handed_ms = 0;  // monotonic time of the last hand-over
    std::string             last_text;      // the text last handed on (or the baseline)
};

cfg_saver g_saver;

void saver_run()
{
    std::unique_lock<std::mutex> lk(g_saver.lock);
    for (;;) {
        g_saver.wake.wait(lk, [] { return g_saver.stop || g_saver.has_pending; });
        if (!g_saver.has_pending)
            return;   // stopping, nothing left to write
        std::string text = std::move(g_saver.pending);
        g_saver.has_pending = false;
        lk.unlock();
        bool ok = file_replace_private(ONVIF_RUN_CFG, text);
        lk.lock();
        g_saver.writes++;
        g_saver.failed = !ok;
    }
}

} // namespace

void onvif_cfg_saver_start()
{
    std::lock_guard<std::mutex> g(g_saver.lock);
    if (g_saver.thread.joinable())
        return;
    g_saver.stop = g_saver.has_pending = g_saver.failed = false;
    g_saver.pending.clear();
    g_saver.dirty = g_saver.have_baseline = false;
    g_saver.last_text.clear();
    try {
        g_saver.thread = std::thread(saver_run);
    } catch (const std::system_error &e) {
        log_fn(LOG_LVL_ERROR, "no writer thread (%d): changes are saved at the stop only\r\n", e.code().value());
    }
}

void onvif_cfg_saver_stop()
{
    {
        std::lock_guard<std::mutex> g(g_saver.lock);
        g_saver.stop = true;
    }
    g_saver.wake.notify_all();
    if (g_saver.thread.joinable())
        g_saver.thread.join();
}

// At most one hand-over a second: a change saved less than a second after
// the last one waits for the tick that follows.
constexpr uint64_t k_save_gap_ms = 1000;

void onvif_cfg_changed()
{
    g_saver.dirty = true;
    if (g_saver.have_baseline && sys_monotonic_ms() - g_saver.handed_ms >= k_save_gap_ms)
        onvif_cfg_saver_tick();
}

void onvif_cfg_saver_tick()
{
    if (g_saver.dirty && g_saver.have_baseline && sys_monotonic_ms() - g_saver.handed_ms < k_save_gap_ms)
        return;
    bool retry;
    {
        std::lock_guard<std::mutex> g(g_saver.lock);
        if (g_saver.stop || !g_saver.thread.joinable())
            return;
        retry = g_saver.failed && !g_saver.has_pending;
        g_saver.failed = false;
    }
    if (!g_saver.dirty && g_saver.have_baseline && !retry)
        return;
    cfg_writer w;
    if (!compose(w))
        return;
    if (!g_saver.have_baseline && !g_saver.dirty) {
        // The model as read at start: nothing to write.
        g_saver.have_baseline = true;
        g_saver.last_text = std::move(w.text);
        return;
    }
    g_saver.have_baseline = true;
    g_saver.dirty = false;
    if (w.text == g_saver.last_text && !retry)
        return;
    g_saver.last_text = w.text;
    g_saver.handed_ms = sys_monotonic_ms();
    {
        std::lock_guard<std::mutex> g(g_saver.lock);
        g_saver.pending = std::move(w.text);
        g_saver.has_pending = true;
    }
    g_saver.wake.notify_one();
}

unsigned onvif_cfg_saver_writes()
{
    return g_saver.writes.load();
}

int onvif_save_cfg_to(const char *path)
{
    cfg_writer w;
    if (!compose(w))
        return 0;
    return file_replace_private(path, w.text) ? 1 : 0;
}

int onvif_save_cfg()
{
    return onvif_save_cfg_to(ONVIF_RUN_CFG);
}
