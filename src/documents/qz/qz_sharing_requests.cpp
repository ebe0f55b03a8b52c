#include "documents/qz/qz_sharing_requests.h"

#include "documents/qz/qz_json.h"
#include "documents/qz/qz_utils.h"

namespace qz {

namespace {

bool notEmpty(const std::optional<std::string>& s) { return !QZUtils::isStringNullOrEmpty(s); }
std::string bit(const Flag& f, bool fallback) { return f.value_or(fallback) ? "1" : "0"; }
std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& r : list) {
    if (!out.empty()) out += ";";
    out += r;
  }
  return out;
}

}  // namespace

std::any QZEmployeeAddressbookRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  if (!value.is_array()) return {};
  return QZContact::parseContactListFromJSONArray(value);
}

void QZGetAddressbookRequest::addParameters(QZParameters& p) {
  switch (addressbookType) {
    case kQZAddressbookPersonal: p.set("type", "personal"); break;
    case kQZAddressbookShared: p.set("type", "shared"); break;
    case kQZAddressbookGroup: p.set("type", "group"); break;
    default: break;
  }
  if (notEmpty(filter)) p.set("filter", urlEncoded(*filter));
}

bool QZCreateUserIfNeededRequest::isOwnValid() {
  if (!notEmpty(emailAddress)) return false;
  if (user->requireCompanyInfo.value_or(false) && !notEmpty(companyName)) {
    items::debugLine("QZCreateUserIfNeededRequest(isValidRequest): ERROR - User settings require a companyName.");
    return false;
  }
  return true;
}

void QZCreateUserIfNeededRequest::addParameters(QZParameters& p) {
  p.set("firstname", urlEncoded(firstName.value_or("")));
  p.set("lastname", urlEncoded(lastName.value_or("")));
  p.set("company", urlEncoded(companyName.value_or("")));
  p.set("email", urlEncoded(*emailAddress));
}

std::any QZCreateUserIfNeededRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  if (!value.is_object()) return {};
  return QZUser::parseQZUserUsingJSONDictionary(value, false);
}

QZAddUserToFolderRequest::QZAddUserToFolderRequest() {
  type = kQZAddUserToFolderRequest;
  initDefaultPermissions();
}

void QZAddUserToFolderRequest::initDefaultPermissions() {
  auto def = [](Flag& f, bool v) {
    if (!f) f = v;
  };
  def(canDelete, false);
  def(canDownload, true);
  def(canManagePermissions, false);
  def(canUpload, true);
  def(canView, true);
  def(notifyCurrentUserOnUpload, false);
  def(notifyCurrentUserOnDownload, false);
  def(notifyAddedUser, false);
}

bool QZAddUserToFolderRequest::isOwnValid() {
  if (!notEmpty(userID) || !notEmpty(folderID)) return false;
  if (canManagePermissions.value_or(false)) {
    // A manager holds every right; the request keeps them.
    canDelete = true;
    canDownload = true;
    canUpload = true;
  }
  if (canDownload.value_or(false) || canUpload.value_or(false)) return true;
  items::debugLine("QZAddUserToFolderRequest: ERROR - either canUpload or canDownload must be == YES");
  return false;
}

void QZAddUserToFolderRequest::addParameters(QZParameters& p) {
  p.set("get", "1");
  p.set("userid", *userID);
  p.set("id", *folderID);
  p.set("recursive", bit(shouldGrantAccessRecursively, true));
  p.set("delete", bit(canDelete, false));
  p.set("download", bit(canDownload, true));
  p.set("admin", bit(canManagePermissions, false));
  p.set("upload", bit(canUpload, true));
  p.set("view", bit(canView, true));
  p.set("notifydownload", bit(notifyCurrentUserOnDownload, false));
  p.set("notifyupload", bit(notifyCurrentUserOnUpload, false));
  p.set("notifyaddeduser", bit(notifyAddedUser, false));
  if (notifyAddedUser.value_or(false) && notEmpty(customMessageToAddedUser))
    p.set("notifymessage", urlEncoded(*customMessageToAddedUser));
}

std::any QZAddUserToFolderRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  if (!value.is_object()) return {};
  return QZUser::parseQZUserUsingJSONDictionary(value, true);
}

bool QZRemoveUserFromFolderRequest::isOwnValid() {
  return (notEmpty(userID) || notEmpty(userEmailAddress)) && (notEmpty(folderPath) || notEmpty(folderID));
}

void QZRemoveUserFromFolderRequest::addParameters(QZParameters& p) {
  if (notEmpty(userID)) {
    p.set("userid", *userID);
  } else {
    p.set("email", urlEncoded(*userEmailAddress));
  }
  if (notEmpty(folderID)) {
    p.set("id", *folderID);
  } else {
    p.set("path", urlEncoded(*folderPath));
  }
}

bool QZGetFolderPermissionsRequest::isOwnValid() { return notEmpty(folderID); }

std::optional<std::vector<std::shared_ptr<QZUser>>> parseAccessList(const nlohmann::json& value) {
  auto list = QZUser::parseQZUsersUsingJSONArray(value, true);
  if (list) QZUser::sortUserListBasedOnPermissions(list);
  return list;
}

std::any QZGetFolderPermissionsRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  auto list = parseAccessList(value);
  if (!list) return {};
  return *list;
}

bool QZRequestFilesRequest::isOwnValid() { return notEmpty(folderID) && notEmpty(subject) && !recipients.empty(); }

void QZRequestFilesRequest::addParameters(QZParameters& p) {
  p.set("id", *folderID);
  p.set("subject", urlEncoded(*subject));
  p.set("ccSender", bit(shouldCCSender, false));
  p.set("requireLogin", bit(requireUserToLogin, false));
  p.set("expirationDays", std::to_string(numberOfDaysBeforeExpiration.value_or(365)));
  p.set("notifyOnUpload", bit(shouldNotifyCurrentUserOnUpload, true));
  p.set("to", urlEncoded(joined(recipients)));
  p.set("body", urlEncoded(noteText.value_or("")));
}

bool QZSendFileRequest::isOwnValid() { return notEmpty(itemID()) && notEmpty(subject) && !recipients.empty(); }

void QZSendFileRequest::addParameters(QZParameters& p) {
  p.set("id", *itemID());
  p.set("ccSender", bit(shouldCCSender, false));
  p.set("requireLogin", bit(requireUserToLogin, false));
  p.set("requireUserInfo", bit(requireUserInfo, false));
  p.set("expirationDays", std::to_string(numberOfDaysBeforeExpiration.value_or(365)));
  p.set("notifyOnDownload", bit(shouldNotifyCurrentUserOnDownload, true));
  p.set("maxDownloads", std::to_string(maxDownloads.value_or(-1)));
  setPostFormValue(subject, std::string("subject"));
  setPostFormValue(noteText, std::string("body"));
  setPostFormValue(joined(recipients), std::string("to"));
}

bool QZCreateANoteRequest::isOwnValid() { return notEmpty(title) && notEmpty(text) && notEmpty(parentID); }

void QZCreateANoteRequest::addParameters(QZParameters& p) {
  p.set("name", urlEncoded(*title));
  p.set("parentid", *parentID);
  p.set("description", urlEncoded(*text));
}

}  // namespace qz
