#!/usr/bin/python3
# relay_bench: what relaying one 1080p H.264 stream to four players costs
# ozsvc (a proxy in rtsp.cfg), next to a GStreamer RTSP server relaying the
# same source (rtspsrc ! rtph264depay ! rtph264pay), measured in the same run
# under the same load.
#
# A GStreamer source serves 1920x1080 H.264 at 25 fps (4 Mbit/s). ozsvc
# (build/bin/ozsvc, or --ozsvc PATH) and the GStreamer relay each pull it
# once; four ffmpeg players (interleaved TCP, -c copy) play each relay.
# After a settling time, each relay's CPU (utime + stime over the window,
# in % of one core) and RSS (VmRSS at the end, VmHWM) are read from /proc,
# with the frames the players received.
#
# Usage: bench/relay_bench.py [-s seconds] [--ozsvc PATH]
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TICK = os.sysconf("SC_CLK_TCK")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def wait_port(port, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 0.5).close()
            return True
        except OSError:
            time.sleep(0.2)
    return False


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def mem_mib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        m = re.search(r"^%s:\s+(\d+) kB" % key, f.read(), re.M)
    return int(m.group(1)) / 1024 if m else 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-s", "--seconds", type=int, default=20)
    ap.add_argument("--ozsvc", default=os.path.join(ROOT, "build", "bin", "ozsvc"))
    a = ap.parse_args()

    work = tempfile.mkdtemp(prefix="relaybench")
    procs = []

    def spawn(argv, **kw):
        p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
        procs.append(p)
        return p

    try:
        src_port, gst_port, rtsp_port, http_port = free_port(), free_port(), free_port(), free_port()
        spawn(["/usr/bin/python3", os.path.join(HERE, "gst_rtsp_server.py"), "--port", str(src_port),
               "--source", "1920x1080"])
        if not wait_port(src_port):
            sys.exit("source did not start")
        src = "rtsp://127.0.0.1:%d/stream" % src_port

        with open(os.path.join(work, "onvif.cfg"), "w") as f:
            f.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config><server_ip>127.0.0.1</server_ip>"
                    "<http_port>%d</http_port><log_enable>0</log_enable></config>\n" % http_port)
        with open(os.path.join(work, "rtsp.cfg"), "w") as f:
            f.write("<config><serverip>127.0.0.1</serverip><rtsp_port>%d</rtsp_port>"
                    "<udp_base_port>%d</udp_base_port><proxy><suffix>stream</suffix><url>%s</url></proxy>"
                    "</config>\n" % (rtsp_port, 40000 + (os.getpid() % 2000) * 8, src))
        oz = spawn([a.ozsvc], cwd=work)
        gst = spawn(["/usr/bin/python3", os.path.join(HERE, "gst_rtsp_server.py"), "--port", str(gst_port),
                     "--relay", src])
        if not wait_port(rtsp_port) or not wait_port(gst_port):
            sys.exit("a relay did not start")
        time.sleep(3)

        players = {}
        for name, port in (("ozsvc", rtsp_port), ("gstreamer", gst_port)):
            players[name] = []
            for i in range(4):
                log = os.path.join(work, "%s%d.txt" % (name, i))
                players[name].append(log)
                spawn(["ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
                       "rtsp://127.0.0.1:%d/stream" % port, "-c", "copy", "-f", "null", "-", "-progress", log])
        time.sleep(5)
        t0 = time.time()
        c0 = {"ozsvc": cpu_seconds(oz.pid), "gstreamer": cpu_seconds(gst.pid)}
        time.sleep(a.seconds)
        wall = time.time() - t0
        pids = {"ozsvc": oz.pid, "gstreamer": gst.pid}
        print("1080p H.264 25 fps, 4 players per relay, %.0f s window" % wall)
        print("%-10s %8s %10s %10s %12s" % ("relay", "CPU %", "RSS MiB", "peak MiB", "frames/player"))
        for name, pid in pids.items():
            cpu = (cpu_seconds(pid) - c0[name]) / wall * 100
            frames = []
            for log in players[name]:
                try:
                    with open(log) as f:
                        got = re.findall(r"^frame=(\d+)", f.read(), re.M)
                    frames.append(int(got[-1]) if got else 0)
                except OSError:
                    frames.append(0)
            print("%-10s %8.1f %10.1f %10.1f %12s" % (name, cpu, mem_mib(pid, "VmRSS"), mem_mib(pid, "VmHWM"),
                                                       "/".join(str(x) for x in frames)))
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in procs:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
