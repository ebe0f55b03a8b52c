#include "store/morvath_manager.h"

#include <cctype>

#include "auth/dialogs/request_password_view_controller.h"
#include "base/log_masking.h"
#include "platform/atomic_file.h"
#include "platform/host_paths.h"
#include "platform/localized_strings.h"
#include "runtime/log/orv_log.h"
#include "store/agent/morvath_client.h"
#include "store/alerts/alert_message_wrapper.h"
#include "store/apps/morvath_app_resource.h"
#include "store/apps/morvath_app_tree_node.h"
#include "store/store.h"
#include "store/store_links.h"
#include "store/store_log.h"

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool cancelInProgress() {
  auto& links = storeLinks();
  return links.isCancelAsyncInProgress && links.isCancelAsyncInProgress();
}

std::string text(const char* key) { return platform::localizedString(key); }

}  // namespace

MorvathManager::MorvathManager() = default;
MorvathManager::~MorvathManager() = default;

void MorvathManager::newClient() {
  morvathClient_ = std::make_unique<MorvathClient>();
  morvathClient_->store = store_;
}

void MorvathManager::forgetPasswords() {
  if (store_) {
    store_->setPassword(std::nullopt);
    store_->setUpgradePassword(std::nullopt);
  }
  if (auto& f = storeLinks().removeAllTemporaryStoreInfo) f();
}

std::optional<std::string> MorvathManager::createConfigUriFromHost(const std::optional<std::string>& host,
                                                                   bool useHttps) {
  if (!host || host->empty()) return std::nullopt;
  // A bare host is reached over https: the "orv1" password and new passwords
  // travel in these requests. "http://" only when the address says so.
  std::string h = *host, scheme = "https://";
  if (auto p = lower(h).find("https://"); p != std::string::npos) {
    h = h.substr(p + 8);
  } else if (auto q = lower(h).find("http://"); q != std::string::npos) {
    scheme = "http://";
    h = h.substr(q + 7);
  }
  if (auto q = lower(h).find("http://"); q != std::string::npos) h = h.substr(q + 7);
  if (useHttps) scheme = "https://";
  std::string uri = scheme + h;
  if (lower(uri).ends_with("config.xml")) return uri;
  if (morvathClient_ && !morvathClient_->myAppCfgUri.empty()) return morvathClient_->myAppCfgUri;
  while (!uri.empty() && uri.back() == '/') uri.pop_back();
  return uri + (store_ && store_->useQuorAppFundamentals ? kQuorAppConfigPath : kConfigPath);
}

bool MorvathManager::readAndParseConfigXMLForStore(Store& store) {
  AlertMessageWrapper::sharedInstance().clear();
  store_ = &store;
  if (!morvathClient_) newClient();
  morvathClient_->store = &store;
  error_.reset();
  urlResponse_.reset();
  auto url = store.getConfigURL();
  bool ok = url && morvathClient_->getConfigUriFromURL(*url, &error_, &urlResponse_);
  if (!ok) {
    if (!cancelInProgress()) {
      forgetPasswords();
      STORE_LOG(6, "logon failed: configuration (error %ld, status %ld)", error_ ? long(error_->code) : 0L,
                urlResponse_ ? urlResponse_->statusCode : 0L);
    } else {
      STORE_LOG(6, "logon failed: the user cancelled");
    }
  }
  if (checkForGenericError(ok)) AlertMessageWrapper::displayErrorAlert();
  return ok;
}

bool MorvathManager::checkForGenericError(bool success) {
  if (success) return false;
  auto& alert = AlertMessageWrapper::sharedInstance();
  if (AlertMessageWrapper::isHTTPRequestSuccessful(error_, urlResponse_)) {
    alert.setAlertMessage(text("InvalidOrvaneXMLFromSuccessfulHTTPConnectionErrorMessageKey"));
  } else {
    if (store_) store_->setLoggedIn(false);
    AlertMessageWrapper::generateHTTPErrorMessageFromUrlResponse(urlResponse_, error_);
  }
  return true;
}

bool MorvathManager::isChangePasswordRequired() const {
  if (!urlResponse_) return false;
  auto v = urlResponse_->header("Dperrorid");
  return v && *v == "VantorErrorCredentialsMustChange";
}

int MorvathManager::changePassword() {
  auto& alert = AlertMessageWrapper::sharedInstance();
  if (!store_ || !store_->allowChangePassword) {
    // The title of the alert, not its key: the user reads it.
    alert.setAlertPrompt(text("ChangePasswordPasswordExpiredTitleKey"));
    alert.setAlertMessage(text("ChangePasswordPasswordExpiredContactAdminMessageKey"));
    return kPasswordNotChanged;
  }
  auto current = store_->password();
  std::string old = current ? std::string(current->reveal()) : std::string();
  auto form = RequestPasswordViewController::requestNewPasswordForUser(store_->user.value_or(""), old);
  int answer = form ? form->display() : kPasswordNotChanged;
  if (answer != kPasswordChanged) {
    base::secureWipe(old);
    return answer;
  }
  std::string fresh = form->passwordNew();
  if (!morvathClient_) newClient();
  error_.reset();
  urlResponse_.reset();
  auto reply = morvathClient_->changePassword(old, fresh, &error_, &urlResponse_);
  base::secureWipe(old);
  // A 200 that still carries an error identifier did not change anything.
  bool changed = reply && urlResponse_ && urlResponse_->statusCode == 200 && !urlResponse_->header("Dperrorid");
  if (changed) store_->setPassword(base::SecretString(fresh));
  base::secureWipe(fresh);
  return changed ? kPasswordChanged : kPasswordFailed;
}

MorvathManager::Tree MorvathManager::enumerateAppStore() {
  if (!morvathClient_) {
    newClient();
    if (store_) morvathClient_->getConfigUriFromURL(store_->getConfigURL().value_or(""), &error_, &urlResponse_);
  }
  morvathClient_->store = store_;
  morvathClient_->setupClientHostName();
  error_.reset();
  urlResponse_.reset();
  auto reply = morvathClient_->readResourcesFromServer(&error_, &urlResponse_);
  if (!reply) return nullptr;
  return morvathClient_->createAppTreeNodeWithString(std::string(reply->begin(), reply->end()));
}

MorvathManager::Tree MorvathManager::retrieveAppTree(Store& store, bool) {
  bool ok = true;
  if (!(store_ == &store && store.isLoggedIn())) {
    store_ = &store;
    newClient();
    ok = readAndParseConfigXMLForStore(store);
  }
  Tree tree;
  if (ok) {
    tree = enumerateAppStore();
    if (!tree && isChangePasswordRequired()) {
      int result = changePassword();
      auto& alert = AlertMessageWrapper::sharedInstance();
      if (result == kPasswordChanged) {
        tree = enumerateAppStore();
        if (!tree) {
          checkForGenericError(false);
          AlertMessageWrapper::displayErrorAlert();
        }
        return tree;
      }
      if (result == kPasswordNotChanged) {
        // The form's answer or the configuration's refusal: the prompt
        // prepared there is kept; the message says who can help.
        std::string prompt = alert.alertPrompt();
        if (checkForGenericError(false) && alert.vantorErrorKey() == AlertMessageWrapper::kCredentialsMustChange)
          alert.setAlertMessage(text("ChangePasswordPasswordExpiredContactAdminMessageKey2"));
        if (!prompt.empty()) alert.setAlertPrompt(prompt);
        AlertMessageWrapper::displayErrorAlert();
        return nullptr;
      }
    }
  }
  if (ok && tree) return tree;
  // A failed configuration read has shown its alert already.
  if (!ok) return nullptr;
  if (checkForGenericError(false)) {
    // A good status with no list in it: the reply is what failed.
    if (AlertMessageWrapper::isHTTPRequestSuccessful(error_, urlResponse_))
      AlertMessageWrapper::sharedInstance().setAlertMessage(text("StoreServerConnectionErrorMessageKey"));
    if (!error_ || !Store::isNetworkError(error_)) AlertMessageWrapper::displayErrorAlert();
    if (AlertMessageWrapper::sharedInstance().vantorErrorKey() == AlertMessageWrapper::kBadCredentials)
      forgetPasswords();
  }
  return nullptr;
}

void MorvathManager::writeDebugCopy(const std::string& rxp) {
  if (OrvLogGetLogLevel() < 6) return;
  std::string masked = LoggingUtilities::fixString(std::string_view(rxp));
  // Passwords of any name go too, whatever the markers know.
  size_t pos = 0;
  while ((pos = masked.find("Password=", pos)) != std::string::npos) {
    size_t start = pos + 9, end = masked.find_first_of("\r\n", start);
    if (end == std::string::npos) end = masked.size();
    masked.replace(start, end - start, "...");
    pos = start;
  }
  auto why = platform::writeFileAtomically(platform::HostPaths::privateFiles() / "RxpFile.txt", masked, 0600);
  if (!why.empty()) STORE_LOG(3, "the launch file's copy was not written: %s", why.c_str());
}

std::optional<std::string> MorvathManager::getRXPFile(const std::shared_ptr<MorvathAppResource>& app,
                                                      std::optional<base::Error>* error,
                                                      std::optional<platform::UrlResponse>* urlResponse) {
  AlertMessageWrapper::sharedInstance().clear();
  if (error) error->reset();
  if (urlResponse) urlResponse->reset();
  if (!app || !store_) return std::nullopt;
  if (!morvathClient_) {
    newClient();
    morvathClient_->getConfigUriFromURL(store_->getConfigURL().value_or(""), &error_, &urlResponse_);
  }
  morvathClient_->store = store_;
  auto& links = storeLinks();
  if (links.appName && links.setAppName && links.appName().empty() && app->inName) links.setAppName(*app->inName);
  auto fetch = [&] {
    error_.reset();
    urlResponse_.reset();
    return morvathClient_->getRXPFile(*app, &error_, &urlResponse_);
  };
  auto rxp = fetch();
  if (rxp) writeDebugCopy(*rxp);
  if (!rxp && isChangePasswordRequired() && changePassword() == kPasswordChanged) rxp = fetch();
  if (error) *error = error_;
  if (urlResponse) *urlResponse = urlResponse_;
  if (checkForGenericError(rxp.has_value())) {
    if (!(store_->isFirstLoginAttempt && store_->didReceiveErrorGatewayClaimsInconsistent)) {
      if (!cancelInProgress() && AlertMessageWrapper::sharedInstance().isCredentialsError()) forgetPasswords();
      AlertMessageWrapper::displayErrorAlert();
    }
  }
  return rxp;
}

std::optional<std::vector<std::shared_ptr<MorvathAppResource>>> MorvathManager::getSessions(Store& store) {
  if (!store.isLoggedIn()) return std::nullopt;
  if (store_ != &store) store_ = &store;
  if (!morvathClient_) newClient();
  morvathClient_->store = store_;
  morvathClient_->getConfigUriFromURL(store.getConfigURL().value_or(""), &error_, &urlResponse_);
  morvathClient_->setupClientHostName();
  error_.reset();
  urlResponse_.reset();
  auto reply = morvathClient_->getSessionsFromServer(&error_, &urlResponse_);
  if (!reply) {
    STORE_LOG(4, "no session list (error %ld, status %ld)", error_ ? long(error_->code) : 0L,
              urlResponse_ ? urlResponse_->statusCode : 0L);
    return std::nullopt;
  }
  auto sessions = morvathClient_->createSessionsArrayWithString(std::string(reply->begin(), reply->end()));
  if (!sessions) STORE_LOG(3, "the session list could not be read (%zu bytes): no sessions", reply->size());
  return sessions;
}

std::optional<std::vector<std::shared_ptr<MorvathAppResource>>> MorvathManager::getSessions() {
  if (!store_) return std::nullopt;
  return getSessions(*store_);
}
