#pragma once
// The element of a service file: its checksum and current version, and its
// local copy at <user folder>/<stream id>/<name>, kept in one of the
// model's two size-limited caches (previewed or downloaded). A download is
// skipped when the copy's size and MD5 match the service's; a refresh goes
// to "<name>.part" and replaces the copy only once it is whole. Main thread
// only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/model/stowbox_node.h"

namespace qz {
class QZFile;
}

class StowboxSystemElementFile : public StowboxSystemElement {
 public:
  static constexpr const char* kClassName = "StowboxSystemElementFile";

  // Known only by its node: a sync is queued and started.
  static std::shared_ptr<StowboxSystemElementFile> initWithNode(StowboxNodeRef node, StowboxModel* model) {
    return makeSyncing<StowboxSystemElementFile>(std::move(node), model);
  }
  // From a listing or search record: populated, no sync.
  static std::shared_ptr<StowboxSystemElementFile> initWithQZFile(const qz::QZFile& file, StowboxNodeRef node,
                                                                   StowboxModel* model);
  StowboxSystemElementFile(StowboxNodeRef node, StowboxModel* model)
      : StowboxSystemElement(std::move(node), model) {
    completeInit();
  }

  std::string archiveClassName() const override { return kClassName; }
  void encode(platform::KeyedArchiver& a) const override;
  static void registerArchiveClass();

  // The last record is the current version; whether the file had a parent.
  bool populateWithQZFile(const std::vector<std::shared_ptr<qz::QZFile>>& files);
  std::optional<std::string> localFilePath() const;
  std::optional<std::string> localFilePathWithoutName() const;
  std::string iconName() const;

  void download();
  void upload();
  void remove();
  void setOfflineState(bool offline);
  void purge() override;
  void performAutoSync() override;

  bool PerformQueuedAction() override;
  void HandleError(const StowboxErrorRef& error) override;
  void stowboxActionCompleted(StowboxController* facade, const QZCActionResult& result) override;

  bool downloadQueued = false, uploadQueued = false, isNewOfflineStatePending = false, deleteQueued = false;
  std::string MD5, latestFileID;
  // The download under way went on from a part an earlier one left.
  bool resumedDownload = false;
  std::optional<std::string> downloadURL;
  float percentDownloaded = 0, percentUploaded = 0;
  StowboxErrorRef downloadError, uploadError, deleteError;

 private:
  void completeInit() override;
  void performSync();
  void performDownload();
  void performUpload();
  void performDelete();
  bool checkFileCachesAndAbortDownloadIfNoSpace();
  void manageFileCachesAndNotifyDownloadComplete();
  int addToDownloadedFileCacheIfPossible();
  int addToPreviewedFileCacheIfPossible();
  void setCopyPermissions();
  void notifyUploadSuccess();
};
using StowboxFileRef = std::shared_ptr<StowboxSystemElementFile>;
