"""The demo account's registration service: POST /registeruser (the names
and the address in the query, no body) answers the setting reply:

  demo     (default) the demo scenario's account: user/secret, no domain
  compact  {"username":"demo-user","password":"pw-1","domain":"DEMO"}
  spaced   the same with ": " after each key
  error    an "error" entry beside credentials
  html     an HTML error page
  empty    no body

Every request is in the server's log as it came (path with its query, method,
body). Any other path or method answers 404.
"""

REPLIES = {
    "demo": b'{"username":"user","password":"secret","domain":""}',
    "compact": b'{"username":"demo-user","password":"pw-1","domain":"DEMO"}',
    "spaced": b'{"username": "demo-user", "password": "pw-1", "domain": "DEMO"}',
    "error": b'{"error":"This address is already registered","username":"u","password":"p","domain":"d"}',
    "html": b"<html><head><title>503</title></head><body>Service Unavailable</body></html>",
    "empty": b"",
}


def handle(req, body, settings):
    path = req.path.split("?", 1)[0]
    if req.command != "POST" or path != "/registeruser":
        return 404, [("Content-Type", "text/plain")], b"not found"
    reply = REPLIES.get(settings.get("reply", "demo"), REPLIES["demo"])
    kind = "text/html" if reply.startswith(b"<") else "application/json"
    return 200, [("Content-Type", kind)], reply
