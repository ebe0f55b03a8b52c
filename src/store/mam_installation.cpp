// Installation tracking of managed apps: the download gate, the download
// progress by address, the loopback server's file requests and the
// installation watch.
#include "base/ascii.h"
#include "base/http_server_notification.h"
#include "platform/notification_center.h"
#include "store/archive_values.h"
#include "store/mam_installation_timer.h"
#include "store/mobile_app_resource.h"
#include "store/mobile_app_url.h"
#include "store/store_log.h"
#include "store/store_manager.h"

namespace fs = std::filesystem;
using storearchive::orNull;
using AppPtr = StoreManager::AppPtr;

namespace {

bool contains(const std::optional<std::string>& text, const char* what) {
  return text && text->find(what) != std::string::npos;
}

}  // namespace

// --- download progress -------------------------------------------------------------------------------

AppPtr StoreManager::updateMobileAppForAppUrl(const AppID& url, uint32_t length, int64_t total) {
  ListLock lock(*this);
  if (!lock) return nullptr;
  return internalUpdateMobileAppForAppUrl(url, length, total);
}

AppPtr StoreManager::internalUpdateMobileAppForAppUrl(const AppID& address, uint32_t length, int64_t total) {
  if (!address) return nullptr;
  for (auto& r : mobileAppList_) {
    if (!r->appUrl) continue;
    const std::string& stored = *r->appUrl;
    bool match;
    if (stored.size() == address->size()) {
      match = base::equalsIgnoringCase(stored, *address);
    } else {
      // The loopback address carries the download address as its path:
      // scheme "/" host and path.
      auto url = parseUrlResource(stored);
      if (!url || url->scheme.empty() || url->resource.size() <= 2) return nullptr;
      std::string p = url->resource;
      p.erase(0, p.find_first_not_of('/'));
      match = address->find(url->scheme + "/" + p) != std::string::npos;
    }
    if (!match) continue;
    r->currentFileLength = length;
    if (total != 0 && total != r->totalFileLength) r->totalFileLength = total;
    return r;
  }
  return nullptr;
}

// --- the download gate -------------------------------------------------------------------------------

bool StoreManager::mobileAppDownloadLockForAppUpdate(const AppID& id, bool update) {
  auto& gate = mobileAppDownloadCond_;
  const int32_t paused = update ? MOBILE_APP_STATE_UPDATE_DOWNLOAD_PAUSED : MOBILE_APP_STATE_DOWNLOAD_PAUSED;
  std::unique_lock lk(gate.mutex());
  while (gate.count() == 0) {
    STORE_LOG(6, "%s  %s  DOWNLOAD FROM HVC QUEUED ", __func__, orNull(id).c_str());
    gate.wait(lk);
    // The state is read without the gate's mutex: a releaser may hold the
    // list lock.
    lk.unlock();
    int32_t state = stateForMobileAppID(id);
    lk.lock();
    if (state == paused) {
      lk.unlock();
      STORE_LOG(6, "%s  %s  QUEUED DOWNLOAD FROM HVC Cancelled ", __func__, orNull(id).c_str());
      return false;
    }
  }
  gate.decrement();
  return true;
}

void StoreManager::mobileAppDownloadUnLock() { mobileAppDownloadCond_.release(); }

size_t StoreManager::mobileAppDownloadWaitersForTesting() const { return mobileAppDownloadCond_.waiters(); }

uint32_t StoreManager::getMobileAppDownloadCondCount() {
  std::lock_guard lk(mobileAppDownloadCond_.mutex());
  return mobileAppDownloadCond_.count();
}

// --- the loopback server's file requests ---------------------------------------------------------

AppPtr StoreManager::mobileAppResourceForAppArchivePath(const std::optional<std::string>& path) {
  if (!path) return nullptr;
  auto& webroot = storeLinks().HttpServer_webrootPath;
  if (!storeLinked(webroot, "HttpServer_webrootPath")) return nullptr;
  auto root = webroot(std::nullopt);
  if (!root) return nullptr;
  ListLock lock(*this);
  if (!lock) return nullptr;
  for (auto& r : mobileAppList_) {
    if (!r->appWebSubDir || !r->appArchiveName) continue;
    if (base::equalsIgnoringCase((*root / *r->appWebSubDir / *r->appArchiveName).string(), *path)) return r;
  }
  return nullptr;
}

void StoreManager::beginNotifyWithObject(const ZoxSdkHttpServerNotification* n) {
  if (!n || !n->appId) return;
  if (!n->requestMethod) {
    STORE_LOG(6, "%s argRequestMethod NULL ", __func__);
    return;
  }
  if (*n->requestMethod != "GET") {
    STORE_LOG(6, "%s argRequestMethod %s not GET ", __func__, n->requestMethod->c_str());
    return;
  }
  // The record changes under the lock: other threads read and write it.
  ListLock lock(*this);
  if (!lock) return;
  auto r = internalMobileAppForAppID(n->appId);
  if (!r) {
    lock.release();
    STORE_LOG(6, "%s mobileAppResource entry NULL for %s ", __func__, n->appId->c_str());
    return;
  }
  if (!n->fileUrl || contains(n->fileUrl, ".plist")) {
    r->installState = kInstallStateManifestRequested;
    r->installStateStamp = uint64_t(mobileAppNowSeconds());
  } else if (contains(n->fileUrl, ".ipa")) {
    r->installState |= kInstallStateArchiveRequested;
  } else {
    return;
  }
  auto changed = r->copy();
  lock.release();
  notifyAppUpdate(changed);
}

void StoreManager::endNotifyWithObject(const ZoxSdkHttpServerNotification* n) {
  if (!n || !n->requestMethod || !n->fileUrl) {
    STORE_LOG(6, "%s the notification lacks its method or file", __func__);
    return;
  }
  if (*n->requestMethod != "GET") return;
  auto r = mobileAppResourceForAppArchivePath(n->fileUrl);
  if (!r) {
    STORE_LOG(6, "%s mobileAppResource entry NULL for %s ", __func__, n->fileUrl->c_str());
    return;
  }
  if (!n->server) {
    STORE_LOG(6, "%s server NULL ", __func__);
    return;
  }
  n->server->connectionBasedShutdown();
  ListLock lock(*this);
  if (!lock) return;
  auto snapshot = r->copy();
  lock.release();
  CleanUpUnZipDir(snapshot.get());
}

void StoreManager::remoteMamInstallationTimer(const platform::Notification& n) {
  STORE_LOG(6, "%s %p", __func__, n.sender);
}

// --- the installation watch ----------------------------------------------------------------------------

MamInstallationTimer::~MamInstallationTimer() { dismissMamInstallationTimer(); }

void MamInstallationTimer::dismissMamInstallationTimer() {
  if (timer_ && loop_) loop_->cancelTimer(*timer_);
  timer_.reset();
}

void MamInstallationTimer::postRemoval() {
  platform::UserInfo info;
  info["object"] = this;
  platform::NotificationCenter::defaultCenter().post(kRemoveNotification, this, std::move(info));
}

void MamInstallationTimer::initTimerState(int32_t phase, const std::string& forAppId) {
  dismissMamInstallationTimer();
  state = phase;
  appId = forAppId;
  if (phase == 3) {
    duration = 1800;
    interval = 10;
  } else if (phase == 1 || phase == 2) {
    duration = 20;
    interval = 1;
  }
  info_.clear();
  info_[kAppIdKey] = forAppId;
  info_[kStateKey] = int64_t(phase);
  info_[kStartTimeKey] = mobileAppNowSeconds();
  info_[kTimeoutKey] = int64_t(duration);
  if (interval <= 0) {
    // A timer without a period would spin.
    STORE_LOG(2, "ERROR: the installation watch of %s has no interval", forAppId.c_str());
    postRemoval();
    return;
  }
  loop_ = &platform::MainLoop::current();
  uint64_t periodMs = uint64_t(interval) * 1000;
  timer_ = loop_->addTimer(periodMs, [this] { onTimer(); }, periodMs);
}

void MamInstallationTimer::onTimer() {
  auto number = [this](const char* key) {
    auto* v = info_[key].get<int64_t>();
    return v ? *v : 0;
  };
  auto* text = info_[kAppIdKey].get<std::string>();
  std::optional<std::string> id = text ? std::optional<std::string>(*text) : std::nullopt;
  int64_t startPhase = number(kStateKey), start = number(kStartTimeKey), timeout = number(kTimeoutKey);
  auto& manager = StoreManager::sharedStoreManager();

  if (mobileAppNowSeconds() >= start + timeout) {
    dismissMamInstallationTimer();
    int32_t appState = manager.stateForMobileAppID(id);
    if (appState == MOBILE_APP_STATE_INSTALLING)
      manager.updateMobileForAppID(id, MOBILE_APP_STATE_INSTALL_PAUSED, 0, true);
    else if (appState == MOBILE_APP_STATE_UPDATE_INSTALLING)
      manager.updateMobileForAppID(id, MOBILE_APP_STATE_UPDATE_INSTALL_PAUSED, 0, true);
    postRemoval();  // the owner may drop this watch now
    return;
  }
  if (startPhase == 2 || startPhase == 1) {
    if (state == startPhase + 1 && id) initTimerState(state, *id);
    return;
  }
  if (state == 4) {
    dismissMamInstallationTimer();
    postRemoval();
    return;
  }
  auto app = manager.mobileAppCopyForAppID(id);
  if (!app || !app->urlScheme) {
    dismissMamInstallationTimer();
    postRemoval();
    return;
  }
  bool opens = app->isInstalled();
  if (app->mobileAppState == MOBILE_APP_STATE_INSTALLING) {
    manager.updateMobileForAppID(id, opens ? MOBILE_APP_STATE_INSTALLED : MOBILE_APP_STATE_INSTALL_PAUSED, 0, opens);
  } else if (app->mobileAppState == MOBILE_APP_STATE_UPDATE_INSTALLING) {
    manager.updateMobileForAppID(id, opens ? MOBILE_APP_STATE_UPDATE_INSTALLED : MOBILE_APP_STATE_UPDATE_INSTALL_PAUSED,
                                 0, opens);
  }
}
