#pragma once
// The documents model of one account: the element cache and the five other
// caches, the listeners, the wipe guard, the queued address-book and search
// requests on its facade, the previewed-file eviction and the offline
// auto-sync every 1800 s. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/model/qzm_caches.h"
#include "documents/model/stowbox_controller.h"
#include "documents/model/stowbox_node.h"
#include "platform/main_loop.h"

#include <nlohmann/json_fwd.hpp>

namespace qz {
class QZSearchResults;
class QZTreeViewFolder;
}

// Every callback is optional; node callbacks get the node, model callbacks
// the status.
class DOXFileModelListener {
 public:
  virtual ~DOXFileModelListener() = default;
  // Whether the listener answers node kind 0..14 / model kind 0..2; the
  // model calls only those it answers.
  virtual bool respondsToNodeKind(int) const { return true; }
  virtual bool respondsToModelKind(int) const { return true; }
  virtual void nodeChanged(int /*kind*/, const StowboxNodeRef& /*node*/) {}
  virtual void modelChanged(int /*kind*/, const StowboxErrorRef& /*status*/) {}
};

// The user record archived with the model. The password and the SAML token
// are secrets: they live in memory and the secret store, never in "QZM".
struct StowboxUserModel {
  std::string qzUsername, qzPassword, qzToken, qzSubDomain, qzUserID, qzHomeFolder, qzDeviceID;
  StowboxNodeRef qzUserRootNode, qzMRUNode;
  std::string qzUserFirstName, qzUserLastName, qzAuthId, qzTitle, qzFriendlyName;
};

class StowboxModel : public StowboxControllerDelegate {
 public:
  static constexpr const char* kFileName = "QZM";
  static constexpr uint64_t kAutoSyncMs = 1800 * 1000;

  StowboxModel();
  ~StowboxModel() override;
  // The archived model of userID with its caches, or a new model when "QZM"
  // is missing (or unreadable).
  static std::shared_ptr<StowboxModel> createFromArchive(const std::string& userID);
  // Decodes a model archive (the fuzz target's road).
  static std::shared_ptr<StowboxModel> fromArchiveBytes(const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> archiveBytes() const;
  // True when "QZM" was written; the caches follow unless modelOnly.
  bool saveToArchive(bool modelOnly, StowboxErrorRef* refused = nullptr);

  StowboxUserModel& userModel() { return userModel_; }
  const StowboxNodeRef& userRootNode() const { return userModel_.qzUserRootNode; }

  // Wipe-guarded operations answer a kind-2000 error on a wiped model
  // (nothing or false where they answer a value).
  StowboxErrorRef addElement(const StowboxElementRef& element);
  // Room in the element cache for that many more (a listing's children).
  void reserveElements(size_t more);
  StowboxErrorRef removeElementByNode(const StowboxNodeRef& node);
  StowboxElementRef resolve(const StowboxNodeRef& node) const;
  StowboxErrorRef touchElementCollection();
  bool PersistElementCache();
  StowboxErrorRef addListener(DOXFileModelListener* listener);
  StowboxErrorRef removeListener(DOXFileModelListener* listener);
  StowboxErrorRef addRootViewListenerIfNeeded(DOXFileModelListener* listener);
  // An unknown kind is refused with an error (after calling no one).
  StowboxErrorRef notifyListeners(const StowboxNodeRef& node, int nodeChangeKind);
  StowboxErrorRef notifyModelListeners(const StowboxErrorRef& status, int modelChangeKind);

  StowboxErrorRef RefreshStowboxAccounts();
  std::vector<std::shared_ptr<StowboxAccount>> GetStowboxAccounts() const;
  StowboxErrorRef SearchStowbox(const std::string& text);
  std::vector<StowboxNodeRef> GetSearchResults() const { return searchResults_; }
  bool PerformQueuedAction();
  void stowboxActionCompleted(StowboxController* facade, const QZCActionResult& result) override;

  bool canAddToPreviewedFiles(const StowboxNodeRef& node, uint64_t fileSize) const;
  bool addToPreviewedFiles(const StowboxNodeRef& node, int32_t lastAccessDate, uint64_t fileSize);
  void removeFromPreviewedFiles(const StowboxNodeRef& node);
  bool purgePreviewedFilesForSpace(uint64_t bytes);
  bool canAddToDownloadedFiles(const StowboxNodeRef& node, uint64_t fileSize) const;
  bool addToDownloadedFiles(const StowboxNodeRef& node, int32_t lastAccessDate, uint64_t fileSize);
  void removeFromDownloadedFiles(const StowboxNodeRef& node);
  std::vector<StowboxNodeRef> GetOfflineFiles() const;

  StowboxSharedFolderRef getFromFavoriteFolders(const StowboxNodeRef& node) const;
  StowboxSharedFolderRef getFromSharedFolders(const StowboxNodeRef& node) const;
  // Each saves the favourite list, then the element cache.
  StowboxErrorRef addToFavoriteFolders(const StowboxSharedFolderRef& folder);
  StowboxSharedFolderRef removeFromFavoriteFolders(const StowboxNodeRef& node);

  // Documents/dox/<user id> once logged on (empty before).
  const std::string& localUserDOXRootFolder() const { return localUserDOXRootFolder_; }
  void setLocalUserDOXRootFolder(std::string path) { localUserDOXRootFolder_ = std::move(path); }

  void setupOfflineFileAutoSync();
  void performOfflineFileAutoSync();

  // Logon. The subdomains of the user record's name and password (nothing
  // on success, into subdomains, blanks removed), or the first facade from
  // its SAML token; then the logon itself, synchronous.
  StowboxErrorRef GetSubdomainsWithCredentials(std::vector<std::string>* subdomains);
  void GetSubdomainsWithToken();
  StowboxErrorRef LogonWithSubdomain(const std::string& subdomain, const std::optional<std::string>& token);
  // Logs on again as the current documents account (DocsStore::current()).
  // A first facade dropped with an action in flight ends that action with
  // an error, so that it can be asked for again.
  StowboxErrorRef reAuthenticateWithSubdomain();
  // True when the current account's token has less than 13 days left, or no
  // known expiry.
  bool checkSAMLExpiry() const;
  void updateSAMLToken(const std::string& token);
  bool isMetadataAvailable() const { return !amIWiped_ && !userModel_.qzUserID.empty(); }
  bool isValidLogin() const;
  // The account ends (its store deleted, a wipe): the service's session is
  // logged out, without waiting for the answer. Once per model.
  void logoutFromService();
  std::optional<std::string> getUserID() const;
  std::optional<std::string> getDeviceID() const;

  // Remote wipe: asks the service; on its order posts "DeviceWiped", enters
  // the wiped state and wipes the disk 2 s later on the main loop (all of
  // the documents for "all", else only the named user's folder). Kind 3
  // when a wipe was started, else kind 0.
  StowboxErrorRef WipeIfRequired();
  // Makes the model final: every guarded operation is refused from now on.
  void wipeMemory();
  bool amIWiped() const { return amIWiped_; }
  // Wipes ordered whose disk wipe has not yet run to its end (the service
  // told), and those that have, since start-up: what a caller that must not
  // end the program half-way (a drive) waits on. Main loop only.
  static int wipesPending();
  static int wipesRun();

  // Shared and favourite folders, through the second facade (synchronous).
  // The refresh runs on a later pass of the main loop and ends with model
  // change kind 2.
  static constexpr const char* kSubscribedFoldersBlob = "DOXSubscribedFolders";
  void RefreshSharedAndFavoriteFolders();
  void performRefreshSharedAndFavoriteFolders();
  std::vector<StowboxSharedFolderRef> GetSharedFolders() const;
  std::vector<StowboxSharedFolderRef> GetFavoriteFolders() const;
  int32_t getSharedFoldersLastViewedDate() const { return sharedFolders_->lastViewedDate(); }
  int32_t getFavoriteFoldersLastViewedDate() const { return favoriteFolders_->lastViewedDate(); }
  void touchSharedFoldersLastViewedDate() { sharedFolders_->touchLastViewedDate(); }
  void touchFavoriteFoldersLastViewedDate() { favoriteFolders_->touchLastViewedDate(); }
  StowboxErrorRef subscribeFolder(const std::shared_ptr<StowboxSystemElement>& folder);
  StowboxErrorRef unsubscribeFolder(const std::shared_ptr<StowboxSystemElement>& folder);
  StowboxErrorRef getTreeViewFolder(const std::string& folderID, std::shared_ptr<qz::QZTreeViewFolder>* result);
  StowboxErrorRef getConfigSynchronous(const std::string& name, std::string* blob);
  StowboxErrorRef setAddConfigSynchronous(const std::string& name, const std::string& folderID,
                                          const std::string& folderName);
  StowboxErrorRef setRemoveConfigSynchronous(const std::string& name, const std::string& folderID);
  StowboxErrorRef RefreshFavoriteFolders();
  // The second facade; tests hand one in.
  void setFacade2(std::shared_ptr<StowboxController> facade) { qzc2_ = std::move(facade); }

  static constexpr const char* kDeviceWiped = "DeviceWiped";
  static constexpr const char* kDocStoreLoginNotSuccessful = "DocStoreLoginNotSuccessful";
  static constexpr const char* kDeletedLastStore = "JXStoreItemViewControllerDeletedLastStoreNotification";
  static constexpr uint64_t kWipeDelayMs = 2000;

  // Caches and statuses, for the account, the screens and tests.
  QZMElements& cachedElements() { return *cachedElements_; }
  QZMFiles& cachedPreviewedFiles() { return *cachedPreviewedFiles_; }
  QZMFiles& cachedDownloadedFiles() { return *cachedDownloadedFiles_; }
  QZMAccounts& cachedAccounts() { return *cachedAccounts_; }
  QZMFolders& sharedFolders() { return *sharedFolders_; }
  QZMFolders& favoriteFolders() { return *favoriteFolders_; }
  StowboxErrorRef employeeAccountsRefreshError() const { return employeeAccountsRefreshError_; }
  StowboxErrorRef clientAccountsRefreshError() const { return clientAccountsRefreshError_; }
  StowboxErrorRef searchStowboxError() const { return searchStowboxError_; }
  bool employeeAccountsRefreshQueued() const { return employeeAccountsRefreshQueued_; }
  bool clientAccountsRefreshQueued() const { return clientAccountsRefreshQueued_; }
  bool searchStowboxQueued() const { return searchStowboxQueued_; }
  // The first facade (logon, address books, search); tests hand one in.
  void setFacade(std::shared_ptr<StowboxController> facade) { qzc_ = std::move(facade); }

 private:
  void initDefaults();
  StowboxErrorRef wiped(const char* operation) const;
  void AssignSuccessErrorObjects();
  void HandleError(const StowboxErrorRef& error);
  void dropFacade();
  StowboxErrorRef obtainFacade2();
  StowboxErrorRef populateSharedFoldersResults(const qz::QZTreeViewFolder& root);
  StowboxErrorRef parseSharedFolders(const std::shared_ptr<qz::QZTreeViewFolder>& folder, bool parentSharedFlaged);
  void parseFavoritesFromConfigBlob(const nlohmann::json& blob);
  void ReportUpdateSharedFoldersStatus(const StowboxErrorRef& status);
  StowboxErrorRef CompleteGetSubdomains(std::vector<std::string>* subdomains);
  void ReportAccountRefreshStatus(const StowboxErrorRef& status);
  void ReportSearchStatus(const StowboxErrorRef& status);
  void populateSearchResults(const qz::QZSearchResults& results);
  void postMain(std::function<void(StowboxModel&)> task);
  std::optional<std::string> userID() const;

  bool employeeAccountsRefreshQueued_ = false;
  bool clientAccountsRefreshQueued_ = false;
  bool amIWiped_ = false;
  bool rootViewListenerAdded_ = false;
  bool searchStowboxQueued_ = false;
  std::string localUserDOXRootFolder_;
  StowboxUserModel userModel_;
  std::vector<DOXFileModelListener*> listeners_;
  std::shared_ptr<StowboxController> qzc_;
  bool loggedOut_ = false;
  std::optional<QZCActionResult> QZCResult_;
  std::shared_ptr<StowboxController> qzc2_;
  std::optional<QZCActionResult> QZCResult2_;
  std::shared_ptr<QZMElements> cachedElements_;
  std::shared_ptr<QZMFiles> cachedPreviewedFiles_;
  std::shared_ptr<QZMFiles> cachedDownloadedFiles_;
  std::shared_ptr<QZMFolders> sharedFolders_;
  std::shared_ptr<QZMFolders> favoriteFolders_;
  std::shared_ptr<QZMAccounts> cachedAccounts_;
  StowboxErrorRef employeeAccountsRefreshError_;
  StowboxErrorRef clientAccountsRefreshError_;
  StowboxErrorRef searchStowboxError_;
  std::string searchStowbox_SearchString_;
  std::vector<StowboxNodeRef> searchResults_;
  std::optional<platform::MainLoop::TimerId> autoSyncTimer_;
  // Posted work checks this before touching a model that has gone.
  std::shared_ptr<StowboxModel*> self_;
};
