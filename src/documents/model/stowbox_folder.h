#pragma once
// The element of a service folder: its children as nodes in the listing's
// order, merged from each listing and reported to the listeners as one
// batch; the access list; the home folder mark and the favourite state.
// Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/model/qzm_caches.h"
#include "documents/model/stowbox_node.h"

namespace qz {
class QZFolder;
class QZTreeViewFolder;
class QZUser;
}  // namespace qz

class StowboxSystemElementFolder : public StowboxSystemElement {
 public:
  static constexpr const char* kClassName = "StowboxSystemElementFolder";

  // A folder known only by its node: queues a sync and starts it.
  static std::shared_ptr<StowboxSystemElementFolder> initWithNode(StowboxNodeRef node, StowboxModel* model) {
    return makeSyncing<StowboxSystemElementFolder>(std::move(node), model);
  }
  // From a parent's listing; the most recently used folder's sub-folders
  // sync at once so that the grid can open them.
  static std::shared_ptr<StowboxSystemElementFolder> initWithQZFolder(const qz::QZFolder& folder, StowboxNodeRef node,
                                                                       StowboxModel* model);
  // A sparse folder of the shared-folder tree.
  static std::shared_ptr<StowboxSystemElementFolder> initWithQZTreeViewFolder(const qz::QZTreeViewFolder& folder,
                                                                               StowboxNodeRef node,
                                                                               StowboxModel* model);
  StowboxSystemElementFolder(StowboxNodeRef node, StowboxModel* model)
      : StowboxSystemElement(std::move(node), model) {
    completeInit();
  }

  std::string archiveClassName() const override { return kClassName; }
  void encode(platform::KeyedArchiver& a) const override;
  static void registerArchiveClass();

  // Whether the folder had a parent before.
  bool populateWithQZFolder(const qz::QZFolder& folder);
  std::optional<std::vector<StowboxNodeRef>> getChildren() const;
  std::string iconName() const;

  // Asks once for the folder's own record (its size and last change, which
  // a listing leaves out); kind 4 follows when they came.
  void refreshInfo();
  bool infoRefreshed() const { return infoAsked_; }
  void updatePermissions();
  std::vector<std::shared_ptr<StowboxAccount>> returnPermissions() const { return folderPermissions_; }
  void addUserToPermissions(std::shared_ptr<StowboxAccount> account, const std::string& customMessage);
  void removeUserFromPermissions(std::shared_ptr<StowboxAccount> account);
  void setFavoriteStatus(bool favorite);
  void performAutoSync() override;

  bool PerformQueuedAction() override;
  void HandleError(const StowboxErrorRef& error) override;
  void stowboxActionCompleted(StowboxController* facade, const QZCActionResult& result) override;

  bool updatePermissionsQueued = false, addUserToPermissionsQueued = false, removeUserFromPermissionsQueued = false;
  bool infoQueued = false;
  StowboxErrorRef updatePermissionsError, addUserToPermissionsError, removeUserFromPermissionsError;

 private:
  bool infoAsked_ = false;
  void completeInit() override;
  void populatePermissions(const std::vector<std::shared_ptr<qz::QZUser>>& users);
  void mergeChildren(const qz::QZFolder& folder);

  std::vector<StowboxNodeRef> childNodes_;
  std::optional<std::vector<StowboxNodeRef>> nodesCreatedDuringSync_, nodesDeletedDuringSync_;
  std::vector<std::shared_ptr<StowboxAccount>> folderPermissions_;
  std::shared_ptr<StowboxAccount> addUserToPermissions_User_;
  std::string addUserToPermissions_Message_;
  std::shared_ptr<StowboxAccount> removeUserFromPermissions_User_;
};
using StowboxFolderRef = std::shared_ptr<StowboxSystemElementFolder>;
