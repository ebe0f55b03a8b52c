#include "documents/model/stowbox_node.h"

#include "documents/model/dox_utility.h"
#include "documents/model/stowbox_model.h"
#include "runtime/log/orv_log.h"

namespace {

void debugLog(const char* function, const std::string& line) {
  if (OrvLogGetLogLevel() > 5) OrvLog("StowboxSystemElement", 6, 2, __FILE__, function, __LINE__, "%@", line.c_str());
}

}  // namespace

void StowboxNode::encode(platform::KeyedArchiver& a) const {
  a.encode("id", id_);
  a.encode("nodetype", int64_t(type_));
  a.encode("isuserroot", isUserRoot_);
}

std::shared_ptr<platform::Archivable> StowboxNode::decode(platform::KeyedUnarchiver& u) {
  if (!u.containsKey("id")) {
    u.fail("node without id");
    return nullptr;
  }
  int64_t type = u.decodeInt("nodetype");
  if (type != kFile && type != kFolder) {
    u.fail("node of unknown type");
    return nullptr;
  }
  return std::make_shared<StowboxNode>(u.decodeString("id"), int32_t(type), u.decodeBool("isuserroot"));
}

void StowboxNode::registerArchiveClass() { platform::KeyedUnarchiver::registerClass(kClassName, &StowboxNode::decode); }

StowboxSystemElement::StowboxSystemElement(StowboxNodeRef node, StowboxModel* owningModel)
    : owningModel_(owningModel), node_(std::move(node)) {
  applyDefaults();
}

StowboxSystemElement::~StowboxSystemElement() { debugLog(__func__, "<Element " + displayName + ">."); }

void StowboxSystemElement::applyDefaults() {
  qzc_.reset();
  functionNameOfLastQZCAction.clear();
  isMyDocs = false;
  parent_.reset();
  pathString = displayName = internalName = node_ ? node_->ID() : std::string();
  extension.clear();
  MIMEType.clear();
  author.clear();
  sharedBy.clear();
  modificationDate = creationDate = 0;
  size = 0;
  isFile = isFolder = hasChildren = isOffline = isDownloadable = isUploadable = isShareable = isDeletable = false;
  isDownloaded = isUploaded = isShared = syncQueued = autoSyncRunning = false;
  sendToUsersQueued = requestPublicDownloadLinkQueued = false;
  numChildren = 0;
  sendToUsers_recipients_.clear();
  sendToUsers_subject_.clear();
  sendToUsers_noteText_.clear();
  sendToUsers_shouldCCSender_ = sendToUsers_shouldNotifyCurrentUserOnDownload_ = sendToUsers_trackUsers_ = {};
  sendToUsers_maxDownloads_ = {};
  requestPublicDownloadLink_shouldNotifyCurrentUserOnDownload_ = requestPublicDownloadLink_trackUsers_ = {};
  requestPublicDownloadLink_maxDownloads_ = {};
  syncError = StowboxError::success();
  sendToUsersError = StowboxError::success();
  requestPublicDownloadLinkError = StowboxError::success();
  publicDownloadLink.reset();
}

void StowboxSystemElement::encode(platform::KeyedArchiver& a) const {
  a.encode("internalName", internalName);
  a.encode("displayName", displayName);
  a.encode("pathString", pathString);
  a.encode("extension", extension);
  a.encode("MIMEType", MIMEType);
  if (node_) a.encode("node", std::shared_ptr<platform::Archivable>(node_));
  if (parent_) a.encode("parent", std::shared_ptr<platform::Archivable>(parent_));
  a.encode("author", author);
  a.encode("sharedBy", sharedBy);
  a.encode("modificationDate", int64_t(modificationDate));
  a.encode("creationDate", int64_t(creationDate));
  a.encode("size", int64_t(size));
  a.encode("numChildren", int64_t(numChildren));
  a.encode("hasChildren", hasChildren);
  a.encode("isFile", isFile);
  a.encode("isFolder", isFolder);
  a.encode("isFavorite", isFavorite());
  a.encode("isOffline", isOffline);
  a.encode("isDownloadable", isDownloadable);
  a.encode("isDownloaded", isDownloaded);
  a.encode("isUploadable", isUploadable);
  a.encode("isShareable", isShareable);
  a.encode("isShared", isShared);
  a.encode("isDeletable", isDeletable);
  a.encode("isMyDocs", isMyDocs);
}

void StowboxSystemElement::decodeBase(platform::KeyedUnarchiver& u) {
  owningModel_ = nullptr;
  node_ = u.decodeObject<StowboxNode>("node");
  applyDefaults();
  if (!node_) {
    u.fail("element without node");
    return;
  }
  parent_ = u.decodeObject<StowboxNode>("parent");
  internalName = u.decodeString("internalName", internalName);
  displayName = u.decodeString("displayName", displayName);
  pathString = u.decodeString("pathString", pathString);
  extension = u.decodeString("extension");
  MIMEType = u.decodeString("MIMEType");
  author = u.decodeString("author");
  sharedBy = u.decodeString("sharedBy");
  modificationDate = int32_t(u.decodeInt("modificationDate"));
  creationDate = int32_t(u.decodeInt("creationDate"));
  size = uint64_t(u.decodeInt("size"));
  numChildren = uint32_t(u.decodeInt("numChildren"));
  hasChildren = u.decodeBool("hasChildren");
  isFile = u.decodeBool("isFile");
  isFolder = u.decodeBool("isFolder");
  setIsFavorite(u.decodeBool("isFavorite"));
  isOffline = u.decodeBool("isOffline");
  isDownloadable = u.decodeBool("isDownloadable");
  isDownloaded = u.decodeBool("isDownloaded");
  isUploadable = u.decodeBool("isUploadable");
  isShareable = u.decodeBool("isShareable");
  isShared = u.decodeBool("isShared");
  isDeletable = u.decodeBool("isDeletable");
  isMyDocs = u.decodeBool("isMyDocs");
}

void StowboxSystemElement::setParentNode(const std::string& parentID) {
  if (parent_ && parent_->ID() == parentID) return;
  if (parent_) debugLog(__func__, "Element " + displayName + " has moved from parent " + parent_->ID() + " to parent " + parentID + ".");
  StowboxNodeRef root = owningModel_ ? owningModel_->userRootNode() : nullptr;
  parent_ = root && root->ID() == parentID ? root : StowboxNode::initWithID(parentID, StowboxNode::kFolder);
}

bool StowboxSystemElement::isFavorite() const {
  return owningModel_ && node_ && owningModel_->getFromFavoriteFolders(node_) != nullptr;
}

bool StowboxSystemElement::facadeIdle() const { return !qzc_ || qzc_->actionComplete(); }

StowboxElementRef StowboxSystemElement::parentElement() const {
  return parent_ && owningModel_ ? owningModel_->resolve(parent_) : nullptr;
}

void StowboxSystemElement::sync() { queueAction(syncQueued, syncError); }

void StowboxSystemElement::startSync() {
  syncQueued = true;
  PerformQueuedAction();
}

void StowboxSystemElement::queueAction(bool& queued, const StowboxErrorRef& lastError, bool resyncFirst) {
  if (queued || !lastError) return;
  queued = true;
  if (resyncFirst && !syncQueued && syncError) syncQueued = true;
  if (facadeIdle()) PerformQueuedAction();
}

bool StowboxSystemElement::takeFailure(bool& queued, StowboxErrorRef& lastError,
                                       const StowboxErrorRef& error) {
  if (!queued && lastError) return false;
  queued = false;
  node_->lastError = error;
  lastError = error;
  return true;
}

StowboxErrorRef StowboxSystemElement::errorOfResult(const QZCActionResult& result) {
  return result.error() ? result.error()
                        : StowboxError::createWithKind(StowboxError::kUnrecognizedQZAPIError);
}

void StowboxSystemElement::failLastAction(const StowboxErrorRef& error) {
  elementLog("stowboxActionCompleted", functionNameOfLastQZCAction + " " + internalName +
                                           " ERROR: " + error->errorText() + " (errorKind " +
                                           std::to_string(error->errorKind()) + ")");
  HandleError(error);
}

void StowboxSystemElement::elementLog(const char* function, const std::string& line) const {
  if (OrvLogGetLogLevel() > 5)
    OrvLog(archiveClassName().c_str(), 6, 2, __FILE__, function, __LINE__, "%@", line.c_str());
}

bool StowboxSystemElement::haveFacade() {
  if (qzc_) return true;
  std::shared_ptr<StowboxController> facade;
  StowboxErrorRef error = DOXUtility_newStowboxController(owningModel_, &facade);
  if (!facade || (error && error->errorKind() != 0)) {
    HandleError(error && error->errorKind() != 0 ? error : StowboxError::createWithKind(StowboxError::kNotLoggedIn));
    return false;
  }
  qzc_ = std::move(facade);
  return true;
}

void StowboxSystemElement::notify(int kind) {
  if (owningModel_) owningModel_->notifyListeners(node_, kind);
}

StowboxErrorRef StowboxSystemElement::AssertIfActionNotAllowed() const {
  if (parent_) return nullptr;
  debugLog(__func__, "Object '" + internalName + "' sparsely populated - no non-sync actions allowed");
  return StowboxError::internalCreateWithKind(
      StowboxError::kActionNotAllowed, std::string(),
      "Object '" + internalName + "' sparsely populated - no non-sync actions allowed");
}

void StowboxSystemElement::sendToUsers(std::vector<std::string> recipients, std::string subject, std::string noteText,
                                       std::optional<bool> shouldCCSender,
                                       std::optional<bool> shouldNotifyCurrentUserOnDownload,
                                       std::optional<bool> trackUsers, std::optional<int> maxDownloads) {
  if (sendToUsersQueued || !sendToUsersError) return;
  sendToUsers_recipients_ = std::move(recipients);
  sendToUsers_subject_ = std::move(subject);
  sendToUsers_noteText_ = std::move(noteText);
  sendToUsers_shouldCCSender_ = shouldCCSender;
  sendToUsers_shouldNotifyCurrentUserOnDownload_ = shouldNotifyCurrentUserOnDownload;
  sendToUsers_trackUsers_ = trackUsers;
  sendToUsers_maxDownloads_ = maxDownloads;
  sendToUsersQueued = true;
  if (facadeIdle()) PerformQueuedAction();
}

void StowboxSystemElement::requestPublicDownloadLink(std::optional<bool> shouldNotifyCurrentUserOnDownload,
                                                     std::optional<bool> trackUsers, std::optional<int> maxDownloads) {
  if (requestPublicDownloadLinkQueued || !requestPublicDownloadLinkError) return;
  requestPublicDownloadLink_shouldNotifyCurrentUserOnDownload_ = shouldNotifyCurrentUserOnDownload;
  requestPublicDownloadLink_trackUsers_ = trackUsers;
  requestPublicDownloadLink_maxDownloads_ = maxDownloads;
  requestPublicDownloadLinkQueued = true;
  if (facadeIdle()) PerformQueuedAction();
}

bool StowboxSystemElement::PerformQueuedAction() {
  if (!sendToUsersQueued && !requestPublicDownloadLinkQueued) {
    autoSyncRunning = false;
    return false;
  }
  if (!haveFacade()) return false;
  if (sendToUsersQueued) {
    performSendToUsers();
    return true;
  }
  performRequestPublicDownloadLink();
  return true;
}

void StowboxSystemElement::performSendToUsers() {
  functionNameOfLastQZCAction = "performSendToUsers";
  sendToUsersQueued = false;
  if (auto refused = AssertIfActionNotAllowed()) {
    sendToUsersError = refused;
    node_->lastError = refused;
    notify(10);
    return;
  }
  debugLog(__func__, functionNameOfLastQZCAction + " Starting. " + pathString);
  sendToUsersError = nullptr;
  qzc_->sendItemToUsers(node_->ID(), isFile, sendToUsers_recipients_, sendToUsers_subject_, sendToUsers_noteText_,
                        sendToUsers_shouldCCSender_, sendToUsers_shouldNotifyCurrentUserOnDownload_,
                        sendToUsers_trackUsers_, sendToUsers_maxDownloads_, this);
}

void StowboxSystemElement::performRequestPublicDownloadLink() {
  functionNameOfLastQZCAction = "performRequestPublicDownloadLink";
  requestPublicDownloadLinkQueued = false;
  if (auto refused = AssertIfActionNotAllowed()) {
    requestPublicDownloadLinkError = refused;
    node_->lastError = refused;
    publicDownloadLink.reset();
    notify(11);
    return;
  }
  debugLog(__func__, functionNameOfLastQZCAction + " Starting. " + pathString);
  requestPublicDownloadLinkError = nullptr;
  qzc_->getPublicItemDownloadLink(node_->ID(), isFile, requestPublicDownloadLink_shouldNotifyCurrentUserOnDownload_,
                                  requestPublicDownloadLink_trackUsers_, requestPublicDownloadLink_maxDownloads_, this);
}

void StowboxSystemElement::HandleError(const StowboxErrorRef& error) {
  if (takeFailure(sendToUsersQueued, sendToUsersError, error)) notify(10);
  if (takeFailure(requestPublicDownloadLinkQueued, requestPublicDownloadLinkError, error)) {
    publicDownloadLink.reset();
    notify(11);
  }
  autoSyncRunning = false;
}

void StowboxSystemElement::stowboxActionCompleted(StowboxController*, const QZCActionResult& result) {
  if (result.type == kQZCSendItemToUsers) {
    if (result.isError()) {
      auto e = result.error();
      debugLog(__func__, functionNameOfLastQZCAction + " " + pathString + " ERROR: " + e->errorText());
      HandleError(e);
    } else {
      sendToUsersError = StowboxError::success();
      node_->lastError = nullptr;
      notify(10);
    }
  } else if (result.type == kQZCGetPublicItemDownloadLink) {
    if (auto* link = std::any_cast<std::string>(&result.result)) {
      publicDownloadLink = *link;
      requestPublicDownloadLinkError = StowboxError::success();
      node_->lastError = nullptr;
      notify(11);
    } else {
      HandleError(errorOfResult(result));
    }
  }
  PerformQueuedAction();
}
