#pragma once
// The key of every item of the documents tree (a node: the service's id and
// whether it is a file or a folder) and the element base that mirrors one
// item: its archived fields and the action queue that files and folders
// share. Elements never point at each other; they hold nodes and resolve
// them through their model. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/model/stowbox_error.h"
#include "documents/model/stowbox_controller.h"
#include "platform/keyed_archive.h"

class StowboxModel;

class StowboxNode : public platform::Archivable, public std::enable_shared_from_this<StowboxNode> {
 public:
  enum Type : int32_t { kFile = 0, kFolder = 1 };
  StowboxNode(std::string id, int32_t type, bool isUserRoot = false)
      : isUserRoot_(isUserRoot), id_(std::move(id)), type_(type) {}
  static std::shared_ptr<StowboxNode> initWithID(const std::string& id, int32_t type) {
    return std::make_shared<StowboxNode>(id, type, false);
  }
  static std::shared_ptr<StowboxNode> initWithIDAndUserRoot(const std::string& id, int32_t type) {
    return std::make_shared<StowboxNode>(id, type, true);
  }

  const std::string& ID() const { return id_; }
  int32_t type() const { return type_; }
  bool isUserRoot() const { return isUserRoot_; }
  // Equal by id alone; type and the root flag take no part.
  bool isEqualToStowboxNode(const StowboxNode& other) const { return id_ == other.id_; }

  StowboxErrorRef lastError;

  static constexpr const char* kClassName = "StowboxNode";
  std::string archiveClassName() const override { return kClassName; }
  void encode(platform::KeyedArchiver& a) const override;
  static std::shared_ptr<platform::Archivable> decode(platform::KeyedUnarchiver& u);
  static void registerArchiveClass();

 private:
  bool isUserRoot_;
  std::string id_;
  int32_t type_;
};
using StowboxNodeRef = std::shared_ptr<StowboxNode>;


// The element base. Subclasses (file, folder, and the tests' own element)
// add their actions and call the base parts last.
class StowboxSystemElement : public platform::Archivable,
                             public StowboxControllerDelegate,
                             public std::enable_shared_from_this<StowboxSystemElement> {
 public:
  StowboxSystemElement(StowboxNodeRef node, StowboxModel* owningModel);
  ~StowboxSystemElement() override;

  // Archive: the base's keys; subclasses call this and add theirs.
  void encode(platform::KeyedArchiver& a) const override;
  // Reads the base's keys into a default element (owning model none).
  void decodeBase(platform::KeyedUnarchiver& u);

  void updateOwningModel(StowboxModel* model) { owningModel_ = model; }
  StowboxModel* owningModel() const { return owningModel_; }
  const StowboxNodeRef& node() const { return node_; }
  const StowboxNodeRef& parent() const { return parent_; }
  void setParentNode(const std::string& parentID);
  bool isFavorite() const;
  void setIsFavorite(bool) {}

  // Base actions: queue sending the item's link by mail, or asking for a
  // public download link (read from publicDownloadLink when done).
  void sendToUsers(std::vector<std::string> recipients, std::string subject, std::string noteText,
                   std::optional<bool> shouldCCSender, std::optional<bool> shouldNotifyCurrentUserOnDownload,
                   std::optional<bool> trackUsers, std::optional<int> maxDownloads);
  void requestPublicDownloadLink(std::optional<bool> shouldNotifyCurrentUserOnDownload, std::optional<bool> trackUsers,
                                 std::optional<int> maxDownloads);
  // The element of the parent node, through the model; null at the top.
  std::shared_ptr<StowboxSystemElement> parentElement() const;
  // Queues a sync unless one is queued or the last one has not answered.
  void sync();
  virtual bool PerformQueuedAction();
  virtual void HandleError(const StowboxErrorRef& error);
  void stowboxActionCompleted(StowboxController* facade, const QZCActionResult& result) override;
  // Nothing when an action may start; else the refusal (the element was
  // never populated from the service), which the caller reports as the
  // action's own error rather than raising.
  StowboxErrorRef AssertIfActionNotAllowed() const;
  virtual void purge() {}
  virtual void performAutoSync() {}

  // Fields (plain: main thread only).
  bool isMyDocs = false, isFile = false, isFolder = false, hasChildren = false, isOffline = false;
  bool isDownloadable = false, isUploadable = false, isShareable = false, isDeletable = false;
  bool isDownloaded = false, isUploaded = false, isShared = false;
  bool syncQueued = false, autoSyncRunning = false, sendToUsersQueued = false, requestPublicDownloadLinkQueued = false;
  std::string functionNameOfLastQZCAction;
  std::string internalName, displayName, pathString, extension, MIMEType, author, sharedBy;
  int32_t modificationDate = 0, creationDate = 0;
  uint32_t numChildren = 0;
  uint64_t size = 0;
  StowboxErrorRef syncError, sendToUsersError, requestPublicDownloadLinkError;
  std::optional<std::string> publicDownloadLink;

 protected:
  // A new element of kind E known only by its node: its sync queued and
  // started.
  template <class E>
  static std::shared_ptr<E> makeSyncing(StowboxNodeRef node, StowboxModel* model) {
    auto e = std::make_shared<E>(std::move(node), model);
    static_cast<StowboxSystemElement&>(*e).startSync();
    return e;
  }
  // An element of kind E read from an archive: the base's keys, then its own
  // state as a new one's.
  template <class E>
  static std::shared_ptr<E> makeDecoded(platform::KeyedUnarchiver& u) {
    auto e = std::make_shared<E>(nullptr, nullptr);
    e->decodeBase(u);
    static_cast<StowboxSystemElement&>(*e).completeInit();
    return e;
  }
  // A subclass's own state as a new element's.
  virtual void completeInit() {}
  void startSync();

  // Queues the action of `queued` unless it is queued or its last run has
  // not answered; with `resyncFirst`, a sync too unless one is queued or
  // under way.
  void queueAction(bool& queued, const StowboxErrorRef& lastError, bool resyncFirst = false);
  // An action's failure, when it was queued or under way: no longer queued,
  // the error kept as its last and on the node. Whether it was taken.
  bool takeFailure(bool& queued, StowboxErrorRef& lastError, const StowboxErrorRef& error);
  // The result's error; one of an unrecognised answer when it carries none.
  static StowboxErrorRef errorOfResult(const QZCActionResult& result);
  // Logs the failure of the last action under the element's class, then
  // handles it.
  void failLastAction(const StowboxErrorRef& error);
  // A debug line (level 6) under the element's class name.
  void elementLog(const char* function, const std::string& line) const;
  // A record's optional text, empty when absent.
  static std::string text(const std::optional<std::string>& t) { return t.value_or(std::string()); }

  void applyDefaults();
  // Whether this element's facade is idle (or there is none yet).
  bool facadeIdle() const;
  // Makes the facade when there is none; false (the error handled) when no
  // facade can be made, as without a logged-on account.
  bool haveFacade();
  void notify(int nodeChangeKind);
  void performSendToUsers();
  void performRequestPublicDownloadLink();

  StowboxModel* owningModel_ = nullptr;
  std::shared_ptr<StowboxController> qzc_;
  StowboxNodeRef node_;
  StowboxNodeRef parent_;

  std::vector<std::string> sendToUsers_recipients_;
  std::string sendToUsers_subject_, sendToUsers_noteText_;
  std::optional<bool> sendToUsers_shouldCCSender_, sendToUsers_shouldNotifyCurrentUserOnDownload_,
      sendToUsers_trackUsers_;
  std::optional<int> sendToUsers_maxDownloads_;
  std::optional<bool> requestPublicDownloadLink_shouldNotifyCurrentUserOnDownload_,
      requestPublicDownloadLink_trackUsers_;
  std::optional<int> requestPublicDownloadLink_maxDownloads_;
};
using StowboxElementRef = std::shared_ptr<StowboxSystemElement>;
