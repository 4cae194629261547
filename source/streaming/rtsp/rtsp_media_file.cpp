// File sources of RTSP sessions: a media file of the media folder (or the
// ONVIF replay file), played through the session's own demultiplexer and
// re-encoded when the session's rules ask for another codec or size.

#include "streaming/rtsp/rtsp_media.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "streaming/media/audio_codec.h"
#include "streaming/media/file_demux.h"
#include "streaming/media/media_codec.h"
#include "streaming/media/video_codec.h"

// Turns a file name into the media source of a session. rtsp_media_file_init checks the name,
// opens a demultiplexer, hands it to the session and sets up video and audio, where decoder and
// encoder are chained to the demultiplexer through callbacks. A track that cannot be set up loses
// its flag, and the session fails only when neither is left. The replay entry point ends in the
// same call. The folder name is shared by all sessions, so each access takes the lock.
static std::mutex g_media_dir_lock;
static char g_media_dir[1024];

// Replaces the folder under the lock, since a session may be reading it at that moment. A null dir
// clears it.
void rtsp_media_set_dir(const char *dir)
{
    std::lock_guard<std::mutex> guard(g_media_dir_lock);
    str_copy(g_media_dir, dir ? dir : "");
}

// A name the media folder can hold: no folder parts, no parent, no protocol.
static bool plain_media_name(const char *name)
{
    if (!name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    // A ".." counts anywhere in the name, so "a..b.mp4" is refused while "clip.mp4" passes.
    return strpbrk(name, "/\\:") == nullptr && strstr(name, "..") == nullptr;
}

static double stream_framerate(const AVStream *st)
{
    // A rate is taken only between 1 and 60: 30000/1001 gives 29.97 and is used, while an average
    // of 120/1 is passed over and r_frame_rate is tried. The denominators are tested first so that
    // 0/0 is never divided.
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

// Returns true without codec objects when the rule matches the stream, or with a decoder and
// encoder pair. On false the caller drops whatever was created here.
static bool file_video_init(RSUA *p_rua, CFileDemux *demux)
{
    AVStream *st = demux->m_pFormatContext->streams[demux->m_nVideoIndex];
    AVCodecParameters *par = st->codecpar;
    int codec = avcodec_id_to_video_codec(par->codec_id);
    rtsp_media_video_rule(p_rua);
    rtsp_media_fill_video_rule(p_rua, codec, stream_framerate(st), par->width, par->height);
    VIDEO_RULE &r = p_rua->media.video;
    // Only codec and size decide. A 1280x720 file under a rule of the same codec and size is not
    // re-encoded, even if the rule's bitrate or frame rate differs.
    if ((int)r.codec == codec && r.width == par->width && r.height == par->height)
        return true;

    // Re-encode: decoded pictures of the stream go to an encoder of the rule.
    demux->m_pVideoDecoder = std::make_unique<CVideoDecoder>();
    demux->m_pVideoEncoder = std::make_unique<CVideoEncoder>();
    CVideoDecoder *dec = demux->m_pVideoDecoder.get();
    CVideoEncoder *enc = demux->m_pVideoEncoder.get();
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
    vp.gop = r.gop;
    vp.profile = r.profile;
    if (!enc->init(&vp))
        return false;
    enc->addCallback(CFileDemux::videoEncoded, demux);
    // The extradata is decoded last, with the callback and the encoder in place, because a picture
    // coming out of the decoder is passed on at once.
    if (par->extradata && par->extradata_size > 0)
        dec->decodeData(par->extradata, par->extradata_size, 0);
    return true;
}

static bool file_audio_init(RSUA *p_rua, CFileDemux *demux)
{
    AVStream *st = demux->m_pFormatContext->streams[demux->m_nAudioIndex];
    AVCodecParameters *par = st->codecpar;
    rtsp_media_audio_rule(p_rua);
    rtsp_media_fill_audio_rule(p_rua, avcodec_id_to_audio_codec(par->codec_id), par->sample_rate,
                               par->ch_layout.nb_channels);
    AUDIO_RULE &r = p_rua->media.audio;
    // Unlike video, audio is not compared with its rule: it gets a decoder and an encoder every
    // time, with 16-bit samples between them.
    demux->m_pAudioDecoder = std::make_unique<CAudioDecoder>();
    demux->m_pAudioEncoder = std::make_unique<CAudioEncoder>();
    CAudioDecoder *dec = demux->m_pAudioDecoder.get();
    CAudioEncoder *enc = demux->m_pAudioEncoder.get();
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

// Returns true when at least one track can be played. The session is not touched until the file
// has opened. name must not be null, as its first character is read straight away.
bool rtsp_media_file_init(RSUA *p_rua, const char *name)
{
    MEDIA_INFO &m = p_rua->media;
    if (!plain_media_name(name)) {
        log_fn(LOG_LVL_WARN, "not a media file name, %s\r\n", name);
        return false;
    }
    auto owned = std::make_unique<CFileDemux>(g_rtsp_cfg.loop_nums);
    {
        std::lock_guard<std::mutex> guard(g_media_dir_lock);
        if (g_media_dir[0])
            owned->setMediaDir(g_media_dir);
    }
    if (!owned->init(name))
        return false;
    // The pointer stays valid after the move: ownership changes, but the object keeps its address,
    // which the codec callbacks hold as well.
    CFileDemux *demux = owned.get();
    m.flags |= MEDIA_F_FILE;
    m.file = std::move(owned);
    m.duration = demux->m_nDuration;
    if (demux->m_nVideoIndex >= 0) {
        m.flags |= MEDIA_F_VIDEO;
        if (!file_video_init(p_rua, demux)) {
            log_fn(LOG_LVL_ERROR, "setVideoFormat failed\r\n");
            // The half-made pair goes together with the flag, so DESCRIBE adds no video track.
            // Audio is still tried.
            demux->m_pVideoDecoder.reset();
            demux->m_pVideoEncoder.reset();
            m.flags &= ~MEDIA_F_VIDEO;
        }
    }
    if (demux->m_nAudioIndex >= 0) {
        m.flags |= MEDIA_F_AUDIO;
        if (!file_audio_init(p_rua, demux)) {
            log_fn(LOG_LVL_ERROR, "setAudioFormat failed\r\n");
            demux->m_pAudioDecoder.reset();
            demux->m_pAudioEncoder.reset();
            m.flags &= ~MEDIA_F_AUDIO;
        }
    }
    rtsp_parse_url_transport(p_rua);
    if (!(m.flags & (MEDIA_F_VIDEO | MEDIA_F_AUDIO))) {
        m.file.reset();
        m.flags &= ~MEDIA_F_FILE;
        return false;
    }
    return true;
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
    log_fn(LOG_LVL_INFO, "st:%lld, et:%lld\r\n", (long long)strtoull(st, nullptr, 10),
           (long long)strtoull(et, nullptr, 10));
    // With this flag set, SETUP and PLAY insist on "Require: onvif-replay".
    p_rua->media.flags |= MEDIA_F_REPLAY;
    return rtsp_media_file_init(p_rua, "test.mp4");
}

// Tests existence only, not whether the file can be read or played. Without a folder the name is
// relative to the working directory.
bool rtsp_media_file_exists(const char *name)
{
    if (!plain_media_name(name))
        return false;
    char file[2048];
    {
        std::lock_guard<std::mutex> guard(g_media_dir_lock);
        snprintf(file, sizeof(file), "%s%s%s", g_media_dir, g_media_dir[0] ? "/" : "", name);
    }
    return access(file, F_OK) == 0;
}

// Saves the file's position, in milliseconds, in the session, from where PLAY reports it when no
// Range was asked for: 12500 becomes "npt=12.500-".
void rtsp_keep_file_position(RSUA *p_rua)
{
    if ((p_rua->media.flags & MEDIA_F_FILE) && p_rua->media.file)
        std::atomic_ref<int64_t>(p_rua->media.position)
            .store(std::atomic_ref<int64_t>(p_rua->media.file->m_nCurPos).load(std::memory_order_relaxed));
}
