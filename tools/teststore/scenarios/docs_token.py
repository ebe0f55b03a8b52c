"""The documents token of a store's file-sharing account ("docs-token").

/docs/token       the store's documents address ("stowboxURL"):
                  401 with the token service's challenge (realm "DocsService",
                  a service root hint) until "Authorization" is a service token
                  that "token-service" issued; then the "dox:Result" answer
                  with the subdomain and a SAML assertion made by pysaml2.
                  With "X-Orvane-Stowbox-Device-Id" as well (the long-term
                  path) the answer comes at once with another assertion.
Settings: docs_subdomain (default "acme"), docs_status ("failed": the answer
says so), docs_days (the assertion's validity in days, default 30; "none":
no NotOnOrAfter), docs_body ("notxml": a body that is not XML).
The assertion's Base64 has "+" written as "-", as the service writes it.
Logged answers: settings["docs_answers"] lists "short" and "long".
"""
import base64
import datetime
import sys
import threading
import urllib.parse

try:
    from saml2 import saml
except ImportError:  # a Python of its own beside Debian's packages
    sys.path.append("/usr/lib/python3/dist-packages")
    from saml2 import saml

from scenario_helpers import TEXT, own_base, presented

NS = "http://schemas.orvane.example/documents/1-0/access"
lock = threading.Lock()


def assertion(settings, kind):
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    days = settings.get("docs_days", "30")
    conditions = saml.Conditions()
    if days != "none":
        conditions.not_on_or_after = (now + datetime.timedelta(days=float(days))).strftime("%Y-%m-%dT%H:%M:%SZ")
    a = saml.Assertion(id="docs-" + kind, version="2.0", issue_instant=now.strftime("%Y-%m-%dT%H:%M:%SZ"),
                       issuer=saml.Issuer(text="docs-token"), conditions=conditions)
    text = base64.b64encode(a.to_string()).decode()
    return text.replace("+", "-")


def answer(settings, kind):
    with lock:
        settings.setdefault("docs_answers", []).append(kind)
    if settings.get("docs_body") == "notxml":
        return 200, TEXT, "<dox:DOXAccessResponse"
    status = settings.get("docs_status", "ok")
    body = ('<?xml version="1.0"?>\n<dox:DOXAccessResponse xmlns:dox="%s"><dox:Status>%s</dox:Status>'
            '<dox:Result><dox:Note>first result has no token</dox:Note></dox:Result>'
            '<dox:Result><dox:SubDomain>%s</dox:SubDomain><dox:AccessToken>%s</dox:AccessToken></dox:Result>'
            '</dox:DOXAccessResponse>' % (NS, status, settings.get("docs_subdomain", "acme"), assertion(settings, kind)))
    return 200, [("Content-Type", "application/xml")], body


def handle(req, body, settings):
    path = urllib.parse.urlsplit(req.path).path
    if path != "/docs/token" or req.command != "GET":
        return 404, TEXT, "not found"
    token = presented(req)
    with lock:
        issued = token is not None and token in settings.get("issued_service_tokens", set())
    if issued and req.headers.get("X-Orvane-Stowbox-Device-Id"):
        return answer(settings, "long")
    if issued:
        return answer(settings, "short")
    value = ('OrvaneAuth realm="DocsService", locations="%s/token/tokens", serviceroot-hint="%s/docs"'
             % (own_base(req), own_base(req)))
    return 401, [("WWW-Authenticate", value)] + TEXT, "authenticate"
