/*
 * Creates, parses and prints UUIDs held as 16 bytes in text order, so toString and parse undo each
 * other except for the case of the letters.
 */
#include "base/uuid.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace base {

Uuid Uuid::random() {
  std::array<uint8_t, 16> b{};
  // Without random bytes every id would collide; there is no sane fallback.
  if (RAND_bytes(b.data(), int(b.size())) != 1) throw std::runtime_error("no random bytes for a UUID");
  // The high half of byte 6 is the version, so the third group of the text starts with 4.
  b[6] = uint8_t((b[6] & 0x0f) | 0x40);
  // The top two bits become 10, so the fourth group starts with 8, 9, A or B.
  b[8] = uint8_t((b[8] & 0x3f) | 0x80);
  return Uuid(b);
}

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<uint8_t, 16> b{};
  size_t out = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    // Each group has an even number of digits, so i + 1 stays within the group and the 36
    // characters; the 32 digits fill b exactly.
    int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    b[out++] = uint8_t(hi << 4 | lo);
    i += 2;
  }
  return Uuid(b);
}

std::string Uuid::toString() const {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, where parse
    // expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(digits[bytes_[i] >> 4]);
    s.push_back(digits[bytes_[i] & 0x0f]);
  }
  return s;
}

bool Uuid::isNil() const {
  for (uint8_t v : bytes_)
    if (v) return false;
  return true;
}

std::string newUuidString() { return Uuid::random().toString(); }

}  // namespace base
