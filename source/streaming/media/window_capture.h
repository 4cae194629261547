#pragma once
// Window capture: one shared object per requested title; the first window
// (top of the stacking order first) whose title begins with the requested
// text, case-insensitively, is captured at the output size fixed by the
// first session, however the window is resized, one picture per frame
// interval of the encoder's rate. A minimised window gives no frames; a
// closed one gives none and is not an error. When the X server goes away
// the object is lost, as a screen capture is: it leaves the title map and
// its sessions end.
//
// Lock order: the class mutex (title map), then an object's mutex.

#include "streaming/media/capture_enum.h"
#include "streaming/media/capture_pacing.h"
#include "streaming/media/desktop_grab.h"
#include "streaming/media/video_codec.h"

#include <mutex>

class CWindowCapture : public CPacedCapture {
public:
    CWindowCapture();
    virtual ~CWindowCapture();
    CWindowCapture(const CWindowCapture &) = delete;
    CWindowCapture &operator=(const CWindowCapture &) = delete;

    // The shared object of the title (compared with case), never null.
    static CWindowCapture *getInstance(const char *title);

    virtual void freeInstance(const char *title);
    virtual bool initCapture(int codec, int width, int height, double framerate, int bitrate, int gop = 0,
                             int profile = 0);
    virtual bool startCapture();
    virtual void addCallback(media_data_cb cb, void *user);
    virtual void delCallback(media_data_cb cb, void *user);
    virtual int getWidth();
    virtual int getHeight();
    virtual void getAuxSDPLine(char *buf, int size, int payload_type);
    // After startCapture: whether the first picture of the stream is out
    // (kept for the first subscriber until one comes); when not, hook is
    // called once when it is (CVideoEncoder::firstPictureOut).
    bool firstPictureOut(void (*hook)()) { return m_encoder.firstPictureOut(hook); }
    int capture() override;
    virtual void stopCapture();

    int getRefCount();
    unsigned long getWindow() const { return m_nWindow; }

    int m_nRefCnt = 0;           // under the class mutex

protected:
    char m_szTitle[256] = {};
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nBitrate = 0;
    CVideoEncoder m_encoder;
    std::mutex m_mutex;
    int m_bInited = 0;
    unsigned long m_nWindow = 0;
};

class CWWindowCapture : public CWindowCapture {
public:
    CWWindowCapture();
    ~CWWindowCapture() override;

    bool initCapture(int codec, int width, int height, double framerate, int bitrate, int gop = 0,
                     int profile = 0) override;
    bool startCapture() override;
    int capture() override;
    void stopCapture() override;
    void sourceLost() override;

    bool usesLibrary() const { return m_grab.ctx != nullptr; }
    int encodePicture(const uint8_t *pixels, int width, int height, int stride);

private:
    CDesktopGrab m_grab{this, &m_encoder};
};

int window_frame_cb(void *ctx, int width, int height, int stride, const uint8_t *pixels, void *user);
