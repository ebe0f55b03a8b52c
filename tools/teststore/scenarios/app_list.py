"""A store-services store's catalogue as the application list shows it: folders,
a "Featured" keyword and an application filed only under "Featured", an
app-store link (and one whose link is no web address), web and SaaS
applications, published applications and desktops; subscription answers;
icons, also held back until the test lets them go.

/applist/resources[?icons=gated]   the catalogue (with "gated", icons of other hashes under /applist/gated-icons/)
/applist/auth-resources            401 with an "OrvaneAuth" challenge, always
/applist/status/N                  status N, no catalogue
/applist/icons/NAME[/SIZE]         a 48x48 PNG in a colour of NAME
/applist/gated-icons/NAME          the same once the file named by setting "gate" exists
/applist/subscribe/ID              the answer of setting "subscribe_ID", else "subscribe" (default
                                   "done"): done (subscribed), pending, refused (404, reason "denied")
/applist/policy/NAME               policies; NAME "Refused*" answers 403 "X-Orvane-App-State: disabled"
/applist/launch/ID                 launch data naming setting "host" (default 127.0.0.1:1494)
"""
import base64
import os
import struct
import time
import urllib.parse
import zlib

from scenario_helpers import TEXT, http_base as base, xml_text

RESOURCES = "http://schemas.orvane.example/storeservices/2.0/resources"
SUBSCRIPTIONS = "http://schemas.orvane.example/storeservices/2.0/subscriptions"
LAUNCHDATA = "http://schemas.orvane.example/storeservices/1.0/launchdata"
POLICIES = "http://schemas.orvane.example/storeservices/1.0/policies"

# id, title, path, kind, initial subscription, keywords
CATALOGUE = [
    ("Farm.Notes", "Notes", "\\", "app", "notSubscribed", []),
    ("Farm.Desk", "Office Desktop", "Desktops", "desktop", "subscribed", []),
    ("Farm.Desk2", "Lab Desktop", "Desktops", "desktop", "notSubscribed", []),
    ("Farm.Calc", "Calc", "Office", "app", "notSubscribed", []),
    ("Farm.Writer", "Writer", "Office", "app", "subscribed", ["Featured"]),
    ("Farm.Mail", "Mail Web", "Office", "web", "notSubscribed", []),
    ("Farm.Portal", "Portal SaaS", "Office", "saas", "notSubscribed", []),
    ("Farm.Shop", "Store App", "Mobile", "appstore", "notSubscribed", []),
    ("Farm.Rogue", "Rogue Link", "Mobile", "appstore-bad", "notSubscribed", []),
    ("Farm.RefusedWeb", "Refused Web", "Mobile", "web", "notSubscribed", []),
    ("Farm.Spotlight", "Spotlight", "Featured", "app", "notSubscribed", []),
]

LAUNCH_FILE = ("[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress={host}\r\nTransportDriver=TCP/IP\r\n"
               "WinStationDriver=RXP 3.0\r\n\r\n")


def png(seed, side=48):
    c = zlib.crc32(seed.encode()) & 0xFFFFFF
    px = bytes([64 + ((c >> 16) & 127), 64 + ((c >> 8) & 127), 64 + (c & 127), 255])
    raw = b"".join(b"\x00" + px * side for _ in range(side))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def prop(name, value):
    return '<property propertyId="%s"><value>%s</value></property>' % (name, xml_text(value))


def resource(req, entry, icons):
    ident, title, path, kind, status, keywords = entry
    b = base(req)
    short = ident.split(".")[-1]
    out = ["<resource><id>%s</id><title>%s</title><path>\\%s</path>" % (ident, xml_text(title), path.strip("\\"))]
    out.append("<clienttypes><clienttype>rxp30</clienttype></clienttypes>")
    if kind == "desktop":
        out.append("<resourcetype>Orvane.Zpq.Desktop</resourcetype>")
    # Gated icons have hashes of their own, so that no icon cached before stands in for them.
    mark = "g" if icons == "gated-icons" else "h"
    out.append("<imagehash>%s-%s</imagehash><image><url>%s/applist/%s/%s</url></image>" % (mark, short, b, icons, short))
    out.append("<launchrxp><url>%s/applist/launch/%s</url></launchrxp>" % (b, short))
    out.append("<sub:subscriptionactions><url>%s/applist/subscribe/%s</url></sub:subscriptionactions>" % (b, short))
    out.append("<sub:subscriptionstatus>%s</sub:subscriptionstatus>" % status)
    if keywords:
        out.append("<keywords>%s</keywords>" % "".join("<keyword>%s</keyword>" % k for k in keywords))
    props = []
    if kind in ("web", "saas"):
        out.append("<contentlocation>%s/applist/content/%s</contentlocation>" % (b, short))
    if kind == "saas":
        props.append(prop("SSOUrl", "%s/applist/sso/%s" % (b, short)))
    if kind == "appstore":
        props.append(prop("MamPublicStoreURL", base64.b64encode(b"https://apps.example/shop?id=7").decode()))
    if kind == "appstore-bad":
        props.append(prop("MamPublicStoreURL", base64.b64encode(b"portivo-run://rm%20-rf").decode()))
    if props:
        out.append("<properties>%s</properties>" % "".join(props))
    out.append("</resource>")
    return "".join(out)


def catalogue(req, query):
    icons = "gated-icons" if query.get("icons") == "gated" else "icons"
    items = "".join(resource(req, e, icons) for e in CATALOGUE)
    return ('<?xml version="1.0" encoding="UTF-8"?><resources xmlns="%s" xmlns:sub="%s">%s</resources>'
            % (RESOURCES, SUBSCRIPTIONS, items))


def subscription(short, settings):
    answer = settings.get("subscribe_" + short, settings.get("subscribe", "done"))
    if answer == "refused":
        return 404, TEXT + [("X-Orvane-Error-Reason", "denied")], "refused"
    status = "pending" if answer == "pending" else "subscribed"
    return 200, [("Content-Type", "application/vnd.orvane.subscriptionresult+xml")], (
        '<?xml version="1.0"?><subscriptionResults xmlns="%s"><subscriptionResult><status>%s</status>'
        '</subscriptionResult></subscriptionResults>' % (SUBSCRIPTIONS, status))


def wait_for_gate(settings):
    gate = settings.get("gate", "")
    for _ in range(3000):  # at most 30 s, then the icon comes all the same
        if gate and os.path.exists(gate):
            return
        time.sleep(0.01)


def handle(req, body, settings):
    url = urllib.parse.urlsplit(req.path)
    parts = [p for p in url.path.split("/") if p]
    query = dict(urllib.parse.parse_qsl(url.query))
    if parts[:1] != ["applist"]:
        return 404, TEXT, "not found"
    parts = parts[1:]
    if parts == ["resources"]:
        return 200, [("Content-Type", "application/vnd.orvane.resources+xml; charset=utf-8")], catalogue(req, query)
    if parts == ["auth-resources"]:
        challenge = 'OrvaneAuth realm="Store", locations="%s/applist/tokens"' % base(req)
        return 401, [("WWW-Authenticate", challenge)] + TEXT, "authenticate"
    if parts[:1] == ["status"] and len(parts) == 2:
        return int(parts[1]), TEXT, "status"
    if parts[:1] == ["icons"] and len(parts) >= 2:
        return 200, [("Content-Type", "image/png")], png(parts[1])
    if parts[:1] == ["gated-icons"] and len(parts) >= 2:
        wait_for_gate(settings)
        return 200, [("Content-Type", "image/png")], png(parts[1])
    if parts[:1] == ["subscribe"] and len(parts) == 2:
        return subscription(parts[1], settings)
    if parts[:1] == ["policy"] and len(parts) == 2:
        if parts[1].startswith("Refused"):
            return 403, TEXT + [("X-Orvane-App-State", "disabled")], "disabled"
        doc = '<?xml version="1.0"?><policies xmlns="%s"><policy name="WifiOnly">false</policy></policies>' % POLICIES
        return 200, [("Content-Type", "application/vnd.orvane.policies+xml")], doc
    if parts[:1] == ["launch"] and len(parts) == 2:
        rxp = xml_text(LAUNCH_FILE.replace("{host}", settings.get("host", "127.0.0.1:1494")))
        return 200, [("Content-Type", "application/vnd.orvane.launchdata+xml; charset=utf-8")], (
            '<?xml version="1.0"?><launchdata xmlns="%s"><result><rxp>%s</rxp></result></launchdata>'
            % (LAUNCHDATA, rxp))
    return 404, TEXT, "not found"
