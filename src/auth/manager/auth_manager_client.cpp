#include "auth/manager/auth_manager_client.h"

#include "auth/manager/authentication_manager.h"
#include "auth/store_access.h"
#include "platform/main_loop.h"
#include "runtime/log/orv_log.h"

#define AMC_LOG(level, ...) OrvLog("AuthManagerClient.m", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

std::shared_ptr<AuthManagerClient> AuthManagerClient::init() {
  return std::shared_ptr<AuthManagerClient>(new AuthManagerClient());
}

std::shared_ptr<AuthManagerClient> AuthManagerClient::initWithServiceURL(const std::string& serviceURL,
                                                                         bool ignoreCertErrors) {
  auto c = init();
  c->serviceURL_ = serviceURL;
  c->ignoreCertErrors_ = ignoreCertErrors;
  return c;
}

std::shared_ptr<AuthManagerClient> AuthManagerClient::initWithServiceURL(
    const std::string& serviceURL, const platform::UrlResponse& response, bool ignoreCertErrors) {
  auto c = initWithServiceURL(serviceURL, ignoreCertErrors);
  c->response_ = response;
  return c;
}

std::shared_ptr<AuthManagerClient> AuthManagerClient::initWithAutoDiscoveryGatewayURL(
    const Text& gatewayURL, int32_t rewriteMode, const std::string& serviceURL, bool ignoreCertErrors) {
  auto c = initWithServiceURL(serviceURL, ignoreCertErrors);
  c->accountDiscovery_ = true;
  c->gatewayURL_ = gatewayURL;
  c->rewriteMode_ = rewriteMode;
  return c;
}

std::optional<AuthHeaders> AuthManagerClient::getHeadersForAppId(const Text& appId,
                                                                 std::optional<base::Error>* error,
                                                                 std::optional<std::string>* accounts,
                                                                 int32_t* result) {
  if (error) error->reset();
  if (accounts) accounts->reset();
  done_ = false;
  headers_.reset();
  error_.reset();
  auto& loop = platform::MainLoop::current();
  waitingLoop_ = platform::MainLoop::currentHandle();
  auto& manager = AuthenticationManager::sharedAuthenticationManager();
  auto self = shared_from_this();
  int32_t code;
  if (accountDiscovery_)
    code = manager.authHeadersWithAutoDiscoveryGateway(gatewayURL_, rewriteMode_, serviceURL_, self,
                                                       ignoreCertErrors_, accounts);
  else if (response_)
    code = manager.getTokenForDeviceRegistrationService(serviceURL_, response_, self, ignoreCertErrors_);
  else
    code = manager.authHeadersWithServiceURL(serviceURL_, appId, self, ignoreCertErrors_);
  if (code == AM_REQUEST_SCHEDULED) {
    // The delivery is a task on this loop: it wakes the wait itself.
    while (!done_) loop.runUntil([this] { return done_.load(); }, 60'000);
  }
  if (error_) {
    AMC_LOG(2, "[self error]: %s.", error_->description().c_str());
    if (error) *error = error_;
  }
  if (result) *result = code;
  if (headers_) AMC_LOG(6, "Headers received for %s.", serviceURL_.c_str());
  return headers_;
}

void AuthManagerClient::setIsAuthenticationDone(bool done) {
  if (done)
    finish();
  else
    done_ = false;
}

void AuthManagerClient::finish() {
  done_ = true;
  if (auto loop = waitingLoop_.lock()) loop->wake();
}

void AuthManagerClient::didReceiveAuthHeaders(const std::optional<AuthHeaders>& headers) {
  headers_ = headers;
  finish();
}

void AuthManagerClient::didFailWithError(const base::Error& error) {
  headers_.reset();
  error_ = error;
  finish();
}

bool AuthManagerClient::purgeCredentialStoreAndContinue() {
  if (store) {
    AMC_LOG(4, "User attempted to login but failed.  Purge the password cache.");
    if (auto& purge = storeAccess().purgeCredentials) purge(*store);
  }
  return true;
}

std::optional<base::SecretString> AuthManagerClient::getAuthStringProperty(const std::string& key) {
  if (!store || !storeFacts(*store, StoreAccess::kUseTouchIDAuth).useTouchIDAuth || key.empty()) return std::nullopt;
  if (key == kAuthManagerClientPassword) {
    auto& password = storeAccess().password;
    return password ? password(*store) : std::nullopt;
  }
  if (key == kAuthManagerClientUsername) {
    auto user = storeFacts(*store, StoreAccess::kUser).user;
    if (!user) return std::nullopt;
    return base::SecretString(*user);
  }
  AMC_LOG(2, "invalid key: %s", key.c_str());
  return std::nullopt;
}

void AuthManagerClient::authStringPropertyValidated(const std::string& key, const base::SecretString& value) {
  if (!store || key.empty()) return;
  if (key == kAuthManagerClientUsername) {
    if (auto& setUser = storeAccess().setUser) setUser(*store, value.reveal());
  } else if (key == kAuthManagerClientPassword) {
    if (auto& keep = storeAccess().keepPassword) keep(*store, value);
  }
}
