#pragma once
// A text cut at every separator, as the store's addresses, replies and
// policy lists are read.

#include <string>
#include <string_view>
#include <vector>

namespace base {

// The parts between the separators, empty ones kept: "a,,b" gives three
// parts, "" one empty part.
inline std::vector<std::string> splitAt(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace base
