"""A store-services resource and its neighbours as the challenge probe meets them.

/challenge/service       401 with an "OrvaneAuth" challenge (quoted values, a
                         comma inside quotes, two token-service locations)
/challenge/post-302      302 (no Location) to a GET, the challenge to the
/challenge/post-500      500 to a GET      probe's POST whose body is "http://dummy"
/challenge/always-500    500 to every method
/challenge/accounts      200 with the roaming accounts (media type in mixed case)
/challenge/legacy-logon  200 with the legacy gateway's logon page
/challenge/open          200 with an ordinary body
/challenge/basic         401 with another scheme only
/challenge/bare          401 whose "OrvaneAuth" has no items
"""
import urllib.parse

ACCOUNTS = ('<?xml version="1.0"?><accounts xmlns="http://www.orvane.example/ns/roamingaccounts">'
            '<account><name>Main</name></account></accounts>')
LOGON_PAGE = ('<html><head><script src="/vpn/login.js"></script></head>'
              '<body><form action="/cgi/login" method="post"></form></body></html>')


def challenge(req):
    host = req.headers.get("Host", "127.0.0.1")
    locations = "http://%s/tokens/primary|http://%s/tokens/backup" % (host, host)
    value = ('Negotiate, OrvaneAuth realm="Store Service", locations="%s", '
             'reason="Sign in, then retry", serviceroot-hint=\'/stores/main\', reqtokentemplate=http' % locations)
    return 401, [("WWW-Authenticate", value), ("Content-Type", "text/plain")], "authenticate"


def handle(req, body, settings):
    path = urllib.parse.urlsplit(req.path).path
    text = [("Content-Type", "text/plain")]
    post = req.command == "POST" and body == b"http://dummy"
    if path == "/challenge/service":
        return challenge(req)
    if path in ("/challenge/post-302", "/challenge/post-500"):
        if post:
            return challenge(req)
        return (302 if path.endswith("302") else 500), text, "try again"
    if path == "/challenge/always-500":
        return 500, text, "broken"
    if path == "/challenge/accounts":
        return 200, [("Content-Type", "Application/Vnd.Orvane.RoamingAccounts+XML; charset=utf-8")], ACCOUNTS
    if path == "/challenge/legacy-logon":
        return 200, [("Content-Type", "text/html")], LOGON_PAGE
    if path == "/challenge/open":
        return 200, text, "open"
    if path == "/challenge/basic":
        return 401, [("WWW-Authenticate", 'Basic realm="store"')] + text, "authenticate"
    if path == "/challenge/bare":
        return 401, [("WWW-Authenticate", "OrvaneAuth")] + text, "authenticate"
    return 404, text, "not found"
