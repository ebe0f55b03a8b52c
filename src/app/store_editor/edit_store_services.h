#pragma once
// What the store editor's verification, account discovery and save call
// outside the screen: the store verifier, the accounts service, the card
// log-on, the store manager's logon and logoff of a store, and the
// application delegate's hand-offs to the service-record importer.
// Each has the product's own default (the hand-offs are installed by the
// application delegate at start-up); tests script them here. Set up on the
// main thread before an editor verifies.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "smartcard/diva_api.h"
#include "store/discovery/account_discovery_manager.h"

class OrvaneAuthChallenge;
namespace platform::ui {
class ViewController;
}
class Store;

// One verification of an entered address (StoreVerifier's part the editor
// reads). validateAddressWithAsyncHttp blocks; it runs on the verification
// thread when the smart-card switch is on.
class EditStoreVerifier {
 public:
  virtual ~EditStoreVerifier() = default;
  virtual void setHiddenStoreName(const std::optional<std::string>& name) = 0;
  virtual int32_t validateAddressWithAsyncHttp() = 0;
  virtual std::optional<std::string> httpUrlString() const = 0;
  virtual std::optional<std::string> discoveryDocument() const = 0;
  virtual std::shared_ptr<OrvaneAuthChallenge> challenge() const = 0;
};

struct StoreEditorServices {
  // StoreVerifier initWithUrlString:store:error: (the store outlives the
  // verifier; error takes the first probe's failure).
  std::function<std::unique_ptr<EditStoreVerifier>(const std::string& urlString, Store& store,
                                                   std::optional<base::Error>* error)>
      makeVerifier;
  // AccountDiscoveryManager getAccounts:serverType:serverCertError:error:
  // WithSmartCardEnabled:WithHiddenStores: (blocks).
  std::function<std::optional<std::vector<AccountDiscoveryData>>(
      const std::shared_ptr<Store>& store, int32_t serverType, bool serverCertError, std::optional<base::Error>* error,
      bool smartCardEnabled, bool hiddenStores)>
      getAccounts;
  // DivaApi logOnSmartcardAndGetCertificateAttributes:forServer:allowCancel:
  // (blocks; none on success).
  std::function<std::optional<base::Error>(DivaApi::Dictionary* attributes, const std::string& server,
                                           bool allowCancel)>
      logOnSmartcard;
  // ApplicationDelegate setGCRFile:, startServiceRecordProcess:useTouchIDAuth:
  // and startAccountDiscoveryStoreImport:. Missing ones are logged and do
  // nothing.
  std::function<void(const std::optional<std::string>& document)> setGCRFile;
  std::function<void(bool useSmartCardAuth, bool useTouchIDAuth)> startServiceRecordProcess;
  std::function<void(const std::shared_ptr<Store>& store)> startAccountDiscoveryStoreImport;
  // Opens an address in the system browser.
  std::function<void(const std::string& url)> openURL;
  // Ends a running card log-on (it then answers its cancel error); the card
  // log-on that has nothing to cancel leaves it empty.
  std::function<void()> cancelSmartcardLogon;

  // StoreManager loadAndSetActiveStore: (blocks; YES: logged on and active).
  std::function<bool(const std::shared_ptr<Store>& store)> loadAndSetActiveStore;
  // StoreManager logoutSingleStore: (the store may still be logged on
  // afterwards: its sessions are asked about first).
  std::function<void(const std::shared_ptr<Store>& store)> logoutSingleStore;
  // Whether a screen is the tablet's first-use screen (the launch pad
  // installs it); none: no screen is.
  std::function<bool(const platform::ui::ViewController* screen)> isFirstTimeUseScreen;
};

// The card log-on for a server, cancelling allowed; a failure when none is
// installed.
std::optional<base::Error> logOnSmartcard(DivaApi::Dictionary* attributes, const std::string& server);

// The process's services, with the product's defaults.
StoreEditorServices& storeEditorServices();
// Puts the defaults back (tests).
void resetStoreEditorServices();
