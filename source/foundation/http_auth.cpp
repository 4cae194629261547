// HTTP Digest (MD5, SHA-256 and their -sess forms) and Basic, for both the
// server's check and the client's answer to a challenge.

#include "foundation/http.h"

#include <openssl/rand.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "foundation/base64.h"
#include "foundation/digest.h"
#include "foundation/log.h"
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

/* Replayed answers ----------------------------------------------------- */

// Without qop an answer is known by its user and nonce alone.
static uint64_t digest_answer_key(const HTTP_AUTH_INFO *rx)
{
    sha256_ctx c;
    sha256_init(&c);
    const bool qop = rx->auth_qop[0] != '\0';
    for (const char *part : {rx->auth_name, rx->auth_nonce, qop ? rx->auth_cnonce : "", qop ? rx->auth_ncstr : ""}) {
        sha256_update(&c, part, (uint32_t)strlen(part) + 1);    // the terminator separates
    }
    unsigned char d[SHA256_DIGEST_LEN];
    sha256_final(&c, d);
    uint64_t k;
    memcpy(&k, d, sizeof(k));
    return k ? k : 1;   // 0 marks an empty slot
}

int http_digest_seen_add(HTTP_DIGEST_SEEN *seen, const HTTP_AUTH_INFO *rx)
{
    uint64_t k = digest_answer_key(rx);
    uint32_t i = (uint32_t)(k >> 32) % HTTP_DIGEST_SEEN_SLOTS;
    // Never more than half full, so an empty slot always ends the probe.
    while (seen->slot[i]) {
        if (seen->slot[i] == k)
            return HTTP_DIGEST_REPEAT;
        i = (i + 1) % HTTP_DIGEST_SEEN_SLOTS;
    }
    if (seen->count >= HTTP_DIGEST_SEEN_MAX)
        return HTTP_DIGEST_SPENT;   // not kept: the owner had to renew already
    seen->slot[i] = k;
    return ++seen->count >= HTTP_DIGEST_SEEN_MAX ? HTTP_DIGEST_SPENT : HTTP_DIGEST_FRESH;
}

void http_digest_seen_clear(HTTP_DIGEST_SEEN *seen)
{
    memset(seen->slot, 0, sizeof(seen->slot));
    seen->count = 0;
}

/* Nonces ---------------------------------------------------------------- */

// A nonce: the period (8 digits), the random part (16) and the MAC (16),
// upper-case hexadecimal.
#define NONCE_HEAD_LEN 24

static void nonce_mac(const HTTP_DIGEST_NONCES *n, const char *head, char *out)
{
    static const char hex[] = "0123456789ABCDEF";
    unsigned char mac[SHA256_DIGEST_LEN];
    hmac_sha256(n->key, (uint32_t)sizeof(n->key), head, NONCE_HEAD_LEN, mac);
    for (int i = 0; i < 8; i++) {
        out[2 * i] = hex[mac[i] >> 4];
        out[2 * i + 1] = hex[mac[i] & 15];
    }
    out[16] = '\0';
}

// Brings the periods up to now; the tables of periods that ended are
// cleared for the periods that follow them.
static int nonce_periods(HTTP_DIGEST_NONCES *n, uint32_t now)
{
    if (!n->ready) {
        uint32_t origin;
        if (RAND_bytes(n->key, sizeof(n->key)) != 1 ||
            RAND_bytes((unsigned char *)&origin, sizeof(origin)) != 1)
            return 0;
        // A random origin: nonces of an earlier run of the server (another
        // key) are not even near the current period numbers.
        n->period = origin;
        n->period_start = now;
        if (!n->period_len)
            n->period_len = HTTP_NONCE_PERIOD;
        http_digest_seen_clear(&n->seen[0]);
        http_digest_seen_clear(&n->seen[1]);
        n->ready = 1;
        return 1;
    }
    if ((int32_t)(now - n->period_start) < 0)
        return 1;
    uint32_t steps = (now - n->period_start) / n->period_len;
    if (steps == 0)
        return 1;
    if (steps >= 2) {
        http_digest_seen_clear(&n->seen[0]);
        http_digest_seen_clear(&n->seen[1]);
    } else {
        http_digest_seen_clear(&n->seen[(n->period + 1) & 1]);
    }
    n->period += steps;
    n->period_start += steps * n->period_len;
    return 1;
}

// Ends the period p at once (its memory is full): the nonces made in it
// become stale, and with them every answer it remembered.
static void nonce_retire(HTTP_DIGEST_NONCES *n, uint32_t p, uint32_t now)
{
    if (p == n->period) {
        http_digest_seen_clear(&n->seen[0]);
        http_digest_seen_clear(&n->seen[1]);
        n->period += 2;
    } else {
        http_digest_seen_clear(&n->seen[p & 1]);
        n->period += 1;
    }
    n->period_start = now;
}

int http_nonce_make(HTTP_DIGEST_NONCES *n, char *nonce, int size, uint32_t now)
{
    unsigned char r[8];
    if (size < HTTP_NONCE_LEN + 1 || !nonce_periods(n, now) || RAND_bytes(r, sizeof(r)) != 1)
        return 0;
    snprintf(nonce, (size_t)size, "%08X", n->period);
    for (int i = 0; i < 8; i++)
        snprintf(nonce + 8 + 2 * i, 3, "%02X", r[i]);
    nonce_mac(n, nonce, nonce + NONCE_HEAD_LEN);
    return 1;
}

// The period a nonce of ours was made in; 0 when it is not one of ours.
static int nonce_period_of(const HTTP_DIGEST_NONCES *n, const char *nonce, uint32_t *p)
{
    if (strlen(nonce) != HTTP_NONCE_LEN || !http_all_hex(nonce))
        return 0;
    char mac[17];
    nonce_mac(n, nonce, mac);
    if (strncasecmp(mac, nonce + NONCE_HEAD_LEN, 16) != 0)
        return 0;
    char head[9];
    memcpy(head, nonce, 8);
    head[8] = '\0';
    *p = (uint32_t)strtoul(head, nullptr, 16);
    return 1;
}

int http_nonce_check(HTTP_DIGEST_NONCES *n, HTTP_AUTH_INFO *rx, const char *realm, const char *method,
                     const char *password, uint32_t now)
{
    HTTP_AUTH_INFO srv{};
    str_copy(srv.auth_realm, realm);
    str_copy(srv.auth_nonce, rx->auth_nonce);
    if (!http_auth_digest_check(rx, &srv, method, password))
        return HTTP_NONCE_BAD;
    // The response is right: from here on the client knows the password, or
    // sends again what it once sent.
    uint32_t p = 0;
    if (!nonce_periods(n, now) || !nonce_period_of(n, rx->auth_nonce, &p) ||
        (p != n->period && p != n->period - 1))
        return HTTP_NONCE_STALE;
    HTTP_DIGEST_SEEN *seen = &n->seen[p & 1];
    if (seen->count >= HTTP_DIGEST_SEEN_MAX) {   // cannot remember it: not taken
        nonce_retire(n, p, now);
        return HTTP_NONCE_STALE;
    }
    int r = http_digest_seen_add(seen, rx);
    if (r == HTTP_DIGEST_REPEAT) {
        log_fn_limited(LOG_LVL_WARN, "digest answer of %s to %s repeated\r\n", rx->auth_name,
                       rx->auth_qop[0] ? "its nonce and nc" : "a spent nonce");
        return HTTP_NONCE_STALE;
    }
    if (r == HTTP_DIGEST_SPENT)
        nonce_retire(n, p, now);
    return HTTP_NONCE_OK;
}

void http_nonce_reset(HTTP_DIGEST_NONCES *n)
{
    n->ready = 0;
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
