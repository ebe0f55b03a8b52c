#pragma once
// The one owner of the stores. This holds only what the store record calls;
// the list, its file and the rest of the manager come with their own work.

#include <string>

class Store;

class StoreManager {
 public:
  static StoreManager& sharedStoreManager();

  // Writes the whole store list. Not built yet: NO, nothing written.
  bool saveStore(Store* store);
  // NO for no store or a web-interface store; YES when an application of the
  // store's catalogue is running. (The running session's own store is not
  // asked yet: the session object comes later.)
  bool doesStoreHaveRunningApps(const Store* store);
  // Re-enumerates the store's managed mobile apps. Not built yet: nothing.
  void refreshMobileAppsForStore(const std::string& storeUUID, bool withLogonFlag);
};
