#pragma once
// One published resource of a store (an application, a desktop, a content
// item) or, in a session list, one running or disconnected session. Both
// store protocols fill it; the store archives it inside its app tree as
// "MorvathAppResource".
//
// The icon fields are written by icon downloads on queue threads while the
// catalogue reads them, so they sit behind a lock and their accessors.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/image.h"
#include "platform/keyed_archive.h"

class MorvathAppResource : public platform::Archivable {
 public:
  using Text = std::optional<std::string>;
  using Bytes = std::optional<std::vector<uint8_t>>;

  static constexpr const char* kArchiveClassName = "MorvathAppResource";
  // subscriptionState of a resource the user has not subscribed to.
  static constexpr int32_t kNotSubscribed = 3;
  static constexpr int32_t kSubscribed = 2;

  MorvathAppResource() = default;
  // The copy: a new record with the initial values and every field but
  // folder and the legacy mandatory flag.
  MorvathAppResource(const MorvathAppResource& other);
  MorvathAppResource& operator=(const MorvathAppResource&) = delete;
  std::shared_ptr<MorvathAppResource> copy() const { return std::make_shared<MorvathAppResource>(*this); }

  Text inName, fName, folder, description;
  uint32_t winWidth = 0, winHeight = 0, winColor = 0, winScale = 0;
  Text winType, videoType, encryption, appOnDesktop, appInStartmenu, publisherName;
  bool sslEnabled = false, remoteAccessEnabled = false;
  Text seqNo, serverType, clientType, resourceType;
  bool appIsDesktop = false;
  Text contentURL, launchRXPURL;
  int32_t subscriptionState = kNotSubscribed;
  bool recent = false;
  Text subscriptionURL, linkURL, ssoURL;
  bool isVpn = false, isAppStoreApp = false;
  Text appStoreURL;
  bool appIsEnabled = true, appIsMandatory = false;
  // Archived as "appIsManditory" and read back; nothing else uses it.
  bool legacyMandatory = false;
  bool isMobileApp = false;
  Text mobileAppID, mobileAppType, mobileAppDownloadUrl;
  int64_t mobileAppPackageSize = 0;
  Text mobileAppPolicies, mobileAppExcludeDeviceTypes, mobileAppMaxPlatform, mobileAppMinPlatform,
      mobileAppPackageID, mobilePublicKey, mobileAppStoreDownloadUrl, mobileToolVersion;
  Text SessionId, HostId;

  // Icon file built from the agent service's icon text ("rawicon").
  Bytes rawIconData() const;
  void setRawIconData(Bytes data);
  Bytes pngIconData() const;
  void setPngIconData(Bytes data);
  Text imageHash() const;
  void setImageHash(Text hash);

  // The icon: from pngIconData when there is one; otherwise decoded from
  // rawIconData, whose PNG encoding is then kept as pngIconData. None
  // without icon data or when the data does not decode.
  std::optional<platform::Image> icon();

  std::string archiveClassName() const override { return kArchiveClassName; }
  void encode(platform::KeyedArchiver& archiver) const override;
  static std::shared_ptr<MorvathAppResource> initWithCoder(platform::KeyedUnarchiver& coder);

 private:
  mutable std::mutex iconMu_;
  Bytes rawIconData_, pngIconData_;
  Text imageHash_;
};
