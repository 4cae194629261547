// Media sources of RTSP sessions: the stream path grammar, the choice of
// source and the rules each source encodes to.

#include "streaming/rtsp/rtsp_media.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "streaming/media/audio_capture.h"
#include "streaming/media/audio_codec.h"
#include "streaming/media/bitstream.h"
#include "streaming/media/capture_enum.h"
#include "streaming/media/file_demux.h"
#include "streaming/media/screen_capture.h"
#include "streaming/media/video_capture.h"
#include "streaming/media/video_codec.h"
#include "streaming/media/window_capture.h"
#include "streaming/rtsp/media_pusher_list.h"

static std::mutex g_media_dir_lock;
static char g_media_dir[1024];

void rtsp_media_set_dir(const char *dir)
{
    std::lock_guard<std::mutex> guard(g_media_dir_lock);
    str_copy(g_media_dir, dir ? dir : "");
}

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

// A name or title after '=': quotes dropped, URL-decoded. False when the
// rest is empty or longer than a name can be.
static bool device_name(const char *text, char *out, int size)
{
    char raw[512];
    int n = 0;
    for (const char *p = text; *p; p++) {
        if (*p == '"' || *p == '\'')
            continue;
        if (n >= size - 1)
            return false;
        raw[n++] = *p;
    }
    raw[n] = '\0';
    if (n == 0)
        return false;
    int o = 0;
    for (int i = 0; i < n; i++) {
        char c = raw[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%' && i + 2 < n + 1 && isxdigit((unsigned char)raw[i + 1])) {
            int v = 0, digits = 0;
            while (digits < 2 && isxdigit((unsigned char)raw[i + 1 + digits])) {
                char h = raw[i + 1 + digits];
                v = v * 16 + (isdigit((unsigned char)h) ? h - '0' : (tolower((unsigned char)h) - 'a' + 10));
                digits++;
            }
            c = (char)v;
            i += digits;
        }
        // Quotes written as %22 / %27 go as well: "=%22Speakers%22" names Speakers.
        if (c != '"' && c != '\'')
            out[o++] = c;
    }
    out[o] = '\0';
    return o > 0;
}

int rtsp_media_device_index(const char *text, int kind)
{
    if (!text || !*text)
        return 0;
    if (*text != '=')
        return atoi(text);
    char name[256];
    char probe[512];
    // A name that does not fit the 255-character buffer names no device.
    if (strlen(text + 1) >= sizeof(probe))
        return -1;
    int kept = 0;
    for (const char *p = text + 1; *p; p++)
        if (*p != '"' && *p != '\'')
            kept++;
    if (kept > 255)
        return -1;
    if (!device_name(text + 1, name, sizeof(name)))
        return 0;
    int index = kind == 0 ? CWVideoCapture::getDeviceIndex(name) : CWAudioCapture::getDeviceIndex(name);
    return index < 0 ? 0 : index;
}

bool rtsp_media_window_title(const char *text, char *title)
{
    if (!text || *text != '=')
        return false;
    int kept = 0;
    for (const char *p = text + 1; *p; p++)
        if (*p != '"' && *p != '\'')
            kept++;
    if (kept > 255)
        return false;
    return device_name(text + 1, title, 256);
}

// One part of a device path: the kind it names, or 0 when it names none.
enum { PART_NONE = 0, PART_VIDEODEV, PART_AUDIODEV, PART_SCREEN, PART_WINDOW };

static int device_part(const char *part, const char **rest)
{
    static const struct {
        const char *prefix;
        int kind;
    } kinds[] = {
        {"videodevice", PART_VIDEODEV},
        {"audiodevice", PART_AUDIODEV},
        {"screenlive", PART_SCREEN},
        {"window", PART_WINDOW},
    };
    for (const auto &k : kinds) {
        size_t n = strlen(k.prefix);
        if (strncasecmp(part, k.prefix, n) != 0)
            continue;
        const char *r = part + n;
        bool ok;
        switch (k.kind) {
        case PART_SCREEN: {
            ok = true;
            for (const char *p = r; *p; p++)
                ok = ok && isdigit((unsigned char)*p);
            break;
        }
        case PART_WINDOW:
            ok = *r == '=';
            break;
        default: {
            ok = *r == '\0' || *r == '=';
            if (!ok) {
                ok = true;
                for (const char *p = r; *p; p++)
                    ok = ok && (isdigit((unsigned char)*p) || (p == r && *p == '-'));
            }
            break;
        }
        }
        if (!ok)
            return PART_NONE;
        *rest = r;
        return k.kind;
    }
    return PART_NONE;
}

bool rtsp_media_parse_device_path(RSUA *p_rua, const char *path)
{
    char first[512];
    const char *plus = strchr(path, '+');
    size_t first_len = plus ? (size_t)(plus - path) : strlen(path);
    if (first_len >= sizeof(first))
        return false;
    memcpy(first, path, first_len);
    first[first_len] = '\0';
    const char *parts[2] = {first, plus ? plus + 1 : nullptr};
    const char *rests[2] = {nullptr, nullptr};
    int kinds[2] = {PART_NONE, PART_NONE};
    for (int i = 0; i < 2 && parts[i]; i++) {
        kinds[i] = device_part(parts[i], &rests[i]);
        if (kinds[i] == PART_NONE)
            return false;
    }

    MEDIA_INFO &m = p_rua->media;
    // Video: one kind only, in the order video device, screen, window.
    static const int video_order[] = {PART_VIDEODEV, PART_SCREEN, PART_WINDOW};
    for (int want : video_order) {
        int i = kinds[0] == want ? 0 : (kinds[1] == want ? 1 : -1);
        if (i < 0)
            continue;
        if (want == PART_VIDEODEV) {
            m.flags |= MEDIA_F_VIDEO;
            m.video_index = (uint8_t)rtsp_media_device_index(rests[i], 0);
        } else if (want == PART_SCREEN) {
            m.flags |= MEDIA_F_VIDEO | MEDIA_F_SCREEN;
            m.video_index = (uint8_t)atoi(rests[i]);
        } else {
            if (!rtsp_media_window_title(rests[i], m.window_title))
                return false;
            m.flags |= MEDIA_F_VIDEO | MEDIA_F_WINDOW;
        }
        break;
    }
    // Audio: the later part wins.
    for (int i = 0; i < 2; i++) {
        if (kinds[i] == PART_AUDIODEV) {
            m.flags |= MEDIA_F_AUDIO;
            m.audio_index = (uint8_t)rtsp_media_device_index(rests[i], 1);
        }
    }
    m.flags |= MEDIA_F_DEVICE;
    return true;
}

int rtsp_media_get_device_nums(int kind)
{
    int n = 0;
    switch (kind) {
    case 0:
        n = screen_monitor_count();
        break;
    case 1:
        n = CWVideoCapture::getDeviceNums();
        break;
    case 2:
        n = CWAudioCapture::getDeviceNums();
        break;
    }
    return n < 0 ? 0 : (n > 8 ? 8 : n);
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

// The rule of the first matching output, then the stream address over it.
static void video_rule_from_config(RSUA *p_rua)
{
    rtsp_get_output_video(p_rua->media.path, &p_rua->media.video);
    rtsp_parse_url_video(p_rua);
}

static void audio_rule_from_config(RSUA *p_rua)
{
    rtsp_get_output_audio(p_rua->media.path, &p_rua->media.audio);
    rtsp_parse_url_audio(p_rua);
}

// ---- device sources ---------------------------------------------------------------

static bool check_device_index(const char *name, int index, int kind)
{
    int nums = rtsp_media_get_device_nums(kind);
    if (index >= nums) {
        log_print(LOG_LVL_ERROR, "%s, index=%d, device nums=%d\r\n", name, index, nums);
        return false;
    }
    return true;
}

static void video_device_rule(RSUA *p_rua)
{
    VIDEO_RULE &r = p_rua->media.video;
    video_rule_from_config(p_rua);
    if (r.codec == 0)
        r.codec = VIDEO_CODEC_H264;
    if (r.framerate == 0)
        r.framerate = 25;
    if (r.width == 0 || r.height == 0)
        r.width = r.height = 0;
}

bool rtsp_media_device_screen_init(RSUA *p_rua)
{
    static const char *fn = "rtsp_media_device_screen_init";
    MEDIA_INFO &m = p_rua->media;
    if (!check_device_index(fn, m.video_index, 0))
        return false;
    video_device_rule(p_rua);
    CScreenCapture *cap = CWScreenCapture::getInstance(m.video_index);
    if (!cap) {
        log_print(LOG_LVL_ERROR, "%s, get screen capture object failed\r\n", fn);
        return false;
    }
    VIDEO_RULE &r = m.video;
    if (!cap->initCapture((int)r.codec, r.width, r.height, r.framerate, r.bitrate)) {
        log_print(LOG_LVL_ERROR, "%s, init screen capture failed\r\n", fn);
        cap->freeInstance(m.video_index);
        return false;
    }
    m.screen_capture = cap;
    if (r.width == 0 || r.height == 0) {
        r.width = cap->getWidth();
        r.height = cap->getHeight();
    }
    return true;
}

bool rtsp_media_device_window_init(RSUA *p_rua)
{
    static const char *fn = "rtsp_media_device_window_init";
    MEDIA_INFO &m = p_rua->media;
    video_device_rule(p_rua);
    CWindowCapture *cap = CWWindowCapture::getInstance(m.window_title);
    if (!cap) {
        log_print(LOG_LVL_ERROR, "%s, get window capture object failed\r\n", fn);
        return false;
    }
    VIDEO_RULE &r = m.video;
    if (!cap->initCapture((int)r.codec, r.width, r.height, r.framerate, r.bitrate)) {
        log_print(LOG_LVL_ERROR, "%s, init window capture failed\r\n", fn);
        cap->freeInstance(m.window_title);
        return false;
    }
    m.window_capture = cap;
    if (r.width == 0 || r.height == 0) {
        r.width = cap->getWidth();
        r.height = cap->getHeight();
    }
    return true;
}

bool rtsp_media_device_video_init(RSUA *p_rua)
{
    static const char *fn = "rtsp_media_device_video_init";
    MEDIA_INFO &m = p_rua->media;
    if (!check_device_index(fn, m.video_index, 1))
        return false;
    video_device_rule(p_rua);
    CVideoCapture *cap = CWVideoCapture::getInstance(m.video_index);
    if (!cap) {
        log_print(LOG_LVL_ERROR, "%s, get video capture object failed\r\n", fn);
        return false;
    }
    VIDEO_RULE &r = m.video;
    if (!cap->initCapture((int)r.codec, r.width, r.height, r.framerate, r.bitrate)) {
        log_print(LOG_LVL_ERROR, "%s, init video capture failed\r\n", fn);
        cap->freeInstance(m.video_index);
        return false;
    }
    m.video_capture = cap;
    if (r.width == 0 || r.height == 0) {
        r.width = cap->getWidth();
        r.height = cap->getHeight();
    }
    return true;
}

bool rtsp_media_device_audio_init(RSUA *p_rua)
{
    static const char *fn = "rtsp_media_device_audio_init";
    MEDIA_INFO &m = p_rua->media;
    if (!check_device_index(fn, m.audio_index, 2))
        return false;
    audio_rule_from_config(p_rua);
    rtsp_media_fill_audio_rule(p_rua, AUDIO_CODEC_G711U, 8000, 1);
    CAudioCapture *cap = CWAudioCapture::getInstance(m.audio_index);
    if (!cap) {
        log_print(LOG_LVL_ERROR, "%s, get audio capture object failed\r\n", fn);
        return false;
    }
    AUDIO_RULE &r = m.audio;
    if (!cap->initCapture((int)r.codec, r.samplerate, r.channels, r.bitrate)) {
        log_print(LOG_LVL_ERROR, "%s, init audio capture failed\r\n", fn);
        cap->freeInstance(m.audio_index);
        return false;
    }
    m.audio_capture = cap;
    return true;
}

bool rtsp_media_device_init(RSUA *p_rua)
{
    MEDIA_INFO &m = p_rua->media;
    rtsp_parse_url_transport(p_rua);
    bool video = false, audio = false;
    if (m.flags & MEDIA_F_SCREEN)
        video = rtsp_media_device_screen_init(p_rua);
    else if (m.flags & MEDIA_F_WINDOW)
        video = rtsp_media_device_window_init(p_rua);
    else if (m.flags & MEDIA_F_VIDEO)
        video = rtsp_media_device_video_init(p_rua);
    if (m.flags & MEDIA_F_AUDIO)
        audio = rtsp_media_device_audio_init(p_rua);
    return video || audio;
}

// ---- file sources -----------------------------------------------------------------

// A name the media folder can hold: no folder parts, no parent, no protocol.
static bool plain_media_name(const char *name)
{
    if (!name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    return strpbrk(name, "/\\:") == nullptr && strstr(name, "..") == nullptr;
}

static int video_codec_of(int codec_id)
{
    switch (codec_id) {
    case AV_CODEC_ID_MJPEG: return VIDEO_CODEC_JPEG;
    case AV_CODEC_ID_MPEG4: return VIDEO_CODEC_MP4;
    case AV_CODEC_ID_H264: return VIDEO_CODEC_H264;
    case AV_CODEC_ID_HEVC: return VIDEO_CODEC_H265;
    default: return VIDEO_CODEC_NONE;
    }
}

static int audio_codec_of(int codec_id)
{
    switch (codec_id) {
    case AV_CODEC_ID_PCM_MULAW: return AUDIO_CODEC_G711U;
    case AV_CODEC_ID_PCM_ALAW: return AUDIO_CODEC_G711A;
    case AV_CODEC_ID_ADPCM_G726: return AUDIO_CODEC_G726;
    case AV_CODEC_ID_ADPCM_G722: return AUDIO_CODEC_G722;
    case AV_CODEC_ID_AAC: return AUDIO_CODEC_AAC;
    case AV_CODEC_ID_OPUS: return AUDIO_CODEC_OPUS;
    default: return AUDIO_CODEC_NONE;
    }
}

static double stream_framerate(const AVStream *st)
{
    if (st->avg_frame_rate.den >= 1) {
        double f = av_q2d(st->avg_frame_rate);
        if (f >= 1 && f <= 60)
            return f;
        if (st->r_frame_rate.den >= 1) {
            f = av_q2d(st->r_frame_rate);
            if (f >= 1 && f <= 60)
                return f;
        }
    }
    return 25;
}

static bool file_video_init(RSUA *p_rua, CFileDemux *demux)
{
    AVStream *st = demux->m_pFormatContext->streams[demux->m_nVideoIndex];
    AVCodecParameters *par = st->codecpar;
    int codec = video_codec_of(par->codec_id);
    video_rule_from_config(p_rua);
    rtsp_media_fill_video_rule(p_rua, codec, stream_framerate(st), par->width, par->height);
    VIDEO_RULE &r = p_rua->media.video;
    if ((int)r.codec == codec && r.width == par->width && r.height == par->height)
        return true;

    // Re-encode: decoded pictures of the stream go to an encoder of the rule.
    auto *dec = new CVideoDecoder();
    auto *enc = new CVideoEncoder();
    demux->m_pVideoDecoder = dec;
    demux->m_pVideoEncoder = enc;
    if (!dec->init(par->codec_id, par->extradata, par->extradata_size))
        return false;
    dec->setCallback(CFileDemux::videoDecoded, demux);
    VIDEO_ENC_PARAMS vp{};
    vp.src_width = par->width;
    vp.src_height = par->height;
    vp.src_pixfmt = par->format;
    vp.codec = (int)r.codec;
    vp.dst_width = r.width;
    vp.dst_height = r.height;
    vp.framerate = r.framerate;
    vp.bitrate = r.bitrate;
    if (!enc->init(&vp))
        return false;
    enc->addCallback(CFileDemux::videoEncoded, demux);
    if (par->extradata && par->extradata_size > 0)
        dec->decodeData(par->extradata, par->extradata_size, 0);
    return true;
}

static bool file_audio_init(RSUA *p_rua, CFileDemux *demux)
{
    AVStream *st = demux->m_pFormatContext->streams[demux->m_nAudioIndex];
    AVCodecParameters *par = st->codecpar;
    audio_rule_from_config(p_rua);
    rtsp_media_fill_audio_rule(p_rua, audio_codec_of(par->codec_id), par->sample_rate,
                               par->ch_layout.nb_channels);
    AUDIO_RULE &r = p_rua->media.audio;
    auto *dec = new CAudioDecoder();
    auto *enc = new CAudioEncoder();
    demux->m_pAudioDecoder = dec;
    demux->m_pAudioEncoder = enc;
    if (!dec->init(par->codec_id, par->sample_rate, par->ch_layout.nb_channels, par->bits_per_coded_sample))
        return false;
    dec->setCallback(CFileDemux::audioDecoded, demux);
    AUDIO_ENC_PARAMS ap{};
    ap.src_samplerate = par->sample_rate;
    ap.src_channels = par->ch_layout.nb_channels;
    ap.src_samplefmt = AV_SAMPLE_FMT_S16;
    ap.codec = (int)r.codec;
    ap.dst_samplerate = r.samplerate;
    ap.dst_channels = r.channels;
    ap.bitrate = r.bitrate;
    ap.dst_samplefmt = AV_SAMPLE_FMT_S16;
    if (!enc->init(&ap))
        return false;
    enc->addCallback(CFileDemux::audioEncoded, demux);
    return true;
}

static void drop_video_chain(CFileDemux *demux)
{
    delete demux->m_pVideoDecoder;
    delete demux->m_pVideoEncoder;
    demux->m_pVideoDecoder = nullptr;
    demux->m_pVideoEncoder = nullptr;
}

static void drop_audio_chain(CFileDemux *demux)
{
    delete demux->m_pAudioDecoder;
    delete demux->m_pAudioEncoder;
    demux->m_pAudioDecoder = nullptr;
    demux->m_pAudioEncoder = nullptr;
}

bool rtsp_media_file_init(RSUA *p_rua, const char *name)
{
    static const char *fn = "rtsp_media_file_init";
    MEDIA_INFO &m = p_rua->media;
    if (!plain_media_name(name)) {
        log_print(LOG_LVL_WARN, "%s, not a media file name, %s\r\n", fn, name);
        return false;
    }
    auto *demux = new CFileDemux(g_rtsp_cfg.loop_nums);
    {
        std::lock_guard<std::mutex> guard(g_media_dir_lock);
        if (g_media_dir[0])
            demux->setMediaDir(g_media_dir);
    }
    if (!demux->init(name)) {
        delete demux;
        return false;
    }
    m.flags |= MEDIA_F_FILE;
    m.file = demux;
    m.duration = demux->m_nDuration;
    if (demux->m_nVideoIndex >= 0) {
        m.flags |= MEDIA_F_VIDEO;
        if (!file_video_init(p_rua, demux)) {
            log_print(LOG_LVL_ERROR, "%s, setVideoFormat failed\r\n", fn);
            drop_video_chain(demux);
            m.flags &= ~MEDIA_F_VIDEO;
        }
    }
    if (demux->m_nAudioIndex >= 0) {
        m.flags |= MEDIA_F_AUDIO;
        if (!file_audio_init(p_rua, demux)) {
            log_print(LOG_LVL_ERROR, "%s, setAudioFormat failed\r\n", fn);
            drop_audio_chain(demux);
            m.flags &= ~MEDIA_F_AUDIO;
        }
    }
    rtsp_parse_url_transport(p_rua);
    if (!(m.flags & (MEDIA_F_VIDEO | MEDIA_F_AUDIO))) {
        rtsp_media_file_free(demux);
        m.file = nullptr;
        m.flags &= ~MEDIA_F_FILE;
        return false;
    }
    return true;
}

void rtsp_media_file_free(CFileDemux *demux)
{
    if (!demux)
        return;
    delete demux->m_pVideoDecoder;
    demux->m_pVideoDecoder = nullptr;
    delete demux->m_pAudioDecoder;
    demux->m_pAudioDecoder = nullptr;
    delete demux->m_pVideoEncoder;
    demux->m_pVideoEncoder = nullptr;
    delete demux->m_pAudioEncoder;
    demux->m_pAudioEncoder = nullptr;
    delete demux;
}

bool rtsp_media_replay_init(RSUA *p_rua)
{
    const char *query = rtsp_url_query(p_rua->media.path);
    if (!query)
        return false;
    char st[32], et[32];
    int qlen = (int)strlen(query);
    if (!str_get_param_value(query, qlen, "earliest", st, sizeof(st)) ||
        !str_get_param_value(query, qlen, "latest", et, sizeof(et)))
        return false;
    log_print(LOG_LVL_INFO, "%s, st:%lld, et:%lld\r\n", "rtsp_media_replay_init", (long long)strtoull(st, nullptr, 10),
              (long long)strtoull(et, nullptr, 10));
    p_rua->media.flags |= MEDIA_F_REPLAY;
    return rtsp_media_file_init(p_rua, "test.mp4");
}

// ---- relay sources ----------------------------------------------------------------
// Relays are served once the relay side stands; until then their paths
// are no stream.

bool rtsp_media_proxy_init(RSUA *p_rua, RTSP_PROXY *node)
{
    log_print(LOG_LVL_WARN, "%s, proxy uninit, key = %s, url = %s\r\n", "rtsp_media_proxy_init",
              node->cfg.suffix, node->cfg.url);
    (void)p_rua;
    return false;
}

bool rtsp_media_pusher_init(RSUA *p_rua, RTSP_PUSHER *node)
{
    log_print(LOG_LVL_WARN, "%s, pusher uninit, key = %s\r\n", "rtsp_media_pusher_init", node->cfg.suffix);
    (void)p_rua;
    return false;
}

// ---- source choice ------------------------------------------------------------------

// A stream path that names something other than a pushed stream: a device,
// the replay or a media file that exists. ANNOUNCE may not take those over.
static bool path_is_taken(RSUA *p_rua, const char *key)
{
    RSUA probe;
    memset(&probe.media, 0, sizeof(probe.media));
    if (rtsp_media_parse_device_path(&probe, key))
        return true;
    (void)p_rua;
    if (strcasecmp(key, "replay") == 0)
        return true;
    if (!plain_media_name(key))
        return false;
    char file[2048];
    {
        std::lock_guard<std::mutex> guard(g_media_dir_lock);
        snprintf(file, sizeof(file), "%s%s%s", g_media_dir, g_media_dir[0] ? "/" : "", key);
    }
    return access(file, F_OK) == 0;
}

bool rtsp_media_init(RSUA *p_rua)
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

    for (RTSP_PROXY *node = g_rtsp_cfg.proxies; node; node = node->next)
        if (strcmp(node->cfg.suffix, key) == 0)
            return rtsp_media_proxy_init(p_rua, node);

    bool announcing = (m.flags & MEDIA_F_ANNOUNCED) != 0;
    {
        std::unique_lock<std::mutex> guard(g_pusher_lock);
        for (RTSP_PUSHER *node = g_pusher_list; node; node = node->next) {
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
        if (path_is_taken(p_rua, key)) {
            log_print(LOG_LVL_WARN, "%s, %s is not a stream that can be published\r\n", "rtsp_media_init", key);
            return false;
        }
        RTSP_PUSHER *node;
        {
            std::lock_guard<std::mutex> guard(g_pusher_lock);
            node = media_add_pusher_cfg(MEDIA_PUSHER_FROM_ANNOUNCE);
            if (!node)
                return false;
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
    rtsp_media_file_free(m.file);
    m.file = nullptr;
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
    if (m.file)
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
    if (m.file) {
        const CFileDemux *d = m.file;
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
