// RTSP request state machine: checks and authenticates every request on the
// task thread, dispatches it by method, and builds and sends the responses
// that all handlers share.

#include <arpa/inet.h>
#include <openssl/rand.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "foundation/fixed_text.h"
#include "foundation/http.h"
#include "foundation/log.h"
#include "streaming/rtsp/rtsp_msg.h"
#include "streaming/rtsp/rtsp_srv_int.h"
#include "foundation/str_util.h"

#define RTSP_REALM "tovarindesoft"
#define RTSP_PUBLIC "DESCRIBE, SETUP, PLAY, PAUSE, OPTIONS, TEARDOWN, GET_PARAMETER, SET_PARAMETER, ANNOUNCE, RECORD"

// ---- responses ---------------------------------------------------------------------

RTSP_MSG *rsua_build_head(RSUA *p_rua, const char *status)
{
    RTSP_MSG *tx = rtsp_get_msg_buf();
    if (!tx)
        return nullptr;
    char date[100];
    time_t now = time(nullptr);
    tm t;
    gmtime_r(&now, &t);
    strftime(date, sizeof(date), "%a, %b %d %Y %H:%M:%S GMT", &t);
    rtsp_add_tx_msg_fline(tx, "RTSP/1.0", "%s", status);
    rtsp_add_tx_msg_line(tx, "Server", "%s", g_rtsp.banner);
    rtsp_add_tx_msg_line(tx, "CSeq", "%u", p_rua->cseq);
    rtsp_add_tx_msg_line(tx, "Date", "%s", date);
    return tx;
}

RTSP_MSG *rsua_build_response(RSUA *p_rua, const char *status)
{
    RTSP_MSG *tx = rsua_build_head(p_rua, status);
    if (!tx) {
        log_print(LOG_LVL_ERROR, FIXED_RTSP_MSG_BUF_NULL, "rsua_build_response");
        return nullptr;
    }
    if (p_rua->sid[0])
        rtsp_add_tx_msg_line(tx, "Session", "%s", p_rua->sid);
    return tx;
}

RTSP_MSG *rsua_build_options_response(RSUA *p_rua)
{
    RTSP_MSG *tx = rsua_build_head(p_rua, "200 OK");
    if (!tx) {
        log_print(LOG_LVL_ERROR, FIXED_RTSP_MSG_BUF_NULL, "rsua_build_options_response");
        return nullptr;
    }
    rtsp_add_tx_msg_line(tx, "Public", "%s", RTSP_PUBLIC);
    return tx;
}

// A WebSocket binary frame header (unmasked) for len payload bytes.
static int rtsp_ws_header(uint8_t *h, size_t len)
{
    h[0] = 0x82;
    if (len <= 125) {
        h[1] = (uint8_t)len;
        return 2;
    }
    if (len <= 0xFFFF) {
        h[1] = 126;
        h[2] = (uint8_t)(len >> 8);
        h[3] = (uint8_t)len;
        return 4;
    }
    h[1] = 127;
    for (int i = 0; i < 8; i++)
        h[2 + i] = (uint8_t)(len >> (56 - 8 * i));
    return 10;
}

static int rsua_tx_locked(RSUA *p_rua, const void *data, int len);

int rsua_tx(RSUA *p_rua, const void *data, int len)
{
    if (!p_rua || !data || len <= 0)
        return -1;
    uint32_t index = pps_safe_node(g_rtsp.rua_fl, p_rua) ? rtsp_get_rua_index(p_rua) : RTSP_MAX_SESSIONS;
    if (index >= RTSP_MAX_SESSIONS)
        return rsua_tx_locked(p_rua, data, len);
    std::lock_guard<std::mutex> guard(g_rtsp.tx_lock[index]);
    return rsua_tx_locked(p_rua, data, len);
}

static int rsua_tx_locked(RSUA *p_rua, const void *data, int len)
{
    if (p_rua->tunnel_get)
        return http_srv_cln_tx(p_rua->tunnel_get, static_cast<const char *>(data), len);
    if (p_rua->ws_cln) {
        char *frame = static_cast<char *>(malloc(len + 10));
        if (!frame)
            return -1;
        int h = rtsp_ws_header(reinterpret_cast<uint8_t *>(frame), len);
        memcpy(frame + h, data, len);
        int r = http_srv_cln_tx(p_rua->ws_cln, frame, h + len);
        free(frame);
        return r > h ? r - h : -1;
    }
    if (p_rua->ssl)
        return rsua_ssl_tx(p_rua, data, len);
    if (p_rua->fd < 0)
        return -1;
    const char *p = static_cast<const char *>(data);
    int done = 0;
    while (done < len) {
        ssize_t r = send(p_rua->fd, p + done, len - done, MSG_NOSIGNAL);
        if (r > 0) {
            done += (int)r;
        } else if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            return -1;
        }
    }
    return done;
}

// The response is serialised into a buffer of its own size, so it is sent
// whole whatever its length.
int rsua_send_rtsp_msg(RSUA *p_rua, RTSP_MSG *tx)
{
    if (!p_rua || !tx)
        return 0;
    int need = rtsp_msg_serialize_len(tx) + 1;
    char *out = static_cast<char *>(malloc(need));
    int len = out ? rtsp_msg_serialize(tx, out, need) : -1;
    if (len < 0) {
        log_print(LOG_LVL_ERROR, "%s, serialise failed, len=%d\r\n", "rsua_send_rtsp_msg", need);
        free(out);
        return 0;
    }
    rtsp_log_text(LOG_LVL_DEBUG, "rsua_send_rtsp_msg", "TX >>", out, len);
    int r = rsua_tx(p_rua, out, len);
    free(out);
    if (r < 1) {
        log_print(LOG_LVL_ERROR, "%s, send message failed!!!\r\n", "rsua_send_rtsp_msg");
        // A dead carrier must not keep one of the four slots.
        if (p_rua->fd >= 0)
            rtsp_stop_rua(p_rua);
        else if (!rtsp_post_task(p_rua, RTSP_TASK_CLOSE, nullptr))
            log_print(LOG_LVL_ERROR, FIXED_SEND_MSG_FAILED, "rsua_send_rtsp_msg");
        return 0;
    }
    return 1;
}

int rsua_reply(RSUA *p_rua, const char *status)
{
    RTSP_MSG *tx = rsua_build_response(p_rua, status);
    if (!tx)
        return 0;
    int r = rsua_send_rtsp_msg(p_rua, tx);
    rtsp_free_msg(tx);
    return r;
}

// ---- authentication -----------------------------------------------------------------------

static const RTSP_USER *rtsp_find_user(const char *name)
{
    for (const auto &u : g_rtsp_cfg.users)
        if (u.username[0] && strcmp(u.username, name) == 0)
            return &u;
    return nullptr;
}

int rsua_build_security_response(RSUA *p_rua, RTSP_MSG *rx)
{
    HTTP_AUTH_INFO auth{};
    if (rtsp_get_auth_info(rx, &auth) && auth.auth_name[0]) {
        const RTSP_USER *u = rtsp_find_user(auth.auth_name);
        if (u) {
            HTTP_AUTH_INFO srv{};
            str_copy(srv.auth_realm, p_rua->digest.realm);
            str_copy(srv.auth_nonce, p_rua->digest.nonce);
            if (http_auth_digest_check(&auth, &srv, rx->first_word, u->password))
                return 1;
        }
    }
    RTSP_MSG *tx = rsua_build_head(p_rua, "401 Unauthorized");
    if (!tx) {
        log_print(LOG_LVL_ERROR, FIXED_RTSP_MSG_BUF_NULL, "rsua_build_security_response");
        return 0;
    }
    uint32_t r[2] = {0, 0};
    if (RAND_bytes(reinterpret_cast<unsigned char *>(r), sizeof(r)) != 1)
        log_print(LOG_LVL_ERROR, "%s, RAND_bytes failed\r\n", "rsua_build_security_response");
    snprintf(p_rua->digest.nonce, sizeof(p_rua->digest.nonce), "%08X%08X", r[0], r[1]);
    str_copy(p_rua->digest.realm, RTSP_REALM);
    rtsp_add_tx_msg_line(tx, "WWW-Authenticate", "Digest realm=\"%s\", nonce=\"%s\"", p_rua->digest.realm,
                         p_rua->digest.nonce);
    rsua_send_rtsp_msg(p_rua, tx);
    rtsp_free_msg(tx);
    return 0;
}

// ---- dispatch -------------------------------------------------------------------------------

// RECORD: start publishing an announced stream. A session that has not
// announced has nothing to record and is told so.
static int rtsp_record_req(RSUA *p_rua)
{
    if (p_rua->state != RSUA_STATE_RECORDING) {
        if (!(p_rua->media.flags & MEDIA_F_ANNOUNCED))
            return rsua_reply(p_rua, "455 Method Not Valid in This State") ? 1 : 0;
        if (!rtsp_http_notify(p_rua, RTSP_NOTIFY_PUBLISH))
            return 0;
    }
    p_rua->flags |= RSUA_F_SENDING;
    RTSP_MSG *tx = rsua_build_response(p_rua, "200 OK");
    if (!tx)
        return 0;
    rsua_send_rtsp_msg(p_rua, tx);
    rtsp_free_msg(tx);
    p_rua->state = RSUA_STATE_RECORDING;
    return 1;
}

static int rtsp_pause_req(RSUA *p_rua)
{
    if (p_rua->state != RSUA_STATE_PLAYING) {
        rsua_reply(p_rua, "455 Method Not Valid in This State");
        return 1;
    }
    if (!rsua_reply(p_rua, "200 OK"))
        return 1;
    if (!(p_rua->flags & RSUA_F_MC_SOURCE)) {
        p_rua->flags |= RSUA_F_PAUSED;
        rtsp_keep_file_position(p_rua);
        p_rua->state = RSUA_STATE_PAUSED;
    }
    return 1;
}

int rtsp_process_request(RSUA *p_rua, RTSP_MSG *rx)
{
    char cseq[32];
    int ok = 0;
    if (rx->kind == RTSP_MSG_REQUEST && rtsp_get_headline_string(rx, "CSeq", cseq, sizeof(cseq))) {
        p_rua->cseq = (uint32_t)strtoul(cseq, nullptr, 10);
        if ((g_rtsp_cfg.switches & RTSP_CFG_NEED_AUTH) && !rsua_build_security_response(p_rua, rx))
            return 0;
        const char *line = rx->first_line ? rx->first_line : "";
        size_t ulen = strcspn(line, " \t");
        if (ulen > 0 && ulen < sizeof(p_rua->url)) {
            str_copy_n(p_rua->url, line, ulen);
            ok = 1;
        }
    }
    if (ok) {
        RTSP_MSG *tx;
        switch (rx->code) {
        case RTSP_M_DESCRIBE:
            ok = rtsp_describe_req(p_rua, rx);
            break;
        case RTSP_M_ANNOUNCE:
            ok = rtsp_announce_req(p_rua, rx);
            break;
        case RTSP_M_SETUP:
            ok = rtsp_setup_req(p_rua, rx);
            break;
        case RTSP_M_PLAY:
            ok = rtsp_play_req(p_rua, rx);
            break;
        case RTSP_M_RECORD:
            ok = rtsp_record_req(p_rua);
            break;
        case RTSP_M_OPTIONS:
            tx = rsua_build_options_response(p_rua);
            ok = tx != nullptr;
            rsua_send_rtsp_msg(p_rua, tx);
            rtsp_free_msg(tx);
            break;
        case RTSP_M_PAUSE:
            ok = rtsp_pause_req(p_rua);
            break;
        case RTSP_M_SET_PARAMETER:
        case RTSP_M_GET_PARAMETER:
            rsua_reply(p_rua, "200 OK");
            break;
        case RTSP_M_TEARDOWN:
            rsua_reply(p_rua, "200 OK");
            p_rua->state = RSUA_STATE_NEW;
            ok = 0;
            break;
        case RTSP_M_REDIRECT:
            break;
        default:
            rsua_reply(p_rua, "501 Not Implemented");
            break;
        }
    }
    if (!ok) {
        rtsp_close_rua(p_rua);
        return -1;
    }
    return 0;
}
