// The device-state commands of a store-services reply or a device check.
#include "auth/keychain/jx_keychain_interface.h"
#include "runtime/log/orv_log.h"
#include "store/store.h"
#include "store/store_manager.h"

#define SM_LOG(level, ...) OrvLog("StoreManager.m", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

bool StoreManager::wipeStore(Store& store) {
  SM_LOG(3, "Device state Wipe for store %@: logging it out and removing its secrets.",
         store.name.value_or("").c_str());
  store.logout();
  // The record stays (the device check keeps refusing it by its device id);
  // what would let anyone back in goes.
  JXKeychainInterface::keychainInterface()->deletePasswordForAccount(store.storeUUID, store.useTouchIDAuth);
  store.forgetPasswordInMemory();
  store.registrationKeys = std::make_shared<platform::ArchiveDictionary>();
  store.authToken.reset();
  store.saaSToken.reset();
  store.token.reset();
  store.pin.reset();
  store.clientCertificate.reset();
  store.clientCertificateKey.reset();
  deleteCookiesForAddress(store.address);
  deleteCookiesForAddress(store.defaultGateway);
  store.storeCookies = std::make_shared<platform::ArchiveDictionary>();
  wipeSingleSignOnData(store.storeUUID);
  saveStore(&store);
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

void StoreManager::PlayBGAudioIfAnyInstalledApp(bool onlyWhenInstalled) {
  OrvLog("StoreManager.m", 6, 2, __FILE__, __func__, __LINE__,
         "PlayBGAudioIfAnyInstalledApp: %s. No background audio session on this platform.",
         onlyWhenInstalled ? "YES" : "NO");
}
