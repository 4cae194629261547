// The HTTP message: a fixed pool of records, each parsed in place over its
// own buffer (a net_buf unit, or a heap block for larger messages).

#include "foundation/http.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "foundation/str_util.h"

// Turns the raw bytes of an HTTP message into a record whose header and body items point straight
// into the message's own buffer. A caller takes a record from the pool, copies the header in, runs
// part 1, then part 2 for the body, and frees the record, which returns items, buffer and record
// together. Separate helpers work on bytes not yet in a record: they spot a message's start, find
// the header's end, and walk and decode chunked bodies. The last functions blank out credentials
// before text reaches the debug log.
struct http_method {
    const char *name;
    // Must equal the length of name, because http_is_msg_start compares exactly this many bytes.
    int len;
    // Goes into msg->code for a request; a response keeps its status number in that same field.
    uint32_t code;
};

// Serves two lookups: http_is_msg_start matches the raw bytes case-sensitively, while the
// first-line parser compares whole words and ignores case. A new method needs an entry here to
// pass either.
static const http_method http_method_table[] = {
    {"GET", 3, HTTP_MT_GET},
    {"POST", 4, HTTP_MT_POST},
    {"HEAD", 4, HTTP_MT_HEAD},
    {"M-POST", 6, HTTP_MT_MPOST},
    {"M-SEARCH", 8, HTTP_MT_MSEARCH},
    {"NOTIFY", 6, HTTP_MT_NOTIFY},
    {"SUBSCRIBE", 9, HTTP_MT_SUBSCRIBE},
    {"UNSUBSCRIBE", 11, HTTP_MT_UNSUBSCRIBE},
};

struct http_ctt_name {
    const char *name;
    HTTP_CTT ctt;
};

// Several names may share one code, as the three XML types do. A type that is not listed leaves
// the message at CTT_NULL.
static const http_ctt_name http_ctt_table[] = {
    {"application/sdp", CTT_SDP},
    {"text/plain", CTT_TXT},
    {"text/html", CTT_HTM},
    {"application/soap+xml", CTT_XML},
    {"text/xml", CTT_XML},
    {"application/xml", CTT_XML},
    {"application/octet-stream", CTT_BIN},
    {"image/jpeg", CTT_JPG},
    {"application/x-rtsp-tunnelled", CTT_RTSP_TUNNELLED},
    {"multipart/x-mixed-replace", CTT_MULTIPART},
    {"video/x-flv", CTT_FLV},
    {"application/json", CTT_JSON},
};

// The record pool. Each record keeps its two item lists for the life of
// the pool, so taking a message allocates nothing.
static pps_ctx *http_msg_fl = nullptr;

// Carries a record's two list pointers across the memset in http_get_msg_buf, which would
// otherwise wipe them and leak the lists.
struct http_msg_lists {
    pps_ctx *hdr;
    pps_ctx *body;
};

static int http_ctt_is_text(HTTP_CTT ctt)
{
    // The range test depends on the order of the HTTP_CTT values: a value inserted between CTT_SDP
    // and CTT_XML becomes text too. CTT_JSON is outside that range and is named on its own.
    return (ctt >= CTT_SDP && ctt <= CTT_XML) || ctt == CTT_JSON;
}

int http_msg_buf_init(int num)
{
    // A second call keeps the existing pool and reports success, whatever num it passes.
    if (http_msg_fl)
        return 1;
    // The item lists draw their nodes from zdrv_buf, so that pool has to be set up first.
    if (!zdrv_buf)
        return 0;
    pps_ctx *fl = pps_ctx_fl_init(num, sizeof(HTTP_MSG));
    if (!fl)
        return 0;
    for (int i = 0; i < num; i++) {
        HTTP_MSG *msg = (HTTP_MSG *)pps_get_node_by_index(fl, i);
        msg->hdr_ctx = pps_used_list_init(zdrv_buf);
        msg->body_ctx = pps_used_list_init(zdrv_buf);
        if (!msg->hdr_ctx || !msg->body_ctx) {
            // Includes record i itself, where one of the two lists may have been made before the
            // other failed; hence the null test on each.
            for (int j = 0; j <= i; j++) {
                HTTP_MSG *m = (HTTP_MSG *)pps_get_node_by_index(fl, j);
                if (m->hdr_ctx) pps_used_list_free(m->hdr_ctx);
                if (m->body_ctx) pps_used_list_free(m->body_ctx);
            }
            pps_ctx_fl_free(fl);
            return 0;
        }
    }
    // The pool is published only when every record has both lists, so http_get_msg_buf cannot pop
    // a half-built one.
    http_msg_fl = fl;
    return 1;
}

void http_msg_buf_deinit(void)
{
    if (!http_msg_fl)
        return;
    // Walks by index rather than by popping, so records are reached whether or not they are on the
    // free list. No message may still be in use when this runs.
    for (uint32_t i = 0;; i++) {
        HTTP_MSG *msg = (HTTP_MSG *)pps_get_node_by_index(http_msg_fl, i);
        if (!msg)
            break;
        pps_used_list_free(msg->hdr_ctx);
        pps_used_list_free(msg->body_ctx);
    }
    pps_ctx_fl_free(http_msg_fl);
    http_msg_fl = nullptr;
}

// The size must include room for a terminating NUL: the server asks for the header length plus
// one, or header plus body plus one. The caller owns the result until http_msg_buf_free; null
// means that no record or no buffer was to be had.
HTTP_MSG *http_get_msg_buf(int size)
{
    HTTP_MSG *msg = http_msg_fl ? (HTTP_MSG *)pps_fl_pop(http_msg_fl) : nullptr;
    if (!msg) {
        log_fn(LOG_LVL_ERROR, "pop null!!!\r\n");
        return nullptr;
    }
    http_msg_lists lists = {msg->hdr_ctx, msg->body_ctx};
    memset(msg, 0, sizeof(*msg));
    msg->hdr_ctx = lists.hdr;
    msg->body_ctx = lists.body;
    // Zero would mean a request, so a record that has not been parsed needs a value of its own.
    msg->type = -1;

    if (size <= NET_BUF_SIZE)
        msg->msg_buf = (char *)pps_fl_pop(net_buf);
    else
        msg->msg_buf = (char *)malloc(size);
    if (!msg->msg_buf) {
        log_fn(LOG_LVL_ERROR, "net_buf_get_idle failed\r\n");
        // Only the record goes back; its lists are still empty and stay attached to it.
        pps_fl_push(http_msg_fl, msg);
        return nullptr;
    }
    return msg;
}

void http_msg_buf_free(HTTP_MSG *msg)
{
    if (!msg)
        return;
    // Items go first because their values point into msg_buf. The record is pushed last, since
    // another thread may pop it the moment it is on the free list.
    zdrv_list_free(msg->hdr_ctx);
    zdrv_list_free(msg->body_ctx);
    net_buf_release(msg->msg_buf);
    msg->msg_buf = nullptr;
    pps_fl_push(http_msg_fl, msg);
}

// Reads up to 11 bytes (UNSUBSCRIBE) without knowing the length, so the caller must hold at least
// that many; the server waits for 16. This is a prefix test only: nothing checks that a blank
// follows the method.
int http_is_msg_start(const char *buf)
{
    for (const http_method &m : http_method_table)
        if (memcmp(buf, m.name, m.len) == 0)
            return 1;
    return memcmp(buf, "HTTP/1.1", 8) == 0 || memcmp(buf, "HTTP/1.0", 8) == 0;
}

// Gives the offset just past the empty line, or 0 while it has not arrived. For "A\r\n\r\nB" the
// first LF is at 2, CR LF follows at 3 and 4, and the result is 5, the index of B. A bare LF
// directly after an LF also ends the header.
int http_find_header_end(const char *buf, int len)
{
    for (int i = 0; i < len; i++) {
        if (buf[i] != '\n')
            continue;
        if (i + 1 < len && buf[i + 1] == '\n')
            return i + 2;
        if (i >= 1 && buf[i - 1] == '\r' && i + 2 < len && buf[i + 1] == '\r' && buf[i + 2] == '\n')
            return i + 3;
    }
    return 0;
}

/* Chunked bodies (RFC 9112 7.1) --------------------------------------- */

// The line of a coded body at buf[at]: its length without the CR LF that
// ends it, -1 while that has not arrived, -2 when the line is broken (a
// bare CR or LF, a NUL) or longer than HTTP_CHUNK_LINE_MAX.
static int http_chunk_line(const char *buf, int len, int at)
{
    for (int i = at; i < len; i++) {
        // A line of exactly HTTP_CHUNK_LINE_MAX characters still passes: its CR sits at that
        // offset, and only a later position is refused.
        if (i - at > HTTP_CHUNK_LINE_MAX)
            return -2;
        if (buf[i] == '\r') {
            // The CR is the last byte received, so whether an LF follows is not known yet.
            if (i + 1 == len)
                return -1;
            return buf[i + 1] == '\n' ? i - at : -2;
        }
        if (buf[i] == '\n' || buf[i] == '\0')
            return -2;
    }
    // One byte more than the limit without a CR is already too long, so a peer cannot keep the
    // caller waiting on an endless line.
    return len - at > HTTP_CHUNK_LINE_MAX ? -2 : -1;
}

static int http_hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Setting bit 0x20 folds 'A' to 'F' onto 'a' to 'f', so one range test covers both cases.
    c = (char)(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Returns 1 when the body is complete, 0 when more bytes are needed, or a negative code. It can be
// resumed: w->pos is an offset from buf, so the buffer may grow or move between calls. For
// "5\r\nhello\r\n0\r\n\r\n" pos goes 0, 10, 13, 15 and size ends at 5; pos is then the coded
// length and size the decoded one.
int http_chunks_walk(const char *buf, int len, HTTP_CHUNK_WALK *w, int max)
{
    for (;;) {
        int line = http_chunk_line(buf, len, w->pos);
        if (line == -2)
            return HTTP_CHUNKS_BROKEN;
        // An unfinished line is normal while data arrives, unless what has been received already
        // exceeds the limit.
        if (line == -1)
            return len > max ? HTTP_CHUNKS_TOO_LARGE : 0;
        // Summed as long long so that a position near the int limit cannot wrap past the test.
        if ((long long)w->pos + line + 2 > max)
            return HTTP_CHUNKS_TOO_LARGE;
        const char *p = buf + w->pos;
        if (w->last) {
            // The trailer section: field lines, taken and dropped, up to
            // the empty line that ends the body. A line without a name
            // (or one that continues the line before) is no field line.
            w->pos += line + 2;
            if (line == 0)
                return 1;
            const char *colon = (const char *)memchr(p, ':', line);
            if (!colon || colon == p || p[0] == ' ' || p[0] == '\t')
                return HTTP_CHUNKS_BROKEN;
            continue;
        }
        // chunk-size [ chunk-ext ] CRLF
        long long size = 0;
        int i = 0;
        for (int d; i < line && (d = http_hex_digit(p[i])) >= 0; i++) {
            size = size * 16 + d;
            // Tested after each digit, so a long run of hex digits stops here before size can
            // overflow.
            if (size > max)
                return HTTP_CHUNKS_TOO_LARGE;
        }
        // A size line without a single hex digit, an empty one included, is not a chunk.
        if (i == 0)
            return HTTP_CHUNKS_BROKEN;
        while (i < line && (p[i] == ' ' || p[i] == '\t'))
            i++;
        if (i < line && p[i] != ';')
            return HTTP_CHUNKS_BROKEN;
        if (size == 0) {
            w->pos += line + 2;
            // The zero chunk has no data; from here on lines are read as trailer fields, also in
            // later calls.
            w->last = 1;
            continue;
        }
        // chunk-data CRLF
        const long long end = (long long)w->pos + line + 2 + size + 2;
        // Comes before the wait for data, so an oversized chunk is refused on its size line rather
        // than after buffering it. The limit holds for coded and decoded length alike.
        if (end > max || w->size + size > max)
            return HTTP_CHUNKS_TOO_LARGE;
        if (end > len)
            return 0;
        if (buf[end - 2] != '\r' || buf[end - 1] != '\n')
            return HTTP_CHUNKS_BROKEN;
        // State moves only past a chunk that is wholly there. After a return of 0 for missing
        // data, the next call reads the same size line again.
        w->pos = (int)end;
        w->size += (int)size;
    }
}

// Expects a body that http_chunks_walk has accepted, with coded_len being the pos it reached, and
// room in dst for the size it counted. Returns the decoded length and adds no terminator.
int http_chunks_decode(const char *src, int coded_len, char *dst)
{
    int at = 0, out = 0;
    while (at < coded_len) {
        int size = 0, d;
        for (int i = at; i < coded_len && size <= coded_len && (d = http_hex_digit(src[i])) >= 0; i++)
            size = size * 16 + d;
        // Searching for the CR skips any chunk extension after the size.
        const char *cr = (const char *)memchr(src + at, '\r', coded_len - at);
        // The zero chunk ends the loop here, so trailer lines are never copied. A size larger than
        // what remains stops it too.
        if (!cr || size == 0 || size > coded_len - (int)(cr + 2 - src))
            break;
        at = (int)(cr + 2 - src);
        memmove(dst + out, src + at, size);     // dst may be src: it never runs ahead
        out += size;
        // Steps over the data and the CR LF behind it, to the next size line.
        at += size + 2;
    }
    return out;
}

// Sets type to 0 for a request or 1 for a response; it stays -1 when the line cannot be used,
// which makes part 1 fail.
static void http_msg_first_line_parse(char *line, HTTP_MSG *msg)
{
    char word[256];
    int next = 0;
    int len = (int)strlen(line);

    msg->type = -1;
    str_next_word(line, 0, len, word, sizeof(word), &next, STR_WORD_PLAIN);
    if (word[0] == '\0' || strlen(word) > 30)
        return;
    str_copy(msg->first_word, word);
    while (line[next] == ' ' || line[next] == '\t')
        next++;
    // Points into the message buffer, not to a copy. For a request it still holds the target and
    // the version, which http_msg_is_http10 reads later.
    msg->first_line_rest = line + next;

    if (strcasecmp(word, "HTTP/1.1") == 0 || strcasecmp(word, "HTTP/1.0") == 0) {
        char num[32];
        int after = 0;
        // A status line without a number is left at type -1.
        if (line[next] == '\0')
            return;
        str_next_word(line, next, len, num, sizeof(num), &after, STR_WORD_NUMBER);
        if (num[0] == '\0')
            return;
        msg->type = 1;
        msg->code = (uint32_t)strtoul(num, nullptr, 10);
        return;
    }

    msg->type = 0;
    // An unknown method is still a request; HTTP_MT_NULL leaves it to the caller to turn it down.
    msg->code = HTTP_MT_NULL;
    for (const http_method &m : http_method_table) {
        if (strcasecmp(word, m.name) == 0) {
            msg->code = m.code;
            break;
        }
    }
    int t = 0;
    const char *target = msg->first_line_rest;
    while (target[t] && target[t] != ' ' && target[t] != '\t')
        t++;
    str_copy_n(msg->request_target, target, t);
}

// Cuts the lines in place and adds one item for each. Returns the bytes used, the closing empty
// line included, or -1. Items added before a failure remain on hdr_ctx and go back when the
// message is freed.
static int http_line_parse(char *p, int len, pps_ctx *hdr_ctx)
{
    int taken = 0;
    int lines = 0;

    while (taken < len) {
        char *line = p + taken;
        int n = str_line_cut(line, len - taken);
        if (n < 0) {
            log_fn_limited(LOG_LVL_ERROR, "get sip line error!!!\r\n");
            return -1;
        }
        if (line[0] == '\0')    // the empty line ends the header
            return taken + n;

        char name[256];
        int next = 0;
        int llen = (int)strlen(line);
        str_next_word(line, 0, llen, name, sizeof(name), &next, STR_WORD_PLAIN);
        while (line[next] == ' ' || line[next] == '\t')
            next++;
        if (line[next] != ':') {
            log_fn_limited(LOG_LVL_ERROR, "format error!!!\r\n");
            return -1;
        }
        next++;
        while (line[next] == ' ' || line[next] == '\t')
            next++;

        // Header items come from the same zdrv_buf pool as body items, so the cap keeps one
        // message from draining it.
        if (++lines > HTTP_MAX_HEADER_LINES) {
            log_fn_limited(LOG_LVL_ERROR, "too many header lines!!!\r\n");
            return -1;
        }
        HDR_ITEM *item = (HDR_ITEM *)pps_fl_pop(zdrv_buf);
        if (!item) {
            log_fn(LOG_LVL_ERROR, FIXED_ZDRV_BUF_NULL);
            return -1;
        }
        str_copy(item->name, name);
        // The value is not copied: it lives as long as the message buffer does.
        item->value = line + next;
        pps_used_list_add(hdr_ctx, item);
        taken += n;
    }
    return taken;
}

// The length a Content-Length value names: one decimal number, or a list
// of equal ones (RFC 9112 6.3: a field that was repeated and combined),
// blanks allowed around the commas. -1 when it is not such a list, -2 when
// the length exceeds HTTP_MAX_CONTENT_LEN.
static int http_content_length(const char *v)
{
    long long len = -1;
    for (;;) {
        while (*v == ' ' || *v == '\t')
            v++;
        long long n = 0;
        int digits = 0;
        for (; *v >= '0' && *v <= '9'; v++, digits++)
            if (n <= HTTP_MAX_CONTENT_LEN)
                n = n * 10 + (*v - '0');
        if (!digits || (len >= 0 && n != len))
            return -1;
        len = n;
        while (*v == ' ' || *v == '\t')
            v++;
        if (*v == '\0')
            break;
        if (*v++ != ',')
            return -1;
    }
    return len > HTTP_MAX_CONTENT_LEN ? -2 : (int)len;
}

// The transfer codings of a request, over every Transfer-Encoding line.
struct http_te {
    int lines;      // Transfer-Encoding field lines
    int codings;    // codings named
    int chunked;    // of which "chunked"
    // Overwritten by each coding, so after all lines it tells whether the final one was chunked.
    int last_chunked;
};

// Called once for each field line with the same te, so codings add up across lines as if they were
// one list. "gzip, chunked" gives two codings with chunked last, which ends in 501; "chunked,
// gzip" ends in 400.
static void http_te_add(http_te *te, const char *v)
{
    te->lines++;
    while (*v) {
        while (*v == ' ' || *v == '\t' || *v == ',')
            v++;
        if (!*v)
            break;
        const char *start = v;
        while (*v && *v != ',')
            v++;
        const char *end = v;
        while (end > start && (end[-1] == ' ' || end[-1] == '\t'))
            end--;
        te->codings++;
        // The length is compared as well, so "chunked" with a parameter or suffix does not count.
        te->last_chunked = end - start == 7 && strncasecmp(start, "chunked", 7) == 0;
        te->chunked += te->last_chunked;
    }
}

// 1 when the request line names HTTP/1.0.
static int http_msg_is_http10(const HTTP_MSG *msg)
{
    const char *rest = msg->first_line_rest;
    // The version follows the last blank of the line, behind the target.
    const char *blank = rest ? strrchr(rest, ' ') : nullptr;
    return blank && strcmp(blank + 1, "HTTP/1.0") == 0;
}

// How a request's body is framed (RFC 9112 6.1, 6.3): the status a server
// answers a framing it refuses, 0 when it takes it. A body of one chunked
// coding is read; other codings are not implemented (501). Transfer-Encoding
// beside Content-Length, in an HTTP/1.0 request, or without chunked as its
// final coding leaves the framing in doubt, which a server must not guess
// at (400).
static int http_te_framing(HTTP_MSG *msg, const http_te *te, bool has_length)
{
    if (!te->lines)
        return 0;
    // Tested before the count of codings, so doubtful framing gets 400 even when an unsupported
    // coding is also named. An empty Transfer-Encoding value lands here too, as last_chunked is
    // still 0.
    if (has_length || http_msg_is_http10(msg) || !te->last_chunked || te->chunked != 1)
        return 400;
    if (te->codings != 1)
        return 501;
    // The body length is not known at this point; the receive side fills in ctt_len once the
    // chunks have been walked.
    msg->chunked = 1;
    return 0;
}

// Returns -1 when the message is refused, with the status in msg->refuse, 1 when it has a known
// type and a length, and 0 otherwise. Transfer-Encoding is judged after the loop because
// Content-Length may come before or after it.
static int http_msg_ctt_parse(HTTP_MSG *msg)
{
    pps_lock lock(msg->hdr_ctx);
    const char *bad_length = nullptr;
    bool has_length = false;
    http_te te = {};
    for (HDR_ITEM *h = (HDR_ITEM *)pps_lookup_start(msg->hdr_ctx); h;
         h = (HDR_ITEM *)pps_lookup_next(msg->hdr_ctx, h)) {
        if (strcasecmp(h->name, "Content-Length") == 0) {
            // Lines that disagree leave the length in doubt (the message
            // may be cut where a peer in between cut it otherwise): refused.
            int n = http_content_length(h->value);
            if (n < 0 || (has_length && n != msg->ctt_len)) {
                bad_length = h->value;
                // A length over the limit is 413; a malformed or contradictory one is 400.
                msg->refuse = n == -2 ? 413 : 400;
                break;
            }
            has_length = true;
            msg->ctt_len = n;
        } else if (strcasecmp(h->name, "Transfer-Encoding") == 0) {
            http_te_add(&te, h->value);
        } else if (strcasecmp(h->name, "Content-Type") == 0) {
            char word[64];
            int next = 0;
            // Reset for each line, so with repeated Content-Type lines the last one decides.
            msg->ctt_type = CTT_NULL;
            str_next_word(h->value, 0, (int)strlen(h->value), word, sizeof(word), &next, STR_WORD_PLAIN);
            for (const http_ctt_name &c : http_ctt_table) {
                if (word[0] && strcasecmp(word, c.name) == 0) {
                    msg->ctt_type = c.ctt;
                    break;
                }
            }
            if (msg->ctt_type == CTT_MULTIPART) {
                const char *b = strstr(h->value, "boundary=");
                msg->boundary[0] = '\0';
                if (b) {
                    b += 9;
                    // Leading dashes are dropped: "boundary=--frame" is stored as "frame".
                    while (*b == '-')
                        b++;
                    str_copy(msg->boundary, b);
                }
            }
        }
    }
    if (bad_length) {
        log_fn_limited(LOG_LVL_ERROR, "bad Content-Length[%.32s]!!!\r\n", bad_length);
        return -1;
    }
    if (msg->type == 0 && (msg->refuse = http_te_framing(msg, &te, has_length)) != 0)
        return -1;
    return (msg->ctt_type != CTT_NULL && msg->ctt_len != 0) ? 1 : 0;
}

// Writes into buf and leaves pointers to it in msg, so buf must be the message's own buffer. The
// caller compares the result with the header length it passed and treats a difference as a parse
// failure.
int http_msg_parse_part1(char *buf, int len, HTTP_MSG *msg)
{
    int first = str_line_cut(buf, len);
    if (first < 0)
        return -1;
    http_msg_first_line_parse(buf, msg);
    if (msg->type == -1)
        return -1;

    int hdr = 0;
    // A first line with nothing behind it is accepted, with no header items.
    if (first < len) {
        hdr = http_line_parse(buf + first, len - first, msg->hdr_ctx);
        if (hdr <= 0)
            return -1;
    }
    msg->hdr_len = hdr;
    if (http_msg_ctt_parse(msg) < 0)
        return -1;

    HDR_ITEM *conn = http_msg_find_header(msg, "Connection");
    // Compares the first 10 characters only. Without such a header keep_alive stays 0, whatever
    // the HTTP version.
    if (conn && strncasecmp(conn->value, "keep-alive", 10) == 0)
        msg->keep_alive = 1;
    return first + hdr;
}

// Runs after part 1, which sets the content type, and needs msg->ctt_len to be final; for a
// chunked body the server stores the decoded length first. The body is referenced, not copied.
int http_msg_parse_part2(char *body, int len, HTTP_MSG *msg)
{
    HDR_ITEM *item = (HDR_ITEM *)pps_fl_pop(zdrv_buf);
    if (!item) {
        log_fn(LOG_LVL_ERROR, FIXED_ZDRV_BUF_NULL);
        return -1;
    }
    item->name[0] = '\0';
    item->value = body;
    pps_used_list_add(msg->body_ctx, item);

    // Binary data may contain NUL bytes, so its length is taken as given.
    if (!http_ctt_is_text(msg->ctt_type))
        return len;
    // A NUL inside a text body makes it count as shorter. That is logged and the shorter length
    // returned, but the message is kept.
    int tlen = (int)strnlen(body, len);
    if (tlen != msg->ctt_len)
        log_fn_limited(LOG_LVL_ERROR, "text len[%d] != ctx len[%d]!!!\r\n", tlen,
                       msg->ctt_len);
    return tlen;
}

// Gives the first match, ignoring case. The lock covers the search only; the item stays valid
// until the message is freed.
HDR_ITEM *http_msg_find_header(HTTP_MSG *msg, const char *name)
{
    if (!msg || !name)
        return nullptr;
    pps_lock lock(msg->hdr_ctx);
    for (HDR_ITEM *h = (HDR_ITEM *)pps_lookup_start(msg->hdr_ctx); h;
         h = (HDR_ITEM *)pps_lookup_next(msg->hdr_ctx, h))
        if (strcasecmp(h->name, name) == 0)
            return h;
    return nullptr;
}

// Continues behind item, which must be on this message's header list. Starting from
// http_msg_find_header, repeated calls visit a response's several challenges in order.
HDR_ITEM *http_msg_next_www_auth(HTTP_MSG *msg, HDR_ITEM *item)
{
    if (!msg || !item)
        return nullptr;
    pps_lock lock(msg->hdr_ctx);
    for (HDR_ITEM *h = (HDR_ITEM *)pps_lookup_next(msg->hdr_ctx, item); h;
         h = (HDR_ITEM *)pps_lookup_next(msg->hdr_ctx, h))
        if (strcasecmp(h->name, "WWW-Authenticate") == 0)
            return h;
    return nullptr;
}

// Returns a pointer into the message buffer, or null when part 2 has added no body item.
char *http_get_ctt(HTTP_MSG *msg)
{
    if (!msg)
        return nullptr;
    pps_lock lock(msg->body_ctx);
    HDR_ITEM *h = (HDR_ITEM *)pps_lookup_start(msg->body_ctx);
    return h ? h->value : nullptr;
}

/* Secrets in log dumps ------------------------------------------------ */

static const char *const http_secret_headers[] = {"Authorization:", "Proxy-Authorization:"};

// Elements whose text is a secret: passwords, and the passphrases and
// private keys of the key store's uploads.
static const char *const http_secret_tags[] = {"Password", "Passphrase", "EncryptionPassphrase", "KeyPair",
                                               "CertWithPrivateKey"};

static int http_is_password_tag(const char *p)
{
    // p points behind '<': an opening tag whose local name is a secret's.
    int n = 0;
    // A closing tag starts with '/', so the name is empty and nothing matches.
    while (p[n] && p[n] != '>' && p[n] != ' ' && p[n] != '\t' && p[n] != '/' && p[n] != '\r' &&
           p[n] != '\n')
        n++;
    const char *local = p;
    // Drops a namespace prefix: in "wsse:Password Type" n is 13 and local points to "Password".
    for (int i = 0; i < n; i++)
        if (p[i] == ':')
            local = p + i + 1;
    for (const char *t : http_secret_tags)
        if ((size_t)(p + n - local) == strlen(t) && strncasecmp(local, t, strlen(t)) == 0)
            return 1;
    return 0;
}

// Copies text into dst with secrets replaced by "***", cut to size and terminated. "Authorization:
// Basic abc" becomes "Authorization: Basic ***". With a size of 0 or less dst is left untouched.
char *http_log_mask(const char *text, char *dst, int size)
{
    int o = 0;
    const char *p = text;
    bool line_start = true;

    if (size <= 0)
        return dst;
    while (*p && o < size - 1) {
        if (line_start) {
            for (const char *h : http_secret_headers) {
                size_t hl = strlen(h);
                if (strncasecmp(p, h, hl) == 0) {
                    // keep the name and the scheme word, blank the rest of the line
                    int keep = (int)hl;
                    while (p[keep] == ' ')
                        keep++;
                    while (p[keep] && p[keep] != ' ' && p[keep] != '\r' && p[keep] != '\n')
                        keep++;
                    int n = buf_printf(dst + o, size - o, "%.*s ***", keep, p);
                    // A negative result is taken as a full buffer: o moves to the last byte, which
                    // the terminator then takes.
                    o = n < 0 ? size - 1 : o + n;
                    p += keep;
                    while (*p && *p != '\r' && *p != '\n')
                        p++;
                    break;
                }
            }
        }
        // The header branch may have used up the text or the room, so both are tested again before
        // a byte is copied.
        if (!*p || o >= size - 1)
            break;
        if (*p == '<' && http_is_password_tag(p + 1)) {
            const char *gt = strchr(p, '>');
            // A self-closing element has no text to hide and is copied as it stands.
            if (gt && gt[-1] != '/') {
                int n = buf_printf(dst + o, size - o, "%.*s***", (int)(gt - p + 1), p);
                o = n < 0 ? size - 1 : o + n;
                p = gt + 1;
                while (*p && *p != '<')
                    p++;
                line_start = false;
                continue;
            }
        }
        line_start = (*p == '\n');
        dst[o++] = *p++;
    }
    dst[o] = '\0';
    return dst;
}

void http_log_masked(const char *head, const char *text, const char *tail)
{
    // Leaves before any copying when debug output is off.
    if (log_get_level() > LOG_LVL_DEBUG)
        return;
    // Only the start of a long body is masked and shown, with its length:
    // a 10 MB request is neither copied whole nor written whole.
    const size_t len = strlen(text);
    const size_t keep = len < LOG_LINE_MAX / 2 ? len : LOG_LINE_MAX / 2;
    // Masking can lengthen the text, as "***" may replace something shorter or empty; the extra
    // 256 bytes take that up, and http_log_mask cuts whatever goes beyond.
    char part[LOG_LINE_MAX / 2 + 1], masked[LOG_LINE_MAX / 2 + 256];
    memcpy(part, text, keep);
    part[keep] = '\0';
    http_log_mask(part, masked, (int)sizeof(masked));
    // A shortened text ends with the note and its full length in place of tail.
    if (keep < len)
        log_print(LOG_LVL_DEBUG, "%s%s" FIXED_LOG_CUT_NOTE, head, masked, (int)len);
    else
        log_print(LOG_LVL_DEBUG, "%s%s%s", head, masked, tail);
}
