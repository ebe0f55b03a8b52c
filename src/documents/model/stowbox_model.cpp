/*
 * Holds what is kept for one logged-on user: the user record, the cached elements, the two file
 * caches, the shared and favourite folders and the accounts, and passes changes on to registered
 * listeners. Account refreshes and searches are queued as flags and run one at a time over a
 * single controller; each has an error field that is null while its request runs. Logging on uses
 * the same controller in synchronous mode. Work put off to the main loop goes through a weak
 * handle, so it is dropped when the model is gone. Once wipeMemory has run, the guard in wiped
 * refuses the calls that use it.
 */
#include "documents/model/stowbox_model.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "documents/model/docs_store.h"
#include "documents/model/dox_utility.h"
#include "documents/model/stowbox_file.h"
#include "documents/model/stowbox_folder.h"
#include "documents/qz/qz_account_requests.h"
#include "documents/qz/qz_connection.h"
#include "documents/qz/qz_items.h"
#include "documents/qz/qz_logon_records.h"
#include "documents/qz/qz_search.h"
#include "documents/qz/qz_utils.h"
#include "platform/atomic_file.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "runtime/log/orv_log.h"
#include "store/store.h"
#include "store/store_manager.h"

using namespace qz;

namespace {

using platform::Archivable;
using platform::ArchiveValue;

void debugLog(const char* function, const std::string& line) {
  if (OrvLogGetLogLevel() > 5) OrvLog("StowboxModel", 6, 2, __FILE__, function, __LINE__, "%@", line.c_str());
}

class ArchivedUserModel : public Archivable {
 public:
  StowboxUserModel user;
  std::string archiveClassName() const override { return "StowboxUserModel"; }
  // The password and token of the user record are not written, so a model read back has to get
  // them again, as reAuthenticateWithSubdomain does from the account.
  void encode(platform::KeyedArchiver& a) const override {
    a.encode("qzUsername", user.qzUsername);
    a.encode("qzSubDomain", user.qzSubDomain);
    a.encode("qzUserID", user.qzUserID);
    a.encode("qzHomeFolder", user.qzHomeFolder);
    a.encode("qzDeviceID", user.qzDeviceID);
    if (user.qzUserRootNode) a.encode("qzUserRootNode", std::shared_ptr<Archivable>(user.qzUserRootNode));
    if (user.qzMRUNode) a.encode("qzMRUNode", std::shared_ptr<Archivable>(user.qzMRUNode));
    a.encode("qzUserFirstName", user.qzUserFirstName);
    a.encode("qzUserLastName", user.qzUserLastName);
  }
};

class ArchivedModel : public Archivable {
 public:
  std::shared_ptr<ArchivedUserModel> userModel;
  std::string archiveClassName() const override { return "StowboxModel"; }
  void encode(platform::KeyedArchiver& a) const override {
    if (userModel) a.encode("userModel", std::shared_ptr<Archivable>(userModel));
  }
};

void registerModelClasses() {
  static std::once_flag once;
  // Reached from the constructor and before each decode; the once_flag keeps the classes from
  // being registered twice. The key strings must match those in the encode methods above.
  std::call_once(once, [] {
    QZMRegisterArchiveClasses();
    StowboxSystemElementFolder::registerArchiveClass();
    StowboxSystemElementFile::registerArchiveClass();
    platform::KeyedUnarchiver::registerClass("StowboxUserModel", [](platform::KeyedUnarchiver& u) {
      auto m = std::make_shared<ArchivedUserModel>();
      m->user.qzUsername = u.decodeString("qzUsername");
      m->user.qzSubDomain = u.decodeString("qzSubDomain");
      m->user.qzUserID = u.decodeString("qzUserID");
      m->user.qzHomeFolder = u.decodeString("qzHomeFolder");
      m->user.qzDeviceID = u.decodeString("qzDeviceID");
      m->user.qzUserRootNode = u.decodeObject<StowboxNode>("qzUserRootNode");
      m->user.qzMRUNode = u.decodeObject<StowboxNode>("qzMRUNode");
      m->user.qzUserFirstName = u.decodeString("qzUserFirstName");
      m->user.qzUserLastName = u.decodeString("qzUserLastName");
      return std::shared_ptr<Archivable>(m);
    });
    platform::KeyedUnarchiver::registerClass("StowboxModel", [](platform::KeyedUnarchiver& u) {
      auto m = std::make_shared<ArchivedModel>();
      m->userModel = u.decodeObject<ArchivedUserModel>("userModel");
      return std::shared_ptr<Archivable>(m);
    });
  });
}

// Nullopt means bytes that do not decode or a root that is not a model. A model archived without a
// user record is a success with an empty user.
std::optional<StowboxUserModel> decodeUserModel(const std::vector<uint8_t>& bytes) {
  registerModelClasses();
  auto root = platform::KeyedUnarchiver::unarchive(bytes);
  if (!root) return std::nullopt;
  auto* p = root->get<std::shared_ptr<Archivable>>();
  auto model = p ? std::dynamic_pointer_cast<ArchivedModel>(*p) : nullptr;
  if (!model) return std::nullopt;
  return model->userModel ? model->userModel->user : StowboxUserModel{};
}

// In the order of the kinds passed to notifyListeners: entry 0 is the start of a batch, 4 an
// update of metadata, and 14 the last one allowed.
[[maybe_unused]] constexpr const char* kNodeCallbacks[] = {
    "nodeFolderBatchChangesStart:",     "nodeFolderBatchChangesFinish:",      "nodeCreated:",
    "nodeDeleted:",                     "nodeUpdatedMetadata:",               "nodeDownloadProgressUpdate:",
    "nodeUploadProgressUpdate:",        "nodeSyncActionComplete:",            "nodeDownloadActionComplete:",
    "nodeUploadActionComplete:",        "nodeSendToUsersActionComplete:",     "nodePublicDownloadLinkActionComplete:",
    "nodeUpdatePermissionsComplete:",   "nodeAddUserToPermissionsComplete:",  "nodeRemoveUserFromPermissionsComplete:",
};

}  // namespace

StowboxModel::StowboxModel() : self_(std::make_shared<StowboxModel*>(this)) {
  registerModelClasses();
  initDefaults();
  cachedElements_ = std::make_shared<QZMElements>();
  cachedPreviewedFiles_ = QZMPreviewedFiles::create();
  cachedDownloadedFiles_ = QZMDownloadedFiles::create();
  sharedFolders_ = QZMSharedFolders::create();
  favoriteFolders_ = QZMFavoriteFolders::create();
  cachedAccounts_ = std::make_shared<QZMAccounts>();
  postMain([](StowboxModel& m) { m.setupOfflineFileAutoSync(); });
}

// Clearing the handle turns tasks still waiting in the main loop into no-ops; the timer is
// cancelled as well.
StowboxModel::~StowboxModel() {
  *self_ = nullptr;
  if (autoSyncTimer_) platform::MainLoop::main().cancelTimer(*autoSyncTimer_);
}

void StowboxModel::initDefaults() {
  listeners_.clear();
  listeners_.reserve(32);
  qzc_.reset();
  QZCResult_.reset();
  employeeAccountsRefreshQueued_ = clientAccountsRefreshQueued_ = searchStowboxQueued_ = false;
  searchStowbox_SearchString_.clear();
  searchResults_.clear();
  amIWiped_ = false;
  rootViewListenerAdded_ = false;
  AssignSuccessErrorObjects();
}

// The task gets the model only if it still exists when the loop reaches it. Tasks use the
// reference they are given instead of capturing this, which could dangle by then.
void StowboxModel::postMain(std::function<void(StowboxModel&)> task) {
  std::weak_ptr<StowboxModel*> weak = self_;
  platform::MainLoop::main().post([weak, task = std::move(task)] {
    if (auto s = weak.lock(); s && *s) task(**s);
  });
}

std::optional<std::string> StowboxModel::userID() const {
  if (userModel_.qzUserID.empty()) return std::nullopt;
  return userModel_.qzUserID;
}

// Null means the model may be used. Otherwise the call is logged and a kActionNotAllowed error
// comes back, which the caller returns or turns into false, null or an empty result.
StowboxErrorRef StowboxModel::wiped(const char* operation) const {
  if (!amIWiped_) return nullptr;
  debugLog(operation, std::string(operation) + " ABORT: this instance has been wiped");
  return StowboxError::internalCreateWithKind(StowboxError::kActionNotAllowed, std::string(),
                                              std::string("StowboxModel method called while in Wiped state"));
}

// Non-null means idle: RefreshStowboxAccounts, SearchStowbox and HandleError read a null here as a
// request under way.
void StowboxModel::AssignSuccessErrorObjects() {
  employeeAccountsRefreshError_ = StowboxError::success();
  clientAccountsRefreshError_ = StowboxError::success();
  searchStowboxError_ = StowboxError::success();
}

// Gives a model in each case: with no folder, no file or undecodable bytes it is a fresh one with
// no user. The user record comes first, then the collections, all read by the id passed in, while
// the root folder follows the id in the record.
std::shared_ptr<StowboxModel> StowboxModel::createFromArchive(const std::string& userID) {
  auto model = std::make_shared<StowboxModel>();
  auto folder = DOXUtility_localUserFolder(userID);
  if (!folder) return model;
  auto bytes = platform::readFile(*folder / kFileName);
  if (!bytes) return model;
  auto user = decodeUserModel(*bytes);
  if (!user) {
    debugLog(__func__, "ERROR: " + (*folder / kFileName).string() + " does not decode.");
    return model;
  }
  model->userModel_ = *user;
  if (auto own = DOXUtility_localUserFolder(model->userModel_.qzUserID)) model->localUserDOXRootFolder_ = own->string();
  model->cachedElements_ = QZMElements::createFromArchive(userID, model.get());
  model->cachedPreviewedFiles_ = QZMPreviewedFiles::createFromArchive(userID);
  model->cachedDownloadedFiles_ = QZMDownloadedFiles::createFromArchive(userID);
  model->cachedAccounts_ = QZMAccounts::createFromArchive(userID);
  model->sharedFolders_ = QZMSharedFolders::createFromArchive(userID);
  model->favoriteFolders_ = QZMFavoriteFolders::createFromArchive(userID);
  return model;
}

// Only the user record is restored here; the collections stay empty. Unlike createFromArchive, it
// gives null for bytes that do not decode.
std::shared_ptr<StowboxModel> StowboxModel::fromArchiveBytes(const std::vector<uint8_t>& bytes) {
  auto user = decodeUserModel(bytes);
  if (!user) return nullptr;
  auto model = std::make_shared<StowboxModel>();
  model->userModel_ = *user;
  return model;
}

std::vector<uint8_t> StowboxModel::archiveBytes() const {
  auto archived = std::make_shared<ArchivedModel>();
  archived->userModel = std::make_shared<ArchivedUserModel>();
  archived->userModel->user = userModel_;
  return platform::KeyedArchiver::archive(ArchiveValue(std::shared_ptr<Archivable>(archived)));
}

// The model file is written first, and a failure there leaves the collections unwritten. refused
// is set only when the model has been wiped; a failed write gives false alone. Mode 0600 lets only
// the file's owner read or write it.
bool StowboxModel::saveToArchive(bool modelOnly, StowboxErrorRef* refused) {
  if (auto e = wiped(__func__)) {
    if (refused) *refused = e;
    return false;
  }
  auto uid = userID();
  auto folder = uid ? DOXUtility_localUserFolder(*uid) : std::nullopt;
  std::string error = folder ? platform::writeFileAtomically(*folder / kFileName, archiveBytes(), 0600)
                             : std::string("no plain user id");
  if (!error.empty()) {
    debugLog(__func__, "ERROR: " + error + ".");
    return false;
  }
  debugLog(__func__, "Archive complete.");
  if (!modelOnly) {
    // uid has a value here, since without one there is no folder and the method has already
    // returned false.
    cachedElements_->saveToArchive(*uid);
    cachedPreviewedFiles_->saveToArchive(*uid);
    cachedDownloadedFiles_->saveToArchive(*uid);
    cachedAccounts_->saveToArchive(*uid);
    sharedFolders_->saveToArchive(*uid);
    favoriteFolders_->saveToArchive(*uid);
  }
  return true;
}

StowboxErrorRef StowboxModel::addElement(const StowboxElementRef& element) {
  if (auto e = wiped(__func__)) return e;
  cachedElements_->addElement(element);
  return StowboxError::success();
}

void StowboxModel::reserveElements(size_t more) {
  if (!amIWiped_) cachedElements_->reserve(more);
}

StowboxErrorRef StowboxModel::removeElementByNode(const StowboxNodeRef& node) {
  if (auto e = wiped(__func__)) return e;
  // A file element is purged while it can still be resolved, then dropped from the cache. A folder
  // element is only dropped.
  if (node && node->type() == StowboxNode::kFile)
    if (auto element = cachedElements_->resolve(node)) element->purge();
  cachedElements_->removeElementByNode(node);
  return StowboxError::success();
}

StowboxElementRef StowboxModel::resolve(const StowboxNodeRef& node) const {
  if (wiped(__func__)) return nullptr;
  return cachedElements_->resolve(node);
}

StowboxErrorRef StowboxModel::touchElementCollection() {
  if (auto e = wiped(__func__)) return e;
  cachedElements_->touch();
  return StowboxError::success();
}

bool StowboxModel::PersistElementCache() {
  auto uid = userID();
  return uid && !amIWiped_ && cachedElements_->saveToArchive(*uid);
}

// The pointer is not owned: a listener has to unregister before it is destroyed. One added twice
// is called twice, and removeListener takes out each of its entries.
StowboxErrorRef StowboxModel::addListener(DOXFileModelListener* listener) {
  if (auto e = wiped(__func__)) return e;
  if (listener) listeners_.push_back(listener);
  return StowboxError::success();
}

StowboxErrorRef StowboxModel::removeListener(DOXFileModelListener* listener) {
  if (auto e = wiped(__func__)) return e;
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
  return StowboxError::success();
}

StowboxErrorRef StowboxModel::addRootViewListenerIfNeeded(DOXFileModelListener* listener) {
  // The flag is set only when addListener accepted the listener, so a refused attempt can be made
  // again. While it is set, further calls add nothing and report success.
  if (rootViewListenerAdded_) return StowboxError::success();
  auto e = addListener(listener);
  if (e && e->errorKind() == 0) rootViewListenerAdded_ = true;
  return e;
}

StowboxErrorRef StowboxModel::notifyListeners(const StowboxNodeRef& node, int kind) {
  if (auto e = wiped(__func__)) return e;
  // A copy, with no lock held: a callback may register, unregister, or make a
  // synchronous call that serves this loop again.
  std::vector<DOXFileModelListener*> snapshot = listeners_;
  if (snapshot.empty()) return StowboxError::success();
  if (kind < 0 || kind > 14)
    return StowboxError::internalCreateWithKind(StowboxError::kActionNotAllowed, std::string(),
                                                std::string("Unrecognized nodeChangeKind"));
  for (auto* l : snapshot) {
    // One removed by an earlier callback hears nothing more.
    if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) continue;
    if (l->respondsToNodeKind(kind)) l->nodeChanged(kind, node);
  }
  // The save is posted so that it does not run inside the work that reported the change.
  if (kind == 1) postMain([](StowboxModel& m) { m.PersistElementCache(); });
  return StowboxError::success();
}

// There is no wiped check here: wipeMemory sets the mark first and then relies on this method to
// tell listeners that their requests were refused. Kind 0 reports the accounts and kind 1 a
// search.
StowboxErrorRef StowboxModel::notifyModelListeners(const StowboxErrorRef& status, int kind) {
  std::vector<DOXFileModelListener*> snapshot = listeners_;
  if (snapshot.empty()) return StowboxError::success();
  if (kind < 0 || kind > 2)
    return StowboxError::internalCreateWithKind(StowboxError::kActionNotAllowed, std::string(),
                                                std::string("Unrecognized modelChangeKind"));
  for (auto* l : snapshot) {
    if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) continue;
    if (l->respondsToModelKind(kind)) l->modelChanged(kind, status);
  }
  return StowboxError::success();
}

StowboxErrorRef StowboxModel::RefreshStowboxAccounts() {
  if (auto e = wiped(__func__)) return e;
  // Success here means only that a refresh is queued, running or just begun; the outcome comes
  // later as model kind 0. A second call while either part is pending starts nothing.
  if (employeeAccountsRefreshQueued_ || clientAccountsRefreshQueued_ || !employeeAccountsRefreshError_ ||
      !clientAccountsRefreshError_)
    return StowboxError::success();
  employeeAccountsRefreshQueued_ = clientAccountsRefreshQueued_ = true;
  if (!qzc_ || qzc_->actionComplete()) PerformQueuedAction();
  return StowboxError::success();
}

std::vector<std::shared_ptr<StowboxAccount>> StowboxModel::GetStowboxAccounts() const {
  if (wiped(__func__)) return {};
  return cachedAccounts_->getAccounts();
}

StowboxErrorRef StowboxModel::SearchStowbox(const std::string& text) {
  if (auto e = wiped(__func__)) return e;
  // A search asked for while another is queued or running is dropped, and the earlier text stays.
  if (searchStowboxQueued_ || !searchStowboxError_) return StowboxError::success();
  searchStowbox_SearchString_ = text;
  searchStowboxQueued_ = true;
  if (!qzc_ || qzc_->actionComplete()) PerformQueuedAction();
  return StowboxError::success();
}

bool StowboxModel::PerformQueuedAction() {
  // A wiped model starts nothing more; what was queued ends refused.
  if (auto e = wiped(__func__)) {
    if (employeeAccountsRefreshQueued_ || clientAccountsRefreshQueued_ || searchStowboxQueued_ ||
        !employeeAccountsRefreshError_ || !clientAccountsRefreshError_ || !searchStowboxError_)
      HandleError(e);
    return false;
  }
  if (!employeeAccountsRefreshQueued_ && !clientAccountsRefreshQueued_ && !searchStowboxQueued_) return false;
  if (!qzc_) {
    std::shared_ptr<StowboxController> facade;
    auto error = DOXUtility_newStowboxController(this, &facade);
    if (!facade) {
      // An error object of kind 0 stands for success and would tell listeners that all went well,
      // so it is replaced when there is still no controller.
      HandleError(error && error->errorKind() != 0 ? error : StowboxError::createWithKind(StowboxError::kNotLoggedIn));
      return false;
    }
    qzc_ = std::move(facade);
  }
  // CompleteGetSubdomains and LogonWithSubdomain put the same controller into synchronous mode;
  // queued requests need it switched back.
  qzc_->setSynchronous(false);
  // Employees go before clients because their answer clears the account list, while the client
  // answer adds to it. Each branch clears the flag and sets the error to null before the request
  // starts, so the state is right when the answer comes.
  if (employeeAccountsRefreshQueued_) {
    debugLog("performEmployeeAccountsRefresh", "Starting.");
    employeeAccountsRefreshQueued_ = false;
    employeeAccountsRefreshError_ = nullptr;
    qzc_->getEmployeeAddressBook(this);
  } else if (clientAccountsRefreshQueued_) {
    debugLog("performClientAccountsRefresh", "Starting.");
    clientAccountsRefreshQueued_ = false;
    clientAccountsRefreshError_ = nullptr;
    qzc_->getClientAddressBook(this);
  } else {
    debugLog("performSearchStowbox", "Starting.");
    searchStowboxQueued_ = false;
    searchStowboxError_ = nullptr;
    qzc_->performSearch(searchStowbox_SearchString_, this);
  }
  return true;
}

// Ends everything that is queued or running. With both account parts pending, kind 0 goes out
// twice, once for each. The errors are then set back to success, or later requests would be taken
// as already running.
void StowboxModel::HandleError(const StowboxErrorRef& error) {
  if (employeeAccountsRefreshQueued_ || !employeeAccountsRefreshError_) {
    employeeAccountsRefreshQueued_ = false;
    ReportAccountRefreshStatus(error);
  }
  if (clientAccountsRefreshQueued_ || !clientAccountsRefreshError_) {
    clientAccountsRefreshQueued_ = false;
    ReportAccountRefreshStatus(error);
  }
  if (searchStowboxQueued_ || !searchStowboxError_) {
    searchStowboxQueued_ = false;
    ReportSearchStatus(error);
  }
  AssignSuccessErrorObjects();
}

void StowboxModel::ReportAccountRefreshStatus(const StowboxErrorRef& status) {
  // Only a success moves the update date. A failure leaves the old date, from which
  // performOfflineFileAutoSync works out when the next refresh is due.
  if (status && status->errorKind() == 0 && !amIWiped_) {
    cachedAccounts_->setLastUpdateDate(int32_t(QZUtils::getNowUnixTime()));
    if (auto uid = userID()) cachedAccounts_->saveToArchive(*uid);
  }
  notifyModelListeners(status, 0);
}

void StowboxModel::ReportSearchStatus(const StowboxErrorRef& status) { notifyModelListeners(status, 1); }

void StowboxModel::populateSearchResults(const QZSearchResults& results) {
  searchResults_.clear();
  if (!results.results) return;
  for (const auto& item : *results.results) {
    if (!item) continue;
    StowboxNodeRef node;
    // A hit of another type, or one without its id, is left out. Files go by stream id and folders
    // by id, as in folder listings, so both lead to the same elements.
    if (item->type == std::optional<std::string>("file")) {
      if (!item->streamID) continue;
      node = StowboxNode::initWithID(*item->streamID, StowboxNode::kFile);
    } else if (item->type == std::optional<std::string>("folder")) {
      if (!item->ID) continue;
      node = StowboxNode::initWithID(*item->ID, StowboxNode::kFolder);
    } else {
      continue;
    }
    // File and folder elements come with their own classes; hits already
    // cached are reused unchanged.
    if (auto known = cachedElements_->resolve(node)) node = known->node();
    searchResults_.push_back(node);
  }
}

void StowboxModel::stowboxActionCompleted(StowboxController*, const QZCActionResult& result) {
  debugLog(__func__, std::to_string(result.type) + " completed");
  // Logon answers are kept for the synchronous caller and return at once, so that no queued
  // request starts in the middle of a logon. Tree and configuration answers go to a second slot in
  // the same way. The rest update the model and end in PerformQueuedAction.
  switch (result.type) {
    case kQZCGetSubdomains:
    case kQZCLogon:
    case kQZCLogonSAML:
      QZCResult_ = result;
      return;
    case kQZCGetTreeViewFolder:
    case kQZCGetConfig:
    case kQZCSetConfig:
      QZCResult2_ = result;
      return;
    case kQZCGetEmployeeAddressBook:
      // any_cast on a pointer gives null when the result holds something else, such as a failure.
      // The result's own error is kept then, or kUnrecognizedQZAPIError if it has none.
      if (auto* list = std::any_cast<std::vector<std::shared_ptr<QZContact>>>(&result.result)) {
        // The old accounts go only once a new list has arrived, so a failed request keeps those
        // already known. No report goes out yet: it is posted after the client answer.
        cachedAccounts_->clearAllAccounts();
        for (const auto& c : *list)
          if (c) cachedAccounts_->addAccount(StowboxAccount::initWithQZContact(*c));
        AssignSuccessErrorObjects();
      } else {
        employeeAccountsRefreshError_ =
            result.error() ? result.error() : StowboxError::createWithKind(StowboxError::kUnrecognizedQZAPIError);
      }
      break;
    case kQZCGetClientAddressBook: {
      if (auto* list = std::any_cast<std::vector<std::shared_ptr<QZContact>>>(&result.result)) {
        for (const auto& c : *list)
          if (c) cachedAccounts_->addAccount(StowboxAccount::initWithQZContact(*c));
        AssignSuccessErrorObjects();
      } else {
        clientAccountsRefreshError_ =
            result.error() ? result.error() : StowboxError::createWithKind(StowboxError::kUnrecognizedQZAPIError);
      }
      StowboxErrorRef status =
          clientAccountsRefreshError_ && clientAccountsRefreshError_->errorKind() == 0 ? clientAccountsRefreshError_
                                                                                       : employeeAccountsRefreshError_;
      postMain([status](StowboxModel& m) { m.ReportAccountRefreshStatus(status); });
      break;
    }
    case kQZCPerformSearch: {
      if (auto* found = std::any_cast<std::shared_ptr<QZSearchResults>>(&result.result); found && *found) {
        populateSearchResults(**found);
        AssignSuccessErrorObjects();
      } else {
        searchStowboxError_ =
            result.error() ? result.error() : StowboxError::createWithKind(StowboxError::kUnrecognizedQZAPIError);
      }
      // Copied, since a new search may set the member to null before the posted report runs.
      StowboxErrorRef status = searchStowboxError_;
      postMain([status](StowboxModel& m) { m.ReportSearchStatus(status); });
      break;
    }
    default:
      break;
  }
  PerformQueuedAction();
}

bool StowboxModel::canAddToPreviewedFiles(const StowboxNodeRef& node, uint64_t fileSize) const {
  if (wiped(__func__) || !node) return false;
  // Measured against the whole cache and not the free part, because purgePreviewedFilesForSpace
  // can make room. With a limit of 100 and 90 in use, a file of 50 passes here and one of 101 does
  // not.
  return fileSize <= cachedPreviewedFiles_->getMaxCacheSize();
}

bool StowboxModel::addToPreviewedFiles(const StowboxNodeRef& node, int32_t lastAccessDate, uint64_t fileSize) {
  if (wiped(__func__)) return false;
  bool added = cachedPreviewedFiles_->addFile(node, lastAccessDate, fileSize);
  if (added)
    if (auto uid = userID()) cachedPreviewedFiles_->saveToArchive(*uid);
  return added;
}

void StowboxModel::removeFromPreviewedFiles(const StowboxNodeRef& node) {
  if (wiped(__func__)) return;
  cachedPreviewedFiles_->removeFile(node);
  if (auto uid = userID()) cachedPreviewedFiles_->saveToArchive(*uid);
}

// Drops previewed files in the order the cache gives them until the wanted bytes fit. With a limit
// of 100, files of 40 and 50 held and 45 wanted, removing the first leaves 50 in use and 50 free,
// and the loop stops. The test follows a removal, so a call takes at least one file if there are
// any. A wish larger than the limit empties the cache and gives false.
bool StowboxModel::purgePreviewedFilesForSpace(uint64_t bytes) {
  auto roomFor = [&] {
    uint64_t max = cachedPreviewedFiles_->getMaxCacheSize(), cur = cachedPreviewedFiles_->getCurrentCacheSize();
    return max - cur >= bytes;
  };
  for (const auto& node : cachedPreviewedFiles_->getFiles()) {
    removeFromPreviewedFiles(node);
    if (auto element = resolve(node)) element->purge();
    if (roomFor()) break;
  }
  return roomFor();
}

bool StowboxModel::canAddToDownloadedFiles(const StowboxNodeRef& node, uint64_t fileSize) const {
  if (wiped(__func__)) return false;
  return cachedDownloadedFiles_->isRoomForFile(node, fileSize);
}

bool StowboxModel::addToDownloadedFiles(const StowboxNodeRef& node, int32_t lastAccessDate, uint64_t fileSize) {
  if (wiped(__func__)) return false;
  bool added = cachedDownloadedFiles_->addFile(node, lastAccessDate, fileSize);
  if (added)
    if (auto uid = userID()) cachedDownloadedFiles_->saveToArchive(*uid);
  return added;
}

void StowboxModel::removeFromDownloadedFiles(const StowboxNodeRef& node) {
  if (wiped(__func__)) return;
  cachedDownloadedFiles_->removeFile(node);
  if (auto uid = userID()) cachedDownloadedFiles_->saveToArchive(*uid);
}

std::vector<StowboxNodeRef> StowboxModel::GetOfflineFiles() const {
  if (wiped(__func__)) return {};
  return cachedDownloadedFiles_->getFiles();
}

StowboxSharedFolderRef StowboxModel::getFromFavoriteFolders(const StowboxNodeRef& node) const {
  if (wiped(__func__)) return nullptr;
  return favoriteFolders_->getFolder(node);
}

StowboxSharedFolderRef StowboxModel::getFromSharedFolders(const StowboxNodeRef& node) const {
  if (wiped(__func__)) return nullptr;
  return sharedFolders_->getFolder(node);
}

StowboxErrorRef StowboxModel::addToFavoriteFolders(const StowboxSharedFolderRef& folder) {
  if (auto e = wiped(__func__)) return e;
  favoriteFolders_->addFolder(folder);
  // Both files are written at once, so that the favourite and the element of its folder are found
  // together after a restart.
  if (auto uid = userID()) favoriteFolders_->saveToArchive(*uid);
  PersistElementCache();
  return StowboxError::success();
}

StowboxSharedFolderRef StowboxModel::removeFromFavoriteFolders(const StowboxNodeRef& node) {
  if (wiped(__func__)) return nullptr;
  auto removed = favoriteFolders_->removeFolder(node);
  if (auto uid = userID()) favoriteFolders_->saveToArchive(*uid);
  PersistElementCache();
  return removed;
}

void StowboxModel::setupOfflineFileAutoSync() {
  if (amIWiped_) return;
  // One cycle per model, however often a run is started by hand.
  if (autoSyncTimer_) platform::MainLoop::main().cancelTimer(*autoSyncTimer_);
  std::weak_ptr<StowboxModel*> weak = self_;
  // The callback forgets the spent timer id before the run starts, and the run itself posts the
  // next setup, which keeps the cycle going.
  autoSyncTimer_ = platform::MainLoop::main().addTimer(kAutoSyncMs, [weak] {
    if (auto s = weak.lock(); s && *s) {
      (*s)->autoSyncTimer_.reset();
      (*s)->performOfflineFileAutoSync();
    }
  });
}

void StowboxModel::performOfflineFileAutoSync() {
  if (amIWiped_) return;
  debugLog(__func__, "Auto-sync starting.");
  for (const auto& node : GetOfflineFiles())
    if (auto element = resolve(node)) element->performAutoSync();
  debugLog(__func__, "Auto-sync complete.");
  postMain([](StowboxModel& m) { m.setupOfflineFileAutoSync(); });
  int32_t last = cachedAccounts_->lastUpdateDate();
  int32_t now = int32_t(QZUtils::getNowUnixTime());
  debugLog(__func__, "Last AddressBook update: " + DOXUtility_dateText(last) + "; refresh due " +
                         DOXUtility_dateText(int64_t(last) + 86400) + ".");
  // The address book is refreshed when more than a day, 86400 seconds, has passed. With a last
  // update at 1000000 it is due from 1086401 on. The sum is made in 64 bits because a 32-bit date
  // close to its limit would overflow.
  if (int64_t(last) + 86400 < int64_t(now)) {
    debugLog(__func__, "AddressBook refresh is due: being queued.");
    postMain([](StowboxModel& m) { m.RefreshStowboxAccounts(); });
  }
}

void StowboxModel::dropFacade() {
  // Moved out first: HandleError calls listeners, and a request started from there gets a
  // controller of its own, not the one being ended. The local keeps the old controller alive until
  // this method returns.
  auto facade = std::move(qzc_);
  qzc_.reset();
  // Whatever ran on it never reports now: end it here so that it can be
  // asked for again.
  if (facade && !facade->actionComplete()) {
    facade->ClearConnection();
    HandleError(StowboxError::internalCreateWithKind(StowboxError::kCancelled, std::string(),
                                                     std::string("The request ended with its logon session.")));
  }
}

// The caller must have set qzc_. Success is a null return here, not the success object that other
// methods give.
StowboxErrorRef StowboxModel::CompleteGetSubdomains(std::vector<std::string>* subdomains) {
  qzc_->setSynchronous(true);
  QZCResult_.reset();
  debugLog("CompleteGetSubdomains", "Starting.");
  auto answer = qzc_->GetSubdomains(this);
  // The answer may come through stowboxActionCompleted, which fills QZCResult_, or as the return
  // value; the stored one takes precedence.
  if (!QZCResult_ && answer) QZCResult_ = *answer;
  if (!QZCResult_) return StowboxError::createWithKind(StowboxError::kUnrecognizedQZAPIError);
  if (auto e = QZCResult_->error()) return e;
  auto* list = std::any_cast<std::vector<std::shared_ptr<QZSubdomainInfo>>>(&QZCResult_->result);
  if (!list) return StowboxError::createWithKind(StowboxError::kUnrecognizedQZAPIError);
  if (subdomains) {
    subdomains->clear();
    for (const auto& info : *list)
      if (info && info->subdomain) subdomains->push_back(DOXUtility_removeSpaces(*info->subdomain));
  }
  return nullptr;
}

StowboxErrorRef StowboxModel::GetSubdomainsWithCredentials(std::vector<std::string>* subdomains) {
  if (auto e = wiped(__func__)) return e;
  // The next logon may belong to another user, so the old controller and root folder are given up
  // first; LogonWithSubdomain sets the folder again.
  dropFacade();
  localUserDOXRootFolder_.clear();
  qzc_ = StowboxController::newControllerWithCredentials(userModel_.qzUsername, userModel_.qzPassword);
  if (!qzc_) return StowboxError::createWithKind(StowboxError::kNotLoggedIn);
  return CompleteGetSubdomains(subdomains);
}

void StowboxModel::GetSubdomainsWithToken() {
  if (wiped(__func__)) return;
  dropFacade();
  localUserDOXRootFolder_.clear();
  qzc_ = StowboxController::newControllerWithToken(userModel_.qzToken);
}

// A controller must already exist, made from credentials or a token. Success is an object of kind
// 0; a missing result, or one without an error object, counts as an unrecognized answer.
StowboxErrorRef StowboxModel::LogonWithSubdomain(const std::string& subdomain, const std::optional<std::string>& token) {
  if (auto e = wiped(__func__)) return e;
  if (!qzc_) return StowboxError::createWithKind(StowboxError::kNotLoggedIn);
  qzc_->setSynchronous(true);
  QZCResult_.reset();
  debugLog(__func__, subdomain + " starting.");
  StowboxController::Answer answer;
  if (token) {
    answer = qzc_->LogonWithSubdomain(subdomain, *token, this);
  } else {
    if (userModel_.qzUsername.empty() || userModel_.qzPassword.empty())
      return StowboxError::createWithKind(StowboxError::kNotLoggedIn);
    answer = qzc_->LogonWithSubdomain(subdomain, this);
  }
  if (!QZCResult_ && answer) QZCResult_ = *answer;
  StowboxErrorRef outcome = QZCResult_ ? QZCResult_->error() : nullptr;
  if (!outcome) outcome = StowboxError::createWithKind(StowboxError::kUnrecognizedQZAPIError);
  if (outcome->errorKind() != 0) {
    debugLog(__func__, "ERROR: " + outcome->errorText() + " (errorKind " + std::to_string(outcome->errorKind()) + ").");
    return outcome;
  }
  auto uid = qzc_->getUserID();
  if (auto folder = uid ? DOXUtility_localUserFolder(*uid) : std::nullopt) localUserDOXRootFolder_ = folder->string();
  // Only a user record without a root node is set up here, as on a first logon. A model that
  // already has one, from an archive or an earlier logon, keeps its home folder, names and last
  // used folder.
  if (!userModel_.qzUserRootNode) {
    userModel_.qzHomeFolder = qzc_->getHomeFolder().value_or("");
    userModel_.qzUserFirstName = qzc_->getFirstName().value_or("");
    userModel_.qzUserLastName = qzc_->getLastName().value_or("");
    // The user id is known from here on, so the caches can be written.
    if (uid && userModel_.qzUserID.empty()) userModel_.qzUserID = *uid;
    auto root = StowboxNode::initWithIDAndUserRoot(qzc_->getAccountID().value_or(""), StowboxNode::kFolder);
    userModel_.qzUserRootNode = root;
    // Set before the root element starts its sync, because initWithQZFolder compares with this
    // node to decide which sub-folders sync at once: after a first logon, those of the root.
    userModel_.qzMRUNode = root;
    addElement(StowboxSystemElementFolder::initWithNode(root, this));
    RefreshStowboxAccounts();
    RefreshSharedAndFavoriteFolders();
  }
  return outcome;
}

// Logs on again with what the current account holds, since this model's own copy may lack the
// password and token. dropFacade ends a running request as cancelled before the controller is
// replaced.
StowboxErrorRef StowboxModel::reAuthenticateWithSubdomain() {
  if (auto e = wiped(__func__)) return e;
  QZCResult_.reset();
  dropFacade();
  auto account = DocsStore::current();
  auto accountModel = account ? account->stowboxModel : nullptr;
  if (!account || !accountModel) return StowboxError::createWithKind(StowboxError::kNotLoggedIn);
  const auto& theirs = accountModel->userModel();
  userModel_.qzUsername = theirs.qzUsername;
  userModel_.qzPassword = account->passwordForUser(account->KeyforPassword).value_or("");
  if (!theirs.qzToken.empty()) {
    if (checkSAMLExpiry()) {
      debugLog(__func__, "SAML token is expired.");
      auto fresh = account->getSAMLToken();
      userModel_.qzToken = fresh && !fresh->empty() ? *fresh : theirs.qzToken;
      qzc_ = StowboxController::newControllerWithToken(userModel_.qzToken);
    } else {
      userModel_.qzToken = theirs.qzToken;
      qzc_ = StowboxController::newControllerWithToken(theirs.qzToken);
    }
  } else {
    if (userModel_.qzUsername.empty() || userModel_.qzPassword.empty())
      return StowboxError::createWithKind(StowboxError::kNotLoggedIn);
    qzc_ = StowboxController::newControllerWithCredentials(userModel_.qzUsername, userModel_.qzPassword);
  }
  std::optional<std::string> token;
  // A token is passed only for an account that has one; without it LogonWithSubdomain takes the
  // name and password.
  if (!theirs.qzToken.empty()) token = userModel_.qzToken;
  return LogonWithSubdomain(theirs.qzSubDomain, token);
}

bool StowboxModel::checkSAMLExpiry() const {
  debugLog(__func__, "starting.");
  auto account = DocsStore::current();
  if (!account || !account->samlExpiryDate) return true;  // no known end: renew
  // The rest is negative once the end has passed. Less than kRenewWithinSeconds left counts as
  // expired too, so a token can be renewed before it runs out.
  int64_t left = *account->samlExpiryDate - int64_t(QZUtils::getNowUnixTime());
  return left < DocsStore::kRenewWithinSeconds;
}

void StowboxModel::updateSAMLToken(const std::string& token) { StowboxController::updateSAMLToken(token); }

bool StowboxModel::isValidLogin() const { return !amIWiped_ && qzc_ && qzc_->isValidLogin(); }

// Sends the logout and changes nothing in the model except the mark. Without a user the mark stays
// unset, so a later call can still try; after that, further calls do nothing.
void StowboxModel::logoutFromService() {
  if (loggedOut_) return;
  // The facade's user, else the process's logged-on one.
  auto user = qzc_ && qzc_->user() ? qzc_->user() : QZCSharedData::sharedInstance().getQZUser();
  if (!user) return;
  loggedOut_ = true;
  auto request = std::make_shared<QZLogoutRequest>();
  request->user = user;
  // The exchange keeps itself until its answer; nobody waits for it.
  static auto* running = new std::set<std::shared_ptr<QZAPIConnection>>;
  auto connection = QZAPIConnection::getQZAPIConnectionWithRequest(
      request, [](QZAPIConnection* c, const QZAPIResponse& r) {
        debugLog("logoutFromService", r.error ? "the logout failed: " + r.reason() : std::string("logged out"));
        // Let go after the callback has returned into its connection.
        platform::MainLoop::main().post([c] {
          // Found by address, as the callback gets a plain pointer. The posted removal runs after
          // the insert below even when the answer comes during the creating call.
          for (auto it = running->begin(); it != running->end(); ++it)
            if (it->get() == c) {
              running->erase(it);
              break;
            }
        });
      });
  if (connection) running->insert(connection);
}

// Asks the controller, so it gives nothing without one; userID reads the stored record instead and
// works without a logon session.
std::optional<std::string> StowboxModel::getUserID() const {
  if (amIWiped_ || !qzc_) return std::nullopt;
  return qzc_->getUserID();
}

std::optional<std::string> StowboxModel::getDeviceID() const {
  if (amIWiped_ || !qzc_) return std::nullopt;
  return qzc_->getDeviceID();
}

namespace {

// Carries copies of what the wipe needs, because wipeMemory clears the user record before
// performWipe runs from its timer.
struct WipeOrder {
  bool usingSSO = false;
  bool all = false;
  std::string userID, deviceID;
};

int gWipesPending = 0, gWipesRun = 0;

// Carries out an order for everything, which also takes the stores and secrets when usingSSO is
// set, or one for the named user alone. The wipe calls give true for a failure.
void performWipe(const WipeOrder& order) {
  debugLog("performWipe", "Starting.");
  bool failed = false;
  if (order.all) {
    if (order.usingSSO) {
      auto& stores = StoreManager::sharedStoreManager();
      if (auto last = stores.lastUsedStore()) last->logout();
      while (stores.storeCount() > 0) {
        auto first = stores.storeAtIndex(0);
        // Without this break a store that cannot be removed would keep the count above zero and
        // the loop running.
        if (!first || !stores.removeStore(*first)) break;
      }
      // Calling first and or-ing afterwards makes each step run even when an earlier one failed.
      failed = DOXUtility_SSOWipe() || failed;
      DocsStore::removeSecrets();
    }
    failed = DOXUtility_performWipe(order.userID) || failed;
  } else {
    // An order naming users takes their documents only.
    failed = DOXUtility_performWipe_user(order.userID);
  }
  // The service hears of completion only when no step failed. An anonymous controller is used, as
  // wipeMemory has already dropped the model's own.
  if (!failed) {
    if (auto anon = StowboxController::newControllerForAnonymousCalls()) anon->notifyWipeComplete(order.deviceID, order.userID);
  }
  auto& center = platform::NotificationCenter::defaultCenter();
  center.post(StowboxModel::kDeletedLastStore);
  if (!order.usingSSO) center.post(StowboxModel::kDocStoreLoginNotSuccessful);
  --gWipesPending;
  ++gWipesRun;
  debugLog("performWipe", "Completed.");
}

}  // namespace

int StowboxModel::wipesPending() { return gWipesPending; }
int StowboxModel::wipesRun() { return gWipesRun; }

StowboxErrorRef StowboxModel::WipeIfRequired() {
  if (!isMetadataAvailable()) return StowboxError::success();
  debugLog(__func__, "Starting.");
  auto anon = StowboxController::newControllerForAnonymousCalls();
  long code = anon ? anon->isWipeRequired(userModel_.qzDeviceID, QZUtils::getUserFriendlyDeviceName(),
                                          userModel_.qzUserID)
                   : 0;
  // Only -1 orders a wipe. With no anonymous controller the code is 0, so a device that cannot ask
  // is left as it is, and anon is certain to exist below.
  if (code != -1) {
    debugLog(__func__, "Completed.");
    return StowboxError::success();
  }
  WipeOrder order;
  auto account = DocsStore::current();
  order.usingSSO = account && account->usingSSO;
  order.all = anon->lastWipeOrderWasAll();
  order.userID = userModel_.qzUserID;
  order.deviceID = userModel_.qzDeviceID;
  platform::NotificationCenter::defaultCenter().post(kDeviceWiped);
  wipeMemory();
  ++gWipesPending;
  // The timer holds only a copy of the order, so the wipe goes on even if this model is destroyed
  // first.
  platform::MainLoop::current().addTimer(kWipeDelayMs, [order] { performWipe(order); });
  debugLog(__func__, "Completed.");
  return StowboxError::createWithKind(StowboxError::kDeviceHasBeenWiped);
}

void StowboxModel::wipeMemory() {
  debugLog(__func__, "Starting.");
  // Set first, so that a listener told of the refusal below cannot queue anything new on this
  // model.
  amIWiped_ = true;
  // What is queued or running on the facades never reports now: its
  // listeners hear the refusal before they are dropped.
  if (employeeAccountsRefreshQueued_ || clientAccountsRefreshQueued_ || searchStowboxQueued_ ||
      !employeeAccountsRefreshError_ || !clientAccountsRefreshError_ || !searchStowboxError_)
    HandleError(wiped(__func__));
  if (autoSyncTimer_) {
    platform::MainLoop::main().cancelTimer(*autoSyncTimer_);
    autoSyncTimer_.reset();
  }
  listeners_.clear();
  qzc_.reset();
  qzc2_.reset();
  // This clears what is held in memory, the password and token included; the files on disk are
  // left to performWipe.
  userModel_ = StowboxUserModel();
  QZCResult_.reset();
  employeeAccountsRefreshQueued_ = clientAccountsRefreshQueued_ = false;
  AssignSuccessErrorObjects();
  rootViewListenerAdded_ = false;
  // Empty collections and not null pointers, because the methods use them without a null check.
  cachedElements_ = std::make_shared<QZMElements>();
  cachedPreviewedFiles_ = QZMPreviewedFiles::create();
  cachedDownloadedFiles_ = QZMDownloadedFiles::create();
  sharedFolders_ = QZMSharedFolders::create();
  favoriteFolders_ = QZMFavoriteFolders::create();
  cachedAccounts_ = std::make_shared<QZMAccounts>();
}
