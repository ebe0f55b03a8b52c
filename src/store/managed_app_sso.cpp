// What the managed companion apps get of their stores: the single-sign-on
// data written for a store after each logon, logoff and refresh, a managed
// app's key exchange and the refresh of its store.
#include <mutex>
#include <vector>

#include "base/base64.h"
#include "platform/keyed_archive.h"
#include "platform/secret_store.h"
#include "store/mobile_app_resource.h"
#include "store/store.h"
#include "store/store_log.h"
#include "store/store_manager.h"

namespace {

using Text = std::optional<std::string>;

// Dates as the managed apps read them: seconds since 2001-01-01 UTC.
double dateValue(const platform::ArchiveDate& d) { return d.secondsSinceReference; }

// What one application entry needs, copied under the list lock so that the
// policy and keychain reads run outside it.
struct AppEntrySource {
  Text appID, appName, resourceID, packageID, timestamp, policies, staTicket;
  std::optional<platform::ArchiveDate> policiesTimestamp;
};

std::optional<std::map<std::string, std::string>> policiesOf(const Text& base64) {
  if (!base64) return std::nullopt;
  auto& parse = storeLinks().policiesFromBase64String;
  if (!storeLinked(parse, "OrvSingleSignOn policiesFromBase64String")) return std::nullopt;
  return parse(*base64);
}

std::optional<std::string> groupKeyOf(const Text& policies) {
  auto parsed = policiesOf(policies);
  if (!parsed) return std::nullopt;
  auto it = parsed->find("AppGroupId");
  if (it == parsed->end()) return std::nullopt;
  auto& keyFor = storeLinks().getKeyForSecurityGroup;
  if (!storeLinked(keyFor, "PasteboardKeyStore getKeyForSecurityGroup")) return std::nullopt;
  auto key = keyFor(it->second);
  if (!key) return std::nullopt;
  // The key text as the key store keeps it (32 hex digits): the apps read it so.
  std::string text(key->begin(), key->end());
  base::secureWipe(*key);
  return text;
}

// The entry's pairs end at the first absent value.
SSODictionary appEntry(const AppEntrySource& a, double timeStamp) {
  SSODictionary e = SSODictionary::object();
  e["AppID"] = a.appID.value_or("");
  e["AppName"] = *a.appName;
  if (!a.resourceID) return e;
  e["AppResourceID"] = *a.resourceID;
  e["Version"] = a.packageID.value_or("");
  e["AppBundleUpdateTimeStamp"] = a.timestamp.value_or("");
  if (!a.policies) return e;
  e["AppPolicies"] = *a.policies;
  auto key = groupKeyOf(a.policies);
  if (!key) return e;
  e["AppGroupEncryptionKey"] = *key;
  e["AppPolicyTimeStamp"] = a.policiesTimestamp ? dateValue(*a.policiesTimestamp) : timeStamp;
  e["STATicket"] = a.staTicket.value_or("");
  return e;
}

bool explicitLogonRequired(const MobileAppResource* record) {
  if (!record) return false;
  auto policies = policiesOf(record->policies);
  if (!policies) return false;
  auto it = policies->find("ExplicitLogonRequired");
  return it != policies->end() && it->second == "true";
}

// The service holds one selected store and key: selecting, and a save's
// select and write, run under one lock, or two stores saved from two threads
// could write one's data under the other's key.
std::mutex& selectionLock() {
  static std::mutex m;
  return m;
}

void selectLocked(const std::string& uuid, const std::string& key) {
  // The service may first clear what an earlier start left and then store it
  // again: one batch, so an unchanged selection writes no keychain.
  platform::SecretStore::DeferredSaves keychainSaves;
  auto& links = storeLinks();
  if (storeLinked(links.setStoreId, "OrvSingleSignOn setStoreId")) links.setStoreId(uuid);
  if (storeLinked(links.setEncryptionKey, "OrvSingleSignOn setEncryptionKey")) links.setEncryptionKey(key);
}

// Points the single-sign-on service at the store's data.
void selectSingleSignOnStore(const std::string& uuid, const std::string& key) {
  std::lock_guard<std::mutex> lock(selectionLock());
  selectLocked(uuid, key);
}

bool saveToPasteboard(const std::string& uuid, const std::string& key, const SSODictionary& data) {
  auto& save = storeLinks().saveDictionaryToPasteboard;
  if (!storeLinked(save, "OrvSingleSignOn saveDictionaryToPasteboard")) return false;
  bool saved;
  {
    std::lock_guard<std::mutex> lock(selectionLock());
    selectLocked(uuid, key);
    saved = save(data);
  }
  if (!saved) STORE_LOG(2, "ERROR: the single-sign-on data of store %s was not saved.", data.value("StoreID", "").c_str());
  return saved;
}

bool isInstalledPending(int32_t state) {
  return state == MOBILE_APP_STATE_INSTALLING || state == MOBILE_APP_STATE_UPDATE_INSTALLING;
}
bool isInstalledState(int32_t state) {
  return state == MOBILE_APP_STATE_INSTALLED || state == MOBILE_APP_STATE_UPDATE_INSTALLED;
}

}  // namespace

// --- the single-sign-on data -------------------------------------------------------------------

namespace {

SSODictionary buildSingleSignOnData(Store& store, const std::string& uuid, bool logonFlag,
                                    const std::vector<AppEntrySource>& apps) {
  const double timeStamp =
      dateValue(store.lastHvcRefresh ? *store.lastHvcRefresh : platform::ArchiveDate::now());
  SSODictionary applications = SSODictionary::object();
  for (auto& a : apps) applications[*a.appName] = appEntry(a, timeStamp);  // a later record of a name wins

  bool internal = false;
  if (logonFlag) {
    std::optional<base::Error> error;
    internal = store.isPortivoInternal(&error);
  }
  SSODictionary d = SSODictionary::object();
  d["DataVersion"] = "1";
  d["StoreID"] = uuid;
  if (store.name) d["StoreName"] = *store.name;
  d["Applications"] = std::move(applications);
  d["LogonFlag"] = logonFlag ? "1" : "0";
  d["TimeStamp"] = timeStamp;
  d["InternalNetwork"] = internal ? "1" : "0";
  d["DeviceState"] = store.deviceState.value_or("");
  // An address without its base would only name "/Check" on no host.
  if (store.deviceRegistrationURL && !store.deviceRegistrationURL->empty())
    d["HVCDeviceCheckURL"] = *store.deviceRegistrationURL + "/Check";
  if (store.defaultGateway && !store.defaultGateway->empty())
    d["KQDeviceCheckURL"] = *store.defaultGateway + "/KQServices/device_check";
  if (store.deviceId) d["DeviceID"] = *store.deviceId;
  if (store.lastOfflineChallengeTimestamp) d["LastOffChTimestamp"] = dateValue(*store.lastOfflineChallengeTimestamp);
  if (store.baseURLKQEE) d["KQBaseURL"] = *store.baseURLKQEE;
  if (store.cookiesForKQEEURL) d["KQCookies"] = *store.cookiesForKQEEURL;
  if (store.configDataFromKQEE) d["KQConfigData"] = base::base64Encode(*store.configDataFromKQEE);
  if (store.kqCookierefreshTimestamp) d["KQCookieRefreshTimeStamp"] = dateValue(*store.kqCookierefreshTimestamp);
  return d;
}

}  // namespace

namespace {

std::vector<AppEntrySource> appsOfStore(const std::vector<std::shared_ptr<MobileAppResource>>& list,
                                        const std::string& uuid) {
  std::vector<AppEntrySource> out;
  for (auto& r : list) {
    if (!r || r->storeID != uuid || !r->appName || r->mobileAppState == MOBILE_APP_STATE_UNSUBSCRIBED) continue;
    out.push_back({r->appID, r->appName, r->resourceID, r->packageID, r->timestamp, r->policies, r->staTicket,
                   r->policiesTimestamp});
  }
  return out;
}

// Overlay of a request that is not a managed app's IPC call.
struct BusyOverlay {
  bool shown = false;
  explicit BusyOverlay(bool show) {
    auto& links = storeLinks();
    if (show && storeLinked(links.showOverlay, "ApplicationDelegate showOverlay")) {
      links.showOverlay("StoreItemPleaseWait");
      shown = true;
    }
  }
  ~BusyOverlay() {
    auto& links = storeLinks();
    if (shown && storeLinked(links.endOverlay, "ApplicationDelegate endOverlay")) links.endOverlay();
  }
};

}  // namespace

SSODictionary StoreManager::singleSignOnData(Store& store, bool withLogonFlag, bool ipcRequest) {
  BusyOverlay overlay(!ipcRequest);
  std::vector<AppEntrySource> apps;
  {
    ListLock lock(*this);
    if (lock) apps = appsOfStore(mobileAppList_, store.storeUUID);
  }
  return buildSingleSignOnData(store, store.storeUUID, withLogonFlag, apps);
}

SSODictionary StoreManager::getMobileAppEnumForStore(const std::string& storeUUID, bool withLogonFlag,
                                                     bool ipcRequest) {
  auto store = storeForUUID(storeUUID);
  return store ? singleSignOnData(*store, withLogonFlag, ipcRequest) : SSODictionary::object();
}

bool StoreManager::updateSSOsharedData(Store* store, bool withLogonFlag, bool ipcRequest) {
  if (!store) return false;
  if (auto& scripted = storeLinks().updateSSOsharedData) {
    scripted(*store, withLogonFlag);
    return true;
  }
  // The store given, listed or not: an edited copy names the same UUID.
  SSODictionary data = singleSignOnData(*store, withLogonFlag, ipcRequest);
  return saveToPasteboard(store->storeUUID, store->pasteboardKey, data);
}

void StoreManager::refreshMobileAppsForStore(const std::string& storeUUID, bool withLogonFlag) {
  if (auto store = storeForUUID(storeUUID)) updateSSOsharedData(*store, withLogonFlag);
}

bool StoreManager::updateSSOSharedDataForSingleApp(Store* store, const AppID& forAppId, bool ipcRequest) {
  if (!store) return false;
  selectSingleSignOnStore(store->storeUUID, store->pasteboardKey);
  auto record = mobileAppCopyForAppID(forAppId);
  auto client = store->storeService();
  if (!record || !record->resourceID || !client) return false;
  auto data = client->getMobileAppPolicyDataWithAppId(*record->resourceID);
  if (!data) return false;
  // The document is text; its Base64 form is what records and apps keep.
  record->policies = base::base64Encode(*data);
  record->policiesTimestamp = platform::ArchiveDate::now();
  {
    // Into the stored record, the policy fields alone: a state change made
    // meanwhile stays.
    ListLock lock(*this);
    if (!lock) return false;
    auto stored = internalMobileAppForAppID(forAppId);
    if (!stored) return false;
    stored->policies = record->policies;
    stored->policiesTimestamp = record->policiesTimestamp;
  }
  writeMobileApps(true);
  return updateSSOsharedData(store, true, ipcRequest);
}

// --- the key exchange and the store refresh ----------------------------------------------------

uint16_t StoreManager::ProcessKey(std::optional<std::string>& key, std::optional<std::string>& storeUUID,
                                  const AppID& appId, bool ipcRequest, ManagedAppRequestDelegate* appDelegate) {
  // An app that asks for its key has been installed.
  if (isInstalledPending(stateForMobileAppID(appId)))
    updateMobileForAppID(appId, MOBILE_APP_STATE_INSTALLED, 0, false);
  if (storeList_.empty()) return kKeyExchangeNoStores;

  auto record = mobileAppCopyForAppID(appId);
  // The store whose UUID the app's own record names: its key goes to this
  // app and no other.
  auto store = storeForMobileAppById(appId);
  uint16_t code = kKeyExchangeNoStoreForApp;
  if (store) {
    if (ipcRequest) {
      code = kKeyExchangeSuccess;
    } else {
      if (explicitLogonRequired(record.get())) store->logout();
      bool loggedOn = store->isLoggedIn();
      if (!loggedOn && appDelegate) {
        appDelegate->showOverlay("LoginLabel");
        loggedOn = loadAndSetActiveStore(store, appId, false);
        appDelegate->endOverlay();
      }
      code = loggedOn || store->isLoggedIn() ? kKeyExchangeSuccess : kKeyExchangeLogonFailed;
      refreshMobileAppsForStore(store->storeUUID, code == kKeyExchangeSuccess);
    }
    if (code == kKeyExchangeSuccess && isInstalledState(stateForMobileAppID(appId)))
      updateMobileForAppID(appId, MOBILE_APP_STATE_AVAILABLE, 0, false);
  }
  if (record) {
    bool changed = false;
    {
      ListLock lock(*this);
      if (auto stored = lock ? internalMobileAppForAppID(appId) : nullptr) {
        changed = !stored->initialKeyExCompleted;
        stored->initialKeyExCompleted = true;
      }
    }
    if (changed) writeMobileApps(true);
  }
  storeUUID = store ? std::optional<std::string>(store->storeUUID) : std::nullopt;
  key = store ? std::optional<std::string>(store->pasteboardKey) : std::nullopt;
  STORE_LOG(4, "Key exchange for app %s: result %d, store %s.", appId.value_or("(null)").c_str(), int(code),
            storeUUID.value_or("(null)").c_str());
  return code;
}

uint16_t StoreManager::RefreshStore(const std::string& uuid, const AppID& ofMobileApp, bool logonReauth,
                                    bool ipcRequest) {
  if (ofMobileApp && isInstalledPending(stateForMobileAppID(ofMobileApp)))
    updateMobileForAppID(ofMobileApp, MOBILE_APP_STATE_INSTALLED, 0, false);
  auto store = storeForUUID(uuid);
  if (!store) return kRefreshNoSuchStore;
  if (logonReauth) store->logout();
  selectSingleSignOnStore(uuid, store->pasteboardKey);

  bool ok = false;
  if (store->isLoggedIn()) {
    auto record = ofMobileApp ? mobileAppCopyForAppID(ofMobileApp) : nullptr;
    if (store->supportsPolicyService && record && record->supportsIPC()) {
      // The single app's update answers for its own write; the refresh counts
      // as done either way.
      updateSSOSharedDataForSingleApp(store.get(), ofMobileApp, ipcRequest);
      ok = true;
    } else {
      ok = refreshStoreApps(store, ipcRequest);
    }
  } else if (!ipcRequest) {
    ok = loadAndSetActiveStore(store, ofMobileApp, false);
  }
  refreshMobileAppsForStore(uuid, ok);
  if (!ok) return kRefreshFailed;
  if (ofMobileApp && isInstalledState(stateForMobileAppID(ofMobileApp)))
    updateMobileForAppID(ofMobileApp, MOBILE_APP_STATE_AVAILABLE, 0, false);
  return kRefreshSuccess;
}
