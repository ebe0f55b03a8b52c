// Feeds arbitrary text to the log masking and to the gateway response line:
// the first byte picks the status code, the rest splits into URL, body and a
// Set-Cookie header at NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/log_masking.h"
#include "platform/http_request_log.h"

namespace {

const long kStatuses[] = {200, 302, 404, 480, 500, 504};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string masked = LoggingUtilities::fixString(std::string_view(text));
  // Masking is stable: a masked text has nothing left to mask.
  if (LoggingUtilities::fixString(std::string_view(masked)) != masked) std::abort();

  if (size == 0) return 0;
  long status = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
  std::vector<std::string> parts(3);
  size_t part = 0;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0 && part + 1 < parts.size()) {
      ++part;
      continue;
    }
    parts[part] += static_cast<char>(data[i]);
  }
  HTTPRequestLogManager::subCodeForStatusCode(status, parts[1]);
  std::vector<uint8_t> body(parts[1].begin(), parts[1].end());
  platform::HeaderList headers = {{"Set-Cookie", parts[2]}};
  std::string line = HTTPRequestLogManager::messageForURL(parts[0], status, body, headers);
  if (line.rfind("Type=\"HTTPResponse\" ", 0) != 0) std::abort();
  return 0;
}
