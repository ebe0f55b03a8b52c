// Decodes arbitrary text as an "orv1" password; whatever decodes must encode
// to a text that decodes to the same password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Store::Secret encoded = base::SecretString(std::string(reinterpret_cast<const char*>(data), size));
  auto decoded = Store::decryptPassword(encoded);
  if (!decoded) return 0;
  auto again = Store::decryptPassword(Store::encryptPassword(decoded));
  if (!again || again->reveal() != decoded->reveal()) std::abort();
  return 0;
}
