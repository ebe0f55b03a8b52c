#include "app/store_editor/edit_store_services.h"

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
  s.loadAndSetActiveStore = [](const std::shared_ptr<Store>& store) {
    return store && StoreManager::sharedStoreManager().loadAndSetActiveStore(store);
  };
  s.logoutSingleStore = [](const std::shared_ptr<Store>& store) {
    if (store) StoreManager::sharedStoreManager().logoutSingleStore(store);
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
