// Single sign-on URLs as a managed app or this application receives them:
// the input as a URL's query for parseUrl, as a value for unescapedString,
// and escaped, which must read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ipc/orv_single_sign_on.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ipc::OrvSingleSignOn;
  std::string input(reinterpret_cast<const char*>(data), size);
  auto params = OrvSingleSignOn::parseUrl("com.orvane.sso.app://keyresponse?" + input);
  (void)OrvSingleSignOn::parseUrl(input);
  std::string plain = OrvSingleSignOn::unescapedString(input);
  if (plain.size() > input.size()) __builtin_trap();
  std::string escaped = OrvSingleSignOn::escapedString(input);
  if (OrvSingleSignOn::unescapedString(escaped) != input) __builtin_trap();
  // A value escaped into an answer is read back as it was.
  auto back = OrvSingleSignOn::parseUrl("s://c?store=" + escaped + "&nonce=n");
  if (back["store"] != input || back["nonce"] != "n") __builtin_trap();
  return 0;
}
