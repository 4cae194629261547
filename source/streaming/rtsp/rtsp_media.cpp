// Media sources of RTSP sessions: the choice of source by stream path, the
// rules each source encodes to, the relay sources and the SDP pieces. The
// device and file sources have files of their own.

#include "streaming/rtsp/rtsp_media.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "foundation/log.h"
#include "foundation/net_util.h"
#include "foundation/str_util.h"
#include "streaming/media/audio_capture.h"
#include "streaming/media/audio_codec.h"
#include "streaming/media/bitstream.h"
#include "streaming/media/file_demux.h"
#include "streaming/media/screen_capture.h"
#include "streaming/media/video_capture.h"
#include "streaming/media/window_capture.h"
#include "streaming/rtsp/media_pusher_list.h"
#include "streaming/rtsp/rtsp_msg.h"
#include "streaming/rtsp/rtsp_relay.h"

// ---- URL and path ----------------------------------------------------------------

bool rtsp_url_split_path(const char *url, char *path)
{
    const int PATH_SIZE = 512;
    path[0] = '\0';
    const char *colon = strchr(url, ':');
    if (!colon) {
        str_copy(path, PATH_SIZE, url);
        return false;
    }
    const char *p = colon + 1;
    for (int i = 0; i < 2 && *p == '/'; i++)
        p++;
    const char *auth = p;
    const char *end = p + strcspn(p, "/?");
    str_copy(path, PATH_SIZE, end);
    if (end == auth)
        return false;
    // Skip any user information in front of the host.
    for (const char *at; (at = (const char *)memchr(auth, '@', end - auth)) != nullptr;)
        auth = at + 1;
    const char *host_end;
    if (*auth == '[') {
        host_end = (const char *)memchr(auth, ']', end - auth);
        if (!host_end)
            host_end = end;
        auth++;
    } else {
        host_end = (const char *)memchr(auth, ':', end - auth);
        if (!host_end)
            host_end = end;
    }
    return host_end > auth;
}

// ---- stream-address parameters ---------------------------------------------------

int rtsp_parse_url_transport(RSUA *p_rua)
{
    const char *query = rtsp_url_query(p_rua->media.path);
    if (!query)
        return 0;
    const int qlen = (int)strlen(query);
    char v[32];
    if (str_get_param_value(query, qlen, "t", v, sizeof(v))) {
        if (strcasecmp(v, "unicast") == 0)
            p_rua->flags |= RSUA_F_UNICAST;
        else if (strcasecmp(v, "multicast") == 0)
            p_rua->flags &= ~RSUA_F_UNICAST;
    }
    if (str_get_param_value(query, qlen, "p", v, sizeof(v))) {
        if (strcasecmp(v, "udp") == 0)
            p_rua->flags &= ~RSUA_F_INTERLEAVED;
        else if (strcasecmp(v, "tcp") == 0 || strcasecmp(v, "rtsp") == 0)
            p_rua->flags |= RSUA_F_INTERLEAVED;
    }
    return 1;
}

int rtsp_parse_url_video(RSUA *p_rua)
{
    return rtsp_query_video(rtsp_url_query(p_rua->media.path), &p_rua->media.video);
}

int rtsp_parse_url_audio(RSUA *p_rua)
{
    return rtsp_query_audio(rtsp_url_query(p_rua->media.path), &p_rua->media.audio);
}

// ---- rules ----------------------------------------------------------------------

void rtsp_media_fill_video_rule(RSUA *p_rua, int codec, double framerate, int width, int height)
{
    VIDEO_RULE &r = p_rua->media.video;
    if (r.codec == 0)
        r.codec = codec ? (uint32_t)codec : (uint32_t)VIDEO_CODEC_H264;
    if (r.framerate == 0)
        r.framerate = framerate != 0 ? framerate : 25;
    if (r.width == 0 || r.height == 0) {
        r.width = width;
        r.height = height;
    }
}

void rtsp_media_fill_audio_rule(RSUA *p_rua, int codec, int samplerate, int channels)
{
    AUDIO_RULE &r = p_rua->media.audio;
    if (r.codec == 0)
        r.codec = codec ? (uint32_t)codec : (uint32_t)AUDIO_CODEC_G711U;
    if (r.samplerate == 0)
        r.samplerate = samplerate;
    if (r.channels == 0)
        r.channels = (r.codec == AUDIO_CODEC_G711A || r.codec == AUDIO_CODEC_G711U) ? 1 : channels;
    if (r.channels > 2)
        r.channels = 2;
    switch (r.codec) {
    case AUDIO_CODEC_G726:
        r.channels = 1;
        r.samplerate = 8000;
        if (r.bitrate == 0)
            r.bitrate = 16;
        break;
    case AUDIO_CODEC_G722:
        r.channels = 1;
        r.samplerate = 16000;
        break;
    case AUDIO_CODEC_OPUS:
        r.channels = 2;
        r.samplerate = 48000;
        break;
    default: {
        static const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
        int chosen = 48000;
        for (int rate : rates) {
            if (rate >= r.samplerate) {
                chosen = rate;
                break;
            }
        }
        r.samplerate = chosen;
        break;
    }
    }
}

void rtsp_media_video_rule(RSUA *p_rua)
{
    rtsp_get_output_video(p_rua->media.path, &p_rua->media.video);
    rtsp_parse_url_video(p_rua);
}

void rtsp_media_audio_rule(RSUA *p_rua)
{
    rtsp_get_output_audio(p_rua->media.path, &p_rua->media.audio);
    rtsp_parse_url_audio(p_rua);
}

// ---- relay sources ----------------------------------------------------------------
// Proxies and pushers are reached through the relay operations; without
// them their paths are no stream.

// The media a relay carries, with the rules it describes them by.
static void relay_take_media(MEDIA_INFO &m, const RELAY_DESC &d)
{
    if (d.media & RTSP_RULE_VIDEO) {
        m.flags |= MEDIA_F_VIDEO;
        m.video = d.video;
    }
    if (d.media & RTSP_RULE_AUDIO) {
        m.flags |= MEDIA_F_AUDIO;
        m.audio = d.audio;
    }
}

// The relay key of a session: its path up to the query.
static void relay_key(const MEDIA_INFO &m, char *key, size_t size)
{
    snprintf(key, size, "%s", m.path);
    size_t cut = strcspn(key, "?");
    if (key[cut] == '\0')
        cut = strcspn(key, "&");
    key[cut] = '\0';
}

// A proxy's source may still be connecting: the session takes its reference
// at once and asks again (rtsp_media_poll) until the source is known. The
// task thread never sleeps on it, so other sessions' requests go on.
int rtsp_media_proxy_init(RSUA *p_rua, RTSP_PROXY *node)
{
    const RTSP_RELAY_OPS *ops = rtsp_relay_ops();
    void *proxy = ops ? ops->proxy_get(node->cfg.suffix, &node->cfg) : nullptr;
    if (!proxy)
        return RTSP_MEDIA_NONE;
    MEDIA_INFO &m = p_rua->media;
    m.flags |= MEDIA_F_PROXY;
    m.proxy = static_cast<CMediaProxy *>(proxy);
    m.relay_wait_ms = sys_monotonic_ms();
    m.relay_known_ms = 0;
    return rtsp_media_poll(p_rua, m.relay_wait_ms);
}

int rtsp_media_poll(RSUA *p_rua, uint64_t now_ms)
{
    MEDIA_INFO &m = p_rua->media;
    const RTSP_RELAY_OPS *ops = rtsp_relay_ops();
    if (m.picture_wait_ms)
        return rtsp_media_device_poll(p_rua, now_ms);
    if (!m.relay_wait_ms)
        return (m.flags & (MEDIA_F_VIDEO | MEDIA_F_AUDIO)) ? RTSP_MEDIA_READY : RTSP_MEDIA_NONE;
    if (!ops || !m.proxy)
        return RTSP_MEDIA_NONE;
    RELAY_DESC d{};
    ops->proxy_desc(m.proxy, &d);
    // A source known to be down gives nothing to wait for (the proxy tries
    // again on its own schedule): the session is not held for it.
    if (d.down || !m.relay_known_ms) {
        if (!d.down && !(d.initialised && d.decided) && now_ms - m.relay_wait_ms < RTSP_RELAY_WAIT_MS)
            return RTSP_MEDIA_WAIT;
        if (d.down || !d.initialised) {
            char key[260], shown[300];
            relay_key(m, key, sizeof(key));
            const RTSP_PROXY *node = g_rtsp_cfg.proxies;
            while (node && strcmp(node->cfg.suffix, key) != 0)
                node = node->next;
            log_fn_limited(LOG_LVL_WARN, "proxy %s, key = %s, url = %s\r\n", d.down ? "source down" : "uninit", key,
                           node ? rtsp_log_url(node->cfg.url, shown, sizeof(shown)) : "");
            ops->proxy_free(key);
            m.proxy = nullptr;
            m.flags &= ~(uint32_t)MEDIA_F_PROXY;
            m.relay_wait_ms = 0;
            return d.down ? RTSP_MEDIA_DOWN : RTSP_MEDIA_NONE;
        }
        // Known now, or the re-encode decision is still open after the wait:
        // it goes on with what the source said.
        m.relay_known_ms = now_ms;
    }
    // An on-demand RTMP or SRT source reports its media one by one: the
    // second gets a little longer to show up.
    if (d.slow_start && now_ms - m.relay_known_ms < RTSP_RELAY_SLOW_MS)
        return RTSP_MEDIA_WAIT;
    m.relay_wait_ms = 0;
    relay_take_media(m, d);
    return RTSP_MEDIA_READY;
}

bool rtsp_media_pusher_init(RSUA *p_rua, RTSP_PUSHER *node)
{
    const RTSP_RELAY_OPS *ops = rtsp_relay_ops();
    void *pusher = ops ? ops->pusher_get(node->cfg.suffix, &node->cfg) : nullptr;
    RELAY_DESC d{};
    if (pusher)
        ops->pusher_desc(pusher, &d);
    // A publisher brings the stream that a player needs to find there.
    const bool publishing = (p_rua->media.flags & MEDIA_F_ANNOUNCED) != 0;
    if (!pusher || (!d.initialised && !publishing)) {
        if (pusher)
            ops->pusher_free(node->cfg.suffix);
        log_fn_limited(LOG_LVL_WARN, "pusher uninit, key = %s\r\n", node->cfg.suffix);
        return false;
    }
    MEDIA_INFO &m = p_rua->media;
    m.flags |= MEDIA_F_PUSHER;
    m.pusher = static_cast<CMediaPusher *>(pusher);
    // A publisher describes its own media; a player takes the pusher's.
    if (m.flags & MEDIA_F_ANNOUNCED)
        return true;
    relay_take_media(m, d);
    return true;
}

void rtsp_media_unpublish(RSUA *p_rua)
{
    MEDIA_INFO &m = p_rua->media;
    const RTSP_RELAY_OPS *ops = rtsp_relay_ops();
    if (!ops || !m.pusher || !(m.flags & MEDIA_F_PUBLISHER))
        return;
    ops->pusher_unannounce(m.pusher, p_rua);
    m.flags &= ~MEDIA_F_PUBLISHER;
}

static void rtsp_media_relay_free(RSUA *p_rua)
{
    MEDIA_INFO &m = p_rua->media;
    const RTSP_RELAY_OPS *ops = rtsp_relay_ops();
    if (!ops || (!m.proxy && !m.pusher))
        return;
    char key[260];
    relay_key(m, key, sizeof(key));
    if (m.proxy)
        ops->proxy_free(key);
    if (m.pusher) {
        rtsp_media_unpublish(p_rua);
        ops->pusher_free(key);
        // The entry an ANNOUNCE made for a new path goes with the session
        // that made it (no other ANNOUNCE takes such a path).
        if (m.flags & MEDIA_F_ANNOUNCED)
            media_del_pusher_cfg(key, MEDIA_PUSHER_FROM_ANNOUNCE);
    }
    m.proxy = nullptr;
    m.pusher = nullptr;
}

// ---- source choice ------------------------------------------------------------------

// A stream path that names something other than a pushed stream: a device,
// the replay or a media file that exists. ANNOUNCE may not take those over.
static bool path_is_taken(const char *key)
{
    RSUA probe{};
    if (rtsp_media_parse_device_path(&probe, key))
        return true;
    if (strcasecmp(key, "replay") == 0)
        return true;
    return rtsp_media_file_exists(key);
}

int rtsp_media_init(RSUA *p_rua)
{
    MEDIA_INFO &m = p_rua->media;
    char path[512];
    if (!rtsp_url_split_path(p_rua->url, path))
        return false;
    const char *p = path[0] == '/' ? path + 1 : path;
    str_copy(m.path, sizeof(m.path) - 4, p);

    char key[512];
    str_copy(key, p);
    size_t cut = strcspn(key, "?");
    if (key[cut] == '\0')
        cut = strcspn(key, "&");
    key[cut] = '\0';

    bool announcing = (m.flags & MEDIA_F_ANNOUNCED) != 0;
    // A relayed path takes no publisher.
    for (RTSP_PROXY *node = g_rtsp_cfg.proxies; node; node = node->next)
        if (strcmp(node->cfg.suffix, key) == 0)
            return announcing ? RTSP_MEDIA_NONE : rtsp_media_proxy_init(p_rua, node);

    {
        std::unique_lock<std::mutex> guard(g_pusher_lock);
        for (RTSP_PUSHER *node = g_pusher_list.get(); node; node = node->next.get()) {
            if (strcmp(node->cfg.suffix, key) != 0)
                continue;
            if (announcing && node->kind != MEDIA_PUSHER_FROM_CFG)
                return false;
            guard.unlock();
            return rtsp_media_pusher_init(p_rua, node);
        }
    }
    if (announcing) {
        // A device, the replay or an existing file keeps its stream.
        if (path_is_taken(key)) {
            log_fn_limited(LOG_LVL_WARN, "%s is not a stream that can be published\r\n", key);
            return false;
        }
        // The list is changed only here, on the task thread, and by the
        // start and stop: nobody adds the key between the look and the add.
        RTSP_PUSHER *node = media_add_pusher_cfg(MEDIA_PUSHER_FROM_ANNOUNCE);
        if (!node)
            return false;
        {
            std::lock_guard<std::mutex> guard(g_pusher_lock);
            node->cfg.media.flags = ((m.flags & MEDIA_F_VIDEO) ? (uint32_t)RTSP_RULE_VIDEO : 0u) |
                                    ((m.flags & MEDIA_F_AUDIO) ? (uint32_t)RTSP_RULE_AUDIO : 0u);
            node->cfg.transfer = RTSP_PUSH_RTSP;
            str_copy(node->cfg.suffix, key);
        }
        return rtsp_media_pusher_init(p_rua, node);
    }

    if (rtsp_media_parse_device_path(p_rua, key))
        return rtsp_media_device_init(p_rua);
    if (strcasecmp(key, "replay") != 0)
        return rtsp_media_file_init(p_rua, key);
    return rtsp_media_replay_init(p_rua);
}

void rtsp_media_free(RSUA *p_rua)
{
    MEDIA_INFO &m = p_rua->media;
    rtsp_media_relay_free(p_rua);
    m.file.reset();
    if (m.video_capture) {
        m.video_capture->freeInstance(m.video_index);
        m.video_capture = nullptr;
    }
    if (m.screen_capture) {
        m.screen_capture->freeInstance(m.video_index);
        m.screen_capture = nullptr;
    }
    if (m.window_capture) {
        m.window_capture->freeInstance(m.window_title);
        m.window_capture = nullptr;
    }
    if (m.audio_capture) {
        m.audio_capture->freeInstance(m.audio_index);
        m.audio_capture = nullptr;
    }
}

// ---- SDP pieces ---------------------------------------------------------------------

void rtsp_media_get_video_fmtp(RSUA *p_rua, int payload_type, char *line)
{
    MEDIA_INFO &m = p_rua->media;
    line[0] = '\0';
    const RTSP_RELAY_OPS *ops = rtsp_relay_ops();
    if (ops && m.proxy)
        ops->proxy_fmtp(m.proxy, RELAY_VIDEO, payload_type, line);
    else if (ops && m.pusher)
        ops->pusher_fmtp(m.pusher, RELAY_VIDEO, payload_type, line);
    else if (m.file)
        m.file->getAuxSDPLine(line, MEDIA_FMTP_SIZE, payload_type);
    else if (m.screen_capture)
        m.screen_capture->getAuxSDPLine(line, MEDIA_FMTP_SIZE, payload_type);
    else if (m.window_capture)
        m.window_capture->getAuxSDPLine(line, MEDIA_FMTP_SIZE, payload_type);
    else if (m.video_capture)
        m.video_capture->getAuxSDPLine(line, MEDIA_FMTP_SIZE, payload_type);
}

void rtsp_media_get_audio_fmtp(RSUA *p_rua, int payload_type, char *line)
{
    MEDIA_INFO &m = p_rua->media;
    line[0] = '\0';
    const RTSP_RELAY_OPS *ops = rtsp_relay_ops();
    if (ops && m.proxy) {
        ops->proxy_fmtp(m.proxy, RELAY_AUDIO, payload_type, line);
    } else if (ops && m.pusher) {
        ops->pusher_fmtp(m.pusher, RELAY_AUDIO, payload_type, line);
    } else if (m.file) {
        const CFileDemux *d = m.file.get();
        if (d->m_pAudioEncoder) {
            if (d->m_pAudioEncoder->getCodec() == AUDIO_CODEC_AAC) {
                AVCodecContext *ctx = d->m_pAudioEncoder->getCodecContext();
                if (ctx && ctx->extradata_size > 0)
                    get_aac_sdp_fmtp(line, MEDIA_FMTP_SIZE, payload_type, ctx->extradata, ctx->extradata_size);
            }
        } else if (d->m_nAudioIndex >= 0) {
            AVCodecParameters *par = d->m_pFormatContext->streams[d->m_nAudioIndex]->codecpar;
            if (par->codec_id == AV_CODEC_ID_AAC && par->extradata_size > 0)
                get_aac_sdp_fmtp(line, MEDIA_FMTP_SIZE, payload_type, par->extradata, par->extradata_size);
        }
    } else if (m.audio_capture) {
        m.audio_capture->getAuxSDPLine(line, MEDIA_FMTP_SIZE, payload_type);
    }
}
