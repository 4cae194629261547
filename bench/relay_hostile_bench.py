#!/usr/bin/python3
# relay_hostile_bench: what a hostile RTMP source costs ozsvc. A local peer
# answers every connection with random bytes as fast as it can send them;
# ozsvc (build/bin/ozsvc, or --ozsvc PATH) relays it with an always-on proxy
# and restarts the connection on its schedule. Printed: ozsvc's RSS when the
# peer starts, at the end and at its peak (VmHWM), its CPU over the window
# (utime + stime, in % of one core), and how often the proxy connected.
#
# Usage: bench/relay_hostile_bench.py [-s seconds] [--ozsvc PATH]
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_bench import ROOT, cpu_seconds, free_port, mem_mib, wait_port  # noqa: E402


def random_peer(port, stop, connections):
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(8)
    srv.settimeout(0.5)

    def serve(c):
        try:
            while not stop.is_set():
                c.sendall(os.urandom(65536))
        except OSError:
            pass
        c.close()

    while not stop.is_set():
        try:
            c, _ = srv.accept()
        except socket.timeout:
            continue
        connections[0] += 1
        threading.Thread(target=serve, args=(c,), daemon=True).start()
    srv.close()


def main():
    # As root, in a network namespace of its own: ozsvc's discovery stays
    # off the machine's network.
    if os.geteuid() == 0 and not os.environ.get("RELAY_HOSTILE_NETNS"):
        os.environ["RELAY_HOSTILE_NETNS"] = "1"
        os.execvp("unshare", ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
                              sys.executable, os.path.abspath(__file__)] + sys.argv[1:])
    ap = argparse.ArgumentParser()
    ap.add_argument("-s", type=int, default=60, help="seconds of the hostile peer")
    ap.add_argument("--ozsvc", default=os.path.join(ROOT, "build", "bin", "ozsvc"))
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="relay_hostile_")
    os.makedirs(os.path.join(work, "html"))
    http, rtsp, peer = free_port(), free_port(), free_port()
    with open(os.path.join(work, "onvif.cfg"), "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<config><server_ip>127.0.0.1</server_ip>'
                "<http_port>%d</http_port><log_enable>1</log_enable><log_level>3</log_level></config>\n" % http)
    with open(os.path.join(work, "rtsp.cfg"), "w") as f:
        f.write("<config><serverip>127.0.0.1</serverip><rtsp_port>%d</rtsp_port>"
                "<proxy><suffix>bad</suffix><url>rtmp://127.0.0.1:%d/live/x</url></proxy></config>\n" % (rtsp, peer))
    stop = threading.Event()
    connections = [0]
    t = threading.Thread(target=random_peer, args=(peer, stop, connections), daemon=True)
    t.start()
    svc = subprocess.Popen([a.ozsvc], cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_port(rtsp):
            print("ozsvc did not start", file=sys.stderr)
            return 1
        rss0, cpu0, t0 = mem_mib(svc.pid, "VmRSS"), cpu_seconds(svc.pid), time.time()
        time.sleep(a.s)
        rss1, cpu1, t1 = mem_mib(svc.pid, "VmRSS"), cpu_seconds(svc.pid), time.time()
        hwm = mem_mib(svc.pid, "VmHWM")
    finally:
        stop.set()
        svc.terminate()
        svc.wait()
    cpu = 100.0 * (cpu1 - cpu0) / (t1 - t0)
    print("random-bytes RTMP peer, %d s: RSS %.1f MiB -> %.1f MiB (%+.1f MiB, peak %.1f MiB), CPU %.1f %%, "
          "%d connections" % (a.s, rss0, rss1, rss1 - rss0, hwm, cpu, connections[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
