#pragma once
// The RTSP server: start and stop, the task thread with its queue and
// one-second tick, and the closing of sessions.
//
// Threads: one receive thread (accept, the door where RTSPS handshakes run
// step by step and clients beyond the sessions are refused with 453, all
// reads, cutting the byte streams; rtsp_rx), one task thread (every
// request, tick, poll and close), the timer thread (the one-second tick;
// while DESCRIBEs wait for a relay source or a first picture, a poll every
// RTSP_DEFER_POLL_MS, and one when a first picture is out), and per session the threads it owns as std::thread
// in its record (rtsp_session.h): the media send thread PLAY starts, which
// starts the device audio thread and one consumer thread per medium
// (rtsp_media), the RTCP receiver, and the backchannel's UDP receiver and
// player. Neither the receive thread nor the task thread waits for a
// client's handshake, a relay's source or a capture's first picture: the
// receive thread polls every socket and steps it without blocking, and a
// DESCRIBE whose relay source is still connecting, or whose screen or
// window capture is making its first picture, is answered later
// (rtsp_describe) while other requests are served. Sessions
// are closed on the task thread (or by the stop, once that thread has
// ended), which stops and joins every thread of the session before its
// record goes back to the pool. Lock order, outermost first: g_rtsp.rx_lock
// (receive thread vs. closing a session) -> session pool / used-list
// mutexes -> a session's send lock (g_rtsp.tx_lock) -> its tls_lock. The
// timer's mutex is held alone (the task queue's own lock nests in it). No
// lock is held while waiting on the task queue.
//
// The parts, each reaching only down: messages (rtsp_msg) and rtsp.cfg
// (rtsp_cfg, media_pusher_list) -> sessions (rtsp_session) -> RTP on
// sessions, SRTP, hooks (rtp_session, rtsp_srtp, rtsp_notify) -> multicast,
// media sources and send threads, backchannel (rtsp_mcast, rtsp_media,
// rtsp_backchannel) -> responses and requests (rtsp_reply, rtsp_describe,
// rtsp_setup, rtsp_play, rtsp_req) -> receive path and tunnels (rtsp_rx,
// rtsp_tunnel) -> this server.

struct RSUA;

#define RTSP_SERVER_VERSION "V7.8"

// Reads rtsp.cfg from the working folder and starts the server when it
// parses. 1 when the server runs, 0 when it does not (no rtsp.cfg, say),
// -1 when a listener could not open (its port is taken): nobody could
// reach the streams, and the caller ends the process.
int rtsp_start();
// Starts the server from g_rtsp_cfg: 1 started, 0 failed, -1 as above.
int rtsp_start1();
// Called by the start with the RTSP and RTSPS ports (0 when off) before the
// listeners open, so that whoever hands out stream addresses knows them
// before any client can see the port open. One hook, installed before the
// start.
void rtsp_set_ports_hook(void (*fn)(uint16_t rtsp_port, uint16_t rtsps_port));
void rtsp_stop();

// The RTSP port in use (after the start's defaults); 0 when rtsp.cfg was not read.
int rtsp_get_port();
int rtsp_get_rtsps_port();

// Closes and frees a session on the task thread and returns it to the pool.
void rtsp_close_rua(RSUA *p_rua);
// Releases everything a session holds (used by rtsp_close_rua).
void rtsp_free_rua(RSUA *p_rua);
