// DESCRIBE. A DESCRIBE with "srtp=1" gets fresh keys per track, announced
// in a=crypto lines (rtsp_srtp); with multicast on in rtsp.cfg a session
// that is not unicast becomes the source or a member of its URL's group
// (rtsp_mcast). A session that describes again while playing has its media
// stopped and released first. A DESCRIBE of a relay whose source is still
// connecting, or of a capture making its first picture, is answered once
// the source is known or the picture out (the wait below).

#include "streaming/rtsp/rtsp_describe.h"

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/http.h"
#include "foundation/log.h"
#include "foundation/net_util.h"
#include "foundation/str_util.h"
#include "streaming/rtsp/rtsp_mcast.h"
#include "streaming/rtsp/rtsp_media.h"
#include "streaming/rtsp/rtsp_msg.h"
#include "streaming/rtsp/rtsp_notify.h"
#include "streaming/rtsp/rtsp_relay.h"
#include "streaming/rtsp/rtsp_reply.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/rtsp_srtp.h"

#define RTSP_ONVIF_BACKCHANNEL "www.onvif.org/ver20/backchannel"
#define RTSP_BC_DYN_PT 99

// Control name and interleaved channel preset of each track, by index.
static const struct {
    const char *control;
    uint16_t interleaved;
    const char *media;              // m= media word
} k_tracks[RSUA_TRACK_NUM] = {
    {"realvideo", 2, "video"},
    {"realaudio", 4, "audio"},
    {"metadata", 6, "application"},
    {"audioback", 8, "audio"},
};

// ---- tracks and SDP ------------------------------------------------------------------

// First empty SDP slot of a track, or -1.
static int track_free_slot(RSUA_TRACK *t)
{
    for (int i = 0; i < 8; i++)
        if (!t->sdp[i][0])
            return i;
    return -1;
}

static void track_present(RSUA_TRACK *t, uint8_t pt)
{
    t->pt_count = 1;
    t->pt[0] = pt;
    t->rtp.payload_type = pt;
    t->rtp.timestamp = 0;
    t->rtp.ssrc = rsua_rand32();
    t->rtp.seq = rsua_rand32() & 0xFFFF;
}

static const struct {
    uint32_t codec;
    uint8_t pt;
    const char *name;
} k_video_rtpmap[] = {
    {VIDEO_CODEC_H264, 96, "H264"},
    {VIDEO_CODEC_H265, 96, "H265"},
    {VIDEO_CODEC_MP4, 96, "MP4V-ES"},
    {VIDEO_CODEC_JPEG, 26, "JPEG"},
};

void rsua_add_video_track(RSUA *p_rua)
{
    RSUA_TRACK *t = &p_rua->track[RSUA_TRACK_VIDEO];
    const VIDEO_RULE &v = p_rua->media.video;
    for (const auto &row : k_video_rtpmap) {
        if (row.codec != v.codec)
            continue;
        snprintf(t->sdp[0], sizeof(t->sdp[0]), "a=rtpmap:%u %s/90000", row.pt, row.name);
        rtsp_media_get_video_fmtp(p_rua, row.pt, t->sdp[1]);
        if (v.codec == VIDEO_CODEC_JPEG && (v.width > 2048 || v.height > 2048)) {
            int s = track_free_slot(t);
            if (s >= 0)
                snprintf(t->sdp[s], sizeof(t->sdp[s]), "a=x-dimensions:%d,%d", v.width, v.height);
        }
        track_present(t, row.pt);
        return;
    }
    log_fn(LOG_LVL_WARN, "unknown video codec %u\r\n", v.codec);
}

void rsua_add_audio_track(RSUA *p_rua, int index, const AUDIO_RULE *rule, int dyn_pt, const char *direction)
{
    RSUA_TRACK *t = &p_rua->track[index];
    char *s0 = t->sdp[0];
    const size_t n = sizeof(t->sdp[0]);
    int pt = -1;
    int next = 1;
    switch (rule->codec) {
    case AUDIO_CODEC_G711A:
        pt = 8;
        snprintf(s0, n, "a=rtpmap:%d PCMA/%d/%d", pt, rule->samplerate, rule->channels);
        break;
    case AUDIO_CODEC_G711U:
        pt = 0;
        snprintf(s0, n, "a=rtpmap:%d PCMU/%d/%d", pt, rule->samplerate, rule->channels);
        break;
    case AUDIO_CODEC_G726: {
        pt = dyn_pt;
        int kbit = rule->bitrate ? rule->bitrate / 8 * 8 : 16;
        snprintf(s0, n, "a=rtpmap:%d G726-%d/%d/%d", pt, kbit, rule->samplerate, rule->channels);
        break;
    }
    case AUDIO_CODEC_AAC:
        pt = dyn_pt;
        snprintf(s0, n, "a=rtpmap:%d MPEG4-GENERIC/%d/%d", pt, rule->samplerate, rule->channels);
        rtsp_media_get_audio_fmtp(p_rua, pt, t->sdp[1]);
        if (t->sdp[1][0])
            next = 2;
        break;
    case AUDIO_CODEC_G722:
        pt = 9;
        snprintf(s0, n, "a=rtpmap:%d G722/%d/%d", pt, rule->samplerate, rule->channels);
        break;
    case AUDIO_CODEC_OPUS:
        pt = dyn_pt;
        snprintf(s0, n, "a=rtpmap:%d opus/%d/%d", pt, rule->samplerate, rule->channels);
        break;
    default:
        next = 0;
        break;
    }
    snprintf(t->sdp[next], sizeof(t->sdp[next]), "a=%s", direction);
    if (pt >= 0)
        track_present(t, (uint8_t)pt);
}

static void rsua_add_metadata_track(RSUA *p_rua)
{
    RSUA_TRACK *t = &p_rua->track[RSUA_TRACK_METADATA];
    str_copy(t->control, k_tracks[RSUA_TRACK_METADATA].control);
    t->rtp.interleaved = k_tracks[RSUA_TRACK_METADATA].interleaved;
    str_copy(t->sdp[0], "a=rtpmap:98 vnd.onvif.metadata/90000");
    track_present(t, 98);
}

void rsua_add_backchannel_track(RSUA *p_rua)
{
    RSUA_TRACK *t = &p_rua->track[RSUA_TRACK_BACKCHANNEL];
    str_copy(t->control, k_tracks[RSUA_TRACK_BACKCHANNEL].control);
    t->rtp.interleaved = k_tracks[RSUA_TRACK_BACKCHANNEL].interleaved;

    RTSP_BACKCHANNEL_CFG bc = g_rtsp_cfg.backchannel;
    const char *q = strchr(p_rua->media.path, '?');
    if (!q)
        q = strchr(p_rua->media.path, '&');
    if (q) {
        const int qlen = (int)strlen(q + 1);
        char v[64];
        if (str_get_param_value(q + 1, qlen, "bce", v, sizeof(v))) {
            uint32_t codec = rtsp_url_backchannel_codec(v);
            if (codec)
                bc.codec = codec;
        }
        if (str_get_param_value(q + 1, qlen, "bcsr", v, sizeof(v)))
            bc.samplerate = atoi(v);
        if (str_get_param_value(q + 1, qlen, "bcch", v, sizeof(v)))
            bc.channels = atoi(v);
    }
    if (bc.codec == AUDIO_CODEC_NONE)
        bc.codec = AUDIO_CODEC_G711U;
    if (bc.samplerate <= 0)
        bc.samplerate = 8000;
    if (bc.channels <= 0)
        bc.channels = 1;
    p_rua->media.backchannel = bc;

    AUDIO_RULE rule{};
    rule.codec = bc.codec;
    rule.samplerate = bc.samplerate;
    rule.channels = bc.channels;
    rsua_add_audio_track(p_rua, RSUA_TRACK_BACKCHANNEL, &rule, RTSP_BC_DYN_PT, "sendonly");
}

// Address family of whatever carries the session: 4, 6 or 0.
static int rsua_peer_family(RSUA *p_rua)
{
    const HTTP_CLN *c = p_rua->tunnel_get ? p_rua->tunnel_get : p_rua->ws_cln;
    if (c)
        return c->is_ipv6 ? 6 : 4;
    if (p_rua->v4_peer)
        return 4;
    if (p_rua->v6_peer)
        return 6;
    return 0;
}

int rsua_build_sdp(RSUA *p_rua, RTSP_MSG *tx)
{
    int family = rsua_peer_family(p_rua);
    if (!family || !rsua_listener(p_rua))
        return 0;
    char ip[INET6_ADDRSTRLEN + 64];
    rsua_local_host(p_rua, family, ip, sizeof(ip));
    const char *in = family == 6 ? "IP6" : "IP4";
    rtsp_add_tx_msg_sdp_line(tx, "v", "0");
    rtsp_add_tx_msg_sdp_line(tx, "o", "- 0 0 IN %s %s", in, ip);
    rtsp_add_tx_msg_sdp_line(tx, "c", "IN %s %s", in, ip);
    rtsp_add_tx_msg_sdp_line(tx, "s", "session");
    rtsp_add_tx_msg_sdp_line(tx, "t", "0 0");
    rtsp_add_tx_msg_sdp_line(tx, "a", "control:*");
    if (p_rua->media.flags & MEDIA_F_FILE) {
        if (p_rua->media.duration > 0)
            rtsp_add_tx_msg_sdp_line(tx, "a", "range:npt=0-%0.3f", (double)p_rua->media.duration / 1000.0);
        else
            rtsp_add_tx_msg_sdp_line(tx, "a", "range:npt=0-");
    }
    const bool mc = rsua_is_multicast(p_rua);
    const bool srtp = (p_rua->flags & RSUA_F_SRTP) != 0;
    if (mc)
        rtsp_add_tx_msg_sdp_line(tx, "a", "type:broadcast");
    for (int i = 0; i < RSUA_TRACK_NUM; i++) {
        RSUA_TRACK *t = &p_rua->track[i];
        if (t->pt_count == 0)
            continue;
        char pts[40] = "";
        int len = 0;
        for (int k = 0; k < t->pt_count && k < 8; k++)
            len += snprintf(pts + len, sizeof(pts) - len, k ? " %u" : "%u", t->pt[k]);
        rtsp_add_tx_msg_sdp_line(tx, "m", "%s %u %s %s", k_tracks[i].media, mc ? (unsigned)t->server_port : 0u,
                                 srtp ? "RTP/SAVP" : "RTP/AVP", pts);
        if (mc && family == 6)
            rtsp_add_tx_msg_sdp_line(tx, "c", "IN IP6 %s", t->mc_group);
        else if (mc)
            rtsp_add_tx_msg_sdp_line(tx, "c", "IN IP4 %s/255", t->mc_group);
        for (const auto &line : t->sdp)
            if (line[0])
                rtsp_add_tx_msg_sdp_line(tx, "", "%s", line);
        rtsp_add_tx_msg_sdp_line(tx, "a", "control:%s", t->control);
        char crypto[128];
        if (srtp && rsua_srtp_crypto_attr(t, crypto, sizeof(crypto)))
            rtsp_add_tx_msg_sdp_line(tx, "a", "crypto:%s", crypto);
    }
    return 1;
}

RTSP_MSG *rsua_build_descibe_response(RSUA *p_rua)
{
    RTSP_MSG *tx = rsua_build_response(p_rua, "200 OK");
    if (!tx)
        return nullptr;
    rtsp_add_tx_msg_line(tx, "Content-Base", "%s", p_rua->content_base);
    rtsp_add_tx_msg_line(tx, "Content-type", "%s", "application/sdp");
    if (!rsua_build_sdp(p_rua, tx)) {
        rtsp_free_msg(tx);
        return nullptr;
    }
    rtsp_add_tx_msg_line(tx, "Content-Length", "%d", rtsp_msg_sdp_len(tx));
    return tx;
}

// The Content-Base: the request URL with its path ending in '/', as RTSP
// bases do, so a relative control resolves under it both by RFC 3986
// ("realvideo" against rtsp://h/replay/?q=1 is rtsp://h/replay/realvideo)
// and for clients that append "/" and the control to the base. A query
// stays behind the path.
static void rsua_content_base(RSUA *p_rua)
{
    const char *url = p_rua->url;
    const size_t path = strcspn(url, "?");
    if (path == 0 || url[path - 1] == '/' || strlen(url) + 1 >= sizeof(p_rua->content_base)) {
        str_copy(p_rua->content_base, url);
        return;
    }
    snprintf(p_rua->content_base, sizeof(p_rua->content_base), "%.*s/%s", (int)path, url, url + path);
}

// A session that DESCRIBEs again gets its media afresh: whatever it played
// before is stopped and released first, so no reference is taken twice.
static void rsua_drop_media(RSUA *p_rua)
{
    if (p_rua->send_thread.joinable()) {
        rsua_flags(p_rua).fetch_and(~(uint32_t)RSUA_F_SENDING);
        p_rua->send_thread.join();
    }
    rsua_join_thread(&p_rua->audio_thread);
    if (p_rua->media.flags) {
        rtsp_media_free(p_rua);
        p_rua->media = MEDIA_INFO{};
    }
    for (auto &t : p_rua->track) {
        if (t.rtp_fd >= 0)
            close(t.rtp_fd);
        if (t.rtcp_fd >= 0)
            close(t.rtcp_fd);
        rsua_free_srtp(&t);
        t = RSUA_TRACK{};
    }
}

// Keys for every track with a control name. They go out in the SDP, so
// anyone reading a plain RTSP connection learns them: say so in the log.
static void rsua_describe_srtp(RSUA *p_rua)
{
    for (int i = 0; i < RSUA_TRACK_NUM; i++)
        if (p_rua->track[i].control[0])
            rsua_create_outbound_srtp(p_rua, i);
    const HTTP_CLN *c = p_rua->tunnel_get ? p_rua->tunnel_get : p_rua->ws_cln;
    const bool tls = c ? c->ssl != nullptr : (p_rua->flags & RSUA_F_TLS) != 0;
    if (!tls)
        log_fn(LOG_LVL_WARN, "SRTP keys are sent over plain RTSP (index[%u])\r\n",
               rtsp_get_rua_index(p_rua));
}

// The tracks and the SDP of the session's media, answered 200 with a new
// session id. 1 answered, 0 when the session is to be closed.
static int rtsp_describe_answer(RSUA *p_rua)
{
    rsua_new_sid(p_rua);
    rsua_content_base(p_rua);
    for (int i = RSUA_TRACK_VIDEO; i <= RSUA_TRACK_AUDIO; i++) {
        str_copy(p_rua->track[i].control, k_tracks[i].control);
        p_rua->track[i].rtp.interleaved = k_tracks[i].interleaved;
    }
    if (p_rua->media.flags & MEDIA_F_VIDEO)
        rsua_add_video_track(p_rua);
    if (p_rua->media.flags & MEDIA_F_AUDIO)
        rsua_add_audio_track(p_rua, RSUA_TRACK_AUDIO, &p_rua->media.audio, 97, "recvonly");
    if (g_rtsp_cfg.switches & RTSP_CFG_METADATA) {
        p_rua->media.flags |= MEDIA_F_METADATA;
        rsua_add_metadata_track(p_rua);
    }
    if (p_rua->flags & RSUA_F_BACKCHANNEL)
        rsua_add_backchannel_track(p_rua);
    if (p_rua->flags & RSUA_F_SRTP)
        rsua_describe_srtp(p_rua);
    if (rsua_is_multicast(p_rua))
        rmc_get_idle(p_rua);
    else
        rmc_release(p_rua);
    RTSP_MSG *tx = rsua_build_descibe_response(p_rua);
    if (!tx)
        return 0;
    rsua_send_rtsp_msg(p_rua, tx);
    rtsp_free_msg(tx);
    p_rua->state = RSUA_STATE_DESCRIBED;
    return 1;
}

static void rsua_no_stream(RSUA *p_rua)
{
    char shown[600];
    log_fn_limited(LOG_LVL_WARN, "no stream for %s\r\n", rtsp_log_url(p_rua->url, shown, sizeof(shown)));
    rsua_reply(p_rua, "404 Not Found");
}

// The path is there but its source is not, for now: 503 tells the client
// to come back later, where a 404 would tell it the address is wrong.
static void rsua_refuse_media(RSUA *p_rua, int media)
{
    if (media == RTSP_MEDIA_DOWN)
        rsua_reply(p_rua, "503 Service Unavailable");
    else
        rsua_no_stream(p_rua);
}

// ---- the wait for a relay source or a first picture ----------------------------------
// A DESCRIBE of a relay whose source is still connecting, or of a screen or
// window capture that is making its first picture, is answered later, when
// the source is known, the picture out or the wait ends (rtsp_media_poll),
// from the task thread's polls; meanwhile every other request, of this session
// too, is served. The session keeps what the answer needs (CSeq, URL),
// since the requests served meanwhile overwrite its own.

static void rsua_defer_begin(RSUA *p_rua)
{
    RSUA_DEFER &d = p_rua->defer;
    d.active = 1;
    d.cseq = p_rua->cseq;
    str_copy(d.url, p_rua->url);
    g_rtsp.deferred.fetch_add(1);
    rtsp_wake_timer();
}

void rtsp_describe_cancel(RSUA *p_rua)
{
    if (!p_rua->defer.active)
        return;
    p_rua->defer.active = 0;
    g_rtsp.deferred.fetch_sub(1);
}

// The answer of a waiting DESCRIBE is due: the session is made to look
// as it did when the request came.
static void rsua_defer_end(RSUA *p_rua)
{
    rtsp_describe_cancel(p_rua);
    p_rua->cseq = p_rua->defer.cseq;
    str_copy(p_rua->url, p_rua->defer.url);
}

void rsua_refuse_now(RSUA *p_rua)
{
    if (!p_rua->defer.active) {
        rsua_reply_bare(p_rua, "453 Not Enough Bandwidth");
        return;
    }
    rsua_defer_end(p_rua);
    rsua_reply(p_rua, "453 Not Enough Bandwidth");
}

void rtsp_describe_poll()
{
    if (g_rtsp.deferred.load() <= 0)
        return;
    const uint64_t now = sys_monotonic_ms();
    for (uint32_t i = 0; i < RTSP_POOL_UNITS; i++) {
        RSUA *p = rtsp_get_rua_by_index(i);
        {
            // Only this thread frees units and starts or ends a wait.
            std::lock_guard<std::recursive_mutex> guard(g_rtsp.rx_lock);
            if (!p || !(p->flags & RSUA_F_USED) || !p->defer.active || p->closing)
                continue;
        }
        if (std::atomic_ref<uint64_t>(p->refuse_until_ms).load()) {
            rsua_refuse_now(p);
            rtsp_stop_rua(p);
            continue;
        }
        int r = rtsp_media_poll(p, now);
        if (r == RTSP_MEDIA_WAIT)
            continue;
        rsua_defer_end(p);
        if (r != RTSP_MEDIA_READY)
            rsua_refuse_media(p, r);
        else if (!rtsp_describe_answer(p))
            rtsp_stop_rua(p);
    }
}

int rtsp_describe_req(RSUA *p_rua, RTSP_MSG *rx)
{
    // Accept is optional (RFC 2326 12.1): only a list that leaves SDP out
    // is refused, with 406 as in HTTP.
    if (!rtsp_accepts_sdp(rx)) {
        rsua_reply(p_rua, "406 Not Acceptable");
        return 1;
    }
    const char *q = strchr(p_rua->url, '?');
    if (!q)
        q = strchr(p_rua->url, '&');
    char v[32];
    if (q && str_get_param_value(q + 1, (int)strlen(q + 1), "srtp", v, sizeof(v))) {
        if (atoi(v) & 1)
            p_rua->flags |= RSUA_F_SRTP;
        else
            p_rua->flags &= ~RSUA_F_SRTP;
    }
    if (!rtsp_http_notify(p_rua, RTSP_NOTIFY_CONNECT)) {
        rsua_reply(p_rua, "403 Forbidden");
        return 0;
    }
    // A DESCRIBE that still waits for its source is replaced by this one
    // (its media are let go below).
    rtsp_describe_cancel(p_rua);
    // Stop the threads of the RTCP receiver before the sockets they read go.
    if (p_rua->rtcp_thread.joinable()) {
        rsua_flags(p_rua).fetch_and(~(uint32_t)RSUA_F_RTCP_RX);
        p_rua->rtcp_thread.join();
    }
    MEDIA_KEEP keep;
    rtsp_media_device_keep(p_rua, &keep);
    rsua_drop_media(p_rua);
    if (p_rua->state == RSUA_STATE_PLAYING || p_rua->state == RSUA_STATE_PAUSED)
        rsua_flags(p_rua).fetch_and(~(uint32_t)RSUA_F_PAUSED);
    if (rtsp_match_headline(rx, "Require", RTSP_ONVIF_BACKCHANNEL))
        rsua_flags(p_rua).fetch_or(RSUA_F_BACKCHANNEL);
    else if (!(p_rua->flags & RSUA_F_BC_AUDIO))
        rsua_flags(p_rua).fetch_and(~(uint32_t)RSUA_F_BACKCHANNEL);
    const int media = rtsp_media_init(p_rua);
    rtsp_media_device_let_go(&keep);
    switch (media) {
    case RTSP_MEDIA_READY:
        return rtsp_describe_answer(p_rua);
    case RTSP_MEDIA_WAIT:
        rsua_defer_begin(p_rua);
        return 1;
    default:
        rsua_refuse_media(p_rua, media);
        return 1;
    }
}
