#pragma once
// SRTP of a session's tracks: the keys a DESCRIBE with "srtp=1" makes and
// announces in a=crypto lines, the keys a client announces in its own SDP,
// the libsrtp sessions made from them, and the unprotection of what the
// client sends. Also the a=fmtp readers of a client's SDP.
//
// Keys and sessions are made on the RTSP task thread before any media
// thread of the session runs; the receive side only reads them.

#include <srtp2/srtp.h>

#include <cstdint>

struct RSUA;
struct RSUA_TRACK;

#define RSUA_SRTP_SUITE "AES_CM_128_HMAC_SHA1_80"   // what the server offers
#define RSUA_SRTP_KEY_LEN 30                       // its master key and salt

// Key + salt length of a crypto suite name (either spelling of RFC 4568 /
// RFC 5764), 0 for a suite that is not served.
int rsua_srtp_key_len(const char *suite);

// Sets policy for a suite name (either spelling); its key and salt length,
// 0 for a suite that is not served.
int rsua_srtp_suite_policy(const char *suite, srtp_crypto_policy_t *policy);
// Reads the value of an a=crypto line ("TAG SUITE inline:KEY...") into the
// suite name and the master key; the key must decode to exactly the
// suite's key and salt length. Returns that length, 0 when refused (logged).
int rsua_parse_crypto_line(const char *value, char *suite, int suite_size, uint8_t *key, int key_size);

// Fresh keys from the OS random source for the track and its libsrtp
// session (outbound for tracks 0-2, inbound for the backchannel). 1/0
// (logged; the track is then left without a session).
int rsua_create_outbound_srtp(RSUA *p_rua, int track);
// The libsrtp session for the track's suite and key: outbound for the
// tracks the server sends, inbound for those it receives. 1/0 (logged).
int rsua_create_srtp(RSUA *p_rua, int track, int inbound);
// The inbound session of a track whose key came from the client's SDP.
int rsua_create_inbound_srtp(RSUA *p_rua, int track);
// Frees the track's libsrtp session.
void rsua_free_srtp(RSUA_TRACK *t);
// libsrtp is started with the first SRTP session, not with the server: its
// crypto back-end costs a start tens of milliseconds and over a megabyte
// that a server without SRTP clients never needs. The stop ends it when it
// was started.
void rsua_srtp_shutdown();

// The track's a=crypto value ("1 SUITE inline:KEY") for the SDP; 1/0.
int rsua_srtp_crypto_attr(const RSUA_TRACK *t, char *buf, int size);

// Reads the first a=crypto line of the track's SDP lines into its suite
// and key. A key is taken only when it decodes to exactly the suite's key
// and salt length. 1 when the track has a key (now or from before), else 0.
int rtsp_get_sdp_crypto(RSUA *p_rua, int track);

// Unprotects one RTP (rtcp 0) or RTCP (rtcp 1) packet of the track in
// place; *len becomes the plain length. 1 keep, 0 drop.
int rsua_srtp_unprotect(RSUA *p_rua, int track, uint8_t *pkt, int *len, int rtcp);
// First step for an interleaved packet ('$', channel, length, payload)
// from a client of an SRTP session: the payload of a track's RTP channel is
// unprotected in place and its length rewritten (*len is the whole packet
// with its 4-byte header); RTCP channels are dropped. 1 keep, 0 drop.
int rsua_srtp_interleaved_rx(RSUA *p_rua, uint8_t *pkt, int *len);

// The parameters of the client's a=fmtp line for the track's first
// rtpmap whose encoding begins with `encoding` (any payload type width).
// 1 when the rtpmap exists (params may then be ""), 0 otherwise.
int rtsp_get_sdp_fmtp(RSUA *p_rua, const char *encoding, char *params, int size);
// The same on the audio track for MPEG4-GENERIC.
int rtsp_get_mpeg4_generic_fmtp(RSUA *p_rua, char *params, int size);
