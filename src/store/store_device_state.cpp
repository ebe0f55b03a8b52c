// The device-state commands of a store-services reply or a device check.
#include "engine/log/orv_log.h"
#include "store/store.h"
#include "store/store_manager.h"

#define SM_LOG(level, ...) OrvLog("StoreManager.m", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

bool StoreManager::wipeStore(Store& store) {
  SM_LOG(3, "Device state Wipe for store %@: logging it out.", store.name.value_or("").c_str());
  store.logout();
  return true;
}

bool StoreManager::lockStore(Store& store) {
  SM_LOG(3, "Device state Lock for store %@: locking it and logging it out.", store.name.value_or("").c_str());
  store.isStoreLocked = true;
  store.logout();
  saveStore(&store);
  return true;
}

void StoreManager::unLockStore(Store& store) {
  store.isStoreLocked = false;
  saveStore(&store);
}
