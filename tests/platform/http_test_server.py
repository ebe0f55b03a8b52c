#!/usr/bin/env python3
"""Loopback HTTP peer for the URL loading tests: python3 http_test_server.py PORT"""
import base64
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlparse, parse_qs


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def route(self):
        url = urlparse(self.path)
        q = parse_qs(url.query)
        data = self.body()
        if url.path == "/hello":
            return self.reply(200, b"hello world", [("Content-Type", "text/plain"), ("X-Test", "yes")])
        if url.path == "/echo":
            out = ("%s %s\n" % (self.command, self.headers.get("X-Custom", ""))).encode() + data
            return self.reply(200, out)
        if url.path == "/redirect":
            return self.reply(int(q.get("code", ["302"])[0]), b"moved", [("Location", q.get("to", ["/hello"])[0])])
        if url.path == "/loop":
            return self.reply(302, b"", [("Location", "/loop")])
        if url.path == "/basic":
            want = "Basic " + base64.b64encode(b"alice:s3cret").decode()
            if self.headers.get("Authorization") == want:
                return self.reply(200, b"welcome alice")
            return self.reply(401, b"denied", [("WWW-Authenticate", 'Basic realm="test realm"')])
        if url.path == "/setcookie":
            return self.reply(200, b"set", [("Set-Cookie", "session=abc123; Path=/"),
                                           ("Set-Cookie", "theme=dark; Path=/")])
        if url.path == "/cookies":
            return self.reply(200, (self.headers.get("Cookie") or "").encode())
        if url.path == "/slow":
            time.sleep(float(q.get("s", ["5"])[0]))
            return self.reply(200, b"late")
        return self.reply(404, b"not found")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = route


ThreadingHTTPServer.daemon_threads = True
ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
