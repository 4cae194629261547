#pragma once
// Video device capture: one shared object per device index (0..7) over
// V4L2. The device's format is chosen among what it offers (Motion JPEG or
// an uncompressed format of the table below), then its frames are passed
// through (Motion JPEG asked of a Motion-JPEG device), decoded and
// re-encoded (Motion JPEG to another codec) or encoded (uncompressed).
//
// Lock order: the class mutex (instance table), then an object's mutex.

#include "streaming/media/capture_pacing.h"
#include "streaming/media/capture_table.h"
#include "streaming/media/video_codec.h"

#include <cstdint>
#include <mutex>
#include <thread>

struct V4L_DEVICE;
struct V4L_FORMAT;
struct V4L_STREAM;

// The device layer the capture reads through: the platform's V4L2
// functions (v4l2dev.h), or a stand-in installed by a test.
struct VIDEO_DEVICE_OPS {
    int (*list)(V4L_DEVICE *out, int max);
    int (*formats)(const char *path, V4L_FORMAT *out, int max);
    V4L_STREAM *(*open)(const char *path, uint32_t fourcc, int width, int height, int rate_n, double *actual_fps);
    int (*read)(V4L_STREAM *s, const uint8_t **data, int timeout_ms);
    void (*close)(V4L_STREAM *s);
};
// Installs ops (null: the platform's again); before any capture is made.
void video_capture_set_device_ops(const VIDEO_DEVICE_OPS *ops);

// Reads that fail one after another before the device counts as gone (it
// was unplugged, its driver went away): the object is then lost like a
// screen whose display went away.
constexpr int VIDEO_MAX_READ_ERRORS = 5;

enum DEVICE_FORMAT {
    DEVICE_FORMAT_NONE = 0,
    DEVICE_FORMAT_YUY2 = 1,
    DEVICE_FORMAT_I420 = 2,
    DEVICE_FORMAT_YVYU = 3,
    DEVICE_FORMAT_UYVY = 4,
    DEVICE_FORMAT_NV12 = 5,
    DEVICE_FORMAT_NV21 = 6,
    DEVICE_FORMAT_RGB24 = 7,
    DEVICE_FORMAT_RGB32 = 8,
    DEVICE_FORMAT_ARGB32 = 9,
    DEVICE_FORMAT_BGRA = 10,
    DEVICE_FORMAT_IYUV = 11,
    DEVICE_FORMAT_BGR24 = 12,
    DEVICE_FORMAT_RGBA = 13,
    DEVICE_FORMAT_YUV422P = 14,
    DEVICE_FORMAT_MJPEG = 15,
};

// FFmpeg pixel format of a device format; -1 for Motion JPEG and unknown codes.
int device_format_to_pixfmt(int format);
// Device format of a V4L2 pixel format among the uncompressed formats the
// capture takes (0 when not among them); Motion JPEG gives DEVICE_FORMAT_MJPEG.
int video_fourcc_format(uint32_t fourcc);
// The device type to use for a request, in three passes: Motion JPEG (only
// when JPEG is asked for), then the uncompressed table, then Motion JPEG;
// in each pass the exact size wins, else the largest area (the first of
// equal ones). -1 when the device offers nothing usable.
int video_choose_format(const V4L_FORMAT *types, int n, int codec, int width, int height);
// The rate to ask of a type for a requested rate: the request clamped to
// the type's range. 0 when nothing is to change (no request, or the
// type already runs at that whole rate); else the numerator over 1001.
int video_rate_request(double framerate, double fps_min, double fps_max, double fps_current);

class CVideoCapture : public CPacedCapture {
public:
    CVideoCapture();
    virtual ~CVideoCapture();
    CVideoCapture(const CVideoCapture &) = delete;
    CVideoCapture &operator=(const CVideoCapture &) = delete;

    // Null above 7; otherwise the shared object of the device with one more reference.
    static CVideoCapture *getInstance(int index);

    virtual void freeInstance(int index);
    virtual bool initCapture(int codec, int width, int height, double framerate, int bitrate, int gop = 0,
                             int profile = 0);
    virtual bool startCapture();
    virtual int getWidth();
    virtual int getHeight();
    virtual void getAuxSDPLine(char *buf, int size, int payload_type);
    virtual int setOutputCodec(int codec);
    virtual int getDeviceCodec(int format);
    virtual void encodeFrame(AVFrame *frame);
    virtual void addCallback(media_data_cb cb, void *user);
    virtual void delCallback(media_data_cb cb, void *user);
    int capture() override;
    virtual void stopCapture();

    int getRefCount();
    int isDecoding() const { return m_bDecoding; }
    int isEncoding() const { return m_bEncoding; }

    int m_nRefCnt = 0;           // under the class mutex

protected:
    int m_nIndex = 0;
    int m_nWidth = 640;
    int m_nHeight = 480;
    int m_nBitrate = 0;
    int m_nFormat = 0;             // DEVICE_FORMAT
    int m_bDecoding = 0;
    int m_bEncoding = 0;
    CVideoDecoder m_decoder;
    CVideoEncoder m_encoder;
    std::mutex m_mutex;
    int m_bInited = 0;
};

class CWVideoCapture : public CVideoCapture {
public:
    explicit CWVideoCapture(int index);
    ~CWVideoCapture() override;

    bool initCapture(int codec, int width, int height, double framerate, int bitrate, int gop = 0,
                     int profile = 0) override;
    bool startCapture() override;
    int capture() override;
    void stopCapture() override;
    // The device failed its reads for good: said once, and the object
    // leaves its slot so that the next session opens the device again.
    void sourceLost() override;

    // Index of the device whose name equals `name` (case-insensitive) among
    // the first 8; 0 when none does.
    static int getDeviceIndex(const char *name);
    // Capture devices, at most 8.
    static int getDeviceNums();

private:
    void stopLocked();

    std::thread m_thread;
    V4L_STREAM *m_pStream = nullptr;
    int m_nReadErrors = 0;          // failed reads in a row (capture thread)
};
