#include "store/gateway/keystal_enterprise.h"

#include <map>
#include <mutex>

#include "auth/dialogs/login_dialog_helpers.h"
#include "auth/net/async_http.h"
#include "base/ascii.h"
#include "base/utf.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "store/alerts/alert_message_wrapper.h"
#include "store/gateway/keystal_log.h"
#include "store/gateway/parse_html.h"
#include "store/store.h"
#include "store/store_links.h"

namespace {

constexpr const char* kDialogueTarget = "/cgi/dlge";
constexpr const char* kTransferMarker = "name=\"adr\"value=\"";

bool startsWithIgnoringCase(const std::string& text, std::string_view head) {
  return text.size() >= head.size() &&
         base::equalsIgnoringCase(std::string_view(text).substr(0, head.size()), head);
}

std::string esc(const std::optional<base::SecretString>& s) {
  return s ? ParseHTML::percentEscape(s->reveal()) : std::string();
}

// The control channels, one per gateway session (by base URL). Each one's
// events run on the loop of the thread that opened it; it is let go there.
struct Channel {
  std::unique_ptr<AsyncHTTP> http;
  std::weak_ptr<platform::MainLoop> loop;
  KeystalEnterprise::ChannelState state;
};
std::mutex gChannelsMu;
std::map<std::string, std::shared_ptr<Channel>>& channels() {
  static auto* m = new std::map<std::string, std::shared_ptr<Channel>>;  // lives for the process
  return *m;
}

void release(std::shared_ptr<Channel> channel) {
  if (!channel) return;
  auto loop = channel->loop.lock();
  if (!loop || loop.get() == &platform::MainLoop::current()) {
    channel->http.reset();
    return;
  }
  loop->post([channel] { channel->http.reset(); });
  loop->wake();
}

}  // namespace

std::optional<std::string> KeystalEnterprise::loginToKQWithAddress(const std::string& address,
                                                                   const std::string& user,
                                                                   const Secret& password,
                                                                   const Secret& code) {
  Keystal::loginToKQWithAddress(address, user, password, code);
  // The previous session's channel here is over: its cookies are gone.
  closeControlChannel(baseURLString);
  moves_ = 0;
  postEpa_ = false;
  fullVpnClient = false;
  std::optional<std::string> answer;
  auto& cancelling = storeLinks().isCancelAsyncInProgress;
  if (cancelling && cancelling()) {
    KQ_LOG(4, "Cancel of the running requests in progress - no gateway logon.");
  } else {
    suffixURLString = "/vpn/index.html";
    if (!store.useSmartcardAuth) clearAnyCachedSession();
    response = store.gatewayAuth == 1 ? coreAuthenticateWithoutAuthn() : coreAuthenticateWithAuthn();
    if (!response.empty())
      answer = startsWithIgnoringCase(response, "http")
                   ? response
                   : URLStringByAppendingURLString(baseURLString, response);
    checkLoginResult();
  }
  if (store.storeType() == kStoreTypeStoreServicesViaLegacyGateway && store.kqeeRewriteMode == 2)
    return std::nullopt;
  return answer;
}

void KeystalEnterprise::clearAnyCachedSession() { httpsGet(std::string("/vpn/index.html"), {}, {}, true); }

void KeystalEnterprise::populateCookies(const AsyncHTTP& http) {
  tgw_aaac_cookie = http.cookieValueForKey("TGW_AAAC");
  tgw_epac_cookie = http.cookieValueForKey("TGW_EPAC");
  tgw_dlge_cookie = http.cookieValueForKey("TGW_DLGE");
}

std::string KeystalEnterprise::coreAuthenticateWithoutAuthn() {
  taskResult = kStatusUnexpectedResponse;
  auto root = httpsGet(std::string("/"));
  urlResponse = root->response();
  error = root->error();
  if (root->statusCode() == 302) {
    populateCookies(*root);
    if (root->cookieExists("TGW_EPAC")) {
      KQ_LOG(2, "Pre-auth is enabled on the gateway.");
      taskResult = kStatusPreAuthEnabled;
      return response;
    }
    std::string location = root->responseLocation();
    if (location.empty()) {
      KQ_LOG(2, "No location on the gateway's redirect.");
      return response;
    }
    auto next = httpsGet(location);
    if (next->statusCode() != 302) return response;
    populateCookies(*next);
    bool aaac = next->cookieExists("TGW_AAAC"), epac = next->cookieExists("TGW_EPAC");
    if (aaac && !epac)
      response = coreCommonAuth(std::move(next));
    else if (epac)
      taskResult = kStatusEpaEnabled;
    else
      taskResult = kStatusAuthenticationFailed;
  } else if (root->statusCode() == 200) {
    populateCookies(*root);
    if (root->cookieExists("TGW_AAAC")) {
      coreCommonAuth81Gateway(*root);
      response = configXmlPath;
    } else {
      taskResult = kStatusAuthenticationFailed;
    }
  }
  return response;
}

std::string KeystalEnterprise::coreAuthenticateWithAuthn() {
  for (;;) {
    taskResult = kStatusUnexpectedResponse;
    std::unique_ptr<AsyncHTTP> http;
    if (store.gatewayAuth == 10) {
      http = httpsGet(std::string("/"));
    } else {
      auto body = authenticationDataWithName();
      http = httpsPost(std::string("/cgi/login"), utf8(body.reveal()));
    }
    urlResponse = http->response();
    error = http->error();
    bool epac = http->cookieExists("TGW_EPAC"), aaac = http->cookieExists("TGW_AAAC"),
         dlge = http->cookieExists("TGW_DLGE");
    populateCookies(*http);
    long status = http->statusCode();
    if (status == 200) {
      if (aaac)
        coreCommonAuth81Gateway(*http);
      else if (dlge)
        handleKqeeFormInput(std::move(http));
      else
        taskResult = kStatusAuthenticationFailed;
      response = configXmlPath;
    } else if (status == 403) {
      KQ_LOG(2, "Pre-auth is enabled on the gateway.");
      taskResult = kStatusPreAuthEnabled;
    } else if (status == 302) {
      if (aaac && !epac) {
        response = coreCommonAuth(std::move(http));
      } else if (epac) {
        taskResult = kStatusEpaEnabled;
      } else {
        std::string location = http->responseLocation();
        // Credentials follow only an https move to another gateway host, and
        // only a few times: a gateway sending them round would never end.
        if (startsWithIgnoringCase(location, "https://") &&
            location.find(baseURLString) == std::string::npos) {
          if (++moves_ > kMaxGatewayMoves) {
            KQ_LOG(2, "Gateway moved the logon %d times - failing.", kMaxGatewayMoves);
            taskResult = kStatusAuthenticationFailed;
            return response;
          }
          KQ_LOG(4, "Logon moved to %s.", location.c_str());
          resolveAndUpdateAddress(location);
          continue;
        }
        taskResult = kStatusAuthenticationFailed;
      }
    }
    return response;
  }
}

base::SecretString KeystalEnterprise::authenticationDataWithName() const {
  std::string body;
  std::string user = "login=" + ParseHTML::percentEscape(uname);
  switch (store.gatewayAuth) {
    case 2:
      body = user + "&passwd=" + esc(pass);
      break;
    // Passcodes are escaped too: digits stay as they are, anything else
    // would break the body.
    case 3:
    case 4:
      body = user + "&passwd=" + esc(passcode);
      break;
    case 5:
      body = user + "&passwd=" + esc(passcode) + "&passwd1=" + esc(pass);
      break;
    default:
      break;
  }
  return base::SecretString(std::move(body));
}

std::optional<KeystalEnterprise::RewriteMode> KeystalEnterprise::rewriteModeForLocation(
    const std::string& location) {
  if (base::equalsIgnoringCase(location, "/cgi/setclient?wrxp")) return RewriteMode{1, false};
  if (base::equalsIgnoringCase(location, "/cgi/setclient?cvpn")) return RewriteMode{2, false};
  if (base::equalsIgnoringCase(location, "/cgi/setclient?iosc")) return RewriteMode{2, true};
  return std::nullopt;
}

void KeystalEnterprise::setKQRewriteMode(const AsyncHTTP& http) {
  std::string location = http.valueForHeaderKey("Location");
  auto mode = rewriteModeForLocation(location);
  if (!mode) {
    KQ_LOG(3, "received unexpected redirect URL of %s attempting to continue", location.c_str());
    return;
  }
  store.kqeeRewriteMode = mode->mode;
  if (mode->fullVpn) fullVpnClient = true;
}

std::string KeystalEnterprise::coreCommonAuth(std::unique_ptr<AsyncHTTP> http) {
  std::string location = http->valueForHeaderKey("Location");
  if (location.empty()) {
    KQ_LOG(2, "Failed to get redirect location from response");
  } else {
    postEpa_ = base::equalsIgnoringCase(location, "/vpns/postepa.html");
    if (!postEpa_) setKQRewriteMode(*http);
    auto next = httpsGet(location);
    if (next->statusCode() == 200 && fullVpnClient) handleTransferLogin(next);
    urlResponse = next->response();
    error = next->error();
    long status = next->statusCode();
    if (status == 200 && postEpa_) {
      postAuthEpaSkip();
    } else if (status == 200) {
      auto path = ParseHTML::extractHTMLRedirectPathFromHTML(next->data());
      if (path && !path->empty()) {
        configXmlPath = *path;
        taskResult = kStatusSuccess;
        KQ_LOG(4, "Authentication successful. Config.xml path is:%s", configXmlPath.c_str());
      } else {
        KQ_LOG(3, "No configuration path on the gateway's page.");
      }
    } else if (status == 302 && store.storeType() == kStoreTypeStoreServicesViaLegacyGateway) {
      auto follow = httpsGet(next->responseLocation());
      urlResponse = follow->response();
      error = follow->error();
      taskResult = kStatusSuccess;
    } else {
      KQ_LOG(3, "Unexpected answer %ld to %s.", status, location.c_str());
    }
  }
  if (fullVpnClient) handleFullVpnClientMode();
  return configXmlPath;
}

void KeystalEnterprise::postAuthEpaSkip() {
  auto post = httpsPost(std::string("/epaskip"), std::nullopt);
  urlResponse = post->response();
  error = post->error();
  if (post->statusCode() != 302) {
    KQ_LOG(2, "https post to  /epaskip returned unexpected response");
    return;
  }
  std::string next = post->data().empty()
                         ? post->responseLocation()
                         : ParseHTML::extractHTMLRedirectPathFromHTML(post->data()).value_or(std::string());
  if (next.empty()) {
    KQ_LOG(2, "Could not extract redirect location from 302 response");
    return;
  }
  setKQRewriteMode(*post);
  auto page = httpsGet(next);
  urlResponse = page->response();
  error = page->error();
  if (page->statusCode() == 200) {
    auto path = ParseHTML::extractHTMLRedirectPathFromHTML(page->data());
    if (path && !path->empty()) {
      configXmlPath = URLStringByAppendingURLString(baseURLString, *path);
      taskResult = kStatusSuccess;
    }
  } else if (page->statusCode() == 302 && store.storeType() == kStoreTypeStoreServicesViaLegacyGateway) {
    auto follow = httpsGet(page->responseLocation());
    urlResponse = follow->response();
    error = follow->error();
    taskResult = kStatusSuccess;
  } else {
    KQ_LOG(3, "Unexpected answer %ld after /epaskip.", page->statusCode());
  }
}

void KeystalEnterprise::coreCommonAuth81Gateway(const AsyncHTTP& http) {
  auto path = ParseHTML::extractHTMLRedirectPathFromHTML(http.data());
  if (path && !path->empty()) {
    configXmlPath = *path;
    taskResult = kStatusSuccess;
  } else {
    taskResult = kStatusConfigXmlPathNotDetermined;
  }
}

std::optional<std::string> KeystalEnterprise::transferAddressFromPage(const std::vector<uint8_t>& page) {
  std::string_view bytes(reinterpret_cast<const char*>(page.data()), page.size());
  if (!base::isValidUtf8(bytes)) return std::nullopt;
  auto text = &bytes;
  size_t at = text->find(kTransferMarker);
  if (at == std::string_view::npos) return std::nullopt;
  at += std::char_traits<char>::length(kTransferMarker);
  size_t end = text->find('"', at);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text->substr(at, end - at));
}

bool KeystalEnterprise::handleTransferLogin(std::unique_ptr<AsyncHTTP>& http) {
  auto adr = transferAddressFromPage(http->data());
  if (!adr) {
    KQ_LOG(2, "Failed to parse transfer login response");
    return false;
  }
  http = httpsPost(std::string("/cgi/tlogin"), utf8("adr=" + *adr + "&cm=Transfer"));
  return true;
}

void KeystalEnterprise::handleFullVpnClientMode() {
  auto cfg = httpsGet(std::string("/cfg"));
  if (cfg->statusCode() != 200) {
    KQ_LOG(2, "Failed to retrieve gateway config; status: %ld; %s", cfg->statusCode(),
           cfg->error() ? cfg->error()->description().c_str() : "");
    return;
  }
  configData = cfg->data();
  store.configDataFromKQEE = configData;
  handleControlChannelSetup();
  std::string cookies;
  for (auto& c : platform::CookieStore::shared()->cookiesForUrl(baseURLString))
    cookies += c.name + "=" + c.value + ";";
  store.cookiesForKQEEURL = cookies;
  store.baseURLKQEE = baseURLString;
  store.kqCookierefreshTimestamp = platform::ArchiveDate::now();
}

void KeystalEnterprise::handleControlChannelSetup() {
  platform::UrlRequest r;
  r.url = baseURLString + "/cs";
  r.method = "GET";
  r.timeoutMs = 0;          // open as long as the gateway keeps it
  r.handleCookies = false;  // the session's cookies go in the one header below
  platform::setHeader(r.headers, "User-Agent", AsyncHTTP::buildUserAgentStringForStore(&store));
  platform::setHeader(r.headers, "PRTCL", "UDP");
  platform::setHeader(r.headers, "TunnelType", "nocmp");
  auto cookies = platform::CookieStore::shared()->cookiesForUrl(r.url);
  if (!cookies.empty()) platform::setHeader(r.headers, "Cookie", platform::CookieStore::headerValue(cookies));

  closeControlChannel(baseURLString);
  auto channel = std::make_shared<Channel>();
  channel->http = AsyncHTTP::asyncHTTPWithRedirect(false, &store);
  channel->http->disableCancelAsyncHTTP();  // it outlives the requests a cancel is meant for
  channel->loop = platform::MainLoop::currentHandle();
  std::weak_ptr<Channel> weak = channel;
  bool opened = channel->http->openChannel(r, store.ignoreCertErrors, [weak] {
    auto c = weak.lock();
    if (!c || !c->http) return;
    // Trust was settled with the headers: the channel may outlive the store.
    if (c->http->response()) c->http->store = nullptr;
    std::lock_guard lk(gChannelsMu);
    c->state.status = c->http->statusCode();
    c->state.bytesDrained = c->http->bytesDrained();
    c->state.ended = c->http->isConnectionComplete();
  });
  if (!opened) {
    KQ_LOG(2, "Control channel to %s not opened.", r.url.c_str());
    return;
  }
  std::lock_guard lk(gChannelsMu);
  channels()[baseURLString] = std::move(channel);
}

std::optional<KeystalEnterprise::ChannelState> KeystalEnterprise::controlChannelState(
    const std::string& baseURL) {
  std::lock_guard lk(gChannelsMu);
  auto it = channels().find(baseURL);
  if (it == channels().end()) return std::nullopt;
  return it->second->state;
}

void KeystalEnterprise::closeControlChannel(const std::string& baseURL) {
  std::shared_ptr<Channel> channel;
  {
    std::lock_guard lk(gChannelsMu);
    auto it = channels().find(baseURL);
    if (it == channels().end()) return;
    channel = std::move(it->second);
    channels().erase(it);
  }
  KQ_LOG(4, "Control channel to %s closed.", baseURL.c_str());
  release(std::move(channel));
}

void KeystalEnterprise::checkLoginResult() {
  auto& alert = AlertMessageWrapper::sharedInstance();
  alert.setAlertMessage(std::string());
  if (taskResult == kStatusSuccess || taskResult == kStatusChangePasswordSucceeded ||
      taskResult == kStatusChangePasswordNotAllowed)
    return;
  Keystal::checkLoginResult();
  bool aaac = false, epac = false, vpnerr = false;
  if (urlResponse) {
    const auto& config = store.getConfigURL();
    if (config && !config->empty())
      for (auto& c : platform::CookieStore::shared()->cookiesForUrl(*config)) {
        aaac = aaac || c.name == "TGW_AAAC";
        epac = epac || c.name == "TGW_EPAC";
        vpnerr = vpnerr || c.name == "TGW_VPNERR";
      }
  }
  if (!aaac && taskResult == kStatusUnexpectedResponse) {
    alert.setAlertMessage(platform::localizedString("AppListFailedGatewayAuthErrorKey"));
    alert.setAlertPrompt(platform::localizedString("loginFailedTitleKey"));
  }
  if (epac)
    alert.setAlertMessage(platform::localizedString("AppListFailedGatewayPreAuthScanNotSupportedErrorKey"));
  if (vpnerr) KQ_LOG(2, "The gateway reported a VPN error (TGW_VPNERR).");
}

void KeystalEnterprise::logout(const std::string& address) {
  baseURLString = address;
  closeControlChannel(address);
  if (auto secure = convertAddressToSecureAddress(address); secure && *secure != address)
    closeControlChannel(*secure);
  auto jar = platform::CookieStore::shared();
  for (auto& c : jar->cookiesForUrl(address)) {
    if (!base::equalsIgnoringCase(c.name, "TGW_FSSO")) continue;
    auto reset = c;
    reset.value = "0";
    jar->setCookie(reset);
    break;
  }
  if (store.useSmartcardAuth) {
    KQ_LOG(4, "Skipping /cgi/logout , smart card auth");
    return;
  }
  httpsGet(std::string("/cgi/logout"));
}

// ---- the dialogue forms ----

bool KeystalEnterprise::isNextTokenWithCaption(const std::string& caption) {
  return base::containsIgnoringCase(caption, platform::localizedString("TokenPlaceholderKey")) ||
         base::containsIgnoringCase(caption, "Token");
}

bool KeystalEnterprise::isNewPINRequestWithCaption(const std::string& caption) {
  // The first two whole numbers of the caption: "4 to 8 digits".
  std::vector<std::string> numbers;
  std::string current;
  for (char ch : caption) {
    if (ch >= '0' && ch <= '9') {
      current += ch;
    } else if (!current.empty()) {
      numbers.push_back(current);
      current.clear();
      if (numbers.size() == 2) break;
    }
  }
  if (!current.empty() && numbers.size() < 2) numbers.push_back(current);
  return numbers.size() == 2 && numbers[0] == "4" && numbers[1] == "8";
}

void KeystalEnterprise::handleKqeeFormInput(std::unique_ptr<AsyncHTTP> http) {
  int pinStage = 0;
  for (int pages = 0; http; ++pages) {
    // An access-denied dialogue answered with another one needs no user:
    // without a bound it would loop for ever.
    if (pages >= kMaxDialoguePages) {
      KQ_LOG(2, "Gateway sent %d dialogue pages - failing.", kMaxDialoguePages);
      taskResult = kStatusUnexpectedResponse;
      return;
    }
    std::string path = ParseHTML::extractFormActionFromHTML(http->data()).value_or(std::string());
    if (path.empty()) path = kDialogueTarget;
    std::string caption = ParseHTML::valueOfContentForAttribute(std::string("id"), std::string("dialogueStr"),
                                                                std::string("div"), http->dataAsString());
    if (caption.empty()) {
      KQ_LOG(3, "Dialogue page without a caption.");
      return;
    }
    bool goOn = false;
    if (base::equalsIgnoringCase(caption, "access denied")) {
      auto post = httpsPost(path, utf8(kAccessDeniedDummyCode));
      if (post->statusCode() != 200) {
        taskResult = kStatusUnexpectedResponse;
        return;
      }
      http = std::move(post);
      continue;
    }
    if (isNextTokenWithCaption(caption)) {
      taskResult = kStatusNextTokencodeRequired;
      goOn = handleNextToken(http, path);
    } else if (isNewPINRequestWithCaption(caption)) {
      goOn = handleNewPinMode(http, path, caption);
      pinStage = 1;
    } else if (pinStage == 2) {
      taskResult = kStatusNewPinSetupFailed;
      return;
    } else if (pinStage == 1) {
      goOn = handleNewPinMode(http, path, caption);
      pinStage = 2;
      KQ_LOG(4, "User PIN change has %s", goOn ? "succeeded" : "failed");
    } else {
      taskResult = kStatusOneTimeOrChangePasswordRequired;
      goOn = handleOneTimeOrChangePassword(http, path, caption);
    }
    if (!goOn) return;
  }
}

bool KeystalEnterprise::handleNextToken(std::unique_ptr<AsyncHTTP>& http, const std::string& path) {
  if (!nextPasscode(false)) {
    KQ_LOG(4, "User cancelled form");
    return false;
  }
  return postKqeeFormResponse(http, path, passcode.value_or(base::SecretString()));
}

bool KeystalEnterprise::handleNewPinMode(std::unique_ptr<AsyncHTTP>& http, const std::string& path,
                                         const std::string& caption) {
  std::string title = platform::localizedString("NextTokenNewPINKey");
  auto dialog = LoginDialogHelpers::requestSingleFieldInput(title, caption, title);
  if (!dialog || dialog->didCancel()) {
    KQ_LOG(4, "User cancelled form");
    taskResult = kStatusUserCancelled;
    return false;
  }
  store.pin = base::SecretString(dialog->fieldValueForName("SingleInputField"));
  return postKqeeFormResponse(http, path, *store.pin);
}

bool KeystalEnterprise::handleOneTimeOrChangePassword(std::unique_ptr<AsyncHTTP>& http,
                                                      const std::string& path, const std::string& caption) {
  auto dialog = LoginDialogHelpers::requestSingleFieldInput(
      platform::localizedString("StoreEnterCredentialsTitleKey"), caption,
      platform::localizedString("PasswordAlertTitleKey"));
  if (!dialog || dialog->didCancel()) {
    KQ_LOG(4, "User cancelled form");
    taskResult = kStatusUserCancelled;
    return false;
  }
  return postKqeeFormResponse(http, path, base::SecretString(dialog->fieldValueForName("SingleInputField")));
}

bool KeystalEnterprise::postKqeeFormResponse(std::unique_ptr<AsyncHTTP>& http, const std::string& path,
                                             const base::SecretString& answer) {
  // Escaped: a typed "&" or "=" would otherwise split the body.
  base::SecretString body("response=" + ParseHTML::percentEscape(answer.reveal()));
  http = httpsPost(path, utf8(body.reveal()));
  long status = http->statusCode();
  if (status == 200) {
    populateCookies(*http);
    if (http->cookieExists("TGW_AAAC")) {
      coreCommonAuth81Gateway(*http);
      return false;
    }
    return true;
  }
  if (status == 302) {
    populateCookies(*http);
    if (http->cookieExists("TGW_AAAC") && !http->cookieExists("TGW_EPAC")) {
      coreCommonAuth(std::move(http));
      return false;
    }
    KQ_LOG(2, "postKqeeFormResponse, Received 302 response but no cookies");
  }
  taskResult = kStatusUnexpectedResponse;
  return false;
}
