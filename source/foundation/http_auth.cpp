// HTTP Digest (MD5, SHA-256 and their -sess forms) and Basic, for both the
// server's check and the client's answer to a challenge.

#include "foundation/http.h"

#include <openssl/rand.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "foundation/base64.h"
#include "foundation/digest.h"
#include "foundation/str_util.h"

enum { DIGEST_NONE = 0, DIGEST_MD5 = 1, DIGEST_SHA256 = 2 };

static int digest_kind(const char *algorithm)
{
    if (algorithm[0] == '\0' || strncasecmp(algorithm, "MD5", 3) == 0)
        return DIGEST_MD5;
    if (strncasecmp(algorithm, "SHA-256", 7) == 0)
        return DIGEST_SHA256;
    return DIGEST_NONE;
}

static int digest_is_sess(const char *algorithm)
{
    return strcasecmp(algorithm, "md5-sess") == 0 || strcasecmp(algorithm, "sha-256-sess") == 0;
}

// H(parts joined by ':') as lower-case hex into out (33 or 65 bytes).
static void digest_hash(int kind, const char *const *parts, int n, char *out)
{
    unsigned char d[SHA256_DIGEST_LEN];
    if (kind == DIGEST_MD5) {
        md5_ctx c;
        md5_init(&c);
        for (int i = 0; i < n; i++) {
            if (i)
                md5_update(&c, ":", 1);
            md5_update(&c, parts[i], (uint32_t)strlen(parts[i]));
        }
        md5_final(&c, d);
        digest_to_hex(d, MD5_DIGEST_LEN, out);
    } else {
        sha256_ctx c;
        sha256_init(&c);
        for (int i = 0; i < n; i++) {
            if (i)
                sha256_update(&c, ":", 1);
            sha256_update(&c, parts[i], (uint32_t)strlen(parts[i]));
        }
        sha256_final(&c, d);
        digest_to_hex(d, SHA256_DIGEST_LEN, out);
    }
}

// The response for user/realm/password against nonce, from the fields of
// `a` (uri, qop, nc text, cnonce, algorithm).
static void digest_response(int kind, const HTTP_AUTH_INFO *a, const char *user, const char *realm,
                            const char *password, const char *nonce, const char *method, char *out)
{
    char ha1[65], ha2[65];
    const char *p1[] = {user, realm, password};
    digest_hash(kind, p1, 3, ha1);
    if (digest_is_sess(a->auth_algorithm)) {
        char base[65];
        memcpy(base, ha1, sizeof(base));
        const char *ps[] = {base, nonce, a->auth_cnonce};
        digest_hash(kind, ps, 3, ha1);
    }
    const char *p2[] = {method, a->auth_uri};
    digest_hash(kind, p2, 2, ha2);
    if (a->auth_qop[0]) {
        const char *pr[] = {ha1, nonce, a->auth_ncstr, a->auth_cnonce, a->auth_qop, ha2};
        digest_hash(kind, pr, 6, out);
    } else {
        const char *pr[] = {ha1, nonce, ha2};
        digest_hash(kind, pr, 3, out);
    }
}

int digest_calc_ha1_md5(HTTP_AUTH_INFO *a, const char *realm, const char *password, char ha1[33])
{
    const char *p[] = {a->auth_name, realm, password};
    digest_hash(DIGEST_MD5, p, 3, ha1);
    return 1;
}

/* Server side --------------------------------------------------------- */

static int http_all_hex(const char *s)
{
    if (!*s)
        return 0;
    for (; *s; s++)
        if (!((*s >= '0' && *s <= '9') || (*s >= 'a' && *s <= 'f') || (*s >= 'A' && *s <= 'F')))
            return 0;
    return 1;
}

int http_auth_header_parse(HTTP_MSG *msg, HTTP_AUTH_INFO *auth)
{
    HDR_ITEM *h = http_msg_find_header(msg, "Authorization");
    if (!h)
        return 0;
    const char *v = h->value;
    char scheme[128];
    int next = 0;
    int len = (int)strlen(v);
    str_next_word(v, 0, len, scheme, sizeof(scheme), &next, STR_WORD_PLAIN);
    if (strcasecmp(scheme, "digest") != 0)
        return 0;

    const char *p = v + next;
    int plen = len - next;
    struct {
        const char *name;
        char *dst;
        int size;
    } required[] = {
        {"username", auth->auth_name, sizeof(auth->auth_name)},
        {"realm", auth->auth_realm, sizeof(auth->auth_realm)},
        {"nonce", auth->auth_nonce, sizeof(auth->auth_nonce)},
        {"uri", auth->auth_uri, sizeof(auth->auth_uri)},
        {"response", auth->auth_response, sizeof(auth->auth_response)},
    };
    for (auto &r : required)
        if (!str_get_param_value(p, plen, r.name, r.dst, r.size))
            return 0;
    if (!str_get_param_value(p, plen, "algorithm", auth->auth_algorithm, sizeof(auth->auth_algorithm)))
        auth->auth_algorithm[0] = '\0';

    if (str_get_param_value(p, plen, "qop", auth->auth_qop, sizeof(auth->auth_qop))) {
        if (!str_get_param_value(p, plen, "cnonce", auth->auth_cnonce, sizeof(auth->auth_cnonce)))
            auth->auth_cnonce[0] = '\0';
        if (!str_get_param_value(p, plen, "nc", auth->auth_ncstr, sizeof(auth->auth_ncstr)))
            auth->auth_ncstr[0] = '\0';
        auth->auth_nc = (uint32_t)strtoul(auth->auth_ncstr, nullptr, 16);
        return auth->auth_ncstr[0] == '\0' || http_all_hex(auth->auth_ncstr);
    }
    auth->auth_qop[0] = '\0';
    auth->auth_cnonce[0] = '\0';
    auth->auth_ncstr[0] = '\0';
    auth->auth_nc = 0;
    return 1;
}

int http_auth_digest_check(HTTP_AUTH_INFO *rx, HTTP_AUTH_INFO *srv, const char *method,
                           const char *password)
{
    int kind = digest_kind(rx->auth_algorithm);
    if (kind == DIGEST_NONE || !password)
        return 0;
    // auth-int is never offered by our challenges; a response that claims it
    // cannot be checked without the body hash and is refused.
    if (rx->auth_qop[0] && strcasecmp(rx->auth_qop, "auth") != 0)
        return 0;
    char expect[65];
    digest_response(kind, rx, rx->auth_name, srv->auth_realm, password, srv->auth_nonce, method, expect);
    return strcasecmp(expect, rx->auth_response) == 0;
}

int http_auth_uri_match(const char *uri, const char *target)
{
    if (strcmp(uri, target) == 0)
        return 1;
    // An absolute URI: compare its path (with query) with the target.
    const char *s = strstr(uri, "://");
    if (!s)
        return 0;
    const char *path = strchr(s + 3, '/');
    return path && strcmp(path, target) == 0;
}

int http_auth_new_nonce(char *nonce, int size)
{
    unsigned char r[16];
    if (size < 33 || RAND_bytes(r, sizeof(r)) != 1)
        return 0;
    for (int i = 0; i < 16; i++)
        snprintf(nonce + 2 * i, 3, "%02X", r[i]);
    return 1;
}

// Realm first: some clients recognise a challenge only by its leading
// "Digest realm=" (RFC 7616 puts no order on the parameters), and RTSP
// clients parse "Digest realm=..., nonce=..." with nothing in between, so
// qop is written only when the server state has one.
int http_auth_challenge(char *out, int size, const HTTP_AUTH_INFO *srv, const char *algorithm, int stale)
{
    char qop[sizeof(srv->auth_qop) + 10] = "";
    if (srv->auth_qop[0])
        snprintf(qop, sizeof(qop), ", qop=\"%s\"", srv->auth_qop);
    return buf_printf(out, size, "Digest realm=\"%s\"%s, nonce=\"%s\"%s%s%s", srv->auth_realm, qop,
                      srv->auth_nonce, algorithm ? ", algorithm=" : "", algorithm ? algorithm : "",
                      stale ? ", stale=true" : "");
}

int http_auth_challenge_line(char *out, int size, const HTTP_AUTH_INFO *srv, const char *algorithm, int stale)
{
    char value[512];
    if (http_auth_challenge(value, sizeof(value), srv, algorithm, stale) < 0)
        return -1;
    return buf_printf(out, size, "WWW-Authenticate: %s\r\n", value);
}

/* Client side --------------------------------------------------------- */

// 1 when "auth" stands as a token of its own in a qop list.
static int qop_has_auth(const char *qop)
{
    for (const char *p = strstr(qop, "auth"); p; p = strstr(p + 1, "auth")) {
        bool before = p == qop || strchr(" \t\r\n,", p[-1]);
        bool after = p[4] == '\0' || strchr(" \t\r\n,", p[4]);
        if (before && after)
            return 1;
        return 0;   // only the first occurrence counts
    }
    return 0;
}

int http_auth_parse_challenge(const char *text, int len, HTTP_AUTH_INFO *auth)
{
    char v[128];
    if (str_get_param_value(text, len, "algorithm", v, sizeof(v)))
        str_copy(auth->auth_algorithm, v);
    else
        auth->auth_algorithm[0] = '\0';
    if (!str_get_param_value(text, len, "realm", v, sizeof(v)))
        return 0;
    str_copy(auth->auth_realm, v);
    if (!str_get_param_value(text, len, "nonce", v, sizeof(v)))
        return 0;
    str_copy(auth->auth_nonce, v);
    if (str_get_param_value(text, len, "qop", v, sizeof(v)) && qop_has_auth(v))
        str_copy(auth->auth_qop, "auth");
    else
        auth->auth_qop[0] = '\0';
    if (str_get_param_value(text, len, "opaque", v, sizeof(v))) {
        str_copy(auth->auth_opaque, v);
        auth->auth_opaque_flag = 1;
    } else {
        auth->auth_opaque[0] = '\0';
        auth->auth_opaque_flag = 0;
    }
    return 1;
}

// The scheme word of a WWW-Authenticate value and the offset behind it.
static int http_auth_scheme(const char *value, char *scheme, int size)
{
    int next = 0;
    str_next_word(value, 0, (int)strlen(value), scheme, size, &next, STR_WORD_PLAIN);
    return next;
}

int http_auth_find_challenge(HTTP_MSG *rsp, HTTP_AUTH_INFO *auth)
{
    auth->auth_response[0] = '\0';
    for (HDR_ITEM *h = http_msg_find_header(rsp, "WWW-Authenticate"); h;
         h = http_msg_next_www_auth(rsp, h)) {
        char scheme[32];
        int next = http_auth_scheme(h->value, scheme, sizeof(scheme));
        if (strcasecmp(scheme, "digest") != 0)
            continue;
        HTTP_AUTH_INFO c = *auth;
        const char *p = h->value + next;
        if (!http_auth_parse_challenge(p, (int)strlen(p), &c))
            continue;
        if (digest_kind(c.auth_algorithm) == DIGEST_NONE)
            continue;
        *auth = c;
        return 1;
    }
    return 0;
}

// 1 when the response offers the Basic scheme.
static int http_auth_offers_basic(HTTP_MSG *rsp)
{
    for (HDR_ITEM *h = http_msg_find_header(rsp, "WWW-Authenticate"); h;
         h = http_msg_next_www_auth(rsp, h)) {
        char scheme[32];
        http_auth_scheme(h->value, scheme, sizeof(scheme));
        if (strcasecmp(scheme, "basic") == 0)
            return 1;
    }
    return 0;
}

int http_auth_set_challenge(HTTP_REQ *req, const char *user, const char *pass)
{
    if (user)
        str_copy(req->auth_info.auth_name, user);
    if (pass)
        str_copy(req->auth_info.auth_pwd, pass);
    req->flags |= HTTP_REQ_AUTH_TRIED;
    if (req->rx_msg && http_auth_find_challenge(req->rx_msg, &req->auth_info)) {
        req->auth_mode = HTTP_AUTH_DIGEST;
        str_copy(req->auth_info.auth_uri, req->url);
        return 1;
    }
    // Credentials go in the clear only to a server that asked for Basic.
    req->auth_mode = (req->rx_msg && http_auth_offers_basic(req->rx_msg)) ? HTTP_AUTH_BASIC : HTTP_AUTH_NONE;
    return 0;
}

int http_auth_next_nonce_count(HTTP_AUTH_INFO *auth, const char *method)
{
    int kind = digest_kind(auth->auth_algorithm);
    if (kind == DIGEST_NONE)
        return 0;
    auth->auth_nc++;
    snprintf(auth->auth_ncstr, sizeof(auth->auth_ncstr), "%08X", auth->auth_nc);
    unsigned char r[8];
    if (RAND_bytes(r, sizeof(r)) != 1)
        return 0;
    for (int i = 0; i < 8; i++)
        snprintf(auth->auth_cnonce + 2 * i, 3, "%02X", r[i]);
    digest_response(kind, auth, auth->auth_name, auth->auth_realm, auth->auth_pwd, auth->auth_nonce, method,
                    auth->auth_response);
    return 1;
}

int http_auth_build_header(HTTP_REQ *req, const char *method, char *buf, int size)
{
    HTTP_AUTH_INFO *a = &req->auth_info;
    int n = 0;

    if (req->auth_mode == HTTP_AUTH_DIGEST) {
        if (!http_auth_next_nonce_count(a, method))
            return 0;
        n = buf_printf(buf, size,
                       "Authorization: Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", "
                       "response=\"%s\"%s%s%s%s%s%s%s%s%s%s%s\r\n",
                       a->auth_name, a->auth_realm, a->auth_nonce, a->auth_uri, a->auth_response,
                       a->auth_opaque_flag ? ", opaque=\"" : "", a->auth_opaque_flag ? a->auth_opaque : "",
                       a->auth_opaque_flag ? "\"" : "", a->auth_qop[0] ? ", qop=\"" : "", a->auth_qop,
                       a->auth_qop[0] ? "\", cnonce=\"" : "", a->auth_qop[0] ? a->auth_cnonce : "",
                       a->auth_qop[0] ? "\", nc=" : "", a->auth_qop[0] ? a->auth_ncstr : "",
                       a->auth_algorithm[0] ? ", algorithm=" : "", a->auth_algorithm);
    } else if (req->auth_mode == HTTP_AUTH_BASIC) {
        char plain[131], b64[256];
        snprintf(plain, sizeof(plain), "%s:%s", a->auth_name, a->auth_pwd);
        if (!base64_encode((const unsigned char *)plain, (int)strlen(plain), b64, sizeof(b64)))
            return 0;
        n = buf_printf(buf, size, "Authorization: Basic %s\r\n", b64);
    } else {
        return 0;
    }
    return n < 0 ? 0 : n;
}
