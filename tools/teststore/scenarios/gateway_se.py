"""The classic gateway's standard edition: root page, credentials posted to
the root, its two session cookies, next-token and new-PIN pages, and the
logo page address verification finds it by.

Settings: user (alice), password (what the "password" field must be,
secret), secondary (what "secondary_password" must be; absent: none may
come), next (the next token code, 654321), flow: "plain" (default),
"next-token" (good credentials get the next-token page), "new-pin" (they get
the new-PIN page; after the PIN the next code logs on), "always-next" (every
post gets the next-token page), "cookie-only" (good credentials get
lume6_cookie alone); root_status, preauth=1, pin_refused=1, root_redirect
("host", "path", "http": a 302 of the root under localhost to 127.0.0.1).
"""
import urllib.parse

HTML = [("Content-Type", "text/html; charset=utf-8")]
ROOT = '<html><head><title>Gateway</title>%s</head><body><form method="post" action="/">' \
       '<input type="text" name="username"><input type="password" name="password"></form></body></html>'
NEXT_TOKEN = '<html><body><form method="post"><input type="hidden" name="partial_authentication_cookie" value="">' \
             '<input type="password" name="next_token"><input type="password" name="verify_next_token">' \
             '</form></body></html>'
NEW_PIN = '<html><body><form method="post"><input type=password name="pin">' \
          '<input name=verify_pin type=password></form></body></html>'
PIN_DONE = '<html><head><script type="text/javascript">var PIN_change_succeeded = true;</script></head></html>'
PIN_REFUSED = '<html><head><script type="text/javascript">var PIN_change_succeeded = false;</script></head></html>'


def session(cookie=True, user_session=True):
    out = []
    if cookie:
        out.append(("Set-Cookie", "lume6_cookie=c00kie; Path=/; Secure"))
    if user_session:
        out.append(("Set-Cookie", "lume6_user_session=sess10n; Path=/; Secure"))
    return out


def handle(req, body, settings):
    url = urllib.parse.urlsplit(req.path)
    host = req.headers.get("Host", "")
    if url.path == "/vpn_logo.gif" and req.command == "GET":
        # What address verification looks for on the standard edition.
        return 200, HTML, '<html><frameset><frame name="bottomPane" src="/"></frameset></html>'
    if url.path != "/":
        return 404, [], "not found"
    if req.command == "GET":
        redirect = settings.get("root_redirect")
        if redirect and host.startswith("localhost:"):
            port = host.split(":", 1)[1]
            target = {"host": "https://127.0.0.1:%s/" % port, "path": "https://127.0.0.1:%s/other/path" % port,
                      "http": "http://127.0.0.1:%s/" % port}[redirect]
            return 302, [("Location", target)], "moved"
        status = int(settings.get("root_status", "200"))
        script = '<script src="/js/PreScan.js"></script>' if settings.get("preauth") else '<script src="/js/gw.js"></script>'
        return status, HTML, ROOT % script
    fields = dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True))
    flow = settings.get("flow", "plain")
    nxt = settings.get("next", "654321")
    if "next_token" in fields:
        if flow != "always-next" and fields["next_token"] == nxt and fields.get("verify_next_token") == nxt:
            return 200, HTML + session(), "<html>welcome</html>"
        return 200, HTML + session(cookie=False), NEXT_TOKEN
    if "pin" in fields:
        if settings.get("pin_refused") or fields["pin"] != fields.get("verify_pin"):
            return 200, HTML, PIN_REFUSED
        settings["_pin"] = fields["pin"]
        return 200, HTML, PIN_DONE
    if flow == "always-next":
        return 200, HTML + session(cookie=False), NEXT_TOKEN
    good = fields.get("username") == settings.get("user", "alice")
    if "_pin" in settings:
        good = good and fields.get("password") == nxt
    else:
        good = good and fields.get("password") == settings.get("password", "secret")
    if "secondary" in settings:
        good = good and fields.get("secondary_password") == settings["secondary"]
    elif "secondary_password" in fields:
        good = False
    if not good:
        return 200, HTML, ROOT % ""
    if "_pin" in settings or flow == "plain":
        return 200, HTML + session(), "<html>welcome</html>"
    if flow == "cookie-only":
        return 200, HTML + session(user_session=False), "<html>half</html>"
    if flow == "next-token":
        return 200, HTML + session(cookie=False), NEXT_TOKEN
    if flow == "new-pin":
        return 200, HTML + session(cookie=False), NEW_PIN
    return 500, HTML, "unknown flow"
