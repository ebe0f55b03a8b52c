"""Statuses, empty answers, redirects, cookies, HTML redirect pages and delays."""
import time
import urllib.parse

PAGES = {
    "/refresh/meta": '<html><head><META HTTP-EQUIV="REFRESH" CONTENT="0; URL=/final"></head></html>',
    "/refresh/onload": '<html><body onload="document.location.replace(\'x\')" x="/final"></body></html>',
    "/refresh/relative": '<html><META HTTP-EQUIV="REFRESH" CONTENT="0; URL=final"></html>',
    "/refresh/twice": ('<META HTTP-EQUIV="REFRESH" CONTENT="0; URL=/final">'
                       '<META HTTP-EQUIV="REFRESH" CONTENT="0; URL=/other">'),
    "/refresh/late": " " * 1200 + '<META HTTP-EQUIV="REFRESH" CONTENT="0; URL=/final">',
}
# Pages whose target is a whole URL on this server (a relative target loses
# the port): the page's status and the target's path.
ABSOLUTE = {"/refresh/absolute": (200, "/final"), "/refresh/denied": (403, "/final"),
            "/refresh/failing": (200, "/status/500")}


def handle(req, body, settings):
    url = urllib.parse.urlsplit(req.path)
    q = dict(urllib.parse.parse_qsl(url.query))
    path = url.path
    html = [("Content-Type", "text/html; charset=utf-8")]
    text = [("Content-Type", "text/plain")]
    if path.startswith("/status/"):
        code = int(path.rsplit("/", 1)[1])
        return code, text, "status %d" % code
    if path.startswith("/redirect/"):
        code = int(path.rsplit("/", 1)[1])
        return code, [("Location", q.get("to", "/final"))] + text, "moved"
    if path == "/cookie":
        return 200, [("Set-Cookie", "%s=%s; Path=/" % (k, v)) for k, v in q.items()] + text, "cookies"
    if path == "/echo-cookie":
        return 200, text, req.headers.get("Cookie", "")
    if path == "/echo-agent":
        return 200, text, req.headers.get("User-Agent", "")
    if path == "/delay":
        time.sleep(int(q.get("ms", "1000")) / 1000.0)
        return 200, text, "late"
    if path.startswith("/empty/"):
        return int(path.rsplit("/", 1)[1]), text, ""
    if path in PAGES:
        return 200, html, PAGES[path]
    if path in ABSOLUTE:
        status, target = ABSOLUTE[path]
        url = "http://%s%s" % (req.headers.get("Host", "127.0.0.1"), target)
        return status, html, '<html><META HTTP-EQUIV="REFRESH" CONTENT="0; URL=%s"></html>' % url
    if path == "/refresh/to":
        # A page naming whatever URL the query gives, another server's too.
        return 200, html, '<html><META HTTP-EQUIV="REFRESH" CONTENT="0; URL=%s"></html>' % q.get("url", "/final")
    if path == "/final":
        return 200, text, "final"
    if path == "/other":
        return 200, text, "other"
    return 404, text, "not found"
