/*
 * Shares one capture per window title among its callers and feeds that window's pictures to the
 * encoder each capture owns. A caller takes the object with getInstance, then calls initCapture
 * and startCapture, subscribes through addCallback and gives the object back with freeInstance.
 * Pictures come either from the grabber that capture() reads or through window_frame_cb. One
 * global mutex guards the title map, the retired list and the reference counts, while each
 * object's own mutex orders its init, start and stop.
 */
#include "streaming/media/window_capture.h"

#include "foundation/log.h"
#include "foundation/str_util.h"

#include <strings.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Bounds one listing: a window past the first 512 is not seen, and initCapture reports it as not
// found.
constexpr int kMaxWindows = 512;

// The shared window captures by title, each owned by its entry, and those
// retired when their display went away (see capture_table.h).
std::mutex g_window_mutex;
std::map<std::string, std::unique_ptr<CWindowCapture>> g_windows;
std::vector<std::unique_ptr<CWindowCapture>> g_retired_windows;

} // namespace

CWindowCapture::CWindowCapture() = default;
CWindowCapture::~CWindowCapture() = default;

CWindowCapture *CWindowCapture::getInstance(const char *title)
{
    std::lock_guard<std::mutex> lock(g_window_mutex);
    auto it = g_windows.find(title);
    // With three holders on a lost capture, a fourth caller gets a new object with count 1, while
    // the old one stays alive in the retired list until its holders release it.
    if (it != g_windows.end() && it->second->isLost()) {
        // Lost and not yet retired by the thread that saw it: retired here.
        g_retired_windows.push_back(std::move(it->second));
        g_windows.erase(it);
        it = g_windows.end();
    }
    if (it != g_windows.end()) {
        it->second->m_nRefCnt++;
        return it->second.get();
    }
    auto obj = std::make_unique<CWWindowCapture>();
    obj->m_nRefCnt = 1;
    str_copy(obj->m_szTitle, title);
    CWindowCapture *taken = obj.get();
    g_windows[obj->m_szTitle] = std::move(obj);
    return taken;
}

void CWindowCapture::freeInstance(const char *title)
{
    // Destroyed outside the map lock: stopping joins the capture thread.
    std::unique_ptr<CWindowCapture> gone;
    {
        std::lock_guard<std::mutex> lock(g_window_mutex);
        auto it = g_windows.find(title);
        // The title may be missing or already belong to a newer capture, so the pointer is
        // compared too; a retired object is released from the other list.
        if (it == g_windows.end() || it->second.get() != this) {
            gone = capture_retired_drop(g_retired_windows, this);
            return;
        }
        // From 2 the count drops to 1 and the entry stays; from 1 it drops to 0 and the object is
        // destroyed on return, after the lock is released.
        if (--it->second->m_nRefCnt <= 0) {
            gone = std::move(it->second);
            g_windows.erase(it);
        }
    }
}

int CWindowCapture::getRefCount()
{
    std::lock_guard<std::mutex> lock(g_window_mutex);
    return m_nRefCnt;
}

bool CWindowCapture::initCapture(int, int, int, double, int, int, int) { return false; }
bool CWindowCapture::startCapture() { return false; }
void CWindowCapture::addCallback(media_data_cb cb, void *user) { m_encoder.addCallback(cb, user); }
void CWindowCapture::delCallback(media_data_cb cb, void *user) { m_encoder.delCallback(cb, user); }
int CWindowCapture::getWidth() { return m_nWidth; }
int CWindowCapture::getHeight() { return m_nHeight; }
void CWindowCapture::getAuxSDPLine(char *buf, int size, int payload_type)
{
    m_encoder.getAuxSDPLine(buf, size, payload_type);
}
int CWindowCapture::capture() { return 0; }
void CWindowCapture::stopCapture() {}

CWWindowCapture::CWWindowCapture() = default;

CWWindowCapture::~CWWindowCapture()
{
    // Must happen in this class: by the time the base destructor runs, only the base's empty
    // stopCapture is left to call.
    stopCapture();
}

bool CWWindowCapture::initCapture(int codec, int width, int height, double framerate, int bitrate, int gop,
                                   int profile)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A later sharer gets true and the settings of the first call; its own size, rate and codec
    // are ignored.
    if (m_bInited)
        return true;
    std::vector<XS_WINDOW> list(kMaxWindows);
    int n = xs_open() ? xs_window_list(list.data(), kMaxWindows) : 0;
    int i = window_find(list.data(), n, m_szTitle);
    if (i < 0) {
        log_fn(LOG_LVL_ERROR, "not found window, %s\r\n",
               m_szTitle);
        return false;
    }
    m_nWindow = list[i].id;
    m_nWidth = list[i].width;
    m_nHeight = list[i].height;
    m_fFramerate = framerate;
    m_nBitrate = bitrate;

    if (m_grab.lib.init_window && !m_grab.ctx) {
        m_grab.ctx = m_grab.lib.init_window(pelorix_window_handle(m_nWindow));
    }
    // The grabber is needed only when the library gave no context, and one left from an earlier
    // init is reused.
    if (!m_grab.ctx && !m_grab.grabber && !(m_grab.grabber = xs_grabber_alloc(nullptr))) {
        log_fn(LOG_LVL_ERROR, "grabber alloc failed\r\n");
        return false;
    }

    VIDEO_ENC_PARAMS p = {};
    p.src_width = m_nWidth;
    p.src_height = m_nHeight;
    p.src_pixfmt = AV_PIX_FMT_BGRA;
    p.bottom_up = 0;
    p.codec = codec;
    // Each side falls back on its own, without keeping proportions: a 1280x720 window asked for
    // 0x360 is encoded at 1280x360.
    p.dst_width = width ? width : m_nWidth;
    p.dst_height = height ? height : m_nHeight;
    p.framerate = framerate;
    p.bitrate = bitrate;
    p.gop = gop;
    p.profile = profile;
    if (!m_encoder.init(&p)) {
        log_fn(LOG_LVL_ERROR, "init encoder failed\r\n");
        return false;
    }
    // The capture's pace is the encoder's rate (which is at least 1).
    m_fFramerate = m_encoder.getFramerate();
    m_grab.hook(window_frame_cb);
    // Set last, so that a failed attempt can be repeated.
    m_bInited = 1;
    return true;
}

bool CWWindowCapture::startCapture()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_grab.start();
}

int CWWindowCapture::encodePicture(const uint8_t *pixels, int width, int height, int stride)
{
    return m_grab.encode(pixels, width, height, stride);
}

int CWWindowCapture::capture()
{
    if (!m_bInited || !m_grab.grabber)
        return 0;
    // Minimised, closed or zero-sized: no frame and no log line.
    return m_grab.plainFrame(m_nWindow, [this](XS_PICTURE *pic) { return xs_grab_window(m_grab.grabber, m_nWindow, pic); });
}

void CWWindowCapture::stopCapture()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_grab.stop();
    // Makes the next initCapture look the window up again and reinitialise the encoder.
    m_bInited = 0;
}

void CWWindowCapture::sourceLost()
{
    log_fn(LOG_LVL_ERROR, "the display of window %s is gone\r\n", m_szTitle);
    std::lock_guard<std::mutex> lock(g_window_mutex);
    auto it = g_windows.find(m_szTitle);
    if (it != g_windows.end() && it->second.get() == this) {
        // Moved, not destroyed: holders still have the pointer, and destruction would join the
        // capture thread.
        g_retired_windows.push_back(std::move(it->second));
        g_windows.erase(it);
    }
}

int window_frame_cb(void *, int width, int height, int stride, const uint8_t *pixels, void *user)
{
    CWWindowCapture *obj = (CWWindowCapture *)user;
    return obj ? obj->encodePicture(pixels, width, height, stride) : 0;
}
