#!/usr/bin/env python3
"""A TCP listener that takes connections and then breaks the TLS handshake.

--mode silent: reads what the client sends and never answers.
--mode half-hello: answers the first half of a ServerHello and stops.
--mode garbage: answers bytes that are no TLS record and closes.

Every connection is noted on standard output ("connection from ...").
"""
import argparse
import socket
import threading

HALF_HELLO = bytes([0x16, 0x03, 0x03, 0x00, 0x5A,  # handshake record of 90 bytes
                    0x02, 0x00, 0x00, 0x56,        # ServerHello of 86 bytes
                    0x03, 0x03]) + bytes(range(16))  # version and half the random


def serve(conn, mode):
    with conn:
        conn.settimeout(30)
        try:
            conn.recv(4096)
            if mode == "half-hello":
                conn.sendall(HALF_HELLO)
            elif mode == "garbage":
                conn.sendall(b"this is not a TLS record\r\n" * 8)
                return
            while conn.recv(4096):
                pass
        except OSError:
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--mode", choices=["silent", "half-hello", "garbage"], required=True)
    args = ap.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.bind, args.port))
    listener.listen(8)
    print("tls_breaker listening on %s:%d" % (args.bind, listener.getsockname()[1]), flush=True)
    while True:
        conn, peer = listener.accept()
        print("connection from %s:%d" % peer, flush=True)
        threading.Thread(target=serve, args=(conn, args.mode), daemon=True).start()


if __name__ == "__main__":
    main()
