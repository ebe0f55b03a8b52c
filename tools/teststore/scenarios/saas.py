"""SaaS single sign-on as the web application launcher meets it.

The launcher POSTs an application's content URL to its SSO URL; the answer's
body is the application's direct URL. Served with "token-service", whose
service tokens (settings "issued_service_tokens") are the SSO tokens.

/saas/sso/direct             200 with the direct URL (setting direct_url, default /saas/app here)
/saas/sso/legacy-once        the first POST: 200 with the legacy gateway's logon page; then direct
/saas/sso/close-once         the first POST: the connection closed unanswered; then direct
/saas/sso/token              401 with the token service's challenge until "Authorization" is
                             "OrvaneAuth <service token>"; then direct
/saas/sso/legacy-token       the first POST: the logon page; then as /saas/sso/token
/saas/sso/always-401         401 with that challenge to everything
/saas/sso/missing/REASON     404 with "X-Orvane-Error-Reason: REASON" and a session cookie
/saas/app                    the application's page
"""
import threading
import urllib.parse

from scenario_helpers import TEXT, own_base as base, presented, service_challenge as challenge
LEGACY_LOGON = ('<html><head><script src="/vpn/login.js"></script></head>'
                '<body><form action="/cgi/login"></form></body></html>')
lock = threading.Lock()


def direct(req, settings):
    return 200, TEXT, settings.get("direct_url") or base(req) + "/saas/app"


def first_time(settings, path):
    with lock:
        seen = settings.setdefault("saas_seen", set())
        if path in seen:
            return False
        seen.add(path)
        return True


def handle(req, body, settings):
    path = urllib.parse.urlsplit(req.path).path
    post = req.command == "POST"
    if path == "/saas/app":
        return 200, [("Content-Type", "text/html; charset=utf-8")], "<html><body>saas application</body></html>"
    if not path.startswith("/saas/sso/"):
        return 404, TEXT, "not found"
    if path == "/saas/sso/direct" and post:
        return direct(req, settings)
    if path == "/saas/sso/legacy-once" and post:
        if first_time(settings, path):
            return 200, [("Content-Type", "text/html")], LEGACY_LOGON
        return direct(req, settings)
    if path == "/saas/sso/close-once" and post:
        if first_time(settings, path):
            req.close_connection = True
            return 0, [], None
        return direct(req, settings)
    if path == "/saas/sso/legacy-token" and post and first_time(settings, path):
        return 200, [("Content-Type", "text/html")], LEGACY_LOGON
    if path in ("/saas/sso/token", "/saas/sso/legacy-token"):
        token = presented(req)
        with lock:
            issued = token is not None and token in settings.get("issued_service_tokens", set())
        if post and issued:
            return direct(req, settings)
        return challenge(req)
    if path == "/saas/sso/always-401":
        return challenge(req)
    if path.startswith("/saas/sso/missing/"):
        reason = path[len("/saas/sso/missing/"):]
        return 404, [("X-Orvane-Error-Reason", reason),
                     ("Set-Cookie", "saassid=Saas-Cookie-Value-5; Path=/")] + TEXT, "missing"
    return 404, TEXT, "not found"
