#!/usr/bin/env python3
# A hostile RTMP source for the pull client's tests and bench: it serves the
# handshake and then breaks the stream in one of these ways (--mode):
#   cut-connect  hangs up in the middle of a message before answering play
#   cut-play     answers play, sends a sequence header, then hangs up in the
#                middle of a video message
#   chunk1       sets chunk size 1 and sends messages of --size bytes (16 MiB
#                by default) one byte a chunk; with --play after answering
#                play; with --cut it hangs up after --cut bytes of the first
#                message, otherwise it goes on until the client leaves
#   restart      answers play, starts a video message, then starts another
#                (a new length) on the same chunk stream before the first is
#                whole, and hangs up
#   random       random bytes instead of the handshake's answer
# Every connection whose client speaks prints "connection N T" (T: monotonic
# seconds) on stdout.
#
# Usage: rtmp_peer.py --port PORT --mode MODE [--size BYTES] [--play] [--cut BYTES]
import argparse
import os
import socket
import struct
import sys
import threading
import time

SIG = 1536


def amf(*values):
    out = b""
    for v in values:
        if v is None:
            out += b"\x05"
        elif isinstance(v, (int, float)):
            out += b"\x00" + struct.pack(">d", float(v))
        elif isinstance(v, str):
            out += b"\x02" + struct.pack(">H", len(v)) + v.encode()
        elif isinstance(v, dict):
            out += b"\x03"
            for k, x in v.items():
                out += struct.pack(">H", len(k)) + k.encode() + amf(x)
            out += b"\x00\x00\x09"
    return out


def header(csid, ts, length, mtype, stream):
    return bytes([csid]) + ts.to_bytes(3, "big") + length.to_bytes(3, "big") + bytes([mtype]) + struct.pack("<I", stream)


def message(csid, mtype, stream, body, chunk=128):
    out = header(csid, 0, len(body), mtype, stream) + body[:chunk]
    for i in range(chunk, len(body), chunk):
        out += bytes([0xC0 | csid]) + body[i:i + chunk]
    return out


def chunk1_message(csid, mtype, stream, size):
    # One byte a chunk: the first behind the full header, each later one
    # behind a one-byte continuation header.
    return header(csid, 0, size, mtype, stream) + b"\x17" + bytes([0xC0 | csid, 0x55]) * (size - 1)


def handshake(c, got):
    while len(got) < 1 + SIG:
        d = c.recv(1 + SIG - len(got))
        if not d:
            return False
        got += d
    c.sendall(b"\x03" + struct.pack(">II", 0, 0) + os.urandom(SIG - 8) + got[1:])
    need = SIG
    while need > 0:
        d = c.recv(need)
        if not d:
            return False
        need -= len(d)
    return True


def answer_play(c):
    # The answers to connect (transaction 1) and createStream (2), then
    # the start of play, as the client asks for them one after the other.
    c.sendall(message(3, 20, 0, amf("_result", 1, {"fmsVer": "FMS/3,0,1,123"},
                                    {"level": "status", "code": "NetConnection.Connect.Success"})))
    c.sendall(message(3, 20, 0, amf("_result", 2, None, 1)))
    c.sendall(message(5, 20, 1, amf("onStatus", 0, None, {"level": "status", "code": "NetStream.Play.Start"})))


# An AVC sequence header: SPS and PPS of a 320x240 baseline stream.
SEQ = bytes([0x17, 0, 0, 0, 0, 1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 10, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x01,
             0x40, 0x16, 0xE8, 0x40, 1, 0, 4, 0x68, 0xCE, 0x3C, 0x80])


COUNT = [0, threading.Lock()]


def serve(c, a):
    # A connection counts once its client speaks (a port probe does not).
    first = c.recv(1)
    if not first:
        return
    with COUNT[1]:
        COUNT[0] += 1
        print("connection %d %.3f" % (COUNT[0], time.monotonic()), flush=True)
    if a.mode == "random":
        while True:
            c.sendall(os.urandom(65536))
    if not handshake(c, first):
        return
    # The client's own messages are read and dropped meanwhile.
    threading.Thread(target=drain, args=(c,), daemon=True).start()
    if a.mode == "cut-connect":
        # An invoke of 1000 bytes, cut in the middle of its second chunk.
        c.sendall(message(3, 20, 0, amf("_result") + b"\x05" * 990)[:12 + 128 + 1 + 60])
        time.sleep(0.2)
        return
    if a.mode != "chunk1" or a.play:
        answer_play(c)
    if a.mode == "cut-play":
        c.sendall(message(6, 9, 1, SEQ))
        c.sendall(message(6, 9, 1, bytes([0x27, 1, 0, 0, 0]) + b"\x11" * 995)[:12 + 128 + 1 + 60])
        time.sleep(0.2)
    elif a.mode == "restart":
        c.sendall(message(6, 9, 1, SEQ))
        c.sendall(header(6, 0, 1000, 9, 1) + b"\x27" + b"\x22" * 127)
        # A type 1 header: the same chunk stream, a new length of 64 KiB.
        body = b"\x27" + b"\x33" * 65535
        c.sendall(bytes([0x40 | 6]) + (0).to_bytes(3, "big") + len(body).to_bytes(3, "big") + b"\x09" + body[:128])
        for i in range(128, len(body), 128):
            c.sendall(bytes([0xC6]) + body[i:i + 128])
        time.sleep(0.2)
    elif a.mode == "chunk1":
        c.sendall(message(2, 1, 0, struct.pack(">I", 1)))
        wire = chunk1_message(6, 9, 1, a.size)
        if a.cut:
            c.sendall(wire[:12 + 2 * a.cut])
            time.sleep(0.2)
            return
        while True:
            c.sendall(wire)


def drain(c):
    try:
        while c.recv(65536):
            pass
    except OSError:
        pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--mode", required=True, choices=["cut-connect", "cut-play", "chunk1", "restart", "random"])
    ap.add_argument("--size", type=int, default=16 * 1024 * 1024 - 1)
    ap.add_argument("--play", action="store_true")
    ap.add_argument("--cut", type=int, default=0)
    a = ap.parse_args()
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", a.port))
    srv.listen(8)

    def run(c):
        try:
            serve(c, a)
            # A shutdown, not just a close: the reading thread still holds
            # the socket, and the peer is to see the end now.
            c.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        c.close()

    while True:
        c, _ = srv.accept()
        threading.Thread(target=run, args=(c,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
