#pragma once
// Static files from the "html" folder over the ONVIF HTTP(S) servers, typed
// by a fixed table of name patterns; protected types ask for HTTP Digest
// when the device requires authentication.

#include "foundation/http.h"

#define HTTPD_PASSWORD_LEN 100
// Seconds a challenge nonce is accepted before it is replaced; answers to
// the replaced nonce are told stale=true.
#define HTTPD_NONCE_LIFETIME 300

// Sets *need_auth when the device requires authentication; when the user
// named in auth exists sets *user_found and copies its password into
// password (HTTPD_PASSWORD_LEN bytes).
typedef void (*httpd_auth_cb)(HTTP_AUTH_INFO *auth, int *need_auth, int *user_found, char *password,
                             void *user);

typedef struct {
    const char *pattern;      // alternatives separated by '|'
    const char *content_type;
    int protect;              // 1: asks for credentials when the device requires them
} HTTPD_MIME;

typedef struct {
    char root[256];
    HTTP_AUTH_INFO auth;      // our challenge: realm, qop and the current nonce
    httpd_auth_cb auth_cb;
    void *auth_user;
    char prev_nonce[128];     // the nonce before the current one
    uint32_t nonce_time;      // when the current nonce was made (monotonic seconds)
    uint32_t nonce_lifetime;
    HTTP_DIGEST_SEEN seen;    // answers accepted on the current nonce
    int nonce_spent;          // `seen` is full: the nonce is renewed at once
} HTTPD_CTX;

HTTPD_CTX *httpd_init(httpd_auth_cb cb, void *user);
void httpd_free(HTTPD_CTX *ctx);
void httpd_process_request(HTTPD_CTX *ctx, HTTP_CLN *cln, HTTP_MSG *msg);
int httpd_do_file_output(HTTP_CLN *cln, const char *path, const HTTPD_MIME *row);
int httpd_send_error(HTTP_CLN *cln, int code, const char *reason, const char *extra, const char *text);
int httpd_ext_match(const char *pattern, int plen, const char *name);
