// The store-services replies a launch and a subscription read: launch data,
// session state, subscription result and conflict (whose bytes are also read
// as the services' version), and the resource document. The first byte picks the reader; each reader's results are
// checked against what it promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "platform/host_paths.h"
#include "runtime/log/orv_log.h"
#include "store/apps/morvath_app_resource.h"
#include "store/ds/ds_manager.h"
#include "../support/scratch_root.h"

namespace {

DSManager& manager() {
  static DSManager* ds = [] {
    std::string dirPattern = fuzzsupport::scratchPattern("ds_replies_fuzz.");
    char* dir = dirPattern.data();
    if (!mkdtemp(dir)) std::abort();
    platform::HostPaths::setRootForTesting(dir);
    OrvLogSetLogLevel(2);
    return new DSManager;
  }();
  return *ds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto& ds = manager();
  std::span<const uint8_t> body(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      std::string why;
      auto launch = DSManager::readLaunchData(body, &why);
      if (!launch && why.empty()) std::abort();  // a refusal says why
      break;
    }
    case 1: {
      auto sessions = DSManager::readSessionState(body);
      if (sessions)
        for (auto& s : *sessions)
          if (!s || !s->SessionId || !s->launchRXPURL || s->clientType != "rxp30") std::abort();
      break;
    }
    case 2: {
      (void)DSManager::subscriptionStatus(body);
      // The same bytes as the version the services report.
      int major = -1, minor = -1, build = -1;
      (void)DSManager::ParseVersion(std::string(body.begin(), body.end()), &major, &minor, &build);
      break;
    }
    default:
      (void)ds.subscriptionStatusFromResourceXml(body);
  }
  return 0;
}
