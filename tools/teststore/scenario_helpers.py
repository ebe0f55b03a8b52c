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
