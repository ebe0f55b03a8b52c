"""Account discovery's peer: an enterprise gateway in front of an accounts
service, the accounts documents, and service records.

/vpn/index.html             sets the cookie "pwcount" to setting pwcount
                            (default "1"; "none": no cookie)
/KQServices/Discover        with "X-Orvane-Gateway": 200, the accounts
                            service's URL (setting accounts_url, default
                            this server + "/acc"); setting discover=none: 404
.../Orvane/Roaming/Accounts the accounts document of setting doc: full
                            (records in the service-record namespace), lite
                            (records in the accounts namespace), nodetails,
                            bad (no XML); one published and one hidden
                            account, URLs at account and service level
                            with setting protected=1 only with a service
                            token the token-service scenario issued, else
                            401 with its challenge
/records/jx, /records/discovery
                            a provisioning record and a discovery document
                            with a service record

The gateways of the records sit at this server, or with setting
gateways=other under another host only.
"""
import urllib.parse

from scenario_helpers import http_base as base

ACCOUNTS_NS = "http://schemas.orvane.example/delivery-services/2-1/accounts"
SR_NS = "http://schemas.orvane.example/ServiceRecord"
DISCOVERY_NS = "http://www.orvane.example/ns/discovery"
ROAMING = [("Content-Type", "application/vnd.orvane.roamingaccounts+xml")]
XML = [("Content-Type", "text/xml")]


def props(pairs):
    return ("<metadata><properties>" +
            "".join('<property name="%s" value="%s"/>' % p for p in pairs) +
            "</properties></metadata>")


def record(p, srid, name, address, gateways, kind="store"):
    """One service record; p is the element prefix ("sr:" or "")."""
    gw = "".join('<{p}Gateway Name="{n}" Edition="Enterprise" Auth="Domain" Default="{d}">'
                 '<{p}Location> {loc}/ </{p}Location></{p}Gateway>'.format(p=p, n=n, d=d, loc=loc)
                 for n, loc, d in gateways)
    return ('<{p}Service type="{kind}"><{p}SRID>{srid}</{p}SRID><{p}Name>{name}</{p}Name>'
            '<{p}Address>{address}</{p}Address><{p}Gateways>{gw}</{p}Gateways>'
            '<{p}Beacons><{p}Internal><{p}Beacon>http://inside.test</{p}Beacon></{p}Internal>'
            '<{p}External><{p}Beacon>http://outside.test</{p}Beacon></{p}External></{p}Beacons>'
            '</{p}Service>').format(p=p, kind=kind, srid=srid, name=name, address=address, gw=gw)


def gateways(req, settings):
    if settings.get("gateways") == "other":
        return [("Far", "https://gw.other.test", "true"), ("Farther", "https://gw2.other.test", "false")]
    return [("Other", "https://gw.other.test", "true"), ("Here", base(req), "false")]


def accounts(req, settings):
    kind = settings.get("doc", "full")
    if kind == "bad":
        return "this is not <xml"
    lite = kind == "lite"
    p = "" if lite else "sr:"
    b = base(req)
    gws = gateways(req, settings)
    main = (props([("PolicyServiceV1", b + "/policy-main")]) +
            record(p, "1111aaaa", "Main", b + "/Orvane/Main/discovery", gws) +
            record(p, "ffff0000", "Tools", b + "/tools", gws, kind="other"))
    hidden = record(p, "2222bbbb", "Hidden", b + "/Orvane/Hidden/discovery", gws)
    account_urls = props([("DeviceRegistrationServiceV1", b + "/devices"), ("PolicyServiceV1", b + "/policy"),
                          ("KeyManagementServiceV1", b + "/keys"), ("STATicketServiceV1", b + "/sta")])
    details = lambda urls, services: (
        "<details>%s<annotatedServices><annotatedService>%s</annotatedService></annotatedServices></details>"
        % (urls, services))
    first = details(account_urls, main) if kind != "nodetails" else ""
    ns = ' xmlns="%s"' % ACCOUNTS_NS + ("" if lite else ' xmlns:sr="%s"' % SR_NS)
    return ('<?xml version="1.0" encoding="utf-8"?><accounts%s>'
            '<account><name>First</name><published>TRUE</published>%s</account>'
            '<account><name>Second</name><published>false</published>%s</account>'
            '</accounts>') % (ns, first, details("", hidden))


def records(req, which):
    b = base(req)
    one = record("", "3333cccc", "Provisioned", b + "/Orvane/P/discovery", [("Main", "https://127.0.0.1:1", "true")])
    if which == "jx":
        return '<?xml version="1.0"?><Services xmlns="%s" version="1.0">%s</Services>' % (SR_NS, one)
    if which == "discovery":
        return ('<?xml version="1.0"?><Discovery xmlns="%s"><Services>%s</Services></Discovery>'
                % (DISCOVERY_NS, one))
    return None


def handle(req, body, settings):
    path = urllib.parse.urlsplit(req.path).path
    if path == "/vpn/index.html":
        value = settings.get("pwcount", "1")
        headers = [("Content-Type", "text/html")]
        if value != "none":
            headers.append(("Set-Cookie", "pwcount=%s; Path=/" % value))
        return 200, headers, "<html><body>gateway</body></html>"
    if path.lower() == "/kqservices/discover" and path == "/KQServices/Discover":
        if settings.get("discover") == "none" or not req.headers.get("X-Orvane-Gateway"):
            return 404, [], ""
        return 200, [("Content-Type", "text/plain")], settings.get("accounts_url", base(req) + "/acc") + "\n"
    if path.lower().endswith("/orvane/roaming/accounts"):
        if settings.get("protected") == "1":
            auth = req.headers.get("Authorization", "")
            if auth[len("OrvaneAuth "):] not in settings.get("issued_service_tokens", set()):
                challenge = 'OrvaneAuth realm="StoreService", locations="%s/token/tokens"' % base(req)
                return 401, [("WWW-Authenticate", challenge)], "authenticate"
        return 200, ROAMING, accounts(req, settings)
    if path.startswith("/records/"):
        text = records(req, path[len("/records/"):])
        if text is not None:
            return 200, XML, text
    return 404, [], ""
