#!/usr/bin/python3
# relay_hostile_bench: what a hostile RTMP source costs ozsvc. A local peer
# (tests/relay/rtmp_peer.py) breaks every connection in the way --peer names:
#   random       random bytes as fast as it can send them (the default)
#   cut-connect  hangs up in the middle of a message before play is answered
#   cut-play     answers play, then hangs up in the middle of a video message
#   chunk1       chunk size 1 and 16 MiB messages before play is answered
#   chunk1-play  the same after play is answered
#   restart      starts a longer message over one in progress, then hangs up
# ozsvc (build/bin/ozsvc, or --ozsvc PATH, e.g. an ASan build's) relays it
# with an always-on proxy and restarts the connection on its schedule.
# Printed: whether ozsvc is still alive, its RSS when the peer starts, at
# the end and at its peak (VmHWM), its CPU over the window (utime + stime,
# in % of one core), how often the proxy connected and the gaps between
# connections; with --keep the working folder (log, ozsvc's stderr, where a
# sanitizer writes) is kept and named.
#
# Usage: bench/relay_hostile_bench.py [-s seconds] [--peer MODE] [--size BYTES] [--ozsvc PATH] [--keep]
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_bench import ROOT, cpu_seconds, free_port, mem_mib, wait_port  # noqa: E402

PEER_ARGS = {
    "random": ["--mode", "random"],
    "cut-connect": ["--mode", "cut-connect"],
    "cut-play": ["--mode", "cut-play"],
    "chunk1": ["--mode", "chunk1"],
    "chunk1-play": ["--mode", "chunk1", "--play"],
    "restart": ["--mode", "restart"],
}


def connection_times(path):
    times = []
    with open(path) as f:
        for line in f:
            w = line.split()
            if len(w) == 3 and w[0] == "connection":
                times.append(float(w[2]))
    return times


def main():
    # As root, in a network namespace of its own: ozsvc's discovery stays
    # off the machine's network.
    if os.geteuid() == 0 and not os.environ.get("RELAY_HOSTILE_NETNS"):
        os.environ["RELAY_HOSTILE_NETNS"] = "1"
        os.execvp("unshare", ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
                              sys.executable, os.path.abspath(__file__)] + sys.argv[1:])
    ap = argparse.ArgumentParser()
    ap.add_argument("-s", type=int, default=60, help="seconds of the hostile peer")
    ap.add_argument("--peer", default="random", choices=sorted(PEER_ARGS))
    ap.add_argument("--ozsvc", default=os.path.join(ROOT, "build", "bin", "ozsvc"))
    ap.add_argument("--size", type=int, help="message size of the chunk1 peers (16 MiB by default)")
    ap.add_argument("--keep", action="store_true", help="keep the working folder")
    a = ap.parse_args()
    a.ozsvc = os.path.abspath(a.ozsvc)
    work = tempfile.mkdtemp(prefix="relay_hostile_")
    os.makedirs(os.path.join(work, "html"))
    http, rtsp, port = free_port(), free_port(), free_port()
    with open(os.path.join(work, "onvif.cfg"), "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<config><server_ip>127.0.0.1</server_ip>'
                "<http_port>%d</http_port><log_enable>1</log_enable><log_level>3</log_level></config>\n" % http)
    with open(os.path.join(work, "rtsp.cfg"), "w") as f:
        f.write("<config><serverip>127.0.0.1</serverip><rtsp_port>%d</rtsp_port>"
                "<proxy><suffix>bad</suffix><url>rtmp://127.0.0.1:%d/live/x</url></proxy></config>\n" % (rtsp, port))
    peer_out = os.path.join(work, "peer.txt")
    with open(peer_out, "w") as out:
        argv = [sys.executable, os.path.join(ROOT, "tests", "relay", "rtmp_peer.py"), "--port", str(port)]
        argv += PEER_ARGS[a.peer] + (["--size", str(a.size)] if a.size else [])
        peer = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT)
    if not wait_port(port):
        print("the peer did not start", file=sys.stderr)
        peer.kill()
        return 1
    alive = False
    svc = None
    try:
        with open(os.path.join(work, "ozsvc.err"), "w") as err:
            svc = subprocess.Popen([a.ozsvc], cwd=work, stdout=subprocess.DEVNULL, stderr=err)
        if not wait_port(rtsp):
            print("ozsvc did not start", file=sys.stderr)
            return 1
        rss0, cpu0, t0 = mem_mib(svc.pid, "VmRSS"), cpu_seconds(svc.pid), time.time()
        time.sleep(a.s)
        alive = svc.poll() is None
        if alive:
            rss1, cpu1, t1 = mem_mib(svc.pid, "VmRSS"), cpu_seconds(svc.pid), time.time()
            hwm = mem_mib(svc.pid, "VmHWM")
    finally:
        peer.kill()
        peer.wait()
        if svc and svc.poll() is None:
            svc.terminate()
        if svc:
            svc.wait()
    times = connection_times(peer_out)
    gaps = " ".join("%.1f" % (b - a_) for a_, b in zip(times, times[1:]))
    if not alive:
        print("%s RTMP peer: ozsvc ended with %d within %d s; %d connections (gaps %s s)"
              % (a.peer, svc.returncode, a.s, len(times), gaps))
    else:
        cpu = 100.0 * (cpu1 - cpu0) / (t1 - t0)
        print("%s RTMP peer, %d s: ozsvc alive, RSS %.1f MiB -> %.1f MiB (%+.1f MiB, peak %.1f MiB), CPU %.1f %%, "
              "%d connections (gaps %s s)" % (a.peer, a.s, rss0, rss1, rss1 - rss0, hwm, cpu, len(times), gaps))
    with open(os.path.join(work, "ozsvc.err")) as f:
        report = f.read()
    if "Sanitizer" in report:
        print("sanitizer report in %s/ozsvc.err" % work)
        a.keep = True
    if a.keep:
        print("working folder: %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if alive else 1


if __name__ == "__main__":
    sys.exit(main())
