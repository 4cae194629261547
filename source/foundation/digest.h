#pragma once
// MD5, SHA-1 and SHA-256 with the server's calling shape: a context on the
// caller's stack, started with *_init, fed with *_update and finished with
// *_final (which writes the binary digest and releases the context). Every
// started context must be finished. The one-shot forms need no context.

#include <cstdint>

struct evp_md_ctx_st;

struct md5_ctx { evp_md_ctx_st *evp; };
struct sha1_ctx { evp_md_ctx_st *evp; };
struct sha256_ctx { evp_md_ctx_st *evp; };

#define MD5_DIGEST_LEN 16
#define SHA1_DIGEST_LEN 20
#define SHA256_DIGEST_LEN 32

void md5_init(md5_ctx *ctx);
void md5_update(md5_ctx *ctx, const void *data, uint32_t len);
void md5_final(md5_ctx *ctx, unsigned char digest[MD5_DIGEST_LEN]);

void sha1_init(sha1_ctx *ctx);
void sha1_update(sha1_ctx *ctx, const void *data, uint32_t len);
void sha1_final(sha1_ctx *ctx, unsigned char digest[SHA1_DIGEST_LEN]);

void sha256_init(sha256_ctx *ctx);
void sha256_update(sha256_ctx *ctx, const void *data, uint32_t len);
void sha256_final(sha256_ctx *ctx, unsigned char digest[SHA256_DIGEST_LEN]);

// One-shot digests.
void md5_digest(const void *data, uint32_t len, unsigned char digest[MD5_DIGEST_LEN]);
void sha1_digest(const void *data, uint32_t len, unsigned char digest[SHA1_DIGEST_LEN]);
void sha256_digest(const void *data, uint32_t len, unsigned char digest[SHA256_DIGEST_LEN]);

// HMAC-SHA-256 (RFC 2104) of data under key.
void hmac_sha256(const void *key, uint32_t key_len, const void *data, uint32_t len,
                 unsigned char mac[SHA256_DIGEST_LEN]);

// Lower-case hexadecimal text of len bytes into out (2 * len + 1 bytes).
void digest_to_hex(const unsigned char *digest, int len, char *out);
