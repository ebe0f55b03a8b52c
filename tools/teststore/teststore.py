#!/usr/bin/env python3
"""Scripted store and gateway server for tests (standard library only).

Serves one scenario over http and/or https on 127.0.0.1, system-chosen
ports when 0 is given, and logs every request as one JSON line.
"""
import argparse
import http.server
import importlib.util
import json
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "teststore"
    # Headers and body go out in separate writes: with Nagle's algorithm a
    # kept-alive client's delayed ACK held every answer for 40 ms.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        pass

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _handle(self):
        body = self._body()
        store = self.server.store
        record = {"time": time.time(), "scheme": self.server.scheme, "method": self.command,
                  "path": self.path, "headers": dict(self.headers.items()),
                  "body": body.decode("utf-8", "replace")}
        if (self.headers.get("Content-Type") or "").startswith("application/x-www-form-urlencoded"):
            # Every field posted, decoded, in order.
            record["fields"] = urllib.parse.parse_qsl(record["body"], keep_blank_values=True)
        store.log(record)
        delay = store.take_first_delay()
        if delay:
            time.sleep(delay)
        status, headers, payload = store.scenario.handle(self, body, store.settings)
        if payload is None:
            return  # the scenario closed or dropped the connection itself
        if hasattr(payload, "chunks"):
            self._stream(status, headers, payload)
            return
        if isinstance(payload, str):
            payload = payload.encode("utf-8")
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    def _stream(self, status, headers, payload):
        """A body made as it is sent (see scenario_helpers.Streamed): with its
        length announced, or chunked; a client that hangs up ends it."""
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if payload.length is not None:
            self.send_header("Content-Length", str(payload.length))
        else:
            self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        if self.command == "HEAD":
            return
        try:
            for chunk in payload.chunks():
                if payload.length is None:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                else:
                    self.wfile.write(chunk)
            if payload.length is None:
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = _handle


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Store:
    def __init__(self, scenario, settings, log_path):
        self.scenario = scenario
        self.settings = settings
        self.lock = threading.Lock()
        self.log_file = open(log_path, "a", buffering=1) if log_path else None
        # Setting "first_answer_delay_ms": the first request waits that long
        # for its answer, so that a client's waiting state can be seen.
        self.first_delay = int(settings.get("first_answer_delay_ms", "0")) / 1000.0

    def take_first_delay(self):
        with self.lock:
            delay, self.first_delay = self.first_delay, 0
        return delay

    def log(self, record):
        if not self.log_file:
            return
        with self.lock:
            self.log_file.write(json.dumps(record) + "\n")


class Together:
    """Scenarios served at once ("a+b"): the first that knows the path answers."""

    def __init__(self, modules):
        self.modules = modules

    def handle(self, req, body, settings):
        answer = None
        for module in self.modules:
            answer = module.handle(req, body, settings)
            if answer[0] != 404:
                return answer
        return answer


def load_scenario(name):
    modules = []
    for part in name.split("+"):
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenarios", part.replace("-", "_") + ".py")
        if not os.path.exists(path):
            sys.exit("teststore: no scenario " + part)
        spec = importlib.util.spec_from_file_location("scenario_" + part.replace("-", "_"), path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        modules.append(module)
    return modules[0] if len(modules) == 1 else Together(modules)


def serve(port, scheme, store, context=None, line="teststore listening on", address="127.0.0.1"):
    server = Server((address, port), Handler)
    server.store = store
    server.scheme = scheme
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("%s %s://%s:%d" % (line, scheme, address, server.server_address[1]), flush=True)
    return server


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--http", type=int)
    ap.add_argument("--https", type=int)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--second-https", type=int, help="another https listener (a second gateway host)")
    ap.add_argument("--scenario", default="http-basics")
    ap.add_argument("--set", action="append", default=[], metavar="K=V")
    ap.add_argument("--log")
    ap.add_argument("--bind", default="127.0.0.1", help="a loopback address to listen on")
    args = ap.parse_args()
    settings = dict(s.split("=", 1) for s in args.set)
    store = Store(load_scenario(args.scenario), settings, args.log)
    servers = []
    if args.http is not None:
        servers.append(serve(args.http, "http", store, address=args.bind))
    if args.https is not None:
        if not (args.cert and args.key):
            sys.exit("teststore: --https needs --cert and --key")
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        if args.second_https is not None:
            # Scenarios find its port in the settings before any request comes.
            second = serve(args.second_https, "https", store, ctx, "teststore also listening on")
            settings["_second_https_port"] = str(second.server_address[1])
            servers.append(second)
        servers.append(serve(args.https, "https", store, ctx, address=args.bind))
    if not servers:
        sys.exit("teststore: give --http and/or --https")
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
