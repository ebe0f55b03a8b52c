/*
 * Keeps the model's caches in memory as maps or lists and moves them to and from keyed archives in
 * the user's folder. Loading registers the archive classes, decodes the file, and checks that the
 * root is of the expected kind; for file and folder caches a neutral holder is decoded first and
 * then given the caller's names and limits. Saving copies the contents under the cache's mutex,
 * writes the copy after the mutex is released, and then records the change count that the copy
 * stood for. Edits raise that counter, and a save does nothing while it equals the archived one.
 */
#include "documents/model/qzm_caches.h"

#include <mutex>

#include "documents/model/dox_utility.h"
#include "documents/qz/qz_search.h"
#include "documents/qz/qz_user.h"
#include "documents/qz/qz_utils.h"
#include "platform/atomic_file.h"
#include "runtime/log/orv_log.h"

using namespace qz;

namespace {

using platform::ArchiveArray;
using platform::ArchiveDictionary;
using platform::ArchiveValue;
using platform::Archivable;

// The function name is a parameter because __func__ in here would name this helper instead of the
// method that logs.
void debugLog(const char* tag, const char* function, const std::string& line) {
  if (OrvLogGetLogLevel() > 5) OrvLog(tag, 6, 2, __FILE__, function, __LINE__, "%@", line.c_str());
}

// Unix seconds narrowed to 32 bits, the width of the date fields in these caches.
int32_t now() { return int32_t(QZUtils::getNowUnixTime()); }

// Null when the value holds no object or an object of another class, so decoders can skip such an
// entry instead of failing the whole archive.
template <typename T>
std::shared_ptr<T> objectIn(const ArchiveValue& v) {
  auto* p = v.get<std::shared_ptr<Archivable>>();
  return p ? std::dynamic_pointer_cast<T>(*p) : nullptr;
}

}  // namespace

// lastArchiveDate_ copies lastUpdateDate_, which works because the header declares lastUpdateDate_
// first and members are initialised in declaration order. Both times therefore start equal.
QZMCacheState::QZMCacheState() : lastUpdateDate_(now()), lastArchiveDate_(lastUpdateDate_) {}

// An edit that skips this leaves needsArchive() unchanged, so the next saveToArchive may return
// without writing it.
void QZMCacheState::touchChanged() {
  lastUpdateDate_ = now();
  ++changes_;
}

// On failure lastArchiveDate_ stays as it was and the callers leave archivedChanges_ alone, so the
// cache still counts as changed and a later save tries again.
bool QZMCacheState::writeArchive(const std::string& userID, const std::string& fileName, const ArchiveValue& root,
                                 const std::string& logName) {
  // This also creates the user's folder when it is not there yet; an id that is not one plain name
  // gives nothing and ends in the error branch.
  auto folder = DOXUtility_localUserFolder(userID);
  std::string error;
  if (!folder) {
    error = "the user id is not a plain folder name";
  } else {
    auto bytes = platform::KeyedArchiver::archive(root);
    // An empty string means the write succeeded. Mode 0600 lets only the owner read and write the
    // file.
    error = platform::writeFileAtomically(*folder / fileName, bytes, 0600);
  }
  if (!error.empty()) {
    debugLog("QZMCache", __func__, (logName.empty() ? "" : "(" + logName + ") ") + "ERROR: " + error + ".");
    return false;
  }
  lastArchiveDate_ = now();
  debugLog("QZMCache", __func__, (logName.empty() ? "" : "(" + logName + ") ") + "archive complete.");
  return true;
}

// Static, since it runs before there is a cache object to fill. The three causes of an empty
// answer differ: a refused id or a file that cannot be read leaves the disk alone, while bytes
// that do not decode are moved aside.
std::optional<ArchiveValue> QZMCacheState::readArchive(const std::string& userID, const std::string& fileName) {
  auto folder = DOXUtility_localUserFolder(userID);
  if (!folder) return std::nullopt;
  auto bytes = platform::readFile(*folder / fileName);
  if (!bytes) return std::nullopt;
  base::Error error;
  auto root = platform::KeyedUnarchiver::unarchive(*bytes, &error);
  // An unreadable file is kept aside and the cache starts empty: the next
  // sync fills it again.
  if (!root) {
    debugLog("QZMCache", __func__, "(" + fileName + ") unreadable: " + error.description());
    DOXUtility_setAsideDamagedFile(*folder / fileName, error.description());
  }
  return root;
}

// For a file that decodes as an archive but whose root is the wrong kind, which readArchive cannot
// tell. Left in place, it would be overwritten by the next successful save of the fresh cache.
void QZMCacheState::setAsideUnreadable(const std::string& userID, const std::string& fileName, const std::string& why) {
  auto folder = DOXUtility_localUserFolder(userID);
  if (!folder) return;
  debugLog("QZMCache", __func__, "(" + fileName + ") unreadable: " + why);
  DOXUtility_setAsideDamagedFile(*folder / fileName, why);
}

// ---- elements

void QZMElements::addElement(const StowboxElementRef& element) {
  // Elements are stored under their node's ID, so one without a node has no key and is ignored
  // without counting as a change. Adding a second element with the same ID replaces the first.
  if (!element || !element->node()) return;
  {
    std::lock_guard lock(mu_);
    elements_[element->node()->ID()] = element;
  }
  touchChanged();
}

void QZMElements::reserve(size_t more) {
  std::lock_guard lock(mu_);
  // unordered_map::reserve takes a total, not an increase, hence the current size is added: 200
  // elements held and 50 more expected asks for room for 250. The contents do not change, so the
  // counter stays put.
  elements_.reserve(elements_.size() + more);
}

// Counts as a change even when the node is null or was not cached; the cost is at most one extra
// write.
void QZMElements::removeElementByNode(const StowboxNodeRef& node) {
  if (node) {
    std::lock_guard lock(mu_);
    elements_.erase(node->ID());
  }
  touchChanged();
}

// The caller shares ownership, so the element it gets outlives a later removal from the map.
StowboxElementRef QZMElements::resolve(const StowboxNodeRef& node) const {
  if (!node) return nullptr;
  std::lock_guard lock(mu_);
  auto it = elements_.find(node->ID());
  return it == elements_.end() ? nullptr : it->second;
}

// Marks the cache changed while the map itself stays the same, as is needed after an element was
// altered in place.
void QZMElements::touch() { touchChanged(); }

std::vector<StowboxNodeRef> QZMElements::nodes() const {
  std::lock_guard lock(mu_);
  std::vector<StowboxNodeRef> out;
  // No null check is needed on e: both addElement and the decoder refuse null elements. The order
  // of the result is unspecified, as the map is unordered.
  for (const auto& [id, e] : elements_) out.push_back(e->node());
  return out;
}

size_t QZMElements::count() const {
  std::lock_guard lock(mu_);
  return elements_.size();
}

// Takes no lock: saveToArchive archives a private snapshot, whose map no other thread can reach.
void QZMElements::encode(platform::KeyedArchiver& a) const {
  ArchiveDictionary d;
  for (const auto& [id, e] : elements_) d[id] = std::shared_ptr<Archivable>(e);
  a.encode("elementsDictionary", d);
}

void QZMElements::registerArchiveClass() {
  platform::KeyedUnarchiver::registerClass("QZMElements", [](platform::KeyedUnarchiver& u) {
    // The decoder writes to elements_ directly rather than through addElement, so both counters
    // stay 0 and a freshly loaded cache has nothing to save.
    auto cache = std::make_shared<QZMElements>();
    ArchiveValue v = u.decode("elementsDictionary");
    if (auto* d = v.get<ArchiveDictionary>()) {
      for (const auto& [id, value] : *d) {
        auto element = objectIn<StowboxSystemElement>(value);
        // Keyed by the element's own node, so the key always matches it.
        if (element && element->node()) cache->elements_[element->node()->ID()] = element;
      }
    }
    return std::shared_ptr<Archivable>(cache);
  });
}

// Unlike createFromArchive it answers null on failure and touches no files. The model pointer is
// handed to the elements only after decoding, as the class decoder receives nothing but the
// unarchiver.
std::shared_ptr<QZMElements> QZMElements::fromArchiveBytes(const std::vector<uint8_t>& bytes,
                                                           StowboxModel* owningModel) {
  QZMRegisterArchiveClasses();
  auto root = platform::KeyedUnarchiver::unarchive(bytes);
  auto cache = root ? objectIn<QZMElements>(*root) : nullptr;
  if (cache)
    for (auto& [id, e] : cache->elements_) e->updateOwningModel(owningModel);
  return cache;
}

std::shared_ptr<QZMElements> QZMElements::createFromArchive(const std::string& userID, StowboxModel* owningModel) {
  QZMRegisterArchiveClasses();
  auto root = readArchive(userID, kFileName);
  auto cache = root ? objectIn<QZMElements>(*root) : nullptr;
  // Reached only when the archive decoded but held something else. If decoding itself failed, root
  // is empty and readArchive has already put the file aside, so it is not moved twice.
  if (root && !cache) setAsideUnreadable(userID, kFileName, "no element cache in it");
  if (!cache) return std::make_shared<QZMElements>();
  for (auto& [id, e] : cache->elements_) e->updateOwningModel(owningModel);
  return cache;
}

// False means either that nothing had changed or that the write failed; needsArchive() afterwards
// tells the two apart, as long as no edit came in between.
bool QZMElements::saveToArchive(const std::string& userID) {
  if (!needsArchive()) return false;
  ArchiveValue root;
  uint64_t changes;
  {
    std::lock_guard lock(mu_);
    root = ArchiveValue(std::shared_ptr<Archivable>(std::make_shared<QZMElements>()));
    // Archive a snapshot of the map under the lock.
    auto snapshot = std::static_pointer_cast<QZMElements>(*root.get<std::shared_ptr<Archivable>>());
    // Copies the map of shared pointers, not the elements, which keeps the time under the lock
    // short.
    snapshot->elements_ = elements_;
    changes = changes_;
  }
  if (!writeArchive(userID, kFileName, root, "")) return false;
  // Uses the count taken with the snapshot, not the current one. If the snapshot was taken at 5
  // and an element is added during the write, changes_ is 6 and archivedChanges_ becomes 5, so the
  // next save picks up the addition.
  archivedChanges_ = changes;
  return true;
}

// ---- file records

void QZMLocalFile::encode(platform::KeyedArchiver& a) const {
  // Without a node the key is left out, and decodeFiles drops such a record on loading because it
  // has no ID to be stored under.
  if (node) a.encode("node", std::shared_ptr<Archivable>(node));
  a.encode("lastUsedDate", int64_t(lastUsedDate));
  a.encode("size", int64_t(size));
}

// The limit comes in megabytes and is kept in bytes: 100 << 20 is 104857600.
QZMFiles::QZMFiles(uint64_t maxMB, std::string className, std::string fileName)
    : maxCacheSize_(maxMB << 20), className_(std::move(className)), fileName_(std::move(fileName)) {}

// The caller must hold mu_ and pass a node that is not null. A file already recorded under the
// same ID counts as replaced: with a limit of 100 MB, 90 MB in use and an old record of 20 MB, a
// new size of 30 MB fits exactly, since 70 <= 100 - 30.
bool QZMFiles::internalIsRoomForFile(const StowboxNodeRef& node, uint64_t fileSize, uint64_t* oldFileSize) const {
  auto it = files_.find(node->ID());
  uint64_t old = it == files_.end() ? 0 : it->second->size;
  if (oldFileSize) *oldFileSize = old;
  // Unsigned, as kept: current - old cannot wrap (old is part of current),
  // and the sum is compared without overflowing.
  uint64_t rest = currentCacheSize_ - old;
  // The first test must stay first: it guarantees that maxCacheSize_ - fileSize in the second does
  // not wrap below zero.
  return fileSize <= maxCacheSize_ && rest <= maxCacheSize_ - fileSize;
}

bool QZMFiles::isRoomForFile(const StowboxNodeRef& node, uint64_t fileSize) const {
  if (!node) {
    debugLog("QZMFiles", __func__, "ABORT (missing parameters).");
    return false;
  }
  std::lock_guard lock(mu_);
  return internalIsRoomForFile(node, fileSize, nullptr);
}

// Nothing is evicted to make room. When the file does not fit, the answer is false and an earlier
// record for the same node stays as it was.
bool QZMFiles::addFile(const StowboxNodeRef& node, int32_t lastAccessDate, uint64_t fileSize) {
  if (!node || lastAccessDate == 0) {
    debugLog("QZMFiles", __func__, "ABORT (missing parameters).");
    return false;
  }
  {
    std::lock_guard lock(mu_);
    uint64_t old = 0;
    if (!internalIsRoomForFile(node, fileSize, &old)) return false;
    // Keeps currentCacheSize_ equal to the sum of the recorded sizes. Replacing a 20 MB record by
    // a 30 MB one at 90 MB in use goes to 70 and then to 100.
    currentCacheSize_ -= old;
    files_[node->ID()] = std::make_shared<QZMLocalFile>(node, lastAccessDate, fileSize);
    currentCacheSize_ += fileSize;
  }
  touchChanged();
  return true;
}

// Drops the record and its share of the size; nothing on disk is deleted here. A node without a
// record leaves the change counter alone.
void QZMFiles::removeFile(const StowboxNodeRef& node) {
  if (!node) return;
  std::lock_guard lock(mu_);
  auto it = files_.find(node->ID());
  if (it == files_.end()) return;
  currentCacheSize_ -= it->second->size;
  files_.erase(it);
  touchChanged();
}

// The nodes come in order of their IDs, as files_ is a sorted map.
std::vector<StowboxNodeRef> QZMFiles::getFiles() const {
  std::lock_guard lock(mu_);
  std::vector<StowboxNodeRef> out;
  for (const auto& [id, f] : files_) out.push_back(f->node);
  return out;
}

uint64_t QZMFiles::getCurrentCacheSize() const {
  std::lock_guard lock(mu_);
  return currentCacheSize_;
}

void QZMFiles::encode(platform::KeyedArchiver& a) const {
  ArchiveDictionary d;
  for (const auto& [id, f] : files_) d[id] = std::shared_ptr<Archivable>(f);
  a.encode("filesDictionary", d);
  a.encode("currentCacheSize", int64_t(currentCacheSize_));
}

namespace {

// Decoded files cache before its subclass limits are applied.
class DecodedFiles : public Archivable {
 public:
  std::map<std::string, std::shared_ptr<QZMLocalFile>> files;
  std::string archiveClassName() const override { return "DecodedFiles"; }
  // Empty because this holder exists only between decoding and fromRoot; the archives are written
  // from QZMFiles itself.
  void encode(platform::KeyedArchiver&) const override {}
};

// Shared by the previewed and the downloaded cache. A missing or mistyped dictionary gives an
// empty holder, not a failure, so such a file loads as an empty cache and is not set aside.
std::shared_ptr<Archivable> decodeFiles(platform::KeyedUnarchiver& u) {
  auto out = std::make_shared<DecodedFiles>();
  ArchiveValue v = u.decode("filesDictionary");
  if (auto* d = v.get<ArchiveDictionary>()) {
    for (const auto& [id, value] : *d) {
      auto f = objectIn<QZMLocalFile>(value);
      // The archived key is ignored in favour of the node's own ID. Should two records carry the
      // same ID, the later one wins.
      if (f && f->node) out->files[f->node->ID()] = f;
    }
  }
  return out;
}

}  // namespace

void QZMFiles::registerArchiveClasses() {
  platform::KeyedUnarchiver::registerClass("QZMLocalFile", [](platform::KeyedUnarchiver& u) {
    auto node = u.decodeObject<StowboxNode>("node");
    return std::shared_ptr<Archivable>(
        std::make_shared<QZMLocalFile>(node, int32_t(u.decodeInt("lastUsedDate")), uint64_t(u.decodeInt("size"))));
  });
  // The names registered here must equal the className that create() and createFromArchive() pass
  // to QZMFiles, since archiveClassName() writes that name and it selects the decoder on loading.
  platform::KeyedUnarchiver::registerClass(QZMPreviewedFiles::kFileName, decodeFiles);
  platform::KeyedUnarchiver::registerClass(QZMDownloadedFiles::kFileName, decodeFiles);
}

// Null tells the caller that the root is not a files cache. The maps are filled directly, so the
// result counts as unchanged even when records were dropped.
std::shared_ptr<QZMFiles> QZMFiles::fromRoot(const ArchiveValue& root, uint64_t maxMB, const std::string& className,
                                             const std::string& fileName) {
  auto decoded = objectIn<DecodedFiles>(root);
  if (!decoded) return nullptr;
  auto cache = std::make_shared<QZMFiles>(maxMB, className, fileName);
  // The size is the records' own sum, not the archived counter: a file that
  // disagrees cannot make room appear or vanish.
  for (auto& [id, f] : decoded->files) {
    // Records are taken in ID order. With a limit of 100 MB and sizes of 60, 50 and 40 MB, the
    // first leaves 40 MB of room, the second is dropped and the third still fits. A negative
    // archived size turns into a huge unsigned number and is dropped here as well.
    if (f->size > cache->maxCacheSize_ - cache->currentCacheSize_) continue;  // over the limit: dropped
    cache->files_[id] = f;
    cache->currentCacheSize_ += f->size;
  }
  return cache;
}

// The limit and the names come from the caller, not from the bytes.
std::shared_ptr<QZMFiles> QZMFiles::fromArchiveBytes(const std::vector<uint8_t>& bytes, uint64_t maxMB,
                                                     const std::string& className, const std::string& fileName) {
  QZMRegisterArchiveClasses();
  auto root = platform::KeyedUnarchiver::unarchive(bytes);
  return root ? fromRoot(*root, maxMB, className, fileName) : nullptr;
}

// Null covers a missing file as well as an unusable one; the wrappers for the two kinds then start
// with an empty cache.
std::shared_ptr<QZMFiles> QZMFiles::createFromArchive(const std::string& userID, const std::string& fileName,
                                                      uint64_t maxMB, const std::string& className) {
  QZMRegisterArchiveClasses();
  auto root = readArchive(userID, fileName);
  auto cache = root ? fromRoot(*root, maxMB, className, fileName) : nullptr;
  if (root && !cache) setAsideUnreadable(userID, fileName, "no file cache in it");
  return cache;
}

// Follows the same steps as QZMElements::saveToArchive, including the change count taken under the
// lock.
bool QZMFiles::saveToArchive(const std::string& userID) {
  if (!needsArchive()) return false;
  std::vector<uint8_t> unused;
  ArchiveValue root;
  uint64_t changes;
  {
    std::lock_guard lock(mu_);
    // The constructor expects megabytes, so the shift turns the byte limit back: 104857600 >> 20
    // is 100. Nothing is lost, as the limit was made by the opposite shift.
    auto snapshot = std::make_shared<QZMFiles>(maxCacheSize_ >> 20, className_, fileName_);
    snapshot->files_ = files_;
    snapshot->currentCacheSize_ = currentCacheSize_;
    root = ArchiveValue(std::shared_ptr<Archivable>(snapshot));
    changes = changes_;
  }
  if (!writeArchive(userID, fileName_, root, fileName_)) return false;
  archivedChanges_ = changes;
  return true;
}

// Falls back to an empty cache, so the result is not null.
std::shared_ptr<QZMFiles> QZMPreviewedFiles::createFromArchive(const std::string& userID) {
  auto c = QZMFiles::createFromArchive(userID, kFileName, kMaxMB, kFileName);
  return c ? c : create();
}

std::shared_ptr<QZMFiles> QZMDownloadedFiles::createFromArchive(const std::string& userID) {
  auto c = QZMFiles::createFromArchive(userID, kFileName, kMaxMB, kFileName);
  return c ? c : create();
}

// ---- accounts

std::shared_ptr<StowboxAccount> StowboxAccount::initWithQZContact(const QZContact& c) {
  // Absent contact fields become empty strings. The access flags keep their default of false, as
  // nothing is read for them here.
  auto a = std::make_shared<StowboxAccount>();
  a->name = c.name.value_or("");
  a->emailAddress = c.primaryEmailAddress.value_or("");
  a->userID = c.userID.value_or("");
  a->company = c.company.value_or("");
  a->isGroup = c.isGroup;
  return a;
}

std::shared_ptr<StowboxAccount> StowboxAccount::initWithQZUser(const QZUser& u) {
  auto a = std::make_shared<StowboxAccount>();
  a->userID = u.userID.value_or("");
  // The separator is added even when a name is absent, so an entry with neither name reads ", ".
  a->name = u.lastName.value_or("") + ", " + u.firstName.value_or("");
  a->emailAddress = u.username.value_or("");
  // Either right is enough, and an absent flag counts as false. The same holds for owner and admin
  // below.
  a->isReadWrite = u.canDelete.value_or(false) || u.canUpload.value_or(false);
  a->isAdminOrOwner = u.isOwner.value_or(false) || u.isAdmin.value_or(false);
  return a;
}

// An account read back from an archive has isReadWrite and isAdminOrOwner at false, whatever they
// were when it was saved.
void StowboxAccount::encode(platform::KeyedArchiver& a) const {
  a.encode("name", name);
  a.encode("emailAddress", emailAddress);
  a.encode("userID", userID);
  a.encode("company", company);
  a.encode("isGroup", isGroup);
}

void QZMAccounts::clearAllAccounts() {
  accounts_.clear();
  touchChanged();
}

// Appends without looking for duplicates; filling the list anew takes clearAllAccounts first.
void QZMAccounts::addAccount(const std::shared_ptr<StowboxAccount>& account) {
  if (!account) return;
  accounts_.push_back(account);
  touchChanged();
}

// Does not go through touchChanged, which would replace t by the current time, but still raises
// the counter so that the date gets saved. Call it after the accounts are added, since addAccount
// sets the date to now.
void QZMAccounts::setLastUpdateDate(int32_t t) {
  lastUpdateDate_ = t;
  ++changes_;
}

void QZMAccounts::encode(platform::KeyedArchiver& a) const {
  ArchiveArray list;
  for (const auto& acc : accounts_) list.push_back(std::shared_ptr<Archivable>(acc));
  a.encode("accountsArray", list);
  a.encode("lastUpdateDate", int64_t(lastUpdateDate_));
}

std::shared_ptr<QZMAccounts> QZMAccounts::fromArchiveBytes(const std::vector<uint8_t>& bytes) {
  QZMRegisterArchiveClasses();
  auto root = platform::KeyedUnarchiver::unarchive(bytes);
  auto cache = root ? objectIn<QZMAccounts>(*root) : nullptr;
  // The decoder fills the cache through addAccount and setLastUpdateDate, which count as changes:
  // three accounts leave the counter at 4. Without this call a cache just read would be written
  // again at the next save.
  if (cache) cache->markUnchanged();
  return cache;
}

std::shared_ptr<QZMAccounts> QZMAccounts::createFromArchive(const std::string& userID) {
  QZMRegisterArchiveClasses();
  auto root = readArchive(userID, kFileName);
  auto cache = root ? objectIn<QZMAccounts>(*root) : nullptr;
  if (root && !cache) setAsideUnreadable(userID, kFileName, "no account cache in it");
  // An empty cache made here has its creation time as lastUpdateDate(), not the time of a refresh.
  if (!cache) return std::make_shared<QZMAccounts>();
  cache->markUnchanged();
  return cache;
}

bool QZMAccounts::saveToArchive(const std::string& userID) {
  if (!needsArchive()) return false;
  ArchiveValue root;
  uint64_t changes;
  {
    std::lock_guard lock(mu_);
    auto snapshot = std::make_shared<QZMAccounts>();
    snapshot->accounts_ = accounts_;
    // Must be copied, because the snapshot's constructor has set its own date to now and encode
    // would store that instead.
    snapshot->lastUpdateDate_ = lastUpdateDate_;
    root = ArchiveValue(std::shared_ptr<Archivable>(snapshot));
    changes = changes_;
  }
  if (!writeArchive(userID, kFileName, root, "")) return false;
  archivedChanges_ = changes;
  return true;
}

// ---- folder lists

std::string StowboxSharedFolder::iconName() const {
  return DOXUtility_iconNameForType(std::string(isReadWrite ? "DOXFolderIcon_ReadWrite" : "DOXFolderIcon_ReadOnly"));
}

// isValid is left out on purpose of the format: the decoder sets it to false for entries read
// back.
void StowboxSharedFolder::encode(platform::KeyedArchiver& a) const {
  if (node) a.encode("node", std::shared_ptr<Archivable>(node));
  a.encode("name", name);
  a.encode("addDate", int64_t(addDate));
  a.encode("isReadWrite", isReadWrite);
}

// lastViewedDate_ is not part of the archive, so a loaded list starts with the time of loading.
QZMFolders::QZMFolders(std::string className, std::string fileName)
    : lastViewedDate_(now()), className_(std::move(className)), fileName_(std::move(fileName)) {}

bool QZMFolders::addFolder(const StowboxSharedFolderRef& folder) {
  if (!folder || !folder->node) {
    debugLog("QZMFolders", __func__, "ABORT (missing parameters).");
    return false;
  }
  {
    std::lock_guard lock(mu_);
    // Replaces an entry with the same node ID. A newly built entry is valid by default, so adding
    // it again after setAllFoldersInvalid() keeps that folder through removeAllInvalidFolders().
    folders_[folder->node->ID()] = folder;
  }
  touchChanged();
  return true;
}

StowboxSharedFolderRef QZMFolders::getFolder(const StowboxNodeRef& node) const {
  if (!node) return nullptr;
  std::lock_guard lock(mu_);
  auto it = folders_.find(node->ID());
  return it == folders_.end() ? nullptr : it->second;
}

// Hands back the removed entry, or null when there was none; the cache counts as changed in both
// cases.
StowboxSharedFolderRef QZMFolders::removeFolder(const StowboxNodeRef& node) {
  StowboxSharedFolderRef removed;
  if (node) {
    std::lock_guard lock(mu_);
    auto it = folders_.find(node->ID());
    if (it != folders_.end()) {
      removed = it->second;
      folders_.erase(it);
    }
  }
  touchChanged();
  return removed;
}

std::vector<StowboxSharedFolderRef> QZMFolders::getFolders() const {
  std::lock_guard lock(mu_);
  std::vector<StowboxSharedFolderRef> out;
  for (const auto& [id, f] : folders_) out.push_back(f);
  return out;
}

// First half of a mark and sweep: mark all, add the folders that still exist, then call
// removeAllInvalidFolders(). The flag sits in the shared entries, so holders of a reference from
// getFolders() see it change too.
void QZMFolders::setAllFoldersInvalid() {
  {
    std::lock_guard lock(mu_);
    for (auto& [id, f] : folders_) f->isValid = false;
  }
  touchChanged();
}

// Entries loaded from an archive start invalid, so calling this right after loading, before any
// folder is added again, empties the list.
std::vector<StowboxSharedFolderRef> QZMFolders::removeAllInvalidFolders() {
  std::vector<StowboxSharedFolderRef> removed;
  {
    std::lock_guard lock(mu_);
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (!it->second->isValid) {
        debugLog("QZMFolders", __func__, "(" + fileName_ + ") removed invalid folder " + it->second->name + ".");
        // The entry is copied out before erase, which ends the iterator's validity; erase then
        // supplies the next position.
        removed.push_back(it->second);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }
  touchChanged();
  return removed;
}

// Leaves the change counter alone, as encode does not store this date and a save would gain
// nothing.
void QZMFolders::touchLastViewedDate() { lastViewedDate_ = now(); }

void QZMFolders::encode(platform::KeyedArchiver& a) const {
  ArchiveDictionary d;
  for (const auto& [id, f] : folders_) d[id] = std::shared_ptr<Archivable>(f);
  a.encode("foldersDictionary", d);
}

namespace {

// Carries the decoded entries to fromRoot, because a class decoder is given only the unarchiver
// and cannot know the names that the QZMFolders constructor needs.
class DecodedFolders : public Archivable {
 public:
  std::map<std::string, StowboxSharedFolderRef> folders;
  std::string archiveClassName() const override { return "DecodedFolders"; }
  void encode(platform::KeyedArchiver&) const override {}
};

std::shared_ptr<Archivable> decodeFolders(platform::KeyedUnarchiver& u) {
  auto out = std::make_shared<DecodedFolders>();
  ArchiveValue v = u.decode("foldersDictionary");
  if (auto* d = v.get<ArchiveDictionary>()) {
    for (const auto& [id, value] : *d) {
      auto f = objectIn<StowboxSharedFolder>(value);
      // Entries without a node are skipped, which upholds the rule of addFolder that each stored
      // folder has one.
      if (f && f->node) out->folders[f->node->ID()] = f;
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<QZMFolders> QZMFolders::fromRoot(const ArchiveValue& root, const std::string& className,
                                                 const std::string& fileName) {
  auto decoded = objectIn<DecodedFolders>(root);
  if (!decoded) return nullptr;
  auto cache = std::make_shared<QZMFolders>(className, fileName);
  // Moves the map out of the decoded root, so a root can be turned into a folder list only once.
  // Going around addFolder keeps the counters at 0.
  cache->folders_ = std::move(decoded->folders);
  return cache;
}

std::shared_ptr<QZMFolders> QZMFolders::fromArchiveBytes(const std::vector<uint8_t>& bytes,
                                                         const std::string& className, const std::string& fileName) {
  QZMRegisterArchiveClasses();
  auto root = platform::KeyedUnarchiver::unarchive(bytes);
  return root ? fromRoot(*root, className, fileName) : nullptr;
}

// Null for a missing or unusable file, which the shared and favourite wrappers turn into an empty
// list.
std::shared_ptr<QZMFolders> QZMFolders::createFromArchive(const std::string& userID, const std::string& fileName,
                                                          const std::string& className) {
  QZMRegisterArchiveClasses();
  auto root = readArchive(userID, fileName);
  auto cache = root ? fromRoot(*root, className, fileName) : nullptr;
  if (root && !cache) setAsideUnreadable(userID, fileName, "no folder list in it");
  return cache;
}

// False when there was nothing to save as well as when writing failed. The snapshot shares the
// folder entries with the live list and copies just the map.
bool QZMFolders::saveToArchive(const std::string& userID) {
  if (!needsArchive()) return false;
  ArchiveValue root;
  uint64_t changes;
  {
    std::lock_guard lock(mu_);
    auto snapshot = std::make_shared<QZMFolders>(className_, fileName_);
    snapshot->folders_ = folders_;
    root = ArchiveValue(std::shared_ptr<Archivable>(snapshot));
    changes = changes_;
  }
  if (!writeArchive(userID, fileName_, root, fileName_)) return false;
  archivedChanges_ = changes;
  return true;
}

std::shared_ptr<QZMFolders> QZMSharedFolders::createFromArchive(const std::string& userID) {
  auto c = QZMFolders::createFromArchive(userID, kFileName, kFileName);
  return c ? c : create();
}

std::shared_ptr<QZMFolders> QZMFavoriteFolders::createFromArchive(const std::string& userID) {
  auto c = QZMFolders::createFromArchive(userID, kFileName, kFileName);
  return c ? c : create();
}

// Has to run before an archive is decoded, so the loading functions call it first. call_once lets
// several threads load at the same time: one registers, the others wait until it is done.
void QZMRegisterArchiveClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    StowboxNode::registerArchiveClass();
    QZMElements::registerArchiveClass();
    QZMFiles::registerArchiveClasses();
    platform::KeyedUnarchiver::registerClass("StowboxAccount", [](platform::KeyedUnarchiver& u) {
      auto a = std::make_shared<StowboxAccount>();
      a->name = u.decodeString("name");
      a->emailAddress = u.decodeString("emailAddress");
      a->userID = u.decodeString("userID");
      a->company = u.decodeString("company");
      a->isGroup = u.decodeBool("isGroup");
      return std::shared_ptr<Archivable>(a);
    });
    platform::KeyedUnarchiver::registerClass("QZMAccounts", [](platform::KeyedUnarchiver& u) {
      auto cache = std::make_shared<QZMAccounts>();
      ArchiveValue v = u.decode("accountsArray");
      if (auto* list = v.get<ArchiveArray>())
        for (const auto& item : *list)
          if (auto a = objectIn<StowboxAccount>(item)) cache->addAccount(a);
      // Comes after the loop because each addAccount above sets the date to now and would
      // overwrite the archived one.
      cache->setLastUpdateDate(int32_t(u.decodeInt("lastUpdateDate", cache->lastUpdateDate())));
      return std::shared_ptr<Archivable>(cache);
    });
    platform::KeyedUnarchiver::registerClass("StowboxSharedFolder", [](platform::KeyedUnarchiver& u) {
      auto f = std::make_shared<StowboxSharedFolder>(u.decodeObject<StowboxNode>("node"), u.decodeString("name"),
                                                     int32_t(u.decodeInt("addDate")), u.decodeBool("isReadWrite"));
      // A folder known only from disk is unconfirmed until it is added again, so
      // removeAllInvalidFolders() can drop it if that does not happen.
      f->isValid = false;
      return std::shared_ptr<Archivable>(f);
    });
    platform::KeyedUnarchiver::registerClass(QZMSharedFolders::kFileName, decodeFolders);
    platform::KeyedUnarchiver::registerClass(QZMFavoriteFolders::kFileName, decodeFolders);
  });
}
