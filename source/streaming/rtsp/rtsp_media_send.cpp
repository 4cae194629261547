// Frame queues and send threads of playing sessions.
//
// The media send thread of a session (started by PLAY) runs the send loop of
// its source. Producers (a capture object's encoder, a relay, or the file
// loop itself) put copies of their frames into one queue per medium; one
// consumer thread per medium stamps them and hands them to the packetisers.
// Only file frames are paced; live frames go out as they come. A frame
// that a capture stamped with its capture instant gets the RTP timestamp
// of that instant, so a camera-paced source shows its even frame steps to
// the client however the frame was delayed on its way; a relayed frame
// keeps the RTP time its relay carried over from the source (reordered
// pictures keep their order of presentation, audio its sample count);
// other frames are stamped when they are sent.
//
// A live queue refuses a frame when it is full instead of making the
// producer wait: a capture object feeds every session that watches it from
// one thread, so one paused or slow session must not hold up the others.
// File queues wait, which is what paces the file read.
//
// A queue owns the blocks of the frames it holds; whoever takes a frame
// holds its block in a frame_block until the frame is sent or dropped.

#include "streaming/rtsp/rtsp_media.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "foundation/log.h"
#include "foundation/net_util.h"
#include "foundation/zqueue.h"
#include "streaming/media/audio_capture.h"
#include "streaming/media/avformat_lib.h"
#include "streaming/media/file_demux.h"
#include "streaming/media/media_codec.h"
#include "streaming/media/screen_capture.h"
#include "streaming/media/video_capture.h"
#include "streaming/media/window_capture.h"
#include "streaming/rtsp/rtp_session.h"
#include "streaming/rtsp/rtsp_relay.h"

using frame_block = std::unique_ptr<uint8_t[]>;

// A block for a frame of len bytes behind MEDIA_FRAME_HEADROOM; null when
// memory is short.
static frame_block frame_block_new(int len)
{
    return frame_block(new (std::nothrow) uint8_t[(size_t)len + MEDIA_FRAME_HEADROOM]);
}

// ---- one medium: queue, thread, running flag ------------------------------------------

struct MEDIUM {
    int track;                      // RSUA_TRACK_*
    uint32_t present;               // MEDIA_F_VIDEO / AUDIO / METADATA
    uint32_t running;               // MEDIA_F_*_THREAD
    ZQUEUE *MEDIA_INFO::*queue;
    std::thread MEDIA_INFO::*thread;
    void (*routine)(RSUA *);
};

static const MEDIUM k_video = {RSUA_TRACK_VIDEO, MEDIA_F_VIDEO, MEDIA_F_VIDEO_THREAD, &MEDIA_INFO::video_queue,
                               &MEDIA_INFO::video_thread, rtsp_media_video_thread};
static const MEDIUM k_audio = {RSUA_TRACK_AUDIO, MEDIA_F_AUDIO, MEDIA_F_AUDIO_THREAD, &MEDIA_INFO::audio_queue,
                               &MEDIA_INFO::audio_thread, rtsp_media_audio_thread};
static const MEDIUM k_meta = {RSUA_TRACK_METADATA, MEDIA_F_METADATA, MEDIA_F_META_THREAD, &MEDIA_INFO::meta_queue,
                              &MEDIA_INFO::meta_thread, rtsp_media_metadata_thread};

static std::atomic_ref<uint32_t> media_flags(RSUA *p_rua)
{
    return std::atomic_ref<uint32_t>(p_rua->media.flags);
}

static std::atomic_ref<uint32_t> epoch(uint32_t &e)
{
    return std::atomic_ref<uint32_t>(e);
}

static bool sending(RSUA *p_rua)
{
    return (rsua_flags(p_rua).load() & RSUA_F_SENDING) != 0;
}

static bool paused(RSUA *p_rua)
{
    return (rsua_flags(p_rua).load() & RSUA_F_PAUSED) != 0;
}

static void sleep_ms(int ms)
{
    usleep((useconds_t)ms * 1000);
}

static void medium_start(RSUA *p_rua, const MEDIUM &md, int capacity)
{
    MEDIA_INFO &m = p_rua->media;
    // A consumer started before may be ending already and clearing its
    // running bit in the same word.
    const uint32_t flags = media_flags(p_rua).load();
    if ((m.*md.queue) || !(flags & md.present) || !p_rua->track[md.track].setup)
        return;
    uint32_t qflags = ZQUEUE_GET_WAIT | ((flags & MEDIA_F_FILE) ? ZQUEUE_PUT_WAIT : 0);
    (m.*md.queue) = zqueue_create((uint32_t)capacity, sizeof(MEDIA_FRAME), qflags);
    if (!(m.*md.queue))
        return;
    media_flags(p_rua).fetch_or(md.running);
    if (!rsua_start_thread(&(m.*md.thread), md.routine, p_rua)) {
        // Without a reader the medium counts as stopped: no puts, no wait.
        media_flags(p_rua).fetch_and(~md.running);
        zqueue_delete((m.*md.queue));
        (m.*md.queue) = nullptr;
    }
}

// Queues a copy of the frame, behind pre_len bytes of prefix when given;
// with ts, the RTP time a relay gave it.
static void medium_put(RSUA *p_rua, const MEDIUM &md, const uint8_t *data, int len, int samples, int pace,
                       const uint8_t *pre = nullptr, int pre_len = 0, const uint32_t *ts = nullptr)
{
    if (!(media_flags(p_rua).load() & md.running))
        return;
    ZQUEUE *q = (p_rua->media.*md.queue);
    MEDIA_FRAME f{};
    if (!data || len <= 0) {
        zqueue_put(q, &f);
        return;
    }
    if (!sending(p_rua))
        return;
    frame_block block = frame_block_new(pre_len + len);
    if (!block)
        return;
    f.block = block.get();
    f.data = f.block + MEDIA_FRAME_HEADROOM;
    if (pre_len > 0)
        memcpy(f.data, pre, (size_t)pre_len);
    memcpy(f.data + pre_len, data, (size_t)len);
    f.length = pre_len + len;
    f.samples = samples;
    f.pace = pace;
    f.epoch = epoch(p_rua->media.read_epoch).load();
    f.instant_us = media_capture_instant();
    if (ts) {
        f.rtp_ts = *ts;
        f.has_ts = 1;
    }
    if (zqueue_put(q, &f))
        block.release();        // now the queue's
}

static void medium_stop(RSUA *p_rua, const MEDIUM &md)
{
    MEDIA_INFO &m = p_rua->media;
    ZQUEUE *q = (m.*md.queue);
    if (!q)
        return;
    if (media_flags(p_rua).load() & md.running) {
        MEDIA_FRAME end{};
        zqueue_put(q, &end);
    }
    rsua_join_thread(&(m.*md.thread));
    rtsp_media_clear_queue(q);
    zqueue_delete(q);
    (m.*md.queue) = nullptr;
}

void rtsp_media_clear_queue(ZQUEUE *queue)
{
    if (!queue)
        return;
    // A queue made with the get-wait flag would block when empty: look first.
    MEDIA_FRAME f;
    while (zqueue_count(queue) > 0 && zqueue_get(queue, &f))
        frame_block drop(f.block);
}

void rtsp_media_video_start(RSUA *p_rua, int capacity)
{
    p_rua->media.video_held.clear();
    medium_start(p_rua, k_video, capacity);
}
void rtsp_media_audio_start(RSUA *p_rua, int capacity) { medium_start(p_rua, k_audio, capacity); }
void rtsp_media_metadata_start(RSUA *p_rua, int capacity) { medium_start(p_rua, k_meta, capacity); }

// A frame without a picture slice (parameter sets that encoders and files
// deliver in front of a key frame, SEI or a delimiter that a relay source
// sent on its own) waits for the picture it belongs to and goes into the
// queue with it: one access unit, so it shares the picture's timestamp and
// the marker ends the picture only, never such a frame.
static void video_put(RSUA *p_rua, const uint8_t *data, int len, int pace, const uint32_t *ts)
{
    const int codec = p_rua->media.video.codec;
    std::vector<uint8_t> &held = p_rua->media.video_held;
    if (data && len > 0 && (codec == VIDEO_CODEC_H264 || codec == VIDEO_CODEC_H265)) {
        MEDIA_NAL_SCAN scan = media_scan_packet(data, len, codec == VIDEO_CODEC_H265);
        if (scan.vcl_type < 0 && scan.nals > 0) {
            if (held.size() + (size_t)len > MEDIA_HELD_MAX)
                held.clear();
            if ((size_t)len <= MEDIA_HELD_MAX)
                held.insert(held.end(), data, data + len);
            return;
        }
    }
    medium_put(p_rua, k_video, data, len, 0, pace, held.data(), (int)held.size(), ts);
    held.clear();
}

void rtsp_media_video_put(RSUA *p_rua, const uint8_t *data, int len, int pace)
{
    video_put(p_rua, data, len, pace, nullptr);
}

void rtsp_media_audio_put(RSUA *p_rua, const uint8_t *data, int len, int samples, int pace)
{
    medium_put(p_rua, k_audio, data, len, samples, pace);
}

void rtsp_media_metadata_put(RSUA *p_rua, const uint8_t *data, int len)
{
    medium_put(p_rua, k_meta, data, len, 0, 0);
}

void rtsp_media_video_stop(RSUA *p_rua)
{
    medium_stop(p_rua, k_video);
    p_rua->media.video_held.clear();
}
void rtsp_media_audio_stop(RSUA *p_rua) { medium_stop(p_rua, k_audio); }
void rtsp_media_metadata_stop(RSUA *p_rua) { medium_stop(p_rua, k_meta); }

// ---- consumer threads --------------------------------------------------------------

// Frame pacing: after a paced frame, wait what is left of its interval,
// carrying the error so the average rate holds.
struct PACER {
    uint64_t last_tick = 0;         // ms; 0 = none
    int64_t carry = 0;              // us
};

static void pace(PACER &p, RSUA *p_rua, int64_t interval_us)
{
    int64_t g = interval_us;
    if (rsua_flags(p_rua).load() & RSUA_F_SCALE) {
        double s = (double)std::atomic_ref<int>(p_rua->scale).load(std::memory_order_relaxed) / 100.0;
        if (s > 0)
            g = (int64_t)((double)g / s);
    }
    uint64_t now = sys_monotonic_ms();
    bool had_tick = p.last_tick != 0;
    if (had_tick)
        g = g + p.carry - (int64_t)(now - p.last_tick) * 1000;
    if (had_tick && g < 1000) {
        p.carry = 0;
    } else {
        if (g > 0)
            sleep_ms((int)(g / 1000));
        p.carry = g;
    }
    p.last_tick = now;
}

// Wall clock in units of `rate` per second, cut to 32 bits: now, or at a
// capture instant of the monotonic clock (0: now).
static uint32_t wall_timestamp(uint32_t rate, int64_t instant_us = 0)
{
    sys_timeval tv;
    if (instant_us > 0)
        sys_timeval_at((uint64_t)instant_us, &tv);
    else
        sys_gettimeofday(&tv);
    return (uint32_t)((uint64_t)tv.sec * rate + (uint64_t)llround((double)tv.usec / 1e6 * rate));
}

// Takes the next frame of a medium. 1 a frame, 0 the end (or a failed take).
// Frames a file source read before the seek the client asked for last are
// dropped here: they would otherwise play ahead of the new start. Dropping
// them also frees the file loop if it waits on a full queue, so it can get
// to the seek.
static int take_frame(RSUA *p_rua, const MEDIUM &md, const char *name, MEDIA_FRAME *f)
{
    for (;;) {
        if (!zqueue_get((p_rua->media.*md.queue), f)) {
            log_func(LOG_LVL_ERROR, name, "zqueue_get failed\r\n");
            return 0;
        }
        if (!f->data || f->length <= 0)
            return 0;
        if (f->epoch == epoch(p_rua->media.seek_epoch).load())
            return 1;
        frame_block drop(f->block);
    }
}

static void consumer_end(RSUA *p_rua, const MEDIUM &md, const char *name)
{
    media_flags(p_rua).fetch_and(~md.running);
    rtsp_media_clear_queue((p_rua->media.*md.queue));
    log_func(LOG_LVL_DEBUG, name, "exit, p_rua = %p\r\n", (void *)p_rua);
}

// One consumer loop for every medium: take (or make) the next frame, stamp
// and send it through the medium's step, pace it when asked. A failed send
// ends the session; an end marker or a failed take ends the loop.
typedef int (*frame_next_fn)(RSUA *p_rua, const MEDIUM &md, const char *name, MEDIA_FRAME *f);
// Sends one frame; *interval_us gets the time a paced frame lasts.
typedef int (*frame_send_fn)(RSUA *p_rua, MEDIA_FRAME *f, int64_t *interval_us);

static void consume(RSUA *p_rua, const MEDIUM &md, const char *name, frame_next_fn next, frame_send_fn send)
{
    PACER pacer;
    while (sending(p_rua)) {
        if (paused(p_rua)) {
            sleep_ms(10);
            pacer.last_tick = 0;
            continue;
        }
        MEDIA_FRAME f{};
        if (!next(p_rua, md, name, &f))
            break;
        frame_block hold(f.block);
        if (p_rua->flags & RSUA_F_REPLAY)
            rtsp_media_replay_ntp(p_rua, md.track);
        int64_t interval = 0;
        int ret = send(p_rua, &f, &interval);
        hold.reset();
        if (ret < 0) {
            rtsp_stop_rua(p_rua);
            break;
        }
        if (f.pace)
            pace(pacer, p_rua, interval);
    }
    consumer_end(p_rua, md, name);
}

static int video_send(RSUA *p_rua, MEDIA_FRAME *f, int64_t *interval_us)
{
    double fps = p_rua->media.video.framerate > 0 ? p_rua->media.video.framerate : 25;
    *interval_us = (int64_t)(1000000 / fps);
    uint32_t ts = f->has_ts ? f->rtp_ts : wall_timestamp(90000, f->instant_us);
    switch (p_rua->media.video.codec) {
    case VIDEO_CODEC_H264: return rtp_h264_video_tx(p_rua, f->data, f->length, ts);
    case VIDEO_CODEC_H265: return rtp_h265_video_tx(p_rua, f->data, f->length, ts);
    case VIDEO_CODEC_JPEG: return rtp_jpeg_video_tx(p_rua, f->data, f->length, ts);
    case VIDEO_CODEC_MP4: return rtp_chunk_tx(p_rua, RSUA_TRACK_VIDEO, f->data, f->length, ts);
    default: return -1;
    }
}

// Bytes of one sample (of all channels) of a sample-coded audio frame, as
// bits, and the RTP clock ticks a sample takes; 0 bits for codecs whose
// frames are not cut by samples (AAC, Opus).
static int audio_sample_bits(const AUDIO_RULE &a, int *ticks)
{
    *ticks = 1;
    switch (a.codec) {
    case AUDIO_CODEC_G711A:
    case AUDIO_CODEC_G711U: return 8 * (a.channels > 0 ? a.channels : 1);
    case AUDIO_CODEC_G726: return a.bitrate >= 16 ? a.bitrate / 8 : 2;
    case AUDIO_CODEC_G722: *ticks = 2; return 8;   // a byte holds two 16 kHz samples
    default: return 0;
    }
}

// Sample-coded audio longer than one packet goes out in packets that each
// carry the time of their first sample (RFC 3551): only payload formats
// that say so (AAC fragments, MPEG-4 video) share one time across packets.
static int audio_chunks_tx(RSUA *p_rua, uint8_t *data, int len, uint32_t ts)
{
    int ticks = 1;
    int bits = audio_sample_bits(p_rua->media.audio, &ticks);
    if (bits <= 0 || len <= RTP_MAX_CHUNK)
        return rtp_chunk_tx(p_rua, RSUA_TRACK_AUDIO, data, len, ts);
    // Whole samples (and whole bytes) per packet.
    int unit_bits = bits;
    while (unit_bits % 8)
        unit_bits += bits;
    int unit = unit_bits / 8, per_unit = unit_bits / bits * ticks;
    int chunk = RTP_MAX_CHUNK / unit * unit;
    int ret = 0;
    for (int off = 0; off < len && ret >= 0; off += chunk) {
        int n = len - off < chunk ? len - off : chunk;
        // Each piece goes out from its own place in the frame, with the
        // header room the packetiser writes into taken from the bytes
        // already sent.
        ret = rtp_chunk_tx(p_rua, RSUA_TRACK_AUDIO, data + off, n, ts + (uint32_t)(off / unit * per_unit));
    }
    return ret;
}

static int audio_send(RSUA *p_rua, MEDIA_FRAME *f, int64_t *interval_us)
{
    uint32_t rate = p_rua->media.audio.samplerate > 0 ? (uint32_t)p_rua->media.audio.samplerate : 8000;
    *interval_us = (int64_t)(1000000.0 / rate * f->samples);
    uint32_t ts = f->has_ts ? f->rtp_ts
                  : f->samples > 0 ? p_rua->audio_rtp_ts + (uint32_t)f->samples
                                   : wall_timestamp(rate);
    p_rua->audio_rtp_ts = ts;
    if (p_rua->media.audio.codec != AUDIO_CODEC_AAC)
        return audio_chunks_tx(p_rua, f->data, f->length, ts);
    uint8_t *d = f->data;
    int len = f->length;
    if (len > 7 && d[0] == 0xFF && d[1] >= 0xF0) {      // ADTS header
        d += 7;
        len -= 7;
    }
    return rtp_aac_audio_tx(p_rua, d, len, ts);
}

static int metadata_send(RSUA *p_rua, MEDIA_FRAME *f, int64_t *interval_us)
{
    double fps = p_rua->media.video.framerate;
    *interval_us = fps > 0 ? (int64_t)(1000000 / fps) : 40000;
    if (f->length <= 0)
        return 0;
    return rtp_chunk_tx(p_rua, RSUA_TRACK_METADATA, f->data, f->length,
                        f->has_ts ? f->rtp_ts : wall_timestamp(90000));
}

void rtsp_media_video_thread(RSUA *p_rua)
{
    consume(p_rua, k_video, __func__, take_frame, video_send);
}

void rtsp_media_audio_thread(RSUA *p_rua)
{
    consume(p_rua, k_audio, __func__, take_frame, audio_send);
}

int rtsp_media_metadata_doc(char *buf, int size, const char *utc_time)
{
    int n = snprintf(buf, (size_t)size,
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                     "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
                     "<tt:Event>"
                     "<wsnt:NotificationMessage xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\">"
                     "<wsnt:Topic Dialect=\"%s\">%s</wsnt:Topic>"
                     "<wsnt:Message>"
                     "<tt:Message PropertyOperation=\"Changed\" UtcTime=\"%s\">"
                     "<tt:Source><tt:SimpleItem Name=\"InputToken\" Value=\"DIGIT_INPUT_000\" /></tt:Source>"
                     "<tt:Data><tt:SimpleItem Name=\"LogicalState\" Value=\"true\" /></tt:Data>"
                     "</tt:Message>"
                     "</wsnt:Message>"
                     "</wsnt:NotificationMessage>"
                     "</tt:Event>"
                     "</tt:MetadataStream>",
                     "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet", "tns1:Device/Trigger/DigitalInput",
                     utc_time);
    return (n < 0 || n >= size) ? -1 : n;
}

// This server's own sources get a generated event document once per frame
// interval (metadata is forwarded through the queue only by relays).
static int make_metadata_frame(RSUA *p_rua, const MEDIUM &md, const char *, MEDIA_FRAME *f)
{
    // Nothing but the stop's end marker reaches the queue of a generating
    // thread; without this look the stop would wait for the session's end.
    if (zqueue_count((p_rua->media.*md.queue)) > 0)
        return 0;
    f->block = frame_block_new(1024).release();     // the consumer holds it from here
    if (!f->block)
        return 0;
    f->data = f->block + MEDIA_FRAME_HEADROOM;
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    char when[64];
    snprintf(when, sizeof(when), "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    f->length = rtsp_media_metadata_doc((char *)f->data, 1024, when);
    f->pace = 1;
    return 1;
}

void rtsp_media_metadata_thread(RSUA *p_rua)
{
    bool forwarded = (media_flags(p_rua).load() & (MEDIA_F_PROXY | MEDIA_F_PUSHER)) != 0;
    consume(p_rua, k_meta, __func__, forwarded ? take_frame : make_metadata_frame,
            metadata_send);
}

// ---- frame callbacks -------------------------------------------------------------------

void rtsp_media_file_frame_cb(uint8_t *data, int len, int type, int samples, int pace_flag, void *user)
{
    RSUA *p_rua = (RSUA *)user;
    if (type == 0 && p_rua->track[RSUA_TRACK_VIDEO].setup)
        rtsp_media_video_put(p_rua, data, len, pace_flag);
    else if (type == 1 && p_rua->track[RSUA_TRACK_AUDIO].setup)
        rtsp_media_audio_put(p_rua, data, len, samples, pace_flag);
}

void rtsp_media_relay_frame_cb(uint8_t *data, int len, int type, uint32_t ts, void *user)
{
    RSUA *p_rua = (RSUA *)user;
    if (type == RELAY_VIDEO && p_rua->track[RSUA_TRACK_VIDEO].setup)
        video_put(p_rua, data, len, 0, &ts);
    else if (type == RELAY_AUDIO && p_rua->track[RSUA_TRACK_AUDIO].setup)
        medium_put(p_rua, k_audio, data, len, 0, 0, nullptr, 0, &ts);
    else if (type == RELAY_METADATA && p_rua->track[RSUA_TRACK_METADATA].setup)
        medium_put(p_rua, k_meta, data, len, 0, 0, nullptr, 0, &ts);
}

void rtsp_media_video_frame_cb(uint8_t *data, int len, int info, void *user)
{
    (void)info;
    RSUA *p_rua = (RSUA *)user;
    if (p_rua->track[RSUA_TRACK_VIDEO].setup)
        rtsp_media_video_put(p_rua, data, len, 0);
}

void rtsp_media_audio_frame_cb(uint8_t *data, int len, int samples, void *user)
{
    RSUA *p_rua = (RSUA *)user;
    if (p_rua->track[RSUA_TRACK_AUDIO].setup)
        rtsp_media_audio_put(p_rua, data, len, samples, 0);
}

// ---- send loops ------------------------------------------------------------------------

// The file position of a Range start, in ms; -1 when it lies outside the
// file (a clock Range gives seconds since 1970, beyond every file).
static int64_t file_seek_target(const RSUA *p_rua, int64_t start)
{
    return (start >= 0 && start * 1000 < p_rua->media.duration) ? start * 1000 : -1;
}

void rtsp_media_seek_request(RSUA *p_rua)
{
    if ((p_rua->media.flags & MEDIA_F_FILE) && file_seek_target(p_rua, p_rua->range_start) >= 0)
        epoch(p_rua->media.seek_epoch).fetch_add(1);
    media_flags(p_rua).fetch_or(MEDIA_F_SEEK);
}

// Moves the file to the start of the last Range: a backward seek to the key
// frame before it, then packets are dropped up to the start. Whatever was
// read ahead has been dropped by the consumers, so a seek asked for is made
// even onto the current position.
static void file_seek(RSUA *p_rua, CFileDemux *demux)
{
    MEDIA_INFO &m = p_rua->media;
    // The clear comes first: a PLAY that arrives during the seek sets the
    // flag again, or leaves a newer epoch, and is served on the next turn.
    media_flags(p_rua).fetch_and(~(uint32_t)MEDIA_F_SEEK);
    uint32_t want = epoch(m.seek_epoch).load();
    int64_t target_ms = file_seek_target(p_rua, p_rua->range_start);
    if (want == m.read_epoch) {
        if (target_ms >= 0)
            std::atomic_ref<int64_t>(m.position).store(std::atomic_ref<int64_t>(demux->m_nCurPos).load());
        return;
    }
    // An open file had the library loaded.
    const AVF_LIB *avf = demux->m_pFormatContext ? avf_lib() : nullptr;
    if (target_ms >= 0 && avf) {
        AVFormatContext *fc = demux->m_pFormatContext;
        int idx = demux->m_nVideoIndex >= 0 ? demux->m_nVideoIndex : demux->m_nAudioIndex;
        AVStream *st = fc->streams[idx];
        int64_t target = target_ms * 1000;
        if (fc->start_time != AV_NOPTS_VALUE)
            target += fc->start_time;
        target = av_rescale_q(target, AV_TIME_BASE_Q, st->time_base);
        if (avf->seek_frame(fc, idx, target, AVSEEK_FLAG_BACKWARD) >= 0) {
            AVPacket *pkt = av_packet_alloc();
            while (pkt && avf->read_frame(fc, pkt) >= 0) {
                bool done = false;
                if (pkt->stream_index == idx) {
                    int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
                    done = t == AV_NOPTS_VALUE || t >= target;
                }
                if (done) {
                    // The packet at the start goes out: rewind onto it.
                    avf->seek_frame(fc, idx, pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts,
                                    AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
                    av_packet_unref(pkt);
                    break;
                }
                av_packet_unref(pkt);
            }
            av_packet_free(&pkt);
            std::atomic_ref<int64_t>(demux->m_nCurPos).store(target_ms);
            // The client's decoder starts over: parameter sets go first.
            demux->m_bNeedParamSets = 1;
            demux->m_nLastNalType = 255;
            std::atomic_ref<int64_t>(m.position).store(target_ms);
        }
    }
    // Frames read from here on are played, whether or not the seek worked.
    epoch(m.read_epoch).store(want);
}

void rtsp_media_file_send(RSUA *p_rua)
{
    CFileDemux *demux = p_rua->media.file.get();
    if (!demux) {
        log_fn(LOG_LVL_ERROR, "pDemux object is null\r\n");
        return;
    }
    demux->setCallback(rtsp_media_file_frame_cb, p_rua);
    rtsp_media_video_start(p_rua, MEDIA_QUEUE_FILE);
    rtsp_media_audio_start(p_rua, MEDIA_QUEUE_FILE);
    rtsp_media_metadata_start(p_rua, MEDIA_QUEUE_FILE);
    bool ended = false;
    while (sending(p_rua)) {
        if (paused(p_rua)) {
            sleep_ms(10);
            continue;
        }
        if (!p_rua->track[RSUA_TRACK_VIDEO].setup && !p_rua->track[RSUA_TRACK_AUDIO].setup) {
            sleep_ms(200);
            continue;
        }
        if ((media_flags(p_rua).load() & MEDIA_F_SEEK) ||
            epoch(p_rua->media.seek_epoch).load() != p_rua->media.read_epoch)
            file_seek(p_rua, demux);
        if (!demux->readFrame()) {
            ended = true;
            break;
        }
    }
    demux->setCallback(nullptr, nullptr);
    rtsp_media_video_stop(p_rua);
    rtsp_media_audio_stop(p_rua);
    rtsp_media_metadata_stop(p_rua);
    // The stops have sent what was queued. A client learns of the end from
    // a BYE on each of its tracks and then ends the session itself; the
    // session stays until its TEARDOWN or idle time-out as before.
    if (ended && sending(p_rua)) {
        for (int i = RSUA_TRACK_VIDEO; i <= RSUA_TRACK_METADATA; i++)
            if (p_rua->track[i].setup)
                rtcp_bye(p_rua, i);
    }
}

// A relay session: its queues, its consumer registered with the relay while
// it sends, then the reverse. The relay calls the consumer on its receive
// thread; the puts drop a frame when a queue is full, so they never hold
// that thread up.
static void relay_send(RSUA *p_rua, void *relay, void (*add)(void *, RELAY_CONSUMER *),
                       void (*del)(void *, RELAY_CONSUMER *))
{
    rtsp_media_video_start(p_rua, MEDIA_QUEUE_RELAY);
    rtsp_media_audio_start(p_rua, MEDIA_QUEUE_RELAY);
    // The consumers just started may be ending already, clearing their
    // running bits in the same word.
    if ((media_flags(p_rua).load() & MEDIA_F_METADATA) && p_rua->track[RSUA_TRACK_METADATA].setup)
        rtsp_media_metadata_start(p_rua, MEDIA_QUEUE_RELAY);
    // The tracks carry the source's presentation times, which need not
    // follow the order they are sent in: their sender reports give the
    // wall clock that the relay anchored those times to.
    p_rua->track[RSUA_TRACK_VIDEO].rtp.sr_clock = 90000;
    p_rua->track[RSUA_TRACK_METADATA].rtp.sr_clock = 90000;
    p_rua->track[RSUA_TRACK_AUDIO].rtp.sr_clock =
        p_rua->media.audio.samplerate > 0 ? (uint32_t)p_rua->media.audio.samplerate : 8000;
    RELAY_CONSUMER consumer{};
    consumer.cb = rtsp_media_relay_frame_cb;
    consumer.user = p_rua;
    add(relay, &consumer);
    while (sending(p_rua)) {
        // A source that is gone for good (its publisher left) ends the
        // session as any failed source does: closed without a TEARDOWN.
        if (consumer.ended.load()) {
            rtsp_stop_rua(p_rua);
            break;
        }
        sleep_ms(200);
    }
    del(relay, &consumer);
    rtsp_media_video_stop(p_rua);
    rtsp_media_audio_stop(p_rua);
    rtsp_media_metadata_stop(p_rua);
}

void rtsp_media_proxy_send(RSUA *p_rua)
{
    const RTSP_RELAY_OPS *ops = rtsp_relay_ops();
    if (!p_rua->media.proxy || !ops) {
        log_fn(LOG_LVL_ERROR, "proxy object is null\r\n");
        return;
    }
    relay_send(p_rua, p_rua->media.proxy, ops->proxy_add_consumer, ops->proxy_del_consumer);
}

void rtsp_media_pusher_send(RSUA *p_rua)
{
    const RTSP_RELAY_OPS *ops = rtsp_relay_ops();
    if (!p_rua->media.pusher || !ops) {
        log_fn(LOG_LVL_ERROR, "pusher object is null\r\n");
        return;
    }
    relay_send(p_rua, p_rua->media.pusher, ops->pusher_add_consumer, ops->pusher_del_consumer);
}

// Waits while the session sends. A capture that lost its source (its
// display or sound server went away) ends the session as any failed
// source does: closed without a TEARDOWN; the capture has said why.
template <typename CAP>
static void wait_while_sending(RSUA *p_rua, CAP *cap)
{
    while (sending(p_rua)) {
        if (cap->isLost()) {
            rtsp_stop_rua(p_rua);
            return;
        }
        sleep_ms(200);
    }
}

// The video part of a device send: queue, subscription, capture start,
// and the reverse once the session stops sending.
template <typename CAP>
static void capture_send(RSUA *p_rua, CAP *cap, const char *name)
{
    if (!cap) {
        log_func(LOG_LVL_ERROR, name, "capture object is null\r\n");
        return;
    }
    rtsp_media_video_start(p_rua, MEDIA_QUEUE_LIVE);
    cap->addCallback(rtsp_media_video_frame_cb, p_rua);
    cap->startCapture();
    wait_while_sending(p_rua, cap);
    cap->delCallback(rtsp_media_video_frame_cb, p_rua);
    rtsp_media_video_stop(p_rua);
}

void rtsp_media_device_screen_send(RSUA *p_rua)
{
    capture_send(p_rua, p_rua->media.screen_capture, __func__);
}

void rtsp_media_device_window_send(RSUA *p_rua)
{
    capture_send(p_rua, p_rua->media.window_capture, __func__);
}

void rtsp_media_device_video_send(RSUA *p_rua)
{
    capture_send(p_rua, p_rua->media.video_capture, __func__);
}

void rtsp_media_device_audio_send(RSUA *p_rua)
{
    CAudioCapture *cap = p_rua->media.audio_capture;
    if (!cap) {
        log_fn(LOG_LVL_ERROR, "capture object is null\r\n");
        return;
    }
    rtsp_media_audio_start(p_rua, MEDIA_QUEUE_LIVE);
    cap->addCallback(rtsp_media_audio_frame_cb, p_rua);
    cap->startCapture();
    wait_while_sending(p_rua, cap);
    cap->delCallback(rtsp_media_audio_frame_cb, p_rua);
    rtsp_media_audio_stop(p_rua);
}

void rtsp_media_device_audio_thread(RSUA *p_rua)
{
    rtsp_media_device_audio_send(p_rua);
}

void rtsp_media_device_send(RSUA *p_rua)
{
    // Read once: the consumers change their running bits in the same word.
    const uint32_t flags = media_flags(p_rua).load();
    bool meta = (flags & MEDIA_F_METADATA) && p_rua->track[RSUA_TRACK_METADATA].setup;
    if (meta)
        rtsp_media_metadata_start(p_rua, MEDIA_QUEUE_LIVE);
    if (flags & MEDIA_F_VIDEO) {
        if (flags & MEDIA_F_AUDIO)
            rsua_start_thread(&p_rua->audio_thread, rtsp_media_device_audio_thread, p_rua);
        if (flags & MEDIA_F_SCREEN)
            rtsp_media_device_screen_send(p_rua);
        else if (flags & MEDIA_F_WINDOW)
            rtsp_media_device_window_send(p_rua);
        else
            rtsp_media_device_video_send(p_rua);
        rsua_join_thread(&p_rua->audio_thread);
    } else if (flags & MEDIA_F_AUDIO) {
        rtsp_media_device_audio_send(p_rua);
    }
    if (meta)
        rtsp_media_metadata_stop(p_rua);
}

void rtsp_media_send_thread(RSUA *p_rua)
{
    // Video and metadata are stamped from the wall clock (a picture's
    // capture instant, a file frame's send time): their reports give the
    // wall clock itself, so the first maps as the later ones do, however
    // long the first picture took to come out.
    p_rua->track[RSUA_TRACK_VIDEO].rtp.sr_clock = 90000;
    p_rua->track[RSUA_TRACK_METADATA].rtp.sr_clock = 90000;
    uint32_t flags = media_flags(p_rua).load();
    if (flags & MEDIA_F_REPLAY) {
        std::atomic_ref<uint32_t>(p_rua->replay_tick).store((uint32_t)sys_monotonic_ms());
        rtsp_media_file_send(p_rua);
    } else if (flags & MEDIA_F_FILE) {
        rtsp_media_file_send(p_rua);
    } else if (flags & MEDIA_F_PROXY) {
        rtsp_media_proxy_send(p_rua);
    } else if (flags & MEDIA_F_PUSHER) {
        rtsp_media_pusher_send(p_rua);
    } else if (flags & MEDIA_F_DEVICE) {
        rtsp_media_device_send(p_rua);
    }
}
