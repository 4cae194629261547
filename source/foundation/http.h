#pragma once
// HTTP/1.1 for the server: the parsed message (HTTP_MSG), the server with its
// accepted connections (HTTP_SRV, HTTP_CLN), the outgoing client (HTTP_REQ)
// and Digest/Basic authentication (HTTP_AUTH_INFO).
//
// Lock order (taken in this order, never the other way round):
//   server callback mutex -> connection reference mutex -> connection TLS mutex
// The pools (client pool, used list, message and item pools) have their own
// mutexes and are only taken innermost.

#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/net_util.h"     // NET_ADDR
#include "foundation/pps.h"          // pps_ctx

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

/* ------------------------------------------------------------------ */
/* Message                                                             */
/* ------------------------------------------------------------------ */

#define HTTP_MSG_POOL_NUM      24
#define HTTP_RX_BUF_LEN        2048
// Content-Length values above this are refused: a client cannot make the
// server reserve more than this for one message.
#define HTTP_MAX_CONTENT_LEN   (16 * 1024 * 1024)
// Header lines of one message; more are refused so that one client cannot
// drain the shared header item pool.
#define HTTP_MAX_HEADER_LINES  64

typedef enum {
    CTT_NULL = 0,
    CTT_SDP = 1,
    CTT_TXT = 2,
    CTT_HTM = 3,
    CTT_XML = 4,
    CTT_BIN = 5,
    CTT_JPG = 6,
    CTT_RTSP_TUNNELLED = 7,
    CTT_MULTIPART = 8,
    CTT_FLV = 9,
    CTT_JSON = 10,
} HTTP_CTT;

enum {
    HTTP_MT_NULL = 0,
    HTTP_MT_GET = 1,
    HTTP_MT_HEAD = 2,
    HTTP_MT_MPOST = 3,
    HTTP_MT_MSEARCH = 4,
    HTTP_MT_NOTIFY = 5,
    HTTP_MT_POST = 6,
    HTTP_MT_SUBSCRIBE = 7,
    HTTP_MT_UNSUBSCRIBE = 8,
};

typedef struct {
    int32_t type;               // -1 not parsed, 0 request, 1 response
    uint32_t code;              // method code or status code
    char first_word[32];        // method name or "HTTP/1.x"
    char *first_line_rest;      // target and version / status and reason
    char request_target[512];   // request: the target as received, query included
    pps_ctx *hdr_ctx;           // header items (zdrv_buf units)
    pps_ctx *body_ctx;          // at most one body item
    int32_t hdr_len;            // header lines including the empty line
    int32_t ctt_len;            // Content-Length, 0 when absent
    HTTP_CTT ctt_type;
    char boundary[256];
    int32_t keep_alive;
    int32_t chunked;            // request: the body comes in the chunked transfer coding
    int32_t refuse;             // request: the status a server answers a header it refuses (0 none)
    char *msg_buf;              // net_buf unit or heap block
} HTTP_MSG;

int http_msg_buf_init(int num);            // the message pool; 1/0
void http_msg_buf_deinit(void);
HTTP_MSG *http_get_msg_buf(int size);
void http_msg_buf_free(HTTP_MSG *msg);
int http_is_msg_start(const char *buf);
int http_msg_parse_part1(char *buf, int len, HTTP_MSG *msg);
int http_msg_parse_part2(char *body, int len, HTTP_MSG *msg);
HDR_ITEM *http_msg_find_header(HTTP_MSG *msg, const char *name);
HDR_ITEM *http_msg_next_www_auth(HTTP_MSG *msg, HDR_ITEM *item);
char *http_get_ctt(HTTP_MSG *msg);
// Offset just behind the end of the header ("\r\n\r\n" or "\n\n") in the
// first len bytes, or 0 when it has not arrived.
int http_find_header_end(const char *buf, int len);

// The walk over a body in the chunked transfer coding (RFC 9112 7.1) as
// its bytes arrive: where it stands and what it has seen so far, so that
// bytes already walked are not read again. Zeroed for each body.
typedef struct {
    int pos;                    // bytes of the coded body walked (whole chunks and trailer lines)
    int size;                   // body bytes in the chunks walked
    int last;                   // the last chunk is in: walking the trailer lines
} HTTP_CHUNK_WALK;

// Longest chunk-size line (with its extensions) and trailer line taken.
#define HTTP_CHUNK_LINE_MAX 1024

enum { HTTP_CHUNKS_BROKEN = -1, HTTP_CHUNKS_TOO_LARGE = -2 };
// Walks on over the coded body in buf[0..len): 1 once it is complete (then
// w->pos is its coded length and w->size its body length), 0 while more
// bytes are needed, HTTP_CHUNKS_BROKEN for a coding error and
// HTTP_CHUNKS_TOO_LARGE when the coded body would exceed max bytes.
int http_chunks_walk(const char *buf, int len, HTTP_CHUNK_WALK *w, int max);
// Writes the body of a complete coded body of coded_len bytes (walked to
// its end) to dst, which may be src itself; returns the body length.
int http_chunks_decode(const char *src, int coded_len, char *dst);
// Copies text into dst for a log line with the secrets blanked out: the
// values of Authorization headers and the content of password elements
// become "***". Returns dst.
char *http_log_mask(const char *text, char *dst, int size);
// Logs head, the masked text and tail as one DEBUG line (nothing is done
// when DEBUG lines are not written).
void http_log_masked(const char *head, const char *text, const char *tail);

/* ------------------------------------------------------------------ */
/* Digest and Basic authentication                                     */
/* ------------------------------------------------------------------ */

typedef struct {
    char auth_name[64];
    char auth_pwd[64];
    char auth_uri[300];
    char auth_qop[32];
    char auth_nonce[128];
    char auth_cnonce[128];
    char auth_realm[128];
    char auth_algorithm[32];
    uint32_t auth_opaque_flag;
    char auth_opaque[128];
    uint32_t auth_nc;
    char auth_ncstr[12];
    char auth_response[100];
} HTTP_AUTH_INFO;

enum { HTTP_AUTH_NONE = -1, HTTP_AUTH_BASIC = 0, HTTP_AUTH_DIGEST = 1 };

int http_auth_header_parse(HTTP_MSG *msg, HTTP_AUTH_INFO *auth);
int http_auth_digest_check(HTTP_AUTH_INFO *rx, HTTP_AUTH_INFO *srv, const char *method,
                           const char *password);
// 1 when the digest-uri of a request names the request target: the same
// text, or an absolute URI whose path part is the target.
int http_auth_uri_match(const char *uri, const char *target);
// The value of a server's Digest challenge from its realm, qop (left out
// when empty) and nonce: "Digest realm=\"r\", qop=\"q\", nonce=\"n\"", then
// ", algorithm=A" when algorithm is given and ", stale=true" when stale.
// Returns the length, -1 when it did not fit.
int http_auth_challenge(char *out, int size, const HTTP_AUTH_INFO *srv, const char *algorithm, int stale);
// The same as a whole "WWW-Authenticate: ...\r\n" header line.
int http_auth_challenge_line(char *out, int size, const HTTP_AUTH_INFO *srv, const char *algorithm, int stale);

// Accepted Digest answers of a server's current nonce, so that an exact
// repeat (the same user, nonce, cnonce and nc: a captured Authorization
// header sent again, on any request) is refused while the nonce lives.
// Answers may arrive in any order (parallel connections); each is checked
// by itself, not against the highest nc seen. Bounded: 4096 answers, each
// kept as a 64-bit hash in an open table of 8192 slots (64 KB). A nonce
// lives 300 s, so this covers some 13 accepted requests a second for its
// whole life; an owner whose memory fills renews its nonce at once, which
// makes every older answer stale, so a full memory never lets a repeat
// through. The owner clears the memory whenever it renews its nonce.
#define HTTP_DIGEST_SEEN_MAX   4096
#define HTTP_DIGEST_SEEN_SLOTS 8192
typedef struct {
    uint64_t slot[HTTP_DIGEST_SEEN_SLOTS];  // 0 = empty
    uint32_t count;
} HTTP_DIGEST_SEEN;

enum { HTTP_DIGEST_REPEAT = 0, HTTP_DIGEST_FRESH = 1, HTTP_DIGEST_SPENT = 2 };
// Remembers an answer that passed the check: HTTP_DIGEST_FRESH the first
// time, HTTP_DIGEST_REPEAT for an exact repeat, HTTP_DIGEST_SPENT for a
// fresh answer that filled the memory (the caller renews its nonce now).
int http_digest_seen_add(HTTP_DIGEST_SEEN *seen, const HTTP_AUTH_INFO *rx);
void http_digest_seen_clear(HTTP_DIGEST_SEEN *seen);

// A server's Digest nonces. Every challenge carries a nonce of its own:
// the period it was made in, 8 bytes of the OS random source and a MAC of
// both under a key of this record (40 hexadecimal digits), so the server
// knows its own nonces without keeping them. A nonce is good in its period
// and the next (HTTP_NONCE_PERIOD seconds each); answers to an older nonce,
// or to one this record never made, are told stale when their response is
// right.
//
// What an answer may do depends on its qop. With qop a client goes on
// with one nonce, counting nc up: each exact answer (user, nonce, cnonce,
// nc) is good once, so a captured header sent again is told stale. Without
// qop the answer has nothing that changes from one request to the next, so
// the nonce itself is spent by the first answer: the same user's next answer
// to it is told stale, and the client takes the new nonce of that 401.
//
// The accepted answers of each live period are kept in an HTTP_DIGEST_SEEN;
// when one fills, its period ends at once (its nonces become stale), so a
// full memory never lets a repeat through. Not locked: the owner
// serialises the calls.
#define HTTP_NONCE_PERIOD 150
#define HTTP_NONCE_LEN    40
typedef struct {
    unsigned char key[32];
    int ready;                  // key made, periods started
    uint32_t period;            // number of the current period
    uint32_t period_start;      // its start (monotonic seconds)
    uint32_t period_len;        // seconds; HTTP_NONCE_PERIOD unless a test shortens it
    HTTP_DIGEST_SEEN seen[2];   // answers on the nonces of period p, in seen[p & 1]
} HTTP_DIGEST_NONCES;

enum { HTTP_NONCE_BAD = 0, HTTP_NONCE_OK = 1, HTTP_NONCE_STALE = 2 };
// Writes a new nonce (HTTP_NONCE_LEN digits and a NUL) into nonce; now is
// the monotonic second (http_now_sec). 1, or 0 when size is too small or the
// random source fails.
int http_nonce_make(HTTP_DIGEST_NONCES *n, char *nonce, int size, uint32_t now);
// Checks a parsed answer against realm, method and the user's password:
// HTTP_NONCE_OK, HTTP_NONCE_STALE (right response, but to a nonce that is
// no longer good for it: answer 401 with stale=true) or HTTP_NONCE_BAD.
int http_nonce_check(HTTP_DIGEST_NONCES *n, HTTP_AUTH_INFO *rx, const char *realm, const char *method,
                     const char *password, uint32_t now);
// Forgets every nonce made so far (a new key).
void http_nonce_reset(HTTP_DIGEST_NONCES *n);

int http_auth_find_challenge(HTTP_MSG *rsp, HTTP_AUTH_INFO *auth);
int http_auth_parse_challenge(const char *text, int len, HTTP_AUTH_INFO *auth);
int http_auth_next_nonce_count(HTTP_AUTH_INFO *auth, const char *method);
int digest_calc_ha1_md5(HTTP_AUTH_INFO *a, const char *realm, const char *password, char ha1[33]);

/* ------------------------------------------------------------------ */
/* Server                                                              */
/* ------------------------------------------------------------------ */

#define HTTP_SRV_RUNNING     0x1   // serving; while clear the threads only sleep
#define HTTP_SRV_THREADS_ON  0x2
#define HTTP_SRV_HTTPS       0x4
#define HTTP_SRV_IPV6        0x8

#define HTTP_CLN_RAW         0x1   // bytes go to the raw-data callback
#define HTTP_CLN_TLS         0x2
#define HTTP_CLN_KEEPALIVE   0x4   // the last message asked for keep-alive

#define HTTP_CLN_PER_THREAD  60
#define HTTP_KEEPALIVE_IDLE  5     // seconds
// A request (with a TLS handshake before the first one) must arrive whole
// within this many seconds of its first byte, and its first byte within as
// many of the accept or of the last answer, whatever the keep-alive state:
// a client that sends nothing, or one byte now and then, cannot keep a
// connection unit. Raw connections, those with a request being answered
// and those an owner holds beyond the message are exempt.
#define HTTP_REQ_TIMEOUT     10
// When the pool is full, an accept waits at most this long (seconds) for
// the unit of the connection that gives way to it.
#define HTTP_GIVE_WAY_WAIT   2
// When the pool is full, a connection open for longer than this many
// seconds without authenticating gives way before any younger one
// (http_srv.cpp states the whole rule).
#define HTTP_TRUST_GRACE     2

enum { HTTP_TUNNEL_RTSP_HTTP = 0, HTTP_TUNNEL_WS = 1 };

struct HTTP_SRV;
struct HTTP_CLN;

// A complete message (ownership passes) or null once the connection was
// closed by the receive side. 0 closes the connection; for the null
// notice, 0 says the owner could not take it, and the server drops the
// owner's reference itself.
typedef int (*http_msg_cb)(HTTP_CLN *cln, HTTP_MSG *msg, void *user);
typedef void (*http_data_cb)(HTTP_CLN *cln, char *data, int len, void *user);
// Non-zero accepts a new connection from the peer.
typedef int (*http_conn_filter_cb)(HTTP_SRV *srv, const struct sockaddr *peer, void *user);

struct HTTP_CLN {
    uint32_t flags;             // HTTP_CLN_*
    int cfd;                    // -1 none; closed only when the last reference goes
    uint32_t is_ipv4;
    uint32_t is_ipv6;
    struct sockaddr_in peer_v4;
    struct sockaddr_in6 peer_v6;
    char rcv_buf[HTTP_RX_BUF_LEN + 4];
    std::unique_ptr<char[]> dyn_recv_buf;   // a message larger than rcv_buf
    int rcv_dlen;
    int hdr_len;
    int ctt_len;
    HTTP_CTT ctt_type;
    int chunked;                // the body being received is chunked: ck walks it
    HTTP_CHUNK_WALK ck;
    char *p_rbuf;
    int mlen;
    HTTP_SRV *p_srv;
    int ref_count;              // starts at 1 (the owner's reference)
    std::unique_ptr<std::mutex> ref_mutex;  // null while the unit is free
    uint32_t last_activity;     // monotonic seconds; atomic access
    void *tunnel_ctx;           // owned by the tunnel code
    std::unique_ptr<std::mutex> tunnel_mutex;   // made by the tunnel code on binding
    int tunnel_kind;            // HTTP_TUNNEL_*
    SSL *ssl;
    std::unique_ptr<std::mutex> ssl_mutex;
    // Receive-side state, under ref_mutex:
    uint32_t rx_active;         // the receive thread still serves the socket
    uint32_t released;          // the last reference went while rx_active
    // Requests are numbered as they are delivered; a send answers the one
    // delivered last when the send began. The next request is delivered
    // only once the one before has been answered (http_srv.cpp says why).
    uint32_t rx_seq;            // requests delivered; atomic access
    uint32_t tx_seq;            // the number of the request answered last; atomic access
    uint32_t sends;             // sends that went out whole; atomic access
    uint32_t held;              // the receive side holds bytes until an answer goes out; atomic access
    uint32_t parked;            // its owner holds a request open on purpose (long poll); atomic access
    uint32_t in_use;
    // Time limits and giving way (atomic access where the acceptor reads them):
    uint32_t first_byte;        // monotonic seconds of the current request's first byte
    uint32_t accept_seq;        // order of the accepts, for the oldest
    uint64_t accepted_ms;       // monotonic ms of the accept
    uint64_t heard_ms;          // monotonic ms of the last bytes received (or the accept)
    uint32_t trusted;           // it completed an authenticated request (its owner says so)
    uint32_t close_after;       // an answer said "Connection: close" though keep-alive was asked
    uint32_t give_way;          // the acceptor asks the receive thread to close it
    uint32_t tls_accepting;     // the TLS handshake has not finished
};

struct HTTP_SRV {
    uint32_t flags;             // HTTP_SRV_*
    NET_ADDR saddr;
    int sfd;                    // IPv4 listen socket, -1 none
    int sfd6;                   // IPv6 listen socket, -1 none
    char host[64];
    char host6[128];
    int listen_err;             // errno of the listen socket that could not open (0 none)
    uint32_t max_cln_nums;
    pps_ctx *cln_fl;
    pps_ctx *cln_ul;
    uint32_t rx_num;
    std::vector<std::thread> rx_threads;
    std::vector<int> rx_wake;   // an eventfd per receive thread: new client, stop (-1 none)
    std::unique_ptr<std::mutex> cb_mutex;
    http_msg_cb msg_cb;
    void *msg_user;
    http_data_cb data_cb;
    void *data_user;
    http_conn_filter_cb filter_cb;
    void *filter_user;
    // The TLS context new connections are accepted with. It is replaced
    // while the server runs (http_srv_swap_tls_ctx) under ssl_ctx_mutex,
    // which the accept path holds for SSL_new; each connection keeps its own
    // reference, so an old context lives until its last connection ends.
    SSL_CTX *ssl_ctx;
    std::unique_ptr<std::mutex> ssl_ctx_mutex;
    // The accepting thread's own state:
    uint32_t accept_seq;
    HTTP_CLN *giving_way;       // asked to give its unit to a waiting accept
    uint32_t give_way_since;
};

// Without a host the server listens on the any-address (IPv4, and IPv6
// when asked), whatever interfaces the machine has at the moment, so it
// serves the networks that come up later; a host literal is bound even
// before the address exists. A failure leaves listen_err set when a listen
// socket could not open (the port is taken, say): then no server runs.
// tls_ready (HTTPS only, may be null) runs once the certificate files are
// loaded and before any connection is accepted: it may put another context
// in place with http_srv_swap_tls_ctx. With serve false the server listens
// but accepts nothing until http_srv_set_serving(srv, true): its owner then
// installs the message, data and filter callbacks first, and a client that
// calls at once waits in the listen queue instead of meeting a server that
// has nobody to hand its request to.
int http_srv_init(HTTP_SRV *srv, const char *host, uint16_t port, int cln_num, int https,
                  const char *cert_file, const char *key_file, int ipv6,
                  void (*tls_ready)(HTTP_SRV *srv) = nullptr, bool serve = true);
void http_srv_stop(HTTP_SRV *srv);
void http_srv_set_msg_cb(HTTP_SRV *srv, http_msg_cb cb, void *user);
void http_srv_set_data_cb(HTTP_SRV *srv, http_data_cb cb, void *user);
void http_srv_set_filter_cb(HTTP_SRV *srv, http_conn_filter_cb cb, void *user);
// A new TLS server context with the server's general options (the
// library's bug workarounds, default verify paths) and no certificate, or null.
SSL_CTX *http_srv_new_tls_ctx(void);
// Puts ctx (ownership passes) in place of the running HTTPS server's context
// and drops the server's reference to the old one. 1 replaced; 0 when the
// server has no context (ctx is freed).
int http_srv_swap_tls_ctx(HTTP_SRV *srv, SSL_CTX *ctx);
// A new reference to the server's current context (SSL_CTX_free it), or null.
SSL_CTX *http_srv_tls_ctx_ref(HTTP_SRV *srv);
int http_srv_cln_tx(HTTP_CLN *cln, const char *data, int len);
void http_cln_add_ref(HTTP_CLN *cln);
void http_free_used_cln(HTTP_SRV *srv, HTTP_CLN *cln);
// Ends the connection without dropping a reference: the receive side sees
// the end and tells the owner once, as for a peer that hung up.
void http_cln_shutdown(HTTP_CLN *cln);
// The local socket address the connection arrived on (port included) and,
// when peer is given, the peer's. 0 when the connection has no family.
int http_cln_local_addr(HTTP_CLN *cln, struct sockaddr_storage *local,
                        struct sockaddr_storage *peer);
uint32_t http_now_sec(void);

/* ------------------------------------------------------------------ */
/* Client                                                              */
/* ------------------------------------------------------------------ */

#define HTTP_REQ_AUTH_TRIED  0x1
#define HTTP_REQ_HTTPS       0x2
// Content length of a response read until the peer closes.
#define HTTP_READ_TO_CLOSE   (2 * 1024 * 1024)

typedef struct {
    uint32_t flags;             // HTTP_REQ_*
    int cfd;                    // -1 when not connected (set by http_req_init)
    uint32_t port;
    char host[256];
    char url[256];              // the request target with its query
    uint16_t family;
    char action[256];           // SOAP action of http_soap_post
    char rcv_buf[HTTP_RX_BUF_LEN + 4];
    std::unique_ptr<char[]> dyn_recv_buf;   // a response larger than rcv_buf
    int rcv_dlen;
    int hdr_len;
    int ctt_len;
    char *p_rbuf;
    int mlen;
    HTTP_MSG *rx_msg;
    int auth_mode;              // HTTP_AUTH_*
    HTTP_AUTH_INFO auth_info;
    SSL *ssl;
    std::unique_ptr<std::mutex> ssl_mutex;
} HTTP_REQ;

// Clears a request record for use (socket none).
void http_req_init(HTTP_REQ *req);

// The hook settings of a notification: rtsp.cfg's http_notify element.
typedef struct {
    int notify_method;          // 1 GET, anything else POST
    char url[4][256];           // 0 on_connect, 1 on_play, 2 on_publish, 3 on_done
} HTTP_NOTIFY;

int http_url_parse(int index, const HTTP_NOTIFY *notify, HTTP_REQ *req);
int http_cln_ssl_conn(HTTP_REQ *req, int timeout_ms);
int http_cln_tx(HTTP_REQ *req, const char *data, int len);
int http_cln_rx(HTTP_REQ *req);
int http_cln_rx_timeout(HTTP_REQ *req, int timeout_ms);
void http_cln_close(HTTP_REQ *req);
int http_soap_post(HTTP_REQ *req, const char *body, int len);
int http_onvif_trans(HTTP_REQ *req, const char *body, int len);
int http_notify_handler(int index, const HTTP_NOTIFY *notify, const char *params);
int http_test(const char *url, const char *user, const char *pass, HTTP_CTT *ctt);
int http_test_rx_timeout(HTTP_REQ *req);
int http_auth_set_challenge(HTTP_REQ *req, const char *user, const char *pass);
int http_auth_build_header(HTTP_REQ *req, const char *method, char *buf, int size);
// Appends "name=value" to a form body ("&" first when it is not empty),
// with the value percent-encoded. Returns the new length, -1 when it does
// not fit.
int http_form_add(char *buf, int size, const char *name, const char *value);

// ---- record accessors for the layers above ---------------------------------------------
// What the ONVIF side and the RTSP tunnel read of the server's records, so
// that they need not know the records' flags.

// Read on other threads while http_srv_stop or a settings change writes them.
inline bool http_srv_is_running(const HTTP_SRV *srv)
{
    return srv && (__atomic_load_n(&srv->flags, __ATOMIC_ACQUIRE) & HTTP_SRV_RUNNING);
}

// Switches a server's serving on or off; its receive threads see the change
// on their next round (null: nothing to switch).
inline void http_srv_set_serving(HTTP_SRV *srv, bool on)
{
    if (!srv)
        return;
    if (on)
        __atomic_fetch_or(&srv->flags, (uint32_t)HTTP_SRV_RUNNING, __ATOMIC_RELEASE);
    else
        __atomic_fetch_and(&srv->flags, ~(uint32_t)HTTP_SRV_RUNNING, __ATOMIC_RELEASE);
}

inline bool http_srv_listens(const HTTP_SRV *srv, int family)
{
    if (!srv)
        return false;
    return family == AF_INET ? srv->sfd >= 0 : srv->sfd6 >= 0;
}

inline HTTP_SRV *http_cln_server(HTTP_CLN *cln) { return cln->p_srv; }
inline int http_cln_is_tls(HTTP_CLN *cln) { return (__atomic_load_n(&cln->flags, __ATOMIC_RELAXED) & HTTP_CLN_TLS) ? 1 : 0; }
inline std::mutex *http_cln_tunnel_mutex(HTTP_CLN *cln) { return cln->tunnel_mutex.get(); }

// A parked connection: its owner holds the request open on purpose and
// answers it later (an ONVIF PullMessages waiting for events). Idle and
// request time limits leave a parked connection alone; the owner clears
// the mark when it answers.
inline void http_cln_set_parked(HTTP_CLN *cln, bool on)
{
    __atomic_store_n(&cln->parked, on ? 1u : 0u, __ATOMIC_RELEASE);
}
inline bool http_cln_is_parked(const HTTP_CLN *cln)
{
    return __atomic_load_n(&cln->parked, __ATOMIC_ACQUIRE) != 0;
}
// The owner has checked the credentials of a request on this connection
// and they passed: the connection never gives way to a newcomer and stays
// open after its answers (keep-alive allowing).
inline void http_cln_set_trusted(HTTP_CLN *cln)
{
    __atomic_store_n(&cln->trusted, 1u, __ATOMIC_RELEASE);
}
inline bool http_cln_is_trusted(const HTTP_CLN *cln)
{
    return __atomic_load_n(&cln->trusted, __ATOMIC_ACQUIRE) != 0;
}
// True once the request delivered last has been answered (a send that
// began after it was delivered went out): nothing is outstanding.
inline bool http_cln_answered(const HTTP_CLN *cln)
{
    return __atomic_load_n(&cln->tx_seq, __ATOMIC_SEQ_CST) == __atomic_load_n(&cln->rx_seq, __ATOMIC_SEQ_CST);
}

// What an owner notes of a request before it answers it, so that it
// decides about that request afterwards whatever the connection has
// received since: once the answer is out, the client may send the next
// request, and the receive side delivers it at once, flags and all.
typedef struct {
    uint32_t sends;             // the connection's sends when the mark was taken
    bool keep_alive;            // the request asked for keep-alive
} HTTP_REQ_MARK;

// Taken before the request's answer can go out. Its keep-alive comes from
// msg; without it, from the connection's flag, which is still the
// request's own then, since the next request is not read before an answer
// goes out.
inline HTTP_REQ_MARK http_cln_mark(const HTTP_CLN *cln, const HTTP_MSG *msg = nullptr)
{
    return {__atomic_load_n(&cln->sends, __ATOMIC_ACQUIRE),
            msg ? msg->keep_alive != 0 : (__atomic_load_n(&cln->flags, __ATOMIC_RELAXED) & HTTP_CLN_KEEPALIVE) != 0};
}
// Ends the connection unless the marked request was answered (a send went
// out since the mark: the owner is the one sender on a request connection
// while it handles the request) and it, and its answer, kept the
// connection open. For owners that handle one request at a time.
inline void http_cln_finish(HTTP_CLN *cln, const HTTP_REQ_MARK &mark)
{
    const bool answered = __atomic_load_n(&cln->sends, __ATOMIC_ACQUIRE) != mark.sends;
    if (!answered || !mark.keep_alive || __atomic_load_n(&cln->close_after, __ATOMIC_RELAXED))
        http_cln_shutdown(cln);
}
// The Connection value ("keep-alive" or "close") of the answer being built,
// and with it whether the connection stays open after that answer: a
// keep-alive connection that has not authenticated is closed after its
// answer while more than half of the pool is taken. When it closes,
// http_cln_finish ends the connection once the answer is out. Every answer
// of an owner goes through it.
const char *http_cln_reply_connection(HTTP_CLN *cln);
inline int http_cln_tunnel_kind(HTTP_CLN *cln) { return cln->tunnel_kind; }

// Value of a header with a non-empty value, or null.
inline const char *http_msg_header_value(HTTP_MSG *msg, const char *name)
{
    HDR_ITEM *h = http_msg_find_header(msg, name);
    return (h && h->value && h->value[0]) ? h->value : nullptr;
}

inline const char *http_msg_url(HTTP_MSG *msg) { return msg->request_target; }
inline int http_msg_content_length(HTTP_MSG *msg) { return msg->ctt_len; }
inline const char *http_msg_body(HTTP_MSG *msg) { return http_get_ctt(msg); }
inline bool http_msg_is_soap(HTTP_MSG *msg) { return msg->ctt_type == CTT_XML; }
inline const char *http_auth_user_name(HTTP_AUTH_INFO *a) { return a ? a->auth_name : nullptr; }
