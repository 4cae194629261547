#include "window_capture.h"

#include "foundation/log.h"
#include "foundation/str_util.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <strings.h>

#include <cstring>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int kMaxWindows = 512;

std::mutex g_window_mutex;
std::map<std::string, CWindowCapture *> g_windows;

} // namespace

CWindowCapture::CWindowCapture() : m_nSrcPixFmt(AV_PIX_FMT_BGRA) {}
CWindowCapture::~CWindowCapture() = default;

CWindowCapture *CWindowCapture::getInstance(const char *title)
{
    std::lock_guard<std::mutex> lock(g_window_mutex);
    auto it = g_windows.find(title);
    if (it != g_windows.end()) {
        it->second->m_nRefCnt++;
        return it->second;
    }
    CWWindowCapture *obj = new CWWindowCapture();
    pelorix_load(&obj->m_lib);
    obj->m_nRefCnt = 1;
    str_copy(obj->m_szTitle, title);
    g_windows[obj->m_szTitle] = obj;
    return obj;
}

void CWindowCapture::freeInstance(const char *title)
{
    CWindowCapture *gone = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_window_mutex);
        auto it = g_windows.find(title);
        if (it == g_windows.end())
            return;
        if (--it->second->m_nRefCnt <= 0) {
            gone = it->second;
            g_windows.erase(it);
        }
    }
    delete gone;
}

int CWindowCapture::getRefCount()
{
    std::lock_guard<std::mutex> lock(g_window_mutex);
    return m_nRefCnt;
}

bool CWindowCapture::initCapture(int, int, int, double, int) { return false; }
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
    std::lock_guard<std::mutex> lock(m_mutex);
    stopLocked();
    av_frame_free(&m_pFrame);
}

bool CWWindowCapture::initCapture(int codec, int width, int height, double framerate, int bitrate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bInited)
        return true;
    std::vector<XS_WINDOW> list(kMaxWindows);
    int n = xs_open() ? xs_window_list(list.data(), kMaxWindows) : 0;
    int i = window_find(list.data(), n, m_szTitle);
    if (i < 0) {
        log_print(LOG_LVL_ERROR, "%s, not found window, %s\r\n", "CWWindowCapture::initCapture",
                  m_szTitle);
        return false;
    }
    m_nWindow = list[i].id;
    m_nWidth = list[i].width;
    m_nHeight = list[i].height;
    m_fFramerate = framerate;
    m_nBitrate = bitrate;

    if (!m_pFrame && !(m_pFrame = av_frame_alloc()))
        return false;
    if (m_lib.init_window && !m_pCtx) {
        m_pCtx = m_lib.init_window(pelorix_window_handle(m_nWindow));
        if (m_pCtx && m_lib.set_callback)
            m_lib.set_callback(m_pCtx, window_frame_cb, this);
    }
    if (!m_pCtx && !m_pGrabber) {
        m_pGrabber = xs_grabber_alloc(nullptr);
        if (!m_pGrabber) {
            log_print(LOG_LVL_ERROR, "%s, grabber alloc failed\r\n", "CWWindowCapture::initCapture");
            return false;
        }
    }

    VIDEO_ENC_PARAMS p = {};
    p.src_width = m_nWidth;
    p.src_height = m_nHeight;
    p.src_pixfmt = m_nSrcPixFmt;
    p.bottom_up = 0;
    p.codec = codec;
    p.dst_width = width ? width : m_nWidth;
    p.dst_height = height ? height : m_nHeight;
    p.framerate = framerate;
    p.bitrate = bitrate;
    if (!m_encoder.init(&p)) {
        log_print(LOG_LVL_ERROR, "%s, init encoder failed\r\n", "CWWindowCapture::initCapture");
        return false;
    }
    m_bInited = 1;
    return true;
}

bool CWWindowCapture::startCapture()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bRunning.load())
        return true;
    m_bRunning = 1;
    bool ok;
    if (m_pCtx && m_lib.start) {
        ok = (m_lib.start(m_pCtx) & 0xff) != 0;
    } else {
        try {
            m_thread = std::thread(capture_pacing_thread, this);
            ok = true;
        } catch (const std::system_error &e) {
            log_print(LOG_LVL_ERROR, "%s, CreateThread failed, tid=%u, err=%u\r\n",
                      "sys_os_create_thread", 0u, (unsigned)e.code().value());
            ok = false;
        }
        if (ok && !m_bKeepAwake) {
            xs_keep_awake(1);
            m_bKeepAwake = 1;
        }
    }
    if (!ok)
        m_bRunning = 0;
    return ok;
}

int CWWindowCapture::encodePicture(const uint8_t *pixels, int width, int height, int stride)
{
    m_pFrame->data[0] = (uint8_t *)pixels;
    m_pFrame->linesize[0] = stride;
    m_pFrame->width = width;
    m_pFrame->height = height;
    m_pFrame->format = m_nSrcPixFmt;
    return m_encoder.encode(m_pFrame);
}

int CWWindowCapture::capture()
{
    if (!m_bInited || !m_pGrabber)
        return 0;
    XS_PICTURE pic;
    // Minimised, closed or zero-sized: no frame and no log line.
    if (!xs_grab_window(m_pGrabber, m_nWindow, &pic))
        return 0;
    return encodePicture(pic.data, pic.width, pic.height, pic.stride);
}

void CWWindowCapture::stopCapture()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    stopLocked();
}

void CWWindowCapture::stopLocked()
{
    m_bRunning = 0;
    if (m_thread.joinable())
        m_thread.join();
    if (m_bKeepAwake) {
        xs_keep_awake(0);
        m_bKeepAwake = 0;
    }
    xs_grabber_free(m_pGrabber);
    m_pGrabber = nullptr;
    if (m_pCtx && m_lib.uninit)
        m_lib.uninit(m_pCtx);
    m_pCtx = nullptr;
    pelorix_unload(&m_lib);
    m_bInited = 0;
}

int window_frame_cb(void *, int width, int height, int stride, const uint8_t *pixels, void *user)
{
    CWWindowCapture *obj = (CWWindowCapture *)user;
    return obj ? obj->encodePicture(pixels, width, height, stride) : 0;
}
