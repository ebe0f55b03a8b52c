/*
 * Passes the range to OPENSSL_cleanse; a null pointer or zero length does nothing.
 */
#include "base/secure.h"

#include <openssl/crypto.h>

namespace base {

void secureWipe(void* p, size_t n) {
  if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

}  // namespace base
