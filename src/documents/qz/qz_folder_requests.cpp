/*
 * Builds the address and parameters of the folder and file requests and turns their JSON replies
 * into results. The shared base checks validity, sets the common parameters and then calls each
 * request's addParameters, which may therefore dereference the values its own check requires.
 * Replies come back as std::any, where an empty one means the JSON did not have the expected
 * shape. List and tree replies go through free parsing functions that the request methods wrap.
 */
#include "documents/qz/qz_folder_requests.h"

#include <algorithm>

#include "documents/qz/qz_json.h"
#include "documents/qz/qz_utils.h"

namespace qz {

using nlohmann::json;

namespace {

bool notEmpty(const std::optional<std::string>& s) { return !QZUtils::isStringNullOrEmpty(s); }
// The fallback applies only to an unset flag; a flag explicitly set to false is sent as "false"
// whatever the fallback.
std::string flagText(const Flag& f, bool fallback) { return f.value_or(fallback) ? "true" : "false"; }
std::string countText(const Count& c, long fallback) { return std::to_string(c.value_or(fallback)); }

}  // namespace

std::any stringResult(const nlohmann::json& value) {
  if (!value.is_string()) return {};
  // The any holds a std::string, so a reader must cast to exactly that type.
  return value.get<std::string>();
}

std::optional<std::string> QZOperationRequest::getURLString() {
  // An invalid request yields no address at all, so missing values cannot end up in one.
  if (!isValidRequest()) return std::nullopt;
  return getURLStringWithPath(path());
}

std::optional<QZParameters> QZOperationRequest::getHeaders() {
  // This check must stay ahead of addParameters, whose overrides dereference optionals without
  // testing them.
  if (!isValidRequest()) return std::nullopt;
  QZParameters p;
  p.set("authid", getAuthID());
  p.set("fmt", "json");
  if (const char* o = op()) p.set("op", o);
  addParameters(p);
  return p;
}

// Folder listing.

bool QZGetFolderContentsExRequest::isValidRequest() {
  if (proxyURL) return true;  // the proxy URL is the whole address
  return QZOperationRequest::isValidRequest();
}

// Either way of naming the folder is enough.
bool QZGetFolderContentsExRequest::isOwnValid() { return notEmpty(folderPath) || notEmpty(folderID); }

std::optional<QZParameters> QZGetFolderContentsExRequest::getHeaders() {
  // An empty set, not nullopt: nullopt stands for an invalid request, while a proxied one is valid
  // and just carries no parameters.
  if (proxyURL) return QZParameters();
  return QZOperationRequest::getHeaders();
}

void QZGetFolderContentsExRequest::addParameters(QZParameters& p) {
  p.set("sortDescending", flagText(shouldSortDescending, false));
  p.set("includepath", flagText(shouldIncludeItemPaths, false));
  // The ID wins when both are set, and only one of the two is sent. The ID goes out as it is; the
  // path is URL-encoded.
  if (folderID) {
    p.set("id", *folderID);
  } else if (folderPath) {
    p.set("path", urlEncoded(*folderPath));
  }
  if (notEmpty(sortBy)) p.set("sortby", urlEncoded(*sortBy));
  if (auto tz = getTimeZoneParameter()) p.set("tz", *tz);
}

std::any QZGetFolderContentsExRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  // A reply that is not an array gives an empty result, which differs from a folder parsed from an
  // empty array.
  if (!value.is_array()) return {};
  return QZFolder::parseQZFolderUsingJSONValue(value, shouldParseForSync);
}

// Breadcrumbs.

bool QZFolderBreadcrumbRequest::isOwnValid() { return notEmpty(folderID); }
// The dereference relies on isOwnValid having required an ID before getHeaders gets this far.
void QZFolderBreadcrumbRequest::addParameters(QZParameters& p) { p.set("id", *folderID); }

std::optional<std::vector<std::shared_ptr<QZFolder>>> parseBreadcrumbs(const nlohmann::json& value) {
  // nullopt marks an unusable reply; an empty array is a valid reply and gives an empty list.
  if (!value.is_array()) return std::nullopt;
  // The limit is inclusive: 256 elements are accepted and 257 are refused as a whole.
  if (value.size() > kMaxFolderLevels) {
    items::debugLine("QZFolderBreadcrumbRequest(parseResponseFromJSONValue): path too deep");
    return std::nullopt;
  }
  std::vector<std::shared_ptr<QZFolder>> out;
  for (const auto& e : value) {
    if (!e.is_object()) {
      items::debugLine("QZFolderBreadcrumbRequest (parseResponseFromJSONValue:): element is not an object");
      // One malformed element is dropped and the rest of the path is kept.
      continue;
    }
    auto f = std::make_shared<QZFolder>();
    f->ID = stringForKey(e, "id");
    f->displayName = stringForKey(e, "displayname");
    // The order number is accepted as JSON text or as a JSON number.
    f->rank = items::floatValue(objectForKey(e, "ordernum", {JsonClass::String, JsonClass::Number}));
    out.push_back(std::move(f));
  }
  // Equal ranks keep the order of the reply: ranks 2, 1, 1 for A, B, C come out as B, C, A.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->rank < b->rank; });
  return out;
}

std::any QZFolderBreadcrumbRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  auto list = parseBreadcrumbs(value);
  if (!list) return {};
  // Unwrapped so that the any holds the vector itself and not an optional around it; readers cast
  // to the vector type.
  return *list;
}

// Delete.

bool QZDeleteFolderRequest::isOwnValid() { return notEmpty(folderID); }
void QZDeleteFolderRequest::addParameters(QZParameters& p) { p.set("id", *folderID); }
std::any QZDeleteFolderRequest::parseResponseFromJSONValue(const nlohmann::json& value) { return stringResult(value); }

bool QZDeleteFileRequest::isOwnValid() { return notEmpty(fileID); }
void QZDeleteFileRequest::addParameters(QZParameters& p) { p.set("id", *fileID); }
std::any QZDeleteFileRequest::parseResponseFromJSONValue(const nlohmann::json& value) { return stringResult(value); }

// Links.

bool QZGetFileLinkRequest::isOwnValid() { return notEmpty(fileID); }
void QZGetFileLinkRequest::addParameters(QZParameters& p) { addLinkParameters(p, fileID); }

// Shared by file and folder links, which differ only in the ID passed in. Unset options are sent
// with explicit defaults: -1 for maxDownloads, 30 for expirationDays and "false" for the two flags
// always sent.
void QZGetFileLinkRequest::addLinkParameters(QZParameters& p, const std::optional<std::string>& id) {
  p.set("id", id.value_or(""));
  p.set("maxDownloads", countText(maxDownloads, -1));
  p.set("expirationDays", countText(numberOfDaysBeforeExpiration, 30));
  p.set("requireLogin", flagText(requireUserToLogin, false));
  p.set("notifyOnDownload", flagText(shouldNotifyCurrentUserOnDownload, false));
  // Tests whether the option is set, not its value: unset sends nothing, while an explicit false
  // is sent as "false".
  if (requireUserInfo) p.set("requireUserInfo", flagText(requireUserInfo, false));
}

std::any QZGetFileLinkRequest::parseResponseFromJSONValue(const nlohmann::json& value) { return stringResult(value); }

bool QZGetFolderLinkRequest::isOwnValid() { return notEmpty(folderID); }
// Passes the folder's own ID to the shared builder; the inherited fileID plays no part.
void QZGetFolderLinkRequest::addParameters(QZParameters& p) { addLinkParameters(p, folderID); }

bool QZGetFileDownloadLinkRequest::isOwnValid() { return notEmpty(fileID); }
void QZGetFileDownloadLinkRequest::addParameters(QZParameters& p) { p.set("id", *fileID); }

std::optional<QZParameters> QZGetFileDownloadLinkRequest::getHeaders() {
  // Validity comes first here, unlike in the folder listing, so a proxied download link must still
  // pass isValidRequest, including the check for a file ID.
  if (!isValidRequest()) return std::nullopt;
  if (proxyURL) return QZParameters();
  return QZOperationRequest::getHeaders();
}

std::any QZGetFileDownloadLinkRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  return stringResult(value);
}

// Create.

bool QZCreateFolderRequest::isOwnValid() { return notEmpty(parentFolderID) && notEmpty(name); }

void QZCreateFolderRequest::addParameters(QZParameters& p) {
  p.set("id", *parentFolderID);
  // Name and details are free text and are URL-encoded; the two IDs are sent unchanged.
  p.set("name", urlEncoded(*name));
  p.set("overwrite", flagText(shouldOverwrite, false));
  // Optional values are left out when empty, so the parameter is absent and not blank.
  if (notEmpty(zoneID)) p.set("zoneID", *zoneID);
  if (notEmpty(details)) p.set("details", urlEncoded(*details));
}

std::any QZCreateFolderRequest::parseResponseFromJSONValue(const nlohmann::json& value) { return stringResult(value); }

// Favourites.

std::optional<std::vector<std::shared_ptr<QZFolder>>> parseFavoriteFolders(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::shared_ptr<QZFolder>> out;
  for (size_t i = 0, n = value.size(); i < n; ++i) {
    const json& e = value[i];
    if (!e.is_object()) {
      items::debugLine("QZGetFavoriteFoldersRequest (parseResponseFromJSONValue:): element is not an object");
      continue;
    }
    auto id = stringForKey(e, "id");
    // An entry without an ID is skipped, so each folder in the result has one.
    if (!id) continue;
    auto f = std::make_shared<QZFolder>();
    f->ID = id;
    f->displayName = stringForKey(e, "name");
    f->parentSemanticPath = stringForKey(e, "path");
    f->alias = stringForKey(e, "alias");
    out.push_back(std::move(f));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    // True only for strictly smaller names, as std::stable_sort requires; equal names keep the
    // order of the reply.
    return items::compareNames(a->displayName, b->displayName) == kOrderedAscending;
  });
  return out;
}

std::any QZGetFavoriteFoldersRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  auto list = parseFavoriteFolders(value);
  if (!list) return {};
  return *list;
}

// Folder tree.

bool QZGetTreeViewFolderRequest::isOwnValid() { return notEmpty(folderID); }

void QZGetTreeViewFolderRequest::addParameters(QZParameters& p) {
  p.set("id", *folderID);
  p.set("mode", "sync");
  p.set("browser", "false");
  // Writes the default back into the request, so a flag left unset reads as true once the
  // parameters have been built.
  if (!shouldIncludeFileBox) shouldIncludeFileBox = true;
  p.set("filebox", flagText(shouldIncludeFileBox, true));
  switch (vRootType) {
    case kQZVRootAccount: p.set("vroot", "Account"); break;
    case kQZVRootVirtual: p.set("vroot", "Virtual"); break;
    case kQZVRootClassicVirtual: p.set("vroot", "ClassicVirtual"); break;
    // kQZVRootNone and unlisted values send no "vroot" parameter.
    default: break;
  }
}

namespace {

// One node; depth counts from the root at 1. Sets tooDeep instead of going
// below kMaxFolderLevels, so no reply can exhaust the stack.
std::shared_ptr<QZTreeViewFolder> parseNode(const json& e, size_t depth, bool& tooDeep) {
  auto node = std::make_shared<QZTreeViewFolder>();
  // The root is depth 1, so a node at depth 256 is still read and a child below it, at 257, sets
  // the flag.
  if (depth > kMaxFolderLevels) {
    tooDeep = true;
    return node;
  }
  if (!e.is_object()) {
    items::debugLine("QZGetTreeViewFolderRequest (_recursiveParse:): element is not an object");
    // A malformed child stays in the tree as a blank node, unlike the list parsers, which skip
    // such elements.
    return node;
  }
  node->folderID = stringForKey(e, "id");
  node->parentID = stringForKey(e, "parentid");
  node->displayName = stringForKey(e, "name");
  // A flag that is missing from the reply counts as false, so permissions are granted only when
  // the reply states them.
  node->isRoot = flagForKey(e, "isroot").value_or(false);
  node->isFilled = flagForKey(e, "filled").value_or(false);
  node->canUpload = flagForKey(e, "upload").value_or(false);
  node->canDownload = flagForKey(e, "download").value_or(false);
  node->canCreateSubFolder = flagForKey(e, "newfolder").value_or(false);
  auto* kids = objectForKey(e, "children", JsonClass::Array);
  // children stays unset when the reply has no array or an empty one, so a set value holds at
  // least one node.
  if (kids && !kids->empty()) {
    node->children.emplace();
    node->children->reserve(kids->size());
    for (const auto& k : *kids) {
      node->children->push_back(parseNode(k, depth + 1, tooDeep));
      // The flag is shared by all levels, so each enclosing loop stops as well and the whole parse
      // unwinds early.
      if (tooDeep) break;
    }
  }
  return node;
}

}  // namespace

std::shared_ptr<QZTreeViewFolder> parseFolderTree(const nlohmann::json& value) {
  if (!value.is_object()) return nullptr;
  bool tooDeep = false;
  auto root = parseNode(value, 1, tooDeep);
  // The tree built so far is discarded; a reader gets a whole tree or none, not one cut off at the
  // limit.
  if (tooDeep) {
    items::debugLine("QZGetTreeViewFolderRequest(parseResponseFromJSONValue): JSON Parse Error.");
    return nullptr;
  }
  return root;
}

std::any QZGetTreeViewFolderRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  auto tree = parseFolderTree(value);
  // Turned into an empty any, since an any holding a null pointer would still report a value.
  if (!tree) return {};
  return tree;
}

// File details.

bool QZGetFileInfoExRequest::isOwnValid() { return notEmpty(filePath) || notEmpty(fileID); }

void QZGetFileInfoExRequest::addParameters(QZParameters& p) {
  p.set("versions", flagText(shouldGetAllVersions, false));
  // The ID takes precedence; the path is used, URL-encoded, only when no ID is set.
  if (fileID) {
    p.set("id", *fileID);
  } else {
    p.set("path", urlEncoded(filePath.value_or("")));
  }
  if (auto tz = getTimeZoneParameter()) p.set("tz", *tz);
}

std::any QZGetFileInfoExRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  if (value.is_array()) return QZFile::parseQZFilesUsingJSONArray(value);
  if (value.is_object()) {
    std::vector<std::shared_ptr<QZFile>> one;
    // A single object becomes a list of one. If it cannot be parsed the list is empty, which still
    // differs from the empty any returned for other JSON types.
    if (auto f = QZFile::parseQZFileUsingJSONValue(value)) one.push_back(std::move(f));
    return one;
  }
  return {};
}

}  // namespace qz
