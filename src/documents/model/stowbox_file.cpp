/*
 * Keeps one service file and its local copy in step. Callers queue work through flags,
 * PerformQueuedAction starts one action at a time, and the answer comes back through
 * stowboxActionCompleted or HandleError, which update the state and notify observers. A download
 * may take several passes: details, then a link, then the transfer. The owning model keeps two
 * caches, one for offline files and one for previews, and a finished download is entered in one of
 * them. An action's error field is null while its request runs and holds a success value once it
 * ends well.
 */
#include "documents/model/stowbox_file.h"

#include <sys/stat.h>

#include <filesystem>

#include "documents/model/dox_utility.h"
#include "documents/model/stowbox_folder.h"
#include "documents/model/stowbox_model.h"
#include "documents/qz/qz_items.h"
#include "documents/qz/qz_utils.h"
#include "platform/atomic_file.h"
#include "runtime/log/orv_log.h"

using namespace qz;
namespace fs = std::filesystem;

namespace {

// The failure value is the error kind itself, 1102, while zero means the file was entered in the
// cache.
enum { kCacheOK = 0, kCacheNoRoom = StowboxError::kDownloadNotEnoughSpace };

}  // namespace

std::shared_ptr<StowboxSystemElementFile> StowboxSystemElementFile::initWithQZFile(const QZFile& file,
                                                                                   StowboxNodeRef node,
                                                                                   StowboxModel* model) {
  auto f = std::make_shared<StowboxSystemElementFile>(std::move(node), model);
  // The record is only read: lent without a copy (an owner-less pointer).
  f->populateWithQZFile({std::shared_ptr<QZFile>(std::shared_ptr<QZFile>(), const_cast<QZFile*>(&file))});
  return f;
}

void StowboxSystemElementFile::completeInit() {
  MD5.clear();
  latestFileID.clear();
  downloadURL.reset();
  downloadQueued = uploadQueued = deleteQueued = isNewOfflineStatePending = false;
  percentDownloaded = percentUploaded = 0;
  downloadError = StowboxError::success();
  uploadError = StowboxError::success();
  deleteError = StowboxError::success();
}

// The key names must stay equal to those read in registerArchiveClass. The queue flags, the
// download link and the error values are not written here. The percentages are floats widened to
// double and narrowed again on reading.
void StowboxSystemElementFile::encode(platform::KeyedArchiver& a) const {
  StowboxSystemElement::encode(a);
  a.encode("MD5", MD5);
  a.encode("latestFileID", latestFileID);
  a.encode("percentDownloaded", double(percentDownloaded));
  a.encode("percentUploaded", double(percentUploaded));
}

void StowboxSystemElementFile::registerArchiveClass() {
  platform::KeyedUnarchiver::registerClass(kClassName, [](platform::KeyedUnarchiver& u) {
    auto f = makeDecoded<StowboxSystemElementFile>(u);
    f->MD5 = u.decodeString("MD5");
    f->latestFileID = u.decodeString("latestFileID");
    f->percentDownloaded = float(u.decodeDouble("percentDownloaded"));
    f->percentUploaded = float(u.decodeDouble("percentUploaded"));
    return std::shared_ptr<platform::Archivable>(f);
  });
}

// Each node has its own folder, root/ID, so files of equal name under different IDs do not
// collide. The folder uses the node's ID and not latestFileID, so a new version replaces the old
// one in place. Without a known version there is no local path at all, and callers must handle
// nullopt.
std::optional<std::string> StowboxSystemElementFile::localFilePathWithoutName() const {
  if (!owningModel_ || !node_ || latestFileID.empty()) return std::nullopt;
  const std::string& root = owningModel_->localUserDOXRootFolder();
  if (root.empty()) return std::nullopt;
  // Ids and names come from the service: one plain component each.
  auto folder = DOXUtility_pathInFolder(root, node_->ID());
  if (!folder) return std::nullopt;
  return folder->string();
}

std::optional<std::string> StowboxSystemElementFile::localFilePath() const {
  auto folder = localFilePathWithoutName();
  if (!folder) return std::nullopt;
  auto path = DOXUtility_pathInFolder(*folder, internalName);
  if (!path) return std::nullopt;
  return path->string();
}

std::string StowboxSystemElementFile::iconName() const { return DOXUtility_iconNameForType(extension); }

// Takes the last record as the current one and returns whether the element had already been
// populated, judged by its having a parent. An empty list or null last record changes nothing. The
// caller uses the result to choose between the first-time and the update notification.
bool StowboxSystemElementFile::populateWithQZFile(const std::vector<std::shared_ptr<QZFile>>& files) {
  if (files.empty() || !files.back()) return parent_ != nullptr;
  const QZFile& current = *files.back();
  // The creation date is the earliest among all versions, while the modification date is that of
  // the current record. With a current date of 500 and versions at 300 and 400, creationDate
  // becomes 300 and modificationDate 500.
  int32_t oldest = current.creationDate;
  if (current.versions)
    for (const auto& v : *current.versions)
      if (v && v->creationDate < oldest) oldest = v->creationDate;
  const StowboxNodeRef oldParent = parent_;
  const bool repeated = oldParent != nullptr;
  const std::string oldName = internalName;
  bool changed = false;
  // The field is always written, but a difference counts as a change only on a repeated
  // population. A first population therefore does not touch the model's collection here.
  auto assign = [&](auto& field, const auto& value) {
    if (repeated && !changed && !(field == value)) changed = true;
    field = value;
  };
  assign(creationDate, oldest);
  assign(MD5, text(current.MD5));
  assign(latestFileID, text(current.ID));
  // The link was obtained for the earlier record, so the next download has to ask for a new one.
  downloadURL.reset();
  setParentNode(text(current.parentID));
  if (repeated && !oldParent->isEqualToStowboxNode(*parent_)) changed = true;
  assign(internalName, text(current.filename));
  assign(displayName, text(current.displayName));
  assign(pathString, text(current.parentSemanticPath));
  // Only the part after the last dot counts: "a.tar.gz" gives "gz". A name without a dot is used
  // whole, so "README" gives "README".
  size_t dot = internalName.rfind('.');
  assign(extension, dot == std::string::npos ? internalName : internalName.substr(dot + 1));
  assign(size, current.size);
  assign(author, text(current.creatorName));
  assign(modificationDate, current.creationDate);
  isFile = true;
  isFolder = hasChildren = false;
  numChildren = 0;
  isDownloadable = isUploadable = isShareable = isDeletable = true;
  if (!repeated) {
    isOffline = isDownloaded = isUploaded = isShared = false;
    sharedBy.clear();
  } else if (isDownloaded) {
    // The local copy follows a rename on the service, because localFilePath is built from
    // internalName and would otherwise miss the file. Both names must be accepted as plain path
    // components first. isDownloaded stays set even if the MD5 changed; performDownload compares
    // the hash and fetches again when needed.
    auto folder = localFilePathWithoutName();
    if (folder && oldName != internalName && DOXUtility_pathInFolder(*folder, oldName) &&
        DOXUtility_pathInFolder(*folder, internalName))
      QZUtils::renameFileWithPath(*folder, oldName, internalName);
    setCopyPermissions();
  }
  if (changed && owningModel_) owningModel_->touchElementCollection();
  return repeated;
}

// The local copy is writable only if the parent folder accepts uploads. Does nothing while the
// parent, the path or the file itself is absent, so it has to run again once a download has put
// the file in place.
void StowboxSystemElementFile::setCopyPermissions() {
  auto parent = parentElement();
  auto path = localFilePath();
  if (parent && path && QZUtils::fileExistsAtPath(*path)) DOXUtility_setWritable(*path, parent->isUploadable);
}

void StowboxSystemElementFile::download() { queueAction(downloadQueued, downloadError, true); }

void StowboxSystemElementFile::upload() { queueAction(uploadQueued, uploadError, true); }

void StowboxSystemElementFile::remove() { queueAction(deleteQueued, deleteError); }

// Starts at most one action per call, in the order sync, download, upload, delete, so that a
// download or upload works from refreshed details. Without a facade it returns false before
// starting anything.
bool StowboxSystemElementFile::PerformQueuedAction() {
  const bool any = syncQueued || downloadQueued || uploadQueued || deleteQueued;
  if (any && !haveFacade()) return false;
  if (syncQueued) {
    performSync();
    return true;
  }
  if (downloadQueued) {
    performDownload();
    return true;
  }
  if (uploadQueued) {
    performUpload();
    return true;
  }
  if (deleteQueued) {
    performDelete();
    return true;
  }
  return StowboxSystemElement::PerformQueuedAction();
}

void StowboxSystemElementFile::performSync() {
  // Cleared before the request, so a sync queued while this one runs is not lost.
  syncQueued = false;
  functionNameOfLastQZCAction = "performSync";
  elementLog(__func__, "(" + std::string(parent_ ? "sync" : "init") + ") " + internalName + " starting.");
  syncError = nullptr;
  qzc_->getFileDetails(node_->ID(), this);
}

// Returns true when the download was aborted for lack of room, false when it may go on. It only
// asks; the cache entry is made after the transfer by manageFileCachesAndNotifyDownloadComplete.
// The caller must have checked owningModel_ for null.
bool StowboxSystemElementFile::checkFileCachesAndAbortDownloadIfNoSpace() {
  const bool offline = isNewOfflineStatePending || isOffline;
  const bool fits = offline ? owningModel_->canAddToDownloadedFiles(node_, size)
                            : owningModel_->canAddToPreviewedFiles(node_, size);
  if (fits) return false;
  isNewOfflineStatePending = false;
  auto e = StowboxError::createWithKind(StowboxError::kDownloadNotEnoughSpace);
  node_->lastError = e;
  downloadError = e;
  downloadQueued = false;
  if (!autoSyncRunning) notify(8);
  return true;
}

void StowboxSystemElementFile::performDownload() {
  functionNameOfLastQZCAction = "performDownload";
  if (auto refused = AssertIfActionNotAllowed()) {
    HandleError(refused);
    return;
  }
  auto path = localFilePath();
  // A copy that already matches the service's hash is entered in the caches without a transfer.
  // This is also how an already previewed file becomes an offline one. An empty file skips this
  // shortcut and is fetched again.
  if (size != 0 && isDownloaded && path && QZUtils::md5MatchesFileAtPath(*path, MD5, size)) {
    elementLog(__func__, internalName + " not needed - local copy is current.");
    // Must be cleared before PerformQueuedAction below, which would otherwise enter this method
    // again without end. That call is needed because no request was started whose completion could
    // move the queue on.
    downloadQueued = false;
    manageFileCachesAndNotifyDownloadComplete();
    PerformQueuedAction();
    return;
  }
  if (!owningModel_ || checkFileCachesAndAbortDownloadIfNoSpace()) {
    PerformQueuedAction();
    return;
  }
  // downloadQueued stays set while the link is fetched, so a later PerformQueuedAction comes back
  // here with downloadURL filled in and goes on to the transfer.
  if (!downloadURL) {
    functionNameOfLastQZCAction = "getDownloadLink";
    elementLog(__func__, functionNameOfLastQZCAction + " starting.");
    downloadError = nullptr;
    qzc_->getDownloadLink(latestFileID, this);
    return;
  }
  if (!parent_ || !parentElement()) {
    elementLog(__func__, internalName + " ERROR (nil parent).");
    HandleError(StowboxError::createWithKind(StowboxError::kDownloadParentNotFound));
    return;
  }
  auto folder = localFilePathWithoutName();
  if (!folder || !path) {
    HandleError(StowboxError::createWithKind(StowboxError::kDownloadParentNotFound));
    return;
  }
  // The current copy stays until the task renames a whole "<name>.part"
  // onto it. A part a cut download of this very version left goes on where
  // it stopped (the task asks for the rest by range); one of another
  // version, or of none known, starts over. The version is noted beside it.
  DOXUtility_createLocalFolder(*folder);
  auto part = DOXUtility_pathInFolder(*folder, internalName + ".part");
  auto tag = DOXUtility_pathInFolder(*folder, internalName + ".part-version");
  // The tag joins version ID and hash, so a change in either one discards the part file. If the
  // tag holds "v1 abc" and the version is now "v2 abc", the part is deleted. Without an MD5 a
  // joined file could not be checked, so nothing is resumed.
  const std::string version = latestFileID + " " + MD5;
  resumedDownload = false;
  if (part && tag && !MD5.empty()) {
    auto held = platform::readFile(*tag);
    std::error_code ec;
    resumedDownload = held && std::string(held->begin(), held->end()) == version && fs::exists(*part, ec);
    // The old part goes before the new tag is written. In the other order, an interruption between
    // the two would leave an old part labelled as the new version, and the next download would
    // continue it.
    if (!resumedDownload) QZUtils::deleteFileWithPath(part->string());
    platform::writeFileAtomically(*tag, version, 0600);
  } else if (part) {
    QZUtils::deleteFileWithPath(part->string());
  }
  auto job = std::make_shared<QZDownloadFile>();
  job->destinationFileName = internalName;
  job->destinationFolderPath = *folder;
  job->qzid = node_->ID();
  job->MD5 = MD5;
  job->sourceURL = *downloadURL;
  job->sourceFilename = internalName;
  job->sourcePath = parent_->ID();
  job->totalBytes = size;
  job->dateCreated = int32_t(QZUtils::getNowUnixTime());
  job->lastTimestamp = job->dateCreated;
  downloadQueued = false;
  percentDownloaded = 0;
  elementLog(__func__, functionNameOfLastQZCAction + " starting.");
  downloadError = nullptr;
  qzc_->downloadFile(job, this);
}

// The preview entry is removed only after the offline entry was accepted, so a refusal leaves the
// preview entry as it was.
int StowboxSystemElementFile::addToDownloadedFileCacheIfPossible() {
  if (!owningModel_->addToDownloadedFiles(node_, int32_t(QZUtils::getNowUnixTime()), size)) return kCacheNoRoom;
  owningModel_->removeFromPreviewedFiles(node_);
  return kCacheOK;
}

// Drops the offline entry first, then tries to add. If that is refused, previews are purged to
// make room for this size and the add is tried once more.
int StowboxSystemElementFile::addToPreviewedFileCacheIfPossible() {
  owningModel_->removeFromDownloadedFiles(node_);
  int32_t now = int32_t(QZUtils::getNowUnixTime());
  if (owningModel_->addToPreviewedFiles(node_, now, size)) return kCacheOK;
  if (owningModel_->purgePreviewedFilesForSpace(size) && owningModel_->addToPreviewedFiles(node_, now, size))
    return kCacheOK;
  return kCacheNoRoom;
}

// Enters the copy in the offline cache if that is wanted, otherwise or on refusal in the preview
// cache. A refusal is still reported when the fallback works: the status stays 1102, isOffline
// becomes false, and the file is kept as a preview. Notification 8 goes out for success and
// failure alike, so observers must read downloadError.
void StowboxSystemElementFile::manageFileCachesAndNotifyDownloadComplete() {
  int status = kCacheOK;
  bool inDownloaded = false;
  if (isNewOfflineStatePending || isOffline) {
    status = addToDownloadedFileCacheIfPossible();
    if (status == kCacheOK) {
      // A pending request becomes a real offline state only here, once the cache has accepted the
      // file.
      if (isNewOfflineStatePending) isOffline = true;
      inDownloaded = true;
    } else {
      elementLog(
          __func__,
          internalName + " ERROR (no room to add to Downloaded File cache - trying Preview File cache).");
      isOffline = false;
    }
    isNewOfflineStatePending = false;
  }
  if (!inDownloaded) {
    int previewStatus = addToPreviewedFileCacheIfPossible();
    if (previewStatus != kCacheOK)
      elementLog(__func__,
                 internalName + " ERROR (no room to add to Preview File cache - we'll be in limbo now).");
    if (status == kCacheOK) status = previewStatus;
  }
  if (status != kCacheOK) {
    auto e = StowboxError::createWithKind(StowboxError::kDownloadNotEnoughSpace);
    node_->lastError = e;
    downloadError = e;
  } else {
    downloadError = StowboxError::success();
    node_->lastError = nullptr;
  }
  setCopyPermissions();
  if (!autoSyncRunning) notify(8);
}

void StowboxSystemElementFile::performUpload() {
  functionNameOfLastQZCAction = "performUpload";
  if (auto refused = AssertIfActionNotAllowed()) {
    HandleError(refused);
    return;
  }
  if (!parentElement()) {
    elementLog(__func__, internalName + " ERROR (nil parent).");
    HandleError(StowboxError::createWithKind(StowboxError::kUploadParentNotFound));
    return;
  }
  auto path = localFilePath();
  if (!path || !QZUtils::fileExistsAtPath(*path)) {
    elementLog(__func__, internalName + " ERROR (file not present).");
    HandleError(StowboxError::createWithKind(StowboxError::kUploadFileNotFound));
    return;
  }
  // MD5 and size describe the version last reported by the service, so a match means there is
  // nothing to send, and the upload is reported as successful at once.
  if (QZUtils::md5MatchesFileAtPath(*path, MD5, size)) {
    elementLog(__func__, internalName + " not needed - file has not changed.");
    uploadQueued = false;
    notifyUploadSuccess();
    PerformQueuedAction();
    return;
  }
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) {
    elementLog(__func__, internalName + " ERROR (cannot get file attributes).");
    HandleError(StowboxError::createWithKind(StowboxError::kUploadCannotReadFileAttributes));
    return;
  }
  auto job = std::make_shared<QZUploadFile>();
  job->sourceFilename = internalName;
  job->destinationFileName = internalName;
  job->destinationFolderID = parent_->ID();
  job->destinationFolderPath = parent_->ID();
  // Dereferencing is valid because localFilePath returned a value above, which it does only when
  // the folder exists as a value too.
  job->sourcePath = *localFilePathWithoutName();
  job->shouldOverwriteOnUpload = true;
  job->details = std::string();
  job->dateCreated = int32_t(QZUtils::getNowUnixTime());
  job->lastTimestamp = job->dateCreated;
  // Uses the size on disk, since an edited copy may differ from the size field, which still
  // describes the service's version.
  job->totalBytes = uint64_t(st.st_size);
  uploadQueued = false;
  percentUploaded = 0;
  elementLog(__func__, functionNameOfLastQZCAction + " starting.");
  uploadError = nullptr;
  qzc_->uploadFile(job, this);
}

void StowboxSystemElementFile::notifyUploadSuccess() {
  uploadError = StowboxError::success();
  node_->lastError = nullptr;
  notify(9);
}

void StowboxSystemElementFile::performDelete() {
  functionNameOfLastQZCAction = "performDelete";
  if (auto refused = AssertIfActionNotAllowed()) {
    HandleError(refused);
    return;
  }
  elementLog(__func__, functionNameOfLastQZCAction + " starting.");
  deleteQueued = false;
  deleteError = nullptr;
  qzc_->deleteFile(node_->ID(), this);
}

// Switching on only marks the wish and queues a download; isOffline turns true when the cache
// accepts the file. Switching off takes effect at once: the copy moves to the preview cache, or is
// purged if there is no room for it even after other previews were dropped.
void StowboxSystemElementFile::setOfflineState(bool offline) {
  if (offline == isOffline || !owningModel_) return;
  if (offline) {
    isNewOfflineStatePending = true;
    download();
    return;
  }
  isOffline = false;
  if (addToPreviewedFileCacheIfPossible() != kCacheOK) {
    elementLog(__func__, internalName + " cannot be added to the Previewed file cache - purging.");
    purge();
  }
}

void StowboxSystemElementFile::purge() {
  isOffline = isDownloaded = false;
  if (auto path = localFilePath()) {
    QZUtils::deleteFileWithPath(*path);
    // A transfer that broke off left its part file; it goes with the copy.
    QZUtils::deleteFileWithPath(*path + ".part");
    QZUtils::deleteFileWithPath(*path + ".part-version");
    std::error_code ec;
    // fs::remove deletes a directory only when it is empty, so other content in the folder
    // survives; the error code keeps that case from throwing.
    fs::remove(*localFilePathWithoutName(), ec);
  }
  if (owningModel_) {
    owningModel_->removeFromPreviewedFiles(node_);
    owningModel_->removeFromDownloadedFiles(node_);
  }
  elementLog(__func__, internalName + " has been purged.");
}

void StowboxSystemElementFile::performAutoSync() {
  elementLog(__func__, "Performing auto-sync of " + internalName);
  // Set before queuing, because the flag silences the download's progress, completion and failure
  // notifications.
  autoSyncRunning = true;
  download();
}

// One failure is offered to all four actions in turn, and each one that takeFailure reports as
// concerned sends its own notification. Auto-sync silences all of these except the delete
// notification. The base class handles the error last.
void StowboxSystemElementFile::HandleError(const StowboxErrorRef& error) {
  const bool quiet = autoSyncRunning;
  bool purgeAfter = false;
  if (takeFailure(syncQueued, syncError, error)) {
    if (!quiet) {
      // A download was waiting for this sync. If a local copy exists and the item was not reported
      // missing, that copy is accepted and the download completes with it; otherwise the download
      // ends with the sync's error.
      if (downloadQueued) {
        downloadQueued = false;
        auto path = localFilePath();
        if (isDownloaded && path && QZUtils::fileExistsAtPath(*path) && error &&
            error->errorKind() != StowboxError::kItemNotFound) {
          manageFileCachesAndNotifyDownloadComplete();
        } else {
          downloadError = error;
          isNewOfflineStatePending = false;
          notify(8);
        }
      } else {
        notify(7);
      }
    }
    // The service no longer has the item, so the local copy goes too, even during auto-sync. The
    // purge waits until the failures below have been handled.
    purgeAfter = error && error->errorKind() == StowboxError::kItemNotFound;
  }
  if (takeFailure(downloadQueued, downloadError, error) && !quiet) {
    isNewOfflineStatePending = false;
    notify(8);
  }
  if (takeFailure(uploadQueued, uploadError, error) && !quiet) notify(9);
  if (takeFailure(deleteQueued, deleteError, error)) notify(3);
  if (purgeAfter) purge();
  StowboxSystemElement::HandleError(error);
}

// The type held in result.result tells the cases apart: a float is progress, and the expected
// payload type means success for details and links. Progress returns early without the base class,
// because the action is still running; the finished cases reach it exactly once.
void StowboxSystemElementFile::stowboxActionCompleted(StowboxController* facade,
                                                      const QZCActionResult& result) {
  switch (result.type) {
    case kQZCGetFileDetails: {
      auto* files = std::any_cast<std::vector<std::shared_ptr<QZFile>>>(&result.result);
      if (!files) {
        failLastAction(errorOfResult(result));
        break;
      }
      elementLog(__func__, functionNameOfLastQZCAction + " " + internalName + " completed");
      bool hadParent = populateWithQZFile(*files);
      syncError = StowboxError::success();
      node_->lastError = nullptr;
      notify(hadParent ? 4 : 2);
      break;
    }
    case kQZCGetDownloadLink: {
      if (auto* link = std::any_cast<std::string>(&result.result)) {
        downloadURL = *link;
        downloadError = StowboxError::success();
      } else {
        // The download waits for this link: end it here.
        downloadQueued = true;
        failLastAction(errorOfResult(result));
      }
      break;
    }
    case kQZCDownloadFile: {
      if (auto* progress = std::any_cast<float>(&result.result)) {
        percentDownloaded = *progress;
        if (!autoSyncRunning) notify(5);
        return;
      }
      if (result.result.has_value() && result.isError()) {
        percentDownloaded = 0;
        failLastAction(result.error());
        break;
      }
      elementLog(__func__, functionNameOfLastQZCAction + " " + internalName + " complete");
      percentDownloaded = 0;
      // The transfer is over, so the version note has no part file left to describe. It goes
      // before the check below, so a rejected join cannot be resumed.
      if (auto folder = localFilePathWithoutName())
        if (auto tag = DOXUtility_pathInFolder(*folder, internalName + ".part-version"))
          QZUtils::deleteFileWithPath(tag->string());
      // A copy joined from two downloads must be the service's file.
      if (resumedDownload) {
        resumedDownload = false;
        auto path = localFilePath();
        if (!path || !QZUtils::md5MatchesFileAtPath(*path, MD5, size)) {
          if (path) QZUtils::deleteFileWithPath(*path);
          failLastAction(StowboxError::createWithKind(StowboxError::kUnrecognizedQZAPIError));
          break;
        }
      }
      // Set before the call below, which sends the notification, so observers already see the file
      // as downloaded.
      isDownloaded = true;
      manageFileCachesAndNotifyDownloadComplete();
      break;
    }
    case kQZCUploadFile: {
      if (auto* progress = std::any_cast<float>(&result.result)) {
        percentUploaded = *progress;
        if (!autoSyncRunning) notify(6);
        return;
      }
      if (result.result.has_value() && result.isError()) {
        percentUploaded = 0;
        failLastAction(result.error());
        break;
      }
      isUploaded = true;
      percentUploaded = 0;
      notifyUploadSuccess();
      // The upload gave the service a new version, while latestFileID, MD5 and size here still
      // describe the old one. The sync fetches the new values, and it runs ahead of other queued
      // actions.
      syncQueued = true;
      break;
    }
    case kQZCDeleteFile: {
      if (result.isError()) {
        failLastAction(result.error());
        break;
      }
      deleteError = StowboxError::success();
      node_->lastError = nullptr;
      notify(3);
      break;
    }
    default:
      StowboxSystemElement::stowboxActionCompleted(facade, result);
      return;
  }
  StowboxSystemElement::stowboxActionCompleted(facade, result);
}
