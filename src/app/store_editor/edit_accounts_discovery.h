#pragma once
// What the store editor keeps of an account discovery: whether it fell back
// to the agent service, the stores it found and the one the user picked. The
// discovery itself fills it; the editor's table reads it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/discovery/account_discovery_manager.h"

struct EditAccountsDiscovery {
  // The list of discovered stores the user picks one from.
  static constexpr int32_t kStateSelectStore = 1;
  // A store was picked for import.
  static constexpr int32_t kStateImport = 3;

  bool fallbackToKMV = false;
  bool accountStoresDiscoveryDetected = false;
  int32_t accountsDiscoveryState = 0;
  std::vector<AccountDiscoveryData> accountsStores;
  std::vector<AccountDiscoveryData> selectAccountsStores;
  int32_t selectedStoreIndex = -1;
  // The store picked for import.
  std::shared_ptr<Store> accountsDiscoveryStore;
};
