"""A store-services store: discovery, resources, icons and the replies the
client's request path must tell apart. Namespaces as src/store/ds/ds_namespaces.h.

/discovery                 the discovery document
/resources/NAME            tests/store/data/NAME.xml, "{base}" replaced by this server
/auth/resources/NAME       the same, 401 with an "OrvaneAuth" challenge until
                           "Authorization" is "OrvaneAuth " + the setting "token" (or a
                           service token the token service issued when served with it;
                           the challenge names the setting "token_path", default "/tokens")
/generated/resources?count=N&kind=K&prefix=P
                           N resources with hashes P0..P(N-1), icons under /icons/K/
/status/N                  status N with a resources body (none for 204)
/state/VALUE               200 with "X-Orvane-Device-State: VALUE"
/missing/REASON            404 with "X-Orvane-Error-Reason: REASON"
/wrongtype                 200 with a resources body as "text/plain"
/gateway-claims            401 whose challenge reason is "gatewayclaimsinconsistent"
/icons/png/HASH[/SIZE]     a PNG icon (/icons/slow/... holds setting "icon_delay_ms", default 300)
/icons/gif/HASH            a GIF icon
/icons/html/HASH           an HTML page with status 200
/icons/fakepng/HASH        an HTML page that claims to be "image/png"
/icons/stats               {"running", "most", "total"} of icon requests; /icons/reset zeroes them
"""
import json
import os
import struct
import threading
import time
import urllib.parse
import zlib

RESOURCES = "http://schemas.orvane.example/storeservices/2.0/resources"
SUBSCRIPTIONS = "http://schemas.orvane.example/storeservices/2.0/subscriptions"
RESOURCES_TYPE = "application/vnd.orvane.resources+xml"
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "store", "data")

_lock = threading.Lock()
_icons = {"running": 0, "most": 0, "total": 0}


def png(seed):
    """A 2x2 RGBA PNG whose colour comes from the seed."""
    c = zlib.crc32(seed.encode()) & 0xFFFFFF
    px = bytes([(c >> 16) & 255, (c >> 8) & 255, c & 255, 255])
    raw = b"".join(b"\x00" + px * 2 for _ in range(2))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


# A 1x1 GIF89a.
GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00"
       b",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
HTML = "<html><body>Service unavailable</body></html>"


def base(req):
    return "http://" + req.headers.get("Host", "127.0.0.1")


def fixture(req, name):
    if "/" in name or name.startswith("."):
        return None
    path = os.path.join(DATA, name + ".xml")
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return f.read().replace("{base}", base(req))


def generated(req, count, kind, prefix):
    items = []
    for i in range(count):
        items.append('<resource><id>gen.%d</id><title>App %05d</title><clienttypes><clienttype>rxp30</clienttype>'
                     '</clienttypes><imagehash>%s%d</imagehash><image><url>%s/icons/%s/%s%d</url></image>'
                     '</resource>' % (i, i, prefix, i, base(req), kind, prefix, i))
    return ('<?xml version="1.0" encoding="UTF-8"?><resources xmlns="%s" xmlns:sub="%s">%s</resources>'
            % (RESOURCES, SUBSCRIPTIONS, "".join(items)))


def icon(kind, seed, settings):
    with _lock:
        _icons["running"] += 1
        _icons["total"] += 1
        _icons["most"] = max(_icons["most"], _icons["running"])
    try:
        if kind == "slow":
            time.sleep(int(settings.get("icon_delay_ms", "300")) / 1000.0)
        if kind in ("png", "slow"):
            return 200, [("Content-Type", "image/png")], png(seed)
        if kind == "gif":
            return 200, [("Content-Type", "image/gif")], GIF
        if kind == "html":
            return 200, [("Content-Type", "text/html")], HTML
        if kind == "fakepng":
            return 200, [("Content-Type", "image/png")], HTML
        return 404, [("Content-Type", "text/plain")], "no such icon"
    finally:
        with _lock:
            _icons["running"] -= 1


def handle(req, body, settings):
    url = urllib.parse.urlsplit(req.path)
    path = url.path
    query = dict(urllib.parse.parse_qsl(url.query))
    parts = [p for p in path.split("/") if p]
    xml = [("Content-Type", RESOURCES_TYPE + "; charset=utf-8")]
    text = [("Content-Type", "text/plain")]
    if path.lower() == "/discovery":
        doc = ('<?xml version="1.0"?><discovery xmlns="http://schemas.orvane.example/storeservices/discovery">'
               '<resources><url>%s/resources/resources</url></resources></discovery>' % base(req))
        return 200, [("Content-Type", "application/vnd.orvane.discovery+xml")], doc
    if parts[:1] == ["resources"] and len(parts) == 2:
        doc = fixture(req, parts[1])
        return (200, xml, doc) if doc is not None else (404, text, "no fixture")
    if parts[:2] == ["auth", "resources"] and len(parts) == 3:
        want = "OrvaneAuth " + settings.get("token", "good-token")
        auth = req.headers.get("Authorization", "")
        issued = auth.startswith("OrvaneAuth ") and auth[len("OrvaneAuth "):] in settings.get("issued_service_tokens", ())
        if auth != want and not issued:
            challenge = 'OrvaneAuth realm="Store", locations="%s%s"' % (base(req), settings.get("token_path", "/tokens"))
            return 401, [("WWW-Authenticate", challenge)] + text, "authenticate"
        doc = fixture(req, parts[2])
        return (200, xml, doc) if doc is not None else (404, text, "no fixture")
    if path == "/generated/resources":
        return 200, xml, generated(req, int(query.get("count", "10")), query.get("kind", "png"),
                                 query.get("prefix", "hash-"))
    if parts[:1] == ["status"] and len(parts) == 2:
        code = int(parts[1])
        return code, xml, "" if code == 204 else fixture(req, "resources")
    if parts[:1] == ["state"] and len(parts) == 2:
        return 200, xml + [("X-Orvane-Device-State", parts[1])], fixture(req, "resources")
    if parts[:1] == ["missing"] and len(parts) == 2:
        return 404, text + [("X-Orvane-Error-Reason", parts[1])], "not found"
    if path == "/wrongtype":
        return 200, text, fixture(req, "resources")
    if path == "/gateway-claims":
        challenge = 'OrvaneAuth realm="Store", reason="gatewayclaimsinconsistent"'
        return 401, [("WWW-Authenticate", challenge)] + text, "authenticate"
    if path == "/icons/stats":
        with _lock:
            return 200, [("Content-Type", "application/json")], json.dumps(_icons)
    if path == "/icons/reset":
        with _lock:
            _icons.update(running=0, most=0, total=0)
        return 200, text, "reset"
    if parts[:1] == ["icons"] and len(parts) >= 3:
        return icon(parts[1], parts[2], settings)
    return 404, text, "not found"
