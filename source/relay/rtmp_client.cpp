// CRtmpClient: librtmp session, receive loop, FLV video/audio/metadata
// messages, and the certificate checks of rtmps.

#include "relay/rtmp_client.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <librtmp/amf.h>
#include <librtmp/log.h>
#include <librtmp/rtmp.h>
#include <openssl/x509.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/log.h"
#include "foundation/net_util.h"
#include "foundation/str_util.h"

// librtmp's process-wide TLS context (GnuTLS build): the certificate
// credentials and the priorities every rtmps session uses.
extern "C" void *RTMP_TLS_ctx;
struct RTMP_GNUTLS_CTX {
    gnutls_certificate_credentials_t cred;
    gnutls_priority_t prios;
};

// ---- rtmps verification -------------------------------------------------------------------

// The host the current thread's handshake must match: librtmp runs the
// handshake inside RTMP_Connect on the receive thread.
static thread_local char t_tls_host[256];

// Checks the server's chain against the certificates of OpenSSL's default
// verify file (read at each handshake, as OpenSSL clients read it) and its
// match with the URL's host. Runs inside librtmp's handshake.
static int verify_peer(gnutls_session_t session)
{
    const char *env = getenv(X509_get_default_cert_file_env());
    const char *file = env && *env ? env : X509_get_default_cert_file();
    unsigned n = 0;
    const gnutls_datum_t *der = gnutls_certificate_get_peers(session, &n);
    if (!der || n == 0) {
        log_fn(LOG_LVL_ERROR, "no server certificate\r\n");
        return GNUTLS_E_CERTIFICATE_ERROR;
    }
    if (n > 16)
        n = 16;
    gnutls_x509_crt_t chain[16];
    unsigned got = 0;
    for (; got < n; got++) {
        if (gnutls_x509_crt_init(&chain[got]) < 0)
            break;
        if (gnutls_x509_crt_import(chain[got], &der[got], GNUTLS_X509_FMT_DER) < 0) {
            gnutls_x509_crt_deinit(chain[got]);
            break;
        }
    }
    unsigned status = GNUTLS_CERT_INVALID;
    gnutls_x509_trust_list_t roots;
    if (got == n && gnutls_x509_trust_list_init(&roots, 0) == 0) {
        gnutls_x509_trust_list_add_trust_file(roots, file, nullptr, GNUTLS_X509_FMT_PEM, 0, 0);
        gnutls_typed_vdata_st host = {GNUTLS_DT_DNS_HOSTNAME, reinterpret_cast<unsigned char *>(t_tls_host), 0};
        if (gnutls_x509_trust_list_verify_crt2(roots, chain, got, &host, 1, 0, &status, nullptr) < 0)
            status = GNUTLS_CERT_INVALID;
        gnutls_x509_trust_list_deinit(roots, 1);
    }
    for (unsigned i = 0; i < got; i++)
        gnutls_x509_crt_deinit(chain[i]);
    if (status != 0) {
        log_fn(LOG_LVL_ERROR, "certificate of %s refused (status 0x%x)\r\n",
               t_tls_host, status);
        return GNUTLS_E_CERTIFICATE_ERROR;
    }
    return 0;
}

// librtmp's own messages go to the server log, not to the console.
static void rtmp_log_cb(int level, const char *fmt, va_list args)
{
    char text[512];
    vsnprintf(text, sizeof(text), fmt, args);
    int lvl = level <= RTMP_LOGERROR ? LOG_LVL_ERROR : level == RTMP_LOGWARNING ? LOG_LVL_WARN
              : level == RTMP_LOGINFO                 ? LOG_LVL_INFO
                                                      : LOG_LVL_DEBUG;
    log_fn(lvl, "%s\r\n", text);
}

// Once per process, after the first RTMP_Init made librtmp's context: its
// messages into the server log and the check of every handshake.
static void rtmp_tls_hooks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RTMP_LogSetCallback(rtmp_log_cb);
        RTMP_LogSetLevel(log_get_level() <= LOG_LVL_DEBUG ? RTMP_LOGDEBUG : RTMP_LOGWARNING);
        if (!RTMP_TLS_ctx)
            return;
        RTMP_GNUTLS_CTX *ctx = static_cast<RTMP_GNUTLS_CTX *>(RTMP_TLS_ctx);
        gnutls_certificate_credentials_t cred = ctx->cred;
        gnutls_certificate_set_verify_function(cred, verify_peer);
        // librtmp's reads fail on the messages a TLS 1.3 server sends after
        // its handshake (session tickets): its sessions stay on TLS 1.2.
        gnutls_priority_t prios;
        if (gnutls_priority_init(&prios, "NORMAL:-VERS-ALL:+VERS-TLS1.2", nullptr) == 0) {
            gnutls_priority_deinit(ctx->prios);
            ctx->prios = prios;
        }
    });
}

// librtmp writes with plain send(): a peer that is gone would raise
// SIGPIPE. While a guard lives its thread holds the signal back; a pending
// one is taken away before the mask is restored.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &s, &old_);
    }
    ~SigpipeGuard()
    {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGPIPE);
        timespec zero = {0, 0};
        while (sigtimedwait(&s, nullptr, &zero) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t old_;
};

// ---- object ---------------------------------------------------------------------------

CRtmpClient::CRtmpClient() = default;

CRtmpClient::~CRtmpClient()
{
    rtmp_stop();
}

bool CRtmpClient::start(const char *u, const char *usr, const char *pwd)
{
    return rtmp_start(u, usr, pwd);
}

void CRtmpClient::stop()
{
    rtmp_stop();
}

bool CRtmpClient::rtmp_start(const char *u, const char *usr, const char *pwd)
{
    if (!u || running || rx.joinable() || watchdog.joinable())
        return false;
    str_copy(url, u);
    str_copy(user, usr ? usr : "");
    str_copy(pass, pwd ? pwd : "");
    running = true;
    rx_done = false;
    playing = false;
    try {
        rx = std::thread(&CRtmpClient::rx_thread, this);
        watchdog = std::thread(&CRtmpClient::watchdog_thread, this);
    } catch (...) {
        log_fn(LOG_LVL_ERROR, "CreateThread failed, tid=%u, err=%u\r\n", 0u, 0u);
        bool started = rx.joinable();
        rtmp_stop();
        return started;
    }
    return true;
}

void CRtmpClient::rtmp_cut()
{
    std::lock_guard<std::mutex> g(sess_mutex);
    if (sock_fd >= 0)
        shutdown(sock_fd, SHUT_RDWR);
}

void CRtmpClient::rtmp_stop()
{
    clear_callbacks();
    {
        std::lock_guard<std::mutex> g(wd_mutex);
        running = false;
    }
    wd_cv.notify_all();
    // A read blocked in librtmp ends when its socket is shut down.
    rtmp_cut();
    if (rx.joinable())
        rx.join();
    if (watchdog.joinable())
        watchdog.join();
    SigpipeGuard nopipe;
    std::lock_guard<std::mutex> g(sess_mutex);
    if (rtmp) {
        RTMP_Close(rtmp);
        RTMP_Free(rtmp);
        rtmp = nullptr;
    }
    if (sock_fd >= 0)
        close(sock_fd);
    sock_fd = -1;
    video_posted = audio_posted = false;
    playing = false;
}

bool rtmp_within_bounds(const RTMP *r)
{
    if (r->m_inChunkSize > RTMP_MAX_CHUNK_SIZE)
        return false;
    int streams = 0;
    uint64_t pending = 0;
    for (int i = 0; i < r->m_channelsAllocatedIn; i++) {
        const RTMPPacket *p = r->m_vecChannelsIn[i];
        if (!p)
            continue;
        streams++;
        if (p->m_body)
            pending += p->m_nBodySize;
    }
    return streams <= RTMP_MAX_CHUNK_STREAMS && pending <= RTMP_MAX_PENDING;
}

// The TCP connection to the session's host and port within the connect
// time, each later read and write held to it too, or -1.
static int rtmp_tcp_connect(RTMP *r, int timeout_s)
{
    char host[256];
    str_copy_n(host, sizeof(host), r->Link.hostname.av_val, (size_t)(r->Link.hostname.av_len > 0 ? r->Link.hostname.av_len : 0));
    NET_ADDR na{};
    if (!get_address_by_name(host, 0, &na) || (!na.has_ipv4 && !na.has_ipv6))
        return -1;
    sockaddr_storage ss{};
    if (na.has_ipv4) {
        sockaddr_in a = na.ipv4;
        a.sin_port = htons((uint16_t)r->Link.port);
        memcpy(&ss, &a, sizeof(a));
    } else {
        sockaddr_in6 a = na.ipv6;
        a.sin6_port = htons((uint16_t)r->Link.port);
        memcpy(&ss, &a, sizeof(a));
    }
    int fd = tcp_connect_timeout(reinterpret_cast<sockaddr *>(&ss), timeout_s * 1000);
    if (fd < 0)
        return -1;
    timeval tv{timeout_s, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

int CRtmpClient::rtmp_connect()
{
    post(RTMP_EVT_CONNECTING);
    RTMP *r = RTMP_Alloc();
    if (!r) {
        log_fn(LOG_LVL_ERROR, "RTMP_Alloc failed\r\n");
        return 0;
    }
    RTMP_Init(r);
    rtmp_tls_hooks();
    str_copy(url_work, url);
    if (!RTMP_SetupURL(r, url_work)) {
        log_fn(LOG_LVL_ERROR, "RTMP_SetupURL failed. url=%s\r\n", url);
        RTMP_Free(r);
        return 0;
    }
    r->Link.lFlags |= RTMP_LF_LIVE;
    r->Link.timeout = m_settings.connect_timeout > 0 ? m_settings.connect_timeout : PULL_CONNECT_TIMEOUT;
    RTMP_SetBufferMS(r, 36000000);
    str_copy_n(t_tls_host, sizeof(t_tls_host), r->Link.hostname.av_val, (size_t)r->Link.hostname.av_len);
    {
        std::lock_guard<std::mutex> g(sess_mutex);
        rtmp = r;
    }
    // The connection is made here, with a time-out, and librtmp gets a
    // duplicate of it: it closes its own when it fails, while the one kept
    // here lets the watchdog and stop() shut the socket down without ever
    // meeting a number that was closed and given to someone else.
    int fd = running ? rtmp_tcp_connect(r, r->Link.timeout) : -1;
    int lib_fd = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (lib_fd < 0) {
        if (fd >= 0)
            close(fd);
        log_fn(LOG_LVL_ERROR, "RTMP_Connect failed. url=%s\r\n", url);
        return 0;
    }
    {
        std::lock_guard<std::mutex> g(sess_mutex);
        sock_fd = fd;
        r->m_sb.sb_socket = lib_fd;
    }
    if (!running || !RTMP_Connect1(r, nullptr)) {
        log_fn(LOG_LVL_ERROR, "RTMP_Connect failed. url=%s\r\n", url);
        return 0;
    }
    if (!running || !rtmp_play_wait()) {
        log_fn(LOG_LVL_ERROR, "RTMP_ConnectStream failed. url=%s\r\n", url);
        return 0;
    }
    {
        std::lock_guard<std::mutex> g(wd_mutex);
        playing = true;
    }
    wd_cv.notify_all();
    return 1;
}

// 1 when the session has bytes to read within a second, 0 when not, -1 on
// a socket error. librtmp's own buffer and TLS's are looked at first.
static int rtmp_wait(RTMP *r)
{
    if (r->m_sb.sb_size > 0)
        return 1;
    if (r->m_sb.sb_ssl && gnutls_record_check_pending((gnutls_session_t)r->m_sb.sb_ssl) > 0)
        return 1;
    pollfd p = {r->m_sb.sb_socket, POLLIN, 0};
    int n = poll(&p, 1, 1000);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    return n;
}

// Makes sure librtmp's buffer holds at least n bytes (plain sessions:
// RTMPT frames its bytes in HTTP answers); false when the peer gave none.
static bool rtmp_buffer_holds(RTMP *r, int n)
{
    RTMPSockBuf *sb = &r->m_sb;
    while (sb->sb_size < n) {
        if (sb->sb_start != sb->sb_buf) {
            memmove(sb->sb_buf, sb->sb_start, (size_t)sb->sb_size);
            sb->sb_start = sb->sb_buf;
        }
        if (RTMPSockBuf_Fill(sb) < 1)
            return false;
    }
    return true;
}

// The chunk at the front of librtmp's buffer, looked at before librtmp
// reads it (plain sessions only: RTMPT frames its bytes in HTTP answers).
// True when its header starts a new message (types 0 and 1 carry a
// length), with its chunk stream and that length.
static bool rtmp_peek_new_message(RTMP *r, int *cs, uint32_t *len)
{
    if ((r->Link.protocol & RTMP_FEATURE_HTTP) || !rtmp_buffer_holds(r, 1))
        return false;
    const uint8_t *h = reinterpret_cast<const uint8_t *>(r->m_sb.sb_start);
    if (h[0] >> 6 >= 2)
        return false;
    // Basic header of 1 to 3 bytes, then a 3-byte time and the length.
    const int basic = (h[0] & 0x3F) == 0 ? 2 : (h[0] & 0x3F) == 1 ? 3 : 1;
    if (!rtmp_buffer_holds(r, basic + 6))
        return false;
    h = reinterpret_cast<const uint8_t *>(r->m_sb.sb_start);
    *cs = basic == 1 ? h[0] & 0x3F : basic == 2 ? 64 + h[1] : 64 + h[1] + (h[2] << 8);
    *len = (uint32_t)h[basic + 3] << 16 | (uint32_t)h[basic + 4] << 8 | h[basic + 5];
    return true;
}

// The chunk stream cs of a new message still has a message in progress:
// its peer abandoned it, and librtmp would read the new one into the old
// body whatever its length (type 1) or forget the old body (type 0). The
// part read is dropped first, as an Abort message would have it dropped.
static void rtmp_drop_abandoned(RTMP *r, int cs)
{
    RTMPPacket *held = cs < r->m_channelsAllocatedIn ? r->m_vecChannelsIn[cs] : nullptr;
    if (held && held->m_body) {
        log_fn(LOG_LVL_WARN, "message of %u bytes on chunk stream %d abandoned after %u\r\n", held->m_nBodySize, cs,
               held->m_nBytesRead);
        RTMPPacket_Free(held);
        held->m_nBytesRead = 0;
    }
}

// One read of the session within the bounds: 1 a whole message is in pkt,
// 0 nothing whole yet, -1 the connection is over (closed, failed, or its
// peer passed the bounds).
//
// librtmp keeps the body of a message in progress in its chunk stream's
// slot and hands it to pkt only with the read that makes the message
// whole. A read that fails may leave pkt pointing at that body, which the
// slot still owns or which librtmp freed already when the failure closed
// the session. So pkt owns a body only after a read that gave a whole
// message: it is released before each read and reset after every read
// that gave none, never freed then.
static int rtmp_next_message(RTMP *r, RTMPPacket *pkt)
{
    RTMPPacket_Free(pkt);
    *pkt = RTMPPacket{};
    // Looked at before the read too: a chunk size set by the message
    // handled last must not let this read take in more than the bounds.
    if (!RTMP_IsConnected(r) || !rtmp_within_bounds(r))
        return -1;
    int w = rtmp_wait(r);
    if (w <= 0)
        return w;
    int cs = 0;
    uint32_t len = 0;
    if (rtmp_peek_new_message(r, &cs, &len)) {
        // librtmp takes the whole length in at the first chunk.
        if (len > RTMP_MAX_MESSAGE) {
            log_fn(LOG_LVL_WARN, "message of %u bytes on chunk stream %d refused\r\n", len, cs);
            return -1;
        }
        rtmp_drop_abandoned(r, cs);
    }
    if (!RTMP_ReadPacket(r, pkt)) {
        *pkt = RTMPPacket{};
        return -1;
    }
    if (!RTMPPacket_IsReady(pkt)) {
        *pkt = RTMPPacket{};
        return 0;
    }
    if (!rtmp_within_bounds(r)) {
        log_fn(LOG_LVL_WARN, "the peer's messages pass the bounds of a stream\r\n");
        RTMPPacket_Free(pkt);
        return -1;
    }
    return pkt->m_nBodySize > 0 ? 1 : 0;
}

int CRtmpClient::rtmp_play_wait()
{
    RTMP *r = rtmp;
    r->m_mediaChannel = 0;
    RTMPPacket pkt{};
    while (running && !r->m_bPlaying) {
        int got = rtmp_next_message(r, &pkt);
        if (got < 0)
            break;
        if (got == 0)
            continue;
        int type = pkt.m_packetType;
        // Media before the answer to play is not the stream yet.
        if (type != RTMP_PACKET_TYPE_AUDIO && type != RTMP_PACKET_TYPE_VIDEO && type != RTMP_PACKET_TYPE_INFO)
            RTMP_ClientPacket(r, &pkt);
    }
    RTMPPacket_Free(&pkt);
    return r->m_bPlaying ? 1 : 0;
}

// Ends the connection when it is not playing by the connect deadline, or
// when no frame came for the no-data time once it plays: the receive
// thread's read then fails and the proxy restarts the client.
void CRtmpClient::watchdog_thread()
{
    const int connect_s = 2 * (m_settings.connect_timeout > 0 ? m_settings.connect_timeout : PULL_CONNECT_TIMEOUT);
    const uint64_t start = sys_monotonic_ms();
    NODATA_WATCH watch;
    bool watching = false;
    std::unique_lock<std::mutex> l(wd_mutex);
    while (running && !rx_done) {
        wd_cv.wait_for(l, std::chrono::seconds(1));
        if (!running || rx_done)
            break;
        if (!playing) {
            if (sys_monotonic_ms() - start < (uint64_t)connect_s * 1000)
                continue;
            log_fn(LOG_LVL_WARN, "not playing after %d s. url=%s\r\n", connect_s, url);
        } else {
            if (!watching) {
                watch = NODATA_WATCH{};
                watch.frames = frames_delivered();
                watching = true;
            }
            if (watch.check(frames_delivered(), m_settings.nodata_threshold) != NODATA_WATCH::SILENT)
                continue;
            log_fn(LOG_LVL_WARN, "no frame for %d s. url=%s\r\n", m_settings.nodata_threshold, url);
        }
        rtmp_cut();
        break;
    }
}

// The receive thread is done with the connection: it is shut down and let
// go at once, not when the owner gets round to stop() (librtmp's session,
// whose own duplicate of the socket is then dead, stays for that).
void CRtmpClient::rtmp_let_go()
{
    std::lock_guard<std::mutex> g(sess_mutex);
    if (sock_fd >= 0) {
        shutdown(sock_fd, SHUT_RDWR);
        close(sock_fd);
    }
    sock_fd = -1;
}

void CRtmpClient::rx_thread()
{
    SigpipeGuard nopipe;
    if (!rtmp_connect()) {
        rtmp_let_go();
        {
            std::lock_guard<std::mutex> g(sess_mutex);
            if (rtmp) {
                RTMP_Close(rtmp);
                RTMP_Free(rtmp);
                rtmp = nullptr;
            }
        }
        {
            std::lock_guard<std::mutex> g(wd_mutex);
            rx_done = true;
        }
        wd_cv.notify_all();
        post(RTMP_EVT_CONN_FAILED);
        return;
    }
    RTMP *r = rtmp;
    RTMPPacket pkt{};
    while (running) {
        int got = rtmp_next_message(r, &pkt);
        if (got < 0)
            break;
        if (got == 0)
            continue;
        int type = pkt.m_packetType;
        // Every message goes through librtmp first: control messages
        // (chunk size, pings, acknowledgements) keep the session alive.
        bool media = RTMP_ClientPacket(r, &pkt) != 0;
        int ret = 0;
        uint8_t *body = reinterpret_cast<uint8_t *>(pkt.m_body);
        int len = (int)pkt.m_nBodySize;
        if (media && type == RTMP_PACKET_TYPE_VIDEO) {
            int codec = body[0] & 0x0F;
            if (codec == 7) {
                video_codec = VIDEO_CODEC_H264;
                ret = rtmp_video_rx(body, len, pkt.m_nTimeStamp, false);
            } else if (codec == 12) {
                video_codec = VIDEO_CODEC_H265;
                ret = rtmp_video_rx(body, len, pkt.m_nTimeStamp, true);
            }
        } else if (media && type == RTMP_PACKET_TYPE_AUDIO) {
            int fmt = body[0] >> 4;
            if (fmt == 7 || fmt == 8) {
                audio_codec = fmt == 7 ? AUDIO_CODEC_G711A : AUDIO_CODEC_G711U;
                ret = rtmp_g711_rx(body, len, pkt.m_nTimeStamp);
            } else if (fmt == 10) {
                audio_codec = AUDIO_CODEC_AAC;
                ret = rtmp_aac_rx(body, len, pkt.m_nTimeStamp);
            }
        } else if (media && type == RTMP_PACKET_TYPE_INFO) {
            rtmp_metadata_rx(pkt.m_body, len);
        }
        if (ret < 0) {
            log_fn(LOG_LVL_ERROR, "ret = %d\r\n", ret);
            break;
        }
    }
    RTMPPacket_Free(&pkt);
    rtmp_let_go();
    {
        std::lock_guard<std::mutex> g(wd_mutex);
        rx_done = true;
    }
    wd_cv.notify_all();
    post(RTMP_EVT_STOPPED);
}

// ---- video ------------------------------------------------------------------------------

static uint32_t be16(const uint8_t *p) { return (uint32_t)(p[0] << 8 | p[1]); }
static uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

void CRtmpClient::send_kept_sets(bool h265)
{
    int first = h265 ? PULL_VPS : PULL_SPS;
    for (int i = first; i <= PULL_PPS; i++)
        if (kept.len[i] <= 0)
            return;
    for (int i = first; i <= PULL_PPS; i++)
        deliver_video(kept.set[i].data, kept.len[i], PULL_TIME{});
}

// Length-prefixed units from byte 5 on, each turned into an Annex-B unit
// in place. A unit whose length runs past the message ends the message.
int CRtmpClient::rtmp_units_rx(uint8_t *body, int len, const PULL_TIME &t)
{
    int pos = 5;
    while (len - pos >= 4) {
        uint8_t *p = body + pos;
        if (be32(p) == 1) {
            deliver_video(p, len - pos, t);   // already start codes: passed on as it is
            return 0;
        }
        uint32_t ul = be32(p);
        if (ul == 0 || ul > (uint32_t)(len - pos - 4)) {
            log_fn(LOG_LVL_WARN, "unit of %u bytes past the message end\r\n", ul);
            return 0;
        }
        p[0] = p[1] = p[2] = 0;
        p[3] = 1;
        deliver_video(p, (int)ul + 4, t);
        pos += 4 + (int)ul;
    }
    return 0;
}

// A video message: byte 0 frame type and codec, byte 1 packet type (0
// sequence header, 1 units), bytes 2-4 composition time.
int CRtmpClient::rtmp_video_rx(uint8_t *body, int len, uint32_t ts, bool h265)
{
    if (len < 2)
        return 0;
    if (body[1] == 0) {
        if (len < (h265 ? 32 : 15)) {
            log_fn(LOG_LVL_WARN, "dataLen=%d\r\n", len);
            return 0;
        }
        if ((h265 ? rtmp_hevc_config(body, len) : rtmp_avc_config(body, len)) < 0)
            return -1;
        if (!video_posted.exchange(true))
            post(RTMP_EVT_VIDEO_READY);
        send_kept_sets(h265);
        return 0;
    }
    if (body[1] == 1) {
        if (len < 10) {
            log_fn(LOG_LVL_WARN, "dataLen=%d\r\n", len);
            return 0;
        }
        // The message time is the decode time; bytes 2-4 add the signed
        // composition offset that gives reordered pictures their
        // presentation time.
        int32_t cts = (int32_t)((uint32_t)body[2] << 24 | (uint32_t)body[3] << 16 | (uint32_t)body[4] << 8) >> 8;
        return rtmp_units_rx(body, len, PULL_TIME{(uint32_t)(ts + (uint32_t)cts), 1000, 32});
    }
    log_fn(LOG_LVL_WARN, "tag type [%02x]!!!\r\n", body[1]);
    return 0;
}

// One parameter set of a decoder configuration record at body[*pos]: a
// 2-byte length and the unit, within len. Kept as `which` (-1: skipped).
static int config_unit(PULL_KEPT *kept, int which, const uint8_t *body, int len, int *pos)
{
    if (*pos + 2 > len)
        return -1;
    int ul = (int)be16(body + *pos);
    if (*pos + 2 + ul > len)
        return -1;
    if (which >= 0)
        kept->keep(which, body + *pos + 2, ul, false);
    *pos += 2 + ul;
    return 0;
}

// AVCDecoderConfigurationRecord from byte 5: the SPS and then the PPS.
int CRtmpClient::rtmp_avc_config(uint8_t *body, int len)
{
    int pos = 11;
    int n = body[10] & 0x1F;
    for (int i = 0; i < n; i++)
        if (config_unit(&kept, PULL_SPS, body, len, &pos) < 0)
            return -1;
    if (pos >= len)
        return -1;
    n = body[pos++] & 0x1F;
    for (int i = 0; i < n; i++)
        if (config_unit(&kept, PULL_PPS, body, len, &pos) < 0)
            return -1;
    return 0;
}

// HEVCDecoderConfigurationRecord from byte 5: arrays of units by type.
int CRtmpClient::rtmp_hevc_config(uint8_t *body, int len)
{
    int arrays = body[27];
    int pos = 28;
    for (int a = 0; a < arrays; a++) {
        if (pos + 3 > len)
            return -1;
        int type = body[pos] & 0x3F;
        int count = (int)be16(body + pos + 1);
        pos += 3;
        int which = type == 32 ? PULL_VPS : type == 33 ? PULL_SPS : type == 34 ? PULL_PPS : -1;
        for (int i = 0; i < count; i++)
            if (config_unit(&kept, which, body, len, &pos) < 0)
                return -1;
    }
    return 0;
}

// ---- audio ------------------------------------------------------------------------------

int CRtmpClient::rtmp_g711_rx(uint8_t *body, int len, uint32_t ts)
{
    if (!audio_posted) {
        sample_rate = 8000;
        channels = (body[0] & 1) ? 2 : 1;
        audio_posted = true;
        post(RTMP_EVT_AUDIO_READY);
    }
    if (len > 1)
        deliver_audio(body + 1, len - 1, PULL_TIME{ts, 1000, 32});
    return 0;
}

int CRtmpClient::rtmp_aac_rx(uint8_t *body, int len, uint32_t ts)
{
    if (len < 4)
        return -1;
    if (body[1] == 0) {
        static const int k_flv_rates[4] = {5500, 11025, 22050, 44100};
        static const int k_rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                        22050, 16000, 12000, 11025, 8000, 7350};
        const uint8_t *cfg = body + 2;
        kept.keep_aac(cfg, 2);
        channels = (body[0] & 1) ? 2 : 1;
        sample_rate = k_flv_rates[(body[0] >> 2) & 3];
        int cfg_ch = (cfg[1] >> 3) & 0x0F;
        int fi = ((cfg[0] & 7) << 1) | (cfg[1] >> 7);
        if (cfg_ch)
            channels = cfg_ch;
        sample_rate = (fi < 13 && fi != 4) ? k_rates[fi] : 44100;
        if (!audio_posted.exchange(true))
            post(RTMP_EVT_AUDIO_READY);
        return 0;
    }
    if (body[1] == 1)
        deliver_audio(body + 2, len - 2, PULL_TIME{ts, 1000, 32});
    return 0;
}

// ---- metadata ---------------------------------------------------------------------------

void CRtmpClient::rtmp_metadata_rx(char *body, int len)
{
    AMFObject obj;
    if (AMF_Decode(&obj, body, len, FALSE) < 0) {
        log_fn(LOG_LVL_ERROR, "error decoding invoke packet\r\n");
        return;
    }
    log_print(LOG_LVL_DEBUG, "(object begin)\r\n");
    for (int i = 0; i < obj.o_num; i++) {
        AMFObjectProperty *p = AMF_GetProp(&obj, nullptr, i);
        if (!p || (p->p_type != AMF_OBJECT && p->p_type != AMF_ECMA_ARRAY))
            continue;
        AMFObject inner;
        AMFProp_GetObject(p, &inner);
        for (int k = 0; k < inner.o_num; k++) {
            AMFObjectProperty *q = AMF_GetProp(&inner, nullptr, k);
            if (!q)
                continue;
            AVal name;
            AMFProp_GetName(q, &name);
            std::string n(name.av_val ? name.av_val : "", (size_t)(name.av_len > 0 ? name.av_len : 0));
            double v = q->p_type == AMF_NUMBER ? AMFProp_GetNumber(q) : 0;
            log_print(LOG_LVL_DEBUG, "  %s: %g\r\n", n.c_str(), v);
            if (n == "width")
                width = (int)v;
            else if (strcasecmp(n.c_str(), "height") == 0)
                height = (int)v;
            else if (strcasecmp(n.c_str(), "framerate") == 0)
                framerate = v;
            else if (strcasecmp(n.c_str(), "videocodecid") == 0 && (v == 7 || v == 12))
                video_codec = v == 7 ? VIDEO_CODEC_H264 : VIDEO_CODEC_H265;
            else if (strcasecmp(n.c_str(), "audiosamplerate") == 0 && v > 0)
                sample_rate = (int)v;
            else if (strcasecmp(n.c_str(), "audiocodecid") == 0 && (v == 7 || v == 8 || v == 10))
                audio_codec = v == 7 ? AUDIO_CODEC_G711A : v == 8 ? AUDIO_CODEC_G711U : AUDIO_CODEC_AAC;
            else if (n == "stereo" && q->p_type == AMF_BOOLEAN)
                channels = AMFProp_GetBoolean(q) ? 2 : 1;
        }
    }
    log_print(LOG_LVL_DEBUG, "(object end)\r\n");
    AMF_Reset(&obj);
    if (video_codec != VIDEO_CODEC_NONE && !video_posted.exchange(true))
        post(RTMP_EVT_VIDEO_READY);
    if (audio_codec != AUDIO_CODEC_NONE && !audio_posted.exchange(true))
        post(RTMP_EVT_AUDIO_READY);
}
