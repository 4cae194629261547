// CHttpMjpeg: connection, request, answer header, chunked decoding and the
// cutting of multipart parts into JPEG pictures.

#include "relay/mjpeg_client.h"

#include <strings.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "relay/pull_kept.h"
#include "relay/relay_net.h"

// Results of the receive step.
enum { MJ_MORE = 0, MJ_OK = 1, MJ_AUTH = 2, MJ_CLOSED = -1, MJ_BAD = -2, MJ_AUTH_FAILED = -3, MJ_NOMEM = -4 };

CHttpMjpeg::CHttpMjpeg()
{
    // The destructor closes conn even when nothing was ever started, so it must be initialised
    // from construction on.
    http_req_init(&conn);
}

CHttpMjpeg::~CHttpMjpeg()
{
    // Destroying a std::thread that is still joinable ends the program, so the receive thread has
    // to be joined here.
    mjpeg_stop();
}

bool CHttpMjpeg::start(const char *u, const char *user, const char *pass)
{
    return mjpeg_start(u, user, pass);
}

void CHttpMjpeg::stop()
{
    mjpeg_stop();
}

// The codec is 0 until a multipart answer has been accepted. After that it stays JPEG until
// mjpeg_stop, even if the connection has ended by then.
PULL_STREAM_INFO CHttpMjpeg::stream_info()
{
    return PULL_STREAM_INFO{streaming ? (uint32_t)VIDEO_CODEC_JPEG : 0u, 0u, 0, 0, 0};
}

// Checks the URL, fills conn and hands it to the receive thread; true means only that the thread
// runs, and the connection result arrives as an event. The thread leaves running set when it ends
// by itself, so mjpeg_stop must come before another start.
bool CHttpMjpeg::mjpeg_start(const char *u, const char *user, const char *pass)
{
    if (running || rx.joinable())
        return false;
    RELAY_URL pu;
    if (!relay_url_parse(u, &pu) || pu.host[0] == '\0')
        return false;
    bool tls = strcasecmp(pu.scheme, "https") == 0;
    if (!tls && strcasecmp(pu.scheme, "http") != 0)
        return false;
    http_req_init(&conn);
    str_copy(conn.host, pu.host);
    // A port in the URL wins; without one https gets 443 and http gets 80.
    conn.port = (uint32_t)(pu.port > 0 ? pu.port : (tls ? 443 : 80));
    str_copy(conn.url, pu.path[0] ? pu.path : "/");
    if (tls)
        conn.flags |= HTTP_REQ_HTTPS;
    // Name and password come as a pair from one source: a user in the URL brings the URL's
    // password, even an empty one, and the arguments then count for nothing.
    str_copy(conn.auth_info.auth_name, pu.user[0] ? pu.user : (user ? user : ""));
    str_copy(conn.auth_info.auth_pwd, pu.user[0] ? pu.pass : (pass ? pass : ""));
    str_copy(url, u);
    // Set before the thread exists, because rx_thread leaves its receive loop as soon as it sees
    // false.
    running = true;
    try {
        rx = std::thread(&CHttpMjpeg::rx_thread, this);
    } catch (...) {
        running = false;
        log_fn(LOG_LVL_ERROR, "CreateThread failed, tid=%u, err=%u\r\n", 0u, 0u);
        log_fn(LOG_LVL_ERROR, "sys_os_create_thread failed!!!\r\n");
        return false;
    }
    return true;
}

// Ends the session and leaves the object ready for another start. It joins the receive thread, so
// it must be called from a different thread, and it may block until that thread's current connect,
// wait or read returns.
void CHttpMjpeg::mjpeg_stop()
{
    clear_callbacks();
    running = false;
    if (rx.joinable())
        rx.join();
    // Only after the join: the thread uses conn, buf and len without a lock.
    http_cln_close(&conn);
    header_done = false;
    streaming = false;
    buf.clear();
    buf.shrink_to_fit();
    len = 0;
}

int CHttpMjpeg::mjpeg_conn()
{
    // A new connection starts a new answer.
    header_done = chunked = false;
    len = 0;
    // -1 means no part header has been read yet, so cut_pictures looks for one first.
    part_len = -1;
    chunk_state = 0;
    chunk_line_len = 0;
    buf.assign(2048, 0);
    return relay_conn_open(&conn, nullptr, 10000, __func__);
}

// Sends the GET and returns 1 only when all of it was written. The first request carries no
// credentials; they are added once a challenge has been answered with HTTP_REQ_AUTH_TRIED set.
int CHttpMjpeg::mjpeg_send_request()
{
    char req[1024], authz[800] = "";
    if (conn.flags & HTTP_REQ_AUTH_TRIED)
        http_auth_build_header(&conn, "GET", authz, sizeof(authz));
    // An IPv6 host needs brackets to keep its colons apart from the port: ::1 with port 8080
    // becomes [::1]:8080.
    const char *lb = strchr(conn.host, ':') ? "[" : "", *rb = strchr(conn.host, ':') ? "]" : "";
    int n = snprintf(req, sizeof(req),
                     "GET %s HTTP/1.1\r\nHost: %s%s%s:%u\r\nAccept: */*\r\nUser-Agent: tovarindesoft/1.0\r\n"
                     "Range: bytes=0-\r\n%s\r\n",
                     conn.url, lb, conn.host, rb, conn.port, authz);
    // snprintf returns the length it wanted, so a value of 1024 or more means the request was cut
    // off; it is not sent.
    if (n <= 0 || n >= (int)sizeof(req))
        return 0;
    http_log_masked("TX >> ", req, "\r\n");
    return relay_conn_write(&conn, req, n) == n;
}

// Body of the receive thread. Each pass of the outer loop is one connection; a second pass happens
// only after a 401 that can be answered. CONNECTING is posted once for both passes, and a failed
// connect or send ends with CONN_FAILED and no STOPPED.
void CHttpMjpeg::rx_thread()
{
    post(MJPEG_EVT_CONNECTING);
    for (;;) {
        if (!mjpeg_conn() || !mjpeg_send_request()) {
            http_cln_close(&conn);
            post(MJPEG_EVT_CONN_FAILED);
            return;
        }
        NODATA_WATCH watch;
        int r = MJ_OK;
        while (running) {
            int nd = watch.check(frames_delivered(), m_settings.nodata_threshold);
            if (nd == NODATA_WATCH::SILENT)
                post(MJPEG_EVT_NODATA);
            else if (nd == NODATA_WATCH::RESUMED)
                post(MJPEG_EVT_DATA_RESUMED);
            // The wait is bounded so that running and the no-data watch are looked at again even
            // when the server is silent.
            int w = relay_conn_wait(&conn, 1000);
            if (w < 0) {
                log_fn(LOG_LVL_ERROR, "select err[%s], sret[%d]!!!\r\n",
                       strerror(errno), w);
                r = MJ_CLOSED;
                break;
            }
            if (w == 0)
                continue;
            r = mjpeg_rx();
            // MJ_MORE and MJ_OK both mean keep reading; every other result ends this connection.
            if (r == MJ_AUTH || r < 0)
                break;
        }
        // If a stop came in meanwhile, no new connection is made and the thread ends through
        // STOPPED.
        if (r == MJ_AUTH && running)
            continue;       // once more, now with the credentials
        if (r == MJ_AUTH_FAILED)
            post(MJPEG_EVT_AUTH_FAILED);
        if (r < 0)
            log_fn(LOG_LVL_ERROR, "mjpeg_rx failed. ret = %d\r\n", r);
        break;
    }
    post(MJPEG_EVT_STOPPED);
    log_fn(LOG_LVL_DEBUG, "exit\r\n");
}

// Makes room for need bytes in the body buffer: 1, 0 out of memory.
static int reserve(std::vector<uint8_t> &b, size_t need)
{
    // The vector's size is the room available, while len counts the bytes in use; growing keeps
    // the bytes already there.
    if (b.size() >= need)
        return 1;
    try {
        b.resize(need);
    } catch (...) {
        return 0;
    }
    return 1;
}

// Appends received bytes to the body, removing the chunked framing when
// the answer uses it. MJ_OK, MJ_CLOSED at the last chunk, MJ_BAD, MJ_NOMEM.
int CHttpMjpeg::add_body(const uint8_t *data, int n)
{
    if (n <= 0)
        return MJ_OK;       // nothing arrived: no bytes to add (data may be null)
    if (!chunked) {
        if (!reserve(buf, len + (size_t)n))
            return MJ_NOMEM;
        memcpy(buf.data() + len, data, (size_t)n);
        len += (size_t)n;
        return MJ_OK;
    }
    for (int i = 0; i < n;) {
        // States: 0 reads the size line, 1 copies chunk data, 2 skips to the line end after the
        // data. They are members, so a chunk may be split over reads: "5\r\nhel" then "lo\r\n"
        // copies 3 bytes, leaves chunk_left at 2, copies 2 more and returns to state 0.
        if (chunk_state == 0) {
            char c = (char)data[i++];
            if (c == '\n') {
                chunk_line[chunk_line_len] = '\0';
                char *end = nullptr;
                // strtol stops at the first character that is no hex digit, so "1a;x" gives 26 and
                // a chunk extension is ignored. A line without a leading number leaves end at its
                // start and is refused.
                chunk_left = strtol(chunk_line, &end, 16);
                chunk_line_len = 0;
                if (end == chunk_line || chunk_left < 0 || chunk_left > MJPEG_MAX_PICTURE)
                    return MJ_BAD;
                if (chunk_left == 0)
                    return MJ_CLOSED;
                chunk_state = 1;
            } else if (c != '\r') {
                // One byte stays free for the terminator written at the line end.
                if (chunk_line_len >= (int)sizeof(chunk_line) - 1)
                    return MJ_BAD;
                chunk_line[chunk_line_len++] = c;
            }
        } else if (chunk_state == 1) {
            int take = (int)std::min<long>(chunk_left, n - i);
            if (!reserve(buf, len + (size_t)take))
                return MJ_NOMEM;
            memcpy(buf.data() + len, data + i, (size_t)take);
            len += (size_t)take;
            i += take;
            chunk_left -= take;
            if (chunk_left == 0)
                chunk_state = 2;
        } else {
            if (data[i++] == '\n')
                chunk_state = 0;
        }
    }
    return MJ_OK;
}

// One read and everything that follows from it: header, chunk framing, pictures. Results below 0
// and MJ_AUTH end the connection in rx_thread.
int CHttpMjpeg::mjpeg_rx()
{
    uint8_t tmp[16384];
    int n = relay_conn_read(&conn, (char *)tmp, sizeof(tmp));
    // Nothing to hand over yet is not an end of the stream; the caller simply waits again.
    if (n == RELAY_READ_AGAIN)
        return MJ_OK;
    if (n <= 0) {
        log_fn(LOG_LVL_INFO, "recv return = %d, dlen[%d], mlen[%d]\r\n", n, (int)len,
               (int)buf.size());
        http_cln_close(&conn);
        return MJ_CLOSED;
    }
    int off = 0;
    if (!header_done) {
        if (!reserve(buf, len + (size_t)n))
            return MJ_NOMEM;
        memcpy(buf.data() + len, tmp, (size_t)n);
        len += (size_t)n;
        int r = mjpeg_parse_header();
        if (r != MJ_OK)
            return r;
        // What followed the header is body: run it through the framing again.
        std::vector<uint8_t> rest(buf.begin(), buf.begin() + (long)len);
        // The copy in rest is needed because add_body writes to the start of buf, where these same
        // bytes lie.
        len = 0;
        int a = add_body(rest.data(), (int)rest.size());
        if (a != MJ_OK)
            return a;
        return cut_pictures();
    }
    int a = add_body(tmp + off, n - off);
    if (a != MJ_OK)
        return a;
    return cut_pictures();
}

// The answer's header at the start of buf: MJ_MORE, MJ_OK (header removed
// from buf), MJ_AUTH (reconnect with credentials), MJ_BAD, MJ_AUTH_FAILED.
int CHttpMjpeg::mjpeg_parse_header()
{
    if (len < 16)
        return MJ_MORE;
    char *b = (char *)buf.data();
    if (!http_is_msg_start(b))
        return MJ_BAD;
    // 0 means the blank line that ends the header has not arrived; waiting for it stops at
    // MJPEG_MAX_HTTP_HEADER bytes.
    int hlen = http_find_header_end(b, (int)len);
    if (hlen == 0)
        return len >= MJPEG_MAX_HTTP_HEADER ? MJ_BAD : MJ_MORE;
    HTTP_MSG *msg = http_get_msg_buf(hlen + 1);
    if (!msg) {
        log_fn(LOG_LVL_ERROR, "get msg buf failed\r\n");
        return MJ_BAD;
    }
    memcpy(msg->msg_buf, b, (size_t)hlen);
    msg->msg_buf[hlen] = '\0';
    char head[300];
    snprintf(head, sizeof(head), "RX from %s << ", conn.host);
    http_log_masked(head, msg->msg_buf, "\r\n");
    int r = http_msg_parse_part1(msg->msg_buf, hlen, msg);
    // The parser must use up exactly the header, otherwise the body would be cut at the wrong
    // place.
    if (r != hlen) {
        log_fn(LOG_LVL_ERROR, "http_msg_parse_part1=%d, http_pkt_len=%d!!!\r\n", r, hlen);
        http_msg_buf_free(msg);
        return MJ_BAD;
    }
    memmove(b, b + hlen, len - (size_t)hlen);
    len -= (size_t)hlen;
    // From here conn owns the message, replacing the one of an earlier answer; the failure paths
    // above free it themselves. This comes before the 401 branch because http_auth_set_challenge
    // is given conn and not the message.
    http_msg_buf_free(conn.rx_msg);
    conn.rx_msg = msg;
    if (msg->code == 401) {
        // A second 401 means the credentials were refused, which limits the exchange to one retry.
        if (conn.flags & HTTP_REQ_AUTH_TRIED)
            return MJ_AUTH_FAILED;
        http_auth_set_challenge(&conn, nullptr, nullptr);
        http_cln_close(&conn);
        // Without a Digest challenge or an offer of Basic the credentials stay here.
        return conn.auth_mode == HTTP_AUTH_NONE ? MJ_AUTH_FAILED : MJ_AUTH;
    }
    // An ordinary page, such as a text/html error answer, ends here: without a boundary there is
    // nothing to cut pictures by.
    if (msg->ctt_type != CTT_MULTIPART || !msg->boundary[0])
        return MJ_BAD;
    str_copy(boundary, msg->boundary);
    const char *te = http_msg_header_value(msg, "Transfer-Encoding");
    chunked = te && strcasestr(te, "chunked");
    header_done = true;
    streaming = true;
    post(MJPEG_EVT_STREAMING);
    return MJ_OK;
}

// The header of the next part at the start of buf: MJ_MORE, MJ_OK (part_hdr_len
// and part_len set), MJ_BAD.
int CHttpMjpeg::mjpeg_parse_part_header()
{
    const char *b = (const char *)buf.data();
    size_t p = 0;
    // Skips the line break that follows the previous picture. The skipped bytes still count in
    // part_hdr_len, which is measured from the start of buf.
    while (p < len && (b[p] == '\r' || b[p] == '\n'))
        p++;
    size_t end = 0;
    for (size_t i = p; i + 1 < len; i++) {
        // Either a bare or a CR LF blank line ends the header.
        if (b[i] == '\n' && b[i + 1] == '\n') {
            end = i + 2;
            break;
        }
        if (i + 3 < len && b[i] == '\r' && b[i + 1] == '\n' && b[i + 2] == '\r' && b[i + 3] == '\n') {
            end = i + 4;
            break;
        }
    }
    if (end == 0)
        return len >= MJPEG_MAX_HTTP_HEADER ? MJ_BAD : MJ_MORE;
    bool seen_boundary = false, jpeg = false;
    int headers = 0;
    long clen = -1;
    size_t blen = strlen(boundary);
    for (size_t ls = p; ls < end;) {
        size_t le = ls;
        while (le < end && b[le] != '\n')
            le++;
        size_t tl = le;
        if (tl > ls && b[tl - 1] == '\r')
            tl--;
        std::string line(b + ls, tl - ls);
        ls = le + 1;
        if (line.empty())
            continue;
        if (!seen_boundary) {
            size_t d = line.find_first_not_of('-');
            // Leading dashes are dropped and only blen characters compared, so "--myb" matches the
            // boundary myb and anything after it is ignored. Lines ahead of the boundary are
            // skipped.
            seen_boundary = d != std::string::npos && line.compare(d, blen, boundary) == 0;
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            return MJ_BAD;
        headers++;
        std::string name = line.substr(0, colon), value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        if (strcasecmp(name.c_str(), "Content-Type") == 0) {
            jpeg = strncasecmp(value.c_str(), "image/jpeg", 10) == 0;
        } else if (strcasecmp(name.c_str(), "Content-Length") == 0) {
            char *e = nullptr;
            clen = strtol(value.c_str(), &e, 10);
            // The whole value must be a number: "1234abc" becomes -1 and is refused below.
            if (e == value.c_str() || *e != '\0')
                clen = -1;
        }
    }
    if (!seen_boundary || headers == 0 || !jpeg)
        return MJ_BAD;
    // The picture must lie within bytes that really come: a missing,
    // negative or oversized length is refused.
    if (clen <= 0 || clen > MJPEG_MAX_PICTURE) {
        log_fn(LOG_LVL_ERROR, "Content-Length %ld refused\r\n", clen);
        return MJ_BAD;
    }
    part_hdr_len = (int)end;
    part_len = clen;
    return MJ_OK;
}

// Delivers every complete picture in buf. MJ_OK, MJ_BAD, MJ_NOMEM.
int CHttpMjpeg::cut_pictures()
{
    for (;;) {
        // part_len stays set while a picture arrives over several reads, so its header is parsed
        // once.
        if (part_len < 0) {
            if (len < 16)
                return MJ_OK;
            int r = mjpeg_parse_part_header();
            if (r == MJ_MORE)
                return MJ_OK;
            if (r != MJ_OK)
                return r;
        }
        // With a 54-byte part header and Content-Length 5 the part is complete at 59 bytes;
        // anything beyond belongs to the next part.
        size_t need = (size_t)part_hdr_len + (size_t)part_len;
        // Grows buf to the announced size at once, so the picture's remaining reads need few or no
        // further resizes.
        if (len < need)
            return reserve(buf, need + 1) ? MJ_OK : MJ_NOMEM;
        // The pointer leads into buf, and the memmove below overwrites those bytes.
        deliver_video(buf.data() + part_hdr_len, (int)part_len, PULL_TIME{});
        memmove(buf.data(), buf.data() + need, len - need);
        len -= need;
        // Back to looking for a header; the loop goes on because one read can complete several
        // pictures.
        part_len = -1;
        if (buf.size() > 2048 && len < 2048) {
            buf.resize(2048);      // back to the small buffer after a large picture
            buf.shrink_to_fit();
        }
    }
}
