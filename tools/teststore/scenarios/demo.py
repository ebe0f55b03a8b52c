"""The demo account of scripts/run and of the store road's command line: a
store-services store at /Orvane/Store that publishes one desktop, "Desktop"
(keyword "Featured", so that a first logon makes it a favourite), and with the setting calculator=1 beside it a
seamless application, "Calculator" (featured too; TWIMode=On, initial program "#Calc"; its launch names the same host), behind the token service's login form (user/secret, as token_service.py;
a wrong answer gets the login form again under the error "Incorrect user name or password."), whose launch file names the test host at the setting host=HOST:PORT
(default 127.0.0.1:1494); with the setting cgp=PORT the launch goes through session reliability on that
port of the same host (CGPAddress=*:PORT); with the setting gateway=HOST:PORT it goes through that TLS
gateway with a security ticket (SSLEnable=On, SSLProxyHost=HOST:PORT, CGPSecurityTicket=On).
With the setting broken=/discovery=KIND (or /endpoints=KIND, /resources=KIND, /token=KIND) that answer comes broken
(scenario_helpers.broken_answer); with links_over=http its addresses are named under plain http.
With the setting docs=1 it also publishes the documents application, "Editor": its
resource names the store's documents address (/docs/token, which "docs-token" serves
beside it: "demo+docs-token") and the file types it opens (".txt", ".docx"); its launch
names the same host, with the empty "LongCommandLine=" that a documents launch fills in.
With the setting saas=1 it also publishes a SaaS application, "Mail" (featured), whose SSO URL is
"/saas/sso/direct" of the "saas" scenario served beside it ("demo+saas", setting direct_url: the page).

/                               200: the address a person types (an accounts service)
/Orvane/Roaming/Accounts        401 with the token service's challenge until a service
                                token is sent; then the accounts document: one published
                                account whose store service is this store (no gateways)
/Orvane/Store                   200: the address the logon probes
/Orvane/Store/discovery         the discovery document (endpoints below)
/Orvane/Store/endpoints         registration, policy, resources and sessions services
/Orvane/Store/resources         401 with an "OrvaneAuth" challenge (token service
                                /token/tokens) until a service token is sent; then the desktop
/Orvane/Store/launch/desktop    POST launch parameters: launch data with the launch file
/Orvane/Store/launch/calculator POST launch parameters: the calculator's launch file (seamless; calculator=1)
/Orvane/Store/launch/editor     POST launch parameters: the documents application's launch file (docs=1)
/Orvane/Store/icons/desktop     the desktop's icon, a 64x64 PNG (as the store-services
                                scenario serves icons: no token needed)
/Orvane/Store/devices/Register  POST with a token the token service issued: 200,
                                "X-Orvane-Device-ID: demo-device"; else 401
/Orvane/Store/devices/Check     200, no device state
/Orvane/Store/sessions          POST session parameters: the user's running sessions: none for
                                user, one for one/secret, two for two/secret (each relaunching
                                the desktop through /Orvane/Store/launch/desktop)
/Orvane/Store/policy/ID         none published (404 "ResourceNotFound")
/token/...                      the token service (token_service.py)
"""

import importlib.util
import os
import struct
import urllib.parse
import zlib

from scenario_helpers import TEXT, broken_answer, own_base as base, presented, xml_root, xml_text

_spec = importlib.util.spec_from_file_location(
    "demo_token_service", os.path.join(os.path.dirname(os.path.abspath(__file__)), "token_service.py"))
tokens = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(tokens)
# The demo's own accounts beside the token service's: users with running sessions.
tokens.USERS.update({"one": "secret", "two": "secret"})
RUNNING_SESSIONS = {"one": 1, "two": 2}

ROOT = "/Orvane/Store"
DISCOVERY_NS = "http://www.orvane.example/ns/discovery"
ENDPOINTS_NS = "http://www.orvane.example/ns/endpoints"
RESOURCES_NS = "http://schemas.orvane.example/storeservices/2.0/resources"
SUBSCRIPTIONS_NS = "http://schemas.orvane.example/storeservices/2.0/subscriptions"
LAUNCHPARAMS_NS = "http://schemas.orvane.example/storeservices/1.0/launchparams"
LAUNCHDATA_NS = "http://schemas.orvane.example/storeservices/1.0/launchdata"
SESSIONSTATE_NS = "http://schemas.orvane.example/storeservices/1.0/sessionstate"
DEVICE_NS = "http://schemas.orvane.example/hvc/dms/v1/deviceproperties"
ACCOUNTS_NS = "http://schemas.orvane.example/delivery-services/2-1/accounts"
SR_NS = "http://schemas.orvane.example/ServiceRecord"

ACCOUNTS = """<?xml version="1.0" encoding="utf-8"?>
<accounts xmlns="{ns}" xmlns:sr="{sr}">
  <account>
    <name>Demo</name>
    <published>true</published>
    <details>
      <annotatedServices>
        <annotatedService>
          <sr:Service type="store">
            <sr:SRID>0d3e5f1a-demo-store</sr:SRID>
            <sr:Name>Demo</sr:Name>
            <sr:Address>{store}/discovery</sr:Address>
          </sr:Service>
        </annotatedService>
      </annotatedServices>
    </details>
  </account>
</accounts>
"""

RESOURCES = """<?xml version="1.0" encoding="UTF-8"?>
<resources xmlns="{ns}" xmlns:sub="{sub}">
  <resource>
    <id>Demo.Desktop</id>
    <title>Desktop</title>
    <summary>The demo desktop keywords: Featured</summary>
    <path>\\</path>
    <resourcetype>Orvane.Zpq.Desktop</resourcetype>
    <clienttypes><clienttype>rxp30</clienttype></clienttypes>
    <launchrxp><url>{base}/launch/desktop</url></launchrxp>
    <imagehash>demo-desktop-icon-1</imagehash>
    <image><url>{base}/icons/desktop</url></image>
    <sub:subscriptionactions><url>{base}/subscribe/desktop</url></sub:subscriptionactions>
  </resource>{more}
</resources>
"""

CALCULATOR_RESOURCE = """
  <resource>
    <id>Demo.Calculator</id>
    <title>Calculator</title>
    <summary>A seamless application keywords: Featured</summary>
    <path>\\</path>
    <resourcetype>Orvane.Zpq.Application</resourcetype>
    <clienttypes><clienttype>rxp30</clienttype></clienttypes>
    <launchrxp><url>{base}/launch/calculator</url></launchrxp>
    <imagehash>demo-desktop-icon-1</imagehash>
    <image><url>{base}/icons/desktop</url></image>
  </resource>"""

# A SaaS application: its content location is posted to its SSO URL, the
# "saas" scenario's (served beside it as "demo+saas"), whose answer is the
# page to open (setting direct_url there).
SAAS_RESOURCE = """
  <resource>
    <id>Demo.Mail</id>
    <title>Mail</title>
    <summary>A SaaS application keywords: Featured</summary>
    <path>\\</path>
    <clienttypes><clienttype>rxp30</clienttype></clienttypes>
    <imagehash>demo-desktop-icon-1</imagehash>
    <image><url>{base}/icons/desktop</url></image>
    <contentlocation>{base}/content/mail</contentlocation>
    <sub:subscriptionstatus>subscribed</sub:subscriptionstatus>
    <properties><property propertyId="SSOUrl"><value>{root}/saas/sso/direct</value></property></properties>
  </resource>"""

DOCUMENTS_RESOURCE = """
  <resource>
    <id>Demo.Editor</id>
    <title>Editor</title>
    <summary>Opens the documents of the file-sharing account</summary>
    <path>\\</path>
    <resourcetype>Orvane.Zpq.Application</resourcetype>
    <clienttypes><clienttype>rxp30</clienttype></clienttypes>
    <launchrxp><url>{base}/launch/editor</url></launchrxp>
    <imagehash>demo-desktop-icon-1</imagehash>
    <image><url>{base}/icons/desktop</url></image>
    <playsfiletypes><filetype><fileextensions><fileextension>.txt</fileextension><fileextension>.docx</fileextension></fileextensions></filetype></playsfiletypes>
    <followmedataaccess><url>{docs}/docs/token</url></followmedataaccess>
  </resource>"""

LAUNCH = ("[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress={host}\r\nInitialProgram=\r\n"
          "DesiredColor=8\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n"
          "[RIVorovu]\r\nScreenPercent=100\r\nDesiredHRES=1024\r\nDesiredVRES=768\r\n")

DOCUMENTS = ("[ApplicationServers]\r\nEditor=\r\n\r\n[Editor]\r\nAddress={host}\r\nInitialProgram=#Editor\r\nLongCommandLine=\r\n"
             "DesiredColor=8\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n"
             "[RIVorovu]\r\nScreenPercent=100\r\nDesiredHRES=1024\r\nDesiredVRES=768\r\n")

CALCULATOR = ("[ApplicationServers]\r\nCalc=\r\n\r\n[Calc]\r\nAddress={host}\r\nInitialProgram=#Calc\r\n"
              "DesiredColor=8\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\nTWIMode=On\r\n\r\n"
              "[RIVorovu]\r\nScreenPercent=100\r\nDesiredHRES=1024\r\nDesiredVRES=768\r\n")


def desktop_icon():
    """A 64x64 RGBA PNG: a monitor on a blue rounded square."""
    size = 64
    rows = []
    for y in range(size):
        row = bytearray(b"\x00")
        for x in range(size):
            # The rounded square: corners of radius 12 left clear.
            cx, cy = min(max(x, 12), size - 13), min(max(y, 12), size - 13)
            inside = (x - cx) ** 2 + (y - cy) ** 2 <= 144
            px = (0, 0, 0, 0)
            if inside:
                px = (36, 110, 196, 255)
                if 12 <= x < 52 and 14 <= y < 42:
                    px = (250, 250, 252, 255) if not (15 <= x < 49 and 17 <= y < 39) else (120, 190, 240, 255)
                elif 28 <= x < 36 and 42 <= y < 48:
                    px = (250, 250, 252, 255)
                elif 20 <= x < 44 and 48 <= y < 51:
                    px = (250, 250, 252, 255)
            row += bytes(px)
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))


DESKTOP_ICON = desktop_icon()


def has_service_token(req):
    with tokens.lock:
        return presented(req) in tokens.service_tokens


def has_any_token(req):
    token = presented(req)
    with tokens.lock:
        return token in tokens.service_tokens or token in tokens.primary_tokens


def handle(req, body, settings):
    path = urllib.parse.urlsplit(req.path).path
    if path.startswith("/token/") and settings.get("broken", "").startswith("/token="):
        return broken_answer(req, settings["broken"].partition("=")[2], "application/xml")
    if path.startswith("/token/") or path == "/KQServices/device_check":
        settings.setdefault("refused", "labelled")
        return tokens.handle(req, body, settings)
    store = base(req) + ROOT
    if path == "/":
        return 200, [("Content-Type", "text/html")], "<html><body>Demo</body></html>"
    if path.lower() == "/orvane/roaming/accounts":
        if not has_service_token(req):
            return tokens.service_challenge(req)
        return 200, [("Content-Type", "application/vnd.orvane.roamingaccounts+xml")], ACCOUNTS.format(
            ns=ACCOUNTS_NS, sr=SR_NS, store=store)
    if not (path == ROOT or path.startswith(ROOT + "/")):
        return 404, TEXT, "not in the demo"
    sub = path[len(ROOT):].lower().rstrip("/")
    if sub == "":
        return 200, [("Content-Type", "text/html")], "<html><body>Demo store</body></html>"
    # Setting "broken": "/discovery=KIND" or "/endpoints=KIND" (scenario_helpers.broken_answer).
    broken_part, _, broken_kind = settings.get("broken", "").partition("=")
    # Setting "links_over": "http" names the documents' addresses under plain http.
    links = ("http://" + req.headers.get("Host", "127.0.0.1") + ROOT) if settings.get("links_over") == "http" else store
    if sub == "/discovery":
        doc = ('<?xml version="1.0"?><Discoveries xmlns="%s"><Discovery><End-point>%s/endpoints</End-point>'
               '</Discovery></Discoveries>' % (DISCOVERY_NS, links))
        if broken_part == sub:
            return broken_answer(req, broken_kind, "application/vnd.orvane.discovery+xml", doc)
        return 200, [("Content-Type", "application/vnd.orvane.discovery+xml")], doc
    if sub == "/endpoints":
        pairs = [("DeviceRegistrationServiceV1", links + "/devices"), ("PolicyServiceV1", links + "/policy"),
                 ("ListResourcesWithAutoProvision", links + "/resources"), ("ListSessions", links + "/sessions")]
        items = "".join('<endpoint id="%s"><url>%s</url></endpoint>' % p for p in pairs)
        doc = '<?xml version="1.0"?><endpoints xmlns="%s">%s</endpoints>' % (ENDPOINTS_NS, items)
        if broken_part == sub:
            return broken_answer(req, broken_kind, "application/vnd.orvane.endpoints+xml", doc)
        return 200, [("Content-Type", "application/vnd.orvane.endpoints+xml")], doc
    if sub == "/resources":
        if not has_service_token(req):
            return tokens.service_challenge(req)
        if settings.get("resources") == "none":
            doc = '<?xml version="1.0" encoding="UTF-8"?><resources xmlns="%s"></resources>' % RESOURCES_NS
            return 200, [("Content-Type", "application/vnd.orvane.resources+xml; charset=utf-8")], doc
        more = CALCULATOR_RESOURCE.format(base=store) if settings.get("calculator") else ""
        if settings.get("docs"):
            more += DOCUMENTS_RESOURCE.format(base=store, docs=base(req))
        if settings.get("saas"):
            more += SAAS_RESOURCE.format(base=store, root=base(req))
        doc = RESOURCES.format(ns=RESOURCES_NS, sub=SUBSCRIPTIONS_NS, base=store, more=more)
        if broken_part == sub:
            return broken_answer(req, broken_kind, "application/vnd.orvane.resources+xml; charset=utf-8", doc)
        return 200, [("Content-Type", "application/vnd.orvane.resources+xml; charset=utf-8")], doc
    launches = {"/launch/desktop": LAUNCH}
    if settings.get("calculator"):
        launches["/launch/calculator"] = CALCULATOR
    if settings.get("docs"):
        launches["/launch/editor"] = DOCUMENTS
    if sub in launches and req.command == "POST":
        if not has_service_token(req):
            return tokens.service_challenge(req)
        if xml_root(body, LAUNCHPARAMS_NS, "launchparams") is None:
            return 400, TEXT, "no launch parameters"
        template = launches[sub]
        launch = template.replace("{host}", settings.get("host", "127.0.0.1:1494"))
        if settings.get("cgp"):
            launch = launch.replace("InitialProgram=\r\n", "InitialProgram=\r\nCGPAddress=*:%d\r\n"
                                    % int(settings["cgp"]))
        if settings.get("gateway"):
            launch = launch.replace("InitialProgram=\r\n", "InitialProgram=\r\nSSLEnable=On\r\nSSLProxyHost=%s\r\n"
                                    "CGPSecurityTicket=On\r\n" % settings["gateway"])
        rxp = xml_text(launch)
        doc = ('<?xml version="1.0"?><launchdata xmlns="%s"><result><rxp>%s</rxp></result></launchdata>'
               % (LAUNCHDATA_NS, rxp))
        return 200, [("Content-Type", "application/vnd.orvane.launchdata+xml; charset=utf-8")], doc
    if sub == "/icons/desktop":
        return 200, [("Content-Type", "image/png")], DESKTOP_ICON
    if sub == "/devices/register" and req.command == "POST":
        if not has_any_token(req):
            return tokens.service_challenge(req)
        if xml_root(body, DEVICE_NS, "Device") is None:
            return 400, TEXT, "no device"
        headers = [("Content-Type", "application/vnd.orvane.deviceproperties+xml"),
                   ("X-Orvane-Device-ID", "demo-device")]
        return 200, headers, '<?xml version="1.0"?><Device xmlns="%s"><name>Demo Tablet</name></Device>' % DEVICE_NS
    if sub == "/devices/check":
        return 200, [], ""
    if sub == "/sessions" and req.command == "POST":
        if not has_service_token(req):
            return tokens.service_challenge(req)
        with tokens.lock:
            user = tokens.service_tokens.get(presented(req))
        running = "".join(
            '<sessions><session id="demo-session-%d"><servertype>win32</servertype>'
            '<launchrxp><url>%s/launch/desktop</url></launchrxp></session></sessions>' % (i + 1, store)
            for i in range(RUNNING_SESSIONS.get(user, 0)))
        return 200, [("Content-Type", "application/vnd.orvane.sessionstate+xml")], (
            '<?xml version="1.0"?><sessionstate xmlns="%s">%s</sessionstate>' % (SESSIONSTATE_NS, running))
    if sub == "/subscribe/desktop" and req.command == "POST":
        if not has_service_token(req):
            return tokens.service_challenge(req)
        update = xml_root(body, SUBSCRIPTIONS_NS, "subscriptionupdate")
        if update is None:
            return 400, TEXT, "no subscription update"
        status = "notSubscribed" if update.get("updateType") == "unsubscribe" else "subscribed"
        return 200, [("Content-Type", "application/vnd.orvane.subscriptionresult+xml")], (
            '<?xml version="1.0"?><subscriptionResults xmlns="%s"><subscriptionResult><status>%s</status>'
            '</subscriptionResult></subscriptionResults>' % (SUBSCRIPTIONS_NS, status))
    if sub == "/policy/mail" and settings.get("saas"):
        return 200, [("Content-Type", "application/vnd.orvane.policies+xml")], (
            '<?xml version="1.0"?><policies xmlns="http://schemas.orvane.example/storeservices/1.0/policies">'
            '<policy name="WifiOnly">false</policy></policies>')
    if sub.startswith("/policy/"):
        return 404, [("X-Orvane-Error-Reason", "ResourceNotFound")] + TEXT, "no policy"
    return 404, TEXT, "not in the demo"
