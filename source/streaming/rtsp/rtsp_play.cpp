// PLAY: the play options (Require, Scale, Immediate, Frames, Range), the
// RTP-Info of the answer, and the start of the session's threads: the
// media send thread, the RTCP receiver and the backchannel's. Runs on the
// task thread; once the send thread runs, session flags and track words it
// shares with the media threads are changed atomically.

#include "streaming/rtsp/rtsp_play.h"

#include <strings.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "foundation/net_util.h"
#include "foundation/str_util.h"
#include "foundation/xs_time.h"
#include "streaming/rtp/rtp.h"
#include "streaming/rtsp/rtp_session.h"
#include "streaming/rtsp/rtsp_backchannel.h"
#include "streaming/rtsp/rtsp_mcast.h"
#include "streaming/rtsp/rtsp_media.h"
#include "streaming/rtsp/rtsp_msg.h"
#include "streaming/rtsp/rtsp_notify.h"
#include "streaming/rtsp/rtsp_reply.h"
#include "streaming/rtsp/rtsp_session.h"

// ---- Range ------------------------------------------------------------------------------

// Seconds of npt a client may name: a number that is not finite or lies
// beyond any stream's length (a thousand years) makes the Range one we do
// not understand, instead of a value that overflows the seconds we keep.
static bool npt_in_range(double v)
{
    return std::isfinite(v) && std::fabs(v) < 3.2e10;
}

int rtsp_parse_range(RSUA *p_rua, const char *range)
{
    double a = 0, b = 0;
    int n = 0;
    int64_t start = 0, end = 0;
    if (sscanf(range, " npt = %lf - %lf", &a, &b) == 2) {
        if (!npt_in_range(a) || !npt_in_range(b))
            return 0;
        start = (int64_t)a;
        end = (int64_t)b;
    } else if (sscanf(range, " npt = %lf -", &a) == 1) {
        if (!npt_in_range(a))
            return 0;
        const char *num = strchr(range, '=') + 1;
        while (*num == ' ' || *num == '\t')
            num++;
        if (*num == '-') {
            end = (int64_t)std::fabs(a);
        } else {
            start = (int64_t)a;
        }
    } else if (sscanf(range, " npt = now - %lf", &b) == 1) {
        if (!npt_in_range(b))
            return 0;
        end = (int64_t)b;
    } else if (n = 0, sscanf(range, " npt = now -%n", &n), n > 0) {
    } else {
        const char *c = strcasestr(range, "clock");
        if (!c)
            return 0;
        c += 5;
        while (*c == ' ' || *c == '\t')
            c++;
        if (*c != '=')
            return 0;
        c++;
        while (*c == ' ' || *c == '\t')
            c++;
        char text[128];
        str_copy_n(text, c, strcspn(c, "\r\n"));
        char *dash = strchr(text, '-');
        if (dash)
            *dash++ = '\0';
        if (!parse_xs_dateTime(text, &start))
            start = 0;
        if (dash && (!*dash || !parse_xs_dateTime(dash, &end)))
            end = 0;
        p_rua->range_clock = 1;
        p_rua->range_start = start;
        p_rua->range_end = end;
        return 1;
    }
    p_rua->range_clock = 0;
    p_rua->range_start = start;
    p_rua->range_end = end;
    return 1;
}

// ---- PLAY -------------------------------------------------------------------------------

static void utc_compact(int64_t t, char *buf, size_t size)
{
    time_t tt = (time_t)t;
    tm u;
    gmtime_r(&tt, &u);
    char text[64];
    snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday, u.tm_hour,
             u.tm_min, u.tm_sec);
    str_copy(buf, size, text);
}

// RTP time of now on a clock of rate Hz: the clock the send threads stamp
// frames with, so the rtptime announced here is where their stamps go on.
static uint32_t rtp_time_now(int rate)
{
    sys_timeval now;
    sys_gettimeofday(&now);
    uint64_t sec = (uint64_t)now.sec * (uint64_t)rate;
    return (uint32_t)(sec + (uint64_t)llround((double)now.usec / 1e6 * rate));
}

RTSP_MSG *rsua_build_play_response(RSUA *p_rua)
{
    RTSP_MSG *tx = rsua_build_head(p_rua, "200 OK");
    if (!tx) {
        log_fn(LOG_LVL_ERROR, FIXED_RTSP_MSG_BUF_NULL);
        return nullptr;
    }
    const uint32_t flags = p_rua->flags;
    if (flags & RSUA_F_SCALE)
        rtsp_add_tx_msg_line(tx, "Scale", "%f", (double)std::atomic_ref<int>(p_rua->scale).load() / 100.0);
    if (!(flags & RSUA_F_REPLAY)) {
        // A live source plays from now whatever the Range asked (ONVIF-mode
        // clients ask for a clock time); a file answers the npt start it
        // seeks to, else the position it plays from.
        const bool npt = (flags & RSUA_F_RANGE) && !p_rua->range_clock && p_rua->range_start >= 0;
        if (!(p_rua->media.flags & MEDIA_F_FILE))
            rtsp_add_tx_msg_line(tx, "Range", "npt=0.000-");
        else if (!npt)
            rtsp_add_tx_msg_line(tx, "Range", "npt=%.3f-",
                                 (double)std::atomic_ref<int64_t>(p_rua->media.position).load() / 1000.0);
        else if (p_rua->range_end <= 0)
            rtsp_add_tx_msg_line(tx, "Range", "npt=%.3f-", (double)p_rua->range_start);
        else
            rtsp_add_tx_msg_line(tx, "Range", "npt=%.3f-%.3f", (double)p_rua->range_start, (double)p_rua->range_end);
    } else if ((flags & RSUA_F_RANGE) && p_rua->range_start != 0) {
        char a[32], b[32];
        utc_compact(p_rua->range_start, a, sizeof(a));
        if (p_rua->range_end > 0) {
            utc_compact(p_rua->range_end, b, sizeof(b));
            rtsp_add_tx_msg_line(tx, "Range", "clock=%s-%s", a, b);
        } else {
            rtsp_add_tx_msg_line(tx, "Range", "clock=%s-", a);
        }
    }
    rtsp_add_tx_msg_line(tx, "Session", "%s;timeout=%d", p_rua->sid, RTSP_SESSION_TIMEOUT);

    static const struct {
        uint32_t media;
        int track;
    } order[] = {{MEDIA_F_VIDEO, RSUA_TRACK_VIDEO}, {MEDIA_F_AUDIO, RSUA_TRACK_AUDIO},
                 {MEDIA_F_METADATA, RSUA_TRACK_METADATA}};
    char info[1024];
    int len = 0;
    // A member receives the source's packets: the numbers are the source's.
    RSUA *src = rmc_source_of(p_rua);
    for (const auto &o : order) {
        RSUA_TRACK *t = &p_rua->track[o.track];
        if (!(p_rua->media.flags & o.media) || !t->setup)
            continue;
        uint32_t s, rtptime;
        int rate = o.track == RSUA_TRACK_AUDIO ? p_rua->media.audio.samplerate : 90000;
        if (src) {
            s = std::atomic_ref<uint32_t>(src->track[o.track].rtp.seq).load() & 0xFFFF;
            rtptime = std::atomic_ref<uint32_t>(src->track[o.track].rtp.timestamp).load();
        } else {
            // One number skipped: the next packet carries s.
            s = (std::atomic_ref<uint32_t>(t->rtp.seq).fetch_add(1) + 1) & 0xFFFF;
            rtptime = rtp_time_now(rate > 0 ? rate : 8000);
        }
        if (o.track == RSUA_TRACK_AUDIO)
            p_rua->audio_rtp_ts = rtptime;
        // The url the client set the track up with: the one it knows it by.
        int n = snprintf(info + len, sizeof(info) - len, "%surl=%s;seq=%u;rtptime=%u", len ? "," : "",
                         t->setup_url, s, rtptime);
        if (n < 0 || n >= (int)sizeof(info) - len)
            break;
        len += n;
    }
    if (len)
        rtsp_add_tx_msg_line(tx, "RTP-Info", "%s", info);
    return tx;
}

// Scale as the send loop paces it: x 100, 0 for none. A value too small to
// pace by means no Scale; backwards play is not offered, so it plays at 1.0.
static int play_scale(const char *text)
{
    double v = atof(text);
    if (!std::isfinite(v) || std::fabs(v * 100.0) < 1.0)
        return 0;
    if (v < 0)
        return 100;
    if (v > 1000.0)
        v = 1000.0;
    return (int)(v * 100.0);
}

// Headers that only ONVIF replay clients send with PLAY. ONVIF-mode clients
// that send no Require header (GStreamer's rtspsrc) still send these, and
// play a replay source as clients that require onvif-replay do.
static const char *const k_onvif_play_headers[] = {"Rate-Control", "Frames", "Immediate"};

static bool onvif_replay_client(RSUA *p_rua, RTSP_MSG *rx)
{
    if (rtsp_match_headline(rx, "Require", "onvif-replay"))
        return true;
    if (!(p_rua->media.flags & MEDIA_F_REPLAY))
        return false;
    for (const char *h : k_onvif_play_headers)
        if (rtsp_find_headline(rx, h))
            return true;
    return false;
}

int rtsp_play_req(RSUA *p_rua, RTSP_MSG *rx)
{
    auto &flags = rsua_flags(p_rua);
    if (onvif_replay_client(p_rua, rx))
        flags.fetch_or(RSUA_F_REPLAY);
    else
        flags.fetch_and(~(uint32_t)RSUA_F_REPLAY);
    // A replay is played to ONVIF replay clients only: one that did not say
    // it is one is told what is missing, and may ask again.
    if ((p_rua->media.flags & MEDIA_F_REPLAY) && !(flags.load() & RSUA_F_REPLAY)) {
        rsua_reply(p_rua, "400 Bad Request (Require: onvif-replay)");
        return 1;
    }

    char v[256];
    if (p_rua->media.flags & MEDIA_F_FILE) {
        int scale = rtsp_get_headline_string(rx, "Scale", v, 32) ? play_scale(v) : 0;
        if (scale) {
            std::atomic_ref<int>(p_rua->scale).store(scale);
            flags.fetch_or(RSUA_F_SCALE);
        } else {
            flags.fetch_and(~(uint32_t)RSUA_F_SCALE);
        }
    }
    if (rtsp_get_headline_string(rx, "Immediate", v, 32) && strcasecmp(v, "yes") == 0) {
        p_rua->immediate = 1;
        for (int i = 0; i < RSUA_TRACK_BACKCHANNEL; i++) {
            p_rua->track[i].replay_flags |= RTP_REPLAY_D;
            std::atomic_ref<uint32_t>(p_rua->track[i].rtp.replay_ext).fetch_or(RTP_REPLAY_D);
        }
    }
    if (rtsp_get_headline_string(rx, "Frames", v, 32)) {
        if (strncasecmp(v, "intra", 5) == 0)
            p_rua->frames_mode = 2;
        else if (strncasecmp(v, "predicted", 9) == 0)
            p_rua->frames_mode = 1;
        else
            p_rua->frames_mode = 0;
    }
    for (int i = 0; i < RSUA_TRACK_BACKCHANNEL; i++) {
        RSUA_TRACK *t = &p_rua->track[i];
        t->replay_cseq = (uint8_t)p_rua->cseq;
        std::atomic_ref<uint32_t> ext(t->rtp.replay_ext);
        uint32_t old = ext.load();
        while (!ext.compare_exchange_weak(old, (old & ~0xFF00u) | ((p_rua->cseq & 0xFF) << 8))) {
        }
    }
    if (rtsp_find_headline(rx, "Range") && rtsp_get_headline_string(rx, "Range", v, sizeof(v)) &&
        rtsp_parse_range(p_rua, v)) {
        flags.fetch_or(RSUA_F_RANGE);
        rtsp_media_seek_request(p_rua);
    } else {
        flags.fetch_and(~(uint32_t)RSUA_F_RANGE);
    }

    if (!(flags.load() & (RSUA_F_INTERLEAVED | RSUA_F_RTCP_RX))) {
        flags.fetch_or(RSUA_F_RTCP_RX);
        if (!rsua_start_thread(&p_rua->rtcp_thread, rtsp_rtcp_rx_thread, p_rua))
            flags.fetch_and(~(uint32_t)RSUA_F_RTCP_RX);
    }

    if (flags.load() & RSUA_F_BACKCHANNEL) {
        if (!rtsp_bc_init_audio(p_rua)) {
            log_fn(LOG_LVL_ERROR, "rtsp_bc_init_audio failed\r\n");
            return 0;
        }
        if (!(flags.load() & (RSUA_F_INTERLEAVED | RSUA_F_BC_RX)) && p_rua->track[RSUA_TRACK_BACKCHANNEL].rtp_fd >= 0) {
            flags.fetch_or(RSUA_F_BC_RX);
            if (!rsua_start_thread(&p_rua->bc.rx_thread, rtsp_bc_udp_rx_thread, p_rua))
                flags.fetch_and(~(uint32_t)RSUA_F_BC_RX);
        }
    }

    // A session served over TCP or its own UDP ports takes no part in its
    // URL's group any more; a member keeps receiving from its source.
    if (flags.load() & (RSUA_F_INTERLEAVED | RSUA_F_UNICAST)) {
        if (flags.load() & RSUA_F_MC_MEMBER)
            rmc_release_member(p_rua);
        else
            rmc_release_source(p_rua);
    }

    // A new start must be allowed by the play hook before the client hears "200 OK".
    const bool running = p_rua->send_thread.joinable();
    const bool start = !running && p_rua->state != RSUA_STATE_PLAYING && !(flags.load() & RSUA_F_MC_MEMBER);
    if (start && !rtsp_http_notify(p_rua, RTSP_NOTIFY_PLAY)) {
        rsua_reply(p_rua, "403 Forbidden");
        return 0;
    }

    RTSP_MSG *tx = rsua_build_play_response(p_rua);
    if (!tx)
        return 0;
    rsua_send_rtsp_msg(p_rua, tx);
    rtsp_free_msg(tx);

    if (start) {
        flags.fetch_and(~(uint32_t)RSUA_F_PAUSED);
        flags.fetch_or(RSUA_F_SENDING);
        rsua_start_thread(&p_rua->send_thread, rtsp_media_send_thread, p_rua);
    } else {
        flags.fetch_and(~(uint32_t)RSUA_F_PAUSED);
    }
    p_rua->state = RSUA_STATE_PLAYING;
    return 1;
}
