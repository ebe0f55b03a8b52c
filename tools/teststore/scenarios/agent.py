"""An agent-service store as far as a launch needs it: the configuration
document and the resource request, whose "orv1" password is decoded with the
client's mask (src/store/orv1.h, kOrv1Mask).

/orvane/morvath/config.xml  the configuration (enumeration at /agent/enum, resource at /agent/launch)
/agent/launch               POST of the resource request: the launch file naming setting "host"
                            (default 127.0.0.1:1494) when the decoded password is setting
                            "password" (default "secret"), else 403; the reply header
                            "X-Decoded-User" names the user it read
"""
import urllib.parse
import xml.etree.ElementTree as ET

from scenario_helpers import http_base as base

ORV1_MASK = 0x5C

LAUNCH = ("[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress={host}\r\nTransportDriver=TCP/IP\r\n"
          "WinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\n")


def orv1_decode(text):
    out, prev = bytearray(), 0
    for i in range(0, len(text) - 1, 2):
        d = ((ord(text[i]) - 65) & 15) << 4 | ((ord(text[i + 1]) - 65) & 15)
        out.append(d ^ prev ^ ORV1_MASK)
        prev = d
    return out.decode("utf-16-le")


def handle(req, body, settings):
    path = urllib.parse.urlsplit(req.path).path
    text = [("Content-Type", "text/plain")]
    if path.lower() == "/orvane/morvath/config.xml":
        doc = ("<?xml version=\"1.0\"?><Morvath_Configuration><Request>"
               "<Enumeration><Location>%s/agent/enum</Location></Enumeration>"
               "<Resource><Location>%s/agent/launch</Location></Resource>"
               "</Request></Morvath_Configuration>" % (base(req), base(req)))
        return 200, [("Content-Type", "text/xml")], doc
    if path == "/agent/launch" and req.command == "POST":
        try:
            root = ET.fromstring(body)
            creds = root.find("Credentials")
            password = creds.find("Password")
            user = creds.findtext("UserName") or ""
            if password is None or password.get("encoding") != "orv1":
                return 400, text, "no orv1 password"
            decoded = orv1_decode(password.text or "")
        except (ET.ParseError, AttributeError, UnicodeDecodeError, ValueError):
            return 400, text, "bad resource request"
        if decoded != settings.get("password", "secret"):
            return 403, text + [("X-Decoded-User", user)], "wrong password"
        return 200, [("Content-Type", "application/x-rxp"), ("X-Decoded-User", user)], LAUNCH.replace(
            "{host}", settings.get("host", "127.0.0.1:1494"))
    return 404, text, "not in the agent service"
