// The shared machinery of the schema codec: the bounded writer, the text
// rules (entity decoding on read, escaping on write, cuts at character
// boundaries), the C-locale number conversions, the field-descriptor reader,
// the enumeration maps, the envelope start tag, the fault writer and the
// xs:dateTime / xs:duration converters.

#include "onvif/schema/onvif_schema_engine.h"
#include "onvif/schema/onvif_schema_access.h"
#include <openssl/crypto.h>
#include <vector>

#include <arpa/inet.h>
#include <errno.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "foundation/str_util.h"

/*************************************************************************
 * Envelope start tag and service names
 *************************************************************************/

// Declarations are separated by a blank and CRLF; the last is followed
// directly by ">" and CRLF.
#define NS(p, uri) "xmlns:" p "=\"" uri "\""
#define SEP " \r\n"
// Opens s:Envelope and leaves it open: build_s_Fault_rly appends the header and body and then
// writes the closing tag itself. A prefix used in a reply, such as wsa in wsa:Action, has to be
// bound here, or the receiver's XML parser meets an unbound prefix. The rows of g_services repeat
// some of these bindings and must agree with them.
const char ONVIF_ENVELOPE_START[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<s:Envelope "
    NS("s", "http://www.w3.org/2003/05/soap-envelope") SEP
    NS("e", "http://www.w3.org/2003/05/soap-encoding") SEP
    NS("wsa", "http://www.w3.org/2005/08/addressing") SEP
    NS("xs", "http://www.w3.org/2001/XMLSchema") SEP
    NS("xsi", "http://www.w3.org/2001/XMLSchema-instance") SEP
    NS("wsaw", "http://www.w3.org/2006/05/addressing/wsdl") SEP
    NS("wsnt", "http://docs.oasis-open.org/wsn/b-2") SEP
    NS("wstop", "http://docs.oasis-open.org/wsn/t-1") SEP
    NS("wsntw", "http://docs.oasis-open.org/wsn/bw-2") SEP
    NS("wsrf-rw", "http://docs.oasis-open.org/wsrf/rw-2") SEP
    NS("wsrf-r", "http://docs.oasis-open.org/wsrf/r-2") SEP
    NS("wsrf-bf", "http://docs.oasis-open.org/wsrf/bf-2") SEP
    NS("wsdl", "http://schemas.xmlsoap.org/wsdl") SEP
    NS("wsoap12", "http://schemas.xmlsoap.org/wsdl/soap12") SEP
    NS("http", "http://schemas.xmlsoap.org/wsdl/http") SEP
    NS("d", "http://schemas.xmlsoap.org/ws/2005/04/discovery") SEP
    NS("wsadis", "http://schemas.xmlsoap.org/ws/2004/08/addressing") SEP
    NS("tt", "http://www.onvif.org/ver10/schema") SEP
    NS("tns1", "http://www.onvif.org/ver10/topics") SEP
    NS("tds", "http://www.onvif.org/ver10/device/wsdl") SEP
    NS("trt", "http://www.onvif.org/ver10/media/wsdl") SEP
    NS("tev", "http://www.onvif.org/ver10/events/wsdl") SEP
    NS("timg", "http://www.onvif.org/ver20/imaging/wsdl") SEP
    NS("tst", "http://www.onvif.org/ver10/storage/wsdl") SEP
    NS("dn", "http://www.onvif.org/ver10/network/wsdl") SEP
    NS("pt", "http://www.onvif.org/ver10/pacs") SEP
    NS("tr2", "http://www.onvif.org/ver20/media/wsdl") SEP
    NS("tptz", "http://www.onvif.org/ver20/ptz/wsdl") SEP
    NS("tan", "http://www.onvif.org/ver20/analytics/wsdl") SEP
    NS("axt", "http://www.onvif.org/ver20/analytics") SEP
    NS("trp", "http://www.onvif.org/ver10/replay/wsdl") SEP
    NS("tse", "http://www.onvif.org/ver10/search/wsdl") SEP
    NS("trc", "http://www.onvif.org/ver10/recording/wsdl") SEP
    NS("tac", "http://www.onvif.org/ver10/accesscontrol/wsdl") SEP
    NS("tdc", "http://www.onvif.org/ver10/doorcontrol/wsdl") SEP
    NS("tmd", "http://www.onvif.org/ver10/deviceIO/wsdl") SEP
    NS("tth", "http://www.onvif.org/ver10/thermal/wsdl") SEP
    NS("tcr", "http://www.onvif.org/ver10/credential/wsdl") SEP
    NS("tar", "http://www.onvif.org/ver10/accessrules/wsdl") SEP
    NS("tsc", "http://www.onvif.org/ver10/schedule/wsdl") SEP
    NS("trv", "http://www.onvif.org/ver10/receiver/wsdl") SEP
    NS("tpv", "http://www.onvif.org/ver10/provisioning/wsdl") SEP
    NS("tas", "http://www.onvif.org/ver10/advancedsecurity/wsdl") SEP
    NS("ter", "http://www.onvif.org/ver10/error")
    ">\r\n";
#undef NS
#undef SEP

// The service number is the index, so the order of the rows carries meaning: row 1 is tan, row 2
// is tds. Row 0 holds nulls because numbering starts at 1. A row inserted in the middle shifts the
// services after it and needs the same shift in their numbers.
static const struct {
    const char *prefix;
    const char *ns;
} g_services[ONVIF_SVC_COUNT + 1] = {
    {nullptr, nullptr},
    {"tan", "http://www.onvif.org/ver20/analytics/wsdl"},
    {"tds", "http://www.onvif.org/ver10/device/wsdl"},
    {"tev", "http://www.onvif.org/ver10/events/wsdl"},
    {"timg", "http://www.onvif.org/ver20/imaging/wsdl"},
    {"trt", "http://www.onvif.org/ver10/media/wsdl"},
    {"tptz", "http://www.onvif.org/ver20/ptz/wsdl"},
    {"trc", "http://www.onvif.org/ver10/recording/wsdl"},
    {"tse", "http://www.onvif.org/ver10/search/wsdl"},
    {"trp", "http://www.onvif.org/ver10/replay/wsdl"},
    {"tac", "http://www.onvif.org/ver10/accesscontrol/wsdl"},
    {"tdc", "http://www.onvif.org/ver10/doorcontrol/wsdl"},
    {"tmd", "http://www.onvif.org/ver10/deviceIO/wsdl"},
    {"tr2", "http://www.onvif.org/ver20/media/wsdl"},
    {"tth", "http://www.onvif.org/ver10/thermal/wsdl"},
    {"tcr", "http://www.onvif.org/ver10/credential/wsdl"},
    {"tar", "http://www.onvif.org/ver10/accessrules/wsdl"},
    {"tsc", "http://www.onvif.org/ver10/schedule/wsdl"},
    {"trv", "http://www.onvif.org/ver10/receiver/wsdl"},
    {"tpv", "http://www.onvif.org/ver10/provisioning/wsdl"},
    {"tas", "http://www.onvif.org/ver10/advancedsecurity/wsdl"},
};

// Numbers outside 1 to ONVIF_SVC_COUNT give null instead of reading beyond the table, and 0 is
// refused as well. For example 2 gives "tds" and 0 gives null, so a caller must be ready for null.
const char *onvif_service_prefix(int service)
{
    return (service >= 1 && service <= ONVIF_SVC_COUNT) ? g_services[service].prefix : nullptr;
}

// Uses the same range check and row as onvif_service_prefix, so the two results for one number
// belong together.
const char *onvif_service_namespace(int service)
{
    return (service >= 1 && service <= ONVIF_SVC_COUNT) ? g_services[service].ns : nullptr;
}

/*************************************************************************
 * C locale
 *************************************************************************/

static locale_t c_locale()
{
    // Created on the first call and kept for the life of the process, so c_locale_scope and
    // onvif_atof can share the handle without freeing it.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return loc;
}

// Formats and parses numbers in the C locale on this thread, whatever the
// process locale says, and restores the thread's locale afterwards.
struct c_locale_scope {
    // The locale in force before the switch. uselocale returns it while installing the new one, so
    // the single call in the constructor both saves and switches.
    locale_t old;
    c_locale_scope() : old(uselocale(c_locale())) {}
    // Runs on each way out of the scope, so an early return cannot leave the thread in the C
    // locale.
    ~c_locale_scope() { uselocale(old); }
};

// Reads the leading number and ignores what follows: "25abc" gives 25, while "abc" and null give
// 0. A caller cannot tell a real 0 from unreadable text. Base 10 is fixed, so "010" is 10 and not
// an octal 8.
int onvif_atoi(const char *s)
{
    if (!s)
        return 0;
    return (int)strtol(s, nullptr, 10);
}

// Passes the locale straight to strtod_l, so the thread's locale is not switched. "0.5" is read as
// a half even where the process locale writes decimals with a comma.
double onvif_atof(const char *s)
{
    if (!s)
        return 0;
    return strtod_l(s, nullptr, c_locale());
}

// The comparison ignores case, so "TRUE" counts as well; a null text gives 0.
int onvif_is_true(const char *s)
{
    return s && strcasecmp(s, "true") == 0;
}

/*************************************************************************
 * Writer
 *************************************************************************/

void so_rawn(soap_out *o, const char *s, int n)
{
    // The failure mark is sticky: after one piece did not fit, later and shorter pieces are
    // dropped too, so the output cannot continue after a gap. A zero or negative length is no
    // failure and writes nothing.
    if (o->fail || n <= 0)
        return;
    // Compares against the room left instead of adding n to len, which could overflow an int. With
    // size 100 and len 90, n of 10 still fits and n of 11 fails without copying a part.
    if (n > o->size - o->len) {
        o->fail = 1;
        return;
    }
    memcpy(o->p + o->len, s, n);
    o->len += n;
}

// Copies without escaping, so it is meant for markup; outside text goes through so_text. Null
// writes nothing and does not count as a failure.
void so_raw(soap_out *o, const char *s)
{
    if (s)
        so_rawn(o, s, (int)strlen(s));
}

// A decimal number appended without printf.
static void so_int(soap_out *o, long long v)
{
    // A 64-bit value needs at most 19 digits and a sign, so 24 bytes are enough.
    char d[24];
    int i = (int)sizeof(d);
    // Negates in unsigned arithmetic because the lowest long long has no positive counterpart;
    // wrapping gives its correct magnitude.
    unsigned long long u = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
    // Fills the array from its end, lowest digit first. For -42 it stores 2 at index 23 and 4 at
    // 22, the sign goes to 21, and three bytes are sent. The do loop makes 0 come out as "0"
    // instead of nothing.
    do {
        d[--i] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        d[--i] = '-';
    so_rawn(o, d + i, (int)sizeof(d) - i);
}

// 1 when every conversion of fmt is a plain %s, %d, %i, %u or %%: those
// are written piece by piece without printf (replies are made of them).
static bool simple_format(const char *fmt)
{
    // The step of 2 passes the percent sign and its letter, so the second sign of "%%" is not
    // taken for a new conversion. strchr also finds the terminator of its list, so a percent sign
    // at the very end needs the separate test on c[1]. Widths and precisions such as "%5d" or
    // "%.2f" give false.
    for (const char *c = fmt; (c = strchr(c, '%')) != nullptr; c += 2)
        if (!strchr("sdiu%", c[1]) || !c[1])
            return false;
    return true;
}

// Formats by one of two ways. Formats accepted by simple_format are written piece by piece and
// have no length limit of their own; others pass through a 512-byte buffer and buf_vprintf. Text
// arguments are not escaped on either way, so outside text needs so_text or so_attr.
void so_fmt(soap_out *o, const char *fmt, ...)
{
    if (o->fail)
        return;
    va_list ap;
    va_start(ap, fmt);
    if (simple_format(fmt)) {
        for (const char *c = fmt;;) {
            const char *pct = strchr(c, '%');
            if (!pct) {
                so_raw(o, c);
                break;
            }
            so_rawn(o, c, (int)(pct - c));
            switch (pct[1]) {
            case 's': {
                const char *t = va_arg(ap, const char *);
                // A null text is written as "(null)", as glibc's printf does, instead of being
                // dropped by so_raw.
                so_raw(o, t ? t : "(null)");
                break;
            }
            // Fetched as unsigned and widened to long long, so values above INT_MAX keep their
            // sign and size.
            case 'u': so_int(o, va_arg(ap, unsigned)); break;
            case '%': so_rawn(o, "%", 1); break;
            // Only d and i arrive here, because simple_format has already turned away other
            // letters.
            default: so_int(o, va_arg(ap, int)); break;
            }
            c = pct + 2;
        }
        va_end(ap);
        return;
    }
    char tmp[512];
    int n;
    {
        // The inner block keeps the C locale in force just for this conversion, so a "%.2f" of 0.5
        // gives "0.50" with a point.
        c_locale_scope cl;
        n = buf_vprintf(tmp, sizeof(tmp), fmt, ap);
    }
    va_end(ap);
    // A negative result marks the whole output as failed, so the reply is not continued without
    // the value.
    if (n < 0) {
        o->fail = 1;
        return;
    }
    so_rawn(o, tmp, n);
}

// Copies stretches of ordinary bytes in one go. run marks the first byte not yet written; at a
// special character the stretch before it is flushed, the reference is written, and run moves past
// it. For a<b that makes three writes: a, the reference, b. UTF-8 sequences pass unchanged, since
// none of their bytes equals a special character.
void so_text(soap_out *o, const char *s)
{
    if (!s)
        return;
    const char *run = s;
    for (const char *c = s;; c++) {
        const char *esc = nullptr;
        switch (*c) {
        case '&': esc = "&amp;"; break;
        case '<': esc = "&lt;"; break;
        case '>': esc = "&gt;"; break;
        case '"': esc = "&quot;"; break;
        // A bare CR would reach XML readers as a line feed; multi-line texts
        // (iCalendar needs CRLF) keep it only as a character reference.
        case '\r': esc = "&#13;"; break;
        // The terminator is the loop's only exit and flushes the last stretch, which may be empty.
        case '\0': so_rawn(o, run, (int)(c - run)); return;
        // This continue belongs to the for loop, not the switch: it skips the flush below and lets
        // the stretch grow.
        default: continue;
        }
        so_rawn(o, run, (int)(c - run));
        so_raw(o, esc);
        run = c + 1;
    }
}

// Escapes the text but not the tag, so tag must be a valid element name. A null text still gives a
// start and end tag with nothing between.
void so_elem(soap_out *o, const char *tag, const char *text)
{
    so_raw(o, "<");
    so_raw(o, tag);
    so_raw(o, ">");
    so_text(o, text);
    so_raw(o, "</");
    so_raw(o, tag);
    so_raw(o, ">");
}

void so_elem_int(soap_out *o, const char *tag, int v)
{
    so_fmt(o, "<%s>%d</%s>", tag, v, tag);
}

void so_elem_bool(soap_out *o, const char *tag, int v)
{
    so_fmt(o, "<%s>%s</%s>", tag, so_bool_str(v), tag);
}

// fmt must consume exactly one double, such as "%.2f". It is written in a call of its own, so the
// tag text is not limited by the 512-byte buffer of that way.
void so_elem_float(soap_out *o, const char *tag, const char *fmt, double v)
{
    so_fmt(o, "<%s>", tag);
    so_fmt(o, fmt, v);
    so_fmt(o, "</%s>", tag);
}

// Writes seconds only, without splitting them into minutes or hours: 90 becomes PT90S.
void so_elem_dur(soap_out *o, const char *tag, int secs)
{
    so_fmt(o, "<%s>PT%dS</%s>", tag, secs, tag);
}

// Leaves the element open after its token attribute; the caller writes the content and the end
// tag.
void so_open_token(soap_out *o, const char *tag, const char *token)
{
    so_fmt(o, "<%s", tag);
    so_attr(o, "token", token);
    so_raw(o, ">");
}

void so_elem_ln(soap_out *o, const char *tag, const char *text)
{
    so_elem(o, tag, text);
    so_raw(o, "\r\n");
}

// Begins with a blank, so calls can be chained after a tag name, and has to come before the
// closing bracket of the start tag. so_text escapes the quote, so a value cannot end the attribute
// early.
void so_attr(soap_out *o, const char *name, const char *text)
{
    so_raw(o, " ");
    so_raw(o, name);
    so_raw(o, "=\"");
    so_text(o, text);
    so_raw(o, "\"");
}

void so_attr_int(soap_out *o, const char *name, int v)
{
    so_fmt(o, " %s=\"%d\"", name, v);
}

void so_attr_bool(soap_out *o, const char *name, int v)
{
    so_fmt(o, " %s=\"%s\"", name, so_bool_str(v));
}

void so_attr_float(soap_out *o, const char *name, const char *fmt, double v)
{
    so_fmt(o, " %s=\"", name);
    so_fmt(o, fmt, v);
    so_raw(o, "\"");
}

// Splits a stored name="value" text at its first equals sign and writes it anew through so_attr,
// which escapes the value again. Without an equals sign nothing is written and the output does not
// fail.
void so_attr_decl(soap_out *o, const char *decl)
{
    const char *eq = strchr(decl, '=');
    if (!eq)
        return;
    char name[256];
    str_copy_n(name, decl, (size_t)(eq - decl));
    const char *v = eq + 1;
    size_t n = strlen(v);
    char value[256];
    // Strips the quotes only when both are there, because so_attr adds its own. The length test
    // keeps a lone quote from counting as both ends, which would make n - 2 wrap around.
    if (n >= 2 && v[0] == '"' && v[n - 1] == '"')
        str_copy_n(value, v + 1, n - 2);
    else
        str_copy(value, v);
    so_attr(o, name, value);
}

// Accounts for bytes that another builder has already placed at p + len; nothing is copied here. A
// negative count, or one above the room left, fails the whole output, so a nested error reaches
// the outer reply.
void so_add(soap_out *o, int written)
{
    if (o->fail)
        return;
    if (written < 0 || written > o->size - o->len) {
        o->fail = 1;
        return;
    }
    o->len += written;
}

// elem is written as it stands, so it must be complete markup, brackets included.
int soap_empty_rly(char *p_buf, int mlen, const char *elem)
{
    soap_out o = so_begin(p_buf, mlen);
    so_raw(&o, elem);
    return so_end(&o);
}

int soap_text_rly(char *p_buf, int mlen, const char *resp, const char *child, const char *text)
{
    soap_out o = so_begin(p_buf, mlen);
    so_fmt(&o, "<%s>", resp);
    so_elem(&o, child, text);
    so_fmt(&o, "</%s>", resp);
    return so_end(&o);
}

/*************************************************************************
 * Reader helpers
 *************************************************************************/

int rd_text(XML_NODE *p_node, const char *path, char *dst, int size)
{
    // Returning before the copy leaves dst as it was, so a default set by the caller survives a
    // missing element.
    const char *t = xml_path_text(p_node, path);
    if (!t)
        return 0;
    xml_decode_text(dst, size, t);
    return 1;
}

// dst is a block of max rows of size bytes each. With size 64 the third text kept starts at byte
// 128. Elements without text take no row, and those beyond max are ignored, so the result is the
// number of rows filled.
int rd_text_list(XML_NODE *p_node, const char *name, char *dst, int size, int max)
{
    int count = 0;
    for (XML_NODE *n = xml_node_get(p_node, name); n && count < max; n = xml_node_next_same(n))
        if (n->text)
            xml_decode_text(dst + (size_t)size * count++, size, n->text);
    return count;
}

int rd_heap_text(XML_NODE *p_node, const char *path, onvif_heap_text *dst)
{
    const char *t = xml_path_text(p_node, path);
    if (!t)
        return 0;
    int raw = (int)strlen(t);
    // Allocated before the old text is freed, so when memory runs out the record keeps what it
    // had. The result is then 0, the same as for a missing element.
    char *buf = (char *)calloc(1, (size_t)raw + 1);
    if (!buf)
        return 0;
    // Releases an earlier value, for instance when a record is read twice. The pointer must
    // therefore be null or a heap block on entry, which a zeroed record ensures.
    free(dst->text);
    dst->text = buf;
    dst->len = xml_decode_text(buf, raw + 1, t);
    return 1;
}

// Returns 1 when stored, 0 when the element has no text and -1 when the value does not fit. In the
// last two cases dst is unchanged. Unlike rd_text it refuses a long value, since a shortened
// secret would be a different one.
int rd_secret(XML_NODE *p_node, const char *path, char *dst, int size)
{
    const char *t = xml_path_text(p_node, path);
    if (!t)
        return 0;
    // Decoding never makes a text longer, so the raw length bounds it.
    std::vector<char> whole(strlen(t) + 1);
    int len = xml_decode_text(whole.data(), (int)whole.size(), t);
    // Measures the decoded text, not the raw one: with size 64 up to 63 bytes fit, beside the
    // terminator.
    if (len > size - 1) {
        // Wipes the temporary copy before the vector gives its memory back; a plain memset there
        // could be optimised away.
        OPENSSL_cleanse(whole.data(), whole.size());
        return -1;
    }
    memcpy(dst, whole.data(), (size_t)len + 1);
    OPENSSL_cleanse(whole.data(), whole.size());
    return 1;
}

int onvif_value_is(const char *text, const char *name)
{
    return text && xml_name_cmp(text, name) == 0;
}

// Frees the text but not the record itself. Clearing the pointer makes a second call harmless and
// lets rd_heap_text fill the record again.
void onvif_free_heap_text(onvif_heap_text *p)
{
    if (!p)
        return;
    free(p->text);
    p->text = nullptr;
    p->len = 0;
}

// Reports whether there was text, not whether it was a number: "abc" stores 0 and returns 1.
// Without text *v keeps its value.
int rd_int(XML_NODE *p_node, const char *path, int *v)
{
    const char *t = xml_path_text(p_node, path);
    if (!t)
        return 0;
    *v = onvif_atoi(t);
    return 1;
}

int rd_bool(XML_NODE *p_node, const char *path, int *v)
{
    const char *t = xml_path_text(p_node, path);
    if (!t)
        return 0;
    *v = onvif_is_true(t);
    return 1;
}

int rd_float(XML_NODE *p_node, const char *path, float *v)
{
    const char *t = xml_path_text(p_node, path);
    if (!t)
        return 0;
    *v = (float)onvif_atof(t);
    return 1;
}

int rd_double(XML_NODE *p_node, const char *path, double *v)
{
    const char *t = xml_path_text(p_node, path);
    if (!t)
        return 0;
    *v = onvif_atof(t);
    return 1;
}

// Unlike rd_int, unreadable text counts as missing. Parsing goes into a local first, so *v changes
// only on success.
int rd_dur(XML_NODE *p_node, const char *path, int *v)
{
    const char *t = xml_path_text(p_node, path);
    if (!t)
        return 0;
    int32_t secs = 0;
    if (!parse_xs_duration(t, &secs))
        return 0;
    *v = secs;
    return 1;
}

/*************************************************************************
 * Enumeration maps and the field reader
 *************************************************************************/

int onvif_enum_parse(const onvif_enum_map *map, const char *text)
{
    // The closing row has a null name, but its value still matters: it is the result for a null or
    // unknown text. Each map thereby chooses its own default.
    const onvif_enum_map *m = map;
    for (; m->name; m++)
        if (text && strcasecmp(m->name, text) == 0)
            return m->value;
    return m->value;
}

// A value not in the map gives the first row's name, so a writer gets a name from the map and not
// null. When two rows share a value, the earlier name is written, while onvif_enum_parse accepts
// both.
const char *onvif_enum_name(const onvif_enum_map *map, int value)
{
    for (const onvif_enum_map *m = map; m->name; m++)
        if (m->value == value)
            return m->name;
    return map[0].name;
}

// Fills a record from a table: each row gives a path, a member's byte offset and type, and
// optionally a presence bit. Rows are independent, so a missing element leaves its member and bit
// alone. The result is 0 in each case and tells nothing about what was found.
int onvif_read_fields(XML_NODE *p_node, void *rec, const onvif_field *tab)
{
    if (!p_node)
        return 0;
    char *base = (char *)rec;
    for (const onvif_field *f = tab; f->path; f++) {
        // A path without characters stands for p_node itself, which lets a row read the element's
        // own text.
        XML_NODE *n = f->path[0] ? xml_node_path(p_node, f->path) : p_node;
        if (!n)
            continue;
        void *m = base + f->off;
        // Starts at 1 because FT_PRESENT and FT_SUB have no text to test: the element being there
        // is enough to set their bit.
        int found = 1;
        switch (f->type) {
        case FT_TEXT: found = rd_text(n, nullptr, (char *)m, f->size); break;
        case FT_INT: found = rd_int(n, nullptr, (int *)m); break;
        case FT_BOOL: found = rd_bool(n, nullptr, (int *)m); break;
        case FT_FLOAT: found = rd_float(n, nullptr, (float *)m); break;
        case FT_DOUBLE: found = rd_double(n, nullptr, (double *)m); break;
        case FT_DUR: found = rd_dur(n, nullptr, (int *)m); break;
        case FT_ENUM:
            // An element without text changes nothing. An unknown text does count as found and
            // stores the map's default.
            if ((found = (n->text != nullptr)))
                *(int *)m = onvif_enum_parse((const onvif_enum_map *)f->aux, n->text);
            break;
        case FT_PRESENT: break;
        // Recurses with the member as the new record, so offsets in the inner table, flag_off
        // included, count from that member.
        case FT_SUB: onvif_read_fields(n, m, (const onvif_field *)f->aux); break;
        }
        // A negative flag_off means the row has no presence bit. Bits are only added, so flags
        // must be zeroed before the first read.
        if (found && f->flag_off >= 0)
            *(onvif_record_flags *)(base + f->flag_off) |= f->bit;
    }
    return 0;
}

/*************************************************************************
 * Small shared pieces
 *************************************************************************/

int onvif_is_ipv4(const char *s)
{
    struct in_addr a;
    // inet_pton accepts only the full form of four decimal numbers, so shortened forms are
    // refused; null gives 0.
    return s && inet_pton(AF_INET, s, &a) == 1;
}

int onvif_is_ipv6(const char *s)
{
    struct in6_addr a;
    return s && inet_pton(AF_INET6, s, &a) == 1;
}

// Zeroed memory matters to the users of the node: its next link is null, as onvif_list_append
// needs, and its flags are clear. The result is null when memory runs out.
void *onvif_node_alloc(size_t size)
{
    return calloc(1, size);
}

// Walks from link slot to link slot, so an empty list needs no special case: the head itself is
// then the slot to fill. The node's own next is not touched and must already be null. Each append
// walks the whole list.
void onvif_list_append(void *pp_head, void *node)
{
    void **link = (void **)pp_head;
    while (*link)
        link = (void **)*link;    // every node begins with its next link
    *link = node;
}

// Returns the node as text in a heap block the caller owns and releases with free. The result is
// null for no node, no memory or a failed write, and the block is freed in that last case.
char *onvif_dup_fragment(XML_NODE *p_node)
{
    if (!p_node)
        return nullptr;
    int need = xml_calc_buf_len(p_node) + 8;
    char *buf = (char *)calloc(1, need);
    if (!buf)
        return nullptr;
    if (xml_write_buf(p_node, buf, need) < 0) {
        free(buf);
        return nullptr;
    }
    return buf;
}

// Frees the items but not p_list itself, which may be embedded in another record as in
// onvif_Config. next is taken before each free, because the node cannot be read afterwards.
// Clearing both heads makes a second call harmless.
void onvif_free_ItemList(onvif_ItemList *p_list)
{
    if (!p_list)
        return;
    for (onvif_SimpleItem *s = p_list->SimpleItem; s;) {
        onvif_SimpleItem *next = s->next;
        free(s);
        s = next;
    }
    for (onvif_ElementItem *e = p_list->ElementItem; e;) {
        onvif_ElementItem *next = e->next;
        free(e->Any);
        free(e);
        e = next;
    }
    p_list->SimpleItem = nullptr;
    p_list->ElementItem = nullptr;
}

void onvif_free_Configs(onvif_Config **pp_head)
{
    if (!pp_head)
        return;
    for (onvif_Config *c = *pp_head; c;) {
        onvif_Config *next = c->next;
        // Parameters lies inside the node, so its items have to go before the node does.
        onvif_free_ItemList(&c->Parameters);
        free(c);
        c = next;
    }
    *pp_head = nullptr;
}

/*************************************************************************
 * Fault envelope
 *************************************************************************/

int build_s_Fault_rly(char *p_buf, const char *code, const char *subcode, const char *subcode2,
                      const char *reason, const char *action)
{
    // There is no length parameter, so p_buf must have room for ONVIF_FAULT_BUF_SIZE bytes.
    soap_out o = so_begin(p_buf, ONVIF_FAULT_BUF_SIZE);
    so_raw(&o, ONVIF_ENVELOPE_START);
    if (action) {
        so_raw(&o, "<s:Header>\r\n");
        so_elem(&o, "wsa:Action", action);
        so_raw(&o, "\r\n</s:Header>\r\n");
    }
    so_raw(&o, "<s:Body>\r\n<s:Fault><s:Code>");
    so_elem(&o, "s:Value", code);
    if (subcode) {
        so_raw(&o, "<s:Subcode>");
        so_elem(&o, "s:Value", subcode);
        // The second subcode is nested inside the first, so subcode2 is ignored when subcode is
        // null.
        if (subcode2) {
            so_raw(&o, "<s:Subcode>");
            so_elem(&o, "s:Value", subcode2);
            so_raw(&o, "</s:Subcode>");
        }
        so_raw(&o, "</s:Subcode>");
    }
    so_raw(&o, "</s:Code>");
    if (reason) {
        so_raw(&o, "<s:Reason><s:Text xml:lang=\"en\">");
        so_text(&o, reason);
        so_raw(&o, "</s:Text></s:Reason>");
    }
    so_raw(&o, "</s:Fault></s:Body>\r\n</s:Envelope>\r\n");
    return so_end(&o);
}

/*************************************************************************
 * Small tt readers
 *************************************************************************/

int parse_tt_Vector2D(XML_NODE *p_node, onvif_Vector2D *p_req)
{
    // A missing node still returns 1 and leaves the record alone, so the result does not show
    // whether anything was read.
    if (!p_node)
        return 1;
    rd_float(p_node, "@x", &p_req->x);
    rd_float(p_node, "@y", &p_req->y);
    if (rd_text(p_node, "@space", p_req->space, sizeof(p_req->space)))
        p_req->flags |= 0x1;
    return 1;
}

int parse_tt_Vector1D(XML_NODE *p_node, onvif_Vector1D *p_req)
{
    if (!p_node)
        return 1;
    rd_float(p_node, "@x", &p_req->x);
    if (rd_text(p_node, "@space", p_req->space, sizeof(p_req->space)))
        p_req->flags |= 0x1;
    return 1;
}

int parse_tt_IntList(XML_NODE *p_node, onvif_IntList *p_req)
{
    // Reset before the node is tested, so an absent list reads as an empty one.
    p_req->count = 0;
    if (!p_node)
        return 1;
    // Stops at 10 stored values; further elements are ignored. Those without text use no slot.
    for (XML_NODE *n = xml_node_get(p_node, "Items"); n && p_req->count < 10; n = xml_node_next_same(n)) {
        if (n->text)
            p_req->Items[p_req->count++] = onvif_atoi(n->text);
    }
    return 1;
}

int parse_tt_FloatRange(XML_NODE *p_node, onvif_FloatRange *p_req)
{
    if (!p_node)
        return 1;
    rd_float(p_node, "Min", &p_req->Min);
    rd_float(p_node, "Max", &p_req->Max);
    return 1;
}

int parse_tt_IntRange(XML_NODE *p_node, onvif_IntRange *p_req)
{
    if (!p_node)
        return 1;
    rd_int(p_node, "Min", &p_req->Min);
    rd_int(p_node, "Max", &p_req->Max);
    return 1;
}

int parse_tt_VideoResolution(XML_NODE *p_node, onvif_VideoResolution *p_req)
{
    if (!p_node)
        return 1;
    rd_int(p_node, "Width", &p_req->Width);
    rd_int(p_node, "Height", &p_req->Height);
    return 1;
}

// Works on differing node types because the next link is their first member and off locates the
// token. The token must be a char array inside the node, not a pointer. With duplicates the first
// match wins.
const void *onvif_find_by_token(const void *head, size_t off, const char *token)
{
    if (!token)
        return nullptr;
    for (const void *n = head; n; n = *(const void *const *)n)
        if (strcmp((const char *)n + off, token) == 0)
            return n;
    return nullptr;
}

// Bit 0x1 of flags decides, not the content of ref, so a last page leaves the element out.
void onvif_write_next_ref(soap_out *o, const char *prefix, onvif_record_flags flags, const char *ref)
{
    if (!(flags & 0x1))
        return;
    so_fmt(o, "<%s:NextStartReference>", prefix);
    so_text(o, ref);
    so_fmt(o, "</%s:NextStartReference>", prefix);
}

// Stops when the output has failed, since further nodes could add nothing.
void onvif_write_nodes(soap_out *o, const void *head, onvif_node_writer fn)
{
    for (const void *n = head; n && !o->fail; n = *(const void *const *)n)
        fn(o, n);
}

// Follows the order of the request, not of the list: for a list A, B and tokens B, X, A it writes
// B and then A. Unknown tokens are skipped and repeated ones written again. The limit of 10 covers
// a full array, which has no empty entry to end it.
void onvif_write_by_tokens(soap_out *o, const onvif_TokenList *tokens, const void *head, size_t token_off,
                           onvif_node_writer fn)
{
    for (int i = 0; tokens && i < 10 && tokens->Token[i][0]; i++)
        if (const void *n = onvif_find_by_token(head, token_off, tokens->Token[i]))
            fn(o, n);
}

// Steps through records lying side by side, so size must be the real size of one record: with 200,
// item 2 starts at byte 400.
void onvif_write_row(soap_out *o, const void *items, int count, size_t size, onvif_node_writer fn)
{
    for (int i = 0; items && i < count && !o->fail; i++)
        fn(o, (const char *)items + size * i);
}

// by_tokens decides what argv is taken for: an onvif_TokenList whose entries are looked up in
// head, or an onvif_AccessControlPage that brings its own head. In the page case head and
// token_off are not used. A null argv writes nothing.
void onvif_write_page_or_tokens(soap_out *o, const char *prefix, bool by_tokens, const void *argv,
                                const void *head, size_t token_off, onvif_node_writer fn)
{
    if (by_tokens) {
        onvif_write_by_tokens(o, (const onvif_TokenList *)argv, head, token_off, fn);
    } else if (const onvif_AccessControlPage *pg = (const onvif_AccessControlPage *)argv) {
        onvif_write_next_ref(o, prefix, pg->flags, pg->NextStartReference);
        onvif_write_nodes(o, pg->head, fn);
    }
}
