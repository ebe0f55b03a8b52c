#pragma once
// Records read from logon replies: the logon result and one account
// (subdomain) of a user.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qz {

class QZAuthidInfo {
 public:
  using Text = std::optional<std::string>;
  using Flag = std::optional<bool>;
  virtual ~QZAuthidInfo() = default;

  Text homeFolder, authID, encAuth, userID, accountID, dateFormat, timeFormat, longTimeFormat, deviceID;
  Flag isAccountAdmin, isAccountEmployee, canResetPassword, requiresCompanyInfo, requiresDownloadLogin,
      canViewMySettings, canCreateRootFolders, shouldEnableClientSend, canUseFileBox;
  Text virtualRoot;
  Flag canOpenExternal, canCachedCredentials, canCacheFiles, isLocked;
  std::optional<long> poisionPillInterval;
  Text userLastName, userFirstName, userShortName;
  Flag canSelectZone;

  static std::shared_ptr<QZAuthidInfo> parseAuthidInfoFromJSONDictionary(const nlohmann::json& dict);
  // Secrets (authid, encauth) are left out.
  nlohmann::json dictionaryRepresentation() const;
};

class QZSAMLAuthidInfo : public QZAuthidInfo {};

class QZSubdomainInfo {
 public:
  using Text = std::optional<std::string>;
  Text companyName, subdomain, accountID, logoClickURL, logoImageURL;
  std::optional<bool> shouldEnableClientSend, shouldShowTermsAndConditions;
  std::optional<int> termsAndConditionsMode;
  Text topLevelDomain, product, defaultWinName, systemName, homescreenName, termsAndConditionsCheckboxText,
      termsAndConditionsText, appControlPlane, apiControlPlane;

  static std::shared_ptr<QZSubdomainInfo> parseSubdomainFromJSONDictionary(const nlohmann::json& dict);
  static std::vector<std::shared_ptr<QZSubdomainInfo>> parseSubdomainsFromJSONArray(const nlohmann::json& array);
};

class QZBrandingInfo {
 public:
  using Text = std::optional<std::string>;
  Text accountID, topLevelDomain, product, defaultWinName, systemName, homescreenName, termsAndConditionsText,
      termsAndConditionsCheckboxText, companyName, logoClickURL;
  std::optional<bool> shouldShowTermsAndConditions, shouldEnableClientSend;
  std::optional<int> termsAndConditionsMode;

  static std::shared_ptr<QZBrandingInfo> parseBrandingInfoFromJSONDictionary(const nlohmann::json& dict);
  static std::vector<std::shared_ptr<QZBrandingInfo>> parseBrandingInfoFromJSONArray(const nlohmann::json& array);
};

}  // namespace qz
