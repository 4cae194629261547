// SETUP: one track bound to a transport (interleaved, UDP to the client, or
// a multicast group) and the sockets the server sends it from. Runs on the
// task thread.

#include "streaming/rtsp/rtsp_setup.h"

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "streaming/rtsp/rtp_session.h"
#include "streaming/rtsp/rtsp_mcast.h"
#include "streaming/rtsp/rtsp_msg.h"
#include "streaming/rtsp/rtsp_relay.h"
#include "streaming/rtsp/rtsp_reply.h"
#include "streaming/rtsp/rtsp_session.h"

// ---- Transport ---------------------------------------------------------------------------

// The number before the first '-' of text (or the whole text), when it is
// digits only and at most max.
static int leading_number(const char *text, long max, long *out)
{
    char *end = nullptr;
    if (*text < '0' || *text > '9')
        return 0;
    errno = 0;
    long n = strtol(text, &end, 10);
    if (errno || n > max || (*end != '-' && *end != '\0'))
        return 0;
    *out = n;
    return 1;
}

int rtsp_parse_transport(RSUA *p_rua, char *transport, int track)
{
    RSUA_TRACK *t = &p_rua->track[track];
    char *semi = strchr(transport, ';');
    if (!semi)
        return 0;
    *semi = '\0';
    if (strcasecmp(transport, "RTP/AVP") == 0 || strcasecmp(transport, "RTP/AVP/UDP") == 0)
        p_rua->flags &= ~RSUA_F_INTERLEAVED;
    else if (strcasecmp(transport, "RTP/AVP/TCP") == 0)
        p_rua->flags |= RSUA_F_INTERLEAVED;

    // Delivery word; real clients leave it out before interleaved=, and
    // end the value right after it ("RTP/AVP/UDP;multicast").
    char *param = semi + 1;
    char *rest = strchr(param, ';');
    if (rest)
        *rest++ = '\0';
    bool multicast = false;
    if (strcasecmp(param, "unicast") == 0) {
        p_rua->flags |= RSUA_F_UNICAST;
    } else if (strcasecmp(param, "multicast") == 0) {
        p_rua->flags &= ~RSUA_F_UNICAST;
        multicast = true;
    } else if ((p_rua->flags & RSUA_F_INTERLEAVED) && strncasecmp(param, "interleaved=", 12) == 0) {
        p_rua->flags |= RSUA_F_UNICAST;
        if (rest)
            rest[-1] = ';';
        rest = param;
    } else {
        return 0;
    }
    if (p_rua->flags & RSUA_F_INTERLEAVED) {
        long ch;
        if (!rest || strncasecmp(rest, "interleaved=", 12) != 0)
            return 0;
        char *v = rest + 12;
        if (!strchr(v, '-') || !leading_number(v, 255, &ch))
            return 0;
        // Only the first number counts: RTCP always goes on the next channel.
        t->rtp.interleaved = (uint16_t)ch;
        return 1;
    }
    char value[32];
    long port;
    const int rlen = rest ? (int)strlen(rest) : 0;
    if (!multicast) {
        if (!rest || !str_get_param_value(rest, rlen, "client_port", value, sizeof(value)) ||
            !leading_number(value, 65534, &port))
            return 0;
        t->client_port = (uint16_t)port;
        return 1;
    }
    if (rest && str_get_param_value(rest, rlen, "port", value, sizeof(value))) {
        if (!leading_number(value, 65534, &port))
            return 0;
        t->client_port = (uint16_t)port;
    }
    return 1;
}

// ---- SETUP ------------------------------------------------------------------------------

RTSP_MSG *rsua_build_setup_response(RSUA *p_rua, int track)
{
    RSUA_TRACK *t = &p_rua->track[track];
    RTSP_MSG *tx = rsua_build_head(p_rua, "200 OK");
    if (!tx) {
        log_fn(LOG_LVL_ERROR, FIXED_RTSP_MSG_BUF_NULL);
        return nullptr;
    }
    if (!p_rua->sid[0])
        rsua_new_sid(p_rua);
    rtsp_add_tx_msg_line(tx, "Session", "%s", p_rua->sid);
    if (p_rua->flags & RSUA_F_INTERLEAVED) {
        rtsp_add_tx_msg_line(tx, "Transport", "RTP/AVP/TCP;unicast;interleaved=%u-%u", t->rtp.interleaved,
                             t->rtp.interleaved + 1u);
    } else if (!(p_rua->flags & RSUA_F_UNICAST)) {
        char source[INET6_ADDRSTRLEN + 64];
        rsua_local_host(p_rua, (!p_rua->v4_peer && p_rua->v6_peer) ? 6 : 4, source, sizeof(source));
        rtsp_add_tx_msg_line(tx, "Transport", "RTP/AVP;multicast;destination=%s;source=%s;port=%u-%u;ttl=%d",
                             t->mc_group, source, t->client_port, t->client_port + 1u, RTSP_MC_TTL);
    } else {
        rtsp_add_tx_msg_line(tx, "Transport", "RTP/AVP/UDP;unicast;client_port=%u-%u;server_port=%u-%u",
                             t->client_port, t->client_port + 1u, t->server_port, t->server_port + 1u);
    }
    return tx;
}

static void track_close_sockets(RSUA_TRACK *t)
{
    if (t->rtp_fd >= 0)
        close(t->rtp_fd);
    if (t->rtcp_fd >= 0)
        close(t->rtcp_fd);
    t->rtp_fd = t->rtcp_fd = -1;
}

static int rsua_setup_reply(RSUA *p_rua, int track)
{
    RTSP_MSG *tx = rsua_build_setup_response(p_rua, track);
    if (!tx)
        return 0;
    rsua_send_rtsp_msg(p_rua, tx);
    rtsp_free_msg(tx);
    p_rua->state = RSUA_STATE_SETUP;
    return 1;
}

// Group sockets of a multicast track. A source may move its group to the
// port its client asks for; a member's port and group are its source's,
// since that is where the packets go. 1, or 0 for "461".
static int rtsp_setup_mc(RSUA *p_rua, int track, const sockaddr *local)
{
    RSUA_TRACK *t = &p_rua->track[track];
    if (!t->mc_group[0]) {
        log_fn(LOG_LVL_WARN, "multicast was not prepared at DESCRIBE\r\n");
        return 0;
    }
    if (p_rua->flags & RSUA_F_MC_MEMBER)
        rmc_refresh_member(p_rua);
    else if (t->client_port && t->client_port != t->server_port)
        t->server_port = t->client_port;
    t->client_port = t->server_port;
    track_close_sockets(t);
    t->rtp_fd = rsua_init_mc_connection(local, t->server_port, t->mc_group);
    if (t->rtp_fd >= 0)
        t->rtcp_fd = rsua_init_mc_connection(local, t->server_port + 1, t->mc_group);
    if (t->rtp_fd < 0 || t->rtcp_fd < 0) {
        track_close_sockets(t);
        return 0;
    }
    return 1;
}

// 1 when a SETUP URL names the track of a control. Clients make the URL
// from the Content-Base in different ways: appended ("base/realvideo",
// also behind a query: ".../replay/?q=1/realvideo"), resolved by RFC 3986
// (".../replay/realvideo", or "rtsp://h/realvideo" against a base without
// the final '/'), or with the request's query moved behind the control
// (".../replay/realvideo?q=1"). Each ends in the control as its last
// segment; an absolute control (from an announced SDP) is named by its own
// last segment.
int rtsp_setup_url_names(const char *url, const char *control)
{
    if (!control[0])
        return 0;
    if (strcmp(url, control) == 0)
        return 1;
    const char *slash = strrchr(control, '/');
    const char *name = slash ? slash + 1 : control;
    const size_t n = strlen(name);
    if (!n)
        return 0;
    // The text after the last '/', up to a query.
    slash = strrchr(url, '/');
    const char *tail = slash ? slash + 1 : url;
    if (strncmp(tail, name, n) == 0 && (tail[n] == '\0' || tail[n] == '?'))
        return 1;
    // The last segment of the path, the query cut off.
    const char *end = url + strcspn(url, "?");
    const char *seg = end;
    while (seg > url && seg[-1] != '/')
        seg--;
    return (size_t)(end - seg) == n && strncmp(seg, name, n) == 0;
}

int rtsp_setup_req(RSUA *p_rua, RTSP_MSG *rx)
{
    int track = -1;
    for (int i = 0; i < RSUA_TRACK_NUM && track < 0; i++)
        if (rtsp_setup_url_names(p_rua->url, p_rua->track[i].control))
            track = i;
    if (track < 0) {
        char shown[600];
        log_fn_limited(LOG_LVL_WARN, "no track for %s\r\n", rtsp_log_url(p_rua->url, shown, sizeof(shown)));
        rsua_reply(p_rua, "404 Not Found");
        return 1;
    }
    // Transport is mandatory (400 without it); one we cannot serve is 461.
    if (!rtsp_find_headline(rx, "Transport")) {
        log_fn_limited(LOG_LVL_WARN, "no Transport\r\n");
        rsua_reply(p_rua, "400 Bad Request");
        return 1;
    }
    RSUA_TRACK *t = &p_rua->track[track];
    // A Transport refused leaves the session as it was.
    const uint32_t carrier = p_rua->flags.load() & (RSUA_F_INTERLEAVED | RSUA_F_UNICAST);
    const uint16_t port = t->client_port, channel = t->rtp.interleaved;
    // A multicast Transport may leave its port out: 0 says it did.
    t->client_port = 0;
    char transport[256];
    if (!rtsp_get_headline_string(rx, "Transport", transport, sizeof(transport)) ||
        !rtsp_parse_transport(p_rua, transport, track)) {
        log_fn_limited(LOG_LVL_WARN, "bad Transport\r\n");
        p_rua->flags.fetch_and(~(uint32_t)(RSUA_F_INTERLEAVED | RSUA_F_UNICAST));
        p_rua->flags.fetch_or(carrier);
        t->client_port = port;
        t->rtp.interleaved = channel;
        rsua_reply(p_rua, "461 Unsupported Transport");
        return 1;
    }
    t->setup = 1;
    str_copy(t->setup_url, p_rua->url);
    // Whether a replay source may play is decided at PLAY (rtsp_play_req):
    // ONVIF-mode clients may send no Require with their SETUP.
    if (rtsp_match_headline(rx, "Require", "onvif-replay"))
        p_rua->flags |= RSUA_F_REPLAY;
    else
        p_rua->flags &= ~RSUA_F_REPLAY;

    if (!(p_rua->flags & RSUA_F_INTERLEAVED)) {
        const RTSP_LISTENER *lis = rsua_listener(p_rua);
        int family = p_rua->v4_peer ? 4 : p_rua->v6_peer ? 6 : 0;
        if (!lis || !family)
            return 0;
        const sockaddr *local = family == 6 ? reinterpret_cast<const sockaddr *>(&lis->addr6)
                                            : reinterpret_cast<const sockaddr *>(&lis->addr4);
        if (!(p_rua->flags & RSUA_F_UNICAST))
            return rtsp_setup_mc(p_rua, track, local) ? rsua_setup_reply(p_rua, track)
                                                       : rsua_reply(p_rua, "461 Unsupported Transport");
        track_close_sockets(t);
        int port = g_rtsp_cfg.udp_base_port + 8 * (int)rtsp_get_rua_index(p_rua) + 2 * track;
        t->server_port = (uint16_t)port;
        t->rtp_fd = rsua_init_udp_connection(local, port);
        if (t->rtp_fd >= 0)
            t->rtcp_fd = rsua_init_udp_connection(local, port + 1);
        if (t->rtp_fd < 0 || t->rtcp_fd < 0) {
            track_close_sockets(t);
            return rsua_reply(p_rua, "461 Unsupported Transport");
        }
    }
    return rsua_setup_reply(p_rua, track);
}
