#include "app/web/web_view_auth_protocol.h"

#include "auth/dialogs/login_dialog_helpers.h"
#include "auth/net/async_http.h"
#include "base/ascii.h"
#include "platform/credential_store.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/ui/alert.h"
#include "platform/ui/text.h"
#include "platform/ui/web_view.h"
#include "runtime/log/orv_log.h"
#include "runtime/log/orv_log_backend.h"
#include "store/store.h"
#include "store/store_manager.h"

using platform::AuthChallenge;
using platform::ChallengeDisposition;
using platform::ChallengeKind;
using platform::Credential;
using platform::CredentialPersistence;
using platform::MainLoop;
using platform::UrlRequest;
using platform::UrlResponse;

#define WVA_LOG(level, category, ...) \
  OrvLog("WebViewAuthProtocol.m", level, category, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

platform::UrlProtocolRegistration& registration() {
  static platform::UrlProtocolRegistration r(
      std::make_shared<platform::UrlProtocolClassHandler<WebViewAuthProtocol>>());
  return r;
}

bool isHttpScheme(ChallengeKind k) {
  return k == ChallengeKind::HttpBasic || k == ChallengeKind::HttpDigest || k == ChallengeKind::HttpNtlm;
}

// Alerts with text-input styles came with system 5; before, the request
// dialog asks.
bool alertsHoldTextFields() { return platform::DeviceEnvironment::current().systemVersionComponent(0) >= 5; }

}  // namespace

// The 30 s watchdog. Its timer lives on the main loop; a generation tells
// a stale arm or firing from the current one, so it can be armed and
// stopped from any thread and outlive the instance safely.
struct WebViewAuthProtocol::Watchdog {
  std::atomic<uint64_t> generation{0};
  std::optional<MainLoop::TimerId> timer;  // main thread only
};

// The credential alert and its delegate, kept and released on the main thread.
struct WebViewAuthProtocol::Prompt : platform::ui::AlertViewDelegate {
  std::weak_ptr<WebViewAuthProtocol> owner;
  std::unique_ptr<platform::ui::AlertView> alert;

  void didDismissWithButtonIndex(platform::ui::AlertView& a, int index) override {
    std::string user;
    base::SecretString password;
    if (auto* f = a.textFieldAtIndex(0)) user = f->text();
    if (auto* f = a.textFieldAtIndex(1)) {
      password = base::SecretString(f->text());
      f->setText("");
    }
    if (auto o = owner.lock()) o->alertDismissed(index, user, password);
  }
};

// ---- registration ----

void WebViewAuthProtocol::start() { registration().start(); }
void WebViewAuthProtocol::stop() { registration().stop(); }
bool WebViewAuthProtocol::isStarted() { return registration().isStarted(); }

bool WebViewAuthProtocol::canInitWithRequest(const UrlRequest& request) {
  // Only web views' requests: the store layer's keep their own trust and
  // client-certificate handling.
  auto p = request.properties.find(platform::ui::kWebViewRequestProperty);
  if (p == request.properties.end() || p->second != "YES") return false;
  return platform::findHeader(request.headers, kMarkerHeader).value_or("") != "YES";
}

WebViewAuthProtocol::CredentialDecision WebViewAuthProtocol::credentialDecision(uint32_t n, size_t stored) {
  if (n <= 1 && stored == 1) return CredentialDecision::UseStored;
  if (n >= 4 && stored < 2) return CredentialDecision::Cancel;
  return CredentialDecision::Ask;
}

// ---- life cycle ----

WebViewAuthProtocol::WebViewAuthProtocol(UrlRequest request, std::shared_ptr<platform::UrlProtocolClient> client)
    : request_(std::move(request)), client_(std::move(client)), watchdog_(std::make_shared<Watchdog>()) {}

WebViewAuthProtocol::~WebViewAuthProtocol() {
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
    done_ = true;
    answered_.notify_all();
  }
  invalidateTimer();
  closePrompt();
  // Joins the connection's thread: none of its callbacks runs past here.
  session_.reset();
}

void WebViewAuthProtocol::startLoading() {
  UrlRequest copy = request_;
  platform::setHeader(copy.headers, kMarkerHeader, "YES");
  copy.timeoutMs = kTimeoutMs;
  if (!platform::findHeader(copy.headers, "User-Agent"))
    platform::setHeader(copy.headers, "User-Agent", AsyncHTTP::buildUserAgentString());

  platform::UrlSessionConfiguration cfg;  // no queue: callbacks on the session's own thread
  cfg.userAgent = AsyncHTTP::buildUserAgentString();
  cfg.cookieStore = platform::CookieStore::shared();
  cfg.credentialStore = platform::CredentialStore::shared();
  {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    session_ = std::make_unique<platform::UrlSession>(cfg, this);
    connection_ = session_->dataTask(copy);
    connection_->resume();
  }
  armWatchdog();
}

void WebViewAuthProtocol::stopLoading() {
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
    done_ = true;
    if (connection_) connection_->cancel();
    answered_.notify_all();
  }
  invalidateTimer();
  closePrompt();
}

// ---- watchdog ----

void WebViewAuthProtocol::armWatchdog() {
  auto wd = watchdog_;
  uint64_t gen = ++wd->generation;
  std::weak_ptr<WebViewAuthProtocol> weak = weak_from_this();
  MainLoop::main().post([wd, gen, weak] {
    if (wd->generation != gen) return;
    if (wd->timer) MainLoop::main().cancelTimer(*wd->timer);
    wd->timer = MainLoop::main().addTimer(kTimeoutMs, [wd, gen, weak] {
      if (wd->generation != gen) return;
      wd->timer.reset();
      if (auto self = weak.lock()) self->requestTimedout();
    });
  });
}

void WebViewAuthProtocol::invalidateTimer() {
  auto wd = watchdog_;
  ++wd->generation;
  MainLoop::main().post([wd] {
    if (!wd->timer) return;
    MainLoop::main().cancelTimer(*wd->timer);
    wd->timer.reset();
  });
}

void WebViewAuthProtocol::requestTimedout() {
  std::lock_guard lk(mu_);
  if (done_) return;
  if (connection_) connection_->cancel();
  failWith(base::Error(platform::kUrlErrorDomain, platform::kUrlErrorTimedOut, ""));
  connection_.reset();
}

// Under mu_.
void WebViewAuthProtocol::failWith(const base::Error& error) {
  done_ = true;
  WVA_LOG(6, 2, "Connection failed! Error - %@ %@", error.description().c_str(),
          orvStringByObfuscatingQueryParameters(request_.url).c_str());
  client_->didFail(error);
}

// ---- relaying ----

void WebViewAuthProtocol::didReceiveResponse(platform::UrlTask&, const UrlResponse& response) {
  invalidateTimer();
  std::lock_guard lk(mu_);
  if (!done_) client_->didReceiveResponse(response);
}

void WebViewAuthProtocol::didReceiveData(platform::UrlTask&, const std::vector<uint8_t>& data) {
  std::lock_guard lk(mu_);
  if (!done_) client_->didLoadData(data);
}

void WebViewAuthProtocol::didComplete(platform::UrlTask&, const std::optional<base::Error>& error) {
  std::lock_guard lk(mu_);
  if (done_) return;
  if (error) {
    failWith(*error);
  } else {
    done_ = true;
    client_->didFinish();
  }
}

void WebViewAuthProtocol::willPerformRedirect(platform::UrlTask&, const UrlResponse& response,
                                              const UrlRequest& newRequest,
                                              std::function<void(std::optional<UrlRequest>)> decide) {
  invalidateTimer();
  UrlRequest next = newRequest;
  platform::setHeader(next.headers, kMarkerHeader, "NO");
  {
    std::lock_guard lk(mu_);
    if (!done_) {
      // The asking session issues the new request, which comes back to us.
      done_ = true;
      client_->wasRedirected(next, response);
    }
    if (connection_) connection_->cancel();
  }
  decide(std::nullopt);
}

// ---- challenges ----

bool WebViewAuthProtocol::acceptedForAStore(const AuthChallenge& challenge) {
  if (challenge.previousFailureCount > 0 || challenge.certificateChainPem.empty()) return false;
  bool accepted = false;
  // The list and the keychain are the main thread's.
  platform::MainLoop::main().sync([&] {
    for (const auto& store : StoreManager::sharedStoreManager().storeList()) {
      if (!store || !store->ignoreCertErrors) continue;
      auto c = platform::splitUrl(store->address.value_or(""));
      if (!c || base::toLowerAscii(c->scheme) != "https") continue;
      if (base::toLowerAscii(c->host) != base::toLowerAscii(challenge.host) || c->port.value_or(443) != challenge.port)
        continue;
      if (AsyncHTTP::isAcceptedCertificate(store.get(), challenge)) {
        accepted = true;
        return;
      }
    }
  });
  if (accepted)
    WVA_LOG(4, 1, "The certificate accepted for the store at %@:%d is trusted.", challenge.host.c_str(), challenge.port);
  return accepted;
}

void WebViewAuthProtocol::didReceiveChallenge(platform::UrlTask&, const AuthChallenge& challenge, Decide decide) {
  // The user may take longer than the watchdog to answer.
  invalidateTimer();
  if (challenge.kind == platform::ChallengeKind::ServerTrust && acceptedForAStore(challenge)) {
    // The certificate the user accepted for a listed store at that server:
    // every web view of the store opens its pages there, across restarts.
    platform::Credential trusted;
    trusted.trustServer = true;
    decide(ChallengeDisposition::UseCredential, trusted);
    armWatchdog();
    return;
  }
  if (!isHttpScheme(challenge.kind)) {
    // Server trust and client certificates: the platform's own handling.
    decide(ChallengeDisposition::PerformDefaultHandling, {});
    armWatchdog();
    return;
  }
  if (!handleHTTPAuthChallenge(challenge, decide)) {
    decide(ChallengeDisposition::CancelAuthenticationChallenge, {});
    return;
  }
  std::lock_guard lk(mu_);
  if (!stopped_) armWatchdog();  // answered: a request that stalls after it still ends
}

bool WebViewAuthProtocol::handleHTTPAuthChallenge(const AuthChallenge& challenge, const Decide& decide) {
  auto store = platform::CredentialStore::shared();
  const platform::ProtectionSpace space = challenge.protectionSpace();
  auto stored = store->credentialsForProtectionSpace(space);
  switch (credentialDecision(challenge.previousFailureCount, stored.size())) {
    case CredentialDecision::UseStored: {
      Credential c;
      c.user = stored[0].user;
      c.password = stored[0].password;
      c.persistence = CredentialPersistence::Permanent;
      decide(ChallengeDisposition::UseCredential, c);
      return true;
    }
    case CredentialDecision::Cancel:
      return false;
    case CredentialDecision::Ask:
      break;
  }
  for (auto& c : stored) store->removeCredential(c, space);
  std::unique_lock lk(mu_);
  if (stopped_) return false;
  // Cleared before the prompt is scheduled: an earlier answer must not end this wait.
  alertDismissed_ = false;
  authChallenge_ = decide;
  std::weak_ptr<WebViewAuthProtocol> weak = weak_from_this();
  MainLoop::main().post([weak, challenge, decide] {
    if (auto self = weak.lock()) self->displayAuthAlert(challenge, decide);
  });
  answered_.wait(lk, [&] { return alertDismissed_ || stopped_; });
  return !stopped_ || alertDismissed_;
}

// Main thread.
void WebViewAuthProtocol::displayAuthAlert(const AuthChallenge& challenge, const Decide& decide) {
  {
    std::lock_guard lk(mu_);
    if (stopped_) return;
  }
  const std::string title = platform::localizedString("WebViewAuthTitle");
  if (alertsHoldTextFields()) {
    WVA_LOG(4, 1, "Show alert. message: %@.", challenge.realm.c_str());
    auto prompt = std::make_shared<Prompt>();
    prompt->owner = weak_from_this();
    prompt->alert = std::make_unique<platform::ui::AlertView>(title, challenge.realm, prompt.get(),
                                                               platform::localizedString("CancelButtonText"),
                                                               std::vector<std::string>{
                                                                   platform::localizedString("LoginButtonText")});
    prompt->alert->setAlertViewStyle(platform::ui::AlertViewStyle::LoginAndPasswordInput);
    {
      std::lock_guard lk(mu_);
      alertView_ = prompt;
    }
    prompt->alert->show();
    return;
  }
  auto dialog = LoginDialogHelpers::requestUserPasswordWithTitle(title, challenge.realm);
  std::lock_guard lk(mu_);
  if (!dialog || dialog->didCancel()) {
    decide(ChallengeDisposition::CancelAuthenticationChallenge, {});
  } else {
    Credential c;
    c.user = dialog->fieldValueForName("User");
    c.password = base::SecretString(dialog->fieldValueForName("Pass"));
    c.persistence = CredentialPersistence::Permanent;
    decide(ChallengeDisposition::UseCredential, c);
  }
  authChallenge_.reset();
  alertDismissed_ = true;
  answered_.notify_all();
}

// Main thread, from the alert's delegate.
void WebViewAuthProtocol::alertDismissed(int buttonIndex, const std::string& user, const base::SecretString& password) {
  std::shared_ptr<Prompt> prompt;
  {
    std::lock_guard lk(mu_);
    prompt = std::move(alertView_);
    if (authChallenge_) {
      if (buttonIndex == 1) {
        Credential c;
        c.user = user;
        c.password = password;
        c.persistence = CredentialPersistence::Permanent;
        (*authChallenge_)(ChallengeDisposition::UseCredential, c);
      } else {
        (*authChallenge_)(ChallengeDisposition::CancelAuthenticationChallenge, {});
        if (connection_) connection_->cancel();
      }
      authChallenge_.reset();
    }
    alertDismissed_ = true;
    answered_.notify_all();
  }
  // Released on a later turn: the alert is still in its own callback.
  if (prompt) MainLoop::main().post([prompt] {});
}

void WebViewAuthProtocol::closePrompt() {
  std::shared_ptr<Prompt> prompt;
  {
    std::lock_guard lk(mu_);
    prompt = std::move(alertView_);
    authChallenge_.reset();
  }
  if (!prompt) return;
  MainLoop::main().post([prompt] {
    prompt->owner.reset();
    if (prompt->alert->isVisible())
      prompt->alert->dismissWithClickedButtonIndex(prompt->alert->cancelButtonIndex(), false);
  });
}
