// Starts a store manager on a managed-app list file made of arbitrary bytes:
// with the first byte even, the rest is the plain archive, sealed with the
// installation's key as the application writes it; odd, the rest is the file
// as it is. The records read are described, changed, written and read again;
// what was written must read back whole. The data root is a scratch
// directory of this process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/host_paths.h"
#include "store/list_file.h"
#include "store/mobile_app_resource.h"
#include "store/store_manager.h"
#include "../support/scratch_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    std::string dirPattern = fuzzsupport::scratchPattern("mobile_app_list_fuzz.");
    char* dir = dirPattern.data();
    if (!mkdtemp(dir)) std::abort();
    platform::HostPaths::setRootForTesting(dir);
    std::filesystem::create_directories(StoreManager::mobileAppsPath().parent_path());
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  std::vector<uint8_t> body(data + 1, data + size);
  auto file = StoreManager::mobileAppsPath();
  StoreManager manager;
  if ((data[0] & 1) == 0) {
    if (!storefile::seal(file, body, manager.storeKeyForWrite()).empty()) std::abort();
  } else if (!platform::writeFileAtomically(file, body).empty()) {
    std::abort();
  }
  std::filesystem::remove(file.string() + storefile::kDamagedSuffix);

  manager.readMobileApps();
  auto apps = manager.mobileAppList();
  for (auto& a : apps) {
    (void)a->description();
    (void)a->supportsIPC();
    (void)a->icon();
    (void)MobileAppResource::stateToString(a->mobileAppState);
    manager.internalUpdateMobileForAppID(a->appID, MOBILE_APP_STATE_AVAILABLE, false, 0, false, true);
  }
  if (!manager.writeMobileApps(true)) std::abort();
  StoreManager again;
  again.readMobileApps();
  if (again.mobileAppList().size() != apps.size()) std::abort();  // what we write we must read
  return 0;
}
