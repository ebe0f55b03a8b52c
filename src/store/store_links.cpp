#include "store/store_links.h"

#include <atomic>
#include <mutex>
#include <set>

#include "auth/dialogs/galert_view.h"
#include "auth/dialogs/login_dialog_helpers.h"
#include "auth/manager/authentication_manager.h"
#include "auth/softtoken/rsa_soft_token_helper.h"
#include "channels/multimedia/http/webroot.h"
#include "platform/localized_strings.h"
#include "platform/url_opener.h"
#include "store/discovery/store_verifier.h"
#include "store/morvath_manager.h"
#include "store/gateway/keystal.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "store/store_log.h"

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
