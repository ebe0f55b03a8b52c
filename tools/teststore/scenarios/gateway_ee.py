"""The classic gateway's enterprise edition: answers told by redirects and by
the cookies "TGW_AAAC" (authenticated), "TGW_EPAC" (endpoint analysis) and
"TGW_DLGE" (a dialogue form), the rewrite-mode pages, the endpoint-analysis
skip, the transfer logon, the full-VPN configuration "/cfg", the control
channel "/cs" and the logout; behind the session, any other scenario served
with it ("gateway-ee+store-services") under "/cvpn/" once "TGW_AAAC" is sent.

Settings: user (alice), password (secret), passcode (123456).
- login: what the credentials POST "/cgi/login" gets: "302" (default: good
  credentials a 302 with the session cookie to the rewrite-mode page, bad
  ones a bare 302), "200" (an 8.1 page with the session cookie and a meta
  refresh; "200-norefresh" without it), "403", "epac" (a 302 with
  "TGW_EPAC"), "move" (a 302 to the second listener, "https://127.0.0.1:P2",
  whose POST is then taken), "move-http" (to "http://" there), "move-same"
  (to this very base), "move-loop" (every listener sends it to the other),
  "dialogue" (a 200 with "TGW_DLGE" and the first caption).
- mode: the rewrite-mode location: "cvpn" (default), "wrxp", "iosc", "IOSC"
  (capitals), "postepa" ("/vpns/postepa.html", then "/epaskip"), "other".
- setclient: "200" (default: the page with the configuration path, for iosc
  the transfer marker first), "302" (a 302 to "/vpn/index.html").
- root: the unauthenticated GET "/": "302" (default, to "/vpn/start" which
  sets the session cookie), "epac", "200" (an 8.1 page), "start-epac",
  "start-bare".
- captions: the dialogue captions, "|" between them, served in turn (the
  first in answer to the credentials); "~" before one serves it for ever,
  "-" is a page without the caption element.
  dlg_form=0 leaves the form out (posts then go to "/cgi/dlge"),
  dlg_end: after the last caption "aaac" (default, an 8.1 page with the
  session cookie), "302" (the session cookie and the rewrite-mode page),
  "302-bare", "nocaption", "500". denied_status: what an access-denied post
  gets (200).
- cfg_status (200), cs_bytes (what "/cs" sends, "hello").
"""
import threading
import urllib.parse

HTML = [("Content-Type", "text/html; charset=utf-8")]
CONFIG_PATH = "/Orvane/morvath/config.xml"
REFRESH = '<html><head><META HTTP-EQUIV="REFRESH" CONTENT="0; URL=%s"></head><body></body></html>'
AAAC = ("Set-Cookie", "TGW_AAAC=aaac-session; Path=/; Secure")
EPAC = ("Set-Cookie", "TGW_EPAC=epac; Path=/; Secure")
DLGE = ("Set-Cookie", "TGW_DLGE=dlge; Path=/; Secure")
MODES = {"cvpn": "/cgi/setclient?cvpn", "wrxp": "/cgi/setclient?wrxp", "iosc": "/cgi/setclient?iosc",
         "IOSC": "/CGI/SETCLIENT?IOSC", "postepa": "/vpns/postepa.html", "other": "/somewhere/else"}
LOCK = threading.Lock()


def log_event(req, event):
    req.server.store.log({"event": event})


def cookies(req):
    out = {}
    for part in (req.headers.get("Cookie") or "").split(";"):
        if "=" in part:
            k, v = part.strip().split("=", 1)
            out[k] = v
    return out


def mode_location(settings):
    return MODES[settings.get("mode", "cvpn")]


def dialogue_page(settings, caption):
    if caption == "-":  # a dialogue page without its caption element
        return '<html><body><form method="POST" action="/cgi/dlgform"></form></body></html>'
    form = '<form method="POST" action="/cgi/dlgform">' if settings.get("dlg_form", "1") != "0" else "<div>"
    close = "</form>" if settings.get("dlg_form", "1") != "0" else "</div>"
    return '<html><body>%s<div id="dialogueStr">  %s  </div>' \
           '<input type="password" name="response">%s</body></html>' % (form, caption, close)


def next_dialogue(settings):
    """The next caption's page, or the end of the dialogue."""
    captions = [c for c in settings.get("captions", "").split("|") if c]
    with LOCK:
        i = settings.get("_dlg", 0)
        if i < len(captions) and captions[i].startswith("~"):
            return 200, HTML + [DLGE], dialogue_page(settings, captions[i][1:])
        settings["_dlg"] = i + 1
    if i < len(captions):
        return 200, HTML + [DLGE], dialogue_page(settings, captions[i])
    end = settings.get("dlg_end", "aaac")
    if end == "aaac":
        return 200, HTML + [AAAC], REFRESH % CONFIG_PATH
    if end == "302":
        return 302, [AAAC, ("Location", mode_location(settings))], ""
    if end == "302-bare":
        return 302, [("Location", "/vpn/index.html")], ""
    if end == "nocaption":
        return 200, HTML, "<html><body><form method=\"POST\" action=\"/x\"></form></body></html>"
    return 500, HTML, "dialogue failed"


def credentials_good(fields, settings):
    if fields.get("login") != settings.get("user", "alice"):
        return False
    if "passwd1" in fields:
        return fields["passwd"] == settings.get("passcode", "123456") and \
            fields["passwd1"] == settings.get("password", "secret")
    return fields.get("passwd") in (settings.get("password", "secret"), settings.get("passcode", "123456"))


def login(req, fields, settings):
    how = settings.get("login", "302")
    host = req.headers.get("Host", "")
    second = "127.0.0.1:" + settings.get("_second_https_port", "0")
    if how.startswith("move") and host != second:
        port = settings.get("_second_https_port", "0")
        target = {"move": "https://127.0.0.1:%s/cgi/login" % port, "move-loop": "https://127.0.0.1:%s/cgi/login" % port,
                  "move-http": "http://127.0.0.1:%s/cgi/login" % port,
                  "move-same": "https://%s/cgi/login" % host}[how]
        return 302, [("Location", target)], ""
    if how == "move-loop":
        return 302, [("Location", "https://localhost:%s/cgi/login" % settings.get("_first_port", "0"))], ""
    if how == "403":
        return 403, HTML, "pre-authentication scan required"
    good = credentials_good(fields, settings)
    if how == "dialogue":
        return next_dialogue(settings) if good else (200, HTML, "<html>no</html>")
    if not good:
        return 302, [("Location", "/vpn/index.html")], ""
    if how == "200":
        return 200, HTML + [AAAC], REFRESH % CONFIG_PATH
    if how == "200-norefresh":
        return 200, HTML + [AAAC], "<html>logged on</html>"
    if how == "epac":
        return 302, [AAAC, EPAC, ("Location", "/epa/scan")], ""
    return 302, [AAAC, ("Location", mode_location(settings))], ""


def control_channel(req, settings):
    req.send_response(200)
    req.send_header("Content-Type", "application/octet-stream")
    req.send_header("Connection", "keep-alive")
    req.end_headers()
    req.wfile.write(settings.get("cs_bytes", "hello").encode())
    req.wfile.flush()
    log_event(req, "cs-open")
    # Open until the client lets go (or the test ends).
    try:
        req.connection.settimeout(60)
        while req.connection.recv(1024):
            pass
    except OSError:
        pass
    log_event(req, "cs-closed")
    req.close_connection = True
    return None


def handle(req, body, settings):
    url = urllib.parse.urlsplit(req.path)
    path = url.path
    host = req.headers.get("Host", "")
    if host.startswith("localhost:"):
        settings.setdefault("_first_port", host.split(":", 1)[1])
    authed = "TGW_AAAC" in cookies(req)
    if path.startswith("/cvpn/"):
        if not authed:
            return 302, [("Location", "/vpn/index.html")], ""
        # "/cvpn/<scheme>/<host>/<path>": the path is left to the scenario
        # served behind the gateway.
        parts = path.split("/", 4)
        req.path = "/" + (parts[4] if len(parts) > 4 else "") + ("?" + url.query if url.query else "")
        return 404, HTML, "behind the gateway"
    if req.command == "GET":
        if path == "/vpn/index.html":
            return 200, HTML, "<html><script src=\"/vpn/login.js\"></script>index</html>"
        if path == "/":
            root = settings.get("root", "302")
            if root == "epac":
                return 302, [EPAC, ("Location", "/vpn/start")], ""
            if root == "200":
                return 200, HTML + [AAAC], REFRESH % CONFIG_PATH
            return 302, [("Location", "/vpn/start")], ""
        if path == "/vpn/start":
            root = settings.get("root", "302")
            if root == "start-epac":
                return 302, [AAAC, EPAC, ("Location", "/epa/scan")], ""
            if root == "start-bare":
                return 302, [("Location", "/vpn/index.html")], ""
            if root == "start-200":
                return 200, HTML, "page"
            return 302, [AAAC, ("Location", mode_location(settings))], ""
        if path.lower() == "/cgi/setclient":
            if settings.get("setclient", "200") == "302":
                return 302, [("Location", "/vpn/index.html")], ""
            if url.query.lower() == "iosc":
                return 200, HTML, '<html><body><form action="/cgi/tlogin"><input type="hidden" ' \
                                  'name="adr"value="transfer-7/x"></form></body></html>'
            return 200, HTML, REFRESH % CONFIG_PATH
        if path == "/vpns/postepa.html":
            return 200, HTML, "<html>post-authentication scan</html>"
        if path == "/vpn/landing":
            return 200, HTML, REFRESH % CONFIG_PATH
        if path == "/cfg":
            status = int(settings.get("cfg_status", "200"))
            if not authed:
                status = 403
            return status, [("Content-Type", "text/xml")], "<gatewayConfig><tunnel mode=\"full\"/></gatewayConfig>"
        if path == "/cs":
            return 200, [], control_channel(req, settings)
        if path == "/cgi/logout":
            return 200, HTML + [("Set-Cookie", "TGW_AAAC=; Path=/; Secure")], "<html>logged off</html>"
        return 404, HTML, "not found"
    fields = dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True))
    if path == "/cgi/login":
        return login(req, fields, settings)
    if path == "/epaskip":
        return 302, [("Location", "/cgi/setclient?wrxp")], REFRESH % "/vpn/landing"
    if path == "/cgi/tlogin":
        if fields.get("adr") != "transfer-7/x" or fields.get("cm") != "Transfer":
            return 400, HTML, "bad transfer"
        return 200, HTML, REFRESH % CONFIG_PATH
    if path in ("/cgi/dlgform", "/cgi/dlge"):
        if body.isdigit() and len(body) == 8:  # the access-denied dialogue answered
            status = int(settings.get("denied_status", "200"))
            if status != 200:
                return status, HTML, "denied"
        return next_dialogue(settings)
    return 404, HTML, "not found"
