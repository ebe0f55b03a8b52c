// Making a store the active one: device state, the store's own logon, the
// store-services logon, the catalogue's refresh, then the single-sign-on data
// of its managed apps; loginToStore behind the busy overlay with its one
// post-logon block; the saved web cookies.
#include "base/ascii.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/url_loading.h"
#include "store/discovery/account_discovery_manager.h"
#include "store/discovery/service_record_manager.h"
#include "store/store.h"
#include "store/store_log.h"
#include "store/store_manager.h"

namespace {

// The logon step by type; nullopt: stop at once with NO and touch nothing
// (the user cancelled the gateway's authentication).
std::optional<bool> logOn(Store& s, const Store::Text& appId) {
  if (s.storeType() == kStoreTypeStoreServicesViaLegacyGateway) {
    std::optional<base::Error> error;
    if (s.isPortivoInternal(&error)) {
      // Inside, the store services are reached directly unless the gateway
      // must see the client certificate.
      if (!s.requiresClientCert || s.gatewayAuth == 10) return true;
      return s.login(appId);
    }
    if (error && error->code == Store::kErrorUserCancelledAuthentication) return std::nullopt;
    return s.login(appId);
  }
  return s.isLoggedIn() || s.login(appId);
}

}  // namespace

bool StoreManager::loadAndSetActiveStore(const StorePtr& store) { return loadAndSetActiveStore(store, std::nullopt, false); }

bool StoreManager::loadAndSetActiveStore(const StorePtr& store, const AppID& appId, bool ipcRequest) {
  if (!store) return false;
  Store& s = *store;
  inProgressStore_ = store;
  if (s.storeType() == kStoreTypeWebInterface) {
    setLastUsedStore(store);
    return true;
  }
  auto& links = storeLinks();
  auto& scriptedCheck = links.checkForDeviceState;
  if (!(scriptedCheck ? scriptedCheck(s) : checkForDeviceState(s))) return false;

  s.setLogonStoppedBeforeCredentials(false);
  auto logon = logOn(s, appId);
  if (!logon) {
    STORE_LOG(4, "Logon to %s cancelled by the user.", s.name.value_or("").c_str());
    return false;
  }
  bool ok = *logon;
  const uint32_t type = s.storeType();
  if (ok) {
    if (s.applicationServices) s.applicationServices->setStore(&s);
    if (type == kStoreTypeStoreServices || type == kStoreTypeStoreServicesViaLegacyGateway) {
      setLastUsedStore(store);
      if (s.kqeeRewriteMode == 1) s.setConfigURL(std::nullopt);
      // The store-services logon reads the active store.
      StorePtr former = activeStore_;
      activeStore_ = store;
      auto& scriptedDS = links.loginWithDeliveryServices;
      ok = scriptedDS ? scriptedDS(s, appId) : s.loginWithDeliveryServices(appId);
      activeStore_ = former;
    }
    if (ok) ok = s.applicationServices && s.applicationServices->updateAppList();
    if (type == kStoreTypeStoreServicesViaLegacyGateway) platform::NotificationCenter::defaultCenter().post(kSREndOverlay);
  }
  if (ok) {
    setLastUsedStore(store);
    setActiveStore(store);
  } else {
    activationFailed(s);
  }
  updateSSOsharedData(&s, ok, ipcRequest);
  return ok;
}

void StoreManager::activationFailed(Store& s) {
  auto& links = storeLinks();
  const bool cancelling = links.isCancelAsyncInProgress && links.isCancelAsyncInProgress();
  if (!cancelling) {
    // A logon that never used the credentials tells nothing about them: the
    // kept password stays.
    if (!s.logonStoppedBeforeCredentials()) {
      s.setPassword(std::nullopt);
      s.setUpgradePassword(std::nullopt);
    }
    if (storeLinked(links.removeAllTemporaryStoreInfo, "ApplicationDelegate temporaryStoreInfo"))
      links.removeAllTemporaryStoreInfo();
  }
  if (!s.allowSavePasswordUser || !s.allowSavePassword) {
    s.setPassword(std::nullopt);
    s.setUpgradePassword(std::nullopt);
  }
  setLastUsedStore(activeStore_);
}

// --- loginToStore and the icon wait ------------------------------------------------------------

void StoreManager::loginToStore(const StorePtr& store, std::function<void()> postLoginBlock) {
  if (!store) return;
  auto& links = storeLinks();
  if (storeLinked(links.showOverlay, "ApplicationDelegate showOverlay")) links.showOverlay("StoreItemPleaseWait");
  if (store->applicationServices) store->applicationServices->removeAllApps();
  loginBlock_ = std::move(postLoginBlock);  // an earlier one is dropped unrun

  const bool type6 = store->storeType() == kStoreTypeStoreServicesViaLegacyGateway;
  if (type6) {
    store->setIconsRefreshed(false);
    removeObserverIconsRefreshedFromStore(*store);
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    auto token = store->addIconsRefreshedObserver([this, alive](Store& changed) {
      auto a = alive.lock();
      if (!a || !a->load()) return;
      removeObserverIconsRefreshedFromStore(changed);
      platform::MainLoop::main().post([this, alive] {
        auto a = alive.lock();
        if (a && a->load()) openStorePostLogin();
      });
    });
    std::lock_guard lk(iconWaitMu_);
    iconWaits_[store.get()] = IconWait{store, token};
  }

  bool ok = loadAndSetActiveStore(store);
  if (ok && type6) return;  // the icons end the wait
  if (!ok && type6) removeObserverIconsRefreshedFromStore(*store);
  openStorePostLogin();
}

void StoreManager::openStorePostLogin() {
  auto block = std::move(loginBlock_);
  loginBlock_ = nullptr;
  if (block) block();
  auto& links = storeLinks();
  if (storeLinked(links.endOverlay, "ApplicationDelegate endOverlay")) links.endOverlay();
}

void StoreManager::removeObserverIconsRefreshedFromStore(Store& store) {
  uint64_t token = 0;
  {
    std::lock_guard lk(iconWaitMu_);
    auto it = iconWaits_.find(&store);
    if (it == iconWaits_.end()) return;
    bool same = it->second.store.lock().get() == &store;
    token = it->second.token;
    iconWaits_.erase(it);
    if (!same) return;
  }
  store.removeIconsRefreshedObserver(token);
}

bool StoreManager::isWaitingForIconsOfStore(const Store& store) const {
  std::lock_guard lk(iconWaitMu_);
  auto it = iconWaits_.find(&store);
  return it != iconWaits_.end() && it->second.store.lock().get() == &store;
}

// --- catalogue and cookies ---------------------------------------------------------------------

bool StoreManager::refreshStoreApps(const StorePtr& store, bool ipcRequest) {
  if (!store || !store->applicationServices) return false;
  return store->applicationServices->updateAppListRequestedInBackground(ipcRequest);
}

void StoreManager::setStoreCookiesInCookieStore(const Store& store) {
  if (!store.storeCookies || store.storeCookies->empty()) return;
  auto cookieStore = platform::CookieStore::shared();
  for (auto& [url, value] : *store.storeCookies) {
    auto list = value.get<platform::ArchiveArray>();
    if (!list) continue;
    // Through the response rules: a cookie only lands for its URL's host.
    auto parts = platform::splitUrl(url);
    if (!parts || parts->host.empty()) continue;
    std::vector<std::string> setCookies;
    for (auto& item : *list) {
      auto cookie = item.get<platform::ArchiveDictionary>();
      if (!cookie) continue;
      auto field = [&](const char* key) -> std::string {
        auto it = cookie->find(key);
        auto text = it == cookie->end() ? nullptr : it->second.get<std::string>();
        return text ? *text : std::string();
      };
      std::string name = field("Name"), cookieValue = field("Value"), domain = field("Domain"), path = field("Path");
      // A saved field must not add attributes of its own.
      auto plain = [](const std::string& t) { return t.find_first_of(";\r\n") == std::string::npos; };
      if (name.empty() || !plain(name) || !plain(cookieValue) || !plain(domain) || !plain(path)) continue;
      std::string line = name + "=" + cookieValue;
      // A cookie kept under its own host stays that host's alone.
      if (!domain.empty() && !base::equalsIgnoringCase(domain, parts->host)) line += "; Domain=" + domain;
      if (!path.empty()) line += "; Path=" + path;
      setCookies.push_back(line);
    }
    for (auto& c : platform::CookieStore::cookiesFromResponse(url, setCookies)) cookieStore->setCookie(c);
  }
}
