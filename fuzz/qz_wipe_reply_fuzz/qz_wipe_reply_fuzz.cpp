// Replies of the service's device page: the wipe check's and the wipe
// report's reader on arbitrary bytes. They must not throw; a check that
// succeeds carries the reply's "value".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "documents/qz/qz_remote_wipe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> body(data, data + size);
  auto users = qz::wipe::readStatusReply(body);
  if (users) {
    auto whole = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (whole.is_discarded() || !whole.is_object() || !whole.contains("value") || whole["value"] != *users) std::abort();
    (void)users->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  (void)qz::wipe::readSuccessReply(body);
  return 0;
}
