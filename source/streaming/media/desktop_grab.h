#pragma once
// What the screen and the window capture share: the capture library (or,
// without it, the pacing thread and its plain grabs), handing pictures to
// the owner's encoder at the owner's frame rate, and keeping the display
// awake while plain grabs run.
//
// Both paths run like a camera: one picture per frame interval whatever
// the screen does. A picture that may have changed is grabbed and
// converted; an unchanged one is not grabbed again, and the encoder gets
// its last converted picture once more. Every picture carries its capture
// instant (MEDIA_CAPTURE_INSTANT) for the RTP timestamps. When the display
// goes away the owner is marked lost and its sourceLost runs, once.
//
// Grab and conversion run on the capture's thread, the encoding on an
// encode thread of its own, so a big picture's two halves overlap and the
// frame rate is bounded by the slower one, not by their sum. One picture
// is encoded while at most one waits; a newer picture takes the waiting
// one's place (a change is never dropped for a stale picture), and a
// repeat that finds one waiting is left out. The second conversion slot is
// only used (and only allocated) when a picture comes while the previous
// one is still being encoded.

#include "streaming/media/capture_pacing.h"
#include "streaming/media/video_codec.h"

#include "platform/pelorix_lib.h"

#include <condition_variable>
#include <mutex>
#include <thread>

struct AVFrame;
struct XS_GRABBER;
struct XS_PICTURE;

class CDesktopGrab {
public:
    CDesktopGrab(CPacedCapture *owner, CVideoEncoder *enc);
    ~CDesktopGrab();
    CDesktopGrab(const CDesktopGrab &) = delete;
    CDesktopGrab &operator=(const CDesktopGrab &) = delete;

    // Made once per object; when the library is there its context is used,
    // else `grabber` (the caller makes it).
    PELORIX_LIB lib = {};
    void *ctx = nullptr;
    XS_GRABBER *grabber = nullptr;

    // Gives a fresh library context the frame callback (user: the owner),
    // the event callback and the owner's frame rate.
    void hook(wgc_frame_cb cb);
    // Starts the encode thread and the library's capture or the owner's
    // pacing thread, once. A start that fails clears the running flag, so a
    // later start tries again.
    bool start();
    // Stops and frees everything, the library included (a later init of
    // the same object then uses plain grabs).
    void stop();
    // Encodes one 32-bit BGRA picture, top row first, from the library's
    // thread (stamped with the library's frame tick).
    int encode(const uint8_t *pixels, int width, int height, int stride);
    // The library's events: a repeated picture, or the display lost.
    void onEvent(int event);
    // One picture of the plain path, on the pacing thread: the area (or
    // `window`) grabbed by grab(XS_PICTURE *) -> 1/0/-1 as the xs_grab_*
    // calls, when it may have changed; the last picture again when not.
    // Nonzero when a picture went to the encoder.
    template <typename Grab>
    int plainFrame(unsigned long window, Grab grab);

private:
    enum { NOTHING = -1, REPEAT = 2 };   // besides the slots 0 and 1

    int plainFrameWith(unsigned long window, int (*grab)(void *, XS_PICTURE *), void *arg);
    int encodeAt(const uint8_t *pixels, int width, int height, int stride, int64_t instant_us);
    int repeatAt(int64_t instant_us);
    int64_t libraryInstant();
    void lose();
    void encodeLoop();
    void stopEncoding();

    CPacedCapture *m_pOwner;
    CVideoEncoder *m_pEncoder;
    std::thread m_thread;
    AVFrame *m_pFrame = nullptr;
    int m_nAwakeHold = 0;
    bool m_bHavePicture = false;   // plain path: the encoder holds the current picture

    // The hand-over to the encode thread; the capture's thread is the only
    // one that converts, so it alone picks slots.
    std::thread m_encodeThread;
    std::mutex m_pipeMutex;
    std::condition_variable m_pipeCv;
    int m_nWaiting = NOTHING;        // under m_pipeMutex: a slot, REPEAT or NOTHING
    int64_t m_nWaitingInstant = 0;   // under m_pipeMutex
    int m_nReading = NOTHING;        // under m_pipeMutex: the slot being encoded (a repeat reads the last one)
    int m_nEncodedSlot = NOTHING;    // under m_pipeMutex: the slot encoded last
    bool m_bEncodeStop = false;      // under m_pipeMutex
    int m_nLastPosted = 1;           // capture thread only: the slot handed over last
};

template <typename Grab>
int CDesktopGrab::plainFrame(unsigned long window, Grab grab)
{
    return plainFrameWith(window, [](void *g, XS_PICTURE *out) { return (*(Grab *)g)(out); }, &grab);
}

// The library's event callback; user is the CDesktopGrab.
void desktop_event_cb(void *ctx, int event, void *user);
