#include "screen_capture.h"

#include "foundation/log.h"
#include "platform/xscreen.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <system_error>

namespace {

std::mutex g_screen_mutex;
CScreenCapture *g_screen[MAX_CAPTURE_INSTANCES];

} // namespace

CScreenCapture::CScreenCapture() : m_nSrcPixFmt(AV_PIX_FMT_BGRA) {}

CScreenCapture::~CScreenCapture() = default;

CScreenCapture *CScreenCapture::getInstance(int index)
{
    if (index < 0 || index >= MAX_CAPTURE_INSTANCES)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_screen_mutex);
    if (g_screen[index]) {
        g_screen[index]->m_nRefCnt++;
        return g_screen[index];
    }
    CWScreenCapture *obj = new CWScreenCapture();
    // The shared-memory library is used when it loads from beside the
    // executable and the display offers MIT-SHM; else plain grabs.
    pelorix_load(&obj->m_lib);
    obj->m_nRefCnt = 1;
    obj->m_nIndex = index;
    g_screen[index] = obj;
    return obj;
}

void CScreenCapture::freeInstance(int index)
{
    if (index < 0 || index >= MAX_CAPTURE_INSTANCES)
        return;
    CScreenCapture *gone = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_screen_mutex);
        CScreenCapture *obj = g_screen[index];
        if (!obj)
            return;
        if (--obj->m_nRefCnt <= 0) {
            g_screen[index] = nullptr;
            gone = obj;
        }
    }
    // Destroyed outside the table lock: stopping joins the capture thread.
    delete gone;
}

int CScreenCapture::getRefCount()
{
    std::lock_guard<std::mutex> lock(g_screen_mutex);
    return m_nRefCnt;
}

bool CScreenCapture::initCapture(int, int, int, double, int) { return false; }
bool CScreenCapture::startCapture() { return false; }
void CScreenCapture::addCallback(media_data_cb cb, void *user) { m_encoder.addCallback(cb, user); }
void CScreenCapture::delCallback(media_data_cb cb, void *user) { m_encoder.delCallback(cb, user); }
int CScreenCapture::getWidth() { return m_nWidth; }
int CScreenCapture::getHeight() { return m_nHeight; }
void CScreenCapture::getAuxSDPLine(char *buf, int size, int payload_type)
{
    m_encoder.getAuxSDPLine(buf, size, payload_type);
}
int CScreenCapture::capture() { return 0; }
void CScreenCapture::stopCapture() {}

CWScreenCapture::CWScreenCapture() = default;

CWScreenCapture::~CWScreenCapture()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    stopLocked();
    av_frame_free(&m_pFrame);
}

bool CWScreenCapture::initCapture(int codec, int width, int height, double framerate, int bitrate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bInited)
        return true;
    DESK_RECT mons[MAX_CAPTURE_INSTANCES];
    int n = xs_open() ? xs_monitors(mons, MAX_CAPTURE_INSTANCES) : 0;
    if (m_nIndex >= n)
        return false;
    m_area = mons[m_nIndex];
    m_nWidth = m_area.width;
    m_nHeight = m_area.height;
    m_fFramerate = framerate;
    m_nBitrate = bitrate;

    if (!m_pFrame && !(m_pFrame = av_frame_alloc()))
        return false;
    if (m_lib.init_monitor && !m_pCtx) {
        m_pCtx = m_lib.init_monitor(pelorix_monitor_handle(m_nIndex));
        if (m_pCtx && m_lib.set_callback)
            m_lib.set_callback(m_pCtx, screen_frame_cb, this);
    }
    if (!m_pCtx && !m_pGrabber) {
        m_pGrabber = xs_grabber_alloc(&m_area);
        if (!m_pGrabber)
            return false;
    }

    VIDEO_ENC_PARAMS p = {};
    p.src_width = m_nWidth;
    p.src_height = m_nHeight;
    p.src_pixfmt = m_nSrcPixFmt;
    p.bottom_up = 0;   // X11 pictures are stored top row first on both paths
    p.codec = codec;
    p.dst_width = width ? width : m_nWidth;
    p.dst_height = height ? height : m_nHeight;
    p.framerate = framerate;
    p.bitrate = bitrate;
    if (!m_encoder.init(&p))
        return false;
    m_bInited = 1;
    return true;
}

bool CWScreenCapture::startCapture()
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
    // A start that failed must not make later starts look successful.
    if (!ok)
        m_bRunning = 0;
    return ok;
}

int CWScreenCapture::encodePicture(const uint8_t *pixels, int width, int height, int stride)
{
    m_pFrame->data[0] = (uint8_t *)pixels;
    m_pFrame->linesize[0] = stride;
    m_pFrame->width = width;
    m_pFrame->height = height;
    m_pFrame->format = m_nSrcPixFmt;
    return m_encoder.encode(m_pFrame);
}

int CWScreenCapture::capture()
{
    if (!m_bInited || !m_pGrabber)
        return 0;
    XS_PICTURE pic;
    if (!xs_grab_screen(m_pGrabber, &pic)) {
        // The pacing thread retries every 10 ms; say it once, not 100 times a second.
        if (!m_bGrabLogged) {
            log_print(LOG_LVL_ERROR, "%s, grab of monitor %d failed\r\n", "CWScreenCapture::capture",
                      m_nIndex);
            m_bGrabLogged = 1;
        }
        return 0;
    }
    m_bGrabLogged = 0;
    return encodePicture(pic.data, pic.width, pic.height, pic.stride);
}

void CWScreenCapture::stopCapture()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    stopLocked();
}

void CWScreenCapture::stopLocked()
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

int screen_frame_cb(void *, int width, int height, int stride, const uint8_t *pixels, void *user)
{
    CWScreenCapture *obj = (CWScreenCapture *)user;
    return obj ? obj->encodePicture(pixels, width, height, stride) : 0;
}
