#include "platform/v4l2dev.h"


#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

static_assert(V4L_FMT_YUV420 == V4L2_PIX_FMT_YUV420 && V4L_FMT_YUYV == V4L2_PIX_FMT_YUYV &&
              V4L_FMT_YVYU == V4L2_PIX_FMT_YVYU && V4L_FMT_UYVY == V4L2_PIX_FMT_UYVY &&
              V4L_FMT_NV12 == V4L2_PIX_FMT_NV12 && V4L_FMT_NV21 == V4L2_PIX_FMT_NV21 &&
              V4L_FMT_RGB24 == V4L2_PIX_FMT_RGB24 && V4L_FMT_BGR24 == V4L2_PIX_FMT_BGR24 &&
              V4L_FMT_XBGR32 == V4L2_PIX_FMT_XBGR32 && V4L_FMT_BGR32 == V4L2_PIX_FMT_BGR32 &&
              V4L_FMT_ABGR32 == V4L2_PIX_FMT_ABGR32 && V4L_FMT_ARGB32 == V4L2_PIX_FMT_ARGB32 &&
              V4L_FMT_RGBA32 == V4L2_PIX_FMT_RGBA32 && V4L_FMT_YUV422P == V4L2_PIX_FMT_YUV422P &&
              V4L_FMT_MJPEG == V4L2_PIX_FMT_MJPEG && V4L_FMT_JPEG == V4L2_PIX_FMT_JPEG,
              "the pixel format codes follow videodev2.h");

namespace {

constexpr int kBuffers = 4;

struct MAPPED {
    void *start;
    size_t length;
};

int xioctl(int fd, unsigned long req, void *arg)
{
    int r;
    do {
        r = ioctl(fd, req, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

bool is_capture(int fd, char *name, size_t size)
{
    v4l2_capability cap = {};
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) < 0)
        return false;
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
        return false;
    if (name)
        snprintf(name, size, "%s", (const char *)cap.card);
    return true;
}

double rate_of(const v4l2_fract &interval)
{
    return interval.numerator ? (double)interval.denominator / interval.numerator : 0;
}

// The frame-rate range of one format and size.
void frame_rates(int fd, V4L_FORMAT *f)
{
    v4l2_frmivalenum iv = {};
    iv.pixel_format = f->fourcc;
    iv.width = (uint32_t)f->width;
    iv.height = (uint32_t)f->height;
    for (iv.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0; iv.index++) {
        if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            double r = rate_of(iv.discrete);
            if (f->fps_min == 0 || r < f->fps_min) f->fps_min = r;
            if (r > f->fps_max) f->fps_max = r;
        } else {
            f->fps_min = rate_of(iv.stepwise.max);
            f->fps_max = rate_of(iv.stepwise.min);
            break;
        }
    }
    f->fps = f->fps_max;
}

} // namespace

int v4l_list(V4L_DEVICE *out, int max)
{
    std::vector<int> nodes;
    if (DIR *d = opendir("/dev")) {
        while (dirent *e = readdir(d)) {
            int n;
            char rest;
            if (sscanf(e->d_name, "video%d%c", &n, &rest) == 1)
                nodes.push_back(n);
        }
        closedir(d);
    }
    std::sort(nodes.begin(), nodes.end());
    int count = 0;
    for (int n : nodes) {
        char path[64], name[256];
        snprintf(path, sizeof(path), "/dev/video%d", n);
        int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (is_capture(fd, name, sizeof(name))) {
            if (count < max) {
                snprintf(out[count].path, sizeof out[count].path, "%s", path);
                snprintf(out[count].name, sizeof out[count].name, "%s", name);
            }
            count++;
        }
        close(fd);
    }
    return count;
}

int v4l_formats(const char *path, V4L_FORMAT *out, int max)
{
    int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int count = 0;
    v4l2_fmtdesc fd_desc = {};
    fd_desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (fd_desc.index = 0; count < max && xioctl(fd, VIDIOC_ENUM_FMT, &fd_desc) == 0; fd_desc.index++) {
        v4l2_frmsizeenum fs = {};
        fs.pixel_format = fd_desc.pixelformat;
        for (fs.index = 0; count < max && xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &fs) == 0; fs.index++) {
            V4L_FORMAT *f = &out[count];
            *f = {};
            f->fourcc = fd_desc.pixelformat;
            if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                f->width = (int)fs.discrete.width;
                f->height = (int)fs.discrete.height;
            } else {
                // A continuous range: offer its largest size.
                f->width = (int)fs.stepwise.max_width;
                f->height = (int)fs.stepwise.max_height;
            }
            frame_rates(fd, f);
            count++;
            if (fs.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                break;
        }
    }
    close(fd);
    return count;
}

struct V4L_STREAM {
    int fd;
    MAPPED bufs[kBuffers];
    int nbufs;
    int queued_index;   // the buffer handed out by the last read, -1 none
};

V4L_STREAM *v4l_open(const char *path, uint32_t fourcc, int width, int height, int rate_n,
                     double *actual_fps)
{
    int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Closed by v4l_close on every way out until it is handed over.
    std::unique_ptr<V4L_STREAM, void (*)(V4L_STREAM *)> s(new (std::nothrow) V4L_STREAM{}, v4l_close);
    if (!s) {
        close(fd);
        return nullptr;
    }
    s->fd = fd;
    s->queued_index = -1;

    v4l2_format fmt = {};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = (uint32_t)width;
    fmt.fmt.pix.height = (uint32_t)height;
    fmt.fmt.pix.pixelformat = fourcc;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (xioctl(fd, VIDIOC_S_FMT, &fmt) < 0 || fmt.fmt.pix.pixelformat != fourcc ||
        (int)fmt.fmt.pix.width != width || (int)fmt.fmt.pix.height != height)
        return nullptr;

    v4l2_streamparm parm = {};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (rate_n > 0) {
        parm.parm.capture.timeperframe.numerator = 1001;
        parm.parm.capture.timeperframe.denominator = (uint32_t)rate_n;
        xioctl(fd, VIDIOC_S_PARM, &parm);
    }
    if (actual_fps) {
        *actual_fps = 0;
        memset(&parm, 0, sizeof(parm));
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd, VIDIOC_G_PARM, &parm) == 0)
            *actual_fps = rate_of(parm.parm.capture.timeperframe);
    }

    v4l2_requestbuffers req = {};
    req.count = kBuffers;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd, VIDIOC_REQBUFS, &req) < 0 || req.count < 2)
        return nullptr;

    for (uint32_t i = 0; i < req.count && i < kBuffers; i++) {
        v4l2_buffer b = {};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        if (xioctl(fd, VIDIOC_QUERYBUF, &b) < 0)
            return nullptr;
        void *p = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
        if (p == MAP_FAILED)
            return nullptr;
        s->bufs[i] = {p, b.length};
        s->nbufs++;
        if (xioctl(fd, VIDIOC_QBUF, &b) < 0)
            return nullptr;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_STREAMON, &type) < 0)
        return nullptr;
    return s.release();
}

int v4l_read(V4L_STREAM *s, const uint8_t **data, int timeout_ms)
{
    if (!s)
        return -1;
    if (s->queued_index >= 0) {
        v4l2_buffer b = {};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = (uint32_t)s->queued_index;
        xioctl(s->fd, VIDIOC_QBUF, &b);
        s->queued_index = -1;
    }
    pollfd p = {s->fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r <= 0)
        return r == 0 ? 0 : -1;
    v4l2_buffer b = {};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (xioctl(s->fd, VIDIOC_DQBUF, &b) < 0)
        return errno == EAGAIN ? 0 : -1;
    if (b.index >= (uint32_t)s->nbufs)
        return -1;
    s->queued_index = (int)b.index;
    *data = (const uint8_t *)s->bufs[b.index].start;
    return (int)b.bytesused;
}

void v4l_close(V4L_STREAM *s)
{
    if (!s)
        return;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(s->fd, VIDIOC_STREAMOFF, &type);
    for (int i = 0; i < s->nbufs; i++)
        munmap(s->bufs[i].start, s->bufs[i].length);
    close(s->fd);
    delete s;
}
