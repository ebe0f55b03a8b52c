#include "app/store_editor/edit_store_services.h"

#include "platform/url_opener.h"
#include "store/discovery/store_verifier.h"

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
  return s;
}

}  // namespace

StoreEditorServices& storeEditorServices() {
  static StoreEditorServices services = defaults();
  return services;
}

void resetStoreEditorServices() { storeEditorServices() = defaults(); }
