// The RTP sender core: header and ONVIF replay extension, sender reports
// with SDES, SRTP protection, and the socket send loop. The caller's link
// (the RTSP sessions' rtp_session.cpp) decides per call how a packet leaves.

#include "streaming/rtp/rtp.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/log.h"
#include "foundation/net_util.h"

static inline void wr16(uint8_t *p, uint32_t v) { p[0] = (uint8_t)(v >> 8); p[1] = (uint8_t)v; }
static inline void wr32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24); p[1] = (uint8_t)(v >> 16); p[2] = (uint8_t)(v >> 8); p[3] = (uint8_t)v;
}

uint64_t rtp_ntp_now_us()
{
    sys_timeval tv;
    sys_gettimeofday(&tv);
    uint64_t ms = (uint64_t)tv.sec * 1000 + tv.usec / 1000;
    return ms * 1000 + NTP_UNIX_OFFSET * 1000000ULL;
}

void rtp_ntp_split(uint64_t ntp_us, uint32_t *sec, uint32_t *frac)
{
    *sec = (uint32_t)(ntp_us / 1000000);
    *frac = (uint32_t)(((ntp_us % 1000000) << 32) / 1000000);
}

void rtcp_make_sr(const RTP_TRACK *trk, uint32_t ts, uint64_t ntp_us, uint8_t *out)
{
    uint32_t sec, frac;
    rtp_ntp_split(ntp_us, &sec, &frac);
    static const char cname[] = RTP_CNAME;
    static_assert(sizeof(cname) - 1 == 21, "the SDES item is laid out for a 21-character CNAME");

    out[0] = 0x80; out[1] = 0xC8; out[2] = 0x00; out[3] = 0x06;    // SR, 6 words follow
    wr32(out + 4, trk->ssrc);
    wr32(out + 8, sec);
    wr32(out + 12, frac);
    wr32(out + 16, ts);
    wr32(out + 20, trk->packet_count);
    wr32(out + 24, trk->octet_count);
    out[28] = 0x81; out[29] = 0xCA; out[30] = 0x00; out[31] = 0x07;    // SDES, one chunk, 7 words
    wr32(out + 32, trk->ssrc);
    out[36] = 1;     // CNAME
    out[37] = 21;
    memcpy(out + 38, cname, 21);
    out[59] = 0;     // end of items
}

void rtcp_tx_report(RTP_TRACK *trk, const RTP_TX_LINK *link, uint32_t ts, uint64_t ntp_us, int bye)
{
    uint8_t buf[4 + RTCP_SR_LEN + RTCP_BYE_LEN + SRTP_MAX_TRAILER_LEN + 4];
    uint8_t *pkt = buf + 4;
    int len = RTCP_SR_LEN;

    if (trk->sr_clock) {
        uint64_t unix_us = ntp_us - NTP_UNIX_OFFSET * 1000000ULL;
        ts = (uint32_t)(unix_us / 1000000 * trk->sr_clock + unix_us % 1000000 * trk->sr_clock / 1000000);
    }
    trk->last_sr_time = ntp_us;
    rtcp_make_sr(trk, ts, ntp_us, pkt);
    if (bye) {
        uint8_t *b = pkt + RTCP_SR_LEN;
        b[0] = 0x81; b[1] = 0xCB; b[2] = 0x00; b[3] = 0x01;    // BYE, one source, 1 word follows
        wr32(b + 4, trk->ssrc);
        len += RTCP_BYE_LEN;
    }
    if (link->srtp) {
        if (!trk->srtp) {
            log_fn(LOG_LVL_ERROR, "srtp is null!\r\n");
            return;
        }
        if (srtp_protect_rtcp(trk->srtp, pkt, &len) != srtp_err_status_ok) {
            log_fn(LOG_LVL_ERROR, "srtp_protect_rtcp failed\r\n");
            return;
        }
    }
    if (link->interleaved) {
        buf[0] = '$';
        buf[1] = (uint8_t)(trk->interleaved + 1);
        wr16(buf + 2, (uint32_t)len);
        link->rtcp_send(link->ctx, buf, len + 4);
    } else {
        link->rtcp_send(link->ctx, pkt, len);
    }
}

// A report is due right after the first packet, then once both 5600
// payload octets and 5 s have passed since the last one.
static int rtcp_sr_due(const RTP_TRACK *trk, uint64_t now)
{
    if (!trk->sr_sent)
        return 1;
    uint64_t octets = (uint32_t)(trk->octet_count - trk->octets_at_sr);
    return octets * 5 / 1000 >= 28 && (int64_t)(now - trk->last_sr_time) > 5000000;
}

int rtp_tx_packet(RTP_TRACK *trk, const RTP_TX_LINK *link, uint8_t *payload, int len, uint32_t ts, int marker,
                  uint64_t now_ntp_us)
{
    if (!payload || len < 0)
        return -1;
    // The numbers are read, and the sequence moved on, by the RTSP task
    // (PLAY's RTP-Info) while this sender runs.
    std::atomic_ref<uint32_t>(trk->timestamp).store(ts, std::memory_order_relaxed);
    const uint32_t seq = std::atomic_ref<uint32_t>(trk->seq).fetch_add(1, std::memory_order_relaxed);

    int pre = link->interleaved ? 4 : 0;
    int hlen = link->replay ? 28 : 12;
    uint8_t *pkt = payload - pre - hlen;
    uint8_t *rtp = pkt + pre;
    rtp[0] = link->replay ? 0x90 : 0x80;
    rtp[1] = (uint8_t)((marker ? 0x80 : 0) | (trk->payload_type & 0x7F));
    wr16(rtp + 2, seq & 0xFFFF);
    wr32(rtp + 4, ts);
    wr32(rtp + 8, trk->ssrc);
    if (link->replay) {
        rtp[12] = 0xAB; rtp[13] = 0xAC;    // ONVIF replay extension profile
        rtp[14] = 0x00; rtp[15] = 0x03;
        wr32(rtp + 16, trk->replay_ntp_sec);
        wr32(rtp + 20, trk->replay_ntp_frac);
        rtp[24] = (uint8_t)(trk->replay_ext & (RTP_REPLAY_C | RTP_REPLAY_E | RTP_REPLAY_D));
        rtp[25] = (uint8_t)(trk->replay_ext >> 8);
        rtp[26] = rtp[27] = 0;
        trk->replay_ext &= ~(uint32_t)RTP_REPLAY_D;    // discontinuity: first packet only
    }
    if (pre) {
        pkt[0] = '$';
        pkt[1] = (uint8_t)trk->interleaved;
        wr16(pkt + 2, (uint32_t)(hlen + len));
    }

    int total = pre + hlen + len;
    int ret = -1;
    if (!link->srtp) {
        ret = link->rtp_send(link->ctx, pkt, total);
    } else if (!trk->srtp) {
        log_fn(LOG_LVL_ERROR, "srtp is null!\r\n");
        total = -1;
    } else if (total + SRTP_MAX_TRAILER_LEN > RTP_SRTP_BUF) {
        log_fn(LOG_LVL_ERROR, "packet too big for srtp %d\r\n", total);
        total = -1;
    } else {
        uint8_t work[RTP_SRTP_BUF];
        int plen = hlen + len;
        memcpy(work, pkt, (size_t)total);
        if (srtp_protect(trk->srtp, work + pre, &plen) != srtp_err_status_ok) {
            log_fn(LOG_LVL_ERROR, "srtp_protect failed\r\n");
            total = -1;
        } else {
            if (pre)
                wr16(work + 2, (uint32_t)plen);
            total = pre + plen;
            ret = link->rtp_send(link->ctx, work, total);
        }
    }

    trk->octet_count += (uint32_t)len;
    trk->packet_count += 1;
    const bool sent = total > 0 && ret == total;
    // A report follows a packet that went out, never precedes the first:
    // it maps the time of a packet the receiver has, as every later one
    // does, and its counts include it (RFC 3550 6.4.1).
    if (sent && rtcp_sr_due(trk, now_ntp_us)) {
        rtcp_tx_report(trk, link, ts, now_ntp_us);
        trk->octets_at_sr = trk->octet_count;
        trk->sr_sent = 1;
    }
    return sent ? ret : -1;
}

int rtp_sock_send_all(int fd, const uint8_t *data, int len, const void *addr, int addr_len,
                      const std::atomic<uint32_t> *flags, uint32_t sending, const char *name)
{
    int sent = 0;
    while (sent < len) {
        if (flags && !(flags->load(std::memory_order_relaxed) & sending))
            break;
        ssize_t n = addr ? sendto(fd, data + sent, (size_t)(len - sent), MSG_NOSIGNAL, (const sockaddr *)addr,
                                  (socklen_t)addr_len)
                         : send(fd, data + sent, (size_t)(len - sent), MSG_NOSIGNAL);
        if (n < 0) {
            int err = errno;
            if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) {
                usleep(1000);
                continue;
            }
            log_func(LOG_LVL_ERROR, name, "send failed, fd[%d], tlen[%d,%d], err[%d][%s]!!!\r\n", fd, (int)n,
                     len - sent, err, strerror(err));
            return -1;
        }
        sent += (int)n;
    }
    return sent;
}
