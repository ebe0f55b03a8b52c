#pragma once
// What the store record calls in neighbours that are built later: the
// protocol client and catalogue bases, and hooks named after the calls they
// stand for. The neighbour's own work installs its factory or hook; tests
// install scripted ones. A missing hook fails its call (NO, none, nothing
// done) and is logged once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/secure.h"
#include "platform/image.h"
#include "platform/keyed_archive.h"

class MorvathAppResource;
class Store;
class StoreService;

// One published application of a store's catalogue.
class CatalogueApplication {
 public:
  virtual ~CatalogueApplication() = default;
  // Its name, unique within the store.
  virtual std::string uniqueAppName() const = 0;
  // The recent mark, kept in its published resource.
  virtual void setRecent(bool recent) = 0;
  virtual bool isRunning() const = 0;
  // The published resource it wraps; none for a folder item.
  virtual std::shared_ptr<MorvathAppResource> appResource() const { return nullptr; }
  // A text for logs.
  virtual std::string description() const = 0;
};

// Base of the per-store catalogue (JXApplicationServices).
class StoreCatalogue {
 public:
  using Applications = std::vector<std::shared_ptr<CatalogueApplication>>;
  virtual ~StoreCatalogue() = default;
  virtual void setStore(Store* store) = 0;
  // The store is going; a catalogue that points at it forgets it.
  virtual void storeWillBeDestroyed(Store* store) {}
  virtual void parseAppTree(const std::shared_ptr<platform::Archivable>& appTree) = 0;
  virtual Applications fullAppList() const = 0;
  // The applications by category.
  virtual std::vector<Applications> fullHierarchicalAppList() const = 0;
  // Empties the catalogue.
  virtual void removeAllApps() {}
  // Refreshes it (configuration URL when needed, the store's tree, parsing,
  // saving the store); the flag marks a refresh a managed app asked for. NO
  // on failure.
  virtual bool updateAppListRequestedInBackground(bool requestedInBackground) {
    (void)requestedInBackground;
    return false;
  }
  bool updateAppList() { return updateAppListRequestedInBackground(false); }
};

// The single-sign-on data of one store, as the managed apps read it: keys in
// the order written. Values are texts, except "Applications" (an object of
// entries by app name).
using SSODictionary = nlohmann::ordered_json;

// The store editor's answers (EditStoreControllerDelegate), both with the
// store the editor was given. The controller is the editor that answers,
// opaque here.
class EditStoreControllerDelegate {
 public:
  virtual ~EditStoreControllerDelegate() = default;
  virtual void EditStoreControllerStoreSaved(const void* controller, const std::shared_ptr<Store>& store) = 0;
  virtual void EditStoreControllerEditStoreCancelled(const void* controller, const std::shared_ptr<Store>& store) = 0;
};

// What the store manager asks of the editor it presents: an
// EditStoreController of this presentation style and mode, titled, answering
// the delegate, in a navigation controller shown as a form sheet with a
// cross-dissolve transition on the root navigation controller.
struct StoreEditorRequest {
  std::shared_ptr<Store> store;
  int presentationStyle = 0;
  bool editMode = true;
  std::string title;
  EditStoreControllerDelegate* delegate = nullptr;
  // The service-record import's certificate warning, in manual set-up.
  bool bazarraCertWarning = false;
  bool manualSetup = false;
  // When something is already presented, push the editor onto the
  // navigation of the top-most presented screen instead.
  bool pushOverPresented = false;
};

// The store's icon cache: image hash -> icon data, the data length as cost.
// Icon downloads fill it on queue threads while refreshes read and empty
// it, so every call takes its lock.
class StoreImageCache {
 public:
  using Data = std::vector<uint8_t>;
  std::optional<Data> objectForKey(const std::string& hash) const;
  void setObject(const std::string& hash, Data data, size_t cost);
  // Stores the data only when nothing is kept under the hash; YES when it did.
  bool setObjectIfAbsent(const std::string& hash, Data data, size_t cost);
  void removeAllObjects();
  size_t count() const;
  size_t totalCost() const;

 private:
  struct Entry {
    Data data;
    size_t cost = 0;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
  size_t totalCost_ = 0;
};

// What the store's logon asks of the credentials dialog
// (requestCredentialsWithTitle:forUser:…): the rows it shows and which may be
// edited.
struct StoreCredentialsRequest {
  std::string title;
  std::string user;
  bool needPassword = false;
  int32_t tokenType = 0;  // 0 none, 1 hardware, 2 PIN pad, 6 key fob, 10 PIN-less
  bool needDomain = false;
  std::string storeName, appName;
  std::shared_ptr<const platform::Image> appIcon;
  bool userNameEditable = true;
  std::string domainName;
  bool domainNameEditable = true;
};
// The answered rows by name ("User", "Pass", "Token", "Domain").
using StoreCredentialsAnswer = std::map<std::string, base::SecretString>;

struct StoreLinks {
  // Protocol clients and the catalogue. Without makeDSManager a store of
  // type 5 or 6 makes a DSManager; tests install scripted clients here.
  std::function<std::shared_ptr<StoreService>()> makeMorvathManager;
  std::function<std::shared_ptr<StoreService>()> makeDSManager;
  std::function<std::shared_ptr<StoreCatalogue>(Store& store)> makeApplicationServices;

  // StoreVerifier initWithUrlString:store:error: (by default the verifier of
  // store/discovery) — the verifier's
  // validateAddressWithAsyncHttp (which blocks until the probes end and
  // answers the server type), or an empty function when none was made; error
  // carries what the creation reported (-1012: the user cancelled).
  std::function<std::function<int32_t()>(const std::string& urlString, Store& store,
                                         std::optional<base::Error>& error)>
      storeVerifierWithUrlString;
  // Keystal initWithStore: then logout: with the logoff address (by default
  // the edition's own, store/gateway).
  std::function<void(Store& store, const std::string& address)> keystalLogout;
  // Replaces the store model's logon (Store login:) when installed: the
  // tests of its callers script the outcome with it. None in the product.
  std::function<bool(Store& store)> storeLogin;
  // The credentials dialog; none for a cancel (by default LoginDialogHelpers',
  // auth/dialogs). Blocks until answered.
  std::function<std::optional<StoreCredentialsAnswer>(const StoreCredentialsRequest& request)>
      requestCredentialsWithTitle;
  // A blocking GAlertView with a cancel and an other button (either title may
  // be empty: no such button): the pressed index (0 cancel, 1 other), -1 when
  // none was pressed. By default GAlertView display.
  std::function<int(const std::string& title, const std::string& message, const std::string& cancelButton,
                    const std::string& otherButton)>
      displayBlockingAlert;
  // RSASoftTokenHelper getTokenType, isRSAPasscodePreviouslyUsed: and
  // getRSAPasscode:Passcode:secs: (by default the helper of auth/softtoken).
  std::function<int32_t()> getRSATokenType;
  std::function<bool(const base::SecretString& passcode)> isRSAPasscodePreviouslyUsed;
  std::function<bool(const base::SecretString& pin, base::SecretString& passcode, uint32_t& secs)> getRSAPasscode;
  // DivaURLProtocolRules isDivaUsedForServer: and DivaApi
  // logOnSmartcardWithCertificateAttributes:forServer:allowCancel: (none:
  // logged on). The smart-card stack installs them; missing ones answer NO
  // and a failure.
  std::function<bool(const std::string& serverURL)> isDivaUsedForServer;
  std::function<std::optional<base::Error>(const std::shared_ptr<platform::ArchiveDictionary>& certificateAttributes, const std::string& serverURL,
                                           bool allowCancel)>
      logOnSmartcardWithCertificateAttributes;
  // AuthenticationManager logoffForStore: destroys the store's tokens.
  std::function<void(Store& store)> logoffForStore;
  // RSASoftTokenHelper isRSASoftTokenInstalled and updateRSAPasscode: (by
  // default the helper of auth/softtoken).
  std::function<bool()> isRSASoftTokenInstalled;
  std::function<void(const std::optional<base::SecretString>& passcode)> updateRSAPasscode;
  // ApplicationDelegate showOverlay: (a message key) and endOverlay.
  std::function<void(const std::string& message)> showOverlay;
  std::function<void()> endOverlay;
  // ApplicationDelegate newStoreCreationInProgress and isCancelAsyncInProgress;
  // missing ones read NO.
  std::function<bool()> newStoreCreationInProgress;
  std::function<bool()> isCancelAsyncInProgress;
  // ApplicationDelegate setNewStoreCreationInProgress:; by default a flag
  // that newStoreCreationInProgress reads.
  std::function<void(bool inProgress)> setNewStoreCreationInProgress;
  // ApplicationDelegate editStoreController / setEditStoreController: the
  // store editor on screen, or null (by default a slot kept here).
  std::function<const void*()> editStoreController;
  std::function<void(const void* editor)> setEditStoreController;
  // ApplicationDelegate openHelp: opens the URL under the localisation key
  // "HelpURL" (by default through platform::UrlOpener).
  std::function<void()> openHelp;
  // ApplicationDelegate setCancelAsyncInProgress:.
  std::function<void(bool inProgress)> setCancelAsyncInProgress;
  // Pops the application delegate's store-editing navigation stack, one
  // screen at a time without animation, until an EditStoreController is on
  // top or no screen is left. Main thread.
  std::function<void()> popToEditStoreController;
  // OfflineChallenge generateAndStorePasswordKey:forStoreId:.
  std::function<void(const base::SecretString& password, const std::string& storeId)> generateAndStorePasswordKey;

  // OrvSingleSignOn wipePasteboard: clears the single-sign-on data kept for
  // a store id; NO when it could not.
  std::function<bool(const std::string& storeUUID)> wipePasteboard;
  // Replaces StoreManager updateSSOsharedData:WithLogonFlag: when
  // installed: the tests of its callers count the writes with it. None in
  // the product.
  std::function<void(Store& store, bool loggedOn)> updateSSOsharedData;
  // AuthenticationManager setContextForStore: (none too).
  std::function<void(Store* store)> setContextForStore;
  // PortivoUtils updateFeatureFlagsClient: with the store's host text; the
  // SDK facade's flag client installs it when present.
  std::function<void(const std::string& storeHost)> updateFeatureFlagsClient;
  // Presents the store editor on the root navigation controller, and
  // dismisses what was presented (animated). The editor installs both
  // (installStoreEditorLinks in app/store_editor).
  std::function<void(const StoreEditorRequest& request)> presentStoreEditor;
  std::function<void(bool animated)> dismissStoreEditor;

  // OrvSingleSignOn sendAppLaunch: (URL scheme) and
  // sendInitialAppLaunch:withStore:andKey: (URL scheme, store UUID, the
  // store's pasteboard key; none when the store is not listed): open a
  // managed app's launch request.
  std::function<void(const std::string& urlScheme)> sendAppLaunch;
  std::function<void(const std::string& urlScheme, const std::optional<std::string>& storeUUID,
                     const std::optional<std::string>& key)>
      sendInitialAppLaunch;
  // OrvSingleSignOn policiesFromBase64String: (policy names and values of
  // the document, none when it does not parse), PolicyChecker
  // CheckJailBrokenPolicy: (NO: the policies block this device) and
  // CheckPermittedNetworks: (YES: no names, or on a Wi-Fi network of that
  // name, compared exactly). The managed-app service installs them.
  using Policies = std::map<std::string, std::string>;
  std::function<std::optional<Policies>(const std::string& base64)> policiesFromBase64String;
  std::function<bool(const Policies& policies)> CheckJailBrokenPolicy;
  std::function<bool(const std::vector<std::string>& names)> CheckPermittedNetworks;
  // LoginDialogHelpers requestPasswordForUser:userNameEditable: ("User",
  // "Pass"; none for a cancel). By default the dialog of auth/dialogs.
  std::function<std::optional<StoreCredentialsAnswer>(const std::string& user, bool userNameEditable)>
      requestPasswordForUser;
  // ApplicationDelegate appName / setAppName: the application being
  // launched (empty: none). By default a slot kept here.
  std::function<std::string()> appName;
  std::function<void(const std::string& name)> setAppName;
  // The running remote session (ZoxSdkSession of the application
  // delegate): logout, disconnect, userContext (the store it was launched
  // from, or null) and isSessionViewPresent. The application installs them.
  std::function<void()> sessionLogout;
  std::function<void()> sessionDisconnect;
  std::function<const Store*()> sessionUserContext;
  std::function<bool()> isSessionViewPresent;
  // JXAppLauncher hideLoggingOutAlert.
  std::function<void()> hideLoggingOutAlert;
  // DivaApi logOffSmartcard: none, or the error it reported. The smart-card
  // stack installs it once it has a log-off; missing, the card stays on.
  std::function<std::optional<base::Error>()> logOffSmartcard;

  // The loopback web server's document root, or the root joined with a path
  // component; none when it cannot be made. By default the multimedia
  // server's "webroot" (channels/multimedia/http), which lists it.
  std::function<std::optional<std::filesystem::path>(const std::optional<std::string>& component)>
      HttpServer_webrootPath;

  // --- activation and the managed apps' single sign-on
  // OrvSingleSignOn setStoreId: and setEncryptionKey: (the store's
  // pasteboard key) choose where the next saveDictionaryToPasteboard: writes;
  // the save answers NO when nothing was written.
  std::function<void(const std::string& storeUUID)> setStoreId;
  std::function<void(const std::string& key)> setEncryptionKey;
  std::function<bool(const SSODictionary& data)> saveDictionaryToPasteboard;
  // (policiesFromBase64String: above reads the apps' policies.)
  // PasteboardKeyStore getKeyForSecurityGroup: the group's key text (the
  // AES-128 key as 32 hex digits), written as it is; none when it cannot be
  // had.
  std::function<std::optional<std::vector<uint8_t>>(const std::string& groupId)> getKeyForSecurityGroup;
  // ApplicationDelegate temporaryStoreInfo removeAllObjects.
  std::function<void()> removeAllTemporaryStoreInfo;
  // Replace StoreManager checkForDeviceState: and Store
  // loginWithDeliveryServices: in the activation when installed: its tests
  // script them. None in the product.
  std::function<bool(Store& store)> checkForDeviceState;
  std::function<bool(Store& store, const std::optional<std::string>& appId)> loginWithDeliveryServices;
};

// The process's links; set up at start-up (and by tests) on the main thread.
StoreLinks& storeLinks();

// Installs sign-in's view of the stores (auth/store_access.h), once; the
// store's objects do it at start-up.
void installStoreAccess();

// Logs, once per process and name, that a link is missing.
void noteMissingStoreLink(const char* name);

template <typename Hook>
bool storeLinked(const Hook& hook, const char* name) {
  if (hook) return true;
  noteMissingStoreLink(name);
  return false;
}
