// RTSP carried on the ONVIF HTTP ports: RTSP over HTTP (a GET connection
// that carries the server's output and a POST connection whose body is the
// client's requests in base64, paired by x-sessioncookie) and RTSP over
// WebSocket (one upgraded connection, RTSP messages and interleaved packets
// in frames). The connection stays the HTTP server's; a session that rides
// on it holds one reference of it until the session is freed.
//
// Input runs on the HTTP receive threads under the connection's tunnel
// mutex and feeds the same parsers as a TCP session; the parsed requests go
// to the RTSP task queue. Lock order: g_rtsp.rx_lock is never taken while a
// tunnel mutex is held (the binding fields of a session change under
// rx_lock; a connection's session pointer under its tunnel mutex).

#include "streaming/rtsp/rtsp_tunnel.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/base64.h"
#include "foundation/digest.h"
#include "foundation/http.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/ws.h"
#include "streaming/rtsp/rtsp_rx.h"
#include "streaming/rtsp/rtsp_session.h"

#define RTSP_TUNNEL_B64_SIZE 10000
#define RTSP_WS_BUF_SIZE 0x100000
#define RTSP_WS_VERSION 13
#define RTSP_WS_GUID "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

// The session bound to a connection; called under the connection's tunnel mutex.
static RSUA *rtsp_tunnel_rua(HTTP_CLN *cln) { return static_cast<RSUA *>(cln->tunnel_ctx); }

// The session keeps the connection (one more reference) and gets every byte
// that arrives on it from now on.
static void rtsp_tunnel_bind(HTTP_CLN *cln, RSUA *p_rua, int kind)
{
    http_cln_add_ref(cln);
    if (!cln->tunnel_mutex)
        cln->tunnel_mutex = std::make_unique<std::mutex>();
    {
        std::lock_guard<std::mutex> g(*cln->tunnel_mutex);
        cln->tunnel_ctx = p_rua;
        cln->tunnel_kind = kind;
    }
    __atomic_fetch_or(&cln->flags, (uint32_t)HTTP_CLN_RAW, __ATOMIC_RELEASE);
}

// Lets a connection go: no more input reaches the session, the client sees
// the end of the connection, and the session's reference is dropped.
static void rtsp_tunnel_release(HTTP_CLN *cln)
{
    if (!cln)
        return;
    if (cln->tunnel_mutex) {
        std::lock_guard<std::mutex> g(*cln->tunnel_mutex);
        cln->tunnel_ctx = nullptr;
    }
    http_cln_shutdown(cln);
    http_free_used_cln(http_cln_server(cln), cln);
}

void rtsp_tunnel_detach(RSUA *p_rua)
{
    HTTP_CLN *post, *get, *ws;
    {
        std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
        post = p_rua->tunnel_post;
        get = p_rua->tunnel_get;
        ws = p_rua->ws_cln;
        p_rua->tunnel_post = p_rua->tunnel_get = p_rua->ws_cln = nullptr;
        p_rua->tunnel_cookie[0] = '\0';
    }
    rtsp_tunnel_release(post);
    rtsp_tunnel_release(get);
    rtsp_tunnel_release(ws);
}

// The peer of the carrying connection becomes the session's peer (log
// lines, SDP address family, UDP transports).
static void rtsp_tunnel_peer(RSUA *p_rua, HTTP_CLN *cln)
{
    if (cln->is_ipv6) {
        p_rua->v6_peer = 1;
        p_rua->peer6 = cln->peer_v6;
    } else {
        p_rua->v4_peer = 1;
        p_rua->peer4 = cln->peer_v4;
    }
}

static void rtsp_tunnel_log_tx(const char *text)
{
    log_print(LOG_LVL_DEBUG, "TX >> %s\r\n\r\n", text);
}

// ---- RTSP over HTTP ------------------------------------------------------------------

// A session for a tunnel or a WebSocket: one with a slot, else a refused
// one that answers the client's first request 453, as the receive thread's
// door does for a TCP client. Without even that the client is told in HTTP
// (503) and the connection ends; without an RTSP server it just ends.
static RSUA *rtsp_tunnel_take(HTTP_CLN *cln)
{
    RSUA *p = rtsp_get_idle_rua();
    if (p)
        return p;
    {
        std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
        if (!g_rtsp.sessions_open)
            return nullptr;
    }
    log_fn_limited(LOG_LVL_ERROR, "rua_get_idle_rua failed, refused (453)\r\n");
    p = rtsp_get_refused_rua();
    if (!p) {
        static const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        http_srv_cln_tx(cln, busy, (int)sizeof(busy) - 1);
    }
    return p;
}

static int rtsp_tunnel_get(HTTP_CLN *cln, const char *cookie)
{
    RSUA *p = rtsp_tunnel_take(cln);
    if (!p)
        return 0;
    {
        // Bound while rx_lock keeps a close of the session (which lets the
        // connection go) from running half way through the binding; a stop
        // that closed the session meanwhile leaves nothing to bind to.
        std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
        if (!g_rtsp.sessions_open || !(p->flags & RSUA_F_USED))
            return 0;
        p->flags |= RSUA_F_INTERLEAVED;
        p->tunnel_get = cln;
        str_copy(p->tunnel_cookie, cookie);
        rtsp_tunnel_peer(p, cln);
        rsua_touch(p);
        rtsp_tunnel_bind(cln, p, HTTP_TUNNEL_RTSP_HTTP);
    }
    // No Content-Length: the answer's body is the tunnel itself, and an HTTP
    // client reading "Content-Length: 0" (ffmpeg does) ends the tunnel at once.
    char rsp[256];
    int len = snprintf(rsp, sizeof(rsp), "HTTP/1.1 200 OK\r\nServer: tovarindesoft\r\nContent-Type: %s\r\n\r\n",
                       "application/x-rtsp-tunnelled");
    rtsp_tunnel_log_tx(rsp);
    if (http_srv_cln_tx(cln, rsp, len) != len) {
        // The session ends by its time-out; the connection goes with it.
        log_fn(LOG_LVL_ERROR, "message send failed. %d\r\n", len);
        rtsp_post_task(p, RTSP_TASK_CLOSE, nullptr);
    }
    return 1;
}

static int rtsp_tunnel_post(HTTP_CLN *cln, const char *cookie)
{
    std::unique_ptr<char[]> b64(new (std::nothrow) char[RTSP_TUNNEL_B64_SIZE]());
    RSUA *found = nullptr;
    HTTP_CLN *earlier = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
        for (uint32_t i = 0; g_rtsp.sessions_open && i < RTSP_POOL_UNITS && !found; i++) {
            RSUA *p = rtsp_get_rua_by_index(i);
            if (p && (p->flags & RSUA_F_USED) && !p->closing && p->tunnel_get && strcmp(p->tunnel_cookie, cookie) == 0)
                found = p;
        }
        if (found) {
            // A client that opens its POST again replaces the earlier one:
            // that connection is let go, not left holding a unit.
            earlier = found->tunnel_post;
            found->tunnel_post = cln;
            found->b64_size = b64 ? RTSP_TUNNEL_B64_SIZE : 0;
            found->b64_buf = std::move(b64);
            found->b64_len = 0;
            rsua_touch(found);
            // Bound while rx_lock still keeps the session from being freed.
            rtsp_tunnel_bind(cln, found, HTTP_TUNNEL_RTSP_HTTP);
        }
    }
    if (!found) {
        log_fn_limited(LOG_LVL_WARN, "no session for cookie %s\r\n", cookie);
        return 0;
    }
    if (earlier && earlier != cln)
        rtsp_tunnel_release(earlier);
    return 1;
}

int rtsp_http_msg_process(HTTP_CLN *cln, HTTP_MSG *msg)
{
    const char *cookie = http_msg_header_value(msg, "x-sessioncookie");
    if (!cln || !cookie)
        return 0;
    if (cln->tunnel_mutex) {
        std::lock_guard<std::mutex> g(*cln->tunnel_mutex);
        if (cln->tunnel_ctx) {
            log_fn_limited(LOG_LVL_ERROR, "rua already exist\r\n");
            return 0;
        }
    }
    char value[100];
    str_copy(value, cookie);
    if (strstr(msg->first_word, "GET"))
        return rtsp_tunnel_get(cln, value);
    if (strstr(msg->first_word, "POST"))
        return rtsp_tunnel_post(cln, value);
    // Anything else would be left without an answer, its connection held
    // for good: it ends instead.
    return 0;
}

// Decoded tunnel or WebSocket bytes into the session's parsers; the bytes taken.
static int rtsp_http_feed_rua(RSUA *p_rua, const uint8_t *data, int len)
{
    if (p_rua->pkt_buf) {
        int k = std::min(len, p_rua->pkt_total - p_rua->pkt_recv);
        memcpy(p_rua->pkt_buf.get() + p_rua->pkt_recv, data, k);
        p_rua->pkt_recv += k;
        rtsp_pkt_complete(p_rua);
        return k;
    }
    int k = std::min(len, RTSP_RX_BUF_SIZE - p_rua->rx_len);
    memcpy(p_rua->rx_buf + p_rua->rx_len, data, k);
    p_rua->rx_len += k;
    p_rua->rx_buf[p_rua->rx_len] = '\0';
    if (p_rua->rx_len >= 16 && !rtsp_data_parser(p_rua)) {
        // What cannot be parsed is given up; the session ends by its time-out.
        p_rua->rx_len = 0;
        return len;
    }
    return k;
}

// Hands decoded stream bytes to the session until it takes no more.
static void rtsp_tunnel_feed_all(RSUA *p_rua, const uint8_t *data, int len)
{
    int done = 0;
    while (done < len) {
        int k = rtsp_http_feed_rua(p_rua, data + done, len - done);
        if (k <= 0) {
            log_fn_limited(LOG_LVL_WARN, "%d bytes dropped\r\n", len - done);
            return;
        }
        done += k;
    }
}

static bool is_b64_char(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Decodes the base64 runs of a tunnel POST body held in the session's
// buffer; a run cut by the end of what arrived waits for the next chunk.
// Returns the bytes consumed from the front of the buffer.
static int rtsp_tunnel_decode(RSUA *p_rua)
{
    const uint8_t *buf = reinterpret_cast<const uint8_t *>(p_rua->b64_buf.get());
    const int n = p_rua->b64_len;
    int pos = 0;
    while (pos < n) {
        if (buf[pos] == '$') {
            // Some clients send their interleaved packets unencoded; the
            // server has no use for them on this side.
            if (n - pos < 4)
                break;
            int total = 4 + ((buf[pos + 2] << 8) | buf[pos + 3]);
            if (n - pos < total)
                break;
            pos += total;
            continue;
        }
        if (!is_b64_char(buf[pos])) {
            pos++;
            continue;
        }
        int end = pos, chars = 0, pad = 0;
        while (end < n && (is_b64_char(buf[end]) || buf[end] == '\r' || buf[end] == '\n' || buf[end] == '\t')) {
            if (is_b64_char(buf[end]))
                chars++;
            end++;
        }
        while (end < n && buf[end] == '=') {
            pad++;
            end++;
        }
        if ((chars + pad) % 4 != 0 || pad > 2) {
            if (end == n)
                break;          // the rest of the run is still on its way
            pos = end;          // a broken run followed by more: skip it
            continue;
        }
        uint8_t out[RTSP_TUNNEL_B64_SIZE];
        int m = base64_decode(reinterpret_cast<const char *>(buf + pos), end - pos, out, sizeof(out));
        if (m < 0)
            log_fn_limited(LOG_LVL_ERROR, "base64_decode failed\r\n");
        else if (m > 0)
            rtsp_tunnel_feed_all(p_rua, out, m);
        pos = end;
    }
    return pos;
}

int rtsp_http_data_process(HTTP_CLN *cln, char *data, int len)
{
    RSUA *p = rtsp_tunnel_rua(cln);
    if (!p) {
        log_fn_limited(LOG_LVL_ERROR, "rua is null\r\n");
        return 0;
    }
    // Input on the GET connection is not part of the tunnel.
    if (cln != p->tunnel_post)
        return 1;
    rsua_touch(p);
    if (p->b64_len + len > p->b64_size) {
        log_fn_limited(LOG_LVL_ERROR, "len=%d, base64 buff len=%d, tlen=%d\r\n", len,
                       p->b64_len, p->b64_size);
        return 0;
    }
    memcpy(p->b64_buf.get() + p->b64_len, data, len);
    p->b64_len += len;
    int used = rtsp_tunnel_decode(p);
    memmove(p->b64_buf.get(), p->b64_buf.get() + used, p->b64_len - used);
    p->b64_len -= used;
    return 1;
}

// ---- RTSP over WebSocket -------------------------------------------------------------

// Sends a whole handshake answer on the connection. 1 sent.
static int rtsp_ws_send_text(HTTP_CLN *cln, const char *text, int len)
{
    rtsp_tunnel_log_tx(text);
    int r = http_srv_cln_tx(cln, text, len);
    __atomic_store_n(&cln->last_activity, http_now_sec(), __ATOMIC_RELAXED);
    if (r != len) {
        log_fn(LOG_LVL_ERROR, "message send failed. %d\r\n", r);
        return 0;
    }
    return 1;
}

static void rtsp_ws_send_upgrade_required(HTTP_CLN *cln)
{
    char rsp[128];
    int len = snprintf(rsp, sizeof(rsp), "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: %d\r\n\r\n",
                       RTSP_WS_VERSION);
    rtsp_ws_send_text(cln, rsp, len);
}

// The value of a request header, or null (and the failure logged) when it
// is missing or empty.
static const char *rtsp_ws_header(HTTP_MSG *msg, const char *name, const char *missing)
{
    const char *v = http_msg_header_value(msg, name);
    if (!v)
        log_fn_limited(LOG_LVL_ERROR, "without %s\r\n", missing);
    return v;
}

int rtsp_ws_msg_process(HTTP_CLN *cln, HTTP_MSG *msg)
{
    if (!cln || !msg)
        return 0;
    if (strcasecmp(msg->first_word, "GET") != 0) {
        log_fn_limited(LOG_LVL_ERROR, "The request method (%s) is invalid.\r\n", msg->first_word);
        return 0;
    }
    char target[512], version[32];
    if (!msg->first_line_rest || sscanf(msg->first_line_rest, "%511[^ ] %31[^ ]", target, version) != 2) {
        log_fn_limited(LOG_LVL_ERROR, "Can't parse request %s\r\n", msg->first_line_rest ? msg->first_line_rest : "");
        return 0;
    }
    if (strcasecmp(version, "HTTP/1.1") != 0) {
        log_fn_limited(LOG_LVL_ERROR, "The http version (%s) is invalid.\r\n", version);
        return 0;
    }
    const char *upgrade = http_msg_header_value(msg, "Upgrade");
    if (!upgrade || strncasecmp(upgrade, "websocket", 9) != 0) {
        log_fn_limited(LOG_LVL_ERROR, "Unknown upgrade value, %s\r\n", upgrade ? upgrade : "");
        return 0;
    }
    const char *connection = http_msg_header_value(msg, "Connection");
    if (!connection || strcasecmp(connection, "Upgrade") != 0) {
        log_fn_limited(LOG_LVL_ERROR, "Unknown connection value, %s\r\n", connection ? connection : "");
        return 0;
    }
    const char *protocol = rtsp_ws_header(msg, "Sec-WebSocket-Protocol", "protocol");
    if (!protocol)
        return 0;
    const char *ver = rtsp_ws_header(msg, "Sec-WebSocket-Version", "version");
    if (!ver)
        return 0;
    if (atoi(ver) != RTSP_WS_VERSION) {
        rtsp_ws_send_upgrade_required(cln);
        log_fn_limited(LOG_LVL_ERROR, "version %d mismatch\r\n", atoi(ver));
        return 0;
    }
    const char *key = rtsp_ws_header(msg, "Sec-WebSocket-Key", "key");
    if (!key)
        return 0;

    char keyed[256];
    if (snprintf(keyed, sizeof(keyed), "%s%s", key, RTSP_WS_GUID) >= (int)sizeof(keyed)) {
        log_fn_limited(LOG_LVL_ERROR, "without key\r\n");
        return 0;
    }
    unsigned char sha[SHA1_DIGEST_LEN];
    sha1_digest(keyed, (uint32_t)strlen(keyed), sha);
    char accept[64];
    base64_encode(sha, sizeof(sha), accept, sizeof(accept));

    char rsp[512];
    int len = snprintf(rsp, sizeof(rsp),
                       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: %s\r\nSec-WebSocket-Protocol: %s\r\nSec-WebSocket-Version: %d\r\n\r\n",
                       accept, protocol, RTSP_WS_VERSION);
    if (len >= (int)sizeof(rsp)) {
        log_fn_limited(LOG_LVL_ERROR, "protocol too long\r\n");
        return 0;
    }
    // The session is taken before the answer: a client for which not even
    // a refused one is left is told so in HTTP, not upgraded.
    RSUA *p = rtsp_tunnel_take(cln);
    if (!p)
        return 0;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[RTSP_WS_BUF_SIZE]);
    if (!buf) {
        rtsp_post_task(p, RTSP_TASK_CLOSE, nullptr);
        log_fn(LOG_LVL_ERROR, "malloc failed\r\n");
        return 0;
    }
    if (!rtsp_ws_send_text(cln, rsp, len)) {
        rtsp_post_task(p, RTSP_TASK_CLOSE, nullptr);
        return 0;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
        if (!g_rtsp.sessions_open || !(p->flags & RSUA_F_USED))
            return 0;
        p->flags |= RSUA_F_INTERLEAVED;
        p->ws.buf = std::move(buf);
        p->ws.buf_len = 0;
        p->ws_cln = cln;
        rtsp_tunnel_peer(p, cln);
        rsua_touch(p);
        rtsp_tunnel_bind(cln, p, HTTP_TUNNEL_WS);
    }
    return 1;
}

// Answers a ping with the same payload, between whole RTSP frames.
static void rtsp_ws_pong(RSUA *p_rua, HTTP_CLN *cln, const uint8_t *payload, uint32_t len)
{
    std::unique_ptr<uint8_t[]> frame(new (std::nothrow) uint8_t[WS_MAX_HEADER_LEN + len + 1]);
    if (!frame)
        return;
    memcpy(frame.get() + WS_MAX_HEADER_LEN, payload, len);
    int h = ws_encode_header(frame.get() + WS_MAX_HEADER_LEN, len, WS_OP_PONG, 0);
    int total = h + (int)len;
    int r;
    {
        std::lock_guard<std::mutex> guard(g_rtsp.tx_lock[rtsp_get_rua_index(p_rua)]);
        r = http_srv_cln_tx(cln, reinterpret_cast<char *>(frame.get() + WS_MAX_HEADER_LEN - h), total);
    }
    if (r != total)
        log_fn(LOG_LVL_ERROR, "message send failed. slen=%d\r\n", r);
}

int rtsp_ws_data_process(HTTP_CLN *cln, char *data, int len)
{
    RSUA *p = rtsp_tunnel_rua(cln);
    if (!p || !p->ws.buf) {
        log_fn_limited(LOG_LVL_ERROR, "rua is null\r\n");
        return 0;
    }
    if (p->ws.buf_len + len > RTSP_WS_BUF_SIZE) {
        log_fn_limited(LOG_LVL_ERROR, "recv length(%d) bigger than buff length(%d)\r\n",
                       p->ws.buf_len + len, RTSP_WS_BUF_SIZE);
        return 0;
    }
    rsua_touch(p);
    memcpy(p->ws.buf.get() + p->ws.buf_len, data, len);
    p->ws.buf_len += len;

    for (;;) {
        WS_FRAME f{};
        f.data = p->ws.buf.get();
        f.buf_size = RTSP_WS_BUF_SIZE;
        f.buf_len = (uint32_t)p->ws.buf_len;
        int r = ws_decode_data(&f);
        if (r < 0)
            return 0;
        if (r == 0)
            return 1;
        uint8_t *payload = f.data + f.hdr_len;
        switch (WS_FRAME_OPCODE(&f)) {
        case WS_OP_TEXT:
        case WS_OP_BINARY:
        case WS_OP_CONT:
            rtsp_tunnel_feed_all(p, payload, (int)f.payload_len);
            break;
        case WS_OP_CLOSE:
            log_fn(LOG_LVL_INFO, "recv close message\r\n");
            return 0;
        case WS_OP_PING:
            rtsp_ws_pong(p, cln, payload, f.payload_len);
            break;
        case WS_OP_PONG:
            log_fn(LOG_LVL_INFO, "recv pong message\r\n");
            break;
        default:
            log_fn_limited(LOG_LVL_INFO, "recv unkonw message %d\r\n", WS_FRAME_OPCODE(&f));
            return 0;
        }
        uint32_t used = f.hdr_len + f.payload_len;
        memmove(p->ws.buf.get(), p->ws.buf.get() + used, p->ws.buf_len - used);
        p->ws.buf_len -= (int)used;
    }
}
