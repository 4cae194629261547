// The ONVIF audio backchannel: a client that asked for it in DESCRIBE gets a
// sendonly audio track (track 3) and sends its audio as RTP, interleaved or
// over UDP. The packets are depacketised into whole frames, decoded and
// played on the PC's speakers.
//
// Threads: the packets arrive on the RTSP receive thread (interleaved), an
// HTTP receive thread (tunnels and WebSockets) or the session's backchannel
// UDP thread; each frame is decoded there under the backchannel lock. The
// playback thread only takes decoded frames from the queue, whose own lock
// and conditions order the two sides. Everything is started by PLAY and
// freed with the session, after the last packet source has stopped.

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
}

#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/zqueue.h"
#include "streaming/media/audio_capture.h"
#include "streaming/media/audio_codec.h"
#include "streaming/media/media_codec.h"
#include "streaming/rtp/rtp_rx.h"
#include "streaming/rtsp/rtsp_srtp.h"
#include "streaming/rtsp/rtsp_srv_int.h"

#define RTSP_BC_FRAME_BUF 8192
#define RTSP_BC_HEADROOM 32
#define RTSP_BC_QUEUE_LEN 10
#define RTSP_BC_DYN_PT 99

// The depacketiser of the backchannel with its frame buffer.
struct RTSP_BC_RX {
    RTP_RX_INFO info;
    uint8_t buf[RTSP_BC_FRAME_BUF];
};

static std::atomic_ref<uint32_t> bc_flags(RSUA *p_rua) { return std::atomic_ref<uint32_t>(p_rua->flags); }

void rsua_add_backchannel_track(RSUA *p_rua)
{
    RSUA_TRACK *t = &p_rua->track[RSUA_TRACK_BACKCHANNEL];
    str_copy(t->control, "audioback");
    t->interleaved = 8;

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

// ---- the chain: frames -> decoder -> queue -> player ----------------------------------

static void rtsp_bc_frame_cb(uint8_t *data, int len, uint32_t, uint16_t, void *user)
{
    RSUA *p_rua = static_cast<RSUA *>(user);
    RSUA_BC_AUDIO *bc = &p_rua->bc;
    std::lock_guard<std::mutex> guard(*bc->lock);
    if ((bc_flags(p_rua).load() & RSUA_F_BC_AUDIO) && bc->decoder)
        bc->decoder->decodeData(data, len);
}

// A decoded frame waits in the queue for the player; the queue holds its
// own reference. Runs under the backchannel lock (from the frame callback).
static int rtsp_bc_decoded_cb(AVFrame *frame, void *user)
{
    RSUA *p_rua = static_cast<RSUA *>(user);
    RSUA_BC_AUDIO *bc = &p_rua->bc;
    AVFrame *ref = av_frame_clone(frame);
    if (!ref)
        return 0;
    while (!zqueue_put(bc->frames, &ref)) {
        if (!bc->running) {
            av_frame_free(&ref);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 1;
}

static void *rtsp_bc_play_thread(void *arg)
{
    RSUA *p_rua = static_cast<RSUA *>(arg);
    RSUA_BC_AUDIO *bc = &p_rua->bc;
    while (std::atomic_ref<int>(bc->running).load()) {
        AVFrame *frame = nullptr;
        if (!zqueue_get(bc->frames, &frame))
            continue;
        if (!frame)
            break;          // the stop mark
        int channels = frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : 1;
        if (bc->player) {
            bc->player->playAudio(frame->data[0], (unsigned)(frame->nb_samples * channels * 2));
        } else if (frame->sample_rate > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(frame->nb_samples * 1000 / frame->sample_rate));
        }
        av_frame_free(&frame);
    }
    log_print(LOG_LVL_DEBUG, "%s, exit!!!\r\n", "rtsp_bc_play_thread");
    return nullptr;
}

int rtsp_bc_init_audio(RSUA *p_rua)
{
    if (p_rua->flags & RSUA_F_BC_AUDIO)
        return 1;
    RSUA_BC_AUDIO *bc = &p_rua->bc;
    const RTSP_BACKCHANNEL_CFG &rule = p_rua->media.backchannel;
    bc->lock = new std::mutex;
    bc->decoder = new CAudioDecoder;
    // G726 is announced as G726-16: 2 bits per code word.
    int bits = rule.codec == AUDIO_CODEC_G726 ? 2 : 0;
    if (!bc->decoder->init(audio_codec_to_avcodec_id((int)rule.codec), rule.samplerate, rule.channels, bits)) {
        log_print(LOG_LVL_ERROR, "%s, audio decoder init failed\r\n", "rtsp_bc_init_audio");
        rtsp_bc_free_audio(p_rua);
        return 0;
    }
    bc->decoder->setCallback(rtsp_bc_decoded_cb, p_rua);

    bc->player = new CWAudioPlay;
    bc->player->setVolume(255);
    if (!bc->player->startPlay(rule.samplerate, rule.channels)) {
        // Without speakers the audio is still taken in time, and dropped.
        log_print(LOG_LVL_WARN, "%s, audio playback not available\r\n", "rtsp_bc_init_audio");
        delete bc->player;
        bc->player = nullptr;
    }

    // A put never waits: the decoder side retries while the player catches up.
    bc->frames = zqueue_create(RTSP_BC_QUEUE_LEN, sizeof(AVFrame *), ZQUEUE_GET_WAIT);
    RTSP_BC_RX *rx = static_cast<RTSP_BC_RX *>(calloc(1, sizeof(RTSP_BC_RX)));
    if (!bc->frames || !rx) {
        free(rx);
        log_print(LOG_LVL_ERROR, "%s, memory malloc failed\r\n", "rtsp_bc_init_audio");
        rtsp_bc_free_audio(p_rua);
        return 0;
    }
    bc->running = 1;
    if (pthread_create(&bc->play_thread, nullptr, rtsp_bc_play_thread, p_rua) != 0) {
        bc->play_thread = 0;
        free(rx);
        log_print(LOG_LVL_ERROR, FIXED_CREATE_THREAD_FAILED, FIXED_CREATE_THREAD_FN, 0u, 0u);
        rtsp_bc_free_audio(p_rua);
        return 0;
    }
    rtp_rx_info_init(&rx->info, rx->buf + RTSP_BC_HEADROOM, RTSP_BC_FRAME_BUF - RTSP_BC_HEADROOM, rtsp_bc_frame_cb,
                     p_rua);
    rx->info.aac.sizelength = 13;
    rx->info.aac.indexlength = 3;
    rx->info.aac.indexdeltalength = 3;
    bc->rx_state = rx;
    // Published last: packets are taken only once the whole chain stands.
    bc_flags(p_rua).fetch_or(RSUA_F_BC_AUDIO);
    return 1;
}

void rtsp_bc_free_audio(RSUA *p_rua)
{
    RSUA_BC_AUDIO *bc = &p_rua->bc;
    bc_flags(p_rua).fetch_and(~(uint32_t)RSUA_F_BC_AUDIO);
    if (!bc->lock && !bc->decoder && !bc->frames)
        return;
    {
        std::unique_lock<std::mutex> guard;
        if (bc->lock)
            guard = std::unique_lock<std::mutex>(*bc->lock);
        std::atomic_ref<int>(bc->running).store(0);
        // Wakes a waiting player; a full queue is refused, and the player
        // then ends at its next look at the running flag.
        AVFrame *mark = nullptr;
        if (bc->frames)
            zqueue_put(bc->frames, &mark);
    }
    if (bc->play_thread) {
        pthread_join(bc->play_thread, nullptr);
        bc->play_thread = 0;
    }
    if (bc->frames) {
        AVFrame *f = nullptr;
        while (zqueue_count(bc->frames) > 0 && zqueue_get(bc->frames, &f))
            av_frame_free(&f);
        zqueue_delete(bc->frames);
        bc->frames = nullptr;
    }
    delete bc->decoder;
    bc->decoder = nullptr;
    delete bc->player;
    bc->player = nullptr;
    free(bc->rx_state);
    bc->rx_state = nullptr;
    delete bc->lock;
    bc->lock = nullptr;
}

// ---- receiving ----------------------------------------------------------------------------

void rtsp_bc_data_rx(RSUA *p_rua, uint8_t *pkt, int len)
{
    if (!(bc_flags(p_rua).load(std::memory_order_acquire) & RSUA_F_BC_AUDIO))
        return;
    RTP_RX_INFO *info = &static_cast<RTSP_BC_RX *>(p_rua->bc.rx_state)->info;
    uint32_t codec = p_rua->media.backchannel.codec;
    if (codec < AUDIO_CODEC_G711A || codec > AUDIO_CODEC_OPUS) {
        log_print(LOG_LVL_ERROR, "%s, unsupport audio codec\r\n", "rtsp_bc_data_rx");
        return;
    }
    if (!rtp_data_rx(info, pkt, len))
        return;
    if (codec == AUDIO_CODEC_AAC)
        aac_data_rx(info, info->payload, (int)info->payload_len);
    else
        pcm_data_rx(info, info->payload, (int)info->payload_len);
}

void *rtsp_bc_udp_rx_thread(void *arg)
{
    RSUA *p_rua = static_cast<RSUA *>(arg);
    RSUA_TRACK *t = &p_rua->track[RSUA_TRACK_BACKCHANNEL];
    uint8_t buf[2048];
    while (bc_flags(p_rua).load() & RSUA_F_BC_RX) {
        pollfd p{t->rtp_fd, POLLIN, 0};
        int r = poll(&p, 1, 1000);
        if (r < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (r == 0)
            continue;
        sockaddr_storage from;
        socklen_t flen = sizeof(from);
        int n = (int)recvfrom(t->rtp_fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &flen);
        if (n <= 12) {
            log_print(LOG_LVL_ERROR, "%s, recvfrom return %d, err[%s]!!!\r\n", "rtsp_bc_udp_rx_thread", n,
                      strerror(errno));
            continue;
        }
        if ((bc_flags(p_rua).load() & RSUA_F_SRTP) &&
            !rsua_srtp_unprotect(p_rua, RSUA_TRACK_BACKCHANNEL, buf, &n, 0))
            continue;
        rtsp_bc_data_rx(p_rua, buf, n);
    }
    log_print(LOG_LVL_DEBUG, "%s, exit!!!\r\n", "rtsp_bc_udp_rx_thread");
    return nullptr;
}
