"""What several scenarios answer alike. Imported by name: teststore.py's own
folder leads sys.path, and the module keeps no state."""
import xml.etree.ElementTree as ET

TEXT = [("Content-Type", "text/plain")]


def http_base(req):
    # A proxy in front (nginx asking for the card) says the scheme it took.
    scheme = req.headers.get("X-Forwarded-Proto", "http")
    return scheme + "://" + req.headers.get("Host", "127.0.0.1")


def own_base(req):
    """This server under the scheme the request came in by."""
    scheme = req.headers.get("X-Forwarded-Proto", req.server.scheme)
    return scheme + "://" + req.headers.get("Host", "127.0.0.1")


def presented(req):
    """The token of "Authorization: OrvaneAuth <token>", else None."""
    auth = req.headers.get("Authorization", "")
    return auth[len("OrvaneAuth "):] if auth.startswith("OrvaneAuth ") else None


def service_challenge(req):
    """The protected service's 401, naming the token service at /token/tokens."""
    value = 'OrvaneAuth realm="StoreService", locations="%s/token/tokens", reqtokentemplate=""' % own_base(req)
    return 401, [("WWW-Authenticate", value)] + TEXT, "authenticate"


def xml_text(s):
    # Carriage returns as references: a parser turns a raw CR LF into LF.
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("\r", "&#13;")


def xml_root(body, ns, name):
    """The parsed body when its root is {ns}name, else None."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return None
    return root if root.tag == "{%s}%s" % (ns, name) else None


class Streamed:
    """A body the server makes as it sends it, so that a long one is never
    held: `size` bytes of `fill`, with a Content-Length when `announce`."""

    def __init__(self, size, fill=b"<", announce=True, piece=1 << 16):
        self.size = size
        self.length = size if announce else None
        self.fill = fill
        self.piece = piece

    def chunks(self):
        block = (self.fill * (self.piece // len(self.fill) + 1))[:self.piece]
        left = self.size
        while left > 0:
            n = min(left, self.piece)
            yield block[:n]
            left -= n


def broken_answer(req, kind, content_type, good=""):
    """A reply broken the way kind says, for the failure tests: "garbage" and
    "xxe" under the right media type, "500", "401" (no challenge), a 10 MB
    header ("bigheader"), a body announced as 2 GB ("bigbody"), or the good
    body cut off halfway ("cut"). Written here; None for the caller to return."""
    if kind == "garbage":
        return 200, [("Content-Type", content_type)], "\x00\x01 this is <<not xml"
    if kind == "xxe":
        doc = ('<?xml version="1.0"?><!DOCTYPE d [<!ENTITY x SYSTEM "file:///etc/passwd">]>'
               '<d>&x;</d>')
        return 200, [("Content-Type", content_type)], doc
    if kind in ("500", "401"):
        return int(kind), TEXT, "refused"
    good = good.encode("utf-8") if isinstance(good, str) else good
    try:
        if kind == "bigheader":
            req.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: " + content_type.encode() + b"\r\nX-Big: " +
                            b"x" * (10 << 20) + b"\r\nContent-Length: 0\r\n\r\n")
        elif kind == "bigbody":
            req.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: " + content_type.encode() +
                            b"\r\nContent-Length: 2147483648\r\n\r\n" + b"x" * 65536)
        elif kind == "cut":
            req.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: " + content_type.encode() +
                            b"\r\nContent-Length: %d\r\n\r\n" % (len(good) + 1000) + good[:len(good) // 2])
        req.wfile.flush()
    except OSError:
        pass
    req.close_connection = True
    return 200, [], None
