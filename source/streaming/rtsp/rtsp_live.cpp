// The live screen's encoding and its change at run time (rtsp_live.h).

#include "streaming/rtsp/rtsp_live.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/file_util.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/xml.h"
#include "streaming/media/capture_enum.h"
#include "streaming/media/screen_capture.h"
#include "streaming/media/video_codec.h"
#include "streaming/rtsp/rtsp_cfg.h"
#include "streaming/rtsp/rtsp_session.h"

namespace {

// Set by a change, taken by the task thread (rtsp_live_renew_due).
std::atomic<bool> g_renew{false};
// One change at a time: the file is read, edited and replaced whole.
std::mutex g_change_lock;

// The largest picture side RTP/JPEG carries (8-pixel blocks, one byte).
constexpr int kJpegMaxSide = 2040;
constexpr int kMaxSide = 8192;

// ---- the file's text ----------------------------------------------------------

// The children of a video rule in the order they are written.
enum { F_CODEC, F_WIDTH, F_HEIGHT, F_FRAMERATE, F_BITRATE, F_GOP, F_PROFILE, F_COUNT };
const char *const k_field_names[F_COUNT] = {"codec", "width", "height", "framerate", "bitrate", "gov_length",
                                            "profile"};

std::string field_value(const VIDEO_RULE &r, int field)
{
    char v[32];
    switch (field) {
    case F_CODEC: return rtsp_cfg_video_codec_name(r.codec);
    case F_WIDTH: snprintf(v, sizeof(v), "%d", r.width); break;
    case F_HEIGHT: snprintf(v, sizeof(v), "%d", r.height); break;
    case F_FRAMERATE: snprintf(v, sizeof(v), "%.6g", r.framerate); break;
    case F_BITRATE: snprintf(v, sizeof(v), "%d", r.bitrate); break;
    case F_GOP: snprintf(v, sizeof(v), "%d", r.gop); break;
    default: return rtsp_cfg_video_profile_name(r.profile);
    }
    return v;
}

// One change of the text: len bytes at `at` replaced by `text`.
struct text_edit {
    size_t at;
    size_t len;
    std::string text;
};

// How the file lays out its lines: its line end, and the indentation one
// level adds. A file on one line gets its additions on that line.
struct layout {
    std::string nl;
    std::string unit;
};

// The position just past the '>' of the start tag whose name begins at
// name_at; *empty tells an empty-element tag ("<a/>").
size_t tag_end(const std::string &t, size_t name_at, bool *empty)
{
    char quote = 0;
    for (size_t i = name_at; i < t.size(); i++) {
        char c = t[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            *empty = i > name_at && t[i - 1] == '/';
            return i + 1;
        }
    }
    *empty = false;
    return t.size();
}

// The blanks in front of the tag that begins at lt, when nothing else
// stands between it and the line's start; false when the tag shares its
// line with something before it.
bool line_indent(const std::string &t, size_t lt, std::string *indent)
{
    size_t i = lt;
    while (i > 0 && (t[i - 1] == ' ' || t[i - 1] == '\t'))
        i--;
    if (i > 0 && t[i - 1] != '\n')
        return false;
    *indent = t.substr(i, lt - i);
    return true;
}

// A start tag's '<' from the node's name, which the parser leaves in place.
size_t lt_of(const XML_NODE *n, const char *base) { return (size_t)(n->name - base) - 1; }

XML_NODE *first_child(XML_NODE *parent, const char *name)
{
    return xml_node_find(parent, name, XML_NAMES_WHOLE);
}

// The child lines "<name>value</name>" of the rule's fields that `has`
// leaves out, in field order.
std::vector<std::string> field_lines(const VIDEO_RULE &r, const bool *has)
{
    std::vector<std::string> lines;
    for (int f = 0; f < F_COUNT; f++) {
        std::string v = field_value(r, f);
        if (has[f] || (f == F_PROFILE && v.empty()))
            continue;
        lines.push_back("<" + std::string(k_field_names[f]) + ">" + v + "</" + k_field_names[f] + ">");
    }
    return lines;
}

// An element holding the lines, its tag on the current line, its children
// one level in, its end tag at `indent`.
std::string block(const char *name, const std::vector<std::string> &lines, const std::string &indent,
                  const layout &lay)
{
    std::string s = "<" + std::string(name) + ">";
    for (const std::string &l : lines)
        s += lay.nl + indent + lay.unit + l;
    return s + lay.nl + indent + "</" + name + ">";
}

// The indentation of a node's children: the first child's own, else the
// node's and one level more.
std::string child_indent(const std::string &t, const XML_NODE *node, const char *base, const layout &lay)
{
    std::string ind;
    if (node->f_child && node->f_child->kind == XML_KIND_ELEMENT && line_indent(t, lt_of(node->f_child, base), &ind))
        return ind;
    std::string own;
    line_indent(t, lt_of(node, base), &own);
    return lay.nl.empty() ? "" : own + lay.unit;
}

// The position just past an element's end tag (or its empty-element tag):
// after its last child, or its text, the next end tag is its own.
size_t element_end(const std::string &t, const XML_NODE *n, const char *base)
{
    bool empty = false;
    size_t end = tag_end(t, lt_of(n, base) + 1, &empty);
    if (empty)
        return end;
    size_t from = end;
    if (n->l_child)
        from = element_end(t, n->l_child, base);
    else if (n->text)
        from = (size_t)(n->text - base) + n->text_len;
    size_t close = from == std::string::npos ? from : t.find("</", from);
    size_t gt = close == std::string::npos ? close : t.find('>', close);
    return gt == std::string::npos ? gt : gt + 1;
}

// Adds the lines as children of `node`, after its last child, or right
// after its start tag when it has none; a node written as an empty-element
// tag is opened and closed around them.
void add_children(const std::string &t, XML_NODE *node, const char *base, const std::vector<std::string> &lines,
                  const layout &lay, std::vector<text_edit> *edits)
{
    if (lines.empty())
        return;
    std::string own, add, ind = child_indent(t, node, base, lay);
    for (const std::string &l : lines)
        add += lay.nl + ind + l;
    size_t after = node->l_child ? element_end(t, node->l_child, base) : std::string::npos;
    if (after != std::string::npos) {
        edits->push_back({after, 0, add});
        return;
    }
    size_t lt = lt_of(node, base);
    bool empty = false;
    size_t end = tag_end(t, lt + 1, &empty);
    if (!lay.nl.empty())
        line_indent(t, lt, &own);
    if (empty) {
        std::string open = t.substr(lt, end - lt);
        open.erase(open.size() - 2);   // "/>"
        while (!open.empty() && (open.back() == ' ' || open.back() == '\t'))
            open.pop_back();
        edits->push_back({lt, end - lt, open + ">" + add + lay.nl + own + "</" + node->name + ">"});
        return;
    }
    // The end tag goes to a line of its own unless it stands on one.
    size_t close = t.find('<', end);
    if (close != std::string::npos && t.find('\n', end) > close)
        add += lay.nl + own;
    edits->push_back({end, 0, add});
}

// The value of an existing field element: its text replaced, or put into
// an element that has none.
void set_field(const std::string &t, XML_NODE *c, const char *base, const std::string &v,
               std::vector<text_edit> *edits)
{
    if (c->text) {
        edits->push_back({(size_t)(c->text - base), c->text_len, v});
        return;
    }
    if (v.empty())
        return;
    size_t lt = lt_of(c, base);
    bool empty = false;
    size_t end = tag_end(t, lt + 1, &empty);
    if (empty)
        edits->push_back({lt, end - lt, "<" + std::string(c->name) + ">" + v + "</" + c->name + ">"});
    else
        edits->push_back({end, 0, v});
}

layout file_layout(const std::string &t, XML_NODE *root, const char *base)
{
    layout lay;
    std::string ind;
    XML_NODE *first = root->f_child;
    while (first && first->kind != XML_KIND_ELEMENT)
        first = first->next;
    if (first ? !line_indent(t, lt_of(first, base), &ind) : t.find('\n') == std::string::npos)
        return lay;
    lay.nl = t.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    lay.unit = ind.empty() ? "    " : ind;
    return lay;
}

// The edits that give the live output's video element the rule.
bool live_edits(const std::string &t, const VIDEO_RULE &r, std::vector<text_edit> *edits)
{
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    std::unique_ptr<XML_NODE, void (*)(XML_NODE *)> root(xxx_zxml_parse(buf.data(), (int)t.size()), xml_node_free);
    if (!root)
        return false;
    const char *base = buf.data();
    layout lay = file_layout(t, root.get(), base);

    // The run of outputs, as the reader takes it, and the first that
    // matches the live path.
    XML_NODE *first_output = first_child(root.get(), "output"), *live = nullptr;
    for (XML_NODE *o = first_output; o && !live; o = xml_node_next_same(o)) {
        XML_NODE *url = first_child(o, "url");
        char pattern[256] = "";
        if (url && url->text)
            xml_decode_text(pattern, sizeof(pattern), url->text);
        if (rtsp_match_url(RTSP_LIVE_PATH, pattern))
            live = o;
    }
    bool none[F_COUNT] = {};
    if (!live) {
        // A new output goes first, where the reader meets it first.
        std::string ind;
        size_t at;
        if (first_output) {
            at = lt_of(first_output, base);
            line_indent(t, at, &ind);
        } else {
            at = t.rfind("</" + std::string(root->name));
            ind = lay.unit;
            if (at == std::string::npos)
                return false;
        }
        std::string video = block("video", field_lines(r, none), ind + lay.unit, lay);
        std::string output =
            block("output", {"<url>" RTSP_LIVE_PATH "</url>", video}, lay.nl.empty() ? "" : ind, lay);
        if (first_output)
            edits->push_back({at, 0, output + lay.nl + ind});
        else
            edits->push_back({at, 0, (lay.nl.empty() ? "" : ind) + output + lay.nl});
        return true;
    }

    XML_NODE *video = first_child(live, "video");
    if (!video) {
        std::string ind = child_indent(t, live, base, lay);
        add_children(t, live, base, {block("video", field_lines(r, none), ind, lay)}, lay, edits);
        return true;
    }
    bool has[F_COUNT] = {};
    for (int f = 0; f < F_COUNT; f++) {
        XML_NODE *c = first_child(video, k_field_names[f]);
        if (!c)
            continue;
        has[f] = true;
        set_field(t, c, base, field_value(r, f), edits);
    }
    add_children(t, video, base, field_lines(r, has), lay, edits);
    return true;
}

bool same_rule(const VIDEO_RULE &a, const VIDEO_RULE &b)
{
    return a.codec == b.codec && a.width == b.width && a.height == b.height && a.framerate == b.framerate &&
           a.bitrate == b.bitrate && a.gop == b.gop && a.profile == b.profile;
}

} // namespace

bool rtsp_cfg_set_live_text(const std::string &text, const VIDEO_RULE *rule, std::string *out)
{
    std::vector<text_edit> edits;
    if (!live_edits(text, *rule, &edits))
        return false;
    *out = text;
    // From the end, so that each edit's position still holds; where an
    // addition meets a replacement, the replacement goes first and the
    // addition lands in front of it.
    std::sort(edits.begin(), edits.end(),
              [](const text_edit &a, const text_edit &b) { return a.at > b.at || (a.at == b.at && a.len > b.len); });
    for (const text_edit &e : edits)
        out->replace(e.at, e.len, e.text);
    return true;
}

void rtsp_live_fill(VIDEO_RULE *r, int screen_width, int screen_height)
{
    if (r->codec == VIDEO_CODEC_NONE)
        r->codec = VIDEO_CODEC_H264;
    if (r->framerate == 0)
        r->framerate = 25;
    // The encoder's own limits: at least one picture a second, even sides.
    if (!(r->framerate >= 1))
        r->framerate = 1;
    if (r->width == 0 || r->height == 0) {
        r->width = screen_width;
        r->height = screen_height;
    }
    r->width = r->width / 2 * 2;
    r->height = r->height / 2 * 2;
    if (r->bitrate <= 0 && r->width > 0 && r->height > 0)
        r->bitrate = (int)((video_default_bitrate((int)r->codec, r->width, r->height, r->framerate) + 500) / 1000);
    if (r->gop <= 0)
        r->gop = (int)r->framerate;
    switch (r->codec) {
    case VIDEO_CODEC_H264:
        if (r->profile < VIDEO_PROFILE_BASELINE || r->profile > VIDEO_PROFILE_HIGH)
            r->profile = VIDEO_PROFILE_BASELINE;
        break;
    case VIDEO_CODEC_H265:
        r->profile = VIDEO_PROFILE_MAIN;
        break;
    default:
        r->profile = VIDEO_PROFILE_DEFAULT;
        break;
    }
}

int rtsp_live_video(VIDEO_RULE *out)
{
    *out = VIDEO_RULE{};
    // The start puts its port in place before anything is served.
    if (g_rtsp_cfg.rtsp_port == 0)
        return 0;
    rtsp_get_output_video(RTSP_LIVE_PATH, out);
    int w = 0, h = 0;
    if (out->width == 0 || out->height == 0)
        screen_monitor_size(0, &w, &h);
    rtsp_live_fill(out, w, h);
    return 1;
}

void rtsp_live_source_size(int *width, int *height)
{
    *width = *height = 0;
    if (!screen_monitor_size(0, width, height))
        *width = *height = 0;
}

bool rtsp_live_video_valid(const VIDEO_RULE *r)
{
    int max_side = r->codec == VIDEO_CODEC_JPEG ? kJpegMaxSide : kMaxSide;
    if (r->width < 16 || r->height < 16 || r->width > max_side || r->height > max_side || r->width % 2 ||
        r->height % 2)
        return false;
    if (!(r->framerate >= 1 && r->framerate <= 60) || r->bitrate < 1 || r->gop < 1)
        return false;
    switch (r->codec) {
    case VIDEO_CODEC_H264:
        return r->profile >= VIDEO_PROFILE_BASELINE && r->profile <= VIDEO_PROFILE_HIGH;
    case VIDEO_CODEC_H265:
        return r->profile == VIDEO_PROFILE_MAIN;
    case VIDEO_CODEC_MP4:
    case VIDEO_CODEC_JPEG:
        return r->profile == VIDEO_PROFILE_DEFAULT;
    default:
        return false;
    }
}

int rtsp_set_live_video(const VIDEO_RULE *asked)
{
    // What the rule leaves open gets the screen source's own.
    VIDEO_RULE r = *asked;
    int sw = 0, sh = 0;
    if (r.width == 0 || r.height == 0)
        rtsp_live_source_size(&sw, &sh);
    rtsp_live_fill(&r, sw, sh);
    const VIDEO_RULE *rule = &r;
    if (!rtsp_live_video_valid(rule))
        return RTSP_LIVE_REFUSED;
    std::lock_guard<std::mutex> lock(g_change_lock);
    // Recorders set what they read back when they add a camera: the same
    // encoding again leaves the stream, its players and the file alone.
    VIDEO_RULE now;
    if (rtsp_live_video(&now) && same_rule(now, r))
        return RTSP_LIVE_DONE;
    std::string text, edited;
    if (!file_read_all(RTSP_CFG_FILE, &text) || !rtsp_cfg_set_live_text(text, rule, &edited)) {
        log_fn(LOG_LVL_ERROR, "%s cannot be read\r\n", RTSP_CFG_FILE);
        return RTSP_LIVE_FAILED;
    }
    // It holds the RTSP accounts too: its owner's only.
    if (!file_replace_private(RTSP_CFG_FILE, edited))
        return RTSP_LIVE_FAILED;
    if (!rtsp_set_output_video(RTSP_LIVE_PATH, rule)) {
        log_fn(LOG_LVL_ERROR, "no memory for the rule\r\n");
        return RTSP_LIVE_FAILED;
    }
    log_fn(LOG_LVL_INFO, "%s now %s %dx%d, %g fps, %d kbit/s, a key frame every %d, profile %s\r\n", RTSP_LIVE_PATH,
           rtsp_cfg_video_codec_name(rule->codec), rule->width, rule->height, rule->framerate, rule->bitrate, rule->gop,
           rule->profile ? rtsp_cfg_video_profile_name(rule->profile) : "none");
    // The task thread makes the captures again, told by the timer thread
    // (which alone posts to the queue while the stop takes it apart); a
    // wake that finds the timer busy is taken up by the next tick.
    g_renew.store(true);
    rtsp_wake_timer();
    return RTSP_LIVE_DONE;
}

bool rtsp_live_renew_pending()
{
    return g_renew.load();
}

void rtsp_live_renew_due()
{
    if (!g_renew.exchange(false))
        return;
    int n = CScreenCapture::renewAll();
    if (n > 0)
        log_fn(LOG_LVL_INFO, "%d screen capture(s) end for the new encoding; their players connect again\r\n", n);
}
