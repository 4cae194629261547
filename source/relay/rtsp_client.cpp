// CRtspClient: URL, connections (TCP, TLS, RTSP over HTTP, RTSP over
// WebSocket), the receive threads, the byte-stream demultiplexer, the UDP
// and multicast sockets, SRTP and the hand-over to the depacketisers. The
// dialogue itself is in rtsp_client_dialog.cpp.

#include "relay/rtsp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "foundation/base64.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "relay/pull_kept.h"
#include "relay/relay_net.h"
#include "streaming/media/codec_id.h"
#include "streaming/rtsp/rtsp_srtp.h"

// ---- port allocator ------------------------------------------------------------------

static std::mutex g_port_mutex;
// Guarded by g_port_mutex, because several clients may set up their tracks at once. It stays even,
// so each port handed out has its odd neighbour free for RTCP.
static uint16_t g_next_port = 30000;

// Hands out the lower port of an RTP/RTCP pair. Nothing here tests whether the pair is in use; a
// clash shows up as a failed bind in rcua_init_udp_connection.
uint16_t rcua_next_port()
{
    std::lock_guard<std::mutex> g(g_port_mutex);
    uint16_t p = g_next_port;
    // The sequence is 30000, 30002, up to 65534 and then 30000 again. The highest pair is
    // 65534/65535, so port + 1 still fits 16 bits.
    g_next_port = p >= 65534 ? 30000 : (uint16_t)(p + 2);
    return p;
}

// ---- object ---------------------------------------------------------------------------

CRtspClient::CRtspClient()
{
    // rtsp_init does not touch the three connections, so they are prepared here, before any code
    // can test or close them.
    http_req_init(&conn);
    http_req_init(&post_conn);
    http_req_init(&ws);
    for (auto &t : track) {
        memset(&t, 0, sizeof(t));
        // Zero is a valid descriptor, so a cleared track must be marked with -1; close_tracks
        // closes whatever is 0 or above.
        t.rtp_fd = t.rtcp_fd = -1;
    }
    rtsp_init();
}

CRtspClient::~CRtspClient()
{
    // Joins both threads, so the object must not be destroyed from a callback that runs on one of
    // them.
    rtsp_close();
}

// Puts the client back to its idle defaults. It overwrites descriptors and SRTP handles without
// releasing them, so rtsp_close runs close_tracks first. It also resets the transport to
// interleaved, which means rtsp_set_transfer has to come after it.
void CRtspClient::rtsp_init()
{
    flags = RCUA_F_INTERLEAVED;
    state = RCUA_IDLE;
    keepalive_time = 0;
    cseq = 0;
    sid[0] = req_url[0] = '\0';
    str_copy(user_agent, "tovarindesoft rtsp client");
    session_timeout = 60;
    // The extra byte is for the terminating NUL that the text parsing needs; the usable capacity
    // is therefore rx.size() - 1 wherever room is computed.
    rx.assign(RCUA_RX_BUF + 1, 0);
    rx_len = 0;
    // big collects one interleaved packet that did not fit what had been received. big_len > 0 is
    // the sign that such a packet is being filled.
    big.clear();
    big_len = 0;
    for (auto &t : track) {
        memset(&t, 0, sizeof(t));
        t.rtp_fd = t.rtcp_fd = -1;
    }
    memset(&auth, 0, sizeof(auth));
    video_codec = audio_codec = 0;
    sample_rate = 8000;
    channels = 1;
    g726_bits = 0;
    aac_config_len = 0;
    full_url[0] = host[0] = path[0] = '\0';
    port = 554;
    width = height = 0;
    memset(&vinfo, 0, sizeof(vinfo));
    memset(&ainfo, 0, sizeof(ainfo));
    memset(&ws_frame, 0, sizeof(ws_frame));
}

// Mode 1 takes the media over UDP and mode 2 asks for multicast. Any other value leaves the flags
// alone, which after rtsp_init means interleaved.
void CRtspClient::rtsp_set_transfer(int mode)
{
    if (mode == 1) {
        flags &= ~RCUA_F_INTERLEAVED;
    } else if (mode == 2) {
        flags &= ~RCUA_F_INTERLEAVED;
        flags |= RCUA_F_MC_REQ;
    }
}

// True only says that the receive thread was launched. Whether the server can be reached is
// reported later, through the events of tcp_rx_thread.
bool CRtspClient::start(const char *url, const char *user_name, const char *pass)
{
    nodata_threshold = m_settings.nodata_threshold;
    conn_timeout = m_settings.connect_timeout;
    // Has to come before rtsp_start_url, which overrides the choice for schemes that can only
    // carry the media inside the connection.
    rtsp_set_transfer((int)m_settings.transport);
    return rtsp_start_url(url, user_name, pass) == 1;
}

// Until the stream has been described these are the values of rtsp_init: codecs 0, 8000 Hz, one
// channel.
PULL_STREAM_INFO CRtspClient::stream_info()
{
    return PULL_STREAM_INFO{(uint32_t)video_codec, (uint32_t)audio_codec, sample_rate, channels, g726_bits};
}

// ---- URL -------------------------------------------------------------------------------

static const struct {
    // The plain rtsp row must stay first: rtsp_start_url takes any row other than 0 as one whose
    // media have to stay inside the connection.
    const char *scheme;
    int port;
    uint32_t flags;
} k_schemes[] = {
    {"rtsp", 554, 0},
    {"rtsps", 322, RCUA_F_TLS},
    {"http", 80, RCUA_F_HTTP},
    {"https", 443, RCUA_F_HTTP | RCUA_F_TLS},
    {"ws", 80, RCUA_F_WS},
    {"wss", 443, RCUA_F_WS | RCUA_F_TLS},
};

// Splits the URL, picks the transport flags from its scheme and rebuilds it in full_url with an
// explicit port. Returns 0 before any thread exists when the URL cannot be used.
int CRtspClient::rtsp_start_url(const char *url, const char *user_name, const char *pass)
{
    RELAY_URL u;
    if (!relay_url_parse(url, &u))
        return 0;
    int row = -1;
    for (size_t i = 0; i < sizeof(k_schemes) / sizeof(k_schemes[0]); i++)
        if (strcasecmp(u.scheme, k_schemes[i].scheme) == 0)
            row = (int)i;
    if (row < 0 || u.host[0] == '\0') {
        log_fn(LOG_LVL_ERROR, "unsupported url %s\r\n", u.scheme);
        return 0;
    }
    // The flags of an earlier URL are cleared first, or an rtsp URL after an https one would still
    // be tunnelled.
    flags &= ~(RCUA_F_TLS | RCUA_F_HTTP | RCUA_F_WS);
    flags |= k_schemes[row].flags;
    // TLS and the tunnels protect or carry only this one connection, so a UDP or multicast setting
    // is dropped for them.
    if (row != 0) {
        flags &= ~RCUA_F_MC_REQ;
        flags |= RCUA_F_INTERLEAVED;
    }
    // A port in the URL wins over the default of the scheme: rtsps without a port gives 322.
    int p = u.port > 0 ? u.port : k_schemes[row].port;
    const char *slash = u.path[0] == '/' ? "" : "/";
    int n = snprintf(full_url, sizeof(full_url), strchr(u.host, ':') ? "%s://[%s]:%d%s%s" : "%s://%s:%d%s%s",
                     u.scheme, u.host, p, slash, u.path);
    // snprintf returns the length it wanted to write, so a result of at least the buffer size
    // means the URL was cut.
    if (n < 0 || n >= (int)sizeof(full_url)) {
        log_fn(LOG_LVL_ERROR, "url too long\r\n");
        return 0;
    }
    str_copy(host, u.host);
    str_copy(path, u.path);
    port = p;
    // Name and password are taken as a pair: once the URL names a user, its password is used too,
    // even an empty one, and the arguments are ignored.
    return rtsp_start(full_url, u.host, p, u.user[0] ? u.user : user_name, u.user[0] ? u.pass : pass);
}

// Does one of two things. With a dialogue already under way it only sends PLAY again on the
// existing connection; from idle it builds the request URL, stores the credentials and launches
// the receive thread.
int CRtspClient::rtsp_start(const char *url, const char *h, int p, const char *user_name, const char *pass)
{
    if (state != RCUA_IDLE) {
        // The receive thread also raises cseq and sends keep-alives, so number and message must be
        // made under the same lock.
        std::lock_guard<std::mutex> g(dlg_mutex);
        cseq++;
        RTSP_MSG *m = rcua_build_play(this);
        rcua_send_rtsp_msg(this, m);
        rtsp_free_msg(m);
        return 1;
    }
    // This compares addresses, not text: rtsp_start_url passes the member buffer itself, and
    // copying a string onto itself is undefined for the usual copy functions.
    if (url != full_url)
        str_copy(full_url, url);
    if (h != host)
        str_copy(host, h);
    port = p;
    const char *scheme = (flags & RCUA_F_TLS) && !(flags & (RCUA_F_HTTP | RCUA_F_WS)) ? "rtsps" : "rtsp";
    const char *slash = path[0] == '/' ? "" : "/";
    in6_addr a6;
    int n = snprintf(req_url, sizeof(req_url),
                     inet_pton(AF_INET6, host, &a6) == 1 ? "%s://[%s]:%d%s%s" : "%s://%s:%d%s%s", scheme, host,
                     port, slash, path);
    // As above, a result of at least the buffer size is a cut URL, which would make requests name
    // the wrong stream.
    if (n < 0 || n >= (int)sizeof(req_url)) {
        log_fn(LOG_LVL_ERROR, "url too long\r\n");
        return 0;
    }
    str_copy(auth.auth_name, user_name ? user_name : "");
    str_copy(auth.auth_pwd, pass ? pass : "");
    // Set before the thread exists, because its loop tests the flag at once; the catch branch
    // takes it back.
    running = true;
    try {
        // The std::thread constructor throws when no thread can be made. tcp_thread must not be
        // joinable here, since assigning over an unjoined thread terminates the process, so
        // rtsp_close belongs between two starts.
        tcp_thread = std::thread(&CRtspClient::tcp_rx_thread, this);
    } catch (...) {
        running = false;
        log_fn(LOG_LVL_ERROR, "CreateThread failed, tid=%u, err=%u\r\n", 0u, 0u);
        log_fn(LOG_LVL_ERROR, "sys_os_create_thread failed!!!\r\n");
        return 0;
    }
    return 1;
}

// ---- stop -------------------------------------------------------------------------------

void CRtspClient::rtsp_teardown()
{
    // Sends TEARDOWN and does not wait for the answer; the connection and the threads are left to
    // rtsp_close.
    std::lock_guard<std::mutex> g(dlg_mutex);
    if (state == RCUA_IDLE)
        return;
    cseq++;
    // With the state idle, a second call returns early and the receive loop sends no more
    // keep-alives.
    state = RCUA_IDLE;
    RTSP_MSG *m = rcua_build_teardown(this);
    rcua_send_rtsp_msg(this, m);
    rtsp_free_msg(m);
}

// Call only after both threads have been joined: they poll these descriptors and decrypt with
// these SRTP sessions.
void CRtspClient::close_tracks()
{
    for (auto &t : track) {
        if (t.rtp_fd >= 0)
            close(t.rtp_fd);
        if (t.rtcp_fd >= 0)
            close(t.rtcp_fd);
        // Marking them closed keeps a second call from closing a number the system has since given
        // to something else.
        t.rtp_fd = t.rtcp_fd = -1;
        if (t.srtp)
            srtp_dealloc(t.srtp);
        t.srtp = nullptr;
    }
}

void CRtspClient::close_conns()
{
    // Keeps the connections from being closed in the middle of a send_text. The mutex is not
    // recursive, so callers must not hold it.
    std::lock_guard<std::mutex> g(tx_mutex);
    http_cln_close(&conn);
    http_cln_close(&post_conn);
    http_cln_close(&ws);
}

// The order matters: callbacks off, loops told to end, threads joined, and only then the sockets
// and buffers they used released. A join can take about a second, the length of one wait in the
// receive loops, and longer while a connection is still being made.
int CRtspClient::rtsp_close()
{
    clear_callbacks();
    running = false;
    if (tcp_thread.joinable())
        tcp_thread.join();
    if (udp_thread.joinable())
        udp_thread.join();
    close_tracks();
    close_conns();
    vbuf.clear();
    // clear alone keeps the memory; shrinking gives the large media buffers back while the client
    // is idle.
    vbuf.shrink_to_fit();
    abuf.clear();
    abuf.shrink_to_fit();
    ws_buf.clear();
    ws_buf.shrink_to_fit();
    // Leaves the object ready for another start, with the transport back at its default.
    rtsp_init();
    return 1;
}

// ---- connections -----------------------------------------------------------------------

// The dialogue's first step once a connection is up: CSeq 1, OPTIONS.
int CRtspClient::rtsp_send_first_options()
{
    std::lock_guard<std::mutex> g(dlg_mutex);
    cseq = 1;
    // The state names the request whose answer is awaited next, and changes under the same lock as
    // the sequence number.
    state = RCUA_OPTIONS;
    RTSP_MSG *m = rcua_build_options(this);
    rcua_send_rtsp_msg(this, m);
    rtsp_free_msg(m);
    return 1;
}

int CRtspClient::rtsp_client_start()
{
    http_req_init(&conn);
    conn.port = (uint32_t)port;
    str_copy(conn.host, host);
    if (flags & RCUA_F_TLS)
        conn.flags |= HTTP_REQ_HTTPS;
    // The time-out is kept in seconds and passed in milliseconds, so 10 becomes 10000. The call
    // also gets server, the address from_server later compares the UDP senders with.
    if (!relay_conn_open(&conn, &server, conn_timeout * 1000, __func__)) {
        if (flags & RCUA_F_TLS)
            log_fn(LOG_LVL_ERROR, "SSL_connect failed!\r\n");
        http_cln_close(&conn);
        return 0;
    }
    return rtsp_send_first_options();
}

// Reads an HTTP answer's header from req into a parsed message (left in
// req->rx_msg); bytes that follow it go to the client's receive buffer.
// 1 read, 0 failed or timed out.
static int read_http_head(CRtspClient *c, HTTP_REQ *req, int timeout_ms)
{
    char buf[HTTP_RX_BUF_LEN + 1];
    int len = 0;
    // One deadline covers the whole header, so a peer that sends a byte now and then cannot
    // stretch the wait.
    uint64_t end = sys_monotonic_ms() + (uint64_t)timeout_ms;
    for (;;) {
        // Past the deadline the unsigned difference wraps and the cast makes it negative: end 5000
        // at time 5003 gives -3, which the next test catches.
        int left = (int)(end - sys_monotonic_ms());
        if (left <= 0 || len >= HTTP_RX_BUF_LEN) {
            log_fn(LOG_LVL_ERROR, "http_cln_rx_timeout failed\r\n");
            return 0;
        }
        int w = relay_conn_wait(req, left < 1000 ? left : 1000);
        if (w < 0)
            return 0;
        // A quiet second is not a failure; the loop goes back to check the deadline.
        if (w == 0)
            continue;
        int n = relay_conn_read(req, buf + len, HTTP_RX_BUF_LEN - len);
        // Must be tested before n <= 0, or a read that merely has nothing to give yet would end
        // the exchange.
        if (n == RELAY_READ_AGAIN)
            continue;
        if (n <= 0) {
            log_fn(LOG_LVL_ERROR, "http_cln_rx_timeout failed\r\n");
            return 0;
        }
        len += n;
        buf[len] = '\0';
        // The header may come in pieces. 0 means its end is not in the buffer yet, and the next
        // read is appended.
        int hlen = http_find_header_end(buf, len);
        if (hlen == 0)
            continue;
        HTTP_MSG *msg = http_get_msg_buf(hlen + 1);
        if (!msg)
            return 0;
        memcpy(msg->msg_buf, buf, hlen);
        msg->msg_buf[hlen] = '\0';
        http_log_masked("RX << ", msg->msg_buf, "\r\n");
        // The parser has to consume exactly the header's length; anything else counts as a
        // malformed answer.
        if (http_msg_parse_part1(msg->msg_buf, hlen, msg) != hlen) {
            http_msg_buf_free(msg);
            return 0;
        }
        // req owns its last answer, so the one from an earlier exchange is freed before being
        // replaced.
        http_msg_buf_free(req->rx_msg);
        req->rx_msg = msg;
        // A read may go past the header. With 300 bytes read and a header of 180, the other 120
        // already belong to the tunnelled stream and are kept at the start of rx; losing them
        // would put the stream out of step.
        int rest = len - hlen;
        if (rest > 0) {
            memcpy(c->rx.data(), buf + hlen, (size_t)rest);
            c->rx_len = rest;
            c->rx[(size_t)rest] = '\0';
        }
        return 1;
    }
}

static void host_header(const char *h, int port, char *out, int size)
{
    if (strchr(h, ':'))
        snprintf(out, (size_t)size, "Host: [%s]:%d\r\n", h, port);
    else
        snprintf(out, (size_t)size, "Host: %s:%d\r\n", h, port);
}

// Connects req (host, port, path and TLS already set), sends head with the
// Authorization line of a taken challenge and reads the answer's header.
// 1 with req->rx_msg, 0 failed (req closed).
static int http_exchange(CRtspClient *c, HTTP_REQ *req, const char *head)
{
    // Connects anew on each call, which is why http_exchange_auth closes the request before its
    // second attempt.
    if (!relay_conn_open(req, &c->server, c->conn_timeout * 1000, __func__)) {
        http_cln_close(req);
        return 0;
    }
    char text[2048], authz[1024] = "", hosth[300];
    host_header(req->host, (int)req->port, hosth, sizeof(hosth));
    // The first attempt goes out without credentials. authz stays empty then and adds nothing to
    // the request.
    if (req->auth_mode != HTTP_AUTH_NONE && (req->flags & HTTP_REQ_AUTH_TRIED))
        http_auth_build_header(req, "GET", authz, sizeof(authz));
    // Each line of head, hosth and authz brings its own line end, so the last CRLF here is the
    // empty line that closes the header.
    int n = snprintf(text, sizeof(text), "GET %s HTTP/1.1\r\n%s%s%s\r\n", req->url, hosth, head, authz);
    http_log_masked("TX >> ", text, "");
    if (n <= 0 || n >= (int)sizeof(text) || relay_conn_write(req, text, n) != n) {
        log_fn(LOG_LVL_ERROR, "http_cln_tx failed\r\n");
        http_cln_close(req);
        return 0;
    }
    if (!read_http_head(c, req, c->conn_timeout * 1000)) {
        http_cln_close(req);
        return 0;
    }
    return 1;
}

// A GET whose first 401 is answered once with the credentials: 1 with the
// final answer in req->rx_msg, 0 failed, -1 refused twice (event 6 sent).
static int http_exchange_auth(CRtspClient *c, HTTP_REQ *req, const std::function<void(std::string &)> &head)
{
    // Attempt 0 goes without credentials, attempt 1 with them. A 401 on attempt 1 ends the loop,
    // so wrong credentials are not tried over and over.
    for (int attempt = 0;; attempt++) {
        std::string h;
        // Built again for each attempt, so that the WebSocket upgrade can offer a fresh key.
        head(h);
        if (!http_exchange(c, req, h.c_str()))
            return 0;
        if (req->rx_msg->code != 401)
            return 1;
        if (attempt > 0) {
            c->rtsp_notify(RTSP_EVT_AUTH_FAILED);
            http_cln_close(req);
            return -1;
        }
        // Reads the challenge while the answer is still there; the connection is closed only
        // afterwards.
        http_auth_set_challenge(req, c->auth.auth_name, c->auth.auth_pwd);
        int mode = req->auth_mode;
        http_cln_close(req);
        // A 401 without a challenge that can be answered is reported as a failed login too, since
        // repeating the request would change nothing.
        if (mode == HTTP_AUTH_NONE) {
            c->rtsp_notify(RTSP_EVT_AUTH_FAILED);
            return -1;
        }
        req->flags |= HTTP_REQ_AUTH_TRIED;
    }
}

static void prepare_req(HTTP_REQ *req, const CRtspClient *c)
{
    http_req_init(req);
    req->port = (uint32_t)c->port;
    str_copy(req->host, c->host);
    // An empty path would make a request line without a target, hence the single slash.
    str_copy(req->url, c->path[0] ? c->path : "/");
    if (c->flags & RCUA_F_TLS)
        req->flags |= HTTP_REQ_HTTPS;
}

// Eight random bytes give 16 hex digits, and the clock in milliseconds is appended in hex. tmp has
// 17 bytes because every snprintf also writes a NUL, the last one at index 16.
static void random_hex(char *out, int size)
{
    unsigned char r[8];
    RAND_bytes(r, sizeof(r));
    char tmp[17];
    for (int i = 0; i < 8; i++)
        snprintf(tmp + 2 * i, 3, "%02x", r[i]);
    snprintf(out, (size_t)size, "%s%llx", tmp, (unsigned long long)sys_monotonic_ms());
}

// Tunnels RTSP through two HTTP connections that share a cookie: the answer to the GET on conn
// carries everything from the server, the body of the POST on post_conn everything to it. The GET
// goes first, as it settles authentication and shows whether the server tunnels at all.
int CRtspClient::rtsp_over_http_start()
{
    char cookie[100], head[600];
    random_hex(cookie, sizeof(cookie));
    prepare_req(&conn, this);
    snprintf(head, sizeof(head),
             "User-Agent: Tovarindesoft rtsp client\r\nx-sessioncookie: %s\r\n"
             "Accept: application/x-rtsp-tunnelled\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n",
             cookie);
    // Both 0 and -1 are failures here, and http_exchange_auth has already closed the connection.
    if (http_exchange_auth(this, &conn, [&](std::string &out) { out = head; }) != 1)
        return 0;
    HTTP_MSG *a = conn.rx_msg;
    if (a->code != 200 || a->ctt_type != CTT_RTSP_TUNNELLED) {
        log_fn(LOG_LVL_ERROR, "msg_sub_type=%d, ctt_type=%d\r\n", (int)a->code, (int)a->ctt_type);
        http_cln_close(&conn);
        return 0;
    }
    prepare_req(&post_conn, this);
    if (!relay_conn_open(&post_conn, &server, conn_timeout * 1000, __func__)) {
        // From here on the GET connection is open as well, so failures close both.
        close_conns();
        return 0;
    }
    char text[1024], hosth[300];
    host_header(post_conn.host, (int)post_conn.port, hosth, sizeof(hosth));
    // The body is not sent here: send_text later writes each request into it in base64. No answer
    // to the POST is read.
    int n = snprintf(text, sizeof(text),
                     "POST %s HTTP/1.1\r\n%sUser-Agent: Tovarindesoft rtsp client\r\nx-sessioncookie: %s\r\n"
                     "Content-Type: application/x-rtsp-tunnelled\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                     "Content-Length: 32767\r\n\r\n",
                     post_conn.url, hosth, cookie);
    log_print(LOG_LVL_DEBUG, "TX >> %s\r\n", text);
    if (relay_conn_write(&post_conn, text, n) != n) {
        log_fn(LOG_LVL_ERROR, "http_cln_tx failed\r\n");
        close_conns();
        return 0;
    }
    flags |= RCUA_F_INTERLEAVED;
    return rtsp_send_first_options();
}

// Upgrades one HTTP connection to WebSocket. After that, requests leave as binary frames and
// rtsp_over_ws_rx unwraps what comes in.
int CRtspClient::rtsp_over_ws_start()
{
    prepare_req(&ws, this);
    // Every attempt offers a new key.
    auto head = [](std::string &out) {
        char key_text[17], key[32], text[600];
        unsigned char r[4];
        RAND_bytes(r, sizeof(r));
        // The remainder keeps the number to 8 decimal digits. With the 8 hex digits of the clock
        // the text has exactly 16 bytes, the length the protocol asks of a key before base64. The
        // first byte is widened before the shift, since shifting an int by 24 could overflow.
        uint32_t rnd = ((uint32_t)r[0] << 24 | r[1] << 16 | r[2] << 8 | r[3]) % 100000000u;
        snprintf(key_text, sizeof(key_text), "%08u%08x", rnd, (uint32_t)sys_monotonic_ms());
        base64_encode((const unsigned char *)key_text, 16, key, sizeof(key));
        snprintf(text, sizeof(text),
                 "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                 "Sec-WebSocket-Protocol: rtsp.onvif.org\r\nSec-WebSocket-Version: %d\r\n",
                 key, 13);
        out = text;
    };
    if (http_exchange_auth(this, &ws, head) != 1)
        return 0;
    if (ws.rx_msg->code != 101) {
        log_fn(LOG_LVL_ERROR, "msg_sub_type=%d, ctt_type=%d\r\n", (int)ws.rx_msg->code,
               (int)ws.rx_msg->ctt_type);
        http_cln_close(&ws);
        return 0;
    }
    try {
        // A frame with its header has to fit this 1 MiB. ws_frame.data points into the buffer, so
        // it must not be resized while the connection is in use.
        ws_buf.assign(0x100000, 0);
    } catch (...) {
        log_fn(LOG_LVL_ERROR, "malloc failed!\r\n");
        http_cln_close(&ws);
        return 0;
    }
    // Bytes that came behind the upgrade answer are WebSocket frames.
    memset(&ws_frame, 0, sizeof(ws_frame));
    ws_frame.data = ws_buf.data();
    ws_frame.buf_size = (uint32_t)ws_buf.size();
    // read_http_head left these bytes in rx. They move to the frame buffer, and rx is emptied
    // because from now on it holds only unwrapped payload.
    if (rx_len > 0) {
        memcpy(ws_buf.data(), rx.data(), (size_t)rx_len);
        ws_frame.buf_len = (uint32_t)rx_len;
        rx_len = 0;
    }
    flags |= RCUA_F_INTERLEAVED;
    return rtsp_send_first_options();
}

// ---- sending ---------------------------------------------------------------------------

int CRtspClient::send_text(const char *text, int len)
{
    // One writer at a time, or two messages could mix on the wire. Where both locks are needed,
    // dlg_mutex is taken first and tx_mutex second; keep that order. On success the length of the
    // original text is returned, not that of its encoded form.
    std::lock_guard<std::mutex> g(tx_mutex);
    if (flags & RCUA_F_HTTP) {
        if (post_conn.cfd < 0)
            return -1;
        // Base64 grows the text by a third, and the 8 spare bytes cover padding and the NUL: 100
        // bytes become 136 characters, and the buffer has 141.
        std::vector<char> b64((size_t)len * 4 / 3 + 8);
        int n = base64_encode((const unsigned char *)text, len, b64.data(), (int)b64.size());
        return relay_conn_write(&post_conn, b64.data(), n) == n ? len : -1;
    }
    if (flags & RCUA_F_WS) {
        if (ws.cfd < 0)
            return -1;
        // The payload is placed behind the space of the longest header. The real header is written
        // to end right before it, so both go out in one write that starts h bytes ahead of the
        // payload.
        std::vector<uint8_t> f((size_t)len + WS_MAX_HEADER_LEN);
        memcpy(f.data() + WS_MAX_HEADER_LEN, text, (size_t)len);
        int h = ws_encode_header(f.data() + WS_MAX_HEADER_LEN, (uint32_t)len, WS_OP_BINARY, 1);
        int total = h + len;
        return relay_conn_write(&ws, (const char *)f.data() + WS_MAX_HEADER_LEN - h, total) == total ? len : -1;
    }
    if (conn.cfd < 0)
        return -1;
    return relay_conn_write(&conn, text, len);
}

// Serialises and sends msg but does not free it; that stays with the caller. A null msg counts as
// a failed send.
int rcua_send_rtsp_msg(CRtspClient *c, RTSP_MSG *msg)
{
    if (!msg)
        return 0;
    char text[RCUA_RX_BUF];
    int n = rtsp_msg_serialize(msg, text, sizeof(text));
    if (n < 0)
        return 0;
    rtsp_log_text(LOG_LVL_DEBUG, __func__, "TX >> ", text, n);
    int s = c->send_text(text, n);
    if (s != n) {
        log_fn(LOG_LVL_ERROR, "slen=%d, offset=%d, send message failed!!!\r\n", n, s);
        return 0;
    }
    return 1;
}

// ---- receive thread --------------------------------------------------------------------

void CRtspClient::tcp_rx_thread()
{
    // Runs one connection from the first connect to its end. A failed start reports
    // RTSP_EVT_CONN_FAILED and returns without RTSP_EVT_STOPPED; there is no retry here.
    rtsp_notify(RTSP_EVT_CONNECTING);
    int ok = (flags & RCUA_F_HTTP) ? rtsp_over_http_start()
             : (flags & RCUA_F_WS) ? rtsp_over_ws_start()
                                   : rtsp_client_start();
    if (!ok) {
        close_conns();
        rtsp_notify(RTSP_EVT_CONN_FAILED);
        log_fn(LOG_LVL_DEBUG, "exit\r\n");
        return;
    }
    NODATA_WATCH watch;
    while (running) {
        int r = (flags & RCUA_F_WS) ? rtsp_over_ws_rx() : rtsp_over_tcp_rx();
        // The receive functions return -1 when the connection is over, 1 when a second passed with
        // nothing to read and 2 otherwise.
        if (r < 0)
            break;
        // The connection's own loop watches while the media come through
        // it, and until the stream plays (a peer that answers with noise
        // never gets there); media over UDP are watched by their thread.
        if ((flags & RCUA_F_INTERLEAVED) || state != RCUA_PLAYING) {
            int w = watch.check(frames_delivered(), nodata_threshold);
            if (w == NODATA_WATCH::SILENT)
                rtsp_notify(RTSP_EVT_NODATA);
            else if (w == NODATA_WATCH::RESUMED)
                rtsp_notify(RTSP_EVT_DATA_RESUMED);
        } else if (r == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Taken only after the read, so the owner's thread is not kept waiting while this one
        // waits for data.
        std::lock_guard<std::mutex> g(dlg_mutex);
        uint32_t now = (uint32_t)(sys_monotonic_ms() / 1000);
        // Goes out 5 seconds before the session would expire: with the default of 60, every 55
        // seconds. The unsigned difference stays right if the seconds counter wraps.
        if (state == RCUA_PLAYING && now - keepalive_time >= (uint32_t)(session_timeout - 5)) {
            cseq++;
            keepalive_time = now;
            RTSP_MSG *m = (flags & RCUA_F_GET_PARAMETER) ? rcua_build_get_parameter(this) : rcua_build_options(this);
            rcua_send_rtsp_msg(this, m);
            rtsp_free_msg(m);
        }
    }
    close_conns();
    // A half-filled packet is worthless without its connection, and big_len left above 0 would
    // make later data look like its remainder.
    big.clear();
    big_len = 0;
    // The same event follows a requested stop and a lost connection.
    rtsp_notify(RTSP_EVT_STOPPED);
    log_fn(LOG_LVL_DEBUG, "exit\r\n");
}

// Room in the receive buffer; it grows (up to RCUA_MAX_MSG) only while it
// holds the beginning of an RTSP message that is not complete yet.
static int rx_room(CRtspClient *c)
{
    // The last byte is set aside for the NUL and never counted as room.
    int room = (int)c->rx.size() - 1 - c->rx_len;
    if (room > 0)
        return room;
    if ((int)c->rx.size() - 1 >= RCUA_MAX_MSG) {
        log_fn(LOG_LVL_ERROR, "message longer than %d bytes\r\n",
               RCUA_MAX_MSG);
        return 0;
    }
    // Doubles the usable part and keeps the NUL byte extra: 4097 becomes 8193. Resizing may move
    // the buffer, so pointers into rx taken earlier are no longer valid.
    size_t grown = std::min<size_t>((c->rx.size() - 1) * 2, RCUA_MAX_MSG) + 1;
    c->rx.resize(grown);
    return (int)grown - 1 - c->rx_len;
}

int CRtspClient::rtsp_over_tcp_rx()
{
    HTTP_REQ *c = &conn;
    int w = relay_conn_wait(c, 1000);
    if (w < 0)
        return -1;
    if (w == 0)
        return 1;
    // While a large packet is being filled, the read goes straight into it and asks for no more
    // than is missing, so the start of the next packet stays in the connection.
    if (big_len > 0) {
        int n = relay_conn_read(c, (char *)big.data() + big_len, (int)big.size() - big_len);
        if (n == RELAY_READ_AGAIN)
            return 2;
        if (n <= 0) {
            log_fn(LOG_LVL_WARN, "ret = %d, err = %s\r\n", n,
                   strerror(errno));
            return -1;
        }
        big_len += n;
        // The packet is complete, header included. Clearing big_len sends the next read back to
        // rx.
        if (big_len == (int)big.size()) {
            rtsp_interleaved_rx(big.data(), big_len);
            big.clear();
            big_len = 0;
        }
        return 2;
    }
    int room = rx_room(this);
    if (room <= 0)
        return -1;
    int n = relay_conn_read(c, rx.data() + rx_len, room);
    if (n == RELAY_READ_AGAIN)
        return 2;
    if (n <= 0) {
        log_fn(LOG_LVL_WARN, "ret = %d, err = %s\r\n", n,
               n == 0 ? "closed" : strerror(errno));
        return -1;
    }
    rx_len += n;
    // Four bytes are the least that tells a packet header from text.
    if (rx_len < 4)
        return 2;
    rx[(size_t)rx_len] = '\0';
    return rtsp_tcp_data_rx();
}

// 1 when the buffer may still become an RTSP message once more bytes come.
static bool rtsp_prefix(const char *b, int len)
{
    static const char *const words[] = {"RTSP/1.0", "DESCRIBE", "ANNOUNCE", "OPTIONS", "PAUSE", "PLAY",
                                        "RECORD", "REDIRECT", "SETUP", "SET_PARAMETER", "GET_PARAMETER",
                                        "TEARDOWN"};
    for (const char *w : words) {
        int wl = (int)strlen(w);
        // Only a buffer shorter than the word counts: SET may still become SETUP or SET_PARAMETER.
        // A whole word is for rtsp_is_rtsp_msg to recognise.
        if (len < wl && strncmp(b, w, (size_t)len) == 0)
            return true;
    }
    return false;
}

// Takes rx apart from the front: RTSP messages go to the parser, packets starting with a dollar
// sign to rtsp_interleaved_rx, and anything else is skipped. Returns 2 when more bytes are needed
// and -1 when the connection should end. rtsp_over_tcp_rx and ws_rtsp_process both feed it.
int CRtspClient::rtsp_tcp_data_rx()
{
    while (rx_len > 0) {
        // Fetched again on every pass, because the buffer may have changed while the previous
        // message was handled.
        char *b = rx.data();
        if (rtsp_is_rtsp_msg(b) || rtsp_prefix(b, rx_len)) {
            if (!rtsp_is_rtsp_msg(b))
                return 2;
            // The loop relies on the parser taking a finished message out of rx; 0 means that its
            // end has not arrived yet.
            int r = rtsp_msg_parser();
            if (r < 0)
                return -1;
            if (r == 0)
                return 2;
            if (rx_len < 4)
                return 2;
            continue;
        }
        if (b[0] == '$') {
            if (rx_len < 4)
                return 2;
            // The header is the dollar sign, a channel byte and a big-endian length that does not
            // count the header. Bytes 05 78 mean 1400, so the packet takes 1404.
            int plen = ((uint8_t)b[2] << 8) | (uint8_t)b[3];
            if (4 + plen <= rx_len) {
                rtsp_interleaved_rx((uint8_t *)b, 4 + plen);
                memmove(b, b + 4 + plen, (size_t)(rx_len - 4 - plen));
                rx_len -= 4 + plen;
                rx[(size_t)rx_len] = '\0';
                if (rx_len < 4)
                    return 2;
                continue;
            }
            try {
                // Sized to exactly this packet, at most 65539 bytes. The test above failed, so rx
                // holds less than that and the copy below fits.
                big.assign((size_t)(4 + plen), 0);
            } catch (...) {
                log_fn(LOG_LVL_ERROR, "malloc failed\r\n");
                rx_len = 0;
                return -1;
            }
            memcpy(big.data(), b, (size_t)rx_len);
            big_len = rx_len;
            rx_len = 0;
            return 2;
        }
        log_fn_limited(LOG_LVL_WARN, "magic[0x%02X]!!!\r\n", (uint8_t)b[0]);
        // Out of step with the stream. Looks for the next dollar sign followed by the RTP channel
        // of a track that was set up, since a dollar sign alone is common in media data. The
        // search starts at 1 because byte 0 has just been rejected.
        int found = -1;
        for (int i = 1; i + 1 < rx_len && found < 0; i++) {
            if (b[i] != '$')
                continue;
            int ch = (uint8_t)b[i + 1];
            for (int t = 0; t < 2; t++)
                if (track[t].setup && track[t].interleaved == ch)
                    found = i;
        }
        if (found < 0) {
            // No packet start in what is left, so all of it is dropped and the search goes on with
            // the next read.
            rx_len = 0;
            return 2;
        }
        memmove(b, b + found, (size_t)(rx_len - found));
        rx_len -= found;
        rx[(size_t)rx_len] = '\0';
    }
    return 2;
}

int CRtspClient::rtsp_over_ws_rx()
{
    int w = relay_conn_wait(&ws, 1000);
    if (w < 0)
        return -1;
    if (w == 0)
        return 1;
    // buf_len counts raw bytes not yet decoded. No room left means that a single frame is larger
    // than the whole buffer and can never be completed.
    int room = (int)ws_frame.buf_size - (int)ws_frame.buf_len;
    if (room <= 0) {
        log_fn(LOG_LVL_ERROR, "frame buffer full\r\n");
        return -1;
    }
    int n = relay_conn_read(&ws, (char *)ws_buf.data() + ws_frame.buf_len, room);
    if (n == RELAY_READ_AGAIN)
        return 2;
    if (n <= 0) {
        log_fn(LOG_LVL_WARN, "ret = %d, err = %s\r\n", n,
               n == 0 ? "closed" : strerror(errno));
        return -1;
    }
    ws_frame.buf_len += (uint32_t)n;
    if (ws_frame.buf_len > 3)
        return rtsp_ws_data_process() ? 2 : -1;
    return 2;
}

// One text or binary frame's payload: RTSP text or interleaved packets,
// possibly split over frames.
static void ws_rtsp_process(CRtspClient *c, const uint8_t *p, int len)
{
    // An earlier frame ended inside a packet, and rtsp_tcp_data_rx moved its beginning to big. The
    // payload of the following frames continues it.
    if (c->big_len > 0) {
        int left = (int)c->big.size() - c->big_len;
        if (len > left) {
            log_fn(LOG_LVL_WARN, "bufflen=%d, rtp_t_len=%d, rtp_rcv_len=%d\r\n", len,
                   (int)c->big.size(), c->big_len);
            return;
        }
        memcpy(c->big.data() + c->big_len, p, (size_t)len);
        c->big_len += len;
        if (c->big_len == (int)c->big.size()) {
            c->rtsp_interleaved_rx(c->big.data(), c->big_len);
            c->big.clear();
            c->big_len = 0;
        }
        return;
    }
    // Doubles until the payload fits or the limit for a message is reached; the test below then
    // decides whether it can be taken.
    while ((int)c->rx.size() - 1 - c->rx_len < len && (int)c->rx.size() - 1 < RCUA_MAX_MSG)
        c->rx.resize(std::min<size_t>((c->rx.size() - 1) * 2, RCUA_MAX_MSG) + 1);
    if ((int)c->rx.size() - 1 - c->rx_len < len) {
        log_fn(LOG_LVL_WARN, "bufflen=%d, tlen=%d, rcv_len=%d\r\n", len,
               (int)c->rx.size() - 1, c->rx_len);
        return;
    }
    memcpy(c->rx.data() + c->rx_len, p, (size_t)len);
    c->rx_len += len;
    if (c->rx_len > 3) {
        c->rx[(size_t)c->rx_len] = '\0';
        c->rtsp_tcp_data_rx();     // over WebSocket a failed answer leaves the connection up
    }
}

// Handles every complete frame in the buffer, since one read can bring several. Returns 1 to go
// on, also when the last frame is still incomplete, and 0 to end the connection.
int CRtspClient::rtsp_ws_data_process()
{
    for (;;) {
        int r = ws_decode_data(&ws_frame);
        if (r < 0)
            return 0;
        if (r == 0)
            return 1;
        uint8_t *payload = ws_frame.data + ws_frame.hdr_len;
        int plen = (int)ws_frame.payload_len;
        switch (WS_FRAME_OPCODE(&ws_frame)) {
        // Frame boundaries carry no meaning here: rx and big join the pieces, so a continuation is
        // treated like any other data.
        case WS_OP_CONT:
        case WS_OP_TEXT:
        case WS_OP_BINARY:
            ws_rtsp_process(this, payload, plen);
            break;
        case WS_OP_CLOSE:
            log_fn(LOG_LVL_INFO, "recv close message\r\n");
            return 0;
        case WS_OP_PING: {
            // The answer repeats the ping's payload. It takes tx_mutex because another thread may
            // be sending a request on the same connection.
            std::lock_guard<std::mutex> g(tx_mutex);
            std::vector<uint8_t> f((size_t)plen + WS_MAX_HEADER_LEN);
            memcpy(f.data() + WS_MAX_HEADER_LEN, payload, (size_t)plen);
            int h = ws_encode_header(f.data() + WS_MAX_HEADER_LEN, (uint32_t)plen, WS_OP_PONG, 1);
            int total = h + plen;
            if (relay_conn_write(&ws, (const char *)f.data() + WS_MAX_HEADER_LEN - h, total) != total)
                log_fn(LOG_LVL_WARN, "message send failed. slen=%d\r\n",
                       total);
            break;
        }
        case WS_OP_PONG:
            log_fn(LOG_LVL_INFO, "recv pong message\r\n");
            break;
        default:
            log_fn(LOG_LVL_INFO, "recv unkonw message %d\r\n",
                   (int)WS_FRAME_OPCODE(&ws_frame));
            return 0;
        }
        // Removes the frame just handled: 4 header bytes and 1404 of payload taken from 2000 leave
        // 592 at the front.
        uint32_t used = ws_frame.hdr_len + ws_frame.payload_len;
        memmove(ws_frame.data, ws_frame.data + used, ws_frame.buf_len - used);
        ws_frame.buf_len -= used;
        if (ws_frame.buf_len == 0)
            return 1;
    }
}

// ---- UDP and multicast -------------------------------------------------------------------

static void set_bufs(int fd)
{
    // 2 MiB, so that a burst of packets can wait in the kernel until the thread reads it. A
    // refusal is only logged, as the socket still works with its default size.
    int size = 0x200000;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) < 0)
        log_fn(LOG_LVL_WARN, "setsockopt SO_RCVBUF error!\r\n");
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) < 0)
        log_fn(LOG_LVL_WARN, "setsockopt SO_SNDBUF error!\r\n");
}

static int bind_any(int fd, int family, uint16_t port)
{
    if (family == AF_INET6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(port);
        return bind(fd, (sockaddr *)&a, sizeof(a));
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    return bind(fd, (sockaddr *)&a, sizeof(a));
}

// Returns a socket bound on all interfaces, which the caller has to close, or -1 with nothing left
// open.
int rcua_init_udp_connection(uint16_t port, int family)
{
    int fd = socket(family, SOCK_DGRAM, 0);
    if (fd < 0) {
        log_fn(LOG_LVL_ERROR, "socket SOCK_DGRAM error!\r\n");
        return -1;
    }
    set_bufs(fd);
    if (bind_any(fd, family, port) < 0) {
        log_fn(LOG_LVL_ERROR, "Bind udp socket fail, port = %d, error = %s\r\n", port, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// Opens a socket, joins the group and binds the port. Failures after the socket exists meet at one
// place that closes it, which also ends a membership already joined.
int rcua_init_mc_connection(uint16_t port, const char *group)
{
    NET_ADDR na;
    if (!get_address_by_name(group, 1, &na) || (!na.has_ipv4 && !na.has_ipv6)) {
        log_fn(LOG_LVL_ERROR, "invalid multicase address %s!\r\n", group);
        return -1;
    }
    // IPv4 is preferred when the name gives both.
    int family = na.has_ipv4 ? AF_INET : AF_INET6;
    int fd = socket(family, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    // Lets several receivers on this machine share the group's port; it has an effect only when
    // set before the bind.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0)
        log_fn(LOG_LVL_WARN, "setsockopt SO_REUSEADDR error!\r\n");
    set_bufs(fd);
    int ttl = 64;
    bool ok;
    if (family == AF_INET) {
        // These two options concern sending only, so their results are not checked.
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof(on));
        ip_mreq mr{};
        mr.imr_multiaddr = na.ipv4.sin_addr;
        // Leaves the choice of the interface to the system; index 0 does the same for IPv6 below.
        mr.imr_interface.s_addr = htonl(INADDR_ANY);
        ok = setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof(mr)) == 0;
        if (!ok)
            log_fn(LOG_LVL_ERROR, "setsockopt IP_ADD_MEMBERSHIP error!%s\r\n", strerror(errno));
    } else {
        setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &ttl, sizeof(ttl));
        setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &on, sizeof(on));
        ipv6_mreq mr{};
        mr.ipv6mr_multiaddr = na.ipv6.sin6_addr;
        mr.ipv6mr_interface = 0;
        ok = setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mr, sizeof(mr)) == 0;
        if (!ok)
            log_fn(LOG_LVL_ERROR, "setsockopt IPV6_JOIN_GROUP error!%s\r\n", strerror(errno));
    }
    if (ok && bind_any(fd, family, port) < 0) {
        log_fn(LOG_LVL_ERROR, "Bind udp socket fail, port = %d, error = %s\r\n", port, strerror(errno));
        ok = false;
    }
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}

// Prepares the receiving side of track i and sends its SETUP. Sockets are opened first, so that
// the ports named to the server are already bound. Returns 0 only when the RTP socket could not be
// opened.
int CRtspClient::rtsp_setup_channel(int i)
{
    RCUA_TRACK *t = &track[i];
    state = RCUA_SETUP0 + i;
    if (flags & RCUA_F_INTERLEAVED) {
        // Track 0 gets channel 0 for RTP and 1 for RTCP, track 1 gets 2 and 3. rtsp_interleaved_rx
        // counts on RTCP being one above.
        t->interleaved = (uint16_t)(2 * i);
    } else if (flags & RCUA_F_MC_USED) {
        t->client_port = t->media_port ? t->media_port : rcua_next_port();
    } else {
        t->client_port = rcua_next_port();
        // The sockets use the address family of the server, as from_server accepts no other
        // sender.
        int family = server.has_ipv4 ? AF_INET : AF_INET6;
        t->rtp_fd = rcua_init_udp_connection(t->client_port, family);
        if (t->rtp_fd < 0)
            return 0;
        t->rtcp_fd = rcua_init_udp_connection((uint16_t)(t->client_port + 1), family);
        // Not fatal, because the source's RTCP is read but not used.
        if (t->rtcp_fd < 0)
            log_fn(LOG_LVL_WARN, "init rtcp udp connection failed\r\n");
    }
    RTSP_MSG *m = rcua_build_setup(this, i);
    rcua_send_rtsp_msg(this, m);
    rtsp_free_msg(m);
    return 1;
}

// Unicast media are taken only from the address the RTSP connection went
// to: anyone else could otherwise inject packets into the relayed stream.
bool CRtspClient::from_server(const sockaddr_storage *from)
{
    // In multicast the packets are not tied to the RTSP server's address, so the sender is not
    // compared.
    if (flags & RCUA_F_MC_USED)
        return true;
    // Only the address is compared, not the port.
    if (from->ss_family == AF_INET && server.has_ipv4)
        return ((const sockaddr_in *)from)->sin_addr.s_addr == server.ipv4.sin_addr.s_addr;
    if (from->ss_family == AF_INET6 && server.has_ipv6)
        return memcmp(&((const sockaddr_in6 *)from)->sin6_addr, &server.ipv6.sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

int CRtspClient::rtsp_udp_rx()
{
    pollfd p[2 * RCUA_TRACKS];
    // Each polled socket remembers its track and kind in one number: 3 is track 1 (3 / 2) and RTCP
    // (odd).
    int owner[2 * RCUA_TRACKS], n = 0;
    for (int i = 0; i < RCUA_TRACKS; i++) {
        if (track[i].rtp_fd >= 0) {
            p[n] = {track[i].rtp_fd, POLLIN, 0};
            owner[n++] = 2 * i;
        }
        if (track[i].rtcp_fd >= 0) {
            p[n] = {track[i].rtcp_fd, POLLIN, 0};
            owner[n++] = 2 * i + 1;
        }
    }
    if (n == 0) {
        // Without sockets there is nothing to wait on; the pause keeps the thread from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        return 1;
    }
    // Waits at most a second, so that udp_rx_thread sees running and the no-data time soon enough.
    int r = poll(p, (nfds_t)n, 1000);
    if (r <= 0)
        return 1;
    for (int k = 0; k < n; k++) {
        if (!(p[k].revents & POLLIN))
            continue;
        int i = owner[k] / 2;
        bool rtcp = owner[k] & 1;
        uint8_t buf[2048];
        sockaddr_storage from{};
        socklen_t fl = sizeof(from);
        int len = (int)recvfrom(p[k].fd, buf, sizeof(buf), 0, (sockaddr *)&from, &fl);
        // An RTP header alone takes 12 bytes, so nothing this short carries media; errors, as
        // negative lengths, end here too.
        if (len <= 12) {
            log_fn(LOG_LVL_WARN, "recvfrom return %d, err[%s]!!!\r\n", len,
                   strerror(errno));
            continue;
        }
        if (!from_server(&from))
            continue;
        // Decrypts in place and shortens len by what SRTP had added. A packet that fails its check
        // is dropped.
        if (track[i].srtp) {
            srtp_err_status_t e = rtcp ? srtp_unprotect_rtcp(track[i].srtp, buf, &len)
                                       : srtp_unprotect(track[i].srtp, buf, &len);
            if (e != srtp_err_status_ok)
                continue;
        }
        if (!rtcp)
            rtsp_rtp_rx(buf, len, i);
    }
    return 2;
}

void CRtspClient::udp_rx_thread()
{
    // This thread has its own watch; while the stream plays over UDP, tcp_rx_thread leaves the
    // watching to it.
    NODATA_WATCH watch;
    while (running) {
        rtsp_udp_rx();
        int w = watch.check(frames_delivered(), nodata_threshold);
        if (w == NODATA_WATCH::SILENT)
            rtsp_notify(RTSP_EVT_NODATA);
        else if (w == NODATA_WATCH::RESUMED)
            rtsp_notify(RTSP_EVT_DATA_RESUMED);
    }
    log_fn(LOG_LVL_DEBUG, "exit\r\n");
}

// ---- SRTP -------------------------------------------------------------------------------

int CRtspClient::rtsp_get_crypto(int i)
{
    // The first a=crypto line of the track decides: if it cannot be parsed the result is 0, and
    // later lines are not tried.
    RCUA_TRACK *t = &track[i];
    for (const auto &line : t->lines) {
        if (strncasecmp(line, "a=crypto:", 9) != 0)
            continue;
        int n = rsua_parse_crypto_line(line + 9, t->crypto_suite, sizeof(t->crypto_suite), t->key, sizeof(t->key));
        if (n <= 0)
            return 0;
        t->key_len = n;
        t->flags |= RCUA_TRACK_SRTP;
        return 1;
    }
    return 0;
}

// Needs the suite and key that rtsp_get_crypto stored. The same suite protects RTP and RTCP, and a
// session from an earlier call is released first.
int CRtspClient::create_inbound_srtp(int i)
{
    RCUA_TRACK *t = &track[i];
    memset(&t->srtp_policy, 0, sizeof(t->srtp_policy));
    if (!rsua_srtp_suite_policy(t->crypto_suite, &t->srtp_policy.rtp)) {
        log_print(LOG_LVL_ERROR, "unsupport crypto suite : %s\r\n", t->crypto_suite);
        return 0;
    }
    rsua_srtp_suite_policy(t->crypto_suite, &t->srtp_policy.rtcp);
    // The source's SSRC is not fixed in advance, so one session takes whichever arrives.
    t->srtp_policy.ssrc.type = ssrc_any_inbound;
    t->srtp_policy.key = t->key;
    t->srtp_policy.next = nullptr;
    if (t->srtp)
        srtp_dealloc(t->srtp);
    t->srtp = nullptr;
    static std::once_flag srtp_once;
    std::call_once(srtp_once, [] { srtp_init(); });   // a no-op when an SRTP session of the RTSP server made it
    if (srtp_create(&t->srtp, &t->srtp_policy) != srtp_err_status_ok) {
        // Leaves no half-made handle behind, since close_tracks releases any that is not null.
        t->srtp = nullptr;
        log_print(LOG_LVL_ERROR, "Error creating inbound SRTP session\r\n");
        return 0;
    }
    return 1;
}

// ---- media -------------------------------------------------------------------------------

// Every video payload format runs at 90 kHz; audio at the clock of its rtpmap.
void CRtspClient::on_video(uint8_t *data, int len, uint32_t ts, uint16_t, void *u)
{
    // The timestamp is 32 bits wide and wraps. At 90000 ticks a second, pictures at 25 per second
    // lie 3600 apart.
    static_cast<CRtspClient *>(u)->deliver_video(data, len, PULL_TIME{ts, 90000, 32});
}

void CRtspClient::on_audio(uint8_t *data, int len, uint32_t ts, uint16_t, void *u)
{
    CRtspClient *c = static_cast<CRtspClient *>(u);
    // Falls back to 8000 when no clock is known, so the rate handed on is never 0.
    c->deliver_audio(data, len, PULL_TIME{ts, (uint32_t)(c->audio_clock > 0 ? c->audio_clock : 8000), 32});
}

// Sets up a depacketiser for each track that was described with a known codec, then starts the UDP
// thread. A buffer left empty tells rtsp_rtp_rx to drop that track's packets.
void CRtspClient::rtsp_init_media()
{
    if (track[RCUA_VIDEO].control[0] && video_codec != VIDEO_CODEC_NONE) {
        vbuf.assign(RCUA_VIDEO_BUF, 0);
        // The depacketiser works in vbuf's memory, so the vector must not be resized while packets
        // are coming in.
        rtp_rx_info_init(&vinfo, vbuf.data(), (uint32_t)vbuf.size(), on_video, this);
        if (video_codec == VIDEO_CODEC_JPEG) {
            vinfo.jpeg.width = (uint32_t)width;
            vinfo.jpeg.height = (uint32_t)height;
        }
    }
    if (track[RCUA_AUDIO].control[0] && audio_codec != AUDIO_CODEC_NONE) {
        abuf.assign(RCUA_AUDIO_BUF, 0);
        rtp_rx_info_init(&ainfo, abuf.data(), (uint32_t)abuf.size(), on_audio, this);
    }
    // Comes after the buffers are in place, because the thread delivers packets into them at once.
    // The joinable test keeps a repeated call from starting a second thread.
    if (!(flags & RCUA_F_INTERLEAVED) && !udp_thread.joinable()) {
        try {
            udp_thread = std::thread(&CRtspClient::udp_rx_thread, this);
        } catch (...) {
            log_fn(LOG_LVL_ERROR, "CreateThread failed, tid=%u, err=%u\r\n", 0u, 0u);
        }
    }
}

// The common end of the UDP and interleaved paths; pkt is already decrypted. The second byte tells
// RTCP apart, as its types lie where RTP would need payload types 64 to 67 or 72 to 82 with the
// marker set. A dynamic type such as 96 gives 96 or 224 and passes.
void CRtspClient::rtsp_rtp_rx(uint8_t *pkt, int len, int i)
{
    // RTCP of the source is read (and unprotected) but not used.
    if (len >= 2 && ((pkt[1] >= 192 && pkt[1] <= 195) || (pkt[1] >= 200 && pkt[1] <= 210)))
        return;
    if (i == RCUA_VIDEO) {
        if (vbuf.empty())
            return;
        switch (video_codec) {
        case VIDEO_CODEC_H264:
            if (rtp_data_rx(&vinfo, pkt, len))
                h264_data_rx(&vinfo, vinfo.payload, (int)vinfo.payload_len);
            break;
        case VIDEO_CODEC_H265:
            if (rtp_data_rx(&vinfo, pkt, len))
                h265_data_rx(&vinfo, vinfo.payload, (int)vinfo.payload_len);
            break;
        case VIDEO_CODEC_JPEG:
            if (rtp_data_rx(&vinfo, pkt, len))
                mjpeg_data_rx(&vinfo, vinfo.payload, (int)vinfo.payload_len);
            break;
        case VIDEO_CODEC_MP4:
            // Gets the whole packet and not the payload, so rtp_data_rx is not called first as it
            // is for the other codecs.
            mpeg4_data_rx(&vinfo, pkt, len);
            break;
        default:
            break;
        }
    } else if (i == RCUA_AUDIO) {
        if (abuf.empty())
            return;
        // False means that there is no payload to hand on from this packet.
        if (!rtp_data_rx(&ainfo, pkt, len))
            return;
        if (audio_codec == AUDIO_CODEC_AAC)
            aac_data_rx(&ainfo, ainfo.payload, (int)ainfo.payload_len);
        else
            pcm_data_rx(&ainfo, ainfo.payload, (int)ainfo.payload_len);
    }
}

// Takes one packet with its 4-byte header and finds the track by channel. Channels that belong to
// no track set up are ignored.
void CRtspClient::rtsp_interleaved_rx(uint8_t *pkt, int len)
{
    if (len < 4)
        return;
    int ch = pkt[1];
    uint8_t *p = pkt + 4;
    int plen = len - 4;
    for (int i = 0; i < RCUA_TRACKS; i++) {
        RCUA_TRACK *t = &track[i];
        if (!t->setup)
            continue;
        if (t->interleaved == ch) {
            // Works on the payload only; the interleaving header is not encrypted. plen shrinks to
            // the plain length.
            if (t->srtp && srtp_unprotect(t->srtp, p, &plen) != srtp_err_status_ok)
                return;
            // Other tracks are still taken off the connection, which keeps the stream in step, but
            // their data are dropped.
            if (i <= RCUA_AUDIO)
                rtsp_rtp_rx(p, plen, i);
            return;
        }
        if (t->interleaved + 1 == ch) {
            if (t->srtp)
                srtp_unprotect_rtcp(t->srtp, p, &plen);
            return;
        }
    }
}
