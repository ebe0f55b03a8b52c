#!/usr/bin/env python3
"""NTLM-protected HTTP peer built on impacket's NTLM messages.

python3 ntlm_server.py PORT USER PASSWORD LOG

Every path answers "welcome USER" once the connection's NTLM handshake
(negotiate, challenge, authenticate) proved the password (NTLMv2, or NTLMv1
with or without extended session security); otherwise 401 "NTLM". Each
request is logged as "PATH MARKER USER-AGENT".
"""
import base64
import hashlib
import hmac
import os
import struct
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from impacket import ntlm

PORT, USER, PASSWORD, LOG = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
DOMAIN = "TESTDOM"


def proves_password(resp, challenge):
    nt = resp["ntlm"]
    user = resp["user_name"].decode("utf-16le", "replace")
    domain = resp["domain_name"].decode("utf-16le", "replace")
    if user.lower() != USER.lower():
        return False
    if len(nt) > 24:  # NTLMv2: proof over the server challenge and the client's blob
        key = ntlm.NTOWFv2(user, PASSWORD, domain)
        proof = hmac.new(key, challenge + nt[16:], hashlib.md5).digest()
        return hmac.compare_digest(proof, nt[:16])
    if len(nt) == 24:
        flags = resp["flags"]
        ch = challenge
        if flags & ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY:
            ch = hashlib.md5(challenge + resp["lanman"][:8]).digest()[:8]
        return ntlm.get_ntlmv1_response(ntlm.compute_nthash(PASSWORD), ch) == nt
    return False


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    challenge = None  # per connection

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def deny(self, token=None):
        value = "NTLM" if token is None else "NTLM " + base64.b64encode(token).decode()
        self.reply(401, b"" if token else b"denied", [("WWW-Authenticate", value)])

    def do_GET(self):
        with open(LOG, "a") as f:
            f.write("%s %s %s\n" % (self.path, self.headers.get("OrvaneSecureBrowserIOS", "-"),
                                    self.headers.get("User-Agent", "-")))
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("NTLM "):
            return self.deny()
        try:
            token = base64.b64decode(auth[5:])
            kind = struct.unpack("<L", token[8:12])[0]
        except Exception:
            return self.deny()
        if kind == 1:
            their = struct.unpack("<L", token[12:16])[0]
            self.challenge = os.urandom(8)
            flags = (ntlm.NTLMSSP_NEGOTIATE_UNICODE | ntlm.NTLMSSP_NEGOTIATE_NTLM | ntlm.NTLMSSP_REQUEST_TARGET |
                     ntlm.NTLMSSP_TARGET_TYPE_DOMAIN | ntlm.NTLMSSP_NEGOTIATE_TARGET_INFO)
            flags |= their & ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY
            av = ntlm.AV_PAIRS()
            av[ntlm.NTLMSSP_AV_HOSTNAME] = "TESTHOST".encode("utf-16le")
            av[ntlm.NTLMSSP_AV_DOMAINNAME] = DOMAIN.encode("utf-16le")
            msg = ntlm.NTLMAuthChallenge()
            msg["flags"] = flags
            msg["domain_name"] = DOMAIN.encode("utf-16le")
            msg["domain_offset"] = 40
            msg["challenge"] = self.challenge
            msg["Version"] = b""
            msg["TargetInfoFields"] = av.getData()
            msg["TargetInfoFields_offset"] = 40 + len(msg["domain_name"])
            return self.deny(msg.getData())
        if kind == 3 and self.challenge is not None:
            resp = ntlm.NTLMAuthChallengeResponse()
            try:
                resp.fromString(token)
                ok = proves_password(resp, self.challenge)
            except Exception:
                ok = False
            self.challenge = None
            if ok:
                return self.reply(200, ("welcome " + USER).encode())
        return self.deny()


ThreadingHTTPServer.daemon_threads = True
ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
