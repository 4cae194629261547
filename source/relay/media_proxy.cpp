/*
 * Pulls one remote stream and offers it to players: the url's scheme picks a pull client, whose
 * frames go straight to the relay output on the client's own thread, while its events are queued
 * for a worker thread. The worker restarts the client after a failure and asks it for parameter
 * sets once video is known. The client pointer is replaced only under the client mutex, and the
 * queue mutex guards the events and the marks that release blocked putters. Shutdown depends on
 * order: the stopping flag and a wake-up, then the client, then the exit event, then the join.
 */
#include "relay/media_proxy.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "foundation/http.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "streaming/media/bitstream.h"
#include "streaming/rtsp/rtsp_msg.h"

// ---- the proxy map ------------------------------------------------------------------------

static CRelayMap<CMediaProxy> g_proxies;

CMediaProxy *media_get_proxy(const char *key, const RTSP_PROXY_CFG *cfg)
{
    // The result of start() is not looked at, so a proxy whose source cannot be reached yet is
    // still handed out and the worker can retry it on the client's failure events.
    return g_proxies.get(key, cfg, [](const RTSP_PROXY_CFG *c) {
        CMediaProxy *p = new (std::nothrow) CMediaProxy(c);
        if (p)
            p->start();
        return p;
    });
}

void media_free_proxy(const char *key) { g_proxies.release(key); }

// ---- life ----------------------------------------------------------------------------------

CMediaProxy::CMediaProxy(const RTSP_PROXY_CFG *cfg)
    : m_cfg(new RTSP_PROXY_CFG(*cfg)),
      output((cfg->flags & RTSP_PROXY_OUTPUT) ? &m_cfg->output : nullptr, paramSets, this)
{
    str_copy(m_url, sizeof(m_url), m_cfg->url);
    str_copy(m_user, sizeof(m_user), m_cfg->user);
    str_copy(m_pass, sizeof(m_pass), m_cfg->pass);
    // The RTSP client's defaults until the source says otherwise.
    output.edit_source([](VIDEO_RULE &, AUDIO_RULE &audio) {
        audio.samplerate = 8000;
        audio.channels = 1;
    });
    try {
        // The worker runs before there is a client and sleeps in takeEvent until the first event.
        // It may use every member, since all of them are constructed before this body runs.
        m_worker = std::thread(&CMediaProxy::notifyHandler, this);
    } catch (const std::system_error &e) {
        log_fn(LOG_LVL_ERROR, "CreateThread failed, tid=%u, err=%u\r\n", 0u,
               (unsigned)e.code().value());
    }
}

CMediaProxy::~CMediaProxy()
{
    {
        // The flag is atomic, yet it is set under the queue mutex: a waiter that has tested its
        // condition but not yet gone to sleep would otherwise miss the wake-up below.
        std::lock_guard<std::mutex> g(m_queue_mutex);
        m_flags |= PROXY_F_STOPPING;
    }
    m_queue_cv.notify_all();
    {
        // This waits for a restart in progress on the worker. The worker tests the stopping flag
        // again once it has this mutex, so no new client appears after this stop.
        std::lock_guard<std::mutex> g(m_client_mutex);
        stopConn();
    }
    // Forced, because an ordinary put returns without queueing once the stopping flag is set. The
    // worker either takes this event or has already left its loop.
    putEvent(PROXY_EVT_EXIT, true);
    // There is nothing to join when the constructor could not create the thread.
    if (m_worker.joinable())
        m_worker.join();
}

// ---- the client ------------------------------------------------------------------------------

// The first start, on the thread that made the proxy. Under the client
// mutex like every later stop and start on the worker, so that the worker's
// stop sees the client's threads as the start left them.
bool CMediaProxy::start()
{
    std::lock_guard<std::mutex> g(m_client_mutex);
    return startConn();
}

int media_proxy_client_kind(const char *url, const char *user, const char *pass)
{
    static const struct {
        const char *prefix;
        int kind;
    } k_schemes[] = {
        {"rtsp://", PULL_KIND_RTSP},   {"rtsps://", PULL_KIND_RTSP},  {"ws://", PULL_KIND_RTSP},
        {"wss://", PULL_KIND_RTSP},    {"rtmp://", PULL_KIND_RTMP},   {"rtmpt://", PULL_KIND_RTMP},
        {"rtmps://", PULL_KIND_RTMP},  {"rtmpe://", PULL_KIND_RTMP},  {"rtmpfp://", PULL_KIND_RTMP},
        {"rtmpte://", PULL_KIND_RTMP}, {"rtmpts://", PULL_KIND_RTMP}, {"srt://", PULL_KIND_SRT},
    };
    // The scheme is compared exactly, in lower case.
    for (const auto &s : k_schemes)
        if (strncmp(url, s.prefix, strlen(s.prefix)) == 0)
            return s.kind;
    // An http url may lead to an RTSP tunnel or to motion JPEG, and only the probe's content type
    // tells them apart. A failed probe counts as MJPEG; the next restart probes again.
    if (strncmp(url, "http://", 7) == 0 || strncmp(url, "https://", 8) == 0) {
        HTTP_CTT ctt = CTT_NULL;
        if (http_test(url, user, pass, &ctt) && ctt == CTT_RTSP_TUNNELLED)
            return PULL_KIND_RTSP;
        return PULL_KIND_MJPEG;
    }
    return PULL_KIND_NONE;
}

// The caller has already stopped the previous client, since m_client is simply overwritten here.
bool CMediaProxy::startConn()
{
    m_kind = media_proxy_client_kind(m_url, m_user, m_pass);
    CPullClient *c = m_kind == PULL_KIND_NONE ? nullptr : pull_client_new(m_kind);
    if (!c) {
        char shown[600];
        log_fn(LOG_LVL_ERROR, "no client for %s\r\n",
               rtsp_log_url(m_url, shown, sizeof(shown)));
        return false;
    }
    c->set_notify_cb(clientNotify, this);
    c->set_video_cb(onVideo);
    // An MJPEG source gets no audio callback, and takeStreamInfo takes no audio from its event
    // either.
    if (m_kind != PULL_KIND_MJPEG)
        c->set_audio_cb(onAudio);
    PULL_CLIENT_SETTINGS s{PULL_NODATA_THRESHOLD, PULL_CONNECT_TIMEOUT, PULL_TRANSPORT_TCP};
    if (m_cfg->transfer == RTSP_TRANSFER_UDP)
        s.transport = PULL_TRANSPORT_UDP;
    else if (m_cfg->transfer == RTSP_TRANSFER_MULTICAST)
        s.transport = PULL_TRANSPORT_MULTICAST;
    c->set_settings(s);
    {
        // stopConn left this mark set. It must be cleared before the new client's thread exists,
        // or putEvent would drop that client's first events.
        std::lock_guard<std::mutex> g(m_queue_mutex);
        m_client_stopping = false;
    }
    // The pointer is published and m_down cleared before start(), because events may arrive on the
    // client's thread before start() returns: takeStreamInfo needs the pointer, and a failure
    // reported that early must not have its m_down overwritten.
    m_client = c;
    m_down = false;
    return c->start(m_url, m_user, m_pass);
}

// The caller holds the client mutex. Without a client this does nothing, so it may be called again
// after a stop or a failed start.
void CMediaProxy::stopConn()
{
    CPullClient *c = m_client.load();
    if (!c)
        return;
    {
        // A client thread waiting for room in the queue gives up, so that
        // the stop below (which waits for that thread) cannot hang.
        std::lock_guard<std::mutex> g(m_queue_mutex);
        m_client_stopping = true;
    }
    m_queue_cv.notify_all();
    c->teardown();
    c->stop();
    // The pointer stays set until stop() has returned, since callbacks on the client's thread load
    // it up to then.
    m_client = nullptr;
    delete c;
}

// ---- events ----------------------------------------------------------------------------------

void CMediaProxy::putEvent(int evt, bool force)
{
    std::unique_lock<std::mutex> g(m_queue_mutex);
    if (!force) {
        m_queue_cv.wait(g, [this] {
            // With a queue constant of 10 an ordinary put waits while 9 events are queued, so such
            // puts never hold more than 9. A forced put ignores this limit.
            return m_events.size() < PROXY_EVENT_QUEUE - 1 || m_client_stopping || (m_flags & PROXY_F_STOPPING);
        });
        // The event is dropped: the client that raised it is being stopped, so nobody needs to act
        // on it.
        if (m_client_stopping || (m_flags & PROXY_F_STOPPING))
            return;
    }
    m_events.push_back(evt);
    // Takers, blocked putters and the restart delay share one condition variable, so all are woken
    // and each tests its own condition; waking a single one could pick the wrong waiter.
    m_queue_cv.notify_all();
}

int CMediaProxy::takeEvent()
{
    std::unique_lock<std::mutex> g(m_queue_mutex);
    m_queue_cv.wait(g, [this] { return !m_events.empty(); });
    int evt = m_events.front();
    m_events.pop_front();
    m_queue_cv.notify_all();
    return evt;
}

// Discards what the failed connection queued during the delay. A second failure event left here
// would restart the new connection for a fault of the old one.
void CMediaProxy::drainEvents()
{
    std::lock_guard<std::mutex> g(m_queue_mutex);
    // The exit request stays: it is the only event that matters now.
    bool exit = false;
    // A negative event is the exit request, by the same test that ends notifyHandler.
    for (int e : m_events)
        exit = exit || e < 0;
    m_events.clear();
    if (exit)
        m_events.push_back(PROXY_EVT_EXIT);
    m_queue_cv.notify_all();
}

bool CMediaProxy::restartWait(int seconds)
{
    std::unique_lock<std::mutex> g(m_queue_mutex);
    // The condition is tested again after each wake-up, so queue traffic does not shorten the
    // delay. A delay that runs out yields false from wait_for, hence the negation: true means go
    // on with the restart.
    return !m_queue_cv.wait_for(g, std::chrono::seconds(seconds), [this] { return (m_flags & PROXY_F_STOPPING) != 0; });
}

void CMediaProxy::takeStreamInfo(int evt)
{
    CPullClient *c = m_client.load();
    if (!c)
        return;
    PULL_STREAM_INFO info = c->stream_info();
    // RTSP reports both media with one event, while RTMP and SRT report video and audio
    // separately, so this may run twice for one connection.
    bool video = evt == RTSP_EVT_PLAYING || evt == MJPEG_EVT_STREAMING || evt == RTMP_EVT_VIDEO_READY ||
                 evt == SRT_EVT_VIDEO_READY;
    bool audio = evt == RTSP_EVT_PLAYING || evt == RTMP_EVT_AUDIO_READY || evt == SRT_EVT_AUDIO_READY;
    // The event itself settles the codec, whatever the client's stream information holds.
    if (evt == MJPEG_EVT_STREAMING)
        info.video_codec = VIDEO_CODEC_JPEG;
    // A medium the source does not carry has no codec and leaves the rules and media bits
    // untouched.
    const bool take_video = video && info.video_codec != VIDEO_CODEC_NONE;
    const bool take_audio = audio && info.audio_codec != AUDIO_CODEC_NONE;
    output.edit_source([&](VIDEO_RULE &v, AUDIO_RULE &a) {
        // A changed codec clears the size so that it is learned anew; a restart with the same
        // codec keeps it.
        if (take_video) {
            // The size is learned once, from the first SPS.
            if (v.codec != info.video_codec) {
                v.width = 0;
                v.height = 0;
            }
            v.codec = info.video_codec;
        }
        if (take_audio) {
            a.codec = info.audio_codec;
            a.samplerate = info.samplerate;
            a.channels = info.channels;
            if (evt == RTSP_EVT_PLAYING)
                a.g726_bits = info.g726_bits;
        }
    });
    // Media bits are only ever added, so a medium seen once is still described while the source is
    // being restarted.
    if (take_video)
        m_media |= PROXY_MEDIA_VIDEO;
    if (take_audio)
        m_media |= PROXY_MEDIA_AUDIO;
    m_flags |= PROXY_F_INITED;
}

// On the client's thread, with its callback mutex held.
void CMediaProxy::clientNotify(int evt, void *user)
{
    CMediaProxy *self = static_cast<CMediaProxy *>(user);
    // The stream information is stored before the event is queued, because the worker reads the
    // source codec when it handles that event.
    if (proxy_evt_has_info(evt))
        self->takeStreamInfo(evt);
    // Set here and not by the worker, so that describe() shows the failure at once, even while the
    // event waits in the queue.
    if (proxy_evt_restarts(evt))
        self->m_down = true;
    self->putEvent(evt, false);
}

void CMediaProxy::onVideo(uint8_t *data, int len, const PULL_TIME *t, void *user)
{
    static_cast<CMediaProxy *>(user)->output.on_video(data, len, *t);
}

void CMediaProxy::onAudio(uint8_t *data, int len, const PULL_TIME *t, void *user)
{
    static_cast<CMediaProxy *>(user)->output.on_audio(data, len, *t);
}

void CMediaProxy::notifyHandler()
{
    while (!(m_flags & PROXY_F_STOPPING)) {
        int evt = takeEvent();
        log_fn(LOG_LVL_DEBUG, "evt = %d\r\n", evt);
        if (evt < 0)
            break;
        if (proxy_evt_restarts(evt)) {
            // The delay is never reset: a source that keeps failing is
            // retried every 16 s from the fourth restart on.
            if (m_restart_delay < 10)
                m_restart_delay = m_restart_delay * 2;
            // The delay runs without the client mutex, so the destructor and the SDP calls are not
            // held up. Starting from 1 the waits are 2, 4 and 8; 8 is below 10 and doubles once
            // more to 16, which stays.
            if (!restartWait(m_restart_delay))
                break;
            drainEvents();
            std::lock_guard<std::mutex> g(m_client_mutex);
            // The destructor may have stopped the client between the end of the delay and this
            // lock. A client started now would have nobody to stop it.
            if (m_flags & PROXY_F_STOPPING)
                break;
            stopConn();
            // The new connection's times start wherever its source counts from.
            output.restart_clocks();
            startConn();
        } else if (evt == RTSP_EVT_PLAYING || evt == RTMP_EVT_VIDEO_READY || evt == SRT_EVT_VIDEO_READY) {
            std::lock_guard<std::mutex> g(m_client_mutex);
            CPullClient *c = m_client.load();
            uint32_t codec = output.source_video().codec;
            if (c && (codec == VIDEO_CODEC_H264 || codec == VIDEO_CODEC_H265))
                c->send_param_sets();
        }
    }
}

// ---- parameter sets and fmtp lines -----------------------------------------------------------

static int append_set(uint8_t *buf, int cap, int len, const PULL_PARAM_SET &s)
{
    // A set that does not fit is left out whole: with cap 100 and 60 bytes used, a 50-byte set
    // leaves the length at 60, and a shorter one may still follow.
    if (s.len <= 0 || len + s.len > cap)
        return len;
    memcpy(buf + len, s.data, (size_t)s.len);
    return len + s.len;
}

int CMediaProxy::paramSets(void *owner, uint8_t *buf, int cap)
{
    return static_cast<CMediaProxy *>(owner)->getParamSets(buf, cap);
}

int CMediaProxy::getParamSets(uint8_t *buf, int cap)
{
    CPullClient *c = m_client.load();
    if (!c)
        return 0;
    PULL_PARAM_SET vps{}, sps{}, pps{};
    int len = 0;
    const uint32_t codec = output.source_video().codec;
    if (codec == VIDEO_CODEC_H264 && c->get_h264_params(&sps, &pps)) {
        len = append_set(buf, cap, len, sps);
        len = append_set(buf, cap, len, pps);
    } else if (codec == VIDEO_CODEC_H265 && c->get_h265_params(&vps, &sps, &pps)) {
        len = append_set(buf, cap, len, vps);
        len = append_set(buf, cap, len, sps);
        len = append_set(buf, cap, len, pps);
    }
    return len;
}

// A kept set without its 00 00 00 01 (or 00 00 01); null when shorter than 4.
static const uint8_t *unit_of(const PULL_PARAM_SET &s, int *len)
{
    // For example 12 bytes beginning 00 00 00 01 67 give the 8 bytes from 67 on. A set without a
    // start code is returned from its first byte.
    int skip = s.len >= 4 && s.data[0] == 0 && s.data[1] == 0 && s.data[2] == 0 && s.data[3] == 1 ? 4
               : s.len >= 3 && s.data[0] == 0 && s.data[1] == 0 && s.data[2] == 1                  ? 3
                                                                                                  : 0;
    if (s.len < 4)
        return nullptr;
    *len = s.len - skip;
    return s.data + skip;
}

// The caller holds the client mutex and has emptied the line, which stays empty when a set is
// missing.
void CMediaProxy::getH264AuxSDPLine(char *line, int pt)
{
    CPullClient *c = m_client.load();
    PULL_PARAM_SET sps{}, pps{};
    int sl = 0, pl = 0;
    if (!c || !c->get_h264_params(&sps, &pps))
        return;
    const uint8_t *s = unit_of(sps, &sl), *p = unit_of(pps, &pl);
    if (s && p)
        get_h264_sdp_fmtp(line, 500, pt, s, sl, p, pl);
}

void CMediaProxy::getH265AuxSDPLine(char *line, int pt)
{
    CPullClient *c = m_client.load();
    PULL_PARAM_SET vps{}, sps{}, pps{};
    int vl = 0, sl = 0, pl = 0;
    if (!c || !c->get_h265_params(&vps, &sps, &pps))
        return;
    const uint8_t *v = unit_of(vps, &vl), *s = unit_of(sps, &sl), *p = unit_of(pps, &pl);
    if (v && s && p)
        get_h265_sdp_fmtp(line, 500, pt, s, sl, p, pl, v, vl);
}

void CMediaProxy::getAACAuxSDPLine(char *line, int pt)
{
    CPullClient *c = m_client.load();
    uint8_t config[PULL_AAC_CONFIG_MAX];
    // The source's own configuration is preferred. Without one, two bytes are built from the
    // source's rate and channels, or from 8000 Hz mono when there is no client.
    int len = c ? c->get_aac_config(config, sizeof(config)) : 0;
    if (len <= 0) {
        const AUDIO_RULE src = output.source_audio();
        int rate = c ? src.samplerate : 8000;
        int channels = c ? src.channels : 1;
        relay_aac_config(rate, channels, config);
        len = 2;
    }
    get_aac_sdp_fmtp(line, 500, pt, config, len);
}

void CMediaProxy::getMP4AuxSDPLine(char *line, int pt)
{
    CPullClient *c = m_client.load();
    char fmtp[1024];
    if (!c || m_kind != PULL_KIND_RTSP || c->get_mp4_fmtp(fmtp, sizeof(fmtp)) <= 0) {
        log_fn(LOG_LVL_ERROR, "get_mp4_sdp_desc failed\r\n");
        return;
    }
    // The precision keeps the text whole within 500 bytes: "a=fmtp:96 " takes 10 characters, 485
    // may follow, and the terminator still fits.
    snprintf(line, 500, "a=fmtp:%d %.485s", pt, fmtp);
}

void CMediaProxy::getVideoAuxSDPLine(char *line, int pt)
{
    line[0] = '\0';
    // When the output re-encodes, players receive the encoder's stream, so its line replaces the
    // source's.
    if (output.video_encoder_fmtp(line, pt))
        return;
    // Held while the helpers use the client, so that a restart cannot delete it under them.
    std::lock_guard<std::mutex> g(m_client_mutex);
    switch (output.source_video().codec) {
    case VIDEO_CODEC_H264: getH264AuxSDPLine(line, pt); break;
    case VIDEO_CODEC_H265: getH265AuxSDPLine(line, pt); break;
    case VIDEO_CODEC_MP4: getMP4AuxSDPLine(line, pt); break;
    default: break;
    }
}

void CMediaProxy::getAudioAuxSDPLine(char *line, int pt)
{
    line[0] = '\0';
    if (output.audio_encoder_fmtp(line, pt))
        return;
    std::lock_guard<std::mutex> g(m_client_mutex);
    if (output.source_audio().codec == AUDIO_CODEC_AAC)
        getAACAuxSDPLine(line, pt);
}

void CMediaProxy::describe(RELAY_DESC *d)
{
    *d = RELAY_DESC{};
    uint32_t media = m_media.load();
    d->initialised = (m_flags.load() & PROXY_F_INITED) != 0;
    d->down = m_down.load();
    d->media = ((media & PROXY_MEDIA_VIDEO) ? (uint32_t)RTSP_RULE_VIDEO : 0u) |
               ((media & PROXY_MEDIA_AUDIO) ? (uint32_t)RTSP_RULE_AUDIO : 0u);
    // A medium that is absent counts as decided, so a proxy without media yet is decided too;
    // initialised tells that case apart.
    d->decided = (!(media & PROXY_MEDIA_VIDEO) || output.video_decision() != RELAY_DECIDE_NONE) &&
                 (!(media & PROXY_MEDIA_AUDIO) || output.audio_decision() != RELAY_DECIDE_NONE);
    // RTMP and SRT announce their media one by one, so with fewer than both known the other may
    // still follow. This is flagged only for on-demand proxies.
    d->slow_start = (m_cfg->flags & RTSP_PROXY_ONDEMAND) && (m_kind == PULL_KIND_RTMP || m_kind == PULL_KIND_SRT) &&
                    (media & (PROXY_MEDIA_VIDEO | PROXY_MEDIA_AUDIO)) != (PROXY_MEDIA_VIDEO | PROXY_MEDIA_AUDIO);
    output.describe(d);
}
