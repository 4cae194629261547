#!/usr/bin/python3
# A GStreamer RTSP server as the remote source of the relay tests: H.264
# test video (and AAC test audio with --audio) at rtsp://127.0.0.1:PORT/test.
#   --auth USER:PASS   Digest authentication
#   --protocols tcp|udp|mcast|all   the lower transports it allows
# It serves RTSP over HTTP on the same port (GStreamer's own tunnel). Prints
# "ready" once it listens.
import argparse
import sys

import gi
gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("--port", required=True)
ap.add_argument("--auth", default="")
ap.add_argument("--address", default="127.0.0.1")
ap.add_argument("--protocols", default="all")
ap.add_argument("--audio", action="store_true")
ap.add_argument("--mcast-group", default="224.3.0.11")
a = ap.parse_args()

Gst.init(None)
srv = GstRtspServer.RTSPServer()
srv.set_address(a.address)
srv.set_service(a.port)

video = ("videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=25/1 ! "
         "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 ! rtph264pay name=pay0 pt=96 config-interval=1")
audio = (" audiotestsrc is-live=true wave=sine ! audio/x-raw,rate=16000,channels=1 ! avenc_aac ! "
         "rtpmp4gpay name=pay1 pt=97")
f = GstRtspServer.RTSPMediaFactory()
f.set_launch("( " + video + (audio if a.audio else "") + " )")
# Each client gets a pipeline of its own. With one media shared by clients
# that connect at once, this GStreamer aborts now and then in a PLAY
# (rtsp-media.c, gst_rtsp_media_get_rates: assertion failed), which ends
# every connection of the test.
f.set_shared(False)
from gi.repository import GstRtsp  # noqa: E402
lt = GstRtsp.RTSPLowerTrans
protos = {"tcp": lt.TCP, "udp": lt.UDP, "mcast": lt.UDP_MCAST,
          "all": lt.TCP | lt.UDP | lt.UDP_MCAST}[a.protocols]
f.set_protocols(protos)
if a.protocols == "mcast":
    pool = GstRtspServer.RTSPAddressPool()
    pool.add_range(a.mcast_group, a.mcast_group, 5000, 5010, 1)
    f.set_address_pool(pool)

if a.auth:
    user, pwd = a.auth.split(":", 1)
    auth = GstRtspServer.RTSPAuth()
    auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
    token = GstRtspServer.RTSPToken()
    token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "user")
    auth.add_digest(user, pwd, token)
    srv.set_auth(auth)
    perm = GstRtspServer.RTSPPermissions()
    perm.add_role_from_structure(Gst.Structure.new_from_string(
        "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"))
    f.set_permissions(perm)

srv.get_mount_points().add_factory("/test", f)
if srv.attach(None) == 0:
    print("attach failed", flush=True)
    sys.exit(1)
print("ready", flush=True)
GLib.MainLoop().run()
