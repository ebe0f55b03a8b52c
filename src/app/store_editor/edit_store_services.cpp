#include "app/store_editor/edit_store_services.h"

#include "app/store_editor/edit_store_log.h"
#include "platform/url_opener.h"
#include "store/discovery/store_verifier.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace {

class StoreVerifierAdapter : public EditStoreVerifier {
 public:
  StoreVerifierAdapter(const std::string& url, Store& store, std::optional<base::Error>* error)
      : verifier_(url, store, error) {}
  void setHiddenStoreName(const std::optional<std::string>& name) override { verifier_.setHiddenStoreName(name); }
  int32_t validateAddressWithAsyncHttp() override { return verifier_.validateAddressWithAsyncHttp(); }
  std::optional<std::string> httpUrlString() const override { return verifier_.httpUrlString(); }
  std::optional<std::string> discoveryDocument() const override { return verifier_.discoveryDocument(); }
  std::shared_ptr<OrvaneAuthChallenge> challenge() const override { return verifier_.challenge(); }

 private:
  StoreVerifier verifier_;
};

StoreEditorServices defaults() {
  StoreEditorServices s;
  s.makeVerifier = [](const std::string& url, Store& store, std::optional<base::Error>* error) {
    return std::unique_ptr<EditStoreVerifier>(new StoreVerifierAdapter(url, store, error));
  };
  s.getAccounts = [](const std::shared_ptr<Store>& store, int32_t type, bool certError,
                     std::optional<base::Error>* error, bool smartCard, bool hidden) {
    AccountDiscoveryManager manager;
    return manager.getAccounts(store, type, certError, error, smartCard, hidden);
  };
  s.logOnSmartcard = [](DivaApi::Dictionary* attributes, const std::string& server, bool allowCancel) {
    return DivaApi::sharedInstance().logOnSmartcardAndGetCertificateAttributes(attributes, server, allowCancel);
  };
  s.openURL = [](const std::string& url) { platform::UrlOpener::shared().openURL(url); };
  // Until the store manager activates stores itself: the store's own logon,
  // which is all activation does for the types that reach it here; a
  // store-services store cannot be activated yet and fails.
  s.loadAndSetActiveStore = [](const std::shared_ptr<Store>& store) {
    if (!store) return false;
    auto& manager = StoreManager::sharedStoreManager();
    manager.setInProgressStore(store);
    if (store->useWebInterface) {
      manager.setLastUsedStore(store);
      return true;
    }
    uint32_t type = store->storeType();
    if (type == kStoreTypeStoreServices || type == kStoreTypeStoreServicesViaLegacyGateway) {
      EDITOR_LOG(2, "ERROR: a store-services store cannot be activated in this build.");
      return false;
    }
    bool ok = store->isLoggedIn() || store->login();
    if (ok) {
      manager.setLastUsedStore(store);
      manager.setActiveStore(store);
    }
    return ok;
  };
  // The store's own logoff, which leaves a store with running applications
  // logged on (asking about its sessions comes with the session alert).
  s.logoutSingleStore = [](const std::shared_ptr<Store>& store) {
    if (store) store->logout();
  };
  return s;
}

}  // namespace

StoreEditorServices& storeEditorServices() {
  static StoreEditorServices services = defaults();
  return services;
}

std::optional<base::Error> logOnSmartcard(DivaApi::Dictionary* attributes, const std::string& server) {
  auto& logOn = storeEditorServices().logOnSmartcard;
  if (!logOn) return base::Error(kDivaErrorDomain, kDivaErrorNotAvailable, "No smart-card log-on");
  return logOn(attributes, server, true);
}

void resetStoreEditorServices() { storeEditorServices() = defaults(); }
