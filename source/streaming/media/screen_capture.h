#pragma once
// Screen capture: one shared object per monitor (index 0..7, primary first)
// that grabs the monitor, pointer included, and feeds its video encoder.
// Pictures come from the capture library (X11 shared memory, driven by
// damage reports) when it loads and the display offers MIT-SHM; otherwise
// from plain XGetImage grabs at the configured frame rate.
//
// Lock order: the class mutex (instance table), then an object's mutex.

#include "capture_pacing.h"
#include "video_codec.h"

#include "platform/cursor_blend.h"
#include "platform/pelorix_lib.h"

#include <mutex>
#include <thread>

struct AVFrame;
struct XS_GRABBER;

constexpr int MAX_CAPTURE_INSTANCES = 8;

class CScreenCapture : public CPacedCapture {
public:
    CScreenCapture();
    virtual ~CScreenCapture();
    CScreenCapture(const CScreenCapture &) = delete;
    CScreenCapture &operator=(const CScreenCapture &) = delete;

    // Null for an index above 7; otherwise the shared object of the
    // monitor, made on first use, with one more reference.
    static CScreenCapture *getInstance(int index);

    virtual void freeInstance(int index);
    // 0 for width/height: the monitor's own size. The first successful
    // call fixes the encoding for the object's life; later ones change nothing.
    virtual bool initCapture(int codec, int width, int height, double framerate, int bitrate);
    virtual bool startCapture();
    virtual void addCallback(media_data_cb cb, void *user);
    virtual void delCallback(media_data_cb cb, void *user);
    virtual int getWidth();
    virtual int getHeight();
    virtual void getAuxSDPLine(char *buf, int size, int payload_type);
    int capture() override;
    virtual void stopCapture();

    int getRefCount();

protected:
    int m_nIndex = 0;
    int m_nRefCnt = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nSrcPixFmt;            // always BGRA
    int m_nBitrate = 0;
    CVideoEncoder m_encoder;
    std::mutex m_mutex;
    int m_bInited = 0;
};

class CWScreenCapture : public CScreenCapture {
public:
    CWScreenCapture();
    ~CWScreenCapture() override;

    bool initCapture(int codec, int width, int height, double framerate, int bitrate) override;
    bool startCapture() override;
    int capture() override;
    void stopCapture() override;

    // True when pictures come from the capture library.
    bool usesLibrary() const { return m_pCtx != nullptr; }

    // Wraps one BGRA picture (top row first) and encodes it; called from
    // the library's thread or the pacing thread only.
    int encodePicture(const uint8_t *pixels, int width, int height, int stride);

private:
    void stopLocked();

    friend CScreenCapture *CScreenCapture::getInstance(int index);

    std::thread m_thread;
    DESK_RECT m_area = {};
    XS_GRABBER *m_pGrabber = nullptr;
    AVFrame *m_pFrame = nullptr;
    int m_bKeepAwake = 0;
    int m_bGrabLogged = 0;
    PELORIX_LIB m_lib = {};
    void *m_pCtx = nullptr;
};

// The wgc_frame_cb handed to the capture library.
int screen_frame_cb(void *ctx, int width, int height, int stride, const uint8_t *pixels, void *user);
