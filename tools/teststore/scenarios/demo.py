"""The demo account of scripts/run: a store-services store that publishes
one desktop, "Demo Desktop", whose launch file names the test host at the
setting host=HOST:PORT (default 127.0.0.1:1494).

/discovery                the discovery document (resources at /resources/demo)
/resources/demo           the one desktop
/launch/demo-desktop      its launch file
"""

import urllib.parse

RESOURCES_TYPE = "application/vnd.orvane.resources+xml"

RESOURCES = """<?xml version="1.0" encoding="UTF-8"?>
<resources xmlns="http://schemas.orvane.example/storeservices/2.0/resources"
           xmlns:sub="http://schemas.orvane.example/storeservices/2.0/subscriptions">
  <resource>
    <id>Demo.Desktop</id>
    <title>Demo Desktop</title>
    <path>\\</path>
    <clienttypes><clienttype>rxp30</clienttype></clienttypes>
    <isdesktop>true</isdesktop>
    <launchrxp><url>{base}/launch/demo-desktop</url></launchrxp>
    <sub:subscriptionstatus>subscribed</sub:subscriptionstatus>
  </resource>
</resources>
"""

LAUNCH = ("[ApplicationServers]\r\nDemo Desktop=\r\n\r\n[Demo Desktop]\r\nAddress={host}\r\n"
          "DesiredColor=8\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n"
          "[RIVorovu]\r\nScreenPercent=100\r\nDesiredHRES=1024\r\nDesiredVRES=768\r\n")


def base(req):
    return "http://" + req.headers.get("Host", "127.0.0.1")


def handle(req, body, settings):
    path = urllib.parse.urlsplit(req.path).path
    if path.lower() == "/discovery":
        doc = ('<?xml version="1.0"?><discovery xmlns="http://schemas.orvane.example/storeservices/discovery">'
               '<resources><url>%s/resources/demo</url></resources></discovery>' % base(req))
        return 200, [("Content-Type", "application/vnd.orvane.discovery+xml")], doc
    if path == "/resources/demo":
        return 200, [("Content-Type", RESOURCES_TYPE + "; charset=utf-8")], RESOURCES.replace("{base}", base(req))
    if path == "/launch/demo-desktop":
        return 200, [("Content-Type", "application/x-rxp")], LAUNCH.replace("{host}", settings.get("host", "127.0.0.1:1494"))
    return 404, [("Content-Type", "text/plain")], "not in the demo"
