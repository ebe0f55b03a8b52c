#pragma once
// The documents model's one way to the file-sharing SDK: each service
// operation is one call that builds the request or transfer task, starts it
// and reports one QZCActionResult to the delegate. With `synchronous` set
// the call also waits, in a nested MainLoop::runUntil that sleeps until a
// task comes, and returns that same action's result. Main thread only.

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "documents/model/stowbox_error.h"
#include "documents/qz/qz_connection.h"
#include "documents/qz/qz_transfer.h"

namespace qz {
class QZUser;
class QZAuthidInfo;
class QZAPIRequest;
class QZMemoryOutputStream;
}  // namespace qz

enum QZCActionType : int {
  kQZCGetSubdomains = 0,
  kQZCLogon = 1,
  kQZCLogonSAML = 2,
  kQZCGetFolderContents = 3,
  kQZCGetFileDetails = 4,
  kQZCGetDownloadLink = 5,
  kQZCDownloadFile = 6,
  kQZCUploadFile = 7,
  kQZCSendItemToUsers = 8,
  kQZCGetPublicItemDownloadLink = 9,
  kQZCGetEmployeeAddressBook = 10,
  kQZCGetClientAddressBook = 11,
  kQZCIsWipeRequired = 12,
  kQZCGetFolderPermissions = 14,
  kQZCAddUserToFolderPermissions = 15,
  kQZCRemoveUserFromFolderPermissions = 16,
  kQZCDeleteFile = 17,
  kQZCPerformSearch = 18,
  kQZCGetTreeViewFolder = 19,
  kQZCGetConfig = 20,
  kQZCSetConfig = 21,
  // Ours: the folder's own record (size, dates), which its listing lacks.
  kQZCGetFolderInfo = 22,
};

struct QZCActionResult {
  int type = 0;
  // Absent, a StowboxErrorRef, a float (transfer progress), or the action's
  // value: std::vector<std::shared_ptr<QZ...>>, std::string, QZFolder, ...
  std::any result;
  StowboxErrorRef error() const {
    auto* e = std::any_cast<StowboxErrorRef>(&result);
    return e ? *e : nullptr;
  }
  // The result's error kind: 0 for a kind-0 error or any non-error value.
  bool isError() const {
    auto e = error();
    return e && e->errorKind() != 0;
  }
};

class StowboxController;

class StowboxControllerDelegate {
 public:
  virtual ~StowboxControllerDelegate() = default;
  virtual void stowboxActionCompleted(StowboxController* facade, const QZCActionResult& result) = 0;
};

// The process's logged-on SDK user, device id and home folder.
class QZCSharedData {
 public:
  static QZCSharedData& sharedInstance();
  void updateUserAndAuthidInfo(const std::shared_ptr<qz::QZUser>& user, const std::shared_ptr<qz::QZAuthidInfo>& info);
  bool isValidLogonWithThisUserID(const std::string& userID) const;
  std::optional<std::string> getUserID() const;
  std::optional<std::string> getAccountID() const;
  std::optional<std::string> getFirstName() const;
  std::optional<std::string> getLastName() const;
  std::optional<std::string> getDeviceID() const;
  std::optional<std::string> getHomeFolder() const;
  std::shared_ptr<qz::QZUser> getQZUser() const { return user_; }
  // Forgets the user (tests start each case logged off).
  void resetForTesting();

 private:
  QZCSharedData();
  mutable std::mutex mu_;
  std::shared_ptr<qz::QZUser> user_;
  std::optional<std::string> deviceID_;
  std::optional<std::string> homeFolder_;
};

class StowboxController : private qz::QZAPIConnectionDelegate, private qz::QZNetworkTaskDelegate {
 public:
  static std::shared_ptr<StowboxController> newControllerWithCredentials(const std::string& userName,
                                                                         const std::string& password);
  static std::shared_ptr<StowboxController> newControllerWithToken(const std::string& samlToken);
  static std::shared_ptr<StowboxController> newControllerFromCachedQZUser();
  static std::shared_ptr<StowboxController> newControllerForAnonymousCalls();
  static void updateSAMLToken(const std::string& token);

  StowboxController();
  ~StowboxController() override;

  bool actionComplete() const { return actionComplete_; }
  bool synchronous() const { return synchronous_; }
  void setSynchronous(bool s) { synchronous_ = s; }
  int currentActionType() const { return currentActionType_; }
  const std::shared_ptr<qz::QZUser>& user() const { return user_; }
  const std::optional<std::string>& userID() const { return userID_; }
  const std::optional<std::string>& Token() const { return token_; }

  // Each answers the action's result when synchronous (the result the
  // delegate got), else nothing.
  using Answer = std::optional<QZCActionResult>;
  Answer GetSubdomains(StowboxControllerDelegate* delegate);
  Answer LogonWithSubdomain(const std::string& subdomain, StowboxControllerDelegate* delegate);
  Answer LogonWithSubdomain(const std::string& subdomain, const std::string& samlToken,
                            StowboxControllerDelegate* delegate);
  Answer getFolderContents(const std::string& folderID, StowboxControllerDelegate* delegate);
  Answer getFileDetails(const std::string& fileID, StowboxControllerDelegate* delegate);
  Answer getFolderInfo(const std::string& folderID, StowboxControllerDelegate* delegate);
  Answer getDownloadLink(const std::string& fileID, StowboxControllerDelegate* delegate);
  Answer downloadFile(std::shared_ptr<qz::QZDownloadFile> file, StowboxControllerDelegate* delegate);
  Answer uploadFile(std::shared_ptr<qz::QZUploadFile> file, StowboxControllerDelegate* delegate);
  Answer sendItemToUsers(const std::string& itemID, bool itemIsFile, const std::vector<std::string>& recipients,
                         const std::string& subject, const std::string& noteText, std::optional<bool> shouldCCSender,
                         std::optional<bool> shouldNotifyCurrentUserOnDownload, std::optional<bool> trackUsers,
                         std::optional<int> maxDownloads, StowboxControllerDelegate* delegate);
  Answer getPublicItemDownloadLink(const std::string& itemID, bool itemIsFile,
                                   std::optional<bool> shouldNotifyCurrentUserOnDownload,
                                   std::optional<bool> trackUsers, std::optional<int> maxDownloads,
                                   StowboxControllerDelegate* delegate);
  Answer getEmployeeAddressBook(StowboxControllerDelegate* delegate);
  Answer getClientAddressBook(StowboxControllerDelegate* delegate);
  Answer getFolderPermissions(const std::string& folderID, StowboxControllerDelegate* delegate);
  Answer addUserToFolderPermissions(const std::string& folderID, const std::string& userID, bool isReadWrite,
                                    const std::string& customMessage, StowboxControllerDelegate* delegate);
  Answer removeUserFromFolderPermissions(const std::string& folderID, const std::string& userID,
                                         StowboxControllerDelegate* delegate);
  Answer deleteFile(const std::string& fileID, StowboxControllerDelegate* delegate);
  Answer performSearch(const std::string& query, StowboxControllerDelegate* delegate);
  Answer getTreeViewFolder(const std::string& folderID, StowboxControllerDelegate* delegate);
  Answer getConfig(const std::string& name, StowboxControllerDelegate* delegate);
  Answer setConfig(const std::string& name, const std::string& blob, StowboxControllerDelegate* delegate);

  // -1 when the service asks this device to wipe userID's data (an entry
  // "all", any case, or userID), else 0; a failed call is 0. Always waits.
  long isWipeRequired(const std::string& deviceID, const std::string& deviceName, const std::string& userID);
  // Whether the last order was for every user ("all") rather than by name.
  bool lastWipeOrderWasAll() const { return wipeAll_; }
  void notifyWipeComplete(const std::string& deviceID, const std::string& userID);

  bool isValidLogin() const;
  std::optional<std::string> getUserID() const;
  std::optional<std::string> getAccountID() const;
  std::optional<std::string> getDeviceID() const;
  std::optional<std::string> getHomeFolder() const;
  std::optional<std::string> getFirstName() const;
  std::optional<std::string> getLastName() const;

  void ClearConnection();
  // Waits for the action started as `serial`; answers false when another
  // call replaced it first.
  bool WaitForActionComplete(uint64_t serial);

 private:
  void finishedWithResponse(qz::QZAPIConnection* connection, const qz::QZAPIResponse& response) override;
  void networkTaskFinishedSuccessfully(qz::QZNetworkTask* task, bool complete) override;
  void networkTaskFinishedWithError(qz::QZNetworkTask* task, const std::string& message) override;
  void networkTaskUpdatedWithProgress(qz::QZNetworkTask* task, float progress) override;

  Answer startRequest(int actionType, std::shared_ptr<qz::QZAPIRequest> request, StowboxControllerDelegate* delegate,
                      bool ownUser);
  Answer startTask(int actionType, std::shared_ptr<qz::QZNetworkTask> task, StowboxControllerDelegate* delegate);
  Answer waitIfSynchronous(uint64_t serial, int actionType);
  void deliver(QZCActionResult result, bool final);
  StowboxErrorRef errorWithReason(const std::string& reason) const;

  bool actionComplete_ = true;
  bool synchronous_ = false;
  std::shared_ptr<qz::QZUser> user_;
  std::optional<std::string> userID_;
  std::optional<std::string> token_;
  StowboxControllerDelegate* currentDelegate_ = nullptr;
  std::shared_ptr<qz::QZAPIConnection> currentConnection_;
  int currentActionType_ = -1;
  std::shared_ptr<qz::QZNetworkTask> currentDownloadTask_;
  std::shared_ptr<qz::QZNetworkTask> currentUploadTask_;
  std::shared_ptr<qz::QZMemoryOutputStream> configStream_;
  std::optional<QZCActionResult> wipeResult_;
  bool wipeAll_ = false;
  // Each started action gets a serial; a synchronous call returns the result
  // delivered for its own serial, or a cancelled error when replaced.
  uint64_t serial_ = 0;
  std::set<uint64_t> waiting_;
  std::map<uint64_t, QZCActionResult> finals_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
