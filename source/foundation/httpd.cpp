// Static file service.

#include "foundation/httpd.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/log.h"
#include "foundation/owned.h"
#include "foundation/str_util.h"

// Answers one HTTP request with a file from the context's root folder or with a small HTML error
// page. Control runs from httpd_process_request through the checks on the request line and name,
// the type lookup, the digest check for protected types and the file output. A step that refuses
// sends the error reply itself, so the steps after it must not run. The context carries the root,
// the password callback and the nonces, which link a 401 challenge to the client's next request.
#define HTTPD_SERVER_NAME  "Tovarindesoft"
// The challenge and the later nonce check must use the same realm, because a digest answer is
// computed over it.
#define HTTPD_REALM        "tovarindesoft"
// The maker's address in the footer of error pages.
#define HTTPD_MAKER_URL    "/"
#define HTTPD_MAX_CHUNK    (1024 * 1024)

// This is also the list of what can be served: a name that matches no row gets a 404 even if the
// file exists. Matching is case sensitive, so "a.HTM" finds nothing.
static const HTTPD_MIME httpd_mime_table[] = {
    {"**.htm", "text/html", 1},
    {"**.html", "text/html", 1},
    {"**.js", "text/js", 0},
    {"**.gif", "image/gif", 1},
    {"**.jpg", "image/jpeg", 1},
    {"**.jpeg", "image/jpeg", 1},
    {"**.png", "image/png", 1},
    {"**.ico", "image/x-icon", 1},
    {"**.css", "text/css", 0},
    {"**.au", "audio/basic", 1},
    {"**.wav", "audio/wav", 1},
    {"**.avi", "video/x-msvideo", 1},
    {"**.mov", "video/quicktime", 1},
    {"**.mpeg", "video/mpeg", 1},
    {"**.vrml", "model/vrml", 1},
    {"**.midi", "audio/midi", 1},
    {"**.mp3", "audio/mpeg", 1},
    {"**.ts", "video/mp2t", 1},
    {"**.m3u8", "application/vnd.apple.mpegurl", 1},
};

// With a null cb no file asks for credentials. The user pointer is stored as given and handed to
// every cb call, so it must stay valid as long as the context. The caller owns the result and
// releases it with httpd_free.
HTTPD_CTX *httpd_init(httpd_auth_cb cb, void *user)
{
    std::unique_ptr<HTTPD_CTX> ctx = owned_new<HTTPD_CTX>();
    if (!ctx) {
        log_fn(LOG_LVL_ERROR, "malloc failed\r\n");
        return nullptr;
    }
    str_copy(ctx->root, "html");
    ctx->auth_cb = cb;
    ctx->auth_user = user;
    return ctx.release();
}

void httpd_free(HTTPD_CTX *ctx)
{
    delete ctx;
}

// Matches the whole name against plen characters of pat, which need not end there. '?' takes one
// character, '*' a run without '/', '**' a run across folders. For "**.js" and "a/b.js" the run is
// 6 long and is shortened until 3, where ".js" fits the rest.
int httpd_ext_match(const char *pat, int plen, const char *name)
{
    if (plen == 0)
        return *name == '\0';
    if (*pat == '*') {
        // The length test keeps the look at pat[1] inside this alternative.
        bool any = plen >= 2 && pat[1] == '*';
        int skip = any ? 2 : 1;
        int run = 0;
        while (name[run] && (any || name[run] != '/'))
            run++;
        for (int i = run; i >= 0; i--)      // longest run first
            if (httpd_ext_match(pat + skip, plen - skip, name + i))
                return 1;
        return 0;
    }
    if (*name == '\0')
        return 0;
    if (*pat != '?' && *pat != *name)
        return 0;
    return httpd_ext_match(pat + 1, plen - 1, name + 1);
}

// Tries the rows in table order and the '|' alternatives from left to right; the first match wins.
static const HTTPD_MIME *httpd_find_mime(const char *file)
{
    for (const HTTPD_MIME &row : httpd_mime_table) {
        const char *p = row.pattern;
        for (;;) {
            const char *bar = strchr(p, '|');
            int len = bar ? (int)(bar - p) : (int)strlen(p);
            if (httpd_ext_match(p, len, file))
                return &row;
            if (!bar)
                break;
            p = bar + 1;
        }
    }
    return nullptr;
}

static void httpd_gmt(time_t t, char *buf, int size)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    strftime(buf, size, "%a, %d %b %Y %H:%M:%S GMT", &tm);
}

// extra holds complete header lines, each with its own "\r\n", since the blank line that ends the
// head follows directly.
int httpd_send_error(HTTP_CLN *cln, int code, const char *reason, const char *extra, const char *text)
{
    char body[2048], date[64];
    int blen = buf_printf(body, sizeof(body),
                          "<HTML><HEAD><TITLE>%d %s</TITLE></HEAD>\n<BODY BGCOLOR=\"#cc9999\"><H4>%d %s</H4>\n"
                          "%s\n<HR>\n<ADDRESS><A HREF=\"%s\">%s</A></ADDRESS>\n</BODY></HTML>\n",
                          code, reason, code, reason, text, HTTPD_MAKER_URL, HTTPD_SERVER_NAME);
    // A body that does not fit is sent cut, and its length is counted again so that Content-Length
    // agrees with it.
    if (blen < 0)
        blen = (int)strlen(body);
    httpd_gmt(time(nullptr), date, sizeof(date));

    char head[4096 + 2048];
    int hlen = buf_printf(head, 4096,
                          "HTTP/1.1 %d %s\r\nServer: %s\r\nDate: %s\r\nContent-Length: %d\r\nContent-Type: %s\r\n"
                          "Connection: %s\r\n%s\r\n",
                          code, reason, HTTPD_SERVER_NAME, date, blen, "text/html", http_cln_reply_connection(cln),
                          extra ? extra : "");
    if (hlen < 0) {
        log_fn_limited(LOG_LVL_ERROR, "head too long\r\n");
        return -1;
    }
    // Head and body leave in one send. The array has 4096 bytes for the head and 2048 for the
    // body, so the body with its terminator fits behind any head.
    memcpy(head + hlen, body, blen + 1);
    if (log_get_level() <= LOG_LVL_DEBUG)
        log_fn(LOG_LVL_DEBUG, "%s\r\n", head);
    return http_srv_cln_tx(cln, head, hlen + blen);
}

int httpd_do_file_output(HTTP_CLN *cln, const char *path, const HTTPD_MIME *row)
{
    char date[64], mtime[64];
    httpd_gmt(time(nullptr), date, sizeof(date));

    FILE *fp = fopen(path, "rb");
    struct stat st;
    // The type is taken from the open descriptor, so it describes the very file that is read. A
    // folder can be opened for reading on Linux and is turned away here.
    if (!fp || fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) {
        log_fn_limited(LOG_LVL_WARN, "open file (%s) failed\r\n", path);
        if (fp)
            fclose(fp);
        return httpd_send_error(cln, 404, "Not Found", nullptr, "File not found.");
    }
    if (st.st_size == 0) {
        fclose(fp);
        return httpd_send_error(cln, 404, "Not Found", nullptr, "File not found.");
    }
    httpd_gmt(st.st_mtime, mtime, sizeof(mtime));

    long long size = st.st_size;
    // The extra 1024 bytes make room for the head: a 5000 byte file gets 6024 bytes and goes out
    // with its head in one send, while larger files are sent in pieces of at most 1 MB. The sum is
    // made in long long, before the narrowing to int.
    int bsize = size + 1024 > HTTPD_MAX_CHUNK ? HTTPD_MAX_CHUNK : (int)(size + 1024);
    std::unique_ptr<char[]> buf = owned_bytes(bsize);
    if (!buf) {
        log_fn(LOG_LVL_ERROR, "memory malloc (%d) failed\r\n", bsize);
        fclose(fp);
        return httpd_send_error(cln, 500, "Internal service error", nullptr, "Internal service error.");
    }
    int hlen = buf_printf(buf.get(), bsize,
                          "HTTP/1.1 200 OK\r\nServer: %s\r\nDate: %s\r\nContent-Type: %s\r\nContent-Length: %lld\r\n"
                          "Last-Modified: %s\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n"
                          "Connection: %s\r\n\r\n",
                          HTTPD_SERVER_NAME, date, row->content_type, size, mtime, http_cln_reply_connection(cln));
    log_fn(LOG_LVL_DEBUG, "buff = %s\r\n", buf.get());

    // The first read lands behind the head, later ones at the start of the buffer. The head is
    // sent even if that first read gives nothing.
    int used = hlen;
    int rc = 0;
    for (;;) {
        size_t n = fread(buf.get() + used, 1, bsize - used, fp);
        if (n == 0 && used == 0)
            break;
        if (http_srv_cln_tx(cln, buf.get(), used + (int)n) < 0) {
            rc = -1;
            break;
        }
        if (n == 0)
            break;
        used = 0;
    }
    fclose(fp);
    return rc;
}

// 1 when the request may have the file; otherwise the 401 has been sent.
static int httpd_check_auth(HTTPD_CTX *ctx, HTTP_CLN *cln, HTTP_MSG *msg, const char *method, const char *target)
{
    HTTP_AUTH_INFO rx;
    memset(&rx, 0, sizeof(rx));
    // The callback runs even when no header could be parsed, because it alone tells whether
    // credentials are needed.
    int parsed = http_auth_header_parse(msg, &rx);
    int need = 0, found = 0;
    char pwd[HTTPD_PASSWORD_LEN] = "";
    ctx->auth_cb(&rx, &need, &found, pwd, ctx->auth_user);
    if (!need)
        return 1;

    uint32_t now = http_now_sec();
    // The URI in the header is compared with the raw target, query included, not with the file
    // name derived from it.
    int usable = parsed && found && http_auth_uri_match(rx.auth_uri, target);
    int r = usable ? http_nonce_check(&ctx->nonces, &rx, HTTPD_REALM, method, pwd, now) : HTTP_NONCE_BAD;
    memset(pwd, 0, sizeof(pwd));
    if (r == HTTP_NONCE_OK)
        return 1;

    // MD5 (named by leaving the algorithm out), then SHA-256, on one fresh nonce.
    HTTP_AUTH_INFO challenge{};
    str_copy(challenge.auth_realm, HTTPD_REALM);
    str_copy(challenge.auth_qop, "auth");
    char extra[1000] = "";
    // The stale flag tells the client that only its nonce was too old, so it can retry without
    // asking for the password again.
    int stale = r == HTTP_NONCE_STALE;
    if (http_nonce_make(&ctx->nonces, challenge.auth_nonce, sizeof(challenge.auth_nonce), now)) {
        int n = http_auth_challenge_line(extra, sizeof(extra), &challenge, nullptr, stale);
        // The second line is appended at offset n. If either fails, both are dropped and the 401
        // goes out without a challenge.
        if (n < 0 ||
            http_auth_challenge_line(extra + n, (int)sizeof(extra) - n, &challenge, "SHA-256", stale) < 0)
            extra[0] = '\0';
    }
    httpd_send_error(cln, 401, "Unauthorized", extra, "Authorization required.");
    return 0;
}

void httpd_process_request(HTTPD_CTX *ctx, HTTP_CLN *cln, HTTP_MSG *msg)
{
    // Each width in the scan is one less than its array, leaving room for the terminator.
    char method[256], target[512], version[32];
    if (!msg || sscanf(msg->msg_buf, "%255[^ ] %511[^ ] %31[^ ]", method, target, version) != 3)
        return (void)httpd_send_error(cln, 400, "Bad Request", nullptr, "Can't parse request.");
    if (strcasecmp(method, "get") != 0 && strcasecmp(method, "post") != 0)
        return (void)httpd_send_error(cln, 501, "Not Implemented", nullptr, "That method is not implemented.");
    if (target[0] != '/')
        return (void)httpd_send_error(cln, 400, "Bad Request", nullptr, "Bad filename.");

    // The query names no file: "/?x=1" is "/".
    char file[512];
    str_copy_n(file, target + 1, strcspn(target + 1, "?"));
    // Dots count only as a whole path part, so "a..b.js" passes while "a/../b.js" is refused.
    if (file[0] == '/' || strcmp(file, "..") == 0 || strncmp(file, "../", 3) == 0 || strstr(file, "/../"))
        return (void)httpd_send_error(cln, 400, "Bad Request", nullptr, "Illegal filename.");
    size_t flen = strlen(file);
    // "docs/" becomes "docs/main.html". This precedes the type lookup, so a default page is
    // protected like any other .html file.
    if (flen == 0 || file[flen - 1] == '/')
        strncat(file, "main.html", sizeof(file) - flen - 1);
    log_fn(LOG_LVL_DEBUG, "filename = %s\r\n", file);

    if (!ctx)
        return (void)httpd_send_error(cln, 500, "Internal error", nullptr, "Internal error");
    // The row comes before the credentials because it says whether they are needed.
    const HTTPD_MIME *row = httpd_find_mime(file);
    if (!row)
        return (void)httpd_send_error(cln, 404, "Not Found", nullptr, "File not found.");
    if (row->protect && ctx->auth_cb && !httpd_check_auth(ctx, cln, msg, method, target))
        return;

    char path[1000];
    if (buf_printf(path, sizeof(path), "%s/%s", ctx->root, file) < 0)
        return (void)httpd_send_error(cln, 404, "Not Found", nullptr, "File not found.");
    httpd_do_file_output(cln, path, row);
}
