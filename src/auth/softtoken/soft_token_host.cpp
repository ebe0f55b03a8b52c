#include "auth/softtoken/soft_token_host.h"

#include <atomic>

#include "runtime/log/orv_log.h"

namespace {
SoftTokenHost& host() {
  static SoftTokenHost h;
  return h;
}
}  // namespace

void setSoftTokenHost(SoftTokenHost h) { host() = std::move(h); }

void updateSoftTokenCounter(int32_t count) {
  auto& h = host();
  if (!h.setRSATokenCount || !h.saveRSACounter) {
    static std::atomic<bool> noted{false};
    if (!noted.exchange(true))
      OrvLog("RSASoftTokenHelper", 2, 1, __FILE__, __func__, __LINE__, "No soft-token counter to update");
    return;
  }
  h.setRSATokenCount(count);
  h.saveRSACounter();
}
