"""An agent-service store: the configuration document, the enumeration, the
resource, reconnect and change-password requests. Every "orv1" password is
decoded with the client's mask (src/store/orv1.h, kOrv1Mask).

/orvane/morvath/config.xml   the configuration (also at /qrfservices/config.xml):
                             enumeration /agent/enum, resource /agent/launch,
                             reconnect /agent/reconnect, change password
                             /agent/chgpass; setting "allow_change" is the
                             ChangePassword/Allow text (default "Always"),
                             "save_password" the Logon/EnableSavePassword text
                             (none: no Logon element), "replace" the
                             replaceServerLocation attribute of the resource
                             location, "config_marker=0" leaves out the end tag
/agent/enum                  POST of the enumeration request: setting "apps" (default
                             "three"; "none" answers no AppData) when the password
                             is setting "password" (default "secret"); 403 otherwise;
                             with setting "must_change=1" a 403 with "Dperrorid"
                             "VantorErrorCredentialsMustChange" until a change;
                             with setting "apps_then" every enumeration after
                             the first answers that instead of "apps"; hostile
                             "many": 3,000 apps "App 0001" and on; hostile
                             kinds: "deep" (one more app 20,000 folders down),
                             "cut" (half the reply, then the connection closes),
                             "huge" (13 MB), "garbage", "empty" (no body)
/agent/launch                POST of the resource request: the launch file naming
                             setting "host" (default 127.0.0.1:1494); "X-Decoded-User"
/agent/reconnect             the sessions of setting "sessions": "two" (default),
                             "one" (the desktop's) or "garbage"
/agent/chgpass               the change: 200 and the new password when the old
                             one is right (setting "chg_dperror=1": 200 with
                             "Dperrorid" and no change)
Settings "_enum", "_config", "_chgpass" count the requests. With setting
"gateway_cookie=NAME", agent requests without that cookie get 403.
"""
import urllib.parse
import xml.etree.ElementTree as ET

from scenario_helpers import Streamed, broken_answer, own_base as base

ORV1_MASK = 0x5C

LAUNCH = ("[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress={host}\r\nTransportDriver=TCP/IP\r\n"
          "WinStationDriver=RXP 3.0\r\n\r\n[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\n")

# The legacy icon text: "A".."P" letters; all "A" is black and opaque.
LEGACY_ICON = "A" * 1280


def icon48():
    """Base64 of a 48 x 48 icon at 8 bits: mask (8-byte rows) then colour
    rows, a white square on palette entry 12 (blue)."""
    import base64
    mask = bytes(8 * 48)
    colour = bytearray()
    for y in range(48):
        for x in range(48):
            colour.append(15 if 12 <= x < 36 and 12 <= y < 36 else 12)
    return base64.b64encode(mask + bytes(colour)).decode()


def app(name, folder, icon_xml, desktop=False, content=None):
    extra = "<ContentAddress>%s</ContentAddress>" % content if content else ""
    return ("<AppData><InName>%s</InName><FName>%s</FName><Details><Settings appisdesktop=\"%s\">"
            "<Folder>%s</Folder><Description>%s the application</Description><WinWidth>1024</WinWidth>"
            "<WinHeight>768</WinHeight><WinColor>24</WinColor></Settings>%s%s</Details></AppData>\n"
            % (name, name, "true" if desktop else "false", folder, name, icon_xml, extra))


def apps_reply(kind):
    head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<BrixaProtocol version=\"4.6\"><ResponseAppData>\n"
    tail = "</ResponseAppData></BrixaProtocol>"
    if kind == "none":
        return head + tail
    if kind == "many":
        return head + "".join(app("App %04d" % i, "\\", "") for i in range(1, 3001)) + tail
    if kind == "deep":
        return head + app("Notepad", "\\", "") + app("Deep", "\\".join(["Level"] * 20000), "") + tail
    body = (app("Notepad", "\\", "<Icon>%s</Icon>" % LEGACY_ICON)
            + app("Paint", "Tools", "<IconData bpp=\"8\" size=\"48\">%s</IconData>" % icon48())
            + app("Desktop", "\\", "<Icon>%s</Icon>" % LEGACY_ICON, desktop=True)
            + app("Handbook", "Docs", "", content="docs/handbook.pdf"))
    return head + body + tail


ONE_SESSION = ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<BrixaProtocol version=\"4.6\"><ResponseReconnectSessionData>"
               "<AppData><InName>Desktop</InName><SessionId>s-9</SessionId><HostId>h-9</HostId></AppData>"
               "</ResponseReconnectSessionData></BrixaProtocol>")

SESSIONS = ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<BrixaProtocol version=\"4.6\"><ResponseReconnectSessionData>"
            "<AppData><InName>Notepad</InName><SessionId>s-1</SessionId><HostId>h-1</HostId></AppData>"
            "<AppData><InName>Paint</InName><SessionId>s-2</SessionId><HostId>h-2</HostId></AppData>"
            "</ResponseReconnectSessionData></BrixaProtocol>")


def orv1_decode(text):
    out, prev = bytearray(), 0
    for i in range(0, len(text) - 1, 2):
        d = ((ord(text[i]) - 65) & 15) << 4 | ((ord(text[i + 1]) - 65) & 15)
        out.append(d ^ prev ^ ORV1_MASK)
        prev = d
    return out.decode("utf-16-le")


def count(settings, key):
    settings[key] = str(int(settings.get(key, "0")) + 1)


def config(req, settings):
    b = base(req)
    replace = settings.get("replace")
    attr = ' replaceServerLocation="%s"' % replace if replace is not None else ""
    logon = ""
    if "save_password" in settings:
        logon = "<Logon><EnableSavePassword>%s</EnableSavePassword></Logon>" % settings["save_password"]
    end = "</Morvath_Configuration>" if settings.get("config_marker", "1") != "0" else ""
    return ("<?xml version=\"1.0\"?><Morvath_Configuration>%s<Request>"
            "<Enumeration><Location>%s/agent/enum</Location></Enumeration>"
            "<Resource><Location%s>%s/agent/launch</Location></Resource>"
            "<Reconnect><Location>%s/agent/reconnect</Location></Reconnect>"
            "<Change_Password><Location>%s/agent/chgpass</Location></Change_Password>"
            "</Request><ChangePassword><Allow>%s</Allow></ChangePassword>%s"
            % (logon, b, attr, settings.get("launch_base", b), b, b, settings.get("allow_change", "Always"), end))


def credentials(body):
    root = ET.fromstring(body)
    creds = root.find(".//Credentials")
    password = creds.find("Password")
    if password is None or password.get("encoding") != "orv1":
        raise ValueError("no orv1 password")
    return root, creds.findtext("UserName") or "", orv1_decode(password.text or "")


def has_cookie(req, name):
    for part in (req.headers.get("Cookie") or "").split(";"):
        if part.strip().split("=", 1)[0] == name:
            return True
    return False


def handle(req, body, settings):
    path = urllib.parse.urlsplit(req.path).path
    text = [("Content-Type", "text/plain")]
    xml = [("Content-Type", "text/xml")]
    gate = settings.get("gateway_cookie")
    if path.lower() in ("/orvane/morvath/config.xml", "/qrfservices/config.xml"):
        if gate and not has_cookie(req, gate):
            return 403, text, "no gateway session"
        count(settings, "_config")
        return 200, xml, config(req, settings)
    if not path.startswith("/agent/") or req.command != "POST":
        return 404, text, "not in the agent service"
    if gate and not has_cookie(req, gate):
        return 403, text, "no gateway session"
    if path == "/agent/chgpass":
        count(settings, "_chgpass")
        try:
            root = ET.fromstring(body)
            old, new = root.findtext(".//OldPassword"), root.findtext(".//NewPassword")
        except ET.ParseError:
            return 400, text, "bad change request"
        if old != settings.get("password", "secret") or not new:
            return 403, text, "wrong password"
        if settings.get("chg_dperror") == "1":
            return 200, text + [("Dperrorid", "VantorErrorPasswordPolicy")], "refused"
        settings["password"] = new
        settings["must_change"] = "0"
        return 200, text, "changed"
    try:
        root, user, decoded = credentials(body)
    except (ET.ParseError, AttributeError, UnicodeDecodeError, ValueError):
        return 400, text, "bad request"
    if decoded != settings.get("password", "secret"):
        return 403, text + [("X-Decoded-User", user)], "wrong password"
    if path == "/agent/enum":
        count(settings, "_enum")
        if settings.get("must_change") == "1":
            return 403, text + [("Dperrorid", "VantorErrorCredentialsMustChange")], "change your password"
        which = "apps_then" if "apps_then" in settings and settings["_enum"] != "1" else "apps"
        kind = settings.get(which, "three")
        if kind in ("cut", "garbage"):
            return broken_answer(req, kind, "text/xml", apps_reply("three"))
        if kind == "huge":
            return 200, xml, Streamed(13 * 1000 * 1000)
        if kind == "empty":
            return 200, xml, ""
        return 200, xml, apps_reply(kind)
    if path == "/agent/reconnect":
        count(settings, "_reconnect")
        kind = settings.get("sessions", "two")
        if kind == "garbage":
            return 200, xml, "<AppData><<\x01 not sessions</AppData"
        return 200, xml, ONE_SESSION if kind == "one" else SESSIONS
    if path == "/agent/launch":
        return 200, [("Content-Type", "application/x-rxp"), ("X-Decoded-User", user)], LAUNCH.replace(
            "{host}", settings.get("host", "127.0.0.1:1494"))
    return 404, text, "not in the agent service"
