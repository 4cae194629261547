/*
 * Turns a numbered V4L2 device into an encoded stream shared by its sessions. getInstance hands
 * out a CWVideoCapture from the table; initCapture then picks a device format, opens the stream
 * and sets up the codecs its route needs, and startCapture runs the thread that drives capture().
 * Each buffer read there takes one of three routes, set by m_bDecoding and m_bEncoding: straight
 * to the subscribers, through decoder and encoder, or wrapped as a frame and encoded. Device
 * access goes through dev(). The object's mutex guards set-up and stop, while capture() runs
 * without it.
 */
#include "streaming/media/video_capture.h"

#include "foundation/fixed_text.h"
#include "foundation/log.h"
#include "platform/v4l2dev.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

#include <strings.h>

#include <atomic>
#include <system_error>
#include <vector>

namespace {

constexpr int kMaxTypes = 256;
// Also bounds how long a stop waits for a read in progress, since stopLocked joins the capture
// thread.
constexpr int kReadTimeoutMs = 1000;

CAPTURE_TABLE<CVideoCapture> g_video_table;

const VIDEO_DEVICE_OPS k_platform_ops = {v4l_list, v4l_formats, v4l_open, v4l_read, v4l_close};
// A stream has to be read and closed by the layer that opened it, so the pointer must not change
// while one is open.
std::atomic<const VIDEO_DEVICE_OPS *> g_ops{&k_platform_ops};

const VIDEO_DEVICE_OPS &dev() { return *g_ops.load(); }

// The uncompressed V4L2 formats the capture takes, in order of preference
// when sizes tie, each with its device format. The memory order of the
// bytes decides the entry (V4L2's BGR24 is B,G,R in memory).
const struct {
    uint32_t fourcc;
    int format;
} video_subtype_table[] = {
    {V4L_FMT_YUV420, DEVICE_FORMAT_I420},
    {V4L_FMT_YUYV, DEVICE_FORMAT_YUY2},
    {V4L_FMT_YVYU, DEVICE_FORMAT_YVYU},
    {V4L_FMT_UYVY, DEVICE_FORMAT_UYVY},
    {V4L_FMT_NV12, DEVICE_FORMAT_NV12},
    {V4L_FMT_NV21, DEVICE_FORMAT_NV21},
    {V4L_FMT_RGB24, DEVICE_FORMAT_RGB24},
    {V4L_FMT_BGR24, DEVICE_FORMAT_BGR24},
    {V4L_FMT_XBGR32, DEVICE_FORMAT_RGB32},
    {V4L_FMT_BGR32, DEVICE_FORMAT_RGB32},
    {V4L_FMT_ABGR32, DEVICE_FORMAT_BGRA},
    {V4L_FMT_ARGB32, DEVICE_FORMAT_ARGB32},
    {V4L_FMT_RGBA32, DEVICE_FORMAT_RGBA},
    {V4L_FMT_YUV422P, DEVICE_FORMAT_YUV422P},
    {0, 0},
};

// Indexed by DEVICE_FORMAT, so the order must follow the enum. Motion JPEG, 15, lies just past the
// last entry and fails the range check in device_format_to_pixfmt.
const int pixfmt_table[] = {
    -1,                       // none
    AV_PIX_FMT_YUYV422,       // YUY2
    AV_PIX_FMT_YUV420P,       // I420
    AV_PIX_FMT_YVYU422,       // YVYU
    AV_PIX_FMT_UYVY422,       // UYVY
    AV_PIX_FMT_NV12,          // NV12
    AV_PIX_FMT_NV21,          // NV21
    AV_PIX_FMT_RGB24,         // RGB24
    AV_PIX_FMT_BGRA,          // RGB32
    AV_PIX_FMT_ARGB,          // ARGB32
    AV_PIX_FMT_BGRA,          // BGRA
    AV_PIX_FMT_YUV420P,       // IYUV
    AV_PIX_FMT_BGR24,         // BGR24
    AV_PIX_FMT_RGBA,          // RGBA
    AV_PIX_FMT_YUV422P,       // YUV422P
};

bool is_mjpeg(uint32_t fourcc)
{
    return fourcc == V4L_FMT_MJPEG || fourcc == V4L_FMT_JPEG;
}

// One pass of the format choice over the types that `accept` takes.
template <typename Accept>
int choose_pass(const V4L_FORMAT *types, int n, int width, int height, Accept accept)
{
    int best = -1;
    long best_area = 0;
    for (int i = 0; i < n; i++) {
        if (!accept(types[i].fourcc))
            continue;
        if (types[i].width == width && types[i].height == height)
            return i;
        long area = (long)types[i].width * types[i].height;
        // The strict comparison keeps the first of equal areas, and best < 0 lets the first
        // accepted type in whatever its size. Asked for 1280x720 among 640x480 and 1920x1080, the
        // pass returns 1920x1080.
        if (best < 0 || area > best_area) {
            best = i;
            best_area = area;
        }
    }
    return best;
}

// Runs inside decodeData, on the thread that called it, so a decoded picture is encoded before
// capture() returns.
int decoded_frame(AVFrame *frame, void *user)
{
    ((CVideoCapture *)user)->encodeFrame(frame);
    return 1;
}

// Capture devices; the full count.
int devices(std::vector<V4L_DEVICE> &list)
{
    list.resize(64);
    int n = dev().list(list.data(), 64);
    if (n > 64)
        n = 64;
    list.resize(n);
    return n;
}

} // namespace

void video_capture_set_device_ops(const VIDEO_DEVICE_OPS *ops)
{
    g_ops = ops ? ops : &k_platform_ops;
}

int device_format_to_pixfmt(int format)
{
    if (format <= 0 || format >= (int)(sizeof(pixfmt_table) / sizeof(pixfmt_table[0])))
        return -1;
    return pixfmt_table[format];
}

int video_fourcc_format(uint32_t fourcc)
{
    if (is_mjpeg(fourcc))
        return DEVICE_FORMAT_MJPEG;
    // The closing entry's format of 0 ends the loop, so a new entry must go before it and have a
    // nonzero format.
    for (int i = 0; video_subtype_table[i].format; i++)
        if (video_subtype_table[i].fourcc == fourcc)
            return video_subtype_table[i].format;
    return 0;
}

int video_choose_format(const V4L_FORMAT *types, int n, int codec, int width, int height)
{
    auto raw = [](uint32_t f) { return !is_mjpeg(f) && video_fourcc_format(f) != 0; };
    int i = -1;
    if (codec == VIDEO_CODEC_JPEG)
        i = choose_pass(types, n, width, height, is_mjpeg);
    // A pass that finds anything ends the search; sizes are not compared between passes. For H.264
    // at 1280x720, a device with YUYV at 640x480 and Motion JPEG at 1280x720 gives the YUYV type.
    if (i < 0)
        i = choose_pass(types, n, width, height, raw);
    if (i < 0)
        i = choose_pass(types, n, width, height, is_mjpeg);
    return i;
}

int video_rate_request(double framerate, double fps_min, double fps_max, double fps_current)
{
    if (framerate <= 0)
        return 0;
    double r = framerate;
    if (fps_min > 0 && r < fps_min)
        r = fps_min;
    else if (fps_max > 0 && r > fps_max)
        r = fps_max;
    // The current rate is cut to a whole number first: 30 asked of a type at 30.5 changes nothing,
    // while a fractional request never matches and is sent on.
    if (r == (double)(int)fps_current)
        return 0;
    // Whole rates multiply exactly, 25 giving 25025; fractional ones are rounded up, 29.97 giving
    // 29999.97 and so 30000, the NTSC 30000/1001. The encoder builds its time base the same way.
    double n = r * 1001;
    return r == (int)r ? (int)n : 1 + (int)n;
}

CVideoCapture::CVideoCapture() = default;
CVideoCapture::~CVideoCapture() = default;

CVideoCapture *CVideoCapture::getInstance(int index)
{
    return capture_table_take(g_video_table, index,
                              [index]() -> std::unique_ptr<CVideoCapture> { return std::make_unique<CWVideoCapture>(index); });
}

void CVideoCapture::freeInstance(int index)
{
    capture_table_drop(g_video_table, index, this);
}

int CVideoCapture::getRefCount()
{
    return capture_table_refs(g_video_table, this);
}

// The base versions of these calls are inert; the table is filled with CWVideoCapture objects,
// which override them.
bool CVideoCapture::initCapture(int, int, int, double, int, int, int) { return false; }
bool CVideoCapture::startCapture() { return false; }
int CVideoCapture::getWidth() { return m_nWidth; }
int CVideoCapture::getHeight() { return m_nHeight; }
void CVideoCapture::getAuxSDPLine(char *buf, int size, int payload_type)
{
    m_encoder.getAuxSDPLine(buf, size, payload_type);
}
void CVideoCapture::addCallback(media_data_cb cb, void *user) { m_encoder.addCallback(cb, user); }
void CVideoCapture::delCallback(media_data_cb cb, void *user) { m_encoder.delCallback(cb, user); }
int CVideoCapture::capture() { return 0; }
void CVideoCapture::stopCapture() {}

int CVideoCapture::setOutputCodec(int codec)
{
    if (m_nFormat == DEVICE_FORMAT_MJPEG) {
        // Motion JPEG to JPEG clears both flags, which is pass-through; another codec sets both.
        // It reads m_nFormat, so the format must be known before this call.
        m_bDecoding = m_bEncoding = (codec != VIDEO_CODEC_JPEG);
    } else {
        m_bEncoding = 1;
        m_bDecoding = 0;
    }
    return 1;
}

int CVideoCapture::getDeviceCodec(int format)
{
    return format == DEVICE_FORMAT_MJPEG ? (int)VIDEO_CODEC_JPEG : 0;
}

void CVideoCapture::encodeFrame(AVFrame *frame)
{
    if (m_bEncoding)
        m_encoder.encode(frame);
}

CWVideoCapture::CWVideoCapture(int index)
{
    m_nIndex = index;
}

CWVideoCapture::~CWVideoCapture()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    stopLocked();
    // Draining the decoder can still deliver pictures to encodeFrame. It must happen here:
    // m_encoder is declared after m_decoder and so is destroyed first, and a drain left to the
    // decoder's own destructor would reach a dead encoder.
    m_decoder.uninit();
}

int CWVideoCapture::getDeviceIndex(const char *name)
{
    std::vector<V4L_DEVICE> list;
    int n = devices(list);
    for (int i = 0; i < n && i < 8; i++)
        if (strcasecmp(list[i].name, name) == 0)
            return i;
    return 0;
}

int CWVideoCapture::getDeviceNums()
{
    std::vector<V4L_DEVICE> list;
    int n = devices(list);
    return n > 8 ? 8 : n;
}

// The first success fixes format, size and codec; until a stop, later calls return true and ignore
// their arguments. The device is opened before the codecs because its real frame rate goes into
// the encoder's parameters, so a codec failure has to close it again.
bool CWVideoCapture::initCapture(int codec, int width, int height, double framerate, int bitrate, int gop,
                                   int profile)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bInited)
        return true;
    std::vector<V4L_DEVICE> list;
    if (m_nIndex >= devices(list))
        return false;
    const char *path = list[m_nIndex].path;
    std::vector<V4L_FORMAT> types(kMaxTypes);
    int n = dev().formats(path, types.data(), kMaxTypes);
    int i = n > 0 ? video_choose_format(types.data(), n, codec, width, height) : -1;
    if (i < 0)
        return false;
    const V4L_FORMAT &t = types[i];
    int rate_n = video_rate_request(framerate, t.fps_min, t.fps_max, t.fps);
    double actual = 0;
    m_pStream = dev().open(path, t.fourcc, t.width, t.height, rate_n, &actual);
    if (!m_pStream)
        return false;
    m_nFormat = video_fourcc_format(t.fourcc);
    m_nWidth = t.width;
    m_nHeight = t.height;
    // The rate the device reports wins, then the type's own, then 15, so the encoder is given a
    // positive rate.
    m_fFramerate = actual > 0 ? actual : (t.fps > 0 ? t.fps : 15.0);
    setOutputCodec(codec);

    bool ok = true;
    // Stopping leaves the decoder open, and its init refuses an open decoder, so one from an
    // earlier run is kept.
    if (m_bDecoding && !m_decoder.isOpened()) {
        ok = m_decoder.init(AV_CODEC_ID_MJPEG, nullptr, 0);
        m_decoder.setCallback(decoded_frame, this);
    }
    if (ok && m_bEncoding) {
        VIDEO_ENC_PARAMS p = {};
        p.src_width = m_nWidth;
        p.src_height = m_nHeight;
        // This is -1 for Motion JPEG; the encoder converts by the format each decoded frame
        // carries.
        p.src_pixfmt = device_format_to_pixfmt(m_nFormat);
        p.bottom_up = 0;
        p.codec = codec;
        p.dst_width = width ? width : m_nWidth;
        p.dst_height = height ? height : m_nHeight;
        p.framerate = m_fFramerate;
        p.bitrate = bitrate;
        p.gop = gop;
        p.profile = profile;
        ok = m_encoder.init(&p);
    }
    if (!ok) {
        dev().close(m_pStream);
        m_pStream = nullptr;
        return false;
    }
    m_nBitrate = bitrate;
    m_bInited = 1;
    return true;
}

bool CWVideoCapture::startCapture()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bRunning.load())
        return true;
    // Set before the thread exists, so the thread cannot find it still clear; a failed creation
    // resets it, letting a later call try again.
    m_bRunning = 1;
    try {
        m_thread = std::thread(capture_pacing_thread, this);
    } catch (const std::system_error &e) {
        log_fn(LOG_LVL_ERROR, FIXED_CREATE_THREAD_FAILED, 0u, (unsigned)e.code().value());
        m_bRunning = 0;
        return false;
    }
    return true;
}

// Must not take m_mutex: stopLocked joins this thread while its caller holds that mutex, and both
// would wait for ever.
int CWVideoCapture::capture()
{
    if (!m_bInited)
        return 0;
    const uint8_t *data = nullptr;
    int len = dev().read(m_pStream, &data, kReadTimeoutMs);
    if (len < 0) {
        // A device that was unplugged fails every read at once; the pacing
        // thread would retry it for ever with its sessions left waiting.
        if (++m_nReadErrors >= VIDEO_MAX_READ_ERRORS && markLost())
            sourceLost();
        return 0;
    }
    // An empty read clears the count too: four failures, one empty read and four more failures do
    // not make the device lost.
    m_nReadErrors = 0;
    if (len == 0)
        return 0;
    if (m_bDecoding)
        return m_decoder.decodeData(data, len, 0);
    // Pass-through uses the encoder, never initialised on this route, just for its subscriber
    // list: procData delivers the JPEG bytes as they came.
    if (!m_bEncoding) {
        m_encoder.procData((uint8_t *)data, len);
        return 1;
    }
    if (!m_encoder.isOpened())
        return 0;
    int pixfmt = device_format_to_pixfmt(m_nFormat);
    // Size with rows packed to alignment 1, as in the fill below: 640x480 YUY2 needs 614400 bytes.
    // With fewer, the plane pointers would run past the data.
    int need = av_image_get_buffer_size((AVPixelFormat)pixfmt, m_nWidth, m_nHeight, 1);
    if (need <= 0 || len < need)
        return 0;   // a short (damaged) frame
    // Made once and reused; the encoder owns it and frees it in its destructor.
    AVFrame *f = m_encoder.m_pInputFrame;
    if (!f && !(f = m_encoder.m_pInputFrame = av_frame_alloc()))
        return 0;
    f->width = m_nWidth;
    f->height = m_nHeight;
    f->format = pixfmt;
    // Copies no pixels: the planes point into the device's buffer, so the frame is good just for
    // the encode call that follows.
    av_image_fill_arrays(f->data, f->linesize, data, (AVPixelFormat)pixfmt, m_nWidth, m_nHeight, 1);
    return m_encoder.encode(f);
}

void CWVideoCapture::sourceLost()
{
    log_fn(LOG_LVL_ERROR, "video device %d fails its reads: it is gone\r\n", m_nIndex);
    capture_table_retire(g_video_table, m_nIndex, static_cast<CVideoCapture *>(this));
}

void CWVideoCapture::stopCapture()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    stopLocked();
}

// The caller holds m_mutex. The order matters: clear the flag, join the thread, then close, so
// that no read is using the stream when it goes. Clearing m_bInited last lets initCapture open the
// device anew.
void CWVideoCapture::stopLocked()
{
    m_bRunning = 0;
    if (m_thread.joinable())
        m_thread.join();
    dev().close(m_pStream);
    m_pStream = nullptr;
    m_bInited = 0;
}
