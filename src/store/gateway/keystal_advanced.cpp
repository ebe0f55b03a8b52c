#include "store/gateway/keystal_advanced.h"

#include "auth/dialogs/login_dialog_helpers.h"
#include "auth/net/async_http.h"
#include "base/ascii.h"
#include "base/gcc_false_positive.h"
#include "base/optional_text.h"
#include "store/gateway/keystal_log.h"
#include "store/gateway/parse_html.h"
#include "store/store.h"

namespace {

const char* const kHiddenNames[] = {"_ORVMAC", "_ORVVSC", "_ORVVS0", "__VIEWSTATE", "__EVENTVALIDATION"};

std::string esc(const std::optional<base::SecretString>& s) {
  return s ? ParseHTML::percentEscape(s->reveal()) : std::string();
}
using base::nonEmpty;

bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (base::equalsIgnoringCase(name, n)) return true;
  return false;
}

}  // namespace

std::optional<std::string> KeystalAdvanced::loginToKQWithAddress(const std::string& address, const std::string& user,
                                                                 const Secret& password, const Secret& code) {
  Keystal::loginToKQWithAddress(address, user, password, code);
  suffixURLString = kSuffixURL;
  auto home = resolveOrvaneHomePath(address);
  if (!home) {
    KQ_LOG(2, "Invalid address given.");
    taskResult = kStatusInvalidAddress;
  } else {
    performLogin(*home);
  }
  std::optional<std::string> answer;
  if (!configXmlPath.empty()) {
    std::string url = baseURLString + configXmlPath;
    if (!url.empty() && url.back() == '/') url.pop_back();
    answer = url;
  }
  configXmlPath = answer.value_or("");
  checkLoginResult();
  return answer;
}

PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
std::optional<std::string> KeystalAdvanced::resolveOrvaneHomePath(const std::string& address) {
  auto secure = convertAddressToSecureAddress(address);
  if (!secure) return std::nullopt;
  auto parts = platform::splitUrl(*secure);
  auto pieces = platform::urlPieces(*secure);
  if (!parts || !pieces) return std::nullopt;
  baseURLString = *secure;
  if (parts->path.empty()) return std::string(kSuffixURL) + "/";
  baseURLString = "https://" + pieces->host;
  std::string home = parts->path;
  if (home.back() != '/') home += '/';
  return home;
}
PORTIVO_GCC_STRING_FALSE_POSITIVE_END

void KeystalAdvanced::performLogin(const std::string& homePath) {
  while (beginLogonRound()) {
    std::unique_ptr<AsyncHTTP> last;
    bool again = loginRound(homePath, last);
    if (taskResult == kStatusNull) {
      KQ_LOG(3, "Found null task result at exit of function - rectifying.");
      taskResult = kStatusUnexpectedResponse;
    }
    if (last) {
      response = last->dataAsString();
      urlResponse = last->response();
      error = last->error();
    }
    if (!again) return;
  }
}

bool KeystalAdvanced::loginRound(const std::string& homePath, std::unique_ptr<AsyncHTTP>& last) {
  last = httpsGet(homePath, {"image/png", "image/*"});
  if (last->statusCode() != 200) {
    KQ_LOG(2, "Received http response of %ld when expecting 200.", last->statusCode());
    taskResult = kStatusUnexpectedResponse;
    return false;
  }
  populateCookies(*last);
  if (logonSessionIdCookie.empty() || logonSessionIndexCookie.empty()) {
    KQ_LOG(2, "Failed to receive required cookies from gateway.");
    taskResult = kStatusUnexpectedResponse;
    return false;
  }
  if (!parseHiddenVariablesFromHtml(last->dataAsString())) {
    KQ_LOG(2, "Unable to read hidden variables.");
    taskResult = kStatusUnexpectedResponse;
    return false;
  }
  std::string body = buildHiddenFormInputString() + buildLoginString().reveal();
  last = httpsPost(homePath + "Login.aspx", utf8(body));
  base::secureWipe(body);
  if (last->statusCode() != 200) {
    KQ_LOG(2, "POST failed.");
    taskResult = kStatusUnexpectedResponse;
    return false;
  }
  populateCookies(*last);
  if (hasSessionCookies()) {
    coreLogin();
    return false;
  }
  return handleKqaeFormInput(homePath, *last);
}

void KeystalAdvanced::populateCookies(const AsyncHTTP& http) {
  logonSessionIdCookie = http.cookieValueForKey("LOGON_SESSION_ID");
  logonSessionIndexCookie = http.cookieValueForKey("LOGON_SESSION_INDEX");
  masterOrvPsKeyCookie = http.cookieValueForKey("MASTER_ORV_PS_KEY");
  masterSessionIdCookie = http.cookieValueForKey("MASTER_SESSION_ID");
  orvGatewayTicketCookie = http.cookieValueForKey("OrvGwyTicket");
}

bool KeystalAdvanced::hasSessionCookies() const {
  return !orvGatewayTicketCookie.empty() && !masterOrvPsKeyCookie.empty() && !masterSessionIdCookie.empty();
}

std::string* KeystalAdvanced::hiddenField(const std::string& name) {
  if (name == "_ORVMAC") return &orvMac;
  if (name == "_ORVVSC") return &orvVsc;
  if (name == "_ORVVS0") return &orvVs0;
  if (name == "__VIEWSTATE") return &viewState;
  if (name == "__EVENTVALIDATION") return &eventValidation;
  return nullptr;
}

bool KeystalAdvanced::parseHiddenVariablesFromHtml(const std::string& page) {
  bool all = true;
  for (const char* name : kHiddenNames) {
    auto v = ParseHTML::valueOfAttribute(std::string("value"), std::string("input"), page, std::string("name"),
                                         std::string(name));
    if (v)
      *hiddenField(name) = *v;
    else
      all = false;
  }
  return all;
}

void KeystalAdvanced::resetAllhiddenVariables() {
  for (const char* name : kHiddenNames) hiddenField(name)->clear();
}

std::string KeystalAdvanced::buildHiddenFormInputString() const {
  using P = ParseHTML;
  return "_ORVMAC=" + P::percentEscape(orvMac) + "&_ORVVSC=" + P::percentEscape(orvVsc) +
         "&_ORVVS0=" + P::percentEscape(orvVs0) + "&__VIEWSTATE=" + P::percentEscape(viewState) +
         "&__EVENTVALIDATION=" + P::percentEscape(eventValidation);
}

base::SecretString KeystalAdvanced::buildLoginString() const {
  std::string out;
  auto field = [&](const char* name, const std::string& value) { out += std::string("&") + name + "=" + value; };
  std::string user = ParseHTML::percentEscape(uname);
  // The domain is escaped like every other value: a plain one reads the same.
  std::string domain = ParseHTML::percentEscape(store.domain);
  bool haveUser = !uname.empty();
  switch (store.gatewayAuth) {
    case 3:
    case 4:
      if (haveUser && nonEmpty(passcode)) {
        field("ctl07$PRIMARY_USERNAME", user);
        field("ctl07$RADIUS_2", esc(passcode));
        field("ctl07$SECURID_PASSCODE", esc(passcode));
      }
      break;
    case 5:
      if (haveUser && nonEmpty(pass) && nonEmpty(store.domain) && nonEmpty(passcode)) {
        field("ctl07$PRIMARY_USERNAME", user);
        field("ctl07$PRIMARY_PASSWORD", esc(pass));
        field("ctl07$PRIMARY_DOMAIN", domain);
        field("ctl07$RADIUS_2", esc(passcode));
        field("ctl07$SECURID_PASSCODE", esc(passcode));
      }
      break;
    case 2:
      if (haveUser && nonEmpty(pass) && nonEmpty(store.domain)) {
        field("ctl07$PRIMARY_USERNAME", user);
        field("ctl07$PRIMARY_PASSWORD", esc(pass));
        field("ctl07$PRIMARY_DOMAIN", domain);
      }
      break;
    default: break;
  }
  return base::SecretString(std::move(out));
}

KeystalAdvanced::FormType KeystalAdvanced::determineResponseType(const std::string& page) {
  for (auto& input : ParseHTML::allNodesInString(page, std::string("input"))) {
    auto name = ParseHTML::valueOfAttribute(std::string("name"), input);
    if (!name) continue;
    if (isOneOf(*name, {"ctl07$inputNewPin", "ctl07$inputNewPinAgain", "ctl07$radioPinMethod"})) {
      taskResult = kStatusNewPinRequired;
      return kFormNewPin;
    }
    if (isOneOf(*name, {"ctl07$inputNextToken"})) {
      taskResult = kStatusNextTokencodeRequired;
      return kFormNextToken;
    }
    if (isOneOf(*name, {"ctl07$inputOldPassword", "ctl07$inputNewPassword", "ctl07$inputConfirmNewPassword"})) {
      taskResult = kStatusChangePasswordRequired;
      return kFormChangePassword;
    }
    for (const char* hidden : kHiddenNames)
      if (base::equalsIgnoringCase(*name, hidden)) {
        auto v = ParseHTML::valueOfAttribute(std::string("value"), std::string("input"), page, std::string("name"),
                                             std::string(hidden));
        if (v) *hiddenField(hidden) = *v;
      }
  }
  KQ_LOG(2, "Invalid credentials.");
  taskResult = kStatusAuthenticationFailed;
  return kFormNone;
}

bool KeystalAdvanced::handleKqaeFormInput(const std::string& homePath, AsyncHTTP& http) {
  FormType type = determineResponseType(http.dataAsString());
  if (type == kFormNone) http.clearData();  // the round records no page text
  switch (taskResult) {
    case kStatusNewPinRequired:
      if (sendChoosePinTypeRequest(homePath)) return handleNewPinRequest(homePath);
      KQ_LOG(2, "Cannot choose pin type.");
      taskResult = kStatusNewPinRequired;
      return false;
    case kStatusNextTokencodeRequired: return handleNextTokencodeRequest(homePath);
    case kStatusChangePasswordRequired:
      // The expired password is of no further use, in the keychain or for this run.
      store.setPassword(base::SecretString());
      store.forgetPasswordInMemory();
      return false;
    default:
      taskResult = kStatusAuthenticationFailed;
      return false;
  }
}

bool KeystalAdvanced::sendChoosePinTypeRequest(const std::string& homePath) {
  std::string body = "__EVENTTARGET=&__EVENTARGUMENT=&" + buildHiddenFormInputString() +
                     "&ctl07%24radioPinMethod=radioUserChoosesPin&ctl07%24changePinButton=OK";
  auto post = httpsPost(homePath + "RSASecurId_ChoosePinType.aspx", utf8(body));
  if (post->statusCode() != 200) return false;
  resetAllhiddenVariables();
  return parseHiddenVariablesFromHtml(post->dataAsString());
}

bool KeystalAdvanced::handleNewPinRequest(const std::string& homePath) {
  auto dialog = LoginDialogHelpers::requestNewPIN();
  if (!dialog || dialog->didCancel()) {
    KQ_LOG(4, "User cancelled the new PIN dialog.");
    taskResult = kStatusUserCancelled;
    return false;
  }
  base::SecretString pin(dialog->fieldValueForName(NewPinViewController::kNewPinField));
  std::string p = ParseHTML::percentEscape(pin.reveal());
  std::string body = buildHiddenFormInputString() + "&ctl07$inputNewPin=" + p + "&ctl07$inputNewPinAgain=" + p +
                     "&ctl07%24buttonChangePin=OK";
  base::secureWipe(p);
  auto post = httpsPost(homePath + "RSASecurId_NewUserPin.aspx", utf8(body));
  base::secureWipe(body);
  if (post->statusCode() == 200 && isPinChangedSuccessfullyPage(post->dataAsString())) {
    store.pin = pin;
    bool again = getNextTokencodeAfterPinChangedSuccessfully();
    resetAllhiddenVariables();
    return again;
  }
  resetAllhiddenVariables();
  KQ_LOG(2, "NEW PIN was not accepted - failing and trying again.");
  taskResult = kStatusNewPinSetupFailed;
  return false;
}

bool KeystalAdvanced::isPinChangedSuccessfullyPage(const std::string& page) {
  resetAllhiddenVariables();
  if (!parseHiddenVariablesFromHtml(page)) {
    taskResult = kStatusAuthenticationFailed;
    return false;
  }
  auto forms = ParseHTML::tagsWithName(std::string("form"), page);
  if (forms.size() != 1) {
    KQ_LOG(2, "Unexpected number of form elements found - aborting.");
    return false;
  }
  return base::toLowerAscii(getFormPostTarget(forms.front())).find("newsecuridpin") != std::string::npos;
}

std::string KeystalAdvanced::getFormPostTarget(const std::string& formTag) {
  auto action = ParseHTML::valueOfAttribute(std::string("action"), formTag);
  if (!action || action->empty()) return {};
  std::string target = *action;
  if (target.front() != '/') target = "/" + target;
  return target;
}

bool KeystalAdvanced::handleNextTokencodeRequest(const std::string& homePath) {
  if (!nextPasscode(false)) return false;
  std::string body = "__EVENTTARGET=ctl07%24buttonLogin&" + buildHiddenFormInputString() +
                     "&ctl07$inputNextToken=" + esc(passcode) + "&ctl07%24buttonLogin=Log+On";
  auto post = httpsPost(homePath + "RSASecurId_NextToken.aspx", utf8(body));
  base::secureWipe(body);
  if (post->statusCode() != 200) {
    KQ_LOG(3, "Post of new token code returned invalid response : %ld.", post->statusCode());
    return true;
  }
  populateCookies(*post);
  if (!hasSessionCookies()) return true;
  coreLogin();
  return taskResult != kStatusSuccess;
}

bool KeystalAdvanced::getNextTokencodeAfterPinChangedSuccessfully() { return nextPasscode(false); }

std::optional<std::string> KeystalAdvanced::extractLinkFromHtml(const std::string& page, const std::string& linkID) {
  return ParseHTML::valueOfAttributeInTagContainingID(std::string("href"), std::string("a"), page, linkID);
}

void KeystalAdvanced::coreLogin() {
  auto init = httpsGet(std::string("/OrvaneSessionInit/SessionInit.aspx"));
  if (init->statusCode() != 200) {
    KQ_LOG(2, "Get on sessioninit.aspx returned invalid response code %ld.", init->statusCode());
    taskResult = kStatusUnexpectedResponse;
    return;
  }
  if (auto path = ParseHTML::extractHTMLRedirectPathFromHTML(init->data())) {
    auto next = httpsGet(*path);
    KQ_LOG(4, "Session init refresh answered %ld.", next->statusCode());
  }
  auto nui = httpsGet(std::string("/OrvaneSessionInit/NUI.aspx"));
  response = nui->dataAsString();
  if (nui->statusCode() != 200) {
    KQ_LOG(2, "Request to nui.aspx returned response code %ld.", nui->statusCode());
    taskResult = kStatusUnexpectedResponse;
    return;
  }
  // An empty link is no configuration address: not a success.
  auto link = extractLinkFromHtml(response, "ctl00_webSites_ctl00_ctl00_anchor");
  if (!link || link->empty()) {
    KQ_LOG(2, "Unable to extract configxml from returned html.");
    taskResult = kStatusUnexpectedResponse;
    return;
  }
  configXmlPath = *link;
  taskResult = kStatusSuccess;
  KQ_LOG(4, "Success. config.xml path:%s.", configXmlPath.c_str());
}
