#pragma once
// Masking of credentials and tokens in texts before they are logged: the
// value between each start marker and its end marker becomes "...".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class LoggingUtilities {
 public:
  // The text with every marked value masked; nullopt stays nullopt.
  static std::optional<std::string> fixString(const std::optional<std::string>& text);
  static std::string fixString(std::string_view text);

  // The (start, end) marker pairs, in the order they are applied.
  static const std::vector<std::pair<std::string, std::string>>& markers();
};

// Log text of a request or response body: every form value and every
// credential-like element, attribute or JSON member is masked; bytes that are
// not UTF-8 read "Removed.".
std::string maskedBodyForLog(const std::vector<uint8_t>& body);
