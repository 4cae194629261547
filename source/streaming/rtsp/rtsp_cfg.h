#pragma once
// rtsp.cfg: the RTSP server's configuration, read once at start, and the
// encoding rules chosen by stream address.

#include <cstdint>

// Codec numbers shared by rtsp.cfg, stream-address parameters, capture and
// encoder objects and relays.
enum VIDEO_CODEC : uint32_t {
    VIDEO_CODEC_NONE = 0,
    VIDEO_CODEC_H264 = 1,
    VIDEO_CODEC_MP4 = 2,
    VIDEO_CODEC_JPEG = 3,
    VIDEO_CODEC_H265 = 4,
};

enum AUDIO_CODEC : uint32_t {
    AUDIO_CODEC_NONE = 0,
    AUDIO_CODEC_G711A = 1,
    AUDIO_CODEC_G711U = 2,
    AUDIO_CODEC_G726 = 3,
    AUDIO_CODEC_AAC = 4,
    AUDIO_CODEC_G722 = 5,
    AUDIO_CODEC_OPUS = 6,
};

// A 0 in any field leaves the choice to the source.
struct VIDEO_RULE {
    uint32_t codec;         // VIDEO_CODEC
    int width;
    int height;
    double framerate;
    int bitrate;            // kbit/s
};

struct AUDIO_RULE {
    uint32_t codec;         // AUDIO_CODEC
    int samplerate;         // Hz
    int channels;
    int bitrate;            // kbit/s
    int g726_bits;          // code-word size; only announced streams fill it
};

// Switch bits of RTSP_CFG::switches.
enum : uint32_t {
    RTSP_CFG_IPV6 = 0x1,
    RTSP_CFG_NEED_AUTH = 0x2,
    RTSP_CFG_LOG_ENABLE = 0x4,
    RTSP_CFG_CRYPT = 0x8,
    RTSP_CFG_MULTICAST = 0x10,
    RTSP_CFG_METADATA = 0x20,
    RTSP_CFG_OVER_HTTP = 0x40,
    RTSP_CFG_OVER_HTTPS = 0x80,
    RTSP_CFG_RTSPS = 0x100,
};

#define RTSP_CFG_MAX_USERS 10

struct RTSP_USER {
    char username[32];
    char password[32];
};

// Hook indices of RTSP_NOTIFY_CFG::url (also the notification event types).
enum RTSP_NOTIFY_TYPE {
    RTSP_NOTIFY_CONNECT = 0,
    RTSP_NOTIFY_PLAY = 1,
    RTSP_NOTIFY_PUBLISH = 2,
    RTSP_NOTIFY_DONE = 3,
    RTSP_NOTIFY_NUM = 4,
};

// The http_notify element: the HTTP method and one address per event;
// an empty address means no hook.
struct RTSP_NOTIFY_CFG {
    uint32_t method;                   // 0 POST, 1 GET
    char url[RTSP_NOTIFY_NUM][256];    // on_connect, on_play, on_publish, on_done
};

struct RTSP_OUTPUT {
    RTSP_OUTPUT *next;
    char url[256];          // address pattern; empty matches every path
    VIDEO_RULE video;
    AUDIO_RULE audio;
};

// Output block of a proxy or pusher: the rules a relay re-encodes to.
enum : uint32_t { RTSP_RULE_VIDEO = 0x1, RTSP_RULE_AUDIO = 0x2 };

struct RTSP_RULES {
    uint32_t flags;         // RTSP_RULE_VIDEO / RTSP_RULE_AUDIO: which rule is given
    VIDEO_RULE video;
    AUDIO_RULE audio;
};

enum : uint32_t { RTSP_PROXY_OUTPUT = 0x1, RTSP_PROXY_ONDEMAND = 0x2 };
enum : uint32_t { RTSP_TRANSFER_TCP = 0, RTSP_TRANSFER_UDP = 1, RTSP_TRANSFER_MULTICAST = 2 };

struct RTSP_PROXY_CFG {
    uint32_t flags;         // RTSP_PROXY_OUTPUT, RTSP_PROXY_ONDEMAND
    char suffix[256];
    char url[256];
    char user[32];
    char pass[32];
    uint32_t transfer;      // RTSP_TRANSFER_*
    RTSP_RULES output;
};

class CMediaProxy;

// One node of the rtsp.cfg proxy list (file order, no lock: it is built
// before any other thread exists and only read afterwards).
struct RTSP_PROXY {
    RTSP_PROXY *next;
    RTSP_PROXY_CFG cfg;
    CMediaProxy *proxy;     // the relay, once the server has made it
};

enum : uint32_t { RTSP_PUSHER_OUTPUT = 0x1 };
enum : int { RTSP_PUSH_TCP = 0, RTSP_PUSH_UDP = 1, RTSP_PUSH_RTSP = 2, RTSP_PUSH_OTHER = -1 };

struct RTSP_PUSHER_CFG {
    uint32_t flags;         // RTSP_PUSHER_OUTPUT
    char suffix[256];
    int transfer;           // RTSP_PUSH_*
    char ip[64];
    int vport;
    int aport;
    RTSP_RULES media;       // the pushed stream as described in rtsp.cfg
    RTSP_RULES output;
};

struct RTSP_BACKCHANNEL_CFG {
    uint32_t codec;         // AUDIO_CODEC
    int samplerate;
    int channels;
};

struct RTSP_CFG {
    uint32_t switches;                  // RTSP_CFG_* bits
    char serverip[128];
    int rtsp_port;
    int loop_nums;
    int log_level;
    uint16_t udp_base_port;
    int rtsps_port;
    char rtsps_cert[128];
    char rtsps_key[128];
    int http_port;
    int https_port;
    char https_cert[128];
    char https_key[128];
    RTSP_USER users[RTSP_CFG_MAX_USERS];
    RTSP_OUTPUT *outputs;
    RTSP_BACKCHANNEL_CFG backchannel;
    RTSP_NOTIFY_CFG notify;
    RTSP_PROXY *proxies;                // rtsp.cfg proxy list
};

// The process-wide configuration; zero it before rtsp_parse_config.
extern RTSP_CFG g_rtsp_cfg;

// Parses rtsp.cfg held in text (NUL-terminated at text[len]; changed in
// place) into g_rtsp_cfg. 1, or 0 when the text is not well-formed XML.
int rtsp_parse_config(char *text, int len);

// Frees the output and proxy lists of g_rtsp_cfg (the pusher nodes belong
// to the relay side's pusher list).
void rtsp_free_config();

// Address pattern match on a stream path (path and query, no leading '/').
int rtsp_match_url(const char *path, const char *pattern);

// Rule of the first output whose pattern matches path: 1 and the rule
// copied into rule (when not null), or 0 with rule untouched.
int rtsp_get_output_video(const char *path, VIDEO_RULE *rule);
int rtsp_get_output_audio(const char *path, AUDIO_RULE *rule);

// Name tables of rtsp.cfg and of stream-address parameters. 0 for a name
// not in the table.
uint32_t rtsp_cfg_video_codec(const char *name);
uint32_t rtsp_cfg_audio_codec(const char *name);
uint32_t rtsp_url_video_codec(const char *name);
uint32_t rtsp_url_audio_codec(const char *name);
uint32_t rtsp_url_backchannel_codec(const char *name);

// Query of a stream path: the text after the first '?', else after the
// first '&'; null when there is none.
const char *rtsp_url_query(const char *path);

// Stream-address parameters over a session's transport flags and rules.
struct RSUA;
int rtsp_parse_url_transport(RSUA *p_rua);
int rtsp_parse_url_video(RSUA *p_rua);
int rtsp_parse_url_audio(RSUA *p_rua);

// The same over plain records, for callers that hold no session.
int rtsp_query_video(const char *query, VIDEO_RULE *rule);
int rtsp_query_audio(const char *query, AUDIO_RULE *rule);
