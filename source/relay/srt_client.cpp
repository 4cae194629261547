// CSrtClient: SRT caller, receive loop and the elementary streams of the
// transport stream.

#include "relay/srt_client.h"

#include <srt/srt.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/log.h"
#include "foundation/net_util.h"
#include "foundation/str_util.h"
#include "relay/relay_net.h"
#include "streaming/media/bitstream.h"

// Runs an SRT caller on its own thread and turns the received transport stream into video and
// audio units for the owner. srt_start checks the URL and launches rx_thread, which connects,
// waits on an epoll and passes each message to the parser. The parser calls srt_es_rx on that same
// thread, and the data goes on through nal_split, adts_split or straight to deliver_video. The
// thread sets the socket and epoll ids and srt_stop releases them; after a successful srt_start,
// another is refused until srt_stop has run.
CSrtClient::CSrtClient()
{
    ts_parser_init(&ts, &CSrtClient::srt_es_rx, this);
}

CSrtClient::~CSrtClient()
{
    srt_stop();
    ts_parser_free(&ts);
}

bool CSrtClient::start(const char *u, const char *user, const char *pass)
{
    return srt_start(u, user, pass) == 1;
}

void CSrtClient::stop()
{
    srt_stop();
}

int CSrtClient::srt_start(const char *u, const char *, const char *)
{
    // A receive thread that ended by itself is still joinable, and assigning a new std::thread
    // over it would terminate the process.
    if (running || rx.joinable())
        return 0;
    RELAY_URL pu;
    if (!relay_url_parse(u, &pu) || strcasecmp(pu.scheme, "srt") != 0 || pu.port <= 0 || pu.host[0] == '\0') {
        log_fn(LOG_LVL_ERROR, "invalid url\r\n");
        return 0;
    }
    str_copy(url, u);
    str_copy(host, pu.host);
    port = pu.port;
    // The name and its equals sign take 9 characters: "?streamid=cam1" gives "cam1", while a bare
    // "streamid" has only 8 and gives an empty id.
    const char *sid = strstr(pu.path, "streamid");
    // Everything after "streamid=" is the stream id, further parameters included.
    str_copy(streamid, sid && strlen(sid) >= 9 ? sid + 9 : "");
    log_fn(LOG_LVL_INFO, "url=%s, ip=%s, port=%d, streamid=%s\r\n", url, host, port,
           streamid);
    // Set before the thread exists, because rx_thread would leave its loop at once if it still
    // read false.
    running = true;
    try {
        rx = std::thread(&CSrtClient::rx_thread, this);
    } catch (...) {
        running = false;
        log_fn(LOG_LVL_ERROR, "CreateThread failed, tid=%u, err=%u\r\n", 0u, 0u);
        return 0;
    }
    return 1;
}

int CSrtClient::srt_stop()
{
    // The ids are closed only after the join, because rx_thread uses sock and eid until it ends.
    // The join can take about a second while the thread sits in srt_epoll_wait. A second call
    // finds no thread and both ids at -1.
    clear_callbacks();
    running = false;
    if (rx.joinable())
        rx.join();
    if (sock >= 0)
        srt_close(sock);
    sock = -1;
    if (eid >= 0)
        srt_epoll_release(eid);
    eid = -1;
    return 1;
}

int CSrtClient::srt_connect()
{
    post(SRT_EVT_CONNECTING);
    static std::once_flag once;
    std::call_once(once, [] { srt_startup(); });
    int s = srt_create_socket();
    if (s == SRT_INVALID_SOCK)
        return 0;
    // The stream id travels in the connection handshake, so it has to be set before ::srt_connect.
    if (srt_setsockopt(s, 0, SRTO_STREAMID, streamid, (int)strlen(streamid)) == SRT_ERROR) {
        log_fn(LOG_LVL_ERROR, "srt_setsockopt SRTO_STREAMID failure. err=%s\r\n", srt_getlasterror_str());
        srt_close(s);
        return 0;
    }
    NET_ADDR na;
    if (!get_address_by_name(host, 1, &na) || (!na.has_ipv4 && !na.has_ipv6)) {
        log_fn(LOG_LVL_ERROR, "invalid ip %s\r\n", host);
        srt_close(s);
        return 0;
    }
    int r;
    // IPv4 wins when the name has both kinds of address. The :: picks the library function, which
    // the member of the same name would hide.
    if (na.has_ipv4) {
        sockaddr_in a = na.ipv4;
        a.sin_port = htons((uint16_t)port);
        r = ::srt_connect(s, (sockaddr *)&a, sizeof(a));
    } else {
        sockaddr_in6 a = na.ipv6;
        a.sin6_port = htons((uint16_t)port);
        r = ::srt_connect(s, (sockaddr *)&a, sizeof(a));
    }
    if (r == SRT_ERROR) {
        log_fn(LOG_LVL_ERROR, "srt_connect failure. ip=%s, port=%d, %s\r\n", host, port,
               srt_getlasterror_str());
        srt_close(s);
        return 0;
    }
    int e = srt_epoll_create();
    if (e < 0) {
        log_fn(LOG_LVL_ERROR, "srt_epoll_create failure. ip=%s, port=%d, %s\r\n", host, port,
               srt_getlasterror_str());
        srt_close(s);
        return 0;
    }
    int modes = SRT_EPOLL_IN | SRT_EPOLL_ERR;
    if (srt_epoll_add_usock(e, s, &modes) == SRT_ERROR) {
        log_fn(LOG_LVL_ERROR, "srt_epoll_add_usock failed, epoll=%d, fd=%d, modes=%d, %s\r\n", e, s, modes,
               srt_getlasterror_str());
        srt_close(s);
        srt_epoll_release(e);
        return 0;
    }
    // Stored only once every step has worked: the failure paths release what they opened, and
    // srt_stop then finds -1.
    sock = s;
    eid = e;
    return 1;
}

void CSrtClient::rx_thread()
{
    if (!srt_connect()) {
        post(SRT_EVT_CONN_FAILED);
        return;
    }
    NODATA_WATCH watch;
    uint8_t buf[SRT_RX_PAYLOAD];
    while (running) {
        int w = watch.check(frames_delivered(), m_settings.nodata_threshold);
        if (w == NODATA_WATCH::SILENT)
            post(SRT_EVT_NODATA);
        else if (w == NODATA_WATCH::RESUMED)
            post(SRT_EVT_DATA_RESUMED);
        SRTSOCKET rd[1];
        int rn = 1;
        int r = srt_epoll_wait(eid, rd, &rn, nullptr, nullptr, 1000, nullptr, nullptr, nullptr, nullptr);
        if (r < 0) {
            // A timeout is the normal idle case; going round again rereads running and the watch.
            if (srt_getlasterror(nullptr) == SRT_ETIMEOUT)
                continue;
            log_fn(LOG_LVL_ERROR, "srt_epoll_wait failed. err=%d\r\n",
                   srt_getlasterror(nullptr));
            break;
        }
        if (rn <= 0)
            continue;
        SRT_SOCKSTATUS st = srt_getsockstate(sock);
        if (st == SRTS_BROKEN || st == SRTS_CLOSED || st == SRTS_NONEXIST)
            break;
        int n = srt_recvmsg(sock, (char *)buf, sizeof(buf));
        if (n < 0) {
            if (srt_getlasterror(nullptr) == SRT_EASYNCRCV)
                continue;
            log_fn(LOG_LVL_WARN, "srt_recvmsg failed, sock=%d, ret=%d, err=%s\r\n",
                   sock, n, srt_getlasterror_str());
            break;
        }
        // The parser keeps no partial packet between calls, so a message has to hold whole
        // 188-byte packets; 1316 bytes are 7.
        ts_parser_parse_packet(&ts, buf, n);
    }
    post(SRT_EVT_STOPPED);
}

// The PES times go out as they are: 33 bits at 90 kHz.
static PULL_TIME pes_time(int64_t pts)
{
    // ts_parser_parse_pes gives -1 for a PES without a time, which becomes a default PULL_TIME
    // here.
    return pts < 0 ? PULL_TIME{} : PULL_TIME{(uint64_t)pts, 90000, 33};
}

void CSrtClient::srt_es_rx(uint8_t *data, int len, int type, int64_t pts, void *user)
{
    CSrtClient *c = static_cast<CSrtClient *>(user);
    uint32_t vcodec = type == TS_TYPE_H264 ? VIDEO_CODEC_H264
                      : type == TS_TYPE_H265 ? VIDEO_CODEC_H265
                      : type == TS_TYPE_MPEG4_VIDEO ? VIDEO_CODEC_MP4
                                                    : VIDEO_CODEC_NONE;
    if (vcodec != VIDEO_CODEC_NONE) {
        // The codec is stored before the event is posted. The first video payload decides it; a
        // later one of another type changes nothing.
        if (!c->video_posted) {
            c->video_codec = vcodec;
            c->video_posted = true;
            c->post(SRT_EVT_VIDEO_READY);
        }
        if (type == TS_TYPE_MPEG4_VIDEO)
            c->deliver_video(data, len, pes_time(pts));
        else
            c->nal_split(data, len, pes_time(pts), type == TS_TYPE_H265);
    } else if (type == TS_TYPE_AAC_ADTS) {
        c->adts_split(data, len, pts);
    }
}

// Cuts an Annex-B payload into NAL units, each with its own start code;
// bytes before the first start code are dropped.
void CSrtClient::nal_split(uint8_t *data, int len, const PULL_TIME &t, bool h265)
{
    uint8_t *end = data + len;
    uint8_t *p = avc_find_startcode(data, end);
    if (p == end) {
        deliver_video(data, len, t);
        return;
    }
    while (p < end) {
        // Stepping over the zeros handles start codes of 3 and 4 bytes alike and stops on the 01.
        uint8_t *q = p;
        while (q < end && *q == 0)
            q++;
        if (q >= end)
            break;
        uint8_t *body = q + 1;                  // past the 01
        // Searching from body, past the current start code, keeps the same unit from being found
        // again.
        uint8_t *next = body < end ? avc_find_startcode(body, end) : end;
        int ulen = (int)(next - p);
        if (body < end) {
            if (h265) {
                // The H.265 type is the six bits above the lowest one: 0x42 gives 33, an SPS.
                int type = (body[0] >> 1) & 0x3F;
                if (type == 32)
                    kept.keep(PULL_VPS, p, ulen, true);
                else if (type == 33)
                    kept.keep(PULL_SPS, p, ulen, true);
                else if (type == 34)
                    kept.keep(PULL_PPS, p, ulen, true);
                // Access unit delimiters (35) and SEI (39, 40) are left out; parameter sets are
                // both kept and delivered.
                if (type != 35 && type != 39 && type != 40)
                    deliver_video(p, ulen, t);
            } else {
                int type = body[0] & 0x1F;
                if (type == 7)
                    kept.keep(PULL_SPS, p, ulen, true);
                else if (type == 8)
                    kept.keep(PULL_PPS, p, ulen, true);
                if (type != 6 && type != 9)
                    deliver_video(p, ulen, t);
            }
        }
        p = next;
    }
}

// A PES of AAC holds one or more ADTS frames: each goes out as a raw
// access unit, the PES time being the first one's and each next one 1024
// samples later; the first valid header gives the stream information and
// the AudioSpecificConfig.
void CSrtClient::adts_split(uint8_t *data, int len, int64_t pts)
{
    int pos = 0;
    int64_t frame = 0;
    while (len - pos >= 7) {
        ADTS_INFO ai;
        if (!ts_adts_parse(data + pos, len - pos, &ai)) {
            if (!audio_posted) {
                audio_codec = AUDIO_CODEC_AAC;      // the presets stay
                audio_posted = true;
                post(SRT_EVT_AUDIO_READY);
            }
            return;
        }
        if (!audio_posted) {
            sample_rate = ai.sample_rate;
            channels = ai.channels;
            kept.keep_aac(ai.config, 2);
            audio_codec = AUDIO_CODEC_AAC;
            audio_posted = true;
            post(SRT_EVT_AUDIO_READY);
        }
        if (ai.frame_len > len - pos)
            return;             // a frame cut short: the rest of the PES is not usable
        // Worked out from the frame count, so that rounding does not pile up: at 44100 Hz the
        // second and third frames lie 2089 and 4179 ticks on, where adding 2089 twice would give
        // 4178.
        int64_t at = pts < 0 ? -1 : pts + frame * 1024 * 90000 / ai.sample_rate;
        deliver_audio(data + pos + ai.header_len, ai.frame_len - ai.header_len, pes_time(at & 0x1FFFFFFFFLL));
        // ts_adts_parse refuses a frame_len below the header length, so pos grows by at least 7
        // and the loop ends.
        pos += ai.frame_len;
        frame++;
    }
}
