#pragma once
// RTSP receive path: the receive thread (accepts, TLS handshakes, every read
// of a TCP session) and the cutting of a session's byte stream into
// requests, posted to the task queue, and '$' interleaved packets. The
// tunnels feed their decoded bytes into the same cutting.

#include <cstdint>

struct RSUA;

// The receive thread's routine; runs while RTSP_SRV_RX_RUN is set.
void rtsp_rx_thread();
// Consumes the session's receive buffer: requests go to the task queue,
// interleaved packets to rtsp_interleaved_rx. 1 ok, 0 end the session.
int rtsp_data_parser(RSUA *p_rua);
// Hands a pending interleaved packet on once all its bytes arrived.
void rtsp_pkt_complete(RSUA *p_rua);
// One interleaved packet with its 4-byte '$' header.
void rtsp_interleaved_rx(RSUA *p_rua, uint8_t *pkt, int len);
