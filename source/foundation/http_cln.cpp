// The HTTP(S) client: one short exchange per connection for event
// notifications, notification hooks and the relay probe, plus the building
// blocks the relay pull clients use.

#include "foundation/http.h"

#include <arpa/inet.h>
#include <errno.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "foundation/owned.h"
#include "foundation/str_util.h"

void http_req_init(HTTP_REQ *req)
{
    *req = HTTP_REQ{};
    req->cfd = -1;
    req->auth_mode = HTTP_AUTH_NONE;
}

/* Addresses ------------------------------------------------------------ */

struct http_url_parts {
    char *scheme;
    int scheme_size;
    char *user;
    int user_size;
    char *pass;
    int pass_size;
    char *host;
    int host_size;
    char *path;
    int path_size;
    int port;       // 0 when the address names none
};

// Splits scheme://user:pass@host:port/path?query. 0 without a scheme.
static int http_split_url(const char *url, http_url_parts *u)
{
    u->scheme[0] = u->user[0] = u->pass[0] = u->host[0] = u->path[0] = '\0';
    u->port = 0;
    const char *colon = strchr(url, ':');
    if (!colon)
        return 0;
    str_copy_n(u->scheme, u->scheme_size, url, colon - url);
    const char *p = colon + 1;
    for (int i = 0; i < 2 && *p == '/'; i++)
        p++;

    const char *end = p + strcspn(p, "/?");
    str_copy(u->path, u->path_size, end);

    const char *host = p;
    const char *at = nullptr;
    for (const char *q = p; q < end; q++)
        if (*q == '@')
            at = q;
    if (at) {
        const char *uc = (const char *)memchr(p, ':', at - p);
        if (uc) {
            str_copy_n(u->user, u->user_size, p, uc - p);
            str_copy_n(u->pass, u->pass_size, uc + 1, at - uc - 1);
        } else {
            str_copy_n(u->user, u->user_size, p, at - p);
        }
        host = at + 1;
    }

    const char *port = nullptr;
    if (*host == '[') {
        const char *rb = (const char *)memchr(host, ']', end - host);
        if (!rb)
            return 0;
        str_copy_n(u->host, u->host_size, host + 1, rb - host - 1);
        if (rb[1] == ':')
            port = rb + 2;
    } else {
        const char *pc = (const char *)memchr(host, ':', end - host);
        str_copy_n(u->host, u->host_size, host, (pc ? pc : end) - host);
        if (pc)
            port = pc + 1;
    }
    if (port && port < end)
        u->port = atoi(port);
    return 1;
}

int http_url_parse(int index, const HTTP_NOTIFY *notify, HTTP_REQ *req)
{
    if (index < 0 || index > 3)
        index = 0;
    char scheme[12];
    HTTP_AUTH_INFO *a = &req->auth_info;
    http_url_parts u = {scheme, sizeof(scheme), a->auth_name, sizeof(a->auth_name), a->auth_pwd,
                        sizeof(a->auth_pwd), req->host, sizeof(req->host), req->url, sizeof(req->url), 0};
    if (!http_split_url(notify->url[index], &u))
        return 0;
    if (strcasecmp(scheme, "https") == 0)
        req->flags |= HTTP_REQ_HTTPS;
    else if (strcasecmp(scheme, "http") != 0)
        return 0;
    req->port = u.port ? u.port : ((req->flags & HTTP_REQ_HTTPS) ? 443 : 80);
    return 1;
}

// "Host: ..." for the request's host, an IPv6 literal in brackets.
static int http_host_line(const HTTP_REQ *req, char *buf, int size)
{
    if (strchr(req->host, ':'))
        return buf_printf(buf, size, "Host: [%s]:%u\r\n", req->host, req->port);
    return buf_printf(buf, size, "Host: %s:%u\r\n", req->host, req->port);
}

// Resolves the host and connects: 1, 0 when the connection failed,
// -1 when the host does not resolve.
static int http_req_connect(HTTP_REQ *req, int timeout_ms)
{
    NET_ADDR na;
    if (!get_address_by_name(req->host, 0, &na) || (!na.has_ipv4 && !na.has_ipv6))
        return -1;
    int fd;
    if (na.has_ipv4) {
        na.ipv4.sin_port = htons(req->port);
        req->family = AF_INET;
        fd = tcp_connect_timeout((sockaddr *)&na.ipv4, timeout_ms);
    } else {
        na.ipv6.sin6_port = htons(req->port);
        req->family = AF_INET6;
        fd = tcp_connect_timeout((sockaddr *)&na.ipv6, timeout_ms);
    }
    if (fd <= 0)
        return 0;
    req->cfd = fd;
    return 1;
}

/* TLS ----------------------------------------------------------------- */

int http_cln_ssl_conn(HTTP_REQ *req, int timeout_ms)
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        log_fn(LOG_LVL_ERROR, "SSL_CTX_new failed!, %s\r\n",
               ERR_reason_error_string(ERR_get_error()));
        return 0;
    }
    SSL_CTX_set_options(ctx, SSL_OP_ALL);
    SSL_CTX_set_default_verify_paths(ctx);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);

    timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(req->cfd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(req->cfd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));

    SSL *ssl = SSL_new(ctx);
    SSL_CTX_free(ctx);      // the session keeps its own reference
    if (!ssl) {
        log_fn(LOG_LVL_ERROR, "SSL_new failed!, %s\r\n",
               ERR_reason_error_string(ERR_get_error()));
        return 0;
    }
    req->ssl = ssl;
    req->ssl_mutex = std::make_unique<std::mutex>();
    SSL_set_fd(ssl, req->cfd);

    // The certificate must name the host we called: an IP literal is
    // checked as an address, a name as a DNS name (and sent as SNI).
    unsigned char ip[sizeof(in6_addr)];
    if (inet_pton(AF_INET, req->host, ip) == 1 || inet_pton(AF_INET6, req->host, ip) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), req->host);
    } else {
        SSL_set_tlsext_host_name(ssl, req->host);
        SSL_set1_host(ssl, req->host);
    }
    if (SSL_connect(ssl) != 1) {
        long v = SSL_get_verify_result(ssl);
        const char *why = v != X509_V_OK ? X509_verify_cert_error_string(v) : ERR_reason_error_string(ERR_get_error());
        log_fn(LOG_LVL_ERROR, "SSL_connect failed!, %s\r\n", why ? why : "unknown");
        ERR_clear_error();
        return 0;
    }
    return 1;
}

/* Sending and receiving ----------------------------------------------- */

int http_cln_tx(HTTP_REQ *req, const char *data, int len)
{
    if (req->cfd < 0)
        return -1;
    if (req->flags & HTTP_REQ_HTTPS) {
        if (!req->ssl)
            return 0;
        std::lock_guard<std::mutex> g(*req->ssl_mutex);
        return SSL_write(req->ssl, data, len);
    }
    return (int)send(req->cfd, data, len, MSG_NOSIGNAL);
}

static int http_req_read(HTTP_REQ *req, char *buf, int len)
{
    if (req->ssl) {
        std::lock_guard<std::mutex> g(*req->ssl_mutex);
        int n = SSL_read(req->ssl, buf, len);
        if (n > 0)
            return n;
        int e = SSL_get_error(req->ssl, n);
        ERR_clear_error();
        return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    int n;
    do {
        n = (int)recv(req->cfd, buf, len, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

static int http_req_ssl_pending(HTTP_REQ *req)
{
    if (!req->ssl)
        return 0;
    std::lock_guard<std::mutex> g(*req->ssl_mutex);
    return SSL_pending(req->ssl);
}

// Parses the header at the start of the receive buffer into a new message.
static HTTP_MSG *http_req_header_msg(HTTP_REQ *req, int hlen, int size, const char *fn)
{
    HTTP_MSG *msg = http_get_msg_buf(size);
    if (!msg) {
        log_func(LOG_LVL_ERROR, fn, "get msg buf failed\r\n");
        return nullptr;
    }
    memcpy(msg->msg_buf, req->p_rbuf, hlen);
    msg->msg_buf[hlen] = '\0';
    char head[300];
    snprintf(head, sizeof(head), "RX from %s << ", req->host);
    http_log_masked(head, msg->msg_buf, "\r\n");
    int r = http_msg_parse_part1(msg->msg_buf, hlen, msg);
    if (r != hlen) {
        log_func(LOG_LVL_ERROR, fn, FIXED_HTTP_PARSE_PART1, r, hlen);
        http_msg_buf_free(msg);
        return nullptr;
    }
    return msg;
}

int http_cln_rx(HTTP_REQ *req)
{
    if (!req->p_rbuf) {
        req->p_rbuf = req->rcv_buf;
        req->mlen = HTTP_RX_BUF_LEN;
        req->rcv_dlen = req->hdr_len = req->ctt_len = 0;
    }
    int room = req->mlen - req->rcv_dlen;
    int n = room > 0 ? http_req_read(req, req->p_rbuf + req->rcv_dlen, room) : 0;
    if (n < 0) {
        log_fn(LOG_LVL_INFO, "recv return = %d, dlen[%d], mlen[%d]\r\n", n, req->rcv_dlen,
               req->mlen);
        return 0;
    }
    if (n == 0) {
        if (req->hdr_len > 0 && req->ctt_len == HTTP_READ_TO_CLOSE &&
            req->rcv_dlen < req->hdr_len + req->ctt_len) {
            req->ctt_len = req->rcv_dlen - req->hdr_len;     // the peer's close ends the body
        } else {
            log_fn(LOG_LVL_INFO, "recv return = %d, dlen[%d], mlen[%d]\r\n", n,
                   req->rcv_dlen, req->mlen);
            return 0;
        }
    }
    req->rcv_dlen += n;
    req->p_rbuf[req->rcv_dlen] = '\0';

    if (req->rcv_dlen < 16)
        return 1;
    if (!http_is_msg_start(req->p_rbuf))
        return 0;

    if (req->hdr_len == 0) {
        int hlen = http_find_header_end(req->p_rbuf, req->rcv_dlen);
        if (hlen == 0)
            return req->rcv_dlen < req->mlen;
        HTTP_MSG *msg = http_req_header_msg(req, hlen, hlen + 1, __func__);
        if (!msg)
            return 0;
        req->hdr_len = hlen;
        req->ctt_len = msg->ctt_len;
        if (!http_msg_find_header(msg, "Content-Length") &&
            (msg->ctt_type == CTT_JPG || req->rcv_dlen > hlen))
            req->ctt_len = HTTP_READ_TO_CLOSE;
        http_msg_buf_free(msg);

        int total = hlen + req->ctt_len;
        if (total > req->mlen) {
            std::unique_ptr<char[]> heap = owned_bytes(total + 1);
            if (!heap) {
                log_fn(LOG_LVL_ERROR, "malloc failed\r\n");
                return 0;
            }
            memcpy(heap.get(), req->p_rbuf, req->rcv_dlen);
            heap[req->rcv_dlen] = '\0';
            req->p_rbuf = heap.get();
            req->dyn_recv_buf = std::move(heap);
            req->mlen = total;
        }
    }

    int total = req->hdr_len + req->ctt_len;
    if (req->rcv_dlen < total)
        return 1;
    HTTP_MSG *msg = http_req_header_msg(req, req->hdr_len, total + 1, __func__);
    if (!msg)
        return 0;
    char *body = msg->msg_buf + req->hdr_len;
    memcpy(body, req->p_rbuf + req->hdr_len, req->ctt_len);
    body[req->ctt_len] = '\0';
    int r = http_msg_parse_part2(body, req->ctt_len, msg);
    if (r != req->ctt_len) {
        log_fn(LOG_LVL_ERROR, FIXED_HTTP_PARSE_PART2, r, req->ctt_len);
        http_msg_buf_free(msg);
        return 0;
    }
    http_msg_buf_free(req->rx_msg);
    req->rx_msg = msg;
    return 1;
}

int http_cln_rx_timeout(HTTP_REQ *req, int timeout_ms)
{
    int limit = timeout_ms / 1000;
    if (limit < 1)
        limit = 1;
    int waits = 0;
    for (;;) {
        if (!http_req_ssl_pending(req)) {
            pollfd p = {req->cfd, POLLIN, 0};
            int r = poll(&p, 1, 1000);
            if (r == 0) {
                if (++waits >= limit) {
                    log_fn(LOG_LVL_WARN, "timeout!!!\r\n");
                    return 0;
                }
                continue;
            }
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                log_fn(LOG_LVL_ERROR, FIXED_SELECT_ERR,
                       strerror(errno), r);
                return 0;
            }
        }
        if (!http_cln_rx(req)) {
            log_fn(LOG_LVL_ERROR, "http_cln_rx failed\r\n");
            return 0;
        }
        if (req->rx_msg)
            return 1;
    }
}

void http_cln_close(HTTP_REQ *req)
{
    if (req->ssl) {
        {
            std::lock_guard<std::mutex> g(*req->ssl_mutex);
            SSL_shutdown(req->ssl);
            SSL_free(req->ssl);
            req->ssl = nullptr;
        }
        ERR_clear_error();
    }
    req->ssl_mutex.reset();
    if (req->cfd >= 0) {
        shutdown(req->cfd, SHUT_RDWR);
        close(req->cfd);
    }
    req->cfd = -1;
    req->dyn_recv_buf.reset();
    http_msg_buf_free(req->rx_msg);
    req->rx_msg = nullptr;
    req->p_rbuf = nullptr;
    req->rcv_dlen = req->hdr_len = req->ctt_len = 0;
    req->mlen = 0;
}

/* SOAP notifications --------------------------------------------------- */

int http_soap_post(HTTP_REQ *req, const char *body, int len)
{
    char head[2048];
    int n = buf_printf(head, sizeof(head), "POST %s HTTP/1.1\r\n", req->url);
    int h = n < 0 ? -1 : http_host_line(req, head + n, sizeof(head) - n);
    int t = h < 0 ? -1
                  : buf_printf(head + n + h, sizeof(head) - n - h,
                               "User-Agent: tovarindesoft/1.0\r\nContent-Type: application/soap+xml; "
                               "charset=utf-8; action=\"%s\"\r\nContent-Length: %d\r\nConnection: close\r\n\r\n",
                               req->action, len > 0 ? len : 0);
    if (t < 0) {
        log_fn(LOG_LVL_ERROR, "request head too long\r\n");
        return 0;
    }
    int hlen = n + h + t;
    http_log_masked("TX >> ", head, "\r\n");
    int sent = http_cln_tx(req, head, hlen);
    if (body && len > 0) {
        http_log_masked("", body, "\r\n");
        int b = http_cln_tx(req, body, len);
        sent = (sent > 0 && b > 0) ? sent + b : -1;
        return sent == hlen + len;
    }
    return sent == hlen;
}

// Reads a short answer to its end: its Content-Length, or the close that
// the request's "Connection: close" asks for, within timeout_ms in all.
// Returns the status code, 0 when no status line came. The header is kept
// up to a few kilobytes; the body is read and dropped, so that the socket
// holds nothing unread when it closes (which would send a reset).
static int http_req_read_answer(HTTP_REQ *req, int timeout_ms)
{
    char head[4096];
    int hlen = 0, header_end = 0, status = 0;
    long body = 0, content_length = -1;
    const uint64_t deadline = sys_monotonic_ms() + (uint64_t)timeout_ms;
    for (;;) {
        if (header_end && content_length >= 0 && body >= content_length)
            return status;
        uint64_t now = sys_monotonic_ms();
        if (now >= deadline)
            return status;
        if (!http_req_ssl_pending(req)) {
            pollfd p = {req->cfd, POLLIN, 0};
            int r = poll(&p, 1, (int)(deadline - now));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return status;
        }
        char buf[4096];
        int n = http_req_read(req, buf, sizeof(buf));
        if (n <= 0)
            return status;   // the consumer closed (or failed): what came is all
        if (header_end) {
            body += n;
            continue;
        }
        int take = std::min(n, (int)sizeof(head) - 1 - hlen);
        memcpy(head + hlen, buf, take);
        hlen += take;
        head[hlen] = '\0';
        if (!status && strchr(head, '\n')) {
            int code = 0;
            if (sscanf(head, "HTTP/%*d.%*d %d", &code) == 1 && code >= 100 && code <= 999)
                status = code;
        }
        int end = http_find_header_end(head, hlen);
        if (!end && hlen < (int)sizeof(head) - 1)
            continue;
        // Past the header (or a header too long to keep): the rest is body.
        header_end = end ? end : hlen;
        body = (long)(n - take) + (hlen - header_end);
        const char *cl = end ? strcasestr(head, "\ncontent-length:") : nullptr;
        if (cl && cl < head + end)
            content_length = atol(cl + 16);
    }
}

// One event notification: connect, TLS and every send are bounded to 5 s
// each, so a consumer that stops reading costs its sender at most that.
// The consumer's answer is read (2 s at most) before the connection
// closes: closing with the answer unread would reset the consumer's side,
// and only a 2xx answer counts as delivered.
int http_onvif_trans(HTTP_REQ *req, const char *body, int len)
{
    int r = http_req_connect(req, 5000);
    if (r < 0) {
        log_fn(LOG_LVL_ERROR, "invalid address, %s\r\n", req->host);
        return 0;
    }
    if (r == 0) {
        log_fn(LOG_LVL_ERROR, "tcp_connect_timeout\r\n");
        http_cln_close(req);
        return 0;
    }
    timeval send_limit = {5, 0};
    setsockopt(req->cfd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof(send_limit));
    if ((req->flags & HTTP_REQ_HTTPS) && !http_cln_ssl_conn(req, 5000)) {
        log_fn(LOG_LVL_ERROR, "https connect failed, %s\r\n", req->host);
        http_cln_close(req);
        return 0;
    }
    r = http_soap_post(req, body, len);
    int status = r ? http_req_read_answer(req, 2000) : 0;
    http_cln_close(req);
    if (r && (status < 200 || status > 299))
        log_fn(LOG_LVL_WARN, "%s answered %d\r\n", req->host, status);
    return r && status >= 200 && status <= 299;
}

/* Notification hooks --------------------------------------------------- */

int http_form_add(char *buf, int size, const char *name, const char *value)
{
    static const char hex[] = "0123456789ABCDEF";
    int o = (int)strnlen(buf, size);
    int n = buf_printf(buf + o, size - o, "%s%s=", o ? "&" : "", name);
    if (n < 0)
        return -1;
    o += n;
    for (const unsigned char *p = (const unsigned char *)(value ? value : ""); *p; p++) {
        bool plain = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') ||
                     *p == '-' || *p == '.' || *p == '_' || *p == '~';
        int need = plain ? 1 : 3;
        if (o + need >= size) {
            buf[o] = '\0';
            return -1;
        }
        if (plain) {
            buf[o++] = (char)*p;
        } else {
            buf[o++] = '%';
            buf[o++] = hex[*p >> 4];
            buf[o++] = hex[*p & 15];
        }
    }
    buf[o] = '\0';
    return o;
}

// After a 401: take the server's challenge for one more try. 0 when there
// is nothing we may answer with.
static int http_req_take_challenge(HTTP_REQ *req)
{
    if (req->flags & HTTP_REQ_AUTH_TRIED)
        return 0;
    http_auth_set_challenge(req, nullptr, nullptr);
    return req->auth_mode != HTTP_AUTH_NONE;
}

int http_notify_handler(int index, const HTTP_NOTIFY *notify, const char *params)
{
    HTTP_REQ req;
    http_req_init(&req);
    if (!notify || !http_url_parse(index, notify, &req))
        return 0;
    if (!params)
        params = "";
    const bool get = notify->notify_method == 1;
    const char *method = get ? "GET" : "POST";

    // GET carries the form in the query: "&" behind a query of the hook itself.
    char target[1024];
    if (buf_printf(target, sizeof(target), "%s%s%s%s", req.url[0] ? req.url : "/",
                   (get && params[0]) ? (strchr(req.url, '?') ? "&" : "?") : "", get ? params : "", "") < 0) {
        log_fn(LOG_LVL_ERROR, "hook address and parameters too long\r\n");
        return 0;
    }
    str_copy(req.url, target);

    for (;;) {
        int r = http_req_connect(&req, 2000);
        if (r < 0) {
            log_fn(LOG_LVL_ERROR, "invalid host: %s\r\n", req.host);
            return 0;
        }
        if (r == 0) {
            log_fn(LOG_LVL_ERROR, "%s:%d connect failed\r\n", req.host, req.port);
            return 0;
        }
        if ((req.flags & HTTP_REQ_HTTPS) && !http_cln_ssl_conn(&req, 2000)) {
            log_fn(LOG_LVL_ERROR, "https connect failed\r\n");
            http_cln_close(&req);
            return 0;
        }

        char buf[2048 + 1024];
        int len = buf_printf(buf, 2048, "%s %s HTTP/1.1\r\n", method, target);
        int add = len < 0 ? -1 : http_host_line(&req, buf + len, 2048 - len);
        len = add < 0 ? -1 : len + add;
        if (len >= 0) {
            add = buf_printf(buf + len, 2048 - len,
                             "Content-Type: application/x-www-form-urlencoded\r\nConnection: Close\r\n"
                             "Content-Length: %d\r\n",
                             get ? 0 : (int)strlen(params));
            len = add < 0 ? -1 : len + add;
        }
        if (len >= 0 && (req.flags & HTTP_REQ_AUTH_TRIED) && req.auth_mode != HTTP_AUTH_NONE) {
            add = http_auth_build_header(&req, method, buf + len, 2048 - len);
            len = add <= 0 ? -1 : len + add;
        }
        if (len >= 0) {
            add = buf_printf(buf + len, 2048 - len, "\r\n%s", get ? "" : params);
            len = add < 0 ? -1 : len + add;
        }
        if (len < 0) {
            log_fn(LOG_LVL_ERROR, "request too long\r\n");
            http_cln_close(&req);
            return 0;
        }
        http_log_masked("TX >> ", buf, "\r\n\r\n");

        if (http_cln_tx(&req, buf, len) <= 0) {
            log_fn(LOG_LVL_ERROR, "http_cln_tx failed\r\n");
            http_cln_close(&req);
            return 0;
        }
        if (!http_cln_rx_timeout(&req, 2000)) {
            log_fn(LOG_LVL_ERROR, "http_cln_rx_timeout failed\r\n");
            http_cln_close(&req);
            return 0;
        }
        int status = (int)req.rx_msg->code;
        if (status == 401) {
            bool tried = req.flags & HTTP_REQ_AUTH_TRIED;
            if (!tried && http_req_take_challenge(&req)) {
                str_copy(req.auth_info.auth_uri, target);
                http_cln_close(&req);
                continue;
            }
            http_cln_close(&req);
            return tried ? 0 : status;
        }
        http_cln_close(&req);
        return status;
    }
}

/* Tunnel probe ---------------------------------------------------------- */

int http_test_rx_timeout(HTTP_REQ *req)
{
    req->p_rbuf = req->rcv_buf;
    for (;;) {
        if (!http_req_ssl_pending(req)) {
            pollfd p = {req->cfd, POLLIN, 0};
            int r = poll(&p, 1, 5000);
            if (r == 0) {
                log_fn(LOG_LVL_WARN, "timeout!!!\r\n");
                return 0;
            }
            if (r < 0) {
                log_fn(LOG_LVL_ERROR, FIXED_SELECT_ERR,
                       strerror(errno), r);
                return 0;
            }
        }
        int room = HTTP_RX_BUF_LEN - req->rcv_dlen;
        int n = room > 0 ? http_req_read(req, req->rcv_buf + req->rcv_dlen, room) : 0;
        if (n < 0) {
            log_fn(LOG_LVL_INFO, "recv return = %d, dlen[%d], mlen[%d]\r\n", n,
                   req->rcv_dlen, HTTP_RX_BUF_LEN);
            return 0;
        }
        if (n == 0)
            return 0;
        req->rcv_dlen += n;
        req->rcv_buf[req->rcv_dlen] = '\0';
        if (req->rcv_dlen < 16)
            continue;
        if (!http_is_msg_start(req->rcv_buf))
            return 0;
        int hlen = http_find_header_end(req->rcv_buf, req->rcv_dlen);
        if (hlen == 0)
            continue;
        HTTP_MSG *msg = http_req_header_msg(req, hlen, hlen + 1, __func__);
        if (!msg)
            return 0;
        req->hdr_len = hlen;
        req->ctt_len = msg->ctt_len;
        http_msg_buf_free(req->rx_msg);
        req->rx_msg = msg;
        return 1;
    }
}

int http_test(const char *url, const char *user, const char *pass, HTTP_CTT *ctt)
{
    HTTP_REQ req;
    http_req_init(&req);
    char scheme[32], uuser[64], upass[64], host[100], path[200];
    http_url_parts u = {scheme, sizeof(scheme), uuser, sizeof(uuser), upass, sizeof(upass),
                        host, sizeof(host), path, sizeof(path), 0};
    if (!url || !http_split_url(url, &u) || host[0] == '\0')
        return 0;
    if (strcasecmp(scheme, "https") == 0)
        req.flags |= HTTP_REQ_HTTPS;
    else if (strcasecmp(scheme, "http") != 0)
        return 0;
    str_copy(req.host, host);
    str_copy(req.auth_info.auth_name, uuser[0] ? uuser : (user ? user : ""));
    str_copy(req.auth_info.auth_pwd, uuser[0] ? upass : (pass ? pass : ""));
    str_copy(req.url, path[0] ? path : "/");
    str_copy(req.auth_info.auth_uri, req.url);
    req.port = u.port ? u.port : ((req.flags & HTTP_REQ_HTTPS) ? 443 : 80);

    for (;;) {
        int r = http_req_connect(&req, 5000);
        if (r < 0) {
            log_fn(LOG_LVL_ERROR, "invalid host: %s\r\n", req.host);
            return 0;
        }
        if (r == 0) {
            log_fn(LOG_LVL_ERROR, "tcp_connect_timeout\r\n");
            return 0;
        }
        if ((req.flags & HTTP_REQ_HTTPS) && !http_cln_ssl_conn(&req, 5000)) {
            http_cln_close(&req);
            return 0;
        }

        uint32_t rnd[2] = {0, 0};
        RAND_bytes((unsigned char *)rnd, sizeof(rnd));
        char cookie[40];
        snprintf(cookie, sizeof(cookie), "%x%x%x", rnd[0], rnd[1], http_now_sec());

        char buf[1024];
        int len = buf_printf(buf, sizeof(buf), "GET %s HTTP/1.1\r\n", req.url);
        int add = len < 0 ? -1 : http_host_line(&req, buf + len, sizeof(buf) - len);
        len = add < 0 ? -1 : len + add;
        if (len >= 0) {
            add = buf_printf(buf + len, sizeof(buf) - len,
                             "Accept: */*\r\nx-sessioncookie: %s\r\nUser-Agent: tovarindesoft\r\n", cookie);
            len = add < 0 ? -1 : len + add;
        }
        if (len >= 0 && (req.flags & HTTP_REQ_AUTH_TRIED) && req.auth_mode != HTTP_AUTH_NONE) {
            add = http_auth_build_header(&req, "GET", buf + len, sizeof(buf) - len);
            len = add <= 0 ? -1 : len + add;
        }
        if (len >= 0) {
            add = buf_printf(buf + len, sizeof(buf) - len, "\r\n");
            len = add < 0 ? -1 : len + add;
        }
        if (len < 0) {
            log_fn(LOG_LVL_ERROR, "probe request too long\r\n");
            http_cln_close(&req);
            return 0;
        }
        http_log_masked("TX >> ", buf, "\r\n");

        if (http_cln_tx(&req, buf, len) != len || !http_test_rx_timeout(&req)) {
            http_cln_close(&req);
            return 0;
        }
        uint32_t status = req.rx_msg->code;
        if (status == 200) {
            if (ctt)
                *ctt = req.rx_msg->ctt_type;
            http_cln_close(&req);
            return 1;
        }
        if (status == 401 && http_req_take_challenge(&req)) {
            http_cln_close(&req);
            continue;
        }
        http_cln_close(&req);
        return 0;
    }
}
