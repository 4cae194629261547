// rtsp.cfg reader and the encoding-rule choice by stream address.
//
// Element names compare without regard to case but with any prefix as
// written (x:serverip is not serverip), so the lookups here use strcasecmp
// rather than xml_name_cmp. Texts have their XML entities decoded: the
// desktop program writes passwords with '&' as "&amp;".

#include "streaming/rtsp/rtsp_cfg.h"

#include <strings.h>

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "streaming/rtsp/media_pusher_list.h"
#include "foundation/str_util.h"
#include "foundation/xml.h"

RTSP_CFG g_rtsp_cfg;

// ---- name tables -----------------------------------------------------------

struct CODEC_NAME {
    const char *name;
    uint32_t codec;
};

static const CODEC_NAME cfg_video_names[] = {
    {"H264", VIDEO_CODEC_H264}, {"H265", VIDEO_CODEC_H265},
    {"MP4", VIDEO_CODEC_MP4},   {"JPEG", VIDEO_CODEC_JPEG},
    {nullptr, 0},
};

static const CODEC_NAME cfg_audio_names[] = {
    {"G711", AUDIO_CODEC_G711A}, {"G711A", AUDIO_CODEC_G711A}, {"G711U", AUDIO_CODEC_G711U},
    {"G726", AUDIO_CODEC_G726},  {"AAC", AUDIO_CODEC_AAC},     {"G722", AUDIO_CODEC_G722},
    {"OPUS", AUDIO_CODEC_OPUS},  {nullptr, 0},
};

static const CODEC_NAME url_video_names[] = {
    {"H264", VIDEO_CODEC_H264}, {"H265", VIDEO_CODEC_H265},   {"JPEG", VIDEO_CODEC_JPEG},
    {"MJPEG", VIDEO_CODEC_JPEG}, {"MP4V-ES", VIDEO_CODEC_MP4}, {"MP4", VIDEO_CODEC_MP4},
    {nullptr, 0},
};

static const CODEC_NAME url_audio_names[] = {
    {"PCMU", AUDIO_CODEC_G711U}, {"G711U", AUDIO_CODEC_G711U}, {"PCMA", AUDIO_CODEC_G711A},
    {"G711A", AUDIO_CODEC_G711A}, {"G726", AUDIO_CODEC_G726},  {"G722", AUDIO_CODEC_G722},
    {"OPUS", AUDIO_CODEC_OPUS},  {"MP4A-LATM", AUDIO_CODEC_AAC}, {"AAC", AUDIO_CODEC_AAC},
    {nullptr, 0},
};

// As a backchannel query value "G711" means G711U.
static const CODEC_NAME url_bc_names[] = {
    {"G711", AUDIO_CODEC_G711U}, {"PCMU", AUDIO_CODEC_G711U}, {"G726", AUDIO_CODEC_G726},
    {"AAC", AUDIO_CODEC_AAC},    {"MP4A-LATM", AUDIO_CODEC_AAC}, {nullptr, 0},
};

static uint32_t codec_lookup(const CODEC_NAME *table, const char *name)
{
    for (; name && table->name; table++)
        if (strcasecmp(table->name, name) == 0)
            return table->codec;
    return 0;
}

uint32_t rtsp_cfg_video_codec(const char *name) { return codec_lookup(cfg_video_names, name); }
uint32_t rtsp_cfg_audio_codec(const char *name) { return codec_lookup(cfg_audio_names, name); }
uint32_t rtsp_url_video_codec(const char *name) { return codec_lookup(url_video_names, name); }
uint32_t rtsp_url_audio_codec(const char *name) { return codec_lookup(url_audio_names, name); }
uint32_t rtsp_url_backchannel_codec(const char *name) { return codec_lookup(url_bc_names, name); }

// ---- element access ------------------------------------------------------------

static XML_NODE *cfg_child(XML_NODE *parent, const char *name)
{
    for (XML_NODE *n = parent ? parent->f_child : nullptr; n; n = n->next)
        if (n->name && strcasecmp(n->name, name) == 0)
            return n;
    return nullptr;
}

// Text of the first child of that name; null when absent or without text
// (a later element of the same name is not consulted).
static const char *cfg_text(XML_NODE *parent, const char *name)
{
    XML_NODE *n = cfg_child(parent, name);
    if (!n || !n->text || n->text[0] == '\0')
        return nullptr;
    return n->text;
}

// Bounded copy that decodes the five XML entities and numeric character
// references; an unknown or broken reference is copied as written.
static void cfg_copy_decoded(char *dst, size_t size, const char *src)
{
    static const struct { const char *ent; char c; } ents[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''},
    };
    size_t o = 0;
    if (size == 0)
        return;
    while (*src && o + 1 < size) {
        if (*src == '&') {
            size_t used = 0;
            for (const auto &e : ents) {
                size_t l = strlen(e.ent);
                if (strncmp(src, e.ent, l) == 0) {
                    dst[o++] = e.c;
                    used = l;
                    break;
                }
            }
            if (!used && src[1] == '#') {
                int hex = (src[2] == 'x' || src[2] == 'X');
                const char *p = src + 2 + hex;
                char *end = nullptr;
                unsigned long v = strtoul(p, &end, hex ? 16 : 10);
                if (end != p && *end == ';' && v > 0 && v < 0x110000) {
                    unsigned char u[4];
                    int n;
                    if (v < 0x80) { u[0] = (unsigned char)v; n = 1; }
                    else if (v < 0x800) { u[0] = 0xC0 | (v >> 6); u[1] = 0x80 | (v & 0x3F); n = 2; }
                    else if (v < 0x10000) { u[0] = 0xE0 | (v >> 12); u[1] = 0x80 | ((v >> 6) & 0x3F);
                                            u[2] = 0x80 | (v & 0x3F); n = 3; }
                    else { u[0] = 0xF0 | (v >> 18); u[1] = 0x80 | ((v >> 12) & 0x3F);
                           u[2] = 0x80 | ((v >> 6) & 0x3F); u[3] = 0x80 | (v & 0x3F); n = 4; }
                    if (o + n >= size)
                        break;
                    memcpy(dst + o, u, n);
                    o += n;
                    used = end + 1 - src;
                }
            }
            if (used) {
                src += used;
                continue;
            }
        }
        dst[o++] = *src++;
    }
    dst[o] = '\0';
}

static int cfg_get_text(XML_NODE *parent, const char *name, char *dst, size_t size)
{
    const char *t = cfg_text(parent, name);
    if (!t)
        return 0;
    cfg_copy_decoded(dst, size, t);
    return 1;
}

template <size_t N>
static int cfg_get_text(XML_NODE *parent, const char *name, char (&dst)[N])
{
    return cfg_get_text(parent, name, dst, N);
}

static int cfg_get_int(XML_NODE *parent, const char *name, int *v)
{
    const char *t = cfg_text(parent, name);
    if (!t)
        return 0;
    *v = atoi(t);
    return 1;
}

// A switch takes the lowest bit of the number; text that does not begin
// with a digit is off.
static int cfg_get_switch(XML_NODE *parent, const char *name, uint32_t *flags, uint32_t bit)
{
    const char *t = cfg_text(parent, name);
    if (!t)
        return 0;
    if (isdigit((unsigned char)t[0]) && (atoi(t) & 1))
        *flags |= bit;
    else
        *flags &= ~bit;
    return 1;
}

static int cfg_nonneg(int v) { return v < 0 ? 0 : v; }

// ---- single-valued root elements ---------------------------------------------------

enum CFG_KIND { CFG_TEXT, CFG_INT, CFG_U16, CFG_SWITCH };

struct CFG_ITEM {
    const char *name;
    const char *alias;      // read only when no element of name exists at all
    CFG_KIND kind;
    size_t offset;
    size_t size;            // text fields: buffer size; switches: the bit
};

#define CFG_FIELD(f) offsetof(RTSP_CFG, f), sizeof(RTSP_CFG::f)

static const CFG_ITEM cfg_items[] = {
    {"serverip", nullptr, CFG_TEXT, CFG_FIELD(serverip)},
    {"rtsp_port", "serverport", CFG_INT, CFG_FIELD(rtsp_port)},
    {"rtsps_enable", nullptr, CFG_SWITCH, 0, RTSP_CFG_RTSPS},
    {"rtsps_port", nullptr, CFG_INT, CFG_FIELD(rtsps_port)},
    {"rtsps_cert", nullptr, CFG_TEXT, CFG_FIELD(rtsps_cert)},
    {"rtsps_key", nullptr, CFG_TEXT, CFG_FIELD(rtsps_key)},
    {"loop_nums", nullptr, CFG_INT, CFG_FIELD(loop_nums)},
    {"multicast", nullptr, CFG_SWITCH, 0, RTSP_CFG_MULTICAST},
    {"udp_base_port", nullptr, CFG_U16, CFG_FIELD(udp_base_port)},
    {"ipv6_enable", nullptr, CFG_SWITCH, 0, RTSP_CFG_IPV6},
    {"need_auth", nullptr, CFG_SWITCH, 0, RTSP_CFG_NEED_AUTH},
    {"crypt", nullptr, CFG_SWITCH, 0, RTSP_CFG_CRYPT},
    {"log_enable", nullptr, CFG_SWITCH, 0, RTSP_CFG_LOG_ENABLE},
    {"log_level", nullptr, CFG_INT, CFG_FIELD(log_level)},
    {"metadata", nullptr, CFG_SWITCH, 0, RTSP_CFG_METADATA},
    {"rtsp_over_http", nullptr, CFG_SWITCH, 0, RTSP_CFG_OVER_HTTP},
    {"http_port", nullptr, CFG_INT, CFG_FIELD(http_port)},
    {"rtsp_over_https", nullptr, CFG_SWITCH, 0, RTSP_CFG_OVER_HTTPS},
    {"https_port", nullptr, CFG_INT, CFG_FIELD(https_port)},
    {"https_cert", "cert_file", CFG_TEXT, CFG_FIELD(https_cert)},
    {"https_key", "key_file", CFG_TEXT, CFG_FIELD(https_key)},
};

static void cfg_read_item(XML_NODE *root, const CFG_ITEM *it, RTSP_CFG *cfg)
{
    const char *name = it->name;
    if (it->alias && !cfg_child(root, it->name))
        name = it->alias;
    char *field = reinterpret_cast<char *>(cfg) + it->offset;
    int v = 0;
    switch (it->kind) {
    case CFG_TEXT:
        cfg_get_text(root, name, field, it->size);
        break;
    case CFG_INT:
        if (cfg_get_int(root, name, &v))
            *reinterpret_cast<int *>(field) = v;
        break;
    case CFG_U16:
        if (cfg_get_int(root, name, &v))
            *reinterpret_cast<uint16_t *>(field) = (uint16_t)v;
        break;
    case CFG_SWITCH:
        cfg_get_switch(root, name, &cfg->switches, (uint32_t)it->size);
        break;
    }
}

// ---- rules ---------------------------------------------------------------------

static void cfg_read_video(XML_NODE *node, VIDEO_RULE *v)
{
    const char *t = cfg_text(node, "codec");
    if (t)
        v->codec = rtsp_cfg_video_codec(t);
    if (cfg_get_int(node, "width", &v->width))
        v->width = cfg_nonneg(v->width);
    if (cfg_get_int(node, "height", &v->height))
        v->height = cfg_nonneg(v->height);
    if (cfg_get_int(node, "bitrate", &v->bitrate))
        v->bitrate = cfg_nonneg(v->bitrate);
    if ((t = cfg_text(node, "framerate")) != nullptr) {
        v->framerate = atof(t);
        if (v->framerate < 0)
            v->framerate = 0;
    }
}

static void cfg_read_audio(XML_NODE *node, AUDIO_RULE *a)
{
    const char *t = cfg_text(node, "codec");
    if (t)
        a->codec = rtsp_cfg_audio_codec(t);
    if (cfg_get_int(node, "samplerate", &a->samplerate))
        a->samplerate = cfg_nonneg(a->samplerate);
    if (cfg_get_int(node, "bitrate", &a->bitrate))
        a->bitrate = cfg_nonneg(a->bitrate);
    if (cfg_get_int(node, "channels", &a->channels)) {
        if (a->channels < 0)
            a->channels = 0;
        else if (a->channels > 2)
            a->channels = 2;
    }
}

// An output block of a proxy or pusher: its video child sets RTSP_RULE_VIDEO,
// its audio child RTSP_RULE_AUDIO.
static void cfg_read_rules(XML_NODE *node, RTSP_RULES *r)
{
    XML_NODE *n;
    if ((n = cfg_child(node, "video")) != nullptr) {
        r->flags |= RTSP_RULE_VIDEO;
        cfg_read_video(n, &r->video);
    }
    if ((n = cfg_child(node, "audio")) != nullptr) {
        r->flags |= RTSP_RULE_AUDIO;
        cfg_read_audio(n, &r->audio);
    }
}

// ---- repeated and compound elements ----------------------------------------------

static void cfg_read_notify(XML_NODE *root, RTSP_CFG *cfg)
{
    static const char *const hooks[RTSP_NOTIFY_NUM] = {"on_connect", "on_play", "on_publish", "on_done"};
    XML_NODE *n = cfg_child(root, "http_notify");
    if (!n)
        return;
    for (int i = 0; i < RTSP_NOTIFY_NUM; i++)
        cfg_get_text(n, hooks[i], cfg->notify.url[i]);
    const char *m = cfg_text(n, "notify_method");
    if (m)
        cfg->notify.method = strcasecmp(m, "GET") == 0 ? 1 : 0;
}

static void cfg_read_user(XML_NODE *n, RTSP_CFG *cfg)
{
    RTSP_USER u{};
    if (!cfg_get_text(n, "username", u.username))
        return;
    cfg_get_text(n, "password", u.password);
    for (auto &slot : cfg->users) {
        if (slot.username[0] == '\0') {
            slot = u;
            return;
        }
    }
}

static void cfg_read_output(XML_NODE *n, RTSP_CFG *cfg)
{
    RTSP_OUTPUT *o = static_cast<RTSP_OUTPUT *>(calloc(1, sizeof(RTSP_OUTPUT)));
    if (!o)
        return;
    cfg_get_text(n, "url", o->url);
    XML_NODE *c;
    if ((c = cfg_child(n, "video")) != nullptr)
        cfg_read_video(c, &o->video);
    if ((c = cfg_child(n, "audio")) != nullptr)
        cfg_read_audio(c, &o->audio);
    RTSP_OUTPUT **pp = &cfg->outputs;
    while (*pp)
        pp = &(*pp)->next;
    *pp = o;
}

static void cfg_read_proxy(XML_NODE *n, RTSP_CFG *cfg)
{
    RTSP_PROXY_CFG p{};
    if (!cfg_get_text(n, "suffix", p.suffix) || !cfg_get_text(n, "url", p.url))
        return;
    cfg_get_text(n, "user", p.user);
    cfg_get_text(n, "pass", p.pass);
    const char *t = cfg_text(n, "transfer");
    if (t)
        p.transfer = strcasecmp(t, "UDP") == 0         ? RTSP_TRANSFER_UDP
                     : strcasecmp(t, "MULTICAST") == 0 ? RTSP_TRANSFER_MULTICAST
                                                       : RTSP_TRANSFER_TCP;
    cfg_get_switch(n, "ondemand", &p.flags, RTSP_PROXY_ONDEMAND);
    XML_NODE *out = cfg_child(n, "output");
    if (out) {
        p.flags |= RTSP_PROXY_OUTPUT;
        cfg_read_rules(out, &p.output);
    }
    RTSP_PROXY *node = static_cast<RTSP_PROXY *>(calloc(1, sizeof(RTSP_PROXY)));
    if (!node)
        return;
    node->cfg = p;
    RTSP_PROXY **pp = &cfg->proxies;
    while (*pp)
        pp = &(*pp)->next;
    *pp = node;
}

static void cfg_read_pusher(XML_NODE *n, RTSP_CFG *)
{
    RTSP_PUSHER_CFG p{};
    if (!cfg_get_text(n, "suffix", p.suffix))
        return;
    cfg_read_rules(n, &p.media);
    XML_NODE *tr = cfg_child(n, "transfer");
    if (tr) {
        const char *m = cfg_text(tr, "mode");
        if (m)
            p.transfer = strcasecmp(m, "TCP") == 0    ? RTSP_PUSH_TCP
                         : strcasecmp(m, "UDP") == 0  ? RTSP_PUSH_UDP
                         : strcasecmp(m, "RTSP") == 0 ? RTSP_PUSH_RTSP
                                                      : RTSP_PUSH_OTHER;
        cfg_get_text(tr, "ip", p.ip);
        cfg_get_int(tr, "vport", &p.vport);
        cfg_get_int(tr, "aport", &p.aport);
    }
    XML_NODE *out = cfg_child(n, "output");
    if (out) {
        p.flags |= RTSP_PUSHER_OUTPUT;
        cfg_read_rules(out, &p.output);
    }
    RTSP_PUSHER *node = media_add_pusher_cfg(MEDIA_PUSHER_FROM_CFG);
    if (node) {
        std::lock_guard<std::mutex> guard(g_pusher_lock);
        node->cfg = p;
    }
}

static void cfg_read_backchannel(XML_NODE *root, RTSP_CFG *cfg)
{
    XML_NODE *n = cfg_child(root, "backchannel");
    if (!n)
        return;
    RTSP_BACKCHANNEL_CFG *bc = &cfg->backchannel;
    const char *t = cfg_text(n, "codec");
    if (t)
        bc->codec = rtsp_cfg_audio_codec(t);
    if (cfg_get_int(n, "samplerate", &bc->samplerate) && bc->samplerate < 0)
        bc->samplerate = 8000;
    if (cfg_get_int(n, "channels", &bc->channels) && (bc->channels < 0 || bc->channels > 2))
        bc->channels = 1;
}

// A run of repeated elements: the first of that name and the siblings right
// after it with the same name. For user the first is found without regard
// to case, yet the run only holds elements named exactly "user".
static void cfg_read_run(XML_NODE *root, const char *name, bool exact,
                         void (*read)(XML_NODE *, RTSP_CFG *), RTSP_CFG *cfg)
{
    for (XML_NODE *n = cfg_child(root, name); n; n = n->next) {
        if (exact ? strcmp(n->name, name) != 0 : strcasecmp(n->name, name) != 0)
            break;
        read(n, cfg);
    }
}

int rtsp_parse_config(char *text, int len)
{
    XML_NODE *root = xxx_zxml_parse(text, len);
    if (!root)
        return 0;
    RTSP_CFG *cfg = &g_rtsp_cfg;
    for (const auto &it : cfg_items)
        cfg_read_item(root, &it, cfg);
    cfg_read_notify(root, cfg);
    cfg_read_run(root, "user", true, cfg_read_user, cfg);
    cfg_read_run(root, "output", false, cfg_read_output, cfg);
    cfg_read_run(root, "proxy", false, cfg_read_proxy, cfg);
    cfg_read_run(root, "pusher", false, cfg_read_pusher, cfg);
    cfg_read_backchannel(root, cfg);
    xml_node_free(root);
    return 1;
}

void rtsp_free_config()
{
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
    if (!pattern || pattern[0] == '\0')
        return 1;
    if (!path)
        return 0;
    if (pattern[0] == '*' && pattern[1] == '.') {
        size_t pl = strlen(pattern + 1), l = strlen(path);
        return l > pl && strcmp(path + l - pl, pattern + 1) == 0;
    }
    return strstr(path, pattern) != nullptr;
}

static const RTSP_OUTPUT *rtsp_find_output(const char *path)
{
    for (const RTSP_OUTPUT *o = g_rtsp_cfg.outputs; o; o = o->next)
        if (rtsp_match_url(path, o->url))
            return o;
    return nullptr;
}

int rtsp_get_output_video(const char *path, VIDEO_RULE *rule)
{
    const RTSP_OUTPUT *o = rtsp_find_output(path);
    if (!o)
        return 0;
    if (rule)
        *rule = o->video;
    return 1;
}

int rtsp_get_output_audio(const char *path, AUDIO_RULE *rule)
{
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
    const char *q = strchr(path, '?');
    if (!q)
        q = strchr(path, '&');
    return q ? q + 1 : nullptr;
}

static int query_value(const char *query, const char *name, char (&value)[32])
{
    return str_get_param_value(query, (int)strlen(query), name, value, sizeof(value));
}

static int query_count(const char *v)
{
    int n = atoi(v);
    return n < 0 ? 0 : n;
}

static double query_real(const char *v)
{
    double f = atof(v);
    return (std::isfinite(f) && f > 0) ? f : 0;
}

int rtsp_query_video(const char *query, VIDEO_RULE *rule)
{
    if (!query)
        return 0;
    char v[32];
    uint32_t c;
    if (query_value(query, "ve", v) && (c = rtsp_url_video_codec(v)) != 0)
        rule->codec = c;
    // Held to the ranges of rtsp.cfg values: negative (or not a number) gives 0.
    if (query_value(query, "fps", v))
        rule->framerate = query_real(v);
    if (query_value(query, "w", v))
        rule->width = query_count(v);
    if (query_value(query, "h", v))
        rule->height = query_count(v);
    if (query_value(query, "vb", v))
        rule->bitrate = query_count(v);
    return 1;
}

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
    if (query_value(query, "ch", v))
        rule->channels = std::min(query_count(v), 2);
    if (query_value(query, "ab", v))
        rule->bitrate = query_count(v);
    return 1;
}
