#include "documents/qz/qz_logon_records.h"

#include <cstdlib>

#include "documents/qz/qz_connection.h"
#include "documents/qz/qz_json.h"

namespace qz {

std::shared_ptr<QZAuthidInfo> QZAuthidInfo::parseAuthidInfoFromJSONDictionary(const nlohmann::json& d) {
  auto info = std::make_shared<QZAuthidInfo>();
  if (!d.is_object()) return info;
  info->homeFolder = stringForKey(d, "homefolder");
  info->authID = stringForKey(d, "authid");
  info->encAuth = stringForKey(d, "encauth");
  info->userID = stringForKey(d, "id");
  info->accountID = stringForKey(d, "accountid");
  info->dateFormat = stringForKey(d, "dateformat");
  info->timeFormat = stringForKey(d, "timeformat");
  info->longTimeFormat = stringForKey(d, "longtimeformat");
  info->deviceID = stringForKey(d, "deviceid");
  auto flag = [&](const char* key, bool dflt) { return flagForKey(d, key).value_or(dflt); };
  info->isAccountAdmin = flag("accountadmin", false);
  info->isAccountEmployee = flag("accountemployee", false);
  info->canResetPassword = flag("canresetpassword", false);
  info->requiresCompanyInfo = flag("requirecompanyinfo", false);
  info->requiresDownloadLogin = flag("requiresownloadlogin", false);
  info->canViewMySettings = flag("canviewmysettings", false);
  info->canCreateRootFolders = flag("cancreaterootfolders", false);
  info->shouldEnableClientSend = flag("enableclientsend", false);
  info->canUseFileBox = flag("canusefilebox", false);
  info->virtualRoot = stringForKey(d, "virtualroot");
  info->canOpenExternal = flag("canopenexternal", true);
  info->canCachedCredentials = flag("cancachecredentials", true);
  info->canCacheFiles = flag("cancachefiles", true);
  info->isLocked = flag("islocked", false);
  long pill = 0;
  if (auto s = stringForKey(d, "poisionpillinterval")) {
    pill = std::strtol(s->c_str(), nullptr, 0);
  } else if (auto n = longForKey(d, "poisionpillinterval")) {
    pill = *n;
  }
  info->poisionPillInterval = pill;
  info->userLastName = stringForKey(d, "lastname");
  info->userFirstName = stringForKey(d, "firstname");
  info->userShortName = stringForKey(d, "shortname");
  info->canSelectZone = flag("canselectzone", false);
  return info;
}

nlohmann::json QZAuthidInfo::dictionaryRepresentation() const {
  nlohmann::json j = nlohmann::json::object();
  auto put = [&](const char* k, const auto& v) {
    if (v) j[k] = *v;
  };
  put("homeFolder", homeFolder);
  put("userID", userID);
  put("accountID", accountID);
  put("deviceID", deviceID);
  put("isAccountAdmin", isAccountAdmin);
  put("canCreateRootFolders", canCreateRootFolders);
  put("virtualRoot", virtualRoot);
  put("canOpenExternal", canOpenExternal);
  put("canCacheCredentials", canCachedCredentials);
  put("canCacheFiles", canCacheFiles);
  put("isLocked", isLocked);
  put("poisionPillInterval", poisionPillInterval);
  put("userLastName", userLastName);
  put("userFirstName", userFirstName);
  put("canSelectZone", canSelectZone);
  return j;
}

std::shared_ptr<QZSubdomainInfo> QZSubdomainInfo::parseSubdomainFromJSONDictionary(const nlohmann::json& d) {
  auto info = std::make_shared<QZSubdomainInfo>();
  if (!d.is_object()) return info;
  info->companyName = stringForKey(d, "CompanyName");
  info->subdomain = stringForKey(d, "Subdomain");
  info->accountID = stringForKey(d, "AccountID");
  info->logoClickURL = stringForKey(d, "logoclickurl");
  if (auto logo = stringForKey(d, "b_logoguid"); logo && info->subdomain)
    info->logoImageURL = "https://" + *info->subdomain + "." + QZAPIConnection::getWebDomain() + "/styles/images/" + *logo;
  info->shouldEnableClientSend = flagForKey(d, "enableclientsend").value_or(false);
  info->shouldShowTermsAndConditions = flagForKey(d, "tandc").value_or(false);
  if (auto n = longForKey(d, "tandcmode")) {
    info->termsAndConditionsMode = int(*n);
  } else if (auto s = stringForKey(d, "tandcmode")) {
    info->termsAndConditionsMode = int(std::strtol(s->c_str(), nullptr, 10));
  }
  info->topLevelDomain = stringForKey(d, "tld");
  info->product = stringForKey(d, "product");
  info->defaultWinName = stringForKey(d, "defaultwintitle");
  info->systemName = stringForKey(d, "systemname");
  info->homescreenName = stringForKey(d, "homescreenname");
  info->termsAndConditionsCheckboxText = stringForKey(d, "tandctext");
  info->termsAndConditionsText = stringForKey(d, "b_loginpagetext");
  // A control plane named by a reply is used only under the configured domain.
  info->appControlPlane = QZAPIConnection::acceptedControlPlane(stringForKey(d, "AppCP"));
  info->apiControlPlane = QZAPIConnection::acceptedControlPlane(stringForKey(d, "ApiCP"));
  return info;
}

std::vector<std::shared_ptr<QZSubdomainInfo>> QZSubdomainInfo::parseSubdomainsFromJSONArray(const nlohmann::json& a) {
  std::vector<std::shared_ptr<QZSubdomainInfo>> out;
  if (!a.is_array()) return out;
  for (const auto& e : a) out.push_back(parseSubdomainFromJSONDictionary(e));
  return out;
}

std::shared_ptr<QZBrandingInfo> QZBrandingInfo::parseBrandingInfoFromJSONDictionary(const nlohmann::json& d) {
  auto b = std::make_shared<QZBrandingInfo>();
  b->shouldShowTermsAndConditions = false;
  b->shouldEnableClientSend = false;
  b->termsAndConditionsMode = 0;
  if (!d.is_object()) return b;
  b->accountID = stringForKey(d, "accountid");
  b->topLevelDomain = stringForKey(d, "tld");
  b->product = stringForKey(d, "product");
  b->defaultWinName = stringForKey(d, "defaultwintitle");
  b->systemName = stringForKey(d, "systemname");
  b->homescreenName = stringForKey(d, "homescreenname");
  b->shouldShowTermsAndConditions = flagForKey(d, "tandc").value_or(false);
  b->termsAndConditionsText = stringForKey(d, "b_loginpagetext");
  b->termsAndConditionsCheckboxText = stringForKey(d, "tandctext");
  b->termsAndConditionsMode = int(longForKey(d, "tandcmode").value_or(0));
  b->shouldEnableClientSend = flagForKey(d, "enableclientsend").value_or(false);
  b->companyName = stringForKey(d, "companyname");
  b->logoClickURL = stringForKey(d, "logoclickurl");
  return b;
}

std::vector<std::shared_ptr<QZBrandingInfo>> QZBrandingInfo::parseBrandingInfoFromJSONArray(const nlohmann::json& a) {
  std::vector<std::shared_ptr<QZBrandingInfo>> out;
  if (!a.is_array()) return out;
  for (const auto& e : a)
    if (e.is_object()) out.push_back(parseBrandingInfoFromJSONDictionary(e));
  return out;
}

}  // namespace qz
