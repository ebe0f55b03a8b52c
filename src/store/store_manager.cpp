#include "store/store_manager.h"

#include "store/store.h"

StoreManager& StoreManager::sharedStoreManager() {
  static StoreManager manager;
  return manager;
}

bool StoreManager::saveStore(Store*) { return false; }

bool StoreManager::doesStoreHaveRunningApps(const Store* store) {
  if (!store || store->storeType() == kStoreTypeWebInterface || !store->applicationServices) return false;
  for (auto& app : store->applicationServices->fullAppList())
    if (app && app->isRunning()) return true;
  return false;
}

void StoreManager::refreshMobileAppsForStore(const std::string&, bool) {}
