// Device sources of RTSP sessions: the device path grammar (screenlive,
// window=, videodevice, audiodevice and their '+' pairs) and the shared
// capture objects a session takes a reference of.

#include "streaming/rtsp/rtsp_media.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "foundation/net_util.h"
#include "foundation/str_util.h"
#include "streaming/media/audio_capture.h"
#include "streaming/media/capture_enum.h"
#include "streaming/media/screen_capture.h"
#include "streaming/media/video_capture.h"
#include "streaming/media/window_capture.h"

// ---- device paths ----------------------------------------------------------------

static bool device_name(const char *text, char *out, int size)
{
    // Works in two passes: raw receives the text without its plain quotes, then out receives it
    // decoded. The size limit counts characters before decoding, so an escape such as %20 uses up
    // three of them. False means too long or nothing left. raw holds 512 bytes, so size must not
    // exceed that.
    char raw[512];
    int n = 0;
    for (const char *p = text; *p; p++) {
        if (*p == '"' || *p == '\'')
            continue;
        if (n >= size - 1)
            return false;
        raw[n++] = *p;
    }
    raw[n] = '\0';
    if (n == 0)
        return false;
    int o = 0;
    for (int i = 0; i < n; i++) {
        char c = raw[i];
        // Only a '+' written as such turns into a space; %2B passes through the branch below and
        // stays a plus sign.
        if (c == '+') {
            c = ' ';
        } else if (c == '%' && i + 2 < n + 1 && isxdigit((unsigned char)raw[i + 1])) {
            // One hex digit after the '%' is enough, and the terminator in raw stops the digit
            // loop at the end of the text. "%41" gives 4 * 16 + 1 = 65, 'A'; a '%' with no hex
            // digit after it is kept as it stands.
            int v = 0, digits = 0;
            while (digits < 2 && isxdigit((unsigned char)raw[i + 1 + digits])) {
                char h = raw[i + 1 + digits];
                v = v * 16 + (isdigit((unsigned char)h) ? h - '0' : (tolower((unsigned char)h) - 'a' + 10));
                digits++;
            }
            c = (char)v;
            // Skips the digits; the loop's own i++ accounts for the '%'.
            i += digits;
        }
        // Quotes written as %22 / %27 go as well: "=%22Speakers%22" names Speakers.
        if (c != '"' && c != '\'')
            out[o++] = c;
    }
    out[o] = '\0';
    return o > 0;
}

// Text without '=' goes through atoi, so "3" gives 3. With '=' the name is decoded and looked up;
// an empty name or one that no device has falls back to device 0.
int rtsp_media_device_index(const char *text, int kind)
{
    if (!text || !*text)
        return 0;
    if (*text != '=')
        return atoi(text);
    char name[256];
    char probe[512];
    // A name that does not fit the 255-character buffer names no device.
    if (strlen(text + 1) >= sizeof(probe))
        return -1;
    // Counts what device_name would keep, so that a name too long gives -1 here and a failure of
    // device_name below can only mean an empty name, which gives device 0.
    int kept = 0;
    for (const char *p = text + 1; *p; p++)
        if (*p != '"' && *p != '\'')
            kept++;
    if (kept > 255)
        return -1;
    if (!device_name(text + 1, name, sizeof(name)))
        return 0;
    // Kind 0 is a video device here, while rtsp_media_get_device_nums and check_device_index
    // number the monitors 0 and video devices 1.
    int index = kind == 0 ? CWVideoCapture::getDeviceIndex(name) : CWAudioCapture::getDeviceIndex(name);
    return index < 0 ? 0 : index;
}

// title needs room for 256 bytes. Unlike a device name, an empty title has no fallback and fails.
bool rtsp_media_window_title(const char *text, char *title)
{
    if (!text || *text != '=')
        return false;
    int kept = 0;
    for (const char *p = text + 1; *p; p++)
        if (*p != '"' && *p != '\'')
            kept++;
    if (kept > 255)
        return false;
    return device_name(text + 1, title, 256);
}

// One part of a device path: the kind it names, or 0 when it names none.
enum { PART_NONE = 0, PART_VIDEODEV, PART_AUDIODEV, PART_SCREEN, PART_WINDOW };

// The first prefix that matches, in any letter case, settles the result: if what follows it is
// malformed, the part names nothing. *rest is set only on success and points into part, so it
// lives no longer than part does.
static int device_part(const char *part, const char **rest)
{
    static const struct {
        const char *prefix;
        int kind;
    } kinds[] = {
        {"videodevice", PART_VIDEODEV},
        {"audiodevice", PART_AUDIODEV},
        {"screenlive", PART_SCREEN},
        {"window", PART_WINDOW},
    };
    for (const auto &k : kinds) {
        size_t n = strlen(k.prefix);
        if (strncasecmp(part, k.prefix, n) != 0)
            continue;
        const char *r = part + n;
        bool ok;
        switch (k.kind) {
        case PART_SCREEN: {
            // An empty remainder passes, so "screenlive" and "screenlive1" are accepted and
            // "screenlive=1" is not.
            ok = true;
            for (const char *p = r; *p; p++)
                ok = ok && isdigit((unsigned char)*p);
            break;
        }
        case PART_WINDOW:
            ok = *r == '=';
            break;
        default: {
            // Accepts nothing, "=Name" or a number that may start with a minus sign, as in
            // "videodevice", "videodevice=Cam" and "videodevice2".
            ok = *r == '\0' || *r == '=';
            if (!ok) {
                ok = true;
                for (const char *p = r; *p; p++)
                    ok = ok && (isdigit((unsigned char)*p) || (p == r && *p == '-'));
            }
            break;
        }
        }
        if (!ok)
            return PART_NONE;
        *rest = r;
        return k.kind;
    }
    return PART_NONE;
}

// Splits at the first '+' only, and each part must be a known kind. In
// "screenlive+audiodevice=My+Mic" the second part keeps its '+', which device_name turns into a
// space. A space in the first part has to be written %20, since a '+' there would end it. The
// media flags stay untouched when the result is false.
bool rtsp_media_parse_device_path(RSUA *p_rua, const char *path)
{
    char first[512];
    const char *plus = strchr(path, '+');
    size_t first_len = plus ? (size_t)(plus - path) : strlen(path);
    if (first_len >= sizeof(first))
        return false;
    memcpy(first, path, first_len);
    first[first_len] = '\0';
    const char *parts[2] = {first, plus ? plus + 1 : nullptr};
    const char *rests[2] = {nullptr, nullptr};
    int kinds[2] = {PART_NONE, PART_NONE};
    for (int i = 0; i < 2 && parts[i]; i++) {
        kinds[i] = device_part(parts[i], &rests[i]);
        if (kinds[i] == PART_NONE)
            return false;
    }

    MEDIA_INFO &m = p_rua->media;
    // Video: one kind only, in the order video device, screen, window.
    static const int video_order[] = {PART_VIDEODEV, PART_SCREEN, PART_WINDOW};
    // When both parts name video, the order of this table decides and not their order in the path:
    // "window=X+screenlive" picks the screen.
    for (int want : video_order) {
        int i = kinds[0] == want ? 0 : (kinds[1] == want ? 1 : -1);
        if (i < 0)
            continue;
        if (want == PART_VIDEODEV) {
            m.flags |= MEDIA_F_VIDEO;
            // The -1 of a name too long becomes 255 in eight bits, which check_device_index later
            // refuses because the device count is capped at 8.
            m.video_index = (uint8_t)rtsp_media_device_index(rests[i], 0);
        } else if (want == PART_SCREEN) {
            m.flags |= MEDIA_F_VIDEO | MEDIA_F_SCREEN;
            m.video_index = (uint8_t)atoi(rests[i]);
        } else {
            if (!rtsp_media_window_title(rests[i], m.window_title))
                return false;
            // The screen and window flags come on top of the video flag; video alone stands for a
            // video device, which is why rtsp_media_device_init tests it last.
            m.flags |= MEDIA_F_VIDEO | MEDIA_F_WINDOW;
        }
        break;
    }
    // Audio: the later part wins.
    for (int i = 0; i < 2; i++) {
        if (kinds[i] == PART_AUDIODEV) {
            m.flags |= MEDIA_F_AUDIO;
            m.audio_index = (uint8_t)rtsp_media_device_index(rests[i], 1);
        }
    }
    m.flags |= MEDIA_F_DEVICE;
    return true;
}

int rtsp_media_get_device_nums(int kind)
{
    int n = 0;
    switch (kind) {
    case 0:
        n = screen_monitor_count();
        break;
    case 1:
        n = CWVideoCapture::getDeviceNums();
        break;
    case 2:
        n = CWAudioCapture::getDeviceNums();
        break;
    }
    // A negative count becomes 0, so every index is then refused; the cap of 8 makes 7 the highest
    // usable index.
    return n < 0 ? 0 : (n > 8 ? 8 : n);
}

// ---- device sources ---------------------------------------------------------------

static bool check_device_index(const char *name, int index, int kind)
{
    // Only the upper bound needs a test, as the indices passed in were stored through a cast to
    // uint8_t.
    int nums = rtsp_media_get_device_nums(kind);
    if (index >= nums) {
        log_func(LOG_LVL_ERROR, name, "index=%d, device nums=%d\r\n", index, nums);
        return false;
    }
    return true;
}

static void video_device_rule(RSUA *p_rua)
{
    VIDEO_RULE &r = p_rua->media.video;
    // The configured and address values come first; the defaults below fill only what they left at
    // zero.
    rtsp_media_video_rule(p_rua);
    if (r.codec == 0)
        r.codec = VIDEO_CODEC_H264;
    if (r.framerate == 0)
        r.framerate = 25;
    // Half a size counts as none: 1280x0 becomes 0x0, which tells the init functions to take the
    // size from the capture once it is initialised.
    if (r.width == 0 || r.height == 0)
        r.width = r.height = 0;
}

// A screen or window capture starts when its first session asks for the
// stream, not when it plays: the grab, the conversion and the key frame of
// the first picture are made while DESCRIBE is answered and SETUP follows,
// so PLAY finds the picture waiting (the encoder keeps it for the first
// subscriber) and it leaves at once. The answer to DESCRIBE waits for that
// picture, as long as a first grab and encoding may take on a busy machine
// and no longer, but the task thread does not: the answer is deferred
// (rtsp_media_device_poll) and the encoder wakes the polls when the picture
// is out. A capture already running has its picture.
static constexpr uint64_t kFirstPictureWaitMs = 1000;

template <typename CAP>
static void prime_capture(MEDIA_INFO &m, CAP *cap)
{
    // The start time doubles as the waiting flag. It stays unset when the capture did not start or
    // its picture is already out, and polls then answer ready at once.
    if (cap->startCapture() && !cap->firstPictureOut(rtsp_wake_timer))
        m.picture_wait_ms = sys_monotonic_ms();
}

int rtsp_media_device_poll(RSUA *p_rua, uint64_t now_ms)
{
    MEDIA_INFO &m = p_rua->media;
    if (!m.picture_wait_ms)
        return RTSP_MEDIA_READY;
    bool out = m.screen_capture   ? m.screen_capture->firstPictureOut(rtsp_wake_timer)
               : m.window_capture ? m.window_capture->firstPictureOut(rtsp_wake_timer)
                                  : true;
    // With a wait begun at 5000, a poll at 5999 still waits and one at 6000 gives up on the
    // picture.
    if (!out && now_ms - m.picture_wait_ms < kFirstPictureWaitMs)
        return RTSP_MEDIA_WAIT;
    // Clearing the time ends the wait for good: later polls return ready without asking the
    // capture again.
    m.picture_wait_ms = 0;
    return RTSP_MEDIA_READY;
}

// Asking for the instance again under the same key takes the extra reference. The key is copied
// into k because the session's own index and title may change before rtsp_media_device_let_go
// needs them.
void rtsp_media_device_keep(RSUA *p_rua, MEDIA_KEEP *k)
{
    const MEDIA_INFO &m = p_rua->media;
    if (m.screen_capture) {
        k->index = m.video_index;
        k->screen = CWScreenCapture::getInstance(k->index);
    }
    if (m.window_capture) {
        str_copy(k->title, m.window_title);
        k->window = CWWindowCapture::getInstance(k->title);
    }
}

void rtsp_media_device_let_go(MEDIA_KEEP *k)
{
    // The reference goes back under the key it was taken with. The reset that follows makes a
    // second call do nothing.
    if (k->screen)
        k->screen->freeInstance(k->index);
    if (k->window)
        k->window->freeInstance(k->title);
    *k = MEDIA_KEEP{};
}

// The index is checked before a reference is taken, and a failed initCapture gives the reference
// back. m.screen_capture is set only on success, so a pointer there means that the session holds
// one reference.
bool rtsp_media_device_screen_init(RSUA *p_rua)
{
    const char *fn = __func__;
    MEDIA_INFO &m = p_rua->media;
    if (!check_device_index(fn, m.video_index, 0))
        return false;
    video_device_rule(p_rua);
    CScreenCapture *cap = CWScreenCapture::getInstance(m.video_index);
    if (!cap) {
        log_fn(LOG_LVL_ERROR, "get screen capture object failed\r\n");
        return false;
    }
    VIDEO_RULE &r = m.video;
    if (!cap->initCapture((int)r.codec, r.width, r.height, r.framerate, r.bitrate, r.gop, r.profile)) {
        log_fn(LOG_LVL_ERROR, "init screen capture failed\r\n");
        cap->freeInstance(m.video_index);
        return false;
    }
    m.screen_capture = cap;
    prime_capture(m, cap);
    // Has to follow initCapture: without a requested size, the session's rule takes the one the
    // capture reports.
    if (r.width == 0 || r.height == 0) {
        r.width = cap->getWidth();
        r.height = cap->getHeight();
    }
    return true;
}

// Same steps as for a screen, except that the title is the key for taking and releasing the
// reference, so there is no index to check.
bool rtsp_media_device_window_init(RSUA *p_rua)
{
    MEDIA_INFO &m = p_rua->media;
    video_device_rule(p_rua);
    CWindowCapture *cap = CWWindowCapture::getInstance(m.window_title);
    if (!cap) {
        log_fn(LOG_LVL_ERROR, "get window capture object failed\r\n");
        return false;
    }
    VIDEO_RULE &r = m.video;
    if (!cap->initCapture((int)r.codec, r.width, r.height, r.framerate, r.bitrate, r.gop, r.profile)) {
        log_fn(LOG_LVL_ERROR, "init window capture failed\r\n");
        cap->freeInstance(m.window_title);
        return false;
    }
    m.window_capture = cap;
    prime_capture(m, cap);
    if (r.width == 0 || r.height == 0) {
        r.width = cap->getWidth();
        r.height = cap->getHeight();
    }
    return true;
}

// Does not call prime_capture, so a video device starts no wait for a first picture and DESCRIBE
// is not held up by it.
bool rtsp_media_device_video_init(RSUA *p_rua)
{
    const char *fn = __func__;
    MEDIA_INFO &m = p_rua->media;
    if (!check_device_index(fn, m.video_index, 1))
        return false;
    video_device_rule(p_rua);
    CVideoCapture *cap = CWVideoCapture::getInstance(m.video_index);
    if (!cap) {
        log_fn(LOG_LVL_ERROR, "get video capture object failed\r\n");
        return false;
    }
    VIDEO_RULE &r = m.video;
    if (!cap->initCapture((int)r.codec, r.width, r.height, r.framerate, r.bitrate, r.gop, r.profile)) {
        log_fn(LOG_LVL_ERROR, "init video capture failed\r\n");
        cap->freeInstance(m.video_index);
        return false;
    }
    m.video_capture = cap;
    if (r.width == 0 || r.height == 0) {
        r.width = cap->getWidth();
        r.height = cap->getHeight();
    }
    return true;
}

bool rtsp_media_device_audio_init(RSUA *p_rua)
{
    const char *fn = __func__;
    MEDIA_INFO &m = p_rua->media;
    if (!check_device_index(fn, m.audio_index, 2))
        return false;
    rtsp_media_audio_rule(p_rua);
    // Completes the session's rule before initCapture sees it, with G.711 u-law, 8000 Hz and one
    // channel as the source's values.
    rtsp_media_fill_audio_rule(p_rua, AUDIO_CODEC_G711U, 8000, 1);
    CAudioCapture *cap = CWAudioCapture::getInstance(m.audio_index);
    if (!cap) {
        log_fn(LOG_LVL_ERROR, "get audio capture object failed\r\n");
        return false;
    }
    AUDIO_RULE &r = m.audio;
    if (!cap->initCapture((int)r.codec, r.samplerate, r.channels, r.bitrate)) {
        log_fn(LOG_LVL_ERROR, "init audio capture failed\r\n");
        cap->freeInstance(m.audio_index);
        return false;
    }
    m.audio_capture = cap;
    return true;
}

// Expects the flags, indices and title that rtsp_media_parse_device_path stored. Video and audio
// open independently and one is enough: with "screenlive+audiodevice" the stream still goes ahead
// if the audio endpoint fails.
int rtsp_media_device_init(RSUA *p_rua)
{
    MEDIA_INFO &m = p_rua->media;
    rtsp_parse_url_transport(p_rua);
    bool video = false, audio = false;
    if (m.flags & MEDIA_F_SCREEN)
        video = rtsp_media_device_screen_init(p_rua);
    else if (m.flags & MEDIA_F_WINDOW)
        video = rtsp_media_device_window_init(p_rua);
    else if (m.flags & MEDIA_F_VIDEO)
        video = rtsp_media_device_video_init(p_rua);
    if (m.flags & MEDIA_F_AUDIO)
        audio = rtsp_media_device_audio_init(p_rua);
    if (!video && !audio)
        return RTSP_MEDIA_NONE;
    // The clock is read after the capture was primed, so the unsigned difference in the poll
    // cannot wrap below zero.
    return video ? rtsp_media_device_poll(p_rua, sys_monotonic_ms()) : RTSP_MEDIA_READY;
}
