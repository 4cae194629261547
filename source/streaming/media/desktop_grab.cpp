#include "streaming/media/desktop_grab.h"

#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "platform/xscreen.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <system_error>

CDesktopGrab::CDesktopGrab()
{
    pelorix_load(&lib);
    m_pFrame = av_frame_alloc();
}

CDesktopGrab::~CDesktopGrab()
{
    av_frame_free(&m_pFrame);
}

bool CDesktopGrab::start(CPacedCapture *obj)
{
    if (obj->m_bRunning.load())
        return true;
    obj->m_bRunning = 1;
    bool ok;
    if (ctx && lib.start) {
        ok = (lib.start(ctx) & 0xff) != 0;
    } else {
        try {
            m_thread = std::thread(capture_pacing_thread, obj);
            ok = true;
        } catch (const std::system_error &e) {
            log_print(LOG_LVL_ERROR, FIXED_CREATE_THREAD_FAILED,
                      FIXED_CREATE_THREAD_FN, 0u, (unsigned)e.code().value());
            ok = false;
        }
        if (ok && !m_bKeepAwake) {
            xs_keep_awake(1);
            m_bKeepAwake = 1;
        }
    }
    if (!ok)
        obj->m_bRunning = 0;
    return ok;
}

void CDesktopGrab::stop(CPacedCapture *obj)
{
    obj->m_bRunning = 0;
    if (m_thread.joinable())
        m_thread.join();
    if (m_bKeepAwake) {
        xs_keep_awake(0);
        m_bKeepAwake = 0;
    }
    xs_grabber_free(grabber);
    grabber = nullptr;
    if (ctx && lib.uninit)
        lib.uninit(ctx);
    ctx = nullptr;
    pelorix_unload(&lib);
}

int CDesktopGrab::encode(CVideoEncoder *enc, const uint8_t *pixels, int width, int height, int stride)
{
    if (!m_pFrame)
        return 0;
    m_pFrame->data[0] = (uint8_t *)pixels;
    m_pFrame->linesize[0] = stride;
    m_pFrame->width = width;
    m_pFrame->height = height;
    m_pFrame->format = AV_PIX_FMT_BGRA;
    return enc->encode(m_pFrame);
}
