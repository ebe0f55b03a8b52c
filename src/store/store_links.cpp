#include "store/store_links.h"

#include <atomic>
#include <mutex>
#include <set>

#include "auth/dialogs/galert_view.h"
#include "auth/dialogs/login_dialog_helpers.h"
#include "auth/manager/authentication_manager.h"
#include "auth/softtoken/rsa_soft_token_helper.h"
#include "auth/store_access.h"
#include "platform/localized_strings.h"
#include "platform/url_opener.h"
#include "platform/webroot.h"
#include "store/discovery/store_verifier.h"
#include "store/gateway/keystal.h"
#include "store/mobile_app_resource.h"
#include "store/morvath_manager.h"
#include "store/store.h"
#include "store/store_log.h"
#include "store/store_manager.h"

void installStoreAccess() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto& l = storeAccess();
    l.facts = [](const Store& store, uint32_t fields) {
      using A = StoreAccess;
      A::Facts f;
      if (fields & A::kStoreType) f.storeType = store.storeType();
      if (fields & A::kStoreUUID) f.storeUUID = store.storeUUID;
      if (fields & A::kHadTrustedCert) f.hadTrustedCert = store.hadTrustedCert;
      if (fields & A::kCertId) f.certId = store.certId;
      if (fields & A::kUseSmartcardAuth) f.useSmartcardAuth = store.useSmartcardAuth;
      if (fields & A::kIsLoggedIn) f.isLoggedIn = store.isLoggedIn();
      if (fields & A::kKqeeRewriteMode) f.kqeeRewriteMode = store.kqeeRewriteMode;
      if (fields & A::kUrlResponse) f.urlResponse = store.urlResponse;
      if (fields & A::kUser) f.user = store.user;
      if (fields & A::kUseTouchIDAuth) f.useTouchIDAuth = store.useTouchIDAuth;
      if (fields & A::kDeviceId) f.deviceId = store.deviceId;
      if (fields & A::kDefaultGateway) f.defaultGateway = store.defaultGateway;
      if (fields & A::kDeviceRegistrationURL) f.deviceRegistrationURL = store.deviceRegistrationURL;
      if (fields & A::kDeviceState) f.deviceState = store.deviceState;
      if (fields & A::kUseDSServiceViaLegacyKQEE) f.useDSServiceViaLegacyKQEE = store.useDSServiceViaLegacyKQEE;
      if (fields & A::kUseDSService) f.useDSService = store.useDSService;
      if (fields & A::kIgnoreCertErrors) f.ignoreCertErrors = store.ignoreCertErrors;
      if (fields & A::kRequiresClientCert) f.requiresClientCert = store.requiresClientCert;
      if (fields & A::kRegisteredDevice) f.registeredDevice = store.registeredDevice;
      return f;
    };
    l.markTrusted = [](Store& store) {
      store.hadTrustedCert = true;
      auto& inProgress = storeLinks().newStoreCreationInProgress;
      if (!(inProgress && inProgress())) store.saveStore();
    };
    l.setRequiresClientCert = [](Store& store) { store.requiresClientCert = true; };
    l.password = [](Store& store) { return store.password(); };
    l.setUser = [](Store& store, const std::optional<std::string>& user) { store.user = user; };
    l.keepPassword = [](Store& store, const base::SecretString& password) {
      store.setPassword(password);
      store.applyAllowSavePassword(store.allowSavePassword);
    };
    l.purgeCredentials = [](Store& store) {
      store.setPassword(std::nullopt);
      store.setUpgradePassword(std::nullopt);
      store.user = std::nullopt;
    };
    l.noteProbePage = [](Store& store, const std::string& body) {
      if (Store::checkResponseStringForLegacyKQEELoginForm(body)) {
        store.setLoginFormDetectedState(2);
        return true;
      }
      if (store.loginFormDetectedState() == 2) {
        // The store no longer sits behind the legacy gateway.
        store.setConfigURL(std::nullopt);
        store.setStoreService(nullptr);
        store.setLoginFormDetectedState(3);
        return true;
      }
      return false;
    };
    l.setDeviceState = [](Store& store, const std::optional<std::string>& state) { store.deviceState = state; };
    l.updateSSOsharedData = [](Store& store, bool loggedOn) {
      StoreManager::sharedStoreManager().updateSSOsharedData(store, loggedOn);
    };
    l.applyDeviceState = [](Store& store, const std::optional<std::string>& state) {
      auto& manager = StoreManager::sharedStoreManager();
      if (!state)
        manager.unLockStore(store);
      else if (*state == "Wipe")
        manager.wipeStore(store);
      else if (*state == "Lock")
        manager.lockStore(store);
    };
    l.showOverlay = [](const std::string& message) {
      auto& links = storeLinks();
      if (links.showOverlay)
        links.showOverlay(message);
      else
        noteMissingStoreLink("ApplicationDelegate showOverlay");
    };
    l.endOverlay = [] {
      auto& links = storeLinks();
      if (links.endOverlay)
        links.endOverlay();
      else
        noteMissingStoreLink("ApplicationDelegate endOverlay");
    };
    l.storeList = [] { return StoreManager::sharedStoreManager().storeList(); };
    l.isPortivoInternal = [](Store& store, std::optional<base::Error>* error) {
      return store.isPortivoInternal(error);
    };
    l.isPortivoExternal = [](Store& store) { return store.isPortivoExternal(); };
    l.sessionTimedOut = [](Store& store) {
      store.setLoggedIn(false);
      store.kqTunnelOpen = false;
    };
    l.forgetGatewayConnections = [] {
      auto stores = StoreManager::sharedStoreManager().storeList();
      for (auto& s : stores)
        if (s) s->isOriginallyConnectingViaQn = false;
    };
    l.setCertificate = [](Store& store, const std::optional<std::vector<uint8_t>>& certId,
                          const std::optional<std::string>& certName) {
      store.certId = certId;
      store.certName = certName;
    };
    l.setClientCertUser = [](Store& store, const std::string& user, const std::string& domain) {
      store.user = user;
      store.domain = domain;
      store.isDomainFromClientCert = !domain.empty();
    };
    l.storesForCertId = [](const std::vector<uint8_t>& certId) {
      return StoreManager::sharedStoreManager().storesForCertId(certId);
    };
    l.saveStore = [](Store& store) { StoreManager::sharedStoreManager().saveStore(&store); };
    l.setRegisteredDevice = [](Store& store, const std::shared_ptr<platform::Archivable>& device,
                               const std::optional<std::string>& deviceId) {
      store.registeredDevice = device;
      store.deviceId = deviceId;
    };
    l.initiatorApp = [](const std::optional<std::string>& appID) -> std::optional<StoreAccess::InitiatorApp> {
      auto& stores = StoreManager::sharedStoreManager();
      auto app = stores.mobileAppForAppID(appID);
      if (!app) return std::nullopt;
      StoreAccess::InitiatorApp names{app->appName, app->installedAppName, std::nullopt,
                                      [app] { return app->icon(); }};
      if (app->storeID)
        if (auto s = stores.storeForUUID(*app->storeID)) names.storeName = s->name.value_or("");
      return names;
    };
    l.inProgressStore = [] { return StoreManager::sharedStoreManager().inProgressStore(); };
    l.login = [](Store& store) { return store.login(); };
    l.generateAndStorePasswordKey = [](const base::SecretString& password, const Store& store) {
      auto& offline = storeLinks().generateAndStorePasswordKey;
      if (storeLinked(offline, "OfflineChallenge generateAndStorePasswordKey")) offline(password, store.storeUUID);
    };
    l.lastUsedStore = [] { return StoreManager::sharedStoreManager().lastUsedStore(); };
    l.activeStore = [] { return StoreManager::sharedStoreManager().activeStore(); };
    l.newStoreCreationInProgress = [] {
      auto& inProgress = storeLinks().newStoreCreationInProgress;
      return inProgress && inProgress();
    };
  });
}

StoreLinks& storeLinks() {
  static StoreLinks links = [] {
    StoreLinks l;
    l.storeVerifierWithUrlString = defaultStoreVerifierLink();
    l.makeMorvathManager = [] { return std::make_shared<MorvathManager>(); };
    l.HttpServer_webrootPath = [](const std::optional<std::string>& component) {
      return ::HttpServer_webrootPath(component);
    };
    l.setContextForStore = [](Store* store) {
      auto listed = store ? StoreManager::sharedStoreManager().storeForUUID(store->storeUUID) : nullptr;
      AuthenticationManager::sharedAuthenticationManager().setContextForStore(listed);
    };
    l.logoffForStore = [](Store& store) { AuthenticationManager::sharedAuthenticationManager().logoffForStore(store); };
    l.keystalLogout = [](Store& store, const std::string& address) {
      if (auto gateway = Keystal::initWithStore(store)) gateway->logout(address);
    };
    l.isRSASoftTokenInstalled = [] { return RSASoftTokenHelper::isRSASoftTokenInstalled(); };
    l.updateRSAPasscode = [](const std::optional<base::SecretString>& passcode) {
      RSASoftTokenHelper::updateRSAPasscode(passcode);
    };
    l.getRSATokenType = [] { return RSASoftTokenHelper::getTokenType(); };
    l.isRSAPasscodePreviouslyUsed = [](const base::SecretString& passcode) {
      return RSASoftTokenHelper::isRSAPasscodePreviouslyUsed(passcode);
    };
    l.getRSAPasscode = [](const base::SecretString& pin, base::SecretString& passcode, uint32_t& secs) {
      return RSASoftTokenHelper::getRSAPasscode(pin, passcode, secs);
    };
    l.requestCredentialsWithTitle = [](const StoreCredentialsRequest& r) -> std::optional<StoreCredentialsAnswer> {
      auto dialog = LoginDialogHelpers::requestCredentialsWithTitle(
          r.title, r.user, r.needPassword, r.tokenType, r.needDomain, r.storeName, r.appName, r.appIcon,
          r.userNameEditable, r.domainName, r.domainNameEditable);
      if (!dialog || dialog->didCancel()) return std::nullopt;
      StoreCredentialsAnswer answer;
      for (const char* name : {"User", "Pass", "Token", "Domain"}) {
        std::string value = dialog->fieldValueForName(name);
        answer.emplace(name, base::SecretString(value));
        base::secureWipe(value);
      }
      return answer;
    };
    l.displayBlockingAlert = [](const std::string& title, const std::string& message, const std::string& cancel,
                                const std::string& other) {
      GAlertView alert(title, message, GAlertView::Fields{}, cancel, other);
      return alert.display();
    };
    static std::atomic<bool> creatingStore{false};
    l.newStoreCreationInProgress = [] { return creatingStore.load(); };
    l.setNewStoreCreationInProgress = [](bool inProgress) { creatingStore = inProgress; };
    static const void* editorOnScreen = nullptr;
    l.editStoreController = [] { return editorOnScreen; };
    l.setEditStoreController = [](const void* editor) { editorOnScreen = editor; };
    l.requestPasswordForUser = [](const std::string& user,
                                  bool userNameEditable) -> std::optional<StoreCredentialsAnswer> {
      auto dialog = LoginDialogHelpers::requestPasswordForUser(user, userNameEditable);
      if (!dialog || dialog->didCancel()) return std::nullopt;
      StoreCredentialsAnswer answer;
      for (const char* name : {"User", "Pass"}) {
        std::string value = dialog->fieldValueForName(name);
        answer.emplace(name, base::SecretString(value));
        base::secureWipe(value);
      }
      return answer;
    };
    static std::mutex appNameMu;
    static std::string launchingApp;
    l.appName = [] {
      std::lock_guard lk(appNameMu);
      return launchingApp;
    };
    l.setAppName = [](const std::string& name) {
      std::lock_guard lk(appNameMu);
      launchingApp = name;
    };
    l.openHelp = [] { platform::UrlOpener::shared().openURL(platform::localizedString("HelpURL")); };
    return l;
  }();
  return links;
}

void noteMissingStoreLink(const char* name) {
  static std::mutex mu;
  static std::set<std::string> noted;
  {
    std::lock_guard lk(mu);
    if (!noted.insert(name).second) return;
  }
  STORE_LOG(2, "%s is not available: the call does nothing", name);
}

std::optional<StoreImageCache::Data> StoreImageCache::objectForKey(const std::string& hash) const {
  std::lock_guard lk(mu_);
  auto it = entries_.find(hash);
  if (it == entries_.end()) return std::nullopt;
  return it->second.data;
}

void StoreImageCache::setObject(const std::string& hash, Data data, size_t cost) {
  std::lock_guard lk(mu_);
  auto& e = entries_[hash];
  totalCost_ -= e.cost;
  e.data = std::move(data);
  e.cost = cost;
  totalCost_ += cost;
}

bool StoreImageCache::setObjectIfAbsent(const std::string& hash, Data data, size_t cost) {
  std::lock_guard lk(mu_);
  auto [it, added] = entries_.try_emplace(hash);
  if (!added) return false;
  it->second.data = std::move(data);
  it->second.cost = cost;
  totalCost_ += cost;
  return true;
}

void StoreImageCache::removeAllObjects() {
  std::lock_guard lk(mu_);
  entries_.clear();
  totalCost_ = 0;
}

size_t StoreImageCache::count() const {
  std::lock_guard lk(mu_);
  return entries_.size();
}

size_t StoreImageCache::totalCost() const {
  std::lock_guard lk(mu_);
  return totalCost_;
}
