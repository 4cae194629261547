// Responses every request handler shares.

#include "streaming/rtsp/rtsp_reply.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <new>

#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "streaming/rtsp/rtsp_msg.h"
#include "streaming/rtsp/rtsp_session.h"

// Builds RTSP answers and sends them on a session. The builders share one head routine and return
// a message the caller must free, or null when no message buffer is to be had. Sending serialises
// the message, passes it to rsua_tx and leaves the message with the caller.
#define RTSP_PUBLIC "DESCRIBE, SETUP, PLAY, PAUSE, OPTIONS, TEARDOWN, GET_PARAMETER, SET_PARAMETER, ANNOUNCE, RECORD"

static RTSP_MSG *rsua_build_head_of(RSUA *p_rua, const char *status, bool cseq)
{
    RTSP_MSG *tx = rtsp_get_msg_buf();
    if (!tx)
        return nullptr;
    char date[100];
    time_t now = time(nullptr);
    tm t;
    gmtime_r(&now, &t);
    strftime(date, sizeof(date), "%a, %b %d %Y %H:%M:%S GMT", &t);
    rtsp_add_tx_msg_fline(tx, "RTSP/1.0", "%s", status);
    rtsp_add_tx_msg_line(tx, "Server", "%s", g_rtsp.banner);
    // Left out for rsua_reply_bare, which answers requests whose CSeq could not be read, so
    // p_rua->cseq may still hold an earlier request's number.
    if (cseq)
        rtsp_add_tx_msg_line(tx, "CSeq", "%u", p_rua->cseq);
    rtsp_add_tx_msg_line(tx, "Date", "%s", date);
    return tx;
}

RTSP_MSG *rsua_build_head(RSUA *p_rua, const char *status)
{
    return rsua_build_head_of(p_rua, status, true);
}

RTSP_MSG *rsua_build_response(RSUA *p_rua, const char *status)
{
    RTSP_MSG *tx = rsua_build_head(p_rua, status);
    if (!tx) {
        log_fn(LOG_LVL_ERROR, FIXED_RTSP_MSG_BUF_NULL);
        return nullptr;
    }
    // An empty sid means no session id yet, so the line is omitted.
    if (p_rua->sid[0])
        rtsp_add_tx_msg_line(tx, "Session", "%s", p_rua->sid);
    return tx;
}

RTSP_MSG *rsua_build_options_response(RSUA *p_rua)
{
    RTSP_MSG *tx = rsua_build_head(p_rua, "200 OK");
    if (!tx) {
        log_fn(LOG_LVL_ERROR, FIXED_RTSP_MSG_BUF_NULL);
        return nullptr;
    }
    rtsp_add_tx_msg_line(tx, "Public", "%s", RTSP_PUBLIC);
    return tx;
}

// The response is serialised into a buffer of its own size, so it is sent
// whole whatever its length.
int rsua_send_rtsp_msg(RSUA *p_rua, RTSP_MSG *tx)
{
    // The OPTIONS branch of rtsp_process_request passes its message unchecked, so a failed build
    // ends here as 0.
    if (!p_rua || !tx)
        return 0;
    // The length excludes the terminating NUL: 200 bytes of text need 201.
    int need = rtsp_msg_serialize_len(tx) + 1;
    std::unique_ptr<char[]> out(new (std::nothrow) char[need]);
    // A failed allocation takes the same -1 path as a failed serialisation.
    int len = out ? rtsp_msg_serialize(tx, out.get(), need) : -1;
    if (len < 0) {
        log_fn(LOG_LVL_ERROR, "serialise failed, len=%d\r\n", need);
        return 0;
    }
    rtsp_log_text(LOG_LVL_DEBUG, __func__, "TX >>", out.get(), len);
    int r = rsua_tx(p_rua, out.get(), len);
    if (r < 1) {
        log_fn_limited(LOG_LVL_ERROR, "send message failed!!!\r\n");
        // A dead carrier must not keep one of the four slots.
        if (p_rua->fd >= 0)
            rtsp_stop_rua(p_rua);
        else if (!rtsp_post_task(p_rua, RTSP_TASK_CLOSE, nullptr))
            log_fn(LOG_LVL_ERROR, FIXED_SEND_MSG_FAILED);
        return 0;
    }
    // Counted only once sent: rtsp_process_request adds a 500 when a handler fails with this count
    // unchanged.
    p_rua->answers++;
    return 1;
}

int rsua_reply(RSUA *p_rua, const char *status)
{
    RTSP_MSG *tx = rsua_build_response(p_rua, status);
    // Nothing is logged here because rsua_build_response already did.
    if (!tx)
        return 0;
    int r = rsua_send_rtsp_msg(p_rua, tx);
    rtsp_free_msg(tx);
    return r;
}

int rsua_reply_bare(RSUA *p_rua, const char *status)
{
    RTSP_MSG *tx = rsua_build_head_of(p_rua, status, false);
    if (!tx) {
        log_fn(LOG_LVL_ERROR, FIXED_RTSP_MSG_BUF_NULL);
        return 0;
    }
    int r = rsua_send_rtsp_msg(p_rua, tx);
    // Freed whether or not the send succeeded.
    rtsp_free_msg(tx);
    return r;
}
