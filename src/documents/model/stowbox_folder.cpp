/*
 * Keeps one service folder in step with the service: its names, rights, child nodes and access
 * list. Callers set a queued flag; PerformQueuedAction turns one flag into a request on the
 * controller, and stowboxActionCompleted takes the answer, updates the fields, tells the listeners
 * and starts the next queued request. The error field of a sync or a permissions request is null
 * while that request runs and an object otherwise. A listing goes through populateWithQZFolder to
 * mergeChildren, which makes elements for children the model does not know yet.
 */
#include "documents/model/stowbox_folder.h"

#include <algorithm>
#include <string_view>

#include "base/format_text.h"
#include "base/string_view_set.h"
#include "documents/model/dox_utility.h"
#include "documents/model/stowbox_file.h"
#include "documents/model/stowbox_model.h"
#include "documents/qz/qz_items.h"
#include "documents/qz/qz_user.h"
#include "documents/qz/qz_utils.h"
#include "platform/localized_strings.h"
#include "runtime/log/orv_log.h"

using namespace qz;

namespace {

// The node of a listing entry: folders by id, files by stream id, else none.
StowboxNodeRef nodeOfItem(const QZGenericDataType& item) {
  // A file is known by its stream id and a folder by its plain id. An entry of another class, or
  // one with a missing or empty id, gives null, and mergeChildren leaves it out.
  if (dynamic_cast<const QZFile*>(&item)) {
    if (!item.streamID || item.streamID->empty()) return nullptr;
    return StowboxNode::initWithID(*item.streamID, StowboxNode::kFile);
  }
  if (dynamic_cast<const QZFolder*>(&item)) {
    if (!item.ID || item.ID->empty()) return nullptr;
    return StowboxNode::initWithID(*item.ID, StowboxNode::kFolder);
  }
  return nullptr;
}

}  // namespace

// mergeChildren calls this for a sub-folder the model has no element for. The record is applied
// first because that sets parent_, which is then compared with the most recently used folder. The
// children of this sub-folder have another parent, so the immediate sync goes one level down and
// stops.
std::shared_ptr<StowboxSystemElementFolder> StowboxSystemElementFolder::initWithQZFolder(const QZFolder& folder,
                                                                                         StowboxNodeRef node,
                                                                                         StowboxModel* model) {
  auto f = std::make_shared<StowboxSystemElementFolder>(std::move(node), model);
  f->populateWithQZFolder(folder);
  const auto& mru = model ? model->userModel().qzMRUNode : nullptr;
  if (mru && f->parent_ && mru->isEqualToStowboxNode(*f->parent_)) {
    f->elementLog(__func__, "Performing full-sync of " + f->internalName + ".");
    f->startSync();
  }
  return f;
}

// Only names and rights come from the tree record. No parent is set here, so the first full
// listing can still count as the first population. A right the record leaves out is taken as not
// granted.
std::shared_ptr<StowboxSystemElementFolder> StowboxSystemElementFolder::initWithQZTreeViewFolder(
    const QZTreeViewFolder& folder, StowboxNodeRef node, StowboxModel* model) {
  auto f = std::make_shared<StowboxSystemElementFolder>(std::move(node), model);
  f->displayName = f->internalName = text(folder.displayName);
  f->isDownloadable = folder.canDownload.value_or(false);
  f->isUploadable = folder.canUpload.value_or(false);
  return f;
}

void StowboxSystemElementFolder::completeInit() {
  childNodes_.clear();
  childNodes_.reserve(16);
  folderPermissions_.clear();
  folderPermissions_.reserve(8);
  updatePermissionsQueued = addUserToPermissionsQueued = removeUserFromPermissionsQueued = false;
  addUserToPermissions_User_.reset();
  addUserToPermissions_Message_.clear();
  removeUserFromPermissions_User_.reset();
  nodesCreatedDuringSync_.reset();
  nodesDeletedDuringSync_.reset();
  isFile = false;
  isFolder = true;
  updatePermissionsError = StowboxError::success();
  addUserToPermissionsError = StowboxError::success();
  removeUserFromPermissionsError = StowboxError::success();
}

// Beyond the base fields only the child nodes are kept, in order; the access list and the queued
// requests are not. The key must be the one registerArchiveClass reads.
void StowboxSystemElementFolder::encode(platform::KeyedArchiver& a) const {
  StowboxSystemElement::encode(a);
  platform::ArchiveArray children;
  children.reserve(childNodes_.size());
  for (const auto& n : childNodes_) children.emplace_back(std::shared_ptr<platform::Archivable>(n));
  a.encode("childNodes", children);
}

void StowboxSystemElementFolder::registerArchiveClass() {
  platform::KeyedUnarchiver::registerClass(kClassName, [](platform::KeyedUnarchiver& u) {
    auto f = makeDecoded<StowboxSystemElementFolder>(u);
    platform::ArchiveValue v = u.decode("childNodes");
    if (auto* list = v.get<platform::ArchiveArray>()) {
      for (const auto& item : *list) {
        auto* p = item.get<std::shared_ptr<platform::Archivable>>();
        if (auto n = p ? std::dynamic_pointer_cast<StowboxNode>(*p) : nullptr) f->childNodes_.push_back(n);
      }
    }
    return std::shared_ptr<platform::Archivable>(f);
  });
}

std::optional<std::vector<StowboxNodeRef>> StowboxSystemElementFolder::getChildren() const {
  if (numChildren == 0) return std::nullopt;
  return childNodes_;
}

std::string StowboxSystemElementFolder::iconName() const {
  return DOXUtility_iconNameForType(std::string(isUploadable ? "DOXFolderIcon_ReadWrite" : "DOXFolderIcon_ReadOnly"));
}

// A null parent_ marks the first population. From the second on, differences are collected in
// changed, which ends in touching the model's element collection; a first one has nothing to
// compare with and never does. The result lets stowboxActionCompleted choose between kind 4 for an
// update and kind 2 for a new folder.
bool StowboxSystemElementFolder::populateWithQZFolder(const QZFolder& folder) {
  // Cleared so that lists left by an earlier merge are not reported again when this listing needs
  // no merge.
  nodesCreatedDuringSync_.reset();
  nodesDeletedDuringSync_.reset();
  const int32_t oldModificationDate = modificationDate;
  const StowboxNodeRef oldParent = parent_;
  const bool repeated = oldParent != nullptr;
  setParentNode(text(folder.parentID));
  bool changed = repeated && !oldParent->isEqualToStowboxNode(*parent_);
  auto assign = [&](auto& field, const auto& value) {
    if (repeated && !changed && !(field == value)) changed = true;
    field = value;
  };
  // The home folder shows the user's name, set further down. Taking the record's names on a
  // repeated listing could count as a change although nothing had changed.
  if (!(isMyDocs && repeated)) {
    assign(internalName, text(folder.filename));
    assign(displayName, text(folder.displayName));
  }
  assign(pathString, text(folder.parentSemanticPath));
  assign(extension, std::string());
  assign(size, folder.size);
  assign(author, text(folder.creatorName));
  assign(creationDate, folder.creationDate);
  assign(modificationDate, folder.progenyEditDate.value_or(0));
  // A merge is needed when the count or the last change differs. With 3 children held and a
  // listing of 3 carrying the same date, the old nodes stay; with 4 entries, or 3 and another
  // date, the list is rebuilt. The old date was saved above because the assignment has just
  // replaced it.
  if (folder.contentsCount() != long(numChildren) || modificationDate != oldModificationDate) {
    mergeChildren(folder);
    if (repeated) changed = true;
  }
  numChildren = uint32_t(childNodes_.size());
  hasChildren = numChildren > 0;
  static const StowboxUserModel kNoUser;
  const StowboxUserModel& user = owningModel_ ? owningModel_->userModel() : kNoUser;
  // An empty home folder id matches nothing, so no element becomes the home folder before a logon
  // has supplied that id.
  const bool home = node_ && !user.qzHomeFolder.empty() && user.qzHomeFolder == node_->ID();
  // First population only: later listings leave these fields alone, so what populatePermissions
  // found for isShared survives a sync.
  if (!repeated) {
    isMyDocs = home;
    if (home && owningModel_)
      owningModel_->addToFavoriteFolders(std::make_shared<StowboxSharedFolder>(
          node_, displayName, int32_t(QZUtils::getNowUnixTime()), true));
    isOffline = isDownloaded = isUploaded = isShared = false;
    sharedBy.clear();
  }
  if (home) {
    // With the pattern "%@ %@", the names Ann and Lee give "Ann Lee". It is set outside assign, so
    // it does not count as a change.
    std::string name =
        base::fillFormat(platform::LocalizedStrings::main().localizedString("DOX_MyDocs", "%@ %@"),
                  {user.qzUserFirstName, user.qzUserLastName});
    displayName = internalName = name;
  }
  isDownloadable = folder.canDownload;
  isUploadable = folder.canUpload;
  isShareable = folder.canManagePermissions;
  isDeletable = folder.canDelete;
  if (changed && owningModel_) owningModel_->touchElementCollection();
  return repeated;
}

// Rebuilds childNodes_ in the listing's order and works out by id what came and went. With A, B, C
// before and a listing of B, C, D, the nodes become B, C, D; D is recorded as created and A as
// deleted. Both records wait in the members until stowboxActionCompleted reports them.
void StowboxSystemElementFolder::mergeChildren(const QZFolder& folder) {
  // Ids are seen through the nodes that hold them: both lists live until the end.
  // A first listing has nothing to compare with: every child is new and none
  // is gone, so the id sets are made only when there were children before.
  std::vector<StowboxNodeRef> previous = std::move(childNodes_);
  base::StringViewSet old;
  old.reserve(previous.size());
  for (const auto& n : previous) old.insert(n->ID());
  childNodes_.clear();
  nodesCreatedDuringSync_.emplace();
  nodesDeletedDuringSync_.emplace();
  base::StringViewSet now;
  const bool logging = OrvLogGetLogLevel() > 5;
  // Without contents the new list stays empty, and every earlier child counts as deleted below.
  if (folder.contents) {
    childNodes_.reserve(folder.contents->size());
    nodesCreatedDuringSync_->reserve(previous.empty() ? folder.contents->size() : 0);
    if (!previous.empty()) now.reserve(folder.contents->size());
    if (owningModel_) owningModel_->reserveElements(folder.contents->size());
    for (const auto& item : *folder.contents) {
      if (!item) continue;
      StowboxNodeRef node = nodeOfItem(*item);
      if (!node) continue;
      // New means new to this folder: a node whose element the model already holds from elsewhere
      // is still reported as created here.
      if (!old.contains(node->ID())) nodesCreatedDuringSync_->push_back(node);
      StowboxElementRef known = owningModel_ ? owningModel_->resolve(node) : nullptr;
      const bool isFileItem = node->type() == StowboxNode::kFile;
      // An element already in the model is kept as it is; the listing's entry does not update it.
      // A new one is added before the listeners hear of its node, so that they can resolve it.
      // With no owning model only the nodes are kept.
      if (!known && owningModel_) {
        StowboxElementRef made;
        if (isFileItem)
          made = StowboxSystemElementFile::initWithQZFile(static_cast<const QZFile&>(*item), node, owningModel_);
        else
          made = initWithQZFolder(static_cast<const QZFolder&>(*item), node, owningModel_);
        owningModel_->addElement(made);
        if (logging)
          elementLog(__func__, std::string("New ") + (isFileItem ? "file " : "folder ") + made->internalName +
                                   " created and added in " + internalName + ".");
      } else if (known && logging) {
        elementLog(__func__, std::string(isFileItem ? "File " : "Folder ") + known->internalName +
                                 " added in " + internalName + ".");
      }
      childNodes_.push_back(node);
      if (!previous.empty()) now.insert(childNodes_.back()->ID());
    }
  }
  for (const auto& n : previous) {
    if (now.contains(n->ID())) continue;
    nodesDeletedDuringSync_->push_back(n);
    if (!logging) continue;
    if (auto e = owningModel_ ? owningModel_->resolve(n) : nullptr)
      elementLog(__func__, e->internalName + " removed from " + internalName + ".");
  }
}

void StowboxSystemElementFolder::refreshInfo() {
  // infoAsked_ is not cleared again in this class, so an element asks at most once, even when the
  // answer fails. If the controller is busy, the flag waits for the PerformQueuedAction call that
  // follows the running request.
  if (infoAsked_ || infoQueued) return;
  infoAsked_ = infoQueued = true;
  if (facadeIdle()) PerformQueuedAction();
}

void StowboxSystemElementFolder::updatePermissions() {
  queueAction(updatePermissionsQueued, updatePermissionsError);
}

void StowboxSystemElementFolder::addUserToPermissions(std::shared_ptr<StowboxAccount> account,
                                                      const std::string& customMessage) {
  // A call is dropped while an earlier one is queued or running (the null error), so the stored
  // account and message are not replaced before the request has used them.
  if (addUserToPermissionsQueued || !addUserToPermissionsError || !account) return;
  addUserToPermissions_User_ = std::move(account);
  addUserToPermissions_Message_ = customMessage;
  queueAction(addUserToPermissionsQueued, addUserToPermissionsError);
}

void StowboxSystemElementFolder::removeUserFromPermissions(std::shared_ptr<StowboxAccount> account) {
  if (removeUserFromPermissionsQueued || !removeUserFromPermissionsError || !account) return;
  removeUserFromPermissions_User_ = std::move(account);
  queueAction(removeUserFromPermissionsQueued, removeUserFromPermissionsError);
}

void StowboxSystemElementFolder::setFavoriteStatus(bool favorite) {
  if (isMyDocs || favorite == isFavorite() || !owningModel_) return;
  if (!favorite) {
    owningModel_->removeFromFavoriteFolders(node_);
  } else {
    // Only a folder in the model's shared collection can be added, because its entry there is what
    // goes into the favourites.
    auto shared = owningModel_->getFromSharedFolders(node_);
    if (!shared) {
      elementLog(__func__, "ERROR: " + internalName + " was not found in SharedFolders collection.");
      return;
    }
    owningModel_->addToFavoriteFolders(shared);
  }
  elementLog(__func__, "Setting the Favorite status for Folder " + internalName + " to " +
                           (favorite ? "YES" : "NO") + ".");
}

void StowboxSystemElementFolder::performAutoSync() {
  if (!owningModel_) return;
  const auto& mru = owningModel_->userModel().qzMRUNode;
  if (!mru) return;
  if (!mru->isEqualToStowboxNode(*node_) && !(parent_ && mru->isEqualToStowboxNode(*parent_))) return;
  elementLog(__func__, "Performing auto-sync of " + internalName + " (MRU = " + mru->ID() + ", myID = " +
                           node_->ID() + ", parentID = " + (parent_ ? parent_->ID() : std::string()) + ")");
  // Set before the request starts, since HandleError reads it to keep a failed automatic sync from
  // reaching the listeners as kind 7.
  autoSyncRunning = true;
  syncQueued = true;
  PerformQueuedAction();
}

// Starts at most one request per call, in a fixed order: sync, info, permissions, add, remove,
// then whatever the base has queued. Each branch clears its flag and, where it has an error field,
// sets that to null before calling the controller, so a completion that comes at once finds the
// right state.
bool StowboxSystemElementFolder::PerformQueuedAction() {
  const bool any =
      syncQueued || infoQueued || updatePermissionsQueued || addUserToPermissionsQueued || removeUserFromPermissionsQueued;
  if (any && !haveFacade()) return false;
  if (syncQueued) {
    syncQueued = false;
    functionNameOfLastQZCAction = "performSync";
    elementLog(__func__, "(" + std::string(parent_ ? "sync" : "init") + ") " + internalName + " starting.");
    syncError = nullptr;
    qzc_->getFolderContents(node_->ID(), this);
    return true;
  }
  if (infoQueued) {
    infoQueued = false;
    functionNameOfLastQZCAction = "performRefreshInfo";
    elementLog(__func__, functionNameOfLastQZCAction + " starting.");
    qzc_->getFolderInfo(node_->ID(), this);
    return true;
  }
  if (updatePermissionsQueued) {
    updatePermissionsQueued = false;
    functionNameOfLastQZCAction = "performUpdatePermissions";
    elementLog(__func__, functionNameOfLastQZCAction + " starting.");
    updatePermissionsError = nullptr;
    qzc_->getFolderPermissions(node_->ID(), this);
    return true;
  }
  if (addUserToPermissionsQueued) {
    addUserToPermissionsQueued = false;
    functionNameOfLastQZCAction = "performAddUserToPermissions";
    elementLog(__func__, functionNameOfLastQZCAction + " starting.");
    addUserToPermissionsError = nullptr;
    qzc_->addUserToFolderPermissions(node_->ID(), addUserToPermissions_User_->userID,
                                     addUserToPermissions_User_->isReadWrite, addUserToPermissions_Message_, this);
    return true;
  }
  if (removeUserFromPermissionsQueued) {
    removeUserFromPermissionsQueued = false;
    functionNameOfLastQZCAction = "performRemoveUserFromPermissions";
    elementLog(__func__, functionNameOfLastQZCAction + " starting.");
    removeUserFromPermissionsError = nullptr;
    qzc_->removeUserFromFolderPermissions(node_->ID(), removeUserFromPermissions_User_->userID, this);
    return true;
  }
  return StowboxSystemElement::PerformQueuedAction();
}

void StowboxSystemElementFolder::HandleError(const StowboxErrorRef& error) {
  // takeFailure stands first in the condition so that it runs even when an automatic sync stays
  // silent.
  if (takeFailure(syncQueued, syncError, error) && !autoSyncRunning) notify(7);
  if (takeFailure(updatePermissionsQueued, updatePermissionsError, error)) notify(12);
  if (takeFailure(addUserToPermissionsQueued, addUserToPermissionsError, error)) notify(13);
  if (takeFailure(removeUserFromPermissionsQueued, removeUserFromPermissionsError, error)) notify(14);
  StowboxSystemElement::HandleError(error);
}

void StowboxSystemElementFolder::populatePermissions(const std::vector<std::shared_ptr<QZUser>>& users) {
  folderPermissions_.clear();
  bool shared = false;
  for (const auto& u : users) {
    if (!u) continue;
    auto a = StowboxAccount::initWithQZUser(*u);
    // One user who is neither an admin nor an owner makes the folder shared; a list of admins and
    // owners alone does not.
    if (!a->isAdminOrOwner) shared = true;
    folderPermissions_.push_back(std::move(a));
  }
  isShared = shared;
}

void StowboxSystemElementFolder::stowboxActionCompleted(StowboxController* facade,
                                                        const QZCActionResult& result) {
  // An action not handled here goes to the base and returns. The others break and reach
  // PerformQueuedAction at the end, so a failure does not hold up the next queued request.
  switch (result.type) {
    case kQZCGetFolderContents: {
      auto* folder = std::any_cast<std::shared_ptr<QZFolder>>(&result.result);
      if (!folder || !*folder) {
        failLastAction(errorOfResult(result));
        break;
      }
      elementLog(__func__, functionNameOfLastQZCAction + " " + internalName + " completed");
      bool hadParent = populateWithQZFolder(**folder);
      syncError = StowboxError::success();
      node_->lastError = nullptr;
      // Kind 0 opens the batch, then come the folder itself, its new children with 2 and the lost
      // ones with 3, and kind 1 closes it. Kind 1 also makes the model save its element cache, so
      // it has to follow the other changes.
      notify(0);
      notify(hadParent ? 4 : 2);
      if (nodesCreatedDuringSync_) {
        // Moved out and reset before the callbacks run, since a listener may start work that
        // populates this folder again and resets the member.
        auto created = std::move(*nodesCreatedDuringSync_);
        nodesCreatedDuringSync_.reset();
        for (const auto& n : created)
          if (owningModel_) owningModel_->notifyListeners(n, 2);
      }
      if (nodesDeletedDuringSync_) {
        auto deleted = std::move(*nodesDeletedDuringSync_);
        nodesDeletedDuringSync_.reset();
        for (const auto& n : deleted)
          if (owningModel_) owningModel_->notifyListeners(n, 3);
      }
      notify(1);
      break;
    }
    case kQZCGetFolderInfo: {
      // Only the size and the last change: the listing keeps the rest. A
      // failure leaves the panel as it was, with no alert of its own.
      auto* folder = std::any_cast<std::shared_ptr<QZFolder>>(&result.result);
      if (!folder || !*folder) {
        elementLog(__func__, functionNameOfLastQZCAction + " " + internalName + " gave no folder");
        break;
      }
      if ((*folder)->size > 0) size = (*folder)->size;
      if (auto changed = (*folder)->progenyEditDate.value_or(0); changed > 0) modificationDate = changed;
      notify(4);
      break;
    }
    case kQZCGetFolderPermissions: {
      auto* users = std::any_cast<std::vector<std::shared_ptr<QZUser>>>(&result.result);
      if (!users) {
        failLastAction(errorOfResult(result));
        break;
      }
      elementLog(__func__, functionNameOfLastQZCAction + " completed");
      populatePermissions(*users);
      updatePermissionsError = StowboxError::success();
      node_->lastError = nullptr;
      notify(12);
      break;
    }
    case kQZCAddUserToFolderPermissions:
    case kQZCRemoveUserFromFolderPermissions: {
      // Neither answer changes folderPermissions_: the access list stays as last fetched until
      // updatePermissions runs again.
      if (result.isError()) {
        failLastAction(result.error());
        break;
      }
      const bool add = result.type == kQZCAddUserToFolderPermissions;
      (add ? addUserToPermissionsError : removeUserFromPermissionsError) = StowboxError::success();
      node_->lastError = nullptr;
      notify(add ? 13 : 14);
      break;
    }
    default:
      StowboxSystemElement::stowboxActionCompleted(facade, result);
      return;
  }
  PerformQueuedAction();
}
