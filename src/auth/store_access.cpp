#include "auth/store_access.h"

StoreAccess& storeAccess() {
  static StoreAccess access;
  return access;
}

StoreAccess::Facts storeFacts(const Store& store, uint32_t fields) {
  auto& access = storeAccess();
  return access.facts ? access.facts(store, fields) : StoreAccess::Facts{};
}

std::shared_ptr<Store> lastUsedStoreOfManager() {
  auto& access = storeAccess();
  return access.lastUsedStore ? access.lastUsedStore() : nullptr;
}

std::shared_ptr<Store> inProgressStoreOfManager() {
  auto& access = storeAccess();
  return access.inProgressStore ? access.inProgressStore() : nullptr;
}

std::shared_ptr<Store> activeStoreOfManager() {
  auto& access = storeAccess();
  return access.activeStore ? access.activeStore() : nullptr;
}
