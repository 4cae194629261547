// SRTP sessions of the tracks and the client's a=crypto and a=fmtp lines.

#include "streaming/rtsp/rtsp_srtp.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/base64.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "streaming/rtsp/rtsp_session.h"

// The suites of RFC 4568 and their DTLS-SRTP spellings; the same policy
// protects RTP and RTCP.
static const struct {
    const char *name;
    const char *alias;
    void (*set)(srtp_crypto_policy_t *);
    int key_len;                    // master key + salt
} k_suites[] = {
    {"AES_CM_128_HMAC_SHA1_80", "SRTP_AES128_CM_HMAC_SHA1_80", srtp_crypto_policy_set_rtp_default,
     SRTP_AES_ICM_128_KEY_LEN_WSALT},
    {"AES_CM_128_HMAC_SHA1_32", "SRTP_AES128_CM_HMAC_SHA1_32", srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32,
     SRTP_AES_ICM_128_KEY_LEN_WSALT},
    {"AES_CM_256_HMAC_SHA1_80", "SRTP_AES256_CM_HMAC_SHA1_80", srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80,
     SRTP_AES_ICM_256_KEY_LEN_WSALT},
    {"AES_CM_256_HMAC_SHA1_32", "SRTP_AES256_CM_HMAC_SHA1_32", srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32,
     SRTP_AES_ICM_256_KEY_LEN_WSALT},
    {"AES_CM_192_HMAC_SHA1_80", "SRTP_AES192_CM_HMAC_SHA1_80", srtp_crypto_policy_set_aes_cm_192_hmac_sha1_80,
     SRTP_AES_ICM_192_KEY_LEN_WSALT},
    {"AES_CM_192_HMAC_SHA1_32", "SRTP_AES192_CM_HMAC_SHA1_32", srtp_crypto_policy_set_aes_cm_192_hmac_sha1_32,
     SRTP_AES_ICM_192_KEY_LEN_WSALT},
};

static_assert(RSUA_SRTP_KEY_LEN == SRTP_AES_ICM_128_KEY_LEN_WSALT, "the offered suite's key and salt");
static_assert(sizeof(RSUA_TRACK::srtp_key) >= SRTP_AES_ICM_256_KEY_LEN_WSALT, "room for every suite's key");

static int suite_index(const char *suite)
{
    for (size_t i = 0; i < sizeof(k_suites) / sizeof(k_suites[0]); i++)
        if (strcasecmp(suite, k_suites[i].name) == 0 || strcasecmp(suite, k_suites[i].alias) == 0)
            return (int)i;
    return -1;
}

int rsua_srtp_key_len(const char *suite)
{
    int i = suite ? suite_index(suite) : -1;
    return i < 0 ? 0 : k_suites[i].key_len;
}

void rsua_free_srtp(RSUA_TRACK *t)
{
    if (t->rtp.srtp)
        srtp_dealloc(t->rtp.srtp);
    t->rtp.srtp = nullptr;
}

namespace {

std::mutex g_srtp_lock;
bool g_srtp_tried = false;     // under g_srtp_lock
bool g_srtp_started = false;   // under g_srtp_lock: this server started libsrtp

// libsrtp refuses a second start; one made elsewhere (the relays' client)
// serves as well, and srtp_create says whether there is one.
void srtp_start()
{
    std::lock_guard<std::mutex> lock(g_srtp_lock);
    if (g_srtp_tried)
        return;
    g_srtp_tried = true;
    g_srtp_started = srtp_init() == srtp_err_status_ok;
}

} // namespace

void rsua_srtp_shutdown()
{
    std::lock_guard<std::mutex> lock(g_srtp_lock);
    if (g_srtp_started)
        srtp_shutdown();
    g_srtp_started = false;
    g_srtp_tried = false;
}

int rsua_create_srtp(RSUA *p_rua, int track, int inbound)
{
    RSUA_TRACK *t = &p_rua->track[track];
    rsua_free_srtp(t);
    int i = suite_index(t->crypto_suite);
    if (i < 0) {
        log_print(LOG_LVL_ERROR, "unsupport crypto suite : %s\r\n", t->crypto_suite);
        return 0;
    }
    memset(&t->srtp_policy, 0, sizeof(t->srtp_policy));
    k_suites[i].set(&t->srtp_policy.rtp);
    k_suites[i].set(&t->srtp_policy.rtcp);
    t->srtp_policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
    t->srtp_policy.key = t->srtp_key;
    t->srtp_policy.next = nullptr;
    srtp_start();
    if (srtp_create(&t->rtp.srtp, &t->srtp_policy) != srtp_err_status_ok) {
        t->rtp.srtp = nullptr;
        log_print(LOG_LVL_ERROR, inbound ? "Error creating inbound SRTP session\r\n" : "Error creating SRTP session\r\n");
        return 0;
    }
    return 1;
}

int rsua_create_outbound_srtp(RSUA *p_rua, int track)
{
    RSUA_TRACK *t = &p_rua->track[track];
    rsua_free_srtp(t);
    str_copy(t->crypto_suite, RSUA_SRTP_SUITE);
    // Anyone who could guess the key could read the stream: only the OS
    // random source will do, and without it there is no SRTP.
    if (RAND_bytes(t->srtp_key, RSUA_SRTP_KEY_LEN) != 1) {
        OPENSSL_cleanse(t->srtp_key, sizeof(t->srtp_key));
        t->crypto_suite[0] = '\0';     // nothing to announce
        log_fn(LOG_LVL_ERROR, "no random key\r\n");
        return 0;
    }
    t->crypto_seen = 0;
    return rsua_create_srtp(p_rua, track, track == RSUA_TRACK_BACKCHANNEL);
}

int rsua_create_inbound_srtp(RSUA *p_rua, int track)
{
    return rsua_create_srtp(p_rua, track, 1);
}

int rsua_srtp_crypto_attr(const RSUA_TRACK *t, char *buf, int size)
{
    int key_len = rsua_srtp_key_len(t->crypto_suite);
    char key[80];
    if (!key_len || !base64_encode(t->srtp_key, key_len, key, sizeof(key)))
        return 0;
    int n = snprintf(buf, (size_t)size, "1 %s inline:%s", t->crypto_suite, key);
    OPENSSL_cleanse(key, sizeof(key));
    return n > 0 && n < size;
}

int rsua_srtp_suite_policy(const char *suite, srtp_crypto_policy_t *policy)
{
    int i = suite ? suite_index(suite) : -1;
    if (i < 0)
        return 0;
    k_suites[i].set(policy);
    return k_suites[i].key_len;
}

int rsua_parse_crypto_line(const char *p, char *suite, int suite_size, uint8_t *key, int key_size)
{
    while (*p == ' ')
        p++;
    if (!isdigit((unsigned char)*p))
        return 0;
    while (isdigit((unsigned char)*p))
        p++;
    while (*p == ' ' || *p == '\t')
        p++;
    size_t n = strcspn(p, " \t\r\n");
    if (n == 0 || n >= 40 || (int)n >= suite_size)
        return 0;
    char name[40];
    str_copy_n(name, p, n);
    p += n;
    while (*p == ' ' || *p == '\t')
        p++;
    if (strncasecmp(p, "inline:", 7) != 0)
        return 0;
    p += 7;
    int want = rsua_srtp_key_len(name);
    if (!want) {
        log_print(LOG_LVL_ERROR, "unsupport crypto suite : %s\r\n", name);
        return 0;
    }
    // The key text ends at the lifetime/MKI separator or a blank. Its
    // decoding must be exactly the suite's key and salt: a shorter key
    // would leave stale bytes in the master key, a longer one is not
    // this suite's.
    n = strcspn(p, "| \t\r\n;");
    uint8_t got_key[103];
    int got = (n == 0 || n > 99) ? -1 : base64_decode(p, (int)n, got_key, sizeof(got_key));
    if (got != want || got > key_size) {
        OPENSSL_cleanse(got_key, sizeof(got_key));
        log_fn(LOG_LVL_ERROR, "key of %d bytes for %s\r\n", got, name);
        return 0;
    }
    str_copy(suite, (size_t)suite_size, name);
    memcpy(key, got_key, (size_t)got);
    OPENSSL_cleanse(got_key, sizeof(got_key));
    return got;
}

int rtsp_get_sdp_crypto(RSUA *p_rua, int track)
{
    RSUA_TRACK *t = &p_rua->track[track];
    for (const auto &line : t->sdp) {
        if (strncasecmp(line, "a=crypto", 8) != 0)
            continue;
        const char *p = line + 8;
        while (*p == ' ')
            p++;
        if (*p != ':')
            continue;
        if (rsua_parse_crypto_line(p + 1, t->crypto_suite, sizeof(t->crypto_suite), t->srtp_key,
                                   sizeof(t->srtp_key)) <= 0)
            return 0;
        t->crypto_seen = 1;
        return 1;
    }
    return t->crypto_seen;
}

int rsua_srtp_unprotect(RSUA *p_rua, int track, uint8_t *pkt, int *len, int rtcp)
{
    if (track < 0 || track >= RSUA_TRACK_NUM)
        return 0;
    srtp_t s = p_rua->track[track].rtp.srtp;
    if (!s)
        return 0;
    srtp_err_status_t e = rtcp ? srtp_unprotect_rtcp(s, pkt, len) : srtp_unprotect(s, pkt, len);
    return e == srtp_err_status_ok;
}

int rsua_srtp_interleaved_rx(RSUA *p_rua, uint8_t *pkt, int *len)
{
    if (*len < 4)
        return 0;
    const unsigned ch = pkt[1];
    for (int i = 0; i < RSUA_TRACK_NUM; i++) {
        RSUA_TRACK *t = &p_rua->track[i];
        if (!t->setup)
            continue;
        if (ch == t->rtp.interleaved + 1u)
            return 0;       // the client's RTCP is not read
        if (ch != t->rtp.interleaved)
            continue;
        // A track without a session (its key was refused) is not read in
        // the clear while the session uses SRTP.
        if (!t->rtp.srtp)
            return (p_rua->flags & RSUA_F_SRTP) ? 0 : 1;
        int plen = *len - 4;
        if (!rsua_srtp_unprotect(p_rua, i, pkt + 4, &plen, 0))
            return 0;
        pkt[2] = (uint8_t)(plen >> 8);
        pkt[3] = (uint8_t)plen;
        *len = plen + 4;
        return 1;
    }
    return 1;
}

// ---- a=fmtp of a client's SDP ------------------------------------------------------------

// The payload type of the first "a=rtpmap:" line whose encoding begins
// with `encoding`, or -1.
static int rtpmap_pt(const RSUA_TRACK *t, const char *encoding)
{
    for (const auto &line : t->sdp) {
        if (strncasecmp(line, "a=rtpmap:", 9) != 0)
            continue;
        const char *p = line + 9;
        char *end = nullptr;
        long pt = strtol(p, &end, 10);
        if (end == p || pt < 0 || pt > 127)
            continue;
        while (*end == ' ' || *end == '\t')
            end++;
        if (strncasecmp(end, encoding, strlen(encoding)) == 0)
            return (int)pt;
    }
    return -1;
}

static int track_fmtp(const RSUA_TRACK *t, const char *encoding, char *params, int size)
{
    if (size <= 0)
        return 0;
    params[0] = '\0';
    int pt = rtpmap_pt(t, encoding);
    if (pt < 1)
        return 0;
    char head[24];
    int hn = snprintf(head, sizeof(head), "a=fmtp:%d", pt);
    for (const auto &line : t->sdp) {
        // "a=fmtp:9" must not take the line of type 96: the number ends at a blank.
        if (strncasecmp(line, head, (size_t)hn) != 0 || (line[hn] != ' ' && line[hn] != '\t'))
            continue;
        const char *p = line + hn;
        while (*p == ' ' || *p == '\t')
            p++;
        str_copy(params, (size_t)size, p);
        break;
    }
    return 1;
}

int rtsp_get_sdp_fmtp(RSUA *p_rua, const char *encoding, char *params, int size)
{
    return track_fmtp(&p_rua->track[RSUA_TRACK_VIDEO], encoding, params, size);
}

int rtsp_get_mpeg4_generic_fmtp(RSUA *p_rua, char *params, int size)
{
    return track_fmtp(&p_rua->track[RSUA_TRACK_AUDIO], "MPEG4-GENERIC", params, size);
}
