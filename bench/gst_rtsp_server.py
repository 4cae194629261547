#!/usr/bin/python3
# GStreamer RTSP servers for the benchmarks, at rtsp://127.0.0.1:PORT/stream:
#   --source WxH     a live H.264 test picture of that size at 25 fps
#   --relay URL      relays URL: rtspsrc ! rtph264depay ! rtph264pay
#   --screen :N      the X screen :N as ozbench compares it with ozsvc:
#                    ximagesrc ! videoconvert ! I420 ! x264enc ultrafast/
#                    zerolatency with one thread (as ozsvc's encoder and
#                    ozbench's ffmpeg), a key frame every second, the bit
#                    rate with a rate buffer of one second ! rtph264pay
# (--bitrate in kbit/s, --fps for the screen). Prints "ready" once it
# listens. Run it with Debian's /usr/bin/python3 (python3-gi,
# gir1.2-gst-rtsp-server-1.0, gstreamer1.0-plugins-good/-ugly, gstreamer1.0-x).
import argparse
import sys

import gi
gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("--port", required=True)
ap.add_argument("--source")
ap.add_argument("--relay")
ap.add_argument("--screen")
ap.add_argument("--fps", default="25")
ap.add_argument("--bitrate", default="4000")
a = ap.parse_args()

Gst.init(None)
srv = GstRtspServer.RTSPServer()
srv.set_address("127.0.0.1")
srv.set_service(a.port)
if a.source:
    w, h = a.source.split("x")
    launch = ("videotestsrc is-live=true pattern=smpte ! video/x-raw,width=%s,height=%s,framerate=25/1 ! "
              "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=%s ! "
              "rtph264pay name=pay0 pt=96 config-interval=1" % (w, h, a.bitrate))
elif a.screen:
    launch = ("ximagesrc display-name=%s show-pointer=true ! video/x-raw,framerate=%s/1 ! videoconvert ! "
              "video/x-raw,format=I420 ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=%s "
              "threads=1 bitrate=%s vbv-buf-capacity=1000 ! rtph264pay name=pay0 pt=96 config-interval=1"
              % (a.screen, a.fps, a.fps, a.bitrate))
else:
    launch = ("rtspsrc location=%s latency=0 protocols=tcp ! rtph264depay ! "
              "rtph264pay name=pay0 pt=96 config-interval=1" % a.relay)
f = GstRtspServer.RTSPMediaFactory()
f.set_launch("( " + launch + " )")
f.set_shared(True)
srv.get_mount_points().add_factory("/stream", f)
if srv.attach(None) == 0:
    print("attach failed", flush=True)
    sys.exit(1)
print("ready", flush=True)
GLib.MainLoop().run()
