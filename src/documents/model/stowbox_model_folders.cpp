// The model's shared and favourite folder lists: the walk of the service's
// folder tree for the topmost folders shared with the user, and the
// favourites kept on the service in the blob "DOXSubscribedFolders".

#include <unordered_set>

#include <nlohmann/json.hpp>

#include "documents/model/dox_utility.h"
#include "documents/model/stowbox_folder.h"
#include "documents/model/stowbox_model.h"
#include "documents/qz/qz_items.h"
#include "documents/qz/qz_utils.h"
#include "runtime/log/orv_log.h"

using namespace qz;

namespace {

void debugLog(const char* function, const std::string& line) {
  if (OrvLogGetLogLevel() > 5) OrvLog("StowboxModel", 6, 2, __FILE__, function, __LINE__, "%@", line.c_str());
}

const char* yesNo(bool b) { return b ? "YES" : "NO"; }

StowboxErrorRef unreadableBlob() {
  return StowboxError::internalCreateWithKind(StowboxError::kUnrecognizedQZAPIError, std::string(),
                                              std::string("The favourites on the service do not read as a list."));
}

// The entries of a favourites blob; none when it is not the expected object.
const nlohmann::json* blobEntries(const std::optional<nlohmann::json>& blob) {
  if (!blob || !blob->is_object()) return nullptr;
  auto it = blob->find("value");
  if (it == blob->end() || !it->is_array()) return nullptr;
  return &*it;
}

}  // namespace

void StowboxModel::RefreshSharedAndFavoriteFolders() {
  if (wiped(__func__)) return;
  postMain([](StowboxModel& m) { m.performRefreshSharedAndFavoriteFolders(); });
}

StowboxErrorRef StowboxModel::obtainFacade2() {
  if (qzc2_) return StowboxError::success();
  std::shared_ptr<StowboxController> facade;
  auto error = DOXUtility_newStowboxController(this, &facade);
  if (!facade) return error && error->errorKind() != 0 ? error : StowboxError::createWithKind(StowboxError::kNotLoggedIn);
  facade->setSynchronous(true);
  qzc2_ = std::move(facade);
  return StowboxError::success();
}

void StowboxModel::performRefreshSharedAndFavoriteFolders() {
  if (amIWiped_) return;
  auto error = obtainFacade2();
  if (error->errorKind() != 0) {
    postMain([error](StowboxModel& m) { m.ReportUpdateSharedFoldersStatus(error); });
    return;
  }
  std::shared_ptr<QZTreeViewFolder> root;
  error = getTreeViewFolder("root", &root);
  if (error->errorKind() != 0 || !root) {
    postMain([error](StowboxModel& m) { m.ReportUpdateSharedFoldersStatus(error); });
    return;
  }
  populateSharedFoldersResults(*root);
}

StowboxErrorRef StowboxModel::getTreeViewFolder(const std::string& folderID, std::shared_ptr<QZTreeViewFolder>* result) {
  *result = nullptr;
  if (auto e = obtainFacade2(); e->errorKind() != 0) return e;
  QZCResult2_.reset();
  debugLog(__func__, "Starting.");
  auto answer = qzc2_->getTreeViewFolder(folderID, this);
  if (!QZCResult2_ && answer) QZCResult2_ = *answer;
  if (!QZCResult2_) return StowboxError::createWithKind(StowboxError::kUnrecognizedQZAPIError);
  if (auto e = QZCResult2_->error()) return e;
  auto* tree = std::any_cast<std::shared_ptr<QZTreeViewFolder>>(&QZCResult2_->result);
  if (!tree || !*tree) return StowboxError::createWithKind(StowboxError::kUnrecognizedQZAPIError);
  *result = *tree;
  return StowboxError::success();
}

StowboxErrorRef StowboxModel::populateSharedFoldersResults(const QZTreeViewFolder& root) {
  StowboxErrorRef status = StowboxError::success();
  debugLog(__func__, "Starting with " + root.displayName.value_or("") + ".");
  if (root.children) {
    sharedFolders_->setAllFoldersInvalid();
    for (const auto& child : *root.children) {
      if (!child || child->folderID.value_or("") == userModel_.qzHomeFolder) continue;
      status = parseSharedFolders(child, false);
      if (status->errorKind() != 0) break;
    }
    if (status->errorKind() == 0) sharedFolders_->removeAllInvalidFolders();
    if (auto uid = userID()) sharedFolders_->saveToArchive(*uid);
  }
  if (status->errorKind() == 0) status = RefreshFavoriteFolders();
  ReportUpdateSharedFoldersStatus(status);
  return status;
}

StowboxErrorRef StowboxModel::parseSharedFolders(const std::shared_ptr<QZTreeViewFolder>& top, bool parentSharedFlaged) {
  // Depth first in the tree's order, with a stack of our own: the tree comes
  // from outside and may be deep.
  // Each folder is walked once: a tree that names a folder below itself
  // would otherwise be fetched for ever.
  std::vector<std::pair<std::shared_ptr<QZTreeViewFolder>, bool>> stack{{top, parentSharedFlaged}};
  std::unordered_set<std::string> seen;
  while (!stack.empty()) {
    auto [folder, flag] = stack.back();
    stack.pop_back();
    if (!folder || !folder->folderID || folder->folderID->empty()) continue;
    if (!seen.insert(*folder->folderID).second) continue;
    const std::string name = folder->displayName.value_or("");
    debugLog(__func__, name);
    auto node = StowboxNode::initWithID(*folder->folderID, StowboxNode::kFolder);
    bool shared = false;
    if (!flag && folder->canDownload.value_or(false)) {
      shared = true;
      bool rw = folder->canUpload.value_or(false);
      if (auto entry = sharedFolders_->getFolder(node)) {
        entry->isValid = true;
        entry->isReadWrite = rw;
        debugLog(__func__, "Updated shared folder " + name + "; ReadWrite: " + yesNo(rw) + ".");
      } else {
        sharedFolders_->addFolder(std::make_shared<StowboxSharedFolder>(node, name, int32_t(QZUtils::getNowUnixTime()), rw));
        debugLog(__func__, "Added shared folder " + name + "; ReadWrite: " + yesNo(rw) + ".");
      }
    }
    if (!cachedElements_->resolve(node)) {
      cachedElements_->addElement(StowboxSystemElementFolder::initWithQZTreeViewFolder(*folder, node, this));
      debugLog(__func__, "Added sparse Folder Element for " + name + ".");
    }
    if (shared || flag) continue;  // nothing below a shared folder is listed
    std::shared_ptr<QZTreeViewFolder> source = folder;
    if (!folder->isFilled.value_or(false)) {
      auto error = getTreeViewFolder(*folder->folderID, &source);
      if (error->errorKind() != 0) {
        debugLog(__func__, "ERROR: " + error->errorText() + " fetching " + name + ".");
        return error;
      }
    }
    if (!source || !source->children) continue;
    for (auto it = source->children->rbegin(); it != source->children->rend(); ++it) stack.push_back({*it, false});
  }
  return StowboxError::success();
}

StowboxErrorRef StowboxModel::getConfigSynchronous(const std::string& name, std::string* blob) {
  if (auto e = obtainFacade2(); e->errorKind() != 0) return e;
  QZCResult2_.reset();
  debugLog(__func__, "Starting.");
  auto answer = qzc2_->getConfig(name, this);
  if (!QZCResult2_ && answer) QZCResult2_ = *answer;
  if (!QZCResult2_) return StowboxError::createWithKind(StowboxError::kUnrecognizedQZAPIError);
  if (auto e = QZCResult2_->error()) {
    if (e->errorKind() == StowboxError::kItemNotFound) {
      blob->clear();
      return StowboxError::success();
    }
    if (e->errorKind() != 0) return e;
  }
  auto* text = std::any_cast<std::string>(&QZCResult2_->result);
  *blob = text ? *text : std::string();
  return StowboxError::success();
}

StowboxErrorRef StowboxModel::setAddConfigSynchronous(const std::string& name, const std::string& folderID,
                                                      const std::string& folderName) {
  std::string blob;
  auto e = getConfigSynchronous(name, &blob);
  if (e->errorKind() != 0) return e;
  // A blob we cannot read is the service's, not ours to replace.
  if (!blob.empty() && !blobEntries(DOXUtility_parseJSONString(blob))) return unreadableBlob();
  std::string changed = DOXUtility_addToConfigBlob(blob, folderID, folderName);
  QZCResult2_.reset();
  debugLog(__func__, "Starting.");
  auto answer = qzc2_->setConfig(name, changed, this);
  if (!QZCResult2_ && answer) QZCResult2_ = *answer;
  auto r = QZCResult2_ ? QZCResult2_->error() : nullptr;
  return r ? r : StowboxError::createWithKind(StowboxError::kUnrecognizedQZAPIError);
}

StowboxErrorRef StowboxModel::setRemoveConfigSynchronous(const std::string& name, const std::string& folderID) {
  std::string blob;
  auto e = getConfigSynchronous(name, &blob);
  if (e->errorKind() != 0) return e;
  if (blob.empty()) return StowboxError::success();  // nothing to remove
  if (!blobEntries(DOXUtility_parseJSONString(blob))) return unreadableBlob();
  std::string changed = DOXUtility_removeFromConfigBlob(blob, folderID);
  QZCResult2_.reset();
  debugLog(__func__, "Starting.");
  auto answer = qzc2_->setConfig(name, changed, this);
  if (!QZCResult2_ && answer) QZCResult2_ = *answer;
  auto r = QZCResult2_ ? QZCResult2_->error() : nullptr;
  return r ? r : StowboxError::createWithKind(StowboxError::kUnrecognizedQZAPIError);
}

StowboxErrorRef StowboxModel::subscribeFolder(const std::shared_ptr<StowboxSystemElement>& element) {
  if (auto e = wiped(__func__)) return e;
  auto folder = std::dynamic_pointer_cast<StowboxSystemElementFolder>(element);
  if (!folder) return StowboxError::createWithKind(StowboxError::kItemNotFound);
  auto r = setAddConfigSynchronous(kSubscribedFoldersBlob, folder->node()->ID(), folder->displayName);
  if (r->errorKind() == 0) folder->setFavoriteStatus(true);
  return r;
}

StowboxErrorRef StowboxModel::unsubscribeFolder(const std::shared_ptr<StowboxSystemElement>& element) {
  if (auto e = wiped(__func__)) return e;
  auto folder = std::dynamic_pointer_cast<StowboxSystemElementFolder>(element);
  if (!folder) return StowboxError::createWithKind(StowboxError::kItemNotFound);
  auto r = setRemoveConfigSynchronous(kSubscribedFoldersBlob, folder->node()->ID());
  if (r->errorKind() == 0) folder->setFavoriteStatus(false);
  return r;
}

StowboxErrorRef StowboxModel::RefreshFavoriteFolders() {
  std::string blob;
  auto result = getConfigSynchronous(kSubscribedFoldersBlob, &blob);
  if (result->errorKind() != 0) return result;
  // An empty or unreadable blob says nothing about the favourites: keep them.
  auto parsed = blob.empty() ? std::nullopt : DOXUtility_parseJSONString(blob);
  if (!blobEntries(parsed)) {
    debugLog(__func__, blob.empty() ? "No favourites on the service; the list stays." : "Unreadable favourites; the list stays.");
    return result;
  }
  favoriteFolders_->setAllFoldersInvalid();
  parseFavoritesFromConfigBlob(*parsed);
  auto home = StowboxNode::initWithID(userModel_.qzHomeFolder, StowboxNode::kFolder);
  if (auto entry = favoriteFolders_->getFolder(home))
    entry->isValid = true;
  else
    debugLog(__func__, "BUGBUG - MyDocs folder " + userModel_.qzHomeFolder + " not found in favoriteFolders!");
  for (const auto& removed : favoriteFolders_->removeAllInvalidFolders()) {
    if (auto e = removed && removed->node ? cachedElements_->resolve(removed->node) : nullptr)
      debugLog(__func__, "Setting the Favorite status for Folder " + e->internalName + " to NO.");
    cachedElements_->touch();
  }
  if (auto uid = userID()) favoriteFolders_->saveToArchive(*uid);
  PersistElementCache();
  return result;
}

void StowboxModel::parseFavoritesFromConfigBlob(const nlohmann::json& blob) {
  if (!blob.is_object()) return;
  auto value = blob.find("value");
  if (value == blob.end() || !value->is_array()) return;
  for (const auto& entry : *value) {
    if (!entry.is_object()) continue;
    auto idIt = entry.find("Id");
    if (idIt == entry.end() || !idIt->is_string()) continue;
    std::string id = idIt->get<std::string>();
    auto nameIt = entry.find("Name");
    std::string name = nameIt != entry.end() && nameIt->is_string() ? nameIt->get<std::string>() : std::string();
    auto node = StowboxNode::initWithID(id, StowboxNode::kFolder);
    auto shared = sharedFolders_->getFolder(node);
    auto favourite = favoriteFolders_->getFolder(node);
    if (shared && favourite) {
      favourite->isValid = true;
      favourite->isReadWrite = shared->isReadWrite;
      debugLog(__func__, "Updated favorite folder " + name + "; ReadWrite: " + yesNo(shared->isReadWrite) + ".");
    } else if (shared) {
      if (auto folder = std::dynamic_pointer_cast<StowboxSystemElementFolder>(cachedElements_->resolve(node))) {
        folder->setFavoriteStatus(true);
        shared->isValid = true;
      } else {
        debugLog(__func__, "BUGBUG - Cloud Favorite (ID:" + id + ", Name:" + name +
                               ") was not found in the folder element collection - will be ignored.");
      }
    } else {
      debugLog(__func__, "Cloud Favorite (ID:" + id + ", Name:" + name +
                             ") was not found in the shared folders list - deleting from config.");
      setRemoveConfigSynchronous(kSubscribedFoldersBlob, id);
    }
  }
}

void StowboxModel::ReportUpdateSharedFoldersStatus(const StowboxErrorRef& status) { notifyModelListeners(status, 2); }

std::vector<StowboxSharedFolderRef> StowboxModel::GetSharedFolders() const {
  if (wiped(__func__)) return {};
  return sharedFolders_->getFolders();
}

std::vector<StowboxSharedFolderRef> StowboxModel::GetFavoriteFolders() const {
  if (wiped(__func__)) return {};
  return favoriteFolders_->getFolders();
}
