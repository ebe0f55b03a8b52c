/*
 * Launches a store's web and SaaS applications, from the subscription check to the screen or
 * browser that shows the site. A web application goes straight from isAppSubscribed to
 * startWebSessionforURL with its content URL. A SaaS application first passes through
 * runSaaSSteps, which posts to the SSO URL, logs in or fetches tokens as the answers demand, and
 * takes the address to open from the final answer. Both entry points set store_ before
 * isAppSubscribed reads it. The launching_ flag keeps a second SaaS launch out while one is
 * waiting.
 */
#include "app/web/web_app_launcher.h"

#include "app/web/web_log.h"
#include "app/web/web_session_view_controller.h"
#include "auth/dialogs/dialog_host.h"
#include "auth/manager/auth_manager_client.h"
#include "auth/manager/authentication_manager.h"
#include "base/ascii.h"
#include "base/gcc_false_positive.h"
#include "base/utf.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/url_loading.h"
#include "platform/url_opener.h"
#include "runtime/log/orv_log_backend.h"
#include "sdk/app_delegate.h"
#include "store/alerts/alert_message_wrapper.h"
#include "store/apps/morvath_app_resource.h"
#include "store/catalogue/jx_application.h"
#include "store/ds/ds_manager.h"
#include "store/net/http_helper.h"
#include "store/store.h"
#include "store/store_links.h"
#include "store/store_manager.h"

#define WAL_LOG(level, category, ...) \
  OrvLog("WebAppLauncher.m", level, category, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

using namespace weblog;

using platform::localizedString;

void alert(const char* title, const char* message) {
  Store::showAlertViewWithTitle(localizedString(title), localizedString(message));
}

// Ends the overlay once, whichever way the SaaS steps leave.
class OverlayGuard {
 public:
  explicit OverlayGuard(WebAppLauncher& launcher) : launcher_(launcher) { launcher_.startOverlay(); }
  ~OverlayGuard() { launcher_.endOverlay(); }
  // Copying is barred because a copy's destructor would end the overlay a second time.
  OverlayGuard(const OverlayGuard&) = delete;
  OverlayGuard& operator=(const OverlayGuard&) = delete;

 private:
  WebAppLauncher& launcher_;
};

// Turns a failed URL translation into the launch's end.
struct SaaSFailure {
  std::string what;
};

// Failure leaves by exception, which startWebSessionforSaaSApp catches; a call from outside
// runSaaSSteps would need its own handler.
std::string translated(Store& store, const std::string& url) {
  std::optional<base::Error> error;
  auto out = store.getTranslatedURLForURL(url, &error);
  if (!out) throw SaaSFailure{error ? error->description() : std::string(Store::kTranslateErrorReason)};
  return *out;
}

std::string headerNames(const platform::HeaderList& headers) {
  std::string out;
  for (auto& h : headers) {
    if (!out.empty()) out += ", ";
    out += h.first;
  }
  return out;
}

long errorCode(const std::optional<base::Error>& error) { return error ? error->code : 0; }

}  // namespace

// Form-style encoding, byte by byte: a space becomes "+", and hex digits are lower case. "a b/é"
// gives "a+b%2f%c3%a9", the last letter being two UTF-8 bytes. Text that is not valid UTF-8 gives
// no value, while empty text gives an empty string.
std::optional<std::string> URLEncodedString(std::string_view text) {
  if (!base::isValidUtf8(text)) return std::nullopt;
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and c >> 4
  // would index outside kHex.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

WebAppLauncher& WebAppLauncher::sharedWebAppLauncher() {
  // Never deleted, so the returned reference stays valid even while the process is shutting down.
  static WebAppLauncher* launcher = new WebAppLauncher();
  return *launcher;
}

// Each start needs a matching endOverlay. OverlayGuard pairs them for the SaaS steps, and
// isAppSubscribed pairs its own around subscribe.
void WebAppLauncher::startOverlay() {
  auto& show = storeLinks().showOverlay;
  if (storeLinked(show, "ApplicationDelegate showOverlay")) show(kOverlayKey);
}

void WebAppLauncher::endOverlay() {
  auto& end = storeLinks().endOverlay;
  if (storeLinked(end, "ApplicationDelegate endOverlay")) end();
}

void WebAppLauncher::showAlertForAppStatus(int32_t state) {
  if (state == kDenied)
    alert("AppDeniedTitleKey", "AppDeniedDescriptionKey");
  else if (state == kPending)
    alert("AppPendingTitleKey", "AppPendingDescriptionKey");
  else
    WAL_LOG(kWarning, kMessage, "We don't need to show Alert for subscriptionState - %d", int(state));
}

// True means the launch may go on. On false the launch ends here, with an alert in the pending and
// denied cases. The resource is held by reference, so a state changed during a call is seen by the
// checks after it.
bool WebAppLauncher::isAppSubscribed(JXApplication* app) {
  if (!app || !app->resource) return false;
  MorvathAppResource& resource = *app->resource;
  switch (resource.subscriptionState) {
    case kPending: {
      // Only the store-services client knows the server's word for it.
      auto client = store_ ? store_->storeService() : nullptr;
      // The cast gives null both for a missing store or client and for a client of another type;
      // all of them end in the connection alert.
      auto* ds = dynamic_cast<DSManager*>(client.get());
      if (!ds || !ds->setSubscriptionStatusForApp(resource)) {
        alert("ConnectionErrorAlertTitleKey", "ConnectionErrorAlertMessage2Key");
        return false;
      }
      // The state is read again after the server was asked: an application approved meanwhile
      // starts at once, and one still pending or now denied gets its alert.
      if (resource.subscriptionState == kSubscribed) return true;
      showAlertForAppStatus(resource.subscriptionState);
      return false;
    }
    case kDenied:
      showAlertForAppStatus(kDenied);
      return false;
    case kNotSubscribed: {
      startOverlay();
      // The call's own result is dropped; the state it leaves in the resource decides. Subscribed
      // starts the application, pending only shows the alert, and both are added to the recent
      // ones except on an iPad.
      if (store_) (void)store_->subscribe(*app);
      endOverlay();
      const int32_t now = resource.subscriptionState;
      if (now != kSubscribed && now != kPending) return false;
      if (store_ && !platform::DeviceEnvironment::current().isPad()) store_->addRecent(*app, true);
      if (now == kSubscribed) return true;
      showAlertForAppStatus(kPending);
      return false;
    }
    // Reached by the subscribed state and by any value without a case of its own.
    default:
      return true;
  }
}

void WebAppLauncher::startWebSessionforApp(const std::shared_ptr<JXApplication>& app, Store& store) {
  store_ = &store;
  // This check also covers a null application or resource, which the next line dereferences.
  if (!isAppSubscribed(app.get())) return;
  startWebSessionforURL(app->resource->contentURL.value_or(""), app->friendlyAppName(), app);
}

void WebAppLauncher::startWebSessionforSaaSApp(const std::shared_ptr<JXApplication>& app, Store& store) {
  // A launch turns the main loop while it waits; a second one meanwhile is
  // not started.
  if (launching_) {
    WAL_LOG(kWarning, kMessage, "A web launch is under way; %@ is not started.", app->friendlyAppName().c_str());
    return;
  }
  store_ = &store;
  if (!isAppSubscribed(app.get())) return;
  launching_ = true;
  // Clears the flag however the function is left, an exception included. It is declared before the
  // overlay guard, so the overlay ends first and only then can another launch begin.
  struct Busy {
    bool& flag;
    ~Busy() { flag = false; }
  } busy{launching_};
  OverlayGuard overlay(*this);
  try {
    runSaaSSteps(app, store);
  } catch (const SaaSFailure& failure) {
    WAL_LOG(kDebug1, kTrace, "NSException: %@", failure.what.c_str());
  }
  // A client whose first token request failed stays until the next token
  // step replaces it.
}

// Posts at most three times: at first, after a new login, and after new tokens. Each step may
// return early, and a failed URL translation throws. The status of the last answer decides what
// the user sees.
void WebAppLauncher::runSaaSSteps(const std::shared_ptr<JXApplication>& shared, Store& store) {
  JXApplication& app = *shared;
  HttpHelper::Headers headers;
  // A token kept from an earlier launch saves the token step. Without one the header is left out,
  // and a 401 answer leads to the fetch below.
  if (store.saaSToken && !store.saaSToken->empty()) headers["Authorization"] = store.saaSToken->reveal();

  const std::string ssoURL = app.resource->ssoURL.value_or("");
  const std::string contentURL = app.resource->contentURL.value_or("");
  std::string requestURL = translated(store, ssoURL);
  WAL_LOG(kDebug1, kTrace, "SSO url : %@", orvStringByObfuscatingQueryParameters(requestURL).c_str());
  WAL_LOG(kDebug1, kTrace, "Content url : %@", orvStringByObfuscatingQueryParameters(contentURL).c_str());

  std::optional<HttpHelper::Bytes> body;
  std::optional<base::Error> error;
  std::optional<platform::UrlResponse> response;
  // Everything is captured by reference, so a later attempt uses the requestURL and headers as
  // they are by then. The resets keep an earlier attempt's error or answer from being taken for
  // the new one's.
  auto post = [&] {
    error.reset();
    response.reset();
    body = HttpHelper::issueRequestToServer(requestURL, contentURL, std::string("POST"), std::nullopt, headers,
                                            kSsoTimeoutSeconds, store.ignoreCertErrors, &store, &error, &response);
  };
  auto bodyText = [&] { return body ? std::string(body->begin(), body->end()) : std::string(); };

  post();
  const long code = errorCode(error);
  // A cancelled sign-in ends the launch silently, a missing connection with an alert. Both must
  // leave before the next test, which would take the absent response for a lapsed session and ask
  // for a login.
  if (code == Store::kErrorUserCancelledAuthentication || code == platform::kUrlErrorNotConnectedToInternet) {
    if (code == platform::kUrlErrorNotConnectedToInternet) Store::showNetworkErrorAlert();
    return;
  }

  // A 200 alone does not prove that the application answered, since the body may be the legacy
  // login form. An absent response is also treated as a lapsed session.
  const bool lapsed = !response || (response->statusCode == 200 &&
                                    Store::checkResponseStringForLegacyKQEELoginForm(
                                        body && !body->empty() ? Store::Text(bodyText()) : std::nullopt));
  if (lapsed) {
    WAL_LOG(kDebug1, kTrace, "Refresh network for url: %@",
            orvStringByObfuscatingQueryParameters(requestURL).c_str());
    store.kqTunnelOpen = false;
    store.setLoggedIn(false);
    // These headers serve the login call alone. They are not merged into the launch's headers, so
    // the second post carries the same Authorization as the first.
    Store::Headers fresh;
    std::optional<base::Error> loginError;
    if (!store.loginWithAuthManagerForResourceURL(store.resourcesURL.value_or(""), fresh, std::nullopt,
                                                  &loginError)) {
      WAL_LOG(kDebug1, kTrace, "Login to store failed: %@",
              loginError ? loginError->description().c_str() : "(none)");
      if (Store::isNetworkError(loginError)) Store::showNetworkErrorAlert();
      return;
    }
    requestURL = translated(store, ssoURL);
    post();
  }

  // Two tokens are requested in order, for the store's resources URL and then for the SSO URL. The
  // first is only tested for presence; the second is saved in the store and sent with the repeated
  // post.
  if (response && response->statusCode == 401) {
    std::optional<base::Error> tokenError;
    // The clients answer the manager with the store's saved credentials.
    authClient_ = AuthManagerClient::initWithServiceURL(store.resourcesURL.value_or(""), store.ignoreCertErrors);
    authClient_->store = store.weak_from_this().lock();
    auto resourceHeaders = authClient_->getHeadersReturningError(&tokenError);
    // Missing headers, a missing field and an empty value all count as no token.
    auto authorization = [](const std::optional<AuthHeaders>& h) -> std::optional<base::SecretString> {
      if (!h) return std::nullopt;
      auto it = h->find("Authorization");
      if (it == h->end() || it->second.empty()) return std::nullopt;
      return it->second;
    };
    if (!authorization(resourceHeaders)) {
      WAL_LOG(kDebug1, kTrace, "Request for resource token failed: %@",
              tokenError ? tokenError->description().c_str() : "(none)");
      return;
    }
    tokenError.reset();
    authClient_ = AuthManagerClient::initWithServiceURL(ssoURL, store.ignoreCertErrors);
    authClient_->store = store.weak_from_this().lock();
    auto ssoToken = authorization(authClient_->getHeadersReturningError(&tokenError));
    // A failed request stores an empty token, replacing the refused one, so the next launch sends
    // no Authorization at first.
    store.saaSToken = ssoToken.value_or(base::SecretString());
    authClient_.reset();
    if (!ssoToken) {
      WAL_LOG(kDebug1, kTrace, "Request for SSO token failed: %@",
              tokenError ? tokenError->description().c_str() : "(none)");
      return;
    }
    headers["Authorization"] = ssoToken->reveal();
    post();
  }

  // Without a response the status is 0 and falls to the last branch, as does a 401 that persists
  // after the new token; there is no further retry.
  const long status = response ? response->statusCode : 0;
  if (status == 200) {
    store.setLoggedIn(true);
    // The body of the 200 answer is itself the application's direct URL, as text.
    auto direct = AuthenticationManager::sharedAuthenticationManager().translatedURLWithDirectURL(bodyText());
    if (!direct) throw SaaSFailure{"no translation of the application's URL"};
    startWebSessionforURL(*direct, app.friendlyAppName(), shared);
  } else if (status == 404) {
    // Names only: the values carry the server's cookies.
    WAL_LOG(kError, kMessage, "Recieved 404 response with headers : %@ ", headerNames(response->headers).c_str());
    // An absent header reads as empty and gets the general connection alert.
    std::string reason = response->header(kErrorReasonHeader).value_or("");
    if (base::equalsIgnoringCase(reason, "ResourceDisabled"))
      alert("MaintenenceModeTitleKey", "MaintenenceModeAppDisabled");
    else if (base::equalsIgnoringCase(reason, "ResourceNotFound"))
      alert("AppNotFoundTitleKey", "AppNotFoundDescriptionKey");
    else
      alert("ConnectionErrorAlertTitleKey", "ConnectionErrorText");
  } else {
    AlertMessageWrapper::generateHTTPErrorMessageFromUrlResponse(response, error);
    AlertMessageWrapper::displayErrorAlert(false);
  }
}

// With gateway G, "G/cvpn/https/host/a" is split into "https" and "host/a" and joined again with
// "://". An empty gateway leaves the text as it is.
std::string WebAppLauncher::deCVPNizeURL(const std::string& text, const std::string& gateway) {
  if (gateway.empty()) return text;
  // Only a URL that begins with the prefix and "/"; one holding it later on
  // stays as it is.
  const std::string prefix = gateway + "/cvpn";
  // The length test comes first, so that a character is certain to exist behind the prefix when it
  // is read.
  if (text.size() <= prefix.size() || !base::equalsIgnoringCase(std::string_view(text).substr(0, prefix.size()), prefix) ||
      text[prefix.size()] != '/')
    return text;
  const std::string rest = text.substr(prefix.size() + 1);
  const size_t slash = rest.find('/');
  const std::string scheme = rest.substr(0, slash);
  // Comparing four letters lets both http and https through; "G/cvpn/ftp/host" comes back
  // unchanged.
  if (scheme.size() < 4 || !base::equalsIgnoringCase(std::string_view(scheme).substr(0, 4), "http")) return text;
  return scheme + "://" + (slash == std::string::npos ? std::string() : rest.substr(slash + 1));
}

std::string WebAppLauncher::deCVPNizeURL(const std::string& text) {
  // The gateway is that of the last used store, not of store_. Without such a store it is empty
  // and the text passes through.
  auto last = StoreManager::sharedStoreManager().lastUsedStore();
  return deCVPNizeURL(text, last ? last->defaultGateway.value_or("") : std::string());
}

// Swaps http or https for the matching secure browser scheme and keeps the rest of the text. No
// value means the URL could not be converted.
std::optional<std::string> WebAppLauncher::prepareGlimmetURL(const std::string& url) {
  auto pieces = platform::urlPieces(url);
  if (!pieces) {
    WAL_LOG(kError, kMessage, "Failed to parse Web/SaaS URL: %@", orvStringByObfuscatingQueryParameters(url).c_str());
    return std::nullopt;
  }
  const std::string scheme = base::toLowerAscii(pieces->scheme);
  if (scheme != "http" && scheme != "https") {
    WAL_LOG(kError, kMessage, "Invalid URL scheme in Glimmet URL: %@", pieces->scheme.c_str());
    return std::nullopt;
  }
  // The URL's own scheme leads its text; a URL in its query keeps its own.
  const size_t colon = url.find("://");
  if (colon == std::string::npos || !base::equalsIgnoringCase(url.substr(0, colon), scheme)) return std::nullopt;
  std::string out = (scheme == "http" ? kSecureBrowserScheme : kSecureBrowserSecureScheme) + url.substr(colon);
  if (!platform::urlPieces(out)) return std::nullopt;
  return out;
}

// Both kinds of launch end here. If the secure browser's scheme can be opened, the URL is handed
// over and no screen of this application appears, not even when the conversion fails. Otherwise
// the site is shown full screen in a session view. The probe's host is under the reserved
// ".invalid", as only its scheme is of interest.
PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
void WebAppLauncher::startWebSessionforURL(const std::string& url, const std::string& appName,
                                           const std::shared_ptr<JXApplication>& app) {
  if (platform::UrlOpener::shared().canOpenURL(std::string(kSecureBrowserScheme) + "://probe.invalid")) {
    // The gateway form is undone first, so the secure browser receives the site's direct address.
    auto glimmet = prepareGlimmetURL(deCVPNizeURL(url));
    if (glimmet && !glimmet->empty()) platform::UrlOpener::shared().openURL(*glimmet);
    return;
  }
  platform::ui::ViewController* nav = dialogRootController();
  if (!nav) {
    WAL_LOG(kError, kMessage, "No root screen to show %@ on.", appName.c_str());
    return;
  }
  // Dismissed without animation, to clear the way for the presentation below.
  if (nav->presentedViewController()) nav->dismissViewController(false);
  auto view = std::make_shared<WebSessionViewController>("WebSessionViewController", url, appName, app);
  auto wrapper = std::make_shared<platform::ui::NavigationController>(view);
  wrapper->setNavigationBarHidden(true);
  wrapper->setModalPresentationStyle(platform::ui::ModalPresentationStyle::FullScreen);
  ZoxSdkAppDelegate::sharedInstance().setCurrentViewSupportsAllInterfaceOrientations(true);
  nav->presentViewController(wrapper, true);
  // Posted only when the site is shown here, not after a handover to the secure browser.
  platform::NotificationCenter::defaultCenter().post(kWillLaunchNotification);
}
PORTIVO_GCC_STRING_FALSE_POSITIVE_END
