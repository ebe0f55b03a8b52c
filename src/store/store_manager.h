#pragma once
// The one owner of the user's stores: the ordered list, look-ups, the last
// used and active stores, the encrypted list file (Library/Stores/List) and
// its coalesced write, the keychain list of store UUIDs, and the hand-off to
// the store editor. Main thread, except writeStores (any thread) and
// readStores (the caller's thread).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "store/store_links.h"

class Store;
class StoreManager;

// Observer of finished store loads.
class StoreManagerProtocol {
 public:
  virtual ~StoreManagerProtocol() = default;
  virtual void storeManagerDidFinishLoadingStore(StoreManager& manager, const std::shared_ptr<Store>& store,
                                                 bool success) = 0;
};

class StoreManager : public EditStoreControllerDelegate {
 public:
  using StorePtr = std::shared_ptr<Store>;
  static constexpr int64_t kNotFound = std::numeric_limits<int64_t>::max();
  static constexpr const char* kLastUsedStoreKey = "last_used_store";
  static constexpr const char* kStoreListAccount = "StoreList";
  static constexpr const char* kStoreListKeyAccount = "StoreListKey";
  // The key files were written with before each installation had its own.
  static constexpr const char* kBuiltInStoreKeyHex = "e2917a4c0b6d38f5c1a09e7d24b8f63c";
  static constexpr uint64_t kWriteDelayMs = 100;

  // Kept for the life of the process: its owner calls flushPendingWrite
  // before a normal exit.
  static StoreManager& sharedStoreManager();
  // The process uses the shared manager; tests make their own as well.
  StoreManager();
  // Writes a pending list first.
  ~StoreManager() override;
  StoreManager(const StoreManager&) = delete;
  StoreManager& operator=(const StoreManager&) = delete;

  StoreManagerProtocol* delegate = nullptr;  // not owned
  void didFinishLoadingStore(const StorePtr& store, bool success);

  // --- the list
  const std::vector<StorePtr>& storeList() const { return storeList_; }
  size_t storeCount() const { return storeList_.size(); }
  std::vector<std::string> storeNameList() const;
  // Appends a copy; NO for a name already listed (letter case ignored).
  bool addStore(Store& store);
  // Removes the listed store of that name, its keychain password and its
  // single-sign-on data.
  bool removeStore(const Store& store);
  // Puts newStore itself where oldStore's exact name is listed, else adds
  // a copy of it.
  bool updateStore(const StorePtr& newStore, Store& oldStore);
  // In memory only.
  void moveStoreFromIndex(size_t from, size_t to);
  // Asks for a write of the whole list; the argument only names the change.
  bool saveStore(Store* store);

  // --- look-ups
  StorePtr storeForName(const std::string& name) const;
  StorePtr storeForUUID(const std::string& uuid) const;
  std::vector<StorePtr> storesForCertId(const std::vector<uint8_t>& certId) const;
  StorePtr storeForAddress(const std::optional<std::string>& address) const;
  int64_t storeIndexForName(const std::string& name) const;  // exact; kNotFound
  int64_t indexOfStore(const Store* store) const;            // exact name; -1
  int64_t storeIndexForUUID(const std::string& uuid) const;  // -1
  StorePtr storeAtIndex(size_t index) const;
  StorePtr storeAtReverseIndex(size_t index) const;
  std::optional<std::string> storeNameAtIndex(size_t index) const;
  int64_t indexOfLastUsedStore() const;

  // --- current stores
  std::string lastUsedStoreName() const;
  StorePtr lastUsedStore() const;
  void setLastUsedStore(const StorePtr& store);
  const StorePtr& activeStore() const { return activeStore_; }
  void setActiveStore(const StorePtr& store) { activeStore_ = store; }
  const StorePtr& inProgressStore() const { return inProgressStore_; }
  void setInProgressStore(const StorePtr& store) { inProgressStore_ = store; }
  const StorePtr& lastStoreSuccessfullyLaunched() const { return lastStoreSuccessfullyLaunched_; }
  void setLastStoreSuccessfullyLaunched(const StorePtr& store) { lastStoreSuccessfullyLaunched_ = store; }
  const StorePtr& storeToLogout() const { return storeToLogout_; }
  void setStoreToLogout(const StorePtr& store) { storeToLogout_ = store; }
  bool isLoggingOut() const { return isLoggingOut_; }
  void setIsLoggingOut(bool value) { isLoggingOut_ = value; }
  void resetLastUsedStore();
  bool initStoreFlags(const StorePtr& store);

  // --- the list file (store_list_file.cpp)
  static std::filesystem::path storesDirectoryPath();
  static std::filesystem::path storesFilePath();
  // YES: a write is queued (coalesced, 0.1 s after the last request, on the
  // main loop). Any thread.
  bool writeStores();
  // The queued write now, if one is pending or a failed one left the list
  // dirty; YES when nothing was due or the file was written.
  bool flushPendingWrite();
  bool isWritePending() const { return dirty_.load(); }
  void readStores();
  int resetStores();
  void removePasteboardStoresDataFromPreviousPortivo();
  bool setStoreUUIDsInKeyChain(const std::vector<StorePtr>& stores);
  std::optional<std::vector<std::string>> storeUUIDsInKeyChain() const;
  // The list key: the one set, else this installation's own, made on first
  // use and kept in the keychain. Empty when none can be had.
  std::vector<uint8_t> storeKeyForWrite();
  std::vector<uint8_t> storeKeyForRead();
  // Replaces the installation key (none goes back to it).
  void setStoreListKey(const std::optional<std::vector<uint8_t>>& key);

  // --- store editing hand-off
  void editCurrentStore(const StorePtr& store);
  void openLastUsedStore();
  void EditStoreControllerStoreSaved(const void* controller, const StorePtr& store) override;
  void EditStoreControllerEditStoreCancelled(const void* controller) override;

  std::string description() const;
  void reportStoreProtocolType(const Store* store) const;

  // NO for no store or a web-interface store; YES when an application of the
  // store's catalogue is running. (The running session's own store is not
  // asked yet: the session object comes later.)
  bool doesStoreHaveRunningApps(const Store* store);
  // Re-enumerates the store's managed mobile apps. Nothing yet: the managed
  // app list comes with its own work.
  void refreshMobileAppsForStore(const std::string& storeUUID, bool withLogonFlag);

 private:
  // OrvSingleSignOn wipePasteboard:, a refusal logged.
  static void wipeSingleSignOnData(const std::string& uuid);
  void performWriteStoresOnMainThread();
  bool writeStoresDelayed();
  std::optional<std::vector<uint8_t>> installKey(bool create);

  std::vector<StorePtr> storeList_;
  StorePtr activeStore_, lastStoreSuccessfullyLaunched_, inProgressStore_, storeToLogout_;
  bool storeAppListIsDirty_ = false;
  bool isLoggingOut_ = false;
  std::vector<platform::NotificationCenter::Token> observers_;

  // The write: requested (dirty_), its timer on the main loop, and whether
  // the file read at start could not be opened (kept aside before the next
  // write).
  std::atomic<bool> dirty_{false};
  std::optional<platform::MainLoop::TimerId> writeStoresTimer_;
  bool fileDamaged_ = false;
  mutable std::mutex keyMu_;
  std::optional<std::vector<uint8_t>> keySetting_;
  // Tasks queued on the main loop check it: the manager may be gone.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// PortivoUtils stripUrlInfoFromAddress: the address without "http://" and
// "https://" (exact case) and without its path; none for none or empty.
std::optional<std::string> stripUrlInfoFromAddress(const std::optional<std::string>& address);
