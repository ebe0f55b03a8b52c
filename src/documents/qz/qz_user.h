#pragma once
// The SDK's record of a service user: what every request needs (authid,
// subdomain, control planes, credentials) and the rights the logon reported.
// Also the entries of a folder's access list.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qz {

inline constexpr const char* kLoginTypeUserNamePassword = "usernamepassword";
inline constexpr const char* kLoginTypeSamlAdfsBasic = "saml_adfs_basic";
inline constexpr const char* kLoginTypeSamlAdfsBasicPost = "saml_adfs_basic_post";
inline constexpr const char* kProxyAuthInfo = "proxyAuthInfo";

class QZAuthidInfo;

class QZUser {
 public:
  using Text = std::optional<std::string>;
  using Flag = std::optional<bool>;

  QZUser();
  static std::shared_ptr<QZUser> user() { return std::make_shared<QZUser>(); }

  Text authid, password, subdomain;
  Flag isAccountEmployee;
  std::optional<long> lastTimestamp;
  Text username;
  Flag enableClientSend;
  Text userID;
  Flag requireCompanyInfo;
  Text type, lastName, firstName, groupName;
  Flag isOwner, canDelete, canDownload, canUpload, isAdmin, canView;
  Text itemID;
  Flag shouldNotifyOnDownload, shouldNotifyOnUpload;
  Text userCompany;
  Flag userWipedFromThisDevice;
  Text virtualRoot, accountID;
  Flag canUseFileBox, canCreateRootLevelFolders;
  std::optional<long> poisionPillInterval;
  Flag isLocked, adminCanCacheFiles, adminCanCacheCredentials, canOpenExternal;
  Text deviceID, loginType, homeFolder, shortName, samlAuthToken;
  // Per-user request state; "proxyAuthInfo" maps a proxy URL to its logon result.
  std::optional<std::map<std::string, std::map<std::string, std::shared_ptr<QZAuthidInfo>>>> session;
  Flag requiresDownloadLogin, canSelectZone;
  Text apiControlPlane, appControlPlane;

  static std::shared_ptr<QZUser> parseQZUserUsingJSONDictionary(const nlohmann::json& dict, bool forPermissionsList);
  static std::optional<std::vector<std::shared_ptr<QZUser>>> parseQZUsersUsingJSONArray(const nlohmann::json& array,
                                                                                      bool forPermissionsList);
  static void sortUserListBasedOnPermissions(std::optional<std::vector<std::shared_ptr<QZUser>>>& list);

  bool updateUserWithQZAuthidInfo(const QZAuthidInfo* info);
  bool updateUserWithQZAuthidInfo(const QZAuthidInfo* info, bool userInitiated);
  bool isValidLogin() const;
  bool isEqual(const QZUser* other) const;
  std::shared_ptr<QZUser> copy() const;

  static std::shared_ptr<QZUser> initWithDictionaryRepresentation(const nlohmann::json& dict);
  // Debug dictionary: never the password, the authid or the SAML token.
  nlohmann::json dictionaryRepresentation() const;
  std::string description() const { return dictionaryRepresentation().dump(); }
};

}  // namespace qz
