#include "documents/qz/qz_item_requests.h"

#include "documents/qz/qz_connection.h"
#include "documents/qz/qz_json.h"
#include "documents/qz/qz_utils.h"

namespace qz {

namespace {

bool notEmpty(const std::optional<std::string>& s) { return !QZUtils::isStringNullOrEmpty(s); }

template <class T>
std::shared_ptr<T> placed(std::optional<std::string> T::*src, std::string from,
                          std::optional<std::string> QZItemPlacementRequest::*dst, std::string to) {
  auto r = std::make_shared<T>();
  (*r).*src = std::move(from);
  (*r).*dst = std::move(to);
  return r;
}

}  // namespace

std::string anonymousHostURL(QZAPIRequest& request, const char* path) {
  if (request.proxyURL) return *request.proxyURL;
  std::string url = "https://g." + QZAPIConnection::getControlPlane() + path;
  int setting = QZAPIFramework::sharedFramework().parameterLocationSetting;
  if (setting == 1 || setting == 2) url += request.getQueryString().value_or("");
  return url;
}

std::any folderResult(const nlohmann::json& value, bool acceptArray) {
  if (value.is_object()) {
    nlohmann::json copy = value;
    copy["isparent"] = true;
    return QZFolder::parseQZFolderUsingJSONValue(nlohmann::json::array({copy}), false);
  }
  if (acceptArray && value.is_array()) return QZFolder::parseQZFolderUsingJSONValue(value, false);
  return {};
}

// Move and copy.

bool QZItemPlacementRequest::isOwnValid() {
  return (notEmpty(sourceID()) || notEmpty(sourcePath())) &&
         (notEmpty(destinationFolderID) || notEmpty(destinationFolderPath));
}

void QZItemPlacementRequest::addParameters(QZParameters& p) {
  if (extended()) p.set("extended", "true");
  if (sourcePath())
    p.set("path", *sourcePath());
  else if (sourceID())
    p.set("id", *sourceID());
  if (destinationFolderPath)
    p.set("destpath", *destinationFolderPath);
  else if (destinationFolderID)
    p.set("destid", *destinationFolderID);
}

std::shared_ptr<QZMoveFileRequest> QZMoveFileRequest::initWithItemID(std::string itemID, std::string dest) {
  return placed<QZMoveFileRequest>(&QZMoveFileRequest::itemID, std::move(itemID),
                                   &QZItemPlacementRequest::destinationFolderID, std::move(dest));
}
std::shared_ptr<QZMoveFileRequest> QZMoveFileRequest::initWithItemPath(std::string itemPath, std::string dest) {
  return placed<QZMoveFileRequest>(&QZMoveFileRequest::itemPath, std::move(itemPath),
                                   &QZItemPlacementRequest::destinationFolderPath, std::move(dest));
}
std::shared_ptr<QZCopyFileRequest> QZCopyFileRequest::initWithItemID(std::string itemID, std::string dest) {
  return placed<QZCopyFileRequest>(&QZCopyFileRequest::itemID, std::move(itemID),
                                   &QZItemPlacementRequest::destinationFolderID, std::move(dest));
}
std::shared_ptr<QZCopyFileRequest> QZCopyFileRequest::initWithItemPath(std::string itemPath, std::string dest) {
  return placed<QZCopyFileRequest>(&QZCopyFileRequest::itemPath, std::move(itemPath),
                                   &QZItemPlacementRequest::destinationFolderPath, std::move(dest));
}
std::shared_ptr<QZMoveFolderRequest> QZMoveFolderRequest::initWithFolderID(std::string id, std::string dest) {
  return placed<QZMoveFolderRequest>(&QZMoveFolderRequest::folderID, std::move(id),
                                     &QZItemPlacementRequest::destinationFolderID, std::move(dest));
}
std::shared_ptr<QZMoveFolderRequest> QZMoveFolderRequest::initWithFolderPath(std::string path, std::string dest) {
  return placed<QZMoveFolderRequest>(&QZMoveFolderRequest::folderPath, std::move(path),
                                     &QZItemPlacementRequest::destinationFolderPath, std::move(dest));
}
std::shared_ptr<QZCopyFolderRequest> QZCopyFolderRequest::initWithFolderID(std::string id, std::string dest) {
  return placed<QZCopyFolderRequest>(&QZCopyFolderRequest::folderID, std::move(id),
                                     &QZItemPlacementRequest::destinationFolderID, std::move(dest));
}
std::shared_ptr<QZCopyFolderRequest> QZCopyFolderRequest::initWithFolderPath(std::string path, std::string dest) {
  return placed<QZCopyFolderRequest>(&QZCopyFolderRequest::folderPath, std::move(path),
                                     &QZItemPlacementRequest::destinationFolderPath, std::move(dest));
}

std::any QZMoveFileRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  if (!value.is_object()) return {};
  auto kind = stringForKey(value, "type");
  QZItem item;
  if (kind == "note")
    item = QZNote::parseQZNoteUsingJSONValue(value);
  else if (kind == "link")
    item = QZLink::parseQZLinkUsingJSONValue(value);
  else
    item = QZFile::parseQZFileUsingJSONValue(value);
  if (!item) return {};
  return item;
}

std::any QZMoveFolderRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  return folderResult(value, true);
}

// Edit.

bool QZEditFolderRequest::isOwnValid() { return notEmpty(folderID) && (notEmpty(details) || notEmpty(folderName)); }

void QZEditFolderRequest::addParameters(QZParameters& p) {
  p.set("id", *folderID);
  if (details) p.set("details", urlEncoded(*details));
  if (folderName) p.set("name", urlEncoded(*folderName));
}

std::any QZEditFolderRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  return folderResult(value, false);
}

bool QZEditFileRequest::isOwnValid() { return notEmpty(fileID) && (notEmpty(details) || notEmpty(fileName)); }

void QZEditFileRequest::addParameters(QZParameters& p) {
  p.set("id", *fileID);
  if (details) p.set("details", urlEncoded(*details));
  if (fileName) p.set("name", urlEncoded(*fileName));
  if (shouldEditAllVersions) p.set("singleversion", *shouldEditAllVersions ? "false" : "true");
}

std::any QZEditFileRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  if (!value.is_object()) return {};
  auto f = QZFile::parseQZFileUsingJSONValue(value);
  if (!f) return {};
  return f;
}

// Favourites, folder information, revoke.

bool QZManageFavoriteFolderRequest::isOwnValid() { return notEmpty(folderID); }
void QZManageFavoriteFolderRequest::addParameters(QZParameters& p) { p.set("id", *folderID); }

bool QZGetFolderInfoExRequest::isOwnValid() { return proxyURL || notEmpty(folderID) || notEmpty(folderPath); }

void QZGetFolderInfoExRequest::addParameters(QZParameters& p) {
  p.set("extended", "true");
  if (notEmpty(folderID)) p.set("id", *folderID);
  if (notEmpty(folderPath)) p.set("path", *folderPath);
  if (auto tz = getTimeZoneParameter()) p.set("tz", *tz);
}

std::any QZGetFolderInfoExRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  return folderResult(value, true);
}

bool QZRevokeFolderAccessRequest::isOwnValid() {
  return (notEmpty(folderPath) || notEmpty(folderID)) && (notEmpty(userID) || notEmpty(emailAddress));
}

void QZRevokeFolderAccessRequest::addParameters(QZParameters& p) {
  if (folderID)
    p.set("id", *folderID);
  else
    p.set("path", folderPath.value_or(""));
  if (userID)
    p.set("userid", *userID);
  else
    p.set("email", urlEncoded(emailAddress.value_or("")));
}

// Subdomains of an e-mail address.

bool QZGetSubdomainsViaEmailRequest::isValidRequest() { return notEmpty(emailAddress); }

std::optional<std::string> QZGetSubdomainsViaEmailRequest::getURLString() {
  if (!isValidRequest()) return std::nullopt;
  return anonymousHostURL(*this, kPathAnon);
}

std::optional<QZParameters> QZGetSubdomainsViaEmailRequest::getHeaders() {
  if (!isValidRequest()) return std::nullopt;
  QZParameters p;
  p.set("fmt", "json");
  p.set("op", "findsubdomainbyemail");
  p.set("email", urlEncoded(*emailAddress));
  return p;
}

}  // namespace qz
