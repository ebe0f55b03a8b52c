"""PKCS#12 files for the certificate import, read from the folder of setting
cert_dir (the tests make the files there at run time)."""
import os
import urllib.parse

P12 = [("Content-Type", "application/x-pkcs12")]
HTML = [("Content-Type", "text/html; charset=utf-8")]
TEXT = [("Content-Type", "text/plain")]


def read(settings, name):
    # One plain file name of the folder, nothing above or beside it.
    if not name or name != os.path.basename(name) or name.startswith("."):
        return None
    folder = settings.get("cert_dir")
    if not folder:
        return None
    path = os.path.join(folder, name)
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def handle(req, body, settings):
    path = urllib.parse.unquote(urllib.parse.urlsplit(req.path).path)
    if path.startswith("/certs/file/") or path.startswith("/certs/untyped/"):
        data = read(settings, path.rsplit("/", 1)[1])
        if data is None:
            return 404, TEXT, "no such certificate"
        return 200, P12 if path.startswith("/certs/file/") else [], data
    if path == "/certs/empty":
        return 200, P12, b""
    if path == "/certs/page":
        target = urllib.parse.parse_qs(urllib.parse.urlsplit(req.path).query).get("file", ["a.p12"])[0]
        # The link is a big blue box, so that a tap finds it and a picture shows it.
        return 200, HTML, ('<html><body style="margin:0;background:#fff"><p>Your certificate:</p>'
                           '<a href="/certs/file/%s" style="display:block;margin:0 20px;height:160px;'
                           'background:#0080ff;color:#fff;font-size:32px">download</a></body></html>' % target)
    return 404, TEXT, "not found"
