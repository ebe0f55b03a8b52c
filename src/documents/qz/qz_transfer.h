#pragma once
// What one file transfer moves (QZTransferObject and its download and upload
// records) and the base of the two transfer tasks: the delegate, the stop
// flags, throttled progress and the one outcome, each delivered on
// MainLoop::main() without the sender waiting.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qz {

class QZUser;
class QZNetworkTask;

class QZTransferObject {
 public:
  using Text = std::optional<std::string>;
  virtual ~QZTransferObject() = default;

  int32_t dateCreated = -1;
  int32_t lastTimestamp = -1;
  int32_t attempts = 0;
  int32_t type = 0;  // 0 upload, 1 download
  std::shared_ptr<QZUser> user;
  uint64_t totalBytes = 0;
  Text sourcePath, sourceFilename, destinationFileName, destinationFolderPath;
  // Photo uploads: "asset_create_date" in whole seconds since 1970.
  std::optional<nlohmann::json> metadata;
  // Carried for the caller; the tasks never read them.
  Text jsonMetadata, managedObjectURI, timeAdded, streamID;
  bool isResume = false;

  // Fills unset timestamps as a side effect, also when the record is invalid.
  virtual bool isValidTransferObject();
};

class QZDownloadFile : public QZTransferObject {
 public:
  QZDownloadFile() { type = 1; }
  Text qzid, MD5, sourceURL;
  uint64_t bytesDownloaded = 0;
  bool isFromSync = false;
  Text syncItemAsJSONString, qzPath, parentName, parentID, location;
  bool isValidTransferObject() override;
};

class QZUploadFile : public QZTransferObject {
 public:
  QZUploadFile() { type = 0; }
  Text url;  // the chunk address the service handed out
  uint64_t bytesUploaded = 0;
  Text details, destinationFolderID, ALAssetType, ALAssetExtension;
  bool shouldOverwriteOnUpload = true;
  bool isValidTransferObject() override;
};

// Stands in for the photo library: an item with a size, a URL text holding
// "ext=", a kind, a creation date and reads at any offset.
inline constexpr const char* kAssetTypePhoto = "ALAssetTypePhoto";
inline constexpr const char* kAssetTypeVideo = "ALAssetTypeVideo";
inline constexpr const char* kAssetURLScheme = "assets-library://";

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  struct Asset {
    bool hasRepresentation = true;
    uint64_t size = 0;
    std::optional<std::string> url;
    std::optional<std::string> type;
    std::optional<int64_t> creationDate;  // Unix seconds
  };
  virtual std::optional<Asset> assetForURL(const std::string& url) = 0;
  // Up to length bytes at offset; nullopt on a read error.
  virtual std::optional<std::vector<uint8_t>> read(const std::string& url, uint64_t offset, size_t length) = 0;
};

// Assets as the files of one folder: "assets-library://NAME?ext=EXT" is the
// file NAME; the kind follows the extension, the date the file's time.
class FolderAssetSource : public AssetSource {
 public:
  explicit FolderAssetSource(std::string folder) : folder_(std::move(folder)) {}
  std::optional<Asset> assetForURL(const std::string& url) override;
  std::optional<std::vector<uint8_t>> read(const std::string& url, uint64_t offset, size_t length) override;
  static std::string urlForFile(const std::string& name);

 private:
  std::optional<std::string> pathFor(const std::string& url) const;
  std::string folder_;
};

// The photo-library helper: getFileExtension and the upload record of an asset.
std::optional<std::string> assetFileExtension(const AssetSource::Asset& asset);
std::shared_ptr<QZUploadFile> uploadFileRepresentationForAsset(
    const AssetSource::Asset& asset, std::shared_ptr<QZUser> user, const std::optional<std::string>& destinationFilename,
    const std::string& destinationFolderID, const std::optional<std::string>& details, bool shouldOverwriteOnUpload);

class QZNetworkTaskDelegate {
 public:
  virtual ~QZNetworkTaskDelegate() = default;
  virtual void networkTaskUpdatedWithProgress(QZNetworkTask* task, float progress) = 0;
  virtual void networkTaskFinishedWithError(QZNetworkTask* task, const std::string& error) = 0;
  virtual void networkTaskFinishedSuccessfully(QZNetworkTask* task, bool complete) = 0;
};

class QZNetworkTask : public std::enable_shared_from_this<QZNetworkTask> {
 public:
  virtual ~QZNetworkTask() = default;

  // Not owned; cleared by the caller before it goes away.
  void setDelegate(QZNetworkTaskDelegate* d) { delegate_.store(d); }
  QZNetworkTaskDelegate* delegate() const { return delegate_.load(); }

  virtual void start() {}
  void updateWithProgress(float progress);
  void finishWithError(const std::string& text);
  void finishWithSuccess(bool complete);
  virtual void disconnect() {}

  // Set from the main thread; the task notices at its next step.
  void setIsCancelled(bool v) { isCancelled_.store(v); }
  void setWasPaused(bool v) { wasPaused_.store(v); }
  bool isCancelled() const { return isCancelled_.load(); }
  bool wasPaused() const { return wasPaused_.load(); }
  bool isRunning() const { return isRunning_.load(); }
  bool wasError() const { return wasError_.load(); }
  float currentProgress() const { return currentProgress_.load(); }
  const std::string& errorMessage() const { return errorMessage_; }

 protected:
  std::atomic<bool> isRunning_{false}, wasError_{false};
  std::string errorMessage_;

 private:
  std::atomic<QZNetworkTaskDelegate*> delegate_{nullptr};
  std::atomic<bool> isCancelled_{false}, wasPaused_{false};
  std::atomic<float> currentProgress_{0.0f};
};

// The console line the tasks write when the SDK's debug switch is on.
void transferDebugLine(const std::string& line);

}  // namespace qz
