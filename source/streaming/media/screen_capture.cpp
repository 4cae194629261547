#include "streaming/media/screen_capture.h"

#include "foundation/log.h"
#include "platform/xscreen.h"

namespace {

CAPTURE_TABLE<CScreenCapture> g_screen_table;

} // namespace

CScreenCapture::CScreenCapture() = default;
CScreenCapture::~CScreenCapture() = default;

CScreenCapture *CScreenCapture::getInstance(int index)
{
    return capture_table_take(g_screen_table, index,
                              [index]() -> std::unique_ptr<CScreenCapture> { return std::make_unique<CWScreenCapture>(index); });
}

void CScreenCapture::freeInstance(int index)
{
    capture_table_drop(g_screen_table, index, this);
}

int CScreenCapture::renewAll()
{
    return capture_table_renew(g_screen_table);
}

int CScreenCapture::getRefCount()
{
    return capture_table_refs(g_screen_table, this);
}

bool CScreenCapture::initCapture(int, int, int, double, int, int, int) { return false; }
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

CWScreenCapture::CWScreenCapture(int index)
{
    m_nIndex = index;
}

CWScreenCapture::~CWScreenCapture()
{
    stopCapture();
}

bool CWScreenCapture::initCapture(int codec, int width, int height, double framerate, int bitrate, int gop,
                                   int profile)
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

    if (m_grab.lib.init_monitor && !m_grab.ctx) {
        m_grab.ctx = m_grab.lib.init_monitor(pelorix_monitor_handle(m_nIndex));
    }
    if (!m_grab.ctx && !m_grab.grabber && !(m_grab.grabber = xs_grabber_alloc(&m_area)))
        return false;

    VIDEO_ENC_PARAMS p = {};
    p.src_width = m_nWidth;
    p.src_height = m_nHeight;
    p.src_pixfmt = AV_PIX_FMT_BGRA;
    p.bottom_up = 0;   // X11 pictures are stored top row first on both paths
    p.codec = codec;
    p.dst_width = width ? width : m_nWidth;
    p.dst_height = height ? height : m_nHeight;
    p.framerate = framerate;
    p.bitrate = bitrate;
    p.gop = gop;
    p.profile = profile;
    if (!m_encoder.init(&p))
        return false;
    // The capture's pace is the encoder's rate (which is at least 1).
    m_fFramerate = m_encoder.getFramerate();
    m_grab.hook(screen_frame_cb);
    m_bInited = 1;
    return true;
}

bool CWScreenCapture::startCapture()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_grab.start();
}

int CWScreenCapture::encodePicture(const uint8_t *pixels, int width, int height, int stride)
{
    return m_grab.encode(pixels, width, height, stride);
}

int CWScreenCapture::capture()
{
    if (!m_bInited || !m_grab.grabber)
        return 0;
    return m_grab.plainFrame(0, [this, fn = __func__](XS_PICTURE *pic) {
        int r = xs_grab_screen(m_grab.grabber, pic);
        // The pacing thread retries every 10 ms; say it once, not 100 times a second.
        if (r == 0 && !m_bGrabLogged)
            log_func(LOG_LVL_ERROR, fn, "grab of monitor %d failed\r\n", m_nIndex);
        m_bGrabLogged = r == 0;
        return r;
    });
}

void CWScreenCapture::stopCapture()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_grab.stop();
    m_bInited = 0;
}

void CWScreenCapture::sourceLost()
{
    log_fn(LOG_LVL_ERROR, "the display of monitor %d is gone\r\n", m_nIndex);
    capture_table_retire(g_screen_table, m_nIndex, static_cast<CScreenCapture *>(this));
}

int screen_frame_cb(void *, int width, int height, int stride, const uint8_t *pixels, void *user)
{
    CWScreenCapture *obj = (CWScreenCapture *)user;
    return obj ? obj->encodePicture(pixels, width, height, stride) : 0;
}
