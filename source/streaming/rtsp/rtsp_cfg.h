#pragma once
// rtsp.cfg: the RTSP server's configuration, read once at start, and the
// encoding rules chosen by stream address.

#include <cstdint>

#include "streaming/rtsp/rtsp_rules.h"

// The file, in the working folder.
#define RTSP_CFG_FILE "rtsp.cfg"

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
// to the pusher list, media_pusher_list.h).
void rtsp_free_config();

// Address pattern match on a stream path (path and query, no leading '/').
int rtsp_match_url(const char *path, const char *pattern);

// Rule of the first output whose pattern matches path: 1 and the rule
// copied into rule (when not null), or 0 with rule untouched.
int rtsp_get_output_video(const char *path, VIDEO_RULE *rule);
int rtsp_get_output_audio(const char *path, AUDIO_RULE *rule);
// Sets the video rule of the first output whose pattern matches path; with
// none, a new output with path as its pattern goes first. 0 without memory.
int rtsp_set_output_video(const char *path, const VIDEO_RULE *rule);

// Name tables of rtsp.cfg and of stream-address parameters. 0 for a name
// not in the table.
uint32_t rtsp_cfg_video_codec(const char *name);
uint32_t rtsp_cfg_audio_codec(const char *name);
uint32_t rtsp_url_video_codec(const char *name);
uint32_t rtsp_url_audio_codec(const char *name);
uint32_t rtsp_url_backchannel_codec(const char *name);
// A video rule's profile name (Baseline, Main, High) as VIDEO_PROFILE, 0 for another.
int rtsp_cfg_video_profile(const char *name);
// The rtsp.cfg names of a video codec and a profile; "" for none.
const char *rtsp_cfg_video_codec_name(uint32_t codec);
const char *rtsp_cfg_video_profile_name(int profile);

// Query of a stream path: the text after the first '?', else after the
// first '&'; null when there is none.
const char *rtsp_url_query(const char *path);

// Stream-address parameters (ve, fps, w, h, vb / ae, sr, ch, ab) of a
// query over a rule; 0 when there is no query. The same over a session:
// rtsp_parse_url_video / _audio (rtsp_media.h).
int rtsp_query_video(const char *query, VIDEO_RULE *rule);
int rtsp_query_audio(const char *query, AUDIO_RULE *rule);
