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
/icons/held/HASH           a PNG icon once /icons/release was asked (at most 30 s later)
/discovery-configure       the discovery document as "application/vnd.orvane.portivo.configure"
/launch/KIND[?error=ID]    launch data: rxp (a launch file naming setting "host", default
                           127.0.0.1:1494), both (rxp and error ID), error (ID only),
                           noresult, empty (no body), notxml
/auth/launch/KIND          the same behind the 401 of /auth/resources
/sessions/KIND             session state: three (one sessions of three), two (two sessions),
                           missing-id (the second has no id), none (no sessions element)
/subscriptions/STATUS?code=N&kind=result|conflict
                           a subscription result whose status is STATUS, or a conflict whose
                           reason attribute is STATUS, with status N (default 200)
/resource/STATUS           a resource document whose subscription status is STATUS
/policy/ID, /policies/ID   the policy service (policy+xml, policies+xml): ID "ok"; "disabled"
                           (403, "X-Orvane-App-State: disabled"); "reason-R" (404, error reason
                           R); "auth" (401 until the "token" setting's Authorization, then 200);
                           "always401"
"""
import json
import os
import struct
import threading
import time
import urllib.parse
import zlib

from scenario_helpers import http_base as base, presented, xml_text

RESOURCES = "http://schemas.orvane.example/storeservices/2.0/resources"
SUBSCRIPTIONS = "http://schemas.orvane.example/storeservices/2.0/subscriptions"
RESOURCES_TYPE = "application/vnd.orvane.resources+xml"
LAUNCHDATA = "http://schemas.orvane.example/storeservices/1.0/launchdata"
SESSIONSTATE = "http://schemas.orvane.example/storeservices/1.0/sessionstate"
POLICIES = "http://schemas.orvane.example/storeservices/1.0/policies"
LAUNCH_FILE = ("[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress={host}\r\nTransportDriver=TCP/IP\r\n"
               "WinStationDriver=RXP 3.0\r\nLogonTicket=ticket-{host}\r\nClearPassword=secret\r\n\r\n"
               "[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\n")
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "store", "data")

_lock = threading.Lock()
_icons = {"running": 0, "most": 0, "total": 0}
# /icons/held/... waits for /icons/release (at most 30 s, so nothing hangs).
_released = threading.Event()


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
        if kind == "held":
            _released.wait(30)
        if kind in ("png", "slow", "held"):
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


def authorised(req, settings):
    token = presented(req)
    return token is not None and (token == settings.get("token", "good-token") or
                                  token in settings.get("issued_service_tokens", ()))


def challenge_401(req, settings):
    challenge = 'OrvaneAuth realm="Store", locations="%s%s"' % (base(req), settings.get("token_path", "/tokens"))
    return 401, [("WWW-Authenticate", challenge), ("Content-Type", "text/plain")], "authenticate"


def launch(kind, query, settings):
    kind_type = [("Content-Type", "application/vnd.orvane.launchdata+xml; charset=utf-8")]
    rxp = "<rxp>%s</rxp>" % xml_text(LAUNCH_FILE.replace("{host}", settings.get("host", "127.0.0.1:1494")))
    error = "<error>%s</error>" % xml_text(query.get("error", "LaunchRefused"))
    parts = {"rxp": rxp, "both": rxp + error, "error": error}
    if kind in parts:
        return 200, kind_type, '<?xml version="1.0"?><launchdata xmlns="%s"><result>%s</result></launchdata>' % (
            LAUNCHDATA, parts[kind])
    if kind == "noresult":
        return 200, kind_type, '<?xml version="1.0"?><launchdata xmlns="%s"/>' % LAUNCHDATA
    if kind == "empty":
        return 200, kind_type, ""
    if kind == "notxml":
        return 200, kind_type, "<launchdata"
    return 404, [("Content-Type", "text/plain")], "no such launch"


def session(i, with_id=True):
    return ('<session%s><servertype>win32</servertype><launchrxp><url>http://127.0.0.1/relaunch/%d</url>'
            '</launchrxp></session>' % (' id="s%d"' % i if with_id else "", i, ))


def sessions(kind):
    kinds = {
        "three": "<sessions>%s%s%s</sessions>" % (session(1), session(2), session(3)),
        "two": "<sessions>%s</sessions><sessions>%s</sessions>" % (session(1), session(2)),
        "missing-id": "<sessions>%s</sessions><sessions>%s</sessions><sessions>%s</sessions>" % (
            session(1), session(2, False), session(3)),
        "none": "",
    }
    if kind not in kinds:
        return 404, [("Content-Type", "text/plain")], "no such sessions"
    return 200, [("Content-Type", "application/vnd.orvane.sessionstate+xml")], (
        '<?xml version="1.0"?><sessionState xmlns="%s">%s</sessionState>' % (SESSIONSTATE, kinds[kind]))


def subscription(status, query):
    code = int(query.get("code", "200"))
    if query.get("kind", "result") == "conflict":
        return code, [("Content-Type", "application/vnd.orvane.subscriptionconflict+xml")], (
            '<?xml version="1.0"?><subscriptionConflict xmlns="%s" reason="%s" />' % (SUBSCRIPTIONS, status))
    return code, [("Content-Type", "application/vnd.orvane.subscriptionresult+xml")], (
        '<?xml version="1.0"?><subscriptionResults xmlns="%s"><subscriptionResult><status>%s</status>'
        '</subscriptionResult></subscriptionResults>' % (SUBSCRIPTIONS, status))


def resource_document(status):
    return 200, [("Content-Type", "application/vnd.orvane.resource+xml")], (
        '<?xml version="1.0"?><resource xmlns="%s" xmlns:sub="%s"><id>one</id>'
        '<sub:subscriptionstatus>%s</sub:subscriptionstatus></resource>' % (RESOURCES, SUBSCRIPTIONS, status))


def policy(kind, ident, req, settings):
    media = "application/vnd.orvane.policy+xml" if kind == "policy" else "application/vnd.orvane.policies+xml"
    doc = '<?xml version="1.0"?><policies xmlns="%s"><policy name="WifiOnly">false</policy></policies>' % POLICIES
    text = [("Content-Type", "text/plain")]
    if ident == "ok":
        return 200, [("Content-Type", media)], doc
    if ident == "disabled":
        return 403, text + [("X-Orvane-App-State", "disabled")], "disabled"
    if ident.startswith("reason-"):
        return 404, text + [("X-Orvane-Error-Reason", ident[len("reason-"):])], "not found"
    if ident == "auth":
        return (200, [("Content-Type", media)], doc) if authorised(req, settings) else challenge_401(req, settings)
    if ident == "always401":
        return challenge_401(req, settings)
    return 404, text, "no such policy"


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
    if path.lower() == "/discovery-configure":
        doc = ('<?xml version="1.0"?><discovery xmlns="http://schemas.orvane.example/storeservices/discovery">'
               '<resources><url>%s/resources/resources</url></resources></discovery>' % base(req))
        return 200, [("Content-Type", "application/vnd.orvane.portivo.configure")], doc
    if parts[:1] == ["launch"] and len(parts) == 2:
        return launch(parts[1], query, settings)
    if parts[:2] == ["auth", "launch"] and len(parts) == 3:
        return launch(parts[2], query, settings) if authorised(req, settings) else challenge_401(req, settings)
    if parts[:1] == ["sessions"] and len(parts) == 2:
        return sessions(parts[1])
    if parts[:1] == ["subscriptions"] and len(parts) == 2:
        return subscription(parts[1], query)
    if parts[:1] == ["resource"] and len(parts) == 2:
        return resource_document(parts[1])
    if parts[:1] in (["policy"], ["policies"]) and len(parts) == 2:
        return policy(parts[0], parts[1], req, settings)
    if parts[:1] == ["resources"] and len(parts) == 2:
        doc = fixture(req, parts[1])
        return (200, xml, doc) if doc is not None else (404, text, "no fixture")
    if parts[:2] == ["auth", "resources"] and len(parts) == 3:
        if not authorised(req, settings):
            return challenge_401(req, settings)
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
        _released.clear()
        return 200, text, "reset"
    if path == "/icons/release":
        _released.set()
        return 200, text, "released"
    if parts[:1] == ["icons"] and len(parts) >= 3:
        return icon(parts[1], parts[2], settings)
    return 404, text, "not found"
