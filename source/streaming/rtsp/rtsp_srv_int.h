#pragma once
// State shared by the files of the RTSP server core (not for other modules).

#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/pps.h"
#include "streaming/rtsp/rtsp_srv.h"
#include "foundation/zqueue.h"

// RTSP_SERVER::flags
enum : uint32_t {
    RTSP_SRV_STARTED = 0x1,
    RTSP_SRV_TASK_RUN = 0x200,
    RTSP_SRV_RX_RUN = 0x400,
};

#define RTSP_TASK_QUEUE_LEN 16
#define RTSP_SESSION_TIMEOUT 60
// A silent client on the RTSPS port must not hold the receive thread.
#define RTSP_TLS_ACCEPT_MS 5000
#define RTSP_SOCK_BUF 0x200000

struct RTSP_SERVER {
    std::atomic<uint32_t> flags;
    ZQUEUE *task_q;
    pps_ctx *rua_fl;                // the four sessions
    pps_ctx *rua_ul;                // sessions in use
    char banner[64];                // value of every Server header
    std::thread rx_thread;
    std::thread task_thread;
    std::thread timer_thread;
    std::mutex timer_mutex;
    std::condition_variable timer_cv;
    bool timer_stop;
    int wake_fd;                    // eventfd that ends the receive thread's poll
    uint32_t session_timeout;       // seconds
    RTSP_LISTENER rtsp;
    RTSP_LISTENER rtsps;
    // Held by the receive thread while it reads a session and by whoever
    // shuts or closes a session's socket, so that a socket is never closed
    // (and its number reused) under a read.
    std::recursive_mutex rx_lock;
    // One per session: a response from the task thread and RTP from a media
    // thread must not interleave their bytes on one connection.
    std::mutex tx_lock[RTSP_MAX_SESSIONS];
};

extern RTSP_SERVER g_rtsp;

void rtsp_rx_thread();
void rtsp_listen_rx(RTSP_LISTENER *lis, int fd, int family);
int rtsp_tcp_rx(RSUA *p_rua);
// Hands a pending interleaved packet on once all its bytes arrived.
void rtsp_pkt_complete(RSUA *p_rua);
void rtsp_timer();
// A paused file source resumes from where its demultiplexer stood.
void rtsp_keep_file_position(RSUA *p_rua);
