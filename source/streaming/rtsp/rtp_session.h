#pragma once
// RTP on a session's tracks: which transport a packet takes (interleaved
// on the RTSP connection, UDP to the client or to a group), the tracks' UDP
// sockets, the RTCP receive thread that keeps UDP sessions alive, the
// replay clock, and the packetisers bound to the session's tracks. The
// sender core (rtp/rtp.h) does the packets themselves.
//
// Interleaved packets of the video, audio and metadata threads share one
// connection with the RTSP responses: rsua_tx writes each whole packet
// under the session's send lock.

#include <sys/socket.h>

#include <cstdint>

struct RSUA;

// Every RTP packet of a session: header, SR when due, SRTP, transport.
// track 0 video, 1 audio, 2 metadata, 3 backchannel. Length sent or -1.
int rtp_build(RSUA *p_rua, int track, uint8_t *payload, int len, uint32_t ts, int marker);
void rtcp_build(RSUA *p_rua, int track, uint32_t ts, uint64_t ntp_us);
// Tells the client that the track's source has ended (RTCP BYE after a
// sender report), for a stream that reached its end.
void rtcp_bye(RSUA *p_rua, int track);
// Interleaved on the RTSP connection (TCP, TLS, HTTP tunnel, WebSocket).
// Bytes sent, 0 when the session is not sending, -1 on failure.
int rtp_tcp_tx(RSUA *p_rua, uint8_t *data, int len);
// UDP to the client's RTP port (unicast) or the track's group.
int rtp_udp_tx(RSUA *p_rua, int track, uint8_t *data, int len);
// UDP to the RTCP port (RTP port + 1); the sendto result, -1 without destination.
int rtcp_udp_tx(RSUA *p_rua, int track, uint8_t *data, int len);
// Receives the client's RTCP (any of it keeps the session alive) while
// RSUA_F_RTCP_RX is set. Thread routine of RSUA::rtcp_thread.
void rtsp_rtcp_rx_thread(RSUA *p_rua);
// Sets the track's replay NTP time before each frame of an ONVIF replay session.
void rtsp_media_replay_ntp(RSUA *p_rua, int track);

// Packetisers on the session's video track (0).
int rtp_h264_video_tx(RSUA *p_rua, uint8_t *frame, int len, uint32_t ts);
int rtp_h265_video_tx(RSUA *p_rua, uint8_t *frame, int len, uint32_t ts);
int rtp_jpeg_video_tx(RSUA *p_rua, uint8_t *frame, int len, uint32_t ts);
// Chunked media on any track: MPEG-4 video, audio, metadata; AAC on track 1.
int rtp_chunk_tx(RSUA *p_rua, int track, uint8_t *frame, int len, uint32_t ts);
int rtp_aac_audio_tx(RSUA *p_rua, uint8_t *frame, int len, uint32_t ts);

// ---- the tracks' sockets ---------------------------------------------------------------

// Datagram socket of the family with 2 MiB buffers (failures logged under
// name); -1 when there is none.
int rsua_udp_socket(int family, const char *name);
// UDP socket bound to local's address with port; -1 on failure (logged).
int rsua_init_udp_connection(const struct sockaddr *local, int port);
