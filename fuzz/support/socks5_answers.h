#pragma once
// A SOCKS5 credentials callback for fuzz targets: answers every text item
// (types 0-5) with five letters, leaves the ticket items to the library.
#include <cstdint>

#include "crypto/tls/socks5.h"

namespace fuzzsupport {

inline int answerCredentials(const uint16_t*, int count, Socks5CredentialItem* items, Socks5Allocator allocate) {
  for (int i = 0; i < count; ++i) {
    if (items[i].type > 5) continue;
    items[i].answer = allocate(6);
    for (int k = 0; k < 5; ++k) items[i].answer[k] = uint16_t('a' + i);
    items[i].answer[5] = 0;
  }
  return count;
}

}  // namespace fuzzsupport
