#pragma once
// The record of one managed mobile app a store offers: what the store
// enumerated for it and, beside that, the same fields as they were when the
// app was last installed. Archived under the class name "MobileAppResource",
// every field under its own name. The managed-app list of the store manager
// owns the records (mobile_app_list.cpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/keyed_archive.h"

// MobileAppState.
enum MobileAppState : int32_t {
  MOBILE_APP_STATE_UNSUBSCRIBED = -1,
  MOBILE_APP_STATE_SUBSCRIBED = 0,
  MOBILE_APP_STATE_DOWNLOAD_PAUSED = 1,
  MOBILE_APP_STATE_DOWNLOAD_QUEUED = 2,
  MOBILE_APP_STATE_DOWNLOADING = 3,
  MOBILE_APP_STATE_DOWNLOADED = 4,
  MOBILE_APP_STATE_INSTALL_PAUSED = 5,
  MOBILE_APP_STATE_INSTALL_SETUP = 6,
  MOBILE_APP_STATE_INSTALLING = 7,
  MOBILE_APP_STATE_INSTALLED = 8,
  MOBILE_APP_STATE_UPDATE_REQUESTED = 9,
  MOBILE_APP_STATE_UPDATE_DOWNLOAD_PAUSED = 10,
  MOBILE_APP_STATE_UPDATE_DOWNLOAD_QUEUED = 11,
  MOBILE_APP_STATE_UPDATE_DOWNLOADING = 12,
  MOBILE_APP_STATE_UPDATE_DOWNLOADED = 13,
  MOBILE_APP_STATE_UPDATE_INSTALL_PAUSED = 14,
  MOBILE_APP_STATE_UPDATE_INSTALL_SETUP = 15,
  MOBILE_APP_STATE_UPDATE_INSTALLING = 16,
  MOBILE_APP_STATE_UPDATE_INSTALLED = 17,
  MOBILE_APP_STATE_AVAILABLE = 18,
};

// installState bits.
inline constexpr int32_t kInstallStateManifestRequested = 1;
inline constexpr int32_t kInstallStateArchiveRequested = 16;

class MobileAppResource : public platform::Archivable, public std::enable_shared_from_this<MobileAppResource> {
 public:
  using Text = std::optional<std::string>;
  using Bytes = std::optional<std::vector<uint8_t>>;
  using Date = std::optional<platform::ArchiveDate>;

  static constexpr const char* kArchiveClassName = "MobileAppResource";
  static constexpr const char* kUnknownState = "unknown mobile app state";
  // The notification the list posts for a changed record; its object (the
  // sender and the user-info "object") is a copy of the record.
  static constexpr const char* kViewControllerUpdate = "JXAppViewControllerUpdate";
  static constexpr const char* kObjectKey = "object";

  // --- enumerated fields (what the store offers)
  Text packageID, appID, appName, resourceID, version, timestamp, policies;
  Date policiesTimestamp;
  Text bundleID, bundleChecksum, urlScheme, appIconFileName, storeID, appUrl;
  int64_t currentFileLength = 0, totalFileLength = 0;
  Text appArchiveName, appWebPort, appWebSubDir;
  int32_t mobileAppState = MOBILE_APP_STATE_SUBSCRIBED;
  int32_t lastError = 0;
  int32_t installState = 0;
  uint64_t installStateStamp = 0;  // seconds since 1970
  Bytes pngIconData;
  bool initialKeyExCompleted = false;
  Text publicKey, appStoreUrl, toolsVersion;
  bool isSecretStored = false;
  Text staTicket;
  bool isKeyCreated = false;

  // --- installed fields (as they were at the last installation)
  Text installedPackageID, installedAppID, installedAppName, installedVersion, installedTimestamp,
      installedPolicies, installedBundleID, installedBundleChecksum, installedUrlScheme, installedAppIconFileName,
      installedStoreID, installedAppUrl;
  int64_t installedCurrentFileLength = 0, installedTotalFileLength = 0;
  Text installedAppArchiveName, installedAppWebPort, installedAppWebSubDir;
  int32_t installedMobileAppState = MOBILE_APP_STATE_SUBSCRIBED;
  int32_t installedLastError = 0;
  Bytes installedPngIconData;
  bool installedInitialKeyExCompleted = false;
  Text installedPublicKey, installedAppStoreUrl, installedToolsVersion;

  // Not archived.
  bool appUpdateAvailable = false;

  // --- archive
  std::string archiveClassName() const override { return kArchiveClassName; }
  void encode(platform::KeyedArchiver& archiver) const override;
  static std::shared_ptr<MobileAppResource> initWithCoder(platform::KeyedUnarchiver& coder);
  static void registerArchiveClass();

  // --- copies
  // Sets every field of target from this record, except isSecretStored,
  // isKeyCreated, appUpdateAvailable and installedInitialKeyExCompleted.
  void copyToMobileAppResource(MobileAppResource* target) const;
  // A new record with copyToMobileAppResource applied.
  std::shared_ptr<MobileAppResource> copy() const;
  void copyEnumerationFieldsToInstalledFields();

  static std::string stateToString(int32_t state);

  // Whether urlScheme"://" can be opened (platform::UrlOpener).
  bool isInstalled() const;
  bool supportsIPC() const;
  // Starts the app through the single sign-on service (StoreLinks hooks); the
  // first launch of an app without IPC carries its store's key.
  void launch();
  // The image of pngIconData, none when absent or not a PNG.
  std::optional<platform::Image> icon() const;
  // Posts the notification on the default centre with this record (which a
  // shared_ptr must own) as its object; a failure is logged, not raised.
  void updateViewControllerWithNotification(const std::string& name);
  // One line a field, for logs; policies decoded, no ticket.
  std::string description() const;

  // Calls f(key, field, copied) for each archived field, in archive order.
  template <typename Self, typename F>
  static void forEachField(Self& self, F&& f);
};

template <typename Self, typename F>
void MobileAppResource::forEachField(Self& r, F&& f) {
  f("packageID", r.packageID, true);
  f("appID", r.appID, true);
  f("appName", r.appName, true);
  f("resourceID", r.resourceID, true);
  f("version", r.version, true);
  f("timestamp", r.timestamp, true);
  f("policies", r.policies, true);
  f("policiesTimestamp", r.policiesTimestamp, true);
  f("bundleID", r.bundleID, true);
  f("bundleChecksum", r.bundleChecksum, true);
  f("urlScheme", r.urlScheme, true);
  f("appIconFileName", r.appIconFileName, true);
  f("storeID", r.storeID, true);
  f("appUrl", r.appUrl, true);
  f("currentFileLength", r.currentFileLength, true);
  f("totalFileLength", r.totalFileLength, true);
  f("appArchiveName", r.appArchiveName, true);
  f("appWebPort", r.appWebPort, true);
  f("appWebSubDir", r.appWebSubDir, true);
  f("mobileAppState", r.mobileAppState, true);
  f("lastError", r.lastError, true);
  f("installState", r.installState, true);
  f("installStateStamp", r.installStateStamp, true);
  f("pngIconData", r.pngIconData, true);
  f("initialKeyExCompleted", r.initialKeyExCompleted, true);
  f("publicKey", r.publicKey, true);
  f("appStoreUrl", r.appStoreUrl, true);
  f("toolsVersion", r.toolsVersion, true);
  f("isSecretStored", r.isSecretStored, false);
  f("staTicket", r.staTicket, true);
  f("isKeyCreated", r.isKeyCreated, false);
  f("installedPackageID", r.installedPackageID, true);
  f("installedAppID", r.installedAppID, true);
  f("installedAppName", r.installedAppName, true);
  f("installedVersion", r.installedVersion, true);
  f("installedTimestamp", r.installedTimestamp, true);
  f("installedPolicies", r.installedPolicies, true);
  f("installedBundleID", r.installedBundleID, true);
  f("installedBundleChecksum", r.installedBundleChecksum, true);
  f("installedUrlScheme", r.installedUrlScheme, true);
  f("installedAppIconFileName", r.installedAppIconFileName, true);
  f("installedStoreID", r.installedStoreID, true);
  f("installedAppUrl", r.installedAppUrl, true);
  f("installedCurrentFileLength", r.installedCurrentFileLength, true);
  f("installedTotalFileLength", r.installedTotalFileLength, true);
  f("installedAppArchiveName", r.installedAppArchiveName, true);
  f("installedAppWebPort", r.installedAppWebPort, true);
  f("installedAppWebSubDir", r.installedAppWebSubDir, true);
  f("installedMobileAppState", r.installedMobileAppState, true);
  f("installedLastError", r.installedLastError, true);
  f("installedPngIconData", r.installedPngIconData, true);
  f("installedInitialKeyExCompleted", r.installedInitialKeyExCompleted, false);
  f("installedPublicKey", r.installedPublicKey, true);
  f("installedAppStoreUrl", r.installedAppStoreUrl, true);
  f("installedToolsVersion", r.installedToolsVersion, true);
}

// Seconds since 1970 on the process clock (installStateStamp, the watch).
int64_t mobileAppNowSeconds();

// The managed-app list's archive: the ordered array of records as root.
std::vector<uint8_t> archiveMobileAppList(const std::vector<std::shared_ptr<MobileAppResource>>& apps);
// An error for bytes that are no archive or whose root is not a list of
// records.
std::optional<std::vector<std::shared_ptr<MobileAppResource>>> unarchiveMobileAppList(
    const std::vector<uint8_t>& bytes, base::Error* error = nullptr);
