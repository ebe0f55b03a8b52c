"""The classic gateway's advanced edition: a logon point of server-made forms
with hidden state values and logon-session cookies, the next-token, PIN-type,
new-PIN and change-password forms, the session-init pages and the web-site
list with the configuration link.

Every page carries fresh hidden values (numbered, with characters that need
escaping); a post whose hidden part differs from the last page served is
answered 400. The logon point is any GET path ending in "/" but the root
and /OrvaneSessionInit/; its forms post to the same folder.

Settings: user (alice), password (secret), domain (CORP), token (123456,
the first passcode), next (654321, the next code), flow: "plain" (default),
"next-token" (good credentials get the next-token form), "hidden-after"
(the same form with a hidden input after the token input), "pin" (the PIN
type, then a new PIN; afterwards the next code logs on), "password" (the
change-password form), "always-next" (every logon gets the next-token form);
no_logon_cookies=1, pin_refused=1, session_fail=N (SessionInit answers 500
N times; "always"), link_slash=0 (the link without its trailing "/"),
link_empty=1 (the web site's anchor with an empty href).
"""
import html
import urllib.parse

HTML = [("Content-Type", "text/html; charset=utf-8")]
FORM_PAGES = ("Login.aspx", "RSASecurId_ChoosePinType.aspx", "RSASecurId_NewUserPin.aspx", "RSASecurId_NextToken.aspx")
HIDDEN = ["_ORVMAC", "_ORVVSC", "_ORVVS0", "__VIEWSTATE", "__EVENTVALIDATION"]
SESSION = [("Set-Cookie", "OrvGwyTicket=t1cket; Path=/; Secure"),
           ("Set-Cookie", "MASTER_ORV_PS_KEY=psk3y; Path=/; Secure"),
           ("Set-Cookie", "MASTER_SESSION_ID=m5id; Path=/; Secure")]


def hidden_inputs(settings, fresh=True):
    if fresh or "_hidden" not in settings:
        n = settings["_page"] = settings.get("_page", 0) + 1
        values = {name: "%s-%d/+= x" % (name.strip("_").lower(), n) for name in HIDDEN}  # read back as written: no entities
        values["_ORVMAC"] = "m%d" % n  # one plain value
        settings["_hidden"] = values
    values = settings["_hidden"]
    return "".join('<input type="hidden" name="%s" value="%s" />' % (k, html.escape(v, quote=True))
                   for k, v in values.items())


def page(settings, inputs, form='<form name="aspnetForm" method="post" action="Login.aspx">', tail=""):
    return "<html><body>%s%s%s</form>%s</body></html>" % (form, hidden_inputs(settings), inputs, tail)


def handle(req, body, settings):
    url = urllib.parse.urlsplit(req.path)
    path = url.path
    flow = settings.get("flow", "plain")
    if req.command == "GET":
        if path == "/OrvaneSessionInit/SessionInit.aspx":
            fail = settings.get("session_fail", "0")
            if fail == "always" or int(fail) > settings.get("_session_fails", 0):
                settings["_session_fails"] = settings.get("_session_fails", 0) + 1
                return 500, HTML, "session init failed"
            return 200, HTML, '<html><head><META HTTP-EQUIV="REFRESH" ' \
                              'CONTENT="0; URL=/OrvaneSessionInit/Refresh.aspx?a=1&amp;b=2"></head></html>'
        if path == "/OrvaneSessionInit/Refresh.aspx":
            return 200, HTML, "<html>refreshed</html>"
        if path == "/OrvaneSessionInit/NUI.aspx":
            link = "/Orvane/morvath/config.xml" + ("" if settings.get("link_slash") == "0" else "/")
            if settings.get("link_empty") == "1":
                link = ""
            return 200, HTML, '<html><body><a href="/other">Other</a><a id="ctl00_webSites_ctl00_ctl00_anchor" ' \
                              'class="site" href="%s">Apps</a></body></html>' % link
        if path == "/":
            return 200, HTML, "<html>gateway</html>"
        if path == "/OrvaneLogonPoint":
            # Address verification asks for the logon point without its "/".
            return 302, [("Location", "/OrvaneLogonPoint/")], "moved"
        if path.endswith("/") and not path.startswith("/OrvaneSessionInit/"):
            headers = HTML
            if not settings.get("no_logon_cookies"):
                headers = HTML + [("Set-Cookie", "LOGON_SESSION_ID=l1d; Path=/; Secure"),
                                  ("Set-Cookie", "LOGON_SESSION_INDEX=l1x; Path=/; Secure")]
            return 200, headers, page(settings, '<input type="text" name="ctl07$PRIMARY_USERNAME" />')
        return 404, HTML, "not found"
    if path.rsplit("/", 1)[-1] not in FORM_PAGES:
        return 404, HTML, "not found"  # another scenario's post (an agent service behind)
    fields = dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True))
    expected = settings.get("_hidden", {})
    if any(fields.get(k) != v for k, v in expected.items()):
        return 400, HTML, "hidden values differ from the last page"
    nxt = settings.get("next", "654321")
    name = path.rsplit("/", 1)[-1]
    token_form = '<input type="password" name="ctl07$inputNextToken" />'
    if name == "Login.aspx":
        if flow == "always-next":
            return 200, HTML, page(settings, token_form)
        good = fields.get("ctl07$PRIMARY_USERNAME") == settings.get("user", "alice")
        if "ctl07$PRIMARY_PASSWORD" in fields:
            good = good and fields["ctl07$PRIMARY_PASSWORD"] == settings.get("password", "secret")
            good = good and fields.get("ctl07$PRIMARY_DOMAIN") == settings.get("domain", "CORP")
        if "ctl07$RADIUS_2" in fields or "ctl07$SECURID_PASSCODE" in fields:
            # The first code, or a code taken as the next one since.
            tokens = {nxt if settings.get("_pin_changed") else settings.get("token", "123456"),
                      settings.get("_next_posted")}
            good = good and fields.get("ctl07$RADIUS_2") in tokens and \
                fields.get("ctl07$SECURID_PASSCODE") == fields.get("ctl07$RADIUS_2")
        elif "ctl07$PRIMARY_PASSWORD" not in fields:
            good = False
        if not good:
            return 200, HTML, '<html><body><form method="post"><span>Logon failed</span></form></body></html>'
        if flow == "plain" or settings.get("_pin_changed"):
            return 200, HTML + SESSION, "<html>logged on</html>"
        if flow == "next-token":
            return 200, HTML, page(settings, token_form)
        if flow == "hidden-after":
            # The token input first, the hidden values (unchanged) after it.
            return 200, HTML, "<html><body><form method=\"post\">%s%s</form></body></html>" % (
                token_form, hidden_inputs(settings, fresh=False))
        if flow == "pin":
            return 200, HTML, page(settings, '<input type="radio" name="ctl07$radioPinMethod" '
                                             'value="radioUserChoosesPin" />')
        if flow == "password":
            return 200, HTML, page(settings, '<input type="password" name="ctl07$inputOldPassword" />'
                                             '<input type="password" name="ctl07$inputNewPassword" />'
                                             '<input type="password" name="ctl07$inputConfirmNewPassword" />')
        return 500, HTML, "unknown flow"
    if name == "RSASecurId_ChoosePinType.aspx":
        if fields.get("ctl07$radioPinMethod") != "radioUserChoosesPin":
            return 400, HTML, "no pin method"
        return 200, HTML, page(settings, '<input type="password" name="ctl07$inputNewPin" />'
                                         '<input type="password" name="ctl07$inputNewPinAgain" />')
    if name == "RSASecurId_NewUserPin.aspx":
        pin = fields.get("ctl07$inputNewPin")
        if settings.get("pin_refused") or not pin or pin != fields.get("ctl07$inputNewPinAgain"):
            return 200, HTML, page(settings, "")
        settings["_pin_changed"] = pin
        return 200, HTML, page(settings, "", form='<form name="aspnetForm" method="post" '
                                                  'action="RSASecurId_NewSecurIDPin.aspx?done=1">')
    if name == "RSASecurId_NextToken.aspx":
        settings["_next_posted"] = fields.get("ctl07$inputNextToken")
        if flow != "always-next" and fields.get("ctl07$inputNextToken") == nxt:
            return 200, HTML + SESSION, "<html>logged on</html>"
        return 200, HTML, page(settings, token_form)
    return 404, HTML, "not found"
