// ANNOUNCE and RECORD: a publisher pushes a stream into a pusher of its
// path, which other sessions then play. ANNOUNCE reads the publisher's SDP
// (tracks, codecs, parameter sets, AAC sizes, MPEG-4 configuration, keys)
// and binds the session to the pusher; RECORD starts the input (over UDP
// the pusher reads the session's RTP sockets; interleaved packets come
// through rtsp_interleaved_rx). Runs on the task thread.
//
// A path that is not a configured pusher is a new stream: publishing it
// needs the RTSP account even when playing needs none, and it may not take
// over a device, the replay or a media file (rtsp_media_init refuses those).

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "streaming/rtsp/media_pusher_list.h"
#include "streaming/rtsp/rtsp_media.h"
#include "streaming/rtsp/rtsp_msg.h"
#include "streaming/rtsp/rtsp_notify.h"
#include "streaming/rtsp/rtsp_relay.h"
#include "streaming/rtsp/rtsp_reply.h"
#include "streaming/rtsp/rtsp_req.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/rtsp_srtp.h"

// ---- SDP readers ----------------------------------------------------------------------------

// An "a=rtpmap:" line: payload type and encoding text ("NAME/rate/ch", up
// to one of " \t\r\n,:{}()"). 0 when the line is no rtpmap or malformed.
static int line_rtpmap(const char *line, int *pt, char *enc, int size)
{
    if (strncasecmp(line, "a=rtpmap:", 9) != 0)
        return 0;
    const char *p = line + 9;
    if (!isdigit((unsigned char)*p))
        return 0;
    char *end;
    long v = strtol(p, &end, 10);
    if (end - p > 15 || v > 127)
        return 0;
    *pt = (int)v;
    while (*end == ' ' || *end == '\t')
        end++;
    size_t n = strcspn(end, " \t\r\n,:{}()");
    if (n == 0 || (int)n >= size)
        return 0;
    memcpy(enc, end, n);
    enc[n] = '\0';
    return 1;
}

// The first rtpmap line of a track counts.
static int track_rtpmap(const RSUA_TRACK *t, int *pt, char *enc, int size)
{
    for (const auto &line : t->sdp)
        if (strncasecmp(line, "a=rtpmap:", 9) == 0)
            return line_rtpmap(line, pt, enc, size);
    return 0;
}

// The static payload types of RFC 3551 that a track may name without an
// rtpmap line, with the clock rate and channels they fix (0: not given).
static const struct {
    int pt;
    const char *name;
    int clock;
    int channels;
} k_static_pt[] = {
    {0, "PCMU", 8000, 1}, {8, "PCMA", 8000, 1},   {9, "G722", 8000, 1},   {14, "MPA", 90000, 0},
    {26, "JPEG", 90000, 0}, {32, "MPV", 90000, 0}, {33, "MP2T", 90000, 0},
};

// The RTP clock of a track: its rtpmap's rate, else its static payload
// type's; 0 when neither says.
static int track_clock(const RSUA_TRACK *t)
{
    int pt;
    char enc[64];
    if (track_rtpmap(t, &pt, enc, sizeof(enc))) {
        const char *slash = strchr(enc, '/');
        return slash ? atoi(slash + 1) : 0;
    }
    for (const auto &s : k_static_pt)
        if (t->pt_count > 0 && t->pt[0] == s.pt)
            return s.clock;
    return 0;
}

int rtsp_get_announce_video_codec(RSUA *p_rua)
{
    RSUA_TRACK *t = &p_rua->track[RSUA_TRACK_VIDEO];
    if (t->pt_count <= 0)
        return 0;
    VIDEO_RULE &v = p_rua->media.video;
    if (t->pt[0] == 26)
        v.codec = VIDEO_CODEC_JPEG;
    int pt;
    char enc[64];
    if (!track_rtpmap(t, &pt, enc, sizeof(enc)))
        return t->pt[0] == 26;
    static const struct {
        const char *name;
        uint32_t codec;
    } k_names[] = {{"H264/90000", VIDEO_CODEC_H264},
                   {"JPEG/90000", VIDEO_CODEC_JPEG},
                   {"MP4V-ES/90000", VIDEO_CODEC_MP4},
                   {"H265/90000", VIDEO_CODEC_H265}};
    for (const auto &n : k_names)
        if (strcasecmp(enc, n.name) == 0)
            v.codec = n.codec;
    return 1;
}

int rtsp_get_announce_audio_codec(RSUA *p_rua, AUDIO_RULE *a)
{
    RSUA_TRACK *t = &p_rua->track[RSUA_TRACK_AUDIO];
    if (t->pt_count <= 0)
        return 0;
    if (t->pt[0] == 0)
        a->codec = AUDIO_CODEC_G711U;
    else if (t->pt[0] == 8)
        a->codec = AUDIO_CODEC_G711A;
    else if (t->pt[0] == 9)
        a->codec = AUDIO_CODEC_G722;
    int pt;
    char enc[64];
    if (track_rtpmap(t, &pt, enc, sizeof(enc))) {
        for (char *c = enc; *c; c++)
            *c = (char)toupper((unsigned char)*c);
        if (strstr(enc, "G726")) {
            a->codec = AUDIO_CODEC_G726;
            const char *dash = strstr(enc, "G726-");
            int bits = dash ? atoi(dash + 5) / 8 : 0;
            a->g726_bits = bits > 0 ? bits : 2;
        } else if (strstr(enc, "G722")) {
            a->codec = AUDIO_CODEC_G722;
        } else if (strstr(enc, "PCMU")) {
            a->codec = AUDIO_CODEC_G711U;
        } else if (strstr(enc, "PCMA")) {
            a->codec = AUDIO_CODEC_G711A;
        } else if (strstr(enc, "MPEG4-GENERIC")) {
            a->codec = AUDIO_CODEC_AAC;
        } else if (strstr(enc, "OPUS")) {
            a->codec = AUDIO_CODEC_OPUS;
        }
        const char *slash = strchr(enc, '/');
        if (slash) {
            a->samplerate = atoi(slash + 1);
            const char *slash2 = strchr(slash + 1, '/');
            a->channels = slash2 ? atoi(slash2 + 1) : 1;
        }
    } else {
        // No rtpmap (ffmpeg's way with G.711): the static type says it all.
        for (const auto &st : k_static_pt) {
            if (st.pt != t->pt[0])
                continue;
            a->samplerate = st.clock;
            a->channels = st.channels;
        }
    }
    if (a->codec == AUDIO_CODEC_G722) {
        a->samplerate = 16000;
        a->channels = 1;
    }
    if (a->channels <= 0)
        a->channels = 1;
    return a->codec != AUDIO_CODEC_NONE;
}

// The parameters of the track's a=fmtp line for the rtpmap whose encoding
// begins with name; 0 when there is no such rtpmap (1 with an empty text
// when it has no fmtp line).
static int track_fmtp(const RSUA_TRACK *t, const char *name, char *out, int size)
{
    out[0] = '\0';
    int pt = -1;
    for (const auto &line : t->sdp) {
        int p;
        char enc[64];
        if (line_rtpmap(line, &p, enc, sizeof(enc)) && strncasecmp(enc, name, strlen(name)) == 0) {
            pt = p;
            break;
        }
    }
    if (pt < 1)
        return 0;
    char prefix[32];
    int plen = snprintf(prefix, sizeof(prefix), "a=fmtp:%d", pt);
    for (const auto &line : t->sdp) {
        if (strncmp(line, prefix, (size_t)plen) != 0 || (line[plen] != ' ' && line[plen] != '\t'))
            continue;
        const char *v = line + plen;
        while (*v == ' ' || *v == '\t')
            v++;
        str_copy(out, (size_t)size, v);
        break;
    }
    return 1;
}

int rtsp_get_sdp_fmtp(RSUA *p_rua, const char *name, char *out)
{
    return track_fmtp(&p_rua->track[RSUA_TRACK_VIDEO], name, out, 1024);
}

int rtsp_get_mpeg4_generic_fmtp(RSUA *p_rua, char *out)
{
    return track_fmtp(&p_rua->track[RSUA_TRACK_AUDIO], "MPEG4-GENERIC", out, 1024);
}

// A decimal parameter name= of an fmtp text; keeps *value when absent.
static void fmtp_int(const char *fmtp, const char *name, int *value)
{
    size_t n = strlen(name);
    for (const char *p = fmtp; (p = strcasestr(p, name)) != nullptr; p += n) {
        if (p != fmtp && p[-1] != ';' && p[-1] != ' ')
            continue;
        *value = atoi(p + n);
        return;
    }
}

static void announce_aac(RELAY_ANNOUNCE *a)
{
    a->aac_sizelength = 13;
    a->aac_indexlength = 3;
    a->aac_indexdeltalength = 3;
    fmtp_int(a->audio_fmtp, "sizelength=", &a->aac_sizelength);
    fmtp_int(a->audio_fmtp, "indexlength=", &a->aac_indexlength);
    fmtp_int(a->audio_fmtp, "indexdeltalength=", &a->aac_indexdeltalength);
}

// MPEG-4 "config=" hex digits into bytes; none when a pair does not decode.
static void announce_mp4_config(RELAY_ANNOUNCE *a)
{
    const char *p = strcasestr(a->video_fmtp, "config=");
    if (!p)
        return;
    p += 7;
    size_t n = strcspn(p, " ;");
    if (n >= 999 || n % 2 || n / 2 > sizeof(a->mp4_config))
        return;
    uint8_t out[sizeof(a->mp4_config)];
    for (size_t i = 0; i < n; i += 2) {
        if (!isxdigit((unsigned char)p[i]) || !isxdigit((unsigned char)p[i + 1]))
            return;
        char hex[3] = {p[i], p[i + 1], 0};
        out[i / 2] = (uint8_t)strtoul(hex, nullptr, 16);
    }
    memcpy(a->mp4_config, out, n / 2);
    a->mp4_config_len = (int)(n / 2);
}

// ---- ANNOUNCE and RECORD ----------------------------------------------------------------------------

// True when the session's path is a pusher of rtsp.cfg.
static bool configured_pusher(const RSUA *p_rua)
{
    char path[512];
    if (!rtsp_url_split_path(p_rua->url, path))
        return false;
    const char *key = path[0] == '/' ? path + 1 : path;
    size_t cut = strcspn(key, "?");
    if (key[cut] == '\0')
        cut = strcspn(key, "&");
    std::lock_guard<std::mutex> guard(g_pusher_lock);
    for (const RTSP_PUSHER *n = g_pusher_list.get(); n; n = n->next.get())
        if (n->kind == MEDIA_PUSHER_FROM_CFG && strlen(n->cfg.suffix) == cut && strncmp(n->cfg.suffix, key, cut) == 0)
            return true;
    return false;
}

int rtsp_announce_req(RSUA *p_rua, RTSP_MSG *rx)
{
    const RTSP_RELAY_OPS *ops = rtsp_relay_ops();
    if (!ops)
        return rsua_reply(p_rua, "501 Not Implemented");
    // A new stream path needs the account, also when playing needs none
    // (with accounts required the request was checked already).
    if (!(g_rtsp_cfg.switches & RTSP_CFG_NEED_AUTH) && !configured_pusher(p_rua))
        if (!rsua_build_security_response(p_rua, rx))
            return 1;
    if (p_rua->media.pusher) {
        log_fn(LOG_LVL_WARN, "the session publishes already\r\n");
        return 0;
    }
    str_copy(p_rua->content_base, p_rua->url);
    MEDIA_INFO &m = p_rua->media;
    RSUA_TRACK *vt = &p_rua->track[RSUA_TRACK_VIDEO];
    RSUA_TRACK *at = &p_rua->track[RSUA_TRACK_AUDIO];
    if (rtsp_get_sdp_media_control(rx, vt->control, sizeof(vt->control), "video"))
        m.flags |= MEDIA_F_VIDEO;
    if (rtsp_get_sdp_media_control(rx, at->control, sizeof(at->control), "audio"))
        m.flags |= MEDIA_F_AUDIO;
    m.flags |= MEDIA_F_ANNOUNCED;
    if (!rtsp_media_init(p_rua)) {
        log_fn(LOG_LVL_ERROR, "media init failed\r\n");
        return 0;
    }
    if (!m.pusher)
        return 0;

    RELAY_ANNOUNCE a{};
    uint16_t port;
    rtsp_get_remote_cap(rx, "video", &vt->pt_count, vt->pt, &port);
    rtsp_get_sdp_media_attrs(rx, "video", vt->sdp);
    rtsp_get_remote_cap(rx, "audio", &at->pt_count, at->pt, &port);
    rtsp_get_sdp_media_attrs(rx, "audio", at->sdp);
    if (rtsp_get_announce_video_codec(p_rua)) {
        if (m.video.codec == VIDEO_CODEC_JPEG)
            for (const auto &line : vt->sdp)
                if (strncasecmp(line, "a=x-dimensions:", 15) == 0 &&
                    sscanf(line + 15, "%d,%d", &m.video.width, &m.video.height) == 2)
                    break;
        a.video = m.video;
        a.media |= RTSP_RULE_VIDEO;
    }
    AUDIO_RULE audio{};
    if (rtsp_get_announce_audio_codec(p_rua, &audio)) {
        m.audio = audio;
        a.audio = audio;
        a.media |= RTSP_RULE_AUDIO;
    }
    for (int i = RSUA_TRACK_VIDEO; i < RSUA_TRACK_NUM; i++)
        if (rtsp_get_sdp_crypto(p_rua, i))
            rsua_create_inbound_srtp(p_rua, i);
    if (a.media & RTSP_RULE_AUDIO)
        a.audio_clock = track_clock(at);
    if (a.audio.codec == AUDIO_CODEC_AAC) {
        rtsp_get_mpeg4_generic_fmtp(p_rua, a.audio_fmtp);
        announce_aac(&a);
    }
    static const char *const k_fmtp_names[] = {nullptr, "H264/90000", "MP4V-ES/90000", nullptr, "H265/90000"};
    if (a.video.codec < 5 && k_fmtp_names[a.video.codec]) {
        rtsp_get_sdp_fmtp(p_rua, k_fmtp_names[a.video.codec], a.video_fmtp);
        if (a.video.codec == VIDEO_CODEC_MP4)
            announce_mp4_config(&a);
    }
    if (!ops->pusher_announce(m.pusher, p_rua, &a)) {
        log_fn(LOG_LVL_WARN, "%s is published already\r\n", m.path);
        return 0;
    }
    m.flags |= MEDIA_F_PUBLISHER;
    if (!rtsp_http_notify(p_rua, RTSP_NOTIFY_CONNECT)) {
        rsua_reply(p_rua, "403 Forbidden");
        return 0;
    }
    RTSP_MSG *tx = rsua_build_response(p_rua, "200 OK");
    if (!tx)
        return 0;
    rsua_send_rtsp_msg(p_rua, tx);
    rtsp_free_msg(tx);
    p_rua->state = RSUA_STATE_ANNOUNCED;
    return 1;
}

// RECORD: start publishing an announced stream. A session that has not
// announced has nothing to record and is told so.
int rtsp_record_req(RSUA *p_rua)
{
    if (p_rua->state != RSUA_STATE_RECORDING) {
        if (!(p_rua->media.flags & MEDIA_F_ANNOUNCED) || !p_rua->media.pusher)
            return rsua_reply(p_rua, "455 Method Not Valid in This State") ? 1 : 0;
        if (!rtsp_http_notify(p_rua, RTSP_NOTIFY_PUBLISH)) {
            rsua_reply(p_rua, "403 Forbidden");
            return 0;
        }
        const RTSP_RELAY_OPS *ops = rtsp_relay_ops();
        if (!(p_rua->flags & RSUA_F_INTERLEAVED) && ops &&
            !ops->pusher_start_udp(p_rua->media.pusher, p_rua->track[RSUA_TRACK_VIDEO].rtp_fd,
                                   p_rua->track[RSUA_TRACK_AUDIO].rtp_fd))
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
