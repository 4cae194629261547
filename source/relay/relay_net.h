#pragma once
// What the pull clients share of the network: the URL grammar of their
// sources and one connection (plain TCP or TLS, an HTTP_REQ record) with a
// wait of at most a given time, reads and complete writes.
//
// TLS connections verify the server's certificate chain against OpenSSL's
// default verify locations and its match with the URL's host (the
// foundation's client handshake); a failed check is a failed connection.

#include "foundation/http.h"
#include "foundation/net_util.h"

struct RELAY_URL {
    char scheme[32];
    char user[64];          // percent-decoded
    char pass[64];
    char host[128];         // without the brackets of an IPv6 literal
    int port;               // 0 when the URL gives none
    char path[200];         // path with query, keeping its leading '/' or '?'
};

// Splits a URL; 0 for a text it cannot take (no scheme, an over-long part,
// a port that is no number in 1..65535). An empty host is left to the caller.
int relay_url_parse(const char *url, RELAY_URL *out);

// Resolves req->host, connects to req->port (IPv4 when the host has an
// IPv4 address, else IPv6) within timeout_ms, sets 2 MiB socket buffers
// and, with HTTP_REQ_HTTPS, runs the verified TLS handshake. The resolved
// address goes to *addr. 1 connected, 0 failed (logged with fn).
int relay_conn_open(HTTP_REQ *req, NET_ADDR *addr, int timeout_ms, const char *fn);
// 1 readable (or TLS holds bytes), 0 nothing within ms, -1 error.
int relay_conn_wait(HTTP_REQ *req, int ms);
// Bytes read, 0 closed, -1 error, RELAY_READ_AGAIN when TLS had no whole record yet.
#define RELAY_READ_AGAIN (-2)
int relay_conn_read(HTTP_REQ *req, char *buf, int len);
// Writes all of data; the count written (len on success).
int relay_conn_write(HTTP_REQ *req, const char *data, int len);
