#pragma once
// What the screen and the window capture share: the capture library (or,
// without it, the pacing thread and its plain grabs), handing one picture
// to the encoder, and keeping the display awake while plain grabs run.

#include "streaming/media/capture_pacing.h"
#include "streaming/media/video_codec.h"

#include "platform/pelorix_lib.h"

#include <thread>

struct AVFrame;
struct XS_GRABBER;

class CDesktopGrab {
public:
    CDesktopGrab();
    ~CDesktopGrab();
    CDesktopGrab(const CDesktopGrab &) = delete;
    CDesktopGrab &operator=(const CDesktopGrab &) = delete;

    // Made once per object; when the library is there its context is used,
    // else `grabber` (the caller makes it).
    PELORIX_LIB lib = {};
    void *ctx = nullptr;
    XS_GRABBER *grabber = nullptr;

    // Starts the library's capture or obj's pacing thread, once. A start
    // that fails clears obj's running flag, so a later start tries again.
    bool start(CPacedCapture *obj);
    // Stops and frees everything, the library included (a later init of
    // the same object then uses plain grabs).
    void stop(CPacedCapture *obj);
    // Encodes one 32-bit BGRA picture, top row first.
    int encode(CVideoEncoder *enc, const uint8_t *pixels, int width, int height, int stride);

private:
    std::thread m_thread;
    AVFrame *m_pFrame = nullptr;
    int m_bKeepAwake = 0;
};
