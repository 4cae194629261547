#!/usr/bin/python3
# GStreamer's RTSP server streaming an X screen, as ozbench compares it with
# ozsvc: rtsp://127.0.0.1:PORT/screen, one shared pipeline
#   ximagesrc ! videoconvert ! I420 ! x264enc ultrafast/zerolatency, one
#   thread (as ozsvc's encoder and ozbench's ffmpeg), a key frame every
#   second, the bit rate with a rate buffer of one second ! rtph264pay
# Prints "ready" once it listens. Run it with Debian's /usr/bin/python3
# (python3-gi, gir1.2-gst-rtsp-server-1.0, gstreamer1.0-plugins-good/-ugly/-x).
import argparse
import sys

import gi
gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("--port", required=True)
ap.add_argument("--display", required=True)
ap.add_argument("--fps", default="25")
ap.add_argument("--bitrate", default="2000", help="kbit/s")
a = ap.parse_args()

Gst.init(None)
srv = GstRtspServer.RTSPServer()
srv.set_address("127.0.0.1")
srv.set_service(a.port)
launch = ("ximagesrc display-name=%s show-pointer=true ! video/x-raw,framerate=%s/1 ! videoconvert ! "
          "video/x-raw,format=I420 ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=%s "
          "threads=1 bitrate=%s vbv-buf-capacity=1000 ! rtph264pay name=pay0 pt=96 config-interval=1"
          % (a.display, a.fps, a.fps, a.bitrate))
f = GstRtspServer.RTSPMediaFactory()
f.set_launch("( " + launch + " )")
f.set_shared(True)
srv.get_mount_points().add_factory("/screen", f)
if srv.attach(None) == 0:
    print("attach failed", flush=True)
    sys.exit(1)
print("ready", flush=True)
GLib.MainLoop().run()
