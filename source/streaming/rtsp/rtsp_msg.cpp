// RTSP message codec: in-place parsing of received messages, header and
// SDP lookups, and the builders of requests and responses.

#include "streaming/rtsp/rtsp_msg.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/fixed_text.h"
#include "foundation/http.h"
#include "foundation/log.h"
#include "foundation/str_util.h"

// Keeps received and outgoing messages in pooled records, each pairing one text buffer with a
// header list and an SDP list whose items point into text rather than own it. On receipt, the
// first line sets the kind and code, the remaining lines become header items, and the lookups then
// walk those lists. To send, the add functions append terminated strings to the record's buffer
// and link items to them, and the serializer measures the result before writing it out. The pool
// must be initialized before a message can be taken, and the text behind the items must outlive
// them.
struct RTSP_METHOD_ROW {
    uint32_t id;
    const char *name;
    int len;
};

// The len column must equal the length of name, because rtsp_is_rtsp_msg compares exactly that
// many bytes. The other users compare by id or by the whole word, so a wrong length would show up
// only in that test.
static const RTSP_METHOD_ROW rtsp_methods[] = {
    {RTSP_M_DESCRIBE, "DESCRIBE", 8},
    {RTSP_M_ANNOUNCE, "ANNOUNCE", 8},
    {RTSP_M_OPTIONS, "OPTIONS", 7},
    {RTSP_M_PAUSE, "PAUSE", 5},
    {RTSP_M_PLAY, "PLAY", 4},
    {RTSP_M_RECORD, "RECORD", 6},
    {RTSP_M_REDIRECT, "REDIRECT", 8},
    {RTSP_M_SETUP, "SETUP", 5},
    {RTSP_M_SET_PARAMETER, "SET_PARAMETER", 13},
    {RTSP_M_GET_PARAMETER, "GET_PARAMETER", 13},
    {RTSP_M_TEARDOWN, "TEARDOWN", 8},
};

// Null means there is no pool: rtsp_get_msg_buf then returns null, rtsp_msg_pool_free does nothing
// and rtsp_msg_pool_init builds a new one.
static pps_ctx *rtsp_msg_fl = nullptr;

// Returns a static string the caller must not free, or null for an id without a row, RTSP_M_NONE
// among them unless the table gains it.
const char *rtsp_method_name(uint32_t id)
{
    for (const auto &m : rtsp_methods)
        if (m.id == id)
            return m.name;
    return nullptr;
}

// ---- message pool ------------------------------------------------------------------

// Every record keeps its two item lists for the life of the pool, so that
// taking a message allocates nothing.
int rtsp_msg_pool_init(uint32_t count)
{
    // A repeated call succeeds and keeps the existing pool; its count is ignored.
    if (rtsp_msg_fl)
        return 1;
    if (!sys_buf_init())
        return 0;
    pps_ctx *pool = pps_ctx_fl_init(count, sizeof(RTSP_MSG));
    if (!pool)
        return 0;
    pps_lock guard(pool);
    for (void *u = pps_lookup_start(pool); u; u = pps_lookup_next(pool, u)) {
        RTSP_MSG *m = static_cast<RTSP_MSG *>(u);
        m->hdr_list = pps_used_list_init(zdrv_buf);
        m->sdp_list = pps_used_list_init(zdrv_buf);
        if (!m->hdr_list || !m->sdp_list) {
            log_fn(LOG_LVL_ERROR, "used list init failed\r\n");
            rtsp_msg_fl = pool;
            rtsp_msg_pool_free();
            return 0;
        }
    }
    // Published only after each record has both lists, since rtsp_get_msg_buf hands records out
    // without checking them.
    rtsp_msg_fl = pool;
    return 1;
}

void rtsp_msg_pool_free()
{
    pps_ctx *pool = rtsp_msg_fl;
    if (!pool)
        return;
    // Cleared before the lists are taken apart, so a later rtsp_get_msg_buf finds no pool and a
    // second free returns at once.
    rtsp_msg_fl = nullptr;
    {
        // The inner scope releases the pool's lock before pps_ctx_fl_free destroys the pool that
        // holds it.
        pps_lock guard(pool);
        for (void *u = pps_lookup_start(pool); u; u = pps_lookup_next(pool, u)) {
            RTSP_MSG *m = static_cast<RTSP_MSG *>(u);
            pps_used_list_free(m->hdr_list);
            pps_used_list_free(m->sdp_list);
        }
    }
    pps_ctx_fl_free(pool);
}

// Takes a record and a net buffer together, or neither: if no buffer is left the record goes back
// to the pool. The caller returns both through rtsp_free_msg.
RTSP_MSG *rtsp_get_msg_buf()
{
    if (!rtsp_msg_fl)
        return nullptr;
    RTSP_MSG *msg = static_cast<RTSP_MSG *>(pps_fl_pop(rtsp_msg_fl));
    if (!msg)
        return nullptr;
    char *buf = static_cast<char *>(pps_fl_pop(net_buf));
    if (!buf) {
        pps_fl_push(rtsp_msg_fl, msg);
        return nullptr;
    }
    // The memset below would wipe the two list pointers that belong to the record for the pool's
    // life, so they are saved here and put back afterwards.
    pps_ctx *hdr = msg->hdr_list, *sdp = msg->sdp_list;
    memset(msg, 0, sizeof(*msg));
    msg->kind = RTSP_MSG_UNPARSED;
    msg->hdr_list = hdr;
    msg->sdp_list = sdp;
    msg->buf = buf;
    buf[0] = '\0';
    return msg;
}

// Undoes rtsp_get_msg_buf; null is accepted. The items go before the buffer because their values
// may point into it, and the record is pushed last, since once in the pool another caller can take
// it.
void rtsp_free_msg(RTSP_MSG *msg)
{
    if (!msg)
        return;
    zdrv_list_free(msg->hdr_list);
    zdrv_list_free(msg->sdp_list);
    net_buf_release(msg->buf);
    msg->buf = nullptr;
    pps_fl_push(rtsp_msg_fl, msg);
}

// ---- line grammar ----------------------------------------------------------------

int rtsp_line_parse(char *text, int len, char sep, pps_ctx *list)
{
    int pos = 0;
    while (pos < len) {
        char *line = text + pos;
        int n = str_line_cut(line, len - pos);
        if (n < 0)
            return -1;
        // A line this short cannot hold a name, a separator and a line end, so it ends the block.
        // It is not counted in the result, which is therefore 0 when the block starts with it.
        if (n < 3)
            return pos;
        int llen = (int)strlen(line);
        char name[256];
        int next = 0;
        str_next_word(line, 0, llen, name, sizeof(name), &next, STR_WORD_PLAIN);
        // The separator must follow the name directly: "CSeq: 2" stops at ':' and passes, while a
        // line with no separator fails the whole block.
        if (name[0] == '\0' || next >= llen || line[next] != sep)
            return -1;
        next++;
        while (line[next] == ' ')
            next++;
        HDR_ITEM *item = static_cast<HDR_ITEM *>(pps_fl_pop(zdrv_buf));
        if (!item) {
            log_fn(LOG_LVL_ERROR, FIXED_ZDRV_BUF_NULL);
            return -1;
        }
        str_copy(item->name, name);
        item->value = line + next;
        pps_used_list_add(list, item);
        pos += n;
        // Swallows further line ends, so the blank line that closes a header block is counted as
        // consumed.
        while (pos < len && (text[pos] == '\r' || text[pos] == '\n'))
            pos++;
    }
    return pos;
}

// A case-sensitive prefix test on known methods and the response version. It reads without a
// length, so bytes must be terminated or at least as long as the longest word compared.
int rtsp_is_rtsp_msg(const char *bytes)
{
    if (!bytes)
        return 0;
    for (const auto &m : rtsp_methods)
        if (strncmp(bytes, m.name, m.len) == 0)
            return 1;
    return strncmp(bytes, "RTSP/1.0", 8) == 0;
}

// RFC 2326 token characters: visible ASCII except the separators.
static bool rtsp_token_char(char c)
{
    // The lower bound also keeps NUL out of strchr, which would otherwise find the string's own
    // terminator and count it as a separator.
    return c > 0x20 && c < 0x7F && !strchr("()<>@,;:\\\"/[]?={}", c);
}

int rtsp_is_request_line(const char *bytes, int len)
{
    // The method word fits the message's first word (rtsp_parse_first_line).
    const int max_method = 30;
    int i = 0;
    // The scan may go one past the limit, so that a 31-character word is told apart from one of
    // exactly 30 and refused.
    while (i < len && i <= max_method && rtsp_token_char(bytes[i]))
        i++;
    if (i == 0 || i > max_method)
        return -1;
    if (i == len)
        return 0;
    if (bytes[i++] != ' ')
        return -1;
    const int url = i;
    while (i < len && bytes[i] != ' ' && (unsigned char)bytes[i] > 0x20 && bytes[i] != 0x7F)
        i++;
    if (i == len)
        return 0;
    // Rejects an empty URL, as with two spaces after the method, and a URL ended by a control
    // character instead of a space.
    if (i == url || bytes[i++] != ' ')
        return -1;
    static const char version[] = "RTSP/";
    for (int k = 0; k < (int)sizeof(version) - 1; k++, i++) {
        if (i == len)
            return 0;
        if (bytes[i] != version[k])
            return -1;
    }
    return 1;
}

static void rtsp_parse_first_line(char *line, RTSP_MSG *msg)
{
    int len = (int)strlen(line);
    char word[256];
    int next = 0;
    str_next_word(line, 0, len, word, sizeof(word), &next, STR_WORD_PLAIN);
    if (word[0] == '\0' || strlen(word) > 30)
        return;
    str_copy(msg->first_word, word);
    while (line[next] == ' ' || line[next] == '\t')
        next++;
    msg->first_line = line + next;
    if (strcasecmp(word, "RTSP/1.0") == 0) {
        if (line[next] == '\0')
            return;
        char num[32];
        int after = 0;
        str_next_word(line, next, len, num, sizeof(num), &after, STR_WORD_NUMBER);
        if (num[0] == '\0')
            return;
        msg->kind = RTSP_MSG_RESPONSE;
        msg->code = (uint32_t)strtoul(num, nullptr, 10);
        return;
    }
    msg->kind = RTSP_MSG_REQUEST;
    // An unknown method is still a request, marked RTSP_M_NONE, so the caller can answer it
    // instead of dropping it.
    msg->code = RTSP_M_NONE;
    for (const auto &m : rtsp_methods)
        if (strcasecmp(word, m.name) == 0)
            msg->code = m.id;
}

// Fills ctt and ctt_len from the header list and returns 1 only when both are nonzero, meaning a
// body of a known type is announced. If a header is repeated, the last one in list order wins.
int rtsp_parse_content_info(RTSP_MSG *msg)
{
    pps_lock guard(msg->hdr_list);
    for (void *u = pps_lookup_start(msg->hdr_list); u; u = pps_lookup_next(msg->hdr_list, u)) {
        HDR_ITEM *h = static_cast<HDR_ITEM *>(u);
        if (!h->value)
            continue;
        if (strcasecmp(h->name, "Content-Length") == 0) {
            msg->ctt_len = atoi(h->value);
        } else if (strcasecmp(h->name, "Content-Type") == 0) {
            char word[64];
            int next = 0;
            str_next_word(h->value, 0, (int)strlen(h->value), word, sizeof(word), &next, STR_WORD_PLAIN);
            // The type contains '/', which is no delimiter: the word is the whole type.
            msg->ctt = strcasecmp(word, "application/sdp") == 0 ? RTSP_CTT_SDP : RTSP_CTT_NONE;
        }
    }
    return msg->ctt != 0 && msg->ctt_len != 0;
}

// Parses the first line and the headers, leaving the body to the caller. Returns the bytes
// consumed including the first line, while hdr_len covers the header block alone, or -1 on
// failure. The text is modified in place and the header values keep pointing into it, so it must
// outlive msg.
int rtsp_msg_parse_part1(char *text, int len, RTSP_MSG *msg)
{
    msg->kind = RTSP_MSG_UNPARSED;
    int first = str_line_cut(text, len);
    if (first < 0)
        return -1;
    rtsp_parse_first_line(text, msg);
    if (msg->kind == RTSP_MSG_UNPARSED)
        return -1;
    // A message of its first line alone (no header at all, not even CSeq)
    // is still a message, to be answered.
    const bool no_headers = len > first && strspn(text + first, "\r\n") == (size_t)(len - first);
    int hdr = rtsp_line_parse(text + first, len - first, ':', msg->hdr_list);
    if (hdr == 0 && no_headers)
        hdr = len - first;
    if (hdr <= 0)
        return -1;
    msg->hdr_len = hdr;
    rtsp_parse_content_info(msg);
    return first + hdr;
}

// ---- header lookups ----------------------------------------------------------------

HDR_ITEM *rtsp_find_headline(RTSP_MSG *msg, const char *name)
{
    if (!msg || !name)
        return nullptr;
    pps_lock guard(msg->hdr_list);
    for (void *u = pps_lookup_start(msg->hdr_list); u; u = pps_lookup_next(msg->hdr_list, u)) {
        HDR_ITEM *h = static_cast<HDR_ITEM *>(u);
        if (strcasecmp(h->name, name) == 0)
            return h;
    }
    return nullptr;
}

int rtsp_get_headline_string(RTSP_MSG *msg, const char *name, char *buf, int size)
{
    HDR_ITEM *h = rtsp_find_headline(msg, name);
    if (!h || !h->value || h->value[0] == '\0')
        return 0;
    int len = (int)strlen(h->value);
    // A value that does not fit is refused rather than cut, leaving buf untouched: 64 characters
    // need a size of 65 for the terminator. Credentials in Authorization are kept out of the log
    // line.
    if (len >= size) {
        log_fn_limited(LOG_LVL_ERROR, "%s, value_string(%s) len(%d) > size(%d)\r\n",
                       name, strcasecmp(name, "Authorization") == 0 ? "***" : h->value, len, size);
        return 0;
    }
    memcpy(buf, h->value, len + 1);
    return 1;
}

static void str_lower(char *s)
{
    for (; *s; s++)
        *s = (char)tolower((unsigned char)*s);
}

// Tests whether the header contains text anywhere, ignoring case. Both sides are lowered in local
// copies, so the stored value keeps its case. A header value of 256 characters or more counts as
// no match.
int rtsp_match_headline(RTSP_MSG *msg, const char *name, const char *text)
{
    char value[256], want[256];
    if (!text || !rtsp_get_headline_string(msg, name, value, sizeof(value)))
        return 0;
    str_copy(want, text);
    str_lower(value);
    str_lower(want);
    return strstr(value, want) != nullptr;
}

// How one Accept media range ranks for application/sdp: 3 the type
// itself, 2 application/*, 1 */*, 0 another type; *q gets its q value.
static int accept_range_rank(const char *range, size_t len, double *q)
{
    *q = 1.0;
    size_t type_end = 0;
    while (type_end < len && range[type_end] != ';')
        type_end++;
    size_t a = 0, b = type_end;
    while (a < b && (range[a] == ' ' || range[a] == '\t'))
        a++;
    while (b > a && (range[b - 1] == ' ' || range[b - 1] == '\t'))
        b--;
    // The length must match too, so "application/sdpx" does not pass for "application/sdp".
    auto is = [&](const char *t) { return b - a == strlen(t) && strncasecmp(range + a, t, b - a) == 0; };
    int rank = is("application/sdp") ? 3 : is("application/*") ? 2 : is("*/*") ? 1 : 0;
    for (size_t p = type_end; p < len; p++) {
        if (range[p] != ';')
            continue;
        size_t v = p + 1;
        while (v < len && (range[v] == ' ' || range[v] == '\t'))
            v++;
        // Having two characters in range guarantees that len - v - 2 below does not wrap. The
        // number is copied out because the range is not terminated at len: a comma and the next
        // range may follow.
        if (v + 1 < len && (range[v] == 'q' || range[v] == 'Q') && range[v + 1] == '=') {
            char num[16];
            str_copy_n(num, range + v + 2, std::min(len - v - 2, sizeof(num) - 1));
            *q = atof(num);
        }
    }
    return rank;
}

int rtsp_accepts_sdp(RTSP_MSG *msg)
{
    if (!msg)
        return 0;
    bool listed = false;
    int best = 0;
    double best_q = 0;
    pps_lock guard(msg->hdr_list);
    for (void *u = pps_lookup_start(msg->hdr_list); u; u = pps_lookup_next(msg->hdr_list, u)) {
        HDR_ITEM *h = static_cast<HDR_ITEM *>(u);
        // An empty Accept states no preference, as none at all.
        if (strcasecmp(h->name, "Accept") != 0 || !h->value || !h->value[strspn(h->value, " \t")])
            continue;
        listed = true;
        for (const char *r = h->value; *r;) {
            size_t n = strcspn(r, ",");
            double q;
            int rank = accept_range_rank(r, n, &q);
            if (rank > best) {
                best = rank;
                best_q = q;
            }
            r += n;
            if (*r == ',')
                r++;
        }
    }
    return !listed || (best > 0 && best_q > 0);
}

// sid must hold 64 bytes. timeout may be null, and is left unchanged when the header has no
// timeout parameter, so the caller should preset its default.
int rtsp_get_session_info(RTSP_MSG *msg, char *sid, int *timeout)
{
    HDR_ITEM *h = rtsp_find_headline(msg, "Session");
    if (!h || !h->value)
        return 0;
    const char *v = h->value;
    const char *semi = strchr(v, ';');
    str_copy_n(sid, 64, v, semi ? (size_t)(semi - v) : strlen(v));
    if (timeout) {
        char low[256];
        str_copy(low, v);
        str_lower(low);
        const char *t = strstr(low, "timeout=");
        if (t) {
            // Zero, negative or unreadable values become 60 and small ones are raised to 10:
            // "timeout=5" gives 10, "timeout=90" stays 90.
            int s = atoi(t + 8);
            *timeout = s <= 0 ? 60 : (s < 10 ? 10 : s);
        }
    }
    return 1;
}

// Finds the RTP-Info entry of one track and reads its rtptime. The query part of track_url is
// dropped before the search. If the track or any later rtptime is not found, *rtptime keeps the
// caller's value.
void rtsp_get_rtptime(const char *rtp_info, const char *track_url, uint32_t *rtptime)
{
    if (!rtp_info || !track_url || !rtptime)
        return;
    char url[128];
    const char *q = strchr(track_url, '?');
    str_copy_n(url, sizeof(url), track_url, q ? (size_t)(q - track_url) : strlen(track_url));
    const char *p = strstr(rtp_info, url);
    if (!p)
        return;
    p += strlen(url);
    const char *rt = strstr(p, "rtptime=");
    if (!rt)
        return;
    // A comma ahead of the rtptime found means it belongs to the next track's entry, so this track
    // has none and gets 0.
    const char *comma = strchr(p, ',');
    if (comma && comma < rt) {
        *rtptime = 0;
        return;
    }
    rt += 8;
    char num[32];
    size_t n = strcspn(rt, ",;");
    str_copy_n(num, sizeof(num), rt, n);
    *rtptime = (uint32_t)strtoul(num, nullptr, 10);
}

// The Digest parsers of the HTTP side work on a message's header list, which
// has the same item type here: lend them ours.
static HTTP_MSG rtsp_as_http(RTSP_MSG *msg)
{
    // A shallow view: the lists are borrowed from msg, so the result must neither free them nor
    // outlive it.
    HTTP_MSG h{};
    h.type = msg->kind;
    h.code = msg->code;
    h.hdr_ctx = msg->hdr_list;
    h.body_ctx = msg->sdp_list;
    return h;
}

int rtsp_get_www_auth_info(RTSP_MSG *msg, HTTP_AUTH_INFO *auth)
{
    if (!msg || !auth)
        return 0;
    HTTP_MSG h = rtsp_as_http(msg);
    return http_auth_find_challenge(&h, auth);
}

int rtsp_get_auth_info(RTSP_MSG *msg, HTTP_AUTH_INFO *auth)
{
    if (!msg || !auth)
        return 0;
    HTTP_MSG h = rtsp_as_http(msg);
    return http_auth_header_parse(&h, auth);
}

// ---- SDP lookups -------------------------------------------------------------------

static HDR_ITEM *sdp_next(RTSP_MSG *msg, HDR_ITEM *item)
{
    return static_cast<HDR_ITEM *>(pps_lookup_next(msg->sdp_list, item));
}

// The search includes from itself, so to find a further section of the same media the caller must
// pass the item after the last match. offset receives the position just past the media word, where
// the port follows.
HDR_ITEM *rtsp_find_sdp_media(RTSP_MSG *msg, HDR_ITEM *from, const char *media, int *offset)
{
    if (!msg || !media)
        return nullptr;
    pps_lock guard(msg->sdp_list);
    HDR_ITEM *h = from ? from : static_cast<HDR_ITEM *>(pps_lookup_start(msg->sdp_list));
    for (; h; h = sdp_next(msg, h)) {
        if (strcmp(h->name, "m") != 0 || !h->value)
            continue;
        char word[16];
        int next = 0;
        str_next_word(h->value, 0, (int)strlen(h->value), word, sizeof(word), &next, STR_WORD_PLAIN);
        if (strcasecmp(word, media) == 0) {
            if (offset)
                *offset = next;
            return h;
        }
    }
    return nullptr;
}

static int all_digits(const char *s)
{
    if (!*s)
        return 0;
    for (; *s; s++)
        if (!isdigit((unsigned char)*s))
            return 0;
    return 1;
}

// Reads an "m=" value such as "video 0 RTP/AVP 96 97" into port 0 and payload types 96 and 97.
// count is reset first and may be nonzero even on failure, while port is written only on success,
// so the return value must be checked first.
int rtsp_get_remote_cap(RTSP_MSG *msg, const char *media, int *count, uint8_t pt[8], uint16_t *port)
{
    *count = 0;
    int off = 0;
    HDR_ITEM *m = rtsp_find_sdp_media(msg, nullptr, media, &off);
    if (!m)
        return 0;
    const char *v = m->value;
    int len = (int)strlen(v), next = off;
    char word[64];
    if (!str_next_word(v, off, len, word, 16, &next, STR_WORD_PLAIN) || strlen(word) > 15 || !all_digits(word))
        return 0;
    int p = atoi(word);
    str_next_word(v, next, len, word, sizeof(word), &next, STR_WORD_PLAIN);
    // The profile after "RTP/" may use only the letters of AVP, SAVP, AVPF and SAVPF, so
    // "RTP/AVP/TCP" is refused because of its slash.
    bool ok = strncasecmp(word, "RTP/", 4) == 0 && word[4] != '\0';
    for (const char *c = word + 4; ok && *c; c++)
        ok = strchr("AVPSF", *c) != nullptr;
    if (!ok) {
        log_fn(LOG_LVL_ERROR, "unsupport type %s\r\n", word);
        return 0;
    }
    while (next < len) {
        int before = next;
        str_next_word(v, next, len, word, sizeof(word), &next, STR_WORD_PLAIN);
        // Forces progress when the word scan does not advance, for otherwise the loop would never
        // end.
        if (next <= before)
            next = before + 1;
        if (!all_digits(word))
            continue;
        // pt has room for 8 entries; a ninth fails the whole call instead of being dropped.
        if (*count >= 8)
            return 0;
        pt[(*count)++] = (uint8_t)atoi(word);
    }
    if (*count == 0)
        return 0;
    *port = (uint16_t)p;
    return 1;
}

// Copies the lines after the first matching "m=" line, up to the next one, as "name=value" text.
// At most 8 are taken and each is cut to 499 characters; unused rows are empty strings. A section
// with no lines returns 0.
int rtsp_get_sdp_media_attrs(RTSP_MSG *msg, const char *media, char lines[8][500])
{
    HDR_ITEM *m = rtsp_find_sdp_media(msg, nullptr, media, nullptr);
    if (!m)
        return 0;
    memset(lines, 0, 8 * 500);
    int n = 0;
    pps_lock guard(msg->sdp_list);
    for (HDR_ITEM *h = sdp_next(msg, m); h && n < 8 && strcmp(h->name, "m") != 0; h = sdp_next(msg, h))
        snprintf(lines[n++], 500, "%s=%s", h->name, h->value ? h->value : "");
    return n > 0;
}

// Yields the track's own control value, not the session's, since the walk starts after the "m="
// line and stops at the next. buf is emptied first, so it is a valid empty string when 0 is
// returned; size must be at least 1.
int rtsp_get_sdp_media_control(RTSP_MSG *msg, char *buf, int size, const char *media)
{
    buf[0] = '\0';
    HDR_ITEM *m = rtsp_find_sdp_media(msg, nullptr, media, nullptr);
    if (!m)
        return 0;
    pps_lock guard(msg->sdp_list);
    for (HDR_ITEM *h = sdp_next(msg, m); h && strcmp(h->name, "m") != 0; h = sdp_next(msg, h)) {
        if (strcmp(h->name, "a") == 0 && h->value && strncmp(h->value, "control:", 8) == 0) {
            const char *c = h->value + 8;
            while (*c == ' ' || *c == '\t')
                c++;
            str_copy(buf, size, c);
            return 1;
        }
    }
    return 0;
}

// Reads the session-level range in milliseconds: "npt=0-30.5" gives 0 and 30500. An open end, as
// in "npt=0-", gives an end of 0. Having no range line also returns 1 with both at 0; 0 is
// returned for another time format or a malformed value.
int rtsp_get_sdp_range(RTSP_MSG *msg, int64_t *start, int64_t *end)
{
    *start = *end = 0;
    pps_lock guard(msg->sdp_list);
    HDR_ITEM *h = static_cast<HDR_ITEM *>(pps_lookup_start(msg->sdp_list));
    // The walk starts at the second item and ends at the first "m=", so ranges of single tracks
    // are not considered.
    for (h = h ? sdp_next(msg, h) : nullptr; h && strcmp(h->name, "m") != 0; h = sdp_next(msg, h)) {
        if (strcmp(h->name, "a") != 0 || !h->value || strncmp(h->value, "range:", 6) != 0)
            continue;
        const char *p = h->value + 6;
        while (*p == ' ' || *p == '\t')
            p++;
        if (strncmp(p, "npt", 3) != 0)
            return 0;
        p += 3;
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p++ != '=')
            return 0;
        char part[2][32] = {{0}, {0}};
        int which = 0, n = 0;
        for (; *p; p++) {
            if (*p == ' ' || *p == '\t')
                continue;
            // Only the first '-' separates start from end.
            if (*p == '-' && which == 0) {
                which = 1;
                n = 0;
                continue;
            }
            if (n >= 31)
                return 0;
            part[which][n++] = *p;
        }
        *start = (int64_t)(atof(part[0]) * 1000);
        *end = (int64_t)(atof(part[1]) * 1000);
        return 1;
    }
    return 1;
}

// ---- builders ----------------------------------------------------------------------

// Formats into the rest of the text area. A text that does not fit is
// refused whole, so the area is never overrun and no half value is sent.
static char *rtsp_add_text(RTSP_MSG *msg, const char *func, const char *fmt, va_list ap)
{
    int room = RTSP_MSG_TEXT_AREA - msg->used;
    if (room <= 0) {
        log_func(LOG_LVL_ERROR, func, "text area full\r\n");
        return nullptr;
    }
    char *dst = msg->buf + msg->used;
    int n = vsnprintf(dst, room, fmt, ap);
    if (n < 0) {
        log_func(LOG_LVL_ERROR, func, "vsnprintf return %d !!!\r\n", n);
        dst[0] = '\0';
        return nullptr;
    }
    // vsnprintf returns the full length without the terminator, so n equal to room already means
    // the last character was cut. used has not moved yet, so the next text reuses this space.
    if (n >= room) {
        log_func(LOG_LVL_ERROR, func, "text of %d bytes does not fit (%d left)\r\n", n, room);
        dst[0] = '\0';
        return nullptr;
    }
    // The terminator is counted too, which keeps each value a separate string in the shared area:
    // a 5-character text advances used by 6.
    msg->used += n + 1;
    return dst;
}

// For a request word is the method, for a response the version; fmt makes the rest of the line.
// The word is stored only once the text has fitted, so a failure leaves the earlier first line
// intact.
int rtsp_add_tx_msg_fline(RTSP_MSG *msg, const char *word, const char *fmt, ...)
{
    if (!msg || !msg->buf)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    char *t = rtsp_add_text(msg, __func__, fmt, ap);
    va_end(ap);
    if (!t)
        return 0;
    str_copy(msg->first_word, word);
    msg->first_line = t;
    return 1;
}

static int rtsp_add_item(RTSP_MSG *msg, pps_ctx *list, const char *func, const char *name, const char *fmt,
                         va_list ap)
{
    // The item is taken before the text, so running out of items uses no text area; if the text
    // then fails, the item is pushed back and the list is unchanged.
    HDR_ITEM *item = static_cast<HDR_ITEM *>(pps_fl_pop(zdrv_buf));
    if (!item) {
        log_func(LOG_LVL_ERROR, func, FIXED_ZDRV_BUF_NULL);
        return 0;
    }
    char *t = rtsp_add_text(msg, func, fmt, ap);
    if (!t) {
        pps_fl_push(zdrv_buf, item);
        return 0;
    }
    str_copy(item->name, name);
    item->value = t;
    pps_used_list_add(list, item);
    return 1;
}

int rtsp_add_tx_msg_line(RTSP_MSG *msg, const char *name, const char *fmt, ...)
{
    if (!msg || !msg->buf)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    int r = rtsp_add_item(msg, msg->hdr_list, __func__, name, fmt, ap);
    va_end(ap);
    return r;
}

int rtsp_add_tx_msg_sdp_line(RTSP_MSG *msg, const char *name, const char *fmt, ...)
{
    if (!msg || !msg->buf)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    int r = rtsp_add_item(msg, msg->sdp_list, __func__, name, fmt, ap);
    va_end(ap);
    return r;
}

// SDP items without a name (and the pidf / text/plain bodies) go out as their value alone.
static bool sdp_bare(const HDR_ITEM *h)
{
    return h->name[0] == '\0' || strcmp(h->name, "pidf") == 0 || strcmp(h->name, "text/plain") == 0;
}

// Must match the formats in rtsp_msg_serialize byte for byte, line end included: "v" with value
// "0" goes out as "v=0\r\n", 1 + 1 + 1 + 2 = 5 bytes.
static int sdp_item_len(const HDR_ITEM *h)
{
    int v = h->value ? (int)strlen(h->value) : 0;
    return sdp_bare(h) ? v + 2 : (int)strlen(h->name) + 1 + v + 2;
}

// The body size as it will be sent, so a Content-Length built from it is right only once the last
// SDP line has been added.
int rtsp_msg_sdp_len(RTSP_MSG *msg)
{
    int n = 0;
    pps_lock guard(msg->sdp_list);
    for (void *u = pps_lookup_start(msg->sdp_list); u; u = pps_lookup_next(msg->sdp_list, u))
        n += sdp_item_len(static_cast<HDR_ITEM *>(u));
    return n;
}

int rtsp_msg_serialize_len(RTSP_MSG *msg)
{
    int n = (int)strlen(msg->first_word) + 1 + (msg->first_line ? (int)strlen(msg->first_line) : 0) + 2;
    {
        pps_lock guard(msg->hdr_list);
        for (void *u = pps_lookup_start(msg->hdr_list); u; u = pps_lookup_next(msg->hdr_list, u)) {
            HDR_ITEM *h = static_cast<HDR_ITEM *>(u);
            // The two 2s are ": " and the line end, so "CSeq: 2\r\n" counts 4 + 2 + 1 + 2 = 9.
            n += (int)strlen(h->name) + 2 + (h->value ? (int)strlen(h->value) : 0) + 2;
        }
    }
    return n + 2 + rtsp_msg_sdp_len(msg);
}

int rtsp_msg_serialize(RTSP_MSG *msg, char *out, int size)
{
    int need = rtsp_msg_serialize_len(msg);
    // Equality is refused as well, because sprintf writes a terminator after the need bytes. The
    // unbounded sprintf calls below rely on this check, so a format changed there must be changed
    // in the length functions too.
    if (need >= size)
        return -1;
    int o = sprintf(out, "%s %s\r\n", msg->first_word, msg->first_line ? msg->first_line : "");
    {
        pps_lock guard(msg->hdr_list);
        for (void *u = pps_lookup_start(msg->hdr_list); u; u = pps_lookup_next(msg->hdr_list, u)) {
            HDR_ITEM *h = static_cast<HDR_ITEM *>(u);
            o += sprintf(out + o, "%s: %s\r\n", h->name, h->value ? h->value : "");
        }
    }
    o += sprintf(out + o, "\r\n");
    pps_lock guard(msg->sdp_list);
    for (void *u = pps_lookup_start(msg->sdp_list); u; u = pps_lookup_next(msg->sdp_list, u)) {
        HDR_ITEM *h = static_cast<HDR_ITEM *>(u);
        const char *v = h->value ? h->value : "";
        o += sdp_bare(h) ? sprintf(out + o, "%s\r\n", v) : sprintf(out + o, "%s=%s\r\n", h->name, v);
    }
    return o;
}

// Every "scheme://user:pass@" in text loses its user information.
char *rtsp_log_url(const char *url, char *dst, int size)
{
    if (size <= 0)
        return dst;
    int o = 0;
    const char *p = url ? url : "";
    while (*p && o < size - 1) {
        const char *sep = strstr(p, "://");
        if (!sep) {
            o += snprintf(dst + o, (size_t)(size - o), "%s", p);
            break;
        }
        const char *auth = sep + 3;
        const char *end = auth + strcspn(auth, "/?# \t\r\n");
        const char *at = nullptr;
        // Keeps the last '@' before the authority ends, so a password that itself contains '@' is
        // hidden entirely.
        for (const char *q = auth; q < end; q++)
            if (*q == '@')
                at = q;
        if (at)
            o += snprintf(dst + o, (size_t)(size - o), "%.*s***", (int)(auth - p), p);
        else
            o += snprintf(dst + o, (size_t)(size - o), "%.*s", (int)(end - p), p);
        // Resuming at the '@' itself lets the next round copy it along with the host. Either
        // position lies beyond the "://" just handled, so the loop always advances.
        p = at ? at : end;
    }
    // snprintf returns the length it wanted, not what it wrote, so o can pass the end of dst after
    // a cut.
    if (o >= size)
        o = size - 1;
    dst[o] = '\0';
    return dst;
}

// The length-bound copy into raw comes first because the masking steps need a terminated string
// and must not alter the caller's text. Both maskings run before anything is logged, and the level
// check comes ahead of them to spare that work when nothing would be printed.
void rtsp_log_text(int level, const char *func, const char *what, const char *text, int len)
{
    if (level < log_get_level())
        return;
    char raw[4096], masked[4096], shown[4096];
    str_copy_n(raw, sizeof(raw), text, (size_t)len);
    http_log_mask(raw, masked, sizeof(masked));
    log_func(level, func, "%s\r\n%s\r\n", what, rtsp_log_url(masked, shown, sizeof(shown)));
}
