#pragma once
// Static files from the "html" folder over the ONVIF HTTP(S) servers, typed
// by a fixed table of name patterns; protected types ask for HTTP Digest
// when the device requires authentication.

#include "foundation/http.h"

#define HTTPD_PASSWORD_LEN 100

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
    httpd_auth_cb auth_cb;
    void *auth_user;
    // Digest nonces of the challenges, and the answers taken on them. The
    // requests of one context are served on one thread (the ONVIF task).
    HTTP_DIGEST_NONCES nonces;
} HTTPD_CTX;

HTTPD_CTX *httpd_init(httpd_auth_cb cb, void *user);
void httpd_free(HTTPD_CTX *ctx);
void httpd_process_request(HTTPD_CTX *ctx, HTTP_CLN *cln, HTTP_MSG *msg);
int httpd_do_file_output(HTTP_CLN *cln, const char *path, const HTTPD_MIME *row);
int httpd_send_error(HTTP_CLN *cln, int code, const char *reason, const char *extra, const char *text);
int httpd_ext_match(const char *pattern, int plen, const char *name);
