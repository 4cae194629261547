// rtsp.cfg reader and the encoding-rule choice by stream address.
//
// The file is read by the tables below (foundation/xml_option.h). Element
// names compare without regard to case but with any prefix as written
// (x:serverip is not serverip): the tables are read under XML_NAMES_WHOLE.
// Texts have their XML entities decoded: the desktop program writes
// passwords with '&' as "&amp;".

#include "streaming/rtsp/rtsp_cfg.h"

#include <strings.h>

#include <cstddef>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "streaming/rtsp/media_pusher_list.h"
#include "foundation/str_util.h"
#include "foundation/xml.h"
#include "foundation/xml_option.h"

// Holds the settings that the tables below write by offset. The outputs and proxies hang off it as
// singly linked lists of calloc'ed nodes, which rtsp_free_config releases; pushers are kept
// elsewhere, in the relay side's list.
RTSP_CFG g_rtsp_cfg;

// The output list is read by the task thread and changed, while the server
// runs, by a change of the live encoding (rtsp_live.h) on another thread.
static std::mutex g_outputs_lock;

// ---- name tables -----------------------------------------------------------

static const xml_enum_name cfg_video_names[] = {
    {"H264", VIDEO_CODEC_H264}, {"H265", VIDEO_CODEC_H265},
    {"MP4", VIDEO_CODEC_MP4},   {"JPEG", VIDEO_CODEC_JPEG},
    {nullptr, 0},
};

// "G711" is A-law here but U-law in url_bc_names. The backchannel element of rtsp.cfg reads its
// codec through this table too, so the same word picks a different codec in the file than in a
// backchannel query.
static const xml_enum_name cfg_audio_names[] = {
    {"G711", AUDIO_CODEC_G711A}, {"G711A", AUDIO_CODEC_G711A}, {"G711U", AUDIO_CODEC_G711U},
    {"G726", AUDIO_CODEC_G726},  {"AAC", AUDIO_CODEC_AAC},     {"G722", AUDIO_CODEC_G722},
    {"OPUS", AUDIO_CODEC_OPUS},  {nullptr, 0},
};

static const xml_enum_name url_video_names[] = {
    {"H264", VIDEO_CODEC_H264}, {"H265", VIDEO_CODEC_H265},   {"JPEG", VIDEO_CODEC_JPEG},
    {"MJPEG", VIDEO_CODEC_JPEG}, {"MP4V-ES", VIDEO_CODEC_MP4}, {"MP4", VIDEO_CODEC_MP4},
    {nullptr, 0},
};

// Plain "G711" is missing here, so ae=G711 looks up as 0 and rtsp_query_audio leaves the codec as
// it was.
static const xml_enum_name url_audio_names[] = {
    {"PCMU", AUDIO_CODEC_G711U}, {"G711U", AUDIO_CODEC_G711U}, {"PCMA", AUDIO_CODEC_G711A},
    {"G711A", AUDIO_CODEC_G711A}, {"G726", AUDIO_CODEC_G726},  {"G722", AUDIO_CODEC_G722},
    {"OPUS", AUDIO_CODEC_OPUS},  {"MP4A-LATM", AUDIO_CODEC_AAC}, {"AAC", AUDIO_CODEC_AAC},
    {nullptr, 0},
};

// As a backchannel query value "G711" means G711U.
static const xml_enum_name url_bc_names[] = {
    {"G711", AUDIO_CODEC_G711U}, {"PCMU", AUDIO_CODEC_G711U}, {"G726", AUDIO_CODEC_G726},
    {"AAC", AUDIO_CODEC_AAC},    {"MP4A-LATM", AUDIO_CODEC_AAC}, {nullptr, 0},
};

// The encoder profiles a video rule may ask for; another name asks for none.
static const xml_enum_name cfg_profile_names[] = {
    {"Baseline", VIDEO_PROFILE_BASELINE}, {"Main", VIDEO_PROFILE_MAIN}, {"High", VIDEO_PROFILE_HIGH},
    {nullptr, 0},
};

// A name not in the table is codec 0 (none).
static const xml_enum cfg_video_codecs = {cfg_video_names, 0, nullptr};
static const xml_enum cfg_audio_codecs = {cfg_audio_names, 0, nullptr};
static const xml_enum url_video_codecs = {url_video_names, 0, nullptr};
static const xml_enum url_audio_codecs = {url_audio_names, 0, nullptr};
static const xml_enum url_bc_codecs = {url_bc_names, 0, nullptr};
static const xml_enum cfg_profiles = {cfg_profile_names, 0, nullptr};

// These lookups return 0 for an unknown name. The query functions below rely on that 0 to tell a
// bad name from a codec, so no real codec may have the value 0.
uint32_t rtsp_cfg_video_codec(const char *name) { return (uint32_t)xml_enum_value(&cfg_video_codecs, name); }
uint32_t rtsp_cfg_audio_codec(const char *name) { return (uint32_t)xml_enum_value(&cfg_audio_codecs, name); }
uint32_t rtsp_url_video_codec(const char *name) { return (uint32_t)xml_enum_value(&url_video_codecs, name); }
uint32_t rtsp_url_audio_codec(const char *name) { return (uint32_t)xml_enum_value(&url_audio_codecs, name); }
uint32_t rtsp_url_backchannel_codec(const char *name) { return (uint32_t)xml_enum_value(&url_bc_codecs, name); }
int rtsp_cfg_video_profile(const char *name) { return xml_enum_value(&cfg_profiles, name); }

// The reverse lookups use the rtsp.cfg tables, where each video codec and profile has a single
// name, so the text given back is one the reader also accepts.
const char *rtsp_cfg_video_codec_name(uint32_t codec) { return xml_enum_text(&cfg_video_codecs, (int)codec); }
const char *rtsp_cfg_video_profile_name(int profile) { return xml_enum_text(&cfg_profiles, profile); }

static const xml_enum_name transfer_names[] = {
    {"UDP", RTSP_TRANSFER_UDP}, {"MULTICAST", RTSP_TRANSFER_MULTICAST}, {nullptr, 0}};
// "TCP" is not listed: it gets RTSP_TRANSFER_TCP as the fallback, and so does a misspelt mode.
static const xml_enum proxy_transfers = {transfer_names, RTSP_TRANSFER_TCP, nullptr};

static const xml_enum_name push_names[] = {
    {"TCP", RTSP_PUSH_TCP}, {"UDP", RTSP_PUSH_UDP}, {"RTSP", RTSP_PUSH_RTSP}, {nullptr, 0}};
// Here TCP has its own entry, because the fallback is a separate value: an unknown mode becomes
// RTSP_PUSH_OTHER and is not mistaken for TCP.
static const xml_enum push_transfers = {push_names, RTSP_PUSH_OTHER, nullptr};

static const xml_enum_name method_names[] = {{"GET", 1}, {nullptr, 0}};
static const xml_enum notify_methods = {method_names, 0, nullptr};   // anything else is POST

// ---- the tables ------------------------------------------------------------------

#define AT(S, f) .offset = offsetof(S, f), .size = sizeof(S::f)

// Negative rule values mean "the source's own": they read as 0.
static constexpr xml_range nonneg = {XR_CLAMP, 0, HUGE_VAL, 0};

// Offsets count from the start of a VIDEO_RULE, so one table serves output, proxy and pusher
// blocks alike; the row that refers to it supplies the base. The empty row at the end closes the
// table and must stay last.
static const xml_option video_rule[] = {
    {.name = "codec", .type = XO_ENUM, AT(VIDEO_RULE, codec), .aux = &cfg_video_codecs},
    {.name = "width", .type = XO_INT, AT(VIDEO_RULE, width), .range = nonneg},
    {.name = "height", .type = XO_INT, AT(VIDEO_RULE, height), .range = nonneg},
    {.name = "bitrate", .type = XO_INT, AT(VIDEO_RULE, bitrate), .range = nonneg},
    {.name = "framerate", .type = XO_DOUBLE, AT(VIDEO_RULE, framerate), .range = nonneg},
    {.name = "gov_length", .type = XO_INT, AT(VIDEO_RULE, gop), .range = nonneg},
    {.name = "profile", .type = XO_ENUM, AT(VIDEO_RULE, profile), .aux = &cfg_profiles},
    {},
};

// channels is clamped at both ends: 6 reads as 2 and -1 as 0. rtsp_query_audio applies the same
// bounds to ch, so keep the two in step.
static const xml_option audio_rule[] = {
    {.name = "codec", .type = XO_ENUM, AT(AUDIO_RULE, codec), .aux = &cfg_audio_codecs},
    {.name = "samplerate", .type = XO_INT, AT(AUDIO_RULE, samplerate), .range = nonneg},
    {.name = "bitrate", .type = XO_INT, AT(AUDIO_RULE, bitrate), .range = nonneg},
    {.name = "channels", .type = XO_INT, AT(AUDIO_RULE, channels), .range = {XR_CLAMP, 0, 2, 0}},
    {},
};

// An output block of a proxy or pusher: its video child sets RTSP_RULE_VIDEO,
// its audio child RTSP_RULE_AUDIO.
static const xml_option rules[] = {
    {.name = "video", .type = XO_CHILD, AT(RTSP_RULES, video), .aux = video_rule,
     .given_offset = offsetof(RTSP_RULES, flags), .given_bit = RTSP_RULE_VIDEO},
    {.name = "audio", .type = XO_CHILD, AT(RTSP_RULES, audio), .aux = audio_rule,
     .given_offset = offsetof(RTSP_RULES, flags), .given_bit = RTSP_RULE_AUDIO},
    {},
};

// Each event row addresses one element of the url array, so AT yields the offset and size of that
// single slot, not of the whole array.
static const xml_option notify_rows[] = {
    {.name = "on_connect", .type = XO_TEXT, AT(RTSP_NOTIFY_CFG, url[RTSP_NOTIFY_CONNECT])},
    {.name = "on_play", .type = XO_TEXT, AT(RTSP_NOTIFY_CFG, url[RTSP_NOTIFY_PLAY])},
    {.name = "on_publish", .type = XO_TEXT, AT(RTSP_NOTIFY_CFG, url[RTSP_NOTIFY_PUBLISH])},
    {.name = "on_done", .type = XO_TEXT, AT(RTSP_NOTIFY_CFG, url[RTSP_NOTIFY_DONE])},
    {.name = "notify_method", .type = XO_ENUM, AT(RTSP_NOTIFY_CFG, method), .aux = &notify_methods},
    {},
};

// username is required because end_user recognises a free slot by its empty username; a record
// without a name would leave its slot looking free.
static const xml_option user_rows[] = {
    {.name = "username", .type = XO_TEXT, .flags = XO_REQUIRED, AT(RTSP_USER, username)},
    {.name = "password", .type = XO_TEXT, AT(RTSP_USER, password)},
    {},
};

// url is not required: rtsp_match_url lets an empty pattern match every path, so an output without
// a url acts as the catch-all. As the first match wins, such a block belongs last in the file.
static const xml_option output_rows[] = {
    {.name = "url", .type = XO_TEXT, AT(RTSP_OUTPUT, url)},
    {.name = "video", .type = XO_CHILD, AT(RTSP_OUTPUT, video), .aux = video_rule},
    {.name = "audio", .type = XO_CHILD, AT(RTSP_OUTPUT, audio), .aux = audio_rule},
    {},
};

// ondemand and the presence of an output block are separate bits in the same flags field. The
// video and audio bits set by the nested rules table go to the flags of the output block instead.
static const xml_option proxy_rows[] = {
    {.name = "suffix", .type = XO_TEXT, .flags = XO_REQUIRED, AT(RTSP_PROXY_CFG, suffix)},
    {.name = "url", .type = XO_TEXT, .flags = XO_REQUIRED, AT(RTSP_PROXY_CFG, url)},
    {.name = "user", .type = XO_TEXT, AT(RTSP_PROXY_CFG, user)},
    {.name = "pass", .type = XO_TEXT, AT(RTSP_PROXY_CFG, pass)},
    {.name = "transfer", .type = XO_ENUM, AT(RTSP_PROXY_CFG, transfer), .aux = &proxy_transfers},
    {.name = "ondemand", .type = XO_SWITCH, AT(RTSP_PROXY_CFG, flags), .bit = RTSP_PROXY_ONDEMAND},
    {.name = "output", .type = XO_CHILD, AT(RTSP_PROXY_CFG, output), .aux = rules,
     .given_offset = offsetof(RTSP_PROXY_CFG, flags), .given_bit = RTSP_PROXY_OUTPUT},
    {},
};

// Offsets here count from RTSP_PUSHER_CFG itself, not from a nested struct, which is why the
// transfer row in pusher_rows has offset 0.
static const xml_option push_transfer_rows[] = {
    {.name = "mode", .type = XO_ENUM, AT(RTSP_PUSHER_CFG, transfer), .aux = &push_transfers},
    {.name = "ip", .type = XO_TEXT, AT(RTSP_PUSHER_CFG, ip)},
    {.name = "vport", .type = XO_INT, AT(RTSP_PUSHER_CFG, vport)},
    {.name = "aport", .type = XO_INT, AT(RTSP_PUSHER_CFG, aport)},
    {},
};

// The pushed stream's own video and audio stand in the pusher element.
static const xml_option pusher_rows[] = {
    {.name = "suffix", .type = XO_TEXT, .flags = XO_REQUIRED, AT(RTSP_PUSHER_CFG, suffix)},
    {.name = "", .type = XO_CHILD, AT(RTSP_PUSHER_CFG, media), .aux = rules},
    {.name = "transfer", .type = XO_CHILD, .offset = 0, .aux = push_transfer_rows},
    {.name = "output", .type = XO_CHILD, AT(RTSP_PUSHER_CFG, output), .aux = rules,
     .given_offset = offsetof(RTSP_PUSHER_CFG, flags), .given_bit = RTSP_PUSHER_OUTPUT},
    {},
};

// Out-of-range values are replaced, not clamped: a negative samplerate gives 8000, and 3 channels
// give 1, not 2. rtsp_bc_init_audio opens both the decoder and the playback with these numbers.
static const xml_option backchannel_rows[] = {
    {.name = "codec", .type = XO_ENUM, AT(RTSP_BACKCHANNEL_CFG, codec), .aux = &cfg_audio_codecs},
    {.name = "samplerate", .type = XO_INT, AT(RTSP_BACKCHANNEL_CFG, samplerate),
     .range = {XR_FALLBACK, 0, HUGE_VAL, 8000}},
    {.name = "channels", .type = XO_INT, AT(RTSP_BACKCHANNEL_CFG, channels), .range = {XR_FALLBACK, 0, 2, 1}},
    {},
};

// ---- repeated elements ----------------------------------------------------------

static RTSP_CFG *cfg_of(void *owner) { return static_cast<RTSP_CFG *>(owner); }

// Start callback shared by the lists: the rows fill the scratch record and the end callback copies
// it out, so a refused element leaves nothing to free.
static void *read_into_scratch(void *, XML_NODE *, void *scratch) { return scratch; }

// A user takes the first free slot; users beyond the slots are dropped.
static int end_user(void *owner, void *rec, int taken)
{
    if (!taken)
        return 1;
    // An empty username marks a free slot, so users keep their order in the file. Names are not
    // compared, so a repeated username takes a second slot.
    for (auto &slot : cfg_of(owner)->users) {
        if (slot.username[0] == '\0') {
            slot = *static_cast<RTSP_USER *>(rec);
            break;
        }
    }
    return 1;
}

// Walks the links rather than the nodes, so an empty list and a tail are handled alike. Keeping
// file order matters for the outputs, where the first match wins. The node's next must be null, or
// the list would not end there.
template <typename T>
static void append(T **head, T *node)
{
    while (*head)
        head = &(*head)->next;
    *head = node;
}

// The taken argument is ignored, as output_rows has no required row that could be missing. If
// memory runs out the output is left out.
static int end_output(void *owner, void *rec, int)
{
    RTSP_OUTPUT *o = static_cast<RTSP_OUTPUT *>(calloc(1, sizeof(RTSP_OUTPUT)));
    if (o) {
        *o = *static_cast<RTSP_OUTPUT *>(rec);
        // The copy has overwritten the whole node, next included, so the list ends here only
        // because no row writes next and the scratch record has it null.
        append(&cfg_of(owner)->outputs, o);
    }
    return 1;
}

static int end_proxy(void *owner, void *rec, int taken)
{
    RTSP_PROXY *node = taken ? static_cast<RTSP_PROXY *>(calloc(1, sizeof(RTSP_PROXY))) : nullptr;
    if (node) {
        // Only cfg is copied; next and the other members of the node keep the zeros from calloc,
        // which append needs.
        node->cfg = *static_cast<RTSP_PROXY_CFG *>(rec);
        append(&cfg_of(owner)->proxies, node);
    }
    return 1;
}

// Pushers join the relay side's pusher list.
static int end_pusher(void *, void *rec, int taken)
{
    RTSP_PUSHER *node = taken ? media_add_pusher_cfg(MEDIA_PUSHER_FROM_CFG) : nullptr;
    if (node) {
        // The node belongs to a list shared with the relay side, so its settings are written under
        // that list's lock.
        std::lock_guard<std::mutex> guard(g_pusher_lock);
        node->cfg = *static_cast<RTSP_PUSHER_CFG *>(rec);
    }
    return 1;
}

static const xml_list user_list = {user_rows, sizeof(RTSP_USER), read_into_scratch, end_user, nullptr, nullptr};
static const xml_list output_list = {output_rows, sizeof(RTSP_OUTPUT), read_into_scratch, end_output, nullptr, nullptr};
// The record size must be that of the type the end callback casts to: RTSP_PROXY_CFG here, not the
// larger RTSP_PROXY node that end_proxy builds around it.
static const xml_list proxy_list = {proxy_rows, sizeof(RTSP_PROXY_CFG), read_into_scratch, end_proxy, nullptr, nullptr};
static const xml_list pusher_list = {pusher_rows, sizeof(RTSP_PUSHER_CFG), read_into_scratch, end_pusher, nullptr,
                                     nullptr};

// ---- the file -------------------------------------------------------------------

// A run of repeated elements is the first of that name and the siblings
// right after it with the same name; for user the run only holds elements
// named exactly "user".
static const xml_option rtsp_cfg_rows[] = {
    {.name = "serverip", .type = XO_TEXT, AT(RTSP_CFG, serverip)},
    {.name = "rtsp_port", .type = XO_INT, AT(RTSP_CFG, rtsp_port), .alias = "serverport"},
    {.name = "rtsps_enable", .type = XO_SWITCH, AT(RTSP_CFG, switches), .bit = RTSP_CFG_RTSPS},
    {.name = "rtsps_port", .type = XO_INT, AT(RTSP_CFG, rtsps_port)},
    {.name = "rtsps_cert", .type = XO_TEXT, AT(RTSP_CFG, rtsps_cert)},
    {.name = "rtsps_key", .type = XO_TEXT, AT(RTSP_CFG, rtsps_key)},
    {.name = "loop_nums", .type = XO_INT, AT(RTSP_CFG, loop_nums)},
    {.name = "multicast", .type = XO_SWITCH, AT(RTSP_CFG, switches), .bit = RTSP_CFG_MULTICAST},
    {.name = "udp_base_port", .type = XO_U16, AT(RTSP_CFG, udp_base_port)},
    {.name = "ipv6_enable", .type = XO_SWITCH, AT(RTSP_CFG, switches), .bit = RTSP_CFG_IPV6},
    {.name = "need_auth", .type = XO_SWITCH, AT(RTSP_CFG, switches), .bit = RTSP_CFG_NEED_AUTH},
    {.name = "crypt", .type = XO_SWITCH, AT(RTSP_CFG, switches), .bit = RTSP_CFG_CRYPT},
    {.name = "log_enable", .type = XO_SWITCH, AT(RTSP_CFG, switches), .bit = RTSP_CFG_LOG_ENABLE},
    {.name = "log_level", .type = XO_INT, AT(RTSP_CFG, log_level)},
    {.name = "metadata", .type = XO_SWITCH, AT(RTSP_CFG, switches), .bit = RTSP_CFG_METADATA},
    {.name = "rtsp_over_http", .type = XO_SWITCH, AT(RTSP_CFG, switches), .bit = RTSP_CFG_OVER_HTTP},
    {.name = "http_port", .type = XO_INT, AT(RTSP_CFG, http_port)},
    {.name = "rtsp_over_https", .type = XO_SWITCH, AT(RTSP_CFG, switches), .bit = RTSP_CFG_OVER_HTTPS},
    {.name = "https_port", .type = XO_INT, AT(RTSP_CFG, https_port)},
    {.name = "https_cert", .type = XO_TEXT, AT(RTSP_CFG, https_cert), .alias = "cert_file"},
    {.name = "https_key", .type = XO_TEXT, AT(RTSP_CFG, https_key), .alias = "key_file"},
    {.name = "http_notify", .type = XO_CHILD, AT(RTSP_CFG, notify), .aux = notify_rows},
    {.name = "user", .type = XO_LIST, .flags = XO_EXACT, .aux = &user_list},
    {.name = "output", .type = XO_LIST, .aux = &output_list},
    {.name = "proxy", .type = XO_LIST, .aux = &proxy_list},
    {.name = "pusher", .type = XO_LIST, .aux = &pusher_list},
    {.name = "backchannel", .type = XO_CHILD, AT(RTSP_CFG, backchannel), .aux = backchannel_rows},
    {},
};

// Fills g_rtsp_cfg in place. The list callbacks add to what is already there, so a second parse
// without rtsp_free_config would append its outputs and proxies after the old ones. end_output
// does not take g_outputs_lock, so parse before other threads use the outputs.
int rtsp_parse_config(char *text, int len)
{
    return xml_options_parse(text, len, &g_rtsp_cfg, rtsp_cfg_rows, XML_NAMES_WHOLE);
}

// Each head moves on before the next step, so both lists end up empty and a repeated call does
// nothing. Pushers and the plain settings stay as they are.
void rtsp_free_config()
{
    std::lock_guard<std::mutex> lock(g_outputs_lock);
    while (g_rtsp_cfg.outputs) {
        RTSP_OUTPUT *next = g_rtsp_cfg.outputs->next;
        free(g_rtsp_cfg.outputs);
        g_rtsp_cfg.outputs = next;
    }
    while (g_rtsp_cfg.proxies) {
        RTSP_PROXY *next = g_rtsp_cfg.proxies->next;
        free(g_rtsp_cfg.proxies);
        g_rtsp_cfg.proxies = next;
    }
}

// ---- rule choice -------------------------------------------------------------------

int rtsp_match_url(const char *path, const char *pattern)
{
    // Tested before the path, so an empty pattern matches even a null path.
    if (!pattern || pattern[0] == '\0')
        return 1;
    if (!path)
        return 0;
    // Suffix match: for "*.mp4" the compared part is ".mp4", pl is 4, and "movie.mp4" with l = 9
    // is compared from index 5.
    if (pattern[0] == '*' && pattern[1] == '.') {
        size_t pl = strlen(pattern + 1), l = strlen(path);
        // l > pl wants at least one character before the suffix, so ".mp4" alone does not match,
        // and it also keeps the unsigned l - pl from wrapping round.
        return l > pl && strcmp(path + l - pl, pattern + 1) == 0;
    }
    // Any other pattern matches anywhere in the path, with regard to case: "cam1" also matches
    // "cam10". A lone "*" is an ordinary character here.
    return strstr(path, pattern) != nullptr;
}

// Under g_outputs_lock.
static RTSP_OUTPUT *rtsp_find_output(const char *path)
{
    // The first match wins, so a narrow pattern must stand before a wider one. The pointer
    // returned is good only while the lock is held, since rtsp_free_config may free the node
    // afterwards.
    for (RTSP_OUTPUT *o = g_rtsp_cfg.outputs; o; o = o->next)
        if (rtsp_match_url(path, o->url))
            return o;
    return nullptr;
}

// Hands out a copy made under the lock, so the caller never holds a pointer into the list. A null
// rule just asks whether an output matches; without a match the rule is left untouched.
int rtsp_get_output_video(const char *path, VIDEO_RULE *rule)
{
    std::lock_guard<std::mutex> lock(g_outputs_lock);
    const RTSP_OUTPUT *o = rtsp_find_output(path);
    if (!o)
        return 0;
    if (rule)
        *rule = o->video;
    return 1;
}

// Changes the output that the path resolves to, so with a pattern such as "*.mp4" every path that
// falls to that entry gets the new rule.
int rtsp_set_output_video(const char *path, const VIDEO_RULE *rule)
{
    std::lock_guard<std::mutex> lock(g_outputs_lock);
    RTSP_OUTPUT *o = rtsp_find_output(path);
    if (!o) {
        o = static_cast<RTSP_OUTPUT *>(calloc(1, sizeof(RTSP_OUTPUT)));
        if (!o)
            return 0;
        // The path itself becomes the pattern, so the next lookup of the same path finds this
        // entry. Standing at the head, it also comes first for longer paths that contain it. Its
        // audio rule stays all zero from calloc.
        str_copy(o->url, path);
        o->next = g_rtsp_cfg.outputs;
        g_rtsp_cfg.outputs = o;
    }
    o->video = *rule;
    return 1;
}

// Works as rtsp_get_output_video does. For an output created by rtsp_set_output_video it returns 1
// with a zero audio rule, so success does not mean that an audio codec is set.
int rtsp_get_output_audio(const char *path, AUDIO_RULE *rule)
{
    std::lock_guard<std::mutex> lock(g_outputs_lock);
    const RTSP_OUTPUT *o = rtsp_find_output(path);
    if (!o)
        return 0;
    if (rule)
        *rule = o->audio;
    return 1;
}

// ---- stream-address query ----------------------------------------------------------

const char *rtsp_url_query(const char *path)
{
    if (!path)
        return nullptr;
    // '?' is looked for first, and '&' counts only when there is none: "/cam?w=640&h=480" gives
    // "w=640&h=480", and "/cam&w=640" gives "w=640". The result points into path, and is an empty
    // string, not null, when nothing follows the mark.
    const char *q = strchr(path, '?');
    if (!q)
        q = strchr(path, '&');
    return q ? q + 1 : nullptr;
}

// value is a reference to an array so that sizeof gives 32; with a plain pointer it would give the
// pointer's size.
static int query_value(const char *query, const char *name, char (&value)[32])
{
    return str_get_param_value(query, (int)strlen(query), name, value, sizeof(value));
}

// atoi stops at the first character that is not a digit, so "25x" gives 25, while "abc" and "-5"
// both give 0.
static int query_count(const char *v)
{
    int n = atoi(v);
    return n < 0 ? 0 : n;
}

// atof also accepts "inf" and "nan", which the finite test turns into 0 before they can reach the
// frame rate.
static double query_real(const char *v)
{
    double f = atof(v);
    return (std::isfinite(f) && f > 0) ? f : 0;
}

// Overlays the query on a rule the caller has already filled: a field without its parameter keeps
// its value. Returns 1 for any query, even if none of its parameters is known.
int rtsp_query_video(const char *query, VIDEO_RULE *rule)
{
    if (!query)
        return 0;
    char v[32];
    uint32_t c;
    // An unknown codec name gives 0 and keeps the codec already in the rule, so a misspelt ve
    // cannot switch video off.
    if (query_value(query, "ve", v) && (c = rtsp_url_video_codec(v)) != 0)
        rule->codec = c;
    // Held to the ranges of rtsp.cfg values: negative (or not a number) gives 0.
    if (query_value(query, "fps", v))
        rule->framerate = query_real(v);
    // A parameter that is present counts even when it reads as 0: w=0 or w=-1 replaces a
    // configured width with 0, the source's own.
    if (query_value(query, "w", v))
        rule->width = query_count(v);
    if (query_value(query, "h", v))
        rule->height = query_count(v);
    if (query_value(query, "vb", v))
        rule->bitrate = query_count(v);
    return 1;
}

// The audio counterpart of rtsp_query_video, with the same contract: the rule must be filled
// beforehand, and only parameters found in the query change it.
int rtsp_query_audio(const char *query, AUDIO_RULE *rule)
{
    if (!query)
        return 0;
    char v[32];
    uint32_t c;
    if (query_value(query, "ae", v) && (c = rtsp_url_audio_codec(v)) != 0)
        rule->codec = c;
    if (query_value(query, "sr", v))
        rule->samplerate = query_count(v);
    // query_count supplies the lower bound of 0 and min the upper one, so ch=6 gives 2.
    if (query_value(query, "ch", v))
        rule->channels = std::min(query_count(v), 2);
    if (query_value(query, "ab", v))
        rule->bitrate = query_count(v);
    return 1;
}
