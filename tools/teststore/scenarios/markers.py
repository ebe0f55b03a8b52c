"""What server-type detection meets: one kind of server per path prefix.

/k/<kind>/...   the server of <kind>; "/k/<kind>" itself is its start page.
/...            the server of the setting root=<kind> (default "plain"), for
                the cases that need a host without a path.
/gone/...       /gone answers 404; below it the root's kind answers, so the
                404 retry at the host root can be seen.

Kinds (the probe path, then what it answers):
  desktop        /Orvane/DesktopWeb/auth/login.aspx with its marker; as a
                 site, a start page whose one link (the page's top 400
                 pixels) is its launch file "desktop.rxp" (naming the test
                 host at setting `host`), and its log-off page beside it,
                 "/k/logout.aspx"
  desktop-agent  the same, and /orvane/morvath/config.xml
  app            /Orvane/QuorApp/auth/login.aspx with its marker
  app-agent      the same, and the agent configuration
  qrf            /QRFServices/config.xml
  kq5            /lp/ with "lpname"
  kqee           /vpn with "/vpn/"
  kqee-accounts  the same, and /KQServices/Discover 403
  kqae           /OrvaneLogonPoint with the advanced gateway's user field
  kqse           /vpn_logo.gif with "bottomPane"
  morvath        /orvane/morvath/config.xml
  ds             /discovery (also /Orvane/<name>/discovery) with "<discovery"
  root-403       the start page 403, nothing else
  roaming-403    the start page 403, /Orvane/Roaming/Accounts 401
  roaming-200    /Orvane/Roaming/Accounts 200 with the roaming media type
  roaming-other  /Orvane/Roaming/Accounts 200 with another media type
  discover-403   /KQServices/Discover 403
  discover-503   /KQServices/Discover 503
  slow           the start page after 5 s
  plain          the start page only
"""
import time
import urllib.parse

CONFIG = '<?xml version="1.0"?><Morvath_Configuration><Version>1</Version></Morvath_Configuration>'
DISCOVERY = ('<?xml version="1.0" encoding="utf-8"?><Discovery xmlns="http://www.orvane.example/ns/discovery">'
             '<Services><Service id="store"/></Services></Discovery>')
ACCOUNTS = ('<?xml version="1.0"?><accounts xmlns="http://www.orvane.example/ns/roamingaccounts">'
            '<account><name>Main</name></account></accounts>')
HTML = [("Content-Type", "text/html")]


def page(text):
    return 200, HTML, "<html><body>%s</body></html>" % text


def not_found():
    return 404, [("Content-Type", "text/plain")], "not found"


LAUNCH = ("[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=%s\r\nInitialProgram=\r\n"
          "DesiredColor=8\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n\r\n"
          "[RIVorovu]\r\nScreenPercent=100\r\nDesiredHRES=1024\r\nDesiredVRES=768\r\n")


def answer(kind, rest, settings):
    low = rest.lower()
    if rest in ("", "/"):
        if kind in ("root-403", "roaming-403"):
            return 403, HTML, "<html>forbidden</html>"
        if kind == "slow":
            time.sleep(5)
        if kind == "desktop":
            return 200, HTML, (
                "<html><head><title>Desktops</title></head><body style='margin:0;background:#fff'>"
                "<a href='/k/desktop/desktop.rxp' style='display:block;height:400px;background:#0080ff;"
                "color:#fff;font:32px sans-serif'>start page of desktop: Desktop</a></body></html>")
        return page("start page of " + kind)
    if kind == "desktop" and rest == "/desktop.rxp":
        return 200, [("Content-Type", "application/x-rxp")], LAUNCH % settings.get("host", "127.0.0.1:1494")
    if kind in ("desktop", "desktop-agent") and rest == "/Orvane/DesktopWeb/auth/login.aspx":
        return page('<form action="/Orvane/DesktopWeb/auth/login.aspx"></form>')
    if kind in ("app", "app-agent") and rest == "/Orvane/QuorApp/auth/login.aspx":
        return page('<form action="/Orvane/QuorApp/auth/login.aspx"></form>')
    if kind in ("desktop-agent", "app-agent", "morvath") and low == "/orvane/morvath/config.xml":
        return 200, [("Content-Type", "text/xml")], CONFIG
    if kind == "qrf" and rest == "/QRFServices/config.xml":
        return 200, [("Content-Type", "text/xml")], CONFIG
    if kind == "kq5" and rest == "/lp/":
        return page('<input name="lpname">')
    if kind in ("kqee", "kqee-accounts") and rest == "/vpn":
        return page('<script src="/vpn/login.js"></script>')
    if kind in ("kqee-accounts", "discover-403") and rest == "/KQServices/Discover":
        return 403, HTML, "forbidden"
    if kind == "discover-503" and rest == "/KQServices/Discover":
        return 503, HTML, "unavailable"
    if kind == "kqae" and rest == "/OrvaneLogonPoint":
        return page('<input name="ctl07$PRIMARY_USERNAME">')
    if kind == "kqse" and rest == "/vpn_logo.gif":
        return page('<frame name="bottomPane">')
    if kind == "ds" and (low == "/discovery" or (low.startswith("/orvane/") and low.endswith("/discovery"))):
        return 200, [("Content-Type", "application/vnd.orvane.discovery+xml")], DISCOVERY
    if kind == "roaming-403" and rest == "/Orvane/Roaming/Accounts":
        return 401, [("WWW-Authenticate", 'OrvaneAuth realm="Store"')], "authenticate"
    if kind == "roaming-200" and rest == "/Orvane/Roaming/Accounts":
        return 200, [("Content-Type", "application/vnd.orvane.roamingaccounts+xml; charset=utf-8")], ACCOUNTS
    if kind == "roaming-other" and rest == "/Orvane/Roaming/Accounts":
        return 200, [("Content-Type", "text/xml")], ACCOUNTS
    return not_found()


def handle(req, body, settings):
    path = urllib.parse.urlsplit(req.path).path
    if path == "/k/logout.aspx":
        return page("logged off")
    if path.startswith("/k/"):
        kind, _, rest = path[3:].partition("/")
        return answer(kind, "/" + rest if rest else "", settings)
    root = settings.get("root", "plain")
    if path == "/gone":
        return not_found()
    if path.startswith("/gone/"):
        path = path[5:]
    return answer(root, path, settings)
