// The HTTP(S) server: listen sockets, receive threads that cut messages out
// of each connection's byte stream, and the connection lifetime.
//
// A connection's socket is closed only when its last reference goes. The
// receive side, when it gives up on a connection, only shuts the socket
// down and tells the owner (a null message); until the owner releases the
// connection its descriptor cannot be reused, so a late reply can never
// reach another client. When the last reference goes while the receive
// thread still serves the socket, the release is finished by that thread
// (the `released` mark), so a unit is never freed under the thread's feet.
//
// No client keeps a unit for nothing: a request must arrive whole within
// HTTP_REQ_TIMEOUT of its first byte, and its first byte (a TLS handshake
// included, which runs on the connection's own receive steps, never
// blocking the accepting thread) within as long of the accept or the last
// answer.
//
// Units go to those who use them by one rule. A connection is trusted once
// it has completed an authenticated request: its owner checks credentials
// and says so (http_cln_set_trusted). When the pool is full, the connection
// that has been least useful gives way to the new one (http_give_way_pick):
// never a trusted one, nor one whose request is being answered, a parked
// one or a raw one (a tunnel: its RTSP session has a rule of its own); of
// the rest, the oldest that has been open for longer than HTTP_TRUST_GRACE
// seconds goes first (requests that need no credentials buy no place), and
// when all are younger, the one that has sent nothing for the longest. So a
// client that authenticates and keeps polling is never put out by
// strangers, however often they call. The accepting thread marks the one
// that gives way (`give_way`), leaves the new connection in the listen
// queue, and accepts it once the receive thread that serves the marked one
// has closed it and its owner has let the unit go (the marked one was idle,
// and nothing it sends after the mark is delivered, so no answer is cut
// off). Besides, a keep-alive connection that has not authenticated is
// closed after each answer while more than half of the pool is taken
// (http_cln_reply_connection): strangers that poll cannot hold the units
// between their requests.
//
// A connection carries one request at a time. Requests are numbered as
// they are delivered, and a send answers the request delivered last when
// the send began, so a request that arrives while an earlier answer is
// still being written is not taken for answered. The next request is not
// read out of the bytes received until the one before has been answered:
// an answer can then neither be taken for a later request's nor overtaken
// by one (a long poll answered late), and the connection's keep-alive flag
// is that of the request being answered. Meanwhile the socket is not read
// (`held`), so a client that sends ahead fills its own socket buffer, not
// ours; the answer's send wakes the receive thread to read on.
//
// A request body comes with a Content-Length or in the chunked transfer
// coding, under the same limit. A header whose framing cannot be trusted
// (lengths that disagree, Transfer-Encoding beside Content-Length, a coding
// other than chunked), or that does not parse, is answered with its status
// and the connection ends: what follows it cannot be told apart from a
// next request.

#include "foundation/http.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "foundation/owned.h"
#include "foundation/str_util.h"

#define HTTP_SOCK_BUF_SIZE  (2 * 1024 * 1024)
// A send that makes no progress for this long gives up (a peer that stopped reading).
#define HTTP_TX_STALL_MS    30000

uint32_t http_now_sec(void)
{
    using namespace std::chrono;
    return (uint32_t)duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

static void http_cln_touch(HTTP_CLN *c)
{
    __atomic_store_n(&c->last_activity, http_now_sec(), __ATOMIC_RELAXED);
}

static uint64_t http_now_ms()
{
    using namespace std::chrono;
    return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

static const char *http_sock_err(int err, char *buf, int size)
{
    snprintf(buf, size, "%d:%s", err, strerror(err));
    return buf;
}

/* TLS ----------------------------------------------------------------- */

SSL_CTX *http_srv_new_tls_ctx(void)
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        log_fn(LOG_LVL_ERROR, "SSL_CTX_new failed\r\n");
        return nullptr;
    }
    SSL_CTX_set_options(ctx, SSL_OP_ALL);
    SSL_CTX_set_default_verify_paths(ctx);
    return ctx;
}

static int http_init_ssl_ctx(HTTP_SRV *srv)
{
    srv->ssl_ctx_mutex = std::make_unique<std::mutex>();
    srv->ssl_ctx = http_srv_new_tls_ctx();
    return srv->ssl_ctx ? 1 : 0;
}

int http_srv_swap_tls_ctx(HTTP_SRV *srv, SSL_CTX *ctx)
{
    SSL_CTX *old = nullptr;
    int swapped = 0;
    if (srv->ssl_ctx_mutex) {
        std::lock_guard<std::mutex> g(*srv->ssl_ctx_mutex);
        if (srv->ssl_ctx) {
            old = srv->ssl_ctx;
            srv->ssl_ctx = ctx;
            swapped = 1;
        }
    }
    SSL_CTX_free(swapped ? old : ctx);
    return swapped;
}

SSL_CTX *http_srv_tls_ctx_ref(HTTP_SRV *srv)
{
    if (!srv->ssl_ctx_mutex)
        return nullptr;
    std::lock_guard<std::mutex> g(*srv->ssl_ctx_mutex);
    if (srv->ssl_ctx && SSL_CTX_up_ref(srv->ssl_ctx))
        return srv->ssl_ctx;
    return nullptr;
}

static int http_load_certificates(HTTP_SRV *srv, const char *cert_file, const char *key_file)
{
    if (SSL_CTX_use_certificate_chain_file(srv->ssl_ctx, cert_file) <= 0) {
        log_fn(LOG_LVL_ERROR, "SSL_CTX_use_certificate_chain_file failed\r\n");
        return 0;
    }
    if (SSL_CTX_use_PrivateKey_file(srv->ssl_ctx, key_file, SSL_FILETYPE_PEM) <= 0) {
        log_fn(LOG_LVL_ERROR, "SSL_CTX_use_PrivateKey_file failed\r\n");
        return 0;
    }
    if (!SSL_CTX_check_private_key(srv->ssl_ctx)) {
        log_fn(LOG_LVL_ERROR, "Private key does not match the public certificate\r\n");
        return 0;
    }
    return 1;
}

static const char *http_ssl_reason(void)
{
    unsigned long e = ERR_get_error();
    const char *r = e ? ERR_reason_error_string(e) : nullptr;
    return r ? r : "unknown";
}

/* Sockets ------------------------------------------------------------- */

static int http_srv_socket_init(HTTP_SRV *srv, int family)
{
    char eb[128];
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        srv->listen_err = errno;
        log_fn(LOG_LVL_ERROR, "socket err[%s]!!!\r\n", http_sock_err(errno, eb, sizeof(eb)));
        return -1;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    const sockaddr *sa;
    socklen_t slen;
    // An address the machine does not hold yet (a network still coming
    // up) is bound all the same; it serves once the address appears.
    if (family == AF_INET6) {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
        setsockopt(fd, IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof(on));
        sa = (const sockaddr *)&srv->saddr.ipv6;
        slen = sizeof(srv->saddr.ipv6);
    } else {
        setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof(on));
        sa = (const sockaddr *)&srv->saddr.ipv4;
        slen = sizeof(srv->saddr.ipv4);
    }
    if (bind(fd, sa, slen) < 0) {
        int err = errno;
        srv->listen_err = err;
        char at[INET6_ADDRSTRLEN] = "";
        uint16_t port;
        if (family == AF_INET6) {
            inet_ntop(AF_INET6, &srv->saddr.ipv6.sin6_addr, at, sizeof(at));
            port = ntohs(srv->saddr.ipv6.sin6_port);
        } else {
            inet_ntop(AF_INET, &srv->saddr.ipv4.sin_addr, at, sizeof(at));
            port = ntohs(srv->saddr.ipv4.sin_port);
        }
        log_fn(LOG_LVL_ERROR, "bind tcp socket fail,err[%s]!!!\r\n",
               http_sock_err(err, eb, sizeof(eb)));
        printf(FIXED_CON_HTTP_BIND_FAILED, at, port);
        close(fd);
        return -1;
    }
    if (listen(fd, 10) < 0) {
        srv->listen_err = errno;
        log_fn(LOG_LVL_ERROR, "listen tcp socket fail,err[%s]!!!\r\n",
               http_sock_err(errno, eb, sizeof(eb)));
        close(fd);
        return -1;
    }
    return fd;
}

static int http_is_ip_literal(const char *host, int *family)
{
    unsigned char buf[sizeof(in6_addr)];
    if (inet_pton(AF_INET, host, buf) == 1) {
        *family = AF_INET;
        return 1;
    }
    if (inet_pton(AF_INET6, host, buf) == 1) {
        *family = AF_INET6;
        return 1;
    }
    return 0;
}

/* Connection release -------------------------------------------------- */

static void http_cln_final_free(HTTP_SRV *srv, HTTP_CLN *c)
{
    log_fn(LOG_LVL_INFO, "p_cln=%p, index[%u]\r\n", (void *)c,
           pps_get_index(srv->cln_fl, c));
    c->ref_mutex.reset();
    if (c->cfd >= 0) {
        close(c->cfd);
        c->cfd = -1;
    }
    c->dyn_recv_buf.reset();
    if (c->tunnel_mutex) {
        {
            std::lock_guard<std::mutex> g(*c->tunnel_mutex);
            c->tunnel_ctx = nullptr;
        }
        c->tunnel_mutex.reset();
    }
    if (c->ssl_mutex) {
        {
            std::lock_guard<std::mutex> g(*c->ssl_mutex);
            if (c->ssl) {
                SSL_free(c->ssl);
                c->ssl = nullptr;
            }
        }
        c->ssl_mutex.reset();
    }
    __atomic_store_n(&c->in_use, 0, __ATOMIC_RELEASE);
    pps_used_node(srv->cln_ul, c);
    // Returned at the tail: a unit is reused as late as possible.
    pps_fl_push_tail(srv->cln_fl, c);
}

void http_cln_add_ref(HTTP_CLN *c)
{
    if (!c || !c->ref_mutex)
        return;
    std::lock_guard<std::mutex> g(*c->ref_mutex);
    c->ref_count++;
}

void http_free_used_cln(HTTP_SRV *srv, HTTP_CLN *c)
{
    if (!srv || !c || !c->ref_mutex)
        return;
    {
        std::lock_guard<std::mutex> g(*c->ref_mutex);
        if (c->ref_count <= 0 || --c->ref_count > 0)
            return;
        if (__atomic_load_n(&c->rx_active, __ATOMIC_ACQUIRE)) {
            // The receive thread finishes the release on its next round.
            __atomic_store_n(&c->released, 1, __ATOMIC_RELEASE);
            if (c->cfd >= 0)
                shutdown(c->cfd, SHUT_RDWR);
            return;
        }
    }
    http_cln_final_free(srv, c);
}

void http_cln_shutdown(HTTP_CLN *c)
{
    if (!c || !c->ref_mutex)
        return;
    std::lock_guard<std::mutex> g(*c->ref_mutex);
    if (c->cfd >= 0)
        shutdown(c->cfd, SHUT_RDWR);
}

// The receive side gives up on a connection: shut it down and tell the
// owner, unless the owner has already let it go.
static void http_cln_rx_close(HTTP_SRV *srv, HTTP_CLN *c)
{
    bool released;
    {
        std::lock_guard<std::mutex> g(*c->ref_mutex);
        __atomic_store_n(&c->rx_active, 0, __ATOMIC_RELEASE);
        if (c->cfd >= 0)
            shutdown(c->cfd, SHUT_RDWR);
        released = __atomic_load_n(&c->released, __ATOMIC_ACQUIRE);
        if (!released)
            c->ref_count++;     // keeps the unit while the owner is told
    }
    if (released) {
        http_cln_final_free(srv, c);
        return;
    }
    {
        // An owner that cannot take the notice (0) leaves its reference to
        // the server, so that a unit is not lost with the notice.
        std::lock_guard<std::mutex> g(*srv->cb_mutex);
        if (!srv->msg_cb || !srv->msg_cb(c, nullptr, srv->msg_user))
            http_free_used_cln(srv, c);
    }
    http_free_used_cln(srv, c);
}

/* Receiving ----------------------------------------------------------- */

// A connection's flags, read while another thread may change them (a
// tunnel switches its connection to raw mode).
static uint32_t http_cln_flags(const HTTP_CLN *c)
{
    return __atomic_load_n(&c->flags, __ATOMIC_ACQUIRE);
}

// One read: bytes read, 0 peer closed, -1 error, -2 nothing available now.
static int http_cln_read(HTTP_CLN *c, char *buf, int len)
{
    if (http_cln_flags(c) & HTTP_CLN_TLS) {
        std::lock_guard<std::mutex> g(*c->ssl_mutex);
        if (!c->ssl)
            return -1;
        int n = SSL_read(c->ssl, buf, len);
        if (n > 0)
            return n;
        int e = SSL_get_error(c->ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
            return -2;
        ERR_clear_error();
        return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    int n = (int)recv(c->cfd, buf, len, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return -2;
    return n;
}

static int http_cln_ssl_pending(HTTP_CLN *c)
{
    if (!(http_cln_flags(c) & HTTP_CLN_TLS))
        return 0;
    std::lock_guard<std::mutex> g(*c->ssl_mutex);
    return c->ssl ? SSL_pending(c->ssl) : 0;
}

static void http_rx_reset(HTTP_CLN *c)
{
    c->dyn_recv_buf.reset();
    c->p_rbuf = nullptr;
    c->rcv_dlen = 0;
    c->hdr_len = 0;
    c->ctt_len = 0;
    c->chunked = 0;
    c->mlen = HTTP_RX_BUF_LEN;
}

// Drops the first n bytes of the receive state (one whole message). What
// follows moves to the front; out of a heap buffer, back into the fixed
// one once it fits there (a chunked body's buffer may hold the start of
// the next request).
static void http_rx_consume(HTTP_CLN *c, int n)
{
    const int rest = c->rcv_dlen - n;
    if (c->p_rbuf == c->dyn_recv_buf.get() && rest <= HTTP_RX_BUF_LEN) {
        memcpy(c->rcv_buf, c->p_rbuf + n, rest);
        c->p_rbuf = c->rcv_buf;
        c->dyn_recv_buf.reset();
        c->mlen = HTTP_RX_BUF_LEN;
    } else {
        memmove(c->p_rbuf, c->p_rbuf + n, rest);
    }
    c->rcv_dlen = rest;
    c->p_rbuf[rest] = '\0';
    if (rest > 0)
        c->first_byte = http_now_sec();     // the next request has begun
    c->hdr_len = 0;
    c->ctt_len = 0;
    c->chunked = 0;
}

// Hands a message to the owner. 0 closes the connection; so does an owner
// that let the connection go inside the callback (nothing more is read).
// A connection asked to give way delivers nothing more: it was idle when
// asked, and stays so until it is closed, so no answer is cut off.
static int http_deliver(HTTP_SRV *srv, HTTP_CLN *c, HTTP_MSG *msg)
{
    if (__atomic_load_n(&c->give_way, __ATOMIC_ACQUIRE)) {
        http_msg_buf_free(msg);
        return 0;
    }
    __atomic_fetch_add(&c->rx_seq, 1u, __ATOMIC_SEQ_CST);
    int rc;
    {
        std::lock_guard<std::mutex> g(*srv->cb_mutex);
        if (!srv->msg_cb) {
            http_msg_buf_free(msg);
            return 0;
        }
        rc = srv->msg_cb(c, msg, srv->msg_user);
    }
    return __atomic_load_n(&c->released, __ATOMIC_ACQUIRE) ? 0 : rc;
}

static void http_deliver_raw(HTTP_SRV *srv, HTTP_CLN *c, char *data, int len)
{
    std::lock_guard<std::mutex> g(*srv->cb_mutex);
    if (srv->data_cb)
        srv->data_cb(c, data, len, srv->data_user);
}

// Parses a header of hlen bytes from the receive buffer into a new message
// whose buffer holds `size` bytes. Null (logged) when it does not parse;
// then *refuse (when given) is the status to answer it with, 0 for none.
static HTTP_MSG *http_rx_header_msg(HTTP_CLN *c, int hlen, int size, int *refuse = nullptr)
{
    HTTP_MSG *msg = http_get_msg_buf(size);
    if (!msg) {
        log_fn_limited(LOG_LVL_ERROR, "get_msg_buf ret null!!!\r\n");
        return nullptr;
    }
    memcpy(msg->msg_buf, c->p_rbuf, hlen);
    msg->msg_buf[hlen] = '\0';
    http_log_masked("RX << ", msg->msg_buf, "\r\n");
    int r = http_msg_parse_part1(msg->msg_buf, hlen, msg);
    if (r != hlen) {
        log_fn_limited(LOG_LVL_ERROR, FIXED_HTTP_PARSE_PART1, r, hlen);
        if (refuse)
            *refuse = msg->refuse ? msg->refuse : 400;
        http_msg_buf_free(msg);
        return nullptr;
    }
    return msg;
}

static void http_rx_body(HTTP_CLN *c, HTTP_MSG *msg)
{
    char *body = msg->msg_buf + c->hdr_len;
    if (c->chunked) {
        http_chunks_decode(c->p_rbuf + c->hdr_len, c->ck.pos, body);
        msg->ctt_len = c->ctt_len;
    } else if (c->ctt_len > 0) {
        memcpy(body, c->p_rbuf + c->hdr_len, c->ctt_len);
    }
    body[c->ctt_len] = '\0';
    if (c->ctt_type == CTT_SDP || c->ctt_type == CTT_TXT || c->ctt_type == CTT_HTM ||
        c->ctt_type == CTT_XML || c->ctt_type == CTT_JSON)
        http_log_masked("", body, "\r\n");
    int r = http_msg_parse_part2(body, c->ctt_len, msg);
    if (r != c->ctt_len)
        log_fn_limited(LOG_LVL_WARN, FIXED_HTTP_PARSE_PART2, r, c->ctt_len);
}

static const struct {
    int status;
    const char *reason;
} k_refusals[] = {
    {400, "Bad Request"},
    {413, "Content Too Large"},
    {501, "Not Implemented"},
};

// Answers a request the receive side refuses with its status; the
// connection then ends (0). Nothing of it was delivered and the request
// before it has been answered, so no other send runs on the connection.
static int http_rx_refuse(HTTP_CLN *c, int status)
{
    const char *reason = nullptr;
    for (const auto &r : k_refusals)
        if (r.status == status)
            reason = r.reason;
    if (!reason)
        return 0;
    char rsp[128];
    int n = snprintf(rsp, sizeof(rsp), "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                     status, reason);
    http_srv_cln_tx(c, rsp, n);
    return 0;
}

// Moves the receive state into a heap buffer of cap bytes (and one for the
// terminator). 1, or 0 when there is no memory.
static int http_rx_heap(HTTP_CLN *c, int cap)
{
    std::unique_ptr<char[]> heap = owned_bytes(cap + 1);
    if (!heap) {
        log_fn(LOG_LVL_ERROR, "malloc failed\r\n");
        return 0;
    }
    memcpy(heap.get(), c->p_rbuf, c->rcv_dlen);
    heap[c->rcv_dlen] = '\0';
    if (c->dyn_recv_buf)
        log_fn(LOG_LVL_INFO, "dyn_recv_buf=%p, mlen=%d!!!\r\n", (void *)c->dyn_recv_buf.get(), c->mlen);
    c->p_rbuf = heap.get();
    c->dyn_recv_buf = std::move(heap);
    c->mlen = cap;
    return 1;
}

// A chunked body still arriving: room for more once the buffer is full,
// doubled each time up to the body limit. 1 keep, 0 close.
static int http_rx_chunks_room(HTTP_CLN *c)
{
    if (c->rcv_dlen < c->mlen)
        return 1;
    const int limit = c->hdr_len + HTTP_MAX_CONTENT_LEN;
    if (c->mlen >= limit)
        return http_rx_refuse(c, 413);
    return http_rx_heap(c, c->mlen > limit / 2 ? limit : 2 * c->mlen);
}

// Whether the next request may be read: only once the one delivered
// before it has been answered. Otherwise the connection is marked held
// before answered is asked again, so that an answer going out meanwhile
// sees the mark and wakes the receive thread (both sides use sequentially
// consistent accesses).
static bool http_rx_may_read_on(HTTP_CLN *c)
{
    if (http_cln_answered(c))
        return true;
    __atomic_store_n(&c->held, 1u, __ATOMIC_SEQ_CST);
    if (!http_cln_answered(c))
        return false;
    __atomic_store_n(&c->held, 0u, __ATOMIC_SEQ_CST);
    return true;
}

// Delivers every complete message in the receive state. 1 keep, 0 close.
static int http_rx_messages(HTTP_SRV *srv, HTTP_CLN *c)
{
    for (;;) {
        if (http_cln_flags(c) & HTTP_CLN_RAW) {
            // A callback switched the connection to raw mode: what follows
            // the message belongs to the raw-data callback.
            if (c->rcv_dlen > 0)
                http_deliver_raw(srv, c, c->p_rbuf, c->rcv_dlen);
            http_rx_reset(c);
            return 1;
        }
        if (c->hdr_len == 0 && c->rcv_dlen > 0 && !http_rx_may_read_on(c))
            return 1;
        if (c->rcv_dlen < 16)
            return 1;
        if (!http_is_msg_start(c->p_rbuf))
            return 0;

        if (c->hdr_len == 0) {
            int hlen = http_find_header_end(c->p_rbuf, c->rcv_dlen);
            if (hlen == 0)
                return 1;
            int cap = hlen + 1 <= NET_BUF_SIZE ? NET_BUF_SIZE : hlen + 1;
            int refuse = 0;
            HTTP_MSG *msg = http_rx_header_msg(c, hlen, hlen + 1, &refuse);
            if (!msg)
                return http_rx_refuse(c, refuse);
            c->hdr_len = hlen;
            c->ctt_len = msg->ctt_len;
            c->ctt_type = msg->ctt_type;
            c->chunked = msg->chunked;
            c->ck = HTTP_CHUNK_WALK{};
            if (msg->keep_alive)
                __atomic_fetch_or(&c->flags, (uint32_t)HTTP_CLN_KEEPALIVE, __ATOMIC_RELAXED);
            else
                __atomic_fetch_and(&c->flags, ~(uint32_t)HTTP_CLN_KEEPALIVE, __ATOMIC_RELAXED);

            if (c->ctt_type == CTT_RTSP_TUNNELLED) {
                // A tunnel's POST body never ends: hand the header on now.
                if (!http_deliver(srv, c, msg))
                    return 0;
                if ((http_cln_flags(c) & HTTP_CLN_RAW) && c->rcv_dlen > hlen)
                    http_deliver_raw(srv, c, c->p_rbuf + hlen, c->rcv_dlen - hlen);
                http_rx_reset(c);
                return 1;
            }

            int total = hlen + c->ctt_len;
            if (!c->chunked && total <= c->rcv_dlen && total + 1 <= cap) {
                http_rx_body(c, msg);
                http_rx_consume(c, total);
                if (!http_deliver(srv, c, msg))
                    return 0;
                continue;
            }
            http_msg_buf_free(msg);     // parsed again once the body is in
            if (!c->chunked && total > c->mlen)
                return http_rx_heap(c, total);
        }

        int total;
        if (c->chunked) {
            int r = http_chunks_walk(c->p_rbuf + c->hdr_len, c->rcv_dlen - c->hdr_len, &c->ck,
                                     HTTP_MAX_CONTENT_LEN);
            if (r < 0)
                return http_rx_refuse(c, r == HTTP_CHUNKS_TOO_LARGE ? 413 : 400);
            if (r == 0)
                return http_rx_chunks_room(c);
            total = c->hdr_len + c->ck.pos;
            c->ctt_len = c->ck.size;
        } else {
            total = c->hdr_len + c->ctt_len;
            if (c->rcv_dlen < total)
                return 1;
        }
        HTTP_MSG *msg = http_rx_header_msg(c, c->hdr_len, c->hdr_len + c->ctt_len + 1);
        if (!msg)
            return 0;
        http_rx_body(c, msg);
        http_rx_consume(c, total);
        if (!http_deliver(srv, c, msg))
            return 0;
    }
}

// A step of the server's TLS handshake: 1 done, 0 more bytes to come, -1 failed.
static int http_tls_accept_step(HTTP_CLN *c)
{
    int r, e;
    {
        std::lock_guard<std::mutex> g(*c->ssl_mutex);
        r = SSL_accept(c->ssl);
        e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(c->ssl, r);
    }
    if (r == 1) {
        c->tls_accepting = 0;
        return 1;
    }
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
        return 0;
    log_fn_limited(LOG_LVL_ERROR, "SSL_accept failed, %s\r\n", http_ssl_reason());
    return -1;
}

// One receive step of a connection: 1 keep it, 0 close it.
static int http_data_rx(HTTP_SRV *srv, HTTP_CLN *c)
{
    if (c->tls_accepting) {
        // The request may have come with the handshake's last bytes: read on.
        int r = http_tls_accept_step(c);
        if (r <= 0)
            return r == 0 ? 1 : 0;
    }
    if (!c->p_rbuf) {
        c->p_rbuf = c->rcv_buf;
        c->mlen = HTTP_RX_BUF_LEN;
        c->rcv_dlen = 0;
        c->hdr_len = 0;
        c->ctt_len = 0;
    }
    int room = c->mlen - c->rcv_dlen;
    int n = room > 0 ? http_cln_read(c, c->p_rbuf + c->rcv_dlen, room) : 0;
    if (n == -2)
        return 1;
    if (n <= 0) {
        log_fn_limited(LOG_LVL_WARN, "recv return = %d, dlen[%d], mlen[%d]\r\n", n, c->rcv_dlen,
                       c->mlen);
        return 0;
    }
    if (c->rcv_dlen == 0)
        c->first_byte = http_now_sec();
    c->rcv_dlen += n;
    c->p_rbuf[c->rcv_dlen] = '\0';
    http_cln_touch(c);
    __atomic_store_n(&c->heard_ms, http_now_ms(), __ATOMIC_RELAXED);

    if (http_cln_flags(c) & HTTP_CLN_RAW) {
        http_deliver_raw(srv, c, c->p_rbuf, c->rcv_dlen);
        http_rx_reset(c);
        return 1;
    }
    return http_rx_messages(srv, c);
}

static void http_set_sockopts(int fd)
{
    int on = 1, size = HTTP_SOCK_BUF_SIZE;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) < 0)
        log_fn(LOG_LVL_WARN, "setsockopt TCP_NODELAY error[%d]\r\n", errno);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) < 0)
        log_fn(LOG_LVL_WARN, "setsockopt SO_SNDBUF error[%d]\r\n", errno);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) < 0)
        log_fn(LOG_LVL_WARN, "setsockopt SO_RCVBUF error[%d]\r\n", errno);
}

// 1 when the client pool has a unit to give.
static int http_unit_free(HTTP_SRV *srv)
{
    pps_wait_mutex(srv->cln_fl);
    uint32_t n = pps_node_count(srv->cln_fl);
    pps_post_mutex(srv->cln_fl);
    return n > 0;
}

// 1 when more than half of the pool's units are taken.
static int http_pool_crowded(HTTP_SRV *srv)
{
    pps_wait_mutex(srv->cln_fl);
    uint32_t free_units = pps_node_count(srv->cln_fl);
    pps_post_mutex(srv->cln_fl);
    return (srv->max_cln_nums - free_units) * 2 > srv->max_cln_nums;
}

// A connection that may give way now: not trusted, nothing being answered
// or held by its owner (a parked request, a tunnel), not already going.
static bool http_cln_may_give_way(HTTP_CLN *c)
{
    return __atomic_load_n(&c->rx_active, __ATOMIC_ACQUIRE) && !__atomic_load_n(&c->released, __ATOMIC_ACQUIRE) &&
           !__atomic_load_n(&c->give_way, __ATOMIC_ACQUIRE) && !http_cln_is_trusted(c) && http_cln_answered(c) &&
           !http_cln_is_parked(c) && !(__atomic_load_n(&c->flags, __ATOMIC_RELAXED) & HTTP_CLN_RAW);
}

// The connection that gives way to a new one when the pool is full, or
// null (the rule is stated at the top): the oldest untrusted one past its
// grace, else the untrusted one that has sent nothing for the longest.
static HTTP_CLN *http_give_way_pick(HTTP_SRV *srv)
{
    const uint64_t now = http_now_ms();
    HTTP_CLN *oldest = nullptr, *quietest = nullptr;
    uint64_t quiet_since = 0;
    for (uint32_t i = 0; i < srv->max_cln_nums; i++) {
        HTTP_CLN *c = (HTTP_CLN *)pps_get_node_by_index(srv->cln_fl, i);
        if (!c || !__atomic_load_n(&c->in_use, __ATOMIC_ACQUIRE) || !http_cln_may_give_way(c))
            continue;
        if (now - c->accepted_ms > HTTP_TRUST_GRACE * 1000u) {
            if (!oldest || (int32_t)(c->accept_seq - oldest->accept_seq) < 0)
                oldest = c;
            continue;
        }
        const uint64_t heard = __atomic_load_n(&c->heard_ms, __ATOMIC_RELAXED);
        if (!quietest || heard < quiet_since) {
            quietest = c;
            quiet_since = heard;
        }
    }
    return oldest ? oldest : quietest;
}

const char *http_cln_reply_connection(HTTP_CLN *c)
{
    if (!(__atomic_load_n(&c->flags, __ATOMIC_RELAXED) & HTTP_CLN_KEEPALIVE))
        return "close";
    if (http_cln_is_trusted(c) || !c->p_srv || !http_pool_crowded(c->p_srv))
        return "keep-alive";
    __atomic_store_n(&c->close_after, 1u, __ATOMIC_RELAXED);
    return "close";
}

// True while the accept waits for the unit of a connection that gives way
// (and the listen sockets are left alone).
static bool http_give_way_waiting(HTTP_SRV *srv, uint32_t now)
{
    HTTP_CLN *c = srv->giving_way;
    if (c && __atomic_load_n(&c->in_use, __ATOMIC_ACQUIRE) && __atomic_load_n(&c->give_way, __ATOMIC_ACQUIRE) &&
        now - srv->give_way_since <= HTTP_GIVE_WAY_WAIT)
        return true;
    srv->giving_way = nullptr;
    return false;
}

// A receive thread with no client to serve waits on its sockets without a
// time-out; this wakes it for a client given to it or for the stop.
static void http_rx_wake(HTTP_SRV *srv, uint32_t index)
{
    uint64_t one = 1;
    if (index < srv->rx_wake.size() && srv->rx_wake[index] >= 0 &&
        write(srv->rx_wake[index], &one, sizeof(one)) < 0 && errno != EAGAIN)
        log_fn(LOG_LVL_WARN, "wake failed\r\n");
}

static void http_listen_rx(HTTP_SRV *srv, int lfd)
{
    if (!http_unit_free(srv)) {
        HTTP_CLN *v = http_give_way_pick(srv);
        if (v) {
            log_fn_limited(LOG_LVL_INFO, "p_cln=%p, index[%u] gives way\r\n", (void *)v,
                           pps_get_index(srv->cln_fl, v));
            __atomic_store_n(&v->give_way, 1, __ATOMIC_RELEASE);
            srv->giving_way = v;
            srv->give_way_since = http_now_sec();
            http_rx_wake(srv, pps_get_index(srv->cln_fl, v) / HTTP_CLN_PER_THREAD);
            return;     // accepted once the unit is free
        }
    }

    sockaddr_storage peer;
    socklen_t plen = sizeof(peer);
    int fd = accept4(lfd, (sockaddr *)&peer, &plen, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        char eb[128];
        log_fn_limited(LOG_LVL_ERROR, "accept, cfd(%d), %s\r\n", fd, http_sock_err(errno, eb, sizeof(eb)));
        return;
    }

    SSL *ssl = nullptr;
    if (__atomic_load_n(&srv->flags, __ATOMIC_RELAXED) & HTTP_SRV_HTTPS) {
        // The handshake itself runs on the connection's receive steps.
        {
            std::lock_guard<std::mutex> g(*srv->ssl_ctx_mutex);
            ssl = srv->ssl_ctx ? SSL_new(srv->ssl_ctx) : nullptr;
        }
        if (!ssl) {
            log_fn(LOG_LVL_ERROR, "SSL_new failed, %s\r\n", http_ssl_reason());
            close(fd);
            return;
        }
        SSL_set_fd(ssl, fd);
    }

    int accepted = 1;
    {
        std::lock_guard<std::mutex> g(*srv->cb_mutex);
        if (srv->filter_cb)
            accepted = srv->filter_cb(srv, (const sockaddr *)&peer, srv->filter_user);
    }
    if (!accepted) {
        log_fn_limited(LOG_LVL_INFO, "http reject connection!\r\n");
        SSL_free(ssl);
        close(fd);
        return;
    }

    HTTP_CLN *c = (HTTP_CLN *)pps_fl_pop(srv->cln_fl);
    if (!c) {
        log_fn_limited(LOG_LVL_ERROR, "http_get_idle_cln::ret null!!!\r\n");
        SSL_free(ssl);
        close(fd);
        return;
    }
    // A unit of the pool becomes a fresh record; the one it held before has
    // given back everything it owned (http_cln_final_free).
    c = ::new (c) HTTP_CLN{};
    c->cfd = fd;
    c->ref_count = 1;
    c->ref_mutex = std::make_unique<std::mutex>();
    log_fn(LOG_LVL_INFO, "p_cln=%p, index[%u]\r\n", (void *)c, pps_get_index(srv->cln_fl, c));
    http_set_sockopts(fd);

    char at[INET6_ADDRSTRLEN] = "";
    uint16_t port = 0;
    if (peer.ss_family == AF_INET6) {
        c->is_ipv6 = 1;
        memcpy(&c->peer_v6, &peer, sizeof(c->peer_v6));
        inet_ntop(AF_INET6, &c->peer_v6.sin6_addr, at, sizeof(at));
        port = ntohs(c->peer_v6.sin6_port);
    } else {
        c->is_ipv4 = 1;
        memcpy(&c->peer_v4, &peer, sizeof(c->peer_v4));
        inet_ntop(AF_INET, &c->peer_v4.sin_addr, at, sizeof(at));
        port = ntohs(c->peer_v4.sin_port);
    }
    c->p_srv = srv;
    c->mlen = HTTP_RX_BUF_LEN;
    c->accept_seq = ++srv->accept_seq;
    c->accepted_ms = c->heard_ms = http_now_ms();
    http_cln_touch(c);
    if (ssl) {
        c->flags |= HTTP_CLN_TLS;
        c->ssl = ssl;
        c->ssl_mutex = std::make_unique<std::mutex>();
        c->tls_accepting = 1;
    }
    c->in_use = 1;
    pps_used_list_add(srv->cln_ul, c);
    log_print(LOG_LVL_INFO, "http user over tcp from [%s:%u]\r\n", at, port);
    __atomic_store_n(&c->rx_active, 1, __ATOMIC_RELEASE);
    http_rx_wake(srv, pps_get_index(srv->cln_fl, c) / HTTP_CLN_PER_THREAD);
}

// A connection the receive side closes on its own: one asked to give way
// (it was idle when asked, and no request of it is delivered after), a
// keep-alive connection idle with nothing outstanding, or one over its
// request time limit. A connection whose request is being answered, a
// parked one (its owner answers later, on purpose), a raw one and one an
// owner holds beyond the message stay.
static bool http_cln_ends_now(HTTP_CLN *c, uint32_t now)
{
    if (__atomic_load_n(&c->give_way, __ATOMIC_ACQUIRE))
        return true;
    if ((http_cln_flags(c) & HTTP_CLN_RAW) || !http_cln_answered(c) || http_cln_is_parked(c))
        return false;
    const uint32_t idle = sys_age_sec(now, __atomic_load_n(&c->last_activity, __ATOMIC_RELAXED));
    bool late = c->rcv_dlen > 0 ? sys_age_sec(now, c->first_byte) > HTTP_REQ_TIMEOUT : idle > HTTP_REQ_TIMEOUT;
    bool idle_kept = (http_cln_flags(c) & HTTP_CLN_KEEPALIVE) && idle > HTTP_KEEPALIVE_IDLE;
    if (!late && !idle_kept)
        return false;
    std::lock_guard<std::mutex> g(*c->ref_mutex);
    return c->ref_count <= 1;
}

// Reads on while a TLS session holds decrypted bytes (the socket shows
// nothing for them), unless the connection holds a request back.
static int http_rx_drain(HTTP_SRV *srv, HTTP_CLN *c, int rc)
{
    while (rc == 1 && !__atomic_load_n(&c->held, __ATOMIC_SEQ_CST) && http_cln_ssl_pending(c) > 0)
        rc = http_data_rx(srv, c);
    return rc;
}

// A connection that held its next request back reads on once the answer
// before it went out: the bytes it holds first (their request starts its
// time limit now), then the socket again. 1 keep, 0 close.
static int http_rx_resume(HTTP_SRV *srv, HTTP_CLN *c, uint32_t now)
{
    if (!__atomic_load_n(&c->held, __ATOMIC_SEQ_CST) || !http_cln_answered(c))
        return 1;
    __atomic_store_n(&c->held, 0u, __ATOMIC_SEQ_CST);
    c->first_byte = now;
    return http_rx_drain(srv, c, http_rx_messages(srv, c));
}

static void http_rx_thread(HTTP_SRV *srv, uint32_t index)
{
    const uint32_t first = index * HTTP_CLN_PER_THREAD;
    uint32_t last = first + HTTP_CLN_PER_THREAD;
    if (last > srv->max_cln_nums)
        last = srv->max_cln_nums;

    while (__atomic_load_n(&srv->flags, __ATOMIC_ACQUIRE) & HTTP_SRV_THREADS_ON) {
        if (!(__atomic_load_n(&srv->flags, __ATOMIC_ACQUIRE) & HTTP_SRV_RUNNING)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        pollfd fds[HTTP_CLN_PER_THREAD + 3];
        HTTP_CLN *map[HTTP_CLN_PER_THREAD + 3];
        int n = 0;
        uint32_t now = http_now_sec();
        // While an accept waits for a unit, the rounds are short and the
        // listen sockets are left alone.
        const bool waiting = index == 0 && http_give_way_waiting(srv, now);
        const int round_ms = waiting ? 10 : 100;
        const int wake = index < srv->rx_wake.size() ? srv->rx_wake[index] : -1;
        if (wake >= 0) {
            fds[n] = {wake, POLLIN, 0};
            map[n++] = nullptr;
        }
        const int idle_n = n;
        if (index == 0 && !waiting) {
            for (int lfd : {srv->sfd, srv->sfd6}) {
                if (lfd >= 0) {
                    fds[n] = {lfd, POLLIN, 0};
                    map[n++] = nullptr;
                }
            }
        }
        for (uint32_t i = first; i < last; i++) {
            HTTP_CLN *c = (HTTP_CLN *)pps_get_node_by_index(srv->cln_fl, i);
            if (!c || !__atomic_load_n(&c->rx_active, __ATOMIC_ACQUIRE))
                continue;
            if (__atomic_load_n(&c->released, __ATOMIC_ACQUIRE)) {
                { std::lock_guard<std::mutex> g(*c->ref_mutex); }   // the releaser has left it
                __atomic_store_n(&c->rx_active, 0, __ATOMIC_RELEASE);
                http_cln_final_free(srv, c);
                continue;
            }
            if (!http_rx_resume(srv, c, now) || http_cln_ends_now(c, now)) {
                http_cln_rx_close(srv, c);
                continue;
            }
            // A held connection is watched for errors only.
            const bool held = __atomic_load_n(&c->held, __ATOMIC_SEQ_CST) != 0;
            fds[n] = {c->cfd, (short)(held ? 0 : POLLIN), 0};
            map[n++] = c;
        }
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(round_ms));
            continue;
        }
        // Time-outs serve the clients (request and idle limits, releases)
        // and an accept waiting for a unit; without any the thread sleeps
        // until a socket or its wake-up stirs.
        bool serving = waiting;
        for (int i = idle_n; i < n; i++)
            serving = serving || map[i] != nullptr;
        int r = poll(fds, n, serving ? round_ms : -1);
        if (r < 0) {
            if (errno != EINTR) {
                char eb[128];
                log_fn(LOG_LVL_ERROR, "select err, max fd[%d], sret[%d], [%s]\r\n", n, r,
                       http_sock_err(errno, eb, sizeof(eb)));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            continue;
        }
        for (int i = 0; i < n && r > 0; i++) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == wake) {
                uint64_t v;
                if (read(wake, &v, sizeof(v)) < 0 && errno != EAGAIN)
                    log_fn(LOG_LVL_WARN, "wake read failed\r\n");
                continue;
            }
            if (!map[i]) {
                http_listen_rx(srv, fds[i].fd);
                continue;
            }
            HTTP_CLN *c = map[i];
            if (__atomic_load_n(&c->released, __ATOMIC_ACQUIRE))
                continue;   // finished at the top of the next round
            if (!http_rx_drain(srv, c, http_data_rx(srv, c)))
                http_cln_rx_close(srv, c);
        }
    }
    log_fn(LOG_LVL_DEBUG, "exit\r\n");
}

/* Server -------------------------------------------------------------- */

int http_srv_init(HTTP_SRV *srv, const char *host, uint16_t port, int cln_num, int https,
                  const char *cert_file, const char *key_file, int ipv6, void (*tls_ready)(HTTP_SRV *srv),
                  bool serve)
{
    *srv = HTTP_SRV{};
    srv->sfd = -1;
    srv->sfd6 = -1;
    srv->saddr.ipv4.sin_family = AF_INET;
    srv->saddr.ipv6.sin6_family = AF_INET6;

    int family = 0;
    if (host && host[0] && !http_is_ip_literal(host, &family)) {
        srv->saddr.has_ipv4 = 1;
        srv->saddr.has_ipv6 = ipv6 ? 1 : 0;
        str_copy(srv->host, host);
        str_copy(srv->host6, host);
    } else if (host && host[0]) {
        if (!get_address_by_name(host, 0, &srv->saddr)) {
            log_fn(LOG_LVL_ERROR, "get_address_by_name (%s) failed\r\n", host);
            return 0;
        }
        str_copy(srv->host, host);
        str_copy(srv->host6, host);
    } else {
        // The any-address; the texts name the default-route address of the
        // moment, for the start-up banner only.
        srv->saddr.has_ipv4 = 1;
        srv->saddr.has_ipv6 = ipv6 ? 1 : 0;
        sockaddr_storage a;
        memset(&a, 0, sizeof(a));
        a.ss_family = AF_INET;
        if (get_default_if_addr(&a) && !is_loopback_addr((sockaddr *)&a))
            inet_ntop(AF_INET, &((sockaddr_in *)&a)->sin_addr, srv->host, sizeof(srv->host));
        else
            str_copy(srv->host, "127.0.0.1");
        if (ipv6) {
            memset(&a, 0, sizeof(a));
            a.ss_family = AF_INET6;
            if (get_default_if_addr(&a) && !is_loopback_addr((sockaddr *)&a))
                inet_ntop(AF_INET6, &((sockaddr_in6 *)&a)->sin6_addr, srv->host6, sizeof(srv->host6));
            else
                str_copy(srv->host6, "::1");
        }
    }
    // get_address_by_name zeroes the record: families and ports go in last.
    srv->saddr.ipv4.sin_family = AF_INET;
    srv->saddr.ipv6.sin6_family = AF_INET6;
    srv->saddr.ipv4.sin_port = htons(port);
    srv->saddr.ipv6.sin6_port = htons(port);
    if (https)
        srv->flags |= HTTP_SRV_HTTPS;
    if (ipv6)
        srv->flags |= HTTP_SRV_IPV6;
    srv->max_cln_nums = cln_num > 0 ? cln_num : 1;
    srv->cln_fl = pps_ctx_fl_init(srv->max_cln_nums, sizeof(HTTP_CLN));
    srv->cln_ul = srv->cln_fl ? pps_used_list_init(srv->cln_fl) : nullptr;
    if (!srv->cln_ul) {
        http_srv_stop(srv);
        return 0;
    }

    if (https) {
        if (!http_init_ssl_ctx(srv)) {
            log_fn(LOG_LVL_ERROR, "http_init_ssl_ctx failed\r\n");
            http_srv_stop(srv);
            return 0;
        }
        if (!http_load_certificates(srv, cert_file ? cert_file : "", key_file ? key_file : "")) {
            log_fn(LOG_LVL_ERROR, "http_load_certificates failed\r\n");
            http_srv_stop(srv);
            return 0;
        }
        if (tls_ready)
            tls_ready(srv);
    }

    // Every family asked for must open, except IPv6 on a machine without
    // it; a port taken in either family fails the server, so that another
    // program never answers for it in one family.
    if (srv->saddr.has_ipv4 && (srv->sfd = http_srv_socket_init(srv, AF_INET)) < 0) {
        http_srv_stop(srv);
        return 0;
    }
    if (srv->saddr.has_ipv6 && (srv->sfd6 = http_srv_socket_init(srv, AF_INET6)) < 0) {
        if (srv->sfd < 0 || srv->listen_err == EADDRINUSE || srv->listen_err == EACCES) {
            http_srv_stop(srv);
            return 0;
        }
        log_fn(LOG_LVL_WARN, "no IPv6 listener\r\n");
        srv->listen_err = 0;
    }

    srv->cb_mutex = std::make_unique<std::mutex>();
    srv->flags |= (serve ? HTTP_SRV_RUNNING : 0u) | HTTP_SRV_THREADS_ON;
    srv->rx_num = srv->max_cln_nums / HTTP_CLN_PER_THREAD + 1;
    srv->rx_wake.assign(srv->rx_num, -1);
    for (int &fd : srv->rx_wake)
        fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    srv->rx_threads.resize(srv->rx_num);
    for (uint32_t i = 0; i < srv->rx_num; i++) {
        try {
            srv->rx_threads[i] = std::thread(http_rx_thread, srv, i);
        } catch (const std::system_error &e) {
            log_fn(LOG_LVL_ERROR, FIXED_CREATE_THREAD_FAILED, 0u,
                   (unsigned)e.code().value());
        }
    }
    return 1;
}

void http_srv_stop(HTTP_SRV *srv)
{
    __atomic_fetch_and(&srv->flags, ~(uint32_t)HTTP_SRV_THREADS_ON, __ATOMIC_RELEASE);
    for (uint32_t i = 0; i < srv->rx_wake.size(); i++)
        http_rx_wake(srv, i);
    for (std::thread &t : srv->rx_threads)
        if (t.joinable())
            t.join();
    srv->rx_threads.clear();
    for (int fd : srv->rx_wake)
        if (fd >= 0)
            close(fd);
    srv->rx_wake.clear();
    if (srv->cln_fl) {
        for (uint32_t i = 0; i < srv->max_cln_nums; i++) {
            HTTP_CLN *c = (HTTP_CLN *)pps_get_node_by_index(srv->cln_fl, i);
            if (!c || !c->in_use)
                continue;
            if (c->rx_active) {
                // The receive side is gone: the server's own hold is dropped once.
                __atomic_store_n(&c->rx_active, 0, __ATOMIC_RELEASE);
                if (c->released)
                    http_cln_final_free(srv, c);
                else
                    http_free_used_cln(srv, c);
            }
            if (c->in_use)      // still held by an owner that will not come back
                http_cln_final_free(srv, c);
        }
    }
    if (srv->cln_ul) {
        pps_used_list_free(srv->cln_ul);
        srv->cln_ul = nullptr;
    }
    if (srv->cln_fl) {
        pps_ctx_fl_free(srv->cln_fl);
        srv->cln_fl = nullptr;
    }
    srv->cb_mutex.reset();
    if (srv->ssl_ctx) {
        SSL_CTX_free(srv->ssl_ctx);
        srv->ssl_ctx = nullptr;
    }
    if (srv->sfd >= 0)
        close(srv->sfd);
    if (srv->sfd6 >= 0)
        close(srv->sfd6);
    srv->sfd = -1;
    srv->sfd6 = -1;
}

void http_srv_set_msg_cb(HTTP_SRV *srv, http_msg_cb cb, void *user)
{
    std::lock_guard<std::mutex> g(*srv->cb_mutex);
    srv->msg_cb = cb;
    srv->msg_user = user;
}

void http_srv_set_data_cb(HTTP_SRV *srv, http_data_cb cb, void *user)
{
    std::lock_guard<std::mutex> g(*srv->cb_mutex);
    srv->data_cb = cb;
    srv->data_user = user;
}

void http_srv_set_filter_cb(HTTP_SRV *srv, http_conn_filter_cb cb, void *user)
{
    std::lock_guard<std::mutex> g(*srv->cb_mutex);
    srv->filter_cb = cb;
    srv->filter_user = user;
}

// Waits until the socket can take more bytes, at most ms.
static void http_wait_writable(int fd, int ms)
{
    pollfd p = {fd, POLLOUT, 0};
    poll(&p, 1, ms);
}

int http_srv_cln_tx(HTTP_CLN *c, const char *data, int len)
{
    if (!c || !data || len <= 0)
        return -1;
    // The request this send answers: the one delivered last by now.
    const uint32_t seq = __atomic_load_n(&c->rx_seq, __ATOMIC_SEQ_CST);
    int sent = 0;
    auto last_progress = std::chrono::steady_clock::now();
    auto stalled = [&]() {
        return std::chrono::steady_clock::now() - last_progress > std::chrono::milliseconds(HTTP_TX_STALL_MS);
    };

    if (__atomic_load_n(&c->flags, __ATOMIC_RELAXED) & HTTP_CLN_TLS) {
        while (sent < len) {
            int n, e = SSL_ERROR_NONE;
            {
                std::lock_guard<std::mutex> g(*c->ssl_mutex);
                if (!c->ssl)
                    return -1;
                n = SSL_write(c->ssl, data + sent, len - sent);
                if (n <= 0)
                    e = SSL_get_error(c->ssl, n);
            }
            if (n > 0) {
                sent += n;
                last_progress = std::chrono::steady_clock::now();
            } else if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && !stalled()) {
                if (e == SSL_ERROR_WANT_READ)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                else
                    http_wait_writable(c->cfd, 10);
            } else {
                ERR_clear_error();
                log_fn_limited(LOG_LVL_ERROR, "send failed, tlen[%d,%d],err[%d][%s]!!!\r\n", n,
                               len - sent, e, "SSL_write");
                return -1;
            }
        }
    } else {
        while (sent < len) {
            int n = (int)send(c->cfd, data + sent, len - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
                last_progress = std::chrono::steady_clock::now();
                continue;
            }
            int err = errno;
            if ((err == EINTR || err == EAGAIN || err == EWOULDBLOCK) && !stalled()) {
                http_wait_writable(c->cfd, 1);
                continue;
            }
            char eb[128];
            log_fn_limited(LOG_LVL_ERROR, "send failed, tlen[%d,%d],err[%d][%s]!!!\r\n", n,
                           len - sent, err, http_sock_err(err, eb, sizeof(eb)));
            return -1;
        }
    }
    http_cln_touch(c);
    __atomic_fetch_add(&c->sends, 1u, __ATOMIC_RELEASE);
    __atomic_store_n(&c->tx_seq, seq, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&c->held, __ATOMIC_SEQ_CST) && c->p_srv)
        http_rx_wake(c->p_srv, pps_get_index(c->p_srv->cln_fl, c) / HTTP_CLN_PER_THREAD);
    return len;
}

int http_cln_local_addr(HTTP_CLN *c, sockaddr_storage *local, sockaddr_storage *peer)
{
    if (!c || !c->p_srv || !local)
        return 0;
    HTTP_SRV *srv = c->p_srv;
    socklen_t len = sizeof(*local);
    memset(local, 0, sizeof(*local));
    if (c->is_ipv4) {
        if (srv->saddr.ipv4.sin_addr.s_addr != htonl(INADDR_ANY))
            memcpy(local, &srv->saddr.ipv4, sizeof(srv->saddr.ipv4));
        else if (getsockname(c->cfd, (sockaddr *)local, &len) < 0)
            return 0;
        if (peer)
            memcpy(peer, &c->peer_v4, sizeof(c->peer_v4));
        return 1;
    }
    if (c->is_ipv6) {
        if (!IN6_IS_ADDR_UNSPECIFIED(&srv->saddr.ipv6.sin6_addr))
            memcpy(local, &srv->saddr.ipv6, sizeof(srv->saddr.ipv6));
        else if (getsockname(c->cfd, (sockaddr *)local, &len) < 0)
            return 0;
        if (peer)
            memcpy(peer, &c->peer_v6, sizeof(c->peer_v6));
        return 1;
    }
    return 0;
}
