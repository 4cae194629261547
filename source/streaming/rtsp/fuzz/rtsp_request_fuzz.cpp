// libFuzzer target for the RTSP server's request parser: the bytes a client
// sends, fed in the pieces reads give (the first byte sets their size)
// through the session's receive cutter (requests, interleaved packets,
// garbage), then the first request parsed as the receive thread parses it
// and read by every reader the request handlers apply before they act:
// CSeq, Session, the Digest answer, Transport, Range, Require, the URL and
// its parameters, and the description of an ANNOUNCE.
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/http.h"
#include "foundation/str_util.h"
#include "streaming/rtsp/rtsp_media.h"
#include "streaming/rtsp/rtsp_msg.h"
#include "streaming/rtsp/rtsp_play.h"
#include "streaming/rtsp/rtsp_req.h"
#include "streaming/rtsp/rtsp_rx.h"
#include "streaming/rtsp/rtsp_session.h"
#include "streaming/rtsp/rtsp_setup.h"
#include "streaming/rtsp/rtsp_srtp.h"

static void read_request(RSUA *p, RTSP_MSG *msg)
{
    char buf[512];
    rtsp_get_headline_string(msg, "CSeq", buf, sizeof(buf));
    char sid[64];
    int timeout = 0;
    rtsp_get_session_info(msg, sid, &timeout);
    HTTP_AUTH_INFO a{};
    if (rtsp_get_auth_info(msg, &a)) {
        HTTP_AUTH_INFO srv{};
        strcpy(srv.auth_realm, "tovarindesoft");
        strcpy(srv.auth_nonce, "0123456789ABCDEF");
        http_auth_digest_check(&a, &srv, msg->first_word, "pw");
    }
    for (int track = 0; track < RSUA_TRACK_NUM; track++)
        if (rtsp_get_headline_string(msg, "Transport", buf, sizeof(buf)))
            rtsp_parse_transport(p, buf, track);
    if (rtsp_get_headline_string(msg, "Range", buf, sizeof(buf)))
        rtsp_parse_range(p, buf);
    rtsp_match_headline(msg, "Require", "onvif-replay");

    const char *line = msg->first_line ? msg->first_line : "";
    size_t ulen = strcspn(line, " \t");
    if (ulen > 0 && ulen < sizeof(p->url)) {
        memcpy(p->url, line, ulen);
        p->url[ulen] = '\0';
        char path[512];
        if (rtsp_url_split_path(p->url, path)) {
            str_copy(p->media.path, sizeof(p->media.path) - 4, path[0] == '/' ? path + 1 : path);
            rtsp_parse_url_transport(p);
            rtsp_parse_url_video(p);
            rtsp_parse_url_audio(p);
        }
    }

    // An ANNOUNCE's description, read into the session as the handler does.
    RSUA_TRACK *vt = &p->track[RSUA_TRACK_VIDEO], *at = &p->track[RSUA_TRACK_AUDIO];
    rtsp_get_sdp_media_control(msg, vt->control, sizeof(vt->control), "video");
    rtsp_get_sdp_media_control(msg, at->control, sizeof(at->control), "audio");
    uint16_t port = 0;
    rtsp_get_remote_cap(msg, "video", &vt->pt_count, vt->pt, &port);
    rtsp_get_sdp_media_attrs(msg, "video", vt->sdp);
    rtsp_get_remote_cap(msg, "audio", &at->pt_count, at->pt, &port);
    rtsp_get_sdp_media_attrs(msg, "audio", at->sdp);
    rtsp_get_announce_video_codec(p);
    AUDIO_RULE audio{};
    rtsp_get_announce_audio_codec(p, &audio);
    char fmtp[1024];
    rtsp_get_mpeg4_generic_fmtp(p, fmtp);
    for (int i = RSUA_TRACK_VIDEO; i < RSUA_TRACK_NUM; i++)
        rtsp_get_sdp_crypto(p, i);
    int64_t start = 0, end = 0;
    rtsp_get_sdp_range(msg, &start, &end);
}

// The first request, cut and parsed as the receive thread does.
static void parse_first(RSUA *p, const char *text, int len)
{
    int hdr = 0;
    for (int i = 0; i + 3 < len && !hdr; i++)
        if (memcmp(text + i, "\r\n\r\n", 4) == 0)
            hdr = i + 4;
    if (!hdr || hdr >= NET_BUF_SIZE || !rtsp_is_rtsp_msg(text))
        return;
    RTSP_MSG *msg = rtsp_get_msg_buf();
    if (!msg)
        return;
    memcpy(msg->buf, text, (size_t)hdr);
    msg->buf[hdr] = '\0';
    if (rtsp_msg_parse_part1(msg->buf, hdr, msg) == hdr) {
        int clen = msg->ctt_len;
        if (clen > 0 && hdr + clen < NET_BUF_SIZE && clen <= len - hdr) {
            char *body = msg->buf + hdr + 1;
            memcpy(body, text + hdr, (size_t)clen);
            body[clen] = '\0';
            if (rtsp_line_parse(body, clen, '=', msg->sdp_list) == clen)
                msg->body_len = clen;
        }
        rtsp_parse_content_info(msg);
        read_request(p, msg);
    }
    rtsp_free_msg(msg);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = rtsp_msg_pool_init(8) && rtsp_session_pool_init();
    if (!ready || size < 1)
        return 0;
    RSUA *p = rtsp_get_rua_by_index(0);
    p->~RSUA();
    new (p) RSUA{};
    p->track[0].rtp.interleaved = 0;
    p->track[1].rtp.interleaved = 2;

    // The receive cutter, fed as reads would give the bytes.
    const size_t piece = 1 + (size_t)data[0] * 4;
    for (size_t pos = 1; pos < size;) {
        if (p->pkt_buf) {
            size_t n = size - pos;
            size_t want = (size_t)(p->pkt_total - p->pkt_recv);
            if (n > want)
                n = want;
            memcpy(p->pkt_buf.get() + p->pkt_recv, data + pos, n);
            p->pkt_recv += (int)n;
            pos += n;
            rtsp_pkt_complete(p);
            continue;
        }
        size_t room = (size_t)(RTSP_RX_BUF_SIZE - p->rx_len);
        size_t n = size - pos < piece ? size - pos : piece;
        if (n > room)
            n = room;
        if (n == 0)
            break;   // the receiver ends a connection that fills its buffer
        memcpy(p->rx_buf + p->rx_len, data + pos, n);
        p->rx_len += (int)n;
        p->rx_buf[p->rx_len] = '\0';
        pos += n;
        if (p->rx_len > 15 && !rtsp_data_parser(p))
            break;
    }

    p->~RSUA();
    new (p) RSUA{};
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    parse_first(p, text.data(), (int)size - 1);
    return 0;
}
