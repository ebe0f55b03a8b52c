#pragma once
// The model's six caches, each saved as a keyed archive of its own in the
// user's folder under Documents/dox: elements by node, previewed and offline
// file records (with their byte limits), address-book accounts, and the
// shared and favourite folder lists. A cache writes only after a change:
// a change counter, not whole seconds, tells, so a change within the second
// of the last write is still saved.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "documents/model/stowbox_node.h"
#include "platform/keyed_archive.h"

namespace qz {
class QZContact;
class QZUser;
}

// Common bookkeeping of every cache: the two times and the change counter.
class QZMCacheState {
 public:
  QZMCacheState();
  int32_t lastUpdateDate() const { return lastUpdateDate_; }
  int32_t lastArchiveDate() const { return lastArchiveDate_; }
  bool needsArchive() const { return changes_ != archivedChanges_; }
  // A freshly loaded cache counts as unchanged.
  void markUnchanged() { archivedChanges_ = changes_; }

 protected:
  void touchChanged();
  // Archives root into userID's folder as fileName; true when written.
  bool writeArchive(const std::string& userID, const std::string& fileName, const platform::ArchiveValue& root,
                    const std::string& logName);
  // The decoded root of userID's fileName, or nothing (missing or unreadable).
  static std::optional<platform::ArchiveValue> readArchive(const std::string& userID, const std::string& fileName);
  // A file read whole that holds no cache of its kind: kept aside as damaged.
  static void setAsideUnreadable(const std::string& userID, const std::string& fileName, const std::string& why);

  int32_t lastUpdateDate_;
  int32_t lastArchiveDate_;
  uint64_t changes_ = 0;
  uint64_t archivedChanges_ = 0;
};

class QZMElements : public QZMCacheState, public platform::Archivable {
 public:
  static constexpr const char* kFileName = "QZMElements";
  QZMElements() = default;
  static std::shared_ptr<QZMElements> createFromArchive(const std::string& userID, StowboxModel* owningModel);
  // From archive bytes (the fuzz target's road); nothing when they do not decode.
  static std::shared_ptr<QZMElements> fromArchiveBytes(const std::vector<uint8_t>& bytes, StowboxModel* owningModel);
  bool saveToArchive(const std::string& userID);

  void addElement(const StowboxElementRef& element);
  // Room for that many more elements, so a large listing rehashes once.
  void reserve(size_t more);
  void removeElementByNode(const StowboxNodeRef& node);
  StowboxElementRef resolve(const StowboxNodeRef& node) const;
  void touch();
  std::vector<StowboxNodeRef> nodes() const;
  size_t count() const;

  std::string archiveClassName() const override { return "QZMElements"; }
  void encode(platform::KeyedArchiver& a) const override;
  static void registerArchiveClass();

 private:
  mutable std::mutex mu_;
  // Archived through a sorted dictionary: the order here is never seen.
  std::unordered_map<std::string, StowboxElementRef> elements_;
};

class QZMLocalFile : public platform::Archivable {
 public:
  QZMLocalFile(StowboxNodeRef node, int32_t lastUsedDate, uint64_t size)
      : node(std::move(node)), lastUsedDate(lastUsedDate), size(size) {}
  StowboxNodeRef node;
  int32_t lastUsedDate;
  uint64_t size;
  std::string archiveClassName() const override { return "QZMLocalFile"; }
  void encode(platform::KeyedArchiver& a) const override;
};

class QZMFiles : public QZMCacheState, public platform::Archivable {
 public:
  QZMFiles(uint64_t maxMB, std::string className, std::string fileName);
  // Nothing when the file is missing or does not decode.
  static std::shared_ptr<QZMFiles> createFromArchive(const std::string& userID, const std::string& fileName,
                                                     uint64_t maxMB, const std::string& className);
  static std::shared_ptr<QZMFiles> fromArchiveBytes(const std::vector<uint8_t>& bytes, uint64_t maxMB,
                                                    const std::string& className, const std::string& fileName);
  bool saveToArchive(const std::string& userID);

  // A nil node (or a zero time) is refused: false, nothing changes.
  bool isRoomForFile(const StowboxNodeRef& node, uint64_t fileSize) const;
  bool addFile(const StowboxNodeRef& node, int32_t lastAccessDate, uint64_t fileSize);
  void removeFile(const StowboxNodeRef& node);
  std::vector<StowboxNodeRef> getFiles() const;
  uint64_t getCurrentCacheSize() const;
  uint64_t getMaxCacheSize() const { return maxCacheSize_; }
  const std::string& fileName() const { return fileName_; }

  std::string archiveClassName() const override { return className_; }
  void encode(platform::KeyedArchiver& a) const override;
  static void registerArchiveClasses();

 private:
  bool internalIsRoomForFile(const StowboxNodeRef& node, uint64_t fileSize, uint64_t* oldFileSize) const;
  bool decodeFrom(platform::KeyedUnarchiver& u);
  static std::shared_ptr<QZMFiles> fromRoot(const platform::ArchiveValue& root, uint64_t maxMB,
                                            const std::string& className, const std::string& fileName);

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<QZMLocalFile>> files_;
  uint64_t currentCacheSize_ = 0;
  uint64_t maxCacheSize_;
  std::string className_;
  std::string fileName_;
  friend struct QZMFilesDecoder;
};

struct QZMPreviewedFiles {
  static constexpr uint64_t kMaxMB = 100;
  static constexpr const char* kFileName = "QZMPreviewedFiles";
  static std::shared_ptr<QZMFiles> create() { return std::make_shared<QZMFiles>(kMaxMB, kFileName, kFileName); }
  static std::shared_ptr<QZMFiles> createFromArchive(const std::string& userID);
};

struct QZMDownloadedFiles {
  static constexpr uint64_t kMaxMB = 500;
  static constexpr const char* kFileName = "QZMDownloadedFiles";
  static std::shared_ptr<QZMFiles> create() { return std::make_shared<QZMFiles>(kMaxMB, kFileName, kFileName); }
  static std::shared_ptr<QZMFiles> createFromArchive(const std::string& userID);
};

// One address-book entry as the model keeps it.
class StowboxAccount : public platform::Archivable {
 public:
  static std::shared_ptr<StowboxAccount> initWithQZContact(const qz::QZContact& contact);
  // An access-list entry: "last, first", the user name as e-mail.
  static std::shared_ptr<StowboxAccount> initWithQZUser(const qz::QZUser& user);
  std::string name, emailAddress, userID, company;
  bool isGroup = false;
  bool isReadWrite = false, isAdminOrOwner = false;  // not archived
  std::string archiveClassName() const override { return "StowboxAccount"; }
  void encode(platform::KeyedArchiver& a) const override;
};

class QZMAccounts : public QZMCacheState, public platform::Archivable {
 public:
  static constexpr const char* kFileName = "QZMAccounts";
  static std::shared_ptr<QZMAccounts> createFromArchive(const std::string& userID);
  static std::shared_ptr<QZMAccounts> fromArchiveBytes(const std::vector<uint8_t>& bytes);
  bool saveToArchive(const std::string& userID);

  void clearAllAccounts();
  void addAccount(const std::shared_ptr<StowboxAccount>& account);
  std::vector<std::shared_ptr<StowboxAccount>> getAccounts() const { return accounts_; }
  // The time of the last successful refresh (the only time read back).
  void setLastUpdateDate(int32_t t);

  std::string archiveClassName() const override { return "QZMAccounts"; }
  void encode(platform::KeyedArchiver& a) const override;

 private:
  mutable std::mutex mu_;  // held while archiving only
  std::vector<std::shared_ptr<StowboxAccount>> accounts_;
};

class StowboxSharedFolder : public platform::Archivable {
 public:
  StowboxSharedFolder(StowboxNodeRef node, std::string name, int32_t addDate, bool isReadWrite)
      : node(std::move(node)), name(std::move(name)), addDate(addDate), isReadWrite(isReadWrite) {}
  StowboxNodeRef node;
  std::string name;
  int32_t addDate;
  bool isReadWrite;
  bool isValid = true;  // decoded entries start invalid
  std::string iconName() const;
  std::string archiveClassName() const override { return "StowboxSharedFolder"; }
  void encode(platform::KeyedArchiver& a) const override;
};
using StowboxSharedFolderRef = std::shared_ptr<StowboxSharedFolder>;

class QZMFolders : public QZMCacheState, public platform::Archivable {
 public:
  QZMFolders(std::string className, std::string fileName);
  static std::shared_ptr<QZMFolders> createFromArchive(const std::string& userID, const std::string& fileName,
                                                       const std::string& className);
  static std::shared_ptr<QZMFolders> fromArchiveBytes(const std::vector<uint8_t>& bytes, const std::string& className,
                                                      const std::string& fileName);
  bool saveToArchive(const std::string& userID);

  // A nil entry (or one without a node) is refused: false.
  bool addFolder(const StowboxSharedFolderRef& folder);
  StowboxSharedFolderRef getFolder(const StowboxNodeRef& node) const;
  StowboxSharedFolderRef removeFolder(const StowboxNodeRef& node);
  std::vector<StowboxSharedFolderRef> getFolders() const;
  void setAllFoldersInvalid();
  std::vector<StowboxSharedFolderRef> removeAllInvalidFolders();
  int32_t lastViewedDate() const { return lastViewedDate_; }
  void touchLastViewedDate();

  std::string archiveClassName() const override { return className_; }
  void encode(platform::KeyedArchiver& a) const override;

 private:
  static std::shared_ptr<QZMFolders> fromRoot(const platform::ArchiveValue& root, const std::string& className,
                                              const std::string& fileName);
  mutable std::mutex mu_;
  std::map<std::string, StowboxSharedFolderRef> folders_;
  int32_t lastViewedDate_;
  std::string className_;
  std::string fileName_;
};

struct QZMSharedFolders {
  static constexpr const char* kFileName = "QZMSharedFolders";
  static std::shared_ptr<QZMFolders> create() { return std::make_shared<QZMFolders>(kFileName, kFileName); }
  static std::shared_ptr<QZMFolders> createFromArchive(const std::string& userID);
};
struct QZMFavoriteFolders {
  static constexpr const char* kFileName = "QZMFavoriteFolders";
  static std::shared_ptr<QZMFolders> create() { return std::make_shared<QZMFolders>(kFileName, kFileName); }
  static std::shared_ptr<QZMFolders> createFromArchive(const std::string& userID);
};

// Registers every class the caches' archives hold (idempotent).
void QZMRegisterArchiveClasses();
