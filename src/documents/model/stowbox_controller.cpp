#include "documents/model/stowbox_controller.h"

#include <algorithm>

#include "documents/qz/qz_account_requests.h"
#include "documents/qz/qz_download_task.h"
#include "documents/qz/qz_folder_requests.h"
#include "documents/qz/qz_item_requests.h"
#include "documents/qz/qz_logon_records.h"
#include "documents/qz/qz_logon_requests.h"
#include "documents/qz/qz_request.h"
#include "documents/qz/qz_saml.h"
#include "documents/qz/qz_search.h"
#include "documents/qz/qz_sharing_requests.h"
#include "documents/qz/qz_upload_task.h"
#include "documents/qz/qz_user.h"
#include "documents/qz/qz_utils.h"
#include "platform/main_loop.h"
#include "runtime/log/orv_log.h"

using namespace qz;

namespace {

bool equalsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
           return lower(x) == lower(y);
         });
}

}  // namespace

// ---- shared data

QZCSharedData::QZCSharedData() {
  deviceID_ = QZUtils::getDeviceIDFromKeychain();
  // Parameters go both as header fields and in the query.
  QZAPIFramework::sharedFramework().parameterLocationSetting = 1;
}

QZCSharedData& QZCSharedData::sharedInstance() {
  static QZCSharedData data;
  return data;
}

void QZCSharedData::updateUserAndAuthidInfo(const std::shared_ptr<QZUser>& user,
                                            const std::shared_ptr<QZAuthidInfo>& info) {
  if (!user || !info) return;
  std::lock_guard lock(mu_);
  if (user_ && user_->userID && user_->userID == user->userID) {
    if (user_->authid != info->authID) user_->updateUserWithQZAuthidInfo(info.get());
  } else {
    user_ = user;
    user_->updateUserWithQZAuthidInfo(info.get());
  }
  if (!deviceID_ && info->deviceID) {
    deviceID_ = info->deviceID;
    if (!QZUtils::setDeviceIDInKeychain(*deviceID_) && OrvLogGetLogLevel() > 5)
      OrvLog("StowboxController", 6, 2, __FILE__, __func__, __LINE__,
             "updateUserAndAuthidInfo: ERROR! can't save deviceID (%@) to the keychain", deviceID_->c_str());
  }
  homeFolder_ = info->homeFolder;
}

bool QZCSharedData::isValidLogonWithThisUserID(const std::string& userID) const {
  std::lock_guard lock(mu_);
  return user_ && user_->isValidLogin() && user_->userID == userID;
}

#define QZC_GETTER(name, expr)                          \
  std::optional<std::string> QZCSharedData::name() const { \
    std::lock_guard lock(mu_);                          \
    return expr;                                        \
  }
QZC_GETTER(getUserID, user_ ? user_->userID : std::nullopt)
QZC_GETTER(getAccountID, user_ ? user_->accountID : std::nullopt)
QZC_GETTER(getFirstName, user_ ? user_->firstName : std::nullopt)
QZC_GETTER(getLastName, user_ ? user_->lastName : std::nullopt)
QZC_GETTER(getDeviceID, deviceID_)
QZC_GETTER(getHomeFolder, homeFolder_)
#undef QZC_GETTER

void QZCSharedData::resetForTesting() {
  std::lock_guard lock(mu_);
  user_.reset();
  homeFolder_.reset();
}

// ---- facade: construction

StowboxController::StowboxController() { QZCSharedData::sharedInstance(); }

StowboxController::~StowboxController() {
  *alive_ = false;
  ClearConnection();
}

std::shared_ptr<StowboxController> StowboxController::newControllerWithCredentials(const std::string& userName,
                                                                                   const std::string& password) {
  auto c = std::make_shared<StowboxController>();
  c->user_ = QZUser::user();
  c->user_->username = userName;
  c->user_->password = password;
  c->user_->loginType = std::string(qz::kLoginTypeUserNamePassword);
  return c;
}

std::shared_ptr<StowboxController> StowboxController::newControllerWithToken(const std::string& samlToken) {
  auto c = std::make_shared<StowboxController>();
  c->user_ = QZUser::user();
  c->user_->samlAuthToken = samlToken;
  c->user_->loginType = std::string(qz::kLoginTypeSamlAdfsBasic);
  c->token_ = samlToken;
  return c;
}

std::shared_ptr<StowboxController> StowboxController::newControllerFromCachedQZUser() {
  auto& shared = QZCSharedData::sharedInstance();
  auto user = shared.getQZUser();
  if (!user || !user->isValidLogin()) return nullptr;
  auto c = std::make_shared<StowboxController>();
  c->userID_ = user->userID;
  c->token_ = user->samlAuthToken;
  return c;
}

std::shared_ptr<StowboxController> StowboxController::newControllerForAnonymousCalls() {
  return std::make_shared<StowboxController>();
}

void StowboxController::updateSAMLToken(const std::string& token) {
  if (auto user = QZCSharedData::sharedInstance().getQZUser()) user->samlAuthToken = token;
}

// ---- facade: running one action

void StowboxController::ClearConnection() {
  if (currentConnection_) currentConnection_->cancel();
  currentConnection_.reset();
  for (auto* task : {&currentDownloadTask_, &currentUploadTask_}) {
    if (*task) {
      (*task)->setDelegate(nullptr);
      (*task)->setIsCancelled(true);
      task->reset();
    }
  }
}

StowboxErrorRef StowboxController::errorWithReason(const std::string& reason) const {
  base::Error e("", 1);
  e.userInfo[kLocalizedFailureReasonKey] = reason;
  return StowboxError::createWithQZAPIError(e, -1, currentActionType_, token_.has_value());
}

StowboxController::Answer StowboxController::startRequest(int actionType, std::shared_ptr<QZAPIRequest> request,
                                                          StowboxControllerDelegate* delegate, bool ownUser) {
  // A synchronous call still waiting for the action this one replaces ends
  // with a cancelled error, never with this action's result.
  ClearConnection();
  currentDelegate_ = delegate;
  request->user = ownUser ? user_ : QZCSharedData::sharedInstance().getQZUser();
  currentActionType_ = actionType;
  actionComplete_ = false;
  uint64_t serial = ++serial_;
  if (synchronous_) waiting_.insert(serial);
  auto connection = QZAPIConnection::getQZAPIConnectionWithRequest(request, this);
  currentConnection_ = connection;
  // An invalid request reports at once, inside start.
  if (connection) connection->start();
  return waitIfSynchronous(serial, actionType);
}

StowboxController::Answer StowboxController::startTask(int actionType, std::shared_ptr<QZNetworkTask> task,
                                                       StowboxControllerDelegate* delegate) {
  ClearConnection();
  currentDelegate_ = delegate;
  (actionType == kQZCDownloadFile ? currentDownloadTask_ : currentUploadTask_) = task;
  currentActionType_ = actionType;
  task->setDelegate(this);
  actionComplete_ = false;
  uint64_t serial = ++serial_;
  if (synchronous_) waiting_.insert(serial);
  task->start();
  return waitIfSynchronous(serial, actionType);
}

StowboxController::Answer StowboxController::waitIfSynchronous(uint64_t serial, int actionType) {
  if (!waiting_.count(serial)) return std::nullopt;
  auto alive = alive_;
  WaitForActionComplete(serial);
  if (!*alive) return std::nullopt;
  waiting_.erase(serial);
  auto it = finals_.find(serial);
  if (it != finals_.end()) {
    QZCActionResult own = std::move(it->second);
    finals_.erase(it);
    return own;
  }
  // Replaced by another call before it reported.
  QZCActionResult cancelled;
  cancelled.type = actionType;
  cancelled.result = StowboxError::internalCreateWithKind(StowboxError::kCancelled, std::string(),
                                                          std::string("The action was replaced by another."));
  return cancelled;
}

bool StowboxController::WaitForActionComplete(uint64_t serial) {
  auto alive = alive_;
  // runUntil sleeps until a task or timer comes; the actions' own time-outs
  // end every wait.
  platform::MainLoop::current().runUntil(
      [&] { return !*alive || finals_.count(serial) || serial != serial_; }, UINT64_MAX / 4);
  return *alive && finals_.count(serial);
}

void StowboxController::deliver(QZCActionResult result, bool final) {
  if (final) {
    actionComplete_ = true;
    if (waiting_.count(serial_)) finals_[serial_] = result;
  }
  platform::MainLoop::current().wake();
  if (currentDelegate_) currentDelegate_->stowboxActionCompleted(this, result);
}

void StowboxController::finishedWithResponse(QZAPIConnection* connection, const QZAPIResponse& response) {
  if (connection && currentConnection_.get() != connection) return;  // a dropped connection
  QZCActionResult r;
  r.type = currentActionType_;
  if (response.error) {
    r.result = StowboxError::createWithQZAPIError(*response.error, response.errorCode, currentActionType_,
                                                  token_.has_value());
  } else if (!response.result.has_value()) {
    r.result = errorWithReason("QZCAction responseObject was nil");
  } else {
    int type = response.request ? response.request->type : -1;
    switch (type) {
      case kQZGetAuthidRequest:
      case kQZGetSAMLAuthidRequest: {
        std::shared_ptr<QZAuthidInfo> info;
        if (auto* p = std::any_cast<std::shared_ptr<QZAuthidInfo>>(&response.result)) info = *p;
        if (auto* p = std::any_cast<std::shared_ptr<QZSAMLAuthidInfo>>(&response.result)) info = *p;
        if (!info || !user_) {
          r.result = errorWithReason("QZCAction responseObject was nil");
          break;
        }
        QZCSharedData::sharedInstance().updateUserAndAuthidInfo(user_, info);
        userID_ = user_->userID;
        user_.reset();
        r.result = StowboxError::success();
        break;
      }
      case kQZAddUserToFolderRequest:
      case kQZSendFileRequest:
      case kQZSendFolderRequest:
      case kQZDeleteFileRequest:
      case kQZRemoveUserFromFolderRequest:
      case kQZManageConfigRequest:
        r.result = StowboxError::success();
        break;
      case kQZGetConfigRequest:
        r.result = configStream_ ? configStream_->text() : std::string();
        break;
      case kQZGetSubdomainsRequest:
      case kQZEmployeeAddressbookRequest:
      case kQZClientAddressbookRequest:
      case kQZGetFolderPermissionsRequest:
      case kQZGetFileInfoExRequest:
      case kQZGetFileLinkRequest:
      case kQZGetFolderLinkRequest:
      case kQZGetFileDownloadLinkRequest:
      case kQZGetFolderContentsExRequest:
      case kQZGetFolderInfoExRequest:
      case kQZSearchRequest:
      case kQZGetTreeViewFolderRequest:
        r.result = response.result;  // lists and texts are copied with the value
        break;
      default:
        break;
    }
  }
  currentConnection_.reset();
  deliver(std::move(r), true);
}

void StowboxController::networkTaskFinishedSuccessfully(QZNetworkTask*, bool) {
  QZCActionResult r;
  r.type = currentActionType_;
  deliver(std::move(r), true);
}

void StowboxController::networkTaskFinishedWithError(QZNetworkTask*, const std::string& message) {
  QZCActionResult r;
  r.type = currentActionType_;
  r.result = errorWithReason(message);
  deliver(std::move(r), true);
}

void StowboxController::networkTaskUpdatedWithProgress(QZNetworkTask*, float progress) {
  QZCActionResult r;
  r.type = currentActionType_;
  r.result = progress;
  deliver(std::move(r), false);
}

// ---- facade: the operations

StowboxController::Answer StowboxController::GetSubdomains(StowboxControllerDelegate* d) {
  return startRequest(kQZCGetSubdomains, std::make_shared<QZGetSubdomainsRequest>(), d, true);
}

StowboxController::Answer StowboxController::LogonWithSubdomain(const std::string& subdomain,
                                                                StowboxControllerDelegate* d) {
  auto r = std::make_shared<QZGetAuthidRequest>();
  r->deviceID = QZCSharedData::sharedInstance().getDeviceID();
  if (user_) user_->subdomain = subdomain;
  return startRequest(kQZCLogon, r, d, true);
}

StowboxController::Answer StowboxController::LogonWithSubdomain(const std::string& subdomain,
                                                                const std::string& samlToken,
                                                                StowboxControllerDelegate* d) {
  auto r = QZGetSAMLAuthidRequest::initWithSAMLAuthToken(samlToken);
  r->deviceID = QZCSharedData::sharedInstance().getDeviceID();
  if (user_) user_->subdomain = subdomain;
  return startRequest(kQZCLogonSAML, r, d, true);
}

StowboxController::Answer StowboxController::getFolderContents(const std::string& folderID,
                                                               StowboxControllerDelegate* d) {
  auto r = std::make_shared<QZGetFolderContentsExRequest>();
  r->folderID = folderID;
  return startRequest(kQZCGetFolderContents, r, d, false);
}

StowboxController::Answer StowboxController::getFileDetails(const std::string& fileID, StowboxControllerDelegate* d) {
  auto r = std::make_shared<QZGetFileInfoExRequest>();
  r->fileID = fileID;
  r->shouldGetAllVersions = true;
  return startRequest(kQZCGetFileDetails, r, d, false);
}

StowboxController::Answer StowboxController::getFolderInfo(const std::string& folderID, StowboxControllerDelegate* d) {
  auto r = std::make_shared<QZGetFolderInfoExRequest>();
  r->folderID = folderID;
  return startRequest(kQZCGetFolderInfo, r, d, false);
}

StowboxController::Answer StowboxController::getDownloadLink(const std::string& fileID, StowboxControllerDelegate* d) {
  auto r = std::make_shared<QZGetFileDownloadLinkRequest>();
  r->fileID = fileID;
  return startRequest(kQZCGetDownloadLink, r, d, false);
}

StowboxController::Answer StowboxController::downloadFile(std::shared_ptr<QZDownloadFile> file,
                                                          StowboxControllerDelegate* d) {
  return startTask(kQZCDownloadFile, QZDownloadTask::initWithQZDownloadFile(std::move(file)), d);
}

StowboxController::Answer StowboxController::uploadFile(std::shared_ptr<QZUploadFile> file,
                                                        StowboxControllerDelegate* d) {
  if (file) file->user = QZCSharedData::sharedInstance().getQZUser();
  return startTask(kQZCUploadFile, QZUploadTask::initWithQZUploadFile(std::move(file)), d);
}

StowboxController::Answer StowboxController::sendItemToUsers(
    const std::string& itemID, bool itemIsFile, const std::vector<std::string>& recipients, const std::string& subject,
    const std::string& noteText, std::optional<bool> shouldCCSender, std::optional<bool> notify,
    std::optional<bool> trackUsers, std::optional<int> maxDownloads, StowboxControllerDelegate* d) {
  std::shared_ptr<QZSendFileRequest> r;
  if (itemIsFile) {
    r = std::make_shared<QZSendFileRequest>();
    r->fileID = itemID;
  } else {
    auto folder = std::make_shared<QZSendFolderRequest>();
    folder->folderID = itemID;
    r = folder;
  }
  r->recipients = recipients;
  r->subject = subject;
  r->noteText = noteText;
  r->shouldCCSender = shouldCCSender;
  r->shouldNotifyCurrentUserOnDownload = notify;
  if (maxDownloads) r->maxDownloads = long(*maxDownloads);
  r->requireUserInfo = trackUsers;
  return startRequest(kQZCSendItemToUsers, r, d, false);
}

StowboxController::Answer StowboxController::getPublicItemDownloadLink(const std::string& itemID, bool itemIsFile,
                                                                       std::optional<bool> notify,
                                                                       std::optional<bool> trackUsers,
                                                                       std::optional<int> maxDownloads,
                                                                       StowboxControllerDelegate* d) {
  std::shared_ptr<QZGetFileLinkRequest> r;
  if (itemIsFile) {
    r = std::make_shared<QZGetFileLinkRequest>();
    r->fileID = itemID;
  } else {
    auto folder = std::make_shared<QZGetFolderLinkRequest>();
    folder->folderID = itemID;
    r = folder;
  }
  r->shouldNotifyCurrentUserOnDownload = notify;
  if (maxDownloads) r->maxDownloads = long(*maxDownloads);
  r->requireUserInfo = trackUsers;
  return startRequest(kQZCGetPublicItemDownloadLink, r, d, false);
}

StowboxController::Answer StowboxController::getEmployeeAddressBook(StowboxControllerDelegate* d) {
  return startRequest(kQZCGetEmployeeAddressBook, std::make_shared<QZEmployeeAddressbookRequest>(), d, false);
}

StowboxController::Answer StowboxController::getClientAddressBook(StowboxControllerDelegate* d) {
  return startRequest(kQZCGetClientAddressBook, std::make_shared<QZClientAddressbookRequest>(), d, false);
}

StowboxController::Answer StowboxController::getFolderPermissions(const std::string& folderID,
                                                                  StowboxControllerDelegate* d) {
  auto r = std::make_shared<QZGetFolderPermissionsRequest>();
  r->folderID = folderID;
  return startRequest(kQZCGetFolderPermissions, r, d, false);
}

StowboxController::Answer StowboxController::addUserToFolderPermissions(const std::string& folderID,
                                                                        const std::string& userID, bool isReadWrite,
                                                                        const std::string& customMessage,
                                                                        StowboxControllerDelegate* d) {
  auto r = std::make_shared<QZAddUserToFolderRequest>();
  r->folderID = folderID;
  r->userID = userID;
  r->shouldGrantAccessRecursively = true;
  r->canDownload = true;
  r->canUpload = isReadWrite;
  r->canView = true;
  r->canManagePermissions = false;
  r->canDelete = isReadWrite;
  r->notifyCurrentUserOnUpload = false;
  r->notifyCurrentUserOnDownload = false;
  r->notifyAddedUser = true;
  r->customMessageToAddedUser = customMessage;
  return startRequest(kQZCAddUserToFolderPermissions, r, d, false);
}

StowboxController::Answer StowboxController::removeUserFromFolderPermissions(const std::string& folderID,
                                                                             const std::string& userID,
                                                                             StowboxControllerDelegate* d) {
  auto r = std::make_shared<QZRemoveUserFromFolderRequest>();
  r->folderID = folderID;
  r->userID = userID;
  return startRequest(kQZCRemoveUserFromFolderPermissions, r, d, false);
}

StowboxController::Answer StowboxController::deleteFile(const std::string& fileID, StowboxControllerDelegate* d) {
  auto r = std::make_shared<QZDeleteFileRequest>();
  r->fileID = fileID;
  return startRequest(kQZCDeleteFile, r, d, false);
}

StowboxController::Answer StowboxController::performSearch(const std::string& query, StowboxControllerDelegate* d) {
  auto r = std::make_shared<QZSearchRequest>();
  r->searchQuery = query;
  return startRequest(kQZCPerformSearch, r, d, false);
}

StowboxController::Answer StowboxController::getTreeViewFolder(const std::string& folderID,
                                                               StowboxControllerDelegate* d) {
  auto r = std::make_shared<QZGetTreeViewFolderRequest>(folderID, kQZVRootAccount);
  r->shouldIncludeFileBox = false;
  return startRequest(kQZCGetTreeViewFolder, r, d, false);
}

StowboxController::Answer StowboxController::getConfig(const std::string& name, StowboxControllerDelegate* d) {
  auto r = std::make_shared<QZGetConfigRequest>(0);
  r->configName = name;
  configStream_ = std::make_shared<QZMemoryOutputStream>();
  r->dataStreamOut = configStream_;
  return startRequest(kQZCGetConfig, r, d, false);
}

StowboxController::Answer StowboxController::setConfig(const std::string& name, const std::string& blob,
                                                       StowboxControllerDelegate* d) {
  auto r = std::make_shared<QZManageConfigRequest>(0);
  r->configName = name;
  r->setBlobDataWithString(blob);
  return startRequest(kQZCSetConfig, r, d, false);
}

// ---- wipe calls

long StowboxController::isWipeRequired(const std::string& deviceID, const std::string& deviceName,
                                       const std::string& userID) {
  ClearConnection();
  actionComplete_ = false;
  wipeResult_.reset();
  uint64_t serial = ++serial_;
  waiting_.insert(serial);
  std::weak_ptr<bool> alive = alive_;
  auto store = [this, alive, serial](std::optional<nlohmann::json> list) {
    if (alive.expired() || serial != serial_) return;
    QZCActionResult r;
    r.type = kQZCIsWipeRequired;
    if (list) r.result = *list;
    wipeResult_ = r;
    finals_[serial] = r;
    actionComplete_ = true;
    platform::MainLoop::current().wake();
  };
  QZAPIConnection::getRemoteWipeStatus([store](const nlohmann::json& users) { store(users); },
                                       [store] { store(std::nullopt); }, nullptr, deviceID, deviceName, QZParameters());
  WaitForActionComplete(serial);
  waiting_.erase(serial);
  finals_.erase(serial);
  wipeAll_ = false;
  if (!wipeResult_) return 0;
  auto* list = std::any_cast<nlohmann::json>(&wipeResult_->result);
  if (!list || !list->is_array()) return 0;
  bool named = false;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    auto it = entry.find("id");
    if (it == entry.end() || !it->is_string()) continue;
    auto id = it->get<std::string>();
    if (equalsIgnoringAsciiCase(id, "all")) wipeAll_ = true;
    else if (id == userID) named = true;
  }
  return wipeAll_ || named ? -1 : 0;
}

void StowboxController::notifyWipeComplete(const std::string& deviceID, const std::string& userID) {
  ClearConnection();
  actionComplete_ = false;
  uint64_t serial = ++serial_;
  waiting_.insert(serial);
  std::weak_ptr<bool> alive = alive_;
  auto done = [this, alive, serial] {
    if (alive.expired() || serial != serial_) return;
    finals_[serial] = QZCActionResult{kQZCIsWipeRequired, {}};
    actionComplete_ = true;
    platform::MainLoop::current().wake();
  };
  auto user = QZUser::user();
  user->userID = userID;
  user->userWipedFromThisDevice = true;
  QZAPIConnection::sendRemoteWipeSuccess(done, done, nullptr, deviceID, std::vector<std::shared_ptr<QZUser>>{user},
                                         std::nullopt, QZParameters());
  WaitForActionComplete(serial);
  waiting_.erase(serial);
  finals_.erase(serial);
}

// ---- identity

bool StowboxController::isValidLogin() const {
  return userID_ && QZCSharedData::sharedInstance().isValidLogonWithThisUserID(*userID_);
}

#define QZC_FACADE_GETTER(name)                                \
  std::optional<std::string> StowboxController::name() const { \
    if (!isValidLogin()) return std::nullopt;                  \
    return QZCSharedData::sharedInstance().name();             \
  }
QZC_FACADE_GETTER(getUserID)
QZC_FACADE_GETTER(getAccountID)
QZC_FACADE_GETTER(getDeviceID)
QZC_FACADE_GETTER(getHomeFolder)
QZC_FACADE_GETTER(getFirstName)
QZC_FACADE_GETTER(getLastName)
#undef QZC_FACADE_GETTER
