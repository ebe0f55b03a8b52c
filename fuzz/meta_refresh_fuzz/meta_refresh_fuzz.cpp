// Looks for an HTML redirect page in arbitrary bodies, turns what it finds
// into a URL under a fixed request, and masks the body for the log.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "auth/net/async_http.h"
#include "base/log_masking.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> body(data, data + size);
  if (auto target = metaRefreshTarget(body)) {
    if (target->empty()) std::abort();  // the patterns need at least one character
    auto url = metaRefreshUrl("https://store.example:8443/store/x", *target);
    if (!url) std::abort();  // the request URL has a host
  }
  (void)maskedBodyForLog(body);
  return 0;
}
