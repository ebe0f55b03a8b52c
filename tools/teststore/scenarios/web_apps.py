"""Web applications behind a gateway: the site is the Host the gateway sends.

Pages name the site and path they answer for; redirects come absolute (to
another site), relative ("/login") and to a scheme no gateway rewrites;
"/cookies" sets cookies with and without a domain, of another domain,
HttpOnly and Secure, and "/expire" ends two of them. As a web-interface
site it has a start page "/site/" and a launch file "/site/desktop.rxp"
naming the test host at setting `host`.
"""
import urllib.parse

COOKIES = [
    "plain=p1; Path=/",
    "wide=w1; Domain=.example.test; Path=/",
    "foreign=f1; Domain=other.test; Path=/",
    "secret=s1; Path=/; HttpOnly",
    "safe=x1; Path=/; Secure",
    "gwsid=g1; Path=/",
]


def handle(req, body, settings):
    url = urllib.parse.urlsplit(req.path)
    path = url.path
    host = req.headers.get("Host", "")
    html = [("Content-Type", "text/html; charset=utf-8")]
    text = [("Content-Type", "text/plain")]
    if path == "/small":
        return 200, html, "<html><body>small page</body></html>"
    if path == "/echo":
        return 200, text, "host=%s\ncookie=%s\n" % (host, req.headers.get("Cookie", ""))
    if path == "/away":
        return 302, [("Location", "http://other.example.test/c")] + text, "moved"
    if path == "/x":
        return 302, [("Location", "/login")] + text, "moved"
    if path == "/ftp":
        return 302, [("Location", "ftp://files.example.test/f")] + text, "moved"
    if path == "/expire":
        gone = "Expires=Thu, 01 Jan 1970 00:00:00 GMT"
        return 200, [("Set-Cookie", "plain=; Path=/; Max-Age=0"),
                     ("Set-Cookie", "wide=; Domain=.example.test; Path=/; " + gone)] + text, "expired"
    if path == "/cookies":
        return 200, [("Set-Cookie", c) for c in COOKIES] + text, "cookies"
    if path == "/site/":
        return 200, html, '<html><head><title>Apps</title></head><body><a href="desktop.rxp">Desktop</a></body></html>'
    if path == "/site/desktop.rxp":
        launch = ("[WFClient]\nVersion=2\n[ApplicationServers]\nDesktop=\n[Desktop]\nAddress=%s\n"
                  "InitialProgram=#Desktop\nTransportDriver=TCP/IP\n" % settings.get("host", "127.0.0.1:1494"))
        return 200, [("Content-Type", "application/x-rxp")], launch
    if path in ("/a/b", "/c", "/login"):
        return 200, html, "<html><body>site %s page %s</body></html>" % (host, path)
    return 404, text, "not found"
