#include "foundation/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

namespace {

// Each algorithm fetched from the provider once and kept. The descriptors
// EVP_md5() and the like return are looked up again on every init, which
// costs more than hashing the short texts of an HTTP Digest check. When the
// fetch fails the looked-up descriptor stays, and fails as it always did.
const EVP_MD *fetched(const char *name, const EVP_MD *looked_up)
{
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    return md ? md : looked_up;
}

const EVP_MD *md5_md()
{
    static const EVP_MD *md = fetched("MD5", EVP_md5());
    return md;
}

const EVP_MD *sha1_md()
{
    static const EVP_MD *md = fetched("SHA1", EVP_sha1());
    return md;
}

const EVP_MD *sha256_md()
{
    static const EVP_MD *md = fetched("SHA256", EVP_sha256());
    return md;
}

void evp_init(evp_md_ctx_st **evp, const EVP_MD *md)
{
    *evp = EVP_MD_CTX_new();
    if (*evp != nullptr && EVP_DigestInit_ex(*evp, md, nullptr) != 1) {
        EVP_MD_CTX_free(*evp);
        *evp = nullptr;
    }
}

void evp_update(evp_md_ctx_st *evp, const void *data, uint32_t len)
{
    if (evp != nullptr && len > 0)
        EVP_DigestUpdate(evp, data, len);
}

void evp_final(evp_md_ctx_st **evp, unsigned char *digest, int dlen)
{
    unsigned int n = 0;
    if (*evp == nullptr || EVP_DigestFinal_ex(*evp, digest, &n) != 1) {
        // No digest could be made (no memory): a zero digest never matches
        // a real one, so a check built on it fails closed.
        for (int i = 0; i < dlen; i++)
            digest[i] = 0;
    }
    EVP_MD_CTX_free(*evp);
    *evp = nullptr;
}

void one_shot(const EVP_MD *md, const void *data, uint32_t len, unsigned char *digest, int dlen)
{
    if (EVP_Digest(data, len, digest, nullptr, md, nullptr) != 1)
        for (int i = 0; i < dlen; i++)
            digest[i] = 0;
}

} // namespace

void md5_init(md5_ctx *ctx) { evp_init(&ctx->evp, md5_md()); }
void md5_update(md5_ctx *ctx, const void *data, uint32_t len) { evp_update(ctx->evp, data, len); }
void md5_final(md5_ctx *ctx, unsigned char digest[MD5_DIGEST_LEN]) { evp_final(&ctx->evp, digest, MD5_DIGEST_LEN); }

void sha1_init(sha1_ctx *ctx) { evp_init(&ctx->evp, sha1_md()); }
void sha1_update(sha1_ctx *ctx, const void *data, uint32_t len) { evp_update(ctx->evp, data, len); }
void sha1_final(sha1_ctx *ctx, unsigned char digest[SHA1_DIGEST_LEN]) { evp_final(&ctx->evp, digest, SHA1_DIGEST_LEN); }

void sha256_init(sha256_ctx *ctx) { evp_init(&ctx->evp, sha256_md()); }
void sha256_update(sha256_ctx *ctx, const void *data, uint32_t len) { evp_update(ctx->evp, data, len); }
void sha256_final(sha256_ctx *ctx, unsigned char digest[SHA256_DIGEST_LEN]) { evp_final(&ctx->evp, digest, SHA256_DIGEST_LEN); }

void md5_digest(const void *data, uint32_t len, unsigned char digest[MD5_DIGEST_LEN])
{
    one_shot(md5_md(), data, len, digest, MD5_DIGEST_LEN);
}

void sha1_digest(const void *data, uint32_t len, unsigned char digest[SHA1_DIGEST_LEN])
{
    one_shot(sha1_md(), data, len, digest, SHA1_DIGEST_LEN);
}

void sha256_digest(const void *data, uint32_t len, unsigned char digest[SHA256_DIGEST_LEN])
{
    one_shot(sha256_md(), data, len, digest, SHA256_DIGEST_LEN);
}

// Built on the fetched SHA-256: OpenSSL's one-shot HMAC() fetches the MAC
// and the digest again on every call, which costs more than the hashing.
void hmac_sha256(const void *key, uint32_t key_len, const void *data, uint32_t len,
                 unsigned char mac[SHA256_DIGEST_LEN])
{
    enum { BLOCK = 64 };
    unsigned char k[BLOCK] = {0};
    if (key_len > BLOCK)
        sha256_digest(key, key_len, k);
    else if (key_len > 0)
        memcpy(k, key, key_len);
    unsigned char pad[BLOCK];
    for (int i = 0; i < BLOCK; i++)
        pad[i] = (unsigned char)(k[i] ^ 0x36);
    unsigned char inner[SHA256_DIGEST_LEN];
    sha256_ctx c;
    sha256_init(&c);
    sha256_update(&c, pad, BLOCK);
    sha256_update(&c, data, len);
    sha256_final(&c, inner);
    for (int i = 0; i < BLOCK; i++)
        pad[i] = (unsigned char)(k[i] ^ 0x5c);
    sha256_init(&c);
    sha256_update(&c, pad, BLOCK);
    sha256_update(&c, inner, SHA256_DIGEST_LEN);
    sha256_final(&c, mac);
    // The key leaves nothing of itself on the stack.
    OPENSSL_cleanse(k, sizeof(k));
    OPENSSL_cleanse(pad, sizeof(pad));
    OPENSSL_cleanse(inner, sizeof(inner));
}

void digest_to_hex(const unsigned char *digest, int len, char *out)
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < len; i++) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[2 * len] = '\0';
}
