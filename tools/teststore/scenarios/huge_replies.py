"""Replies far longer than any store's, for the client's reply limits.

Served in front of another scenario ("huge-replies+store-services"): a
request whose path begins with one of the comma-separated prefixes of
setting `huge` gets a 200 body of setting `huge_bytes` bytes (default
300 MB), made as it is sent, with its Content-Length when the path is also
under a prefix of setting `announced` and chunked otherwise; every other
path answers 404, so the scenario behind it serves it (with setting `root`
"/" answers a small page).
"""
import urllib.parse

from scenario_helpers import Streamed

TYPES = {
    "/discovery": "application/vnd.orvane.discovery+xml",
    "/launch/": "application/vnd.orvane.launchdata+xml",
    "/icons/": "image/png",
}


def prefixes(settings, key):
    return [p for p in settings.get(key, "").split(",") if p]


def handle(req, body, settings):
    path = urllib.parse.urlsplit(req.path).path
    if path == "/" and settings.get("root"):
        # A web server at the address, so that a verifier looks further.
        return 200, [("Content-Type", "text/html")], "<html><body>huge replies</body></html>"
    chosen = [p for p in prefixes(settings, "huge") if path.startswith(p)]
    if not chosen:
        return 404, [("Content-Type", "text/plain")], "not huge"
    media = next((t for p, t in TYPES.items() if path.startswith(p)), "application/vnd.orvane.resources+xml")
    announce = any(path.startswith(p) for p in prefixes(settings, "announced"))
    size = int(settings.get("huge_bytes", str(300 * 1000 * 1000)))
    return 200, [("Content-Type", media)], Streamed(size, announce=announce)
