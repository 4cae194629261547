// onvifrun.cfg writing: the rows of onvif_cfg_table.cpp walked over the
// model. Each element is written "<name attributes>", a line end, its
// content and "</name>" with a line end (XO_INLINE: without line ends); an
// element whose only content is its own text keeps it on the line, and one
// without content rows is "<name attributes></name>" (XO_EMPTY_TAG:
// "<name attributes />").

#include "onvif/core/onvif_cfgfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "foundation/log.h"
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
// a bounded buffer and appends it to the file text; an element that does
// not fit is a failure of the save, never a cut record.
struct cfg_writer {
    std::string       text;
    std::vector<char> scratch = std::vector<char>(256 * 1024);
    bool              ok = true;

    void section(const char *name, const std::function<void(soap_out *)> &fn)
    {
        if (!ok)
            return;
        soap_out o = so_begin(scratch.data(), (int)scratch.size());
        fn(&o);
        int n = so_end(&o);
        if (n < 0) {
            log_fn(LOG_LVL_ERROR, "%s does not fit\r\n", name[0] ? name : "config");
            ok = false;
            return;
        }
        text.append(scratch.data(), (size_t)n);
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

// Writes the whole text into path through a temporary file in the same
// folder: created 0600 before any byte is written (it holds passwords),
// synced, then renamed over the old file. On any failure the old file stays.
bool write_file_atomic(const char *path, const std::string &text)
{
    std::string tmp = std::string(path) + ".tmp";
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        log_fn(LOG_LVL_ERROR, "open file(%s) failed\r\n", path);
        return false;
    }
    fchmod(fd, 0600);
    size_t off = 0;
    bool ok = true;
    while (off < text.size()) {
        ssize_t n = write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        off += (size_t)n;
    }
    if (ok && fsync(fd) != 0)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    if (ok && rename(tmp.c_str(), path) != 0)
        ok = false;
    if (!ok) {
        log_fn(LOG_LVL_ERROR, "write file(%s) failed\r\n", path);
        unlink(tmp.c_str());
    }
    return ok;
}

} // namespace

int onvif_save_cfg_to(const char *path)
{
    cfg_writer w;
    if (!compose(w))
        return 0;
    return write_file_atomic(path, w.text) ? 1 : 0;
}

int onvif_save_cfg()
{
    return onvif_save_cfg_to(ONVIF_RUN_CFG);
}
