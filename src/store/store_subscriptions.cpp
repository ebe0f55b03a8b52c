// A store's subscriptions and the launch-file fetch, the last step before a
// session: store services ask the server, the other kinds mark the resource.
#include "platform/main_loop.h"
#include "platform/operation_queue.h"
#include "store/apps/morvath_app_resource.h"
#include "store/store.h"
#include "store/store_log.h"

namespace {

// Compared with the verifier's answer in loadRXPFile, where it leads to a log line but does not
// stop the second fetch.
constexpr uint32_t kServerTypeFailedValidation = 9;

// Made on first use and shared by all stores.
platform::OperationQueue& backgroundLogonQueue() {
  // The smart-card logon must not run on the main thread.
  static platform::OperationQueue queue("store_background_logon", 2);
  return queue;
}

bool isStoreServices(uint32_t type) {
  return type == kStoreTypeStoreServices || type == kStoreTypeStoreServicesViaLegacyGateway;
}

}  // namespace

// For store services the result is the server's answer. For the other kinds the mark on the
// resource is the whole subscription, so the change succeeds whenever there is a resource.
static bool updateSubscription(Store& store, CatalogueApplication& app, bool subscribe) {
  auto resource = app.appResource();
  if (!resource) return false;
  if (isStoreServices(store.storeType())) {
    auto client = store.storeService();
    if (!client) return false;
    return subscribe ? client->subscribe(*resource) : client->unSubscribe(*resource);
  }
  resource->subscriptionState = subscribe ? MorvathAppResource::kSubscribed : MorvathAppResource::kNotSubscribed;
  return true;
}

// Makes sure of the logon the store needs, then changes the subscription. In the smart-card case
// it returns before anything has changed, so true there means "accepted", not "done".
static bool changeSubscription(Store& store, CatalogueApplication& app, bool subscribe) {
  if (!store.checkStoreAddress()) return false;
  if (store.useSmartcardAuth && !store.isLoggedIn()) {
    // The answer is YES now; the change follows a logon off the main thread.
    std::weak_ptr<Store> weak = store.weak_from_this();
    auto resource = app.appResource();
    if (weak.expired() || !resource) {
      STORE_LOG(2, "ERROR: no background logon for a store nobody holds.");
      return true;
    }
    // The item may go with the catalogue: hold its resource instead.
    struct Item : CatalogueApplication {
      std::shared_ptr<MorvathAppResource> r;
      std::string name;
      std::string uniqueAppName() const override { return name; }
      void setRecent(bool) override {}
      bool isRunning() const override { return false; }
      std::shared_ptr<MorvathAppResource> appResource() const override { return r; }
      std::string description() const override { return name; }
    };
    auto item = std::make_shared<Item>();
    item->r = resource;
    item->name = app.uniqueAppName();
    // The job holds the store only weakly, so a queued change does not keep a removed store alive.
    // While login() runs, the locked pointer s holds it.
    backgroundLogonQueue().addOperation([weak, item, subscribe] {
      auto s = weak.lock();
      if (!s || !s->login() || !s->isLoggedIn()) return;
      // The change goes back to the main thread. The store is locked again there, because it may
      // have been released between the logon and this call; the change is then dropped.
      platform::MainLoop::main().post([weak, item, subscribe] {
        if (auto s = weak.lock()) updateSubscription(*s, *item, subscribe);
      });
    });
    return true;
  }
  // With a client certificate the logon has to succeed first, for subscribing and unsubscribing
  // alike. In the other branch a failed logon does not stop the change.
  if (store.requiresClientCert) {
    if (!store.isLoggedIn() && !store.login()) return false;
  } else if (subscribe && store.gatewayAuth == 10 && !store.isLoggedIn()) {
    store.login();  // the server answers either way
  }
  return updateSubscription(store, app, subscribe);
}

bool Store::subscribe(CatalogueApplication& app) { return changeSubscription(*this, app, true); }

bool Store::unSubscribe(CatalogueApplication& app) { return changeSubscription(*this, app, false); }

bool Store::isAppSubscribed(CatalogueApplication& app) {
  // Only store services keep subscriptions on the server; for the other kinds this is false even
  // if updateSubscription has marked the resource.
  if (!isStoreServices(storeType())) return false;
  auto client = storeService();
  auto resource = app.appResource();
  return client && client->isAppSubscribed(resource.get());
}

// Asks for a missing password, fetches the launch file, and on one particular refusal logs off,
// validates the address and fetches a second time. There is no third attempt: the second result is
// returned as it is.
std::optional<std::string> Store::loadRXPFile(const std::shared_ptr<MorvathAppResource>& resource) {
  const uint32_t type = storeType();
  // A lambda, not a stored bool, because it is asked again after the prompt may have set the
  // password.
  auto noPassword = [this] {
    auto p = password();
    return !p || p->empty();
  };
  if (noPassword() && !useDSService && !useDSServiceViaLegacyKQEE) {
    auto& links = storeLinks();
    // The user name is fixed when the store logs on with a client certificate that has been
    // chosen.
    bool editable = !(certId && !certId->empty() && requiresClientCert);
    std::optional<StoreCredentialsAnswer> answer;
    if (storeLinked(links.requestPasswordForUser, "LoginDialogHelpers requestPasswordForUser"))
      answer = links.requestPasswordForUser(user.value_or(""), editable);
    if (answer) {
      // Only the fields present in the answer are taken over. A dismissed prompt changes nothing,
      // and the check below then decides whether to go on.
      if (auto it = answer->find("User"); it != answer->end()) user = it->second.reveal();
      if (auto it = answer->find("Pass"); it != answer->end()) setPassword(it->second);
    }
  }
  // The agent service, the classic gateway and the desktop server take the
  // password with the launch; store services launch with the session's token.
  if (type >= 2 && type <= 4 && noPassword()) {
    STORE_LOG(4, "No password: no launch file.");
    return std::nullopt;
  }
  // Asks storeService() anew for each fetch, so the second one does not rely on a client obtained
  // before the logout. The error and response are dropped here; callers see just the text or none.
  auto fetch = [&]() -> std::optional<std::string> {
    auto client = storeService();
    if (!client) return std::nullopt;
    std::optional<base::Error> error;
    std::optional<platform::UrlResponse> response;
    return client->getRXPFile(resource, &error, &response);
  };
  // Must be cleared before the fetch: its value afterwards decides about the retry, and one left
  // over from an earlier launch would cause a needless logout.
  didReceiveErrorGatewayClaimsInconsistent = false;
  isFirstLoginAttempt = true;
  auto text = fetch();
  // A refusal the store explained still hands out the text it sent.
  if ((text && !text->empty()) || !didReceiveErrorGatewayClaimsInconsistent) return text;

  STORE_LOG(4, "Gateway claims inconsistent: log off, check the address, fetch again.");
  logout();
  std::string address = this->address.value_or("");
  // From outside the network the gateway is the address to validate; inside it, or without a
  // gateway, the store's own address is.
  if (defaultGateway && !defaultGateway->empty() && !isDeviceCurrentlyInInsideNetwork()) address = *defaultGateway;
  auto& links = storeLinks();
  // Without a linked verifier the validation is skipped, but the second fetch still takes place.
  if (storeLinked(links.storeVerifierWithUrlString, "StoreVerifier initWithUrlString")) {
    std::optional<base::Error> error;
    auto validate = links.storeVerifierWithUrlString(address, *this, error);
    if (validate) {
      int32_t serverType = validate();
      if (uint32_t(serverType) == kServerTypeFailedValidation)
        STORE_LOG(2, "ERROR: the address %@ did not validate.", address.c_str());
      setIsOriginallyConnectingViaQnFromServerType(serverType);
    }
  }
  didReceiveErrorGatewayClaimsInconsistent = false;
  isFirstLoginAttempt = false;
  return fetch();
}
