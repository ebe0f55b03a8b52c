"""The store services' token protocol as the token manager, the explicit-forms
authenticator and the device manager meet it. Namespaces mirror
src/auth/token/protocol_constants.h.

/token/service               401: the protected service's challenge (token service /token/tokens)
/token/tokens                POST requesttoken: 401 with the token service's own challenge
                             (location /token/primary); with "Authorization: OrvaneAuth
                             <primary token>" 200 with a service token of that token's user
                             ("service-<user>-<n>"); POST destroytoken: the primary token is
                             revoked, 200 destroytokenresponse
/token/protected/NAME        200 "NAME for <user>" with "Authorization: OrvaneAuth <service
                             token>" it issued, else 401 with the service's challenge
/token/primary               POST requesttoken: 300 with the choices "ExplicitForms"
/token/primary-untyped         (/token/explicit/Login), "OrvaneKQBasic", "Certificate" (no
/token/primary-html            location); typed, without "Content-Type", as "text/html"
/token/explicit/Login        POST requesttoken: a session (cookie "TSSESSION") and the login
/token/kqbasic                 form; ?postback=relative|moved picks the post-back path
/token/explicit/Submit       POST form: a primary token for user/secret or other/secret2, a
                             failure message ("failureMessageConfirmBtn") otherwise (the login
                             form again with the setting refused=form; with refused=labelled the
                             login form headed by the error label "Incorrect user name or
                             password."), "error-bad-request"
                             without a live session
/token/explicit/Moved        302 to /token/explicit/Submit
/token/explicit/Lost         "error-bad-request" to every step
/token/explicit/Cancel       the "cancelled" form
/token/control/forget        the server forgets every session
/token/destroy               POST destroytoken: 200 destroytokenresponse
/token/devices/Register      200 deviceproperties, "X-Orvane-Device-ID: device-42", renamed
/token/devices/Update        the same
/token/devices-noid/Register 200 without the id header, renamed
/token/devices-html/Register 200 as text/html
/KQServices/device_check     device check by "X-Orvane-Device-ID": dev-lock, dev-wipe,
/token/devices/Check         dev-lower ("lock"), dev-free, dev-body (a body: a failure);
                             dev-gw-*: the gateway check fails, the second answers *;
                             dev-bothfail: both fail
"""
import itertools
import threading
import urllib.parse

from scenario_helpers import TEXT, own_base as base, presented, service_challenge, xml_root

HOST = "http://schemas.orvane.example"
NS_REQUEST = HOST + "/delivery-services/1-0/auth/requesttoken"
NS_DESTROY = HOST + "/delivery-services/1-0/auth/destroytoken"
NS_CHOICES = HOST + "/delivery-services/1-0/auth/requesttokenchoices"
NS_RESPONSE = HOST + "/delivery-services/1-0/auth/requesttokenresponse"
NS_DESTROYED = HOST + "/delivery-services/1-0/auth/destroytokenresponse"
NS_DEVICE = HOST + "/hvc/dms/v1/deviceproperties"

T_CHOICES = "application/vnd.orvane.requesttokenchoices+xml"
T_RESPONSE = "application/vnd.orvane.requesttokenresponse+xml"
T_DESTROYED = "application/vnd.orvane.destroytokenresponse+xml"
T_FORM = "application/vnd.orvane.authenticateresponse-1+xml"
T_DEVICE = "application/vnd.orvane.deviceproperties+xml"

lock = threading.Lock()
sessions = {}
primary_tokens = {}  # token -> user
service_tokens = {}  # token -> user
counter = itertools.count(1)
USERS = {"user": "secret", "other": "secret2"}


def token_response(token, service):
    return ('<?xml version="1.0"?><t:requesttokenresponse xmlns:t="%s">'
            '<t:expiry>2026-12-17T20:00:00Z</t:expiry><t:issued>2026-12-17T12:00:00Z</t:issued>'
            '<t:lifetime>0.08:00:00</t:lifetime><t:for-service>%s</t:for-service>'
            '<t:token-template></t:token-template><t:token>%s</t:token></t:requesttokenresponse>'
            % (NS_RESPONSE, service, token))


def form(status, result, context, requirements, postback="/token/explicit/Submit"):
    return ('<?xml version="1.0"?><AuthenticateResponse><Status>%s</Status><Result>%s</Result>'
            '<StateContext>%s</StateContext><AuthenticationRequirements><PostBack>%s</PostBack>'
            '<CancelPostBack>/token/explicit/Cancel</CancelPostBack><CancelButtonText>Cancel</CancelButtonText>'
            '<Requirements>%s</Requirements></AuthenticationRequirements></AuthenticateResponse>'
            % (status, result, context, postback, requirements))


LOGIN_REQUIREMENTS = (
    '<Requirement><Credential><ID>username</ID><Type>username</Type></Credential>'
    '<Label><Text>User name</Text><Type>plain</Type></Label>'
    '<Input><AssistiveText>User name</AssistiveText><Text><Secret>false</Secret></Text></Input></Requirement>'
    '<Requirement><Credential><ID>password</ID><Type>password</Type></Credential>'
    '<Label><Text>Password</Text><Type>plain</Type></Label>'
    '<Input><Text><Secret>true</Secret></Text></Input></Requirement>'
    '<Requirement><Credential><ID>loginBtn</ID><Type>none</Type></Credential>'
    '<Input><Button>Log On</Button></Input></Requirement>')
FAILURE_REQUIREMENTS = (
    '<Requirement><Credential><ID>failureMessage</ID><Type>none</Type></Credential>'
    '<Label><HighlightFields><CredentialID>username</CredentialID><CredentialID>password</CredentialID>'
    '</HighlightFields><Text>Incorrect user name or password.</Text><Type>error</Type></Label></Requirement>'
    '<Requirement><Credential><ID>failureMessageConfirmBtn</ID><Type>none</Type></Credential>'
    '<Input><Button>OK</Button></Input></Requirement>')
# The error label a store puts above the login form it sends again.
REFUSED_LABEL = (
    '<Requirement><Credential><ID>explicitFormsAuthErrorMessage</ID><Type>none</Type></Credential>'
    '<Label><HighlightFields><CredentialID>username</CredentialID><CredentialID>password</CredentialID>'
    '</HighlightFields><Text>Incorrect user name or password.</Text><Type>error</Type></Label></Requirement>')
FORM = [("Content-Type", T_FORM + "; charset=utf-8")]


def session_of(req):
    for part in req.headers.get("Cookie", "").split(";"):
        name, _, value = part.strip().partition("=")
        if name == "TSSESSION":
            return value
    return None


def choices(req):
    b = base(req)
    return ('<?xml version="1.0"?><rtc:requesttokenchoices xmlns:rtc="%s"><rtc:choices>'
            '<rtc:choice><rtc:protocol>ExplicitForms</rtc:protocol>'
            '<rtc:location>%s/token/explicit/Login</rtc:location></rtc:choice>'
            '<rtc:choice><rtc:protocol>OrvaneKQBasic</rtc:protocol>'
            '<rtc:location>%s/token/kqbasic</rtc:location></rtc:choice>'
            '<rtc:choice><rtc:protocol>Certificate</rtc:protocol></rtc:choice>'
            '</rtc:choices></rtc:requesttokenchoices>' % (NS_CHOICES, b, b))


def device_check(req, second):
    device = req.headers.get("X-Orvane-Device-ID", "")
    if device == "dev-bothfail" or (device.startswith("dev-gw-") and not second):
        return 500, TEXT, "check failed"
    if device == "dev-body" and not second:
        return 200, TEXT, "not empty"
    state = {"dev-lock": "Lock", "dev-wipe": "Wipe", "dev-lower": "lock", "dev-body": "Lock"}.get(device)
    if device.startswith("dev-gw-"):
        state = {"lock": "Lock", "wipe": "Wipe"}.get(device[len("dev-gw-"):])
    headers = [("X-Orvane-Device-State", state)] if state else []
    return 200, headers, ""


def destroyed():
    return ('<?xml version="1.0"?><destroytokenresponse xmlns="%s"><status>success</status>'
            '</destroytokenresponse>' % NS_DESTROYED)


def handle(req, body, settings):
    url = urllib.parse.urlsplit(req.path)
    path, query = url.path, urllib.parse.parse_qs(url.query)
    post = req.command == "POST"

    if path == "/token/service":
        return service_challenge(req)

    if path == "/token/tokens" and post:
        given = presented(req)
        if xml_root(body, NS_DESTROY, "destroytoken") is not None:
            with lock:
                primary_tokens.pop(given, None)
            return 200, [("Content-Type", T_DESTROYED)], destroyed()
        if xml_root(body, NS_REQUEST, "requesttoken") is None:
            return 400, TEXT, "no request token"
        with lock:
            user = primary_tokens.get(given)
            if user is not None:
                token = "service-%s-%d" % (user, next(counter))
                service_tokens[token] = user
                settings.setdefault("issued_service_tokens", set()).add(token)
        if user is not None:
            return 200, [("Content-Type", T_RESPONSE + "; charset=utf-8")], token_response(token, "StoreService")
        value = 'OrvaneAuth realm="TokenService", locations="%s/token/primary"' % base(req)
        return 401, [("WWW-Authenticate", value)] + TEXT, "authenticate"

    if path.startswith("/token/protected/"):
        with lock:
            user = service_tokens.get(presented(req))
        if user is None:
            return service_challenge(req)
        return 200, TEXT, "%s for %s" % (path[len("/token/protected/"):], user)

    if path in ("/token/primary", "/token/primary-untyped", "/token/primary-html") and post:
        if xml_root(body, NS_REQUEST, "requesttoken") is None:
            return 400, TEXT, "no request token"
        headers = {"/token/primary": [("Content-Type", T_CHOICES)], "/token/primary-untyped": [],
                   "/token/primary-html": [("Content-Type", "text/html")]}[path]
        return 300, headers, choices(req)

    if path in ("/token/explicit/Login", "/token/kqbasic") and post:
        if xml_root(body, NS_REQUEST, "requesttoken") is None:
            return 400, TEXT, "no request token"
        postback = {"relative": "token/explicit/Submit", "moved": "/token/explicit/Moved"}.get(
            (query.get("postback") or [""])[0], "/token/explicit/Submit")
        n = next(counter)
        sid = "s%d" % n
        with lock:
            sessions[sid] = n
        headers = FORM + [("Set-Cookie", "TSSESSION=%s; Path=/" % sid)]
        return 200, headers, form("success", "more-info", "ctx-%d" % n, LOGIN_REQUIREMENTS, postback)

    if path == "/token/explicit/Submit" and post:
        values = urllib.parse.parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True)
        sid = session_of(req)
        with lock:
            live = sid in sessions
        if not live:
            return 200, FORM, form("error-bad-request", "fail", "", "")
        user = (values.get("username") or [""])[0]
        if user in USERS and values.get("password") == [USERS[user]]:
            token = "primary-" + sid
            with lock:
                primary_tokens[token] = user
            return 200, [("Content-Type", T_RESPONSE)], token_response(token, "TokenService")
        if settings.get("refused") == "form":
            return 200, FORM, form("success", "more-info", "ctx-again", LOGIN_REQUIREMENTS)
        if settings.get("refused") == "labelled":
            return 200, FORM, form("success", "more-info", "ctx-again", REFUSED_LABEL + LOGIN_REQUIREMENTS)
        return 200, FORM, form("success", "more-info", "ctx-failed", FAILURE_REQUIREMENTS)

    if path == "/token/explicit/Lost" and post:
        return 200, FORM, form("error-bad-request", "fail", "", "")

    if path == "/token/explicit/Moved":
        return 302, [("Location", "/token/explicit/Submit")] + TEXT, "moved"

    if path == "/token/explicit/Cancel" and post:
        return 200, FORM, form("success", "cancelled", "", "")

    if path == "/token/control/forget":
        with lock:
            sessions.clear()
        return 200, TEXT, "forgotten"

    if path == "/token/destroy" and post:
        if xml_root(body, NS_DESTROY, "destroytoken") is None:
            return 400, TEXT, "no destroy token"
        return 200, [("Content-Type", T_DESTROYED)], destroyed()

    if path in ("/token/devices/Register", "/token/devices/Update", "/token/devices-noid/Register",
                "/token/devices-html/Register") and post:
        if xml_root(body, NS_DEVICE, "Device") is None:
            return 400, TEXT, "no device"
        if path.startswith("/token/devices-html/"):
            return 200, [("Content-Type", "text/html")], "<html></html>"
        name = "Registered Tablet" if path.startswith("/token/devices/") else "Renamed Only"
        headers = [("Content-Type", T_DEVICE)]
        if path.startswith("/token/devices/"):
            headers.append(("X-Orvane-Device-ID", "device-42"))
        return 200, headers, '<?xml version="1.0"?><Device xmlns="%s"><name>%s</name></Device>' % (NS_DEVICE, name)

    if path == "/KQServices/device_check" and req.command == "GET":
        return device_check(req, False)
    if path == "/token/devices/Check" and req.command == "GET":
        return device_check(req, True)

    return 404, TEXT, "not found"
