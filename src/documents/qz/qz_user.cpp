#include "documents/qz/qz_user.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

#include "documents/qz/qz_connection.h"
#include "documents/qz/qz_json.h"
#include "documents/qz/qz_logon_records.h"
#include "documents/qz/qz_utils.h"

namespace qz {

namespace {

using Text = QZUser::Text;
using Flag = QZUser::Flag;

// Debug-dictionary keys. Secrets are absent on purpose.
struct TextKey {
  const char* key;
  Text QZUser::*field;
};
struct FlagKey {
  const char* key;
  Flag QZUser::*field;
};
const TextKey kTextKeys[] = {
    {"subdomain", &QZUser::subdomain},     {"username", &QZUser::username},
    {"userID", &QZUser::userID},           {"type", &QZUser::type},
    {"lastName", &QZUser::lastName},       {"firstName", &QZUser::firstName},
    {"groupName", &QZUser::groupName},     {"itemID", &QZUser::itemID},
    {"userCompany", &QZUser::userCompany}, {"virtualRoot", &QZUser::virtualRoot},
    {"accountID", &QZUser::accountID},     {"deviceID", &QZUser::deviceID},
    {"loginType", &QZUser::loginType},     {"shortName", &QZUser::shortName},
};
const FlagKey kFlagKeys[] = {
    {"isAccountEmployee", &QZUser::isAccountEmployee},
    {"enableClientSend", &QZUser::enableClientSend},
    {"requiresCompanyInfo", &QZUser::requireCompanyInfo},
    {"isOwner", &QZUser::isOwner},
    {"canDelete", &QZUser::canDelete},
    {"canDownload", &QZUser::canDownload},
    {"canUpload", &QZUser::canUpload},
    {"isAdmin", &QZUser::isAdmin},
    {"canView", &QZUser::canView},
    {"shouldNotifyOnDownload", &QZUser::shouldNotifyOnDownload},
    {"shouldNotifyOnUpload", &QZUser::shouldNotifyOnUpload},
    {"userWipedFromThisDevice", &QZUser::userWipedFromThisDevice},
    {"canUseFileBox", &QZUser::canUseFileBox},
    {"canCreateRootLevelFolders", &QZUser::canCreateRootLevelFolders},
    {"isLocked", &QZUser::isLocked},
    {"adminCanCacheFiles", &QZUser::adminCanCacheFiles},
    {"adminCanCacheCredentials", &QZUser::adminCanCacheCredentials},
    {"canOpenExternal", &QZUser::canOpenExternal},
    {"requiresDownloadLogin", &QZUser::requiresDownloadLogin},
    {"canSelectZone", &QZUser::canSelectZone},
};

std::string lowerTrim(const Text& t) {
  std::string s = QZUtils::trimString(t.value_or(""));
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

QZUser::QZUser() : loginType(kLoginTypeUserNamePassword) {
  session.emplace();
  (*session)[kProxyAuthInfo];
}

std::shared_ptr<QZUser> QZUser::parseQZUserUsingJSONDictionary(const nlohmann::json& d, bool forPermissionsList) {
  auto u = user();
  if (!d.is_object()) {
    if (QZAPIFramework::sharedFramework().shouldDebugToConsole)
      std::fprintf(stderr, "QZUser (parseQZUserUsingJSONDictionary:forPermissionsList:): not an object\n");
    return u;
  }
  auto s = [&](const char* k) { return stringForKey(d, k); };
  auto f = [&](const char* k) { return flagForKey(d, k); };
  if (!forPermissionsList) {
    u->isAccountEmployee = f("accountemployee").value_or(false);
    u->password = s("encauth");
    u->authid = s("authid");
    u->userID = s("id").value_or("");
    u->requireCompanyInfo = f("requirecompanyinfo").value_or(false);
    u->enableClientSend = f("enableclientsend").value_or(false);
    u->canCreateRootLevelFolders = f("cancreaterootfolders").value_or(false);
    u->accountID = s("accountid");
    u->virtualRoot = s("virtualroot");
    u->homeFolder = s("homefolder");
    u->firstName = s("firstname");
    u->lastName = s("lastname");
    u->shortName = s("shortname");
    u->requiresDownloadLogin = f("requiredownloadlogin");
    u->apiControlPlane = QZAPIConnection::acceptedControlPlane(s("apicontrolplane"));
    u->appControlPlane = QZAPIConnection::acceptedControlPlane(s("appcontrolplane"));
  } else {
    auto b = [&](const char* k) { return Flag(f(k).value_or(false)); };
    u->isOwner = b("isowner");
    u->firstName = s("userfname");
    u->lastName = s("userlname");
    u->groupName = s("groupname");
    u->type = s("type");
    u->canDelete = b("candelete");
    u->canDownload = b("candownload");
    u->canView = b("canview");
    u->isAdmin = b("canmanagepermissions");
    u->canUpload = b("canupload");
    u->itemID = s("itemid");
    u->shouldNotifyOnDownload = b("notifyondownload");
    u->shouldNotifyOnUpload = b("notifyonupload");
    u->userCompany = s("usercompany");
    u->username = s("useremail");
    u->userID = s("userid");
    u->virtualRoot = s("virtualroot");
    u->accountID = s("accountid");
    u->canUseFileBox = b("canusefilebox");
    u->canCreateRootLevelFolders = b("cancreaterootfolders");
  }
  return u;
}

std::optional<std::vector<std::shared_ptr<QZUser>>> QZUser::parseQZUsersUsingJSONArray(const nlohmann::json& a,
                                                                                     bool forPermissionsList) {
  if (!a.is_array()) {
    if (QZAPIFramework::sharedFramework().shouldDebugToConsole)
      std::fprintf(stderr, "QZUser(parseQZUsersUsingJSONArray): json parse error\n");
    return std::nullopt;
  }
  std::vector<std::shared_ptr<QZUser>> out;
  for (const auto& e : a) out.push_back(parseQZUserUsingJSONDictionary(e, forPermissionsList));
  return out;
}

void QZUser::sortUserListBasedOnPermissions(std::optional<std::vector<std::shared_ptr<QZUser>>>& list) {
  if (!list) return;
  auto less = [](const std::shared_ptr<QZUser>& a, const std::shared_ptr<QZUser>& b) {
    if (QZUtils::isStringNullOrEmpty(a->type) || QZUtils::isStringNullOrEmpty(b->type)) return false;
    std::string ta = lowerTrim(a->type), tb = lowerTrim(b->type);
    if (ta == "group" && tb == "user") return true;
    if (ta == "user" && tb == "group") return false;
    if (!a->isOwner || !b->isOwner) return false;
    if (*a->isOwner != *b->isOwner) return *a->isOwner;
    const Text& na = ta == "group" ? a->groupName : a->lastName;
    const Text& nb = ta == "group" ? b->groupName : b->lastName;
    return ::strcasecmp(na.value_or("").c_str(), nb.value_or("").c_str()) < 0;
  };
  auto sorted = *list;
  std::stable_sort(sorted.begin(), sorted.end(), less);
  list = std::move(sorted);
}

bool QZUser::updateUserWithQZAuthidInfo(const QZAuthidInfo* info) {
  if (!info) {
    if (QZAPIFramework::sharedFramework().shouldDebugToConsole)
      std::fprintf(stderr, "QZUser(updateUserWithQZAuthidInfo): authInfo == nil\n");
    return false;
  }
  userID = info->userID;
  authid = info->authID;
  isAccountEmployee = info->isAccountEmployee;
  lastTimestamp = QZUtils::getNowUnixTime();
  enableClientSend = info->shouldEnableClientSend;
  requireCompanyInfo = info->requiresCompanyInfo;
  virtualRoot = info->virtualRoot;
  accountID = info->accountID;
  canUseFileBox = info->canUseFileBox;
  canCreateRootLevelFolders = info->canCreateRootFolders;
  poisionPillInterval = info->poisionPillInterval;
  adminCanCacheFiles = info->canCacheFiles;
  adminCanCacheCredentials = info->canCachedCredentials;
  isLocked = info->isLocked;
  canOpenExternal = info->canOpenExternal;
  deviceID = info->deviceID;
  homeFolder = info->homeFolder;
  firstName = info->userFirstName;
  lastName = info->userLastName;
  shortName = info->userShortName;
  requiresDownloadLogin = info->requiresDownloadLogin;
  canSelectZone = info->canSelectZone;
  return true;
}

bool QZUser::updateUserWithQZAuthidInfo(const QZAuthidInfo* info, bool) { return updateUserWithQZAuthidInfo(info); }

bool QZUser::isValidLogin() const {
  bool saml = loginType == std::string(kLoginTypeSamlAdfsBasic) || loginType == std::string(kLoginTypeSamlAdfsBasicPost);
  if (QZUtils::isStringNullOrEmpty(authid) || QZUtils::isStringNullOrEmpty(subdomain)) return false;
  return saml || !QZUtils::isStringNullOrEmpty(username);
}

bool QZUser::isEqual(const QZUser* other) const {
  if (other == this) return true;
  if (!other) return false;
  return userID && accountID && subdomain && other->userID && other->accountID && other->subdomain &&
         *userID == *other->userID && *accountID == *other->accountID && *subdomain == *other->subdomain;
}

std::shared_ptr<QZUser> QZUser::copy() const {
  auto c = user();
  auto session = c->session;
  *c = *this;
  c->session = std::move(session);
  c->apiControlPlane.reset();
  c->appControlPlane.reset();
  return c;
}

std::shared_ptr<QZUser> QZUser::initWithDictionaryRepresentation(const nlohmann::json& d) {
  auto u = std::make_shared<QZUser>();
  u->session.reset();
  if (!d.is_object()) return u;
  for (const auto& k : kTextKeys) u.get()->*k.field = stringForKey(d, k.key);
  for (const auto& k : kFlagKeys) u.get()->*k.field = flagForKey(d, k.key);
  u->authid = stringForKey(d, "authID");
  u->password = stringForKey(d, "password");
  u->samlAuthToken = stringForKey(d, "samlAuthToken");
  u->homeFolder = stringForKey(d, "homeFolder");
  u->lastTimestamp = longForKey(d, "lastTimeStamp");
  u->poisionPillInterval = longForKey(d, "poisonPillInterval");
  return u;
}

nlohmann::json QZUser::dictionaryRepresentation() const {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& k : kTextKeys)
    if (this->*k.field) j[k.key] = *(this->*k.field);
  for (const auto& k : kFlagKeys)
    if (this->*k.field) j[k.key] = *(this->*k.field);
  if (homeFolder) j["homefolder"] = *homeFolder;
  if (lastTimestamp) j["lastTimeStamp"] = *lastTimestamp;
  if (poisionPillInterval) j["poisonPillInterval"] = *poisionPillInterval;
  if (apiControlPlane) j["apiControlPlane"] = *apiControlPlane;
  if (appControlPlane) j["appControlPlane"] = *appControlPlane;
  return j;
}

}  // namespace qz
