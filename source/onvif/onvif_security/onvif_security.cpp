// The key store's back-ends: RSA key pairs (generated or uploaded as
// PKCS#8 or inside PKCS#12), self-signed certificates, PKCS#10 requests,
// certificate uploads, certification paths and passphrases.
//
// Keys are kept as PEM texts: the public key as SubjectPublicKeyInfo, the
// private key in the PKCS#1 form (the traditional PEM writer, the only
// writer of that form). Every check of an operation precedes its change; an
// operation that fails after appending entries removes them again.

#include "onvif/onvif_security/onvif_security.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "foundation/base64.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "onvif/core/onvif_event.h"
#include "onvif/core/onvif_lists.h"
#include "onvif/core/onvif_subscription.h"
#include "onvif/onvif_security/onvif_security_util.h"

/* Helpers ---------------------------------------------------------------- */

const char *onvif_ssl_reason()
{
    // ERR_get_error takes the oldest entry of OpenSSL's error queue. The rest is cleared
    // afterwards, so a later message cannot report a leftover of this failure.
    unsigned long e = ERR_get_error();
    const char *r = e ? ERR_reason_error_string(e) : nullptr;
    ERR_clear_error();
    // An empty queue, or a code without a reason string, gives "unknown", so log calls can pass
    // the result to %s without testing it.
    return r ? r : "unknown";
}

void onvif_wipe(void *p, size_t len)
{
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not
    // read again.
    OPENSSL_cleanse(p, len);
}

void onvif_wipe_text(onvif_heap_text *t)
{
    // The wipe has to come before the free. It covers len bytes, so len must match the text the
    // struct holds.
    if (t->text)
        OPENSSL_cleanse(t->text, (size_t)t->len);
    onvif_free_heap_text(t);
}

namespace {

// Returns a reference into the live configuration, so the adders below compare against the current
// limits.
onvif_SecurityCapabilities &caps() { return g_onvif_cfg.model.capabilities.security; }

// The PEM text of a memory BIO in a new NUL-terminated allocation.
char *bio_text(BIO *bio, int *len)
{
    char *data = nullptr;
    // data points into the BIO's own buffer, which is not terminated and disappears with the BIO,
    // hence the copy. A count of zero or less is treated as failure.
    long n = BIO_get_mem_data(bio, &data);
    if (n <= 0)
        return nullptr;
    char *out = (char *)malloc((size_t)n + 1);
    if (!out)
        return nullptr;
    memcpy(out, data, (size_t)n);
    // The terminator goes to index n and is not counted in the reported length: a text of 5
    // characters takes 6 bytes and reports 5.
    out[n] = '\0';
    *len = (int)n;
    return out;
}

// Private key texts are wiped before their memory goes back.
void free_secret(char *text, int len)
{
    if (text)
        OPENSSL_cleanse(text, (size_t)len);
    free(text);
}

// The node must already be off the list, as drop_key arranges. Only the private text goes through
// free_secret, because a public key needs no wiping.
void free_key_node(onvif_KeyNode *k)
{
    free(k->publickey);
    free_secret(k->privatekey, k->privatekey_len);
    free(k);
}

void free_cert_node(onvif_CertificateNode *c)
{
    onvif_free_heap_text(&c->Certificate.CertificateContent);
    free(c);
}

// Unlinks node from the list at *head (nodes begin with their next link).
template <typename T>
void unlink_node(T **head, T *node)
{
    // pp points at the link that leads to the current node, so the head needs no special case.
    // Removing B from A, B, C stops with pp at A's next link, which is then set to C. A node that
    // is not in the list changes nothing.
    for (T **pp = head; *pp; pp = &(*pp)->next)
        if (*pp == node) {
            *pp = node->next;
            node->next = nullptr;
            return;
        }
}

// Null is accepted so that failure paths can pass an entry they may not have made, as store_cert
// does when the key was already stored.
void drop_key(onvif_KeyNode *k)
{
    if (!k)
        return;
    unlink_node(&g_onvif_cfg.Keys, k);
    free_key_node(k);
}

void drop_cert(onvif_CertificateNode *c)
{
    if (!c)
        return;
    // Unlinking comes first; the other order would leave the list pointing at released memory for
    // a moment and read the freed node's link.
    unlink_node(&g_onvif_cfg.Certificates, c);
    free_cert_node(c);
}

// The adders refuse past what the key-store capabilities announce.
onvif_KeyNode *add_key()
{
    // The new entry is already linked into the list when it comes back, so a caller that fails
    // later has to undo it with drop_key. With a maximum of 16, a count of 15 still allows an add
    // and a count of 16 returns null.
    return onvif_list_count(g_onvif_cfg.Keys) < (int)caps().MaximumNumberOfKeys ? onvif_add_Key() : nullptr;
}

onvif_CertificateNode *add_cert()
{
    // Same rule as add_key, with drop_cert as the undo.
    return onvif_list_count(g_onvif_cfg.Certificates) < (int)caps().MaximumNumberOfCertificates
               ? onvif_add_Certificate()
               : nullptr;
}

onvif_CertificationPathNode *add_path()
{
    // When this gives null, the PKCS#12 upload takes back the certificate it has just stored.
    return onvif_list_count(g_onvif_cfg.CertificatePaths) < (int)caps().MaximumNumberOfCertificationPaths
               ? onvif_add_CertificationPath()
               : nullptr;
}

onvif_PassphraseNode *add_passphrase()
{
    // The count is compared before adding, so the list can reach the announced maximum but not
    // pass it.
    return onvif_list_count(g_onvif_cfg.Passphrases) < (int)caps().MaximumNumberOfPassphrases
               ? onvif_add_Passphrase()
               : nullptr;
}

// A null key counts as not RSA. EVP_PKEY_is_a goes by the key type's name, so RSA-PSS keys, which
// are a type of their own in OpenSSL, are refused as well.
bool is_rsa(const EVP_PKEY *k) { return k && EVP_PKEY_is_a(k, "RSA"); }

// Base64 text (len characters) decoded into a new buffer; its length or
// -1 when nothing could be decoded, -2 when no memory.
int decode_b64(const char *text, int len, std::unique_ptr<unsigned char[]> &out)
{
    if (!text || len <= 0)
        return -1;
    // Four characters decode to at most three bytes, with 4 bytes to spare: 100 characters get 75
    // + 4 = 79 bytes. nothrow turns a failed allocation into a null pointer, which is reported as
    // -2.
    out.reset(new (std::nothrow) unsigned char[(size_t)len * 3 / 4 + 4]);
    if (!out)
        return -2;
    int n = base64_decode(text, len, out.get(), len * 3 / 4 + 4);
    // Zero decoded bytes also become -1, so callers see either a positive length or one of the two
    // error codes.
    return n > 0 ? n : -1;
}

// DER bytes as base64 into a new allocation.
char *encode_b64(const unsigned char *der, int len, int *out_len)
{
    if (len <= 0)
        return nullptr;
    // Each started group of 3 bytes becomes 4 characters, and one byte is added for the
    // terminator: 10 bytes make 4 groups, so 17 bytes are allocated.
    int size = (len + 2) / 3 * 4 + 1;
    char *out = (char *)malloc((size_t)size);
    if (!out)
        return nullptr;
    int n = base64_encode(der, len, out, size);
    if (n <= 0) {
        free(out);
        return nullptr;
    }
    // The length is optional; the PKCS#10 operation passes null for it.
    if (out_len)
        *out_len = n;
    return out;
}

} // namespace

// Writes the public key as PEM into entry and returns 1, or returns 0 and leaves the entry as it
// was. find_by_key depends on this form, because stored keys are matched by comparing the whole
// text.
int onvif_save_public_key(EVP_PKEY *key, onvif_KeyNode *entry)
{
    bio_ptr bio(BIO_new(BIO_s_mem()));
    OSSL_ENCODER_CTX *ctx =
        OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", "SubjectPublicKeyInfo", nullptr);
    // A context can exist without holding an encoder that fits the key, so the number of encoders
    // is tested too.
    int ok = bio && ctx && OSSL_ENCODER_CTX_get_num_encoders(ctx) > 0 && OSSL_ENCODER_to_bio(ctx, bio.get());
    OSSL_ENCODER_CTX_free(ctx);
    if (!ok)
        return 0;
    int len = 0;
    char *text = bio_text(bio.get(), &len);
    if (!text)
        return 0;
    // The old text is released only now that its replacement exists.
    free(entry->publickey);
    entry->publickey = text;
    entry->publickey_len = len;
    return 1;
}

int onvif_save_private_key(EVP_PKEY *key, onvif_KeyNode *entry)
{
    // This kind of BIO keeps its buffer in OpenSSL's secure heap where one is set up. The copy
    // made by bio_text is ordinary malloc memory, which is why free_secret wipes it later.
    bio_ptr bio(BIO_new(BIO_s_secmem()));
    // The null cipher and passphrase arguments write the key unencrypted. Other key types are
    // turned away first, as PKCS#1 is a form for RSA keys.
    if (!bio || !is_rsa(key) ||
        !PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
        return 0;
    int len = 0;
    char *text = bio_text(bio.get(), &len);
    if (!text)
        return 0;
    // The previous text is wiped by its own length, so this must run before privatekey_len is
    // overwritten.
    free_secret(entry->privatekey, entry->privatekey_len);
    entry->privatekey = text;
    entry->privatekey_len = len;
    return 1;
}

// Reads an RSA key from PEM text: the public key (SubjectPublicKeyInfo) or
// the key pair (PKCS#1).
int onvif_load_pem_rsa_key(const char *pem, EVP_PKEY **key, bool priv)
{
    if (!pem || !pem[0])
        return 0;
    // The key is decoded into a local variable, so the caller's key is not touched until decoding
    // has succeeded.
    EVP_PKEY *k = nullptr;
    // For an RSA key pair, "type-specific" is OpenSSL's name for the PKCS#1 structure. The
    // selection asks for either the full pair or the public half.
    OSSL_DECODER_CTX *ctx = OSSL_DECODER_CTX_new_for_pkey(&k, "PEM", priv ? "type-specific" : "SubjectPublicKeyInfo",
                                                          "RSA", priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                                                          nullptr, nullptr);
    const unsigned char *data = (const unsigned char *)pem;
    size_t len = strlen(pem);
    // The decoder advances data and lowers len, which is why it gets local variables and not pem
    // itself.
    int ok = ctx && OSSL_DECODER_from_data(ctx, &data, &len) && k;
    OSSL_DECODER_CTX_free(ctx);
    if (!ok) {
        EVP_PKEY_free(k);
        return 0;
    }
    // On entry *key must be null or a key the caller owns, because a successful load frees and
    // replaces it.
    EVP_PKEY_free(*key);
    *key = k;
    return 1;
}

EVP_PKEY *onvif_get_evp_pkey(const char *pub_pem, const char *priv_pem)
{
    EVP_PKEY *k = nullptr;
    // The public text is mandatory. If a private text is given, the second load frees the
    // public-only key and puts the pair in its place, and if that load fails the whole call does.
    // Without a private text the caller gets a key that can verify but not sign. The caller owns
    // the result.
    if (!onvif_load_pem_rsa_key(pub_pem, &k, false) ||
        (priv_pem && priv_pem[0] && !onvif_load_pem_rsa_key(priv_pem, &k, true))) {
        EVP_PKEY_free(k);
        return nullptr;
    }
    return k;
}

// The digest of a dotted OID: a digest's own or the one a signature
// algorithm implies (1.2.840.113549.1.1.11: SHA-256). Names are refused,
// and so are signature algorithms of other key types than RSA.
EVP_MD *onvif_get_evp_md_from_oid(const char *oid)
{
    if (!oid || !oid[0])
        return nullptr;
    // The second argument, 1, accepts the dotted form only, which keeps out names such as SHA256.
    ASN1_OBJECT *obj = OBJ_txt2obj(oid, 1);
    if (!obj)
        return nullptr;
    int nid = OBJ_obj2nid(obj);
    ASN1_OBJECT_free(obj);
    // md_nid starts as the OID's own number, so a plain digest OID, for which OBJ_find_sigid_algs
    // finds no entry, passes through unchanged. For sha256WithRSAEncryption the call sets md_nid
    // to SHA-256 and pk_nid to rsaEncryption. For an ECDSA algorithm pk_nid differs and the OID is
    // refused.
    int md_nid = nid, pk_nid = NID_undef;
    if (OBJ_find_sigid_algs(nid, &md_nid, &pk_nid) && pk_nid != NID_rsaEncryption)
        return nullptr;
    // OBJ_obj2nid gives NID_undef for an OID that OpenSSL does not know.
    if (md_nid == NID_undef)
        return nullptr;
    // A known OID that is not a digest fails here and yields null. The error queue is cleared so
    // that this does not show up in a later log message. The caller frees the digest.
    EVP_MD *md = EVP_MD_fetch(nullptr, OBJ_nid2sn(md_nid), nullptr);
    ERR_clear_error();
    return md;
}

int onvif_set_subject(const onvif_DistinguishedName *dn, X509_NAME *name)
{
    // Only the first value of each attribute is used. The rows give the order of the entries in
    // the finished name, so moving one changes the encoded subject.
    const struct {
        const char *field;
        int count;
        const char *first;
    } attrs[] = {
        {"countryName", dn->sizeCountry, dn->Country[0]},
        {"organizationName", dn->sizeOrganization, dn->Organization[0]},
        {"organizationalUnitName", dn->sizeOrganizationalUnit, dn->OrganizationalUnit[0]},
        {"dnQualifier", dn->sizeDistinguishedNameQualifier, dn->DistinguishedNameQualifier[0]},
        {"stateOrProvinceName", dn->sizeStateOrProvinceName, dn->StateOrProvinceName[0]},
        {"commonName", dn->sizeCommonName, dn->CommonName[0]},
        {"serialNumber", dn->sizeSerialNumber, dn->SerialNumber[0]},
        {"localityName", dn->sizeLocality, dn->Locality[0]},
        {"title", dn->sizeTitle, dn->Title[0]},
        {"surname", dn->sizeSurname, dn->Surname[0]},
        {"givenName", dn->sizeGivenName, dn->GivenName[0]},
        {"initials", dn->sizeInitials, dn->Initials[0]},
        {"pseudonym", dn->sizePseudonym, dn->Pseudonym[0]},
        {"generationQualifier", dn->sizeGenerationQualifier, dn->GenerationQualifier[0]},
        {"domainComponent", (dn->flags & 0x1) ? dn->sizeDomainComponent : 0, dn->DomainComponent[0]},
    };
    for (const auto &a : attrs) {
        if (a.count <= 0)
            continue;
        // The first -1 means a terminated string, the second appends at the end, and the 0 starts
        // a new relative name for the entry. OpenSSL checks the length of some attributes: a
        // country of "DE" is accepted, while "DEU" fails and makes the whole function return 0.
        if (!X509_NAME_add_entry_by_txt(name, a.field, MBSTRING_UTF8, (const unsigned char *)a.first, -1, -1, 0))
            return 0;
    }
    return 1;
}

char *onvif_get_x509_base64_buff(X509 *x, int *len)
{
    unsigned char *der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself, so it goes back through OPENSSL_free,
    // whereas the base64 result is malloc memory that belongs to the caller. An n of zero or less
    // skips the encoding.
    int n = i2d_X509(x, &der);
    char *out = n > 0 ? encode_b64(der, n, len) : nullptr;
    OPENSSL_free(der);
    return out;
}

// Reverses onvif_get_x509_base64_buff: the stored base64 becomes DER again and then an X509 the
// caller must free. A null node, empty content and content that does not parse all give null.
X509 *onvif_cert_of(const onvif_CertificateNode *c)
{
    std::unique_ptr<unsigned char[]> der;
    int n = c ? decode_b64(c->Certificate.CertificateContent.text, c->Certificate.CertificateContent.len, der) : -1;
    if (n <= 0)
        return nullptr;
    // d2i_X509 moves the pointer it is given, so it gets a copy, while der keeps the start of the
    // buffer for freeing.
    const unsigned char *p = der.get();
    return d2i_X509(nullptr, &p, n);
}

ASN1_TIME *onvif_get_asn1_time(int64_t secs)
{
    // ASN1_TIME_set chooses UTCTime for the years 1950 to 2049 and GeneralizedTime for others. The
    // caller frees the result.
    return ASN1_TIME_set(nullptr, (time_t)secs);
}

// Builds and signs a certification request and returns its DER as base64, without PEM header
// lines, in malloc memory the caller frees. A failing step is logged and gives null. len may be
// null.
char *onvif_create_pkcs10_der(X509_NAME *name, EVP_PKEY *key, const EVP_MD *md, int *len)
{
    x509_req_ptr req(X509_REQ_new());
    if (!req) {
        log_fn(LOG_LVL_ERROR, "Error creating X509_REQ object, %s\r\n", onvif_ssl_reason());
        return nullptr;
    }
    // PKCS#10 encodes its version 1 as the number 0.
    if (!X509_REQ_set_version(req.get(), 0)) {
        log_fn(LOG_LVL_ERROR, "Error setting version, %s\r\n", onvif_ssl_reason());
        return nullptr;
    }
    if (!X509_REQ_set_subject_name(req.get(), name)) {
        log_fn(LOG_LVL_ERROR, "Error setting subject name, %s\r\n", onvif_ssl_reason());
        return nullptr;
    }
    if (!X509_REQ_set_pubkey(req.get(), key)) {
        log_fn(LOG_LVL_ERROR, "Error setting public key, %s\r\n", onvif_ssl_reason());
        return nullptr;
    }
    // Signing comes last because the signature covers the version, subject and key set above. The
    // call returns the signature's size, so zero or less means failure.
    if (X509_REQ_sign(req.get(), key, md) <= 0) {
        log_fn(LOG_LVL_ERROR, "Error signing request, %s\r\n", onvif_ssl_reason());
        return nullptr;
    }
    unsigned char *der = nullptr;
    int n = i2d_X509_REQ(req.get(), &der);
    char *out = n > 0 ? encode_b64(der, n, len) : nullptr;
    OPENSSL_free(der);
    if (!out)
        log_fn(LOG_LVL_ERROR, "onvif_get_x509_req_base64_buff failed\r\n");
    return out;
}

namespace {

bool add_ext(X509 *x, int nid, const char *value)
{
    X509V3_CTX v3;
    // x is passed as both issuer and subject, as fits a certificate that signs itself.
    X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_nconf_nid(nullptr, &v3, nid, value);
    // X509_add_ext stores a copy, so ext is freed on success and failure alike. The -1 appends it
    // after the extensions already present.
    bool ok = ext && X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    return ok;
}

// 160 random bits, positive.
bool set_rand_serial(X509 *x)
{
    unsigned char raw[20];
    if (RAND_bytes(raw, sizeof(raw)) != 1)
        return false;
    // A clear top bit makes the DER integer positive without a padding byte, so it stays at 20
    // bytes. A first byte of 0x9A becomes 0x1A here and 0x5A on the next line.
    raw[0] &= 0x7F;
    raw[0] |= 0x40;   // keeps the full length
    BIGNUM *bn = BN_bin2bn(raw, sizeof(raw), nullptr);
    // Writes into the serial number object that x already owns, so nothing has to be attached
    // afterwards.
    bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
    BN_free(bn);
    return ok;
}

} // namespace

// Fills an X509 field by field, signs it with the same key it certifies and returns the DER as
// base64 in malloc memory, with its length in len. Nothing is stored in the key store here; the
// caller does that. A failing step is logged and gives null, and x is released by its smart
// pointer.
char *onvif_create_self_singed_cert(const onvif_CreateSelfSignedCertificate *req, X509_NAME *name, EVP_PKEY *key,
                                    const EVP_MD *md, int *len)
{
    x509_ptr x(X509_new());
    if (!x) {
        log_fn(LOG_LVL_ERROR, "Error creating X509 object, %s\r\n", onvif_ssl_reason());
        return nullptr;
    }
    // Without flag 0x1 the request names no version, and 3 is used.
    int version = (req->flags & 0x1) ? req->X509Version : 3;
    // The encoded version is one less than the named one, so 3 is stored as 2. Values outside 1 to
    // 3 are refused before OpenSSL is asked.
    if (version < 1 || version > 3 || !X509_set_version(x.get(), version - 1)) {
        log_fn(LOG_LVL_ERROR, "Error setting certificate version, %s\r\n", onvif_ssl_reason());
        return nullptr;
    }
    if (!set_rand_serial(x.get())) {
        log_fn(LOG_LVL_ERROR, "onvif_x509_set_rand_sn failed\r\n");
        return nullptr;
    }
    // Each end of the validity is optional by itself: without 0x4 it begins now, and without 0x8
    // it runs to the date that X.509 uses for no defined expiry.
    int64_t before = (req->flags & 0x4) ? req->notValidBefore : (int64_t)time(nullptr);
    int64_t after = (req->flags & 0x8) ? req->notValidAfter : 253402300799LL;   // 9999-12-31 23:59:59
    ASN1_TIME *nb = onvif_get_asn1_time(before), *na = onvif_get_asn1_time(after);
    // The set1 calls copy the times, so nb and na are freed on both outcomes. Freeing a null time
    // is allowed.
    bool times = nb && na && X509_set1_notBefore(x.get(), nb) && X509_set1_notAfter(x.get(), na);
    ASN1_TIME_free(nb);
    ASN1_TIME_free(na);
    if (!times) {
        log_fn(LOG_LVL_ERROR, "Error setting notBefore, %s\r\n", onvif_ssl_reason());
        return nullptr;
    }
    if (!X509_set_pubkey(x.get(), key)) {
        log_fn(LOG_LVL_ERROR, "Error setting public key, %s\r\n", onvif_ssl_reason());
        return nullptr;
    }
    // Using one name for subject and issuer is what makes the certificate self-issued.
    if (!X509_set_subject_name(x.get(), name) || !X509_set_issuer_name(x.get(), name)) {
        log_fn(LOG_LVL_ERROR, "Error setting subject/issuer, %s\r\n", onvif_ssl_reason());
        return nullptr;
    }
    // Extensions exist from version 3 on.
    if (version == 3) {
        if (!add_ext(x.get(), NID_basic_constraints, "critical,CA:TRUE")) {
            log_fn(LOG_LVL_ERROR, "Error adding basic constraints, %s\r\n", onvif_ssl_reason());
            return nullptr;
        }
        if (!add_ext(x.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment")) {
            log_fn(LOG_LVL_ERROR, "Error adding key usage, %s\r\n", onvif_ssl_reason());
            return nullptr;
        }
    }
    // Must follow the last field and extension, since the signature covers them all.
    if (X509_sign(x.get(), key, md) <= 0) {
        log_fn(LOG_LVL_ERROR, "Error signing certificate, %s\r\n", onvif_ssl_reason());
        return nullptr;
    }
    char *out = onvif_get_x509_base64_buff(x.get(), len);
    if (!out)
        log_fn(LOG_LVL_ERROR, "onvif_get_x509_der_base64_buff failed\r\n");
    return out;
}

/* Key pairs -------------------------------------------------------------- */

int onvif_generate_rsa_keypair(int key_length, const char *alias, onvif_KeyCreationResult *out)
{
    // Other lengths are refused before an entry is made, so there is nothing to undo.
    if (key_length != 1024 && key_length != 2048)
        return ONVIF_ERR_KeyLength;
    // The entry exists before the key does. If generation then fails, the entry stays with the
    // status "corrupt" and the function still returns 0, so the outcome has to be read from
    // KeyStatus. prepare_signing later refuses such an entry.
    onvif_KeyNode *k = add_key();
    if (!k)
        return ONVIF_ERR_MaxKeys;
    if (alias && alias[0]) {
        str_copy(k->Key.Alias, alias);
        k->Key.flags |= 0x1;
    }

    EVP_PKEY *key = nullptr;
    // In the chain below a step runs only if the one before it succeeded, and a failure leaves key
    // null, which the check after it turns into "corrupt".
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    if (!ctx)
        log_fn(LOG_LVL_ERROR, "EVP_PKEY_CTX_new_from_name failed, %s\r\n", onvif_ssl_reason());
    else if (EVP_PKEY_keygen_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, key_length) <= 0)
        log_fn(LOG_LVL_ERROR, "EVP_PKEY_CTX_set_rsa_keygen_bits failed, %s\r\n", onvif_ssl_reason());
    else if (EVP_PKEY_generate(ctx, &key) <= 0)   // the public exponent stays the default, 65537
        log_fn(LOG_LVL_ERROR, "EVP_PKEY_generate failed, %s\r\n", onvif_ssl_reason());
    EVP_PKEY_CTX_free(ctx);

    // Both halves must be saved before the status becomes "ok". Flag 0x2 marks an entry that has
    // its private key, as it does in store_new_key.
    if (key && onvif_save_public_key(key, k) && onvif_save_private_key(key, k)) {
        k->Key.flags |= 0x2;
        str_copy(k->Key.KeyStatus, "ok");
    } else {
        str_copy(k->Key.KeyStatus, "corrupt");
    }
    // The entry holds PEM texts only, so the OpenSSL key is no longer needed.
    EVP_PKEY_free(key);

    str_copy(out->KeyID, k->Key.KeyID);
    out->EstimatedCreationTime = 1;
    // Sent once the status is settled. "generating" appears in this event only; the function does
    // not store it in the entry.
    onvif_put_event(onvif_new_event_message("tns1:Advancedsecurity/Keystore/KeyStatus",
                                            onvif_PropertyOperation_Changed, "KeyID", k->Key.KeyID, nullptr, nullptr,
                                            "OldStatus", "generating", "NewStatus", k->Key.KeyStatus));
    return 0;
}

namespace {

// A new key entry holding the key (both PEM texts when it is a key pair).
int store_new_key(EVP_PKEY *key, bool priv, const char *alias, onvif_KeyNode **out)
{
    if (!is_rsa(key))
        return ONVIF_ERR_MaxKeys;
    onvif_KeyNode *k = add_key();
    if (!k)
        return ONVIF_ERR_MaxKeys;
    // An incomplete entry must not stay in the list, so it is dropped together with a text that
    // was already saved.
    if (!onvif_save_public_key(key, k) || (priv && !onvif_save_private_key(key, k))) {
        drop_key(k);
        return ONVIF_ERR_MaxKeys;
    }
    // A key pair gets 0x4 and 0x2, together 0x6, while the public key from an uploaded certificate
    // gets 0x4 alone. Keys generated on the device do not get 0x4 from onvif_generate_rsa_keypair.
    k->Key.flags |= 0x4 | (priv ? 0x2 : 0);
    str_copy(k->Key.KeyStatus, "ok");
    if (alias && alias[0]) {
        str_copy(k->Key.Alias, alias);   // the field keeps 31 characters
        k->Key.flags |= 0x1;
    }
    *out = k;
    return 0;
}

// The passphrase of an entry named by id (exact), or null.
const char *passphrase_of(const char *id)
{
    // The result points into the entry itself, so it can be used only as long as that entry
    // exists.
    onvif_PassphraseNode *p = onvif_find_Passphrase(id);
    return p ? p->Passphrase : nullptr;
}

// The key entry holding the same public key as key (whole PEM text).
onvif_KeyNode *find_by_key(EVP_PKEY *key, int *err)
{
    // A scratch entry that never joins the list. It serves to bring key into the same PEM form as
    // the stored keys, and its text has to be freed by hand.
    onvif_KeyNode tmp{};
    if (!onvif_save_public_key(key, &tmp)) {
        *err = 1;
        return nullptr;
    }
    *err = 0;
    // A null result with err at 0 means that no such key is stored, which callers treat
    // differently from a key that could not be encoded.
    onvif_KeyNode *k = onvif_find_key_by_pubkey(tmp.publickey);
    free(tmp.publickey);
    return k;
}

// The certificate in a new entry for key k. On failure the key entry the
// caller made for it (made, or null) goes again.
int store_cert(X509 *x, const onvif_KeyNode *k, onvif_KeyNode *made, onvif_CertificateNode **out)
{
    // Adding the entry and encoding the certificate share one failure path, where b64 is null in
    // either case. drop_cert and drop_key accept null, so whatever was made is undone.
    onvif_CertificateNode *c = add_cert();
    int len = 0;
    char *b64 = c ? onvif_get_x509_base64_buff(x, &len) : nullptr;
    if (!b64) {
        if (c)
            log_fn(LOG_LVL_ERROR, "onvif_get_x509_der_base64_buff failed\r\n");
        drop_cert(c);
        drop_key(made);
        return ONVIF_ERR_MaxCertificates;
    }
    // The node takes over b64 and frees it in free_cert_node.
    c->Certificate.CertificateContent = {b64, len};
    // This copied ID is the only link from certificate to key, and it is what onvif_tas_DeleteKey
    // searches for.
    str_copy(c->Certificate.KeyID, k->Key.KeyID);
    *out = c;
    return 0;
}

} // namespace

int onvif_tas_UploadKeyPairInPKCS8(const onvif_UploadKeyPairInPKCS8 *req, char key_id[64])
{
    const char *pass = nullptr;
    // A passphrase ID (0x2) takes precedence over a passphrase in the request (0x4). With neither,
    // pass stays null and the key is taken as unencrypted.
    if (req->flags & 0x2) {
        if (!(pass = passphrase_of(req->EncryptionPassphraseID)))
            return ONVIF_ERR_PassphraseID;
    } else if (req->flags & 0x4) {
        pass = req->EncryptionPassphrase;
    }
    std::unique_ptr<unsigned char[]> der;
    int n = decode_b64(req->KeyPair.text, req->KeyPair.len, der);
    // Running out of memory is reported as a full key store, and undecodable text as a bad file.
    if (n == -2)
        return ONVIF_ERR_MaxKeys;
    if (n <= 0)
        return ONVIF_ERR_BadPKCS8File;

    EVP_PKEY *key = nullptr;
    // Whether there is a passphrase decides which DER structure is asked for. The null key type
    // lets keys of other algorithms through, so is_rsa has to check afterwards.
    OSSL_DECODER_CTX *ctx = OSSL_DECODER_CTX_new_for_pkey(&key, "DER", pass ? "EncryptedPrivateKeyInfo" : "PrivateKeyInfo",
                                                          nullptr, EVP_PKEY_KEYPAIR, nullptr, nullptr);
    if (ctx && pass)
        OSSL_DECODER_CTX_set_passphrase(ctx, (const unsigned char *)pass, strlen(pass));
    const unsigned char *data = der.get();
    size_t len = (size_t)n;
    if (!ctx || !OSSL_DECODER_from_data(ctx, &data, &len) || !key) {
        OSSL_DECODER_CTX_free(ctx);
        EVP_PKEY_free(key);
        log_fn(LOG_LVL_ERROR, "Error create evp_pkey obj, %s\r\n", onvif_ssl_reason());
        return ONVIF_ERR_DecryptionFailed;
    }
    OSSL_DECODER_CTX_free(ctx);
    // The decoded bytes hold the private key, and the smart pointer would free them without
    // wiping. This must wait until the decoder has finished with them.
    OPENSSL_cleanse(der.get(), (size_t)n);
    if (!is_rsa(key)) {
        EVP_PKEY_free(key);
        log_fn(LOG_LVL_ERROR, "Error get rsa obj, %s\r\n", "not an RSA key");
        return ONVIF_ERR_BadPKCS8File;
    }
    onvif_KeyNode *k = nullptr;
    int rc = store_new_key(key, true, (req->flags & 0x1) ? req->Alias : nullptr, &k);
    // store_new_key has kept the key as PEM texts, so the OpenSSL object can go whatever rc says.
    // key_id is written only on success.
    EVP_PKEY_free(key);
    if (rc)
        return rc;
    str_copy(key_id, 64, k->Key.KeyID);
    return 0;
}

/* Certificates ----------------------------------------------------------- */

namespace {

// Steps shared by the self-signed certificate and the request: the key
// (status "ok"), the digest and the subject name.
struct signing_input {
    // These members own their objects and release them when the struct goes out of scope, so the
    // early returns need no cleanup.
    evp_pkey_ptr key;
    md_ptr md;
    x509_name_ptr name;
};

int prepare_signing(const onvif_DistinguishedName *subject, const char *key_id,
                    const onvif_AlgorithmIdentifier *alg, int bad_alg, signing_input *in)
{
    // The checks run in a fixed order, which decides the code when several things are wrong: key
    // ID, key status, key texts, algorithm, subject.
    onvif_KeyNode *k = onvif_find_Key(key_id);
    if (!k)
        return ONVIF_ERR_KeyID;
    if (strcmp(k->Key.KeyStatus, "ok") != 0)
        return ONVIF_ERR_InvalidKeyStatus;
    in->key.reset(onvif_get_evp_pkey(k->publickey, k->privatekey));
    // onvif_get_evp_pkey also succeeds with the public text alone, so the private text is tested
    // separately; without it nothing can be signed.
    if (!in->key || !k->privatekey)
        return ONVIF_ERR_CSRCreationFailed;
    // A missing algorithm gives a null OID and thereby no digest. bad_alg is the caller's choice,
    // because the two operations report this differently.
    in->md.reset(onvif_get_evp_md_from_oid(alg ? alg->algorithm : nullptr));
    if (!in->md)
        return bad_alg;
    in->name.reset(X509_NAME_new());
    if (!in->name) {
        log_fn(LOG_LVL_ERROR, "Error creating X509_NAME\r\n");
        return ONVIF_ERR_CSRCreationFailed;
    }
    if (!onvif_set_subject(subject, in->name.get())) {
        log_fn(LOG_LVL_ERROR, "onvif_set_subject failed\r\n");
        return ONVIF_ERR_InvalidSubject;
    }
    return 0;
}

} // namespace

int onvif_tas_CreateSelfSignedCertificate(const onvif_CreateSelfSignedCertificate *req, char cert_id[64])
{
    signing_input in;
    // All checks on the request's key, algorithm and subject come before add_cert, so a refusal
    // leaves no entry behind.
    int rc = prepare_signing(&req->Subject, req->KeyID,
                             &req->SignatureAlgorithm, ONVIF_ERR_CSRCreationFailed, &in);
    if (rc)
        return rc;
    onvif_CertificateNode *c = add_cert();
    if (!c)
        return ONVIF_ERR_MaxCertificates;
    int len = 0;
    char *b64 = onvif_create_self_singed_cert(req, in.name.get(), in.key.get(), in.md.get(), &len);
    // Such causes as a version outside 1 to 3 show up only here, when the new entry already exists
    // and has to be removed.
    if (!b64) {
        drop_cert(c);
        return ONVIF_ERR_CSRCreationFailed;
    }
    c->Certificate.CertificateContent = {b64, len};
    str_copy(c->Certificate.KeyID, req->KeyID);
    // The same alias has different bits on each side: 0x2 in the request and 0x1 in the stored
    // certificate.
    if (req->flags & 0x2) {
        str_copy(c->Certificate.Alias, req->Alias);
        c->Certificate.flags |= 0x1;
    }
    str_copy(cert_id, 64, c->Certificate.CertificateID);
    return 0;
}

int onvif_tas_CreatePKCS10CSR(const onvif_DistinguishedName *subject, const char *key_id,
                              const onvif_AlgorithmIdentifier *alg, char **out)
{
    signing_input in;
    // The request is not stored anywhere. On success *out is base64 text that the caller must
    // free; if these checks fail, *out is not written.
    int rc = prepare_signing(subject, key_id, alg,
                             ONVIF_ERR_UnsupportedSignatureAlgorithm, &in);
    if (rc)
        return rc;
    *out = onvif_create_pkcs10_der(in.name.get(), in.key.get(), in.md.get(), nullptr);
    if (!*out) {
        log_fn(LOG_LVL_ERROR, "onvif_create_pkcs10_der failed\r\n");
        return ONVIF_ERR_CSRCreationFailed;
    }
    return 0;
}

int onvif_tas_UploadCertificate(const onvif_UploadCertificate *req, onvif_UploadResult *out)
{
    std::unique_ptr<unsigned char[]> der;
    int n = decode_b64(req->Certificate.text, req->Certificate.len, der);
    if (n == -2)
        return ONVIF_ERR_MaxCertificates;
    if (n <= 0)
        return ONVIF_ERR_BadCertificate;
    // The parser moves p, while der still owns the start of the buffer.
    const unsigned char *p = der.get();
    x509_ptr x(d2i_X509(nullptr, &p, n));
    if (!x) {
        log_fn(LOG_LVL_ERROR, "Error X509 object, %s\r\n", onvif_ssl_reason());
        return ONVIF_ERR_BadCertificate;
    }
    // pub is borrowed from x and must not be freed; it stays valid as long as x does.
    EVP_PKEY *pub = X509_get0_pubkey(x.get());
    if (!pub) {
        log_fn(LOG_LVL_ERROR, "Error public key, %s\r\n", onvif_ssl_reason());
        return ONVIF_ERR_BadCertificate;
    }
    int err = 0;
    // Stored keys are all RSA, so the search is skipped for other types. err is set only if the
    // key could not be encoded, not if it was not found.
    onvif_KeyNode *k = is_rsa(pub) ? find_by_key(pub, &err) : nullptr;
    if (err) {
        log_fn(LOG_LVL_ERROR, "Error get pem public key, %s\r\n", onvif_ssl_reason());
        return ONVIF_ERR_BadCertificate;
    }
    // When the request demands a private key, a stored match with only a public half is not
    // enough. The test comes before the first entry is added.
    if ((req->flags & 0x4) && req->PrivateKeyRequired && (!k || !k->privatekey))
        return ONVIF_ERR_NoMatchingPrivateKey;

    // made remembers whether this call created the key entry. It stays null for a key that was
    // already stored, so undoing a failure cannot delete that one.
    onvif_KeyNode *made = nullptr;
    if (!k) {
        // The key alias applies to a new entry only; a key that is already stored keeps its own.
        int rc = store_new_key(pub, false, (req->flags & 0x2) ? req->KeyAlias : nullptr, &made);
        if (rc)
            return rc;
        k = made;
    }
    onvif_CertificateNode *c = nullptr;
    // On failure store_cert has already dropped made, so there is nothing left to undo here.
    if (int rc = store_cert(x.get(), k, made, &c))
        return rc;
    if (req->flags & 0x1) {
        str_copy(c->Certificate.Alias, req->Alias);
        c->Certificate.flags |= 0x1;
    }
    str_copy(out->ID, c->Certificate.CertificateID);
    str_copy(out->KeyID, k->Key.KeyID);
    return 0;
}

int onvif_tas_UploadCertificateWithPrivateKeyInPKCS12(const onvif_UploadCertificateWithPrivateKeyInPKCS12 *req,
                                                      onvif_UploadResult *out)
{
    // A passphrase in the request (0x20) wins over the ID for decryption (0x10), and that one over
    // the ID for integrity (0x8). Only one is used, because PKCS12_parse takes a single
    // passphrase. With no flag set, pass is null.
    const char *pass = nullptr;
    if (req->flags & 0x20)
        pass = req->Passphrase;
    else if (req->flags & 0x10) {
        if (!(pass = passphrase_of(req->EncryptionPassphraseID)))
            return ONVIF_ERR_PassphraseID;
    } else if (req->flags & 0x8) {
        if (!(pass = passphrase_of(req->IntegrityPassphraseID)))
            return ONVIF_ERR_PassphraseID;
    }
    std::unique_ptr<unsigned char[]> der;
    int n = decode_b64(req->CertWithPrivateKey.text, req->CertWithPrivateKey.len, der);
    if (n == -2)
        return ONVIF_ERR_MaxCertificates;
    if (n <= 0)
        return ONVIF_ERR_BadPKCS12File;
    const unsigned char *p = der.get();
    PKCS12 *p12 = d2i_PKCS12(nullptr, &p, n);
    if (!p12) {
        log_fn(LOG_LVL_ERROR, "d2i_PKCS12 failed, %s\r\n", onvif_ssl_reason());
        return ONVIF_ERR_BadPKCS12File;
    }
    EVP_PKEY *key_raw = nullptr;
    X509 *cert_raw = nullptr;
    STACK_OF(X509) *ca = nullptr;
    int parsed = PKCS12_parse(p12, pass, &key_raw, &cert_raw, &ca);
    PKCS12_free(p12);
    sk_X509_pop_free(ca, X509_free);   // further certificates are not kept
    // Ownership is taken before the results are tested, so each return below releases what the
    // parser produced. Parsing can succeed for a bundle without a key or certificate, hence the
    // three tests.
    evp_pkey_ptr key(key_raw);
    x509_ptr cert(cert_raw);
    if (!parsed || !key || !cert) {
        log_fn(LOG_LVL_ERROR, "PKCS12_parse failed, %s\r\n", onvif_ssl_reason());
        return ONVIF_ERR_DecryptionFailed;
    }
    // The certificate must certify the key it comes with, or the key entry and the certificate
    // entry would be tied together wrongly.
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        return ONVIF_ERR_BadPKCS12File;
    }

    int err = 0;
    onvif_KeyNode *k = find_by_key(key.get(), &err);
    if (err) {
        log_fn(LOG_LVL_ERROR, "Error get pem public key, %s\r\n", onvif_ssl_reason());
        return ONVIF_ERR_BadCertificate;
    }
    onvif_KeyNode *made = nullptr;
    // Three cases follow: an unknown key gets a new entry, a key stored without its private half
    // is completed, and a complete one is used as it is.
    if (!k) {
        int rc = store_new_key(key.get(), true, (req->flags & 0x2) ? req->KeyAlias : nullptr, &made);
        if (rc)
            return rc;
        k = made;
    } else if (!k->privatekey) {
        // The bundle brings the private half of a key known only by its public key.
        if (!onvif_save_private_key(key.get(), k))
            return ONVIF_ERR_MaxKeys;
        k->Key.flags |= 0x2;
    }
    onvif_CertificateNode *c = nullptr;
    if (int rc = store_cert(cert.get(), k, made, &c))
        return rc;

    // The path is the last of up to three entries, so when it is refused the certificate is
    // removed, and the key as well if this call made it.
    onvif_CertificationPathNode *path = add_path();
    if (!path) {
        drop_cert(c);
        drop_key(made);
        return ONVIF_ERR_MaxCertificationPaths;
    }
    // The new path holds this one certificate at index 0.
    path->CertificationPath.sizeCertificateID = 1;
    str_copy(path->CertificationPath.CertificateID[0], c->Certificate.CertificateID);
    if (req->flags & 0x1) {
        str_copy(path->CertificationPath.Alias, req->CertificationPathAlias);
        path->CertificationPath.flags |= 0x1;
    }
    // The ID in the result is that of the certification path, where onvif_tas_UploadCertificate
    // returns the certificate's.
    str_copy(out->ID, path->CertificationPathID);
    str_copy(out->KeyID, k->Key.KeyID);
    return 0;
}

/* Deletions, certification paths and passphrases ------------------------- */

int onvif_tas_DeleteKey(const char *key_id)
{
    onvif_KeyNode *k = onvif_find_Key(key_id);
    if (!k)
        return ONVIF_ERR_KeyID;
    // A key in use by a certificate must stay. The certificate has to be deleted first, and before
    // that the paths that name it.
    for (onvif_CertificateNode *c = g_onvif_cfg.Certificates; c; c = c->next)
        if (strcmp(c->Certificate.KeyID, k->Key.KeyID) == 0)
            return ONVIF_ERR_ReferenceExists;
    drop_key(k);
    return 0;
}

int onvif_tas_DeleteCertificate(const char *cert_id)
{
    onvif_CertificateNode *c = onvif_find_Certificate(cert_id);
    if (!c)
        return ONVIF_ERR_CertificateID;
    // The second bound keeps i inside the ten slots of CertificateID, whatever the stored size
    // says.
    for (onvif_CertificationPathNode *p = g_onvif_cfg.CertificatePaths; p; p = p->next)
        for (int i = 0; i < p->CertificationPath.sizeCertificateID && i < 10; i++)
            if (strcmp(p->CertificationPath.CertificateID[i], c->Certificate.CertificateID) == 0)
                return ONVIF_ERR_ReferenceExists;
    drop_cert(c);
    return 0;
}

namespace {

int check_certificates(const onvif_CertificationPath *path)
{
    // A null path passes as an empty one. Entries after the tenth are not looked at, which agrees
    // with copy_path, where they are cut off.
    for (int i = 0; path && i < path->sizeCertificateID && i < 10; i++)
        if (!onvif_find_Certificate(path->CertificateID[i]))
            return ONVIF_ERR_CertificateID;
    return 0;
}

void copy_path(onvif_CertificationPath *dst, const onvif_CertificationPath *src)
{
    *dst = onvif_CertificationPath{};
    if (!src)
        return;
    *dst = *src;
    // The loops over a path depend on a size from 0 to 10: a size of 12 becomes 10, and -3 becomes
    // 0.
    if (dst->sizeCertificateID > 10)
        dst->sizeCertificateID = 10;
    if (dst->sizeCertificateID < 0)
        dst->sizeCertificateID = 0;
}

} // namespace

int onvif_tas_CreateCertificationPath(const onvif_CertificationPath *path, char path_id[64])
{
    // Certificates are checked before the entry is added, so an unknown ID leaves the list as it
    // was.
    if (int rc = check_certificates(path))
        return rc;
    onvif_CertificationPathNode *p = add_path();
    if (!p)
        return ONVIF_ERR_MaxCertificationPaths;
    copy_path(&p->CertificationPath, path);
    str_copy(path_id, 64, p->CertificationPathID);
    return 0;
}

int onvif_tas_SetCertificationPath(const char *path_id, const onvif_CertificationPath *path)
{
    onvif_CertificationPathNode *p = onvif_find_CertificationPath(path_id);
    if (!p)
        return ONVIF_ERR_CertificationPathID;
    if (int rc = check_certificates(path))
        return rc;
    // Replaces the whole content, including the alias and its flag. The path's ID lies outside the
    // copied struct and so survives. A null path empties the entry.
    copy_path(&p->CertificationPath, path);
    return 0;
}

int onvif_tas_DeleteCertificationPath(const char *path_id)
{
    onvif_CertificationPathNode *p = onvif_find_CertificationPath(path_id);
    if (!p)
        return ONVIF_ERR_CertificationPathID;
    // The slots in the security settings name the paths in use, and a path found there cannot be
    // deleted.
    for (const auto &slot : g_onvif_cfg.security.certpathid)
        if (strcmp(slot, p->CertificationPathID) == 0)
            return ONVIF_ERR_ReferenceExists;
    // The certificate IDs are stored inside the node, so after unlinking a single free releases
    // everything.
    unlink_node(&g_onvif_cfg.CertificatePaths, p);
    free(p);
    return 0;
}

int onvif_tas_UploadPassphrase(const char *passphrase, const char *alias, char passphrase_id[64])
{
    onvif_PassphraseNode *p = add_passphrase();
    if (!p)
        return ONVIF_ERR_MaxPassphrases;
    // A null passphrase is stored as an empty string.
    str_copy(p->Passphrase, passphrase ? passphrase : "");
    if (alias && alias[0]) {
        str_copy(p->Alias, alias);
        // A separate field records that an alias was given, where keys and certificates use flag
        // 0x1.
        p->alias_present = 1;
    }
    str_copy(passphrase_id, 64, p->PassphraseID);
    return 0;
}

int onvif_tas_DeletePassphrase(const char *passphrase_id)
{
    onvif_PassphraseNode *p = onvif_find_Passphrase(passphrase_id);
    if (!p)
        return ONVIF_ERR_PassphraseID;
    // No search for references is made first: the uploads above use a passphrase during the call
    // and keep no ID of it in their entries.
    unlink_node(&g_onvif_cfg.Passphrases, p);
    // Wipes the whole buffer and not just the string's length, and must come before the free.
    OPENSSL_cleanse(p->Passphrase, sizeof(p->Passphrase));
    free(p);
    return 0;
}
