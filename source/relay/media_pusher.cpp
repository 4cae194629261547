/*
 * Takes in a stream pushed to the server over plain TCP, plain UDP or an RTSP session and turns
 * its RTP packets into frames for the relay output. All inputs meet in videoDataRx and
 * audioDataRx, which choose a depacketiser by the source's codec; its callback hands each finished
 * frame to the output. m_rx_mutex guards the depacketisers and m_announcer_mutex the publisher and
 * its description; where both are needed the announcer's is taken first. In RTSP mode announce
 * comes first, startUdp may then lend the session's sockets to a receiving thread, and unannounce
 * joins that thread before the session closes them.
 */
#include "relay/media_pusher.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/base64.h"
#include "foundation/log.h"
#include "foundation/net_util.h"
#include "foundation/str_util.h"
#include "streaming/media/bitstream.h"

// ---- the pusher map ---------------------------------------------------------------------

static CRelayMap<CMediaPusher> g_pushers;

// A pusher whose sockets failed is entered too: its sessions are refused.
CMediaPusher *media_get_pusher(const char *key, const RTSP_PUSHER_CFG *cfg)
{
    return g_pushers.get(key, cfg, [](const RTSP_PUSHER_CFG *c) { return new (std::nothrow) CMediaPusher(c); });
}

void media_free_pusher(const char *key) { g_pushers.release(key); }

// ---- life ----------------------------------------------------------------------------------

static void close_fd(int &fd)
{
    // A negative number means no descriptor. Storing -1 afterwards makes a second call harmless;
    // closing the old number again could hit a descriptor opened since.
    if (fd >= 0)
        close(fd);
    fd = -1;
}

CMediaPusher::CMediaPusher(const RTSP_PUSHER_CFG *cfg)
    : m_cfg(new RTSP_PUSHER_CFG(*cfg)),
      output((cfg->flags & RTSP_PUSHER_OUTPUT) ? &m_cfg->output : nullptr, paramSets, this)
{
    // The configured media are the source's description until an ANNOUNCE replaces them.
    output.edit_source([this](VIDEO_RULE &video, AUDIO_RULE &audio) {
        video = m_cfg->media.video;
        audio = m_cfg->media.audio;
        // G.726 runs at 8000 samples a second, so a bitrate of 32 kbit/s means 32 / 8 = 4 bits per
        // sample. describe() does the reverse.
        if (audio.g726_bits == 0)
            audio.g726_bits = audio.bitrate / 8;
    });
    m_audio_clock = rtp_audio_clock(m_cfg->media.audio.codec, m_cfg->media.audio.samplerate);
    // The buffers must exist before the resets below, which point the depacketisers into them.
    m_vbuf.reset(new uint8_t[PUSHER_VIDEO_BUF]);
    m_abuf.reset(new uint8_t[PUSHER_AUDIO_BUF]);
    m_mbuf.reset(new uint8_t[PUSHER_AUDIO_BUF]);
    resetMedium(true);
    resetMedium(false);
    // Frames are assembled behind a headroom, and the size passed is smaller by the same amount,
    // so the end of the frame area is still the end of the buffer.
    rtp_rx_info_init(&m_minfo, m_mbuf.get() + PUSHER_FRAME_HEADROOM, PUSHER_AUDIO_BUF - PUSHER_FRAME_HEADROOM, onMeta,
                     this);

    const int mode = m_cfg->transfer;
    // This return and those below leave m_inited false, so describe() reports the path as not
    // initialised.
    if (mode != RTSP_PUSH_TCP && mode != RTSP_PUSH_UDP && mode != RTSP_PUSH_RTSP) {
        log_fn(LOG_LVL_ERROR, "unknown transfer mode of %s\r\n", m_cfg->suffix);
        return;
    }
    if (mode != RTSP_PUSH_RTSP) {
        struct {
            uint32_t flag;
            int port;
            PUSHER_RX *rx;
        } media[] = {{RTSP_RULE_VIDEO, m_cfg->vport, &m_vrx}, {RTSP_RULE_AUDIO, m_cfg->aport, &m_arx}};
        for (auto &m : media) {
            if (!(m_cfg->media.flags & m.flag))
                continue;
            if (m.port < 1 || m.port > 65535) {
                log_fn(LOG_LVL_ERROR, "port %d of %s out of range\r\n", m.port,
                       m_cfg->suffix);
                return;
            }
            // If the second medium fails, the first one's socket stays in its PUSHER_RX and the
            // destructor closes it.
            m.rx->listen_fd = initSocket(m_cfg->ip, m.port, mode, &m.rx->family);
            if (m.rx->listen_fd < 0)
                return;
        }
        // Set before the thread is created, because the receive loops test it first and would end
        // at once.
        m_running = true;
        try {
            m_thread = mode == RTSP_PUSH_TCP ? std::thread(&CMediaPusher::tcpRecvThread, this)
                                             : std::thread(&CMediaPusher::udpRecvThread, this);
        } catch (const std::system_error &e) {
            m_running = false;
            log_fn(LOG_LVL_ERROR, "CreateThread failed, tid=%u, err=%u\r\n", 0u,
                   (unsigned)e.code().value());
        }
    }
    // RTSP mode arrives here without sockets or a thread: its packets come from the publishing
    // session.
    m_inited = true;
}

CMediaPusher::~CMediaPusher()
{
    // The thread polls these descriptors, so it must end before they are closed. Borrowed
    // descriptors are not closed here, since they belong to the session.
    stopThread();
    close_fd(m_vrx.listen_fd);
    close_fd(m_arx.listen_fd);
    close_fd(m_vrx.conn_fd);
    close_fd(m_arx.conn_fd);
}

void CMediaPusher::stopThread()
{
    // Nothing interrupts the thread's poll, so the join may take as long as its timeout: up to a
    // second for TCP, 200 ms for UDP. After the join the thread object is free for another
    // startUdp.
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
}

int CMediaPusher::initSocket(const char *ip, int port, int mode, int *family)
{
    sockaddr_storage ss{};
    socklen_t slen = 0;
    if (ip && ip[0]) {
        NET_ADDR a{};
        if (!get_address_by_name(ip, mode == RTSP_PUSH_UDP ? 1 : 0, &a) || (!a.has_ipv4 && !a.has_ipv6)) {
            log_fn(LOG_LVL_ERROR, "invalid ip: %s\r\n", ip);
            return -1;
        }
        // A name that resolves to both families is bound on its IPv6 address only.
        if (a.has_ipv6) {
            memcpy(&ss, &a.ipv6, sizeof(a.ipv6));
            slen = sizeof(a.ipv6);
        } else {
            memcpy(&ss, &a.ipv4, sizeof(a.ipv4));
            slen = sizeof(a.ipv4);
        }
    } else {
        // Without a configured address the socket is bound to the default interface's IPv4
        // address, not to all interfaces.
        ss.ss_family = AF_INET;
        if (!get_default_if_addr(&ss)) {
            log_fn(LOG_LVL_ERROR, "no interface address\r\n");
            return -1;
        }
        slen = sizeof(sockaddr_in);
    }
    if (ss.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port = htons((uint16_t)port);
    else
        reinterpret_cast<sockaddr_in *>(&ss)->sin_port = htons((uint16_t)port);
    int fd = socket(ss.ss_family, (mode == RTSP_PUSH_UDP ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Large buffers absorb bursts such as key frames while the thread is busy. A refusal is only
    // logged, since the socket works with the system's sizes too.
    int size = 2 * 1024 * 1024;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) < 0)
        log_fn(LOG_LVL_WARN, "setsockopt SO_SNDBUF error!!!\r\n");
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) < 0)
        log_fn(LOG_LVL_WARN, "setsockopt SO_RCVBUF error!!!\r\n");
    int one = 1;
    // Must precede bind: it lets a restarted server take the port again while old TCP connections
    // still linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(fd, reinterpret_cast<sockaddr *>(&ss), slen) < 0) {
        log_fn(LOG_LVL_ERROR, "bind errno=%d!!!\r\n", errno);
        close(fd);
        return -1;
    }
    if (mode == RTSP_PUSH_TCP && listen(fd, 10) < 0) {
        log_fn(LOG_LVL_ERROR, "listen errno=%d!!!\r\n", errno);
        close(fd);
        return -1;
    }
    *family = ss.ss_family;
    return fd;
}

// Asks the system for the port in use; 0 means that the medium has no socket, as in RTSP mode.
static int bound_port(int fd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) < 0)
        return 0;
    return ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port)
                                    : ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
}

int CMediaPusher::videoPort() const { return bound_port(m_vrx.listen_fd); }
int CMediaPusher::audioPort() const { return bound_port(m_arx.listen_fd); }

// ---- depacketisers ---------------------------------------------------------------------------

void CMediaPusher::resetMedium(bool video)
{
    // Drops the connection, a half-read packet and the remembered UDP sender, so that the next
    // pusher starts clean. The listening socket stays open, which lets a pusher reconnect.
    PUSHER_RX &rx = video ? m_vrx : m_arx;
    close_fd(rx.conn_fd);
    rx.hdr_len = 0;
    rx.pkt.reset();
    rx.pkt_len = rx.pkt_got = 0;
    rx.src_set = false;
    // Only the depacketiser needs the lock; the connection state above is not shared through it.
    std::lock_guard<std::mutex> g(m_rx_mutex);
    if (video) {
        rtp_rx_info_init(&m_vinfo, m_vbuf.get() + PUSHER_FRAME_HEADROOM, PUSHER_VIDEO_BUF - PUSHER_FRAME_HEADROOM,
                         onVideo, this);
    } else {
        rtp_rx_info_init(&m_ainfo, m_abuf.get() + PUSHER_FRAME_HEADROOM, PUSHER_AUDIO_BUF - PUSHER_FRAME_HEADROOM,
                         onAudio, this);
        // The usual AAC-hbr layout: 13 bits of size and 3 of index make a 16-bit header per access
        // unit. Set after the init, and replaced by announce() when the publisher names other
        // sizes.
        m_ainfo.aac.sizelength = 13;
        m_ainfo.aac.indexlength = 3;
        m_ainfo.aac.indexdeltalength = 3;
    }
}

void CMediaPusher::reset()
{
    resetMedium(true);
    resetMedium(false);
    // The next publisher counts its timestamps from its own start, so the output must not measure
    // them against the old ones.
    output.restart_clocks();
    std::lock_guard<std::mutex> g(m_rx_mutex);
    rtp_rx_info_init(&m_minfo, m_mbuf.get() + PUSHER_FRAME_HEADROOM, PUSHER_AUDIO_BUF - PUSHER_FRAME_HEADROOM, onMeta,
                     this);
}

void CMediaPusher::videoDataRx(uint8_t *pkt, int len)
{
    const uint32_t codec = output.source_video().codec;
    // Held through the whole packet, callbacks included, so a reset or a new parameter set cannot
    // change a frame half assembled.
    std::lock_guard<std::mutex> g(m_rx_mutex);
    switch (codec) {
    case VIDEO_CODEC_H264:
        // rtp_data_rx handles the RTP header and leaves the payload in the info structure; when it
        // returns false there is nothing to hand on.
        if (rtp_data_rx(&m_vinfo, pkt, len))
            h264_data_rx(&m_vinfo, m_vinfo.payload, (int)m_vinfo.payload_len);
        break;
    case VIDEO_CODEC_H265:
        if (rtp_data_rx(&m_vinfo, pkt, len))
            h265_data_rx(&m_vinfo, m_vinfo.payload, (int)m_vinfo.payload_len);
        break;
    case VIDEO_CODEC_JPEG:
        if (rtp_data_rx(&m_vinfo, pkt, len))
            mjpeg_data_rx(&m_vinfo, m_vinfo.payload, (int)m_vinfo.payload_len);
        break;
    case VIDEO_CODEC_MP4:
        // This depacketiser is given the whole packet, RTP header included, so rtp_data_rx is not
        // called here first.
        mpeg4_data_rx(&m_vinfo, pkt, len);
        break;
    default:
        break;
    }
}

void CMediaPusher::audioDataRx(uint8_t *pkt, int len)
{
    const uint32_t codec = output.source_audio().codec;
    // The range test relies on the audio codec numbers lying between these two; a packet for any
    // other value is dropped unread.
    if (codec < AUDIO_CODEC_G711A || codec > AUDIO_CODEC_OPUS)
        return;
    std::lock_guard<std::mutex> g(m_rx_mutex);
    if (!rtp_data_rx(&m_ainfo, pkt, len))
        return;
    // AAC payloads carry headers for their access units and need their own reader; the other
    // codecs share the plain one.
    if (codec == AUDIO_CODEC_AAC)
        aac_data_rx(&m_ainfo, m_ainfo.payload, (int)m_ainfo.payload_len);
    else
        pcm_data_rx(&m_ainfo, m_ainfo.payload, (int)m_ainfo.payload_len);
}

void CMediaPusher::metadataRx(uint8_t *pkt, int len)
{
    std::lock_guard<std::mutex> g(m_rx_mutex);
    if (rtp_data_rx(&m_minfo, pkt, len))
        meta_data_rx(&m_minfo, m_minfo.payload, (int)m_minfo.payload_len);
}

// RTP timestamps as the pushing side numbered them: video and metadata at
// 90 kHz, audio at the clock of its payload format.
void CMediaPusher::onVideo(uint8_t *data, int len, uint32_t ts, uint16_t, void *user)
{
    // Runs inside videoDataRx with m_rx_mutex held, so nothing called from here may take that
    // mutex again.
    static_cast<CMediaPusher *>(user)->output.on_video(data, len, PULL_TIME{ts, 90000, 32});
}

void CMediaPusher::onAudio(uint8_t *data, int len, uint32_t ts, uint16_t, void *user)
{
    CMediaPusher *self = static_cast<CMediaPusher *>(user);
    // The clock is loaded for each frame because an ANNOUNCE can replace it.
    self->output.on_audio(data, len, PULL_TIME{ts, self->m_audio_clock.load(), 32});
}

void CMediaPusher::onMeta(uint8_t *data, int len, uint32_t ts, uint16_t, void *user)
{
    static_cast<CMediaPusher *>(user)->output.on_metadata(data, len, PULL_TIME{ts, 90000, 32});
}

// ---- TCP and UDP input ------------------------------------------------------------------------

void CMediaPusher::tcpListenRx(PUSHER_RX &rx)
{
    int fd = accept4(rx.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        log_fn(LOG_LVL_ERROR, "accept ret error[%d]!!!\r\n", errno);
        return;
    }
    // One pushing connection per medium: a second one is closed at once.
    if (rx.conn_fd >= 0) {
        close(fd);
        return;
    }
    int one = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) < 0)
        log_fn(LOG_LVL_WARN, "setsockopt TCP_NODELAY error[%d]\r\n", errno);
    int size = 2 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    // The connection joins the poll set on the loop's next round.
    rx.conn_fd = fd;
}

// One read of a framed packet: 1 read something, 0 a packet was handed
// out, -1 an error (the caller drops the connection).
int CMediaPusher::tcpPacketRx(PUSHER_RX &rx, bool video)
{
    // A packet is read in two stages, first the 4-byte header, then the body, with one recv per
    // call. Both may arrive in pieces: hdr_len and pkt_got keep the place between calls, so a slow
    // sender of one medium does not block the other.
    if (rx.hdr_len < 4) {
        ssize_t n = recv(rx.conn_fd, rx.hdr + rx.hdr_len, (size_t)(4 - rx.hdr_len), 0);
        // Zero means that the peer closed the connection; it is treated like an error, so the
        // medium is reset.
        if (n <= 0) {
            log_fn(LOG_LVL_DEBUG, "recv ret=%d, offset=%d\r\n", (int)n,
                   rx.hdr_len);
            return -1;
        }
        rx.hdr_len += (int)n;
        if (rx.hdr_len < 4)
            return 1;
        // The length is big-endian and excludes the header: the bytes 05 DC announce 1500 bytes of
        // body. The first two header bytes are not examined.
        int body = (rx.hdr[2] << 8) | rx.hdr[3];
        if (body > PUSHER_TCP_MAX_PACKET) {
            log_fn(LOG_LVL_ERROR, "len[%d] > %d !!!\r\n", body + 4, 65536);
            return -1;
        }
        rx.pkt.reset(new (std::nothrow) uint8_t[(size_t)body + 4]);
        if (!rx.pkt) {
            log_fn(LOG_LVL_ERROR, "dyn_recv_buf len = %d memory failed!!!\r\n",
                   body + 4);
            return -1;
        }
        // The header is kept in front of the body, so the counts include its 4 bytes and the
        // payload starts at offset 4.
        memcpy(rx.pkt.get(), rx.hdr, 4);
        rx.pkt_len = body + 4;
        rx.pkt_got = 4;
    } else {
        // Asks only for the rest of this packet, so the next packet's header is never read into
        // it.
        ssize_t n = recv(rx.conn_fd, rx.pkt.get() + rx.pkt_got, (size_t)(rx.pkt_len - rx.pkt_got), 0);
        if (n <= 0) {
            log_fn(LOG_LVL_DEBUG, "recv ret %d, offset=%d\r\n", (int)n,
                   rx.pkt_got);
            return -1;
        }
        rx.pkt_got += (int)n;
    }
    // An empty body is complete straight after its header. Waiting for another read would ask for
    // 0 bytes and take the result for a closed connection.
    if (rx.pkt_got < rx.pkt_len)
        return 1;
    // The packet is moved out and the counters cleared before it is handed on, so the next call
    // starts at a header; the buffer lives until this call returns.
    std::unique_ptr<uint8_t[]> pkt = std::move(rx.pkt);
    int len = rx.pkt_len - 4;
    rx.hdr_len = 0;
    rx.pkt_len = rx.pkt_got = 0;
    if (video)
        videoDataRx(pkt.get() + 4, len);
    else
        audioDataRx(pkt.get() + 4, len);
    return 0;
}

void CMediaPusher::tcpRecvThread()
{
    log_fn(LOG_LVL_DEBUG, "start\r\n");
    while (m_running) {
        // Four entries are enough: a listener and one connection for each of two media. The second
        // array records, at the same index, what each descriptor is.
        pollfd pfds[4];
        struct {
            PUSHER_RX *rx;
            bool video;
            bool listener;
        } what[4];
        int n = 0;
        for (PUSHER_RX *rx : {&m_vrx, &m_arx}) {
            bool video = rx == &m_vrx;
            if (rx->listen_fd >= 0) {
                pfds[n] = {rx->listen_fd, POLLIN, 0};
                what[n++] = {rx, video, true};
            }
            if (rx->conn_fd >= 0) {
                pfds[n] = {rx->conn_fd, POLLIN, 0};
                what[n++] = {rx, video, false};
            }
        }
        if (n == 0)
            break;
        // The timeout bounds how long a stop goes unnoticed, as m_running is tested once per
        // round.
        int r = poll(pfds, (nfds_t)n, 1000);
        if (r < 0) {
            // A signal is no error. After any other failure the pause keeps a lasting one from
            // spinning the loop.
            if (errno != EINTR) {
                log_fn(LOG_LVL_ERROR, "poll err[%d]!!!\r\n", errno);
                usleep(10000);
            }
            continue;
        }
        for (int i = 0; i < n && r > 0; i++) {
            // Every event counts, not only POLLIN: a hang-up or error must reach recv, whose
            // failure resets the medium.
            if (!pfds[i].revents)
                continue;
            if (what[i].listener)
                tcpListenRx(*what[i].rx);
            else if (tcpPacketRx(*what[i].rx, what[i].video) < 0)
                resetMedium(what[i].video);
        }
    }
    log_fn(LOG_LVL_DEBUG, "exit\r\n");
}

static bool same_source(const sockaddr_storage &a, const sockaddr_storage &b)
{
    // Compares the fields that identify a sender, port included, and not the raw structures, whose
    // unused bytes may differ.
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET) {
        auto &x = reinterpret_cast<const sockaddr_in &>(a);
        auto &y = reinterpret_cast<const sockaddr_in &>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    auto &x = reinterpret_cast<const sockaddr_in6 &>(a);
    auto &y = reinterpret_cast<const sockaddr_in6 &>(b);
    return x.sin6_port == y.sin6_port && memcmp(&x.sin6_addr, &y.sin6_addr, sizeof(x.sin6_addr)) == 0;
}

void CMediaPusher::udpDataRx(PUSHER_RX &rx, int fd, bool video)
{
    // One byte more than a datagram may hold, so that a longer one shows.
    uint8_t buf[PUSHER_UDP_MAX_PACKET + 1];
    sockaddr_storage from{};
    socklen_t flen = sizeof(from);
    // With MSG_TRUNC the result is the datagram's real length even when the buffer cut it short,
    // which is how the test below finds one that is too long.
    ssize_t n = recvfrom(fd, buf, sizeof(buf), MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &flen);
    if (n <= 0 || n > PUSHER_UDP_MAX_PACKET) {
        log_fn(LOG_LVL_ERROR, "ret=%d, err=[%s]!!!\r\n", (int)n,
               n > 0 ? "too long" : strerror(errno));
        // resetMedium forgets the sender. It is put back so that one bad datagram does not open
        // the stream to whoever sends next.
        bool src_set = rx.src_set;
        sockaddr_storage src = rx.src;
        resetMedium(video);
        rx.src_set = src_set;
        rx.src = src;
        return;
    }
    // The first sender after a reset owns the medium. Datagrams from other addresses are dropped,
    // since mixing two RTP sequences would garble the frames.
    if (!rx.src_set) {
        rx.src = from;
        rx.src_set = true;
    } else if (!same_source(rx.src, from)) {
        return;
    }
    if (video)
        videoDataRx(buf, (int)n);
    else
        audioDataRx(buf, (int)n);
}

void CMediaPusher::udpRecvThread()
{
    log_fn(LOG_LVL_DEBUG, "start\r\n");
    while (m_running) {
        pollfd pfds[2];
        bool video[2];
        int n = 0;
        for (PUSHER_RX *rx : {&m_vrx, &m_arx}) {
            // Sockets lent by an RTSP session come before the pusher's own. They are read again
            // each round, but change only while this thread is stopped.
            int fd = rx->borrowed_fd >= 0 ? rx->borrowed_fd : rx->listen_fd;
            if (fd >= 0) {
                pfds[n] = {fd, POLLIN, 0};
                video[n++] = rx == &m_vrx;
            }
        }
        if (n == 0)
            break;
        // Shorter than the TCP loop's timeout; unannounce() waits for this thread while a session
        // is ending.
        int r = poll(pfds, (nfds_t)n, 200);
        if (r < 0) {
            if (errno != EINTR) {
                log_fn(LOG_LVL_ERROR, "poll err[%d]!!!\r\n", errno);
                usleep(10000);
            }
            continue;
        }
        // When the poll timed out no entry has POLLIN set, so the loop does nothing.
        for (int i = 0; i < n; i++)
            if (pfds[i].revents & POLLIN)
                udpDataRx(video[i] ? m_vrx : m_arx, pfds[i].fd, video[i]);
    }
    log_fn(LOG_LVL_DEBUG, "exit\r\n");
}

// ---- RTSP mode -----------------------------------------------------------------------------------

bool CMediaPusher::announce(const void *session, const RELAY_ANNOUNCE *a)
{
    std::lock_guard<std::mutex> g(m_announcer_mutex);
    // One publisher at a time: a second ANNOUNCE is refused until the first session has been
    // through unannounce().
    if (m_announcer)
        return false;
    // A TCP or UDP pusher has its own input: a second writer of its
    // depacketisers would corrupt both streams.
    if (m_cfg->transfer != RTSP_PUSH_RTSP)
        return false;
    // The session pointer only identifies the publisher; it is compared and never followed.
    m_announcer = session;
    m_announced = *a;
    // A clock stated by the publisher wins; otherwise it follows from codec and sample rate.
    m_audio_clock = a->audio_clock > 0 ? (uint32_t)a->audio_clock
                                       : rtp_audio_clock(a->audio.codec, a->audio.samplerate);
    // The flags are replaced outright, while the rules of a medium not announced keep their old
    // values and are hidden by its missing flag.
    m_cfg->media.flags = a->media;
    if (a->media & RTSP_RULE_VIDEO)
        m_cfg->media.video = a->video;
    if (a->media & RTSP_RULE_AUDIO)
        m_cfg->media.audio = a->audio;
    output.edit_source([a](VIDEO_RULE &video, AUDIO_RULE &audio) {
        if (a->media & RTSP_RULE_VIDEO)
            video = a->video;
        if (a->media & RTSP_RULE_AUDIO)
            audio = a->audio;
    });
    // Must come before the settings below, since it initialises the depacketisers again and would
    // wipe them.
    reset();
    {
        std::lock_guard<std::mutex> rx(m_rx_mutex);
        if (a->audio.codec == AUDIO_CODEC_AAC) {
            m_ainfo.aac.sizelength = (uint32_t)a->aac_sizelength;
            m_ainfo.aac.indexlength = (uint32_t)a->aac_indexlength;
            m_ainfo.aac.indexdeltalength = (uint32_t)a->aac_indexdeltalength;
        }
        if (a->video.codec == VIDEO_CODEC_MP4 && a->mp4_config_len > 0) {
            memcpy(m_vinfo.buf, a->mp4_config, (size_t)a->mp4_config_len);
            m_vinfo.mpeg4.config_len = (uint32_t)a->mp4_config_len;
        }
    }
    // Outside the block above, because both functions lock m_rx_mutex themselves and a std::mutex
    // must not be locked twice by one thread.
    if (a->video.codec == VIDEO_CODEC_H264)
        setH264Params(a->video_fmtp);
    else if (a->video.codec == VIDEO_CODEC_H265)
        setH265Params(a->video_fmtp);
    return true;
}

void CMediaPusher::unannounce(const void *session)
{
    {
        std::lock_guard<std::mutex> g(m_announcer_mutex);
        // A session that was refused, or has already left, must not end another's stream. The null
        // test matters with no publisher, when a null session would equal m_announcer.
        if (m_announcer != session || !session)
            return;
    }
    // The UDP input reads the session's sockets: it ends before they close.
    stopThread();
    // Only forgotten, not closed: the session owns these sockets.
    m_vrx.borrowed_fd = m_arx.borrowed_fd = -1;
    reset();
    std::lock_guard<std::mutex> g(m_announcer_mutex);
    // Cleared last, after the thread and depacketisers are at rest, so an ANNOUNCE arriving
    // meanwhile is refused instead of meeting a half-finished reset.
    m_announcer = nullptr;
    // Nothing is published here until the next ANNOUNCE: no description to
    // give, and the players of this stream end instead of waiting on it.
    m_announced = RELAY_ANNOUNCE{};
    m_cfg->media.flags = 0;
    output.end_consumers();
}

void CMediaPusher::addConsumer(RELAY_CONSUMER *c)
{
    // The same mutex covers the end of a stream in unannounce(), so a consumer is either added in
    // time to be ended there or finds no publisher and is ended here; it cannot be left waiting.
    std::lock_guard<std::mutex> g(m_announcer_mutex);
    output.add_consumer(c);
    if (m_cfg->transfer == RTSP_PUSH_RTSP && !m_announcer)
        c->ended = 1;
}

bool CMediaPusher::startUdp(int video_fd, int audio_fd)
{
    // Called once per medium or twice, the first call's sockets stay in use: while a thread exists
    // the new descriptors are not taken.
    if (m_thread.joinable())
        return true;
    m_vrx.borrowed_fd = video_fd;
    m_arx.borrowed_fd = audio_fd;
    m_running = true;
    try {
        m_thread = std::thread(&CMediaPusher::udpRecvThread, this);
    } catch (const std::system_error &) {
        m_running = false;
        return false;
    }
    return true;
}

// ---- parameter sets ----------------------------------------------------------------------------

void CMediaPusher::storeParam(RTP_PARAM_SET *slot, const uint8_t *unit, int len)
{
    // The set is kept with a start code in front, so readers that need the bare unit skip 4 bytes.
    // The caller holds m_rx_mutex and limits the unit to 251 bytes, 255 in all.
    static const uint8_t sc[4] = {0, 0, 0, 1};
    memcpy(slot->data, sc, 4);
    memcpy(slot->data + 4, unit, (size_t)len);
    slot->len = (uint32_t)len + 4;
    // The set also goes through the output as if it were a frame, so the output sees it before the
    // first packet arrives.
    output.on_video(slot->data, (int)slot->len, PULL_TIME{});
}

// The value of name= in fmtp (up to a blank, ';' or the end) into out;
// false when absent or max characters long or more.
static bool fmtp_value(const char *fmtp, const char *name, char *out, int max)
{
    const char *p = strstr(fmtp, name);
    if (!p)
        return false;
    p += strlen(name);
    // Base64 padding does not end the value: "sprop-parameter-sets=Z0IA,aM4=; x" gives
    // "Z0IA,aM4=". The name includes its '=' sign and is matched in exact case.
    size_t n = strcspn(p, " ;\t\r\n");
    if ((int)n >= max)
        return false;
    memcpy(out, p, n);
    out[n] = '\0';
    return true;
}

void CMediaPusher::setH264Params(const char *fmtp)
{
    std::lock_guard<std::mutex> g(m_rx_mutex);
    char value[1000];
    if (!fmtp_value(fmtp, "sprop-parameter-sets=", value, 1000))
        return;
    char *comma = strchr(value, ',');
    // The value normally holds an SPS and a PPS separated by a comma; without a comma there is
    // only one part.
    const char *parts[2] = {value, comma ? comma + 1 : nullptr};
    if (comma)
        *comma = '\0';
    for (const char *part : parts) {
        if (!part)
            continue;
        uint8_t unit[996];
        int n = base64_decode(part, (int)strlen(part), unit, sizeof(unit));
        if (n <= 0 || n > 251)
            continue;
        // The low five bits of the first byte give the NAL type: 0x67 is 7, an SPS, and 0x68 is 8,
        // a PPS. The order of the two parts therefore does not matter.
        int type = unit[0] & 0x1F;
        if (type == 7)
            storeParam(&m_vinfo.h264.sps, unit, n);
        else if (type == 8)
            storeParam(&m_vinfo.h264.pps, unit, n);
    }
}

void CMediaPusher::setH265Params(const char *fmtp)
{
    static const char *const names[3] = {"sprop-vps=", "sprop-sps=", "sprop-pps="};
    std::lock_guard<std::mutex> g(m_rx_mutex);
    // Here each set has its own name, so the name picks the slot and the unit's type is not
    // examined. A set that is absent or too long leaves its slot empty.
    RTP_PARAM_SET *slots[3] = {&m_vinfo.h265.vps, &m_vinfo.h265.sps, &m_vinfo.h265.pps};
    for (int i = 0; i < 3; i++) {
        char value[1000];
        if (!fmtp_value(fmtp, names[i], value, 999))
            continue;
        uint8_t unit[996];
        int n = base64_decode(value, (int)strlen(value), unit, sizeof(unit));
        if (n >= 1 && n <= 251)
            storeParam(slots[i], unit, n);
    }
}

int CMediaPusher::paramSets(void *owner, uint8_t *buf, int cap)
{
    return static_cast<CMediaPusher *>(owner)->getParamSets(buf, cap);
}

int CMediaPusher::getParamSets(uint8_t *buf, int cap)
{
    const RTP_PARAM_SET *sets[3];
    int n = 0;
    const uint32_t codec = output.source_video().codec;
    if (codec == VIDEO_CODEC_H264) {
        sets[n++] = &m_vinfo.h264.sps;
        sets[n++] = &m_vinfo.h264.pps;
    } else if (codec == VIDEO_CODEC_H265) {
        sets[n++] = &m_vinfo.h265.vps;
        sets[n++] = &m_vinfo.h265.sps;
        sets[n++] = &m_vinfo.h265.pps;
    }
    int len = 0;
    // For example an SPS of 30 bytes and a PPS of 8 give 38, but with the PPS still empty the
    // result is 0, since a decoder cannot start from part of the sets.
    for (int i = 0; i < n; i++) {
        // All of them or nothing.
        if (sets[i]->len == 0 || len + (int)sets[i]->len > std::min(cap, 1024))
            return 0;
        memcpy(buf + len, sets[i]->data, sets[i]->len);
        len += (int)sets[i]->len;
    }
    return len;
}

// ---- description ---------------------------------------------------------------------------------

void CMediaPusher::getVideoAuxSDPLine(char *line, int pt)
{
    line[0] = '\0';
    // A re-encoding output describes its own stream, so the source's line is not wanted.
    if (output.video_encoder_fmtp(line, pt))
        return;
    std::lock_guard<std::mutex> g(m_announcer_mutex);
    uint32_t codec = m_announcer ? m_announced.video.codec : output.source_video().codec;
    // The publisher's parameters are passed on as written. If it gave none the line stays empty,
    // with no fallback to the stored sets.
    if (m_announcer && (codec == VIDEO_CODEC_H264 || codec == VIDEO_CODEC_H265 || codec == VIDEO_CODEC_MP4)) {
        if (m_announced.video_fmtp[0])
            snprintf(line, 500, "a=fmtp:%d %.485s", pt, m_announced.video_fmtp);
        return;
    }
    // The sets the depacketiser kept, read under its lock.
    std::lock_guard<std::mutex> rx(m_rx_mutex);
    // For other codecs these references point at H.264 slots, but both branches below test the
    // codec before using them.
    const RTP_PARAM_SET &sps = codec == VIDEO_CODEC_H265 ? m_vinfo.h265.sps : m_vinfo.h264.sps;
    const RTP_PARAM_SET &pps = codec == VIDEO_CODEC_H265 ? m_vinfo.h265.pps : m_vinfo.h264.pps;
    const RTP_PARAM_SET &vps = m_vinfo.h265.vps;
    // A stored set has 4 bytes of start code, and the unit must be longer than 3 bytes: the
    // profile and level for the line come from the three bytes after the NAL header.
    if (codec == VIDEO_CODEC_H264 && sps.len > 4 + 3 && pps.len > 4 + 3)
        get_h264_sdp_fmtp(line, 500, pt, sps.data + 4, (int)sps.len - 4, pps.data + 4, (int)pps.len - 4);
    else if (codec == VIDEO_CODEC_H265 && vps.len > 4 + 3 && sps.len > 4 + 3 && pps.len > 4 + 3)
        get_h265_sdp_fmtp(line, 500, pt, sps.data + 4, (int)sps.len - 4, pps.data + 4, (int)pps.len - 4,
                          vps.data + 4, (int)vps.len - 4);
}

void CMediaPusher::getAudioAuxSDPLine(char *line, int pt)
{
    line[0] = '\0';
    if (output.audio_encoder_fmtp(line, pt))
        return;
    std::lock_guard<std::mutex> g(m_announcer_mutex);
    uint32_t codec = m_announcer ? m_announced.audio.codec : output.source_audio().codec;
    if (codec != AUDIO_CODEC_AAC)
        return;
    // Without a publisher the line states the same 13, 3 and 3 bits that resetMedium gives the
    // depacketiser.
    if (m_announcer)
        snprintf(line, 500, "a=fmtp:%d %.485s", pt, m_announced.audio_fmtp);
    else
        snprintf(line, 500,
                 "a=fmtp:%d streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
                 "indexdeltalength=3",
                 pt);
}

void CMediaPusher::describe(RELAY_DESC *d)
{
    *d = RELAY_DESC{};
    // The media are known from the configuration or the ANNOUNCE, so a player has no decision to
    // wait for.
    d->decided = 1;
    {
        std::lock_guard<std::mutex> g(m_announcer_mutex);
        // An RTSP-mode path has a stream only while a publisher sends it.
        d->initialised = m_inited && (m_cfg->transfer != RTSP_PUSH_RTSP || m_announcer);
        // Zero after unannounce(), so a path without a publisher lists no media.
        d->media = m_cfg->media.flags & (RTSP_RULE_VIDEO | RTSP_RULE_AUDIO);
    }
    output.describe(d);
    // An ANNOUNCE may give only the bits per sample: 4 bits become 4 * 8 = 32 kbit/s. This follows
    // output.describe(), which fills in the audio rule.
    if (d->audio.codec == AUDIO_CODEC_G726 && d->audio.bitrate == 0 && d->audio.g726_bits > 0)
        d->audio.bitrate = d->audio.g726_bits * 8;
}
