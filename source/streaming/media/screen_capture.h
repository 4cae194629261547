#pragma once
// Screen capture: one shared object per monitor (index 0..7, primary first)
// that grabs the monitor, pointer included, and feeds its video encoder one
// picture per frame interval of the encoder's rate. Pictures come from the
// capture library (X11 shared memory, damage reports) when it loads and the
// display offers MIT-SHM; otherwise from plain XGetImage grabs paced by the
// pacing thread. When the X server goes away the object is lost: it says so
// once, leaves the instance table (the next session opens the display
// again) and its sessions end.
//
// Lock order: the class mutex (instance table), then an object's mutex.

#include "streaming/media/capture_pacing.h"
#include "streaming/media/capture_table.h"
#include "streaming/media/desktop_grab.h"
#include "streaming/media/video_codec.h"

#include "platform/cursor_blend.h"

#include <mutex>

class CScreenCapture : public CPacedCapture {
public:
    CScreenCapture();
    virtual ~CScreenCapture();
    CScreenCapture(const CScreenCapture &) = delete;
    CScreenCapture &operator=(const CScreenCapture &) = delete;

    // Null for an index outside 0..7; otherwise the shared object of the
    // monitor, made on first use, with one more reference.
    static CScreenCapture *getInstance(int index);

    virtual void freeInstance(int index);
    // Ends every monitor's capture for a new encoding: the sessions holding
    // one end (their players connect again), the next session makes a new
    // object. The number of captures ended.
    static int renewAll();
    // 0 for width/height: the monitor's own size. The first successful
    // call fixes the encoding for the object's life; later ones change nothing.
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

    int m_nRefCnt = 0;           // under the class mutex

protected:
    int m_nIndex = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nBitrate = 0;
    CVideoEncoder m_encoder;
    std::mutex m_mutex;
    int m_bInited = 0;
};

class CWScreenCapture : public CScreenCapture {
public:
    explicit CWScreenCapture(int index);
    ~CWScreenCapture() override;

    bool initCapture(int codec, int width, int height, double framerate, int bitrate, int gop = 0,
                     int profile = 0) override;
    bool startCapture() override;
    int capture() override;
    void stopCapture() override;
    void sourceLost() override;

    // True when pictures come from the capture library.
    bool usesLibrary() const { return m_grab.ctx != nullptr; }
    // Called from the library's thread only.
    int encodePicture(const uint8_t *pixels, int width, int height, int stride);

private:
    CDesktopGrab m_grab{this, &m_encoder};
    DESK_RECT m_area = {};
    int m_bGrabLogged = 0;
};

// The wgc_frame_cb handed to the capture library.
int screen_frame_cb(void *ctx, int width, int height, int stride, const uint8_t *pixels, void *user);
