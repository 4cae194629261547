// The ONVIF audio backchannel's receiving chain.
//
// Threads: the packets arrive on the RTSP receive thread (interleaved), an
// HTTP receive thread (tunnels and WebSockets) or the session's backchannel
// UDP thread; each frame is decoded there under the backchannel lock. The
// playback thread only takes decoded frames from the queue, whose own lock
// and conditions order the two sides. Everything is started by PLAY and
// freed with the session, after the last packet source has stopped.

#include "streaming/rtsp/rtsp_backchannel.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
}

#include "foundation/log.h"
#include "foundation/zqueue.h"
#include "streaming/media/audio_capture.h"
#include "streaming/media/audio_codec.h"
#include "streaming/media/media_codec.h"
#include "streaming/rtp/rtp_rx.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/rtsp_srtp.h"

#define RTSP_BC_HEADROOM 32
#define RTSP_BC_QUEUE_LEN 10

// ---- the chain: frames -> decoder -> queue -> player ----------------------------------

static void rtsp_bc_frame_cb(uint8_t *data, int len, uint32_t, uint16_t, void *user)
{
    RSUA *p_rua = static_cast<RSUA *>(user);
    RSUA_BC_AUDIO *bc = &p_rua->bc;
    std::lock_guard<std::mutex> guard(bc->lock);
    if ((rsua_flags(p_rua).load() & RSUA_F_BC_AUDIO) && bc->decoder)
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

static void rtsp_bc_play_thread(RSUA *p_rua)
{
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
    log_fn(LOG_LVL_DEBUG, "exit!!!\r\n");
}

int rtsp_bc_init_audio(RSUA *p_rua)
{
    if (p_rua->flags & RSUA_F_BC_AUDIO)
        return 1;
    RSUA_BC_AUDIO *bc = &p_rua->bc;
    const RTSP_BACKCHANNEL_CFG &rule = p_rua->media.backchannel;
    bc->decoder = std::make_unique<CAudioDecoder>();
    // G726 is announced as G726-16: 2 bits per code word.
    int bits = rule.codec == AUDIO_CODEC_G726 ? 2 : 0;
    if (!bc->decoder->init(audio_codec_to_avcodec_id((int)rule.codec), rule.samplerate, rule.channels, bits)) {
        log_fn(LOG_LVL_ERROR, "audio decoder init failed\r\n");
        rtsp_bc_free_audio(p_rua);
        return 0;
    }
    bc->decoder->setCallback(rtsp_bc_decoded_cb, p_rua);

    bc->player = std::make_unique<CWAudioPlay>();
    bc->player->setVolume(255);
    if (!bc->player->startPlay(rule.samplerate, rule.channels)) {
        // Without speakers the audio is still taken in time, and dropped.
        log_fn(LOG_LVL_WARN, "audio playback not available\r\n");
        bc->player.reset();
    }

    // A put never waits: the decoder side retries while the player catches up.
    bc->frames = zqueue_create(RTSP_BC_QUEUE_LEN, sizeof(AVFrame *), ZQUEUE_GET_WAIT);
    std::unique_ptr<RTSP_BC_RX> rx(new (std::nothrow) RTSP_BC_RX());
    if (!bc->frames || !rx) {
        log_fn(LOG_LVL_ERROR, "memory malloc failed\r\n");
        rtsp_bc_free_audio(p_rua);
        return 0;
    }
    bc->running = 1;
    if (!rsua_start_thread(&bc->play_thread, rtsp_bc_play_thread, p_rua)) {
        rtsp_bc_free_audio(p_rua);
        return 0;
    }
    rtp_rx_info_init(&rx->info, rx->buf + RTSP_BC_HEADROOM, RTSP_BC_FRAME_BUF - RTSP_BC_HEADROOM, rtsp_bc_frame_cb,
                     p_rua);
    rx->info.aac.sizelength = 13;
    rx->info.aac.indexlength = 3;
    rx->info.aac.indexdeltalength = 3;
    bc->rx_state = std::move(rx);
    // Published last: packets are taken only once the whole chain stands.
    rsua_flags(p_rua).fetch_or(RSUA_F_BC_AUDIO);
    return 1;
}

void rtsp_bc_free_audio(RSUA *p_rua)
{
    RSUA_BC_AUDIO *bc = &p_rua->bc;
    rsua_flags(p_rua).fetch_and(~(uint32_t)RSUA_F_BC_AUDIO);
    if (!bc->decoder && !bc->frames)
        return;
    {
        std::lock_guard<std::mutex> guard(bc->lock);
        std::atomic_ref<int>(bc->running).store(0);
        // Wakes a waiting player; a full queue is refused, and the player
        // then ends at its next look at the running flag.
        AVFrame *mark = nullptr;
        if (bc->frames)
            zqueue_put(bc->frames, &mark);
    }
    rsua_join_thread(&bc->play_thread);
    if (bc->frames) {
        AVFrame *f = nullptr;
        while (zqueue_count(bc->frames) > 0 && zqueue_get(bc->frames, &f))
            av_frame_free(&f);
        zqueue_delete(bc->frames);
        bc->frames = nullptr;
    }
    bc->decoder.reset();
    bc->player.reset();
    bc->rx_state.reset();
}

// ---- receiving ----------------------------------------------------------------------------

void rtsp_bc_data_rx(RSUA *p_rua, uint8_t *pkt, int len)
{
    if (!(rsua_flags(p_rua).load(std::memory_order_acquire) & RSUA_F_BC_AUDIO))
        return;
    RTP_RX_INFO *info = &p_rua->bc.rx_state->info;
    uint32_t codec = p_rua->media.backchannel.codec;
    if (codec < AUDIO_CODEC_G711A || codec > AUDIO_CODEC_OPUS) {
        log_fn(LOG_LVL_ERROR, "unsupport audio codec\r\n");
        return;
    }
    if (!rtp_data_rx(info, pkt, len))
        return;
    if (codec == AUDIO_CODEC_AAC)
        aac_data_rx(info, info->payload, (int)info->payload_len);
    else
        pcm_data_rx(info, info->payload, (int)info->payload_len);
}

void rtsp_bc_udp_rx_thread(RSUA *p_rua)
{
    RSUA_TRACK *t = &p_rua->track[RSUA_TRACK_BACKCHANNEL];
    uint8_t buf[2048];
    while (rsua_flags(p_rua).load() & RSUA_F_BC_RX) {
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
            log_fn(LOG_LVL_ERROR, "recvfrom return %d, err[%s]!!!\r\n", n,
                   strerror(errno));
            continue;
        }
        if ((rsua_flags(p_rua).load() & RSUA_F_SRTP) &&
            !rsua_srtp_unprotect(p_rua, RSUA_TRACK_BACKCHANNEL, buf, &n, 0))
            continue;
        rtsp_bc_data_rx(p_rua, buf, n);
    }
    log_fn(LOG_LVL_DEBUG, "exit!!!\r\n");
}
