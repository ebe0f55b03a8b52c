"""What several scenarios answer alike. Imported by name: teststore.py's own
folder leads sys.path, and the module keeps no state."""
import xml.etree.ElementTree as ET

TEXT = [("Content-Type", "text/plain")]


def http_base(req):
    return "http://" + req.headers.get("Host", "127.0.0.1")


def own_base(req):
    """This server under the scheme the request came in by."""
    return req.server.scheme + "://" + req.headers.get("Host", "127.0.0.1")


def presented(req):
    """The token of "Authorization: OrvaneAuth <token>", else None."""
    auth = req.headers.get("Authorization", "")
    return auth[len("OrvaneAuth "):] if auth.startswith("OrvaneAuth ") else None


def service_challenge(req):
    """The protected service's 401, naming the token service at /token/tokens."""
    value = 'OrvaneAuth realm="StoreService", locations="%s/token/tokens", reqtokentemplate=""' % own_base(req)
    return 401, [("WWW-Authenticate", value)] + TEXT, "authenticate"


def xml_text(s):
    # Carriage returns as references: a parser turns a raw CR LF into LF.
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("\r", "&#13;")


def xml_root(body, ns, name):
    """The parsed body when its root is {ns}name, else None."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return None
    return root if root.tag == "{%s}%s" % (ns, name) else None
