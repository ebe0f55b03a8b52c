#pragma once
// Lower-case hexadecimal text of bytes.

#include <cstddef>
#include <cstdint>
#include <string>

namespace base {

inline std::string toHex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

}  // namespace base
