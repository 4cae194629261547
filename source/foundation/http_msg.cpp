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

struct http_method {
    const char *name;
    int len;
    uint32_t code;
};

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

struct http_msg_lists {
    pps_ctx *hdr;
    pps_ctx *body;
};

static int http_ctt_is_text(HTTP_CTT ctt)
{
    return (ctt >= CTT_SDP && ctt <= CTT_XML) || ctt == CTT_JSON;
}

int http_msg_buf_init(int num)
{
    if (http_msg_fl)
        return 1;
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
            for (int j = 0; j <= i; j++) {
                HTTP_MSG *m = (HTTP_MSG *)pps_get_node_by_index(fl, j);
                if (m->hdr_ctx) pps_used_list_free(m->hdr_ctx);
                if (m->body_ctx) pps_used_list_free(m->body_ctx);
            }
            pps_ctx_fl_free(fl);
            return 0;
        }
    }
    http_msg_fl = fl;
    return 1;
}

void http_msg_buf_deinit(void)
{
    if (!http_msg_fl)
        return;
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
    msg->type = -1;

    if (size <= NET_BUF_SIZE)
        msg->msg_buf = (char *)pps_fl_pop(net_buf);
    else
        msg->msg_buf = (char *)malloc(size);
    if (!msg->msg_buf) {
        log_fn(LOG_LVL_ERROR, "net_buf_get_idle failed\r\n");
        pps_fl_push(http_msg_fl, msg);
        return nullptr;
    }
    return msg;
}

void http_msg_buf_free(HTTP_MSG *msg)
{
    if (!msg)
        return;
    zdrv_list_free(msg->hdr_ctx);
    zdrv_list_free(msg->body_ctx);
    net_buf_release(msg->msg_buf);
    msg->msg_buf = nullptr;
    pps_fl_push(http_msg_fl, msg);
}

int http_is_msg_start(const char *buf)
{
    for (const http_method &m : http_method_table)
        if (memcmp(buf, m.name, m.len) == 0)
            return 1;
    return memcmp(buf, "HTTP/1.1", 8) == 0 || memcmp(buf, "HTTP/1.0", 8) == 0;
}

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
    msg->first_line_rest = line + next;

    if (strcasecmp(word, "HTTP/1.1") == 0 || strcasecmp(word, "HTTP/1.0") == 0) {
        char num[32];
        int after = 0;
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
        item->value = line + next;
        pps_used_list_add(hdr_ctx, item);
        taken += n;
    }
    return taken;
}

// A Content-Length value: decimal digits only (blanks may follow), at most
// HTTP_MAX_CONTENT_LEN. -1 for anything else.
static int http_content_length(const char *v)
{
    long long n = 0;
    int digits = 0;
    while (*v >= '0' && *v <= '9') {
        n = n * 10 + (*v - '0');
        if (n > HTTP_MAX_CONTENT_LEN)
            return -1;
        v++;
        digits++;
    }
    while (*v == ' ' || *v == '\t')
        v++;
    return (digits && *v == '\0') ? (int)n : -1;
}

static int http_msg_ctt_parse(HTTP_MSG *msg)
{
    pps_lock lock(msg->hdr_ctx);
    for (HDR_ITEM *h = (HDR_ITEM *)pps_lookup_start(msg->hdr_ctx); h;
         h = (HDR_ITEM *)pps_lookup_next(msg->hdr_ctx, h)) {
        if (strcasecmp(h->name, "Content-Length") == 0) {
            int n = http_content_length(h->value);
            if (n < 0) {
                log_fn_limited(LOG_LVL_ERROR, "bad Content-Length[%.32s]!!!\r\n",
                               h->value);
                return -1;
            }
            msg->ctt_len = n;
        } else if (strcasecmp(h->name, "Content-Type") == 0) {
            char word[64];
            int next = 0;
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
                    while (*b == '-')
                        b++;
                    str_copy(msg->boundary, b);
                }
            }
        }
    }
    return (msg->ctt_type != CTT_NULL && msg->ctt_len != 0) ? 1 : 0;
}

int http_msg_parse_part1(char *buf, int len, HTTP_MSG *msg)
{
    int first = str_line_cut(buf, len);
    if (first < 0)
        return -1;
    http_msg_first_line_parse(buf, msg);
    if (msg->type == -1)
        return -1;

    int hdr = 0;
    if (first < len) {
        hdr = http_line_parse(buf + first, len - first, msg->hdr_ctx);
        if (hdr <= 0)
            return -1;
    }
    msg->hdr_len = hdr;
    if (http_msg_ctt_parse(msg) < 0)
        return -1;

    HDR_ITEM *conn = http_msg_find_header(msg, "Connection");
    if (conn && strncasecmp(conn->value, "keep-alive", 10) == 0)
        msg->keep_alive = 1;
    return first + hdr;
}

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

    if (!http_ctt_is_text(msg->ctt_type))
        return len;
    int tlen = (int)strnlen(body, len);
    if (tlen != msg->ctt_len)
        log_fn_limited(LOG_LVL_ERROR, "text len[%d] != ctx len[%d]!!!\r\n", tlen,
                       msg->ctt_len);
    return tlen;
}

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
    while (p[n] && p[n] != '>' && p[n] != ' ' && p[n] != '\t' && p[n] != '/' && p[n] != '\r' &&
           p[n] != '\n')
        n++;
    const char *local = p;
    for (int i = 0; i < n; i++)
        if (p[i] == ':')
            local = p + i + 1;
    for (const char *t : http_secret_tags)
        if ((size_t)(p + n - local) == strlen(t) && strncasecmp(local, t, strlen(t)) == 0)
            return 1;
    return 0;
}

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
                    o = n < 0 ? size - 1 : o + n;
                    p += keep;
                    while (*p && *p != '\r' && *p != '\n')
                        p++;
                    break;
                }
            }
        }
        if (!*p || o >= size - 1)
            break;
        if (*p == '<' && http_is_password_tag(p + 1)) {
            const char *gt = strchr(p, '>');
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
    if (log_get_level() > LOG_LVL_DEBUG)
        return;
    // Only the start of a long body is masked and shown, with its length:
    // a 10 MB request is neither copied whole nor written whole.
    const size_t len = strlen(text);
    const size_t keep = len < LOG_LINE_MAX / 2 ? len : LOG_LINE_MAX / 2;
    char part[LOG_LINE_MAX / 2 + 1], masked[LOG_LINE_MAX / 2 + 256];
    memcpy(part, text, keep);
    part[keep] = '\0';
    http_log_mask(part, masked, (int)sizeof(masked));
    if (keep < len)
        log_print(LOG_LVL_DEBUG, "%s%s" FIXED_LOG_CUT_NOTE, head, masked, (int)len);
    else
        log_print(LOG_LVL_DEBUG, "%s%s%s", head, masked, tail);
}
