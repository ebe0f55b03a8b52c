#pragma once
// Random (version 4) UUIDs. The text form is upper-case hex in 8-4-4-4-12
// groups, as the tablet OS prints them; parsing accepts either case.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

class Uuid {
 public:
  // The nil UUID (all zero).
  Uuid() = default;
  explicit Uuid(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  // 122 random bits from the OpenSSL generator, version 4, RFC 4122 variant.
  static Uuid random();
  // nullopt unless the text is exactly 36 characters of 8-4-4-4-12 hex.
  static std::optional<Uuid> parse(std::string_view text);

  std::string toString() const;
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }
  int version() const { return bytes_[6] >> 4; }
  bool isNil() const;

  bool operator==(const Uuid&) const = default;
  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

// Shorthand for Uuid::random().toString().
std::string newUuidString();

}  // namespace base
