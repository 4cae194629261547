// Requests that need media: DESCRIBE, ANNOUNCE, SETUP, PLAY and the
// interleaved data of a session. No media source is served from here yet:
// DESCRIBE runs its checks and the connect hook and then answers that the
// stream does not exist; the others answer "501 Not Implemented".
// The streaming side replaces this file with the real handlers.

#include <strings.h>

#include <cstdlib>

#include "foundation/log.h"
#include "rtsp_msg.h"
#include "rtsp_srv.h"
#include "foundation/str_util.h"

int rtsp_describe_req(RSUA *p_rua, RTSP_MSG *rx)
{
    char accept[32];
    if (!rtsp_get_headline_string(rx, "Accept", accept, sizeof(accept)) || strcasecmp(accept, "application/sdp") != 0)
        return 0;
    if (!rtsp_http_notify(p_rua, RTSP_NOTIFY_CONNECT))
        return 0;
    return rsua_reply(p_rua, "404 Not Found");
}

int rtsp_announce_req(RSUA *p_rua, RTSP_MSG *)
{
    return rsua_reply(p_rua, "501 Not Implemented");
}

int rtsp_setup_req(RSUA *p_rua, RTSP_MSG *)
{
    return rsua_reply(p_rua, "501 Not Implemented");
}

int rtsp_play_req(RSUA *p_rua, RTSP_MSG *)
{
    return rsua_reply(p_rua, "501 Not Implemented");
}

void rtsp_interleaved_rx(RSUA *p_rua, uint8_t *pkt, int len)
{
    log_print(LOG_LVL_DEBUG, "%s, index[%u] channel[%u] len[%d] dropped\r\n", "rtsp_interleaved_rx",
              rtsp_get_rua_index(p_rua), (unsigned)pkt[1], len);
}
