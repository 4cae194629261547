#pragma once
// RTSP_MSG: one RTSP 1.0 message, received (parsed in place) or being built
// line by line, with its SDP body split into lines. Shared by the RTSP
// server and the RTSP pull client of the relays.

#include <cstdint>

#include "foundation/pps.h"

#include "foundation/http.h"        // HTTP_AUTH_INFO

enum RTSP_MSG_KIND { RTSP_MSG_UNPARSED = -1, RTSP_MSG_REQUEST = 0, RTSP_MSG_RESPONSE = 1 };

enum RTSP_METHOD : uint32_t {
    RTSP_M_NONE = 0,
    RTSP_M_DESCRIBE = 1,
    RTSP_M_ANNOUNCE = 2,
    RTSP_M_OPTIONS = 3,
    RTSP_M_PAUSE = 4,
    RTSP_M_PLAY = 5,
    RTSP_M_RECORD = 6,
    RTSP_M_REDIRECT = 7,
    RTSP_M_SETUP = 8,
    RTSP_M_SET_PARAMETER = 9,
    RTSP_M_GET_PARAMETER = 10,
    RTSP_M_TEARDOWN = 11,
};

enum { RTSP_CTT_NONE = 0, RTSP_CTT_SDP = 2 };

// Bytes of a built message's data buffer that its texts may take in all.
#define RTSP_MSG_TEXT_AREA 1600

struct RTSP_MSG {
    int kind;                   // RTSP_MSG_KIND
    uint32_t code;              // request: RTSP_METHOD (0 when unknown); response: status
    char first_word[32];        // method name or "RTSP/1.0"
    char *first_line;           // rest of the first line (URL and version, or status and reason)
    pps_ctx *hdr_list;          // HDR_ITEM per header line, in order
    pps_ctx *sdp_list;          // HDR_ITEM per body line
    int hdr_len;                // header lines with the closing empty line
    int body_len;               // set by the receiver after parsing the body
    uint32_t ctt;               // RTSP_CTT_SDP when Content-Type is application/sdp
    int ctt_len;                // Content-Length, 0 when absent
    char *buf;                  // net_buf unit (or heap block), owned
    int used;                   // bytes of buf taken by a message being built
};

// Creates the message pool with count records when it does not exist yet
// (also makes the shared net_buf / zdrv_buf pools when missing). 1/0.
int rtsp_msg_pool_init(uint32_t count);
void rtsp_msg_pool_free();

// The method name of an id, or null.
const char *rtsp_method_name(uint32_t id);

// ---- parsing received messages ----

// 1 when bytes begin with a method name or "RTSP/1.0".
int rtsp_is_rtsp_msg(const char *bytes);
// Whether the len bytes begin a request line of any method, known or not
// ("TOKEN SP URL SP RTSP/"): 1 they do, 0 too few bytes to tell, -1 they
// do not (interleaved data or garbage).
int rtsp_is_request_line(const char *bytes, int len);
// First line and header lines of text (length bytes, ending with the empty
// line): consumed length or -1.
int rtsp_msg_parse_part1(char *text, int len, RTSP_MSG *msg);
// Splits lines "name<sep>value" into items of list: bytes consumed or -1.
int rtsp_line_parse(char *text, int len, char sep, pps_ctx *list);
// 1 when both content kind and content length are set.
int rtsp_parse_content_info(RTSP_MSG *msg);

// ---- header lookups ----

HDR_ITEM *rtsp_find_headline(RTSP_MSG *msg, const char *name);
// Copies the value of the header; 0 when absent, empty or too long (logged).
int rtsp_get_headline_string(RTSP_MSG *msg, const char *name, char *buf, int size);
// 1 when the header's value contains text (both lower-cased).
int rtsp_match_headline(RTSP_MSG *msg, const char *name, const char *text);
// 1 when the request takes an SDP description: it has no Accept header,
// or its Accept list admits application/sdp (the most specific range that
// matches decides, by its q value).
int rtsp_accepts_sdp(RTSP_MSG *msg);
// Session id (up to ';') and, when asked, the timeout; 0 without a Session header.
int rtsp_get_session_info(RTSP_MSG *msg, char *sid, int *timeout);
// RTP time of one track from an RTP-Info value.
void rtsp_get_rtptime(const char *rtp_info, const char *track_url, uint32_t *rtptime);
// First usable Digest challenge of a response.
int rtsp_get_www_auth_info(RTSP_MSG *msg, HTTP_AUTH_INFO *auth);
// The Authorization header of a request (Digest only).
int rtsp_get_auth_info(RTSP_MSG *msg, HTTP_AUTH_INFO *auth);

// ---- SDP lookups ----

HDR_ITEM *rtsp_find_sdp_media(RTSP_MSG *msg, HDR_ITEM *from, const char *media, int *offset);
int rtsp_get_remote_cap(RTSP_MSG *msg, const char *media, int *count, uint8_t pt[8], uint16_t *port);
int rtsp_get_sdp_media_attrs(RTSP_MSG *msg, const char *media, char lines[8][500]);
// Control of a media block into buf (size bytes); a longer value is cut.
int rtsp_get_sdp_media_control(RTSP_MSG *msg, char *buf, int size, const char *media);
int rtsp_get_sdp_range(RTSP_MSG *msg, int64_t *start, int64_t *end);

// ---- building messages ----

RTSP_MSG *rtsp_get_msg_buf();
// The builders do nothing for a null message. A text that does not fit the
// rest of the text area is refused (logged) and nothing is added; each
// returns 1 when it added its text.
int rtsp_add_tx_msg_fline(RTSP_MSG *msg, const char *word, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
int rtsp_add_tx_msg_line(RTSP_MSG *msg, const char *name, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
int rtsp_add_tx_msg_sdp_line(RTSP_MSG *msg, const char *name, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void rtsp_free_msg(RTSP_MSG *msg);

// Bytes of the SDP lines as written out (name=value CR LF each).
int rtsp_msg_sdp_len(RTSP_MSG *msg);
// Writes a built message out: first line, headers, empty line, SDP lines.
// Returns the length, or -1 when it does not fit in size (nothing usable).
int rtsp_msg_serialize(RTSP_MSG *msg, char *out, int size);
// Length rtsp_msg_serialize needs, without the terminating NUL.
int rtsp_msg_serialize_len(RTSP_MSG *msg);

// A url (or any text holding urls) for a log line, the user information
// of each ("user:pass@") replaced by "***@"; returns dst.
char *rtsp_log_url(const char *url, char *dst, int size);
// Copies text for logging with the values of Authorization headers masked.
void rtsp_log_text(int level, const char *func, const char *what, const char *text, int len);
