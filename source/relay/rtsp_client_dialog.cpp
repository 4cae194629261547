// CRtspClient's RTSP dialogue: request builders, the answer state machine
// (OPTIONS, DESCRIBE, one SETUP per track, PLAY), 401 with Digest or Basic,
// session id and timeout, the SDP readers and the parameter sets handed to
// the owner. Runs on tcp_rx_thread with dlg_mutex held, except the
// parameter-set operations, which the owner calls after event 3.

#include <openssl/rand.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/base64.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "relay/rtsp_client.h"
#include "streaming/media/codec_id.h"

// ---- requests -------------------------------------------------------------------------

static RTSP_MSG *rcua_new(CRtspClient *c, uint32_t method, const char *url, const char *fn)
{
    // CSeq is stamped from c->cseq as it stands. Builders never raise it, so the code that moves
    // the dialogue on must increment it before it builds the next request. A null return means the
    // pool gave no message, and each builder passes that null on.
    RTSP_MSG *m = rtsp_get_msg_buf();
    if (!m) {
        log_func(LOG_LVL_ERROR, fn, "rtsp_get_msg_buf return NULL!!!\r\n");
        return nullptr;
    }
    m->kind = RTSP_MSG_REQUEST;
    m->code = method;
    rtsp_add_tx_msg_fline(m, rtsp_method_name(method), "%s RTSP/1.0", url);
    rtsp_add_tx_msg_line(m, "CSeq", "%u", c->cseq);
    return m;
}

// Adds nothing until a 401 has set RCUA_F_AUTH, so the first requests go out without credentials.
// The method passed here has to be the one on the request line, because a Digest response is
// computed over the method name.
void rtsp_add_auth_line(CRtspClient *c, RTSP_MSG *msg, const char *method)
{
    if (!msg || !(c->flags & RCUA_F_AUTH))
        return;
    HTTP_AUTH_INFO *a = &c->auth;
    if (c->flags & RCUA_F_DIGEST) {
        if (!http_auth_next_nonce_count(a, method))
            return;
        char v[500];
        int n = snprintf(v, sizeof(v), "Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", response=\"%s\"",
                         a->auth_name, a->auth_realm, a->auth_nonce, a->auth_uri, a->auth_response);
        // snprintf returns the length it wanted, not what it wrote, so a piece that does not fit
        // pushes n to 500 or more. With n at 480, a 30-character piece gives 510. The later pieces
        // are then skipped, and so is the header itself, so a cut-off Authorization line is not
        // sent.
        if (a->auth_opaque_flag && n > 0 && n < (int)sizeof(v))
            n += snprintf(v + n, sizeof(v) - (size_t)n, ", opaque=\"%s\"", a->auth_opaque);
        if (a->auth_qop[0] && n > 0 && n < (int)sizeof(v))
            n += snprintf(v + n, sizeof(v) - (size_t)n, ", qop=\"%s\", cnonce=\"%s\", nc=%s", a->auth_qop,
                          a->auth_cnonce, a->auth_ncstr);
        if (a->auth_algorithm[0] && n > 0 && n < (int)sizeof(v))
            n += snprintf(v + n, sizeof(v) - (size_t)n, ", algorithm=%s", a->auth_algorithm);
        if (n > 0 && n < (int)sizeof(v))
            rtsp_add_tx_msg_line(msg, "Authorization", "%s", v);
    } else if (c->flags & RCUA_F_BASIC) {
        // Credentials in the clear go only to a server that asked for Basic.
        char plain[512], b64[700];
        // The longest plain text, 511 characters, becomes 684 in base64, so b64 has room for it
        // and its terminator.
        snprintf(plain, sizeof(plain), "%s:%s", a->auth_name, a->auth_pwd);
        if (base64_encode((const unsigned char *)plain, (int)strlen(plain), b64, sizeof(b64)))
            rtsp_add_tx_msg_line(msg, "Authorization", "Basic %s", b64);
    }
}

RTSP_MSG *rcua_build_options(CRtspClient *c)
{
    RTSP_MSG *m = rcua_new(c, RTSP_M_OPTIONS, c->req_url, __func__);
    if (!m)
        return nullptr;
    rtsp_add_auth_line(c, m, "OPTIONS");
    // OPTIONS opens the dialogue, when no session id exists yet, and also serves as keep-alive for
    // servers that did not list GET_PARAMETER. In that second role it has to name the session.
    if (c->sid[0])
        rtsp_add_tx_msg_line(m, "Session", "%s", c->sid);
    rtsp_add_tx_msg_line(m, "User-Agent", "%s", c->user_agent);
    return m;
}

RTSP_MSG *rcua_build_describe(CRtspClient *c)
{
    RTSP_MSG *m = rcua_new(c, RTSP_M_DESCRIBE, c->req_url, __func__);
    if (!m)
        return nullptr;
    rtsp_add_auth_line(c, m, "DESCRIBE");
    rtsp_add_tx_msg_line(m, "Accept", "application/sdp");
    rtsp_add_tx_msg_line(m, "User-Agent", "%s", c->user_agent);
    return m;
}

RTSP_MSG *rcua_build_setup(CRtspClient *c, int i)
{
    RCUA_TRACK *t = &c->track[i];
    char url[512];
    if (strncmp(t->control, "rtsp://", 7) == 0 || strncmp(t->control, "rtsps://", 8) == 0) {
        str_copy(url, t->control);
    } else {
        size_t n = strlen(c->req_url);
        snprintf(url, sizeof(url), "%s%s%s", c->req_url, (n && c->req_url[n - 1] == '/') ? "" : "/", t->control);
    }
    RTSP_MSG *m = rcua_new(c, RTSP_M_SETUP, url, __func__);
    if (!m)
        return nullptr;
    if (c->sid[0])
        rtsp_add_tx_msg_line(m, "Session", "%s", c->sid);
    rtsp_add_auth_line(c, m, "SETUP");
    // Interleaved wins over multicast when both flags are set. Each form asks for a pair, the even
    // role for RTP and the next number for RTCP: interleaved 2 is sent as "interleaved=2-3".
    if (c->flags & RCUA_F_INTERLEAVED)
        rtsp_add_tx_msg_line(m, "Transport", "RTP/AVP/TCP;unicast;interleaved=%u-%u", t->interleaved,
                             t->interleaved + 1u);
    else if (c->flags & RCUA_F_MC_USED)
        rtsp_add_tx_msg_line(m, "Transport", "RTP/AVP;multicast;port=%u-%u", t->client_port, t->client_port + 1u);
    else
        rtsp_add_tx_msg_line(m, "Transport", "RTP/AVP;unicast;client_port=%u-%u", t->client_port,
                             t->client_port + 1u);
    rtsp_add_tx_msg_line(m, "User-Agent", "%s", c->user_agent);
    return m;
}

// PLAY, GET_PARAMETER and TEARDOWN share their header lines.
static RTSP_MSG *rcua_build_session_req(CRtspClient *c, uint32_t method, const char *fn)
{
    RTSP_MSG *m = rcua_new(c, method, c->req_url, fn);
    if (!m)
        return nullptr;
    rtsp_add_auth_line(c, m, rtsp_method_name(method));
    rtsp_add_tx_msg_line(m, "Session", "%s", c->sid);
    rtsp_add_tx_msg_line(m, "User-Agent", "%s", c->user_agent);
    return m;
}

RTSP_MSG *rcua_build_play(CRtspClient *c)
{
    RTSP_MSG *m = rcua_build_session_req(c, RTSP_M_PLAY, __func__);
    if (m)
        rtsp_add_tx_msg_line(m, "Range", "npt=%0.3f-", 0.0);
    return m;
}

RTSP_MSG *rcua_build_get_parameter(CRtspClient *c)
{
    return rcua_build_session_req(c, RTSP_M_GET_PARAMETER, __func__);
}

RTSP_MSG *rcua_build_teardown(CRtspClient *c)
{
    return rcua_build_session_req(c, RTSP_M_TEARDOWN, __func__);
}

// The message goes back to the pool here, whatever became of the sending, so callers must not keep
// a pointer to it.
static int send_and_free(CRtspClient *c, RTSP_MSG *m)
{
    rcua_send_rtsp_msg(c, m);
    rtsp_free_msg(m);
    return 1;
}

int CRtspClient::rtsp_send_state_request()
{
    // Builds the request that belongs to the current state without changing the state. That is
    // what lets rtsp_auth_retry repeat the refused step with credentials. For SETUP the track
    // comes from the state itself: state 4 is track 1. An idle client has nothing to send and gets
    // 0.
    int s = state;
    if (s == RCUA_OPTIONS)
        return send_and_free(this, rcua_build_options(this));
    if (s == RCUA_DESCRIBE)
        return send_and_free(this, rcua_build_describe(this));
    if (s >= RCUA_SETUP0 && s < RCUA_PLAY)
        return send_and_free(this, rcua_build_setup(this, s - RCUA_SETUP0));
    if (s == RCUA_PLAY)
        return send_and_free(this, rcua_build_play(this));
    if (s == RCUA_PLAYING)
        return send_and_free(this, (flags & RCUA_F_GET_PARAMETER) ? rcua_build_get_parameter(this)
                                                                  : rcua_build_options(this));
    return 0;
}

// ---- answers ----------------------------------------------------------------------------

// One RTSP message at the start of the receive buffer: 1 handled, 0 not
// complete yet, -1 the connection should end.
int CRtspClient::rtsp_msg_parser()
{
    // strstr relies on the zero byte kept at rx[rx_len], which is written again at the end of each
    // parsed message. The comparison with rx_len also refuses a blank line found beyond the valid
    // bytes. Returning 0 leaves the buffer untouched, so the call can be repeated when more data
    // is in.
    char *b = rx.data();
    char *end = strstr(b, "\r\n\r\n");
    if (!end || end >= b + rx_len)
        return 0;
    int hlen = (int)(end - b) + 4;
    RTSP_MSG *m = rtsp_get_msg_buf();
    if (!m) {
        log_fn(LOG_LVL_ERROR, "rtsp_get_msg_buf return null!!!\r\n");
        return -1;
    }
    // A header block that does not fit RCUA_RX_BUF together with its terminator moves to a heap
    // block, which takes the place of the message's own buffer. A header of 2047 bytes still fits,
    // one of 2048 does not. The old buffer is released first, since m->buf is the pointer to it.
    if (hlen + 1 > RCUA_RX_BUF) {
        char *heap = static_cast<char *>(malloc((size_t)hlen + 1));
        if (!heap) {
            rtsp_free_msg(m);
            return -1;
        }
        net_buf_release(m->buf);
        m->buf = heap;
    }
    // The header is parsed in a copy, so rx keeps the original text. This matters twice: an
    // incomplete body means the same header is parsed again on a later call, and rx is shifted
    // below while m is still in use.
    memcpy(m->buf, b, (size_t)hlen);
    m->buf[hlen] = '\0';
    rtsp_log_text(LOG_LVL_DEBUG, __func__, "RX << ", m->buf, hlen);
    // The parser must consume exactly the header block. Any other result means the start of the
    // next message cannot be located, so the buffered bytes are dropped and the connection ends.
    int r = rtsp_msg_parse_part1(m->buf, hlen, m);
    if (r != hlen) {
        log_fn(LOG_LVL_ERROR, "rtsp_msg_parse_part1=%d, rtsp_pkt_len=%d!!!\r\n",
               r, hlen);
        rtsp_free_msg(m);
        rx_len = 0;
        return -1;
    }
    int clen = m->ctt_len;
    if (clen < 0 || hlen + clen > RCUA_MAX_MSG) {
        log_fn(LOG_LVL_ERROR, "Content-Length %d refused\r\n", clen);
        rtsp_free_msg(m);
        rx_len = 0;
        return -1;
    }
    // The body has not fully arrived. Only the message is given back; the header stays in rx, and
    // the next call starts over from it.
    if (hlen + clen > rx_len) {
        rtsp_free_msg(m);
        return 0;
    }
    // Declared at this level so that the text outlives the handling of m, whose sdp_list is filled
    // from it.
    std::vector<char> body;
    if (clen > 0) {
        body.assign(b + hlen, b + hlen + clen);
        body.push_back('\0');
        log_print(LOG_LVL_DEBUG, "%s\r\n", body.data());
        // SDP lines have the form "name=value". When that pass fails, the body is tried as "name:
        // value" lines, with the list emptied and the text copied afresh from rx so that nothing
        // of the failed pass carries over.
        if (rtsp_line_parse(body.data(), clen, '=', m->sdp_list) < 0) {
            zdrv_list_free(m->sdp_list);
            body.assign(b + hlen, b + hlen + clen);
            body.push_back('\0');
            rtsp_line_parse(body.data(), clen, ':', m->sdp_list);
        }
    }
    int used = hlen + clen;
    // Blank characters between messages are swallowed so that the next message begins at the first
    // byte of rx. With a 200-byte header, a 50-byte body and a stray CR LF, used goes from 250 to
    // 252.
    while (used < rx_len && (b[used] == '\r' || b[used] == '\n' || b[used] == ' '))
        used++;
    memmove(b, b + used, (size_t)(rx_len - used));
    rx_len -= used;
    rx[(size_t)rx_len] = '\0';

    int res;
    {
        // The message has left rx before it is handled. The lock covers only the handling, which
        // changes state, cseq and sid, values the owner's thread also works with. Handlers post
        // events while holding it, which fits the order of dlg_mutex before the callback mutex.
        std::lock_guard<std::mutex> g(dlg_mutex);
        res = m->kind == RTSP_MSG_REQUEST ? rtsp_answer_request(m) : rtsp_handle_msg(m);
    }
    rtsp_free_msg(m);
    return res < 0 ? -1 : 1;
}

// A request from the server (a keep-alive probe, SET_PARAMETER, ...): the
// methods a client knows are acknowledged, the others refused, and the
// session goes on either way.
int CRtspClient::rtsp_answer_request(RTSP_MSG *msg)
{
    // The server's CSeq is echoed as text so that it can match the answer to its request. The
    // Public line brings its own CR LF; for other methods that argument is empty, and the last CR
    // LF of the format forms the blank line ending the header either way.
    char cseq_text[32] = "0";
    rtsp_get_headline_string(msg, "CSeq", cseq_text, sizeof(cseq_text));
    bool known = msg->code == RTSP_M_OPTIONS || msg->code == RTSP_M_GET_PARAMETER ||
                 msg->code == RTSP_M_SET_PARAMETER;
    char text[256];
    int n = snprintf(text, sizeof(text), "RTSP/1.0 %s\r\nCSeq: %s\r\nUser-Agent: %s\r\n%s\r\n",
                     known ? "200 OK" : "501 Not Implemented", cseq_text, user_agent,
                     msg->code == RTSP_M_OPTIONS ? "Public: OPTIONS, GET_PARAMETER, SET_PARAMETER\r\n" : "");
    log_print(LOG_LVL_DEBUG, "TX >> %s\r\n", text);
    send_text(text, n);
    return 1;
}

int CRtspClient::rtsp_handle_msg(RTSP_MSG *msg)
{
    // 401 is handled before the state is looked at, because any step can be challenged. Every
    // other answer clears the counter, which is why it counts consecutive refusals only.
    if (msg->code == 401)
        return rtsp_auth_retry(msg);
    flags &= ~(uint32_t)RCUA_F_401_MASK;
    int s = state;
    // The state alone decides which request an answer is taken to belong to, so state has to be
    // set in step with each request sent.
    switch (s) {
    case RCUA_OPTIONS:
        if (msg->code != 200)
            return -1;
        // This flag later decides whether the keep-alive is GET_PARAMETER or OPTIONS.
        if (rtsp_match_headline(msg, "Public", "GET_PARAMETER"))
            flags |= RCUA_F_GET_PARAMETER;
        cseq++;
        state = RCUA_DESCRIBE;
        return send_and_free(this, rcua_build_describe(this));
    case RCUA_DESCRIBE:
        return rtsp_describe_res(msg);
    case RCUA_SETUP0:
    case RCUA_SETUP0 + 1:
    case RCUA_SETUP0 + 2:
    case RCUA_SETUP0 + 3:
        return rtsp_setup_res(msg, s - RCUA_SETUP0);
    case RCUA_PLAY:
        return rtsp_play_res(msg);
    case RCUA_PLAYING:
        // The result is dropped on purpose of the state: while playing, an answer other than 200
        // to a keep-alive does not end the session. A 200 can still update the session id and
        // timeout.
        rtsp_play_res(msg);
        return 1;
    default:
        return 1;
    }
}

// 1 when one of the answer's WWW-Authenticate headers offers Basic.
static bool offers_basic(RTSP_MSG *msg)
{
    // A server may send one WWW-Authenticate header per scheme, so the whole list is walked, under
    // its lock. The character after "Basic" must be a blank or the end, otherwise a longer scheme
    // name with the same beginning would match.
    pps_lock guard(msg->hdr_list);
    for (void *u = pps_lookup_start(msg->hdr_list); u; u = pps_lookup_next(msg->hdr_list, u)) {
        HDR_ITEM *h = static_cast<HDR_ITEM *>(u);
        if (strcasecmp(h->name, "WWW-Authenticate") == 0 && h->value && strncasecmp(h->value, "Basic", 5) == 0 &&
            (h->value[5] == '\0' || h->value[5] == ' '))
            return true;
    }
    return false;
}

int CRtspClient::rtsp_auth_retry(RTSP_MSG *msg)
{
    // Up to three challenges in a row are answered. The first 401 finds n401 at 0 and stores 1,
    // the second stores 2, the third stores 3, and the fourth finds 3 and gives up with
    // RTSP_EVT_AUTH_FAILED.
    uint32_t n401 = (flags & RCUA_F_401_MASK) >> RCUA_F_401_SHIFT;
    if ((flags & RCUA_F_AUTH) && n401 >= 3) {
        rtsp_notify(RTSP_EVT_AUTH_FAILED);
        return -1;
    }
    flags |= RCUA_F_AUTH;
    // The scheme is chosen anew for each challenge. Digest is tried first, and Basic is used only
    // when no Digest challenge could be read, so the password is not sent in the clear to a server
    // that also offers a readable Digest.
    flags &= ~(uint32_t)(RCUA_F_DIGEST | RCUA_F_BASIC);
    if (rtsp_get_www_auth_info(msg, &auth)) {
        flags |= RCUA_F_DIGEST;
        str_copy(auth.auth_uri, req_url);
    } else if (offers_basic(msg)) {
        flags |= RCUA_F_BASIC;
    } else {
        log_fn(LOG_LVL_ERROR, "no usable challenge\r\n");
        rtsp_notify(RTSP_EVT_AUTH_FAILED);
        return -1;
    }
    // The retry is a new request and needs its own CSeq, while the state stays the same so that
    // the same step is sent again.
    cseq++;
    flags = (flags & ~(uint32_t)RCUA_F_401_MASK) | ((n401 + 1) << RCUA_F_401_SHIFT);
    return rtsp_send_state_request() ? 1 : -1;
}

static void take_session(CRtspClient *c, RTSP_MSG *msg)
{
    // The id is read into a local buffer so that an answer without a Session header leaves the
    // known sid and timeout in place. timeout starts from the current value for the same reason.
    char id[64];
    int timeout = c->session_timeout;
    if (rtsp_get_session_info(msg, id, &timeout)) {
        str_copy(c->sid, id);
        c->session_timeout = timeout;
    }
}

// Copies the Content-Base of an answer into the request URL (and, when
// given, the authentication uri).
static void take_content_base(CRtspClient *c, RTSP_MSG *msg, bool auth_uri)
{
    char base[256];
    if (!rtsp_get_headline_string(msg, "Content-Base", base, sizeof(base)))
        return;
    // Requests built after this address the new base: relative track controls are appended to it
    // in SETUP, and PLAY, the keep-alive and TEARDOWN use it as their URL.
    str_copy(c->req_url, base);
    if (auth_uri)
        str_copy(c->auth.auth_uri, base);
}

// Gives 1 when a SETUP is under way, -1 when preparing the track failed and 0 when no track is
// left. The callers read 0 differently: after DESCRIBE it means there is nothing to play and ends
// the connection, after a SETUP it means PLAY can follow.
int CRtspClient::rtsp_setup_next(int from)
{
    for (int i = from; i < RCUA_TRACKS; i++)
        if (track[i].control[0])
            return rtsp_setup_channel(i) ? 1 : -1;
    return 0;
}

int CRtspClient::rtsp_describe_res(RTSP_MSG *msg)
{
    if (msg->code != 200)
        return -1;
    take_session(this, msg);
    take_content_base(this, msg, false);
    static const char *const media[2] = {"video", "audio"};
    for (int i = 0; i < 2; i++)
        rtsp_get_sdp_media_control(msg, track[i].control, sizeof(track[i].control), media[i]);
    if (pps_node_count(msg->sdp_list) > 0) {
        // Payload types and attribute lines have to be stored before the codec readers run, since
        // those work only on the track fields. A pt_count of 0 marks the media as absent and makes
        // its reader return at once.
        for (int i = 0; i < 2; i++) {
            RCUA_TRACK *t = &track[i];
            if (!rtsp_get_remote_cap(msg, media[i], &t->pt_count, t->pt, &t->media_port))
                t->pt_count = 0;
            rtsp_get_sdp_media_attrs(msg, media[i], t->lines);
        }
        rtsp_get_video_codec();
        rtsp_get_audio_codec();
        if (video_codec == VIDEO_CODEC_JPEG) {
            // The first line that yields both numbers is used: "a=x-dimensions:1280,720" sets
            // width to 1280 and height to 720. The prefix is 15 characters long.
            for (const auto &line : track[RCUA_VIDEO].lines)
                if (strncasecmp(line, "a=x-dimensions:", 15) == 0 &&
                    sscanf(line + 15, "%d,%d", &width, &height) == 2)
                    break;
        }
        for (int i = 0; i < RCUA_TRACKS; i++)
            rtsp_get_crypto(i);
    }
    // Multicast needs both the owner's request and a "type:broadcast" attribute at session level.
    // The walk stops at the first "m" line because the attributes behind it belong to a single
    // media. Without the attribute, RCUA_F_MC_USED is not set here.
    if (flags & RCUA_F_MC_REQ) {
        pps_lock guard(msg->sdp_list);
        for (void *u = pps_lookup_start(msg->sdp_list); u; u = pps_lookup_next(msg->sdp_list, u)) {
            HDR_ITEM *h = static_cast<HDR_ITEM *>(u);
            if (strcmp(h->name, "m") == 0)
                break;
            if (strcmp(h->name, "a") == 0 && h->value && strstr(h->value, "type:broadcast"))
                flags |= RCUA_F_MC_USED;
        }
    }
    cseq++;
    return rtsp_setup_next(0) == 1 ? 1 : -1;
}

int CRtspClient::rtsp_get_transport(RTSP_MSG *msg, int i)
{
    // The values in the server's answer replace those the client proposed, and the result is 0
    // when none of the ones the mode needs is present. atoi stops at the dash, so
    // "interleaved=2-3" stores 2 and the RTCP channel is implied as the next one. The digit test
    // keeps malformed text from being read as channel or port 0.
    RCUA_TRACK *t = &track[i];
    HDR_ITEM *h = rtsp_find_headline(msg, "Transport");
    if (!h || !h->value)
        return 0;
    const char *v = h->value;
    int len = (int)strlen(v);
    char buf[64];
    if (flags & RCUA_F_INTERLEAVED) {
        if (!str_get_param_value(v, len, "interleaved", buf, sizeof(buf)) || !isdigit((unsigned char)buf[0]))
            return 0;
        t->interleaved = (uint16_t)atoi(buf);
        return 1;
    }
    if (flags & RCUA_F_MC_USED) {
        bool got = false;
        if (str_get_param_value(v, len, "destination", buf, sizeof(buf)) && buf[0]) {
            str_copy(t->dest, buf);
            got = true;
        }
        if (str_get_param_value(v, len, "port", buf, sizeof(buf)) && isdigit((unsigned char)buf[0])) {
            t->media_port = (uint16_t)atoi(buf);
            got = true;
        }
        return got;
    }
    bool got = false;
    if (str_get_param_value(v, len, "client_port", buf, sizeof(buf)) && isdigit((unsigned char)buf[0])) {
        t->client_port = (uint16_t)atoi(buf);
        got = true;
    }
    if (str_get_param_value(v, len, "server_port", buf, sizeof(buf)) && isdigit((unsigned char)buf[0])) {
        t->media_port = (uint16_t)atoi(buf);
        got = true;
    }
    return got;
}

int CRtspClient::rtsp_setup_res(RTSP_MSG *msg, int i)
{
    RCUA_TRACK *t = &track[i];
    if (msg->code != 200) {
        // Only a plain RTSP connection may move the media to UDP: behind
        // TLS, a tunnel or a WebSocket the media would leave the protected
        // or proxied path.
        if ((flags & RCUA_F_INTERLEAVED) && !(flags & (RCUA_F_TLS | RCUA_F_HTTP | RCUA_F_WS))) {
            // Clearing the flag before the same track is set up again makes rcua_build_setup ask
            // for a UDP transport. It also limits this to one fallback: a second refusal finds the
            // flag cleared and ends the connection.
            cseq++;
            flags &= ~(uint32_t)RCUA_F_INTERLEAVED;
            return rtsp_setup_channel(i) ? 1 : -1;
        }
        return -1;
    }
    take_content_base(this, msg, true);
    if (!sid[0])
        take_session(this, msg);
    if (!rtsp_get_transport(msg, i))
        return -1;
    // With multicast, group and port are known only from the answer, so the sockets are opened now
    // instead of before the SETUP. A media port of 5004 puts RTP on 5004 and RTCP on 5005. Without
    // the RTP socket there is no media, so that failure is final; a missing RTCP socket is only
    // logged.
    if (flags & RCUA_F_MC_USED) {
        t->client_port = t->media_port;
        if (t->rtp_fd < 0)
            t->rtp_fd = rcua_init_mc_connection(t->client_port, t->dest);
        if (t->rtp_fd < 0)
            return -1;
        if (t->rtcp_fd < 0)
            t->rtcp_fd = rcua_init_mc_connection((uint16_t)(t->client_port + 1), t->dest);
        if (t->rtcp_fd < 0)
            log_fn(LOG_LVL_WARN, "init rtcp multicast connection failed\r\n");
    }
    // PLAY, GET_PARAMETER and TEARDOWN write a Session line unconditionally, so a server that gave
    // no id gets a random one. It has at most 16 hexadecimal digits.
    if (!sid[0]) {
        uint32_t r[2];
        RAND_bytes((unsigned char *)r, sizeof(r));
        snprintf(sid, sizeof(sid), "%x%x", r[0], r[1]);
    }
    if ((t->flags & RCUA_TRACK_SRTP) && !create_inbound_srtp(i))
        return -1;
    t->setup = 1;
    cseq++;
    // Both 1 and -1 are passed straight on; only 0, no track left, lets the dialogue proceed to
    // PLAY. Media reception is prepared before PLAY is sent because packets can arrive as soon as
    // the server has read it.
    int next = rtsp_setup_next(i + 1);
    if (next != 0)
        return next;
    rtsp_init_media();
    state = RCUA_PLAY;
    return send_and_free(this, rcua_build_play(this));
}

int CRtspClient::rtsp_play_res(RTSP_MSG *msg)
{
    if (msg->code != 200)
        return -1;
    take_session(this, msg);
    // Answers to keep-alives end here, after refreshing the session data, so that the playing
    // event is posted once on entering the state and not again for each of them.
    if (state == RCUA_PLAYING)
        return 1;
    state = RCUA_PLAYING;
    keepalive_time = (uint32_t)(sys_monotonic_ms() / 1000);
    // The AAC and MPEG-4 configuration must be in place before the event, since the owner may read
    // it as soon as it is notified.
    if (audio_codec == AUDIO_CODEC_AAC)
        rtsp_get_aac_config();
    if (video_codec == VIDEO_CODEC_MP4)
        rtsp_get_mp4_config();
    // The owner sends the SDP's parameter sets (send_param_sets) when it
    // takes the stream information of this event.
    rtsp_notify(RTSP_EVT_PLAYING);
    return 1;
}

// ---- SDP --------------------------------------------------------------------------------

// The second word of an "a=rtpmap:PT ENC/RATE..." line and its payload type.
static bool rtpmap_words(const char *line, char *pt, int pt_size, char *enc, int enc_size)
{
    // For "a=rtpmap:96 H264/90000" this gives pt "96" and enc "H264/90000". A payload type that is
    // empty or would not fit with its terminator is refused.
    if (strncmp(line, "a=rtpmap:", 9) != 0)
        return false;
    const char *p = line + 9;
    size_t n = strcspn(p, " \t");
    if (n == 0 || (int)n >= pt_size)
        return false;
    str_copy_n(pt, (size_t)pt_size, p, n);
    p += n;
    while (*p == ' ' || *p == '\t')
        p++;
    n = strcspn(p, " \t\r\n");
    str_copy_n(enc, (size_t)enc_size, p, n);
    return true;
}

void CRtspClient::rtsp_get_video_codec()
{
    RCUA_TRACK *t = &track[RCUA_VIDEO];
    if (!t->pt_count)
        return;
    // 26 is the static payload type of JPEG, which an SDP may use without any rtpmap line. An
    // rtpmap line that follows can still override it.
    if (t->pt[0] == 26)
        video_codec = VIDEO_CODEC_JPEG;
    static const struct {
        const char *enc;
        int codec;
    } k_video[] = {{"H264/90000", VIDEO_CODEC_H264},
                   {"JPEG/90000", VIDEO_CODEC_JPEG},
                   {"MP4V-ES/90000", VIDEO_CODEC_MP4},
                   {"H265/90000", VIDEO_CODEC_H265}};
    for (const auto &line : t->lines) {
        char pt[16], enc[64];
        if (!rtpmap_words(line, pt, sizeof(pt), enc, sizeof(enc)))
            continue;
        for (const auto &v : k_video)
            if (strcasecmp(enc, v.enc) == 0)
                video_codec = v.codec;
        // The first rtpmap line settles the matter, even when its encoding is not in the table;
        // the codec then stays as it was.
        return;
    }
}

void CRtspClient::rtsp_get_audio_codec()
{
    RCUA_TRACK *t = &track[RCUA_AUDIO];
    if (!t->pt_count)
        return;
    // Static types 0, 8 and 9 are valid without an rtpmap line, so they set the codec first and a
    // recognised encoding name replaces it.
    if (t->pt[0] == 0)
        audio_codec = AUDIO_CODEC_G711U;
    else if (t->pt[0] == 8)
        audio_codec = AUDIO_CODEC_G711A;
    else if (t->pt[0] == 9)
        audio_codec = AUDIO_CODEC_G722;
    // The static payload types run at 8000 Hz (RFC 3551), G.722's too.
    audio_clock = 8000;
    for (const auto &line : t->lines) {
        char pt[16], enc[64];
        if (!rtpmap_words(line, pt, sizeof(pt), enc, sizeof(enc)))
            continue;
        for (char *p = enc; *p; p++)
            *p = (char)toupper((unsigned char)*p);
        if (strstr(enc, "G726")) {
            audio_codec = AUDIO_CODEC_G726;
            // "G726-32/8000" has its bit rate after the fifth character: 32 kbit/s at 8000 samples
            // a second is 32 / 8 = 4 bits per sample. A plain "G726" without a rate gives 0 and is
            // then taken as 2 bits.
            g726_bits = strlen(enc) > 5 ? atoi(enc + 5) / 8 : 0;
            if (g726_bits == 0)
                g726_bits = 2;
        } else {
            static const struct {
                const char *enc;
                int codec;
            } k_audio[] = {{"G722", AUDIO_CODEC_G722}, {"PCMU", AUDIO_CODEC_G711U}, {"PCMA", AUDIO_CODEC_G711A},
                           {"MPEG4-GENERIC", AUDIO_CODEC_AAC}, {"OPUS", AUDIO_CODEC_OPUS}};
            for (const auto &a : k_audio) {
                if (strstr(enc, a.enc)) {
                    audio_codec = a.codec;
                    break;
                }
            }
        }
        const char *s = strchr(enc, '/');
        if (s) {
            // "MPEG4-GENERIC/44100/2" gives 44100 Hz and 2 channels; without a third part the
            // count is 1. The RTP clock follows the rate only when that is positive, so the
            // division by it elsewhere keeps a usable value.
            sample_rate = atoi(s + 1);
            if (sample_rate > 0)
                audio_clock = sample_rate;
            const char *c2 = strchr(s + 1, '/');
            channels = c2 ? atoi(c2 + 1) : 1;
            if (channels <= 0)
                channels = 1;
        }
        break;
    }
    // G.722 is sampled at 16000 Hz although its RTP clock is 8000, so only sample_rate is forced
    // here and audio_clock keeps its value. Opus uses 48000 for both.
    if (audio_codec == AUDIO_CODEC_G722) {
        sample_rate = 16000;
        channels = 1;
    } else if (audio_codec == AUDIO_CODEC_OPUS) {
        sample_rate = 48000;
        audio_clock = 48000;
    }
}

// The fmtp parameters of the first rtpmap of lines whose encoding begins with name.
static int fmtp_of(const char (*lines)[500], const char *name, int *pt_out, char *params, int size)
{
    // Emptied first because 1 only says that the rtpmap was found: a format without an fmtp line
    // returns 1 with empty params.
    params[0] = '\0';
    size_t nl = strlen(name);
    for (int i = 0; i < 8; i++) {
        char pt[16], enc[64];
        if (!rtpmap_words(lines[i], pt, sizeof(pt), enc, sizeof(enc)) || strncasecmp(enc, name, nl) != 0)
            continue;
        int pt_num = atoi(pt);
        if (pt_num < 1)
            return 0;
        if (pt_out)
            *pt_out = pt_num;
        char prefix[32];
        int pl = snprintf(prefix, sizeof(prefix), "a=fmtp:%d", pt_num);
        for (int k = 0; k < 8; k++) {
            // The character behind the number must be a blank, otherwise payload type 9 would also
            // match "a=fmtp:96".
            if (strncmp(lines[k], prefix, (size_t)pl) != 0 || (lines[k][pl] != ' ' && lines[k][pl] != '\t'))
                continue;
            const char *p = lines[k] + pl;
            while (*p == ' ' || *p == '\t')
                p++;
            str_copy(params, (size_t)size, p);
            break;
        }
        return 1;
    }
    return 0;
}

int rcua_get_sdp_fmtp(CRtspClient *c, const char *name, int *pt, char *params, int size)
{
    return fmtp_of(c->track[RCUA_VIDEO].lines, name, pt, params, size);
}

int rcua_get_sdp_audio_fmtp(CRtspClient *c, int *pt, char *params, int size)
{
    return fmtp_of(c->track[RCUA_AUDIO].lines, "MPEG4-GENERIC", pt, params, size);
}

// Value of "name" (with its '=') in fmtp parameters, up to a blank or ';'.
// 1 when present and shorter than size.
static int param_of(const char *params, const char *name, char *out, int size)
{
    out[0] = '\0';
    const char *p = params;
    size_t nl = strlen(name);
    for (;;) {
        p = strcasestr(p, name);
        if (!p)
            return 0;
        // A hit counts only at the start of a parameter. Looking for "config=" in
        // "x-config=1;config=1210", the first hit follows a '-' and is passed over, the second
        // follows ';' and yields "1210". Moving p on by the name's length makes sure the loop
        // ends.
        if (p == params || p[-1] == ';' || p[-1] == ' ')
            break;
        p += nl;
    }
    p += nl;
    size_t n = strcspn(p, " ;\r\n");
    if ((int)n >= size)
        return 0;
    str_copy_n(out, (size_t)size, p, n);
    return 1;
}

int rcua_get_h264_sprop(CRtspClient *c, int *pt, char *out, int size)
{
    char params[1024];
    if (!rcua_get_sdp_fmtp(c, "H264/90000", pt, params, sizeof(params)))
        return 0;
    return param_of(params, "sprop-parameter-sets=", out, size < 1000 ? size : 1000) && out[0];
}

int rcua_get_h265_sprop(CRtspClient *c, int *pt, int *don, char *vps, int vsize, char *sps, int ssize, char *pps,
                        int psize)
{
    char params[1024], v[32];
    if (!rcua_get_sdp_fmtp(c, "H265/90000", pt, params, sizeof(params)))
        return 0;
    // don is written only once an H265 rtpmap was found, so a caller that reads it must preset it.
    if (don)
        *don = param_of(params, "sprop-depack-buf-nalus=", v, sizeof(v)) && atoi(v) > 0;
    // A set missing from the SDP is no error and leaves its buffer untouched, so callers pass
    // empty strings and test them afterwards. The result is 0 when a set is named but cannot be
    // extracted, for instance because it is too long for its buffer.
    int ok = 1;
    if (strcasestr(params, "sprop-vps=") && !param_of(params, "sprop-vps=", vps, vsize))
        ok = 0;
    if (strcasestr(params, "sprop-sps=") && !param_of(params, "sprop-sps=", sps, ssize))
        ok = 0;
    if (strcasestr(params, "sprop-pps=") && !param_of(params, "sprop-pps=", pps, psize))
        ok = 0;
    return ok;
}

int rcua_get_aac_fmtp(CRtspClient *c, int *pt, int *sizelength, int *indexlength, int *indexdeltalength,
                      char *config, int size)
{
    char params[1024], v[32];
    if (!rcua_get_sdp_audio_fmtp(c, pt, params, sizeof(params)))
        return 0;
    // The cap of 128 leaves at most 127 digits, which rcua_hex_to_bytes turns into 64 bytes,
    // exactly the size of aac_config. The three lengths below are written only when present, so
    // the caller's defaults stand otherwise.
    if (strcasestr(params, "config=") && !param_of(params, "config=", config, size < 128 ? size : 128))
        return 0;
    if (param_of(params, "sizelength=", v, sizeof(v)))
        *sizelength = atoi(v);
    if (param_of(params, "indexlength=", v, sizeof(v)))
        *indexlength = atoi(v);
    if (param_of(params, "indexdeltalength=", v, sizeof(v)))
        *indexdeltalength = atoi(v);
    return 1;
}

int rcua_hex_to_bytes(const char *hex, uint8_t *out, int size)
{
    int n = 0;
    for (int i = 0; hex[i]; i += 2) {
        if (n >= size)
            return -1;
        int hi = isxdigit((unsigned char)hex[i]) ? (isdigit((unsigned char)hex[i]) ? hex[i] - '0' : (tolower(hex[i]) - 'a' + 10)) : -1;
        if (hi < 0)
            return -1;
        // A lone last digit counts as the high half of a byte: "121" becomes 0x12 0x10. The loop
        // must break after it, because stepping by two would jump over the terminator.
        int lo = 0;
        if (hex[i + 1]) {
            lo = isxdigit((unsigned char)hex[i + 1])
                     ? (isdigit((unsigned char)hex[i + 1]) ? hex[i + 1] - '0' : (tolower(hex[i + 1]) - 'a' + 10))
                     : -1;
            if (lo < 0)
                return -1;
        }
        out[n++] = (uint8_t)(hi << 4 | lo);
        if (!hex[i + 1])
            break;
    }
    return n;
}

void CRtspClient::rtsp_get_mp4_config()
{
    char params[1024], hex[1000];
    if (!rcua_get_sdp_fmtp(this, "MP4V-ES/90000", nullptr, params, sizeof(params)) ||
        !param_of(params, "config=", hex, sizeof(hex)))
        return;
    uint8_t bytes[500];
    int n = rcua_hex_to_bytes(hex, bytes, sizeof(bytes));
    // The decoded configuration goes to the front of the video buffer, with its length in vinfo.
    // Nothing is stored when the text is invalid or the buffer is too small for it.
    if (n <= 0 || vbuf.size() < (size_t)n)
        return;
    memcpy(vbuf.data(), bytes, (size_t)n);
    vinfo.mpeg4.config_len = (uint32_t)n;
}

void CRtspClient::rtsp_get_aac_config()
{
    // The presets 13, 3 and 3 are the lengths of the AAC-hbr mode of RFC 3640 and apply when the
    // SDP leaves them out. A missing or invalid config ends as aac_config_len 0, which
    // get_aac_config reports as none.
    int pt = 0, sl = 13, il = 3, idl = 3;
    char hex[128] = "";
    if (!rcua_get_aac_fmtp(this, &pt, &sl, &il, &idl, hex, sizeof(hex)))
        return;
    ainfo.aac.sizelength = (uint32_t)sl;
    ainfo.aac.indexlength = (uint32_t)il;
    ainfo.aac.indexdeltalength = (uint32_t)idl;
    int n = rcua_hex_to_bytes(hex, aac_config, sizeof(aac_config));
    aac_config_len = n > 0 ? n : 0;
}

// ---- parameter sets ---------------------------------------------------------------------

// Decodes one base64 parameter set behind a 4-byte start code; its length
// with the start code, 0 when it does not decode into 1..max bytes.
static int decode_param_set(const char *b64, uint8_t *out, int max)
{
    // out must have room for max + 4 bytes, since max limits only the decoded part. A set of 10
    // bytes returns 14.
    out[0] = out[1] = out[2] = 0;
    out[3] = 1;
    int n = base64_decode(b64, (int)strlen(b64), out + 4, max);
    return n >= 1 ? n + 4 : 0;
}

// Both parameter sets go out as one frame, so that no frame of the receive
// thread comes between them.
int CRtspClient::rtsp_send_h264_params()
{
    char sprop[1000];
    int pt;
    if (!rcua_get_h264_sprop(this, &pt, sprop, sizeof(sprop)))
        return 0;
    char *comma = strchr(sprop, ',');
    if (comma)
        *comma = '\0';
    uint8_t frame[2000];
    // sprop holds the sets separated by a comma. Each may take 996 bytes plus the start code, so
    // two fill the 2000-byte frame at most. Nothing is delivered when the first does not decode;
    // when only the second fails, the first goes out alone.
    int la = decode_param_set(sprop, frame, 996);
    if (!la)
        return 0;
    int lb = comma ? decode_param_set(comma + 1, frame + la, 996) : 0;
    deliver_video(frame, la + lb, PULL_TIME{});
    return 1;
}

int CRtspClient::rtsp_send_h265_params()
{
    char v[3][511] = {"", "", ""};
    int pt, don = 0;
    rcua_get_h265_sprop(this, &pt, &don, v[0], sizeof(v[0]), v[1], sizeof(v[1]), v[2], sizeof(v[2]));
    vinfo.h265.don = (uint32_t)don;
    uint8_t frame[3 * 1024];
    int len = 0;
    // The sets are joined in the order VPS, SPS, PPS, because each refers to the one before. For
    // that reason a set that does not decode also stops those behind it, while an absent one is
    // just skipped. Each takes up to 1020 + 4 bytes, a third of frame.
    for (auto &text : v) {
        if (!text[0])
            continue;
        int n = decode_param_set(text, frame + len, 1020);
        if (!n)
            break;
        len += n;
    }
    if (len > 0)
        deliver_video(frame, len, PULL_TIME{});
    return 1;
}

void CRtspClient::send_param_sets()
{
    if (video_codec == VIDEO_CODEC_H264)
        rtsp_send_h264_params();
    else if (video_codec == VIDEO_CODEC_H265)
        rtsp_send_h265_params();
}

static void put_param(const uint8_t *src, int n, uint8_t *out, int *len)
{
    // A caller that does not want a set passes null for it. The size of out is not known here:
    // sets from the SDP reach 1000 bytes, start code included, so buffers must hold at least that.
    if (out && len) {
        memcpy(out, src, (size_t)n);
        *len = n;
    }
}

int CRtspClient::rtsp_get_h264_params(uint8_t *sps, int *sps_len, uint8_t *pps, int *pps_len)
{
    char sprop[1000];
    int pt;
    if (rcua_get_h264_sprop(this, &pt, sprop, sizeof(sprop))) {
        char *comma = strchr(sprop, ',');
        if (comma)
            *comma = '\0';
        const char *parts[2] = {sprop, comma ? comma + 1 : nullptr};
        int first = 0;
        for (int k = 0; k < 2 && parts[k]; k++) {
            uint8_t nal[1000];
            int n = decode_param_set(parts[k], nal, 996);
            if (k == 0)
                first = n;
            if (!n)
                continue;
            // The sets are told apart by NAL unit type, not by position. The type is in the low
            // five bits of the byte after the start code: 0x67 gives 7, an SPS, and 0x68 gives 8,
            // a PPS.
            int type = nal[4] & 0x1F;
            if (type == 7)
                put_param(nal, n, sps, sps_len);
            else if (type == 8)
                put_param(nal, n, pps, pps_len);
        }
        // Only the decoding of the first part decides the result, so 1 does not promise both sets.
        // get_h264_params therefore starts its lengths at 0 and checks them as well.
        return first ? 1 : 0;
    }
    // Without usable sets in the SDP, those held in vinfo are given, and the result is 1 only when
    // both are there.
    const RTP_PARAM_SET &s = vinfo.h264.sps, &p = vinfo.h264.pps;
    if (s.len)
        put_param(s.data, (int)s.len, sps, sps_len);
    if (p.len)
        put_param(p.data, (int)p.len, pps, pps_len);
    return s.len && p.len;
}

int CRtspClient::rtsp_get_h265_params(uint8_t *sps, int *sps_len, uint8_t *pps, int *pps_len, uint8_t *vps,
                                      int *vps_len)
{
    char v[3][511] = {"", "", ""};
    int pt, don;
    char params[1024];
    if (rcua_get_sdp_fmtp(this, "H265/90000", &pt, params, sizeof(params))) {
        rcua_get_h265_sprop(this, &pt, &don, v[0], sizeof(v[0]), v[1], sizeof(v[1]), v[2], sizeof(v[2]));
        uint8_t *outs[3] = {vps, sps, pps};
        int *lens[3] = {vps_len, sps_len, pps_len};
        for (int k = 0; k < 3; k++) {
            // A set the SDP does not carry leaves its length untouched and the result at 1.
            // get_h265_params relies on lengths preset to 0 to notice this.
            if (!v[k][0])
                continue;
            uint8_t nal[1000];
            int n = decode_param_set(v[k], nal, 996);
            if (!n)
                return 0;
            put_param(nal, n, outs[k], lens[k]);
        }
        return 1;
    }
    const auto &h = vinfo.h265;
    if (h.vps.len)
        put_param(h.vps.data, (int)h.vps.len, vps, vps_len);
    if (h.sps.len)
        put_param(h.sps.data, (int)h.sps.len, sps, sps_len);
    if (h.pps.len)
        put_param(h.pps.data, (int)h.pps.len, pps, pps_len);
    return h.vps.len && h.sps.len && h.pps.len;
}

// ---- the contract's readers ---------------------------------------------------------------

static bool to_set(const uint8_t *data, int len, PULL_PARAM_SET *out)
{
    // A null out means that the caller has no interest in this set, which counts as success.
    if (!out)
        return true;
    if (len <= 0 || len > PULL_PARAM_SET_MAX)
        return false;
    memcpy(out->data, data, (size_t)len);
    out->len = len;
    return true;
}

bool CRtspClient::get_h264_params(PULL_PARAM_SET *sps, PULL_PARAM_SET *pps)
{
    uint8_t s[1000], p[1000];
    int sl = 0, pl = 0;
    if (!rtsp_get_h264_params(s, &sl, p, &pl) || !sl || !pl)
        return false;
    // The first set may already be copied when the second is refused, so after false the outputs
    // must not be used.
    return to_set(s, sl, sps) && to_set(p, pl, pps);
}

bool CRtspClient::get_h265_params(PULL_PARAM_SET *vps, PULL_PARAM_SET *sps, PULL_PARAM_SET *pps)
{
    uint8_t s[1000], p[1000], v[1000];
    int sl = 0, pl = 0, vl = 0;
    if (!rtsp_get_h265_params(s, &sl, p, &pl, v, &vl) || !sl || !pl || !vl)
        return false;
    return to_set(v, vl, vps) && to_set(s, sl, sps) && to_set(p, pl, pps);
}

int CRtspClient::get_aac_config(uint8_t *buf, int cap)
{
    // A buffer that is too small gets nothing, not a shortened configuration, and the caller sees
    // the same 0 as for a stream without one.
    if (aac_config_len <= 0 || aac_config_len > cap)
        return 0;
    memcpy(buf, aac_config, (size_t)aac_config_len);
    return aac_config_len;
}

int CRtspClient::get_mp4_fmtp(char *buf, int cap)
{
    int pt;
    // cap must be at least 1, since the text is terminated even when nothing is found. An MP4V-ES
    // stream without an fmtp line also returns 0, as the length of an empty text.
    if (!rcua_get_sdp_fmtp(this, "MP4V-ES/90000", &pt, buf, cap))
        return 0;
    return (int)strlen(buf);
}
