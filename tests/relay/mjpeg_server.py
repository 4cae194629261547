#!/usr/bin/python3
# A small multipart JPEG server for the MJPEG client tests: GET gives a
# multipart/x-mixed-replace answer, one JPEG of the given files per part at
# 20 parts per second, until the client goes.
#   --digest USER:PASS   demand HTTP Digest (MD5, qop=auth)
#   --basic USER:PASS    demand HTTP Basic
#   --length ok|negative|missing|huge   the parts' Content-Length
#   --dashes N           dashes in front of the boundary on part lines
# Prints "ready" once it listens on 127.0.0.1:PORT.
import argparse
import hashlib
import os
import socketserver
import sys
import time
from http.server import BaseHTTPRequestHandler

ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--digest", default="")
ap.add_argument("--basic", default="")
ap.add_argument("--length", default="ok")
ap.add_argument("--dashes", type=int, default=2)
ap.add_argument("files", nargs="+")
a = ap.parse_args()
pictures = [open(f, "rb").read() for f in a.files]
NONCE = os.urandom(8).hex()


def md5(s):
    return hashlib.md5(s.encode()).hexdigest()


def digest_ok(h, user, pwd, method):
    if not h or not h.startswith("Digest "):
        return False
    f = {}
    for part in h[7:].split(","):
        k, _, v = part.strip().partition("=")
        f[k] = v.strip('"')
    if f.get("username") != user or f.get("nonce") != NONCE:
        return False
    ha1 = md5(f"{user}:{f.get('realm')}:{pwd}")
    ha2 = md5(f"{method}:{f.get('uri')}")
    want = md5(f"{ha1}:{NONCE}:{f.get('nc')}:{f.get('cnonce')}:{f.get('qop')}:{ha2}")
    return f.get("response") == want


class H(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        auth = self.headers.get("Authorization")
        if a.digest:
            u, p = a.digest.split(":", 1)
            if not digest_ok(auth, u, p, "GET"):
                return self.refuse(f'Digest realm="cam", qop="auth", nonce="{NONCE}", algorithm=MD5')
        if a.basic:
            import base64
            if auth != "Basic " + base64.b64encode(a.basic.encode()).decode():
                return self.refuse('Basic realm="cam"')
        self.send_response(200)
        self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=--myboundary")
        self.end_headers()
        i = 0
        try:
            while True:
                pic = pictures[i % len(pictures)]
                i += 1
                length = {"ok": str(len(pic)), "negative": "-5", "huge": "2000000000"}.get(a.length)
                head = "-" * a.dashes + "myboundary\r\nContent-Type: image/jpeg\r\n"
                if length is not None:
                    head += "Content-Length: " + length + "\r\n"
                self.wfile.write((head + "\r\n").encode() + pic + b"\r\n")
                self.wfile.flush()
                time.sleep(0.05)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def refuse(self, challenge):
        self.send_response(401)
        self.send_header("WWW-Authenticate", challenge)
        self.send_header("Content-Length", "0")
        self.end_headers()


class S(socketserver.ThreadingMixIn, socketserver.TCPServer):
    allow_reuse_address = True
    daemon_threads = True


srv = S(("127.0.0.1", a.port), H)
print("ready", flush=True)
srv.serve_forever()
