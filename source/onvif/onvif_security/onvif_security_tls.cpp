// The HTTPS server's certificate and TLS versions from the key store.
//
// The receive threads accept connections with the server's context at any
// moment, so a context is never changed after the server got it: every
// change (a new certificate, new versions) builds a whole new context, with
// the stored versions applied, and swaps it in under the lock the accept
// path holds (http_srv_swap_tls_ctx). Connections accepted before keep a
// reference to the old context, which goes when the last of them ends.
// The same is done at start, once the server holds the certificate files
// of the configuration and before it accepts a connection: the current
// certification path and the stored versions are put in force, so they
// survive a restart.

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>

#include <cstring>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/onvif_security/onvif_security.h"
#include "onvif/onvif_security/onvif_security_util.h"

namespace {

// Set once the HTTPS server has started; never cleared while the device runs.
bool g_https_started = false;

onvif_security_cfg &sec() { return g_onvif_cfg.security; }

const struct {
    const char *word;
    uint64_t    disable;
} k_versions[] = {
    {"1.0", SSL_OP_NO_TLSv1},
    {"1.1", SSL_OP_NO_TLSv1_1},
    {"1.2", SSL_OP_NO_TLSv1_2},
    {"1.3", SSL_OP_NO_TLSv1_3},
};
const uint64_t k_all_disabled = SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3;

// 1 when word is one of the blank-separated versions the device announces.
bool announced(const char *word)
{
    const char *list = g_onvif_cfg.model.capabilities.security.TLSServerSupported;
    size_t n = strlen(word);
    for (const char *p = list; *p;) {
        while (*p == ' ')
            p++;
        size_t len = strcspn(p, " ");
        if (len == n && len && strncasecmp(p, word, n) == 0)
            return true;
        p += len;
    }
    return false;
}

// The options that disable what the stored list leaves out. A list that
// enables no announced version (empty, or written by an older device)
// leaves the library's defaults: false.
bool disabled_versions(uint64_t *out)
{
    uint64_t disabled = k_all_disabled;
    bool any = false;
    for (const auto &entry : sec().tlsversion) {
        if (!entry[0])
            break;
        for (const auto &v : k_versions)
            if (strcasecmp(entry, v.word) == 0 && announced(v.word)) {
                disabled &= ~v.disable;
                any = true;
            }
    }
    *out = disabled;
    return any;
}

void apply_versions(SSL_CTX *ctx)
{
    uint64_t disabled;
    if (!disabled_versions(&disabled))
        return;
    SSL_CTX_clear_options(ctx, k_all_disabled);
    SSL_CTX_set_options(ctx, disabled);
}

// A new context serving cert with key (and the chain), the stored versions
// applied; null when the library refuses them (e.g. a key too small for
// the system's security level).
SSL_CTX *build_ctx(X509 *cert, EVP_PKEY *key, STACK_OF(X509) *chain)
{
    ssl_ctx_ptr ctx(http_srv_new_tls_ctx());
    if (!ctx)
        return nullptr;
    if (SSL_CTX_use_certificate(ctx.get(), cert) != 1) {
        log_fn(LOG_LVL_ERROR, "SSL_CTX_use_certificate failed, %s\r\n", onvif_ssl_reason());
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey(ctx.get(), key) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1) {
        log_fn(LOG_LVL_ERROR, "SSL_CTX_use_PrivateKey failed, %s\r\n", onvif_ssl_reason());
        return nullptr;
    }
    if (chain && SSL_CTX_set1_chain(ctx.get(), chain) != 1) {
        log_fn(LOG_LVL_ERROR, "SSL_CTX_set1_chain failed, %s\r\n", onvif_ssl_reason());
        return nullptr;
    }
    apply_versions(ctx.get());
    return ctx.release();
}

// A context for the first certificate of a path and its key entry.
SSL_CTX *ctx_for_path(const onvif_CertificationPath *path)
{
    if (!path || path->sizeCertificateID < 1)
        return nullptr;
    onvif_CertificateNode *c = onvif_find_Certificate(path->CertificateID[0]);
    x509_ptr cert(onvif_cert_of(c));
    onvif_KeyNode *k = c ? onvif_find_Key(c->Certificate.KeyID) : nullptr;
    if (!cert || !k || !k->privatekey)
        return nullptr;
    evp_pkey_ptr key(onvif_get_evp_pkey(k->publickey, k->privatekey));
    return key ? build_ctx(cert.get(), key.get(), nullptr) : nullptr;
}

// The server's current certificate again, with the stored versions.
int reapply_versions(HTTP_SRV *srv)
{
    ssl_ctx_ptr cur(srv ? http_srv_tls_ctx_ref(srv) : nullptr);
    if (!cur)
        return 0;
    X509 *cert = SSL_CTX_get0_certificate(cur.get());
    EVP_PKEY *key = SSL_CTX_get0_privatekey(cur.get());
    STACK_OF(X509) *chain = nullptr;
    SSL_CTX_get0_chain_certs(cur.get(), &chain);
    SSL_CTX *ctx = cert && key ? build_ctx(cert, key, chain) : nullptr;
    return ctx ? http_srv_swap_tls_ctx(srv, ctx) : 0;
}

} // namespace

int onvif_tas_load_server_certificate(const onvif_CertificationPath *path)
{
    SSL_CTX *ctx = ctx_for_path(path);
    if (!ctx)
        return 0;
    HTTP_SRV *srv = g_onvif_rt.https_srv;
    if (!srv) {
        SSL_CTX_free(ctx);
        return 0;
    }
    return http_srv_swap_tls_ctx(srv, ctx);
}

void onvif_tls_https_started(HTTP_SRV *srv)
{
    g_https_started = true;
    if (sec().curcertpathid[0]) {
        onvif_CertificationPathNode *p = onvif_find_CertificationPath(sec().curcertpathid);
        SSL_CTX *ctx = p ? ctx_for_path(&p->CertificationPath) : nullptr;
        if (ctx && http_srv_swap_tls_ctx(srv, ctx))
            return;
        log_fn(LOG_LVL_ERROR, "certification path %s cannot be used, serving the certificate files\r\n", sec().curcertpathid);
        sec().curcertpathid[0] = '\0';
    }
    uint64_t disabled;
    if (disabled_versions(&disabled))
        reapply_versions(srv);
}

void onvif_tls_reset()
{
    g_https_started = false;
}

/* Server certificate assignments ---------------------------------------- */

int onvif_tas_AddServerCertificateAssignment(const char *path_id)
{
    onvif_CertificationPathNode *p = onvif_find_CertificationPath(path_id);
    if (!p)
        return ONVIF_ERR_CertificationPathID;
    char *slot = nullptr;
    for (auto &s : sec().certpathid)
        if (!s[0]) {
            slot = s;
            break;
        }
    if (!slot)
        return ONVIF_ERR_MaxTLSCertificationPaths;
    str_copy(slot, ONVIF_SECURITY_ID_LEN, p->CertificationPathID);
    if (sec().curcertpathid[0])
        return 0;
    if (!onvif_tas_load_server_certificate(&p->CertificationPath))
        return ONVIF_ERR_Action;
    str_copy(sec().curcertpathid, p->CertificationPathID);
    return 0;
}

int onvif_tas_RemoveServerCertificateAssignment(const char *path_id)
{
    onvif_CertificationPathNode *p = onvif_find_CertificationPath(path_id);
    if (!p)
        return ONVIF_ERR_OldCertificationPathID;
    bool current = strcmp(sec().curcertpathid, p->CertificationPathID) == 0;
    if (g_https_started && current)
        return ONVIF_ERR_ReferenceExists;
    char *slot = nullptr;
    for (auto &s : sec().certpathid)
        if (strcmp(s, p->CertificationPathID) == 0) {
            slot = s;
            break;
        }
    if (!slot)
        return ONVIF_ERR_OldCertificationPathID;
    slot[0] = '\0';
    if (current)
        sec().curcertpathid[0] = '\0';
    return 0;
}

int onvif_tas_ReplaceServerCertificateAssignment(const char *old_id, const char *new_id)
{
    onvif_CertificationPathNode *p = onvif_find_CertificationPath(new_id);
    if (!p)
        return ONVIF_ERR_NewCertificationPathID;
    char *slot = nullptr;
    for (auto &s : sec().certpathid)
        if (old_id && old_id[0] && strcmp(s, old_id) == 0) {
            slot = s;
            break;
        }
    if (!slot)
        return ONVIF_ERR_OldCertificationPathID;
    str_copy(slot, ONVIF_SECURITY_ID_LEN, p->CertificationPathID);
    if (strcmp(sec().curcertpathid, old_id) == 0) {
        if (!onvif_tas_load_server_certificate(&p->CertificationPath))
            return ONVIF_ERR_Action;
        str_copy(sec().curcertpathid, p->CertificationPathID);
    }
    return 0;
}

/* TLS versions ---------------------------------------------------------- */

int onvif_tas_SetEnabledTLSVersions(const char *versions)
{
    if (!versions || !versions[0])
        return ONVIF_ERR_EmptyList;
    if (!g_onvif_cfg.model.capabilities.security.TLSServerSupported[0])
        return ONVIF_ERR_TLSVersion;
    // The whole list is checked before the stored one is replaced.
    char list[4][8] = {};
    int count = 0;
    for (const char *p = versions;;) {
        size_t len = strcspn(p, " ");
        char word[8];
        str_copy_n(word, p, len);
        if (!len || !announced(word))
            return ONVIF_ERR_TLSVersion;
        bool seen = false;
        for (int i = 0; i < count; i++)
            seen = seen || strcasecmp(list[i], word) == 0;
        if (!seen) {
            if (count == 4)
                return ONVIF_ERR_TLSVersion;
            str_copy(list[count++], word);
        }
        if (!p[len])
            break;
        p += len + 1;
    }
    memcpy(sec().tlsversion, list, sizeof(list));
    if (g_onvif_rt.https_srv && !reapply_versions(g_onvif_rt.https_srv))
        log_fn(LOG_LVL_ERROR, "the HTTPS server keeps its versions until the next start\r\n");
    return 0;
}

void onvif_tas_GetEnabledTLSVersions(char *out, int size)
{
    out[0] = '\0';
    size_t used = 0;
    for (const auto &v : sec().tlsversion) {
        if (!v[0])
            break;
        int n = snprintf(out + used, (size_t)size - used, "%s%s", used ? " " : "", v);
        if (n < 0 || used + (size_t)n >= (size_t)size)
            break;
        used += (size_t)n;
    }
}
