// The managed-app list of the store manager: its file (Library/MobileApps/
// List, sealed like the store list), its lock, look-ups, changes, state rules
// and the clean-ups at start-up and after a store's enumeration.
#include <system_error>
#include <unordered_set>

#include <openssl/evp.h>

#include "base/ascii.h"
#include "base/format_text.h"
#include "platform/file_api.h"
#include "platform/file_lock.h"
#include "platform/host_paths.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "store/archive_values.h"
#include "store/list_file.h"
#include "store/mobile_app_resource.h"
#include "store/mobile_app_url.h"
#include "store/store.h"
#include "store/store_log.h"
#include "store/store_manager.h"

namespace fs = std::filesystem;
using storearchive::orNull;

namespace {

constexpr const char* kMobileAppsFolder = "MobileApps";
constexpr const char* kListFile = "List";
constexpr const char* kListLockFile = "List.lock";

using AppPtr = StoreManager::AppPtr;
using Text = MobileAppResource::Text;

// What a list's archive holds, to tell a write that changes nothing.
std::vector<uint8_t> digestOf(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  if (EVP_Digest(plain.data(), plain.size(), out.data(), &n, EVP_sha256(), nullptr) != 1) return {};
  out.resize(n);
  return out;
}

std::unordered_set<std::string> appIDsOf(const std::vector<AppPtr>& list) {
  std::unordered_set<std::string> ids;
  for (auto& r : list)
    if (r->appID) ids.insert(base::toLowerAscii(*r->appID));
  return ids;
}


AppPtr findIgnoringCase(const std::vector<AppPtr>& list, const Text& wanted, Text MobileAppResource::*field) {
  if (!wanted) return nullptr;
  for (auto& r : list)
    if (const Text& v = (*r).*field; v && base::equalsIgnoringCase(*v, *wanted)) return r;
  return nullptr;
}

AppPtr findExactly(const std::vector<AppPtr>& list, const Text& wanted, Text MobileAppResource::*field) {
  if (!wanted) return nullptr;
  for (auto& r : list)
    if (const Text& v = (*r).*field; v && *v == *wanted) return r;
  return nullptr;
}


}  // namespace

fs::path StoreManager::mobileAppsPath() { return platform::HostPaths::library() / kMobileAppsFolder / kListFile; }

// --- the lock ------------------------------------------------------------------------------------

bool StoreManager::mobileAppListLock() { return mobileAppListCond_.take(); }
void StoreManager::mobileAppListUnLock() { mobileAppListCond_.release(); }

uint32_t StoreManager::getMobileAppListCondBusy() {
  std::lock_guard lk(mobileAppListCond_.mutex());
  return mobileAppListCond_.count();
}

// --- the file ------------------------------------------------------------------------------------

void StoreManager::readMobileApps() {
  MobileAppResource::registerArchiveClass();
  const platform::FileStamp readStamp = platform::fileStampOf(mobileAppsPath());
  auto opened = storefile::openSealed<std::vector<AppPtr>>(
      mobileAppsPath(), storeKeyForRead(),
      [](const std::vector<uint8_t>& plain, base::Error* error) { return unarchiveMobileAppList(plain, error); });
  mobileAppListWithheld_ = false;
  if (!opened.value) {
    if (opened.unreadable) {
      // No permission or an I/O error: no damage, and not written over.
      STORE_LOG(2, "%s: the managed-app list is kept unread: %s", __func__, opened.why.c_str());
      mobileAppListWithheld_ = true;
    } else if (opened.present && opened.keyMissing && !opened.damaged) {
      // The keyring cannot open it now: kept as it is, and not written over.
      STORE_LOG(2, "%s: the managed-app list is kept unread: %s", __func__, opened.why.c_str());
      mobileAppListWithheld_ = true;
    } else if (opened.present) {
      // Kept aside before the next write replaces it.
      STORE_LOG(2, "%s: exception %s", __func__, opened.why.c_str());
      mobileAppFileDamaged_ = true;
    } else {
      STORE_LOG(6, "%s: exception %s", __func__, "there is no managed-app list file");
      // No file, no records: none from an earlier read stays.
      ListLock lock(*this);
      if (lock) {
        mobileAppList_.clear();
        mobileAppsSavedIDs_.clear();
        mobileAppsSavedStamp_ = readStamp;
        mobileAppsSavedDigest_ = {};
      }
    }
    return;
  }
  if (opened.withBuiltInKey) STORE_LOG(4, "The managed-app list was written with the built-in key; it is rewritten.");
  ListLock lock(*this);
  if (!lock) return;
  mobileAppList_ = std::move(*opened.value);
  mobileAppsSavedIDs_ = appIDsOf(mobileAppList_);
  mobileAppsSavedStamp_ = readStamp;
  // Written again only when it changes (under the built-in key it does).
  if (!opened.withBuiltInKey) mobileAppsSavedDigest_ = digestOf(archiveMobileAppList(mobileAppList_));
  mobileAppStartupCleanup();
}

bool StoreManager::writeMobileApps(bool takeLock) {
  if (mobileAppListWithheld_) {
    STORE_LOG(2, "The managed-app list is not written: the saved one could not be opened with the keyring's key");
    return false;
  }
  std::string why;
  auto dir = platform::confinedDirectory(platform::HostPaths::library(), kMobileAppsFolder, &why);
  if (!dir) {
    STORE_LOG(2, "%s", why.c_str());
    mobileAppsNotSaved(why);
    return false;
  }
  // The key before either lock: its keychain is locked while a batch runs.
  std::vector<uint8_t> key = storeKeyForWrite();
  fs::path file = *dir / kListFile;
  std::vector<uint8_t> plain;
  uint64_t encoding;
  std::optional<platform::FileLock> across;
  std::unordered_set<std::string> ids;
  {
    ListLock lock(*this, takeLock);
    if (takeLock && !lock) return false;
    // Another run on the same home writes the same file: from its read to
    // this write, one at a time, its changes merged in.
    across = platform::FileLock::exclusive(*dir / kListLockFile, &why);
    if (across)
      mergeSavedMobileApps(file);
    else
      STORE_LOG(2, "The managed-app list is written without its lock: %s", why.c_str());
    plain = archiveMobileAppList(mobileAppList_);
    encoding = ++mobileAppEncodings_;
    ids = appIDsOf(mobileAppList_);
  }
  std::lock_guard fileLock(mobileAppFileMu_);
  if (encoding < mobileAppWritten_) {
    // A later encoding of the list is on disk already.
    base::secureWipe(plain);
    return true;
  }
  std::vector<uint8_t> digest = digestOf(plain);
  if (!digest.empty() && digest == mobileAppsSavedDigest_ && !mobileAppFileDamaged_ &&
      platform::fileStampOf(file) == mobileAppsSavedStamp_) {
    // The file holds this already (a start's clean-up that changed nothing).
    base::secureWipe(plain);
    mobileAppWritten_ = encoding;
    return true;
  }
  if (mobileAppFileDamaged_) {
    std::string kept = storefile::keepAside(file);
    if (!kept.empty()) {
      STORE_LOG(2, "ERROR: the managed-app list was not written: %s", kept.c_str());
      base::secureWipe(plain);
      mobileAppsNotSaved(kept);
      return false;
    }
    STORE_LOG(2, "The unreadable managed-app list is kept as %s%s", file.c_str(), storefile::kDamagedSuffix);
    mobileAppFileDamaged_ = false;
  }
  std::string err = storefile::seal(file, plain, key);
  base::secureWipe(plain);
  base::secureWipe(key);
  if (!err.empty()) {
    STORE_LOG(2, "ERROR: the managed-app list was not written: %s", err.c_str());
    mobileAppsNotSaved(err);
    return false;
  }
  mobileAppWritten_ = encoding;
  mobileAppsSavedDigest_ = std::move(digest);
  mobileAppsSavedStamp_ = platform::fileStampOf(file);
  mobileAppsSavedIDs_ = std::move(ids);
  platform::sweepAtomicTemporaries(file);
  {
    std::lock_guard lk(saveFailureMu_);
    mobileAppsSaveFailure_.clear();
  }
  return true;
}

// Under the list lock and the file's lock across processes: the records
// another run added since this one last read or wrote the file are taken in,
// and those it deleted go; this run's own adds and deletes stay.
void StoreManager::mergeSavedMobileApps(const fs::path& file) {
  const platform::FileStamp now = platform::fileStampOf(file);
  if (now == mobileAppsSavedStamp_ || !now.present || now.size == 0) return;
  auto opened = storefile::openSealed<std::vector<AppPtr>>(
      file, storeKeyForRead(),
      [](const std::vector<uint8_t>& plain, base::Error* error) { return unarchiveMobileAppList(plain, error); });
  if (!opened.value) {
    STORE_LOG(2, "The managed-app list another run wrote does not open (%s); this run's list is written",
              opened.why.c_str());
    return;
  }
  const auto onDisk = appIDsOf(*opened.value);
  std::vector<AppPtr> merged;
  std::unordered_set<std::string> mine;
  for (auto& r : mobileAppList_) {
    std::string id = r->appID ? base::toLowerAscii(*r->appID) : std::string();
    if (r->appID && mobileAppsSavedIDs_.count(id) && !onDisk.count(id)) continue;  // deleted by another run
    if (r->appID) mine.insert(id);
    merged.push_back(r);
  }
  for (auto& r : *opened.value) {
    if (!r->appID) continue;
    std::string id = base::toLowerAscii(*r->appID);
    if (mine.count(id) || mobileAppsSavedIDs_.count(id)) continue;
    mine.insert(id);
    merged.push_back(r);
  }
  mobileAppList_ = std::move(merged);
  mobileAppsSavedIDs_ = onDisk;
  mobileAppsSavedStamp_ = now;
  mobileAppsSavedDigest_.clear();
}

// Told once with its cause, and written again from the main loop until a
// write lands.
void StoreManager::mobileAppsNotSaved(const std::string& why) {
  {
    std::lock_guard lk(saveFailureMu_);
    bool told = !mobileAppsSaveFailure_.empty();
    mobileAppsSaveFailure_ = why;
    if (!told)
      postStoreAlert(platform::localizedString("MobileAppListNotSavedTitle"),
                     base::fillFormat(platform::localizedString("MobileAppListNotSavedText"), {why}));
  }
  scheduleRetry(mobileAppsRetryTimer_, [this] {
    if (!mobileAppsSaveFailure().empty()) writeMobileApps(true);
  });
}

std::string StoreManager::mobileAppsSaveFailure() const {
  std::lock_guard lk(saveFailureMu_);
  return mobileAppsSaveFailure_;
}

// --- look-ups --------------------------------------------------------------------------------------

std::vector<AppPtr> StoreManager::mobileAppList() {
  std::vector<AppPtr> copies;
  ListLock lock(*this);
  if (!lock) return copies;
  for (auto& r : mobileAppList_) copies.push_back(r->copy());
  return copies;
}

AppPtr StoreManager::internalMobileAppForAppID(const AppID& id) {
  return findIgnoringCase(mobileAppList_, id, &MobileAppResource::appID);
}
AppPtr StoreManager::internalMobileAppForBundleID(const AppID& id) {
  return findIgnoringCase(mobileAppList_, id, &MobileAppResource::bundleID);
}
AppPtr StoreManager::internalMobileAppForAppUrl(const AppID& url) {
  return findIgnoringCase(mobileAppList_, url, &MobileAppResource::appUrl);
}
AppPtr StoreManager::internalMobileAppForUrlScheme(const AppID& scheme) {
  return findIgnoringCase(mobileAppList_, scheme, &MobileAppResource::urlScheme);
}
int32_t StoreManager::internalStateForMobileAppID(const AppID& id) {
  auto r = internalMobileAppForAppID(id);
  return r ? r->mobileAppState : MOBILE_APP_STATE_UNSUBSCRIBED;
}

#define UNDER_LIST_LOCK(failed, call) \
  ListLock lock(*this);               \
  if (!lock) return failed;           \
  return call

AppPtr StoreManager::mobileAppForAppID(const AppID& id) { UNDER_LIST_LOCK(nullptr, internalMobileAppForAppID(id)); }
AppPtr StoreManager::mobileAppForBundleID(const AppID& id) {
  UNDER_LIST_LOCK(nullptr, internalMobileAppForBundleID(id));
}
AppPtr StoreManager::mobileAppForAppUrl(const AppID& url) { UNDER_LIST_LOCK(nullptr, internalMobileAppForAppUrl(url)); }
AppPtr StoreManager::mobileAppForUrlScheme(const AppID& scheme) {
  UNDER_LIST_LOCK(nullptr, internalMobileAppForUrlScheme(scheme));
}
int32_t StoreManager::stateForMobileAppID(const AppID& id) {
  UNDER_LIST_LOCK(int32_t(MOBILE_APP_STATE_UNSUBSCRIBED), internalStateForMobileAppID(id));
}

AppPtr StoreManager::mobileAppCopyForAppID(const AppID& id) {
  ListLock lock(*this);
  if (!lock) return nullptr;
  auto r = internalMobileAppForAppID(id);
  return r ? r->copy() : nullptr;
}

StoreManager::StorePtr StoreManager::storeForMobileAppById(const AppID& id) {
  ListLock lock(*this);
  if (!lock) return nullptr;
  auto r = findExactly(mobileAppList_, id, &MobileAppResource::appID);
  return r && r->storeID ? storeForUUID(*r->storeID) : nullptr;
}

StoreManager::StorePtr StoreManager::storeForMobileAppByName(const AppID& name) {
  ListLock lock(*this);
  if (!lock) return nullptr;
  auto r = findExactly(mobileAppList_, name, &MobileAppResource::appName);
  return r && r->storeID ? storeForUUID(*r->storeID) : nullptr;
}

// --- the download directory ------------------------------------------------------------------------

void StoreManager::CleanUpUnZipDir(const MobileAppResource* r) {
  if (!r || !r->appWebSubDir) return;
  auto& webroot = storeLinks().HttpServer_webrootPath;
  if (!storeLinked(webroot, "HttpServer_webrootPath")) return;
  auto root = webroot(std::nullopt);
  if (!root) return;
  // The names come from the server: each must name one entry, inside D.
  auto plain = [&](const char* field, const std::string& name) {
    if (platform::isSinglePathComponent(name)) return true;
    STORE_LOG(2, "ERROR: %s of managed app %s is no plain file name; it is not removed", field,
              orNull(r->appID).c_str());
    return false;
  };
  if (!plain("appWebSubDir", *r->appWebSubDir)) return;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(*root / *r->appWebSubDir, ec))) return;
  std::string why;
  auto dir = platform::confinedDirectory(*root, *r->appWebSubDir, &why);
  if (!dir) {
    STORE_LOG(2, "ERROR: the download directory of managed app %s is refused: %s", orNull(r->appID).c_str(),
              why.c_str());
    return;
  }
  auto remove = [&](const char* field, const std::string& name) {
    if (!plain(field, name)) return;
    std::error_code ignored;
    fs::remove(*dir / name, ignored);
  };
  remove("manifest", "manifest.xml");
  if (r->appArchiveName) remove("appArchiveName", *r->appArchiveName);
  // Only the dots of the identifier change, so it must be a plain name itself.
  if (r->bundleID && plain("bundleID", *r->bundleID)) {
    std::string n = *r->bundleID;
    for (auto& c : n)
      if (c == '.') c = '_';
    remove("bundleID", n + ".plist");
  }
  if (r->appIconFileName) remove("appIconFileName", *r->appIconFileName);
  if (r->appUrl)
    if (auto name = appUrlFileName(*r->appUrl)) remove("appUrl", *name);
  fs::remove(*dir, ec);  // only when it is empty
}

// --- changes ---------------------------------------------------------------------------------------

void StoreManager::addMobileAppResource(const AppPtr& record, bool writeNow) {
  if (!record) return;
  ListLock lock(*this);
  if (!lock) return;
  mobileAppList_.push_back(record);
  if (writeNow) writeMobileApps(false);
}

void StoreManager::updateMobileAppResource(const AppPtr& record, bool writeNow) {
  if (!record) return;
  ListLock lock(*this);
  if (!lock) return;
  auto stored = internalMobileAppForAppID(record->appID);
  if (!stored) {
    mobileAppList_.push_back(record);
  } else if (stored != record) {
    // The update wins; the list keeps its own record.
    record->copyToMobileAppResource(stored.get());
  }
  if (writeNow) writeMobileApps(false);
}

bool StoreManager::removeMobileAppResource(const MobileAppResource* record, bool writeNow) {
  if (!record) return false;
  ListLock lock(*this);
  if (!lock) return false;
  auto stored = internalMobileAppForAppID(record->appID);
  if (!stored) return false;
  std::erase(mobileAppList_, stored);
  if (writeNow) writeMobileApps(false);
  return true;
}

void StoreManager::cleanupMobileAppList(const std::optional<std::vector<std::string>>& ids, const Store& store,
                                        bool writeNow) {
  if (!ids || ids->empty()) return;
  ListLock lock(*this);
  if (!lock) return;
  std::erase_if(mobileAppList_, [&](const AppPtr& r) {
    if (!r->storeID || *r->storeID != store.storeUUID) return false;
    for (auto& id : *ids)
      if (r->appID && *r->appID == id) return false;
    STORE_LOG(6, "Managed app %s is no longer offered by its store", orNull(r->appID).c_str());
    return true;
  });
  if (writeNow) writeMobileApps(false);
}

// --- states ----------------------------------------------------------------------------------------

int32_t StoreManager::setMobileForAppID(const AppID& id, int32_t state) {
  ListLock lock(*this);
  if (!lock) return MOBILE_APP_STATE_UNSUBSCRIBED;
  auto r = internalMobileAppForAppID(id);
  if (!r) return MOBILE_APP_STATE_UNSUBSCRIBED;
  if (r->mobileAppState != state) {
    r->mobileAppState = state;
    writeMobileApps(false);
  }
  return r->mobileAppState;
}

int32_t StoreManager::updateMobileForAppID(const AppID& id, int32_t state, uint32_t error, bool cleanUp) {
  return internalUpdateMobileForAppID(id, state, true, error, cleanUp, true);
}

int32_t StoreManager::internalUpdateMobileForAppID(const AppID& id, int32_t state, bool notify, uint32_t error,
                                                   bool cleanUp, bool useLock) {
  ListLock lock(*this, useLock);
  if (useLock && !lock) return MOBILE_APP_STATE_UNSUBSCRIBED;
  auto r = internalMobileAppForAppID(id);
  if (!r) return MOBILE_APP_STATE_UNSUBSCRIBED;
  AppPtr changed;
  if (state != MOBILE_APP_STATE_SUBSCRIBED || r->mobileAppState == MOBILE_APP_STATE_UNSUBSCRIBED) {
    r->mobileAppState = state;
    r->lastError = int32_t(error);
    if (state == MOBILE_APP_STATE_INSTALLING || state == MOBILE_APP_STATE_UPDATE_INSTALLING) {
      r->installState = 0;
      r->installStateStamp = uint64_t(mobileAppNowSeconds());
    } else if (state == MOBILE_APP_STATE_INSTALLED || state == MOBILE_APP_STATE_AVAILABLE) {
      r->copyEnumerationFieldsToInstalledFields();
    }
    changed = r->copy();
    writeMobileApps(false);
  } else if (int32_t(error) != r->lastError) {
    // Only a subscription leaves a state: 0 on any other keeps it.
    r->lastError = int32_t(error);
    writeMobileApps(false);
  }
  if (cleanUp) CleanUpUnZipDir(r.get());
  int32_t now = r->mobileAppState;
  lock.release();
  if (changed && notify) notifyAppUpdate(changed);
  return now;
}

void StoreManager::notifyAppUpdate(const AppPtr& copy) {
  auto deliver = [copy] { copy->updateViewControllerWithNotification(MobileAppResource::kViewControllerUpdate); };
  auto& main = platform::MainLoop::main();
  if (mobileAppListCond_.heldByCurrentThread() && !main.isLoopThread()) {
    main.post(deliver);
  } else {
    main.sync(deliver);
  }
}

void StoreManager::mobileAppStartupCleanup() {
  for (auto& r : mobileAppList_) {
    switch (r->mobileAppState) {
      case MOBILE_APP_STATE_DOWNLOAD_QUEUED:
      case MOBILE_APP_STATE_DOWNLOADING:
        CleanUpUnZipDir(r.get());
        r->mobileAppState = MOBILE_APP_STATE_DOWNLOAD_PAUSED;
        break;
      case MOBILE_APP_STATE_DOWNLOADED:
      case MOBILE_APP_STATE_INSTALLING:
        r->mobileAppState = MOBILE_APP_STATE_INSTALL_PAUSED;
        break;
      case MOBILE_APP_STATE_UPDATE_DOWNLOAD_QUEUED:
      case MOBILE_APP_STATE_UPDATE_DOWNLOADING:
        CleanUpUnZipDir(r.get());
        r->mobileAppState = MOBILE_APP_STATE_UPDATE_DOWNLOAD_PAUSED;
        break;
      case MOBILE_APP_STATE_UPDATE_DOWNLOADED:
      case MOBILE_APP_STATE_UPDATE_INSTALLING:
        r->mobileAppState = MOBILE_APP_STATE_UPDATE_INSTALL_PAUSED;
        break;
      default:
        break;
    }
    STORE_LOG(6, "Mobile App : %s", r->description().c_str());
  }
  writeMobileApps(false);
}
