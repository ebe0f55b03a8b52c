"""The store-services logon's peer: discovery, endpoints, roaming accounts,
the resources list behind a token, device registration and check, the
service ticket and the client certificate.

/ds/discovery            the discovery document (setting discovery: one, two -- the first
                         Discovery names /ds/old-endpoints --, bad, legacy -- the legacy
                         gateway's logon page as text/html)
/ds/auth-endpoints       the certificate-service endpoints (CertificateService /ds/cert)
/ds/endpoints            the endpoints (setting endpoints: full, noreg -- no registration
                         and policy --, bad; setting resources_path: the resources list's
                         path on this server instead of /ds/resources)
/ds/old-endpoints        endpoints naming /ds/old-* services
/Orvane/Roaming/Accounts the roaming accounts (setting roaming: ok, wrongtype, 401 --
                         401 with a challenge until "Authorization" is the token); the
                         account's store is setting srid
/ds/resources            401 with an "OrvaneAuth" challenge (token service /token/tokens)
                         until "Authorization" is "OrvaneAuth " + setting token (default
                         good-token) or a service token of "token-service"; setting
                         resources: nochallenge (401 without a challenge), open (200)
/ds/devices/Register     POST: 401 with a challenge until authorised, then 200 with a device
                         record named "Registered Pad" and "X-Orvane-Device-ID: dev-42"
                         (setting register: id, noid, untyped -- no Content-Type --, othertype)
/ds/devices/Check        200, empty, "X-Orvane-Device-State" = setting state when given
/ds/ticket               POST: "text/plain" ticket "ticket-<X-Orvane-AppID>" when authorised
                         and a device id is sent, else 401 with a challenge
/ds/cert                 POST key=...&label=...: a PKCS#12 sealed with the key (openssl pkcs12
                         -export; key and certificate made once in setting cert_dir)
"""
import os
import subprocess
import urllib.parse

from scenario_helpers import http_base as base

DISCOVERY_NS = "http://www.orvane.example/ns/discovery"
ENDPOINTS_NS = "http://www.orvane.example/ns/endpoints"
ACCOUNTS_NS = "http://schemas.orvane.example/delivery-services/2-1/accounts"
DEVICE_NS = "http://schemas.orvane.example/hvc/dms/v1/deviceproperties"
DEVICE_TYPE = "application/vnd.orvane.deviceproperties+xml"


def authorised(req, settings):
    auth = req.headers.get("Authorization", "")
    # The set token, or a service token the token service issued (served with it).
    return (auth == "OrvaneAuth " + settings.get("token", "good-token") or
            auth[len("OrvaneAuth "):] in settings.get("issued_service_tokens", set()))


def challenge(req):
    value = 'OrvaneAuth realm="StoreService", locations="%s/token/tokens", reqtokentemplate=""' % base(req)
    return 401, [("WWW-Authenticate", value), ("Content-Type", "text/plain")], "authenticate"


def discovery(req, settings):
    b = base(req)
    one = ("<Discovery><End-point>%s/ds/endpoints</End-point>"
           "<AuthEnd-point>%s/ds/auth-endpoints</AuthEnd-point></Discovery>" % (b, b))
    if settings.get("discovery") == "two":
        one = "<Discovery><End-point>%s/ds/old-endpoints</End-point></Discovery>" % b + one
    return '<?xml version="1.0"?><Discoveries xmlns="%s">%s</Discoveries>' % (DISCOVERY_NS, one)


def endpoints(pairs):
    items = "".join('<endpoint id="%s"><url>%s</url></endpoint>' % p for p in pairs)
    return '<?xml version="1.0"?><endpoints xmlns="%s">%s</endpoints>' % (ENDPOINTS_NS, items)


def service_endpoints(req, settings, prefix="/ds"):
    b = base(req) + prefix
    # Setting resources_path names another scenario's list ("/auth/resources/NAME" of store-services).
    resources = base(req) + settings["resources_path"] if "resources_path" in settings else b + "/resources"
    pairs = [("STATicketServiceV1", b + "/ticket"), ("ListResourcesWithAutoProvision", resources),
             ("ListSessions", b + "/sessions")]
    if settings.get("endpoints") != "noreg":
        pairs = [("DeviceRegistrationServiceV1", b + "/devices"), ("PolicyServiceV1", b + "/policy"),
                 ("KeyManagementServiceV1", b + "/keys")] + pairs
    return endpoints(pairs)


def roaming(req, settings):
    b = base(req)
    props = "".join('<property name="%s" value="%s"/>' % p for p in [
        ("DeviceRegistrationServiceV1", b + "/ds/roamed-devices"), ("PolicyServiceV1", b + "/ds/roamed-policy"),
        ("KeyManagementServiceV1", b + "/ds/roamed-keys"), ("STATicketServiceV1", b + "/ds/roamed-ticket")])
    record = ('<Service type="store"><SRID>%s</SRID><Name>Work</Name><Address>%s/ds/discovery</Address>'
              '</Service>' % (settings.get("srid", ""), b))
    return ('<?xml version="1.0" encoding="utf-8"?><accounts xmlns="%s"><account><name>A</name>'
            '<published>true</published><details><metadata><properties>%s</properties></metadata>'
            '<annotatedServices><annotatedService>%s</annotatedService></annotatedServices></details>'
            '</account></accounts>' % (ACCOUNTS_NS, props, record))


def certificate(settings, key):
    folder = settings.get("cert_dir")
    if not folder:
        return None
    pem_key, pem_cert = os.path.join(folder, "client.key"), os.path.join(folder, "client.crt")
    if not os.path.exists(pem_cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-subj", "/CN=managed-app", "-days", "1", "-keyout", pem_key, "-out", pem_cert],
                       check=True, capture_output=True)
    env = dict(os.environ, P12PASS=key)
    out = subprocess.run(["openssl", "pkcs12", "-export", "-in", pem_cert, "-inkey", pem_key,
                          "-passout", "env:P12PASS"], check=True, capture_output=True, env=env)
    return out.stdout


def handle(req, body, settings):
    path = urllib.parse.urlsplit(req.path).path
    if path == "/ds/discovery":
        kind = settings.get("discovery", "one")
        if kind == "bad":
            return 200, [("Content-Type", "application/vnd.orvane.discovery+xml")], "this is not <xml"
        if kind == "legacy":
            return 200, [("Content-Type", "text/html")], '<html><form action="/cgi/login"></form></html>'
        return 200, [("Content-Type", "application/vnd.orvane.discovery+xml")], discovery(req, settings)
    if path == "/ds/auth-endpoints":
        return 200, [("Content-Type", "application/vnd.orvane.endpoints+xml")], endpoints(
            [("CertificateService", base(req) + "/ds/cert")])
    if path in ("/ds/endpoints", "/ds/old-endpoints"):
        if settings.get("endpoints") == "bad":
            return 200, [("Content-Type", "application/vnd.orvane.endpoints+xml")], "<endpoints"
        prefix = "/ds" if path == "/ds/endpoints" else "/ds/old"
        return 200, [("Content-Type", "application/vnd.orvane.endpoints+xml")], service_endpoints(
            req, settings, prefix)
    if path == "/Orvane/Roaming/Accounts":
        kind = settings.get("roaming", "ok")
        if kind == "401" and not authorised(req, settings):
            return challenge(req)
        media = "text/xml" if kind == "wrongtype" else "application/vnd.orvane.roamingaccounts+xml"
        return 200, [("Content-Type", media)], roaming(req, settings)
    if path == "/ds/resources":
        kind = settings.get("resources", "challenge")
        if kind == "open" or (kind == "challenge" and authorised(req, settings)):
            return 200, [("Content-Type", "application/vnd.orvane.resources+xml")], "<resources/>"
        if kind == "nochallenge":
            return 401, [("Content-Type", "text/plain")], "no"
        return challenge(req)
    if path == "/ds/devices/Register":
        if not authorised(req, settings):
            return challenge(req)
        kind = settings.get("register", "id")
        headers = []
        if kind != "untyped":
            headers.append(("Content-Type", "text/html" if kind == "othertype" else DEVICE_TYPE))
        if kind != "noid":
            headers.append(("X-Orvane-Device-ID", "dev-42"))
        return 200, headers, '<?xml version="1.0"?><Device xmlns="%s"><name>Registered Pad</name></Device>' % DEVICE_NS
    if path == "/ds/devices/Check":
        headers = [("X-Orvane-Device-State", settings["state"])] if settings.get("state") else []
        return 200, headers, ""
    if path == "/ds/ticket":
        if not authorised(req, settings) or not req.headers.get("X-Orvane-Device-ID"):
            return challenge(req)
        return 200, [("Content-Type", "text/plain")], "ticket-" + req.headers.get("X-Orvane-AppID", "")
    if path == "/ds/cert":
        fields = dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True))
        data = certificate(settings, fields.get("key", ""))
        if data is None:
            return 500, [], "no cert_dir"
        return 200, [("Content-Type", "application/pkcs-12")], data
    return 404, [], ""
