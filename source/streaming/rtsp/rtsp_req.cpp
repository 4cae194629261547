// RTSP request state machine: checks and authenticates every request on the
// task thread and dispatches it by method. The methods that move media have
// files of their own (rtsp_describe, rtsp_setup, rtsp_play); the rest are
// answered here. PAUSE only raises the paused flag the send loops watch,
// and TEARDOWN closes the session, which stops every thread.

#include "streaming/rtsp/rtsp_req.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/http.h"
#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "streaming/rtsp/rtsp_describe.h"
#include "streaming/rtsp/rtsp_media.h"
#include "streaming/rtsp/rtsp_msg.h"
#include "streaming/rtsp/rtsp_notify.h"
#include "streaming/rtsp/rtsp_play.h"
#include "streaming/rtsp/rtsp_reply.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/rtsp_setup.h"

#define RTSP_REALM "tovarindesoft"

// ---- authentication -----------------------------------------------------------------------

static const RTSP_USER *rtsp_find_user(const char *name)
{
    for (const auto &u : g_rtsp_cfg.users)
        if (u.username[0] && strcmp(u.username, name) == 0)
            return &u;
    return nullptr;
}

// The path with query of an RTSP URL ("rtsp://h:1/a?b" gives "/a?b"), or
// the text itself when it has no scheme and host.
static const char *url_path(const char *url)
{
    const char *s = strstr(url, "://");
    if (!s)
        return url;
    const char *p = strchr(s + 3, '/');
    return p ? p : "";
}

// A Digest answer counts for the request it came with only: its uri must
// name the request's own URL (the same text, or the same path where one of
// them leaves out the host), so an answer seen for one URL opens no other.
static bool auth_uri_names_request(const char *uri, const RTSP_MSG *rx)
{
    const char *line = rx->first_line ? rx->first_line : "";
    char url[512];
    str_copy_n(url, line, strcspn(line, " \t"));
    return strcmp(uri, url) == 0 || strcmp(url_path(uri), url_path(url)) == 0;
}

int rsua_build_security_response(RSUA *p_rua, RTSP_MSG *rx)
{
    HTTP_AUTH_INFO auth{};
    if (rtsp_get_auth_info(rx, &auth) && auth.auth_name[0] && auth_uri_names_request(auth.auth_uri, rx)) {
        const RTSP_USER *u = rtsp_find_user(auth.auth_name);
        if (u) {
            HTTP_AUTH_INFO srv{};
            str_copy(srv.auth_realm, p_rua->digest.realm);
            str_copy(srv.auth_nonce, p_rua->digest.nonce);
            if (http_auth_digest_check(&auth, &srv, rx->first_word, u->password)) {
                // Settled before the answer goes out: a client that has seen
                // it answered keeps its slot against whoever comes next.
                std::atomic_ref<uint32_t>(p_rua->settled).store(1, std::memory_order_release);
                return 1;
            }
        }
    }
    RTSP_MSG *tx = rsua_build_head(p_rua, "401 Unauthorized");
    if (!tx) {
        log_fn(LOG_LVL_ERROR, FIXED_RTSP_MSG_BUF_NULL);
        return 0;
    }
    uint32_t r[2] = {0, 0};
    if (RAND_bytes(reinterpret_cast<unsigned char *>(r), sizeof(r)) != 1)
        log_fn(LOG_LVL_ERROR, "RAND_bytes failed\r\n");
    snprintf(p_rua->digest.nonce, sizeof(p_rua->digest.nonce), "%08X%08X", r[0], r[1]);
    str_copy(p_rua->digest.realm, RTSP_REALM);
    // Realm and nonce only (no qop, no algorithm): the form RTSP clients parse.
    HTTP_AUTH_INFO challenge{};
    str_copy(challenge.auth_realm, p_rua->digest.realm);
    str_copy(challenge.auth_nonce, p_rua->digest.nonce);
    char value[400];
    http_auth_challenge(value, sizeof(value), &challenge, nullptr, 0);
    rtsp_add_tx_msg_line(tx, "WWW-Authenticate", "%s", value);
    rsua_send_rtsp_msg(p_rua, tx);
    rtsp_free_msg(tx);
    return 0;
}

// ---- dispatch -------------------------------------------------------------------------------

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

// Every request is answered, whatever becomes of it: a request that names
// no CSeq (RFC 2326 12.17 makes it mandatory) gets 400 without one, a URL
// beyond what a session keeps 414, a method the server does not serve 501
// (REDIRECT goes from server to client only); a handler that fails without
// answering leaves a 500 behind before the session closes. Only a response
// sent to the server is no request, and ends the session unanswered.
int rtsp_process_request(RSUA *p_rua, RTSP_MSG *rx)
{
    if (rx->kind != RTSP_MSG_REQUEST)
        return -1;
    char cseq[32];
    if (!rtsp_get_headline_string(rx, "CSeq", cseq, sizeof(cseq))) {
        rsua_reply_bare(p_rua, "400 Bad Request");
        return 0;
    }
    p_rua->cseq = (uint32_t)strtoul(cseq, nullptr, 10);
    if (std::atomic_ref<uint64_t>(p_rua->refuse_until_ms).load()) {
        rsua_reply(p_rua, "453 Not Enough Bandwidth");
        return -1;
    }
    if ((g_rtsp_cfg.switches & RTSP_CFG_NEED_AUTH) && !rsua_build_security_response(p_rua, rx))
        return 0;
    const char *line = rx->first_line ? rx->first_line : "";
    size_t ulen = strcspn(line, " \t");
    if (ulen == 0) {
        rsua_reply(p_rua, "400 Bad Request");
        return 0;
    }
    if (ulen >= sizeof(p_rua->url)) {
        rsua_reply(p_rua, "414 Request-URI Too Large");
        return 0;
    }
    str_copy_n(p_rua->url, line, ulen);
    const uint32_t answers = p_rua->answers;
    int ok = 1;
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
        return -1;
    default:
        rsua_reply(p_rua, "501 Not Implemented");
        break;
    }
    if (!ok && p_rua->answers == answers)
        rsua_reply(p_rua, "500 Internal Server Error");
    // A session that has logged in (above), or is set up when no login is
    // asked, keeps its slot when the four are taken.
    if (!(g_rtsp_cfg.switches & RTSP_CFG_NEED_AUTH) && p_rua->state >= RSUA_STATE_SETUP)
        std::atomic_ref<uint32_t>(p_rua->settled).store(1, std::memory_order_release);
    return ok ? 0 : -1;
}
