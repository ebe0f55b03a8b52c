#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

std::string base64Encode(std::span<const uint8_t> data);
// Standard alphabet with '=' padding; whitespace is skipped. nullopt on any
// other character or bad padding.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

}  // namespace base
