// A device registration's answer: the first line is its "Content-Type"
// ("-" for none), the second its "X-Orvane-Device-ID" ("-" for none), the
// rest the body. A typed answer of another media type is never read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t a = text.find('\n');
  if (a == std::string::npos) return 0;
  size_t b = text.find('\n', a + 1);
  if (b == std::string::npos) return 0;
  std::string type = text.substr(0, a), id = text.substr(a + 1, b - a - 1);
  platform::UrlResponse response;
  response.statusCode = 200;
  if (type != "-") response.headers.emplace_back("Content-Type", type);
  if (id != "-") response.headers.emplace_back("X-Orvane-Device-ID", id);
  std::vector<uint8_t> body(data + b + 1, data + size);
  auto reply = Store::readRegistrationReply(response, body);
  bool typed = type != "-";
  bool ours = type.find("application/vnd.orvane.deviceproperties+xml") != std::string::npos;
  if (typed && !ours && reply) std::abort();
  if (reply && reply->deviceId != (id != "-" ? std::optional<std::string>(id) : std::nullopt)) std::abort();
  return 0;
}
