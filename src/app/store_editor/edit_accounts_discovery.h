#pragma once
// What the store editor keeps of one account discovery (a fresh one per
// verification): whether discovery is under way or waits for its hand-off,
// the stores the accounts service returned, the candidates offered, the one
// picked, and the fall-back to the agent service. Main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/discovery/account_discovery_manager.h"

struct EditAccountsDiscovery {
  static constexpr int32_t kStateNone = 0;
  // The list of discovered stores the user picks one from.
  static constexpr int32_t kStateSelectStore = 1;
  // A service-record document waits for its import.
  static constexpr int32_t kStateServiceRecord = 2;
  // A store was picked for import.
  static constexpr int32_t kStateImport = 3;

  bool fallbackToKMV = false;
  bool accountStoresDiscoveryDetected = false;
  int32_t accountsDiscoveryState = kStateNone;
  // The server type that led to discovery (14 or 15); 8 before.
  int32_t accountsDiscoveryServerType = 8;
  std::vector<AccountDiscoveryData> accountsStores;
  std::vector<AccountDiscoveryData> selectAccountsStores;
  int32_t selectedStoreIndex = -1;
  // The store picked for import.
  std::shared_ptr<Store> accountsDiscoveryStore;
};
