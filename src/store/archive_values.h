#pragma once
// Reading and writing the value kinds of the store's records. A key that is
// absent, null or of another kind reads as the kind's default (none, NO, 0).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyed_archive.h"

namespace storearchive {

inline std::optional<std::string> text(platform::KeyedUnarchiver& u, const std::string& key) {
  auto v = u.decode(key);
  auto* s = v.get<std::string>();
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

inline std::optional<std::vector<uint8_t>> bytes(platform::KeyedUnarchiver& u, const std::string& key) {
  auto v = u.decode(key);
  auto* b = v.get<std::vector<uint8_t>>();
  return b ? std::optional<std::vector<uint8_t>>(*b) : std::nullopt;
}

inline std::optional<platform::ArchiveDate> date(platform::KeyedUnarchiver& u, const std::string& key) {
  auto v = u.decode(key);
  auto* d = v.get<platform::ArchiveDate>();
  return d ? std::optional<platform::ArchiveDate>(*d) : std::nullopt;
}

inline int32_t int32(platform::KeyedUnarchiver& u, const std::string& key) {
  return static_cast<int32_t>(u.decodeInt(key));
}

inline platform::ArchiveValue value(const std::optional<std::string>& s) {
  return s ? platform::ArchiveValue(*s) : platform::ArchiveValue();
}
inline platform::ArchiveValue value(const std::optional<std::vector<uint8_t>>& b) {
  return b ? platform::ArchiveValue(*b) : platform::ArchiveValue();
}
inline platform::ArchiveValue value(const std::optional<platform::ArchiveDate>& d) {
  return d ? platform::ArchiveValue(*d) : platform::ArchiveValue();
}

// "%@" of an absent text.
inline std::string orNull(const std::optional<std::string>& s) { return s ? *s : "(null)"; }

}  // namespace storearchive
