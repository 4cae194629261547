#pragma once
// The ONVIF audio backchannel: a client that asked for it in DESCRIBE gets a
// sendonly audio track (track 3, laid out by DESCRIBE) and sends its audio
// as RTP, interleaved or over UDP. The packets are depacketised into whole
// frames, decoded and played on the PC's speakers.

#include <cstdint>

struct RSUA;

// Decoder, player, queue and playback thread; 1 ready (also when already).
int rtsp_bc_init_audio(RSUA *p_rua);
// Stops and frees all of that; no packet may arrive any more.
void rtsp_bc_free_audio(RSUA *p_rua);
// One RTP packet of the backchannel track.
void rtsp_bc_data_rx(RSUA *p_rua, uint8_t *pkt, int len);
// Receives the backchannel over UDP while RSUA_F_BC_RX is set. Thread
// routine of RSUA_BC_AUDIO::rx_thread.
void rtsp_bc_udp_rx_thread(RSUA *p_rua);
