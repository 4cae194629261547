#include "streaming/media/desktop_grab.h"

#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "foundation/net_util.h"
#include "platform/xscreen.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <system_error>

CDesktopGrab::CDesktopGrab(CPacedCapture *owner, CVideoEncoder *enc) : m_pOwner(owner), m_pEncoder(enc)
{
    pelorix_load(&lib);
    m_pFrame = av_frame_alloc();
}

CDesktopGrab::~CDesktopGrab()
{
    av_frame_free(&m_pFrame);
}

void CDesktopGrab::hook(wgc_frame_cb cb)
{
    if (!ctx)
        return;
    if (lib.set_callback)
        lib.set_callback(ctx, cb, m_pOwner);
    if (lib.set_event_callback)
        lib.set_event_callback(ctx, desktop_event_cb, this);
    if (lib.set_frame_rate)
        lib.set_frame_rate(ctx, m_pOwner->m_fFramerate);
}

bool CDesktopGrab::start()
{
    if (m_pOwner->m_bRunning.load())
        return true;
    m_pOwner->m_bRunning = 1;
    if (!m_encodeThread.joinable()) {
        m_bEncodeStop = false;
        try {
            m_encodeThread = std::thread(&CDesktopGrab::encodeLoop, this);
        } catch (const std::system_error &e) {
            log_fn(LOG_LVL_ERROR, FIXED_CREATE_THREAD_FAILED, 0u, (unsigned)e.code().value());
            m_pOwner->m_bRunning = 0;
            return false;
        }
    }
    bool ok;
    if (ctx && lib.start) {
        ok = (lib.start(ctx) & 0xff) != 0;
    } else {
        try {
            m_thread = std::thread(capture_pacing_thread, m_pOwner);
            ok = true;
        } catch (const std::system_error &e) {
            log_fn(LOG_LVL_ERROR, FIXED_CREATE_THREAD_FAILED, 0u, (unsigned)e.code().value());
            ok = false;
        }
        if (ok && !m_nAwakeHold)
            m_nAwakeHold = xs_keep_awake();
    }
    if (!ok) {
        m_pOwner->m_bRunning = 0;
        stopEncoding();
    }
    return ok;
}

void CDesktopGrab::stopEncoding()
{
    {
        std::lock_guard<std::mutex> lock(m_pipeMutex);
        m_bEncodeStop = true;
        m_nWaiting = NOTHING;
    }
    m_pipeCv.notify_all();
    if (m_encodeThread.joinable())
        m_encodeThread.join();
}

void CDesktopGrab::stop()
{
    m_pOwner->m_bRunning = 0;
    if (m_thread.joinable())
        m_thread.join();
    if (m_nAwakeHold) {
        xs_release_awake(m_nAwakeHold);
        m_nAwakeHold = 0;
    }
    xs_grabber_free(grabber);
    grabber = nullptr;
    if (ctx && lib.uninit)
        lib.uninit(ctx);
    ctx = nullptr;
    // No picture comes any more: the encode thread can go.
    stopEncoding();
    pelorix_unload(&lib);
    m_bHavePicture = false;
}

int64_t CDesktopGrab::libraryInstant()
{
    return ctx && lib.frame_instant ? lib.frame_instant(ctx) : (int64_t)sys_monotonic_us();
}

int CDesktopGrab::encode(const uint8_t *pixels, int width, int height, int stride)
{
    return encodeAt(pixels, width, height, stride, libraryInstant());
}

// Converts into a slot the encode thread is not reading: when the last
// picture handed over still waits, its slot, taken back and filled with
// this newer picture; when the encode thread is idle, the slot it read last
// (so a source the encoder keeps up with needs one slot, not two: a
// picture less of memory); otherwise the other one.
int CDesktopGrab::encodeAt(const uint8_t *pixels, int width, int height, int stride, int64_t instant_us)
{
    if (!m_pFrame)
        return 0;
    m_pFrame->data[0] = (uint8_t *)pixels;
    m_pFrame->linesize[0] = stride;
    m_pFrame->width = width;
    m_pFrame->height = height;
    m_pFrame->format = AV_PIX_FMT_BGRA;
    int slot;
    {
        std::lock_guard<std::mutex> lock(m_pipeMutex);
        if (m_nWaiting == 0 || m_nWaiting == 1)
            slot = m_nWaiting;
        else if (m_nReading == NOTHING)
            slot = m_nLastPosted;
        else
            slot = 1 - m_nReading;
        m_nWaiting = NOTHING;
    }
    if (!m_pEncoder->convertSlot(m_pFrame, slot))
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_pipeMutex);
        m_nWaiting = slot;
        m_nWaitingInstant = instant_us;
    }
    m_nLastPosted = slot;
    m_pipeCv.notify_one();
    return 1;
}

// A repeat that finds something waiting is left out; the tick is spent
// all the same.
int CDesktopGrab::repeatAt(int64_t instant_us)
{
    {
        std::lock_guard<std::mutex> lock(m_pipeMutex);
        if (m_nWaiting != NOTHING)
            return 1;
        m_nWaiting = REPEAT;
        m_nWaitingInstant = instant_us;
    }
    m_pipeCv.notify_one();
    return 1;
}

// The only caller of the encoder's encoding while the capture runs; the
// subscribers' callbacks run here.
void CDesktopGrab::encodeLoop()
{
    for (;;) {
        int item;
        int64_t instant;
        {
            std::unique_lock<std::mutex> lock(m_pipeMutex);
            m_pipeCv.wait(lock, [this] { return m_bEncodeStop || m_nWaiting != NOTHING; });
            if (m_bEncodeStop)
                return;
            item = m_nWaiting;
            instant = m_nWaitingInstant;
            m_nWaiting = NOTHING;
            if (item != REPEAT)
                m_nEncodedSlot = item;
            m_nReading = m_nEncodedSlot;
        }
        MEDIA_CAPTURE_INSTANT at(instant);
        if (item == REPEAT)
            m_pEncoder->encodeRepeat();
        else
            m_pEncoder->encodeSlot(item);
        std::lock_guard<std::mutex> lock(m_pipeMutex);
        m_nReading = NOTHING;
    }
}

void CDesktopGrab::onEvent(int event)
{
    if (event == WGC_EVENT_REPEAT)
        repeatAt(libraryInstant());
    else if (event == WGC_EVENT_LOST)
        lose();
}

void CDesktopGrab::lose()
{
    if (m_pOwner->markLost())
        m_pOwner->sourceLost();
}

int CDesktopGrab::plainFrameWith(unsigned long window, int (*grab)(void *, XS_PICTURE *), void *arg)
{
    int64_t instant = (int64_t)sys_monotonic_us();
    int changed = xs_grab_changed(grabber, window);
    if (changed == 0 && m_bHavePicture)
        return repeatAt(instant);
    XS_PICTURE pic;
    int r = changed < 0 ? -1 : grab(arg, &pic);
    if (r < 0) {
        lose();
        return 0;
    }
    m_bHavePicture = r > 0;
    return r > 0 ? encodeAt(pic.data, pic.width, pic.height, pic.stride, instant) : 0;
}

void desktop_event_cb(void *, int event, void *user)
{
    if (user)
        ((CDesktopGrab *)user)->onEvent(event);
}
