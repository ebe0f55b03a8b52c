// The demo registration service's reply as any server may send it: an
// error or entries, never both; no entry key or value keeps a quote, a
// comma or a colon; an "error" entry that is not empty always wins; and
// the masked request address keeps no query value.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "app/welcome/jx_new_user_credentials_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reply = demoreg::parseReply(std::span<const uint8_t>(data, size));
  if (reply.error) {
    if (reply.error->code != 0 || reply.error->domain.empty()) __builtin_trap();
  }
  for (const auto& [key, value] : reply.entries) {
    for (const std::string* s : {&key, &value})
      if (s->find_first_of("\",:") != std::string::npos) __builtin_trap();
    if (key == "error" && !value.empty() && (!reply.error || reply.error->domain != value)) __builtin_trap();
  }
  std::string url = "https://h/registeruser?" + std::string(reinterpret_cast<const char*>(data), size);
  std::string masked = demoreg::maskedQuery(url);
  size_t q = masked.find('?');
  for (size_t i = masked.find('=', q); i != std::string::npos; i = masked.find('=', i + 1)) {
    size_t end = masked.find('&', i);
    if (masked.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1) != "*") __builtin_trap();
  }
  return 0;
}
