// Requests that move media: DESCRIBE (the tracks and their SDP), SETUP (one
// track bound to a transport), PLAY (play options, RTP-Info and the start of
// the send thread) and interleaved data from the client. PAUSE and TEARDOWN
// stay in the dispatch: PAUSE only raises the paused flag the send loops
// watch, and TEARDOWN closes the session, which stops every thread.
//
// A DESCRIBE with "srtp=1" gets fresh keys per track, announced in a=crypto
// lines (rtsp_srtp); with multicast on in rtsp.cfg a session that is not
// unicast becomes the source or a member of its URL's group (rtsp_mcast).
//
// Everything here runs on the RTSP task thread. Once PLAY has started the
// send thread, session flags and track words it shares with the media
// threads are changed atomically.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
#include "streaming/rtsp/rtsp_mcast.h"
#include "streaming/rtsp/rtsp_media.h"
#include "streaming/rtsp/rtsp_msg.h"
#include "streaming/rtsp/rtsp_srtp.h"
#include "streaming/rtsp/rtsp_srv_int.h"

// Takes a session from its media to running delivery. DESCRIBE clears what was there, opens the
// media and fills the track table; SETUP finds a track by its control name and gives it a channel,
// ports or a group; PLAY sets the options, answers and starts the send thread. The track table
// ties the steps together: a track with pt_count 0 stays out of the SDP, and one without setup
// stays out of RTP-Info. Where a request handler returns a literal 0, it has sent no reply itself.
#define RTSP_ONVIF_BACKCHANNEL "www.onvif.org/ver20/backchannel"

// Control name and interleaved channel preset of each track, by index.
static const struct {
    const char *control;
    // The presets are two apart because RTCP takes the channel after RTP: video has 2 and 3, audio
    // 4 and 5. An interleaved Transport in SETUP replaces the preset.
    uint16_t interleaved;
    const char *media;              // m= media word
} k_tracks[RSUA_TRACK_NUM] = {
    {"realvideo", 2, "video"},
    {"realaudio", 4, "audio"},
    {"metadata", 6, "application"},
    {"audioback", 8, "audio"},
};

// Gives an atomic view of the flags word, not a copy. Each fetch_or or fetch_and through it leaves
// the other bits as another thread may just have set them.
static std::atomic_ref<uint32_t> rua_flags(RSUA *p_rua)
{
    return std::atomic_ref<uint32_t>(p_rua->flags);
}

// Session ids and SSRCs: a client must not be able to guess another's.
uint32_t rsua_rand32()
{
    uint32_t v = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char *>(&v), sizeof(v)) != 1)
        v = (uint32_t)rand();
    return v;
}

// The id is a 32-bit number in decimal, so at most ten digits. DESCRIBE makes a new one each time,
// SETUP only when there is none yet.
static void rsua_new_sid(RSUA *p_rua)
{
    snprintf(p_rua->sid, sizeof(p_rua->sid), "%u", rsua_rand32());
}

// ---- tracks and SDP ------------------------------------------------------------------

// First empty SDP slot of a track, or -1.
static int track_free_slot(RSUA_TRACK *t)
{
    for (int i = 0; i < 8; i++)
        if (!t->sdp[i][0])
            return i;
    return -1;
}

// Setting pt_count is what lets rsua_build_sdp list the track, so this must be reached only for a
// codec that got its rtpmap line. The sequence number sits in a 32-bit word but is a 16-bit value,
// hence the mask.
static void track_present(RSUA_TRACK *t, uint8_t pt)
{
    t->pt_count = 1;
    t->pt[0] = pt;
    t->payload_type = pt;
    t->timestamp = 0;
    t->ssrc = rsua_rand32();
    t->seq = rsua_rand32() & 0xFFFF;
}

static const struct {
    uint32_t codec;
    // 96 is a dynamic type that gets its meaning from the rtpmap line. The rows can share it
    // because a session has only one video track. JPEG has the fixed type 26.
    uint8_t pt;
    const char *name;
} k_video_rtpmap[] = {
    {VIDEO_CODEC_H264, 96, "H264"},
    {VIDEO_CODEC_H265, 96, "H265"},
    {VIDEO_CODEC_MP4, 96, "MP4V-ES"},
    {VIDEO_CODEC_JPEG, 26, "JPEG"},
};

// Slot 0 takes the rtpmap line and slot 1 the fmtp line. A codec missing from the table is logged
// and the track is not marked present, which keeps it out of the SDP after a fresh DESCRIBE.
void rsua_add_video_track(RSUA *p_rua)
{
    RSUA_TRACK *t = &p_rua->track[RSUA_TRACK_VIDEO];
    const VIDEO_RULE &v = p_rua->media.video;
    for (const auto &row : k_video_rtpmap) {
        if (row.codec != v.codec)
            continue;
        snprintf(t->sdp[0], sizeof(t->sdp[0]), "a=rtpmap:%u %s/90000", row.pt, row.name);
        rtsp_media_get_video_fmtp(p_rua, row.pt, t->sdp[1]);
        // The RTP JPEG header holds width and height as 8-bit counts of 8-pixel blocks. A width of
        // 2560 is 320 blocks and does not fit, so the size travels in the SDP.
        if (v.codec == VIDEO_CODEC_JPEG && (v.width > 2048 || v.height > 2048)) {
            int s = track_free_slot(t);
            if (s >= 0)
                snprintf(t->sdp[s], sizeof(t->sdp[s]), "a=x-dimensions:%d,%d", v.width, v.height);
        }
        track_present(t, row.pt);
        return;
    }
    log_print(LOG_LVL_WARN, "%s, unknown video codec %u\r\n", "rsua_add_video_track", v.codec);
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
        // The integer division rounds down to a multiple of 8, so 35 becomes 32. A zero bitrate is
        // announced as 16.
        int kbit = rule->bitrate ? rule->bitrate / 8 * 8 : 16;
        snprintf(s0, n, "a=rtpmap:%d G726-%d/%d/%d", pt, kbit, rule->samplerate, rule->channels);
        break;
    }
    case AUDIO_CODEC_AAC:
        pt = dyn_pt;
        snprintf(s0, n, "a=rtpmap:%d MPEG4-GENERIC/%d/%d", pt, rule->samplerate, rule->channels);
        rtsp_media_get_audio_fmtp(p_rua, pt, t->sdp[1]);
        // The direction line moves to slot 2 only if an fmtp line was written; otherwise it would
        // overwrite that line or leave a gap.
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
        // With an unknown codec only the direction line is written. pt stays -1, so the track is
        // not marked present.
        next = 0;
        break;
    }
    snprintf(t->sdp[next], sizeof(t->sdp[next]), "a=%s", direction);
    if (pt >= 0)
        track_present(t, (uint8_t)pt);
}

// Sets the control name and channel itself, so a session without metadata has no metadata name for
// SETUP to find. Video and audio get theirs directly in DESCRIBE.
static void rsua_add_metadata_track(RSUA *p_rua)
{
    RSUA_TRACK *t = &p_rua->track[RSUA_TRACK_METADATA];
    str_copy(t->control, k_tracks[RSUA_TRACK_METADATA].control);
    t->interleaved = k_tracks[RSUA_TRACK_METADATA].interleaved;
    str_copy(t->sdp[0], "a=rtpmap:98 vnd.onvif.metadata/90000");
    track_present(t, 98);
}

// Address family of whatever carries the session: 4, 6 or 0.
static int rsua_peer_family(RSUA *p_rua)
{
    // A tunnel or WebSocket client is asked first, as its connection is the one carrying the
    // session. The peer pointers count only without one.
    const HTTP_CLN *c = p_rua->tunnel_get ? p_rua->tunnel_get : p_rua->ws_cln;
    if (c)
        return c->is_ipv6 ? 6 : 4;
    if (p_rua->v4_peer)
        return 4;
    if (p_rua->v6_peer)
        return 6;
    return 0;
}

static const RTSP_LISTENER *rsua_listener(RSUA *p_rua)
{
    return rtsp_get_listener((p_rua->flags & RSUA_F_TLS) ? 1 : 0);
}

// Returns 0 with nothing added when there is no peer family or listener to take an address from.
// Session lines have to come before the first m= line, because whatever follows an m= line belongs
// to that track.
int rsua_build_sdp(RSUA *p_rua, RTSP_MSG *tx)
{
    int family = rsua_peer_family(p_rua);
    const RTSP_LISTENER *lis = rsua_listener(p_rua);
    if (!family || !lis)
        return 0;
    const char *ip = family == 6 ? lis->ip6 : lis->ip4;
    const char *in = family == 6 ? "IP6" : "IP4";
    rtsp_add_tx_msg_sdp_line(tx, "v", "0");
    rtsp_add_tx_msg_sdp_line(tx, "o", "- 0 0 IN %s %s", in, ip);
    rtsp_add_tx_msg_sdp_line(tx, "c", "IN %s %s", in, ip);
    rtsp_add_tx_msg_sdp_line(tx, "s", "session");
    rtsp_add_tx_msg_sdp_line(tx, "t", "0 0");
    rtsp_add_tx_msg_sdp_line(tx, "a", "control:*");
    if (p_rua->media.flags & MEDIA_F_FILE) {
        // The duration is in milliseconds: 90500 gives "npt=0-90.500". A file of unknown length
        // gets an open range.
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
        // Eight payload types of three digits and seven spaces make 31 characters, so the longest
        // list fits.
        char pts[40] = "";
        int len = 0;
        for (int k = 0; k < t->pt_count && k < 8; k++)
            len += snprintf(pts + len, sizeof(pts) - len, k ? " %u" : "%u", t->pt[k]);
        // Unicast announces port 0 because the ports are agreed in SETUP. A multicast receiver
        // needs the real port of the group here.
        rtsp_add_tx_msg_sdp_line(tx, "m", "%s %u %s %s", k_tracks[i].media, mc ? (unsigned)t->server_port : 0u,
                                 srtp ? "RTP/SAVP" : "RTP/AVP", pts);
        // This c= line overrides the session's for one track. The 255 after an IPv4 group is its
        // TTL, which the IPv6 form does not have.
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

// The caller frees the message. Content-Length comes last because it is measured on the finished
// SDP. Without an SDP the message is freed here and null is returned.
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

// A session that DESCRIBEs again gets its media afresh: whatever it played
// before is stopped and released first, so no reference is taken twice.
static void rsua_drop_media(RSUA *p_rua)
{
    // Threads are joined before anything is freed or closed, as they may still be using it. A
    // thread id of 0 means there is none. The RTCP receiver is not handled here, so the caller
    // must have stopped it.
    if (p_rua->send_thread) {
        rua_flags(p_rua).fetch_and(~(uint32_t)RSUA_F_SENDING);
        pthread_join(p_rua->send_thread, nullptr);
        p_rua->send_thread = 0;
    }
    if (p_rua->audio_thread) {
        pthread_join(p_rua->audio_thread, nullptr);
        p_rua->audio_thread = 0;
    }
    if (p_rua->media.flags) {
        rtsp_media_free(p_rua);
        memset(&p_rua->media, 0, sizeof(p_rua->media));
    }
    for (auto &t : p_rua->track) {
        if (t.rtp_fd >= 0)
            close(t.rtp_fd);
        if (t.rtcp_fd >= 0)
            close(t.rtcp_fd);
        rsua_free_srtp(&t);
        memset(&t, 0, sizeof(t));
        // 0 is a valid descriptor, so after the memset both have to become -1, or a later close
        // would hit a file that belongs to someone else.
        t.rtp_fd = t.rtcp_fd = -1;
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
    // Behind a tunnel or WebSocket that client's own connection decides; the session's TLS flag
    // counts only for a direct one.
    const bool tls = c ? c->ssl != nullptr : (p_rua->flags & RSUA_F_TLS) != 0;
    if (!tls)
        log_print(LOG_LVL_WARN, "%s, SRTP keys are sent over plain RTSP (index[%u])\r\n", "rtsp_describe_req",
                  rtsp_get_rua_index(p_rua));
}

// The order matters. The connect hook is asked before anything is stopped, the old media goes
// before the new is opened, and the tracks are filled before the keys and the SDP that are made
// from them. State becomes DESCRIBED only after the reply.
int rtsp_describe_req(RSUA *p_rua, RTSP_MSG *rx)
{
    char accept[32];
    if (!rtsp_get_headline_string(rx, "Accept", accept, sizeof(accept)) || strcasecmp(accept, "application/sdp") != 0)
        return 0;
    // The options follow the '?'. A URL without one is searched from its first '&' instead.
    const char *q = strchr(p_rua->url, '?');
    if (!q)
        q = strchr(p_rua->url, '&');
    char v[32];
    if (q && str_get_param_value(q + 1, (int)strlen(q + 1), "srtp", v, sizeof(v))) {
        // Only the lowest bit counts: srtp=1 turns keys on, srtp=0 and srtp=2 turn them off.
        // Without the parameter the earlier choice stays.
        if (atoi(v) & 1)
            p_rua->flags |= RSUA_F_SRTP;
        else
            p_rua->flags &= ~RSUA_F_SRTP;
    }
    if (!rtsp_http_notify(p_rua, RTSP_NOTIFY_CONNECT))
        return 0;
    // Stop the threads of the RTCP receiver before the sockets they read go.
    if (p_rua->rtcp_thread) {
        rua_flags(p_rua).fetch_and(~(uint32_t)RSUA_F_RTCP_RX);
        pthread_join(p_rua->rtcp_thread, nullptr);
        p_rua->rtcp_thread = 0;
    }
    rsua_drop_media(p_rua);
    // The pause belonged to the media just dropped and must not carry over to the new one.
    if (p_rua->state == RSUA_STATE_PLAYING || p_rua->state == RSUA_STATE_PAUSED)
        rua_flags(p_rua).fetch_and(~(uint32_t)RSUA_F_PAUSED);
    if (!rtsp_media_init(p_rua)) {
        log_print(LOG_LVL_WARN, "%s, no stream for %s\r\n", "rtsp_describe_req", p_rua->url);
        return rsua_reply(p_rua, "404 Not Found");
    }
    // The header has to come with each DESCRIBE to keep the backchannel, unless RSUA_F_BC_AUDIO is
    // set, which leaves the flag as it was.
    if (rtsp_match_headline(rx, "Require", RTSP_ONVIF_BACKCHANNEL))
        rua_flags(p_rua).fetch_or(RSUA_F_BACKCHANNEL);
    else if (!(p_rua->flags & RSUA_F_BC_AUDIO))
        rua_flags(p_rua).fetch_and(~(uint32_t)RSUA_F_BACKCHANNEL);

    rsua_new_sid(p_rua);
    str_copy(p_rua->content_base, p_rua->url);
    // Both tracks get a name even if the media lacks one of them; pt_count, not the name, decides
    // what the SDP lists.
    for (int i = RSUA_TRACK_VIDEO; i <= RSUA_TRACK_AUDIO; i++) {
        str_copy(p_rua->track[i].control, k_tracks[i].control);
        p_rua->track[i].interleaved = k_tracks[i].interleaved;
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
    // Has to run before the SDP is built, since a multicast track prints its group and port there.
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

// ---- Transport and Range ----------------------------------------------------------------

// The number before the first '-' of text (or the whole text), when it is
// digits only and at most max.
static int leading_number(const char *text, long max, long *out)
{
    char *end = nullptr;
    // strtol alone would accept leading blanks and a sign, so " 80" and "-5" are refused here.
    // "5000-5001" yields 5000, "5000x" fails below. out is written only on success.
    if (*text < '0' || *text > '9')
        return 0;
    errno = 0;
    long n = strtol(text, &end, 10);
    if (errno || n > max || (*end != '-' && *end != '\0'))
        return 0;
    *out = n;
    return 1;
}

// Cuts the transport text in place, so the caller's buffer is changed. Returns 1 once the delivery
// flags and the track's channel or client port are known, and 0 makes SETUP refuse the request.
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
        // In "RTP/AVP/TCP;interleaved=0-1" the parameter sits where the delivery word would be,
        // and unicast is implied. The separator cut above is put back so that the text can be read
        // again as the parameter list.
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
        t->interleaved = (uint16_t)ch;
        return 1;
    }
    char value[32];
    long port;
    const int rlen = rest ? (int)strlen(rest) : 0;
    if (!multicast) {
        // The limit is 65534 because RTCP uses the next port, which must fit in 16 bits as well.
        // "client_port=5000-5001" stores 5000.
        if (!rest || !str_get_param_value(rest, rlen, "client_port", value, sizeof(value)) ||
            !leading_number(value, 65534, &port))
            return 0;
        t->client_port = (uint16_t)port;
        return 1;
    }
    // The port is optional here. Left out, client_port keeps the 0 that SETUP gave it, and
    // rtsp_setup_mc uses the group's port.
    if (rest && str_get_param_value(rest, rlen, "port", value, sizeof(value))) {
        if (!leading_number(value, 65534, &port))
            return 0;
        t->client_port = (uint16_t)port;
    }
    return 1;
}

// Reads npt ranges in seconds and clock ranges as times, with range_clock telling them apart. An
// end of 0 means open. Fractions are cut off: "npt=10.7-20" gives 10 and 20. Text that is neither
// form returns 0 and leaves the session's range as it was.
int rtsp_parse_range(RSUA *p_rua, const char *range)
{
    double a = 0, b = 0;
    int n = 0;
    int64_t start = 0, end = 0;
    // The pattern with both numbers must come first, because the next one also matches the
    // beginning of "npt=10-20" and would lose the end.
    if (sscanf(range, " npt = %lf - %lf", &a, &b) == 2) {
        start = (int64_t)a;
        end = (int64_t)b;
    } else if (sscanf(range, " npt = %lf -", &a) == 1) {
        // %lf takes the minus as a sign, so "npt=-20" arrives as -20. A '-' right after the '='
        // marks this form, which has an end but no start: start stays 0 and end becomes 20.
        const char *num = strchr(range, '=') + 1;
        while (*num == ' ' || *num == '\t')
            num++;
        if (*num == '-') {
            end = (int64_t)std::fabs(a);
        } else {
            start = (int64_t)a;
        }
    } else if (sscanf(range, " npt = now - %lf", &b) == 1) {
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
        // An end that is empty or cannot be read counts as open, just as an unreadable start
        // becomes 0.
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

// ---- SETUP ------------------------------------------------------------------------------

int rsua_udp_socket(int family, const char *name)
{
    // The descriptor belongs to the caller; -1 means failure. SOCK_CLOEXEC keeps it out of
    // programs this process may execute. The buffer sizes below are only a wish, so a refusal is
    // logged and the socket still used.
    int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log_print(LOG_LVL_ERROR, "%s, socket SOCK_DGRAM error!\r\n", name);
        return -1;
    }
    int size = RTSP_SOCK_BUF;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0)
        log_print(LOG_LVL_WARN, "%s, setsockopt SO_SNDBUF error!\r\n", name);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0)
        log_print(LOG_LVL_WARN, "%s, setsockopt SO_RCVBUF error!\r\n", name);
    return fd;
}

int rsua_init_udp_connection(const sockaddr *local, int port)
{
    int fd = rsua_udp_socket(local->sa_family, "rsua_init_udp_connection");
    if (fd < 0)
        return -1;
    // Works on a copy because local points to the listener's own address; only the port is
    // changed.
    sockaddr_storage a{};
    socklen_t alen;
    if (local->sa_family == AF_INET6) {
        memcpy(&a, local, sizeof(sockaddr_in6));
        reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port = htons((uint16_t)port);
        alen = sizeof(sockaddr_in6);
    } else {
        memcpy(&a, local, sizeof(sockaddr_in));
        reinterpret_cast<sockaddr_in *>(&a)->sin_port = htons((uint16_t)port);
        alen = sizeof(sockaddr_in);
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), alen) != 0) {
        log_print(LOG_LVL_ERROR, "%s, Bind udp socket fail, port = %d, error = %s\r\n", "rsua_init_udp_connection",
                  port, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// Answers for one track in the form its delivery needs, so channel, ports and group must be
// settled before the call. The caller frees the message.
RTSP_MSG *rsua_build_setup_response(RSUA *p_rua, int track)
{
    RSUA_TRACK *t = &p_rua->track[track];
    RTSP_MSG *tx = rsua_build_head(p_rua, "200 OK");
    if (!tx) {
        log_print(LOG_LVL_ERROR, FIXED_RTSP_MSG_BUF_NULL, "rsua_build_setup_response");
        return nullptr;
    }
    if (!p_rua->sid[0])
        rsua_new_sid(p_rua);
    rtsp_add_tx_msg_line(tx, "Session", "%s", p_rua->sid);
    if (p_rua->flags & RSUA_F_INTERLEAVED) {
        rtsp_add_tx_msg_line(tx, "Transport", "RTP/AVP/TCP;unicast;interleaved=%u-%u", t->interleaved,
                             t->interleaved + 1u);
    } else if (!(p_rua->flags & RSUA_F_UNICAST)) {
        const RTSP_LISTENER *lis = rsua_listener(p_rua);
        // The IPv6 address is used only when the session has an IPv6 peer and no IPv4 one.
        const char *source = !lis ? "" : (!p_rua->v4_peer && p_rua->v6_peer) ? lis->ip6 : lis->ip4;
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
    // With -1 stored, a second call does nothing and cannot close a number the system has since
    // given to another file.
    t->rtp_fd = t->rtcp_fd = -1;
}

// If the response cannot be built, nothing is sent and the state stays as it was.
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
        log_print(LOG_LVL_WARN, "%s, multicast was not prepared at DESCRIBE\r\n", "rtsp_setup_req");
        return 0;
    }
    if (p_rua->flags & RSUA_F_MC_MEMBER)
        rmc_refresh_member(p_rua);
    else if (t->client_port && t->client_port != t->server_port)
        t->server_port = t->client_port;
    // The reply prints client_port, so it has to hold the port the group really uses, whatever the
    // client asked for.
    t->client_port = t->server_port;
    // A repeated SETUP still holds the old sockets; they go first, so they neither leak nor occupy
    // the port.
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

int rtsp_setup_req(RSUA *p_rua, RTSP_MSG *rx)
{
    int track = -1;
    // The name may stand anywhere in the URL, and the first match in table order wins. The
    // control[0] test is needed because strstr finds an empty name in every URL.
    for (int i = 0; i < RSUA_TRACK_NUM && track < 0; i++)
        if (p_rua->track[i].control[0] && strstr(p_rua->url, p_rua->track[i].control))
            track = i;
    if (track < 0) {
        log_print(LOG_LVL_WARN, "%s, no track for %s\r\n", "rtsp_setup_req", p_rua->url);
        return 0;
    }
    RSUA_TRACK *t = &p_rua->track[track];
    t->setup = 1;
    // A multicast Transport may leave its port out: 0 says it did.
    t->client_port = 0;
    char transport[256];
    if (!rtsp_get_headline_string(rx, "Transport", transport, sizeof(transport)) ||
        !rtsp_parse_transport(p_rua, transport, track)) {
        log_print(LOG_LVL_WARN, "%s, bad or missing Transport\r\n", "rtsp_setup_req");
        return 0;
    }
    if (rtsp_match_headline(rx, "Require", "onvif-replay"))
        p_rua->flags |= RSUA_F_REPLAY;
    else
        p_rua->flags &= ~RSUA_F_REPLAY;
    if ((p_rua->media.flags & MEDIA_F_REPLAY) && !(p_rua->flags & RSUA_F_REPLAY))
        return 0;

    // An interleaved track travels on the session's own connection, so it skips the sockets and
    // goes straight to the reply.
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
        // Each session has 8 ports, a pair for each of four tracks. Session 3 with track 1 gets
        // base + 24 + 2, so RTP is on base + 26 and RTCP on base + 27.
        int port = g_rtsp_cfg.udp_base_port + 8 * (int)rtsp_get_rua_index(p_rua) + 2 * track;
        t->server_port = (uint16_t)port;
        t->rtp_fd = rsua_init_udp_connection(local, port);
        if (t->rtp_fd >= 0)
            t->rtcp_fd = rsua_init_udp_connection(local, port + 1);
        // A track needs both sockets or none: if the second bind fails, the first is closed as
        // well.
        if (t->rtp_fd < 0 || t->rtcp_fd < 0) {
            track_close_sockets(t);
            return rsua_reply(p_rua, "461 Unsupported Transport");
        }
    }
    return rsua_setup_reply(p_rua, track);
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

// RTP time of now on a clock of rate Hz.
static uint32_t rtp_time_now(int rate)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // The product is 64 bits wide and is cut to 32 only at the end, which gives the wrap-around
    // RTP timestamps have. At 90000 Hz, half a second adds 45000.
    uint64_t sec = (uint64_t)now.tv_sec * (uint64_t)rate;
    return (uint32_t)(sec + (uint64_t)llround((double)now.tv_nsec / 1e9 * rate));
}

// Does more than write text: unless a group source supplies the numbers, it moves the sequence
// counter of each listed track. Call it once per PLAY, before the send thread starts. The caller
// frees the message.
RTSP_MSG *rsua_build_play_response(RSUA *p_rua)
{
    RTSP_MSG *tx = rsua_build_head(p_rua, "200 OK");
    if (!tx) {
        log_print(LOG_LVL_ERROR, FIXED_RTSP_MSG_BUF_NULL, "rsua_build_play_response");
        return nullptr;
    }
    const uint32_t flags = p_rua->flags;
    if (flags & RSUA_F_SCALE)
        rtsp_add_tx_msg_line(tx, "Scale", "%f", (double)p_rua->scale / 100.0);
    // position is in milliseconds and is divided, while range_start and range_end are seconds
    // already: a start of 10 and an end of 20 give "npt=10.000-20.000".
    if (!(flags & RSUA_F_REPLAY)) {
        if (!(flags & RSUA_F_RANGE))
            rtsp_add_tx_msg_line(tx, "Range", "npt=%.3f-", (double)p_rua->media.position / 1000.0);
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
            // The source's send thread may be advancing these while they are read, so they are
            // loaded atomically.
            s = std::atomic_ref<uint32_t>(src->track[o.track].seq).load() & 0xFFFF;
            rtptime = std::atomic_ref<uint32_t>(src->track[o.track].timestamp).load();
        } else {
            std::atomic_ref<uint32_t> seq(t->seq);
            // The counter is set to the number announced, so RTP-Info and the track agree. The
            // mask makes 65535 go on to 0.
            s = (seq.load() + 1) & 0xFFFF;
            seq.store(s);
            rtptime = rtp_time_now(rate > 0 ? rate : 8000);
        }
        if (o.track == RSUA_TRACK_AUDIO)
            p_rua->audio_rtp_ts = rtptime;
        int n = snprintf(info + len, sizeof(info) - len, "%surl=%s/%s;seq=%u;rtptime=%u", len ? "," : "",
                         p_rua->content_base, t->control, s, rtptime);
        if (n < 0 || n >= (int)sizeof(info) - len)
            break;
        len += n;
    }
    if (len)
        rtsp_add_tx_msg_line(tx, "RTP-Info", "%s", info);
    return tx;
}

// On failure tid becomes 0, because pthread_create leaves it undefined and the callers read 0 as
// no thread.
static int rsua_start_thread(pthread_t *tid, void *(*fn)(void *), RSUA *p_rua)
{
    int err = pthread_create(tid, nullptr, fn, p_rua);
    if (err != 0) {
        *tid = 0;
        log_print(LOG_LVL_ERROR, FIXED_CREATE_THREAD_FAILED, FIXED_CREATE_THREAD_FN, 0u,
                  (unsigned)err);
        return 0;
    }
    return 1;
}

// Scale as the send loop paces it: x 100, 0 for none. A value too small to
// pace by means no Scale; backwards play is not offered, so it plays at 1.0.
static int play_scale(const char *text)
{
    // "2.0" gives 200, "0.004" gives 0 and "-1" gives 100; anything above 1000 is capped at
    // 100000. The isfinite test keeps "nan" and "inf" away from the cast to int, where they have
    // no defined result.
    double v = atof(text);
    if (!std::isfinite(v) || std::fabs(v * 100.0) < 1.0)
        return 0;
    if (v < 0)
        return 100;
    if (v > 1000.0)
        v = 1000.0;
    return (int)(v * 100.0);
}

// Options come first, then the receiving threads, the hook, the reply and finally the sender. On a
// session whose sender already runs, the same path only changes options and lifts a pause.
int rtsp_play_req(RSUA *p_rua, RTSP_MSG *rx)
{
    auto flags = rua_flags(p_rua);
    if (rtsp_match_headline(rx, "Require", "onvif-replay"))
        flags.fetch_or(RSUA_F_REPLAY);
    else
        flags.fetch_and(~(uint32_t)RSUA_F_REPLAY);
    if ((p_rua->media.flags & MEDIA_F_REPLAY) && !(flags.load() & RSUA_F_REPLAY))
        return 0;

    char v[256];
    if (p_rua->media.flags & MEDIA_F_FILE) {
        // Scale is looked at for files only. A PLAY without a usable Scale also clears the one set
        // by an earlier PLAY.
        int scale = rtsp_get_headline_string(rx, "Scale", v, 32) ? play_scale(v) : 0;
        if (scale) {
            p_rua->scale = scale;
            flags.fetch_or(RSUA_F_SCALE);
        } else {
            flags.fetch_and(~(uint32_t)RSUA_F_SCALE);
        }
    }
    if (rtsp_get_headline_string(rx, "Immediate", v, 32) && strcasecmp(v, "yes") == 0) {
        p_rua->immediate = 1;
        // The loop ends before the backchannel, whose audio comes from the client. replay_ext is
        // the word shared with other threads, so its bit is set atomically.
        for (int i = 0; i < RSUA_TRACK_BACKCHANNEL; i++) {
            p_rua->track[i].replay_flags |= RTP_REPLAY_D;
            std::atomic_ref<uint32_t>(p_rua->track[i].replay_ext).fetch_or(RTP_REPLAY_D);
        }
    }
    if (rtsp_get_headline_string(rx, "Frames", v, 32)) {
        // Only the beginning is compared, since an interval may follow, as in "intra/4000". The
        // interval itself is not read.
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
        std::atomic_ref<uint32_t> ext(t->replay_ext);
        uint32_t old = ext.load();
        // Puts the low byte of CSeq into bits 8 to 15 and keeps the rest. CSeq 300 leaves 44,
        // which is 0x2C, so 0xFF12 becomes 0x2C12. If another thread changes the word in between,
        // the exchange fails, reloads old and tries again.
        while (!ext.compare_exchange_weak(old, (old & ~0xFF00u) | ((p_rua->cseq & 0xFF) << 8))) {
        }
    }
    if (rtsp_find_headline(rx, "Range") && rtsp_get_headline_string(rx, "Range", v, sizeof(v)) &&
        rtsp_parse_range(p_rua, v)) {
        flags.fetch_or(RSUA_F_RANGE);
        // The seek call is given only the session, so the range must have been parsed into it
        // first.
        rtsp_media_seek_request(p_rua);
    } else {
        flags.fetch_and(~(uint32_t)RSUA_F_RANGE);
    }

    // Skipped when the session is interleaved or already has its receiver. The flag is raised
    // before the thread exists, so the thread finds it set, and it is taken back if the thread
    // cannot be created; PLAY goes on either way.
    if (!(flags.load() & (RSUA_F_INTERLEAVED | RSUA_F_RTCP_RX))) {
        flags.fetch_or(RSUA_F_RTCP_RX);
        if (!rsua_start_thread(&p_rua->rtcp_thread, rtsp_rtcp_rx_thread, p_rua))
            flags.fetch_and(~(uint32_t)RSUA_F_RTCP_RX);
    }

    if (flags.load() & RSUA_F_BACKCHANNEL) {
        if (!rtsp_bc_init_audio(p_rua)) {
            log_print(LOG_LVL_ERROR, "%s, rtsp_bc_init_audio failed\r\n", "rtsp_play_req");
            return 0;
        }
        // Needs the RTP socket that a UDP SETUP of the backchannel track opened. RSUA_F_BC_RX
        // prevents a second receiver on a repeated PLAY.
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
    const bool running = p_rua->send_thread != 0;
    // No sender is started if one is running, if the state is PLAYING already, or for a group
    // member, whose packets come from its source.
    const bool start = !running && p_rua->state != RSUA_STATE_PLAYING && !(flags.load() & RSUA_F_MC_MEMBER);
    if (start && !rtsp_http_notify(p_rua, RTSP_NOTIFY_PLAY))
        return 0;

    // The reply goes out before the send thread starts, so the numbers in RTP-Info are settled and
    // the client has them before the first packet of a new start.
    RTSP_MSG *tx = rsua_build_play_response(p_rua);
    if (!tx)
        return 0;
    rsua_send_rtsp_msg(p_rua, tx);
    rtsp_free_msg(tx);

    if (start) {
        // Both flags must be right before the thread is created, or its loop could see itself
        // paused or stopped at the first look.
        flags.fetch_and(~(uint32_t)RSUA_F_PAUSED);
        flags.fetch_or(RSUA_F_SENDING);
        rsua_start_thread(&p_rua->send_thread, rtsp_media_send_thread, p_rua);
    } else {
        // This is how PLAY resumes after PAUSE: the sender still exists and watches the flag.
        flags.fetch_and(~(uint32_t)RSUA_F_PAUSED);
    }
    p_rua->state = RSUA_STATE_PLAYING;
    return 1;
}

// Publishing is served by a later step; until then ANNOUNCE is refused.
int rtsp_announce_req(RSUA *p_rua, RTSP_MSG *)
{
    return rsua_reply(p_rua, "501 Not Implemented");
}

// ---- data from the client -------------------------------------------------------------------

// Packets the client sends on the session's connection: its RTCP reports
// (counted as activity by the receive path, nothing more) and the audio of
// the backchannel track.
void rtsp_interleaved_rx(RSUA *p_rua, uint8_t *pkt, int len)
{
    // pkt starts with the 4-byte interleaved header, whose second byte is the channel, and len
    // includes it. The SRTP step may change len, so the payload length is taken only afterwards. A
    // packet it rejects is dropped.
    if (((p_rua->flags & RSUA_F_SRTP) || (p_rua->media.flags & MEDIA_F_PUSHER)) &&
        !rsua_srtp_interleaved_rx(p_rua, pkt, &len))
        return;
    const int plen = len - 4;
    // RTCP packet types 192-195 and 200-210 in the second byte.
    if (plen > 1 && ((pkt[5] >= 192 && pkt[5] <= 195) || (pkt[5] >= 200 && pkt[5] <= 210)))
        return;
    // Only the track's first channel carries audio; packets on other channels get no further than
    // the trace line below.
    if ((rua_flags(p_rua).load() & RSUA_F_BACKCHANNEL) &&
        pkt[1] == p_rua->track[RSUA_TRACK_BACKCHANNEL].interleaved) {
        rtsp_bc_data_rx(p_rua, pkt + 4, plen);
        return;
    }
    log_print(LOG_LVL_TRACE, "%s, index[%u] channel[%u] len[%d]\r\n", "rtsp_interleaved_rx",
              rtsp_get_rua_index(p_rua), (unsigned)pkt[1], len);
}
